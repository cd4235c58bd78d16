// The standard controls: push buttons, static texts, edit boxes, list boxes and trackbars,
// each a real Qt widget behind a window handle. Notifications go to the parent only for
// what the user does; the program's own messages (LB_SETCURSEL, TBM_SETPOS) send nothing.

// clang-format off
#include "platform/windows/controls_impl.h"
// clang-format on

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTimerEvent>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <vector>

#include "platform/commctrl.h"

namespace platform {
namespace {

// The longest text a Qt line edit holds.
constexpr int kEditMaximumLimit = 32767;

QWidget* ParentClient(const CreateParams& params) {
  Window* parent = Lookup(params.parent);
  return parent ? parent->client() : nullptr;
}

// Places a control's widget; it shows only when the window system shows it (WS_VISIBLE
// or ShowWindow), also inside a dialog that is not shown yet.
void Place(QWidget* widget, const CreateParams& params) {
  widget->setGeometry(params.x, params.y, std::max(0, params.width), std::max(0, params.height));
  widget->hide();
}

// True while the window behind the control is alive (not destroyed, not being destroyed).
bool Alive(const Window* window) { return window->hwnd() && Lookup(window->hwnd()) == window; }

// ---- Push buttons -------------------------------------------------------------------------

class ButtonWindow : public Window {
 public:
  ButtonWindow(const CreateParams& params, QWidget* parent) : Window(params) {
    button_ = new QPushButton(parent);
    button_->setAutoDefault(false);
    button_->setDefault((params.style & 0x0Fu) == BS_DEFPUSHBUTTON);
    button_->setFocusPolicy(Qt::StrongFocus);
    Place(button_, params);
    SetWidgets(button_);
    SetText(params.text);
    QObject::connect(button_, &QPushButton::clicked, button_, [this] {
      if (Alive(this)) NotifyParent(hwnd(), BN_CLICKED, true);
    });
  }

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
    Qt::Alignment horizontal = Qt::AlignLeft;
    if ((params.style & 0x03u) == SS_CENTER) horizontal = Qt::AlignHCenter;
    if ((params.style & 0x03u) == SS_RIGHT) horizontal = Qt::AlignRight;
    const Qt::Alignment vertical = (params.style & SS_CENTERIMAGE) ? Qt::AlignVCenter : Qt::AlignTop;
    label_->setAlignment(horizontal | vertical);
    if (params.style & WS_BORDER) label_->setFrameStyle(QFrame::Box | QFrame::Plain);
    Place(label_, params);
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
    edit_->setMaxLength(kEditDefaultLimit);
    Place(edit_, params);
    SetWidgets(edit_);
    SetText(params.text);
  }

  std::u16string Text() const override { return ToU16(edit_->text()); }
  void SetText(const std::u16string& text) override { edit_->setText(ToQString(text)); }

  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
    if (message == EM_LIMITTEXT) {
      const WPARAM limit = wparam == 0 ? kEditMaximumLimit : std::min<WPARAM>(wparam, kEditMaximumLimit);
      edit_->setMaxLength(static_cast<int>(limit));
      return 0;
    }
    return Window::HandleMessage(message, wparam, lparam);
  }

 private:
  QLineEdit* edit_;
};

// ---- List boxes ---------------------------------------------------------------------------

class ListBoxWindow;

// A change of selection the user makes (click, keys) is collected while Qt handles the
// event and reported once it is done, so that the parent reads the final selection. Only a
// selection that really changed is reported: focus alone moves Qt's current row without
// selecting anything.
class ListWidget : public QListWidget {
 public:
  ListWidget(ListBoxWindow* window, QWidget* parent) : QListWidget(parent), window_(window) {
    auto changed = [this] {
      if (!programmatic_) pending_ = true;
    };
    connect(this, &QListWidget::currentRowChanged, this, changed);
    connect(this, &QListWidget::itemSelectionChanged, this, changed);
  }

  // Runs a change the program asked for: it is not the user's.
  template <typename Fn>
  void Programmatic(Fn&& fn) {
    const bool was = programmatic_;
    programmatic_ = true;
    fn();
    programmatic_ = was;
    reported_row_ = SelectedRow();
  }

  int SelectedRow() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? -1 : row(selected.front());
  }

 protected:
  bool event(QEvent* e) override {
    const bool result = QListWidget::event(e);
    Flush();
    return result;
  }
  bool viewportEvent(QEvent* e) override {
    const bool result = QListWidget::viewportEvent(e);
    Flush();
    return result;
  }
  void mousePressEvent(QMouseEvent* e) override {
    // A click below the last item leaves the selection as it is.
    if (!itemAt(e->position().toPoint())) {
      e->accept();
      return;
    }
    QListWidget::mousePressEvent(e);
  }
  // As in a single-selection list box of the platform, the user moves the selection but never
  // clears it (Qt would let Ctrl+click or Ctrl+Space deselect the row).
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* e) const override {
    QItemSelectionModel::SelectionFlags flags = QListWidget::selectionCommand(index, e);
    if (!programmatic_ && (flags & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle))) {
      flags = index.isValid() ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::NoUpdate;
    }
    return flags;
  }

 private:
  void Flush();

  ListBoxWindow* window_;
  bool programmatic_ = false;
  bool pending_ = false;
  int reported_row_ = -1;  // the selection last reported or set by the program
};

