// The list box: a single-selection Qt list behind the window handle. It tells its parent
// (LBS_NOTIFY) when the user changes the selection, and at the release of every click on an
// item (also the selected one), never for the program's own messages. With the focus it draws
// the focus rectangle around its current item.

#include <QListWidget>
#include <QMouseEvent>

#include "platform/windows/control_window.h"

namespace platform {
namespace {

class ListBoxWindow;

// A change of selection the user makes (click, keys) is collected while Qt handles the
// event and reported once it is done, so that the parent reads the final selection. A click
// with the left button on an item reports once, when the button is released, whether or not
// the selection changed. Keys report only a selection that really changed: focus alone moves
// Qt's current row without selecting anything.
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
  // The viewport's paint: the items, then the focus rectangle around the current item (the
  // first line of an empty list) across the list's width.
  void paintEvent(QPaintEvent* e) override {
    QListWidget::paintEvent(e);
    if (!hasFocus()) return;
    QRect line(0, 0, viewport()->width(), fontMetrics().height() + 2);
    if (QListWidgetItem* item = currentItem()) {
      const QRect at = visualItemRect(item);
      line = QRect(0, at.top(), viewport()->width(), at.height());
    }
    DrawFocusRectangle(viewport(), line, palette().color(QPalette::WindowText));
  }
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
    if (e->button() == Qt::LeftButton) clicking_ = true;
    QListWidget::mousePressEvent(e);
  }
  // The second press of a double click.
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && itemAt(e->position().toPoint())) clicking_ = true;
    QListWidget::mouseDoubleClickEvent(e);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    QListWidget::mouseReleaseEvent(e);
    if (clicking_ && e->button() == Qt::LeftButton) {
      clicking_ = false;
      clicked_ = true;
    }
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
  bool clicking_ = false;  // the left button went down on an item and is still down
  bool clicked_ = false;   // ... and has been released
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
    PlaceControl(list_, params);
    SetWidgets(list_);
  }

  void UserChangedSelection() {
    if (ControlAlive(this) && (style() & LBS_NOTIFY)) NotifyParent(hwnd(), LBN_SELCHANGE, true);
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
  if (clicking_) return;  // reported at the release
  const bool clicked = clicked_;
  clicked_ = false;
  if (!pending_ && !clicked) return;
  pending_ = false;
  const int row = SelectedRow();
  if (row == reported_row_ && !clicked) return;
  reported_row_ = row;
  window_->UserChangedSelection();
}

}  // namespace

ControlCreator ListBoxCreator() { return CreatorOf<ListBoxWindow>(); }

}  // namespace platform
