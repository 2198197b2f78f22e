/*
 * Builds dialogs from templates as Qt widgets and drives them with window messages. Qt events
 * reaching the dialog widget become Send calls, which go to the attached CWnd's WindowProc if
 * there is one and otherwise to the virtual DefProc. The default steps send further messages, so a
 * close travels as WM_SYSCOMMAND, WM_CLOSE and WM_COMMAND with IDCANCEL. Window and widget point
 * at each other; destruction cuts the widget's pointer first, and event handlers test it. The
 * template order kept in m_children decides tab stops, radio groups and id lookup.
 */
#include "platform/ui/native_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/ui/app.h"
#include "platform/ui/drop.h"
#include "platform/ui/file_names.h"
#include "platform/ui/gdi_objects.h"
#include "platform/ui/icon.h"

// The product is taken in 64 bits, so two large ints do not overflow before the division. Halves
// round away from zero: MulDiv(7, 6, 4) is (42 + 2) / 4 = 11, and MulDiv(-7, 6, 4) is -11. A zero
// denominator gives -1.
int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  long long product = static_cast<long long>(number) * numerator;
  long long half = std::abs(static_cast<long long>(denominator)) / 2;
  bool negative = (product < 0) != (denominator < 0);
  long long magnitude = (std::abs(product) + half) / std::abs(static_cast<long long>(denominator));
  return static_cast<int>(negative ? -magnitude : magnitude);
}

// ---------------------------------------------------------------------------------------------
// NativeWindow

NativeWindow::NativeWindow(NativeWindow* parent, int id, DWORD style, DWORD exStyle)
    : m_parent(parent), m_id(id), m_style(style), m_exStyle(exStyle) {}

// The attached object is not owned and may outlive the window, so it loses its handle here. It
// must still exist at this point or have been detached with Attach(nullptr).
NativeWindow::~NativeWindow() {
  if (m_attached) m_attached->m_hWnd = nullptr;
  if (m_wrapper) m_wrapper->m_hWnd = nullptr;
}

// A cross cast from the Qt side to the NativeBacked side of the same object. The result is null
// for a null widget, for a plain Qt widget and for one already released.
NativeWindow* NativeWindow::FromWidget(QWidget* widget) {
  auto* backed = dynamic_cast<NativeBacked*>(widget);
  return backed ? backed->m_native : nullptr;
}

// Made on first use, then kept, so repeated calls give the same object. The window owns it;
// callers must not delete it or keep it longer than the window.
CWnd* NativeWindow::Wrapper() {
  if (!m_wrapper) {
    m_wrapper = NewWrapper();
    m_wrapper->m_hWnd = this;
  }
  return m_wrapper.get();
}

// Widget() is virtual, so this has to run while the derived object is still whole; the base
// destructor would be too late.
void NativeWindow::ReleaseWidget() {
  if (auto* backed = dynamic_cast<NativeBacked*>(Widget())) backed->m_native = nullptr;
}

LRESULT NativeWindow::Send(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_attached) return m_attached->WindowProc(message, wParam, lParam);
  return DefProc(message, wParam, lParam);
}

// The id goes in the low word and the code in the high word: id 1001 with EN_CHANGE gives
// 0x030003E9. A window without a parent, such as a dialog, notifies nobody.
void NativeWindow::Notify(WORD code) {
  if (m_parent) m_parent->Send(WM_COMMAND, MAKEWPARAM(Id(), code), reinterpret_cast<LPARAM>(this));
}

// The flag is cleared first and set again by the default WM_PAINT handling. An attached object
// that handles the message without passing it on leaves it false, and the widget's own painting is
// skipped.
bool NativeWindow::PaintThroughMessages() {
  m_defaultPaint = false;
  Send(WM_PAINT, 0, 0);
  return m_defaultPaint;
}

std::unique_ptr<CWnd> NativeWindow::NewWrapper() const {
  return std::make_unique<CWnd>();
}

std::string NativeWindow::Text() const {
  return {};
}
void NativeWindow::SetText(const std::string&) {}

