// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the menu's desktop entry that the package installs, from the same code as the entry the
// program registers for itself: zentu-desktop-entry <program path> <output file>.

#include "host/url_scheme.h"

#include <cstdio>
#include <optional>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zentu-desktop-entry <program path> <output file>\n");
    return 2;
  }
  const std::optional<std::string> entry = zentu::host::menuEntryContent(argv[1]);
  if (!entry) {
    std::fprintf(stderr, "zentu-desktop-entry: the program path is not UTF-8\n");
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) return 1;
  const bool written = std::fwrite(entry->data(), 1, entry->size(), out) == entry->size();
  return std::fclose(out) == 0 && written ? 0 : 1;
}
