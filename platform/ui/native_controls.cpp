// The control classes: edit, button, static, combo box, progress bar and up-down control,
// each a Qt widget with the default handling of its messages.
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOption>
#include <QValidator>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/ui/button.h"
#include "platform/ui/combo_box.h"
#include "platform/ui/edit.h"
#include "platform/ui/gdi_objects.h"
#include "platform/ui/icon.h"
#include "platform/ui/native_window.h"
#include "platform/ui/progress_ctrl.h"
#include "platform/ui/spin_button_ctrl.h"
#include "platform/ui/static.h"

namespace {

// The length goes along with the data, so the conversion does not look for a terminating zero.
QString FromUtf8(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// Dialog units become pixels: a horizontal unit is a quarter of the base width, a vertical one an
// eighth of the base height. With base units of 8 by 16, an item of 50 by 14 units is 100 by 28
// pixels.
QRect PixelRect(const DlgItemTemplate& item, DlgBaseUnits units) {
  return QRect(MulDiv(item.x, units.cx, 4), MulDiv(item.y, units.cy, 8),
               MulDiv(item.cx, units.cx, 4), MulDiv(item.cy, units.cy, 8));
}

// Without WS_TABSTOP the Tab key passes the control by, but a click still gives it the focus.
Qt::FocusPolicy FocusPolicyFor(DWORD style) {
  return (style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus;
}

// ---------------------------------------------------------------------------------------------
// Edit

// The text limit holds back what the user types or pastes, not text the program sets; a text
// already longer than the limit can still be shortened.
class LimitValidator : public QValidator {
 public:
  // Zero means no limit. With a limit of 5 and an old text of 8 characters, a change to 7
  // characters passes and one to 9 is refused.
  int m_limit = 0;
  int m_length = 0;  // length of the text before the change being checked
  State validate(QString& input, int&) const override {
    return (m_limit > 0 && input.size() > m_limit && input.size() > m_length) ? Invalid
                                                                              : Acceptable;
  }
};

class NativeEdit;

// The line edit on the screen. It screens typed characters and reports focus changes through
// m_native; while that is null, only the toolkit's own behaviour is left.
class EditWidget : public NativeWidget<QLineEdit> {
 public:
  using NativeWidget<QLineEdit>::NativeWidget;

 protected:
  // Keys with Ctrl or Alt, and keys whose text is not printable such as Backspace, skip the check,
  // so shortcuts and editing keys still reach the line edit.
  void keyPressEvent(QKeyEvent* event) override {
    // Digits only refuses typed characters; a paste goes through.
    if (m_native && (m_native->Style() & ES_NUMBER) &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
      const QString text = event->text();
      // One event may carry several characters; a single one that is not a digit refuses them all.
      if (!text.isEmpty() && text.at(0).isPrint() &&
          std::any_of(text.begin(), text.end(), [](QChar c) { return !c.isDigit(); })) {
        QApplication::beep();
        return;
      }
    }
    QLineEdit::keyPressEvent(event);
  }
  // One set-focus per focus gained and one kill-focus per focus lost: the toolkit may repeat
  // a focus-in when the window is activated, and a popup menu takes no focus of its own here.
  void focusInEvent(QFocusEvent* event) override {
    // The base class goes first, so the program's EN_SETFOCUS handler finds the line edit's own
    // focus handling already done.
    QLineEdit::focusInEvent(event);
    if (m_native && !m_focused && event->reason() != Qt::PopupFocusReason) {
      m_focused = true;
      m_native->Notify(EN_SETFOCUS);
    }
  }
  void focusOutEvent(QFocusEvent* event) override {
    QLineEdit::focusOutEvent(event);
    // When a popup menu takes the focus, m_focused stays true. The return from the menu therefore
    // sends no second EN_SETFOCUS.
    if (m_native && m_focused && event->reason() != Qt::PopupFocusReason) {
      m_focused = false;
      m_native->Notify(EN_KILLFOCUS);
    }
  }

 private:
  // True from the EN_SETFOCUS sent to the program until the matching EN_KILLFOCUS.
  bool m_focused = false;
};

// The edit control: messages from the program become calls on the line edit, and the line edit's
// changes become notifications. The validator is a member that the widget only points to, so it
// has to live as long as the widget can be edited.
class NativeEdit : public NativeWindow {
 public:
  std::unique_ptr<CWnd> NewWrapper() const override { return std::make_unique<CEdit>(); }
  NativeEdit(NativeDialog* dialog, const DlgItemTemplate& item)
      : NativeWindow(dialog, item.id, item.style, item.exStyle),
        m_widget(new EditWidget(this, dialog->Widget())) {
    m_widget->setValidator(&m_validator);
    m_widget->setFrame((item.style & WS_BORDER) || (item.exStyle & WS_EX_CLIENTEDGE));
    if (item.style & ES_RIGHT) m_widget->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_widget->setAcceptDrops(false);
    m_widget->setFocusPolicy(FocusPolicyFor(item.style));
    // The template's text is set before textChanged is connected, so creating the control sends no
    // EN_CHANGE.
    if (item.text && *item.text) m_widget->setText(QString::fromUtf8(item.text));
    // Runs for typed text and for text set by the program, so the validator compares the next
    // change with the current length. During SetText the notification is held back, because
    // SetText sends its own; textChanged would not fire at all for an equal text.
    QObject::connect(m_widget, &QLineEdit::textChanged, [this](const QString& text) {
      m_validator.m_length = static_cast<int>(text.size());
      if (!m_settingText) Notify(EN_CHANGE);
    });
  }
  QWidget* Widget() const override { return m_widget; }
  std::string Text() const override { return m_widget->text().toStdString(); }
  void SetText(const std::string& text) override {
    // A text set by the program empties the undo buffer (QLineEdit::setText does) and is
    // reported as one change, also when it equals the old text.
    m_settingText = true;
    m_widget->setText(FromUtf8(text));
    // As an edit control after its text is set: the caret at the start, the start in view.
    m_widget->setCursorPosition(0);
    // The flag is cleared and the caret placed before EN_CHANGE goes out, so a handler that reads
    // or changes the text meets a finished state.
    m_settingText = false;
    Notify(EN_CHANGE);
  }
  LRESULT DefProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      // A wParam of 0 lifts the limit. Text already in the control is not shortened.
      case EM_LIMITTEXT: m_validator.m_limit = static_cast<int>(wParam); return 0;
      case EM_CANUNDO: return m_widget->isUndoAvailable() ? TRUE : FALSE;
      default: return NativeWindow::DefProc(message, wParam, lParam);
    }
  }

 private:
  EditWidget* m_widget;
  LimitValidator m_validator;
  bool m_settingText = false;
};

// ---------------------------------------------------------------------------------------------
// Button

// Buttons leave the arrow keys to the dialog manager, which moves within the button's group.
template <class Base>
class ButtonWidget : public NativeWidget<Base> {
 public:
  using NativeWidget<Base>::NativeWidget;

