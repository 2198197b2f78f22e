/*
 * Connects a C++ object to a native window and routes the window's messages to the handlers its
 * class lists. WindowProc records each message, looks for a handler through the message maps from
 * the derived class down to CWnd, and falls back to the window's own default handling. Text and
 * icon calls travel as messages through SendMessage, while placement, focus and painting act on
 * the Qt widget directly. They share m_hWnd, which SubclassWindow sets and UnsubclassWindow
 * clears; while it is null the calls do nothing or return an empty result.
 */
#include "platform/ui/wnd.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "platform/ui/native_window.h"

BOOL CMenu::AppendMenu(UINT nFlags, UINT nIDNewItem, const char* lpszNewItem) {
  m_items.push_back(Item{nFlags, nIDNewItem, lpszNewItem ? lpszNewItem : ""});
  return TRUE;
}

BOOL CMenu::ModifyMenu(UINT nPosition, UINT nFlags, UINT nIDNewItem, const char* lpszNewItem) {
  // Changes the first item with the id and leaves later duplicates alone. Separators are passed
  // over because one appended without an id has id 0, and would otherwise be overwritten by a call
  // for command 0.
  for (Item& item : m_items) {
    if ((item.flags & MF_SEPARATOR) || item.id != nPosition) continue;
    item = Item{nFlags, nIDNewItem, lpszNewItem ? lpszNewItem : ""};
    return TRUE;
  }
  return FALSE;
}

CWnd::CWnd() = default;

CWnd::~CWnd() {
  // The window may outlive this object, so its back pointer is cleared, or later messages would
  // reach a destroyed object. The comparison leaves alone a window that another object has since
  // been attached to.
  if (m_hWnd && m_hWnd->Attached() == this) m_hWnd->Attach(nullptr);
}

CWnd* CWnd::FromHandle(HWND hWnd) {
  if (!hWnd) return nullptr;
  return hWnd->Attached() ? hWnd->Attached() : hWnd->Wrapper();
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
  return m_hWnd ? m_hWnd->Send(message, wParam, lParam) : 0;
}

// ---------------------------------------------------------------------------------------------
// Dispatch

const MsgMap* CWnd::GetThisMessageMap() {
  // The root of the map chain: no entries and no base, so the walks in OnWndMsg and OnCommand stop
  // here. Both objects are static because the returned pointer is used after the call ends.
  static const MsgMapEntry entries[] = {{0, 0, 0, MsgSig::End, {}}};
  static const MsgMap map = {nullptr, entries};
  return &map;
}

const MsgMap* CWnd::GetMessageMap() const {
  return GetThisMessageMap();
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // A handler can cause another message to reach this same object before it returns. Putting the
  // outer message back afterwards lets that handler still call Default() and pass on its own
  // message, not the nested one.
  CurrentMessage saved = m_current;
  m_current = CurrentMessage{message, wParam, lParam};
  LRESULT result = 0;
  if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
  m_current = saved;
  return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  // Commands are matched by control id and notification code as well as by message, so they take a
  // separate route. OnCommand is virtual, so an override sees a command before the maps do. FALSE
  // sends it on to DefWindowProc.
  if (message == WM_COMMAND) {
    if (OnCommand(wParam, lParam)) {
      *pResult = 0;
      return TRUE;
    }
    return FALSE;
  }
  // Starts at the most derived class, and the first matching entry ends the search, so a derived
  // class's entry hides its base's entry for the same message.
  for (const MsgMap* map = GetMessageMap(); map;
       map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const MsgMapEntry* e = map->entries; e->sig != MsgSig::End; ++e) {
      if (e->message != message) continue;
      // The signature tells which member of MsgHandler was filled in; the others are null, so an
      // entry's sig and handler must agree.
      switch (e->sig) {
        case MsgSig::Paint:
          (this->*(e->handler.pfnVoid))();
          *pResult = 0;
          return TRUE;
        case MsgSig::SysCommand:
          (this->*(e->handler.pfnSysCommand))(static_cast<UINT>(wParam), lParam);
          *pResult = 0;
          return TRUE;
        case MsgSig::DropFiles:
          (this->*(e->handler.pfnDropFiles))(reinterpret_cast<HDROP>(wParam));
          *pResult = 0;
          return TRUE;
        case MsgSig::Message:
          *pResult = (this->*(e->handler.pfnMessage))(wParam, lParam);
          return TRUE;
        // This break leaves the switch only, and the scan goes on with the next entry.
        case MsgSig::Notify:
        case MsgSig::End: break;
      }
    }
  }
  return FALSE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
  // The id is in the low word and the code in the high word. A click on IDC_BROWSE (1001) arrives
  // as 0x000003E9: id 1001, code 0, which is BN_CLICKED.
  WORD id = LOWORD(wParam);
  WORD code = HIWORD(wParam);
  for (const MsgMap* map = GetMessageMap(); map;
       map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const MsgMapEntry* e = map->entries; e->sig != MsgSig::End; ++e) {
      if (e->message == WM_COMMAND && e->sig == MsgSig::Notify && e->id == id && e->code == code) {
        (this->*(e->handler.pfnVoid))();
        return TRUE;
      }
    }
  }
  return FALSE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return m_hWnd ? m_hWnd->DefProc(message, wParam, lParam) : 0;
}

