/*
 * Keeps the changes made to a file's GOP headers in a journal on disk, reads journals back with
 * their checks, and decides whether a file is the one a journal was written for. The Encode
 * functions produce a head, run and block records and a closing record; ScanJournal walks them in
 * that order and builds an index. Fingerprint hashes parts of the file but passes over the changed
 * bytes, whose offsets the COffsets classes supply in rising order from memory or disk.
 * MatchUndoHistory combines these: it indexes the last journal of each listed history, then
 * compares length, birth time and fingerprint.
 */
#include "io/undo_history.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

#include "platform/kernel/file.h"

namespace {

// Listed as single characters, without a NUL, so that sizeof kMagic is exactly the 8 bytes stored.
// Every head offset computed from it depends on that.
constexpr char kMagic[8] = {'S', 'A', 'B', 'R', 'E', 'L', 'U', 'J'};
// ScanJournal and ReadUndoJournalHead accept this number alone, and OlderFormatJournals lists
// journals that carry a different one. A change to the layout of any record therefore needs a new
// number here.
constexpr std::uint8_t kVersion = 2;
constexpr char kRunTag = 'R';
constexpr char kBlockTag = 'B';
constexpr char kCloseTag = 'E';
constexpr const char* kSuffix = ".journal";
constexpr const char* kUnfinishedSuffix = ".unfinished.journal";
// Entries per block: a block is the unit a check covers.
constexpr std::size_t kBlockEntries = 4096;
// A block longer than this is not one that we wrote (an entry takes at most 57 bytes).
constexpr std::uint32_t kLongestPayload = kBlockEntries * 57;
// What the fingerprint takes of the file's head and tail, and around each changed byte.
constexpr std::uint64_t kEndBytes = 64 * 1024;
constexpr std::uint64_t kAroundBytes = 32;
constexpr std::size_t kMostAround = 256;

// ---- bytes ------------------------------------------------------------------------------------

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
  // The table is built once, on the first call; initialisation of a local static is thread-safe in
  // C++. Entry i is the remainder of the byte i after eight shifts with the reflected CRC-32
  // polynomial.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // Inverting on entry undoes the inversion on return, so passing an earlier result as crc
  // continues that check: Crc32(b, Crc32(a)) equals the check of a followed by b. The seeded
  // records rely on this.
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::uint32_t Crc32(const std::string& bytes, std::size_t from, std::size_t to,
                    std::uint32_t seed = 0) {
  return Crc32(reinterpret_cast<const std::uint8_t*>(bytes.data()) + from, to - from, seed);
}

// Writes the lowest byte first whatever the machine's byte order, so 0x0102 in two bytes becomes
// 02 01. Bits above the given width are dropped, so the caller must choose a width that holds the
// value.
void PutFixed(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Seven bits per byte, lowest first, with the top bit set on every byte but the last. For example,
// 300 becomes AC 02: 0x2C with the top bit set, then 300 >> 7 = 2. A 64-bit value takes at most
// ten bytes.
void PutNumber(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

// Text longer than its length field can express is cut, so the stored length always agrees with
// the bytes that follow it. With a two-byte length that limit is 65535 bytes.
void PutText(std::string& out, const std::string& text, int lengthBytes) {
  const std::size_t longest = lengthBytes == 2 ? 0xFFFF : 0xFFFFFFFFu;
  const std::size_t length = std::min(text.size(), longest);
  PutFixed(out, length, lengthBytes);
  out.append(text, 0, length);
}

// Distances can be negative; zigzag coding keeps small ones short either way.
std::uint64_t Zigzag(std::uint64_t from, std::uint64_t to) {
  // The subtraction wraps as unsigned and is then read as signed, so a step backwards comes out
  // negative. A distance of +1 is coded as 2, and -1 as 1; both fit into one byte of PutNumber.
  const auto distance = static_cast<std::int64_t>(to - from);
  return (static_cast<std::uint64_t>(distance) << 1) ^ static_cast<std::uint64_t>(distance >> 63);
}

std::uint64_t Unzigzag(std::uint64_t from, std::uint64_t coded) {
  // The second operand is 0 for an even code and all ones for an odd one, which flips the halved
  // value back to a negative distance. Code 1 gives 0 ^ all ones, that is -1, and the unsigned
  // addition wraps to from - 1.
  return from + ((coded >> 1) ^ (~(coded & 1) + 1));
}

// Reads what PutFixed, PutNumber and PutText wrote; every call fails once the bytes run out.
class CReader {
 public:
  // Reads the half-open range from..to and keeps a reference to the string, which must outlive the
  // reader and stay unchanged meanwhile. The range must satisfy from <= to <= bytes.size(),
  // because the remaining length is an unsigned difference.
  CReader(const std::string& bytes, std::size_t from, std::size_t to)
      : m_bytes(bytes), m_at(from), m_end(to) {}

  bool Fixed(int bytes, std::uint64_t* value) {
    if (m_end - m_at < static_cast<std::size_t>(bytes)) return false;
    *value = 0;
    for (int i = 0; i < bytes; ++i) {
      *value |= std::uint64_t{static_cast<std::uint8_t>(m_bytes[m_at++])} << (8 * i);
    }
    return true;
  }

  bool Number(std::uint64_t* value) {
    *value = 0;
    // Ten bytes are the limit, with shifts 0 to 63. A tenth byte that still announces another
    // makes the call fail, so damaged input can never shift by 64 or more.
    for (int shift = 0; shift < 64; shift += 7) {
      if (m_at == m_end) return false;
      const auto byte = static_cast<std::uint8_t>(m_bytes[m_at++]);
      *value |= std::uint64_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }

  bool Bytes(std::uint8_t* out, std::size_t count) {
    if (m_end - m_at < count) return false;
    std::memcpy(out, m_bytes.data() + m_at, count);
    m_at += count;
    return true;
  }

  bool Text(int lengthBytes, std::string* text) {
    std::uint64_t length = 0;
    // The length is compared with what is left before anything is copied, so a damaged length ends
    // in false rather than a read past the range. The length field has been consumed by then;
    // after a failure the reader's position is of no further use.
    if (!Fixed(lengthBytes, &length) || m_end - m_at < length) return false;
    text->assign(m_bytes, m_at, static_cast<std::size_t>(length));
    m_at += static_cast<std::size_t>(length);
    return true;
  }

  std::size_t At() const { return m_at; }
  std::size_t Left() const { return m_end - m_at; }

 private:
  const std::string& m_bytes;
  std::size_t m_at;
  std::size_t m_end;
};

// True when the four bytes of the change lie next to each other, as in offsets 500, 501, 502, 503.
// The block encoder then stores the first offset alone.
bool OffsetsFollowOn(const GopChange& change) {
  for (int k = 1; k < 4; ++k) {
    if (change.offset[k] != change.offset[0] + static_cast<std::uint64_t>(k)) return false;
  }
  return true;
}

// One entry of a block's payload; `previous` is the first offset of the entry before it (0 at
// the block's start).
bool ReadEntry(CReader& payload, std::uint64_t* previous, GopChange* change) {
  std::uint64_t first = 0;
  // The lowest bit of the first number tells whether three more distances follow; the bits above
  // it are the zigzag distance from the previous entry. This mirrors EncodeUndoJournalBlock, and
  // the two must change together.
  if (!payload.Number(&first)) return false;
  change->offset[0] = Unzigzag(*previous, first >> 1);
  for (int k = 1; k < 4; ++k) {
    std::uint64_t distance = 1 << 1;  // zigzag of +1
    if ((first & 1) != 0 && !payload.Number(&distance)) return false;
    change->offset[k] = Unzigzag(change->offset[k - 1], distance);
  }
  if (!payload.Bytes(change->before, 4) || !payload.Bytes(change->after, 4)) return false;
  *previous = change->offset[0];
  return true;
}

bool ReadPayload(const std::string& bytes, std::size_t from, std::size_t to, std::size_t count,
                 std::vector<GopChange>* changes) {
  CReader payload(bytes, from, to);
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < count; ++i) {
    GopChange change;
    if (!ReadEntry(payload, &previous, &change)) return false;
    changes->push_back(change);
  }
  // The entries must use up the payload exactly. Bytes left over mean that the count and the
  // payload disagree, which is treated like an entry that does not decode.
  return payload.Left() == 0;
}

// Where the changes of a sequence stop rising (see UndoJournalIndex): the index of the first
// change of each stretch.
template <typename ChangeAt>
void AddStretch(const GopChange& change, std::uint64_t* reach, bool first, ChangeAt&& start) {
  // A change belongs to the current stretch as long as its lowest offset is not below the highest
  // one reached so far. With changes at 100-103, 200-203 and 150-153 the third starts a new
  // stretch, as 150 < 203. Within a stretch the offsets, sorted per change, thus never fall, which
  // is what CStretchMerge needs.
  const std::uint64_t low = *std::min_element(std::begin(change.offset), std::end(change.offset));
  const std::uint64_t high = *std::max_element(std::begin(change.offset), std::end(change.offset));
  if (first || low < *reach) {
    start();
    *reach = high;
  } else {
    *reach = std::max(*reach, high);
  }
}

// Where a journal's bytes come from: a string in memory, or its file, read a record at a time
// so that a journal of many changes costs no more memory than one of a few.
class CJournalBytes {
 public:
  virtual ~CJournalBytes() = default;
  virtual std::uint64_t Size() const = 0;
  // `count` bytes from `at` on, or as many as there are; false when they cannot be read.
  virtual bool Read(std::uint64_t at, std::size_t count, std::string* out) const = 0;
  // Why the last Read failed, as ReadUndoJournal says it.
  virtual std::string Failure() const { return "cannot be read"; }
};

class CStringBytes final : public CJournalBytes {
 public:
  explicit CStringBytes(const std::string& bytes) : m_bytes(bytes) {}
  std::uint64_t Size() const override { return m_bytes.size(); }
  bool Read(std::uint64_t at, std::size_t count, std::string* out) const override {
    // The start is clamped to the size because assign throws for a position past the end; the
    // count needs no clamp, as assign stops at the end by itself.
    out->assign(m_bytes, static_cast<std::size_t>(std::min<std::uint64_t>(at, m_bytes.size())),
                count);
    return true;
  }

 private:
  const std::string& m_bytes;
};

class CFileBytes final : public CJournalBytes {
 public:
  explicit CFileBytes(std::string path) : m_path(std::move(path)) {
    // O_NONBLOCK keeps the open from waiting if the path turns out to be a pipe without a writer,
    // and O_NOCTTY keeps a terminal from becoming the controlling one.
    m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat info {};
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0) {
      m_error = errno;
    } else {
      // The size is taken once, at the open, and all later bounds are computed from it. A file
      // that shrinks afterwards is noticed by Read as an early end; bytes appended later are not
      // looked at.
      m_size = static_cast<std::uint64_t>(info.st_size);
    }
  }
  ~CFileBytes() override {
    if (m_fd >= 0) ::close(m_fd);
  }
  CFileBytes(const CFileBytes&) = delete;
  CFileBytes& operator=(const CFileBytes&) = delete;

  bool Opened() const { return m_error == 0; }
  std::uint64_t Size() const override { return m_size; }
  bool Read(std::uint64_t at, std::size_t count, std::string* out) const override {
    // Asking for more than the file holds is not an error: the result is just shorter, and an
    // offset at or past the end gives an empty string. Callers detect a cut record by the size
    // they get back.
    out->resize(
        static_cast<std::size_t>(std::min<std::uint64_t>(count, at < m_size ? m_size - at : 0)));
    for (std::size_t done = 0; done < out->size();) {
      const ssize_t got =
          ::pread(m_fd, out->data() + done, out->size() - done, static_cast<off_t>(at + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        m_error = got == 0 ? EIO : errno;  // shorter than it was: changed while read
        return false;
      }
      done += static_cast<std::size_t>(got);
    }
    return true;
  }
  std::string Failure() const override {
    return "cannot be read (" + SystemText(m_path, m_error) + ")";
  }

 private:
  std::string m_path;
  int m_fd = -1;
  // Mutable because Read is const but has to leave its cause for Failure. Opened tests the same
  // field, so it reports true only until the first failed read.
  mutable int m_error = 0;
  std::uint64_t m_size = 0;
};

// A record after the head: its bytes from `from` on, then the check, seeded with the nonce's.
void Seal(std::string& out, std::size_t from, std::uint32_t seed) {
  PutFixed(out, Crc32(out, from, out.size(), seed), 4);
}

std::string At(std::uint64_t offset) {
  return " (at byte " + std::to_string(offset) + ")";
}

std::uint64_t Random64() {
  std::uint64_t value = 0;
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (::read(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) value = 0;
    ::close(fd);
  }
  // Zero stands for "no random bytes", so a read of zero also takes the fallback, which mixes the
  // clock with the process id. The result is never 0, a value that ParseJournalFileName refuses as
  // a history.
  if (value == 0) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    value = (static_cast<std::uint64_t>(now.tv_nsec) << 32) ^
            static_cast<std::uint64_t>(now.tv_sec) ^ (static_cast<std::uint64_t>(::getpid()) << 16);
  }
  return value == 0 ? 1 : value;
}

// FNV-1a, 64 bits.
class CHash {
 public:
  void Add(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      m_value ^= bytes[i];
      m_value *= 0x100000001b3ull;
    }
  }
  void AddNumber(std::uint64_t value) {
    std::uint8_t bytes[8];
    // The number is fed in lowest byte first, so the hash is the same on machines of either byte
    // order. It has to be, as it is stored in journals and compared later.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    Add(bytes, 8);
  }
  std::uint64_t Value() const { return m_value; }

 private:
  std::uint64_t m_value = 0xcbf29ce484222325ull;
};

}  // namespace

