// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zentu::host {

// The desktop's handler for "zentu://" links: a desktop entry for this program, named as the
// default for x-scheme-handler/zentu in the user's mimeapps.list. Rewritten at every start of
// a first instance, so a moved program registers its new path at its next start.

inline constexpr char kDesktopFileName[] = "zentu.desktop";
inline constexpr char kSchemeHandlerKey[] = "x-scheme-handler/zentu";

// The program path as the first word of an Exec value, already escaped for the desktop file.
// Null for a path that is not UTF-8 (a desktop file holds only UTF-8).
std::optional<std::string> desktopEntryExecProgram(const std::string& programPath);
// The reverse: the program an Exec value as it stands in the file starts (its first word, the
// file's escapes and the Exec quoting undone). Null for a value without one.
std::optional<std::string> execValueProgram(const std::string& execValue);
// The whole desktop entry for the program; null as above.
std::optional<std::string> desktopEntryContent(const std::string& programPath);

// The menu's entry that a package installs system-wide (as <kMenuEntryId>.desktop, with the
// icons of that name): the handler's entry, shown in the menu with an icon and categories.
inline constexpr char kMenuEntryId[] = "org.zentu.Zentu";
// The types the menu's entry opens besides the links ("Open with Zentu"): those of the photos and
// videos a scan indexes, and a camera's card (x-content/image-dcf, whose folder comes as %u).
inline constexpr char kOpenedMimeTypes[] =
    "image/jpeg;image/png;image/heic;image/heif;image/webp;image/bmp;image/tiff;"
    "video/mp4;video/quicktime;video/x-m4v;video/x-matroska;video/webm;video/x-msvideo;"
    "x-content/image-dcf;";
std::optional<std::string> menuEntryContent(const std::string& programPath);

// The file with x-scheme-handler/zentu set to zentu.desktop in [Default Applications]. Every
// other line, comment and group stays as it was; the key is replaced where it is, or added at
// the end of the group, or the group is added at the end.
std::string withSchemeHandler(const std::string& mimeappsList);

struct XdgFolders {
  std::string dataHome;    // $XDG_DATA_HOME, else $HOME/.local/share
  std::string configHome;  // $XDG_CONFIG_HOME, else $HOME/.config
};
// Relative values are ignored, as the base-directory rules ask. Null without a usable home.
std::optional<XdgFolders> xdgFolders(const char* dataHome, const char* configHome, const char* home);
// $XDG_DATA_DIRS's absolute folders in order, else /usr/local/share and /usr/share.
std::vector<std::string> xdgDataDirs(const char* dataDirs);

// Whether the menu's entry that a package installs (the first <kMenuEntryId>.desktop under
// <dataDir>/applications) already handles zentu:// links with this very program: it lists the
// scheme and its Exec names this file once links are resolved. The installed program then leaves
// the user's folders alone; a copy elsewhere (a build, an older unpacked one) still registers.
bool installedEntryHandlesScheme(const std::string& programPath, const std::vector<std::string>& dataDirs);

// The running program's path; null when it cannot be read or the file is gone.
std::optional<std::string> runningProgramPath();

// Writes both files. Answers whether both were written; failures are otherwise silent, and
// start-up goes on either way. A file whose content would not change is left alone.
bool registerUrlScheme(const std::string& programPath, const XdgFolders& folders);

}  // namespace zentu::host
