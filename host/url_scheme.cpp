// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/url_scheme.h"

#include "host/entry_arguments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace zentu::host {

namespace {

// The characters the desktop entry format reserves in an Exec argument: one of them, or a control
// character, and the argument must be quoted.
constexpr std::string_view kExecReservedCharacters = " \t\n\"'\\><~|&;$*?#()`";

bool needsExecQuotes(const std::string& argument) {
  return std::any_of(argument.begin(), argument.end(), [](const char c) {
    return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F ||
           kExecReservedCharacters.find(c) != std::string_view::npos;
  });
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return lines;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool isGroupHeader(const std::string& line) { return trimmed(line).starts_with('['); }

// The parts between separators, each trimmed; empty parts are left out.
std::vector<std::string> splitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (std::string part = trimmed(text.substr(start, end - start)); !part.empty()) parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

// A key's value in the [Desktop Entry] group, as it stands in the file; null without the key.
std::optional<std::string> desktopEntryValue(const std::string& content, const std::string& key) {
  bool inGroup = false;
  for (const std::string& line : splitLines(content)) {
    const std::string text = trimmed(line);
    if (isGroupHeader(text)) {
      inGroup = text == "[Desktop Entry]";
      continue;
    }
    const auto equals = text.find('=');
    if (inGroup && !text.starts_with('#') && equals != std::string::npos && trimmed(text.substr(0, equals)) == key) {
      return trimmed(text.substr(equals + 1));
    }
  }
  return std::nullopt;
}

std::optional<std::string> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  std::array<char, 8192> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      content.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0) {
        ::close(fd);
        return std::nullopt;
      }
      break;
    }
  }
  ::close(fd);
  return content;
}

// Both name one file once links are resolved (a link in /usr/bin and its target, say).
bool isSameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return a.starts_with('/') && b.starts_with('/') && ::stat(a.c_str(), &first) == 0 &&
         ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Folders the base-directory rules create are private to the user.
bool makeFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Replaces the file in one step, so a reader (or a crash) never sees half of it. A file that is
// a symlink (dotfiles kept elsewhere) is replaced at its target, keeping the link.
bool replaceFile(const std::string& path, const std::string& content) {
  std::string target = path;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return false;
    target = resolved;
    std::free(resolved);
  }
  if (const std::optional<std::string> existing = readFile(target); existing && *existing == content) return true;

  std::string temporary = target + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t offset = 0;
  bool ok = true;
  while (offset < content.size()) {
    const ssize_t n = ::write(fd, content.data() + offset, content.size() - offset);
    if (n > 0) {
      offset += static_cast<std::size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      ok = false;
      break;
    }
  }
  // mkostemp makes the file 0600; keep the usual rights of these files (or the old file's).
  const mode_t mode = ::stat(target.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0644;
  ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(temporary.c_str(), target.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace

std::optional<std::string> desktopEntryExecProgram(const std::string& programPath) {
  if (programPath.empty() || !isStrictUtf8(programPath)) return std::nullopt;
  // A path without the characters the format reserves stands bare, % doubled: some launchers
  // (xdg-open's generic one, used outside the big desktops) do not undo the quotes and would
  // run a program named with them.
  if (!needsExecQuotes(programPath)) {
    std::string bare;
    for (const char c : programPath) {
      if (c == '%') bare.push_back('%');
      bare.push_back(c);
    }
    return bare;
  }
  // Otherwise the Exec quoting: the whole path in double quotes, with ", `, $ and \ escaped by a
  // backslash, and % doubled so no part of the path reads as a field code.
  std::string quoted = "\"";
  for (const char c : programPath) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  // Then the escaping of every string value in the file, which doubles those backslashes again
  // and keeps control characters off the line.
  std::string escaped;
  for (const char c : quoted) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\t': escaped += "\\t"; break;
      case '\r': escaped += "\\r"; break;
      default: escaped.push_back(c);
    }
  }
  return escaped;
}

std::optional<std::string> execValueProgram(const std::string& execValue) {
  // First the file's escapes.
  std::string value;
  for (std::size_t i = 0; i < execValue.size(); ++i) {
    if (execValue[i] != '\\' || i + 1 == execValue.size()) {
      value.push_back(execValue[i]);
      continue;
    }
    switch (const char c = execValue[++i]) {
      case 's': value.push_back(' '); break;
      case 'n': value.push_back('\n'); break;
      case 't': value.push_back('\t'); break;
      case 'r': value.push_back('\r'); break;
      case '\\': value.push_back('\\'); break;
      default: value += {'\\', c};
    }
  }
  // Then the Exec quoting of the first word, and %% for a percent sign.
  std::size_t i = value.find_first_not_of(' ');
  if (i == std::string::npos) return std::nullopt;
  std::string word;
  if (value[i] == '"') {
    for (++i; i < value.size() && value[i] != '"'; ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      word.push_back(value[i]);
    }
    if (i == value.size()) return std::nullopt;  // no closing quote
  } else {
    word = value.substr(i, value.find(' ', i) - i);
  }
  std::string program;
  for (std::size_t j = 0; j < word.size(); ++j) {
    program.push_back(word[j]);
    if (word[j] == '%' && j + 1 < word.size() && word[j + 1] == '%') ++j;
  }
  if (program.empty()) return std::nullopt;
  return program;
}

