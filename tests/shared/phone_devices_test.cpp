// SPDX-License-Identifier: GPL-3.0-or-later
// Which cameras the phone table calls phones: by a maker of phones only, its company name
// included, or by a phone's product line or model code in the model; never by a name that only
// starts like one.

#include "shared/phone_devices.h"

#include <gtest/gtest.h>

#include <string>

namespace zentu {
namespace {

struct DeviceCase {
  std::string make;
  std::string model;
  bool phone;
};

TEST(PhoneDevicesTest, TellsPhonesByMakeOrModel) {
  const DeviceCase cases[] = {
      {"Apple", "iPhone 14 Pro", true},
      {"Apple", "iPad Pro (11-inch)", true},
      {"samsung", "SM-G991B", true},
      {"SAMSUNG", "NX300", false},
      {"Google", "Pixel 7", true},
      {"Sony", "XQ-AT51", true},
      {"SONY", "ILCE-7M3", false},
      {"Xiaomi", "M2101K6G", true},
      {"HUAWEI TECHNOLOGIES CO., LTD", "ELE-L29", true},
      {"HUAWEIX", "Q1", false},
      {"motorola", "moto g(7)", true},
      {"Canon", "Canon EOS 5D Mark IV", false},
      {"NIKON CORPORATION", "NIKON Z 6_2", false},
      {"", "", false},
  };
  for (const DeviceCase& c : cases) {
    EXPECT_EQ(isPhoneMake(c.make) || isPhoneModel(c.model), c.phone) << c.make << " / " << c.model;
  }
}

}  // namespace
}  // namespace zentu
