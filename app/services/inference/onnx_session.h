// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One ONNX Runtime model session, set up and used on one worker thread. The runtime library is
// opened at run time by its path, so that a missing or broken library is a load failure of the
// worker with a clear text, never a failure to start the program.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

struct OrtApi;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtRunOptions;
struct OrtStatus;
struct OrtValue;

namespace zentu {

class WorkerKillSwitch;

// The runtime library this build was set up with, unless ZENTU_ONNXRUNTIME_LIBRARY names another.
std::string defaultOnnxRuntimeLibraryPath();

// The environment variable that keeps ONNX Runtime from reporting usage over the network: set to
// "1" before the runtime library is loaded.
inline constexpr char kRefuseTelemetryVariable[] = "ORT_DISABLE_TELEMETRY";

// One input of a run: its name, shape and values (row-major).
struct OnnxInput {
  std::string name;
  std::vector<int64_t> shape;
  std::variant<std::vector<float>, std::vector<int32_t>, std::vector<int64_t>> values;
};

// One output of a run, read as float32 in row-major order.
struct OnnxOutput {
  std::string name;
  std::vector<int64_t> shape;
  std::vector<float> values;
};

// One input that borrows its caller's buffer for the length of a run: no copy of the values,
// which matters for the speech decoder's caches (tens of megabytes fed back at every step).
struct OnnxInputView {
  enum class Type { Float32, Int64, Bool };
  std::string name;
  std::vector<int64_t> shape;
  Type type = Type::Float32;
  const void* data = nullptr;  // may be null for an empty tensor
  size_t count = 0;            // elements (a bool is one byte)
};

// A float32 output left in the runtime's own buffer, released with this object (on the thread
// of its session, before the session goes).
class OnnxTensor {
 public:
  OnnxTensor() = default;
  OnnxTensor(const OrtApi* api, OrtValue* value, std::string name, std::vector<int64_t> shape, const float* data,
             size_t count)
      : _api(api), _value(value), _name(std::move(name)), _shape(std::move(shape)), _data(data), _count(count) {}
  ~OnnxTensor();
  OnnxTensor(OnnxTensor&& other) noexcept { *this = std::move(other); }
  OnnxTensor& operator=(OnnxTensor&& other) noexcept;
  OnnxTensor(const OnnxTensor&) = delete;
  OnnxTensor& operator=(const OnnxTensor&) = delete;

  const std::string& name() const { return _name; }
  const std::vector<int64_t>& shape() const { return _shape; }
  std::span<const float> values() const { return {_data, _count}; }
  bool empty() const { return _value == nullptr; }

 private:
  const OrtApi* _api = nullptr;
  OrtValue* _value = nullptr;
  std::string _name;
  std::vector<int64_t> _shape;
  const float* _data = nullptr;
  size_t _count = 0;
};

class OnnxSession {
 public:
  // Opens the library, creates the environment (warning level, its telemetry off before anything
  // else, C projection), reads the whole model file, creates the session options with the CPU
  // provider and its memory arena off, the session from the model bytes and the run options. Throws std::runtime_error with the text of
  // the failure: the file system's text with the path, "code=<n>, message=<text>" for a failed
  // runtime call, or "Bad state: ..." for a library that cannot be used. Once `killSwitch` is
  // pulled, a run in progress stops between two of the model's steps and every later run fails.
  // `intraOpThreads` above 0 caps the threads one run uses (0: the runtime's default, one per
  // core), for background work that must leave the machine to the rest.
  OnnxSession(const std::string& libraryPath, const std::string& modelPath,
              std::shared_ptr<WorkerKillSwitch> killSwitch = nullptr, int intraOpThreads = 0);
  ~OnnxSession();
  OnnxSession(const OnnxSession&) = delete;
  OnnxSession& operator=(const OnnxSession&) = delete;

  // In the session's order.
  const std::vector<std::string>& inputNames() const { return _inputNames; }
  const std::vector<std::string>& outputNames() const { return _outputNames; }

  // Runs the session over `inputs` and reads every output of the session, in the session's
  // order. Throws "Bad state: unexpected ORT output shape: <kind>" for an output that is not a
  // dense numeric tensor, and the runtime's failure text for a failed run.
  std::vector<OnnxOutput> run(const std::vector<OnnxInput>& inputs);

  // The same over borrowed inputs, keeping every output in the runtime's buffer. Every output
  // must be a float32 tensor; anything else throws "Bad state: unexpected ORT output shape: ...".
  std::vector<OnnxTensor> runBorrowed(const std::vector<OnnxInputView>& inputs);

  // The shutdown releases, in the order the workers use them; each is done at most once, and
  // what is left is released by the destructor.
  void releaseRunOptions();
  void releaseSessionOptions();
  void releaseSession();
  void releaseEnv();
  void releaseAll();

 private:
  void check(OrtStatus* status) const;

  const OrtApi* _api = nullptr;
  OrtEnv* _env = nullptr;
  OrtSessionOptions* _options = nullptr;
  OrtSession* _session = nullptr;
  OrtRunOptions* _runOptions = nullptr;
  std::shared_ptr<WorkerKillSwitch> _killSwitch;
  std::uint64_t _killStop = 0;
  std::vector<std::string> _inputNames;
  std::vector<std::string> _outputNames;
};

}  // namespace zentu