 protected:
  // Arrow keys count only without modifiers; the keypad flag is masked out so that the keypad's
  // arrows work too. Returning at once keeps the key from the base class, which has its own way of
  // moving the focus between buttons. Without a NativeDialog as parent, the base class gets the
  // key.
  void keyPressEvent(QKeyEvent* event) override {
    auto* dialog = this->m_native ? dynamic_cast<NativeDialog*>(this->m_native->Parent()) : nullptr;
    if (dialog && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Left: dialog->MoveGroupFocus(this->m_native, false); return;
        case Qt::Key_Down:
        case Qt::Key_Right: dialog->MoveGroupFocus(this->m_native, true); return;
        default: break;
      }
    }
    Base::keyPressEvent(event);
  }
};

// Checks only itself. The toolkit calls nextCheckState before it emits clicked, so by the time
// NativeButton::OnClicked clears the rest of the group, this button is already checked.
class RadioWidget : public ButtonWidget<QRadioButton> {
 public:
  using ButtonWidget<QRadioButton>::ButtonWidget;

 protected:
  // A click always checks an automatic radio button; the group loses its other checks.
  void nextCheckState() override { setChecked(true); }
};

// The frame of a group box runs through the middle of its title's line, and the title
// interrupts it near the left end, so the first control inside keeps its distance from the line.
class GroupBoxWidget : public NativeWidget<QGroupBox> {
 public:
  using NativeWidget<QGroupBox>::NativeWidget;

