// The pieces of the undo journal that its writer, undo and pruning share: the file format, the
// fingerprint, the names on disk, and finding which history belongs to a file. Internal to io/.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "io/undo_journal.h"

// ---- format -----------------------------------------------------------------------------------

// A journal is written piece by piece: its head, the records of its runs and blocks (each
// sealed with a check seeded by the nonce's), and its closing record.
inline constexpr std::size_t UNDO_BLOCK_ENTRIES = 4096;
std::string EncodeUndoJournalHead(const UndoJournalContents& contents, std::uint64_t nonce);
std::uint32_t UndoJournalSeed(std::uint64_t nonce);
void EncodeUndoJournalRun(const UndoJournalRun& run, std::uint32_t seed, std::string* out);
// At most UNDO_BLOCK_ENTRIES changes.
void EncodeUndoJournalBlock(const GopChange* changes, std::size_t count, std::uint32_t seed,
                            std::string* out);
void EncodeUndoJournalClose(std::uint64_t runs, std::uint64_t blocks, std::uint64_t entries,
                            std::uint32_t seed, std::string* out);

// What is wrong goes to *wrong ("is damaged: ...").
bool DecodeUndoJournal(const std::string& bytes, UndoJournalContents* contents, std::string* wrong);

// A journal read record by record, every check made, without keeping its changes: where its
// records lie, for a rewrite that adds to it and for its fingerprint, in memory that does not
// grow with the changes.
struct UndoJournalBlock {
  std::uint64_t at = 0;      // where its record begins
  std::uint32_t length = 0;  // of its payload
  std::uint32_t count = 0;   // changes
};
struct UndoJournalStretch {
  std::size_t block = 0;  // where its first change lies
  std::size_t entry = 0;
};
struct UndoJournalIndex {
  UndoJournalContents contents;  // its head, and its runs without their changes
  std::uint64_t nonce = 0;
  std::uint64_t recordsAt = 0;  // where the first record after the head begins
  std::uint64_t closeAt = 0;    // where the closing record begins
  std::uint64_t entries = 0;
  std::vector<UndoJournalBlock> blocks;
  // The changes in order, cut where one touches a byte before the last byte of those before
  // it: a run records its changes in the order of the file, so there are few (one a run, and
  // one for each round of a rewrite whose fields come late), and each reads in order.
  std::vector<UndoJournalStretch> stretches;
};
// As ReadUndoJournal, with the same reasons.
bool IndexUndoJournal(const std::string& journalPath, UndoJournalIndex* index, std::string* wrong);

// Reads the head alone (path, identity, history): for looking over many journals.
bool ReadUndoJournalHead(const std::string& journalPath, UndoJournalContents* contents);

// The places a journal changes: its distinct first offsets, over all runs.
std::uint64_t CountPlaces(const UndoJournalContents& contents);

// ---- fingerprint ------------------------------------------------------------------------------

// Reads `count` bytes at `offset` of the file; false when they cannot all be read.
using UndoByteReader =
    std::function<bool(std::uint64_t offset, std::uint8_t* bytes, std::size_t count)>;

// The hash of the bytes of a file of `size` bytes that no change of the runs touches, among its
// head, its tail and the bytes around each change. False when the file cannot be read.
bool UndoFingerprint(const UndoByteReader& read, std::uint64_t size,
                     const std::vector<UndoJournalRun>& runs, std::uint64_t* fingerprint);

// The same of the changes of a journal on disk (read from it a block at a time; none when
// journalPath is empty) and `count` more.
bool UndoFingerprintOf(const UndoByteReader& read, std::uint64_t size,
                       const std::string& journalPath, const UndoJournalIndex* index,
                       const GopChange* more, std::size_t count, std::uint64_t* fingerprint);

// Reads through an open handle, straight from the file, leaving its position as it is.
UndoByteReader HandleReader(HANDLE file);

// ---- on disk ----------------------------------------------------------------------------------

struct UndoJournalName {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t history = 0;
  std::uint32_t number = 0;
  bool finished = true;
};

std::string JournalFileName(const UndoJournalName& name);
bool ParseJournalFileName(const std::string& fileName, UndoJournalName* name);

struct UndoHistoryEntry {
  std::string path;
  UndoJournalName name;
  std::time_t modified = 0;
  std::uint64_t bytes = 0;
};

// One history of one device and inode: its journals by number, the oldest first.
struct UndoHistoryFiles {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t id = 0;
  std::vector<UndoHistoryEntry> entries;
  std::time_t seen = 0;  // the newest modification time of its journals
};

// The histories in a folder: of one device and inode when `of` is given, else all. Those with
// the newest last journal first.
std::vector<UndoHistoryFiles> ListUndoHistories(const std::string& folder, const FileIdentity* of);

enum class UndoMatch { Matched, NoJournal, NotThisFile, Damaged };

struct UndoHistoryMatch {
  UndoMatch how = UndoMatch::NoJournal;
  std::size_t index = 0;       // Matched: which history
  UndoJournalContents last;    // Matched: its last journal (its runs without their changes
                               // when asked without them)
  UndoJournalIndex lastIndex;  // Matched without changes: where its records lie
  std::string reason;          // NotThisFile: why not; Damaged: the journal and what is wrong
};

// Which history belongs to the file as it is now: the newest whose last journal matches its
// length, birth time and fingerprint. A rewrite asks without the changes, which it need not
// hold.
UndoHistoryMatch MatchUndoHistory(const std::vector<UndoHistoryFiles>& histories,
                                  const FileIdentity& now, const UndoByteReader& read,
                                  bool withChanges = true);

// The newest journal of a history was seen: its file exists as recorded.
void NoteHistorySeen(const UndoHistoryFiles& history);

// The journals that an earlier version of Sabrel left for a file of this device, inode and
// length ("803-1a2b.journal" and "803-1a2b.previous.journal", of format 1), the last rewrite
// first: this version cannot take them back, but they are a rewrite recorded all the same.
struct OlderUndoJournal {
  std::string path;
  std::time_t modified = 0;
};
std::vector<OlderUndoJournal> OlderFormatJournals(const std::string& folder,
                                                  const FileIdentity& file);

// ---- files ------------------------------------------------------------------------------------

std::string SystemText(const std::string& what, int error);
bool ReadWholeFile(const std::string& path, std::string* bytes, int* error);
std::vector<std::string> FolderNames(const std::string& folder);
bool EndsWith(const std::string& text, const std::string& end);
std::string LocalTimeText(std::int64_t time);
// A random number that is never 0: a history's id, a journal's nonce.
std::uint64_t RandomNumber();
