# SPDX-License-Identifier: GPL-3.0-or-later
# How the build keeps its time down.
#
# Most of a source file's compile time went to parsing the same system headers (the standard
# library, Qt, QCoro, JSON, GoogleTest) again for every file, and to instantiating the same
# templates in each. Those headers are now compiled once into a precompiled header per kind of
# target, which every target of that kind with the same compile flags reuses; and each target's
# sources are compiled a few at a time in one unit (unity builds), which parse our own headers
# once for the batch. A file-local name must therefore be unique within its target's batch.

option(ZENTU_UNITY_BUILD "Compile each target's sources in batches of a few files" ON)
set(ZENTU_UNITY_BATCH_SIZE 8 CACHE STRING "How many source files one unity batch holds")
if(ZENTU_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${ZENTU_UNITY_BATCH_SIZE})
endif()

# Each test program links the whole application with its debug information; lld links it
# several times faster than the system's default linker. Without lld the default one serves.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld ZENTU_HAS_LLD)
if(ZENTU_HAS_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Moc reads only our headers: it need not wait until the libraries a target links are built.
set(CMAKE_AUTOGEN_ORIGIN_DEPENDS OFF)

# The standard headers most of our files include.
set(ZENTU_STD_HEADERS
  <algorithm> <array> <chrono> <cmath> <cstdint> <cstring> <exception> <functional> <limits> <map>
  <memory> <mutex> <optional> <set> <span> <stdexcept> <string> <string_view> <unordered_map>
  <utility> <variant> <vector>)

# The Qt and QCoro headers most of the application's files (and the tests of them) include.
set(ZENTU_QT_HEADERS
  <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QImage> <QJsonArray> <QJsonDocument>
  <QJsonObject> <QList> <QObject> <QPointer> <QRegularExpression> <QSet> <QString> <QStringList>
  <QTimer> <QUrl> <QVariant>
  <QFrame> <QHBoxLayout> <QLabel> <QPainter> <QPushButton> <QVBoxLayout> <QWidget>
  <qcoro/qcorotask.h> <qcoro/qcoroasyncgenerator.h> <qcoro/qcorosignal.h>)

set(ZENTU_JSON_HEADERS <nlohmann/json.hpp>)

set(ZENTU_TEST_HEADERS
  <gtest/gtest.h> <gmock/gmock.h> <QCoreApplication> <QProcess> <QTemporaryDir>)

# clang stamps a precompiled header with its time of writing unless told not to, and ccache
# then never finds a compile that used it again; ccache also has to be told that the file
# is precompiled, for which cmake/ccache.cmake sets its sloppiness.
function(zentu_precompile_headers target)
  target_precompile_headers(${target} PRIVATE ${ARGN})
  target_compile_options(${target} PRIVATE -Xclang -fno-pch-timestamp)
endfunction()

# Uses `from`'s precompiled header: `target` must have the same compile flags (the same
# optimisation, position-independent code and sanitizers; macros defined by either alone are
# accepted, macros defined differently are not).
function(zentu_reuse_precompiled_headers target from)
  target_precompile_headers(${target} REUSE_FROM ${from})
  target_compile_options(${target} PRIVATE -Xclang -fno-pch-timestamp)
endfunction()

# Once the calling directory has been read: each of its targets that links the application and
# has no precompiled header of its own takes `from`'s (helper programs, benches).
function(zentu_reuse_precompiled_headers_in_directory from)
  # A deferred call's arguments are read when it runs: the name goes in as text now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _zentu_reuse_precompiled_headers_in_directory [[${from}]])")
endfunction()

function(_zentu_reuse_precompiled_headers_in_directory from)
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$" OR target STREQUAL from)
      continue()
    endif()
    get_target_property(libraries ${target} LINK_LIBRARIES)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if("app" IN_LIST libraries AND NOT own AND NOT reused)
      zentu_reuse_precompiled_headers(${target} ${from})
    endif()
  endforeach()
endfunction()

# The test programs' own code (cases, fixtures, test helpers) was more than half of what the
# optimised build compiled, nearly all of it in the optimiser. It is compiled unoptimised, with
# line tables only: two to four times faster than at -O1, and the test runs took no longer, since
# their time is spent in the code under test. That code keeps the build's flags: the programs link
# it from the application and shared libraries. Failures and crashes still report file and line.
# Called at the top of a directory of test programs; the sanitizer build (no optimisation) is
# unchanged.
function(zentu_light_test_code_flags)
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-O0> $<$<CONFIG:RelWithDebInfo>:-gline-tables-only>)
endfunction()
