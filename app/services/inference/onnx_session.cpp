#include "app/services/inference/onnx_session.h"

#include "app/services/inference/inference_exceptions.h"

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

void OnnxSession::check(OrtStatus* status) const {
  if (!status) return;
  const std::string text = "code=" + std::to_string(static_cast<int>(_api->GetErrorCode(status))) +
                           ", message=" + _api->GetErrorMessage(status);
  _api->ReleaseStatus(status);
  throw std::runtime_error(text);
}

OnnxSession::OnnxSession(const std::string& libraryPath, const std::string& modelPath) {
  // Whatever was created before a failure is released by the destructor of the half-made object
  // only if it is complete, so clean up here on the way out.
  try {
    const LoadedRuntime runtime = openRuntime(libraryPath);
    _api = runtime.api;
    check(_api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "zentu", &_env));
    check(_api->SetLanguageProjection(_env, ORT_PROJECTION_C));
    const std::vector<char> model = readWholeFile(modelPath);
    check(_api->CreateSessionOptions(&_options));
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
  } catch (...) {
    releaseAll();
    throw;
  }
}

OnnxSession::~OnnxSession() { releaseAll(); }

void OnnxSession::releaseRunOptions() {
  if (_runOptions) _api->ReleaseRunOptions(std::exchange(_runOptions, nullptr));
}
void OnnxSession::releaseSessionOptions() {
  if (_options) _api->ReleaseSessionOptions(std::exchange(_options, nullptr));
}
void OnnxSession::releaseSession() {
  if (_session) _api->ReleaseSession(std::exchange(_session, nullptr));
}
void OnnxSession::releaseEnv() {
  if (_env) _api->ReleaseEnv(std::exchange(_env, nullptr));
}
void OnnxSession::releaseAll() {
  releaseRunOptions();
  releaseSessionOptions();
  releaseSession();
  releaseEnv();
}

std::vector<OnnxOutput> OnnxSession::run(const std::vector<OnnxInput>& inputs) {
  if (!_session) throw WorkerStateError("the session has been released");
  OrtAllocator* allocator = nullptr;
  check(_api->GetAllocatorWithDefaultOptions(&allocator));
  const OrtMemoryInfo* memory = nullptr;
  check(_api->AllocatorGetInfo(allocator, &memory));

  std::vector<OrtValue*> inputValues(inputs.size(), nullptr);
  std::vector<OrtValue*> outputValues(_outputNames.size(), nullptr);
  // Every value made here is released on the way out, whether the run and the reading succeeded
  // or threw. The input tensors only borrow the caller's buffers, which outlive the run.
  struct Releaser {
    const OrtApi* api;
    std::vector<OrtValue*>& a;
    std::vector<OrtValue*>& b;
    ~Releaser() {
      for (OrtValue* v : a) if (v) api->ReleaseValue(v);
      for (OrtValue* v : b) if (v) api->ReleaseValue(v);
    }
  } releaser{_api, inputValues, outputValues};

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
          // An empty tensor still needs a non-null buffer.
          static Element empty{};
          void* data = values.empty() ? &empty : const_cast<Element*>(values.data());
          check(_api->CreateTensorWithDataAsOrtValue(memory, data, values.size() * sizeof(Element), input.shape.data(),
                                                     input.shape.size(), type, &inputValues[i]));
        },
        input.values);
  }
  std::vector<const char*> outputNames;
  for (const std::string& name : _outputNames) outputNames.push_back(name.c_str());

  check(_api->Run(_session, _runOptions, inputNames.data(), inputValues.data(), inputValues.size(), outputNames.data(),
                  outputNames.size(), outputValues.data()));

  std::vector<OnnxOutput> outputs;
  for (size_t i = 0; i < outputValues.size(); ++i) {
    OrtValue* value = outputValues[i];
    ONNXType kind = ONNX_TYPE_UNKNOWN;
    check(_api->GetValueType(value, &kind));
    if (kind != ONNX_TYPE_TENSOR) throw WorkerStateError(std::string("unexpected ORT output shape: ") + valueKindName(kind));
    OrtTensorTypeAndShapeInfo* info = nullptr;
    check(_api->GetTensorTypeAndShape(value, &info));
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    size_t rank = 0;
    size_t count = 0;
    OnnxOutput output;
    output.name = _outputNames[i];
    OrtStatus* status = _api->GetTensorElementType(info, &type);
    if (!status) status = _api->GetDimensionsCount(info, &rank);
    if (!status) {
      output.shape.resize(rank);
      status = _api->GetDimensions(info, output.shape.data(), rank);
    }
    if (!status) status = _api->GetTensorShapeElementCount(info, &count);
    _api->ReleaseTensorTypeAndShapeInfo(info);
    check(status);
    void* data = nullptr;
    check(_api->GetTensorMutableData(value, &data));
    switch (type) {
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
      default:
        throw WorkerStateError("unexpected ORT output shape: tensor of element type " + std::to_string(static_cast<int>(type)));
    }
    outputs.push_back(std::move(output));
  }
  return outputs;
}

}  // namespace zentu

