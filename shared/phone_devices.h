// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Which cameras are phones, told by what they write as their make and model. A phone's maker
// writes a company name that makes nothing else that takes pictures ("Xiaomi", "HUAWEI",
// "OnePlus"), or a model name that carries the product line ("iPhone 14 Pro", "Pixel 7",
// "SM-G991B" of Samsung's phones and tablets). A maker of both writes its cameras' own names
// ("Canon", "SONY" with "ILCE-7M3"), so its phones are told by the model alone.
//
// The search parser asks whether the library holds phones or other cameras, and the candidate
// query tests the stored rows against the same marks: the two never disagree on a device.
// Letters are compared in ASCII lower case, as SQLite's lower() compares them.

#include <span>
#include <string_view>

namespace zentu {

// Makes whose every camera is a phone: a make that is one of these, or one of these and a space
// before more words ("HUAWEI TECHNOLOGIES CO., LTD"), lower case.
std::span<const std::string_view> phoneMakers();
// Product lines of phones anywhere in a model ("iphone", "pixel", "galaxy", "xperia"), lower case.
std::span<const std::string_view> phoneModelWords();
// Model codes of phones a model starts with ("sm-" of Samsung's, "xq-" of Sony's), lower case.
std::span<const std::string_view> phoneModelPrefixes();

// Whether a make or a model says its camera is a phone; an empty one says nothing.
bool isPhoneMake(std::string_view make);
bool isPhoneModel(std::string_view model);

}  // namespace zentu