// ---- format -------------------------------------------------------------------------------------

std::string EncodeUndoJournalHead(const UndoJournalContents& contents, std::uint64_t nonce) {
  std::string out(kMagic, sizeof kMagic);
  out += static_cast<char>(kVersion);
  PutFixed(out, nonce, 8);
  PutFixed(out, contents.history, 8);
  PutFixed(out, contents.number, 4);
  PutFixed(out, contents.file.device, 8);
  PutFixed(out, contents.file.inode, 8);
  PutFixed(out, contents.file.size, 8);
  PutFixed(out, contents.file.birth, 8);
  PutFixed(out, contents.fingerprint, 8);
  PutText(out, contents.path, 4);
  PutFixed(out, Crc32(out, 0, out.size()), 4);
  return out;
}

// The check of the nonce's eight bytes, used as the start value for every record after the head. A
// record's check then comes out as if the nonce stood before it, so an intact record from a
// journal with another nonce is refused.
std::uint32_t UndoJournalSeed(std::uint64_t nonce) {
  std::string bytes;
  PutFixed(bytes, nonce, 8);
  return Crc32(bytes, 0, bytes.size());
}

void EncodeUndoJournalRun(const UndoJournalRun& run, std::uint32_t seed, std::string* out) {
  const std::size_t from = out->size();
  *out += kRunTag;
  PutFixed(*out, static_cast<std::uint64_t>(run.time), 8);
  PutText(*out, run.command, 2);
  PutText(*out, run.start, 2);
  Seal(*out, from, seed);
}

