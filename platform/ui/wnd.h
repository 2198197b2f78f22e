// CWnd: the C++ object attached to a window, message dispatch through per-class message maps,
// and the window calls the dialogs make. CMenu: the window menu that GetSystemMenu gives.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/cstring.h"
#include "platform/ui/ui_types.h"

class CWnd;

// Message maps. A class that reacts to messages declares DECLARE_MESSAGE_MAP() and lists its
// handlers between BEGIN_MESSAGE_MAP(Class, Base) and END_MESSAGE_MAP(); a message that no
// entry of the class or its bases takes goes to the window's default handling.
enum class MsgSig {
  End,
  Notify,      // void ()            WM_COMMAND with a notification code and control id
  Paint,       // void ()            WM_PAINT
  SysCommand,  // void (UINT, LPARAM)
  DropFiles,   // void (HDROP)
  Message,     // LRESULT (WPARAM, LPARAM)
};

// The handler of an entry, in the member that fits its signature.
struct MsgHandler {
  void (CWnd::*pfnVoid)() = nullptr;
  void (CWnd::*pfnSysCommand)(UINT, LPARAM) = nullptr;
  void (CWnd::*pfnDropFiles)(HDROP) = nullptr;
  LRESULT (CWnd::*pfnMessage)(WPARAM, LPARAM) = nullptr;
};

struct MsgMapEntry {
  UINT message;
  WORD code;
  WORD id;
  MsgSig sig;
  MsgHandler handler;
};

struct MsgMap {
  const MsgMap* (*pfnGetBaseMap)();
  const MsgMapEntry* entries;
};

#define DECLARE_MESSAGE_MAP()               \
 protected:                                 \
  static const MsgMap* GetThisMessageMap(); \
  const MsgMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)    \
  const MsgMap* theClass::GetMessageMap() const { \
    return GetThisMessageMap();                   \
  }                                               \
  const MsgMap* theClass::GetThisMessageMap() {   \
    using ThisClass = theClass;                   \
    using TheBaseClass = baseClass;               \
    static const MsgMapEntry entries[] = {
#define END_MESSAGE_MAP()                                                \
  {                                                                      \
    0, 0, 0, MsgSig::End, {}                                             \
  }                                                                      \
  }                                                                      \
  ;                                                                      \
  static const MsgMap map = {&TheBaseClass::GetThisMessageMap, entries}; \
  return &map;                                                           \
  }

#define SABREL_NOTIFY_ENTRY(code, id, fn) \
  {WM_COMMAND,                            \
   static_cast<WORD>(code),               \
   static_cast<WORD>(id),                 \
   MsgSig::Notify,                        \
   {.pfnVoid = static_cast<void (CWnd::*)()>(&ThisClass::fn)}},
#define ON_BN_CLICKED(id, fn) SABREL_NOTIFY_ENTRY(BN_CLICKED, id, fn)
#define ON_EN_CHANGE(id, fn) SABREL_NOTIFY_ENTRY(EN_CHANGE, id, fn)
#define ON_EN_SETFOCUS(id, fn) SABREL_NOTIFY_ENTRY(EN_SETFOCUS, id, fn)
#define ON_EN_KILLFOCUS(id, fn) SABREL_NOTIFY_ENTRY(EN_KILLFOCUS, id, fn)
#define ON_CBN_SELENDOK(id, fn) SABREL_NOTIFY_ENTRY(CBN_SELENDOK, id, fn)
#define ON_WM_PAINT() \
  {WM_PAINT, 0, 0, MsgSig::Paint, {.pfnVoid = static_cast<void (CWnd::*)()>(&ThisClass::OnPaint)}},
#define ON_WM_SYSCOMMAND() \
  {WM_SYSCOMMAND,          \
   0,                      \
   0,                      \
   MsgSig::SysCommand,     \
   {.pfnSysCommand = static_cast<void (CWnd::*)(UINT, LPARAM)>(&ThisClass::OnSysCommand)}},
