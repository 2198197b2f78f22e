// Where each hive's file lives, and the safe way to change it.
#pragma once

#include <string>

#include "platform/registry/hive_file.h"

namespace registry_detail {

enum HiveId { HIVE_CURRENT_USER = 0, HIVE_USERS = 1, HIVE_MACHINE = 2 };

const char* HiveRootName(int hive);

// The path of the hive's file; false when there is none (no home folder to put it in).
bool LocateHive(int hive, std::string* path);

// Reads the hive as it is on disk. A missing file is an empty hive. ERROR_BADDB when the file
// does not parse, ERROR_CANTREAD when it cannot be located or read.
LONG LoadHive(int hive, Hive* out);

// One read-modify-write of a hive file. Begin takes the hive's inter-process lock (a lock file
// beside the hive, held until the writer is destroyed) and loads the hive as it is now; Commit
// saves it through a temporary file that is flushed and renamed over the hive, so a crash
// leaves the old or the new file whole and no other writer's change is lost.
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
