#include "app/main_dlg.h"

#include <cstdio>

#include "app/current_directory.h"
#include "app/main_dlg_batch.h"
#include "engine/drop_frame.h"
#include "engine/failure_reason.h"
#include "engine/shown_name.h"
#include "io/reg_setting.h"
#include "language/about_dlg.h"
#include "language/ui_language.h"
#include "platform/ui/app.h"
#include "platform/ui/drop.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/gdi.h"
#include "platform/ui/icon.h"
#include "platform/ui/message_box.h"
#include "res/resource_ids.h"
#include "res/string_ids.h"

namespace {

// Sent to a minimised window to ask for the image shown while it is dragged.
constexpr UINT WM_QUERYDRAGICON = 0x0037;

// How often at most a pass lets the window paint.
constexpr int kPaintIntervalMs = 33;

constexpr DWORD kBrowseFlags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ALLOWMULTISELECT |
                               OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;

// String baseId in the language in force.
CString LoadLanguageString(UINT baseId) {
  CString text;
  text.LoadString(baseId + static_cast<UINT>(theLanguage.m_nOffset));
  return text;
}

// A choice or drop of which a name holds the list's separator is refused as a whole: the
// message names the first such file.
void RefuseUnlistable(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (path.find(BATCH_SEPARATOR) == std::string::npos) continue;
    ReportFileError(path, "its name holds \"; \", which separates the names in the list");
    return;
  }
}

CString JoinList(const std::vector<std::string>& paths) {
  CString list;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    list += paths[i].c_str();
    if (i + 1 < paths.size()) list += BATCH_SEPARATOR;
  }
  return list;
}

}  // namespace

bool CanListPaths(const std::vector<std::string>& paths) {
  for (const std::string& path : paths)
    if (path.find(BATCH_SEPARATOR) != std::string::npos) return false;
  return true;
}

void ReportFileError(const std::string& name, const std::string& reason,
                     const std::string& change) {
  std::fprintf(stderr, "%s\n", ErrorLineText("sabrel", name, reason, change).c_str());
  const std::string text =
      std::string(MAINDLG_ERROR_MESSAGE) + "\n" + ShownName(name) + "\n" + reason + "; " + change;
  AfxMessageBox(text.c_str(), MB_OK | MB_ICONERROR);
}

void CMainDlgStream::OnProgress(double percent) {
  // The pass reports whole numbers from 0 to 100; anything else must not reach the cast.
  if (!(percent >= 0.0)) percent = 0.0;
  if (percent > 100.0) percent = 100.0;
  const int position = static_cast<int>(percent);
  // The pass reports every few pictures, mostly the same percentage again, and each paint is a
  // round trip to the display, which next to a pass at the speed of reading the file is not
  // small: the bar is given only a new position, and the window handles its paint and expose
  // events (the bar's new position among them) at most about 30 times a second. Where nothing
  // waits to be painted that costs nothing, and a window covered and uncovered while the bar
  // stands still (a slow file) is drawn again all the same.
  if (position != m_pDlg->m_progress.GetPos())
    m_pDlg->m_progress.SendMessage(PBM_SETPOS, static_cast<WPARAM>(position), 0);
  AfxPumpPaintMessages(kPaintIntervalMs);
}

void CMainDlgStream::OnWaiting() {
  AfxPumpPaintMessages(kPaintIntervalMs);
}

void CMainDlgStream::LabelTimeCode(CGopTimeCode& timeCode, std::uint32_t frame, double rate) {
  LabelFromFrame(timeCode, frame, rate, m_dropFrame);
}

bool CMainDlgStream::LabelsDropFrame(double rate) const {
  // As LabelTimeCode labels, so that a container's own time code is marked alike.
  return m_dropFrame && DropFramePictures(rate) != 0;
}

BEGIN_MESSAGE_MAP(CMainDlg, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_DROPFILES()
ON_MESSAGE(WM_QUERYDRAGICON, OnQueryDragIconMessage)
ON_BN_CLICKED(IDC_BROWSE, OnBrowse)
ON_BN_CLICKED(IDC_RADIO_ASK_EACH, OnRadioAskEach)
ON_BN_CLICKED(IDC_RADIO_KEEP, OnRadioKeep)
ON_BN_CLICKED(IDC_RADIO_SAME_FOR_ALL, OnRadioSameForAll)
END_MESSAGE_MAP()

CMainDlg::CMainDlg(CWnd* pParent)
    : CDialog(IDD_MAIN_DIALOG, pParent),
      m_stream(this),
      m_hIcon(AfxLoadIcon(IDR_MAINFRAME)),
      m_nStartMode(START_ASK_EACH),
      m_journal(UndoJournalFolder()) {
  m_stream.m_pJournal = &m_journal;
  // The dialog's rewrites worked before there was undo, and a home without room for a journal
  // must not stop them: they go ahead without one, and say so on stderr.
  m_stream.m_journalRequired = false;
}

CMainDlg::~CMainDlg() = default;

void CMainDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_RADIO_ASK_EACH, m_radioAskEach);
  DDX_Control(pDX, IDC_RADIO_KEEP, m_radioKeep);
  DDX_Control(pDX, IDC_RADIO_SAME_FOR_ALL, m_radioSameForAll);
  DDX_Control(pDX, IDC_PROGRESS, m_progress);
  DDX_Control(pDX, IDCANCEL, m_btnCancel);
  DDX_Control(pDX, IDOK, m_btnStart);
  DDX_Text(pDX, IDC_FILE_FIELD, m_strFileField);
  DDX_Control(pDX, IDC_FILE_COUNTER, m_staticCounter);
}