LRESULT NativeWindow::DefProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // A null pointer sets an empty text.
    case WM_SETTEXT: SetText(lParam ? reinterpret_cast<const char*>(lParam) : ""); return TRUE;
    case WM_GETTEXT: {
      // wParam is the buffer size with the terminator. Zero must be turned away, since wParam - 1
      // would wrap to a huge count. With "Hello" and a size of 4, three bytes and the terminator
      // are written and 3 is returned.
      if (wParam == 0 || lParam == 0) return 0;
      std::string text = Text();
      std::size_t n = std::min<std::size_t>(text.size(), wParam - 1);
      std::memcpy(reinterpret_cast<char*>(lParam), text.data(), n);
      reinterpret_cast<char*>(lParam)[n] = '\0';
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(Text().size());
    case WM_PAINT: m_defaultPaint = true; return 0;
    // A drop that no handler took ends here.
    case WM_DROPFILES: DragFinish(reinterpret_cast<HDROP>(wParam)); return 0;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Dialog font and units

QFont DialogFontOf(const DlgTemplate& tmpl) {
  QFont font(QString::fromUtf8(tmpl.faceName ? tmpl.faceName : ""));
  // Qt refuses point sizes of zero or less, so such a template gets 8 points.
  font.setPointSize(tmpl.pointSize > 0 ? tmpl.pointSize : 8);
  return font;
}

// The string has 52 letters, so width / 26 is twice their average width, and adding 1 before
// halving rounds it. A width of 338 gives 13, then (13 + 1) / 2 = 7.
DlgBaseUnits DialogBaseUnitsOf(const QFont& font) {
  QFontMetrics metrics(font);
  int width = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return DlgBaseUnits{(width / 26 + 1) / 2, metrics.height()};
}

// ---------------------------------------------------------------------------------------------
// The dialog window

namespace {

// One local file among the URLs is enough; dropEvent leaves out the others when it collects the
// names.
bool HasLocalFiles(const QMimeData* data) {
  if (!data || !data->hasUrls()) return false;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) return true;
  return false;
}

// Turns Qt input into messages for its NativeDialog. Once ReleaseWidget has run, m_native is null
// and events must not reach the dialog, even though the widget still exists for a moment.
class DialogWidget : public NativeWidget<QDialog> {
 public:
  DialogWidget(NativeDialog* native, QWidget* owner, Qt::WindowFlags flags)
      : NativeWidget<QDialog>(native, owner, flags) {}

  // The cast holds because the constructor accepts nothing but a NativeDialog. Callers check
  // m_native first.
  NativeDialog* Dialog() const { return static_cast<NativeDialog*>(m_native); }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (!m_native) return;
    // Keypad Enter carries KeypadModifier, so that bit must pass. Other combinations go to QWidget
    // and not to QDialog, whose own handler would act on Escape and Enter by itself.
    if (event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) {
      QWidget::keyPressEvent(event);
      return;
    }
    // Shift+F10 and the Menu key: the context menu of the control in focus where it has one
    // of its own (an edit's), else the window menu.
    bool shift = event->modifiers() & Qt::ShiftModifier;
    if (event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && shift)) {
      OpenKeyboardMenu(event->timestamp());
      return;
    }
    switch (event->key()) {
      case Qt::Key_Escape: m_native->Send(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); return;
      case Qt::Key_Return:
      case Qt::Key_Enter: {
        // A focused push button takes Enter itself; otherwise the default button's command.
        if (auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget());
            button && isAncestorOf(button)) {
          // isAncestorOf has ruled out a focused button that belongs to another window.
          button->click();
          return;
        }
        WORD id = Dialog()->DefaultButtonId();
        m_native->Send(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
        return;
      }
      default: QWidget::keyPressEvent(event);
    }
  }

  void closeEvent(QCloseEvent* event) override {
    // Qt must not close the window by itself; whether it closes is up to the handler of the
    // message sent below.
    event->ignore();
    // A close asked for while a pass lets the window repaint waits, like every other input,
    // until the handler has returned.
    if (AfxIsHoldingInput()) {
      // Tries again on the next turn of the event loop, and again while input is held. With this
      // as context object, the call is dropped if the widget is destroyed first.
      QTimer::singleShot(0, this, [this] { close(); });
      return;
    }
    if (m_native) m_native->Send(WM_SYSCOMMAND, SC_CLOSE, 0);
  }

  void contextMenuEvent(QContextMenuEvent* event) override {
    if (!m_native) return;
    if (event->reason() == QContextMenuEvent::Keyboard)
      OpenKeyboardMenu(event->timestamp());
    else
      Dialog()->ShowSystemMenu(event->globalPos());
  }

  // Tab and Shift+Tab follow the dialog manager's order, not the toolkit's focus chain.
  bool focusNextPrevChild(bool next) override {
    if (!m_native) return QDialog::focusNextPrevChild(next);
    return Dialog()->MoveTabFocus(next);
  }

 private:
  // Some window systems turn the Menu key into a context menu event as well as a key press;
  // both carry the same time stamp, and the menu opens once.
  void OpenKeyboardMenu(ulong timestamp) {
    // A zero time stamp identifies no event, so it is never treated as a repeat.
    if (timestamp != 0 && timestamp == m_keyboardMenuTime) return;
    m_keyboardMenuTime = timestamp;
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus != this && isAncestorOf(focus) &&
        (qobject_cast<QLineEdit*>(focus) || qobject_cast<QComboBox*>(focus))) {
      // The menu opens below the text cursor, or at the middle of the control when it reports no
      // valid cursor rectangle.
      QRect cursor = focus->inputMethodQuery(Qt::ImCursorRectangle).toRect();
      QPoint at =
          cursor.isValid() ? cursor.bottomLeft() : QPoint(focus->width() / 2, focus->height() / 2);
      QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, at, focus->mapToGlobal(at));
      QApplication::sendEvent(focus, &menuEvent);
      return;
    }
    Dialog()->ShowSystemMenuFromKeyboard();
  }
  ulong m_keyboardMenuTime = 0;

 protected:
  // The window system hands drags over also while a pass lets the window repaint, but a drop
  // is the user's input like a key: it is refused then, not taken and lost under the pass.
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (!AfxIsHoldingInput() && HasLocalFiles(event->mimeData()))
      event->acceptProposedAction();
    else
      event->ignore();
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    // Checked on each move as well, because input may start being held while the drag is already
    // over the window.
    if (!AfxIsHoldingInput() && HasLocalFiles(event->mimeData()))
      event->acceptProposedAction();
    else
      event->ignore();
  }
  void dropEvent(QDropEvent* event) override {
    if (!m_native || AfxIsHoldingInput() || !HasLocalFiles(event->mimeData())) {
      event->ignore();
      return;
    }
    auto* drop = new DropData;
    for (const QUrl& url : event->mimeData()->urls())
      if (url.isLocalFile()) drop->files.push_back(LocalFileBytes(url));
    event->acceptProposedAction();
    // The DropData travels as a raw pointer in wParam. Whoever handles the message takes over
    // finishing it; otherwise the default handling passes it to DragFinish.
    m_native->Send(WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
  }

  void paintEvent(QPaintEvent* event) override {
    // Runs WM_PAINT first, so the border below is drawn on top of whatever the handler painted.
    NativeWidget<QDialog>::paintEvent(event);
    // A frame without caption keeps the thin border of its style.
    if (m_native && (m_native->Style() & WS_BORDER) &&
        (m_native->Style() & WS_CAPTION) != WS_CAPTION) {
      QPainter painter(this);
      painter.setPen(palette().color(QPalette::WindowText));
      // A one pixel outline reaches one pixel beyond its rectangle's size. For a 100 by 50 widget,
      // a 99 by 49 rectangle covers pixels 0 to 99 and 0 to 49; the full size would lose the right
      // and bottom edges.
      painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
  }
};

}  // namespace

