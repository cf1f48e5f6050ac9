// SPDX-License-Identifier: GPL-3.0-or-later
// Empty: the unit that carries the test programs' precompiled header (tests/CMakeLists.txt).
