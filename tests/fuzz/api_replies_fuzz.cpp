// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes as the body of every reply of the cloud API: as a failure body, and as the
// body of each 2xx reply read by its reader. A reader may refuse a body with JsonFormatError,
// JsonTypeError or ApiServerException, and must do nothing else.

#include "fuzz_entries.h"

#include "app/models/assistant_organization.h"
#include "app/utils/api_exception.h"
#include "app/services/cloud/api_replies.h"
#include "shared/query/query_plan_json.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace zentu::fuzz {
namespace {

using api_reply::Json;

// Runs one reader and swallows the two JSON refusals. An exception of an unrelated type passes on
// through readEveryReply and apiReplies, which do not catch it either, so it shows up as a failure
// of the run.
template <typename Read>
void refusedOrRead(Read read) {
  try {
    read();
  } catch (const JsonFormatError&) {
  } catch (const JsonTypeError&) {
  }
}

// Offers the same object to each reader in turn. Every call has its own refusedOrRead, so a
// refusal by one reader does not keep the later ones from running.
void readEveryReply(const Json& reply) {
  using namespace api_reply;
  refusedOrRead([&] { readAuth(reply); });
  refusedOrRead([&] { readMarketingConsent(reply); });
  refusedOrRead([&] { checkAccountDeleted(reply); });
  refusedOrRead([&] { readDeviceRegistry(reply); });
  refusedOrRead([&] { readOpenRequests(reply); });
  refusedOrRead([&] { readOpenRequestCreated(reply); });
  refusedOrRead([&] { readCloudStatus(reply); });
  refusedOrRead([&] { checkCloudDataDeleted(reply); });
  refusedOrRead([&] { readIncludedFolders(reply); });
  refusedOrRead([&] { readFolderDataDeleted(reply); });
  refusedOrRead([&] { readMediaHashes(reply); });
  refusedOrRead([&] {
    for (const CloudSyncBatchResultEntry& entry : readBatchResults(reply).results) {
      // brokenPromise aborts rather than throws, so the catch clauses around this lambda cannot
      // hide it.
      if (entry.fileHash.isNull() || entry.status.isNull()) brokenPromise("a batch result without hash or status");
    }
  });
  refusedOrRead([&] { readMediaDeleted(reply); });
  refusedOrRead([&] { readPulledCaptions(reply); });
  refusedOrRead([&] { readPulledTranscripts(reply); });
  refusedOrRead([&] { readSnapshotResult(reply); });
  refusedOrRead([&] { readPeople(reply); });
  refusedOrRead([&] { readPersonPatch(reply); });
  refusedOrRead([&] { readAssistantSearches(reply); });
  refusedOrRead([&] { readMcpTokens(reply); });
  refusedOrRead([&] { readMcpTokenCreated(reply); });
  refusedOrRead([&] { readCaptions(reply); });
  refusedOrRead([&] { readCaptioningProgress(reply); });
  refusedOrRead([&] {
    const EmbedResponse response = readEmbeddings(reply);
    for (const std::vector<float>& vector : response.embeddings) {
      // Lengths are measured against the first vector: 3, 3, 2 stops at the third. front() is
      // reached only inside the loop, so an empty list is fine.
      if (vector.size() != response.embeddings.front().size()) brokenPromise("embeddings of different lengths");
      for (const float value : vector) {
        // A finite JSON number can still overflow a float: 1e39 is a valid double but lies above
        // the float maximum of about 3.4e38.
        if (!std::isfinite(value)) brokenPromise("an embedding value that is not finite");
      }
    }
  });
  refusedOrRead([&] { checkHealth(reply); });
  refusedOrRead([&] { query::planFromJson(reply); });
  refusedOrRead([&] { AssistantOrganization::fromJson(reply); });
}

}  // namespace

// Tries the bytes first as a failure body, then as a 200 reply, and passes on to the readers only
// what decodes. Refused and read inputs both return 0, which the corpus replay expects.
int apiReplies(const std::uint8_t* data, std::size_t size) {
  const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  // No try here: reading a failure body has to cope with any bytes, so an exception would escape.
  const api_reply::ErrorBody said = api_reply::readErrorBody(418, body);
  if (said.detail.size() > 1001) brokenPromise("a failure detail longer than its cut");
  if (body.isEmpty() && said.detail != QStringLiteral("HTTP 418")) brokenPromise("an empty failure body not named by its status");

  Json reply;
  try {
    reply = api_reply::decodeObject(200, body, body.size());
  } catch (const JsonFormatError&) {
    return 0;
  } catch (const ApiServerException&) {
    return 0;
  }
  // The shape is checked before the readers run, so a fault in decoding is reported as such and
  // not as a reader's.
  if (!reply.is_object()) brokenPromise("a decoded reply that is not an object");
  if (!model_json::nestsWithin(reply)) brokenPromise("a decoded reply nested beyond the limit");
  readEveryReply(reply);
  return 0;
}

}  // namespace zentu::fuzz

#ifdef ZENTU_LIBFUZZER
// libFuzzer looks for this exact name with C linkage. The ordinary build leaves it out and calls
// apiReplies directly.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zentu::fuzz::apiReplies(data, size);
}
#endif
