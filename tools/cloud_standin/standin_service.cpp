// SPDX-License-Identifier: GPL-3.0-or-later
#include "standin_service.h"

#include "route_pattern.h"
#include "standin_crypto.h"
#include "standin_db.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <set>

namespace zentu::standin {

using Json = nlohmann::ordered_json;

namespace {

// The JWT header this service issues; a token with any other header is refused, so that no
// token can choose its own algorithm.
const char* const kTokenHeader = R"({"alg":"HS256","typ":"JWT"})";
// Values per vector: embeddingOf() stops drawing at this number and the embed reply reports it as
// "dim", so a change here reaches both.
constexpr int kEmbeddingDimension = 768;
const char* const kEmbeddingModel = "siglip2-vit-b-16";
const char* const kCaptionModel = "standin-captioner-1";
// 900 seconds. The text of the reset message spells out "15 minutes", so the two have to change
// together.
constexpr std::int64_t kResetCodeLifetimeSeconds = 15 * 60;
// Wrong codes counted against one reset before even the right code is refused; compared with the
// attempts column when a reset is confirmed.
constexpr int kResetCodeAttempts = 5;
// The error text of pullHashes repeats this 500, as the batch handler's text repeats the 50 below;
// limit and message change together.
constexpr size_t kMaxPullHashes = 500;
constexpr size_t kMaxBatchRows = 50;
// How long the data of a switched-off cloud mode is kept when the user chose to keep it.
constexpr std::int64_t kGraceDays = 14;

// A failure answered with its status and a detail text or object.
struct HttpError {
  // The type does not derive from std::exception, so handle() can tell a deliberate refusal,
  // answered with this status, from an internal failure, answered with 500. Thrown inside
  // Database::transaction, it still causes the rollback and is then rethrown unchanged.
  int status;
  Json detail;
};

// Because this cannot return, code after a failed check can use the value as checked without an
// else branch.
[[noreturn]] void fail(int status, const std::string& detail) { throw HttpError{status, Json(detail)}; }

// Compact JSON on one line. The replace handler substitutes invalid UTF-8; the default handler
// would throw on it and turn a good answer into a 500.
StandinReply reply(const Json& body, int status = 200) {
  return StandinReply{status, body.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

// UTC text of one fixed layout from year down to second, so comparing two such texts compares
// their times. The ORDER BY created_at clauses on text columns rely on this.
std::string isoTime(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

Json optionalTextJson(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// ---- Request bodies

const Json& field(const Json& body, const char* key) {
  // A missing key and an explicit null look the same to callers: both give this one shared null. A
  // value that is not an object gives it too, since find() then returns end(), so a batch row can
  // be passed in before its type is checked. The reference points into `body` and must not outlive
  // it.
  static const Json null;
  const auto found = body.find(key);
  return found == body.end() ? null : *found;
}

// Missing, null and non-text values are refused, but an empty text passes; a handler that needs
// content has to test for that itself, as device registration does.
std::string requireText(const Json& body, const char* key) {
  const Json& value = field(body, key);
  if (!value.is_string()) fail(422, std::string("\"") + key + "\" must be a text");
  return value.get<std::string>();
}

// Missing and null give nullopt, while a wrong type is still a 422, so a number sent by mistake is
// reported rather than dropped.
std::optional<std::string> optionalText(const Json& body, const char* key) {
  const Json& value = field(body, key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) fail(422, std::string("\"") + key + "\" must be a text or null");
  return value.get<std::string>();
}

// Accepts JSON true and false alone; 0, 1 and "true" are refused.
bool requireBool(const Json& body, const char* key) {
  const Json& value = field(body, key);
  if (!value.is_boolean()) fail(422, std::string("\"") + key + "\" must be a boolean");
  return value.get<bool>();
}

// An empty list is valid. Order and duplicates are kept, which the caption handler needs to pair
// hashes with images by position.
std::vector<std::string> requireTextList(const Json& body, const char* key) {
  const Json& value = field(body, key);
  if (!value.is_array()) fail(422, std::string("\"") + key + "\" must be a list of texts");
  std::vector<std::string> texts;
  for (const Json& element : value) {
    if (!element.is_string()) fail(422, std::string("\"") + key + "\" must be a list of texts");
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

// For " a b " the first kept index is 1 and the last is 3, so substr(1, 3) gives "a b"; inner
// blanks stay. Blank text returns early because substr with npos as its start would throw.
std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// Capitals are refused because file_hash is compared exactly in the database: the same digest in
// two spellings would take two rows.
bool isFileHash(const std::string& text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Decoded JPEG bytes of a Base64 image; 422 for anything else.
std::string decodeJpeg(const Json& image, size_t index) {
  if (!image.is_string()) fail(422, "image " + std::to_string(index) + " must be a Base64 text");
  const auto bytes = base64Decode(image.get<std::string>());
  if (!bytes) fail(422, "image " + std::to_string(index) + " is not valid Base64");
  // Tests the three bytes a JPEG starts with; nothing after them is examined. The size test comes
  // first because it guards the indexing, and the casts are needed because a signed char holding
  // 0xFF compares as -1.
  if (bytes->size() < 3 || static_cast<unsigned char>((*bytes)[0]) != 0xFF ||
      static_cast<unsigned char>((*bytes)[1]) != 0xD8 || static_cast<unsigned char>((*bytes)[2]) != 0xFF) {
    fail(422, "image " + std::to_string(index) + " is not a JPEG");
  }
  return *bytes;
}

std::vector<std::string> decodeImages(const Json& body, size_t maximum) {
  const Json& images = field(body, "images");
  if (!images.is_array() || images.empty()) fail(422, "\"images\" must be a non-empty list");
  // The count is tested before decoding, so an oversized list costs no Base64 work. After that a
  // single bad image fails the whole request, named by its position counted from 0.
  if (images.size() > maximum) fail(422, "at most " + std::to_string(maximum) + " images per request");
  std::vector<std::string> decoded;
  for (size_t i = 0; i < images.size(); ++i) decoded.push_back(decodeJpeg(images[i], i));
  return decoded;
}

// ---- Deterministic inference

// A unit vector of kEmbeddingDimension values drawn from SHA-256 in counter mode over the
// image's digest: equal images give equal vectors, different images unrelated ones.
Json embeddingOf(const std::string& imageBytes) {
  const std::string digest = sha256(imageBytes);
  std::vector<double> values;
  values.reserve(kEmbeddingDimension);
  // A 32-byte digest holds eight 4-byte words, so 768 values take 96 rounds, with counters 0 to
  // 95.
  for (std::uint32_t counter = 0; values.size() < kEmbeddingDimension; ++counter) {
    std::string block = digest;
    // Appends the counter as four bytes, highest first: 258 becomes 00 00 01 02. The changing
    // suffix gives each round a different block and so new words from the same image digest.
    for (int shift = 24; shift >= 0; shift -= 8) block.push_back(static_cast<char>((counter >> shift) & 0xff));
    const std::string words = sha256(block);
    // The second condition ends the loop inside a block once enough values are drawn, so the
    // dimension need not be a multiple of the words per block.
    for (size_t i = 0; i + 4 <= words.size() && values.size() < kEmbeddingDimension; i += 4) {
      std::uint32_t word = 0;
      for (size_t j = 0; j < 4; ++j) word = (word << 8) | static_cast<unsigned char>(words[i + j]);
      // Scales the word to the range -1 to 1: word 0 gives -1 and the largest, 4294967295, gives
      // 1.
      values.push_back(static_cast<double>(word) / 4294967295.0 * 2.0 - 1.0);
    }
  }
  // Dividing by the Euclidean length makes the vector one unit long: (3, 4) has length 5 and would
  // become (0.6, 0.8). The dot product of two such vectors is then their cosine similarity.
  double norm = 0;
  for (const double v : values) norm += v * v;
  norm = std::sqrt(norm);
  Json vector = Json::array();
  for (const double v : values) vector.push_back(static_cast<float>(v / norm));
  return vector;
}

// The first three digest bytes pick one word each, so a given image gets the same caption every
// time. Bytes 10, 3 and 6 give moods[2], scenes[3] and times[2]: "A busy harbour at dusk". There
// are 8 * 8 * 4 = 256 possible captions, so different images can share one.
std::string captionOf(const std::string& imageBytes) {
  static const char* const moods[] = {"quiet", "sunny", "busy", "misty", "golden", "bright", "calm", "snowy"};
  static const char* const scenes[] = {"street",  "beach",         "garden",      "harbour",
                                       "kitchen", "mountain path", "city square", "forest"};
  static const char* const times[] = {"in the morning", "at noon", "at dusk", "at night"};
  const std::string digest = sha256(imageBytes);
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(digest[i]); };
  return std::string("A ") + moods[byte(0) % 8] + ' ' + scenes[byte(1) % 8] + ' ' + times[byte(2) % 4];
}

}  // namespace

// The working data of one request. handle() builds it by position, so the order of the fields
// matters there, and it lives only until the handler returns, which is why the request can be held
// by reference.
struct CloudStandin::Context {
  const StandinRequest& request;
  std::vector<std::string> groups;  // the route's captured path segments
  std::optional<Json> parsedBody;
  // Empty on open routes. On the others handle() sets it from the verified token before the
  // handler runs, and the handlers put it in their WHERE clauses to stay within the caller's
  // account.
  std::string accountId;

  // The body as a JSON object; 422 when it is not one.
  const Json& body() {
    // Parsed on the first call and then kept. Handlers hold references into the result while they
    // work, and the stored copy keeps those valid until the request ends. A route that never calls
    // this accepts whatever body is sent.
    if (!parsedBody) {
      Json document = Json::parse(request.body, nullptr, false);
      // An empty text is not valid JSON and would be refused below. Treated as {}, it lets the
      // handler name the field that is missing instead.
      if (request.body.empty()) document = Json::object();
      if (document.is_discarded() || !document.is_object()) fail(422, "the request body must be a JSON object");
      parsedBody = std::move(document);
    }
    return *parsedBody;
  }
};

// One entry of the table that _addRoutes() fills and handle() walks from the front.
struct CloudStandin::Route {
  std::string method;
  RoutePattern pattern;
  // `open` runs without a token, `account` needs a valid one, and `cloud` needs in addition that
  // the account's cloud_enabled is 1. The checks sit in handle(), so a handler can rely on them
  // having passed.
  enum class Access { open, account, cloud } access;
  Handler handler;
};

CloudStandin::CloudStandin(const std::string& databasePath, StandinOptions options, NowSeconds nowSeconds)
    : _db(std::make_unique<Database>(databasePath)), _options(options), _now(std::move(nowSeconds)) {
  // Without a clock from the caller the system time is used. A supplied clock governs token
  // expiry, reset codes and the grace period alike, so all of them can be moved together.
  if (!_now) {
    _now = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
  // Must come before the key is read below, since a new database has no meta table yet.
  _createSchema();
  // The signing key is made once, at first start, and kept with the data it protects.
  _db->transaction([&] {
    // The look-up and the insert share one immediate transaction. If two processes start on the
    // same new file, the second waits and then finds the first one's key; with two different keys,
    // each would refuse the other's tokens.
    _db->query("SELECT value FROM meta WHERE key = 'signing_key'", {}, [&](Statement& s) { _signingKey = s.text(0); });
    if (_signingKey.empty()) {
      _signingKey = randomBytes(32);
      _db->run("INSERT INTO meta (key, value) VALUES ('signing_key', ?)", {dbBlob(_signingKey)});
    }
  });
  _addRoutes();
}

// Defined here because destroying the unique_ptr needs the complete Database type.
CloudStandin::~CloudStandin() = default;

// Runs at each start. IF NOT EXISTS leaves a table that is already there as it is, so a column
// added to this text does not appear in an existing database without a separate migration.
void CloudStandin::_createSchema() {
  // Tables that reference accounts cascade, so deleting the account row clears them. NOCASE on the
  // e-mail column makes both the UNIQUE rule and the look-ups ignore ASCII case: "Ann" and "ann"
  // before the same domain are one account. Media and people are keyed together with account_id,
  // so two accounts can hold the same file hash without touching each other's rows.
  _db->exec(R"sql(
    CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value BLOB NOT NULL);
    CREATE TABLE IF NOT EXISTS accounts (
      id TEXT PRIMARY KEY,
      email TEXT NOT NULL UNIQUE COLLATE NOCASE,
      password_salt BLOB NOT NULL,
      password_hash BLOB NOT NULL,
      password_iterations INTEGER NOT NULL,
      first_name TEXT NOT NULL,
      last_name TEXT NOT NULL,
      marketing_consent INTEGER NOT NULL,
      marketing_consent_at TEXT,
      referral_source TEXT,
      referral_source_detail TEXT,
      cloud_enabled INTEGER NOT NULL DEFAULT 0,
      token_version INTEGER NOT NULL DEFAULT 1,
      created_at INTEGER NOT NULL);
    CREATE TABLE IF NOT EXISTS password_resets (
      account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      code_salt BLOB NOT NULL,
      code_hash BLOB NOT NULL,
      expires_at INTEGER NOT NULL,
      attempts INTEGER NOT NULL DEFAULT 0);
    CREATE TABLE IF NOT EXISTS outbox (
      id INTEGER PRIMARY KEY,
      recipient TEXT NOT NULL,
      subject TEXT NOT NULL,
      body TEXT NOT NULL,
      created_at INTEGER NOT NULL);
    CREATE TABLE IF NOT EXISTS devices (
      account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      device_id TEXT NOT NULL,
      platform TEXT NOT NULL,
      display_name TEXT,
      created_at TEXT NOT NULL,
      last_seen_at TEXT NOT NULL,
      PRIMARY KEY (account_id, device_id));
    CREATE TABLE IF NOT EXISTS open_requests (
      id TEXT PRIMARY KEY,
      account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      target_device_id TEXT NOT NULL,
      logical_photo_ids TEXT NOT NULL,
      file_hashes TEXT NOT NULL,
      created_at TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS cloud_media (
      account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      file_hash TEXT NOT NULL,
      folder_path TEXT,
      row_json TEXT NOT NULL,
      thumbnail BLOB,
      caption TEXT,
      caption_source TEXT,
      transcript_json TEXT,
      cloud_identifier TEXT,
      location_name TEXT,
      location_country TEXT,
      phash INTEGER,
      exif_key TEXT,
      updated_at INTEGER NOT NULL,
      PRIMARY KEY (account_id, file_hash));
    CREATE TABLE IF NOT EXISTS included_folders (
      account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      device_id TEXT NOT NULL,
      folder_path TEXT NOT NULL,
      PRIMARY KEY (account_id, device_id, folder_path));
    CREATE TABLE IF NOT EXISTS people (
      account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      person_id TEXT NOT NULL,
      name TEXT,
      hidden INTEGER NOT NULL DEFAULT 0,
      cluster_id INTEGER,
      photo_count INTEGER NOT NULL DEFAULT 0,
      anchor_file_hash TEXT,
      merged_into TEXT,
      updated_by_device TEXT,
      PRIMARY KEY (account_id, person_id));
    CREATE TABLE IF NOT EXISTS snapshots (
      account_id TEXT PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
      snapshot_json TEXT NOT NULL,
      synced_at TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS mcp_tokens (
      id TEXT PRIMARY KEY,
      account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      label TEXT NOT NULL,
      token_hash BLOB NOT NULL,
      created_at TEXT NOT NULL,
      last_used_at TEXT);
    CREATE TABLE IF NOT EXISTS assistant_searches (
      id INTEGER PRIMARY KEY,
      account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      search_json TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS assistant_organization (
      account_id TEXT PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
      organization_json TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS cloud_grace (
      account_id TEXT PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
      expires_at INTEGER NOT NULL);
  )sql");
}

StandinReply CloudStandin::handle(const StandinRequest& request) {
  // Held for the whole request, so requests run one after another. Handlers depend on it: a
  // look-up followed by a separate write, such as the device cap check, cannot interleave with
  // another request here, and _testCaptions has no lock of its own.
  std::lock_guard lock(_mutex);
  try {
    // Remembers that some route matched the path, whatever its method, to choose between 405 and
    // 404 at the end.
    bool pathKnown = false;
    for (const Route& route : _routes) {
      std::optional<std::vector<std::string>> captures = route.pattern.match(request.path);
      if (!captures) continue;
      pathKnown = true;
      // The search goes on because one path can be registered under several methods, as
      // /api/v1/devices is for POST and GET.
      if (route.method != request.method) continue;
      Context context{request, std::move(*captures), std::nullopt, {}};
      if (route.access != Route::Access::open) {
        const std::string prefix = "Bearer ";
        // With position 0 as the limit, rfind can match at the very start alone, which makes this
        // a "starts with" test.
        if (request.authorization.rfind(prefix, 0) != 0) fail(401, "not authenticated");
        // Token check: our header, our signature, an unexpired integer "exp", a live account
        // whose sessions have not been revoked since.
        const std::string token = request.authorization.substr(prefix.size());
        // For "a.b.c" the dots are at 1 and 3: the signed part is "a.b", the payload "b" and the
        // signature "c". Fewer or more than two dots are refused, so the three parts are
        // unambiguous.
        const auto firstDot = token.find('.');
        const auto secondDot = firstDot == std::string::npos ? std::string::npos : token.find('.', firstDot + 1);
        if (secondDot == std::string::npos || token.find('.', secondDot + 1) != std::string::npos) {
          fail(401, "invalid or expired token");
        }
        const std::string signedPart = token.substr(0, secondDot);
        const auto signature = base64UrlDecode(token.substr(secondDot + 1));
        // The signature is checked before the payload is decoded, so no claim is read from a token
        // this service did not sign. The comparison takes constant time so that its duration does
        // not tell how much of a signature matched.
        if (token.substr(0, firstDot) != base64UrlEncode(kTokenHeader) || !signature ||
            !constantTimeEqual(*signature, hmacSha256(_signingKey, signedPart))) {
          fail(401, "invalid or expired token");
        }
        const auto payloadText = base64UrlDecode(token.substr(firstDot + 1, secondDot - firstDot - 1));
        const Json payload = payloadText ? Json::parse(*payloadText, nullptr, false) : Json();
        // The type tests come before the get calls, which would throw on another type and give 500
        // instead of 401. A token whose "exp" equals the current second has already expired.
        if (!payload.is_object() || !field(payload, "exp").is_number_integer() || !field(payload, "sub").is_string() ||
            !field(payload, "ver").is_number_integer() || field(payload, "exp").get<std::int64_t>() <= _now()) {
          fail(401, "invalid or expired token");
        }
        const std::string accountId = field(payload, "sub").get<std::string>();
        // No value means the account has been deleted since the token was issued. Confirming a
        // password reset raises token_version, so a token carrying version 1 stops working once
        // the row says 2.
        const auto version = _db->scalar("SELECT token_version FROM accounts WHERE id = ?", {dbText(accountId)});
        if (!version || *version != field(payload, "ver").get<std::int64_t>()) fail(401, "invalid or expired token");
        context.accountId = accountId;
        if (route.access == Route::Access::cloud) {
          // Read from the database for each request rather than carried in the token, so switching
          // cloud mode off takes effect at once for tokens already issued.
          const auto enabled = _db->scalar("SELECT cloud_enabled FROM accounts WHERE id = ?", {dbText(accountId)});
          // Here the detail is an object with an error code instead of a sentence, so a client can
          // tell this 403 by its content.
          if (enabled.value_or(0) != 1) throw HttpError{403, Json{{"error", "cloud_not_enabled"}}};
        }
      }
      return route.handler(context);
    }
    // Thrown inside the try, so it takes the same way to a JSON reply as a refusal from a handler.
    fail(pathKnown ? 405 : 404, pathKnown ? "method not allowed" : "not found");
  } catch (const HttpError& error) {
    return reply(Json{{"detail", error.detail}}, error.status);
  } catch (const std::exception& error) {
    // The cause, which may contain SQLite's message, goes to the error stream; the client gets a
    // fixed text.
    std::fprintf(stderr, "[standin] %s %s failed: %s\n", request.method.c_str(), request.path.c_str(), error.what());
    return reply(Json{{"detail", "internal error"}}, 500);
  }
}

// Registers the routes, with the helpers several of them share. Handlers are stored in _routes and
// run long after this function has returned, so helper lambdas are captured by name, as copies.
// The plain [&] serves to reach the object's members; a local variable captured through it would
// dangle by the time a request arrives.
void CloudStandin::_addRoutes() {
  using Access = Route::Access;
  auto add = [this](const char* method, const char* pattern, Access access, Handler handler) {
    // handle() takes the first entry whose path and method both match, so the order of the add()
    // calls decides between patterns that overlap.
    _routes.push_back(Route{method, RoutePattern(pattern), access, std::move(handler)});
  };

  auto issueSession = [this](const std::string& accountId) {
    Json session = Json::object();
    std::string email;
    std::int64_t version = 0;
    // Reads the account back, so its row must already be written when this is called. The token
    // gets the current version, which is the one handle() will compare with.
    _db->query("SELECT email, token_version FROM accounts WHERE id = ?", {dbText(accountId)}, [&](Statement& s) {
      email = s.text(0);
      version = s.integer(1);
    });
    const std::int64_t now = _now();
    const Json payload = {
        {"sub", accountId}, {"email", email}, {"ver", version}, {"iat", now}, {"exp", now + _options.tokenTtlSeconds}};
    // The signature covers header, dot and payload exactly as they are sent; handle() computes it
    // over the same text. A change to the token's layout has to be made in both places.
    const std::string signedPart = base64UrlEncode(kTokenHeader) + '.' + base64UrlEncode(payload.dump());
    session["token"] = signedPart + '.' + base64UrlEncode(hmacSha256(_signingKey, signedPart));
    session["user"] = Json{{"id", accountId}, {"email", email}};
    return session;
  };

  auto hashPassword = [this](const std::string& password, const std::string& salt) {
    // Derives 32 bytes with the currently configured iteration count. Callers store that count
    // beside the hash, so changing the option later does not lock out accounts hashed under the
    // old one.
    return pbkdf2Sha256(password, salt, _options.pbkdf2Iterations, 32);
  };

  // Shared by registration and reset confirmation, so both hold a password to the same bounds, 8
  // and 1024 included.
  auto checkNewPassword = [](const std::string& password) {
    if (password.size() < 8) fail(422, "the password must have at least 8 characters");
    if (password.size() > 1024) fail(422, "the password is too long");
  };

  // ---- Account and sign-in

  add("POST", "/api/v1/auth/register", Access::open, [&, issueSession, hashPassword, checkNewPassword](Context& c) {
    const Json& body = c.body();
    const std::string email = trimmed(requireText(body, "email"));
    const auto at = email.find('@');
    // A light plausibility test: something must stand before and after the first "@". "a@" has it
    // at 1 with size 2 and fails because 1 + 1 >= 2; "a@b" passes.
    if (at == std::string::npos || at == 0 || at + 1 >= email.size() || email.size() > 254) {
      fail(422, "enter a valid e-mail address");
    }
    const std::string password = requireText(body, "password");
    checkNewPassword(password);
    const std::string firstName = requireText(body, "first_name");
    const std::string lastName = requireText(body, "last_name");
    const bool consent = requireBool(body, "marketing_consent");
    const auto referral = optionalText(body, "referral_source");
    const auto referralDetail = optionalText(body, "referral_source_detail");
    // The UNIQUE column would stop a duplicate too, but as a DbError and so a 500; asking first
    // gives the client a clear 409. The lock in handle() keeps another request from slipping in
    // between this and the insert.
    if (_db->scalar("SELECT COUNT(*) FROM accounts WHERE email = ?", {dbText(email)}).value_or(0) > 0) {
      fail(409, "an account with this e-mail address already exists");
    }
    const std::string id = randomUuid();
    // A fresh salt per account, so equal passwords do not give equal hashes.
    const std::string salt = randomBytes(16);
    const std::int64_t now = _now();
    _db->run(
        "INSERT INTO accounts (id, email, password_salt, password_hash, password_iterations, first_name, last_name, "
        "marketing_consent, marketing_consent_at, referral_source, referral_source_detail, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {dbText(id), dbText(email), dbBlob(salt), dbBlob(hashPassword(password, salt)),
         dbInt(_options.pbkdf2Iterations), dbText(firstName), dbText(lastName), dbInt(consent ? 1 : 0),
         consent ? dbText(isoTime(now)) : dbNull(), dbOptionalText(referral), dbOptionalText(referralDetail),
         dbInt(now)});
    return reply(issueSession(id), 201);
  });

  add("POST", "/api/v1/auth/login", Access::open, [&, issueSession](Context& c) {
    const Json& body = c.body();
    const std::string email = trimmed(requireText(body, "email"));
    const std::string password = requireText(body, "password");
    std::string id, salt, hash;
    std::int64_t iterations = 0;
    // The iteration count comes from the row, not from the options, because the stored hash can be
    // reproduced only with the count it was made with.
    _db->query("SELECT id, password_salt, password_hash, password_iterations FROM accounts WHERE email = ?",
               {dbText(email)}, [&](Statement& s) {
                 id = s.text(0);
                 salt = s.text(1);
                 hash = s.text(2);
                 iterations = s.integer(3);
               });
    // An unknown address costs the same work as a wrong password and gets the same answer.
    const std::string candidate =
        pbkdf2Sha256(password, id.empty() ? std::string(16, '\0') : salt,
                     static_cast<int>(id.empty() ? _options.pbkdf2Iterations : iterations), 32);
    // The test for an empty id is what refuses an unknown address; the hash comparison has a
    // meaning only when a row was found.
    if (id.empty() || !constantTimeEqual(candidate, hash)) fail(401, "incorrect e-mail address or password");
    return reply(issueSession(id));
  });

  add("POST", "/api/v1/auth/password-reset", Access::open, [&](Context& c) {
    const std::string email = trimmed(requireText(c.body(), "email"));
    std::string id, storedEmail;
    // The address column ignores case, so the typed address may differ from the stored one. The
    // message goes to the stored one.
    _db->query("SELECT id, email FROM accounts WHERE email = ?", {dbText(email)}, [&](Statement& s) {
      id = s.text(0);
      storedEmail = s.text(1);
    });
    if (!id.empty()) {
      // Six digits, delivered through the outbox (this service's stand-in for e-mail); only
      // a salted hash of the code is kept.
      const std::string random = randomBytes(4);
      std::uint32_t number = 0;
      // Joins the four random bytes into one 32-bit number, first byte highest.
      for (const char byte : random) number = (number << 8) | static_cast<unsigned char>(byte);
      char code[8];
      // The remainder keeps the last six digits and %06u restores leading zeros: 4000123 leaves
      // 123 and becomes "000123". The buffer has room for the six digits and the terminator.
      std::snprintf(code, sizeof code, "%06u", number % 1000000u);
      const std::string salt = randomBytes(16);
      // The new code replaces an earlier one, which leaves one row per account; the table itself
      // has no key to enforce that, so the delete must stay. Code and message are committed
      // together, so neither exists without the other.
      _db->transaction([&] {
        _db->run("DELETE FROM password_resets WHERE account_id = ?", {dbText(id)});
        _db->run("INSERT INTO password_resets (account_id, code_salt, code_hash, expires_at) VALUES (?, ?, ?, ?)",
                 {dbText(id), dbBlob(salt), dbBlob(sha256(salt + code)), dbInt(_now() + kResetCodeLifetimeSeconds)});
        _db->run("INSERT INTO outbox (recipient, subject, body, created_at) VALUES (?, ?, ?, ?)",
                 {dbText(storedEmail), dbText("Your password reset code"),
                  dbText(std::string("Your code is ") + code + ". It is valid for 15 minutes."), dbInt(_now())});
      });
    }
    // The same answer whether or not the address has an account.
    return reply(Json{{"status", "sent"}}, 202);
  });

  add("POST", "/api/v1/auth/password-reset/confirm", Access::open, [&, hashPassword, checkNewPassword](Context& c) {
    const Json& body = c.body();
    const std::string email = trimmed(requireText(body, "email"));
    const std::string code = trimmed(requireText(body, "code"));
    const std::string password = requireText(body, "new_password");
    // Tested before the code is looked at, so a password that is refused does not use up one of
    // the attempts.
    checkNewPassword(password);
    std::string id, salt, hash;
    std::int64_t expiresAt = 0, attempts = 0;
    _db->query(
        "SELECT a.id, r.code_salt, r.code_hash, r.expires_at, r.attempts FROM accounts a "
        "JOIN password_resets r ON r.account_id = a.id WHERE a.email = ?",
        {dbText(email)}, [&](Statement& s) {
          id = s.text(0);
          salt = s.text(1);
          hash = s.text(2);
          expiresAt = s.integer(3);
          attempts = s.integer(4);
        });
    // No pending reset, an expired one and a used-up one get the same answer. The attempts test
    // stands before the comparison: after five wrong codes the right one is refused too, until a
    // new request writes a fresh row with attempts at 0.
    if (id.empty() || expiresAt <= _now() || attempts >= kResetCodeAttempts) {
      fail(400, "the reset code is invalid or has expired");
    }
    if (!constantTimeEqual(sha256(salt + code), hash)) {
      // Runs outside a transaction on purpose of effect: fail() throws on the next line, and
      // inside a transaction that would roll the count back.
      _db->run("UPDATE password_resets SET attempts = attempts + 1 WHERE account_id = ?", {dbText(id)});
      fail(400, "the reset code is invalid or has expired");
    }
    const std::string newSalt = randomBytes(16);
    _db->transaction([&] {
      // A new password ends every session issued before it.
      _db->run(
          "UPDATE accounts SET password_salt = ?, password_hash = ?, password_iterations = ?, "
          "token_version = token_version + 1 WHERE id = ?",
          {dbBlob(newSalt), dbBlob(hashPassword(password, newSalt)), dbInt(_options.pbkdf2Iterations), dbText(id)});
      // Makes the code usable once. In the same transaction as the password change, so a failure
      // leaves both the old password and the code in place.
      _db->run("DELETE FROM password_resets WHERE account_id = ?", {dbText(id)});
    });
    return reply(Json{{"status", "ok"}});
  });

  auto preferences = [&](const std::string& accountId) {
    // Shared by GET and PATCH, so a change is answered with the state read back from the database.
    Json result = Json::object();
    _db->query("SELECT marketing_consent, marketing_consent_at FROM accounts WHERE id = ?", {dbText(accountId)},
               [&](Statement& s) {
                 result["marketing_consent"] = s.integer(0) == 1;
                 result["marketing_consent_at"] = optionalTextJson(s.optionalText(1));
               });
    return result;
  };

  add("GET", "/api/v1/account/preferences", Access::account,
      [preferences](Context& c) { return reply(preferences(c.accountId)); });

  add("PATCH", "/api/v1/account/preferences", Access::account, [&, preferences](Context& c) {
    const bool consent = requireBool(c.body(), "marketing_consent");
    // The time is renewed when consent is withdrawn as well as when it is given, so it marks the
    // latest decision. At registration it stays NULL unless consent was given.
    _db->run("UPDATE accounts SET marketing_consent = ?, marketing_consent_at = ? WHERE id = ?",
             {dbInt(consent ? 1 : 0), dbText(isoTime(_now())), dbText(c.accountId)});
    return reply(preferences(c.accountId));
  });

  add("DELETE", "/api/v1/account", Access::account, [&](Context& c) {
    // The word must match exactly, capitals included, before anything is touched.
    if (requireText(c.body(), "confirmation") != "DELETE") fail(422, "\"confirmation\" must be \"DELETE\"");
    std::string email;
    // The address and the thumbnail count go into the reply and have to be read before the delete,
    // after which neither exists.
    _db->query("SELECT email FROM accounts WHERE id = ?", {dbText(c.accountId)},
               [&](Statement& s) { email = s.text(0); });
    std::int64_t objects = 0;
    _db->transaction([&] {
      objects = _db->scalar("SELECT COUNT(*) FROM cloud_media WHERE account_id = ? AND thumbnail IS NOT NULL",
                            {dbText(c.accountId)})
                    .value_or(0);
      // One statement is enough: devices, media, people, tokens and the other dependent rows go by
      // cascade. Tokens already issued fail afterwards, because handle() no longer finds the
      // account's version.
      _db->run("DELETE FROM accounts WHERE id = ?", {dbText(c.accountId)});
    });
    return reply(Json{{"deleted", true}, {"email", email}, {"storage_objects_deleted", objects}});
  });

  // ---- Devices

  auto registry = [&](const std::string& accountId, const std::string& status) {
    // The answer shared by the device routes. Times have a resolution of one second, so device_id
    // settles the order of devices added within the same second.
    Json devices = Json::array();
    _db->query(
        "SELECT device_id, platform, display_name, created_at, last_seen_at FROM devices WHERE account_id = ? "
        "ORDER BY created_at, device_id",
        {dbText(accountId)}, [&](Statement& s) {
          devices.push_back(Json{{"device_id", s.text(0)},
                                 {"platform", s.text(1)},
                                 {"display_name", optionalTextJson(s.optionalText(2))},
                                 {"created_at", s.text(3)},
                                 {"last_seen_at", s.text(4)}});
        });
    return Json{{"status", status}, {"cap", _options.deviceCap}, {"devices", devices}};
  };

  add("POST", "/api/v1/devices", Access::account, [&, registry](Context& c) {
    const Json& body = c.body();
    const std::string deviceId = trimmed(requireText(body, "device_id"));
    const std::string platform = requireText(body, "platform");
    const auto displayName = optionalText(body, "display_name");
    if (deviceId.empty()) fail(422, "\"device_id\" must not be empty");
    const std::string now = isoTime(_now());
    const bool known = _db->scalar("SELECT COUNT(*) FROM devices WHERE account_id = ? AND device_id = ?",
                                   {dbText(c.accountId), dbText(deviceId)})
                           .value_or(0) > 0;
    // A known device is refreshed before the cap is considered, so it can still report in when the
    // account is full. An omitted display_name overwrites the stored one with NULL.
    if (known) {
      _db->run(
          "UPDATE devices SET platform = ?, display_name = ?, last_seen_at = ? WHERE account_id = ? AND device_id = ?",
          {dbText(platform), dbOptionalText(displayName), dbText(now), dbText(c.accountId), dbText(deviceId)});
      return reply(registry(c.accountId, "ok"));
    }
    const auto count = _db->scalar("SELECT COUNT(*) FROM devices WHERE account_id = ?", {dbText(c.accountId)});
    // Reaching the cap is answered with 200 and the status "cap_exceeded", along with the devices
    // that hold the places. With a cap of 3 and three rows, a fourth device is not stored.
    if (count.value_or(0) >= _options.deviceCap) return reply(registry(c.accountId, "cap_exceeded"));
    _db->run(
        "INSERT INTO devices (account_id, device_id, platform, display_name, created_at, last_seen_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {dbText(c.accountId), dbText(deviceId), dbText(platform), dbOptionalText(displayName), dbText(now),
         dbText(now)});
    return reply(registry(c.accountId, "ok"));
  });

  add("GET", "/api/v1/devices", Access::account, [registry](Context& c) { return reply(registry(c.accountId, "ok")); });

  add("GET", "/api/v1/devices/open-requests", Access::account, [&](Context& c) {
    const auto found = c.request.query.find("device_id");
    if (found == c.request.query.end() || found->second.empty()) fail(422, "\"device_id\" is required");
    Json requests = Json::array();
    // Reading leaves the requests in place, so the same ones are returned again until they are
    // deleted by id.
    _db->query(
        "SELECT id, logical_photo_ids, file_hashes, created_at FROM open_requests "
        "WHERE account_id = ? AND target_device_id = ? ORDER BY created_at, id",
        {dbText(c.accountId), dbText(found->second)}, [&](Statement& s) {
          const Json hashes = Json::parse(s.text(2), nullptr, false);
          Json fingerprints = Json::object();
          // The fingerprints are looked up when the request is read, not when it was made, so they
          // reflect the cloud rows of that moment. A hash without a cloud row gets no entry; one
          // whose row lacks a value gets null for it.
          if (hashes.is_array()) {
            for (const Json& hash : hashes) {
              if (!hash.is_string()) continue;
              _db->query("SELECT phash, exif_key FROM cloud_media WHERE account_id = ? AND file_hash = ?",
                         {dbText(c.accountId), dbText(hash.get<std::string>())}, [&](Statement& m) {
                           fingerprints[hash.get<std::string>()] =
                               Json{{"phash", m.isNull(0) ? Json(nullptr) : Json(m.integer(0))},
                                    {"exif_key", optionalTextJson(m.optionalText(1))}};
                         });
            }
          }
          requests.push_back(Json{{"id", s.text(0)},
                                  {"logical_photo_ids", Json::parse(s.text(1), nullptr, false)},
                                  {"file_hashes", hashes},
                                  {"fingerprints", fingerprints},
                                  {"created_at", s.text(3)}});
        });
    return reply(Json{{"requests", requests}});
  });

  add("POST", "/api/v1/devices/open-requests", Access::account, [&](Context& c) {
    const Json& body = c.body();
    const std::string target = requireText(body, "target_device_id");
    const std::vector<std::string> photoIds = requireTextList(body, "logical_photo_ids");
    std::vector<std::string> hashes;
    // The hash list may be left out, but if it is present it has to be a list of texts. The check
    // below then needs at least one entry in either list.
    if (!field(body, "file_hashes").is_null()) hashes = requireTextList(body, "file_hashes");
    if (photoIds.empty() && hashes.empty()) fail(422, "name at least one photo");
    const bool known = _db->scalar("SELECT COUNT(*) FROM devices WHERE account_id = ? AND device_id = ?",
                                   {dbText(c.accountId), dbText(target)})
                           .value_or(0) > 0;
    // An unregistered target is reported as a status in a 200 reply, and nothing is stored for it.
    if (!known) return reply(Json{{"status", "unknown_device"}});
    const std::string id = randomUuid();
    _db->run(
        "INSERT INTO open_requests (id, account_id, target_device_id, logical_photo_ids, file_hashes, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {dbText(id), dbText(c.accountId), dbText(target), dbText(Json(photoIds).dump()), dbText(Json(hashes).dump()),
         dbText(isoTime(_now()))});
    return reply(Json{{"status", "ok"}, {"id", id}}, 201);
  });

  add("DELETE", "/api/v1/devices/open-requests/([^/]+)", Access::account, [&](Context& c) {
    const auto removed = _db->run("DELETE FROM open_requests WHERE account_id = ? AND id = ?",
                                  {dbText(c.accountId), dbText(c.groups[0])});
    // Nothing removed means the id does not exist or belongs to another account; both give the
    // same 404.
    if (removed == 0) fail(404, "no such open request");
    return reply(Json{{"deleted", true}});
  });

  add("DELETE", "/api/v1/devices/([^/]+)", Access::account, [&, registry](Context& c) {
    const auto removed = _db->run("DELETE FROM devices WHERE account_id = ? AND device_id = ?",
                                  {dbText(c.accountId), dbText(c.groups[0])});
    if (removed == 0) fail(404, "no such device");
    // The reply shows the list after the removal, with the place under the cap free again.
    return reply(registry(c.accountId, "ok"));
  });

  // ---- Cloud mode

  // Deletes the account's copy of its library; returns (media rows, MCP tokens, stored thumbnails).
  auto purge = [&](const std::string& accountId) {
    std::int64_t media = 0, tokens = 0, storage = 0;
    _db->transaction([&] {
      // Counted first, because the delete on the next lines removes the rows it counts.
      storage = _db->scalar("SELECT COUNT(*) FROM cloud_media WHERE account_id = ? AND thumbnail IS NOT NULL",
                            {dbText(accountId)})
                    .value_or(0);
      media = _db->run("DELETE FROM cloud_media WHERE account_id = ?", {dbText(accountId)});
      tokens = _db->run("DELETE FROM mcp_tokens WHERE account_id = ?", {dbText(accountId)});
      // SQL cannot bind a table name as a parameter, so it is joined into the text; the names come
      // from this fixed list and not from a request. A new table for cloud data has to be added
      // here to be cleared. Including cloud_grace ends the deadline, so status() does not purge
      // again on the next call.
      for (const char* table : {"included_folders", "people", "snapshots", "assistant_searches",
                                "assistant_organization", "cloud_grace"}) {
        _db->run(std::string("DELETE FROM ") + table + " WHERE account_id = ?", {dbText(accountId)});
      }
    });
    return std::tuple{media, tokens, storage};
  };

  // The cloud mode and, while a switched-off mode's data is kept, when it goes; kept data whose
  // time has come is deleted here.
  auto status = [&, purge](const std::string& accountId) {
    const bool enabled =
        _db->scalar("SELECT cloud_enabled FROM accounts WHERE id = ?", {dbText(accountId)}).value_or(0) == 1;
    const auto expires = _db->scalar("SELECT expires_at FROM cloud_grace WHERE account_id = ?", {dbText(accountId)});
    // Both conditions matter: data of an active cloud mode is not touched by a leftover deadline.
    // The count below is taken after the purge and so reports 0.
    if (!enabled && expires && *expires <= _now()) purge(accountId);
    const auto photos = _db->scalar("SELECT COUNT(*) FROM cloud_media WHERE account_id = ?", {dbText(accountId)});
    Json reply{{"cloud_enabled", enabled}, {"cloud_photos", photos.value_or(0)}};
    if (!enabled && expires && *expires > _now()) {
      reply["data_expires_at"] = isoTime(*expires);
      // Adding 86,399 before dividing rounds up to whole days: one second left gives 86,400 /
      // 86,400 = 1, and 86,401 seconds give 172,800 / 86,400 = 2. The condition above rules out a
      // remaining time of 0.
      reply["days_remaining"] = (*expires - _now() + 86'399) / 86'400;
    }
    return reply;
  };

  add("GET", "/api/v1/cloud/status", Access::account, [status](Context& c) { return reply(status(c.accountId)); });

  add("POST", "/api/v1/cloud/enable", Access::account, [&, status](Context& c) {
    _db->run("UPDATE accounts SET cloud_enabled = 1 WHERE id = ?", {dbText(c.accountId)});
    // Drops the deadline of an earlier switch-off; rows kept through the grace period are then in
    // use again.
    _db->run("DELETE FROM cloud_grace WHERE account_id = ?", {dbText(c.accountId)});
    return reply(status(c.accountId));
  });

  add("POST", "/api/v1/cloud/disable", Access::account, [&, status, purge](Context& c) {
    const bool deleteNow = requireBool(c.body(), "delete_immediately");
    // Switched off before the branch, because status() reports a deadline only for an account
    // whose mode is off.
    _db->run("UPDATE accounts SET cloud_enabled = 0 WHERE id = ?", {dbText(c.accountId)});
    if (deleteNow) {
      purge(c.accountId);
    } else {
      // 14 * 86,400 = 1,209,600 seconds from now. REPLACE means that disabling again during the
      // grace period starts it anew.
      _db->run("INSERT OR REPLACE INTO cloud_grace (account_id, expires_at) VALUES (?, ?)",
               {dbText(c.accountId), dbInt(_now() + kGraceDays * 86'400)});
    }
    return reply(status(c.accountId));
  });

  add("DELETE", "/api/v1/cloud/data", Access::account, [purge](Context& c) {
    // Leaves cloud_enabled as it is. As an account route it also works after cloud mode was
    // switched off, so kept data can be removed before its deadline.
    const auto [media, tokens, storage] = purge(c.accountId);
    return reply(Json{{"media_deleted", media}, {"tokens_deleted", tokens}, {"storage_deleted", storage}});
  });

  // ---- Included folders

  add("PUT", "/api/v1/cloud/included-folders", Access::cloud, [&](Context& c) {
    const Json& body = c.body();
    const std::vector<std::string> folders = requireTextList(body, "folder_paths");
    const std::string deviceId = requireText(body, "device_id");
    const std::vector<std::string> known = requireTextList(body, "known_folder_paths");
    const std::set<std::string> knownSet(known.begin(), known.end());
    // The whole list is checked before the transaction begins, so one unknown folder leaves the
    // earlier selection untouched.
    for (const std::string& folder : folders) {
      if (!knownSet.count(folder)) fail(422, "every included folder must be one of the device's folders");
    }
    _db->transaction([&] {
      // The list replaces this device's selection completely, and an empty list clears it; the
      // selections of other devices stay. In one transaction, so a failure cannot leave the device
      // with half a list.
      _db->run("DELETE FROM included_folders WHERE account_id = ? AND device_id = ?",
               {dbText(c.accountId), dbText(deviceId)});
      for (const std::string& folder : folders) {
        // IGNORE lets a folder named twice in the request pass; the primary key would otherwise
        // reject the second one and undo the whole change.
        _db->run("INSERT OR IGNORE INTO included_folders (account_id, device_id, folder_path) VALUES (?, ?, ?)",
                 {dbText(c.accountId), dbText(deviceId), dbText(folder)});
      }
    });
    Json included = Json::array();
    _db->query("SELECT folder_path FROM included_folders WHERE account_id = ? AND device_id = ? ORDER BY folder_path",
               {dbText(c.accountId), dbText(deviceId)}, [&](Statement& s) { included.push_back(s.text(0)); });
    return reply(Json{{"folder_paths", included}});
  });

  add("DELETE", "/api/v1/cloud/included-folders/data", Access::cloud, [&](Context& c) {
    const auto found = c.request.query.find("folder_path");
    if (found == c.request.query.end() || found->second.empty()) fail(422, "\"folder_path\" is required");
    std::int64_t rows = 0, thumbnails = 0;
    _db->transaction([&] {
      thumbnails =
          _db->scalar(
                 "SELECT COUNT(*) FROM cloud_media WHERE account_id = ? AND folder_path = ? AND thumbnail IS NOT NULL",
                 {dbText(c.accountId), dbText(found->second)})
              .value_or(0);
      // The path is compared as a whole: deleting "/a" leaves the rows of "/a/b".
      rows = _db->run("DELETE FROM cloud_media WHERE account_id = ? AND folder_path = ?",
                      {dbText(c.accountId), dbText(found->second)});
      // There is no device condition, so the folder leaves the selection of every device of the
      // account.
      _db->run("DELETE FROM included_folders WHERE account_id = ? AND folder_path = ?",
               {dbText(c.accountId), dbText(found->second)});
    });
    return reply(Json{{"rows_deleted", rows}, {"thumbnails_deleted", thumbnails}});
  });

  // ---- Media rows

  add("GET", "/api/v1/cloud/media/hashes", Access::cloud, [&](Context& c) {
    Json hashes = Json::array();
    _db->query("SELECT file_hash FROM cloud_media WHERE account_id = ? ORDER BY file_hash", {dbText(c.accountId)},
               [&](Statement& s) { hashes.push_back(s.text(0)); });
    return reply(Json{{"file_hashes", hashes}});
  });

  add("POST", "/api/v1/cloud/media/batch", Access::cloud, [&](Context& c) {
    const Json& rows = field(c.body(), "rows");
    if (!rows.is_array() || rows.empty()) fail(422, "\"rows\" must be a non-empty list");
    // Faults of the batch as a whole are refused here with 422. From here on a bad row is reported
    // in its own result and the others are still stored, so the reply is 200 even when some have
    // failed.
    if (rows.size() > kMaxBatchRows) fail(422, "at most 50 rows per batch");
    Json results = Json::array();
    std::int64_t synced = 0, failed = 0;
    for (const Json& row : rows) {
      const Json& hash = field(row, "file_hash");
      // Echoed in the result even when the row is refused, as an empty text if the hash was not a
      // text.
      const std::string fileHash = hash.is_string() ? hash.get<std::string>() : std::string();
      std::string error;
      // Filled by the condition that checks the Base64 below. Once the error test is passed it
      // holds a value, so it can be dereferenced in the insert.
      std::optional<std::string> thumbnail;
      // The order of the tests decides which error is reported, since the first failing one ends
      // the chain; decoding the thumbnail, the costlier step, comes late in it.
      if (!row.is_object()) {
        error = "row must be an object";
      } else if (!isFileHash(fileHash)) {
        error = "file_hash must be a lower-case hex SHA-256";
      } else if (!field(row, "embedding").is_array() || field(row, "embedding").empty()) {
        error = "embedding missing";
      } else if (!field(row, "thumbnail_b64").is_string() ||
                 !(thumbnail = base64Decode(field(row, "thumbnail_b64").get<std::string>()))) {
        error = "thumbnail_b64 must be Base64";
      } else if (!field(row, "folder_path").is_string()) {
        error = "folder_path missing";
      }
      if (!error.empty()) {
        ++failed;
        results.push_back(Json{{"file_hash", fileHash}, {"status", "error"}, {"error", error}});
        continue;
      }
      // row_json keeps the row as sent, embedding included, but without the thumbnail, whose
      // decoded bytes have a column of their own.
      Json stored = row;
      stored.erase("thumbnail_b64");
      // Optional fields of the wrong type are stored as NULL further down instead of failing the
      // row. A caption that comes with the row is marked "device". When the row exists already and
      // no caption is sent, COALESCE and the CASE keep the old caption with its source, so a
      // caption made by the cloud survives a new sync. transcript_json is not in the statement and
      // is kept as well.
      const Json& phash = field(row, "phash");
      const Json& caption = field(row, "caption");
      _db->run(
          "INSERT INTO cloud_media (account_id, file_hash, folder_path, row_json, thumbnail, caption, caption_source, "
          "cloud_identifier, location_name, location_country, phash, exif_key, updated_at) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
          "ON CONFLICT (account_id, file_hash) DO UPDATE SET folder_path = excluded.folder_path, "
          "row_json = excluded.row_json, thumbnail = excluded.thumbnail, "
          "caption = COALESCE(excluded.caption, cloud_media.caption), "
          "caption_source = CASE WHEN excluded.caption IS NULL THEN cloud_media.caption_source "
          "ELSE excluded.caption_source END, "
          "cloud_identifier = excluded.cloud_identifier, location_name = excluded.location_name, "
          "location_country = excluded.location_country, phash = excluded.phash, exif_key = excluded.exif_key, "
          "updated_at = excluded.updated_at",
          {dbText(c.accountId), dbText(fileHash), dbText(field(row, "folder_path").get<std::string>()),
           dbText(stored.dump(-1, ' ', false, Json::error_handler_t::replace)), dbBlob(*thumbnail),
           caption.is_string() ? dbText(caption.get<std::string>()) : dbNull(),
           caption.is_string() ? dbText("device") : dbNull(),
           field(row, "cloud_identifier").is_string() ? dbText(field(row, "cloud_identifier").get<std::string>())
                                                      : dbNull(),
           field(row, "location_name").is_string() ? dbText(field(row, "location_name").get<std::string>()) : dbNull(),
           field(row, "location_country").is_string() ? dbText(field(row, "location_country").get<std::string>())
                                                      : dbNull(),
           phash.is_number_integer() ? dbInt(phash.get<std::int64_t>()) : dbNull(),
           field(row, "exif_key").is_string() ? dbText(field(row, "exif_key").get<std::string>()) : dbNull(),
           dbInt(_now())});
      ++synced;
      results.push_back(Json{{"file_hash", fileHash}, {"status", "ok"}, {"error", nullptr}});
    }
    return reply(Json{{"results", results}, {"synced", synced}, {"failed", failed}});
  });

  // Runs `change` on the account's row of the path's file hash; 404 when there is none.
  auto changeMedia = [&](Context& c, const std::string& sql, std::vector<DbValue> values) {
    // Appended after the caller's values because the WHERE clause stands after the SET part, and
    // values are bound in order. `sql` therefore must end before any WHERE.
    values.push_back(dbText(c.accountId));
    values.push_back(dbText(c.groups[0]));
    // SQLite counts a matched row as changed even when the new value equals the old one, so
    // repeating a change gives "ok" and not a 404.
    if (_db->run(sql + " WHERE account_id = ? AND file_hash = ?", values) == 0) fail(404, "no such media row");
    return reply(Json{{"status", "ok"}});
  };

  add("DELETE", "/api/v1/cloud/media/([^/]+)", Access::cloud, [&](Context& c) {
    // Has to be asked before the delete; afterwards a missing thumbnail and a missing row look the
    // same.
    const bool hadThumbnail =
        _db->scalar("SELECT COUNT(*) FROM cloud_media WHERE account_id = ? AND file_hash = ? AND thumbnail IS NOT NULL",
                    {dbText(c.accountId), dbText(c.groups[0])})
            .value_or(0) > 0;
    if (_db->run("DELETE FROM cloud_media WHERE account_id = ? AND file_hash = ?",
                 {dbText(c.accountId), dbText(c.groups[0])}) == 0) {
      fail(404, "no such media row");
    }
    return reply(Json{{"row_deleted", true}, {"thumbnail_deleted", hadThumbnail}});
  });

  add("PATCH", "/api/v1/cloud/media/([^/]+)/caption", Access::cloud, [changeMedia](Context& c) {
    const std::string caption = requireText(c.body(), "caption");
    // Marking the source as "device" tells a caption entered this way from one written by the
    // caption route, which sets "cloud".
    return changeMedia(c, "UPDATE cloud_media SET caption = ?, caption_source = 'device'", {dbText(caption)});
  });

  add("PUT", "/api/v1/cloud/media/([^/]+)/transcript", Access::cloud, [changeMedia](Context& c) {
    const Json& segments = field(c.body(), "segments");
    if (!segments.is_array()) fail(422, "\"segments\" must be a list");
    // The transcript is rebuilt from the checked fields, so unknown keys of a segment are dropped
    // and a language that is not text is left out. One bad segment refuses the request before
    // anything is written; an empty list is stored as [].
    Json stored = Json::array();
    for (const Json& segment : segments) {
      if (!segment.is_object() || !field(segment, "start_ms").is_number_integer() ||
          !field(segment, "end_ms").is_number_integer() || !field(segment, "text").is_string()) {
        fail(422, "each segment needs integer start_ms and end_ms and a text");
      }
      Json item = {{"start_ms", segment["start_ms"]}, {"end_ms", segment["end_ms"]}, {"text", segment["text"]}};
      if (field(segment, "language").is_string()) item["language"] = segment["language"];
      stored.push_back(std::move(item));
    }
    return changeMedia(c, "UPDATE cloud_media SET transcript_json = ?", {dbText(stored.dump())});
  });

  add("PATCH", "/api/v1/cloud/media/([^/]+)/cloud-identifier", Access::cloud, [changeMedia](Context& c) {
    const std::string identifier = requireText(c.body(), "cloud_identifier");
    return changeMedia(c, "UPDATE cloud_media SET cloud_identifier = ?", {dbText(identifier)});
  });

  add("PATCH", "/api/v1/cloud/media/([^/]+)/location", Access::cloud, [changeMedia](Context& c) {
    const Json& body = c.body();
    const auto name = optionalText(body, "location_name");
    const auto country = optionalText(body, "location_country");
    // Both columns are written each time, so a name or country left out of the body is cleared.
    return changeMedia(c, "UPDATE cloud_media SET location_name = ?, location_country = ?",
                       {dbOptionalText(name), dbOptionalText(country)});
  });

  // ---- Pulls and snapshot

  auto pullHashes = [](Context& c) {
    // Shared by the caption and transcript pulls, so the limit holds for both.
    std::vector<std::string> hashes = requireTextList(c.body(), "file_hashes");
    if (hashes.size() > kMaxPullHashes) fail(422, "at most 500 file hashes per pull");
    return hashes;
  };

  add("POST", "/api/v1/cloud/captions/pull", Access::cloud, [&, pullHashes](Context& c) {
    Json captions = Json::object();
    // A hash without a row or without a caption is simply absent from the reply. A hash given
    // twice is looked up twice but yields one key.
    for (const std::string& hash : pullHashes(c)) {
      _db->query(
          "SELECT caption, caption_source FROM cloud_media WHERE account_id = ? AND file_hash = ? AND caption IS NOT "
          "NULL",
          {dbText(c.accountId), dbText(hash)}, [&](Statement& s) {
            captions[hash] = Json{{"caption", s.text(0)}, {"caption_source", optionalTextJson(s.optionalText(1))}};
          });
    }
    return reply(Json{{"captions", captions}});
  });

  add("POST", "/api/v1/cloud/transcripts/pull", Access::cloud, [&, pullHashes](Context& c) {
    Json transcripts = Json::object();
    for (const std::string& hash : pullHashes(c)) {
      _db->query(
          "SELECT transcript_json FROM cloud_media WHERE account_id = ? AND file_hash = ? AND transcript_json IS NOT "
          "NULL",
          {dbText(c.accountId), dbText(hash)}, [&](Statement& s) {
            // The stored text is parsed back into JSON so that the client receives a list of
            // segments and not a quoted string.
            transcripts[hash] = Json{{"segments", Json::parse(s.text(0), nullptr, false)}};
          });
    }
    return reply(Json{{"transcripts", transcripts}});
  });

  add("POST", "/api/v1/cloud/m12/snapshot", Access::cloud, [&](Context& c) {
    const Json& snapshot = c.body();
    // Sizes for the reply, taken from the request itself and not from what was stored. A missing
    // list, or a value that is not a list, counts as 0.
    const auto count = [&](const char* key) -> std::int64_t {
      const Json& list = field(snapshot, key);
      return list.is_array() ? static_cast<std::int64_t>(list.size()) : 0;
    };
    const std::string syncedAt = isoTime(_now());
    _db->transaction([&] {
      // One snapshot per account: a later one replaces the earlier text and time. The whole body
      // is kept, including keys this handler does not look at.
      _db->run(
          "INSERT INTO snapshots (account_id, snapshot_json, synced_at) VALUES (?, ?, ?) "
          "ON CONFLICT (account_id) DO UPDATE SET snapshot_json = excluded.snapshot_json, synced_at = "
          "excluded.synced_at",
          {dbText(c.accountId), dbText(snapshot.dump(-1, ' ', false, Json::error_handler_t::replace)),
           dbText(syncedAt)});
      // Named people of the snapshot become the account's people, keyed by their person id.
      const Json& clusters = field(snapshot, "face_clusters");
      // Leaves the lambda and not the handler: the transaction still commits, so the snapshot is
      // stored even without clusters.
      if (!clusters.is_array()) return;
      for (const Json& cluster : clusters) {
        // A cluster without a text person_id has no key to be stored under. It is skipped, though
        // the reply still counts it.
        if (!cluster.is_object() || !field(cluster, "person_id").is_string()) continue;
        const Json& name = field(cluster, "name");
        const Json& hidden = field(cluster, "hidden");
        const Json& photos = field(cluster, "photo_count");
        const Json& clusterId = field(cluster, "id");
        // An existing person gets the snapshot's name, hidden flag, cluster and photo count.
        // anchor_file_hash and merged_into are not in the statement, so a merge made through the
        // PATCH route outlasts the next snapshot. People missing from the snapshot are kept.
        _db->run(
            "INSERT INTO people (account_id, person_id, name, hidden, cluster_id, photo_count) VALUES (?, ?, ?, ?, ?, "
            "?) "
            "ON CONFLICT (account_id, person_id) DO UPDATE SET name = excluded.name, hidden = excluded.hidden, "
            "cluster_id = excluded.cluster_id, photo_count = excluded.photo_count",
            {dbText(c.accountId), dbText(field(cluster, "person_id").get<std::string>()),
             name.is_string() ? dbText(name.get<std::string>()) : dbNull(),
             dbInt(hidden.is_boolean() && hidden.get<bool>() ? 1 : 0),
             clusterId.is_number_integer() ? dbInt(clusterId.get<std::int64_t>()) : dbNull(),
             dbInt(photos.is_number_integer() ? photos.get<std::int64_t>() : 0)});
      }
    });
    return reply(Json{{"synced_at", syncedAt},
                      {"face_clusters", count("face_clusters")},
                      {"trips", count("trips")},
                      {"entity_clusters", count("entity_clusters")},
                      {"relationships", count("relationships")},
                      {"memberships", 0}});
  });

  // ---- People

  add("GET", "/api/v1/cloud/people", Access::cloud, [&](Context& c) {
    Json persons = Json::array();
    // A person merged into another keeps its row but is left out of this list.
    _db->query(
        "SELECT person_id, name, hidden, cluster_id, photo_count, anchor_file_hash FROM people "
        "WHERE account_id = ? AND merged_into IS NULL ORDER BY person_id",
        {dbText(c.accountId)}, [&](Statement& s) {
          Json samples = Json::array();
          // The anchor photo, if one was set, is the one sample; otherwise the list is empty.
          if (!s.isNull(5)) samples.push_back(s.text(5));
          persons.push_back(Json{{"person_id", s.text(0)},
                                 {"name", optionalTextJson(s.optionalText(1))},
                                 {"hidden", s.integer(2) == 1},
                                 {"cluster_id", s.isNull(3) ? Json(nullptr) : Json(s.integer(3))},
                                 {"photo_count", s.integer(4)},
                                 {"sample_file_hashes", samples},
                                 {"sample_thumbnail_urls", Json::array()}});
        });
    return reply(Json{{"persons", persons}, {"unlinked_clusters", Json::array()}});
  });

  add("PATCH", "/api/v1/cloud/people/([^/]+)", Access::cloud, [&](Context& c) {
    const Json& body = c.body();
    const std::string deviceId = requireText(body, "updated_by_device");
    const std::string& personId = c.groups[0];
    // Asked first because the updates below would run without error on a person that does not
    // exist.
    if (_db->scalar("SELECT COUNT(*) FROM people WHERE account_id = ? AND person_id = ?",
                    {dbText(c.accountId), dbText(personId)})
            .value_or(0) == 0) {
      fail(404, "no such person");
    }
    const std::vector<DbValue> key{dbText(c.accountId), dbText(personId)};
    // `assignment` becomes part of the SQL text, so it must be a fixed column name, as in the
    // calls below; the value is bound.
    auto update = [&](const std::string& assignment, const DbValue& value) {
      _db->run("UPDATE people SET " + assignment + " = ? WHERE account_id = ? AND person_id = ?",
               {value, key[0], key[1]});
    };
    _db->transaction([&] {
      // contains() tells a missing key, which leaves the column alone, from an explicit null,
      // which clears the name. The fields are validated while they are written: a wrong type in a
      // later one throws out of the transaction and undoes the earlier updates, so a 422 changes
      // nothing.
      if (body.contains("name")) update("name", dbOptionalText(optionalText(body, "name")));
      if (body.contains("hidden")) update("hidden", dbInt(requireBool(body, "hidden") ? 1 : 0));
      if (body.contains("anchor_file_hash")) update("anchor_file_hash", dbText(requireText(body, "anchor_file_hash")));
      if (body.contains("merged_into_person_id")) {
        // Sets a mark on this row alone; photo counts are not added up. From then on GET leaves
        // this person out.
        update("merged_into", dbText(requireText(body, "merged_into_person_id")));
      }
      update("updated_by_device", dbText(deviceId));
    });
    Json result = Json::object();
    _db->query("SELECT person_id, name, hidden FROM people WHERE account_id = ? AND person_id = ?", key,
               [&](Statement& s) {
                 result = Json{{"person_id", s.text(0)},
                               {"name", optionalTextJson(s.optionalText(1))},
                               {"hidden", s.integer(2) == 1},
                               {"linked", 0},
                               {"ambiguous", 0}};
               });
    return reply(result);
  });

  // ---- Assistants and MCP tokens

  add("GET", "/api/v1/cloud/organization", Access::cloud, [&](Context& c) {
    // The answer for an account without a stored organization, or whose stored text is not a JSON
    // object.
    Json organization = Json{{"favorites", Json::array()}, {"collections", Json::array()}};
    _db->query("SELECT organization_json FROM assistant_organization WHERE account_id = ?", {dbText(c.accountId)},
               [&](Statement& s) {
                 const Json stored = Json::parse(s.text(0), nullptr, false);
                 if (stored.is_object()) organization = stored;
               });
    return reply(organization);
  });

  add("GET", "/api/v1/cloud/assistant-searches", Access::cloud, [&](Context& c) {
    std::int64_t limit = 20;
    if (const auto found = c.request.query.find("limit"); found != c.request.query.end()) {
      try {
        // Brings the number into 1 to 100: 0 becomes 1 and 500 becomes 100. stoll throws both for
        // text without a leading number and for one too large for its type, and each ends as a
        // 422.
        limit = std::clamp<std::int64_t>(std::stoll(found->second), 1, 100);
      } catch (const std::exception&) {
        fail(422, "\"limit\" must be a number");
      }
    }
    Json searches = Json::array();
    // The highest id comes first, so the limit cuts off the oldest rows. Entries that do not parse
    // to an object are left out after the limit was applied, so fewer may be returned.
    _db->query("SELECT search_json FROM assistant_searches WHERE account_id = ? ORDER BY id DESC LIMIT ?",
               {dbText(c.accountId), dbInt(limit)}, [&](Statement& s) {
                 const Json search = Json::parse(s.text(0), nullptr, false);
                 if (search.is_object()) searches.push_back(search);
               });
    return reply(Json{{"searches", searches}});
  });

  // Listed whatever the cloud mode: the settings show the tokens kept through the grace period.
  add("GET", "/api/v1/cloud/mcp-tokens", Access::account, [&](Context& c) {
    Json tokens = Json::array();
    _db->query(
        "SELECT id, label, created_at, last_used_at FROM mcp_tokens WHERE account_id = ? ORDER BY created_at, id",
        {dbText(c.accountId)}, [&](Statement& s) {
          tokens.push_back(Json{{"id", s.text(0)},
                                {"label", s.text(1)},
                                {"created_at", s.text(2)},
                                {"last_used_at", optionalTextJson(s.optionalText(3))}});
        });
    return reply(Json{{"tokens", tokens}});
  });

  add("POST", "/api/v1/cloud/mcp-tokens", Access::cloud, [&](Context& c) {
    const auto label = optionalText(c.body(), "label");
    const std::string id = randomUuid();
    // The token text exists only in this reply; the service keeps its hash.
    const std::string token = "zmcp_" + base64UrlEncode(randomBytes(32));
    const std::string createdAt = isoTime(_now());
    // A missing or blank label gets the default text; others are stored without their outer
    // blanks.
    const std::string storedLabel = label && !trimmed(*label).empty() ? trimmed(*label) : "MCP token";
    // The hash has no salt. Unlike a password, the token is itself 32 random bytes, so it cannot
    // be found by trying likely values.
    _db->run("INSERT INTO mcp_tokens (id, account_id, label, token_hash, created_at) VALUES (?, ?, ?, ?, ?)",
             {dbText(id), dbText(c.accountId), dbText(storedLabel), dbBlob(sha256(token)), dbText(createdAt)});
    return reply(Json{{"id", id}, {"token", token}, {"label", storedLabel}, {"created_at", createdAt}}, 201);
  });

  add("DELETE", "/api/v1/cloud/mcp-tokens/([^/]+)", Access::cloud, [&](Context& c) {
    // The account condition keeps one account from revoking another's token by its id; such an
    // attempt is a 404.
    if (_db->run("DELETE FROM mcp_tokens WHERE account_id = ? AND id = ?",
                 {dbText(c.accountId), dbText(c.groups[0])}) == 0) {
      fail(404, "no such token");
    }
    return reply(Json{{"revoked", true}});
  });

  // ---- Inference and health

  add("POST", "/api/v1/caption", Access::account, [&](Context& c) {
    const Json& body = c.body();
    const std::vector<std::string> images = decodeImages(body, 16);
    const std::vector<std::string> hashes = requireTextList(body, "file_hashes");
    // Image i belongs to hash i, so the two lists must have the same length before the loop
    // indexes both.
    if (hashes.size() != images.size()) fail(422, "one file hash per image");
    // Hashes listed here have their existing caption replaced; without the list a stored caption
    // stays.
    std::set<std::string> refresh;
    if (!field(body, "refresh_hashes").is_null()) {
      for (const std::string& hash : requireTextList(body, "refresh_hashes")) refresh.insert(hash);
    }
    Json captions = Json::array();
    for (size_t i = 0; i < images.size(); ++i) {
      // A caption registered for the file hash wins over the one derived from the image bytes.
      const auto registered = _testCaptions.find(hashes[i]);
      const std::string caption = registered != _testCaptions.end() ? registered->second : captionOf(images[i]);
      // The reply carries the caption in any case. In the update below a row whose caption is "My
      // cat" keeps it unless its hash is in `refresh`, which binds 1 to the last parameter.
      // Without a matching row nothing is stored, so the route also serves accounts that do not
      // use the cloud.
      captions.push_back(caption);
      // The caption joins the account's cloud row when there is one that lacks a caption or
      // whose caption is to be made anew.
      _db->run(
          "UPDATE cloud_media SET caption = ?, caption_source = 'cloud' "
          "WHERE account_id = ? AND file_hash = ? AND (caption IS NULL OR ? = 1)",
          {dbText(caption), dbText(c.accountId), dbText(hashes[i]), dbInt(refresh.count(hashes[i]) ? 1 : 0)});
    }
    return reply(Json{{"captions", captions}, {"count", images.size()}, {"model_id", kCaptionModel}});
  });

  // Without this option the route is not registered at all, and a request to it is answered with
  // 404. It asks for no token and acts on captions for all accounts.
  if (_options.testControls) {
    // {"captions": {"<file hash>": "<caption>", ...}}: later caption requests for those hashes
    // get these captions.
    add("POST", "/_test/captions", Access::open, [&](Context& c) {
      const Json& captions = field(c.body(), "captions");
      if (!captions.is_object()) fail(422, "captions must be an object of file hash to caption");
      for (const auto& [hash, caption] : captions.items()) {
        if (!caption.is_string()) fail(422, "each caption must be text");
        // Registering a hash again replaces its caption. The captions live in memory and are gone
        // after a restart.
        _testCaptions[hash] = caption.get<std::string>();
      }
      // The number of captions registered so far, not just those of this request.
      return reply(Json{{"registered", _testCaptions.size()}});
    });
  }

  add("GET", "/api/v1/captioning/progress", Access::account, [&](Context& c) {
    const std::int64_t total =
        _db->scalar("SELECT COUNT(*) FROM cloud_media WHERE account_id = ?", {dbText(c.accountId)}).value_or(0);
    const std::int64_t captioned =
        _db->scalar("SELECT COUNT(*) FROM cloud_media WHERE account_id = ? AND caption IS NOT NULL",
                    {dbText(c.accountId)})
            .value_or(0);
    // Also true for an account without media, since 0 >= 0; that is why the phase below tests for
    // a total of 0 first and calls it "idle".
    const bool done = captioned >= total;
    Json progress = {{"phase", total == 0 ? "idle"
                               : done     ? "complete"
                                          : "captioning"},
                     {"captioned", captioned},
                     {"total", total},
                     {"estimated_completion", nullptr},
                     {"estimated_completion_basis", nullptr}};
    if (!done) {
      // Two seconds for each photo still without a caption: with 10 photos and 4 captioned, the
      // estimate lies 6 * 2 = 12 seconds ahead.
      progress["estimated_completion"] = isoTime(_now() + (total - captioned) * 2);
      progress["estimated_completion_basis"] = "two seconds per photo";
    }
    return reply(progress);
  });

  add("POST", "/api/v1/embed", Access::account, [](Context& c) {
    const Json& body = c.body();
    const std::vector<std::string> images = decodeImages(body, 64);
    const Json& identifiers = field(body, "cloud_identifiers");
    // The identifiers are checked for number and type only; the vectors depend on the image bytes
    // alone. Leaving the field out is allowed.
    if (!identifiers.is_null()) {
      if (!identifiers.is_array() || identifiers.size() != images.size()) {
        fail(422, "\"cloud_identifiers\" must hold one entry per image");
      }
      for (const Json& identifier : identifiers) {
        if (!identifier.is_null() && !identifier.is_string()) fail(422, "each cloud identifier is a text or null");
      }
    }
    Json embeddings = Json::array();
    // Results are in the order of the images, which is how a client matches them up.
    for (const std::string& image : images) embeddings.push_back(embeddingOf(image));
    return reply(Json{{"embeddings", embeddings},
                      {"count", images.size()},
                      {"model_id", kEmbeddingModel},
                      {"dim", kEmbeddingDimension}});
  });

  add("POST", "/api/v1/intelligence/decompose", Access::account, [](Context& c) {
    const Json& body = c.body();
    const std::string query = trimmed(requireText(body, "query"));
    if (query.empty()) fail(422, "\"query\" must not be empty");
    // The context must be present as an object, but its content does not influence the answer.
    if (!field(body, "context").is_object()) fail(422, "\"context\" must be an object");
    // The whole query as one required semantic term: enough for the client to run a search.
    return reply(Json{{"semantic_queries", Json::array({Json{{"term", query}, {"mode", "required"}}})},
                      {"limit", 20},
                      {"interpretation", "Photos matching \"" + query + "\""},
                      {"decomposition_source", "cloud"}});
  });

  add("GET", "/api/v1/health", Access::open, [](Context&) {
    return reply(Json{{"status", "ok"}, {"environment", "standin"}, {"modal_app", "zentu-cloud-standin"}});
  });
}

}  // namespace zentu::standin
