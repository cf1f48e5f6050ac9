// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/inference/onnx_session.h"

#include "app/services/inference/inference_exceptions.h"
#include "app/services/inference/worker_kill_switch.h"
#include "app/utils/log.h"

#include <onnxruntime_c_api.h>

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace zentu {
namespace {

// The runtime holds one environment for the whole process, counted by reference, and frees the
// last one after leaving its own lock: an environment made on another thread meanwhile fails with
// "Only one instance of LoggingManager ...". Workers load and end on their own threads, so making
// and freeing go through this lock, which also covers the freeing. It guards the runtime's own
// process-wide state, hence its process-wide life.
std::mutex& runtimeEnvironmentLock() {
  static std::mutex lock;
  return lock;
}

// The C API version the workers ask for; every call used here exists in it.
constexpr uint32_t kOrtApiVersion = 14;

using AppendCpuProvider = OrtStatus* (*)(OrtSessionOptions*, int);

struct LoadedRuntime {
  const OrtApi* api = nullptr;
  AppendCpuProvider appendCpu = nullptr;
};

// Opens the library. It is never closed: a worker that was killed during a long run may still be
// inside it, and the runtime keeps process-wide state of its own.
LoadedRuntime openRuntime(const std::string& libraryPath) {
  // dlerror's text is process-wide; the lock keeps two workers starting at once from reading each
  // other's.
  static std::mutex dlMutex;
  std::lock_guard lock(dlMutex);
  // The runtime starts reporting usage over the network as it loads, before any call could turn
  // it off; only this variable, read at load, stops it. The programs set it first thing, while
  // they have one thread; this is for any other program that loads the runtime.
  if (std::getenv(kRefuseTelemetryVariable) == nullptr) ::setenv(kRefuseTelemetryVariable, "1", 1);
  void* handle = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    throw WorkerStateError("cannot load the ONNX Runtime library " + libraryPath + ": " + (why ? why : "unknown error"));
  }
  using GetApiBase = const OrtApiBase* (*)();
  auto getApiBase = reinterpret_cast<GetApiBase>(dlsym(handle, "OrtGetApiBase"));
  auto appendCpu = reinterpret_cast<AppendCpuProvider>(dlsym(handle, "OrtSessionOptionsAppendExecutionProvider_CPU"));
  if (!getApiBase || !appendCpu) {
    throw WorkerStateError("the library " + libraryPath + " is not ONNX Runtime (its entry points are missing)");
  }
  const OrtApiBase* base = getApiBase();
  const OrtApi* api = base ? base->GetApi(kOrtApiVersion) : nullptr;
  if (!api) {
    throw WorkerStateError("the ONNX Runtime library " + libraryPath + " does not offer API version " +
                           std::to_string(kOrtApiVersion));
  }
  return {api, appendCpu};
}

std::vector<char> readWholeFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  auto fail = [&](const char* what) -> std::runtime_error {
    const int error = errno;
    return std::runtime_error(std::string(what) + ", path = '" + path + "' (OS Error: " + std::strerror(error) +
                              ", errno = " + std::to_string(error) + ")");
  };
  if (!file) throw fail("Cannot open file");
  std::vector<char> bytes;
  char buffer[1 << 16];
  for (;;) {
    const size_t got = std::fread(buffer, 1, sizeof buffer, file);
    bytes.insert(bytes.end(), buffer, buffer + got);
    if (got < sizeof buffer) break;
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) throw fail("Cannot read file");
  return bytes;
}

const char* valueKindName(ONNXType type) {
  switch (type) {
    case ONNX_TYPE_TENSOR: return "tensor";
    case ONNX_TYPE_SEQUENCE: return "sequence";
    case ONNX_TYPE_MAP: return "map";
    case ONNX_TYPE_OPAQUE: return "opaque";
    case ONNX_TYPE_SPARSETENSOR: return "sparse tensor";
    case ONNX_TYPE_OPTIONAL: return "optional";
    case ONNX_TYPE_UNKNOWN: break;
  }
  return "unknown";
}

float halfToFloat(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000) << 16;
  uint32_t exponent = (half >> 10) & 0x1f;
  uint32_t mantissa = half & 0x3ff;
  uint32_t bits;
  if (exponent == 0x1f) {
    bits = sign | 0x7f800000 | (mantissa << 13);
  } else if (exponent == 0) {
    if (mantissa == 0) {
      bits = sign;
    } else {
      // Subnormal: shift until the leading one is the implicit bit.
      exponent = 127 - 15 + 1;
      while ((mantissa & 0x400) == 0) {
        mantissa <<= 1;
        --exponent;
      }
      bits = sign | (exponent << 23) | ((mantissa & 0x3ff) << 13);
    }
  } else {
    bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
  }
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

