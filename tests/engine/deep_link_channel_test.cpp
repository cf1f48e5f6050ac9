// SPDX-License-Identifier: GPL-3.0-or-later
// The application's end of "zentu/deepLink", called from the host's end over the engine's
// channels: a link reaches the handler as sent; malformed calls reach nothing.

#include "engine/app_side/deep_link_channel.h"

#include "engine/channels/channel_pair.h"
#include "engine/channels/method_channel.h"
#include "engine/qt_post.h"

#include "support/manual_timer_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zentu::engine {
namespace {

using zentu::testing::pumpUntil;

// Calls the deep link channel from the host's end and checks which of its two callbacks ran and
// how the call was answered. Messages travel as work queued on a Qt object, so a test makes its
// calls, pumps the event loop until the expected number of results is in, and only then looks at
// the lists. Results are kept in the order of the calls.
class DeepLinkChannelTest : public ::testing::Test {
 protected:
  QObject context;
  ChannelPair pair{queuedOn(&context)};
  std::vector<std::string> links;
  std::vector<std::string> files;
  // Declared after the pair whose end it serves and after the lists its callbacks fill.
  DeepLinkChannel channel{pair.appEnd(), [this](const std::string& link) { links.push_back(link); },
                          [this](const std::string& path) { files.push_back(path); }};
  std::vector<MethodResult> results;

  void call(const std::string& method, EncodableValue arguments) {
    MethodChannel(pair.hostEnd(), DeepLinkChannel::kChannel)
        .invokeMethod(method, std::move(arguments), [this](MethodResult r) { results.push_back(std::move(r)); });
  }
};

TEST_F(DeepLinkChannelTest, AnOpenCallHandsTheLinkOverAndSucceeds) {
  // The line break and the escape character must come through unchanged: the channel does not
  // filter the link, so its handler receives them too.
  const std::string link = "zentu://open?code=ZNTU1:AAECAwQF\n\x1b[2J";
  call(DeepLinkChannel::kOpen, EncodableValue(link));
  ASSERT_TRUE(pumpUntil([this] { return !results.empty(); }));
  EXPECT_EQ(results[0].kind, MethodResult::Kind::success);
  EXPECT_EQ(links, std::vector<std::string>{link});
}

TEST_F(DeepLinkChannelTest, MalformedCallsReachNoHandler) {
  // No value, a value of the wrong type, and an unknown method with a good argument: the first two
  // are errors, the third is not implemented.
  call(DeepLinkChannel::kOpen, EncodableValue());
  call(DeepLinkChannel::kOpen, EncodableValue(std::int32_t{7}));
  call("close", EncodableValue("zentu://open?code=x"));
  ASSERT_TRUE(pumpUntil([this] { return results.size() == 3; }));
  EXPECT_EQ(results[0].kind, MethodResult::Kind::error);
  EXPECT_EQ(results[1].kind, MethodResult::Kind::error);
  EXPECT_EQ(results[2].kind, MethodResult::Kind::notImplemented);
  EXPECT_TRUE(links.empty());
}

TEST_F(DeepLinkChannelTest, AnOpenFileCallHandsThePathOverAndNoLink) {
  // A space and a two-byte UTF-8 letter, C3 A9, check that the path is neither split nor
  // re-encoded.
  const std::string path = "/home/ana/My Photos/caf\xC3\xA9.jpg";
  call(DeepLinkChannel::kOpenFile, EncodableValue(path));
  call(DeepLinkChannel::kOpenFile, EncodableValue(std::int32_t{7}));
  ASSERT_TRUE(pumpUntil([this] { return results.size() == 2; }));
  EXPECT_EQ(results[0].kind, MethodResult::Kind::success);
  EXPECT_EQ(results[1].kind, MethodResult::Kind::error);
  // The integer argument was answered with an error and added no path.
  EXPECT_EQ(files, std::vector<std::string>{path});
  EXPECT_TRUE(links.empty());
}

}  // namespace
}  // namespace zentu::engine