 protected:
  // Paints the whole box without the base class, in a fixed order: both lines, then a patch of
  // background that interrupts them, then the title on the patch. With a font 16 pixels high the
  // shadow's top line is at y = 8 and the highlight's at y = 9.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QFontMetrics metrics(font());
    // An etched line: a shadow and, one pixel in, a highlight.
    QRect frame = rect().adjusted(0, metrics.height() / 2, -1, -1);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
    painter.setPen(palette().color(QPalette::Light));
    // The same size as the shadow's rectangle, moved one pixel right and down; its right and
    // bottom lines fall on the widget's last pixels.
    painter.drawRect(frame.adjusted(1, 1, 0, 0));
    if (title().isEmpty()) return;
    int pad = metrics.averageCharWidth() / 2;
    // The patch is half a character wider than the title on both sides. With an average character
    // width of 6 it starts at x = 8, and a title of 40 pixels gives a patch of 46.
    QRect text(metrics.averageCharWidth() + 2, 0, metrics.horizontalAdvance(title()) + 2 * pad,
               metrics.height());
    painter.fillRect(text, palette().brush(QPalette::Window));
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(text, Qt::AlignCenter | Qt::TextSingleLine, title());
  }
};

// A push button, a radio button or a group box, settled at creation. m_widget is set in all three
// cases, m_button only for the two that can be clicked, so a null m_button means that m_widget is
// a QGroupBox; the casts in Text and SetText rely on this.
class NativeButton : public NativeWindow {
 public:
  std::unique_ptr<CWnd> NewWrapper() const override { return std::make_unique<CButton>(); }
  NativeButton(NativeDialog* dialog, const DlgItemTemplate& item)
      : NativeWindow(dialog, item.id, item.style, item.exStyle), m_dialog(dialog) {
    QString text = QString::fromUtf8(item.text ? item.text : "");
    // The low four bits hold the button's type; flags such as WS_TABSTOP lie above them and must
    // be masked off before comparing. A type without a case of its own becomes a push button.
    switch (item.style & 0x0F) {
      case BS_AUTORADIOBUTTON: {
        auto* radio = new RadioWidget(this, dialog->Widget());
        // The toolkit would treat all radio buttons with the same parent as one group. A dialog
        // can hold several groups, so OnClicked does the excluding with the dialog's own grouping.
        radio->setAutoExclusive(false);
        radio->setText(text);
        m_button = radio;
        m_widget = radio;
        break;
      }
      case BS_GROUPBOX: {
        auto* box = new GroupBoxWidget(this, text, dialog->Widget());
        // The box covers the area of the controls it frames; clicks must pass through it.
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
        box->setFocusPolicy(Qt::NoFocus);
        m_widget = box;
        break;
      }
      default: {
        auto* push = new ButtonWidget<QPushButton>(this, text, dialog->Widget());
        // With auto-default on, a push button would become the default one on getting the focus;
        // here only the template's style decides.
        push->setAutoDefault(false);
        push->setDefault((item.style & 0x0F) == BS_DEFPUSHBUTTON);
        m_button = push;
        m_widget = push;
        break;
      }
    }
    if (m_button) {
      m_button->setFocusPolicy(FocusPolicyFor(item.style));
      // clicked is not emitted by setChecked, so a BM_SETCHECK from the program sends no
      // BN_CLICKED.
      QObject::connect(m_button, &QAbstractButton::clicked, [this] { OnClicked(); });
    }
  }
  QWidget* Widget() const override { return m_widget; }
  std::string Text() const override {
    if (m_button) return m_button->text().toStdString();
    return static_cast<QGroupBox*>(m_widget)->title().toStdString();
  }
  void SetText(const std::string& text) override {
    if (m_button)
      m_button->setText(FromUtf8(text));
    else
      static_cast<QGroupBox*>(m_widget)->setTitle(FromUtf8(text));
  }
  LRESULT DefProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case BM_SETCHECK:
        // Values other than BST_CHECKED clear the check, and a push button, not being checkable,
        // ignores the message. Only this button changes; the others of its group keep their state.
        if (m_button && m_button->isCheckable()) m_button->setChecked(wParam == BST_CHECKED);
        return 0;
      case BM_GETCHECK: return (m_button && m_button->isChecked()) ? BST_CHECKED : BST_UNCHECKED;
      default: return NativeWindow::DefProc(message, wParam, lParam);
    }
  }

 private:
  // Connected only when m_button is set, so it needs no null test. The other radio buttons are
  // cleared before BN_CLICKED is sent, so the program's handler can already ask for the new
  // choice.
  void OnClicked() {
    if (m_button->isCheckable()) {
      for (NativeWindow* other : m_dialog->RadioGroupOf(this))
        if (other != this) other->DefProc(BM_SETCHECK, BST_UNCHECKED, 0);
    }
    Notify(BN_CLICKED);
  }
  NativeDialog* m_dialog;
  QWidget* m_widget = nullptr;
  QAbstractButton* m_button = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Static

