// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace zentu::host {

// True when the bytes are well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// encoded surrogates, nothing above U+10FFFF and no sequence cut short.
bool isStrictUtf8(std::string_view bytes);

// The application's entry arguments: every command-line argument after the program name, in
// order. An argument that is not valid UTF-8 becomes an empty string in its place, so the
// application still sees as many arguments as were given. Must run before the widget
// application is built, because that removes its own options (-platform, -style…) from argv.
std::vector<std::string> entryArgumentsFrom(int argc, const char* const* argv);

// "zentu://" exactly at the start (case-sensitive); the scheme alone counts.
bool isDeepLink(std::string_view argument);

// What the positional arguments ask to open, as the running instance understands them wherever
// it was started (openedArgument against `workingFolder`, the folder of this start).
std::vector<std::string> openedArguments(const std::vector<std::string>& positional, std::string_view workingFolder);

// The folder this process was started in; empty when it cannot be read (removed meanwhile).
std::string currentWorkingFolder();

// Each argument that names a file or folder to open goes to `out` (standard error) as one escaped
// line, flushed: what a start was asked to open is in the log even when the window cannot say it.
void logOpenedFiles(const std::vector<std::string>& arguments, std::FILE* out = stderr);

// Deep links are not handled yet; each one is written to `out` (standard error), escaped as every
// logged text is (escapeForLog), which is then flushed so the line survives a forced exit.
void logDeepLinks(const std::vector<std::string>& arguments, std::FILE* out = stderr);

}  // namespace zentu::host