class ListBoxWindow : public Window {
 public:
  ListBoxWindow(const CreateParams& params, QWidget* parent) : Window(params) {
    list_ = new ListWidget(this, parent);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setUniformItemSizes(true);
    list_->setFocusPolicy(Qt::StrongFocus);
    list_->setVerticalScrollBarPolicy((params.style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded
                                                                  : Qt::ScrollBarAlwaysOff);
    list_->setHorizontalScrollBarPolicy((params.style & WS_HSCROLL) ? Qt::ScrollBarAsNeeded
                                                                    : Qt::ScrollBarAlwaysOff);
    if (!(params.style & WS_BORDER)) list_->setFrameShape(QFrame::NoFrame);
    Place(list_, params);
    SetWidgets(list_);
  }

  void UserChangedSelection() {
    if (Alive(this) && (style() & LBS_NOTIFY)) NotifyParent(hwnd(), LBN_SELCHANGE, true);
  }

  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
    switch (message) {
      case LB_ADDSTRING:
        return AddString(ToQString(reinterpret_cast<LPCWSTR>(lparam)));
      case LB_RESETCONTENT:
        list_->Programmatic([this] { list_->clear(); });
        return 0;
      case LB_SETCURSEL: {
        const int index = static_cast<int>(static_cast<INT_PTR>(wparam));
        const bool valid = index >= 0 && index < list_->count();
        list_->Programmatic([this, index, valid] {
          if (valid) {
            list_->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
          } else {
            list_->clearSelection();
            list_->setCurrentRow(-1);
          }
        });
        return valid ? index : LB_ERR;
      }
      case LB_GETCURSEL:
        return list_->SelectedRow();
      case LB_GETCOUNT:
        return list_->count();
      case LB_GETTEXT: {
        QListWidgetItem* item = ItemAt(wparam);
        if (!item) return LB_ERR;
        const std::u16string text = ToU16(item->text());
        return CopyToBuffer(text, reinterpret_cast<LPWSTR>(lparam), static_cast<int>(text.size()) + 1);
      }
      case LB_GETTEXTLEN: {
        QListWidgetItem* item = ItemAt(wparam);
        return item ? static_cast<LRESULT>(item->text().size()) : LB_ERR;
      }
      default:
        return Window::HandleMessage(message, wparam, lparam);
    }
  }

 private:
  QListWidgetItem* ItemAt(WPARAM wparam) const {
    const INT_PTR index = static_cast<INT_PTR>(wparam);
    return (index >= 0 && index < list_->count()) ? list_->item(static_cast<int>(index)) : nullptr;
  }

  LRESULT AddString(const QString& text) {
    int index = list_->count();
    if (style() & LBS_SORT) {
      index = 0;
      while (index < list_->count() &&
             QString::compare(list_->item(index)->text(), text, Qt::CaseInsensitive) <= 0) {
        ++index;
      }
    }
    list_->Programmatic([this, index, &text] { list_->insertItem(index, text); });
    return index;
  }

  ListWidget* list_;
};

void ListWidget::Flush() {
  if (!pending_) return;
  pending_ = false;
  const int row = SelectedRow();
  if (row == reported_row_) return;
  reported_row_ = row;
  window_->UserChangedSelection();
}

// ---- Trackbars ----------------------------------------------------------------------------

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
    Place(slider_, params);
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
  if (!Alive(window_) || window_->destroying()) return;
  HWND self = window_->hwnd();
  HWND parent = window_->parent();
  if (!parent) return;
  const WORD position =
      (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) ? static_cast<WORD>(value()) : static_cast<WORD>(0);
  SendMessageW(parent, window_->vertical() ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, position),
               reinterpret_cast<LPARAM>(self));
}

// ---- Registration -------------------------------------------------------------------------

template <typename ControlWindow>
ControlCreator CreatorOf() {
  return [](const CreateParams& params) -> std::unique_ptr<Window> {
    QWidget* parent = ParentClient(params);
    if (!parent) return nullptr;
    return std::make_unique<ControlWindow>(params, parent);
  };
}

struct Registrar {
  Registrar() { RegisterStandardControls(); }
};
const Registrar kRegistrar;

}  // namespace

void RegisterStandardControls() {
  RegisterControlClass(WC_BUTTONW, CreatorOf<ButtonWindow>());
  RegisterControlClass(WC_STATICW, CreatorOf<StaticWindow>());
  RegisterControlClass(WC_EDITW, CreatorOf<EditWindow>());
  RegisterControlClass(WC_LISTBOXW, CreatorOf<ListBoxWindow>());
  RegisterControlClass(TRACKBAR_CLASSW, CreatorOf<TrackbarWindow>());
}

bool IsPushButton(HWND window) {
  Window* w = Lookup(window);
  if (!w || !SameClassName(w->class_name(), WC_BUTTONW)) return false;
  const DWORD type = w->style() & 0x0Fu;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

bool IsDefaultPushButton(HWND window) {
  return IsPushButton(window) && (Lookup(window)->style() & 0x0Fu) == BS_DEFPUSHBUTTON;
}

}  // namespace platform