// Distances start from 0 in each block, so a block can be decoded without the ones before it. An
// unbroken change at 1000 at the block's start is coded as 1000 -> 2000 by zigzag -> 4000 with the
// flag bit clear: two bytes, then four old and four new ones. The count must not exceed
// kBlockEntries, or ScanJournal refuses the block.
void EncodeUndoJournalBlock(const GopChange* changes, std::size_t count, std::uint32_t seed,
                            std::string* out) {
  std::string payload;
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const GopChange& change = changes[i];
    const bool apart = !OffsetsFollowOn(change);
    PutNumber(payload, (Zigzag(previous, change.offset[0]) << 1) | (apart ? 1 : 0));
    if (apart) {
      for (int k = 1; k < 4; ++k)
        PutNumber(payload, Zigzag(change.offset[k - 1], change.offset[k]));
    }
    payload.append(reinterpret_cast<const char*>(change.before), 4);
    payload.append(reinterpret_cast<const char*>(change.after), 4);
    previous = change.offset[0];
  }
  const std::size_t from = out->size();
  *out += kBlockTag;
  PutFixed(*out, payload.size(), 4);
  PutFixed(*out, count, 4);
  *out += payload;
  Seal(*out, from, seed);
}

// The totals let ScanJournal notice a record that is missing as a whole, which the checks of the
// remaining records cannot show. The record always takes 1 + 4 + 4 + 8 + 4 = 21 bytes, a figure
// the scan relies on.
void EncodeUndoJournalClose(std::uint64_t runs, std::uint64_t blocks, std::uint64_t entries,
                            std::uint32_t seed, std::string* out) {
  const std::size_t from = out->size();
  *out += kCloseTag;
  PutFixed(*out, runs, 4);
  PutFixed(*out, blocks, 4);
  PutFixed(*out, entries, 8);
  Seal(*out, from, seed);
}