class NativeStatic;

class StaticWidget : public NativeWidget<QLabel> {
 public:
  using NativeWidget<QLabel>::NativeWidget;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

// Shows a text, an icon or a white rectangle, by the type in the low five bits of the style.
// Clicks arrive from StaticWidget and matter only for an icon.
class NativeStatic : public NativeWindow {
 public:
  std::unique_ptr<CWnd> NewWrapper() const override { return std::make_unique<CStatic>(); }
  NativeStatic(NativeDialog* dialog, const DlgItemTemplate& item)
      : NativeWindow(dialog, item.id, item.style, item.exStyle),
        m_dialog(dialog),
        m_widget(new StaticWidget(this, dialog->Widget())) {
    m_widget->setFocusPolicy(Qt::NoFocus);
    // Text that looks like markup is shown as written; by default a label would guess and might
    // render it as rich text.
    m_widget->setTextFormat(Qt::PlainText);
    const char* text = item.text ? item.text : "";
    switch (item.style & 0x1F) {
      // The text names the icon as '#' and a decimal number: "#32513" asks for icon 32513. With
      // another text, or when nothing is found, the label stays empty, but the control still
      // counts as an icon and Text still returns the template's text.
      case SS_ICON: {
        // An icon static takes the size of the icon.
        HICON icon =
            (text[0] == '#') ? AfxLoadIcon(static_cast<UINT>(std::atoi(text + 1))) : nullptr;
        if (icon) m_widget->setPixmap(icon->icon.pixmap(32, 32));
        m_icon = icon;
        m_iconText = text;
        m_isIcon = true;
        break;
      }
      case SS_WHITERECT: {
        QPalette palette = m_widget->palette();
        palette.setColor(QPalette::Window, Qt::white);
        m_widget->setPalette(palette);
        // A label does not fill its background by default; without this the white set in the
        // palette would not show.
        m_widget->setAutoFillBackground(true);
        break;
      }
      default: {
        m_widget->setText(QString::fromUtf8(text));
        Qt::Alignment align = (item.exStyle & WS_EX_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
        // With SS_CENTERIMAGE the text is centred vertically and not wrapped; without it the text
        // starts at the top and wraps at the width of the control.
        if (item.style & SS_CENTERIMAGE) {
          align |= Qt::AlignVCenter;
        } else {
          align |= Qt::AlignTop;
          m_widget->setWordWrap(true);
        }
        m_widget->setAlignment(align);
        break;
      }
    }
    if (item.exStyle & WS_EX_CLIENTEDGE) {
      m_widget->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      m_widget->setLineWidth(2);
    }
  }
  QWidget* Widget() const override { return m_widget; }
  bool IsIcon() const { return m_isIcon; }
  std::string Text() const override {
    return m_isIcon ? m_iconText : m_widget->text().toStdString();
  }
  // An icon ignores a new text, so m_iconText keeps naming the icon that was asked for at
  // creation.
  void SetText(const std::string& text) override {
    if (!m_isIcon) m_widget->setText(FromUtf8(text));
  }

  // The program's own icon in its window opens the window menu, as the icon of a title bar
  // does.
  void OnLeftClick() {
    // Handles can be compared because AfxLoadIcon returns the same one for the same id. Without
    // the null test, a plain text would match a dialog whose WindowIcon is null and open the menu.
    if (m_icon && m_dialog->WindowIcon() == m_icon)
      m_dialog->ShowSystemMenu(m_widget->mapToGlobal(m_widget->rect().bottomLeft()));
  }

 private:
  NativeDialog* m_dialog;
  StaticWidget* m_widget;
  std::string m_iconText;
  HICON m_icon = nullptr;
  bool m_isIcon = false;
};

// Stands after NativeStatic because it needs the complete class. The cast holds since NativeStatic
// creates these widgets and passes itself as their control. A left press ends here; other buttons
// go on to the label.
void StaticWidget::mousePressEvent(QMouseEvent* event) {
  if (m_native && event->button() == Qt::LeftButton) {
    static_cast<NativeStatic*>(m_native)->OnLeftClick();
    return;
  }
  QLabel::mousePressEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Combo box (drop-down list)

class NativeCombo : public NativeWindow {
 public:
  std::unique_ptr<CWnd> NewWrapper() const override { return std::make_unique<CComboBox>(); }
  NativeCombo(NativeDialog* dialog, const DlgItemTemplate& item)
      : NativeWindow(dialog, item.id, item.style, item.exStyle),
        m_widget(new NativeWidget<QComboBox>(this, dialog->Widget())) {
    m_widget->setEditable(false);
    m_widget->setFocusPolicy(FocusPolicyFor(item.style));
    // activated fires when the user picks an entry, also the one already selected, but not for
    // setCurrentIndex, so CB_SETCURSEL sends no notification.
    QObject::connect(m_widget, &QComboBox::activated, [this](int) { Notify(CBN_SELENDOK); });
  }
  QWidget* Widget() const override { return m_widget; }
  std::string Text() const override { return m_widget->currentText().toStdString(); }
  LRESULT DefProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    // Read as an index for all messages, though only the cases that test `valid` use it as one. An
    // index of -1 is not valid, so CB_SETCURSEL with -1 removes the selection and returns CB_ERR.
    int index = static_cast<int>(wParam);
    bool valid = index >= 0 && index < m_widget->count();
    switch (message) {
      case CB_RESETCONTENT: m_widget->clear(); return 0;
      case CB_ADDSTRING:
        m_widget->addItem(QString::fromUtf8(reinterpret_cast<const char*>(lParam)));
        // The entry was added at the end, so its index is the new count less one: 0 for the first.
        return m_widget->count() - 1;
      case CB_SETITEMDATA:
        if (!valid) return CB_ERR;
        // Stored as an unsigned number of the type that CB_GETITEMDATA reads back. An entry that
        // was never given data yields 0.
        m_widget->setItemData(index, QVariant::fromValue<qulonglong>(static_cast<DWORD>(lParam)));
        return 0;
      case CB_GETITEMDATA:
        if (!valid) return CB_ERR;
        return static_cast<LRESULT>(m_widget->itemData(index).toULongLong());
      case CB_GETCOUNT: return m_widget->count();
      case CB_SETCURSEL:
        m_widget->setCurrentIndex(valid ? index : -1);
        return valid ? index : CB_ERR;
      case CB_GETCURSEL: return m_widget->currentIndex() < 0 ? CB_ERR : m_widget->currentIndex();
      case CB_GETLBTEXTLEN:
        if (!valid) return CB_ERR;
        // The length is in UTF-8 bytes, not characters, and leaves out the terminating zero: an
        // "é" counts as 2.
        return static_cast<LRESULT>(m_widget->itemText(index).toStdString().size());
      case CB_GETLBTEXT: {
        if (!valid) return CB_ERR;
        std::string text = m_widget->itemText(index).toStdString();
        // The terminating zero is copied too. The message carries no buffer size, so the caller
        // must provide the length from CB_GETLBTEXTLEN plus one byte.
        std::memcpy(reinterpret_cast<char*>(lParam), text.c_str(), text.size() + 1);
        return static_cast<LRESULT>(text.size());
      }
      default: return NativeWindow::DefProc(message, wParam, lParam);
    }
  }

 private:
  NativeWidget<QComboBox>* m_widget;
};

// ---------------------------------------------------------------------------------------------
// Progress bar

class NativeProgress : public NativeWindow {
 public:
  std::unique_ptr<CWnd> NewWrapper() const override { return std::make_unique<CProgressCtrl>(); }
  NativeProgress(NativeDialog* dialog, const DlgItemTemplate& item)
      : NativeWindow(dialog, item.id, item.style, item.exStyle),
        m_widget(new NativeWidget<QProgressBar>(this, dialog->Widget())) {
    m_widget->setTextVisible(false);
    m_widget->setRange(0, 100);
    m_widget->setValue(0);
    m_widget->setFocusPolicy(Qt::NoFocus);
  }
  QWidget* Widget() const override { return m_widget; }
  LRESULT DefProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case PBM_SETRANGE32: {
        // The old range has to be read before setRange replaces it. It is packed with the minimum
        // in the low word and the maximum in the high word: 0 to 100 gives 100 * 65536 = 6553600.
        LRESULT previous = MAKELPARAM(static_cast<WORD>(m_widget->minimum()),
                                      static_cast<WORD>(m_widget->maximum()));
        m_widget->setRange(static_cast<int>(wParam), static_cast<int>(lParam));
        return previous;
      }
      case PBM_SETPOS: {
        int previous = m_widget->value();
        // QProgressBar ignores a value outside its range; clamped, 120 in a range of 0 to 100
        // shows a full bar.
        int pos = std::clamp(static_cast<int>(wParam), m_widget->minimum(), m_widget->maximum());
        // The toolkit would paint a new position at once; it is painted with the next batch of
        // paint events instead (a pass lets those through at most about 30 times a second).
        m_widget->setUpdatesEnabled(false);
        m_widget->setValue(pos);
        m_widget->setUpdatesEnabled(true);
        return previous;
      }
      case PBM_GETPOS: return m_widget->value();
      default: return NativeWindow::DefProc(message, wParam, lParam);
    }
  }