template <typename T>
void appendAsFloat(const void* data, size_t count, std::vector<float>& out) {
  const T* values = static_cast<const T*>(data);
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) out.push_back(static_cast<float>(values[i]));
}

// A failed runtime call as the workers report it: "code=<n>, message=<text>".
void throwIfFailed(const OrtApi* api, OrtStatus* status) {
  if (!status) return;
  const std::string text = "code=" + std::to_string(static_cast<int>(api->GetErrorCode(status))) +
                           ", message=" + api->GetErrorMessage(status);
  api->ReleaseStatus(status);
  throw std::runtime_error(text);
}

// The runtime reports usage to its maker over the network unless told not to, and nothing of
// this program leaves the computer unasked. The refusal is no reason to go without the model.
void disableTelemetry(const OrtApi* api, const OrtEnv* env) {
  OrtStatus* status = api->DisableTelemetryEvents(env);
  if (!status) return;
  logError(QStringLiteral("inference"), QStringLiteral("the ONNX Runtime's telemetry stays on: ") +
                                            QString::fromUtf8(api->GetErrorMessage(status)));
  api->ReleaseStatus(status);
}

// The memory that input tensors over the caller's buffers are described in.
const OrtMemoryInfo* defaultMemory(const OrtApi* api) {
  OrtAllocator* allocator = nullptr;
  throwIfFailed(api, api->GetAllocatorWithDefaultOptions(&allocator));
  const OrtMemoryInfo* memory = nullptr;
  throwIfFailed(api, api->AllocatorGetInfo(allocator, &memory));
  return memory;
}

// The values of one run, inputs or outputs. Every value made is released on the way out, whether
// the run and the reading succeeded or threw; one handed on is taken out first.
struct RunValues {
  RunValues(const OrtApi* runtime, size_t count) : api(runtime), values(count, nullptr) {}
  ~RunValues() {
    for (OrtValue* v : values) if (v) api->ReleaseValue(v);
  }
  RunValues(const RunValues&) = delete;
  RunValues& operator=(const RunValues&) = delete;

  const OrtApi* api;
  std::vector<OrtValue*> values;
};

// An input tensor that only borrows `data` (the caller's buffer outlives the run).
void borrowInput(const OrtApi* api, const OrtMemoryInfo* memory, const void* data, size_t bytes,
                 const std::vector<int64_t>& shape, ONNXTensorElementDataType type, OrtValue** into) {
  // An empty tensor still needs a non-null buffer.
  static int64_t empty = 0;
  void* buffer = data ? const_cast<void*>(data) : &empty;
  throwIfFailed(api, api->CreateTensorWithDataAsOrtValue(memory, buffer, bytes, shape.data(), shape.size(), type, into));
}

// Runs the session over the inputs named, asking for every output of the session in its order.
void runSession(const OrtApi* api, OrtSession* session, const OrtRunOptions* runOptions,
                const std::vector<const char*>& inputNames, const RunValues& inputs,
                const std::vector<std::string>& outputNames, RunValues& outputs) {
  std::vector<const char*> names;
  for (const std::string& name : outputNames) names.push_back(name.c_str());
  throwIfFailed(api, api->Run(session, runOptions, inputNames.data(), inputs.values.data(), inputs.values.size(),
                              names.data(), names.size(), outputs.values.data()));
}

// What an output is before its values are read: a dense tensor of this element type and shape.
struct TensorLayout {
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::vector<int64_t> shape;
  size_t count = 0;
};

// Throws "Bad state: unexpected ORT output shape: <kind>" for a value that is not a tensor.
TensorLayout readTensorLayout(const OrtApi* api, OrtValue* value) {
  ONNXType kind = ONNX_TYPE_UNKNOWN;
  throwIfFailed(api, api->GetValueType(value, &kind));
  if (kind != ONNX_TYPE_TENSOR) throw WorkerStateError(std::string("unexpected ORT output shape: ") + valueKindName(kind));
  OrtTensorTypeAndShapeInfo* info = nullptr;
  throwIfFailed(api, api->GetTensorTypeAndShape(value, &info));
  TensorLayout layout;
  size_t rank = 0;
  // The info is released before a failure of any of these is thrown.
  OrtStatus* status = api->GetTensorElementType(info, &layout.type);
  if (!status) status = api->GetDimensionsCount(info, &rank);
  if (!status) {
    layout.shape.resize(rank);
    status = api->GetDimensions(info, layout.shape.data(), rank);
  }
  if (!status) status = api->GetTensorShapeElementCount(info, &layout.count);
  api->ReleaseTensorTypeAndShapeInfo(info);
  throwIfFailed(api, status);
  return layout;
}

