/*
 * Turns argv into a filled CliOptions, or into a ParseResult that says why there is nothing to
 * run. getopt_long collects the options first, and each limited one is noted with the commands
 * that take it, because the command word may come after them. Then the command is looked up in
 * kCommands, and only with it known are the noted options, their conflicts, the start time code of
 * set and the file names checked, in that order. The first fault ends the parse and can leave the
 * options half filled, so they are to be used only when the outcome is Run.
 */
#include "cli/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>

#include "cli/help_text.h"
#include "cli/time_code_text.h"
#include "engine/parallel_walk.h"
#include "engine/shown_name.h"

namespace {

// The commands an option applies to, as bits; --json, --quiet, --help and --version apply to
// every command.
enum : unsigned {
  ON_SHOW = 1u << 0,
  ON_LIST = 1u << 1,
  ON_KEEP = 1u << 2,
  ON_SET = 1u << 3,
  ON_ASK = 1u << 4,
  ON_UNDO = 1u << 5,
};
// The same three commands as in IsBatchCommand, here as bits; the two must change together.
constexpr unsigned ON_BATCH = ON_KEEP | ON_SET | ON_ASK;

struct CommandEntry {
  const char* name;
  CliCommand command;
  unsigned bit;
};

// Searched by name, by command and by bit. The order here is the order in which CommandNames lists
// commands in a message. A new command also needs its word in kCommandList, which is written out
// by hand.
constexpr CommandEntry kCommands[] = {
    {"show", CliCommand::Show, ON_SHOW}, {"list", CliCommand::List, ON_LIST},
    {"keep", CliCommand::Keep, ON_KEEP}, {"set", CliCommand::Set, ON_SET},
    {"ask", CliCommand::Ask, ON_ASK},    {"undo", CliCommand::Undo, ON_UNDO},
};
constexpr const char* kCommandList = "show, list, keep, set, ask, undo or help";

// Matches the whole word only: unlike a long option, a command cannot be shortened to a prefix.
// Null when no command has this name.
const CommandEntry* FindCommand(const std::string& name) {
  for (const CommandEntry& entry : kCommands) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

// Values of getopt_long for the options without a short form.
enum : int {
  // Starts at 256, above every character code, so that no value here can meet 'h', 'q', 'k' or 'n'
  // in the switch that handles both kinds.
  OPT_JSON = 256,
  OPT_PROGRESS,
  OPT_NO_PROGRESS,
  OPT_VERSION,
  OPT_DRY_RUN,
  OPT_CHAIN,
  OPT_SAME_FRAME,
  OPT_DROP_FRAME,
  OPT_NON_DROP_FRAME,
  OPT_NO_UNDO,
  OPT_ACCEPT_DAMAGE,
  OPT_LIST,
  OPT_ALL,
  OPT_STEPS,
  OPT_THREADS,
  OPT_CONTAINER_START,
};

// An option with a short form returns its letter, so that -n and --dry-run reach the same case.
// The entry of nulls ends the table for getopt_long and must stay last.
constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OPT_VERSION},
    {"quiet", no_argument, nullptr, 'q'},
    {"json", no_argument, nullptr, OPT_JSON},
    {"keep-going", no_argument, nullptr, 'k'},
    {"progress", required_argument, nullptr, OPT_PROGRESS},
    {"no-progress", no_argument, nullptr, OPT_NO_PROGRESS},
    {"dry-run", no_argument, nullptr, 'n'},
    {"chain", no_argument, nullptr, OPT_CHAIN},
    {"same-frame", no_argument, nullptr, OPT_SAME_FRAME},
    {"drop-frame", no_argument, nullptr, OPT_DROP_FRAME},
    {"non-drop-frame", no_argument, nullptr, OPT_NON_DROP_FRAME},
    {"no-undo", no_argument, nullptr, OPT_NO_UNDO},
    {"accept-damage", no_argument, nullptr, OPT_ACCEPT_DAMAGE},
    {"list", no_argument, nullptr, OPT_LIST},
    {"all", no_argument, nullptr, OPT_ALL},
    {"steps", required_argument, nullptr, OPT_STEPS},
    {"threads", required_argument, nullptr, OPT_THREADS},
    {"container-start", no_argument, nullptr, OPT_CONTAINER_START},
    {nullptr, 0, nullptr, 0},
};

