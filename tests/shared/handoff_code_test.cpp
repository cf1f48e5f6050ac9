// SPDX-License-Identifier: GPL-3.0-or-later
// Reading pasted handoff codes: where a code is found in surrounding text, how its payload is
// decoded, and the reason given for every text that holds no valid code.

#include "shared/handoff_code.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zentu {
namespace {

// One row of the table. The error field picks the branch: when it is empty the decoded list must
// equal prefixes, and when it is set prefixes is not looked at. The rows fill the fields by
// position, so their order matters.
struct DecodeCase {
  const char* name;
  std::string input;
  std::vector<std::string> prefixes;  // expected on success
  std::optional<std::string> error;   // expected message on failure
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DecodeCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class HandoffDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(HandoffDecodeTest, DecodesOrNamesTheReason) {
  const DecodeCase& c = GetParam();
  if (!c.error) {
    EXPECT_EQ(decodeHandoffCode(c.input), c.prefixes);
    return;
  }
  try {
    const auto prefixes = decodeHandoffCode(c.input);
    // Reached only when decoding returned normally, which a row with an expected error must not
    // do.
    ADD_FAILURE() << "decoded " << prefixes.size() << " prefixes";
  } catch (const HandoffCodeDecodeError& error) {
    EXPECT_EQ(error.message(), *c.error);
    // The what() text wraps the same message in the class name, as in HandoffCodeDecodeError(empty
    // payload).
    EXPECT_EQ(std::string(error.what()), "HandoffCodeDecodeError(" + *c.error + ")");
  }
}

// Eight base64url characters carry six bytes, which make one prefix of twelve hex digits: ASNFZ4mr
// gives 01 23 45 67 89 ab. The group q83v is only three bytes (ab cd ef), so it is valid base64url
// but no whole prefix. A ninth character leaves six spare bits, too few for a byte, hence the
// padding error. The names become test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Codes, HandoffDecodeTest,
    ::testing::Values(
        DecodeCase{"OneGroup", "ZNTU1:ASNFZ4mr", {"0123456789ab"}, {}},
        DecodeCase{"TwoGroupsWithUrlAlphabet", "ZNTU1:ASNFZ4mr-_-_q83v", {"0123456789ab", "fbffbfabcdef"}, {}},
        DecodeCase{"DuplicatesKept", "ZNTU1:ASNFZ4mrASNFZ4mr", {"0123456789ab", "0123456789ab"}, {}},
        DecodeCase{"LeadingZerosKept", "ZNTU1:AAAAAAD_", {"0000000000ff"}, {}},
        DecodeCase{"InsideASentenceBeforeAFullStop", "Open these: ZNTU1:ASNFZ4mr. Thanks!", {"0123456789ab"}, {}},
        DecodeCase{"SurroundedByWhiteSpace", "\n\t ZNTU1:ASNFZ4mr  \r\n", {"0123456789ab"}, {}},
        DecodeCase{"FirstMarkerWithoutPayloadSkipped", "ZNTU1: then ZNTU1:ASNFZ4mr", {"0123456789ab"}, {}},
        DecodeCase{"FirstOfTwoCodesWins", "ZNTU1:AAAAAAD_ or ZNTU1:ASNFZ4mr", {"0000000000ff"}, {}},
        DecodeCase{"EmptyText", "", {}, "missing ZNTU1: marker"},
        DecodeCase{"LowerCaseMarker", "zntu1:ASNFZ4mr", {}, "missing ZNTU1: marker"},
        DecodeCase{"OtherVersion", "ZNTU2:ASNFZ4mr", {}, "missing ZNTU1: marker"},
        DecodeCase{"MarkerAlone", "  ZNTU1:  ", {}, "empty payload"},
        DecodeCase{"ThreeBytes", "ZNTU1:q83v", {}, "unexpected payload size 3 (must be a multiple of 6)"},
        DecodeCase{"NineBytes", "ZNTU1:ASNFZ4mrq83v", {}, "unexpected payload size 9 (must be a multiple of 6)"},
        DecodeCase{"CharacterOutsideTheAlphabet", " ZNTU1:!SNFZ4mr ", {},
                   "base64url decode failed: invalid character at position 0"},
        DecodeCase{"StandardAlphabetCharacter", "ZNTU1:+SNFZ4mr", {},
                   "base64url decode failed: invalid character at position 0"},
        DecodeCase{"LengthOneAboveAMultipleOfFour", "ZNTU1:ASNFZ4mrA", {},
                   "base64url decode failed: invalid padding"},
        DecodeCase{"PaddingOnly", "ZNTU1:=", {}, "base64url decode failed: invalid padding"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu
