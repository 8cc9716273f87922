/*
 * Turns the words of the command line into an Args and a CommandLine. ParseCommandLine decides
 * from the first word whether a command or the filter runs, passes the later words to
 * TakeArgument, and then makes the checks that need the whole line, such as whether the chosen
 * codecs exist. Options act in the order given, so a repeated one overrides its earlier value.
 * Failures are told by exit code, with -1 kept for "carry on".
 */
#include "cli/args.h"
#include "core/fs/names.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace vorn::cli {

const char* const kVersion = "1.1.5 (format 1)";

namespace {

constexpr unsigned long long kMiB = 1ull << 20;

// This is a printf format, not plain text: its one %s receives kVersion, and a literal percent
// sign has to be written as %%.
const char* const kUsageText =
    "Avelor %s\n"
    "usage:\n"
    "  vorn c [level] [options] <file or folder> [<archive>]  compress (default archive: the file's name\n"
    "                                                         without its extension, or the folder's name,\n"
    "                                                         plus .qel, next to the input)\n"
    "  vorn c [level] [options] <file or folder>... <archive> several files and folders into one archive,\n"
    "                                                         side by side at its top\n"
    "  vorn d [options] <archive> [<folder>]                  extract (default: the current folder)\n"
    "  vorn t [options] <archive>                             test: decode and check every block's CRC\n"
    "  vorn l <archive>                                       list files and streams\n"
    "  vorn convert [level] [options] <archive>...            convert archives to .qel next to each input\n"
    "                                                         (pkg.zip -> pkg.qel); each result is checked\n"
    "                                                         against its original\n"
    "  vorn repair <archive> [<repaired archive>]             rebuild a damaged archive from its recovery\n"
    "                                                         record (default: name.repaired.qel beside it)\n"
    "\n"
    "pipes:\n"
    "  vorn c [level] [options] -si[=<name>] <archive>          compress standard input as one file (named\n"
    "                                                         as the archive, less .qel, if not given)\n"
    "  vorn d -so [options] <archive>                         write the archive's one file to standard output\n"
    "  <archive> as -                                         standard input (d, t, l) or output (c)\n"
    "  vorn [level] [options] [-d]                            a filter, as tar -I vorn runs it: standard\n"
    "                                                         input compressed (with -d, decompressed) to\n"
    "                                                         standard output; tar keeps owners and links\n"
    "  (standard input, and an archive for standard output, are held in a temporary file meanwhile: TMPDIR\n"
    "  on Linux, TEMP on Windows)\n"
    "\n"
    "levels (default -balanced):\n"
    "  -fast       fastest, largest archives\n"
    "  -balanced   the default: good size at good speed\n"
    "  -max        strongest compression, slowest\n"
    "\n"
    "options:\n"
    "  -M<MiB>          memory for blocks in flight, by the codecs' estimates (default: three quarters\n"
    "                   of the memory free)\n"
    "  -f               extract over existing files; compress over an existing default archive\n"
    "  -p               encrypt the archive with a password (asked for, twice); when reading, the\n"
    "                   password of an encrypted archive (.qel, zip, 7z, rar5), asked for if not given\n"
    "  -p<password>     the same with the password given (it stays in your shell's history)\n"
    "  -allcores        also use a hybrid processor's efficiency cores (default: the performance\n"
    "                   cores only, where the system tells them apart)\n"
    "  -motw=on|off     Windows: whether files extracted from a downloaded archive (and an archive\n"
    "                   converted from one) are marked as downloaded too, as the archive is (Mark of\n"
    "                   the Web; default on, unless settings.ini or an administrator's policy says)\n"
    "  -rr[=<N>%%]       add a recovery record: N%% of the archive's size in parity (default 3; 1-100),\n"
    "                   which repairs up to that much damage (vorn repair); -rr=0 for none when\n"
    "                   settings.ini asks for one\n";

// Starting rfind at position 0 lets it match only there, so the rest of the string is not
// searched.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The filter ids that -filter= accepts, by name.
int FilterIdOf(const std::string& name) {
  // The ids have gaps (3, 12 and 13 have no name here), so they cannot be taken from a name's
  // position in the table.
  static const struct {
    const char* name;
    int id;
  } kFilters[] = {{"none", 0}, {"x86", 1},    {"x64", 2},  {"arm64", 4},  {"armt", 5},
                  {"arm", 6},  {"wav", 7},    {"bmp", 8},  {"float", 9},  {"utf16", 10},
                  {"riscv", 11}, {"x64pe", 14}, {"auto", 255}};
  for (const auto& f : kFilters)
    if (name == f.name) return f.id;
  // No id is negative, so -1 cannot be mistaken for a filter.
  return -1;
}

// A number of MiB: digits, not 0, and not so large that the byte count overflows.
bool ParseMiB(const char* text, uint64_t* bytes) {
  unsigned long long value = 0;
  // Text after the digits is ignored, so "4k" means 4 MiB. The largest count accepted is
  // 17592186044415; one more, 2^44, times 2^20 would be 2^64 and wrap to 0.
  if (!ParseLeadingNumber(text, &value) || value == 0 || value > ULLONG_MAX / kMiB) return false;
  *bytes = value * kMiB;
  return true;
}

// -rr=: a whole number 0..100 with an optional trailing '%'.
bool ParsePercent(std::string rest, int* percent) {
  // Only one percent sign is dropped: "5%" gives 5, "5%%" fails at the digit check, and "%" alone
  // ends up empty and is refused.
  if (!rest.empty() && rest.back() == '%') rest.pop_back();
  if (rest.empty()) return false;
  unsigned long long value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit keeps the value at 100 or less before the next step, so a digit
    // string of any length cannot overflow it.
    if (value > 100) return false;
  }
  *percent = static_cast<int>(value);
  return true;
}