namespace {

std::optional<std::string> entryContent(const std::string& programPath, const std::string& moreKeys,
                                        const std::string& moreMimeTypes = {}) {
  const std::optional<std::string> program = desktopEntryExecProgram(programPath);
  if (!program) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.4\n"
         "Name=Zentu\n"
         "Exec=" + *program + " %u\n"
         "Terminal=false\n" +
         moreKeys +
         "MimeType=" + std::string(kSchemeHandlerKey) + ";" + moreMimeTypes + "\n";
}

}  // namespace

std::optional<std::string> desktopEntryContent(const std::string& programPath) {
  return entryContent(programPath, "NoDisplay=true\n");
}

std::optional<std::string> menuEntryContent(const std::string& programPath) {
  return entryContent(programPath,
                      "GenericName=Photo and video search\n"
                      "Comment=Search the photos and videos in your own folders\n"
                      "Icon=" + std::string(kMenuEntryId) + "\n"
                      "Categories=Graphics;Photography;\n"
                      "Keywords=photo;video;picture;search;library;\n"
                      "StartupWMClass=zentu\n",
                      kOpenedMimeTypes);
}

std::string withSchemeHandler(const std::string& mimeappsList) {
  const std::string entry = std::string(kSchemeHandlerKey) + "=" + kDesktopFileName;
  std::vector<std::string> lines = splitLines(mimeappsList);

  std::size_t group = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (trimmed(lines[i]) == "[Default Applications]") {
      group = i;
      break;
    }
  }
  if (group == lines.size()) {
    if (!lines.empty() && !trimmed(lines.back()).empty()) lines.emplace_back();
    lines.emplace_back("[Default Applications]");
    lines.push_back(entry);
  } else {
    std::size_t end = group + 1;
    while (end < lines.size() && !isGroupHeader(lines[end])) ++end;
    bool replaced = false;
    for (std::size_t i = group + 1; i < end;) {
      const std::string line = trimmed(lines[i]);
      const auto equals = line.find('=');
      if (!line.starts_with('#') && equals != std::string::npos && trimmed(line.substr(0, equals)) == kSchemeHandlerKey) {
        if (!replaced) {
          lines[i] = entry;
          replaced = true;
          ++i;
        } else {
          // A repeated key is an error in the format; readers disagree on which one wins.
          lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
          --end;
        }
        continue;
      }
      ++i;
    }
    if (!replaced) {
      std::size_t insertAt = end;
      while (insertAt > group + 1 && trimmed(lines[insertAt - 1]).empty()) --insertAt;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
    }
  }

  std::string result;
  for (const std::string& line : lines) {
    result += line;
    result.push_back('\n');
  }
  return result;
}

std::optional<XdgFolders> xdgFolders(const char* dataHome, const char* configHome, const char* home) {
  const bool hasHome = home != nullptr && home[0] == '/';
  XdgFolders folders;
  if (dataHome != nullptr && dataHome[0] == '/') {
    folders.dataHome = dataHome;
  } else if (hasHome) {
    folders.dataHome = std::string(home) + "/.local/share";
  } else {
    return std::nullopt;
  }
  if (configHome != nullptr && configHome[0] == '/') {
    folders.configHome = configHome;
  } else if (hasHome) {
    folders.configHome = std::string(home) + "/.config";
  } else {
    return std::nullopt;
  }
  return folders;
}

std::vector<std::string> xdgDataDirs(const char* dataDirs) {
  std::vector<std::string> folders;
  for (const std::string& folder : splitOn(dataDirs == nullptr ? "" : dataDirs, ':')) {
    if (folder.starts_with('/')) folders.push_back(folder);
  }
  if (folders.empty()) folders = {"/usr/local/share", "/usr/share"};
  return folders;
}

bool installedEntryHandlesScheme(const std::string& programPath, const std::vector<std::string>& dataDirs) {
  for (const std::string& folder : dataDirs) {
    const std::optional<std::string> entry = readFile(folder + "/applications/" + kMenuEntryId + ".desktop");
    if (!entry) continue;
    // The first one found is the one the desktop reads; those after it are hidden by it.
    const std::optional<std::string> exec = desktopEntryValue(*entry, "Exec");
    const std::optional<std::string> program = exec ? execValueProgram(*exec) : std::nullopt;
    const std::optional<std::string> mimeTypes = desktopEntryValue(*entry, "MimeType");
    if (!program || !mimeTypes || desktopEntryValue(*entry, "Hidden") == "true") return false;
    const std::vector<std::string> types = splitOn(*mimeTypes, ';');
    if (std::find(types.begin(), types.end(), kSchemeHandlerKey) == types.end()) return false;
    return isSameFile(*program, programPath);
  }
  return false;
}

std::optional<std::string> runningProgramPath() {
  std::array<char, PATH_MAX> buffer{};
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return std::nullopt;
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  // The program file was replaced or removed while it runs: the link would name nothing.
  if (path.ends_with(" (deleted)")) return std::nullopt;
  return path;
}

bool registerUrlScheme(const std::string& programPath, const XdgFolders& folders) {
  const std::optional<std::string> entry = desktopEntryContent(programPath);
  if (!entry) return false;
  const std::string applications = folders.dataHome + "/applications";
  if (!makeFolders(applications) || !replaceFile(applications + "/" + kDesktopFileName, *entry)) return false;

  if (!makeFolders(folders.configHome)) return false;
  const std::string mimeapps = folders.configHome + "/mimeapps.list";
  std::optional<std::string> existing = readFile(mimeapps);
  if (!existing) {
    // A list that exists but cannot be read is left alone rather than replaced by ours.
    if (::access(mimeapps.c_str(), F_OK) == 0) return false;
    existing = std::string();
  }
  return replaceFile(mimeapps, withSchemeHandler(*existing));
}

}  // namespace zentu::host