// An option that only some commands take, as the user wrote it, with the commands it takes.
struct LimitedOption {
  // The long spelling, also when the letter was typed: -k is noted as --keep-going.
  std::string name;
  unsigned takenBy;
};

// "keep and set", "keep, set and ask".
std::string CommandNames(unsigned bits) {
  std::vector<std::string> names;
  for (const CommandEntry& entry : kCommands) {
    if ((bits & entry.bit) != 0) names.push_back(entry.name);
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // For keep, set and ask, i = 1 gets a comma and i = 2, the last, gets "and"; with two names i
    // = 1 is already the last.
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

std::string Quoted(const std::string& text) {
  return "'" + ShownName(text) + "'";
}

ParseResult Usage(std::string text) {
  return {ParseOutcome::UsageError, std::move(text)};
}

// What the options say only by having been given.
struct Given {
  // undoSteps is 1 by default, so its value cannot tell "--steps 1" from no --steps at all, and
  // the conflict checks need to know.
  bool stepsGiven = false;
};

// Options that cannot be given together, checked once the command is known.

ParseResult Conflicts(const CliOptions& options, bool timeCodeDropFrame, const Given& given) {
  const auto both = [](const char* a, const char* b, const std::string& why) {
    return Usage(std::string("'") + a + "' and '" + b + "' do not go together: " + why);
  };
  if (options.dropFrame && options.nonDropFrame) {
    return both("--drop-frame", "--non-drop-frame", "choose one kind of time code");
  }
  // timeCodeDropFrame comes from the label typed after set, not from an option, so the message
  // quotes that label. ParseCommandLine copies it into options.dropFrame only after these checks;
  // done earlier, the check above would blame a --drop-frame that nobody gave.
  if (timeCodeDropFrame && options.nonDropFrame) {
    return both("--non-drop-frame", options.timeCodeText.c_str(),
                "';' before the pictures marks a drop-frame time code");
  }
  if (options.chain && options.sameFrame) {
    return both("--chain", "--same-frame",
                "a chain starts each file where the one before ended, --same-frame all at one "
                "frame number");
  }
  if (options.undoList && (options.undoAll || given.stepsGiven)) {
    return both("--list", options.undoAll ? "--all" : "--steps",
                "--list shows the history and takes nothing back");
  }
  if (options.undoAll && given.stepsGiven) {
    return both("--all", "--steps", "--all takes back every recorded rewrite");
  }
  if (options.chain && options.keepGoing) {
    return both("--chain", "--keep-going",
                "every reel of a chain starts where the one before ended, so none can be left "
                "out");
  }
  // Run with no text means that no conflict was found.
  return {ParseOutcome::Run, ""};
}

}  // namespace

bool IsBatchCommand(CliCommand command) {
  return command == CliCommand::Keep || command == CliCommand::Set || command == CliCommand::Ask;
}

// undo --list only reads, and --dry-run turns a writing command into one that does not write. The
// main program hands the answer to InstallInterruptHandler.
bool IsWritingCommand(const CliOptions& options) {
  return (IsBatchCommand(options.command) ||
          (options.command == CliCommand::Undo && !options.undoList)) &&
         !options.dryRun;
}

const char* CommandName(CliCommand command) {
  for (const CommandEntry& entry : kCommands) {
    if (entry.command == command) return entry.name;
  }
  return "";
}

// Sets only what the command line gives, so options must come in with its default values.
ParseResult ParseCommandLine(int argc, char** argv, CliOptions& options) {
  // getopt_long names the program in its messages by argv[0]; a run as build/bin/sabrel-cli
  // says "sabrel-cli:" all the same. It also reorders the array, so it works on a copy.
  std::string program = "sabrel-cli";
  // Copies the pointers, not the strings: getopt_long may reorder this array while argv keeps its
  // order.
  std::vector<char*> args(argv, argv + argc);
  // With argc 0 there is no element to put the program's name in, so one is added first.
  if (args.empty()) args.push_back(program.data());
  args[0] = program.data();
  // The closing null that argv has too. It is left out of the count given to getopt_long and of
  // the words taken below.
  args.push_back(nullptr);

  bool help = false;
  bool version = false;
  Given given;
  std::vector<LimitedOption> limited;  // in the order given
  const auto note = [&](const char* name, unsigned takenBy) { limited.push_back({name, takenBy}); };
  optind = 0;  // start afresh
  // getopt_long prints its own message for an unknown option or a missing value, which is why the
  // default case returns an empty text.
  opterr = 1;
  for (;;) {
    const int c =
        getopt_long(static_cast<int>(args.size() - 1), args.data(), "hqkn", kLongOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'h': help = true; break;
      case OPT_VERSION: version = true; break;
      case 'q': options.quiet = true; break;
      case OPT_JSON: options.json = true; break;
      case 'k':
        options.keepGoing = true;
        note("--keep-going", ON_BATCH | ON_UNDO);
        break;
      case OPT_PROGRESS: {
        const std::string when = optarg;
        if (when == "auto") {
          options.progress = ProgressWhen::Auto;
        } else if (when == "always") {
          options.progress = ProgressWhen::Always;
        } else if (when == "never") {
          options.progress = ProgressWhen::Never;
        } else {
          return Usage("invalid argument " + Quoted(when) +
                       " for '--progress'\nValid arguments are: 'auto', 'always', 'never'");
        }
        note("--progress", ON_BATCH);
        break;
      }
      case OPT_NO_PROGRESS:
        // Shares its field with --progress, so the last one given wins: "--progress=always
        // --no-progress" draws nothing.
        options.progress = ProgressWhen::Never;
        note("--no-progress", ON_BATCH);
        break;
      case 'n':
        options.dryRun = true;
        note("--dry-run", ON_BATCH | ON_UNDO);
        break;
      case OPT_CHAIN:
        options.chain = true;
        note("--chain", ON_KEEP | ON_SET);
        break;
      case OPT_SAME_FRAME:
        options.sameFrame = true;
        note("--same-frame", ON_SET);
        break;
      case OPT_DROP_FRAME:
        options.dropFrame = true;
        note("--drop-frame", ON_SET | ON_ASK);
        break;
      case OPT_NON_DROP_FRAME:
        options.nonDropFrame = true;
        note("--non-drop-frame", ON_BATCH);
        break;
      case OPT_NO_UNDO:
        options.noUndo = true;
        note("--no-undo", ON_BATCH);
        break;
      case OPT_ACCEPT_DAMAGE:
        options.acceptDamage = true;
        note("--accept-damage", ON_BATCH);
        break;
      case OPT_LIST:
        options.undoList = true;
        note("--list", ON_UNDO);
        break;
      case OPT_ALL:
        options.undoAll = true;
        note("--all", ON_UNDO);
        break;
      case OPT_STEPS: {
        const std::string text = optarg;
        char* end = nullptr;
        errno = 0;
        const unsigned long steps = std::strtoul(text.c_str(), &end, 10);
        // strtoul alone would take leading blanks and a sign. The test of the first character
        // refuses "-1", "+3", " 2", "0" and "03", the test of end refuses "2x", and errno reports
        // a number too large for unsigned long. The upper bound keeps the cast to 32 bits below
        // exact.
        if (text.empty() || *end != '\0' || text[0] < '1' || text[0] > '9' || errno != 0 ||
            steps > 1000000) {
          return Usage("invalid argument " + Quoted(text) +
                       " for '--steps': a number of rewrites, 1 or more");
        }
        options.undoSteps = static_cast<std::uint32_t>(steps);
        given.stepsGiven = true;
        note("--steps", ON_UNDO);
        break;
      }
      case OPT_THREADS:
        if (!ParseWalkThreads(optarg, &options.threads)) {
          return Usage("invalid argument " + Quoted(optarg) +
                       " for '--threads': a number of threads from 1 to " +
                       std::to_string(WALK_THREADS_MAX));
        }
        note("--threads", ON_BATCH);
        break;
      case OPT_CONTAINER_START:
        options.containerStart = true;
        note("--container-start", ON_KEEP);
        break;
      default: return Usage("");  // getopt_long has said what is wrong
    }
  }
  // The options now stand first in the array and optind is the index of the first word that is
  // none. Stopping at end() - 1 keeps the closing null out, since no string can be made from it.
  std::vector<std::string> words(args.begin() + optind, args.end() - 1);

  // Answered before the words are looked at, so --version works without a command; --help wins
  // when both are given.
  if (version && !help) return {ParseOutcome::Version, ""};
  // "help set" becomes --help with set as the command, and "help" alone leaves no word and gives
  // the general help.
  if (!words.empty() && words[0] == "help") {
    help = true;
    words.erase(words.begin());
  }
  const CommandEntry* entry = words.empty() ? nullptr : FindCommand(words[0]);
  // Comes before the help is given, so that --help with a mistyped command names the mistake.
  if (!words.empty() && entry == nullptr) {
    return Usage("unknown command " + Quoted(words[0]) + " (" + kCommandList + ")");
  }
  if (help)
    return {ParseOutcome::Help, entry != nullptr ? CommandHelp(entry->command) : ProgramHelp()};
  if (entry == nullptr) return Usage(std::string("no command given (") + kCommandList + ")");
  options.command = entry->command;

  // Goes through the options in the order given and reports the first misfit. For "undo --chain"
  // the bits of keep and set share none with undo's, and the message ends "(only to keep and
  // set)".
  for (const LimitedOption& option : limited) {
    if ((option.takenBy & entry->bit) == 0) {
      return Usage("option '" + option.name + "' does not apply to " + entry->name + " (only to " +
                   CommandNames(option.takenBy) + ")");
    }
  }

  // Index of the first file name in words: 1 after the command, 2 when set has taken its start
  // time code as well.
  std::size_t next = 1;
  bool timeCodeDropFrame = false;
  if (options.command == CliCommand::Set) {
    // Only a missing time code is caught here; "set 01:00:00:00" without files passes and ends at
    // the check for files below.
    if (words.size() < 2) return Usage("set needs a start time code HH:MM:SS:FF and files");
    options.timeCodeText = words[1];
    std::string error;
    if (!ParseTimeCodeText(options.timeCodeText, options.timeCode, timeCodeDropFrame, error)) {
      return Usage(error);
    }
    next = 2;
  }
  const ParseResult conflict = Conflicts(options, timeCodeDropFrame, given);
  if (conflict.outcome != ParseOutcome::Run) return conflict;
  if (timeCodeDropFrame) options.dropFrame = true;
  // True for a label with ';' and for one with ':' given together with --drop-frame, so both are
  // checked.
  if (options.command == CliCommand::Set && options.dropFrame) {
    // Which labels a drop-frame count skips is known before any file is: the minute starts.
    std::string error;
    if (!CheckSkippedLabel(options.timeCodeText, options.timeCode, error)) return Usage(error);
  }
  options.files.assign(words.begin() + static_cast<std::ptrdiff_t>(next), words.end());
  if (options.files.empty()) return Usage("no files given");
  for (const std::string& file : options.files) {
    if (file.empty()) return Usage("an empty file name");
    // getopt_long takes a lone "-" for an ordinary word, so it arrives here as a file name.
    if (file == "-") {
      return Usage(
          "'-' names no file here: a file is read and rewritten in place, never standard "
          "input (write ./- for a file named '-')");
    }
  }
  return {ParseOutcome::Run, ""};
}
