// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The two failures of each inference service: its model could not be loaded, or one request
// failed. Each carries the worker's message; its text is the class name, ": " and the message.

#include <stdexcept>
#include <string>
#include <utility>

namespace zentu {

class InferenceServiceException : public std::runtime_error {
 public:
  InferenceServiceException(const std::string& className, std::string message)
      : std::runtime_error(className + ": " + message), _message(std::move(message)) {}
  const std::string& message() const { return _message; }

 private:
  std::string _message;
};

#define ZENTU_INFERENCE_EXCEPTION(Name)                                                            \
  class Name final : public InferenceServiceException {                                            \
   public:                                                                                         \
    explicit Name(std::string message) : InferenceServiceException(#Name, std::move(message)) {} \
  }

ZENTU_INFERENCE_EXCEPTION(FaceDetectionLoadException);
ZENTU_INFERENCE_EXCEPTION(FaceDetectionInferenceException);
ZENTU_INFERENCE_EXCEPTION(FaceEmbeddingLoadException);
ZENTU_INFERENCE_EXCEPTION(FaceEmbeddingInferenceException);
ZENTU_INFERENCE_EXCEPTION(TextEncoderLoadException);
ZENTU_INFERENCE_EXCEPTION(TextEncoderInferenceException);
ZENTU_INFERENCE_EXCEPTION(WhisperTranscriptionLoadException);
ZENTU_INFERENCE_EXCEPTION(WhisperTranscriptionInferenceException);
ZENTU_INFERENCE_EXCEPTION(VisualFeatureLoadException);

#undef ZENTU_INFERENCE_EXCEPTION

// A failure inside a worker whose text is "Bad state: " and the message: a model that does not
// fit its worker, or an answer of an unexpected shape.
class WorkerStateError : public std::runtime_error {
 public:
  explicit WorkerStateError(const std::string& message) : std::runtime_error("Bad state: " + message) {}
};

}  // namespace zentu