namespace {

// Reads a journal record by record and makes every check. The changes of each block go to
// their run in index->contents when `keepChanges`; else they are read for their check and
// for the stretches alone, one block at a time.
bool ScanJournal(const CJournalBytes& bytes, UndoJournalIndex* index, bool keepChanges,
                 std::string* wrong) {
  *index = UndoJournalIndex{};
  // The index is filled while the scan proceeds, so after a failure it holds whatever came before
  // the failing record. Its contents count only when the function returns true.
  UndoJournalContents* contents = &index->contents;
  const auto fail = [&](std::string why) {
    *wrong = std::move(why);
    return false;
  };
  const std::uint64_t size = bytes.Size();
  if (size == 0) return fail("is empty");
  std::string record;
  constexpr std::size_t kHeadFixed = sizeof kMagic + 1 + 8 + 8 + 4 + 8 * 5 + 4;
  if (!bytes.Read(0, kHeadFixed, &record)) return fail(bytes.Failure());
  // Tested before the length of the head, so a short file of another kind is reported as no
  // journal rather than as a cut one. Fewer than 8 bytes cannot be told apart and count as cut
  // short.
  if (record.size() >= sizeof kMagic && std::memcmp(record.data(), kMagic, sizeof kMagic) != 0) {
    return fail("is not an undo journal");
  }
  CReader head(record, 0, record.size());
  std::uint8_t magic[sizeof kMagic] = {};
  std::uint8_t version = 0;
  if (!head.Bytes(magic, sizeof magic) || !head.Bytes(&version, 1)) {
    return fail("is cut short: it ends inside its head");
  }
  if (version != kVersion) {
    return fail("is of format " + std::to_string(version) +
                ", which this version of Sabrel does not take back");
  }
  std::uint64_t number = 0, crc = 0, pathLength = 0;
  // The last condition is reached only once all 73 fixed bytes have been read, so size -
  // kHeadFixed cannot wrap below zero. It also bounds the path length by the real size before a
  // read of that length is made.
  if (!head.Fixed(8, &index->nonce) || !head.Fixed(8, &contents->history) ||
      !head.Fixed(4, &number) || !head.Fixed(8, &contents->file.device) ||
      !head.Fixed(8, &contents->file.inode) || !head.Fixed(8, &contents->file.size) ||
      !head.Fixed(8, &contents->file.birth) || !head.Fixed(8, &contents->fingerprint) ||
      !head.Fixed(4, &pathLength) || size - kHeadFixed < pathLength) {
    return fail("is cut short: it ends inside its head");
  }
  const auto headEnd = static_cast<std::size_t>(kHeadFixed + pathLength);
  // The head is read again, now with its path and its check, because the path's length was unknown
  // before. If the file ends within the check, the record comes back shorter and the Fixed call
  // below fails.
  if (!bytes.Read(0, headEnd + 4, &record)) return fail(bytes.Failure());
  contents->path.assign(record, kHeadFixed, static_cast<std::size_t>(pathLength));
  CReader check(record, headEnd, record.size());
  if (!check.Fixed(4, &crc)) return fail("is cut short: it ends inside its head");
  if (crc != Crc32(record, 0, headEnd)) return fail("is damaged: its head fails its check");
  contents->number = static_cast<std::uint32_t>(number);
  const std::uint32_t seed = UndoJournalSeed(index->nonce);
  index->recordsAt = headEnd + 4;

  std::uint64_t blocks = 0, entries = 0;
  std::uint64_t reach = 0;  // the last byte of the changes of the stretch so far
  std::vector<GopChange> changes;
  // Each pass handles one record and moves on by its full length including the check. Each length
  // has been held against the bytes present, so the position never passes the size, and reaching
  // it exactly means that the closing record is absent.
  for (std::uint64_t at = index->recordsAt;;) {
    if (at == size) {
      return fail("is not closed: it ends after " +
                  (blocks == 0 ? std::string("its head") : "block " + std::to_string(blocks)) +
                  " with no closing record");
    }
    if (!bytes.Read(at, 1, &record)) return fail(bytes.Failure());
    const char tag = record[0];
    const std::string where = At(at);
    if (tag == kRunTag) {
      // The lengths of the two texts are inside the record, so the largest run record possible is
      // read: 1 + 8 + 2 + 65535 + 2 + 65535 + 4 = 131087 bytes. Near the end of the journal fewer
      // arrive, and the reader is bounded by what came.
      if (!bytes.Read(at, 1 + 8 + 2 + 0xFFFF + 2 + 0xFFFF + 4, &record)) {
        return fail(bytes.Failure());
      }
      CReader fields(record, 1, record.size());
      UndoJournalRun run;
      std::uint64_t time = 0;
      const bool whole =
          fields.Fixed(8, &time) && fields.Text(2, &run.command) && fields.Text(2, &run.start);
      run.time = static_cast<std::int64_t>(time);
      // The end of the checked bytes must be noted before the check itself is read, since that
      // read moves the position on by four.
      const std::size_t end = fields.At();
      if (whole && fields.Fixed(4, &crc)) {
        if (crc != Crc32(record, 0, end, seed)) {
          return fail("is damaged: the record of run " + std::to_string(contents->runs.size() + 1) +
                      where + " fails its check");
        }
        contents->runs.push_back(std::move(run));
        at += fields.At();
        continue;
      }
      return fail("is cut short: it ends inside the record of run " +
                  std::to_string(contents->runs.size() + 1) + where);
    }
    if (tag == kBlockTag) {
      const std::string name = "block " + std::to_string(blocks + 1);
      // Nine bytes are the tag, the payload's length and the number of entries. They are read
      // first because the size of the rest depends on them.
      if (!bytes.Read(at, 9, &record)) return fail(bytes.Failure());
      CReader fields(record, 1, record.size());
      std::uint64_t length = 0, count = 0;
      if (!fields.Fixed(4, &length) || !fields.Fixed(4, &count)) {
        return fail("is cut short: it ends inside " + name + where);
      }
      // These bounds come before the payload is read. A damaged four-byte length could otherwise
      // ask for up to 4 GiB of memory before the check had a chance to fail.
      if (length > kLongestPayload || count > kBlockEntries) {
        return fail("is damaged: " + name + where + " fails its check");
      }
      if (size - (at + 9) < length + 4) return fail("is cut short: it ends inside " + name + where);
      const auto end = static_cast<std::size_t>(9 + length);
      if (!bytes.Read(at, end + 4, &record)) return fail(bytes.Failure());
      CReader sealed(record, end, end + 4);
      // The result needs no test: the comparison with the size above has shown that the payload
      // and its four check bytes are there.
      sealed.Fixed(4, &crc);
      if (crc != Crc32(record, 0, end, seed)) {
        return fail("is damaged: " + name + where + " fails its check");
      }
      // Changes are always added to the latest run, so a block needs a run record somewhere before
      // it.
      if (contents->runs.empty()) return fail("is damaged: " + name + where + " belongs to no run");
      changes.clear();
      if (!ReadPayload(record, 9, end, static_cast<std::size_t>(count), &changes)) {
        return fail("is damaged: " + name + where + " does not read as changes");
      }
      for (std::size_t j = 0; j < changes.size(); ++j) {
        // The block is added to the index only after this loop, so blocks.size() is the index of
        // the block in hand. The reach is carried over from block to block: a stretch may span
        // many blocks, and one block may start several.
        AddStretch(changes[j], &reach, index->stretches.empty(), [&] {
          index->stretches.push_back({index->blocks.size(), j});
        });
      }
      index->blocks.push_back(
          {at, static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(count)});
      if (keepChanges) {
        std::vector<GopChange>& run = contents->runs.back().changes;
        run.insert(run.end(), changes.begin(), changes.end());
      }
      ++blocks;
      entries += count;
      at += end + 4;
      continue;
    }
    if (tag == kCloseTag) {
      if (!bytes.Read(at, 21, &record)) return fail(bytes.Failure());
      CReader fields(record, 1, record.size());
      std::uint64_t runs = 0, closeBlocks = 0, closeEntries = 0;
      if (!fields.Fixed(4, &runs) || !fields.Fixed(4, &closeBlocks) ||
          !fields.Fixed(8, &closeEntries)) {
        return fail("is cut short: it ends inside its closing record" + where);
      }
      const std::size_t end = fields.At();
      if (!fields.Fixed(4, &crc)) {
        return fail("is cut short: it ends inside its closing record" + where);
      }
      if (crc != Crc32(record, 0, end, seed)) {
        return fail("is damaged: its closing record" + where + " fails its check");
      }
      if (runs != contents->runs.size() || closeBlocks != blocks || closeEntries != entries) {
        return fail("is damaged: its closing record counts " + std::to_string(closeEntries) +
                    " changes in " + std::to_string(closeBlocks) + " blocks, but it holds " +
                    std::to_string(entries) + " in " + std::to_string(blocks));
      }
      // The closing record must be the last thing in the journal. Anything after its 21 bytes is
      // refused, however intact the records before it are.
      if (size - at != 21) {
        return fail("is damaged: " + std::to_string(size - at - 21) +
                    " bytes follow its closing record");
      }
      if (contents->runs.empty()) return fail("is damaged: it holds no run");
      index->closeAt = at;
      index->entries = entries;
      return true;
    }
    return fail("is damaged: an unknown record" + where);
  }
}

// A journal's name says which file and which step of its history it is, and so does its
// head. One renamed, or copied over another, would be judged against a file or a step it was
// never written for: it could give a file the old time codes of another copy of it.
bool NamedAsWritten(const std::string& journalPath, const UndoJournalContents& contents,
                    std::string* error) {
  UndoJournalName named;
  // A path without a slash works too: rfind then gives npos, and adding 1 wraps to 0, which takes
  // the whole string. A name that does not parse as a journal's name is let through, as it makes
  // no claim that the head could contradict.
  const std::string fileName = journalPath.substr(journalPath.rfind('/') + 1);
  if (ParseJournalFileName(fileName, &named) &&
      (named.device != contents.file.device || named.inode != contents.file.inode ||
       named.history != contents.history || named.number != contents.number)) {
    const UndoJournalName written{contents.file.device, contents.file.inode, contents.history,
                                  contents.number, named.finished};
    *error = "is not the journal its name says: it was written as " + JournalFileName(written) +
             " (renamed, or copied over this one?)";
    return false;
  }
  return true;
}

}  // namespace

// Keeps the changes of all runs in memory. On failure the contents are reset to empty, so nothing
// of a half-read journal reaches the caller.
bool DecodeUndoJournal(const std::string& bytes, UndoJournalContents* contents,
                       std::string* wrong) {
  UndoJournalIndex index;
  const bool whole = ScanJournal(CStringBytes(bytes), &index, true, wrong);
  *contents = whole ? std::move(index.contents) : UndoJournalContents{};
  return whole;
}

// Makes the same checks as ReadUndoJournal but drops the changes again after each block: the runs
// in index->contents have their time and texts and no changes. Their places are found later
// through index->blocks and index->stretches.
bool IndexUndoJournal(const std::string& journalPath, UndoJournalIndex* index, std::string* wrong) {
  const CFileBytes bytes(journalPath);
  if (!bytes.Opened()) {
    *index = UndoJournalIndex{};
    *wrong = bytes.Failure();
    return false;
  }
  if (!ScanJournal(bytes, index, false, wrong)) return false;
  if (!NamedAsWritten(journalPath, index->contents, wrong)) {
    *index = UndoJournalIndex{};
    return false;
  }
  return true;
}

// Checks the head alone and nothing of the records, so true does not mean that the journal is
// whole or closed. It makes a single read of 8192 bytes; with 73 fixed bytes and 4 of check, a
// path of more than 8115 bytes does not fit and gives false. After false the contents may be
// partly filled.
bool ReadUndoJournalHead(const std::string& journalPath, UndoJournalContents* contents) {
  *contents = UndoJournalContents{};
  const int fd = ::open(journalPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  std::string bytes(8192, '\0');
  const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), 0);
  ::close(fd);
  if (got <= 0) return false;
  bytes.resize(static_cast<std::size_t>(got));
  CReader head(bytes, 0, bytes.size());
  std::uint8_t magic[sizeof kMagic] = {}, version = 0;
  std::uint64_t nonce = 0, number = 0, crc = 0;
  if (!head.Bytes(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0 ||
      !head.Bytes(&version, 1) || version != kVersion || !head.Fixed(8, &nonce) ||
      !head.Fixed(8, &contents->history) || !head.Fixed(4, &number) ||
      !head.Fixed(8, &contents->file.device) || !head.Fixed(8, &contents->file.inode) ||
      !head.Fixed(8, &contents->file.size) || !head.Fixed(8, &contents->file.birth) ||
      !head.Fixed(8, &contents->fingerprint) || !head.Text(4, &contents->path)) {
    return false;
  }
  const std::size_t headEnd = head.At();
  contents->number = static_cast<std::uint32_t>(number);
  return head.Fixed(4, &crc) && crc == Crc32(bytes, 0, headEnd);
}

