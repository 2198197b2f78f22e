// What a rewrite is about to change, recorded before the file is written, so that it can be
// taken back: the file's identity and, for every GOP header changed, the file offsets of its
// four time code bytes with their old and new values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Which file a journal belongs to: the same device and inode, and the length it had.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
};

// Four bytes a rewrite changes: a GOP header's four time code bytes, or four bytes of a
// container's own time code field (an MXF StartTimecode is two of them). In an elementary
// stream the offsets follow each other; in a program or transport stream a header can straddle
// packets, so each byte has its own offset. The journal keeps the offsets and both values of
// every byte, whatever they belong to.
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

// The rewrite pass calls Begin once before it writes anything, then Append with the changes it
// is about to make (more than once for a file with very many GOP headers), and writes only
// after Append returned true: by then the changes are on disk. End closes the journal.
class CUndoJournal {
 public:
  virtual ~CUndoJournal() = default;
  virtual bool Begin(const char* path, const FileIdentity& file) = 0;
  virtual bool Append(const GopChange* changes, std::size_t count) = 0;
  virtual void End() = 0;
  // Why the last call failed, as a clause for an error line.
  virtual std::string LastError() const = 0;
};

// ---------------------------------------------------------------------------------------------
// The journals on disk: one file per rewritten file, named after its device and inode, in
// $XDG_STATE_HOME/sabrel/ (by default ~/.local/state/sabrel/), and beside it the journal of the
// rewrite before, one generation back: a rewrite that failed or was stopped before its first
// write must not take away the undo of the one before it. Folder mode 0700, files 0600.
//
// Format, little endian: "SABRELUJ", a version byte, device, inode and size (8 bytes each), the
// file's absolute path (a 4-byte length, then the bytes), and a CRC-32 of all of that. Then
// blocks, one or more per Append: payload length and entry count (4 bytes each), the payload,
// and a CRC-32 of the eight bytes and the payload. An entry is a LEB128 number holding the
// zigzag-coded distance of its first offset from the previous entry's first offset (from 0 at a
// block's start) shifted left by one, the low bit set when the four bytes do not follow each
// other; then, if set, three numbers for the distance of each further byte from the one before;
// then the four old and the four new bytes. So a GOP header of an elementary stream costs about
// 11 to 12 bytes. A crash can only cut the last block short: it fails its length or its
// CRC and is ignored with all that follows it; the pass writes a change only after the block
// holding it is on disk.

// The folder of the journals as the environment gives it now: $XDG_STATE_HOME/sabrel when
// XDG_STATE_HOME is an absolute path (a relative one is ignored), else the home folder's
// .local/state/sabrel; always absolute. Empty when no home folder is known.
std::string ResolveUndoJournalFolder();

// The same, resolved at the first call and kept for the rest of the process, so that a later
// change of the current folder (the dialog program's Browse) cannot move it. Programs call it
// first thing at start.
const std::string& UndoJournalFolder();

// The journal file's name for a file: hex device, '-', hex inode, ".journal".
std::string UndoJournalName(const FileIdentity& file);

// The name of the journal of the rewrite before the last: hex device, '-', hex inode,
// ".previous.journal".
std::string UndoJournalPreviousName(const FileIdentity& file);

struct UndoJournalContents {
  std::string path;  // absolute, as the rewrite was given it
  FileIdentity file;
  std::vector<GopChange> changes;  // of every block written whole, in order
  std::uint64_t ignoredBytes = 0;  // a torn tail (or anything else) after the last whole block
};

// Reads a journal file. False, with a reason, when it is missing or its head is not whole; a
// torn tail is no failure.
bool ReadUndoJournal(const std::string& journalPath, UndoJournalContents* contents,
                     std::string* error);

// The journal of rewrites in a folder. Begin makes the folder, prunes it (at the first Begin
// in the folder in this process only), and opens no file yet: the journal of an earlier rewrite of
// the same file stays until this one has something to record. The first Append with changes writes
// a new journal beside it and flushes it; then the last journal of the file becomes the previous
// generation (replacing an older one) and the folder is flushed, and only then the new journal is
// renamed into its place and the folder flushed again. A last journal that could never be taken
// back (recorded for another length of the file, or not readable) is not kept, and the generation
// behind it goes too. Later Appends add blocks and flush the file. Append returns only once the
// changes are on disk. A failed Append leaves the journal as it was before the call (or, at worst,
// the last one moved to the previous generation, where undo finds it), and every later Append of
// this rewrite fails too.
class CUndoJournalFile : public CUndoJournal {
 public:
  explicit CUndoJournalFile(std::string folder);
  ~CUndoJournalFile() override;
  CUndoJournalFile(const CUndoJournalFile&) = delete;
  CUndoJournalFile& operator=(const CUndoJournalFile&) = delete;

  bool Begin(const char* path, const FileIdentity& file) override;
  bool Append(const GopChange* changes, std::size_t count) override;
  void End() override;
  std::string LastError() const override { return m_error; }

 private:
  bool Fail(const std::string& why);
  bool CreateJournal(const std::string& blocks);
  bool KeepLastAsPrevious();

  std::string m_folder;
  std::string m_path;  // of the file being rewritten, absolute
  FileIdentity m_file;
  std::string m_journal;  // path of the journal file
  int m_fd = -1;          // the journal file, once it has been written
  std::uint64_t m_length = 0;
  bool m_begun = false;
  bool m_broken = false;
  std::string m_error;
};

// Removes the journals in the folder whose file was replaced: the recorded path names another
// file now (another device or inode). A journal whose recorded path names nothing (the file
// was renamed, which undo follows by device and inode, or deleted, or lies on a drive that is
// not mounted now) goes only once it is older than 30 days by its modification time. A path
// that cannot be looked at for another reason keeps its journal. Also removes what a crash left
// of journals being written by processes that no longer run. Gives back how many files it
// removed.
std::size_t PruneUndoJournals(const std::string& folder);

struct UndoReport {
  bool ok = false;
  std::uint64_t recorded = 0;   // GOP headers in the journal
  std::uint64_t restored = 0;   // given old bytes back (in a dry run: that would be)
  std::uint64_t untouched = 0;  // already holding their old bytes: the rewrite never got there
  bool fileChanged = false;     // whether any byte of the file was written
  bool tookPrevious = false;    // the last rewrite never reached the file, so the counts and
                                // the reason are those of the rewrite before it
  std::string reason;           // why not, as a clause for an error line
};

// Takes back the last recorded rewrite of a file that reached it. Opens the file for writing (a dry
// run for reading only), takes the exclusive lock (a dry run a shared one), and checks that it is
// the file that was rewritten: the same device and inode, and the same length. Then it judges byte
// by byte: every recorded byte that holds its new value gets its old one back, one that holds
// its old value is left (an interrupted rewrite never reached it, or wrote only part of a
// header that straddles packets), and a byte whose old and new values are equal counts as
// both. A byte that holds neither was changed since, and then nothing at all is written. The
// bytes are read from the file as it is now. A successful undo flushes the file and removes
// the journal; a dry run writes and removes nothing. A header counts as restored when any of
// its bytes was given back.
//
// When the last journal finds every byte still holding its old value (that rewrite failed or
// was stopped before its first write) and a previous generation is there, the last one is
// removed (before anything is written) and the previous one is judged and taken back instead.
// A successful undo removes the generation it took back; a previous one behind it stays for a
// further undo.
UndoReport UndoRewrite(const char* path, bool dryRun, const std::string& folder);
