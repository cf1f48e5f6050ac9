// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/phone_devices.h"

#include <algorithm>
#include <array>
#include <string>

namespace zentu {
namespace {

// Makers that put their name on phones (and the tablets of the same lines) only.
constexpr std::array<std::string_view, 21> kPhoneMakers = {
    "xiaomi", "redmi", "poco",    "oneplus", "oppo",       "vivo",  "realme",         "huawei", "honor", "motorola", "htc",
    "lge",    "zte",   "nothing", "meizu",   "fairphone",  "nokia", "lg electronics", "hmd",    "tecno", "infinix"};
// The product lines of phones; an iPad is a tablet of the same line, and no camera either.
constexpr std::array<std::string_view, 7> kPhoneModelWords = {"iphone", "ipad", "pixel", "galaxy", "xperia", "nexus", "moto"};
// Samsung's phones and tablets ("SM-G991B", the older "GT-I9300"), Sony's and LG's phones.
constexpr std::array<std::string_view, 4> kPhoneModelPrefixes = {"sm-", "gt-", "xq-", "lm-"};

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::span<const std::string_view> phoneMakers() { return kPhoneMakers; }
std::span<const std::string_view> phoneModelWords() { return kPhoneModelWords; }
std::span<const std::string_view> phoneModelPrefixes() { return kPhoneModelPrefixes; }

bool isPhoneMake(std::string_view make) {
  const std::string lower = asciiLower(make);
  return std::any_of(kPhoneMakers.begin(), kPhoneMakers.end(), [&](std::string_view maker) {
    return lower == maker || (lower.starts_with(maker) && lower.size() > maker.size() && lower[maker.size()] == ' ');
  });
}

bool isPhoneModel(std::string_view model) {
  const std::string lower = asciiLower(model);
  return std::any_of(kPhoneModelWords.begin(), kPhoneModelWords.end(),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; }) ||
         std::any_of(kPhoneModelPrefixes.begin(), kPhoneModelPrefixes.end(),
                     [&](std::string_view prefix) { return lower.starts_with(prefix); });
}

}  // namespace zentu
