// What a rewrite is about to change, recorded before the file is written, so that it can be
// taken back: the file's identity and, for every byte change of the plan, the file offsets of
// its four bytes with their old and new values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/win_types.h"

// Which file a journal belongs to: the same device and inode, the length it had, and the
// inode's birth time (nanoseconds since 1970; 0 where the file system keeps none). The content
// is compared too (see the fingerprint below): a file system may give a new file the inode of
// one deleted.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint64_t birth = 0;
};

// Four bytes of the file that a rewrite changes: a GOP header's time code, or any other field a
// container keeps a time code in. In an elementary stream the offsets follow each other; in a
// program or transport stream a header can straddle packets, so each byte has its own offset.
// Nothing here knows more of them than that.
struct GopChange {
  std::uint64_t offset[4] = {};
  std::uint8_t before[4] = {};
  std::uint8_t after[4] = {};
  // Not journalled: the bits of each byte that the write sets; the others it takes from the
  // file as it is just before the write. A GOP header's are its time code bits (the marker,
  // closed_gop, broken_link and the bits that follow stay); a container field sets its own.
  std::uint8_t written[4] = {0xFF, 0xF7, 0xFF, 0x80};
  bool containerField = false;  // a container's time code field, not a GOP header
};

// How a rewrite that journalled its changes ended.
enum class UndoRunEnd {
  Completed,       // every change of the plan is written (or was right already)
  NothingWritten,  // stopped or failed before its first write: the file is as it was
  Interrupted,     // stopped or failed after its first write: some changes are written
};

// The rewrite pass calls Begin once before it writes anything, with the file it has open, then
// Append with the changes it is about to make (more than once for a file with very many), and
// writes only after Append returned true: by then the changes are on disk. End says how the run
// ended. A pass that found nothing to change calls Begin and End(Completed) alone: it may
// complete the record of an earlier run that was stopped among its writes.
class CUndoJournal {
 public:
  virtual ~CUndoJournal() = default;
  virtual bool Begin(const char* path, const FileIdentity& file, HANDLE handle) = 0;
  virtual bool Append(const GopChange* changes, std::size_t count) = 0;
  virtual void End(UndoRunEnd how) = 0;
  // Why the last call failed, as a clause for an error line.
  virtual std::string LastError() const = 0;
};

// ---------------------------------------------------------------------------------------------
// The journals on disk, in $XDG_STATE_HOME/sabrel/ (by default ~/.local/state/sabrel/), folder
// mode 0700, files 0600. Every file has a history: one journal for each rewrite that reached
// it, oldest first, each holding what it takes to go back to the state before it. A history
// keeps at most UNDO_HISTORY_REWRITES journals and UNDO_HISTORY_BYTES bytes; beyond that the
// oldest are dropped. A journal is named after the file's device and inode, its history and
// its number in it: "803-1a2b-9f8e7d6c5b4a3921-0003.journal", and ".unfinished.journal" while
// its rewrite has not completed.
//
// A rewrite that finds the last journal of its file unfinished (the run before was stopped or
// killed among its writes) continues that journal: it adds a run of its own, so that undo
// takes back both runs at once and each byte gets the value it had before the first of them.
//
// A journal is written whole to a new file, flushed, and renamed into place, so that it is
// there whole or not at all; what it held before is copied from its file, not from memory, so
// a rewrite of very many changes holds no more of them than the plan does. Format, little
// endian:
//   head   "SABRELUJ", version 2, a random nonce (8 bytes), history (8), number (4), device,
//          inode, size, birth time and fingerprint (8 each), the path (4-byte length, bytes),
//          and a CRC-32 of all of it;
//   runs   'R', start time (8), command and start (each a 2-byte length and bytes), then its
//          blocks: 'B', payload length and entry count (4 each), the payload;
//   close  'E', the number of runs (4), of blocks (4) and of entries (8).
// Every record after the head ends with a CRC-32 that starts from the CRC of the nonce, so a
// record that does not belong to this journal, a flipped bit or a torn tail is found. An entry
// is a LEB128 number holding the zigzag-coded distance of its first offset from the previous
// entry's (from 0 at a block's start) shifted left by one, the low bit set when the four bytes
// do not follow each other; then, if set, three numbers for the distance of each further byte
// from the one before; then the four old and the four new bytes: about 11 bytes a GOP header.
//
// The fingerprint is a hash of the bytes that no change of the journal touches, among the
// file's first and last 64 KiB and the 32 bytes on either side of the changed bytes (of 256
// places spread evenly over the file, where a rewrite changes more: each place costs a read).

