// SPDX-License-Identifier: GPL-3.0-or-later
// The connected messengers and the method and event channels over them, stepped task by task
// on a manual queue.

#include "engine/channels/channel_pair.h"
#include "engine/channels/event_channel.h"
#include "engine/channels/manual_task_queue.h"
#include "engine/channels/method_channel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zentu::engine {
namespace {

// Joins two messenger ends over a queue run by hand, then sends from one end and checks what the
// other handles and what comes back. A delivery and its answer are separate tasks, so expectations
// placed before a run show that send did nothing itself, and those after it show the outcome. The
// method and event channel tests reuse the same queue and ends, and also send raw bytes past the
// codecs to reach the malformed cases. Handlers capture locals by reference, so a test runs its
// tasks before it returns.
class ChannelPairTest : public ::testing::Test {
 protected:
  ManualTaskQueue queue;
  // Optional so that a test can end the pair with reset() while its tasks are still queued.
  // Declared after the queue whose poster it takes, it is also destroyed first.
  std::optional<ChannelPair> pair{std::in_place, queue.poster()};
  BinaryMessenger& host() { return pair->hostEnd(); }
  BinaryMessenger& app() { return pair->appEnd(); }
};

TEST_F(ChannelPairTest, AMessageReachesTheOtherEndOnALaterTaskAndItsAnswerOnAnother) {
  std::vector<std::string> steps;
  app().setMessageHandler("c", [&](const Bytes& message, BinaryReply reply) {
    steps.push_back("app handled " + std::string(message.begin(), message.end()));
    reply(Bytes{'o', 'k'});
    steps.push_back("app answered");
  });
  // Registered on the sending end under the same name: if a message came back to its own sender,
  // "host handled" would show up in the steps.
  host().setMessageHandler("c", [&](const Bytes&, BinaryReply) { steps.push_back("host handled"); });
  host().send("c", Bytes{'h', 'i'}, [&](const Bytes& answer) {
    steps.push_back("host heard " + std::string(answer.begin(), answer.end()));
  });
  EXPECT_TRUE(steps.empty());
  ASSERT_TRUE(queue.runOne());
  // The handler got past reply() before the host heard anything, so replying only queues the
  // answer.
  EXPECT_EQ(steps, (std::vector<std::string>{"app handled hi", "app answered"}));
  ASSERT_TRUE(queue.runOne());
  EXPECT_EQ(steps.back(), "host heard ok");
  // One exchange costs exactly two tasks, one for the message and one for the answer.
  EXPECT_EQ(queue.size(), 0U);
}

TEST_F(ChannelPairTest, AMessageSentFromAHandlerWaitsForItsOwnTask) {
  int depth = 0;
  int deepest = 0;
  int handled = 0;
  app().setMessageHandler("ping", [&](const Bytes&, BinaryReply) {
    ++depth;
    deepest = std::max(deepest, depth);
    // The first two pings send a pong, and each pong brings another ping; the third sends nothing,
    // which lets runAll() come to an end.
    if (++handled < 3) app().send("pong", {});
    --depth;
  });
  host().setMessageHandler("pong", [&](const Bytes&, BinaryReply) { host().send("ping", {}); });
  host().send("ping", {});
  queue.runAll();
  EXPECT_EQ(handled, 3);
  // If send delivered directly, ping, pong and ping would nest inside one another and the depth
  // would reach 3. A depth of 1 means each handler returned before the next ping was handled.
  EXPECT_EQ(deepest, 1);
}

TEST_F(ChannelPairTest, AnUnhandledChannelAnswersEmptyOnALaterTask) {
  std::optional<Bytes> heard;
  host().send("nobody", Bytes{1}, [&](const Bytes& answer) { heard = answer; });
  // Even with nobody to ask, the answer is not given inside send, so a caller sees the same order
  // whether or not the channel is served.
  EXPECT_FALSE(heard);
  queue.runAll();
  ASSERT_TRUE(heard);
  EXPECT_TRUE(heard->empty());
}

TEST_F(ChannelPairTest, ARemovedHandlerNoLongerServes) {
  int handled = 0;
  app().setMessageHandler("c", [&](const Bytes&, BinaryReply reply) {
    ++handled;
    reply(Bytes{1});
  });
  // A null handler takes the earlier one away, and the channel then answers empty like one that
  // was never served.
  app().setMessageHandler("c", nullptr);
  std::optional<Bytes> heard;
  host().send("c", {}, [&](const Bytes& answer) { heard = answer; });
  queue.runAll();
  EXPECT_EQ(handled, 0);
  ASSERT_TRUE(heard);
  EXPECT_TRUE(heard->empty());
}

TEST_F(ChannelPairTest, AnAnswerIsHeardOnceEvenWhenGivenTwiceOrFromCopies) {
  app().setMessageHandler("c", [](const Bytes&, BinaryReply reply) {
    // The copy shares its used-up state with the original: the first call wins through either of
    // them, so 2 and 3 are dropped and only 1 is heard.
    BinaryReply copy = reply;
    reply(Bytes{1});
    copy(Bytes{2});
    reply(Bytes{3});
  });
  std::vector<Bytes> heard;
  host().send("c", {}, [&](const Bytes& answer) { heard.push_back(answer); });
  queue.runAll();
  EXPECT_EQ(heard, (std::vector<Bytes>{{1}}));
}

// Letting the reply go unused is not the same as having no handler: an unserved channel answers
// empty, while here the caller's callback never runs. A handler must reply if its caller waits.
TEST_F(ChannelPairTest, AHandlerThatDropsItsAnswerGivesNone) {
  app().setMessageHandler("c", [](const Bytes&, BinaryReply) {});
  bool heard = false;
  host().send("c", {}, [&](const Bytes&) { heard = true; });
  queue.runAll();
  EXPECT_FALSE(heard);
}

TEST_F(ChannelPairTest, TheReceiverGetsACopyOfThePayload) {
  Bytes seen;
  app().setMessageHandler("c", [&](const Bytes& message, BinaryReply) { seen = message; });
  Bytes message{1, 2, 3};
  host().send("c", message);
  // Changed between sending and delivery. If the queued task only referred to the sender's buffer,
  // the handler would see {9}.
  message.assign({9});
  queue.runAll();
  EXPECT_EQ(seen, (Bytes{1, 2, 3}));
}

TEST_F(ChannelPairTest, EachEndHasItsOwnHandlers) {
  std::vector<std::string> handled;
  host().setMessageHandler("c", [&](const Bytes&, BinaryReply) { handled.push_back("host"); });
  app().setMessageHandler("c", [&](const Bytes&, BinaryReply) { handled.push_back("app"); });
  host().send("c", {});
  app().send("c", {});
  queue.runAll();
  // The host's send ran the app's handler and the app's send ran the host's, in the order they
  // were sent.
  EXPECT_EQ(handled, (std::vector<std::string>{"app", "host"}));
}

TEST_F(ChannelPairTest, TasksLeftWhenThePairIsGoneDoNothing) {
  int handled = 0;
  int heard = 0;
  app().setMessageHandler("c", [&](const Bytes&, BinaryReply reply) {
    ++handled;
    reply({});
  });
  host().send("c", {}, [&](const Bytes&) { ++heard; });
  queue.runOne();  // delivered; the answer is queued
  host().send("c", {}, [&](const Bytes&) { ++heard; });
  // Two tasks are left at this point, the answer to the first message and the delivery of the
  // second. Both must notice that the pair is gone, so handled stays at 1 and heard at 0.
  pair.reset();
  queue.runAll();
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(heard, 0);
}

// ---- method channels

struct OutcomeCase {
  // Serves as the test's name suffix and also picks the extra checks in the test body, so renaming
  // a case here silently drops its checks there.
  const char* name;
  std::function<void(MethodReply&)> answer;  // none: no handler at all
  MethodResult::Kind kind;
};

// A caller cannot tell a channel without a handler from a handler that says notImplemented, as
// both give the same kind. An exception leaving the handler becomes an error answer and does not
// escape into the queue.
const OutcomeCase kOutcomeCases[] = {
    {"success", [](MethodReply& r) { r.success(EncodableMap{{"n", 1}}); }, MethodResult::Kind::success},
    {"error", [](MethodReply& r) { r.error("busy", "try later", 5); }, MethodResult::Kind::error},
    {"not_implemented", [](MethodReply& r) { r.notImplemented(); }, MethodResult::Kind::notImplemented},
    {"no_handler", nullptr, MethodResult::Kind::notImplemented},
    {"handler_throws", [](MethodReply&) { throw std::runtime_error("boom"); }, MethodResult::Kind::error},
};

class MethodOutcomeTest : public ChannelPairTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(MethodOutcomeTest, TheCallerHearsTheOutcomeOnce) {
  MethodChannel served(app(), "m");
  std::optional<MethodCall> received;
  if (GetParam().answer) {
    served.setMethodCallHandler([&](const MethodCall& call, MethodReply reply) {
      // Stored before the answer is given, so that the call can be checked even in the case that
      // throws.
      received = call;
      GetParam().answer(reply);
    });
  }
  std::vector<MethodResult> results;
  // The channel object is a temporary, gone before the queue runs; the result still arrives, since
  // the callback travels with the message.
  MethodChannel(host(), "m").invokeMethod("go", EncodableList{"x"}, [&](MethodResult r) { results.push_back(r); });
  queue.runAll();
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(results[0].kind, GetParam().kind);
  if (GetParam().answer) {
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, (MethodCall{"go", EncodableList{"x"}}));
  }
  if (std::string(GetParam().name) == "success") EXPECT_EQ(results[0].value, (EncodableMap{{"n", 1}}));
  if (std::string(GetParam().name) == "error") EXPECT_EQ(results[0].error, (MethodError{"busy", "try later", 5}));
  if (std::string(GetParam().name) == "handler_throws") {
    EXPECT_EQ(results[0].error.code, kHandlerFailedCode);
    // The text of the exception becomes the error's message.
    EXPECT_EQ(results[0].error.message, "boom");
  }
}