WorkerStateError unexpectedElementType(ONNXTensorElementDataType type) {
  return WorkerStateError("unexpected ORT output shape: tensor of element type " + std::to_string(static_cast<int>(type)));
}

}  // namespace

OnnxTensor::~OnnxTensor() {
  if (_value) _api->ReleaseValue(_value);
}

OnnxTensor& OnnxTensor::operator=(OnnxTensor&& other) noexcept {
  if (this == &other) return *this;
  if (_value) _api->ReleaseValue(_value);
  _api = other._api;
  _value = std::exchange(other._value, nullptr);
  _name = std::move(other._name);
  _shape = std::move(other._shape);
  _data = std::exchange(other._data, nullptr);
  _count = std::exchange(other._count, 0);
  return *this;
}

std::string defaultOnnxRuntimeLibraryPath() {
  if (const char* overridden = std::getenv("ZENTU_ONNXRUNTIME_LIBRARY"); overridden && *overridden) return overridden;
  return ZENTU_ONNXRUNTIME_LIBRARY;
}

void OnnxSession::check(OrtStatus* status) const { throwIfFailed(_api, status); }

OnnxSession::OnnxSession(const std::string& libraryPath, const std::string& modelPath,
                         std::shared_ptr<WorkerKillSwitch> killSwitch, int intraOpThreads)
    : _killSwitch(std::move(killSwitch)) {
  // Whatever was created before a failure is released by the destructor of the half-made object
  // only if it is complete, so clean up here on the way out.
  try {
    const LoadedRuntime runtime = openRuntime(libraryPath);
    _api = runtime.api;
    {
      std::lock_guard lock(runtimeEnvironmentLock());
      check(_api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "zentu", &_env));
    }
    disableTelemetry(_api, _env);
    check(_api->SetLanguageProjection(_env, ORT_PROJECTION_C));
    const std::vector<char> model = readWholeFile(modelPath);
    check(_api->CreateSessionOptions(&_options));
    if (intraOpThreads > 0) check(_api->SetIntraOpNumThreads(_options, intraOpThreads));
    check(runtime.appendCpu(_options, 0));
    check(_api->CreateSessionFromArray(_env, model.data(), model.size(), _options, &_session));

    OrtAllocator* allocator = nullptr;
    check(_api->GetAllocatorWithDefaultOptions(&allocator));
    auto readNames = [&](auto count, auto name, std::vector<std::string>& names) {
      size_t n = 0;
      check((_api->*count)(_session, &n));
      for (size_t i = 0; i < n; ++i) {
        char* text = nullptr;
        check((_api->*name)(_session, i, allocator, &text));
        names.emplace_back(text);
        check(_api->AllocatorFree(allocator, text));
      }
    };
    readNames(&OrtApi::SessionGetInputCount, &OrtApi::SessionGetInputName, _inputNames);
    readNames(&OrtApi::SessionGetOutputCount, &OrtApi::SessionGetOutputName, _outputNames);
    check(_api->CreateRunOptions(&_runOptions));
    if (_killSwitch) {
      // The runtime lets another thread set the flag while a run reads it.
      _killStop = _killSwitch->add([api = _api, runOptions = _runOptions] {
        if (OrtStatus* status = api->RunOptionsSetTerminate(runOptions)) api->ReleaseStatus(status);
      });
    }
  } catch (...) {
    releaseAll();
    throw;
  }
}

OnnxSession::~OnnxSession() { releaseAll(); }

void OnnxSession::releaseRunOptions() {
  if (_killSwitch && _killStop != 0) _killSwitch->remove(std::exchange(_killStop, 0));
  if (_runOptions) _api->ReleaseRunOptions(std::exchange(_runOptions, nullptr));
}
void OnnxSession::releaseSessionOptions() {
  if (_options) _api->ReleaseSessionOptions(std::exchange(_options, nullptr));
}
void OnnxSession::releaseSession() {
  if (_session) _api->ReleaseSession(std::exchange(_session, nullptr));
}
void OnnxSession::releaseEnv() {
  if (!_env) return;
  std::lock_guard lock(runtimeEnvironmentLock());
  _api->ReleaseEnv(std::exchange(_env, nullptr));
}
void OnnxSession::releaseAll() {
  releaseRunOptions();
  releaseSessionOptions();
  releaseSession();
  releaseEnv();
}

