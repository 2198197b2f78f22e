// The last batch of the dialog that rewrote files, so that the window menu's "Undo last
// conversion" can take it back, file by file, through the same undo journal as sabrel-cli undo.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

class CLastConversion {
 public:
  // A file the batch gave new time codes, right after its rewrite. journalProblem: why the
  // rewrite went ahead without an undo journal ("" when it has one).
  void Add(const std::string& path, const std::string& journalProblem);
  bool IsEmpty() const { return m_files.empty(); }
  std::size_t Count() const { return m_files.size(); }

  struct Refused {
    std::string path;
    std::string reason;  // as sabrel-cli undo words it
    std::string change;  // "file unchanged", or how much was given back before it failed
  };
  struct Warning {
    std::string path;
    std::string text;
  };
  struct Outcome {
    std::size_t undone = 0;  // files given back their old time codes
    std::vector<Refused> refused;
    std::vector<Warning> warnings;  // what the undo journal warned of, for stderr
  };
  // Takes back every file's last rewrite, in the order of the batch, and forgets them. A file
  // that was written since this program rewrote it (converted again, taken back with sabrel-cli
  // undo, edited) is left as it is: its last rewrite is no longer this batch's.
  Outcome Undo(const std::string& journalFolder);

 private:
  struct File {
    std::string path;
    struct stat after {};
    std::string journalProblem;
  };
  std::vector<File> m_files;
};