// On kUsage the caller prints the usage text, after whatever message TakeArgument has already
// printed.
enum Outcome { kTaken, kUsage };

// Applies one option or operand; prints the option's own message where it has one.
Outcome TakeArgument(const std::string& arg, bool filter, Args* args) {
  Settings& s = args->settings;
  // Level names are tried before the options. A lone "-" is too short for this test and goes on to
  // be taken as an operand, standing for a standard stream.
  if (arg.size() > 1 && arg[0] == '-') {
    if (const Tier* tier = FindTier(arg.substr(1))) {
      s.tier = tier;
      return kTaken;
    }
  }
  if (StartsWith(arg, "-codec=")) {
    s.codec = arg.substr(7);
    return kTaken;
  }
  // A bare "-B" does not match here and ends as an unknown option, while "-Bx" matches and fails
  // for want of a digit. -T and -M below behave the same.
  if (StartsWith(arg, "-B") && arg.size() > 2) return ParseMiB(arg.c_str() + 2, &s.block_size) ? kTaken : kUsage;
  if (StartsWith(arg, "-T") && arg.size() > 2) {
    unsigned long long value = 0;
    // The upper bound protects the cast below: 4294967297 would otherwise turn into 1 thread.
    if (!ParseLeadingNumber(arg.c_str() + 2, &value) || value < 1 || value > INT32_MAX) return kUsage;
    s.resources.threads = static_cast<int32_t>(value);
    // The thread count has a default, so its value alone cannot tell whether the user chose it.
    args->threads_given = true;
    return kTaken;
  }
  if (StartsWith(arg, "-M") && arg.size() > 2) return ParseMiB(arg.c_str() + 2, &s.resources.memory) ? kTaken : kUsage;
  if (StartsWith(arg, "-filter=")) {
    int id = FilterIdOf(arg.substr(8));
    if (id < 0) return kUsage;
    s.filter = id;
    return kTaken;
  }
  if (arg == "-allcores") {
    args->all_cores = true;
  } else if (arg == "-v") {
    args->verbose = true;
  } else if (arg == "-f") {
    args->force = true;
  } else if (arg == "-rr") {
    args->recovery_choice = 3;
  } else if (arg == "-motw=off" || arg == "-motw=on") {
    args->motw_choice = arg == "-motw=on" ? 1 : 0;
  } else if (StartsWith(arg, "-rr=")) {
    // A 0 is stored as 0, which differs from the -1 of an option not given and so can override a
    // setting.
    if (!ParsePercent(arg.substr(4), &args->recovery_choice)) {
      fprintf(stderr, "-rr takes a percentage from 1 to 100 (or 0 for none)\n");
      return kUsage;
    }
  } else if (arg == "-si" || StartsWith(arg, "-si=")) {
    args->stdin_input = true;
    // Both "-si" and "-si=" leave the name empty; "-si=x.txt" gives "x.txt".
    args->stdin_name = arg.size() > 3 ? arg.substr(4) : std::string();
  } else if (arg == "-so") {
    args->stdout_output = true;
  } else if (arg == "-d" && filter) {
    args->decompress = true;
  } else if (arg == "-p") {
    args->ask_password = true;
  } else if (!StartsWith(arg, "-p")) {
    // What comes here matched no option above and does not start with -p, so a leading dash on
    // anything longer than "-" means an unknown option.
    if (arg.size() > 1 && arg[0] == '-') {
      fprintf(stderr, "unknown option %s\n", Printable(arg).c_str());
      return kUsage;
    }
    if (filter) {
      fprintf(stderr, "the filter takes no files (%s): it reads standard input\n", Printable(arg).c_str());
      return kUsage;
    }
    args->inputs.push_back(arg);
  } else {
    // Assigning may release the old buffer, so a password from an earlier -p is zeroed before it
    // is replaced.
    args->WipePassword();
    args->password = arg.substr(2);
    args->password_given = true;
  }
  return kTaken;
}

