#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a test program where it may make bind mounts without touching the machine's own: in a
# mount namespace of its own, as that namespace's root, where the machine allows user
# namespaces. Elsewhere the program runs as it is, and its mount tests say why they skip.
if unshare --user --map-root-user --mount true 2>/dev/null; then
  exec unshare --user --map-root-user --mount "$@"
fi
exec "$@"
