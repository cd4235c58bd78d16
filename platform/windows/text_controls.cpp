// Push buttons, static texts and edit boxes: the controls that show (or take) one text.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "platform/windows/control_window.h"
#include "platform/windows/standard_controls.h"

namespace platform {
namespace {

// The longest text a Qt line edit holds.
constexpr int kEditMaximumLimit = 32767;

// ---- Push buttons -------------------------------------------------------------------------

// The focus rectangle lies this many pixels inside the button's edge, within its bevel.
constexpr int kButtonFocusInset = 3;

// Qt's button with the platform's focus rectangle.
class PushButtonWidget : public QPushButton {
 public:
  explicit PushButtonWidget(QWidget* parent) : QPushButton(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    // Qt paints first, so that the focus rectangle ends up on top of the button's face.
    QPushButton::paintEvent(event);
    if (hasFocus()) {
      const int inset = kButtonFocusInset;
      // The inset comes off both sides: a 75 by 23 button gets a 69 by 17 focus area.
      DrawFocusRectangle(this, rect().adjusted(inset, inset, -inset, -inset),
                         palette().color(QPalette::ButtonText));
    }
  }
};

class ButtonWindow : public Window {
 public:
  ButtonWindow(const CreateParams& params, QWidget* parent) : Window(params) {
    button_ = new PushButtonWidget(parent);
    // Qt makes buttons in a dialog auto-default, which would let focus move the default mark; here
    // the style alone decides it.
    button_->setAutoDefault(false);
    button_->setDefault((params.style & kButtonTypeMask) == BS_DEFPUSHBUTTON);
    button_->setFocusPolicy(Qt::StrongFocus);
    PlaceControl(button_, params);
    SetWidgets(button_);
    // Comes after button_ is created because SetText writes to the widget as well as to text_.
    SetText(params.text);
    QObject::connect(button_, &QPushButton::clicked, button_, [this] {
      // A window can be out of the registry while its widget still waits to be freed, so a late
      // click is dropped unless the handle still leads to this object.
      if (ControlAlive(this)) NotifyParent(hwnd(), BN_CLICKED, true);
    });
  }

  // Gives back the text exactly as it was set, not the form ShownText made of it for the screen.
  std::u16string Text() const override { return text_; }
  void SetText(const std::u16string& text) override {
    text_ = text;
    button_->setText(ShownText(text));
  }

 private:
  QPushButton* button_;
  std::u16string text_;
};

// ---- Static texts -------------------------------------------------------------------------

class StaticWindow : public Window {
 public:
  StaticWindow(const CreateParams& params, QWidget* parent) : Window(params) {
    label_ = new QLabel(parent);
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    // Left is the fallback for every alignment value other than SS_CENTER and SS_RIGHT.
    Qt::Alignment horizontal = Qt::AlignLeft;
    if ((params.style & kStaticAlignmentMask) == SS_CENTER) horizontal = Qt::AlignHCenter;
    if ((params.style & kStaticAlignmentMask) == SS_RIGHT) horizontal = Qt::AlignRight;
    const Qt::Alignment vertical = (params.style & SS_CENTERIMAGE) ? Qt::AlignVCenter : Qt::AlignTop;
    label_->setAlignment(horizontal | vertical);
    if (params.style & WS_BORDER) label_->setFrameStyle(QFrame::Box | QFrame::Plain);
    PlaceControl(label_, params);
    SetWidgets(label_);
    SetText(params.text);
  }

  std::u16string Text() const override { return text_; }
  void SetText(const std::u16string& text) override {
    text_ = text;
    label_->setText(ShownText(text));
  }

 private:
  QLabel* label_;
  std::u16string text_;
};

// ---- Edit boxes ---------------------------------------------------------------------------

class EditWindow : public Window {
 public:
  EditWindow(const CreateParams& params, QWidget* parent) : Window(params) {
    edit_ = new QLineEdit(parent);
    edit_->setFrame((params.style & WS_BORDER) != 0);
    // Set before the first text, so a longer initial text is cut to this limit too.
    edit_->setMaxLength(kEditDefaultLimit);
    PlaceControl(edit_, params);
    SetWidgets(edit_);
    SetText(params.text);
  }

  // Read from the widget rather than a stored copy, because the user's typing changes it without
  // going through SetText.
  std::u16string Text() const override { return ToU16(edit_->text()); }
  void SetText(const std::u16string& text) override { edit_->setText(ToQString(text)); }

  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
    if (message == EM_LIMITTEXT) {
      // Zero asks for the largest limit: 0 gives 32767, 100 gives 100 and 50000 gives 32767. The
      // clamp is done at WPARAM width, so the cast to int cannot overflow. Qt cuts text already
      // longer than the new limit.
      const WPARAM limit = wparam == 0 ? kEditMaximumLimit : std::min<WPARAM>(wparam, kEditMaximumLimit);
      edit_->setMaxLength(static_cast<int>(limit));
      return 0;
    }
    // The text messages end up in the base class's default handling, which calls the Text and
    // SetText overrides above.
    return Window::HandleMessage(message, wparam, lparam);
  }

 private:
  QLineEdit* edit_;
};

}  // namespace

// These creators are the only way in from outside: the classes stay private to this file, and
// RegisterStandardControls ties each creator to its class name.
ControlCreator ButtonCreator() { return CreatorOf<ButtonWindow>(); }
ControlCreator StaticCreator() { return CreatorOf<StaticWindow>(); }
ControlCreator EditCreator() { return CreatorOf<EditWindow>(); }

}  // namespace platform
