#pragma once
// A window class for window-system tests: its procedure records every message, lets the
// test note something with each and answer any of them, and leaves the rest to
// DefWindowProcW. Tests compare what was seen with a table of the messages they expect:
//
//   EXPECT_EQ(windows_.Of({WM_CLOSE, WM_DESTROY}),
//             (Messages{{hwnd, WM_CLOSE, 0, 0}, {hwnd, WM_DESTROY, 0, 0}}));

#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <vector>

#include "platform/gdi.h"
#include "platform/windows.h"

namespace testsupport {

struct SeenMessage {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  // What the test's noter noted as the message came (a control's state, say); 0 without one.
  LRESULT noted = 0;

  bool operator==(const SeenMessage&) const = default;
};
using Messages = std::vector<SeenMessage>;

// A handle as a message parameter, for the rows of a table.
template <typename Handle>
LPARAM AsLParam(Handle handle) {
  return reinterpret_cast<LPARAM>(handle);
}
template <typename Handle>
WPARAM AsWParam(Handle handle) {
  return reinterpret_cast<WPARAM>(handle);
}

// The name of a message the tests meet, else "WM_USER+n" or its number.
inline void PrintMessageName(UINT message, std::ostream* os) {
  struct Name {
    UINT message;
    const char* name;
  };
  static const Name kNames[] = {
      {WM_CREATE, "WM_CREATE"},
      {WM_DESTROY, "WM_DESTROY"},
      {WM_SIZE, "WM_SIZE"},
      {WM_PAINT, "WM_PAINT"},
      {WM_CLOSE, "WM_CLOSE"},
      {WM_QUIT, "WM_QUIT"},
      {WM_INITDIALOG, "WM_INITDIALOG"},
      {WM_COMMAND, "WM_COMMAND"},
      {WM_HSCROLL, "WM_HSCROLL"},
      {WM_VSCROLL, "WM_VSCROLL"},
      {WM_INITMENUPOPUP, "WM_INITMENUPOPUP"},
  };
  for (const Name& n : kNames) {
    if (n.message == message) {
      *os << n.name;
      return;
    }
  }
  if (message >= WM_USER) {
    *os << "WM_USER+" << message - WM_USER;
  } else {
    *os << "message 0x" << std::hex << message << std::dec;
  }
}

// How a failed comparison shows a message.
inline void PrintTo(const SeenMessage& m, std::ostream* os) {
  PrintMessageName(m.message, os);
  *os << " to " << static_cast<const void*>(m.hwnd) << std::hex << " (wparam 0x" << m.wparam << ", lparam 0x"
      << m.lparam << std::dec << ", noted " << m.noted << ")";
}

// Messages in the order they came.
class MessageLog {
 public:
  void Record(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    seen.push_back(SeenMessage{hwnd, message, wparam, lparam});
  }
  int Count(UINT message, HWND hwnd = nullptr) const {
    int n = 0;
    for (const SeenMessage& m : seen) {
      if (m.message == message && (!hwnd || m.hwnd == hwnd)) ++n;
    }
    return n;
  }
  // The messages of these kinds, in order.
  Messages Of(std::initializer_list<UINT> kinds) const {
    Messages out;
    for (const SeenMessage& m : seen) {
      for (UINT kind : kinds) {
        if (m.message == kind) out.push_back(m);
      }
    }
    return out;
  }
  Messages Of(UINT message) const { return Of({message}); }

  Messages seen;
};

// A message taken from the queue, as a row of a table.
inline SeenMessage AsSeen(const MSG& msg) {
  return SeenMessage{msg.hwnd, msg.message, msg.wParam, msg.lParam};
}

// What the program's queue holds, taken out of it (the quit message too), in order.
inline Messages TakeQueued() {
  Messages out;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) out.push_back(AsSeen(msg));
  return out;
}

class RecordingWindows : public MessageLog {
 public:
  using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;
  using Noter = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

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

  // Called as each message comes, before the handler: what to note with it.
  Noter noter;
  Handler handler;

 private:
  static RecordingWindows*& current() {
    static RecordingWindows* instance = nullptr;
    return instance;
  }
  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    RecordingWindows* self = current();
    if (self) {
      const size_t at = self->seen.size();
      self->Record(hwnd, message, wparam, lparam);
      if (self->noter) {
        const LRESULT noted = self->noter(hwnd, message, wparam, lparam);
        self->seen[at].noted = noted;  // messages the noter caused come after this one
      }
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