// The base gets a null parent even when there is an owner, so Notify on a dialog does not reach
// the owner. The owner serves as Qt parent and as origin of the position.
NativeDialog::NativeDialog(const DlgTemplate& tmpl, NativeWindow* owner)
    : NativeWindow(nullptr, 0, tmpl.style, tmpl.exStyle) {
  // A dialog without an owner is the application's own window (in the taskbar, transient for
  // nothing); an owned one is a dialog of its owner.
  Qt::WindowFlags flags = owner ? Qt::Dialog : Qt::Window;
  // WS_CAPTION holds the WS_BORDER bit: a caption needs both of its bits.
  if ((tmpl.style & WS_CAPTION) == WS_CAPTION) {
    // CustomizeWindowHint switches off Qt's default title bar set, leaving the buttons that the
    // style asks for.
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (tmpl.style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (tmpl.style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
    // No maximise button: a dialog keeps the size of its template.
  } else {
    flags |= Qt::FramelessWindowHint;
  }
  QWidget* ownerWidget = owner ? owner->Widget() : nullptr;
  auto* widget = new DialogWidget(this, ownerWidget, flags);
  m_widget = widget;
  // The destructor deletes the widget, so Qt must not do so on close.
  widget->setAttribute(Qt::WA_DeleteOnClose, false);
  widget->setWindowTitle(QString::fromUtf8(tmpl.caption ? tmpl.caption : ""));
  QFont font = DialogFontOf(tmpl);
  widget->setFont(font);
  if (tmpl.exStyle & WS_EX_ACCEPTFILES) widget->setAcceptDrops(true);
  // Sizes, position and controls are all scaled by these units, so they must be known before any
  // of those.
  m_units = DialogBaseUnitsOf(font);
  // Horizontal template units are quarters of the base width, vertical ones eighths of the base
  // height. With a base of 7 by 16, a 200 by 100 template becomes 350 by 200 pixels.
  widget->setFixedSize(MulDiv(tmpl.cx, m_units.cx, 4), MulDiv(tmpl.cy, m_units.cy, 8));

  // Without an absolute-position style, the template position counts from the owner's
  // client area; without an owner, from the screen.
  QPoint pos(MulDiv(tmpl.x, m_units.cx, 4), MulDiv(tmpl.y, m_units.cy, 8));
  if (ownerWidget) pos = ownerWidget->mapToGlobal(pos);
  widget->move(pos);

  QWidget* previous = nullptr;
  for (const DlgItemTemplate& item : tmpl.items) {
    auto control = CreateControl(this, item, m_units);
    QWidget* w = control->Widget();
    // Links each control that accepts Tab behind the previous one, so Qt's focus chain also
    // follows the template.
    if (w->focusPolicy() & Qt::TabFocus) {
      if (previous) QWidget::setTabOrder(previous, w);
      previous = w;
    }
    // Template order is kept here; GroupRange and MoveTabFocus depend on it.
    m_children.push_back(std::move(control));
  }
  // The widget owns the shortcut, and the connection ends with the widget, so the captured pointer
  // is not used afterwards.
  auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), widget);
  shortcut->setContext(Qt::WindowShortcut);
  QObject::connect(shortcut, &QShortcut::activated, widget,
                   [this] { ShowSystemMenuFromKeyboard(); });
  ResetSystemMenu();
}

