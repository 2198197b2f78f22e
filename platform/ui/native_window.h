// The windows behind the handles: one NativeWindow per dialog or control, holding its Qt
// widget and its class's default handling of messages. Private to the layer.
#pragma once

#include <QEvent>
#include <QPaintEvent>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/dialog_template.h"
#include "platform/ui/wnd.h"

// Lets a Qt widget find the window it belongs to.
class NativeBacked {
 public:
  NativeWindow* m_native = nullptr;
};

template <class Base>
class NativeWidget : public Base, public NativeBacked {
 public:
  template <class... Args>
  explicit NativeWidget(NativeWindow* native, Args&&... args) : Base(std::forward<Args>(args)...) {
    m_native = native;
  }
  ~NativeWidget() override { m_native = nullptr; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class NativeWindow {
 public:
  NativeWindow(NativeWindow* parent, int id, DWORD style, DWORD exStyle);
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;
  virtual ~NativeWindow();

  virtual QWidget* Widget() const = 0;
  static NativeWindow* FromWidget(QWidget* widget);

  // Through the attached object's message map, else the default handling.
  LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefProc(UINT message, WPARAM wParam, LPARAM lParam);
  // WM_COMMAND with `code` to the parent window.
  void Notify(WORD code);
  // Sends WM_PAINT; true when the default painting is to run.
  bool PaintThroughMessages();

  NativeWindow* Parent() const { return m_parent; }
  WORD Id() const { return static_cast<WORD>(m_id); }
  DWORD Style() const { return m_style; }
  DWORD ExStyle() const { return m_exStyle; }
  CWnd* Attached() const { return m_attached; }
  void Attach(CWnd* wnd) { m_attached = wnd; }
  CWnd* Wrapper();

  virtual std::string Text() const;
  virtual void SetText(const std::string& text);

 protected:
  // An object of the window's own control class, so that code may cast what GetDlgItem gives
  // to that class (CEdit, CButton ...).
  virtual std::unique_ptr<CWnd> NewWrapper() const;

 public:
  // Detaches the widget from this object before the widget is destroyed.
  void ReleaseWidget();

 private:
  NativeWindow* m_parent;
  int m_id;
  DWORD m_style;
  DWORD m_exStyle;
  CWnd* m_attached = nullptr;
  std::unique_ptr<CWnd> m_wrapper;
  bool m_defaultPaint = false;
};

template <class Base>
void NativeWidget<Base>::paintEvent(QPaintEvent* event) {
  if (!m_native || m_native->PaintThroughMessages()) Base::paintEvent(event);
}

// Base units of a dialog font: the average width of the Latin letters and the line height.
struct DlgBaseUnits {
  int cx;
  int cy;
};
DlgBaseUnits DialogBaseUnitsOf(const QFont& font);
QFont DialogFontOf(const DlgTemplate& tmpl);

class NativeDialog : public NativeWindow {
 public:
  // Builds the dialog window and its controls from `tmpl`, owned by `owner` (may be null).
  NativeDialog(const DlgTemplate& tmpl, NativeWindow* owner);
  ~NativeDialog() override;

  QWidget* Widget() const override;
  LRESULT DefProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  std::string Text() const override;
  void SetText(const std::string& text) override;

  NativeWindow* Child(WORD id) const;
  const std::vector<std::unique_ptr<NativeWindow>>& Children() const { return m_children; }
  DlgBaseUnits BaseUnits() const { return m_units; }
  CMenu* SystemMenu(BOOL revert);
  void ShowSystemMenu(const QPoint& globalPos);
  // The window menu opened from the keyboard: under the top left corner of the client area,
  // where the title bar's icon would open it.
  void ShowSystemMenuFromKeyboard();
  void FocusFirstTabStop();
  // The automatic radio buttons of the group that `child` belongs to.
  std::vector<NativeWindow*> RadioGroupOf(const NativeWindow* child) const;
  WORD DefaultButtonId() const;

  // The dialog manager's keyboard rules. Tab and Shift+Tab go from tab stop to tab stop in
  // template order; a group of automatic radio buttons is one stop, entered at its checked
  // button. The arrow keys move within the group (WS_GROUP to WS_GROUP) of `from`, and a radio
  // button they reach is checked and notifies its click. Both return false when nothing could
  // take the focus.
  bool MoveTabFocus(bool forward);
  bool MoveGroupFocus(const NativeWindow* from, bool forward);

  // The icon the window shows as its own (WM_SETICON), or null.
  HICON WindowIcon() const { return m_icon; }

 private:
  QWidget* m_widget;
  std::vector<std::unique_ptr<NativeWindow>> m_children;
  DlgBaseUnits m_units;
  CMenu m_sysMenu;
  HICON m_icon = nullptr;
  void ResetSystemMenu();
  // Index of the child that holds the keyboard focus, or -1.
  int FocusedChild() const;
  // [first, last) of the group that child `index` belongs to.
  std::pair<std::size_t, std::size_t> GroupRange(std::size_t index) const;
  bool IsAutoRadio(std::size_t index) const;
  bool CanFocus(std::size_t index) const;
};

// A control of kind `item.kind` inside `dialog`.
std::unique_ptr<NativeWindow> CreateControl(NativeDialog* dialog, const DlgItemTemplate& item,
                                            DlgBaseUnits units);

int MulDiv(int number, int numerator, int denominator);