#define ON_WM_DROPFILES() \
  {WM_DROPFILES,          \
   0,                     \
   0,                     \
   MsgSig::DropFiles,     \
   {.pfnDropFiles = static_cast<void (CWnd::*)(HDROP)>(&ThisClass::OnDropFiles)}},
#define ON_MESSAGE(message, fn) \
  {message,                     \
   0,                           \
   0,                           \
   MsgSig::Message,             \
   {.pfnMessage = static_cast<LRESULT (CWnd::*)(WPARAM, LPARAM)>(&ThisClass::fn)}},

// The window menu. Items are shown in order; choosing one sends WM_SYSCOMMAND with its id. An
// item with MF_GRAYED is shown and cannot be chosen.
class CMenu {
 public:
  struct Item {
    UINT flags;
    UINT id;
    std::string text;
  };
  BOOL AppendMenu(UINT nFlags, UINT nIDNewItem = 0, const char* lpszNewItem = nullptr);
  // By command id (MF_BYCOMMAND): gives the item new flags (MF_GRAYED or MF_ENABLED among them),
  // id and text. FALSE when no item has that id.
  BOOL ModifyMenu(UINT nPosition, UINT nFlags, UINT nIDNewItem = 0,
                  const char* lpszNewItem = nullptr);
  const std::vector<Item>& Items() const { return m_items; }
  void RemoveAll() { m_items.clear(); }

 private:
  std::vector<Item> m_items;
};

class CWnd {
 public:
  CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;
  virtual ~CWnd();

  HWND m_hWnd = nullptr;
  HWND GetSafeHwnd() const { return m_hWnd; }
  // The object attached to the window, or a wrapper that lives as long as the window.
  static CWnd* FromHandle(HWND hWnd);

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;

  void SetWindowText(const char* text);
  int GetWindowText(char* buffer, int maxCount) const;
  void GetWindowText(CString& text) const;
  int GetWindowTextLength() const;

  BOOL ShowWindow(int nCmdShow);
  BOOL IsWindowVisible() const;
  BOOL IsIconic() const;
  CWnd* SetFocus();
  static CWnd* GetFocus();
  void Invalidate(BOOL bErase = TRUE);
  void InvalidateRect(LPCRECT rect, BOOL bErase = TRUE);
  void UpdateWindow();

  int GetDlgCtrlID() const;
  CWnd* GetParent() const;
  CWnd* GetDlgItem(int nID) const;
  void SetDlgItemText(int nID, const char* text);
  int GetDlgItemText(int nID, CString& text) const;

  void GetClientRect(LPRECT rect) const;
  // Screen coordinates of the whole window, frame included.
  void GetWindowRect(LPRECT rect) const;
  // For a top-level window, screen coordinates of its frame; for a control, its parent's
  // client coordinates.
  void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE);
  // Centres the window over its owner (or `pAlternateOwner`), kept on the screen.
  void CenterWindow(CWnd* pAlternateOwner = nullptr);

  CMenu* GetSystemMenu(BOOL bRevert);
  void DragAcceptFiles(BOOL bAccept = TRUE);
  HICON SetIcon(HICON hIcon, BOOL bBigIcon);

  BOOL SubclassWindow(HWND hWnd);
  BOOL SubclassDlgItem(UINT nID, CWnd* pParent);
  HWND UnsubclassWindow();

  // Dispatch: the message map of the object's class and its bases, then the default.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  // The default handling of the message being dispatched.
  LRESULT Default();
  void OnSysCommand(UINT nID, LPARAM lParam) {
    (void)nID;
    (void)lParam;
    Default();
  }
  void OnPaint() { Default(); }

  BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
  static const MsgMap* GetThisMessageMap();
  virtual const MsgMap* GetMessageMap() const;

 private:
  friend class NativeWindow;
  struct CurrentMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  CurrentMessage m_current{0, 0, 0};
};
