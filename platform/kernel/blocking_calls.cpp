#include "platform/kernel/blocking_calls.h"
// The present hook of a thread that shows windows, and the request thread that runs its driver
// requests beside it.
//
// Each thread that asks gets a request thread of its own, made on its first request and kept
// for the next: a slider dragged asks once a step, and a thread made for every request cost
// more than the request. A request is handed over and answered through one word (the phase);
// each side spins on it for a little while before it sleeps on a condition variable, so that
// requests that follow each other closely cost the caller a few microseconds more than a call
// of its own, while a quiet request thread takes no processor time. The request thread ends
// when its hook is removed or its thread ends, whichever comes first; a thread's end waits for
// it, so that everything the request thread had made for itself is gone by then (a thread's
// handle is signalled after the thread's own data, platform/kernel/threads.cpp).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/kernel.h"

namespace platform {
namespace {

thread_local PresentHook t_hook = nullptr;
thread_local bool t_presenting = false;

// How long a side of a request spins on the other before it sleeps: the caller on the answer,
// the request thread on the next request after it answered one.
constexpr std::chrono::microseconds kSpin{50};

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spins until done() or for about `limit`; done()'s last answer.
template <typename Done>
bool SpinUntil(Done done, std::chrono::microseconds limit) {
  if (done()) return true;
  if (limit.count() == 0) return false;
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    for (int i = 0; i < 16; ++i) {
      CpuRelax();
      if (done()) return true;
    }
  } while (std::chrono::steady_clock::now() < end);
  return done();
}

class RequestThread;
thread_local RequestThread* t_requests = nullptr;  // the calling thread's, once made
// Set once the calling thread's RequestThread is gone as the thread ends: a request made later
// in the thread's end runs on the thread itself.
thread_local bool t_requests_ended = false;

// The request thread of one asking thread. Only the asking thread calls its members; the
// request thread runs Serve, and the two hand the request and its outcome to each other through
// the phase.
class RequestThread {
 public:
  RequestThread() : spin_(std::thread::hardware_concurrency() > 1 ? kSpin : std::chrono::microseconds(0)) {
    t_requests = this;
  }
  ~RequestThread() {
    Stop();
    t_requests = nullptr;
    t_requests_ended = true;
  }
  RequestThread(const RequestThread&) = delete;
  RequestThread& operator=(const RequestThread&) = delete;

  // Runs call on the request thread, presenting between slices until it is answered; false,
  // with call not run, when there is no request thread to be had or one of the asking thread's
  // requests is under way already.
  bool Run(const std::function<DWORD()>& call, DWORD* result);
  // Ends the request thread, once any request under way is answered. The next request starts
  // another.
  void Stop();
  bool busy() const { return busy_; }

 private:
  enum Phase : int { kIdle, kAsked, kAnswered, kStopping };

  bool Started();
  void Serve();
  // Sets the phase under the lock, so that a side that is about to sleep on it sees it.
  void Post(Phase phase, std::condition_variable& changed);
  // Waits for the answer, presenting between slices. What the hook threw, if it did: the
  // request is waited for without presenting then.
  std::exception_ptr AwaitAnswer();

  const std::chrono::microseconds spin_;
  std::mutex mutex_;
  std::condition_variable asked_;
  std::condition_variable answered_;
  std::atomic<int> phase_{kIdle};
  // The request, the asking thread's until kAsked is posted, and its outcome, the request
  // thread's until kAnswered is.
  const std::function<DWORD()>* call_ = nullptr;
  DWORD caller_error_ = 0;
  DWORD result_ = 0;
  DWORD last_error_ = 0;
  std::exception_ptr failure_;
  bool busy_ = false;
  std::thread thread_;
};

bool RequestThread::Started() {
  if (thread_.joinable()) return true;
  phase_.store(kIdle, std::memory_order_relaxed);
  try {
    thread_ = std::thread(&RequestThread::Serve, this);
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void RequestThread::Post(Phase phase, std::condition_variable& changed) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    phase_.store(phase, std::memory_order_release);
  }
  changed.notify_one();
}

void RequestThread::Serve() {
  int phase = kIdle;
  const auto asked = [this, &phase] {
    phase = phase_.load(std::memory_order_acquire);
    return phase == kAsked || phase == kStopping;
  };
  for (;;) {
    if (!SpinUntil(asked, spin_)) {
      std::unique_lock<std::mutex> lock(mutex_);
      asked_.wait(lock, asked);
    }
    if (phase == kStopping) return;
    SetLastError(caller_error_);
    try {
      result_ = (*call_)();
    } catch (...) {
      failure_ = std::current_exception();
    }
    last_error_ = GetLastError();
    Post(kAnswered, answered_);
  }
}

std::exception_ptr RequestThread::AwaitAnswer() {
  const auto answered = [this] { return phase_.load(std::memory_order_acquire) == kAnswered; };
  if (SpinUntil(answered, spin_)) return nullptr;
  std::unique_lock<std::mutex> lock(mutex_);
  const SlicedWait wait(INFINITE);
  while (!answered_.wait_until(lock, wait.SliceEnd(), answered)) {
    lock.unlock();
    try {
      PresentNow();
    } catch (...) {
      lock.lock();
      answered_.wait(lock, answered);
      return std::current_exception();
    }
    lock.lock();
  }
  return nullptr;
}

bool RequestThread::Run(const std::function<DWORD()>& call, DWORD* result) {
  if (busy_ || !Started()) return false;
  busy_ = true;
  call_ = &call;
  caller_error_ = GetLastError();
  failure_ = nullptr;
  Post(kAsked, asked_);
  const std::exception_ptr hook_failure = AwaitAnswer();
  phase_.store(kIdle, std::memory_order_relaxed);  // the request thread waits for kAsked alone
  busy_ = false;
  call_ = nullptr;
  std::exception_ptr failure = std::exchange(failure_, nullptr);
  // A hook removed while the request ran leaves no request thread behind.
  if (t_hook == nullptr) Stop();
  if (hook_failure) std::rethrow_exception(hook_failure);
  SetLastError(last_error_);
  if (failure) std::rethrow_exception(failure);
  *result = result_;
  return true;
}

void RequestThread::Stop() {
  if (!thread_.joinable()) return;
  {
    // A request under way (the thread ends inside its hook) is answered first.
    std::unique_lock<std::mutex> lock(mutex_);
    answered_.wait(lock, [this] { return phase_.load(std::memory_order_acquire) != kAsked; });
    phase_.store(kStopping, std::memory_order_release);
  }
  asked_.notify_one();
  thread_.join();
}

// Clears the presenting mark also when the hook throws.
struct Presenting {
  Presenting() { t_presenting = true; }
  ~Presenting() { t_presenting = false; }
  Presenting(const Presenting&) = delete;
  Presenting& operator=(const Presenting&) = delete;
};

}  // namespace

void SetPresentHook(PresentHook hook) {
  t_hook = hook;
  if (hook == nullptr && t_requests != nullptr && !t_requests->busy()) t_requests->Stop();
}

bool PresentsWhileBlocked() { return t_hook != nullptr && !t_presenting; }

void PresentNow() {
  if (!PresentsWhileBlocked()) return;
  const Presenting presenting;
  t_hook();
}

DWORD CallPresenting(const std::function<DWORD()>& call) {
  if (!PresentsWhileBlocked() || t_requests_ended) return call();
  // Made on the thread's first request; ended, its request thread with it, as the thread ends.
  thread_local RequestThread requests;
  DWORD result = 0;
  if (!requests.Run(call, &result)) return call();
  return result;
}

}  // namespace platform
