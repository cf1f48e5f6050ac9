// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/signal_stack_sampler.h"

#include <QFileInfo>
#include <QString>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <semaphore.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace zentu {
namespace {

constexpr int kMaxSampledFrames = 64;
// The handler's own frame and the kernel's signal trampoline.
constexpr int kSamplerHandlerFrames = 2;

// What the handler writes; a signal handler can reach nothing else.
struct SampledStack {
  void* frames[kMaxSampledFrames];
  std::atomic<int> count{0};
  sem_t answered;
};
SampledStack gSampled;
std::atomic<bool> gSamplerInstalled{false};
struct sigaction gSamplerPrevious {};

int samplingSignal() { return SIGRTMIN + 5; }

void answerWithStack(int) {
  const int savedErrno = errno;
  gSampled.count.store(backtrace(gSampled.frames, kMaxSampledFrames), std::memory_order_release);
  sem_post(&gSampled.answered);
  errno = savedErrno;
}

QString sampledFrameName(void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0) return QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(address), 0, 16);
  const auto at = reinterpret_cast<quintptr>(address);
  if (info.dli_sname != nullptr && info.dli_saddr != nullptr) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    const QString name = QString::fromUtf8(status == 0 && demangled != nullptr ? demangled : info.dli_sname);
    std::free(demangled);
    return QStringLiteral("%1+0x%2").arg(name).arg(at - reinterpret_cast<quintptr>(info.dli_saddr), 0, 16);
  }
  // No exported name: the module and the offset, which a symbolizer reads afterwards.
  return QStringLiteral("%1+0x%2")
      .arg(QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName())
      .arg(at - reinterpret_cast<quintptr>(info.dli_fbase), 0, 16);
}

}  // namespace

SignalStackSampler::SignalStackSampler(pthread_t thread) : _thread(thread) {
  if (gSamplerInstalled.exchange(true)) throw std::logic_error("one stack sampler at a time");
  // backtrace() loads its unwinder on first use, which must not happen in the handler.
  void* warmUp[1];
  backtrace(warmUp, 1);
  sem_init(&gSampled.answered, 0, 0);
  struct sigaction action {};
  action.sa_handler = answerWithStack;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(samplingSignal(), &action, &gSamplerPrevious);
}

SignalStackSampler::~SignalStackSampler() {
  sigaction(samplingSignal(), &gSamplerPrevious, nullptr);
  sem_destroy(&gSampled.answered);
  gSamplerInstalled.store(false);
}

QStringList SignalStackSampler::sample() {
  // An answer that came after an earlier sample gave up is stale.
  while (sem_trywait(&gSampled.answered) == 0) {
  }
  if (pthread_kill(_thread, samplingSignal()) != 0) return {};
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += 1;
  while (sem_clockwait(&gSampled.answered, CLOCK_MONOTONIC, &deadline) != 0) {
    if (errno != EINTR) return {};
  }
  QStringList frames;
  const int count = gSampled.count.load(std::memory_order_acquire);
  for (int i = kSamplerHandlerFrames; i < count; ++i) frames.append(sampledFrameName(gSampled.frames[i]));
  return frames;
}

}  // namespace zentu