LRESULT CWnd::Default() {
  // Passes on the parameters as WindowProc received them, so changes a handler made to its own
  // copies have no effect here. It is meaningful only during a dispatch, as m_current is otherwise
  // zero.
  return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam);
}

// ---------------------------------------------------------------------------------------------
// Text

void CWnd::SetWindowText(const char* text) {
  SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""));
}

int CWnd::GetWindowText(char* buffer, int maxCount) const {
  if (maxCount <= 0 || !buffer) return 0;
  // Ended before the call so that the caller has a valid empty string even when there is no window
  // to fill the buffer.
  buffer[0] = '\0';
  return static_cast<int>(
      SendMessage(WM_GETTEXT, static_cast<WPARAM>(maxCount), reinterpret_cast<LPARAM>(buffer)));
}

void CWnd::GetWindowText(CString& text) const {
  int length = GetWindowTextLength();
  // One character more than the length, for the terminator: "Start" has length 5, so 6 are
  // offered. The resize to the returned count then drops the terminator and any unused tail.
  std::string buffer(static_cast<std::size_t>(length) + 1, '\0');
  int n = GetWindowText(buffer.data(), length + 1);
  buffer.resize(static_cast<std::size_t>(n));
  text = CString(buffer);
}

int CWnd::GetWindowTextLength() const {
  return static_cast<int>(SendMessage(WM_GETTEXTLENGTH));
}

// ---------------------------------------------------------------------------------------------
// State and placement

BOOL CWnd::ShowWindow(int nCmdShow) {
  if (!m_hWnd) return FALSE;
  QWidget* w = m_hWnd->Widget();
  // isHidden() looks at the control's own state, so a control that is merely inside a hidden
  // parent still counts as visible. IsWindowVisible differs: it needs the parents to be shown too.
  BOOL wasVisible = !w->isHidden();
  // A control that hides with the focus leaves it to its window, as the toolkit would hand it
  // on to the next control (and an edit reached that way would select all its text).
  QWidget* focus = QApplication::focusWidget();
  // Has to run before the widget is hidden. The focus may also be in a child of the control, hence
  // the ancestor test. A top-level window is left out, since it would only hand the focus to
  // itself.
  if (nCmdShow == SW_HIDE && !w->isWindow() && focus && (focus == w || w->isAncestorOf(focus)))
    w->window()->setFocus(Qt::OtherFocusReason);
  w->setVisible(nCmdShow != SW_HIDE);
  return wasVisible;
}

BOOL CWnd::IsWindowVisible() const {
  return m_hWnd && m_hWnd->Widget()->isVisible();
}

BOOL CWnd::IsIconic() const {
  return m_hWnd && m_hWnd->Widget()->isMinimized();
}

CWnd* CWnd::SetFocus() {
  // Read first, because GetFocus asks Qt for the widget that has the focus at that moment.
  CWnd* previous = GetFocus();
  if (m_hWnd) m_hWnd->Widget()->setFocus(Qt::OtherFocusReason);
  return previous;
}

CWnd* CWnd::GetFocus() {
  return FromHandle(NativeWindow::FromWidget(QApplication::focusWidget()));
}

void CWnd::Invalidate(BOOL) {
  if (m_hWnd) m_hWnd->Widget()->update();
}

void CWnd::InvalidateRect(LPCRECT rect, BOOL) {
  if (!m_hWnd) return;
  // RECT stores edges and QRect takes a size: left 10 and right 30 become a width of 20. A null
  // rect means the whole widget.
  if (rect)
    m_hWnd->Widget()->update(
        QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top));
  else
    m_hWnd->Widget()->update();
}

void CWnd::UpdateWindow() {
  // repaint() paints before it returns, while the update() used by Invalidate only schedules a
  // paint for the event loop.
  if (m_hWnd) m_hWnd->Widget()->repaint();
}

int CWnd::GetDlgCtrlID() const {
  return m_hWnd ? m_hWnd->Id() : 0;
}

CWnd* CWnd::GetParent() const {
  return m_hWnd ? FromHandle(m_hWnd->Parent()) : nullptr;
}