// The names go into the test names, where GoogleTest accepts only letters, digits and underscores,
// and they must be unique.
INSTANTIATE_TEST_SUITE_P(Outcomes, MethodOutcomeTest, ::testing::ValuesIn(kOutcomeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChannelPairTest, AMalformedCallIsAnsweredWithAnError) {
  bool called = false;
  MethodChannel(app(), "m").setMethodCallHandler([&](const MethodCall&, MethodReply) { called = true; });
  std::optional<MethodResult> result;
  // Sent through the messenger to get past the method codec, so the answer comes back as bytes too
  // and has to be decoded by hand.
  host().send("m", Bytes{7, 9, 'x'}, [&](const Bytes& answer) { result = MethodChannel::decodeResult(answer); });
  queue.runAll();
  EXPECT_FALSE(called);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->kind, MethodResult::Kind::error);
  EXPECT_EQ(result->error.code, kMalformedCallCode);
}

TEST_F(ChannelPairTest, AMalformedAnswerReadsAsAnError) {
  // A plain message handler stands in for the method channel here, so that the answer can be bytes
  // the caller's decoder refuses.
  app().setMessageHandler("m", [](const Bytes&, BinaryReply reply) { reply(Bytes{0, 7, 200}); });
  std::optional<MethodResult> result;
  MethodChannel(host(), "m").invokeMethod("go", {}, [&](MethodResult r) { result = r; });
  queue.runAll();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->kind, MethodResult::Kind::error);
  EXPECT_EQ(result->error.code, kMalformedReplyCode);
}

