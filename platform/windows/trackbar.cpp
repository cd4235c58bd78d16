// The trackbar ("msctls_trackbar32"): a Qt slider with the original control's keys, paging
// and scroll messages to the parent for what the user does, and a focus rectangle; TBM_SETPOS
// and the range messages send nothing.

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QProxyStyle>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTimerEvent>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <vector>

#include "platform/commctrl.h"
#include "platform/windows/control_window.h"

namespace platform {
namespace {

class TrackbarWindow;

// Qt's slider styles jump the thumb to a pointer held on the channel near it, and move it with
// other buttons too. The platform's trackbar pages towards the pointer, with the left button
// only, and stops there (TrackbarWidget::StopAtThePointer).
class TrackbarStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    switch (hint) {
      case SH_Slider_StopMouseOverSlider:
        return 0;
      case SH_Slider_AbsoluteSetButtons:
        return Qt::NoButton;
      case SH_Slider_PageSetButtons:
        return Qt::LeftButton;
      default:
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
  }

  // One for every trackbar, owned by the application.
  static QStyle* Shared() {
    static QPointer<TrackbarStyle> style;
    if (!style) {
      style = new TrackbarStyle();
      style->setParent(QCoreApplication::instance());
    }
    return style;
  }
};

// Qt's slider with the trackbar's behaviour: the minimum at the top (or left), the keys
// of the original control, and a scroll message to the parent for every user action,
// sent once Qt has moved the thumb.
class TrackbarWidget : public QSlider {
 public:
  TrackbarWidget(TrackbarWindow* window, Qt::Orientation orientation, QWidget* parent)
      : QSlider(orientation, parent), window_(window) {
    setTracking(true);
    // Top (or left) is the minimum; the wheel turned up moves towards it.
    setInvertedAppearance(orientation == Qt::Vertical);
    setInvertedControls(true);
    setFocusPolicy(Qt::StrongFocus);
    setStyle(TrackbarStyle::Shared());
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) { OnAction(action); });
  }

  void Send(int code);

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    int code = -1;
    int target = value();
    switch (e->key()) {
      case Qt::Key_Up:
      case Qt::Key_Left:
        code = TB_LINEUP;
        target = Step(-singleStep());
        break;
      case Qt::Key_Down:
      case Qt::Key_Right:
        code = TB_LINEDOWN;
        target = Step(singleStep());
        break;
      case Qt::Key_PageUp:
        code = TB_PAGEUP;
        target = Step(-pageStep());
        break;
      case Qt::Key_PageDown:
        code = TB_PAGEDOWN;
        target = Step(pageStep());
        break;
      case Qt::Key_Home:
        code = TB_TOP;
        target = minimum();
        break;
      case Qt::Key_End:
        code = TB_BOTTOM;
        target = maximum();
        break;
      default:
        e->ignore();
        return;
    }
    e->accept();
    {
      const QSignalBlocker blocker(this);
      setValue(target);
    }
    Send(code);
  }

  void keyReleaseEvent(QKeyEvent* e) override {
    switch (e->key()) {
      case Qt::Key_Up:
      case Qt::Key_Left:
      case Qt::Key_Down:
      case Qt::Key_Right:
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
      case Qt::Key_Home:
      case Qt::Key_End:
        e->accept();
        if (!e->isAutoRepeat()) Send(TB_ENDTRACK);
        return;
      default:
        e->ignore();
    }
  }

  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) {
      e->ignore();
      return;
    }
    press_point_ = e->position().toPoint();
    press_side_ = SideOfThePointer();
    QSlider::mousePressEvent(e);
    if (isSliderDown() || !pending_.empty()) {
      pressed_ = true;
      dragging_ = isSliderDown();
    }
    Flush();
    StopAtThePointer();
  }

  void mouseMoveEvent(QMouseEvent* e) override {
    QSlider::mouseMoveEvent(e);
    Flush();
  }

  void mouseReleaseEvent(QMouseEvent* e) override {
    QSlider::mouseReleaseEvent(e);
    Flush();
    if (e->button() != Qt::LeftButton || !pressed_) return;
    const bool was_dragging = dragging_;
    pressed_ = false;
    dragging_ = false;
    if (was_dragging) Send(TB_THUMBPOSITION);
    Send(TB_ENDTRACK);
  }

  void timerEvent(QTimerEvent* e) override {
    // The page repeat while the button stays down on the channel.
    QSlider::timerEvent(e);
    Flush();
    StopAtThePointer();
  }

  // The slider, then the focus rectangle around the whole control.
  void paintEvent(QPaintEvent* e) override {
    QSlider::paintEvent(e);
    if (hasFocus()) DrawFocusRectangle(this, rect(), palette().color(QPalette::WindowText));
  }

  void wheelEvent(QWheelEvent* e) override {
    QSlider::wheelEvent(e);
    if (pending_.empty()) return;
    Flush();
    Send(TB_ENDTRACK);
  }

 private:
  // Where the pointer pressed on the channel lies from the thumb along the slider's axis: -1
  // before it, 1 after it, 0 on it.
  int SideOfThePointer() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const bool vertical = orientation() == Qt::Vertical;
    const int at = vertical ? press_point_.y() : press_point_.x();
    const int low = vertical ? handle.top() : handle.left();
    const int high = vertical ? handle.bottom() : handle.right();
    return at < low ? -1 : at > high ? 1 : 0;
  }

  // Paging while the button is held on the channel ends once the thumb has reached the pointer.
  void StopAtThePointer() {
    if (!pressed_ || dragging_ || repeatAction() == SliderNoAction) return;
    if (SideOfThePointer() != press_side_) setRepeatAction(SliderNoAction);
  }

  int Step(int delta) const {
    const long long target = static_cast<long long>(value()) + delta;
    return static_cast<int>(std::clamp<long long>(target, minimum(), maximum()));
  }

  // Qt has moved the thumb (sliderPosition) but not yet the value: note what happened.
  void OnAction(int action) {
    int code = -1;
    switch (action) {
      case SliderSingleStepAdd:
        code = TB_LINEDOWN;
        break;
      case SliderSingleStepSub:
        code = TB_LINEUP;
        break;
      case SliderPageStepAdd:
        code = TB_PAGEDOWN;
        break;
      case SliderPageStepSub:
        code = TB_PAGEUP;
        break;
      case SliderToMinimum:
        code = TB_TOP;
        break;
      case SliderToMaximum:
        code = TB_BOTTOM;
        break;
      case SliderMove:
        if (isSliderDown()) {
          code = TB_THUMBTRACK;
        } else if (sliderPosition() != value()) {
          code = sliderPosition() < value() ? TB_LINEUP : TB_LINEDOWN;
        }
        break;
      default:
        break;
    }
    if (code >= 0) pending_.push_back(code);
  }

  void Flush() {
    std::vector<int> codes;
    codes.swap(pending_);
    for (int code : codes) Send(code);
  }

  TrackbarWindow* window_;
  std::vector<int> pending_;
  bool pressed_ = false;
  bool dragging_ = false;
  QPoint press_point_;
  int press_side_ = 0;
};