namespace zentu {

std::vector<OnnxTensor> OnnxSession::runBorrowed(const std::vector<OnnxInputView>& inputs) {
  if (!_session) throw WorkerStateError("the session has been released");
  OrtAllocator* allocator = nullptr;
  check(_api->GetAllocatorWithDefaultOptions(&allocator));
  const OrtMemoryInfo* memory = nullptr;
  check(_api->AllocatorGetInfo(allocator, &memory));

  std::vector<OrtValue*> inputValues(inputs.size(), nullptr);
  std::vector<OrtValue*> outputValues(_outputNames.size(), nullptr);
  struct Releaser {
    const OrtApi* api;
    std::vector<OrtValue*>& values;
    ~Releaser() {
      for (OrtValue* v : values) if (v) api->ReleaseValue(v);
    }
  } inputReleaser{_api, inputValues}, outputReleaser{_api, outputValues};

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
    // An empty tensor still needs a non-null buffer.
    static int64_t empty = 0;
    void* data = input.data ? const_cast<void*>(input.data) : &empty;
    check(_api->CreateTensorWithDataAsOrtValue(memory, data, input.count * width, input.shape.data(),
                                               input.shape.size(), type, &inputValues[i]));
  }
  std::vector<const char*> outputNames;
  for (const std::string& name : _outputNames) outputNames.push_back(name.c_str());
  check(_api->Run(_session, _runOptions, inputNames.data(), inputValues.data(), inputValues.size(), outputNames.data(),
                  outputNames.size(), outputValues.data()));

  std::vector<OnnxTensor> outputs;
  outputs.reserve(outputValues.size());
  for (size_t i = 0; i < outputValues.size(); ++i) {
    OrtValue* value = outputValues[i];
    ONNXType kind = ONNX_TYPE_UNKNOWN;
    check(_api->GetValueType(value, &kind));
    if (kind != ONNX_TYPE_TENSOR) throw WorkerStateError(std::string("unexpected ORT output shape: ") + valueKindName(kind));
    OrtTensorTypeAndShapeInfo* info = nullptr;
    check(_api->GetTensorTypeAndShape(value, &info));
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    size_t rank = 0;
    size_t count = 0;
    std::vector<int64_t> shape;
    OrtStatus* status = _api->GetTensorElementType(info, &type);
    if (!status) status = _api->GetDimensionsCount(info, &rank);
    if (!status) {
      shape.resize(rank);
      status = _api->GetDimensions(info, shape.data(), rank);
    }
    if (!status) status = _api->GetTensorShapeElementCount(info, &count);
    _api->ReleaseTensorTypeAndShapeInfo(info);
    check(status);
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
      throw WorkerStateError("unexpected ORT output shape: tensor of element type " + std::to_string(static_cast<int>(type)));
    void* data = nullptr;
    check(_api->GetTensorMutableData(value, &data));
    outputs.emplace_back(_api, std::exchange(outputValues[i], nullptr), _outputNames[i], std::move(shape),
                         static_cast<const float*>(data), count);
  }
  return outputs;
}

}  // namespace zentu