// The order matters. Hiding and deleting the widget can raise events, so every back pointer is cut
// beforehand. Deleting the dialog widget also deletes its Qt children, and the window objects go
// last, clearing the handles of objects attached to them.
NativeDialog::~NativeDialog() {
  for (auto& child : m_children) child->ReleaseWidget();
  ReleaseWidget();
  m_widget->hide();
  delete m_widget;
  m_children.clear();
}

QWidget* NativeDialog::Widget() const {
  return m_widget;
}

std::string NativeDialog::Text() const {
  return m_widget->windowTitle().toStdString();
}
void NativeDialog::SetText(const std::string& text) {
  m_widget->setWindowTitle(QString::fromStdString(text));
}

// With duplicate ids the first in template order wins. Ids are compared as 16 bits, so a template
// id of -1 is found as 0xFFFF.
NativeWindow* NativeDialog::Child(WORD id) const {
  for (const auto& child : m_children)
    if (child->Id() == id) return child.get();
  return nullptr;
}

void NativeDialog::ResetSystemMenu() {
  m_sysMenu.RemoveAll();
  if (Style() & WS_MINIMIZEBOX) m_sysMenu.AppendMenu(MF_STRING, SC_MINIMIZE, "Mi&nimize");
  m_sysMenu.AppendMenu(MF_STRING, SC_CLOSE, "&Close");
}

// Without revert the caller gets the live menu, still owned by the dialog, and what it appends
// shows at the next opening. Reverting discards such additions and returns null.
CMenu* NativeDialog::SystemMenu(BOOL revert) {
  if (revert) {
    ResetSystemMenu();
    return nullptr;
  }
  return &m_sysMenu;
}

void NativeDialog::ShowSystemMenu(const QPoint& globalPos) {
  // Built afresh for each opening, so it reflects the current items and flags.
  QMenu menu(m_widget);
  for (const CMenu::Item& item : m_sysMenu.Items()) {
    if (item.flags & MF_SEPARATOR) {
      menu.addSeparator();
    } else {
      // The standard items are the window system's own and speak the toolkit's language, as the
      // edit menus do; what the program appends comes in its own words.
      const bool standard = item.id == SC_MINIMIZE || item.id == SC_CLOSE;
      const QString text = standard
                               ? QCoreApplication::translate("QMdiSubWindow", item.text.c_str())
                               : QString::fromStdString(item.text);
      QAction* action = menu.addAction(text);
      action->setData(item.id);
      action->setEnabled(!(item.flags & MF_GRAYED));
    }
  }
  // Blocks in its own event loop until an item is chosen; null means the menu was dismissed.
  QAction* chosen = menu.exec(globalPos);
  if (chosen) Send(WM_SYSCOMMAND, chosen->data().toUInt(), 0);
}