TEST_F(ChannelPairTest, AReplyKeptForLaterAnswersOnceFromAnyCopy) {
  std::vector<MethodReply> kept;
  // The reply outlives the handler that received it: the call stays open until some copy is used.
  MethodChannel(app(), "m").setMethodCallHandler([&](const MethodCall&, MethodReply reply) { kept.push_back(reply); });
  std::vector<MethodResult> results;
  MethodChannel(host(), "m").invokeMethod("go", {}, [&](MethodResult r) { results.push_back(r); });
  queue.runAll();
  ASSERT_EQ(kept.size(), 1U);
  MethodReply copy = kept[0];
  EXPECT_FALSE(copy.answered());
  copy.success(1);
  // The call was already answered through the copy, so this error goes nowhere, and the original
  // reports itself answered as well.
  kept[0].error("late");
  EXPECT_TRUE(kept[0].answered());
  // The late answer is a task like any other and needs a second run to reach the caller.
  queue.runAll();
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(results[0].value, EncodableValue(1));
}

// ---- event channels

class EventChannelTest : public ChannelPairTest {
 protected:
  // The sink from the latest listen, kept so that a test can send events after the handler has
  // returned. It is empty until a listen call has been delivered.
  std::optional<EventSink> sink;
  std::vector<EncodableValue> listenArguments;
  int cancels = 0;
  std::vector<std::string> heard;

  // Makes the host the source of the stream and the app its listener. Returning no error accepts
  // the listen or the cancel.
  void serve() {
    EventChannel(host(), "e").setStreamHandler(
        {[this](const EncodableValue& arguments, EventSink s) -> std::optional<MethodError> {
           listenArguments.push_back(arguments);
           sink = s;
           return std::nullopt;
         },
         [this](const EncodableValue&) -> std::optional<MethodError> {
           ++cancels;
           return std::nullopt;
         }});
  }