std::vector<OnnxOutput> OnnxSession::run(const std::vector<OnnxInput>& inputs) {
  if (!_session) throw WorkerStateError("the session has been released");
  const OrtMemoryInfo* memory = defaultMemory(_api);
  RunValues inputValues(_api, inputs.size());
  RunValues outputValues(_api, _outputNames.size());

  std::vector<const char*> inputNames;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const OnnxInput& input = inputs[i];
    inputNames.push_back(input.name.c_str());
    std::visit(
        [&](const auto& values) {
          using Element = typename std::decay_t<decltype(values)>::value_type;
          ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
          if constexpr (std::is_same_v<Element, int32_t>) type = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;
          if constexpr (std::is_same_v<Element, int64_t>) type = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
          borrowInput(_api, memory, values.empty() ? nullptr : values.data(), values.size() * sizeof(Element),
                      input.shape, type, &inputValues.values[i]);
        },
        input.values);
  }
  runSession(_api, _session, _runOptions, inputNames, inputValues, _outputNames, outputValues);

  std::vector<OnnxOutput> outputs;
  for (size_t i = 0; i < outputValues.values.size(); ++i) {
    OrtValue* value = outputValues.values[i];
    TensorLayout layout = readTensorLayout(_api, value);
    const size_t count = layout.count;
    OnnxOutput output;
    output.name = _outputNames[i];
    output.shape = std::move(layout.shape);
    void* data = nullptr;
    check(_api->GetTensorMutableData(value, &data));
    switch (layout.type) {
      case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: appendAsFloat<float>(data, count, output.values); break;
      case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: appendAsFloat<double>(data, count, output.values); break;
      case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: appendAsFloat<int32_t>(data, count, output.values); break;
      case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: appendAsFloat<int64_t>(data, count, output.values); break;
      case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: appendAsFloat<int8_t>(data, count, output.values); break;
      case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: appendAsFloat<uint8_t>(data, count, output.values); break;
      case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: appendAsFloat<bool>(data, count, output.values); break;
      case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: {
        const auto* halves = static_cast<const uint16_t*>(data);
        output.values.reserve(count);
        for (size_t k = 0; k < count; ++k) output.values.push_back(halfToFloat(halves[k]));
        break;
      }
      default: throw unexpectedElementType(layout.type);
    }
    outputs.push_back(std::move(output));
  }
  return outputs;
}

std::vector<OnnxTensor> OnnxSession::runBorrowed(const std::vector<OnnxInputView>& inputs) {
  if (!_session) throw WorkerStateError("the session has been released");
  const OrtMemoryInfo* memory = defaultMemory(_api);
  RunValues inputValues(_api, inputs.size());
  RunValues outputValues(_api, _outputNames.size());

  std::vector<const char*> inputNames;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const OnnxInputView& input = inputs[i];
    inputNames.push_back(input.name.c_str());
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    size_t width = sizeof(float);
    switch (input.type) {
      case OnnxInputView::Type::Float32: break;
      case OnnxInputView::Type::Int64: type = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64; width = sizeof(int64_t); break;
      case OnnxInputView::Type::Bool: type = ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL; width = 1; break;
    }
    borrowInput(_api, memory, input.data, input.count * width, input.shape, type, &inputValues.values[i]);
  }
  runSession(_api, _session, _runOptions, inputNames, inputValues, _outputNames, outputValues);

  std::vector<OnnxTensor> outputs;
  outputs.reserve(outputValues.values.size());
  for (size_t i = 0; i < outputValues.values.size(); ++i) {
    OrtValue* value = outputValues.values[i];
    TensorLayout layout = readTensorLayout(_api, value);
    if (layout.type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) throw unexpectedElementType(layout.type);
    void* data = nullptr;
    check(_api->GetTensorMutableData(value, &data));
    outputs.emplace_back(_api, std::exchange(outputValues.values[i], nullptr), _outputNames[i], std::move(layout.shape),
                         static_cast<const float*>(data), layout.count);
  }
  return outputs;
}

}  // namespace zentu