class TrackbarWindow : public Window {
 public:
  TrackbarWindow(const CreateParams& params, QWidget* parent) : Window(params) {
    const bool vertical = (params.style & TBS_VERT) != 0;
    slider_ = new TrackbarWidget(this, vertical ? Qt::Vertical : Qt::Horizontal, parent);
    if (params.style & TBS_BOTH) {
      slider_->setTickPosition(QSlider::TicksBothSides);
    } else {
      slider_->setTickPosition(vertical ? QSlider::TicksRight : QSlider::TicksBelow);
    }
    PlaceControl(slider_, params);
    SetWidgets(slider_);
    Apply();
  }

  bool vertical() const { return slider_->orientation() == Qt::Vertical; }

  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
    switch (message) {
      case TBM_GETPOS:
        return slider_->value();
      case TBM_GETRANGEMIN:
        return min_;
      case TBM_GETRANGEMAX:
        return max_;
      case TBM_SETPOS:
        SetPosition(static_cast<LONG>(lparam));
        return 0;
      case TBM_SETRANGEMIN: {
        const int position = slider_->value();
        min_ = static_cast<LONG>(lparam);
        Apply();
        SetPosition(position);
        return 0;
      }
      case TBM_SETRANGEMAX: {
        const int position = slider_->value();
        max_ = static_cast<LONG>(lparam);
        Apply();
        SetPosition(position);
        return 0;
      }
      case TBM_SETTICFREQ:
        tick_frequency_ = static_cast<int>(static_cast<INT_PTR>(wparam));
        Apply();
        return 0;
      case TBM_GETTICFREQ_OCU:
        return tick_frequency_;
      default:
        return Window::HandleMessage(message, wparam, lparam);
    }
  }

 private:
  // The position clamped as the trackbar does: not below the minimum, then not above the
  // maximum. Sends nothing.
  void SetPosition(LONG position) {
    if (position < min_) position = min_;
    if (position > max_) position = max_;
    const QSignalBlocker blocker(slider_);
    slider_->setValue(position);
  }

  void Apply() {
    const QSignalBlocker blocker(slider_);
    const LONG low = std::min(min_, max_);
    const LONG high = std::max(min_, max_);
    slider_->setRange(low, high);
    // A page is a fifth of the range, at least one position.
    const long long span = static_cast<long long>(high) - low;
    slider_->setPageStep(static_cast<int>(std::clamp<long long>(span / 5, 1, INT_MAX)));
    slider_->setSingleStep(1);
    const bool auto_ticks = (style() & TBS_AUTOTICKS) != 0;
    const long long interval = auto_ticks ? std::max(1, tick_frequency_) : std::max<long long>(1, span);
    slider_->setTickInterval(static_cast<int>(std::min<long long>(interval, INT_MAX)));
  }

  friend class TrackbarWidget;
  TrackbarWidget* slider_;
  LONG min_ = 0;
  LONG max_ = 100;
  int tick_frequency_ = 1;
};

void TrackbarWidget::Send(int code) {
  if (!ControlAlive(window_) || window_->destroying()) return;
  HWND self = window_->hwnd();
  HWND parent = window_->parent();
  if (!parent) return;
  const WORD position =
      (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) ? static_cast<WORD>(value()) : static_cast<WORD>(0);
  SendMessageW(parent, window_->vertical() ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, position),
               reinterpret_cast<LPARAM>(self));
}

}  // namespace

ControlCreator TrackbarCreator() { return CreatorOf<TrackbarWindow>(); }

}  // namespace platform