CWnd* CWnd::GetDlgItem(int nID) const {
  // The cast gives null both for a missing window and for one that is not a dialog, so either case
  // ends in nullptr.
  auto* dialog = dynamic_cast<NativeDialog*>(m_hWnd);
  return dialog ? FromHandle(dialog->Child(static_cast<WORD>(nID))) : nullptr;
}

void CWnd::SetDlgItemText(int nID, const char* text) {
  if (CWnd* item = GetDlgItem(nID)) item->SetWindowText(text);
}

int CWnd::GetDlgItemText(int nID, CString& text) const {
  text.Empty();
  if (CWnd* item = GetDlgItem(nID)) item->GetWindowText(text);
  return text.GetLength();
}

void CWnd::GetClientRect(LPRECT rect) const {
  QSize size = m_hWnd ? m_hWnd->Widget()->size() : QSize();
  *rect = RECT{0, 0, size.width(), size.height()};
}

// The far edges are computed as left plus width, because QRect::right() is one less: left 100 and
// width 50 give right() 149, but RECT needs 150. Without a window the result is all zeros.
void CWnd::GetWindowRect(LPRECT rect) const {
  QRect r;
  if (m_hWnd) {
    QWidget* w = m_hWnd->Widget();
    r = w->isWindow() ? w->frameGeometry() : QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
  }
  *rect = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

void CWnd::MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint) {
  if (!m_hWnd) return;
  QWidget* w = m_hWnd->Widget();
  if (w->isWindow()) {
    // The caller's size includes the frame, but Qt sizes the area inside it. With a frame of 256
    // by 150 around 250 by 122 the extra is 6 by 28, so a request for 300 by 200 sets 294 by 172.
    QSize frameExtra = w->frameGeometry().size() - w->size();
    w->move(x, y);
    QSize client(nWidth - frameExtra.width(), nHeight - frameExtra.height());
    // A window of fixed size would ignore resize(), as Qt keeps it within its equal minimum and
    // maximum; setFixedSize moves both limits.
    if (w->minimumSize() == w->maximumSize())
      w->setFixedSize(client);
    else
      w->resize(client);
  } else {
    w->setGeometry(x, y, nWidth, nHeight);
  }
  if (bRepaint) w->update();
}

void CWnd::CenterWindow(CWnd* pAlternateOwner) {
  if (!m_hWnd) return;
  QWidget* w = m_hWnd->Widget();
  QWidget* owner = pAlternateOwner && pAlternateOwner->m_hWnd ? pAlternateOwner->m_hWnd->Widget()
                                                              : w->parentWidget();
  if (owner) owner = owner->window();
  QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  QRect area = screen ? screen->availableGeometry() : QRect();
  QRect over = owner ? owner->frameGeometry() : area;
  QRect frame = w->frameGeometry();
  QPoint topLeft(over.center().x() - frame.width() / 2, over.center().y() - frame.height() / 2);
  // The largest allowed x puts the right edge on the area's last pixel: for an area from 0 to 1919
  // and a frame 300 wide it is 1620. A frame 2000 wide would give -80, so the inner max raises it
  // to 0, which keeps the clamp bounds in order and the top left corner on the screen.
  if (area.isValid()) {
    topLeft.setX(std::clamp(topLeft.x(), area.left(),
                            std::max(area.left(), area.right() - frame.width() + 1)));
    topLeft.setY(std::clamp(topLeft.y(), area.top(),
                            std::max(area.top(), area.bottom() - frame.height() + 1)));
  }
  w->move(topLeft);
}

CMenu* CWnd::GetSystemMenu(BOOL bRevert) {
  auto* dialog = dynamic_cast<NativeDialog*>(m_hWnd);
  return dialog ? dialog->SystemMenu(bRevert) : nullptr;
}

void CWnd::DragAcceptFiles(BOOL bAccept) {
  if (m_hWnd) m_hWnd->Widget()->setAcceptDrops(bAccept != FALSE);
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
  return reinterpret_cast<HICON>(
      SendMessage(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(hIcon)));
}

// ---------------------------------------------------------------------------------------------
// Subclassing

BOOL CWnd::SubclassWindow(HWND hWnd) {
  // An object holds one window and a window has one object, so the call fails if either is already
  // taken. Finding this same object already attached is accepted.
  if (!hWnd || m_hWnd || (hWnd->Attached() && hWnd->Attached() != this)) return FALSE;
  hWnd->Attach(this);
  m_hWnd = hWnd;
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
  auto* dialog = pParent ? dynamic_cast<NativeDialog*>(pParent->m_hWnd) : nullptr;
  return dialog ? SubclassWindow(dialog->Child(static_cast<WORD>(nID))) : FALSE;
}

HWND CWnd::UnsubclassWindow() {
  HWND hWnd = m_hWnd;
  if (hWnd && hWnd->Attached() == this) hWnd->Attach(nullptr);
  m_hWnd = nullptr;
  return hWnd;
}
