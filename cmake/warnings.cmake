# SPDX-License-Identifier: GPL-3.0-or-later
# Warnings for our own targets; third-party headers come in as system includes. CI turns them
# into errors (scripts/test), so a warning cannot land unnoticed among the build's output.
option(ZENTU_WERROR "Treat warnings in the project's own code as errors" OFF)

function(zentu_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
  if(ZENTU_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
