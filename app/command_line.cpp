/*
 * Turns the program's arguments into an action or into a list of full file paths, without looking
 * at the files themselves, so a name need not exist to be listed. CommandLineActionOf decides
 * first whether the dialog runs at all; CommandLineFiles then makes each name absolute and passes
 * it through WithoutDotParts. The two share no state.
 */
#include "app/command_line.h"

#include <cstring>
#include <string_view>

#include "platform/kernel/xdg_dirs.h"

namespace {

// Drops "." parts and doubled slashes; ".." stays, since it may lead through a link.
std::string WithoutDotParts(const std::string& path) {
  std::string out;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    std::string_view part(path.data() + i, end - i);
    // For "/a/./b//c/" the parts kept are a, b and c, giving "/a/b/c"; the last slash is put back
    // below.
    if (!part.empty() && part != ".") {
      out.push_back('/');
      out.append(part);
    }
    i = end + 1;
  }
  // A trailing slash stays, so a name given as a folder still reads as one.
  if (out.empty() || (path.size() > 1 && path.back() == '/')) out.push_back('/');
  return out;
}

}  // namespace

CommandLineAction CommandLineActionOf(int argc, char** argv) {
  // Index 0 is the program's own name; of the two options, the first on the line wins.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) return CommandLineAction::Help;
    if (std::strcmp(argv[i], "--version") == 0) return CommandLineAction::Version;
  }
  return CommandLineAction::Run;
}

const char* CommandLineUsage() {
  return R"(Usage: sabrel [FILE...]

Opens the Sabrel dialog, which renumbers the time codes in the GOP headers of MPEG-1/2 video
in place: in video elementary streams, program streams (.mpg, DVD .vob, Video CD) and transport
streams (.ts, .m2ts). The files named go into its list, as a drop of them would; Start
converts them in the mode chosen in the dialog. Every argument is a file name (a file named
"--help" is given as ./--help); toolkit options such as -platform are taken first.

Options:
  --help     this help
  --version  the version

For scripts and machines without a display, use sabrel-cli.
)";
}

std::vector<std::string> CommandLineFiles(const std::vector<std::string>& arguments) {
  std::vector<std::string> files;
  std::string folder;
  for (const std::string& argument : arguments) {
    // An empty argument would otherwise come out as the current folder itself.
    if (argument.empty()) continue;
    if (argument.front() == '/') {
      files.push_back(WithoutDotParts(argument));
      continue;
    }
    if (folder.empty()) folder = CurrentFolder();
    std::string path = folder;
    path.push_back('/');
    path.append(argument);
    files.push_back(WithoutDotParts(path));
  }
  return files;
}
