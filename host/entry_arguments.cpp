// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/entry_arguments.h"

#include "shared/log_text.h"
#include "shared/opened_argument.h"
#include "shared/utf8_lead.h"

#include <unistd.h>

#include <climits>

namespace zentu::host {

// Checks, resolves and logs what the program was started with. The UTF-8 check takes one sequence
// at a time: the lead gives its length, then the bytes after it are tested. Raw arguments pass
// that check before they are kept, while positional ones are resolved against a folder in a
// separate list. The two loggers split such a list by the deep-link test, so calling both writes
// each argument once.
bool isStrictUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char lead = s[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const Utf8Lead form = utf8Lead(lead);
    const std::size_t length = form.length;
    if (length == 0) return false;  // continuation byte without a lead, C0/C1 overlong leads, F5..FF
    // Must precede the tests below, which read up to s[i + length - 1]. A final E2 82 leaves 2
    // bytes for a length of 3 and fails here.
    if (n - i < length) return false;
    // The second byte's range depends on the lead: ED A0 80 has ordinary continuation bytes but
    // would encode the surrogate U+D800.
    if (s[i + 1] < form.low || s[i + 1] > form.high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

std::vector<std::string> entryArgumentsFrom(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  // With an argc of 0, argc - 1 would be negative and the cast below would ask for a huge reserve.
  if (argc <= 1 || argv == nullptr) return arguments;
  arguments.reserve(static_cast<std::size_t>(argc - 1));
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i] != nullptr ? std::string_view(argv[i]) : std::string_view();
    arguments.emplace_back(isStrictUtf8(argument) ? std::string(argument) : std::string());
  }
  return arguments;
}

bool isDeepLink(std::string_view argument) { return argument.starts_with("zentu://"); }

std::vector<std::string> openedArguments(const std::vector<std::string>& positional, std::string_view workingFolder) {
  std::vector<std::string> opened;
  opened.reserve(positional.size());
  for (const std::string& argument : positional) opened.push_back(openedArgument(argument, workingFolder));
  return opened;
}

std::string currentWorkingFolder() {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return {};
  return buffer;
}

void logOpenedFiles(const std::vector<std::string>& arguments, std::FILE* out) {
  for (const std::string& argument : arguments) {
    if (isDeepLink(argument)) continue;
    std::fprintf(out, "[zentu] to open: %s\n", escapeForLog(argument).c_str());
    std::fflush(out);
  }
}

void logDeepLinks(const std::vector<std::string>& arguments, std::FILE* out) {
  for (const std::string& argument : arguments) {
    if (!isDeepLink(argument)) continue;
    // Anyone can start the program with any link: it reaches the log escaped, on one line.
    std::fprintf(out, "[zentu] deep link: %s\n", escapeForLog(argument).c_str());
    std::fflush(out);
  }
}

}  // namespace zentu::host
