// SPDX-License-Identifier: GPL-3.0-or-later
// The runtime's telemetry, which would look up its maker's host and report to it, is switched off
// on every environment a session makes, before the session is made on it; a runtime that refuses
// does not cost the model. Over a stand-in runtime (fake_onnx_runtime.cpp) that records the calls
// made on each environment: what the real runtime does once told is its own affair.

#include "app/services/inference/onnx_session.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace zentu {
namespace {

class OnnxSessionTelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same library the sessions open: one copy, one record.
    _library = dlopen(ZENTU_FAKE_ONNXRUNTIME, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(_library, nullptr) << dlerror();
    _takeCalls = reinterpret_cast<const char* (*)()>(dlsym(_library, "fakeOrtTakeCalls"));
    _refuseTelemetry = reinterpret_cast<void (*)(bool)>(dlsym(_library, "fakeOrtRefuseTelemetry"));
    ASSERT_NE(_takeCalls, nullptr);
    ASSERT_NE(_refuseTelemetry, nullptr);
    _takeCalls();
    _modelPath = ::testing::TempDir() + "onnx_session_telemetry_model.onnx";
    std::FILE* model = std::fopen(_modelPath.c_str(), "wb");
    ASSERT_NE(model, nullptr);
    std::fputs("model bytes", model);
    std::fclose(model);
  }
  void TearDown() override {
    if (_refuseTelemetry) _refuseTelemetry(false);
    std::remove(_modelPath.c_str());
    if (_library) dlclose(_library);
  }

  void* _library = nullptr;
  const char* (*_takeCalls)() = nullptr;
  void (*_refuseTelemetry)(bool) = nullptr;
  std::string _modelPath;
};

TEST_F(OnnxSessionTelemetryTest, EveryEnvironmentHasItsTelemetryOffBeforeItsSession) {
  struct Case {
    const char* what;
    bool refused;
    std::string expected;
  };
  const Case cases[] = {
      {"the runtime agrees", false,
       "CreateEnv env1\nDisableTelemetryEvents env1\nCreateSessionFromArray env1\n"
       "CreateEnv env2\nDisableTelemetryEvents env2\nCreateSessionFromArray env2\n"
       "ReleaseEnv env2\nReleaseEnv env1\n"},
      // The refusal is released and the sessions load all the same.
      {"the runtime refuses", true,
       "CreateEnv env1\nDisableTelemetryEvents env1\nReleaseStatus\nCreateSessionFromArray env1\n"
       "CreateEnv env2\nDisableTelemetryEvents env2\nReleaseStatus\nCreateSessionFromArray env2\n"
       "ReleaseEnv env2\nReleaseEnv env1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    _refuseTelemetry(c.refused);
    {
      // Two at once, as two workers hold them.
      OnnxSession first(ZENTU_FAKE_ONNXRUNTIME, _modelPath);
      OnnxSession second(ZENTU_FAKE_ONNXRUNTIME, _modelPath);
    }
    EXPECT_EQ(_takeCalls(), c.expected);
  }
}

}  // namespace
}  // namespace zentu
