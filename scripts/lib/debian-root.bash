# SPDX-License-Identifier: GPL-3.0-or-later
# A fresh Debian 12 (bookworm) root to try things in, as scripts/fresh-machine-check and
# scripts/package-check use it. Source it after setting root (a folder that does not exist yet),
# log_dir and keep (1: leave the root in place), and `trap root_cleanup EXIT`; then
# root_debootstrap, root_mount and in_root COMMAND (in_root_offline COMMAND: without network).
# Needs root.

root_mounted=()
root_cpus=""

# The mirror this machine uses, so the root gets the packages this machine could.
root_mirror() {
  local mirror
  mirror="$(sed -n 's/^URIs:[[:space:]]*\(\S*\/debian\)\/\{0,1\}$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n1)"
  echo "${mirror:-http://deb.debian.org/debian}"
}

root_seconds() { date +%s; }
root_human() {
  local s=$1
  if [ "$s" -ge 60 ]; then printf '%d min %d s' $((s / 60)) $((s % 60)); else printf '%d s' "$s"; fi
}

# root_debootstrap [PACKAGE,...]: a minimal bookworm with those packages, listing the release, its
# updates and its security fixes as a fresh installation does.
root_debootstrap() {
  local include=()
  [ -n "${1:-}" ] && include=(--include="$1")
  local mirror
  mirror="$(root_mirror)"
  debootstrap --variant=minbase "${include[@]}" bookworm "$root" "$mirror" > "$log_dir/debootstrap.log" 2>&1 || {
    tail -n 20 "$log_dir/debootstrap.log" >&2
    return 1
  }
  local security="${mirror%/debian}/debian-security"
  cat > "$root/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
SOURCES
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
}

root_mount() {
  mount -t proc proc "$root/proc" && root_mounted+=("$root/proc")
  mount -t sysfs sysfs "$root/sys" && root_mounted+=("$root/sys")
  mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev" && root_mounted+=("$root/dev")
  mount -t tmpfs tmpfs "$root/tmp" && root_mounted+=("$root/tmp")
}

# in_root COMMAND [USER]: COMMAND in a login's environment, not this shell's, so nothing from this
# machine leaks in; as root in /root/zentu, or as USER in their home.
in_root() {
  local prefix=()
  if [ -n "$root_cpus" ]; then prefix=(taskset -c "0-$((root_cpus - 1))"); fi
  if [ "${root_offline:-0}" = 1 ]; then
    # shellcheck disable=SC2016 # expanded by the shell in the new namespace
    prefix+=(unshare --net -- /bin/sh -c 'ip link set lo up && exec "$@"' in_root_offline)
  fi
  if [ -n "${2:-}" ]; then
    "${prefix[@]}" chroot --userspec="$2:$2" "$root" /usr/bin/env -i HOME="/home/$2" USER="$2" LOGNAME="$2" \
      SHELL=/bin/bash PATH=/usr/local/bin:/usr/bin:/bin LANG="${LANG:-C.UTF-8}" TERM="${TERM:-dumb}" \
      /bin/bash -c "cd && $1"
    return
  fi
  "${prefix[@]}" chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG="${LANG:-C.UTF-8}" \
    TERM="${TERM:-dumb}" /bin/bash -c "cd /root/zentu 2>/dev/null || cd /root; $1"
}

# in_root_offline COMMAND [USER]: in_root without network: in a network namespace of its own with
# only the loopback up, so that 127.0.0.1 works and nothing else does.
in_root_offline() {
  local root_offline=1
  in_root "$@"
}

# Stops what still runs inside the root (it would keep the mounts busy), unmounts, and removes the
# root unless it is kept; keeps the exit status.
root_cleanup() {
  local status=$?
  local pid
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    if [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ]; then kill "$pid" 2>/dev/null || true; fi
  done
  local i
  for ((i = ${#root_mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${root_mounted[i]}" 2>/dev/null || umount -R -l "${root_mounted[i]}" 2>/dev/null || true
  done
  local name
  name="$(basename "$0")"
  if [ "$keep" = 1 ] || [ ! -d "$root" ]; then
    [ -d "$root" ] && echo "$name: the root is kept at $root"
  elif findmnt -rn -o TARGET | grep -q "^$root/"; then
    echo "$name: something is still mounted under $root; not removing it" >&2
  else
    rm -rf --one-file-system "$root"
  fi
  echo "$name: logs in $log_dir"
  exit "$status"
}
