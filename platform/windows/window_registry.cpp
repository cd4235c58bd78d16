// The handle registry: every live window by its HWND, the windows DestroyWindow took out until
// they are freed, and the queries over them.

#include <QCoreApplication>
#include <QPointer>
#include <QVariant>
#include <map>
#include <mutex>

#include "platform/windows/testhooks.h"
#include "platform/windows/window_impl.h"
#include "platform/windows/windows_internal.h"

namespace platform {
namespace {

const char kHwndProperty[] = "ocularo_hwnd";

}  // namespace

class WindowRegistry {
 public:
  static WindowRegistry& Get() {
    // Never destroyed: windows still alive at exit are not torn down after the surfaces
    // and widgets they refer to.
    static WindowRegistry* registry = new WindowRegistry;
    return *registry;
  }

  HWND Register(std::unique_ptr<Window> window) {
    std::lock_guard<std::mutex> lock(mutex_);
    next_ += 4;
    HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(next_));
    window->hwnd_ = hwnd;
    for (QWidget* w : {window->widget_, window->client_}) {
      if (w) w->setProperty(kHwndProperty, QVariant::fromValue<qulonglong>(next_));
    }
    if (auto* top = dynamic_cast<TopLevelWidget*>(window->widget_)) top->SetHwnd(hwnd);
    live_.emplace(next_, std::move(window));
    return hwnd;
  }

  Window* Lookup(HWND hwnd) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = live_.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == live_.end() ? nullptr : it->second.get();
  }

  std::vector<HWND> Select(const std::function<bool(const Window&)>& pick) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<HWND> out;
    for (auto& [key, window] : live_) {
      if (pick(*window)) out.push_back(window->hwnd_);
    }
    return out;
  }

  // Takes the window out of the registry; it is freed by the next flush.
  void Retire(HWND hwnd) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = live_.find(reinterpret_cast<uintptr_t>(hwnd));
    if (it == live_.end()) return;
    retired_.push_back(std::move(it->second));
    live_.erase(it);
  }

  void FreeRetired() {
    std::vector<std::unique_ptr<Window>> retired;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      retired.swap(retired_);
    }
    // Widgets first (a child's widget may already have gone with its parent's), then the
    // window objects.
    std::vector<QPointer<QWidget>> widgets;
    for (auto& window : retired) {
      if (window->widget_) widgets.emplace_back(window->widget_);
    }
    for (auto& widget : widgets) {
      if (widget) delete widget.data();
    }
    retired.clear();
  }

  static void MarkDestroying(Window* window) { window->destroying_ = true; }

 private:
  std::mutex mutex_;
  uintptr_t next_ = 0x10000;
  std::map<uintptr_t, std::unique_ptr<Window>> live_;
  std::vector<std::unique_ptr<Window>> retired_;
};

HWND RegisterWindow(std::unique_ptr<Window> window) {
  return WindowRegistry::Get().Register(std::move(window));
}

Window* Lookup(HWND window) {
  if (!window) return nullptr;
  return WindowRegistry::Get().Lookup(window);
}

HWND TopLevelOf(HWND window) {
  Window* w = Lookup(window);
  while (w && w->is_child()) w = Lookup(w->parent());
  return w ? w->hwnd() : nullptr;
}

bool IsKnownWindow(HWND window) { return Lookup(window) != nullptr; }

HWND HwndOfWidget(const QWidget* w) {
  for (; w; w = w->parentWidget()) {
    QVariant v = w->property(kHwndProperty);
    if (v.isValid()) {
      HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(v.toULongLong()));
      if (Lookup(hwnd)) return hwnd;
    }
  }
  return nullptr;
}

std::vector<HWND> ChildrenOf(HWND window) {
  return WindowRegistry::Get().Select(
      [window](const Window& w) { return w.is_child() && w.parent() == window; });
}

std::vector<HWND> OwnedBy(HWND window) {
  return WindowRegistry::Get().Select(
      [window](const Window& w) { return !w.is_child() && w.owner() == window; });
}

void DestroyAllWindows() {
  for (HWND hwnd : WindowRegistry::Get().Select([](const Window& w) { return !w.is_child(); })) {
    DestroyWindow(hwnd);
  }
  for (HWND hwnd : WindowRegistry::Get().Select([](const Window&) { return true; })) {
    DestroyWindow(hwnd);
  }
  WindowRegistry::Get().FreeRetired();
  if (QCoreApplication::instance()) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Called by the loops (message_queue.cpp) when nothing of a window's is on the stack.
void FreeRetiredWindows() { WindowRegistry::Get().FreeRetired(); }

void RetireWindow(HWND window) { WindowRegistry::Get().Retire(window); }

void MarkDestroying(Window* window) { WindowRegistry::MarkDestroying(window); }

// Test hook.
QWidget* WidgetOf(HWND window) {
  Window* w = Lookup(window);
  return w ? w->widget() : nullptr;
}

}  // namespace platform
