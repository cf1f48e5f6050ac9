// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/models/device_platform.h"

#include <array>

namespace zentu::device_platform {
namespace {

struct Known {
  const char* platform;
  Kind kind;
  const char16_t* noun;
  const char16_t* system;
};

// The array's size follows from its rows, so a new row is enough for all three look-ups below to
// know another platform.
constexpr std::array kKnown{
    Known{"macos", Kind::computer, u"Mac", u"macOS"},
    Known{"windows", Kind::computer, u"PC", u"Windows"},
    Known{"linux", Kind::computer, u"Linux machine", u"Linux"},
    Known{"ios", Kind::phone, u"iPhone", u"iOS"},
    Known{"android", Kind::phone, u"Android phone", u"Android"},
};

// The match is exact and case-sensitive: "macos" is found, "macOS" is not. The pointer stays valid
// because kKnown lives as long as the program; it is null for an unlisted word.
const Known* find(const QString& platform) {
  for (const Known& known : kKnown) {
    if (platform == QLatin1String(known.platform)) return &known;
  }
  return nullptr;
}

}  // namespace

Kind kindOf(const QString& platform) {
  const Known* known = find(platform);
  return known ? known->kind : Kind::other;
}

QString deviceNoun(const QString& platform) {
  const Known* known = find(platform);
  return known ? QString::fromUtf16(known->noun) : QStringLiteral("Device");
}

QString systemName(const QString& platform) {
  if (const Known* known = find(platform)) return QString::fromUtf16(known->system);
  // Unlike deviceNoun, an unlisted word is passed through: "freebsd" gives "freebsd".
  return platform.isEmpty() ? QStringLiteral("Unknown system") : platform;
}

}  // namespace zentu::device_platform
