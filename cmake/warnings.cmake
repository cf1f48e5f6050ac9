# SPDX-License-Identifier: GPL-3.0-or-later
# Warnings for our own targets; third-party headers come in as system includes.
function(zentu_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
endfunction()