// Counts distinct first offsets, so a header that two runs have both changed counts once. The runs
// must hold their changes: contents that come from IndexUndoJournal give 0.
std::uint64_t CountPlaces(const UndoJournalContents& contents) {
  std::set<std::uint64_t> places;
  for (const UndoJournalRun& run : contents.runs) {
    for (const GopChange& change : run.changes) places.insert(change.offset[0]);
  }
  return places.size();
}

bool ReadUndoJournal(const std::string& journalPath, UndoJournalContents* contents,
                     std::string* error) {
  std::string bytes;
  int failure = 0;
  if (!ReadWholeFile(journalPath, &bytes, &failure)) {
    *contents = UndoJournalContents{};
    *error = "cannot be read (" + SystemText(journalPath, failure) + ")";
    return false;
  }
  if (!DecodeUndoJournal(bytes, contents, error)) return false;
  if (!NamedAsWritten(journalPath, *contents, error)) {
    *contents = UndoJournalContents{};
    return false;
  }
  return true;
}

// ---- fingerprint --------------------------------------------------------------------------------

namespace {

// The offsets that the changes touch, in rising order, each once, from the first again after
// Restart. Next is false at the end, and when the journal could not be read (Failed).
class COffsets {
 public:
  virtual ~COffsets() = default;
  virtual void Restart() = 0;
  virtual bool Next(std::uint64_t* offset) = 0;
  virtual bool Failed() const { return false; }
};

class CHeldOffsets final : public COffsets {
 public:
  // Copies all four offsets of every change, eight bytes each, and refers to the runs no more
  // after the constructor. That independence lets UndoFingerprintOf build one from a journal it
  // then discards.
  explicit CHeldOffsets(const std::vector<UndoJournalRun>& runs) {
    std::size_t changes = 0;
    for (const UndoJournalRun& run : runs) changes += run.changes.size();
    m_offsets.reserve(4 * changes);
    for (const UndoJournalRun& run : runs) {
      for (const GopChange& change : run.changes)
        m_offsets.insert(m_offsets.end(), change.offset, change.offset + 4);
    }
    Order();
  }
  CHeldOffsets(const GopChange* changes, std::size_t count) {
    m_offsets.reserve(4 * count);
    for (std::size_t i = 0; i < count; ++i)
      m_offsets.insert(m_offsets.end(), changes[i].offset, changes[i].offset + 4);
    Order();
  }
  void Restart() override { m_next = 0; }
  bool Next(std::uint64_t* offset) override {
    if (m_next == m_offsets.size()) return false;
    *offset = m_offsets[m_next++];
    return true;
  }

 private:
  void Order() {
    // A run records its changes in the order of the file, so that sorting is mostly not
    // needed: a rewrite of many GOP headers would spend more time sorting than reading.
    if (!std::is_sorted(m_offsets.begin(), m_offsets.end())) {
      std::sort(m_offsets.begin(), m_offsets.end());
    }
    m_offsets.erase(std::unique(m_offsets.begin(), m_offsets.end()), m_offsets.end());
  }

  std::vector<std::uint64_t> m_offsets;
  std::size_t m_next = 0;
};

// Stretches of changes, each in order, merged into one rising sequence of their offsets.
class CStretchMerge : public COffsets {
 public:
  // Each round compares the smallest unused offset of every stretch and takes the least, a plain
  // scan that suits a small number of stretches. Merging 100, 101 with 101, 150 gives 100, 101,
  // 150: the second 101 equals the last one given and is skipped.
  bool Next(std::uint64_t* offset) override {
    for (;;) {
      Head* least = nullptr;
      for (std::size_t i = 0; i < m_heads.size(); ++i) {
        Head& head = m_heads[i];
        // A head with next at 4 has given all offsets of its change and needs the following one.
        // Begin sets every head to this state, so the first Next loads them all.
        if (head.next == 4 && !head.done) {
          head.done = !Fill(i, head.offsets);
          // Fill returns false both at the end of a stretch and after a read error. Without this
          // test an error would pass for the end, and the merge would go on with offsets missing.
          if (Failed()) return false;
          std::sort(std::begin(head.offsets), std::end(head.offsets));
          head.next = 0;
        }
        if (head.done) continue;
        if (least == nullptr || head.offsets[head.next] < least->offsets[least->next]) {
          least = &head;
        }
      }
      if (least == nullptr) return false;
      const std::uint64_t value = least->offsets[least->next++];
      // The flag is needed besides the value, because 0 is a valid offset and also the initial
      // value of m_last.
      if (m_given && value == m_last) continue;
      m_given = true;
      m_last = value;
      *offset = value;
      return true;
    }
  }

 protected:
  void Begin(std::size_t stretches) {
    m_heads.assign(stretches, Head{});
    m_given = false;
  }
  // The offsets of the next change of a stretch; false at its end.
  virtual bool Fill(std::size_t stretch, std::uint64_t* offsets) = 0;

 private:
  struct Head {
    std::uint64_t offsets[4] = {};  // of the change in hand, in order
    int next = 4;
    bool done = false;
  };
  std::vector<Head> m_heads;
  bool m_given = false;
  std::uint64_t m_last = 0;
};

// The offsets of a journal on disk: each stretch of its changes read in order from its file, a
// block at a time, and the stretches merged.
class CJournalOffsets final : public CStretchMerge {
 public:
  // Keeps references to both arguments, so the bytes and the index must outlive this object and
  // describe the same journal. Restart must run before the first Next, as the cursors are set
  // there.
  CJournalOffsets(const CJournalBytes& bytes, const UndoJournalIndex& index)
      : m_bytes(bytes), m_index(index) {}

  void Restart() override {
    Begin(m_index.stretches.size());
    m_cursors.assign(m_index.stretches.size(), Cursor{});
    for (std::size_t i = 0; i < m_cursors.size(); ++i) {
      const UndoJournalStretch& from = m_index.stretches[i];
      // A stretch ends where the next one begins, and the last at entry 0 of the block after the
      // last. Fill reaches precisely that position when it steps out of the final block.
      const UndoJournalStretch to = i + 1 < m_index.stretches.size()
                                        ? m_index.stretches[i + 1]
                                        : UndoJournalStretch{m_index.blocks.size(), 0};
      Cursor& cursor = m_cursors[i];
      cursor.block = from.block;
      cursor.entry = from.entry;
      cursor.endBlock = to.block;
      cursor.endEntry = to.entry;
    }
  }

  bool Failed() const override { return m_failed; }

 private:
  struct Cursor {
    std::size_t block = 0;  // of the next change
    std::size_t entry = 0;
    std::size_t endBlock = 0;  // where the stretch ends
    std::size_t endEntry = 0;
    std::string record;  // of the block in hand
    bool loaded = false;
    std::size_t at = 0;       // in its payload
    std::size_t decoded = 0;  // of its changes
    std::uint64_t previous = 0;
  };