 private:
  NativeWidget<QProgressBar>* m_widget;
};

// ---------------------------------------------------------------------------------------------
// Up-down control

class NativeUpDown;

// Draws the two arrows and collects the input: mouse presses on itself and, as an event filter,
// key presses in the buddy. Both end in NativeUpDown::Step.
class UpDownWidget : public NativeWidget<QWidget> {
 public:
  UpDownWidget(NativeUpDown* native, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

class NativeUpDown : public NativeWindow {
 public:
  std::unique_ptr<CWnd> NewWrapper() const override { return std::make_unique<CSpinButtonCtrl>(); }
  NativeUpDown(NativeDialog* dialog, const DlgItemTemplate& item)
      : NativeWindow(dialog, item.id, item.style, item.exStyle),
        m_widget(new UpDownWidget(this, dialog->Widget())) {
    m_widget->setFocusPolicy(Qt::NoFocus);
  }
  QWidget* Widget() const override { return m_widget; }

  // One step up (+1) or down (-1) within the range, without wrapping. With UDS_SETBUDDYINT
  // the value is read from the buddy's text and the new value written back as decimal text.
  void Step(int delta) {
    // The control's own position counts when there is no buddy, when UDS_SETBUDDYINT is not set or
    // when the buddy's text does not begin with a number.
    int value = m_pos;
    bool parsed = false;
    if (m_buddy && (Style() & UDS_SETBUDDYINT)) {
      int v = 0;
      // Leading blanks and anything after the number are accepted: " 12 px" reads as 12. An empty
      // text or "abc" leaves `parsed` false.
      if (std::sscanf(m_buddy->Text().c_str(), "%d", &v) == 1) {
        value = v;
        parsed = true;
      }
    }
    // The range may run backwards, and "up" means towards m_upper. With m_lower 10 and m_upper 0,
    // a step up from 5 gives 4; std::clamp still needs its bounds in rising order.
    int low = std::min(m_lower, m_upper);
    int high = std::max(m_lower, m_upper);
    // The value is brought into the range before the step. In a range of 0 to 10, a buddy text of
    // 50 becomes 10 on a step up and 9 on a step down.
    int current = std::clamp(value, low, high);
    int next = std::clamp(current + (m_lower <= m_upper ? delta : -delta), low, high);
    m_pos = next;
    // At the end of the range the value stays the same and the buddy's text is left alone, which
    // spares the program a change notification. A text that could not be read is replaced in any
    // case.
    if (m_buddy && (Style() & UDS_SETBUDDYINT) && (!parsed || next != value)) {
      // A 32-bit int needs at most 11 characters, sign included, and the terminating zero.
      char text[16];
      std::snprintf(text, sizeof text, "%d", next);
      m_buddy->Send(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
    }
  }
  // Moves the key filter from the old buddy to the new one; a null buddy just detaches. The filter
  // is removed without asking for the style, as removing one that was not installed has no effect.
  void SetBuddy(NativeWindow* buddy) {
    if (m_buddy && m_buddy->Widget()) m_buddy->Widget()->removeEventFilter(m_widget);
    m_buddy = buddy;
    if (m_buddy && (Style() & UDS_ARROWKEYS)) m_buddy->Widget()->installEventFilter(m_widget);
  }

  LRESULT DefProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      // The upper limit is in the low word and the lower limit in the high word. The casts to
      // short bring back negative limits: 0xFFFF is -1. The position is left as it is until the
      // next Step clamps it.
      case UDM_SETRANGE:
        m_upper = static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam)));
        m_lower = static_cast<short>(HIWORD(static_cast<std::uintptr_t>(lParam)));
        return 0;
      case UDM_GETRANGE: return MAKELPARAM(static_cast<WORD>(m_upper), static_cast<WORD>(m_lower));
      case UDM_SETBUDDY: {
        // Taken before SetBuddy overwrites it, since the message answers with the former buddy.
        NativeWindow* previous = m_buddy;
        SetBuddy(reinterpret_cast<HWND>(wParam));
        return reinterpret_cast<LRESULT>(previous);
      }
      case UDM_GETBUDDY: return reinterpret_cast<LRESULT>(m_buddy);
      default: return NativeWindow::DefProc(message, wParam, lParam);
    }
  }

 private:
  UpDownWidget* m_widget;
  // Not owned. Without a buddy, Step only moves m_pos.
  NativeWindow* m_buddy = nullptr;
  int m_lower = 0;
  int m_upper = 0;  // a new up-down control has an empty range
  // The result of the last Step. With UDS_SETBUDDYINT a readable number in the buddy goes before
  // it, so what the user typed there counts.
  int m_pos = 0;
};

