// SPDX-License-Identifier: GPL-3.0-or-later
// Empty: the unit that carries the benches' precompiled header (bench/CMakeLists.txt).
