#include "platform/ui/app.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/ui/dialog.h"

namespace {
CWinApp* g_pApp = nullptr;             // the application object, set while it exists
std::vector<std::string> g_arguments;  // the program's arguments, set by AfxWinMain
bool g_holdingInput = false;           // AfxPumpPaintMessages is running
}  // namespace

CWinApp::CWinApp(const char* lpszAppName) : m_pszAppName(lpszAppName) {
  g_pApp = this;
}

CWinApp::~CWinApp() {
  if (g_pApp == this) g_pApp = nullptr;
}

CWinApp* AfxGetApp() {
  return g_pApp;
}

CWnd* AfxGetMainWnd() {
  return g_pApp ? g_pApp->m_pMainWnd : nullptr;
}

const std::vector<std::string>& AfxGetCommandLineArgs() {
  return g_arguments;
}

namespace {

// Input that reaches the program as posted events rather than from the window system (which
// the loop holds back itself) is taken aside while the pump runs and posted again afterwards,
// in order, so it arrives once the handler has returned.
class InputHold : public QObject {
 public:
  InputHold() { QCoreApplication::instance()->installEventFilter(this); }
  ~InputHold() override {
    QCoreApplication::instance()->removeEventFilter(this);
    for (auto& [receiver, event] : m_held) {
      if (receiver) QCoreApplication::postEvent(receiver, event.release());
    }
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!event->isInputEvent() && event->type() != QEvent::Shortcut) return false;
    m_held.emplace_back(QPointer<QObject>(watched), std::unique_ptr<QEvent>(event->clone()));
    return true;
  }

 private:
  std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> m_held;
};

}  // namespace

void AfxPumpPaintMessages(int minIntervalMs) {
  static QElapsedTimer last;
  if (g_holdingInput || !QCoreApplication::instance() ||
      (last.isValid() && last.elapsed() < minIntervalMs))
    return;
  last.start();
  g_holdingInput = true;
  {
    InputHold hold;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  g_holdingInput = false;
}

bool AfxIsHoldingInput() {
  return g_holdingInput;
}

void AfxSetToolkitLanguage(const char* code) {
  static std::unique_ptr<QTranslator> installed;
  if (installed) {
    QCoreApplication::removeTranslator(installed.get());
    installed.reset();
  }
  if (!code || !*code || std::strcmp(code, "en") == 0 || !QCoreApplication::instance()) return;
  auto translator = std::make_unique<QTranslator>();
  if (translator->load(QLocale(QString::fromLatin1(code)), QStringLiteral("qtbase"),
                       QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(translator.get()))
    installed = std::move(translator);
}

int AfxWinMain(int argc, char** argv) {
  // The toolkit takes its own options out of argv; the rest stay the system's bytes.
  QApplication application(argc, argv);
  g_arguments.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!g_pApp) return 1;
  if (g_pApp->m_pszAppName)
    QApplication::setApplicationName(QString::fromUtf8(g_pApp->m_pszAppName));
  else if (argc > 0)
    QApplication::setApplicationName(QFileInfo(QString::fromLocal8Bit(argv[0])).fileName());
  // No message loop of the application's own: the program's life is its modal dialogs.
  g_pApp->InitInstance();
  return 0;
}
