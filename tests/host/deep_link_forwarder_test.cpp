// SPDX-License-Identifier: GPL-3.0-or-later
// The host's side of deep links: which arguments go out on the application's channel, as what
// call, and that links of a start before the application is loaded wait and go out in order.

#include "host/deep_link_forwarder.h"

#include "engine/channels/standard_codec.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zentu::host {
namespace {

// Records every message sent on it, decoded.
class RecordingMessenger final : public engine::BinaryMessenger {
 public:
  void send(const std::string& channel, const engine::Bytes& message, engine::BinaryReply) override {
    channels.push_back(channel);
    const std::optional<engine::MethodCall> call = engine::StandardCodec::decodeMethodCall(message);
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->method, "open");
    const std::string* link = call->arguments.asString();
    ASSERT_NE(link, nullptr);
    links.push_back(*link);
  }
  void setMessageHandler(const std::string&, engine::BinaryMessageHandler) override {}

  std::vector<std::string> channels;
  std::vector<std::string> links;
};

const std::vector<std::string> kArguments = {"--verbose", "zentu://open?code=ZNTU1:AAECAwQF", "ZENTU://open",
                                             "zentu:/open", "zentu://"};
const std::vector<std::string> kLinks = {"zentu://open?code=ZNTU1:AAECAwQF", "zentu://"};

TEST(DeepLinkForwarderTest, OnlyDeepLinksGoOutOnTheChannelAsOpenCalls) {
  RecordingMessenger messenger;
  DeepLinkForwarder forwarder;
  forwarder.attach(messenger);
  forwarder.forward(kArguments);
  EXPECT_EQ(messenger.links, kLinks);
  EXPECT_EQ(messenger.channels, std::vector<std::string>(2, kDeepLinkChannel));
}

TEST(DeepLinkForwarderTest, LinksBeforeTheApplicationIsLoadedWaitAndGoOutInOrder) {
  RecordingMessenger messenger;
  DeepLinkForwarder forwarder;
  // The start's own arguments, then a second start's, both while the application loads.
  forwarder.forward(kArguments);
  forwarder.forward({"zentu://open?code=ZNTU1:BBBBBBBB"});
  EXPECT_TRUE(messenger.links.empty());
  forwarder.attach(messenger);
  std::vector<std::string> expected = kLinks;
  expected.push_back("zentu://open?code=ZNTU1:BBBBBBBB");
  EXPECT_EQ(messenger.links, expected);
  // Nothing is sent twice.
  forwarder.forward({"zentu://open?code=ZNTU1:CCCCCCCC"});
  EXPECT_EQ(messenger.links.size(), 4U);
}

TEST(DeepLinkForwarderTest, OnlyTheNewestLinksWaitWhileTheApplicationLoads) {
  RecordingMessenger messenger;
  DeepLinkForwarder forwarder;
  for (std::size_t i = 0; i < DeepLinkForwarder::kMaxWaiting + 3; ++i) {
    forwarder.forward({"zentu://open?code=" + std::to_string(i)});
  }
  forwarder.attach(messenger);
  ASSERT_EQ(messenger.links.size(), DeepLinkForwarder::kMaxWaiting);
  EXPECT_EQ(messenger.links.front(), "zentu://open?code=3");
  EXPECT_EQ(messenger.links.back(), "zentu://open?code=" + std::to_string(DeepLinkForwarder::kMaxWaiting + 2));
}

// Records every call sent, as method and text.
class CallRecorder final : public engine::BinaryMessenger {
 public:
  void send(const std::string&, const engine::Bytes& message, engine::BinaryReply) override {
    const std::optional<engine::MethodCall> call = engine::StandardCodec::decodeMethodCall(message);
    ASSERT_TRUE(call.has_value());
    const std::string* text = call->arguments.asString();
    ASSERT_NE(text, nullptr);
    calls.push_back(call->method + " " + *text);
  }
  void setMessageHandler(const std::string&, engine::BinaryMessageHandler) override {}

  std::vector<std::string> calls;
};

TEST(DeepLinkForwarderTest, OpenedArgumentsGoOutInOrderAsLinksAndFiles) {
  CallRecorder messenger;
  DeepLinkForwarder forwarder;
  // A start while the application loads, then a second start's once it is there.
  forwarder.forwardOpened({"/home/ana/a b.jpg", "zentu://open?code=ZNTU1:AAECAwQF", "smb://nas/c.jpg"});
  EXPECT_TRUE(messenger.calls.empty());
  forwarder.attach(messenger);
  forwarder.forwardOpened({"/media/ana/CARD/DCIM"});
  EXPECT_EQ(messenger.calls, (std::vector<std::string>{"openFile /home/ana/a b.jpg",
                                                       "open zentu://open?code=ZNTU1:AAECAwQF",
                                                       "openFile smb://nas/c.jpg", "openFile /media/ana/CARD/DCIM"}));
}

}  // namespace
}  // namespace zentu::host
