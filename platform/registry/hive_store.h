// Where each hive's file lives, and the safe way to read and change it.
#pragma once

#include <memory>
#include <string>

#include "platform/registry/hive_file.h"

namespace registry_detail {

enum HiveId { HIVE_CURRENT_USER = 0, HIVE_USERS = 1, HIVE_MACHINE = 2 };

const char* HiveRootName(int hive);

// Works out where the hive files are from SABREL_REGISTRY_DIR, XDG_CONFIG_HOME, HOME and
// XDG_CONFIG_DIRS and the current folder as they are now, as absolute paths. Every later call
// of the store keeps these places while those variables keep their values, so a change of the
// current folder (a file dialog makes one) never moves a hive. The first call of the store
// does this too.
void FixHivePlaces();

// The path of the hive's file; false when there is none (no home folder to put it in, or a
// relative folder when the current folder could not be read).
bool LocateHive(int hive, std::string* path);

// The hive as it is on disk, parsed once and shared while the file stays the same: a file that
// another program changed (it has another inode, size, change or modification time, or, while
// those are too recent to tell, other bytes) is read afresh. A missing file is an empty hive.
// ERROR_BADDB when the file does not parse, ERROR_CANTREAD when it cannot be located or read;
// the first time a process meets such a file it says so on stderr, with the reason.
LONG LoadHive(int hive, std::shared_ptr<const Hive>* out);

// One read-modify-write of a hive file. Begin takes the hive's inter-process lock (a lock file
// beside the hive, held until the writer is destroyed) and loads the hive as it is now; Commit
// saves it through a temporary file of this process (its id and a random part in the name),
// flushed and renamed over the hive, so a crash leaves the old or the new file whole and no
// other writer's change is lost. Temporary files that a killed writer left are removed; no
// other file is.
class HiveWriter {
 public:
  explicit HiveWriter(int hive) : m_nHive(hive) {}
  ~HiveWriter();
  HiveWriter(const HiveWriter&) = delete;
  HiveWriter& operator=(const HiveWriter&) = delete;

  LONG Begin(Hive* hive);
  LONG Commit(const Hive& hive);

 private:
  int m_nHive;
  int m_lockFd = -1;
  bool m_exists = false;  // the hive file was there at Begin
  unsigned m_mode = 0;    // its permissions, kept for the new file
  unsigned m_uid = 0;
  unsigned m_gid = 0;
  std::string m_path;  // the hive file, symbolic links resolved
  std::string m_dir;
  std::string m_name;
};

}  // namespace registry_detail
