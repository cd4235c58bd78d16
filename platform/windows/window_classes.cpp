// Window classes: the classes the program registers (RegisterClassW) and the control classes
// the standard controls register, and making a control of one.

#include <QWidget>
#include <mutex>
#include <vector>

#include "platform/kernel.h"
#include "platform/windows/window_impl.h"
#include "platform/windows/windows_internal.h"

namespace platform {
namespace {

// Keeps two separate tables, each behind its own mutex: window classes added by RegisterClassW,
// and control classes whose creators come in through RegisterControlClass. FindWindowClass copies
// an entry out of the first. CreateControlWindow takes a creator from the second, builds the
// control and hands it to the window registry. Neither registration checks the other table, so one
// name can stand in both.
struct ClassEntry {
  std::u16string name;
  WNDCLASSW wc;
  ATOM atom;
};

struct ClassTable {
  std::mutex mutex;
  std::vector<ClassEntry> classes;
  ATOM next_atom = 0xC000;
};

ClassTable& Classes() {
  static ClassTable table;
  return table;
}

}  // namespace

bool FindWindowClass(LPCWSTR name, WNDCLASSW* out, std::u16string* class_name) {
  ClassTable& t = Classes();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (const ClassEntry& e : t.classes) {
    // A value that fits in 16 bits is an atom, not a pointer, and must not be read as text: 0xC001
    // finds the second class registered.
    bool match = IS_INTRESOURCE(name) ? e.atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name))
                                      : SameClassName(e.name, name);
    if (match) {
      *out = e.wc;
      *class_name = e.name;
      return true;
    }
  }
  return false;
}

namespace {

struct ControlTable {
  std::mutex mutex;
  std::vector<std::pair<std::u16string, ControlCreator>> creators;
};

// Built on first call, so static initialisers in other source files can register controls whatever
// order they run in.
ControlTable& Controls() {
  static ControlTable table;
  return table;
}

// Returns a copy of the creator, so the caller runs it after the lock is released and it may use
// this table itself.
ControlCreator FindControlCreator(std::u16string_view name) {
  ControlTable& t = Controls();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (auto& [class_name, creator] : t.creators) {
    if (SameClassName(class_name, name)) return creator;
  }
  return nullptr;
}

}  // namespace

void RegisterControlClass(std::u16string_view class_name, ControlCreator creator) {
  ControlTable& t = Controls();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (auto& entry : t.creators) {
    if (SameClassName(entry.first, class_name)) {
      entry.second = std::move(creator);
      return;
    }
  }
  t.creators.emplace_back(std::u16string(class_name), std::move(creator));
}

bool IsControlClass(std::u16string_view class_name) { return FindControlCreator(class_name) != nullptr; }

HWND CreateControlWindow(const CreateParams& params) {
  ControlCreator creator = FindControlCreator(params.class_name);
  if (!creator) {
    SetLastError(kErrorCannotFindWndClass);
    return nullptr;
  }
  Window* parent = Lookup(params.parent);
  // Checked before the creator runs, since it builds its widget inside the parent's client().
  if (!(params.style & WS_CHILD) || !parent) {
    SetLastError(kErrorInvalidWindowHandle);
    return nullptr;
  }
  std::unique_ptr<Window> control = creator(params);
  if (!control || !control->widget()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Taken before the move empties control; the registry then owns the object and keeps it at the
  // same address.
  Window* raw = control.get();
  HWND hwnd = RegisterWindow(std::move(control));
  if (params.style & WS_DISABLED) raw->widget()->setEnabled(false);
  if (params.style & WS_VISIBLE) raw->Show(true);
  return hwnd;
}

}  // namespace platform

ATOM RegisterClassW(const WNDCLASSW* window_class) {
  if (!window_class || !window_class->lpszClassName || IS_INTRESOURCE(window_class->lpszClassName) ||
      !window_class->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  platform::ClassTable& t = platform::Classes();
  // Held from the duplicate check through the insertion, so two threads cannot both add one name.
  std::lock_guard<std::mutex> lock(t.mutex);
  for (const platform::ClassEntry& e : t.classes) {
    if (platform::SameClassName(e.name, window_class->lpszClassName)) {
      SetLastError(platform::kErrorClassAlreadyExists);
      return 0;
    }
  }
  platform::ClassEntry entry{window_class->lpszClassName, *window_class, t.next_atom++};
  entry.wc.lpszClassName = nullptr;  // the table keeps its own copy of the name
  entry.wc.lpszMenuName = nullptr;
  t.classes.push_back(entry);
  return entry.atom;
}