  bool Fill(std::size_t stretch, std::uint64_t* offsets) override {
    Cursor& cursor = m_cursors[stretch];
    const std::vector<UndoJournalBlock>& blocks = m_index.blocks;
    for (;;) {
      // Tested at the top of each round, so it also applies right after the step to a new block: a
      // stretch that ends at the start of block 5 stops there without reading block 5.
      if (cursor.block == cursor.endBlock && cursor.entry == cursor.endEntry) return false;
      if (cursor.block >= blocks.size()) return false;
      const UndoJournalBlock& block = blocks[cursor.block];
      if (cursor.entry >= block.count) {
        ++cursor.block;
        cursor.entry = 0;
        cursor.loaded = false;
        continue;
      }
      if (!cursor.loaded) {
        // Reads the block's nine leading bytes and its payload but not its check, which
        // ScanJournal has verified while indexing. A shorter result means that the file has
        // changed since.
        if (!m_bytes.Read(block.at, 9 + std::size_t{block.length}, &cursor.record) ||
            cursor.record.size() != 9 + std::size_t{block.length}) {
          m_failed = true;
          return false;
        }
        cursor.loaded = true;
        cursor.at = 9;
        cursor.decoded = 0;
        cursor.previous = 0;
      }
      GopChange change;
      // Entries are coded as distances from the one before, so a stretch that begins in the middle
      // of a block has to decode from the block's start. For a start at entry 5, the first call
      // decodes entries 0 to 5 and keeps the last; each later call in that block decodes one.
      while (cursor.decoded <= cursor.entry) {
        CReader payload(cursor.record, cursor.at, cursor.record.size());
        if (!ReadEntry(payload, &cursor.previous, &change)) {
          m_failed = true;
          return false;
        }
        cursor.at = payload.At();
        ++cursor.decoded;
      }
      ++cursor.entry;
      std::copy(std::begin(change.offset), std::end(change.offset), offsets);
      return true;
    }
  }

  const CJournalBytes& m_bytes;
  const UndoJournalIndex& m_index;
  std::vector<Cursor> m_cursors;
  // Once set, it stays set through Restart, so a failure in any pass over the offsets remains
  // visible to the caller.
  bool m_failed = false;
};

// More stretches than this are merged in memory: each costs a block's bytes while merged.
constexpr std::size_t kMostStretches = 32;

// The offsets of changes in memory, merged from their stretches without a copy of them.
class CBatchOffsets final : public CStretchMerge {
 public:
  // Only the index at which each stretch starts is stored. The changes stay where they are and
  // must outlive this object.
  CBatchOffsets(const GopChange* changes, std::size_t count) : m_changes(changes) {
    std::uint64_t reach = 0;
    for (std::size_t i = 0; i < count; ++i) {
      AddStretch(changes[i], &reach, i == 0, [&] { m_starts.push_back(i); });
    }
    // The end marker gives every stretch a successor, so Fill finds its limit at stretch + 1. With
    // no changes it is the only element, and Stretches gives 0.
    m_starts.push_back(count);
  }
  std::size_t Stretches() const { return m_starts.size() - 1; }

  void Restart() override {
    Begin(Stretches());
    m_next.assign(m_starts.begin(), m_starts.end() - 1);
  }

 private:
  bool Fill(std::size_t stretch, std::uint64_t* offsets) override {
    if (m_next[stretch] == m_starts[stretch + 1]) return false;
    const GopChange& change = m_changes[m_next[stretch]++];
    std::copy(std::begin(change.offset), std::end(change.offset), offsets);
    return true;
  }

  const GopChange* m_changes;
  std::vector<std::size_t> m_starts;  // of each stretch, and the end
  std::vector<std::size_t> m_next;    // the next change of each stretch
};

// Two sources as one.
class CMergedOffsets final : public COffsets {
 public:
  // Does not own the two sources, which must outlive it. Each must give rising offsets without
  // repeats; the result then has the same property.
  CMergedOffsets(COffsets* a, COffsets* b) : m_a(a), m_b(b) {}
  void Restart() override {
    m_a->Restart();
    m_b->Restart();
    m_hasA = m_a->Next(&m_nextA);
    m_hasB = m_b->Next(&m_nextB);
  }
  bool Next(std::uint64_t* offset) override {
    if (!m_hasA && !m_hasB) return false;
    if (m_hasA && (!m_hasB || m_nextA <= m_nextB)) {
      *offset = m_nextA;
      // An offset present in both sources is given once, so the second source moves on as well.
      // With 10, 20 and 20, 30 the result is 10, 20, 30.
      if (m_hasB && m_nextB == m_nextA) m_hasB = m_b->Next(&m_nextB);
      m_hasA = m_a->Next(&m_nextA);
    } else {
      *offset = m_nextB;
      m_hasB = m_b->Next(&m_nextB);
    }
    return true;
  }
  bool Failed() const override { return m_a->Failed() || m_b->Failed(); }

 private:
  COffsets* m_a;
  COffsets* m_b;
  bool m_hasA = false;
  bool m_hasB = false;
  std::uint64_t m_nextA = 0;
  std::uint64_t m_nextB = 0;
};

// Goes through the offsets three times: to count the ranges, to pick among them, and to know which
// bytes to leave out of the hash. Rewriting the changed bytes again therefore leaves the result
// the same, provided the set of offsets and the size are the same.
bool Fingerprint(COffsets& left, const UndoByteReader& read, std::uint64_t size,
                 std::uint64_t* fingerprint) {
  // The ranges around the changed bytes, joined where they meet, handed to `visit` in order.
  using Range = std::pair<std::uint64_t, std::uint64_t>;
  const auto eachAround = [&](auto&& visit) {
    left.Restart();
    Range joined{0, 0};
    bool any = false;
    std::uint64_t offset = 0;
    while (left.Next(&offset)) {
      // An offset past the end has no byte to leave out and no surroundings to hash.
      if (offset >= size) continue;
      // The range takes 32 bytes on either side, limited to the file: offset 100 gives 68 up to
      // but not including 133, and offset 10 gives 0 to 43. For a change at 100 to 103 the four
      // ranges join into 68 to 136.
      const Range range{offset - std::min(offset, kAroundBytes),
                        std::min(size, offset + kAroundBytes + 1)};
      if (any && range.first <= joined.second) {
        joined.second = std::max(joined.second, range.second);
        continue;
      }
      if (any) visit(joined);
      joined = range;
      any = true;
    }
    if (any) visit(joined);
    // The loop ends in the same way at the end of the offsets and after a read error; only this
    // test tells them apart.
    return !left.Failed();
  };
  // Of very many, an even spread (each one read costs a system call, and a rewrite of a long
  // file changes thousands of places); then the head and the tail.
  std::size_t count = 0;
  if (!eachAround([&](const Range&) { ++count; })) return false;
  const std::size_t most = std::min(count, kMostAround);
  std::vector<Range> ranges;
  std::size_t seen = 0;
  if (!eachAround([&](const Range& range) {
        // Picks range number k * count / most for k = 0, 1, 2 and so on. Of 1000 ranges, 256 are
        // taken: numbers 0, 3, 7, 11 and onwards. With 256 or fewer, most equals count and every
        // range is taken.
        if (ranges.size() < most && seen == ranges.size() * count / most) ranges.push_back(range);
        ++seen;
      })) {
    return false;
  }
  ranges.emplace_back(0, std::min(size, kEndBytes));
  // The smaller of size and 64 KiB is subtracted, so that a short file does not wrap below zero.
  // In a file of 100000 bytes the head ends at 65536 and the tail starts at 34464; the joining
  // below makes one range of them.
  ranges.emplace_back(size - std::min(size, kEndBytes), size);
  std::sort(ranges.begin(), ranges.end());
  std::vector<Range> joined;
  for (const Range& range : ranges) {
    if (range.first >= range.second) continue;
    if (!joined.empty() && range.first <= joined.back().second) {
      joined.back().second = std::max(joined.back().second, range.second);
    } else {
      joined.push_back(range);
    }
  }

  CHash hash;
  // The size and the bounds of each range go into the hash as well, so equal bytes at other places
  // in the file do not give the same sequence of input.
  hash.AddNumber(size);
  left.Restart();
  std::uint64_t skip = 0;
  bool skipping = left.Next(&skip);
  std::vector<std::uint8_t> buffer;
  for (const auto& [from, to] : joined) {
    hash.AddNumber(from);
    hash.AddNumber(to);
    for (std::uint64_t at = from; at < to;) {
      // A joined range can be of any length, so it is read in pieces of at most 64 KiB.
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(to - at, kEndBytes));
      buffer.resize(count);
      if (!read(at, buffer.data(), count)) return false;
      // The bytes up to the next one that a change touches, then that one passed over.
      for (std::size_t i = 0; i < count;) {
        while (skipping && skip < at + i) skipping = left.Next(&skip);
        // The index in the buffer of the next changed byte, or count if there is none in this
        // piece. For a piece at 100 and a change at 120, bytes 0 to 19 are hashed and the scan
        // resumes at 21.
        const std::size_t stop =
            skipping && skip < at + count ? static_cast<std::size_t>(skip - at) : count;
        hash.Add(buffer.data() + i, stop - i);
        i = stop < count ? stop + 1 : count;
      }
      at += count;
    }
  }
  // A source that failed during hashing looks as if it had run out, and changed bytes would then
  // have been hashed as ordinary ones. The value is therefore given out only after this test.
  if (left.Failed()) return false;
  *fingerprint = hash.Value();
  return true;
}

}  // namespace

