// CMainDlg: the program's main window (template 102). The user builds the list of files by
// Browse or by dropping files, picks a start mode and presses Start. The dialog owns the stream
// that does the work, remembers the folder of the last choice and opens the About box from its
// system menu.
#pragma once

#include <string>
#include <vector>

#include "app/last_conversion.h"
#include "engine/batch.h"
#include "engine/mpeg_stream.h"
#include "io/undo_journal.h"
#include "platform/ui/button.h"
#include "platform/ui/dialog.h"
#include "platform/ui/progress_ctrl.h"
#include "platform/ui/static.h"

class CMainDlg;

// The one message the user ever sees, the same in every language.
inline constexpr const char* MAINDLG_ERROR_MESSAGE =
    "An Error has occurred while processing this file.";

// The stream of the main dialog: its progress moves the dialog's progress bar.
class CMainDlgStream : public CMpegStream {
 public:
  explicit CMainDlgStream(CMainDlg* pDlg) : m_pDlg(pDlg) {}
  // percent from 0 to 100, truncated toward zero for the bar.
  void OnProgress(double percent) override;
  // While the threads walk a large file, the window is painted as during the progress calls.
  void OnWaiting() override;
  void LabelTimeCode(CGopTimeCode& timeCode, std::uint32_t frame, double rate) override;
  bool LabelsDropFrame(double rate) const override;

  // The rewrite to come writes drop-frame labels (at the rates that have them): set where a
  // file keeps its own drop-frame time code; the starts a user enters are non-drop-frame.
  bool m_dropFrame = false;

 private:
  CMainDlg* m_pDlg;  // the dialog that holds this stream
};

class CMainDlg : public CDialog {
 public:
  explicit CMainDlg(CWnd* pParent = nullptr);
  ~CMainDlg() override;

  // Reloads the language-dependent texts and sets the check marks from the start mode; the
  // counter reads "--/--" and is hidden.
  void UpdateTexts();

  // Files given to the program when it was started; they enter the field and the list at
  // initialisation exactly as a drop of those files would. Set before DoModal.
  void SetStartFiles(std::vector<std::string> files) { m_startFiles = std::move(files); }

  CMainDlgStream m_stream;
  CProgressCtrl m_progress;
  CButton m_btnCancel;
  CButton m_btnStart;
  CString m_strFileField;  // the field's text as of the last data exchange; seeds Browse
  CButton m_radioAskEach;
  CButton m_radioKeep;
  CButton m_radioSameForAll;
  CStatic m_staticCounter;
  HICON m_hIcon;
  CString m_strFileList;  // the batch list: full paths joined by "; "; what Start processes
  std::int32_t m_nStartMode;
  // The files of the last batch that rewrote any, for "Undo last conversion".
  CLastConversion m_lastConversion;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  // Start (and Enter, Start being the default button).
  void OnOK() override;

  void OnSysCommand(UINT nID, LPARAM lParam);
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnDropFiles(HDROP hDrop);
  void OnBrowse();
  void OnRadioAskEach();
  void OnRadioKeep();
  void OnRadioSameForAll();
  // The window menu's "Undo last conversion": takes back the last batch, then says how many
  // files were given back and names the others.
  void OnUndoLastConversion();
  DECLARE_MESSAGE_MAP()

 private:
  // The batch describes each rewrite to the journal and passes on its warnings.
  friend class CMainDlgBatchUI;

  LRESULT OnQueryDragIconMessage(WPARAM wParam, LPARAM lParam);
  // A drop's names, in drop order: they replace the field and the list, unless the last one is
  // empty or one of them cannot be listed (the error message then, nothing changed).
  void TakeDroppedNames(const std::vector<std::string>& names);
  // The undo item in the language in force, greyed while there is nothing to take back.
  void UpdateUndoItem();

  std::vector<std::string> m_startFiles;
  // Where every rewrite records what it changes before it writes, so it can be taken back with
  // sabrel-cli undo.
  CUndoJournalFile m_journal;
};

// True when every path comes back whole when the batch list made of them is split again: none
// holds the separator "; ".
bool CanListPaths(const std::vector<std::string>& paths);

// The error message for one file: the sentence, then the file's name and the reason (with
// whether the file was changed, "...; file unchanged") on lines of their own, as sabrel-cli
// words them; the same line as sabrel-cli's goes to stderr, "sabrel: NAME: REASON; CHANGE".
void ReportFileError(const std::string& name, const std::string& reason,
                     const std::string& change = "file unchanged");
