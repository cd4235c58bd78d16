// The command bar: a strip above the client area holding the menu bar (from a menu
// resource) and, with the adornments, the close box at the right.

#include <QHBoxLayout>
#include <QMenuBar>
#include <QToolButton>

#include "platform/kernel.h"
#include "platform/windows.h"
#include "platform/windows/frame_window.h"
#include "platform/windows/menu_impl.h"
#include "platform/windows/window_impl.h"

namespace platform {
namespace {

// The bar's height in pixels, as on the device; the close box is square, with a margin of
// kBoxMargin to the bar's right, top and bottom edges.
constexpr int kBarHeight = 26;
constexpr int kBoxMargin = 2;
constexpr int kBoxSize = kBarHeight - 2 * kBoxMargin;

class CommandBarWindow : public Window {
 public:
  explicit CommandBarWindow(const CreateParams& params) : Window(params) {
    bar_ = new QWidget;
    bar_->setObjectName(QStringLiteral("commandBar"));
    auto* layout = new QHBoxLayout(bar_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The menu bar fills the strip; the close box sits in its right corner.
    menu_bar_ = new QMenuBar(bar_);
    menu_bar_->setNativeMenuBar(false);
    menu_bar_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(menu_bar_);
    // The menu bar places its corner widget by the widget's size hint: a holder whose layout
    // gives the box its margins has a hint that is exactly what it takes.
    close_corner_ = new QWidget(menu_bar_);
    auto* corner_layout = new QHBoxLayout(close_corner_);
    corner_layout->setContentsMargins(0, kBoxMargin, kBoxMargin, kBoxMargin);
    corner_layout->setSpacing(0);
    close_box_ = new QToolButton(close_corner_);
    close_box_->setObjectName(QStringLiteral("closeBox"));
    close_box_->setText(QString(QChar(0x00D7)));
    close_box_->setToolTip(QStringLiteral("Close"));
    close_box_->setFixedSize(kBoxSize, kBoxSize);
    close_box_->setFocusPolicy(Qt::NoFocus);
    corner_layout->addWidget(close_box_);
    close_corner_->setFixedSize(kBoxSize + kBoxMargin, kBarHeight);
    close_corner_->hide();
    bar_->setFixedHeight(kBarHeight);
    SetWidgets(bar_);
    QObject::connect(close_box_, &QToolButton::clicked, close_box_, [this] {
      if (!destroying() && IsKnownWindow(parent())) SendMessageW(parent(), WM_CLOSE, 0, 0);
    });
  }

  bool InsertMenu(HMENU menu) {
    if (menu_) DestroyMenu(menu_);
    menu_ = menu;
    FillMenuBar(menu_bar_, menu_, parent());
    return true;
  }
  void ShowCloseBox() {
    menu_bar_->setCornerWidget(close_corner_, Qt::TopRightCorner);
    close_corner_->show();
  }
  HMENU menu() const { return menu_; }

  void OnDestroyed() override {
    if (FrameWindow* frame = LookupFrame(parent())) frame->DetachBar(bar_);
    if (menu_) DestroyMenu(menu_);
    menu_ = nullptr;
  }

 private:
  QWidget* bar_ = nullptr;
  QMenuBar* menu_bar_ = nullptr;
  QWidget* close_corner_ = nullptr;  // holds the close box
  QToolButton* close_box_ = nullptr;
  HMENU menu_ = nullptr;
};

CommandBarWindow* LookupBar(HWND bar) { return dynamic_cast<CommandBarWindow*>(Lookup(bar)); }

}  // namespace
}  // namespace platform

HWND CommandBar_Create(HINSTANCE instance, HWND parent, int id) {
  platform::FrameWindow* frame = platform::LookupFrame(parent);
  if (!frame || frame->is_child() || frame->bar()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  platform::CreateParams params;
  params.class_name = u"CommandBar";
  params.style = WS_CHILD | WS_VISIBLE;
  params.parent = parent;
  params.id = id;
  params.instance = instance;
  params.height = platform::kBarHeight;
  auto bar = std::make_unique<platform::CommandBarWindow>(params);
  QWidget* widget = bar->widget();
  HWND hwnd = platform::RegisterWindow(std::move(bar));
  frame->AttachBar(widget, platform::kBarHeight);
  return hwnd;
}

BOOL CommandBar_InsertMenubar(HWND bar, HINSTANCE instance, WORD menu_id, WORD button) {
  (void)button;
  platform::CommandBarWindow* b = platform::LookupBar(bar);
  if (!b) return FALSE;
  HMENU menu = LoadMenuW(instance, MAKEINTRESOURCEW(menu_id));
  if (!menu) return FALSE;
  return b->InsertMenu(menu) ? TRUE : FALSE;
}

BOOL CommandBar_AddAdornments(HWND bar, DWORD flags, DWORD help_id) {
  (void)flags;
  (void)help_id;
  platform::CommandBarWindow* b = platform::LookupBar(bar);
  if (!b) return FALSE;
  b->ShowCloseBox();
  return TRUE;
}

HMENU CommandBar_GetMenu(HWND bar, WORD button) {
  (void)button;
  platform::CommandBarWindow* b = platform::LookupBar(bar);
  return b ? b->menu() : nullptr;
}

int CommandBar_Height(HWND bar) { return platform::LookupBar(bar) ? platform::kBarHeight : 0; }
