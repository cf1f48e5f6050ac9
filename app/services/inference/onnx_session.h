#pragma once

// One ONNX Runtime model session, set up and used on one worker thread. The runtime library is
// opened at run time by its path, so that a missing or broken library is a load failure of the
// worker with a clear text, never a failure to start the program.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

struct OrtApi;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtRunOptions;
struct OrtStatus;

namespace zentu {

// The runtime library this build was set up with, unless ZENTU_ONNXRUNTIME_LIBRARY names another.
std::string defaultOnnxRuntimeLibraryPath();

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

class OnnxSession {
 public:
  // Opens the library, creates the environment (warning level, C projection), reads the whole
  // model file, creates the session options with the CPU provider and its memory arena off, the
  // session from the model bytes and the run options. Throws std::runtime_error with the text of
  // the failure: the file system's text with the path, "code=<n>, message=<text>" for a failed
  // runtime call, or "Bad state: ..." for a library that cannot be used.
  OnnxSession(const std::string& libraryPath, const std::string& modelPath);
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
  std::vector<std::string> _inputNames;
  std::vector<std::string> _outputNames;
};

}  // namespace zentu