BOOL CMainDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  DragAcceptFiles(TRUE);

  CString about = LoadLanguageString(IDS_ABOUTBOX);
  if (CMenu* pSysMenu = GetSystemMenu(FALSE)) {
    if (!about.IsEmpty()) {
      pSysMenu->AppendMenu(MF_SEPARATOR);
      pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about);
    }
    // Under the About item; its text and state are set by UpdateTexts.
    pSysMenu->AppendMenu(MF_STRING | MF_GRAYED, IDM_UNDOLAST, "");
  }

  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  m_progress.ShowWindow(SW_HIDE);
  UpdateTexts();

  if (!m_startFiles.empty()) {
    TakeDroppedNames(m_startFiles);
    UpdateData(TRUE);
  }
  return TRUE;
}

void CMainDlg::UpdateTexts() {
  m_radioAskEach.SetCheck(m_nStartMode == START_ASK_EACH ? 1 : 0);
  m_radioKeep.SetCheck(m_nStartMode == START_KEEP ? 1 : 0);
  m_radioSameForAll.SetCheck(m_nStartMode == START_SAME_FOR_ALL ? 1 : 0);

  // The label in front of the file field is the first control without an id of its own.
  SetDlgItemText(IDC_STATIC, LoadLanguageString(IDS_LABEL_FILES));
  m_radioAskEach.SetWindowText(LoadLanguageString(IDS_START_ASK_EACH));
  m_radioKeep.SetWindowText(LoadLanguageString(IDS_START_KEEP));
  m_radioSameForAll.SetWindowText(LoadLanguageString(IDS_START_SAME_FOR_ALL));

  m_staticCounter.SetWindowText("--/--");
  m_staticCounter.ShowWindow(SW_HIDE);
  UpdateUndoItem();
}

void CMainDlg::UpdateUndoItem() {
  CMenu* pSysMenu = GetSystemMenu(FALSE);
  if (!pSysMenu) return;
  const UINT state = m_lastConversion.IsEmpty() ? MF_GRAYED : MF_ENABLED;
  pSysMenu->ModifyMenu(IDM_UNDOLAST, MF_BYCOMMAND | MF_STRING | state, IDM_UNDOLAST,
                       LoadLanguageString(IDS_UNDO_LAST));
}

// Start: the batch over the list. It reads m_strFileList, not the field, and never ends the
// dialog; the list is shortened by every file it takes.
void CMainDlg::OnOK() {
  CMainDlgBatchUI ui(*this);
  std::string list = m_strFileList.str();
  RunBatch(m_stream, list, m_nStartMode, ui);
  // A batch that rewrote nothing leaves the one before it to be taken back.
  if (!ui.m_converted.IsEmpty()) m_lastConversion = std::move(ui.m_converted);
  UpdateUndoItem();
}

void CMainDlg::OnUndoLastConversion() {
  if (m_lastConversion.IsEmpty()) return;
  const std::size_t total = m_lastConversion.Count();
  const CLastConversion::Outcome outcome = m_lastConversion.Undo(UndoJournalFolder());
  UpdateUndoItem();

  char done[512];
  std::snprintf(done, sizeof done, LoadLanguageString(IDS_UNDO_DONE).str().c_str(),
                static_cast<int>(outcome.undone), static_cast<int>(total));
  for (const CLastConversion::Warning& warning : outcome.warnings)
    std::fprintf(stderr, "sabrel: %s: warning: %s\n", ShownName(warning.path).c_str(),
                 warning.text.c_str());
  std::string text = done;
  if (!outcome.refused.empty()) {
    text += "\n\n" + LoadLanguageString(IDS_UNDO_NOT_DONE).str();
    for (const CLastConversion::Refused& file : outcome.refused) {
      text += "\n" + ShownName(file.path) + ": " + file.reason + "; " + file.change;
      std::fprintf(
          stderr, "%s\n",
          ErrorLineText("sabrel", file.path, "cannot undo: " + file.reason, file.change).c_str());
    }
  }
  AfxMessageBox(text.c_str(),
                MB_OK | (outcome.refused.empty() ? MB_ICONINFORMATION : MB_ICONERROR));
}