int Usage() {
  PrintUsage();
  return 1;
}

}  // namespace

Args::Args() { settings.tier = FindTier("balanced"); }

Args::~Args() { WipePassword(); }

// A name set in shown_name wins over the first operand. In filter mode the operand is "-", so
// "stdin" appears only when there are no operands at all.
std::string Args::Shown() const {
  if (!shown_name.empty()) return shown_name;
  if (inputs.empty()) return "stdin";
  return inputs[0];
}

// Uses explicit_bzero because a compiler may drop a plain memset whose result is not read
// afterwards. Clearing must come last, as it only resets the length.
void Args::WipePassword() {
  // The whole buffer, not only the used part: an earlier, longer password may have been there.
  explicit_bzero(password.data(), password.capacity());
  password.clear();
}

void PrintUsage() { fprintf(stderr, kUsageText, kVersion); }

bool ParseLeadingNumber(const char* text, unsigned long long* value) {
  unsigned long long v = 0;
  size_t digits = 0;
  for (; text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    unsigned d = static_cast<unsigned>(text[digits] - '0');
    // This is v * 10 + d > ULLONG_MAX rearranged so that the test itself cannot overflow. With v =
    // 1844674407370955161, a digit 5 passes and gives ULLONG_MAX, while a 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (v > (ULLONG_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  if (digits == 0) return false;
  *value = v;
  return true;
}

int ParseCommandLine(const std::vector<std::string>& argv, bool stdout_terminal, Args* args,
                     CommandLine* line) {
  const size_t argc = argv.size();
  size_t start = 1;
  line->filter = false;
  if (argc < 2) {
    if (stdout_terminal) return Usage();
    line->filter = true;
  } else if (argv[1] == "repair") {
    line->command = "repair";
    // Every word after "repair" is a file name, even one with a dash, and the return below skips
    // all later checks, including the one for missing operands.
    for (size_t i = 2; i < argc; ++i) args->inputs.push_back(argv[i]);
    return -1;
  } else if (argv[1].empty() || argv[1][0] != '-' || argv[1] == "-h") {
    if (argc == 2) return Usage();
    line->command = argv[1];
    start = 2;
  } else if (argv[1] == "--help") {
    if (argc == 2) return Usage();
    line->command = argv[1];
    start = 2;
  } else {
    // The first word is itself an option here, so start stays at 1 and the loop parses it too.
    line->filter = true;
  }
  if (line->filter) line->command = "filter";

  for (size_t i = start; i < argc; ++i) {
    // Once b has its one operand, the remaining words are trial items and are kept unparsed: in "b
    // dir -max" the -max is a trial, not the level. Options for b must therefore stand before the
    // operand.
    if (line->command == "b" && args->inputs.size() == 1) {
      args->bench_items.push_back(argv[i]);
      continue;
    }
    if (TakeArgument(argv[i], line->filter, args) == kUsage) return Usage();
  }

  // Only a command that compresses depends on the level's codecs: reading needs none of them.
  const bool compresses = line->filter ? !args->decompress : line->command == "c" || line->command == "convert";
  std::string unknown = compresses ? UnknownCodec(args->settings) : std::string();
  if (!unknown.empty()) {
    fprintf(stderr, "unknown codec %s\n", Printable(unknown).c_str());
    return Usage();
  }
  if (!line->filter && args->inputs.empty()) return Usage();
  if (line->filter) {
    // This applies to decompression as well, and returns 2 without the usage text.
    if (stdout_terminal) {
      fprintf(stderr, "standard output is a terminal: the filter writes data there\n");
      return 2;
    }
    // The "-" names the archive: the output when compressing, the input when decompressing. The
    // flag set below covers the other end, the plain data.
    args->inputs = {"-"};
    if (args->decompress)
      args->stdout_output = true;
    else
      args->stdin_input = true;
  }
  // The filter is exempt because it has just set one of these flags itself.
  if ((args->stdout_output && !line->filter && line->command != "d") ||
      (args->stdin_input && !line->filter && line->command != "c")) {
    fprintf(stderr, "-si is for c, and -so for d\n");
    return 1;
  }
  return -1;
}

}  // namespace vorn::cli
