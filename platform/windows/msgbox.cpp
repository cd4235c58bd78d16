// Message boxes: our own modal box (shown, not exec'd) run through the modal loop, and the
// test hook that answers boxes without showing them.

#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <mutex>
#include <vector>

#include "platform/imaging/fonts.h"
#include "platform/kernel.h"
#include "platform/kernel/trace.h"
#include "platform/windows.h"
#include "platform/windows/testhooks.h"
#include "platform/windows/window_impl.h"
#include "platform/windows/windows_internal.h"

namespace platform {
namespace {

// What a title bar takes beside its caption (icon, buttons, margins), in pixels.
constexpr int kCaptionRoom = 100;

std::mutex g_hook_mutex;
std::function<int(const MessageBoxRecord&)> g_hook;

struct Button {
  int id;
  const char* label;
};

std::vector<Button> ButtonsFor(UINT type) {
  switch (type & 0x0Fu) {
    case MB_OKCANCEL:
      return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO:
      return {{IDYES, "&Yes"}, {IDNO, "&No"}};
    default:
      return {{IDOK, "OK"}};
  }
}

// What closing the box (Esc, the close box) answers: Cancel when there is one, OK for a box
// with only OK; a Yes/No box cannot be closed that way.
int CloseAnswer(UINT type) {
  switch (type & 0x0Fu) {
    case MB_OKCANCEL:
      return IDCANCEL;
    case MB_YESNO:
      return 0;
    default:
      return IDOK;
  }
}

// What the user did while the user-interface thread waited reaches the owner as it was then,
// before the box disables it. False when that closed the owner: it gets no box (0, as for any
// owner that is no window any more).
bool OwnerOutlivesTheWait(HWND owner) {
  const bool owned = Lookup(owner) != nullptr;
  DeliverEventsHeldByWait();
  return !owned || Lookup(owner) != nullptr;
}

std::string Escaped(const std::u16string& text) {
  std::string out = ToQString(text).toStdString();
  std::string escaped;
  for (char c : out) {
    if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

class MessageBoxDialog : public QDialog {
 public:
  MessageBoxDialog(const QString& text, const QString& caption, UINT type) : type_(type) {
    // A caption and a close box only, at the size its text needs.
    setWindowFlags(DialogFrameFlags(true, true));
    WatchIconifiedFrames();
    setWindowTitle(caption);
    setFont(SystemFont());
    setObjectName(QStringLiteral("messageBox"));
    auto* outer = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    QStyle::StandardPixmap icon = QStyle::SP_CustomBase;
    switch (type & 0xF0u) {
      case MB_ICONERROR:
        icon = QStyle::SP_MessageBoxCritical;
        break;
      case MB_ICONEXCLAMATION:
        icon = QStyle::SP_MessageBoxWarning;
        break;
      case MB_ICONINFORMATION:
        icon = QStyle::SP_MessageBoxInformation;
        break;
      default:
        break;
    }
    if (icon != QStyle::SP_CustomBase) {
      auto* picture = new QLabel(this);
      picture->setPixmap(style()->standardIcon(icon).pixmap(32, 32));
      picture->setAlignment(Qt::AlignTop);
      row->addWidget(picture);
    }
    auto* label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("text"));
    label->setTextFormat(Qt::PlainText);
    row->addWidget(label, 1);
    outer->addLayout(row);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    bool first = true;
    for (const Button& b : ButtonsFor(type)) {
      auto* button = new QPushButton(QString::fromLatin1(b.label), this);
      button->setProperty("ocularo_id", b.id);
      if (first) button->setDefault(true);
      first = false;
      const int id = b.id;
      connect(button, &QPushButton::clicked, this, [this, id] { Answer(id); });
      buttons->addWidget(button);
    }
    buttons->addStretch(1);
    outer->addLayout(buttons);
  }

  // The size its text and buttons need, and room for its caption beside a title bar's buttons;
  // kept: a message box is not resized.
  void FixSize() {
    adjustSize();
    const int caption = QFontMetrics(font()).horizontalAdvance(windowTitle());
    setFixedSize(std::max(width(), caption + kCaptionRoom), height());
  }

  int result_id() const { return result_; }
  bool answered() const { return result_ != 0; }

  void Answer(int id) {
    if (answered()) return;
    result_ = id;
    hide();
  }

  void reject() override {
    if (int id = CloseAnswer(type_)) Answer(id);
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    reject();
  }

 private:
  UINT type_;
  int result_ = 0;
};

}  // namespace

void SetMessageBoxHook(std::function<int(const MessageBoxRecord&)> hook) {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  g_hook = std::move(hook);
}

}  // namespace platform

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  platform::MessageBoxRecord record{owner, platform::ToU16(text),
                                    caption ? platform::ToU16(caption) : u"Error", type};
  std::function<int(const platform::MessageBoxRecord&)> hook;
  {
    std::lock_guard<std::mutex> lock(platform::g_hook_mutex);
    hook = platform::g_hook;
  }
  if (!hook && !platform::OwnerOutlivesTheWait(owner)) {
    SetLastError(platform::kErrorInvalidWindowHandle);
    return 0;
  }
  static const bool trace = platform::TraceEnabled("msgbox");
  if (trace) {
    platform::WriteTraceLine("msgbox",
                             "[" + platform::Escaped(record.caption) + "] " + platform::Escaped(record.text));
  }
  if (hook) return hook(record);

  platform::MessageBoxDialog box(platform::ShownText(record.text), platform::ToQString(record.caption), type);
  box.FixSize();
  if (platform::Window* o = platform::Lookup(owner)) {
    // Above its owner, in the middle of it.
    QWidget* ow = o->widget() ? o->widget()->window() : nullptr;
    if (ow && ow->isVisible()) box.move(ow->geometry().center() - box.rect().center());
  }
  platform::KeepAboveOwner(&box, owner);
  box.show();
  box.raise();
  box.activateWindow();
  platform::RunModalLoop(owner, [&box] { return box.answered(); });
  box.hide();
  // The loop may have ended on a quit message with no answer.
  return box.answered() ? box.result_id() : platform::CloseAnswer(type) ? platform::CloseAnswer(type) : IDNO;
}