inline constexpr std::size_t UNDO_HISTORY_REWRITES = 32;
inline constexpr std::uint64_t UNDO_HISTORY_BYTES = 64ull << 20;

// The folder of the journals as the environment gives it now: $XDG_STATE_HOME/sabrel when
// XDG_STATE_HOME is an absolute path (a relative one is ignored), else the home folder's
// .local/state/sabrel; always absolute. Empty when no home folder is known.
std::string ResolveUndoJournalFolder();

// The same, resolved at the first call and kept for the rest of the process, so that a later
// change of the current folder (the dialog program's Browse) cannot move it. Programs call it
// first thing at start.
const std::string& UndoJournalFolder();

// One run of a rewrite, as the program described it when it began.
struct UndoJournalRun {
  std::int64_t time = 0;  // seconds since 1970
  std::string command;    // "set 10:00:00:00", "keep"
  std::string start;      // the start time code, as the program labels it
  std::vector<GopChange> changes;
};

struct UndoJournalContents {
  std::string path;  // absolute, as the last run was given it: a hint, never the identity
  FileIdentity file;
  std::uint64_t fingerprint = 0;
  std::uint64_t history = 0;
  std::uint32_t number = 0;          // 1 for the first rewrite of its history
  std::vector<UndoJournalRun> runs;  // the first run first
};

// Reads a journal file. False when it is missing or not whole, with a clause that says what is
// wrong: "is damaged: block 2 (at byte 131) fails its check", "is cut short: ...", "is not
// closed: ...".
bool ReadUndoJournal(const std::string& journalPath, UndoJournalContents* contents,
                     std::string* error);

// The journal of rewrites in a folder. Begin makes the folder and prunes it (at the first Begin
// in the folder in this process only), and writes nothing yet. The first Append finds the
// file's history (by device, inode, length, birth time and fingerprint) and writes the run's
// journal, unfinished, as a new one at the end of it, or continuing the unfinished one there.
// Later Appends write it again with more changes. Append returns only once the journal is on
// disk; a failed Append leaves the journals as they were before the call, and every later
// Append of this rewrite fails too. End(Completed) marks it finished and drops the oldest
// journals of the history beyond its bounds (with a warning); End(NothingWritten) puts back
// what was there before the run; End(Interrupted) leaves the journal unfinished.
class CUndoJournalFile : public CUndoJournal {
 public:
  explicit CUndoJournalFile(std::string folder);
  ~CUndoJournalFile() override;
  CUndoJournalFile(const CUndoJournalFile&) = delete;
  CUndoJournalFile& operator=(const CUndoJournalFile&) = delete;

  bool Begin(const char* path, const FileIdentity& file, HANDLE handle) override;
  bool Append(const GopChange* changes, std::size_t count) override;
  void End(UndoRunEnd how) override;
  std::string LastError() const override { return m_error; }

  // What the next rewrites are, for `undo --list`: the command and the start time code.
  void Describe(std::string command, std::string start);
  // What the user should know of the last rewrite's journal (rewrites dropped from the
  // history), cleared by the call.
  std::vector<std::string> TakeWarnings();

 private:
  bool Fail(const std::string& why);
  bool FindPlace();
  bool WriteJournal(const GopChange* changes, std::size_t count);
  bool KeepBefore();
  void Finish();
  void KeepWithinBounds();
  void Reset();

  std::string m_folder;
  std::string m_path;  // of the file being rewritten, absolute
  FileIdentity m_file;
  HANDLE m_handle = nullptr;
  std::string m_command;
  std::string m_start;
  UndoJournalContents m_record;  // what the journal holds, this run last; no changes
  std::uint64_t m_nonce = 0;
  bool m_runWritten = false;  // the record of this run is in the journal
  std::string m_journal;      // its path
  // The journal on disk whose records the next version of it copies: none before the first
  // Append of this run, unless it continues one.
  std::string m_body;
  bool m_continued = false;  // it continues an unfinished journal
  std::string m_before;      // that journal as it was before this run, kept under another name
  bool m_begun = false;
  bool m_appended = false;
  bool m_broken = false;
  std::string m_error;
  std::vector<std::string> m_warnings;
};

