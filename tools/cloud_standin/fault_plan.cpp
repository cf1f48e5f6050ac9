// SPDX-License-Identifier: GPL-3.0-or-later
#include "fault_plan.h"

#include <stdexcept>

namespace zentu::standin {
namespace {

// Turns JSON requests into armed faults and decides, for each incoming request, which fault it
// meets. Parsed faults enter the list through add, and take walks that list in arming order,
// updating each fault's own counters as requests match. The list and its counters are shared
// between threads, so every FaultPlan method holds the mutex for its whole body. The parsing and
// matching helpers touch no shared state.
Fault::Kind kindOf(const std::string& name) {
  if (name == "status") return Fault::Kind::status;
  if (name == "malformed") return Fault::Kind::malformed;
  if (name == "drop_before") return Fault::Kind::dropBefore;
  if (name == "drop_after") return Fault::Kind::dropAfter;
  if (name == "delay") return Fault::Kind::delay;
  throw std::invalid_argument("kind must be status, malformed, drop_before, drop_after or delay");
}

const char* nameOf(Fault::Kind kind) {
  switch (kind) {
    case Fault::Kind::status: return "status";
    case Fault::Kind::malformed: return "malformed";
    case Fault::Kind::dropBefore: return "drop_before";
    case Fault::Kind::dropAfter: return "drop_after";
    case Fault::Kind::delay: return "delay";
  }
  return "status";
}

bool matches(const Fault& fault, const std::string& method, const std::string& path) {
  if (fault.method != method) return false;
  if (!fault.path.empty() && fault.path.back() == '*') return path.starts_with(fault.path.substr(0, fault.path.size() - 1));
  return fault.path == path;
}

}  // namespace

Fault Fault::fromJson(const nlohmann::json& request) {
  if (!request.is_object()) throw std::invalid_argument("a fault is a JSON object");
  Fault fault;
  auto text = [&](const char* key) {
    const auto found = request.find(key);
    if (found == request.end() || !found->is_string()) throw std::invalid_argument(std::string(key) + " must be text");
    return found->get<std::string>();
  };
  // A missing key yields the fallback, but a present one must be a JSON integer: 1.0 and "1" are
  // refused. Unsigned values too large for long long turn negative in the conversion and are
  // refused too.
  auto count = [&](const char* key, long long fallback) {
    const auto found = request.find(key);
    if (found == request.end()) return fallback;
    if (!found->is_number_integer() || found->get<long long>() < 0) {
      throw std::invalid_argument(std::string(key) + " must be a whole number of at least 0");
    }
    return found->get<long long>();
  };
  fault.method = text("method");
  fault.path = text("path");
  fault.kind = kindOf(text("kind"));
  // The kind must be known by now, since "status" and "delay_ms" are read just for their own kind
  // and ignored for the others.
  if (fault.kind == Kind::status) {
    fault.status = static_cast<int>(count("status", 503));
    if (fault.status < 400 || fault.status > 599) throw std::invalid_argument("status must be from 400 to 599");
  }
  if (fault.kind == Kind::delay) {
    fault.delayMs = count("delay_ms", 1000);
    if (fault.delayMs > kMaxDelayMs) throw std::invalid_argument("delay_ms must be at most 60000");
  }
  // An explicit null counts as present, so text() refuses it instead of treating it as unset.
  if (request.contains("retry_after")) fault.retryAfter = text("retry_after");
  if (request.contains("error")) fault.error = text("error");
  fault.skip = count("skip", 0);
  fault.times = count("times", 1);
  return fault;
}

void FaultPlan::add(Fault fault) {
  std::lock_guard lock(_mutex);
  _faults.push_back(std::move(fault));
}

void FaultPlan::clear() {
  std::lock_guard lock(_mutex);
  _faults.clear();
}

nlohmann::json FaultPlan::describe() const {
  std::lock_guard lock(_mutex);
  nlohmann::json faults = nlohmann::json::array();
  for (const Fault& fault : _faults) {
    // Exhausted faults stay listed with their final counts until clear().
    faults.push_back({{"method", fault.method}, {"path", fault.path}, {"kind", nameOf(fault.kind)},
                      {"seen", fault.seen}, {"hits", fault.hits}});
  }
  return {{"faults", faults}};
}

std::optional<Fault> FaultPlan::take(const std::string& method, const std::string& path) {
  std::lock_guard lock(_mutex);
  for (Fault& fault : _faults) {
    if (!matches(fault, method, path)) continue;
    // An exhausted fault stops counting and lets later faults match. With skip 1 and times 2,
    // request 1 passes, requests 2 and 3 are hit, and request 4 moves on to the next fault.
    const bool exhausted = fault.times != 0 && fault.hits >= fault.times;
    if (exhausted) continue;
    // While the fault lets its first requests pass, this one goes through untouched.
    if (++fault.seen <= fault.skip) return std::nullopt;
    ++fault.hits;
    // The caller gets a copy, which stays valid after the lock is released even if the list is
    // cleared.
    return fault;
  }
  return std::nullopt;
}

}  // namespace zentu::standin