  EventListener recorder() {
    // Events must be strings here, as the result of asString() is dereferenced without a check.
    return {[this](const EncodableValue& v) { heard.push_back("event " + *v.asString()); },
            [this](const MethodError& e) { heard.push_back("error " + e.code); },
            [this] { heard.push_back("end"); }};
  }
};

TEST_F(EventChannelTest, EventsErrorsAndTheEndArriveInOrder) {
  serve();
  std::optional<MethodResult> listenResult;
  EventChannel(app(), "e").listen(recorder(), "args", [&](MethodResult r) { listenResult = r; });
  queue.runAll();
  ASSERT_TRUE(listenResult);
  EXPECT_TRUE(listenResult->isSuccess());
  EXPECT_EQ(listenArguments, (std::vector<EncodableValue>{"args"}));
  ASSERT_TRUE(sink);
  sink->success("a");
  sink->error("oops");
  sink->success("b");
  sink->endOfStream();
  // The end closes the sink, so this event is dropped and "end" stays the last entry.
  sink->success("after the end");
  queue.runAll();
  EXPECT_EQ(heard, (std::vector<std::string>{"event a", "error oops", "event b", "end"}));
  EXPECT_FALSE(sink->active());
}

TEST_F(EventChannelTest, CancelSilencesTheSinkAndStopsTheListener) {
  serve();
  EventChannel(app(), "e").listen(recorder());
  queue.runAll();
  sink->success("before");
  // Delivers "before" ahead of the cancel, so that the test separates events sent before it from
  // those sent after.
  queue.runAll();
  std::optional<MethodResult> cancelResult;
  // A new channel object with the same name can cancel what another one started, so the
  // subscription does not live in the object.
  EventChannel(app(), "e").cancel({}, [&](MethodResult r) { cancelResult = r; });
  queue.runAll();
  ASSERT_TRUE(cancelResult);
  EXPECT_TRUE(cancelResult->isSuccess());
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(sink->active());
  sink->success("after");
  queue.runAll();
  EXPECT_EQ(heard, (std::vector<std::string>{"event before"}));
}

TEST_F(EventChannelTest, ASecondListenReplacesTheFirstSink) {
  serve();
  EventChannel(app(), "e").listen(recorder());
  queue.runAll();
  // Copied now because the second listen overwrites the fixture's sink.
  EventSink first = *sink;
  EventChannel(app(), "e").listen(recorder());
  queue.runAll();
  first.success("stale");
  sink->success("fresh");
  queue.runAll();
  EXPECT_FALSE(first.active());
  EXPECT_EQ(heard, (std::vector<std::string>{"event fresh"}));
}

TEST_F(EventChannelTest, EventsBeforeAnyoneListensAreDropped) {
  serve();
  // The host gets a sink only through a listen, so the test listens first and takes the app's
  // handler away afterwards.
  EventChannel(app(), "e").listen(recorder());
  queue.runAll();
  // Sent to an end that takes no events on the channel: answered empty and gone.
  app().setMessageHandler("e", nullptr);
  sink->success("lost");
  queue.runAll();
  EXPECT_TRUE(heard.empty());
}

TEST_F(EventChannelTest, AnUnknownMethodIsNotImplementedAndAnOnListenErrorIsAnswered) {
  EventChannel(host(), "e").setStreamHandler(
      {[](const EncodableValue&, EventSink) -> std::optional<MethodError> { return MethodError{"refused", std::nullopt, {}}; }, nullptr});
  std::vector<MethodResult> results;
  // Listening and cancelling are method calls on the event channel's name, so a method channel
  // with that name can send it one it does not know.
  MethodChannel(app(), "e").invokeMethod("pause", {}, [&](MethodResult r) { results.push_back(r); });
  EventChannel(app(), "e").listen(recorder(), {}, [&](MethodResult r) { results.push_back(r); });
  queue.runAll();
  ASSERT_EQ(results.size(), 2U);
  EXPECT_EQ(results[0].kind, MethodResult::Kind::notImplemented);
  EXPECT_EQ(results[1].kind, MethodResult::Kind::error);
  EXPECT_EQ(results[1].error.code, "refused");
}

TEST_F(EventChannelTest, AMalformedEventIsHeardAsAnError) {
  // The host has no stream handler in this test; the listener still hears what arrives on the
  // channel.
  EventChannel(app(), "e").listen(recorder());
  host().send("e", Bytes{0, 99});
  queue.runAll();
  EXPECT_EQ(heard, (std::vector<std::string>{std::string("error ") + kMalformedEventCode}));
}

}  // namespace
}  // namespace zentu::engine
