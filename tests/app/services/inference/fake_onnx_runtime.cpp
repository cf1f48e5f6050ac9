// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the ONNX Runtime library, opened by its path like the real one: it offers the
// calls a session's set-up makes, answers each with an empty success, and writes down the calls
// that concern the environments, each environment by its number ("CreateEnv env1", ...). A test
// opens this same library to read and clear the record and to have the runtime refuse to switch
// its telemetry off.

#include <onnxruntime_c_api.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace {

struct Record {
  std::mutex mutex;
  std::string calls;  // one call a line
  std::map<const void*, int> envs;
  int madeEnvs = 0;
  bool refuseTelemetry = false;
};

Record& record() {
  static Record shared;
  return shared;
}

void note(const std::string& call) {
  std::lock_guard lock(record().mutex);
  record().calls += call + '\n';
}

std::string envName(const OrtEnv* env) {
  std::lock_guard lock(record().mutex);
  const auto found = record().envs.find(env);
  return found == record().envs.end() ? "unknown env" : "env" + std::to_string(found->second);
}

// Opaque objects: every handle the stand-in gives out is one of these, so each is distinct.
struct Handle {};
template <typename T>
T* make() {
  return reinterpret_cast<T*>(new Handle);
}
void release(const void* handle) { delete static_cast<const Handle*>(handle); }

constexpr const char* kRefusal = "telemetry cannot be changed";

OrtApi makeApi() {
  OrtApi api{};
  api.GetErrorCode = [](const OrtStatus*) noexcept { return ORT_FAIL; };
  api.GetErrorMessage = [](const OrtStatus*) noexcept { return kRefusal; };
  api.ReleaseStatus = [](OrtStatus* status) noexcept {
    note("ReleaseStatus");
    release(status);
  };
  api.CreateEnv = [](OrtLoggingLevel, const char*, OrtEnv** out) noexcept -> OrtStatus* {
    *out = make<OrtEnv>();
    int number = 0;
    {
      std::lock_guard lock(record().mutex);
      number = ++record().madeEnvs;
      record().envs[*out] = number;
    }
    note("CreateEnv env" + std::to_string(number));
    return nullptr;
  };
  api.DisableTelemetryEvents = [](const OrtEnv* env) noexcept -> OrtStatus* {
    note("DisableTelemetryEvents " + envName(env));
    std::lock_guard lock(record().mutex);
    return record().refuseTelemetry ? make<OrtStatus>() : nullptr;
  };
  api.SetLanguageProjection = [](const OrtEnv*, OrtLanguageProjection) noexcept -> OrtStatus* { return nullptr; };
  api.CreateSessionOptions = [](OrtSessionOptions** out) noexcept -> OrtStatus* {
    *out = make<OrtSessionOptions>();
    return nullptr;
  };
  api.CreateSessionFromArray = [](const OrtEnv* env, const void*, size_t, const OrtSessionOptions*,
                                  OrtSession** out) noexcept -> OrtStatus* {
    note("CreateSessionFromArray " + envName(env));
    *out = make<OrtSession>();
    return nullptr;
  };
  api.GetAllocatorWithDefaultOptions = [](OrtAllocator** out) noexcept -> OrtStatus* {
    *out = nullptr;  // never used: the session has no inputs or outputs to name
    return nullptr;
  };
  api.SessionGetInputCount = [](const OrtSession*, size_t* out) noexcept -> OrtStatus* {
    *out = 0;
    return nullptr;
  };
  api.SessionGetOutputCount = [](const OrtSession*, size_t* out) noexcept -> OrtStatus* {
    *out = 0;
    return nullptr;
  };
  api.CreateRunOptions = [](OrtRunOptions** out) noexcept -> OrtStatus* {
    *out = make<OrtRunOptions>();
    return nullptr;
  };
  api.ReleaseRunOptions = [](OrtRunOptions* options) noexcept { release(options); };
  api.ReleaseSessionOptions = [](OrtSessionOptions* options) noexcept { release(options); };
  api.ReleaseSession = [](OrtSession* session) noexcept { release(session); };
  api.ReleaseEnv = [](OrtEnv* env) noexcept {
    note("ReleaseEnv " + envName(env));
    release(env);
  };
  return api;
}

}  // namespace

extern "C" {

const OrtApiBase* OrtGetApiBase() noexcept {
  static const OrtApi api = makeApi();
  static const OrtApiBase base{
      [](uint32_t) noexcept { return &api; },
      []() noexcept { return "fake"; },
  };
  return &base;
}

OrtStatus* OrtSessionOptionsAppendExecutionProvider_CPU(OrtSessionOptions*, int) {
  return nullptr;
}

// The record so far, valid until the next call; the record starts again, environments numbered anew.
const char* fakeOrtTakeCalls() {
  static std::string taken;
  std::lock_guard lock(record().mutex);
  taken = std::exchange(record().calls, {});
  record().envs.clear();
  record().madeEnvs = 0;
  return taken.c_str();
}

void fakeOrtRefuseTelemetry(bool refuse) {
  std::lock_guard lock(record().mutex);
  record().refuseTelemetry = refuse;
}

}  // extern "C"
