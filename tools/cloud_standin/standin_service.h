// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The stand-in of the cloud service: every endpoint the application calls, answered from a
// SQLite file, independent of the HTTP server that carries the requests.
//
// Accounts keep salted PBKDF2-HMAC-SHA256 password hashes; sessions are HS256-signed JWTs whose
// "exp" is an integer of Unix seconds; the signing key is made at first start and kept in the
// database. Inference answers are deterministic functions of their input.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zentu::standin {

class Database;

struct StandinOptions {
  int pbkdf2Iterations = 600'000;
  std::int64_t tokenTtlSeconds = 30LL * 24 * 3600;  // 0 issues tokens that are already expired
  std::int64_t deviceCap = 5;
  // Accepts the requests of tests that shape its answers (POST /_test/captions); never on for a
  // stand-in that an application uses.
  bool testControls = false;
};

struct StandinRequest {
  std::string method;                        // "GET", "POST", ...
  std::string path;                          // decoded, without the query
  std::map<std::string, std::string> query;  // decoded
  std::string authorization;                 // the Authorization header, or empty
  std::string body;
};

struct StandinReply {
  int status = 200;
  std::string body;  // JSON text
};

class CloudStandin {
 public:
  using NowSeconds = std::function<std::int64_t()>;

  // Opens (creating when missing) the database at `databasePath`; throws when it cannot.
  CloudStandin(const std::string& databasePath, StandinOptions options, NowSeconds nowSeconds = {});
  ~CloudStandin();
  CloudStandin(const CloudStandin&) = delete;
  CloudStandin& operator=(const CloudStandin&) = delete;

  // Answers one request; never throws. Requests are served one at a time.
  StandinReply handle(const StandinRequest& request);

 private:
  struct Context;
  using Handler = std::function<StandinReply(Context&)>;
  struct Route;

  void _createSchema();
  void _addRoutes();

  std::unique_ptr<Database> _db;
  StandinOptions _options;
  NowSeconds _now;
  std::string _signingKey;
  std::vector<Route> _routes;
  // Captions that tests registered per file hash (POST /_test/captions), answered instead of the
  // made-up ones.
  std::map<std::string, std::string> _testCaptions;
  std::mutex _mutex;
};

}  // namespace zentu::standin
