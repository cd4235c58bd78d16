#include "platform/kernel.h"
// Threads: CreateThread (each thread named "thread-<id>" in the trace), their exit codes and the
// waits on them; Sleep and the tick count. A thread with a present hook presents while it waits
// (platform/kernel/blocking_calls.h).

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/kernel/blocking_calls.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/testhooks.h"
#include "platform/kernel/trace.h"

namespace {

struct CreateThreadHook {
  std::atomic<bool> set{false};
  std::mutex mutex;
  std::function<DWORD()> fail;
};

CreateThreadHook& TheCreateThreadHook() {
  static CreateThreadHook* const hook = new CreateThreadHook;
  return *hook;
}

// The error a test wants CreateThread to fail with, or 0.
DWORD HookRefusal() {
  CreateThreadHook& hook = TheCreateThreadHook();
  if (!hook.set.load(std::memory_order_acquire)) return 0;
  std::function<DWORD()> fail;
  {
    std::lock_guard<std::mutex> lock(hook.mutex);
    fail = hook.fail;
  }
  return fail ? fail() : 0;
}

struct ThreadState {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  DWORD exit_code = STILL_ACTIVE;
};

struct ThreadObject : platform::KernelObject {
  explicit ThreadObject(std::shared_ptr<ThreadState> s) : state(std::move(s)) {}
  std::shared_ptr<ThreadState> state;
};

// The end of a thread, told once everything the thread made for itself has been let go: the
// per-thread data of the libraries it called (a text engine's caches, say) included, as a
// thread's handle is signalled once the thread has finished its detach work. The thread's
// ThreadEnd sits in a key of its own; the key's destructor runs after the thread's C++
// thread-local data is gone, among the other keys' destructors, and puts itself back once so
// that it runs again after all of them.
struct ThreadEnd {
  std::shared_ptr<ThreadState> state;
  DWORD exit_code = STILL_ACTIVE;
  bool once_more = true;
};

void OnThreadEnd(void* value);

pthread_key_t ThreadEndKey() {
  static const pthread_key_t key = [] {
    pthread_key_t made;
    pthread_key_create(&made, OnThreadEnd);
    return made;
  }();
  return key;
}

void OnThreadEnd(void* value) {
  ThreadEnd* end = static_cast<ThreadEnd*>(value);
  if (end->once_more) {
    end->once_more = false;
    pthread_setspecific(ThreadEndKey(), end);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(end->state->mutex);
    end->state->exit_code = end->exit_code;
    end->state->done = true;
    end->state->finished.notify_all();
  }
  delete end;
}
}  // namespace

namespace {

// Runs start(param) on a new detached thread named "thread-<id>" in the trace. Detached: the
// thread runs on after its handle is closed, and a thread still running at process exit does
// not stop the process from ending. Throws std::system_error when no thread can be made.
void StartThread(std::shared_ptr<ThreadState> state, LPTHREAD_START_ROUTINE start, LPVOID param, DWORD id) {
  ThreadEndKey();  // made before the thread needs it
  std::unique_ptr<ThreadEnd> end(new ThreadEnd{state});
  std::thread([end = end.get(), start, param, id] {
    pthread_setspecific(ThreadEndKey(), end);
    char name[16];
    std::snprintf(name, sizeof name, "thread-%u", static_cast<unsigned>(id));
    platform::SetTraceThreadName(name);
    end->exit_code = start(param);
  }).detach();
  end.release();  // the thread's now
}

}  // namespace

HANDLE CreateThread(void*, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID param, DWORD flags,
                    LPDWORD thread_id) {
  static std::atomic<DWORD> next_id{1};
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (flags & CREATE_SUSPENDED) {  // there is no ResumeThread
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (DWORD refused = HookRefusal(); refused != 0) {
    SetLastError(refused);
    return nullptr;
  }
  try {
    auto state = std::make_shared<ThreadState>();
    HANDLE handle = platform::AddKernelHandle(std::make_shared<ThreadObject>(state));
    const DWORD id = next_id++;
    try {
      StartThread(state, start, param, id);
    } catch (...) {
      CloseHandle(handle);
      throw;
    }
    if (thread_id != nullptr) *thread_id = id;
    return handle;
  } catch (const std::system_error&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  return nullptr;
}

namespace platform {

void SetCreateThreadHook(std::function<DWORD()> fail) {
  CreateThreadHook& hook = TheCreateThreadHook();
  std::lock_guard<std::mutex> lock(hook.mutex);
  hook.fail = std::move(fail);
  hook.set.store(static_cast<bool>(hook.fail), std::memory_order_release);
}

}  // namespace platform

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code) {
  std::shared_ptr<ThreadObject> object = platform::KernelObjectForCall<ThreadObject>(thread);
  if (!object) return FALSE;
  if (exit_code == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(object->state->mutex);
  *exit_code = object->state->done ? object->state->exit_code : STILL_ACTIVE;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  std::shared_ptr<ThreadObject> object = platform::KernelObjectForCall<ThreadObject>(handle);
  if (!object) return WAIT_FAILED;
  ThreadState& state = *object->state;
  std::unique_lock<std::mutex> lock(state.mutex);
  const auto finished = [&state] { return state.done; };
  if (!platform::PresentsWhileBlocked()) {
    if (milliseconds == INFINITE) {
      state.finished.wait(lock, finished);
      return WAIT_OBJECT_0;
    }
    return state.finished.wait_for(lock, std::chrono::milliseconds(milliseconds), finished) ? WAIT_OBJECT_0
                                                                                            : WAIT_TIMEOUT;
  }
  // In slices, presenting between them.
  const platform::SlicedWait wait(milliseconds);
  for (;;) {
    if (state.finished.wait_until(lock, wait.SliceEnd(), finished)) return WAIT_OBJECT_0;
    if (wait.Over()) return WAIT_TIMEOUT;
    lock.unlock();
    platform::PresentNow();
    lock.lock();
  }
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  if (!platform::PresentsWhileBlocked()) {
    if (milliseconds == INFINITE) {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return;
  }
  // In slices, presenting between them.
  const platform::SlicedWait wait(milliseconds);
  for (;;) {
    std::this_thread::sleep_until(wait.SliceEnd());
    if (wait.Over()) return;
    platform::PresentNow();
  }
}

DWORD GetTickCount() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}
