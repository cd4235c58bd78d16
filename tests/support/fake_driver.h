#pragma once
// A stream driver for tests: records every request it is sent and answers from a script, then
// from a function, else with ERROR_NOT_SUPPORTED.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/driver.h"

namespace testsupport {

struct DriverRequest {
  DWORD code;
  std::vector<BYTE> in;
  bool out_given;
  DWORD out_size;
  std::thread::id thread;  // the thread that sent it
};

// What the driver answers: an error, or bytes copied into the output space and a
// bytes-returned count (by default the number of bytes).
struct DriverReply {
  DWORD error = 0;
  std::vector<BYTE> data;
  DWORD returned = 0xFFFFFFFFu;  // data.size()
};

class FakeDriver : public platform::StreamDriver {
 public:
  DWORD Open() override {
    ++opens;
    return open_error;
  }
  DWORD OpenWith(const OpenRequest& request) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      opened_with = request;
    }
    return Open();
  }
  void Close() override {
    std::lock_guard<std::mutex> lock(mutex);
    requests_before_close = requests.size();
    ++closes;
  }
  // The requests that a thread sent.
  size_t SentBy(std::thread::id thread) {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<size_t>(std::count_if(
        requests.begin(), requests.end(), [thread](const DriverRequest& r) { return r.thread == thread; }));
  }
  DWORD IoControl(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                  DWORD* returned) override {
    std::lock_guard<std::mutex> lock(mutex);
    const BYTE* bytes = static_cast<const BYTE*>(in);
    DriverRequest request{code, std::vector<BYTE>(bytes, bytes + (in ? in_size : 0)), out != nullptr,
                          out_size, std::this_thread::get_id()};
    requests.push_back(request);
    DriverReply reply;
    if (!script.empty()) {
      reply = script.front();
      script.pop_front();
    } else if (answer) {
      reply = answer(request);
    } else {
      reply.error = ERROR_NOT_SUPPORTED;
    }
    if (reply.error != 0) return reply.error;
    if (out != nullptr) std::memcpy(out, reply.data.data(), std::min<size_t>(reply.data.size(), out_size));
    *returned = reply.returned != 0xFFFFFFFFu ? reply.returned : static_cast<DWORD>(reply.data.size());
    return 0;
  }

  std::atomic<int> opens{0};
  std::atomic<int> closes{0};
  DWORD open_error = 0;
  std::optional<OpenRequest> opened_with;  // what the last open asked for
  size_t requests_before_close = 0;        // requests received before the last close
  std::mutex mutex;
  std::vector<DriverRequest> requests;
  std::deque<DriverReply> script;                           // answered first, in order
  std::function<DriverReply(const DriverRequest&)> answer;  // then this
};

}  // namespace testsupport
