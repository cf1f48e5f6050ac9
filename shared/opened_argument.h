// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a positional argument of zentu asks the program to open, in a form that means the same
// in the running instance, which may have been started from another folder: a "zentu://" link
// as it came; a file or folder as a clean absolute path ("." and ".." taken out lexically, links
// left as they are, no trailing '/'), whether it came as a path relative to the folder it was
// typed in, an absolute path, or a "file://" address as file managers pass them (percent-escapes
// undone, on this computer only: no host or "localhost"). Anything else (an address of another
// scheme, a file address of another host, one with a bad escape, an empty argument) is kept as
// it came, for the application to say why it cannot open it; so is a relative path when the
// working folder is not known (empty).

#include <string>
#include <string_view>

namespace zentu {

std::string openedArgument(std::string_view argument, std::string_view workingFolder);

}  // namespace zentu