// Removes journals that nothing will take back any more: what crashed writers left (of
// processes that no longer run), and every journal of a history whose file has not been seen
// for UNDO_FORGET_DAYS days (no rewrite, undo or listing of it, and no file at its recorded
// path that matches it). A file renamed or a new file under an old name removes nothing: a
// renamed file is found by its identity, wherever it is. Gives back how many files it removed.
inline constexpr int UNDO_FORGET_DAYS = 90;
std::size_t PruneUndoJournals(const std::string& folder);

// What the history of a file holds, newest first.
struct UndoHistoryStep {
  std::string journal;    // its path
  std::string damage;     // why it cannot be read ("is damaged: ..."); empty when it reads
  std::int64_t time = 0;  // of its last run
  std::string command;
  std::string start;
  std::uint64_t changes = 0;  // the places it changes: GOP headers and container fields
  std::uint64_t fields = 0;   // of them, a container's own time code fields
  bool kindsKnown = true;     // every place was told a GOP header or a container field
  std::uint32_t runs = 0;     // more than one: interrupted runs and the one that continued them
  bool finished = false;      // its last run completed
};

struct UndoHistoryReport {
  bool ok = false;
  std::string reason;  // why not, as a clause for an error line
  std::vector<UndoHistoryStep> steps;
  std::uint32_t dropped = 0;  // older rewrites dropped from the history's beginning
  std::uint32_t older = 0;    // the last steps: journals of an older version, not taken back
  std::vector<std::string> warnings;
};

// The history of a file, without writing to it: empty (and ok) when no rewrite of it is
// recorded; not ok when journals of its device and inode are there but are not of this file,
// or the last one is damaged.
UndoHistoryReport ListUndoHistory(const char* path, const std::string& folder);

struct UndoRequest {
  bool dryRun = false;
  std::uint32_t steps = 1;  // how many rewrites to take back, newest first; 0: all recorded
};

struct UndoReport {
  bool ok = false;
  bool nothingToUndo = false;   // no rewrite of the file is recorded (or none reached it)
  std::uint32_t steps = 0;      // rewrites taken back (in a dry run: would be)
  std::uint64_t recorded = 0;   // places in their journals
  std::uint64_t restored = 0;   // given old bytes back (in a dry run: would be)
  std::uint64_t untouched = 0;  // already holding their old bytes: the rewrite never got there
  // Of the places recorded and of those restored: a container's own time code fields (the
  // rest are GOP headers), read from the file around each place, where kindsKnown.
  std::uint64_t recordedFields = 0;
  std::uint64_t restoredFields = 0;
  bool kindsKnown = true;
  bool fileChanged = false;      // whether any byte of the file was written
  bool tookPrevious = false;     // the last journal never reached the file and was passed over
  bool otherFileAtPath = false;  // no journal of this file, but one names its path
  bool reachedOriginal = false;  // every recorded rewrite is taken back, back to the first
  std::uint32_t dropped = 0;     // older rewrites that the history no longer holds
  std::vector<std::string> warnings;
  std::string reason;  // why not, as a clause for an error line
};

// Takes back the last `steps` recorded rewrites of a file that reached it. Opens the file for
// writing (a dry run for reading only) and takes the exclusive lock (a dry run a shared one).
// The file must be the one rewritten: the same device, inode, length and birth time, and the
// bytes the journal did not change must match its fingerprint; otherwise it is "not the file
// that was rewritten" and nothing is written. Every journal needed is judged before anything
// is written: each must be whole, and each byte it records must hold its new value (it gets
// its old one back) or its old value (left: an interrupted rewrite never reached it, or wrote
// only part of a header that straddles packets); a byte whose old and new values are equal
// counts as both. A byte that holds neither was changed since, and then nothing at all is
// written. Then each rewrite is taken back in turn, the file flushed and its journal removed.
// A dry run writes and removes nothing. An unfinished journal that never reached the file is
// passed over (and removed). A file with no journal has nothing to undo: ok.
UndoReport UndoRewrites(const char* path, const UndoRequest& request, const std::string& folder);

// Takes back the last rewrite of a file: UndoRewrites with one step. Both programs call it.
UndoReport UndoRewrite(const char* path, bool dryRun, const std::string& folder);
