# SPDX-License-Identifier: GPL-3.0-or-later
# The program's version, from one place: project(VERSION) for the release, and git for the build
# that made it. ZENTU_VERSION_TEXT is "<version>+<build>", as About, the analytics, zentu_mcp
# --version, the package and its metainfo show it.
include_guard(GLOBAL)

set(ZENTU_BUILD_NUMBER "" CACHE STRING
    "Build of this version, after the \"+\"; empty: from git (commits, then git describe), else 0")
set(zentu_build "${ZENTU_BUILD_NUMBER}")
if(zentu_build STREQUAL "")
  set(zentu_build "0")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-list --count HEAD
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE zentu_commits
                    RESULT_VARIABLE zentu_commits_failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND "${GIT_EXECUTABLE}" describe --always --abbrev=7 --dirty=.dirty
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE zentu_describe
                    RESULT_VARIABLE zentu_describe_failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT zentu_commits_failed AND NOT zentu_describe_failed)
      # The count first, so that a later build of one branch sorts after an earlier one (the
      # package manager compares versions); describe's "-" would end the Debian upstream version.
      string(REPLACE "-" "." zentu_describe "${zentu_describe}")
      set(zentu_build "${zentu_commits}.${zentu_describe}")
    endif()
  endif()
endif()
set(ZENTU_VERSION_TEXT "${PROJECT_VERSION}+${zentu_build}")
# The time of the last commit stands for "now" in whatever the build writes down (the changelog's
# and the metainfo's dates, the manual pages' and the package's file times), so two builds of one
# commit make the same files: SOURCE_DATE_EPOCH, as the reproducible-builds convention names it,
# which string(TIMESTAMP) and the tools the build runs read. One given from outside wins.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ZENTU_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(ZENTU_SOURCE_DATE_EPOCH "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE ZENTU_SOURCE_DATE_EPOCH
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT ZENTU_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    string(TIMESTAMP ZENTU_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${ZENTU_SOURCE_DATE_EPOCH}")
endif()
# Git's state changes without CMake knowing: every configure asks again (scripts/package
# configures before it builds).
message(STATUS "Zentu version: ${ZENTU_VERSION_TEXT}")
