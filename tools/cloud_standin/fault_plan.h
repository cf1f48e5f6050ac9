// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Faults that tests switch on in a running stand-in, per endpoint: an error status (with a
// Retry-After header when asked), a malformed body, a connection dropped before the request
// is handled (the server keeps nothing) or after (it stored the request), or a request held for
// `delay_ms` and then answered as usual (a slow server, or a download slow enough to watch).
// Files of the object store and the model hub meet every kind but the malformed body. Only a
// stand-in started with --test-controls accepts them.
//
// POST /_test/faults with {"method": "POST", "path": "/api/v1/caption", "kind": "status",
// "status": 429, "retry_after": "30", "error": "cloud_not_enabled", "skip": 0, "times": 1}, or
// {"method": "GET", "path": "/models/*", "kind": "delay", "delay_ms": 4000}, arms one fault:
// after `skip` matching requests pass, the next `times` ones meet it (times 0: every one from
// then on). A path ending in "*" matches every path that begins with the rest. DELETE
// /_test/faults clears them all; GET /_test/faults answers how many requests each armed fault
// has hit.

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zentu::standin {

struct Fault {
  enum class Kind { status, malformed, dropBefore, dropAfter, delay };
  static constexpr long long kMaxDelayMs = 60'000;

  std::string method;
  std::string path;
  Kind kind = Kind::status;
  int status = 503;
  std::optional<std::string> retryAfter;
  // The "error" member of a status fault's body, as the service words a refusal (for example
  // "cloud_not_enabled"); none sends a plain detail.
  std::optional<std::string> error;
  long long delayMs = 0;  // of a delay
  long long skip = 0;
  long long times = 1;  // 0: no end
  long long seen = 0;   // matching requests so far
  long long hits = 0;   // of them, those that failed

  // Throws std::invalid_argument with a reason when the request is not a fault.
  static Fault fromJson(const nlohmann::json& request);
};

class FaultPlan {
 public:
  void add(Fault fault);
  void clear();
  nlohmann::json describe() const;

  // The fault that this request meets, counted as met; none when it goes through. The first
  // armed fault that matches and has not run out is the one taken.
  std::optional<Fault> take(const std::string& method, const std::string& path);

 private:
  mutable std::mutex _mutex;
  std::vector<Fault> _faults;
};

}  // namespace zentu::standin
