/*
 * Lets a thread keep calling its present hook while a request runs on a short-lived helper thread.
 * The hook and the presenting flag are thread-local, so neither needs a lock; the two threads meet
 * only in an Outcome on the caller's stack. After the join the caller takes over the result, the
 * last error and any exception.
 */
#include "platform/kernel/blocking_calls.h"
// The present hook of a thread that shows windows, and driver requests run beside it.

#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/kernel.h"

namespace platform {
namespace {

thread_local PresentHook t_hook = nullptr;
thread_local bool t_presenting = false;

// What the helper thread hands back.
struct Outcome {
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  DWORD result = 0;
  DWORD last_error = 0;
  std::exception_ptr failure;
};

void RunOnHelper(const std::function<DWORD()>& call, DWORD caller_error, Outcome* outcome) {
  SetLastError(caller_error);
  DWORD result = 0;
  std::exception_ptr failure;
  try {
    result = call();
  } catch (...) {
    failure = std::current_exception();
  }
  // Read before the lock is taken, so that nothing done here can overwrite the error call left.
  const DWORD last_error = GetLastError();
  std::lock_guard<std::mutex> lock(outcome->mutex);
  outcome->result = result;
  outcome->last_error = last_error;
  outcome->failure = failure;
  outcome->done = true;
  outcome->done_changed.notify_one();
}

}  // namespace

void SetPresentHook(PresentHook hook) { t_hook = hook; }

bool PresentsWhileBlocked() { return t_hook != nullptr && !t_presenting; }

void PresentNow() {
  if (!PresentsWhileBlocked()) return;
  t_presenting = true;
  t_hook();
  t_presenting = false;
}

DWORD CallPresenting(const std::function<DWORD()>& call) {
  if (!PresentsWhileBlocked()) return call();
  Outcome outcome;
  std::thread helper;
  try {
    helper = std::thread(RunOnHelper, std::cref(call), GetLastError(), &outcome);
  } catch (const std::system_error&) {
    return call();
  } catch (const std::bad_alloc&) {
    return call();
  }
  {
    std::unique_lock<std::mutex> lock(outcome.mutex);
    const SlicedWait wait(INFINITE);
    while (!outcome.done_changed.wait_until(lock, wait.SliceEnd(), [&outcome] { return outcome.done; })) {
      // Presenting without the mutex lets the helper store its outcome meanwhile.
      lock.unlock();
      PresentNow();
      lock.lock();
    }
  }
  // The helper uses call and outcome by address, so it must have ended before the rethrow or
  // return below.
  helper.join();
  SetLastError(outcome.last_error);
  if (outcome.failure) std::rethrow_exception(outcome.failure);
  return outcome.result;
}

}  // namespace platform