UpDownWidget::UpDownWidget(NativeUpDown* native, QWidget* parent)
    : NativeWidget<QWidget>(native, parent) {}

// The lower half takes the odd pixel: a height of 15 is split into 7 and 8.
void UpDownWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  int half = height() / 2;
  const QRect halves[2] = {QRect(0, 0, width(), half), QRect(0, half, width(), height() - half)};
  for (int i = 0; i < 2; ++i) {
    QStyleOptionButton button;
    button.initFrom(this);
    button.rect = halves[i];
    style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &button, &painter, this);
    QStyleOption arrow;
    arrow.initFrom(this);
    arrow.rect = halves[i].adjusted(2, 1, -2, -1);
    style()->drawPrimitive(i == 0 ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown,
                           &arrow, &painter, this);
  }
}

void UpDownWidget::mousePressEvent(QMouseEvent* event) {
  if (!m_native || event->button() != Qt::LeftButton) return;
  // Divides the height as paintEvent does, so the arrow that was pressed is the one that acts:
  // with a height of 15, y below 7 steps up and the rest steps down.
  static_cast<NativeUpDown*>(m_native)->Step(event->position().y() < height() / 2 ? +1 : -1);
}

// Sees the buddy's events before the buddy does. Returning true uses up a plain Up or Down key;
// other keys, and arrows with Shift, Ctrl or Alt, go on to the buddy.
bool UpDownWidget::eventFilter(QObject* watched, QEvent* event) {
  if (m_native && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
      if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
        static_cast<NativeUpDown*>(m_native)->Step(key->key() == Qt::Key_Up ? +1 : -1);
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace

// Makes the control for a template item, then places it and sets its state. The caller owns the
// returned object, while its widget is a child of the dialog's widget. The kind must be one of
// those in the switch, as the control is used right after it.
std::unique_ptr<NativeWindow> CreateControl(NativeDialog* dialog, const DlgItemTemplate& item,
                                            DlgBaseUnits units) {
  std::unique_ptr<NativeWindow> control;
  switch (item.kind) {
    case DlgItemKind::Button: control = std::make_unique<NativeButton>(dialog, item); break;
    case DlgItemKind::Edit: control = std::make_unique<NativeEdit>(dialog, item); break;
    case DlgItemKind::Static: control = std::make_unique<NativeStatic>(dialog, item); break;
    case DlgItemKind::ComboBox: control = std::make_unique<NativeCombo>(dialog, item); break;
    case DlgItemKind::Progress: control = std::make_unique<NativeProgress>(dialog, item); break;
    case DlgItemKind::UpDown: control = std::make_unique<NativeUpDown>(dialog, item); break;
  }
  QWidget* w = control->Widget();
  QRect rect = PixelRect(item, units);
  if (item.kind == DlgItemKind::ComboBox) {
    // The height in the template is that of the open list; the closed box is one line high.
    rect.setHeight(w->sizeHint().height());
  } else if (auto* label = dynamic_cast<NativeStatic*>(control.get()); label && label->IsIcon()) {
    // The size of the pixmap that NativeStatic asks for, whatever size the template gives.
    rect.setSize(QSize(32, 32));
  }
  w->setGeometry(rect);
  if (item.style & WS_DISABLED) w->setEnabled(false);
  // Set explicitly for hidden items too: the toolkit shows children together with their parent
  // unless they were hidden by a call.
  w->setVisible(!item.hidden);
  // A group box goes beneath its siblings, so the background patch behind its title cannot cover
  // controls created before it.
  if (item.kind == DlgItemKind::Button && (item.style & 0x0F) == BS_GROUPBOX) w->lower();
  return control;
}
