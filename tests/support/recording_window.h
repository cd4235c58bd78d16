#pragma once
// A window class for window-system tests: its procedure records every message, lets the
// test answer any of them, and leaves the rest to DefWindowProcW.

#include <functional>
#include <optional>
#include <vector>

#include "platform/gdi.h"
#include "platform/user.h"

namespace testsupport {

struct SeenMessage {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};

class RecordingWindows {
 public:
  using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

  RecordingWindows() {
    current() = this;
    static const ATOM atom = [] {
      WNDCLASSW wc{};
      wc.style = CS_HREDRAW | CS_VREDRAW;
      wc.lpfnWndProc = &RecordingWindows::Procedure;
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
      wc.lpszClassName = kClassName;
      return RegisterClassW(&wc);
    }();
    (void)atom;
  }
  ~RecordingWindows() {
    for (HWND hwnd : made_) {
      if (IsWindow(hwnd)) DestroyWindow(hwnd);
    }
    current() = nullptr;
  }
  RecordingWindows(const RecordingWindows&) = delete;
  RecordingWindows& operator=(const RecordingWindows&) = delete;

  static constexpr const char16_t* kClassName = u"OcularoTestWindow";

  HWND Create(DWORD style = WS_VISIBLE, HWND parent = nullptr, int width = CW_USEDEFAULT,
              int height = CW_USEDEFAULT, LPVOID param = nullptr, const char16_t* title = u"Test") {
    HWND hwnd = CreateWindowExW(0, kClassName, title, style, CW_USEDEFAULT, CW_USEDEFAULT, width, height,
                                parent, nullptr, nullptr, param);
    if (hwnd) made_.push_back(hwnd);
    return hwnd;
  }

  int Count(UINT message, HWND hwnd = nullptr) const {
    int n = 0;
    for (const SeenMessage& m : seen) {
      if (m.message == message && (!hwnd || m.hwnd == hwnd)) ++n;
    }
    return n;
  }
  // The messages of one kind, in order.
  std::vector<SeenMessage> Of(UINT message) const {
    std::vector<SeenMessage> out;
    for (const SeenMessage& m : seen) {
      if (m.message == message) out.push_back(m);
    }
    return out;
  }

  std::vector<SeenMessage> seen;
  Handler handler;

 private:
  static RecordingWindows*& current() {
    static RecordingWindows* instance = nullptr;
    return instance;
  }
  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    RecordingWindows* self = current();
    if (self) {
      self->seen.push_back(SeenMessage{hwnd, message, wparam, lparam});
      if (self->handler) {
        Handler handler = self->handler;  // the handler may replace itself
        if (std::optional<LRESULT> answer = handler(hwnd, message, wparam, lparam)) return *answer;
      }
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  std::vector<HWND> made_;
};

}  // namespace testsupport