bool UndoFingerprint(const UndoByteReader& read, std::uint64_t size,
                     const std::vector<UndoJournalRun>& runs, std::uint64_t* fingerprint) {
  CHeldOffsets left(runs);
  return Fingerprint(left, read, size, fingerprint);
}

// Takes the fingerprint over the changes of a journal together with `count` further ones in
// `more`. An empty path means that there is no journal yet, and index is not used then; with a
// path, index must be the index of that journal.
bool UndoFingerprintOf(const UndoByteReader& read, std::uint64_t size,
                       const std::string& journalPath, const UndoJournalIndex* index,
                       const GopChange* more, std::size_t count, std::uint64_t* fingerprint) {
  // The journal's changes read from it, or held where they are too many stretches.
  std::optional<CFileBytes> bytes;
  std::unique_ptr<COffsets> recorded;
  if (journalPath.empty()) {
    recorded = std::make_unique<CHeldOffsets>(nullptr, 0);
  } else {
    bytes.emplace(journalPath);
    if (!bytes->Opened()) return false;
    // Merging from disk holds one block per stretch in memory. Past the limit the journal is
    // scanned again with its changes kept, and a sorted list of offsets replaces the merge; both
    // ways give the same offsets, so the fingerprint does not depend on the choice.
    if (index->stretches.size() <= kMostStretches) {
      recorded = std::make_unique<CJournalOffsets>(*bytes, *index);
    } else {
      UndoJournalIndex whole;
      std::string wrong;
      if (!ScanJournal(*bytes, &whole, true, &wrong)) return false;
      recorded = std::make_unique<CHeldOffsets>(whole.contents.runs);
    }
  }
  std::unique_ptr<COffsets> added = std::make_unique<CBatchOffsets>(more, count);
  // The batch finds its stretches in the constructor without copying any changes, so it is cheap
  // to build one first and replace it when it turns out to have too many.
  if (static_cast<CBatchOffsets*>(added.get())->Stretches() > kMostStretches) {
    added = std::make_unique<CHeldOffsets>(more, count);
  }
  CMergedOffsets left(recorded.get(), added.get());
  return Fingerprint(left, read, size, fingerprint);
}

// The handle is captured but not owned, and it must stay open as long as the reader is in use. A
// read that gives fewer bytes than asked for counts as failed, since Fingerprint hashes the whole
// buffer.
UndoByteReader HandleReader(HANDLE file) {
  return [file](std::uint64_t offset, std::uint8_t* bytes, std::size_t count) {
    DWORD got = 0;
    return ReadFileAt(file, offset, bytes, static_cast<DWORD>(count), &got) && got == count;
  };
}

// ---- on disk ------------------------------------------------------------------------------------

std::string JournalFileName(const UndoJournalName& name) {
  char text[128];
  // Device 0x801, inode 0x1234, history 0xab and number 3 give 801-1234-00000000000000ab-0003
  // before the suffix. The longest possible name has 80 characters, so the buffer never cuts one.
  std::snprintf(text, sizeof text, "%" PRIx64 "-%" PRIx64 "-%016" PRIx64 "-%04" PRIu32 "%s",
                name.device, name.inode, name.history, name.number,
                name.finished ? kSuffix : kUnfinishedSuffix);
  return text;
}

bool ParseJournalFileName(const std::string& fileName, UndoJournalName* name) {
  UndoJournalName parsed;
  std::string rest;
  // The unfinished suffix must be tried first, because it ends with the finished one as well.
  if (EndsWith(fileName, kUnfinishedSuffix)) {
    parsed.finished = false;
    rest = fileName.substr(0, fileName.size() - std::strlen(kUnfinishedSuffix));
  } else if (EndsWith(fileName, kSuffix)) {
    rest = fileName.substr(0, fileName.size() - std::strlen(kSuffix));
  } else {
    return false;
  }
  unsigned long long device = 0, inode = 0, history = 0;
  unsigned number = 0;
  int used = 0;
  // %n stores how many characters were consumed, and comparing that with the length refuses
  // anything after the number. Scanning alone is still lenient: 801-1234-ab-3 passes here but is
  // refused below, because writing the same numbers gives the padded form.
  if (std::sscanf(rest.c_str(), "%llx-%llx-%16llx-%u%n", &device, &inode, &history, &number,
                  &used) != 4 ||
      static_cast<std::size_t>(used) != rest.size() || number == 0 || history == 0) {
    return false;
  }
  parsed.device = device;
  parsed.inode = inode;
  parsed.history = history;
  parsed.number = number;
  // The name must be the one written for these numbers (no signs, no spaces, no leading zeros
  // beyond the padding), so that no two names stand for one journal.
  if (JournalFileName(parsed) != fileName) return false;
  *name = parsed;
  return true;
}