void CMainDlg::OnSysCommand(UINT nID, LPARAM lParam) {
  if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg dlgAbout(this);
    dlgAbout.DoModal();
    // A language picked in the box shows in the radio buttons and the label now.
    UpdateTexts();
  } else if ((nID & 0xFFF0) == IDM_UNDOLAST) {
    OnUndoLastConversion();
  } else {
    CDialog::OnSysCommand(nID, lParam);
  }
}

void CMainDlg::OnPaint() {
  if (IsIconic()) {
    CPaintDC dc(this);
    RECT rect;
    GetClientRect(&rect);
    int x = (rect.right - rect.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    int y = (rect.bottom - rect.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
  } else {
    CDialog::OnPaint();
  }
}

HCURSOR CMainDlg::OnQueryDragIcon() {
  return m_hIcon;
}

LRESULT CMainDlg::OnQueryDragIconMessage(WPARAM, LPARAM) {
  return reinterpret_cast<LRESULT>(OnQueryDragIcon());
}

void CMainDlg::OnBrowse() {
  // The dialog opens in the process's current folder: make that the folder of the last choice.
  char lastDirectory[257] = {};  // one spare NUL for a stored value without its own
  DWORD size = 256;
  if (ReadRegSetting(g_regLastDirectory.m_hRoot, g_regLastDirectory.m_pszSubKey,
                     g_regLastDirectory.m_pszValueName, lastDirectory, g_regLastDirectory.m_nType,
                     &size)) {
    SetCurrentDirectoryA(lastDirectory);
  }

  CString filter = LoadLanguageString(IDS_FILE_FILTER);
  // The dialog is seeded with the field as it stands: the member is refreshed only by a drop,
  // and a batch empties the field without it, so the names of a drop runs ago came back.
  UpdateData(TRUE);
  CFileDialog dlgFile(TRUE, "mp2", m_strFileField, kBrowseFlags, filter, nullptr);

  CWnd* pField = GetDlgItem(IDC_FILE_FIELD);
  CWnd* pOldFocus = pField ? pField->SetFocus() : nullptr;
  INT_PTR answer = dlgFile.DoModal();
  if (answer != IDOK) {
    // A choice that cannot reach the files exactly is refused, as a name holding the separator.
    if (answer == 0) AfxMessageBox(MAINDLG_ERROR_MESSAGE, MB_OK | MB_ICONERROR);
    if (pOldFocus) pOldFocus->SetFocus();
    return;
  }

  std::vector<std::string> paths;
  POSITION pos = dlgFile.GetStartPosition();
  while (pos) paths.push_back(dlgFile.GetNextPathName(pos).str());
  // A name holding the separator would come apart into other names when the batch splits the
  // list, and the batch would rewrite files nobody chose: refuse the choice as a whole.
  if (!CanListPaths(paths)) {
    RefuseUnlistable(paths);
    if (pOldFocus) pOldFocus->SetFocus();
    return;
  }
  CString list = JoinList(paths);
  SetDlgItemText(IDC_FILE_FIELD, list);

  // After OK the current folder is that of the chosen files. A folder too long for the buffer
  // is left out; one longer than the registry's limit is refused there and the old one stays.
  char currentDirectory[256] = {};
  GetCurrentDirectoryA(255, currentDirectory);
  if (currentDirectory[0] != '\0') {
    WriteRegSetting(g_regLastDirectory.m_hRoot, g_regLastDirectory.m_pszSubKey,
                    g_regLastDirectory.m_pszValueName, currentDirectory, g_regLastDirectory.m_nType,
                    nullptr);
  }
  m_strFileList = list;
  if (CWnd* pBrowse = GetDlgItem(IDC_BROWSE)) pBrowse->SetFocus();
}

void CMainDlg::OnDropFiles(HDROP hDrop) {
  // Every name whole, however long: a cut name would stand for another file.
  std::vector<std::string> names;
  UINT count = DragQueryFileA(hDrop, 0xFFFFFFFFu, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    UINT length = DragQueryFileA(hDrop, i, nullptr, 0);
    std::string name(static_cast<std::size_t>(length) + 1, '\0');
    name.resize(DragQueryFileA(hDrop, i, name.data(), length + 1));
    names.push_back(std::move(name));
  }
  TakeDroppedNames(names);
  DragFinish(hDrop);
  UpdateData(TRUE);
}

void CMainDlg::TakeDroppedNames(const std::vector<std::string>& names) {
  if (names.empty() || names.back().empty()) return;
  if (!CanListPaths(names)) {
    RefuseUnlistable(names);
    return;
  }
  CString list = JoinList(names);
  SetDlgItemText(IDC_FILE_FIELD, list);
  m_strFileList = list;
}

void CMainDlg::OnRadioAskEach() {
  m_nStartMode = START_ASK_EACH;
}

void CMainDlg::OnRadioKeep() {
  m_nStartMode = START_KEEP;
}

void CMainDlg::OnRadioSameForAll() {
  m_nStartMode = START_SAME_FOR_ALL;
}