void NativeDialog::ShowSystemMenuFromKeyboard() {
  ShowSystemMenu(m_widget->mapToGlobal(QPoint(0, 0)));
}

// isHidden tells whether a control was hidden itself, so this works before the dialog is shown,
// when isVisible would be false for every control.
void NativeDialog::FocusFirstTabStop() {
  for (const auto& child : m_children) {
    QWidget* w = child->Widget();
    if ((child->Style() & WS_TABSTOP) && !w->isHidden() && w->isEnabled()) {
      w->setFocus(Qt::TabFocusReason);
      return;
    }
  }
}

// Goes by the widget's Qt class; the style bits are not consulted.
bool NativeDialog::IsAutoRadio(std::size_t index) const {
  return m_children[index]->Widget()->inherits("QRadioButton");
}

bool NativeDialog::CanFocus(std::size_t index) const {
  QWidget* w = m_children[index]->Widget();
  return !w->isHidden() && w->isEnabled() && w->focusPolicy() != Qt::NoFocus;
}

// The ancestor test covers composite controls, such as an editable combo box whose inner line edit
// holds the focus.
int NativeDialog::FocusedChild() const {
  QWidget* focus = QApplication::focusWidget();
  for (std::size_t i = 0; focus && i < m_children.size(); ++i) {
    QWidget* w = m_children[i]->Widget();
    if (w == focus || w->isAncestorOf(focus)) return static_cast<int>(i);
  }
  return -1;
}

// Covers all kinds of control, not just radio buttons. If controls 1 and 3 of four have WS_GROUP,
// index 2 gives {1, 3} and index 0 gives {0, 1}. The index must be valid.
std::pair<std::size_t, std::size_t> NativeDialog::GroupRange(std::size_t index) const {
  // The first control starts a group whether or not it says so.
  std::size_t first = index;
  while (first > 0 && !(m_children[first]->Style() & WS_GROUP)) --first;
  std::size_t last = index + 1;
  while (last < m_children.size() && !(m_children[last]->Style() & WS_GROUP)) ++last;
  return {first, last};
}

// Lists the stops in template order, finds where the focus stands and takes the nearest stop
// beyond it, wrapping at the ends. With stops at 0, 2 and 5, forward from 2 or 3 goes to 5, and
// from 5 to 0. Without a focused child, forward takes the first stop and backward the last.
bool NativeDialog::MoveTabFocus(bool forward) {
  // One entry per tab stop: the template index it stands at and the control it focuses.
  struct Stop {
    std::size_t index;
    std::size_t target;
  };
  std::vector<Stop> stops;
  for (std::size_t i = 0; i < m_children.size(); ++i) {
    if (IsAutoRadio(i)) {
      auto [first, last] = GroupRange(i);
      // The search ends at i at the latest, as i is itself a radio button of this group.
      std::size_t firstRadio = first;
      while (!IsAutoRadio(firstRadio)) ++firstRadio;
      if (i != firstRadio) continue;  // the group is one stop, listed at its first radio
      bool tabStop = false;
      std::optional<std::size_t> checked, usable;
      for (std::size_t j = first; j < last; ++j) {
        if (!IsAutoRadio(j)) continue;
        // WS_TABSTOP on any radio button of the group counts, even on one that cannot take the
        // focus.
        tabStop = tabStop || (m_children[j]->Style() & WS_TABSTOP);
        if (!CanFocus(j)) continue;
        if (!usable) usable = j;
        // Asks DefProc directly, so an attached object does not see the query.
        if (!checked && m_children[j]->DefProc(BM_GETCHECK, 0, 0) == BST_CHECKED) checked = j;
      }
      // The index stays at the first radio button even if a later one gets the focus, so positions
      // compare in template order.
      if (tabStop && usable) stops.push_back({i, checked ? *checked : *usable});
    } else if ((m_children[i]->Style() & WS_TABSTOP) && CanFocus(i)) {
      stops.push_back({i, i});
    }
  }
  if (stops.empty()) return false;

  // Where the focus stands: a radio button stands at its group's stop.
  int focused = FocusedChild();
  // Stays empty when the focus is on none of the children. If a radio group has no stop, the
  // button's own index is used.
  std::optional<std::size_t> at;
  if (focused >= 0) {
    auto index = static_cast<std::size_t>(focused);
    at = index;
    if (IsAutoRadio(index)) {
      auto [first, last] = GroupRange(index);
      for (const Stop& stop : stops)
        if (stop.index >= first && stop.index < last && IsAutoRadio(stop.index)) at = stop.index;
    }
  }
  const Stop* next = nullptr;
  if (forward) {
    for (const Stop& stop : stops)
      if (!at || stop.index > *at) {
        next = &stop;
        break;
      }
    if (!next) next = &stops.front();
  } else {
    for (auto it = stops.rbegin(); it != stops.rend(); ++it)
      if (!at || it->index < *at) {
        next = &*it;
        break;
      }
    if (!next) next = &stops.back();
  }
  m_children[next->target]->Widget()->setFocus(forward ? Qt::TabFocusReason
                                                       : Qt::BacktabFocusReason);
  return true;
}