// Groups the journals of a folder by device, inode and history. Every group has at least one
// entry, sorted by number, so entries.back() is the latest step; MatchUndoHistory and
// NoteHistorySeen build on that. A null `of` lists the histories of all files.
std::vector<UndoHistoryFiles> ListUndoHistories(const std::string& folder, const FileIdentity* of) {
  std::vector<UndoHistoryFiles> histories;
  for (const std::string& fileName : FolderNames(folder)) {
    UndoJournalName name;
    if (!ParseJournalFileName(fileName, &name)) continue;
    if (of != nullptr && (name.device != of->device || name.inode != of->inode)) continue;
    UndoHistoryEntry entry;
    entry.path = folder + "/" + fileName;
    entry.name = name;
    struct stat info {};
    // lstat does not follow links, so a symbolic link with a journal's name is skipped, as are
    // folders and other special files. So is an entry that has vanished since the folder was read.
    if (::lstat(entry.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    entry.modified = info.st_mtime;
    entry.bytes = static_cast<std::uint64_t>(info.st_size);
    auto history = std::find_if(histories.begin(), histories.end(), [&](const auto& h) {
      return h.device == name.device && h.inode == name.inode && h.id == name.history;
    });
    if (history == histories.end()) {
      histories.push_back({name.device, name.inode, name.history, {}, 0});
      // push_back may move the vector's storage and leave the iterator invalid, so it is taken
      // afresh.
      history = histories.end() - 1;
    }
    history->seen = std::max(history->seen, entry.modified);
    history->entries.push_back(std::move(entry));
  }
  for (UndoHistoryFiles& history : histories) {
    std::sort(history.entries.begin(), history.entries.end(),
              [](const auto& a, const auto& b) { return a.name.number < b.name.number; });
  }
  // The histories whose latest step was modified last come first. MatchUndoHistory returns the
  // first that fits, so this order decides between several.
  std::stable_sort(histories.begin(), histories.end(), [](const auto& a, const auto& b) {
    return a.entries.back().modified > b.entries.back().modified;
  });
  return histories;
}

// Only the last journal of each history is compared, and every history passed must have an entry.
// The cheap tests on length and birth time come before the fingerprint, which reads from the file.
// With withChanges the journal is read a second time to hold its changes; without it the match
// gets the index instead.
UndoHistoryMatch MatchUndoHistory(const std::vector<UndoHistoryFiles>& histories,
                                  const FileIdentity& now, const UndoByteReader& read,
                                  bool withChanges) {
  UndoHistoryMatch match;
  std::string notThisFile, damaged;
  for (std::size_t i = 0; i < histories.size(); ++i) {
    const UndoHistoryEntry& last = histories[i].entries.back();
    UndoJournalIndex index;
    std::string wrong;
    if (!IndexUndoJournal(last.path, &index, &wrong)) {
      if (damaged.empty()) damaged = "the undo journal " + last.path + " " + wrong;
      continue;
    }
    const UndoJournalContents& contents = index.contents;
    std::string why;
    std::uint64_t fingerprint = 0;
    if (contents.file.size != now.size) {
      // A birth time of 0 on either side means that it is not known, and the test is passed over
      // then.
      why = "its length is " + std::to_string(now.size) + " bytes, the rewritten file's was " +
            std::to_string(contents.file.size);
    } else if (contents.file.birth != 0 && now.birth != 0 && contents.file.birth != now.birth) {
      why = "it was made on the same inode after the rewritten file (its birth time differs)";
    } else if (!UndoFingerprintOf(read, now.size, last.path, &index, nullptr, 0, &fingerprint)) {
      why = "it cannot be read";
    } else if (fingerprint != contents.fingerprint) {
      why =
          "its content differs from the rewritten file's beyond the time codes (another file on "
          "the same inode, or changed by another program since)";
    } else if (!withChanges) {
      match.how = UndoMatch::Matched;
      match.index = i;
      // The contents must be copied before the next line moves the index that holds them.
      match.last = index.contents;
      match.lastIndex = std::move(index);
      return match;
    } else if (!ReadUndoJournal(last.path, &match.last, &wrong)) {
      if (damaged.empty()) damaged = "the undo journal " + last.path + " " + wrong;
      continue;
    } else {
      match.how = UndoMatch::Matched;
      match.index = i;
      return match;
    }
    if (notThisFile.empty()) notThisFile = why;
  }
  // A damaged journal takes precedence over one that belongs to another file, because it might
  // have been the right one. In both cases the reason given is that of the first such history in
  // the order passed. With nothing to report, the match stays as it was constructed.
  if (!damaged.empty()) {
    match.how = UndoMatch::Damaged;
    match.reason = damaged;
  } else if (!notThisFile.empty()) {
    match.how = UndoMatch::NotThisFile;
    match.reason = "not the file that was rewritten: " + notThisFile;
  }
  return match;
}

// A null time sets the modification time to now, on the last journal only. That is the time by
// which ListUndoHistories orders, so the history moves to the front. A failure is ignored: only
// the order depends on it.
void NoteHistorySeen(const UndoHistoryFiles& history) {
  if (history.entries.empty()) return;
  ::utimensat(AT_FDCWD, history.entries.back().path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
}

std::vector<OlderUndoJournal> OlderFormatJournals(const std::string& folder,
                                                  const FileIdentity& file) {
  std::vector<OlderUndoJournal> older;
  char stem[64];
  std::snprintf(stem, sizeof stem, "%" PRIx64 "-%" PRIx64, file.device, file.inode);
  for (const char* suffix : {".journal", ".previous.journal"}) {
    const std::string path = folder + "/" + stem + suffix;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // Its head: the magic, the version, then (in format 1) device, inode and length.
    std::uint8_t head[sizeof kMagic + 1 + 24] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) continue;
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    // Skips what is too short for the magic and a version, what has another magic, and what is of
    // the current format.
    if (got < static_cast<ssize_t>(sizeof kMagic + 1) ||
        std::memcmp(head, kMagic, sizeof kMagic) != 0 || head[sizeof kMagic] == kVersion) {
      continue;
    }
    if (head[sizeof kMagic] == 1) {
      // Format 1 names its file by device, inode and length: one of another length was
      // another file on this inode.
      std::uint64_t length = 0;
      // The length follows the magic, the version byte and two 8-byte numbers, so it begins at 8 +
      // 1 + 16 = 25, lowest byte first. Versions other than 1 are listed without this comparison.
      for (int i = 0; i < 8; ++i) length |= std::uint64_t{head[sizeof kMagic + 17 + i]} << (8 * i);
      if (got < static_cast<ssize_t>(sizeof head) || length != file.size) continue;
    }
    older.push_back({path, info.st_mtime});
  }
  return older;
}

// ---- files --------------------------------------------------------------------------------------

std::string SystemText(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Reads until the end of the file rather than up to a size asked for beforehand, so growth
// meanwhile does no harm. After a failed read, bytes holds what had arrived so far.
bool ReadWholeFile(const std::string& path, std::string* bytes, int* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  bytes->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // The error must be saved before the file is closed, since close may set errno itself.
    if (got < 0) {
      *error = errno;
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    bytes->append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return true;
}

// The names come in whatever order the folder gives them. A folder that cannot be opened gives an
// empty list, the same as one without entries.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

bool EndsWith(const std::string& text, const std::string& end) {
  // The sizes are compared first; otherwise the subtraction would wrap for a text shorter than the
  // ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::uint64_t RandomNumber() {
  return Random64();
}

std::string LocalTimeText(std::int64_t time) {
  const auto t = static_cast<std::time_t>(time);
  std::tm parts{};
  // Starts out empty, so a time that cannot be converted gives an empty text. The format takes 19
  // characters for a four-digit year.
  char text[32] = "";
  if (::localtime_r(&t, &parts) != nullptr) {
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  }
  return text;
}