// Walks the group as a ring, skipping controls that cannot take the focus. The starting control
// itself is never tried, so a group of one returns false.
bool NativeDialog::MoveGroupFocus(const NativeWindow* from, bool forward) {
  std::size_t index = 0;
  while (index < m_children.size() && m_children[index].get() != from) ++index;
  if (index == m_children.size()) return false;
  auto [first, last] = GroupRange(index);
  std::size_t count = last - first;
  for (std::size_t step = 1; step < count; ++step) {
    // Going back adds count - step, which keeps the sum from falling below zero. In a group of 4,
    // one step back from offset 0 is (0 + 3) % 4 = 3, the last control.
    std::size_t offset = (index - first + (forward ? step : count - step)) % count;
    std::size_t i = first + offset;
    if (!CanFocus(i)) continue;
    QWidget* w = m_children[i]->Widget();
    w->setFocus(Qt::OtherFocusReason);
    // An automatic radio button reached by the keyboard is checked, as if clicked.
    if (IsAutoRadio(i)) static_cast<QAbstractButton*>(w)->click();
    return true;
  }
  return false;
}

// Includes the child itself if it is a radio button, and hidden or disabled ones too. A window
// that is not a child of this dialog gives an empty list.
std::vector<NativeWindow*> NativeDialog::RadioGroupOf(const NativeWindow* child) const {
  std::size_t index = 0;
  while (index < m_children.size() && m_children[index].get() != child) ++index;
  if (index == m_children.size()) return {};
  std::size_t first = index;
  while (first > 0 && !(m_children[first]->Style() & WS_GROUP)) --first;
  std::vector<NativeWindow*> group;
  for (std::size_t i = first; i < m_children.size(); ++i) {
    if (i > first && (m_children[i]->Style() & WS_GROUP)) break;
    const NativeWindow* c = m_children[i].get();
    if (c->Widget()->inherits("QRadioButton")) group.push_back(m_children[i].get());
  }
  return group;
}

// The button kind is a value in the low four bits, so these are masked out and compared whole. The
// first match in template order wins, and IDOK stands in when there is none.
WORD NativeDialog::DefaultButtonId() const {
  for (const auto& child : m_children)
    if (child->Widget()->inherits("QPushButton") && (child->Style() & 0x0F) == BS_DEFPUSHBUTTON)
      return child->Id();
  return IDOK;
}

LRESULT NativeDialog::DefProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: return TRUE;
    case WM_SYSCOMMAND:
      // The low four bits are not part of the command: 0xF063 still counts as SC_CLOSE.
      switch (wParam & 0xFFF0) {
        // Goes through Send, so an attached object can handle WM_CLOSE itself.
        case SC_CLOSE: return Send(WM_CLOSE, 0, 0);
        case SC_MINIMIZE: m_widget->showMinimized(); return 0;
        default: return 0;
      }
    // Unless something handles this IDCANCEL, the default returns 0 and the dialog stays open.
    case WM_CLOSE: return Send(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    case WM_SETICON: {
      auto* icon = reinterpret_cast<HICON>(lParam);
      // The pointer is kept for WindowIcon() without taking ownership. Null clears the icon, and
      // wParam, big or small, makes no difference.
      m_icon = icon;
      m_widget->setWindowIcon(icon ? icon->icon : QIcon());
      return 0;
    }
    default: return NativeWindow::DefProc(message, wParam, lParam);
  }
}
