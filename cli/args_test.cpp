/*
 * Runs the command-line parser on word lists and checks its exit code, its messages and the fields
 * it fills in. Most tests go through ParseWords, which captures standard error into a Parse; the
 * last two call the number reader and the password wipe directly. The refusals are held in one
 * table, while accepted lines are grouped by mode: commands, filter, bench and repair.
 */
#include "cli/args.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace vorn::cli {
namespace {

// Holds everything one parse produces. Args collects operands and keeps flags from word to word,
// so each parse needs a fresh Parse.
struct Parse {
  int code = 0;
  std::string err;
  Args args;
  CommandLine line;
};

// Parses "vorn" followed by the words; a codec that exists is given unless the case names one,
// so that the level presets whose engines are not built do not stop the parse.
void ParseWords(const std::vector<std::string>& words, bool terminal, Parse* p) {
  // The parser starts at index 1, so the program's name has to fill index 0.
  std::vector<std::string> argv = {"vorn"};
  argv.insert(argv.end(), words.begin(), words.end());
  testing::internal::CaptureStderr();
  p->code = ParseCommandLine(argv, terminal, &p->args, &p->line);
  // This call also ends the capture; until then anything written to standard error stays hidden,
  // so nothing that can leave the function early belongs between the two.
  p->err = testing::internal::GetCapturedStderr();
}

TEST(Args, Refusals) {
  // Each row should contain a single mistake, because the parser stops at the first one it meets.
  // That is why most rows name the store codec: the codec check then cannot be what refuses them.
  struct Case {
    std::vector<std::string> words;
    bool terminal;
    int code;
    std::string message;  // first line of standard error; "usage" for the usage text alone
  } cases[] = {
      {{}, true, 1, "usage"},
      {{"c"}, false, 1, "usage"},
      {{"-h"}, false, 1, "usage"},
      {{"--help"}, false, 1, "usage"},
      {{"c", "-codec=store"}, false, 1, "usage"},
      {{"c", "-codec=store", "-B0", "x"}, false, 1, "usage"},
      {{"c", "-codec=store", "-Bx", "x"}, false, 1, "usage"},
      {{"c", "-codec=store", "-T0", "x"}, false, 1, "usage"},
      {{"c", "-codec=store", "-T-3", "x"}, false, 1, "usage"},
      {{"c", "-codec=store", "-M0", "x"}, false, 1, "usage"},
      // Values whose byte or thread counts do not fit are refused, not wrapped.
      {{"c", "-codec=store", "-B17592186044416", "x"}, false, 1, "usage"},
      {{"c", "-codec=store", "-M99999999999999999999999", "x"}, false, 1, "usage"},
      {{"c", "-codec=store", "-T2147483648", "x"}, false, 1, "usage"},
      {{"c", "-codec=store", "-T4294967297", "x"}, false, 1, "usage"},
      {{"c", "-codec=store", "-filter=zip", "x"}, false, 1, "usage"},
      {{"c", "-codec=store", "-B", "x"}, false, 1, "unknown option -B"},
      {{"c", "-codec=store", "-d", "x"}, false, 1, "unknown option -d"},
      {{"c", "-codec=store", "-sifoo", "x"}, false, 1, "unknown option -sifoo"},
      {{"-fast", "-codec=store", "file"}, false, 1, "the filter takes no files (file): it reads standard input"},
      {{"-codec=store", "-"}, false, 1, "the filter takes no files (-): it reads standard input"},
      {{"c", "-codec=store", "-rr=101", "x"}, false, 1, "-rr takes a percentage from 1 to 100 (or 0 for none)"},
      {{"c", "-codec=store", "-rr=-1", "x"}, false, 1, "-rr takes a percentage from 1 to 100 (or 0 for none)"},
      {{"c", "-codec=store", "-rr=", "x"}, false, 1, "-rr takes a percentage from 1 to 100 (or 0 for none)"},
      {{"c", "-codec=store", "-rr=5x", "x"}, false, 1, "-rr takes a percentage from 1 to 100 (or 0 for none)"},
      {{"c", "-codec=nosuch", "x"}, false, 1, "unknown codec nosuch"},
      {{"t", "-codec=store", "-so", "x"}, false, 1, "-si is for c, and -so for d"},
      {{"d", "-codec=store", "-si", "x"}, false, 1, "-si is for c, and -so for d"},
      {{"-codec=store"}, true, 2, "standard output is a terminal: the filter writes data there"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& w : c.words) label += w + " ";
    // Adds the words of the row to any failure message, since all rows share the same
    // expectations.
    SCOPED_TRACE(label);
    Parse p;
    ParseWords(c.words, c.terminal, &p);
    EXPECT_EQ(p.code, c.code);
    // Refusals with code 1 end in the usage text, apart from the misplaced -si or -so. The
    // terminal refusal has code 2 and prints only its own line.
    bool usage_follows = c.code == 1 && c.message != "-si is for c, and -so for d";
    if (c.message == "usage") {
      // Position 0 is required, which proves that no message of its own came before the usage
      // text.
      EXPECT_EQ(p.err.rfind("Avelor 1.1.5 (format 1)\nusage:\n", 0), 0u) << p.err;
    } else {
      EXPECT_EQ(p.err.substr(0, p.err.find('\n')), c.message);
      EXPECT_EQ(p.err.find("usage:") != std::string::npos, usage_follows) << p.err;
    }
  }
}

// Mixes options between the operands "a" and "b" to show that position does not matter for c and
// that operands keep their order.
TEST(Args, OptionsTakeTheirValues) {
  Parse p;
  ParseWords({"c", "-max", "-codec=zstd-3", "-B16", "-T3", "-M512", "-filter=x64pe", "-allcores", "-v", "-f",
       "-rr=5%", "-motw=off", "a", "-pmax", "b"},
      false, &p);
  // An ASSERT, because the fields checked below mean nothing after a refused parse.
  ASSERT_EQ(p.code, -1) << p.err;
  EXPECT_EQ(p.line.command, "c");
  EXPECT_FALSE(p.line.filter);
  const Args& a = p.args;
  EXPECT_EQ(a.settings.tier, FindTier("max"));
  EXPECT_EQ(a.settings.codec, "zstd-3");
  // -B16 is stored in bytes: 16 MiB is 16777216.
  EXPECT_EQ(a.settings.block_size, 16ull << 20);
  EXPECT_EQ(a.settings.resources.threads, 3);
  EXPECT_TRUE(a.threads_given);
  EXPECT_EQ(a.settings.resources.memory, 512ull << 20);
  // The id of x64pe in the parser's table, not its position there.
  EXPECT_EQ(a.settings.filter, 14);
  EXPECT_TRUE(a.all_cores && a.verbose && a.force);
  EXPECT_EQ(a.recovery_choice, 5);
  EXPECT_EQ(a.motw_choice, 0);
  // "-p" and anything after it is a password, even when it spells a level.
  EXPECT_EQ(a.password, "max");
  EXPECT_TRUE(a.password_given);
  EXPECT_EQ(a.inputs, (std::vector<std::string>{"a", "b"}));
}

TEST(Args, DefaultsAndSmallForms) {
  Parse p;
  ParseWords({"c", "-codec=store", "-B4k", "-rr=5", "-si=x.txt", "out.qel"}, false, &p);
  ASSERT_EQ(p.code, -1) << p.err;
  EXPECT_EQ(p.args.settings.tier, FindTier("balanced"));
  EXPECT_EQ(p.args.settings.block_size, 4ull << 20);  // leading digits count, the rest is ignored
  EXPECT_EQ(p.args.settings.resources.threads, 1);
  // The count is 1 by default, so only this flag shows that no -T was given.
  EXPECT_FALSE(p.args.threads_given);
  EXPECT_EQ(p.args.recovery_choice, 5);
  EXPECT_TRUE(p.args.stdin_input);
  EXPECT_EQ(p.args.stdin_name, "x.txt");
  // shown_name is not set by the parser, so the first operand is used.
  EXPECT_EQ(p.args.Shown(), "out.qel");

  Parse zero;
  ParseWords({"c", "-codec=store", "-rr=0", "-rr", "-p", "x"}, false, &zero);
  ASSERT_EQ(zero.code, -1);
  EXPECT_EQ(zero.args.recovery_choice, 3);  // the last one wins
  EXPECT_TRUE(zero.args.ask_password);
  // A bare -p only asks for a prompt; password_given is kept for a password typed on the command
  // line itself.
  EXPECT_FALSE(zero.args.password_given);
}

TEST(Args, FilterMode) {
  Parse none;
  // No words at all mean the filter only because the terminal flag is false; with true the same
  // line is refused in the table above.
  ParseWords({}, false, &none);
  ASSERT_EQ(none.code, -1) << none.err;  // the default level's codecs are all built
  EXPECT_TRUE(none.line.filter);

  Parse compress;
  ParseWords({"-codec=zstd-3"}, false, &compress);
  ASSERT_EQ(compress.code, -1) << compress.err;
  EXPECT_TRUE(compress.line.filter);
  EXPECT_EQ(compress.line.command, "filter");
  EXPECT_EQ(compress.args.inputs, std::vector<std::string>{"-"});
  EXPECT_TRUE(compress.args.stdin_input);
  // Stays false although the archive goes to standard output: the operand "-" already says so, and
  // this flag is for extracted data.
  EXPECT_FALSE(compress.args.stdout_output);

  Parse decompress;
  ParseWords({"-d", "-codec=store"}, false, &decompress);
  ASSERT_EQ(decompress.code, -1) << decompress.err;
  EXPECT_TRUE(decompress.args.decompress);
  EXPECT_TRUE(decompress.args.stdout_output);
  EXPECT_FALSE(decompress.args.stdin_input);
  EXPECT_EQ(decompress.args.Shown(), "-");
}

TEST(Args, BenchItemsAndRepair) {
  Parse b;
  // The codec stands before "dir" and is parsed as an option; the words after "dir" become trials.
  ParseWords({"b", "-codec=store", "dir", "-max", "-v", "zstd-3"}, false, &b);
  ASSERT_EQ(b.code, -1) << b.err;
  EXPECT_EQ(b.args.inputs, std::vector<std::string>{"dir"});
  EXPECT_EQ(b.args.bench_items, (std::vector<std::string>{"-max", "-v", "zstd-3"}));
  // The -v came after the operand, so it was stored as an item and never reached the option
  // parser.
  EXPECT_FALSE(b.args.verbose);

  Parse r;
  ParseWords({"repair", "-v", "a.qel"}, false, &r);
  ASSERT_EQ(r.code, -1);
  EXPECT_EQ(r.line.command, "repair");
  // Repair takes even -v as a file name.
  EXPECT_EQ(r.args.inputs, (std::vector<std::string>{"-v", "a.qel"}));

  // Reading needs none of the level's codecs, so an unmakeable one does not stop it.
  Parse read;
  ParseWords({"d", "-codec=nosuch", "a.qel"}, false, &read);
  EXPECT_EQ(read.code, -1) << read.err;

  // An unknown command word passes the parse; the dispatch refuses it.
  Parse unknown;
  // With further words "--help" is treated as a command word; alone it gives the usage text.
  ParseWords({"--help", "-codec=store", "x"}, false, &unknown);
  EXPECT_EQ(unknown.code, -1);
  EXPECT_EQ(unknown.line.command, "--help");
}

TEST(Args, LeadingNumbers) {
  unsigned long long v = 0;
  EXPECT_TRUE(ParseLeadingNumber("18446744073709551615", &v));
  EXPECT_EQ(v, ULLONG_MAX);
  // One above the largest 64-bit value, so the last digit alone decides between this and the case
  // above.
  EXPECT_FALSE(ParseLeadingNumber("18446744073709551616", &v));
  EXPECT_TRUE(ParseLeadingNumber("12abc", &v));
  EXPECT_EQ(v, 12u);
  // A sign is not a digit, so the count of leading digits is zero and the text is refused.
  EXPECT_FALSE(ParseLeadingNumber("+1", &v));
  EXPECT_FALSE(ParseLeadingNumber("", &v));
}

TEST(Args, PasswordIsWiped) {
  Args a;
  // The text must be too long for the string's internal storage, so that the wipe is tested on a
  // heap buffer.
  a.password = "a secret long enough to live outside the string object";
  const char* buffer = a.password.data();
  size_t capacity = a.password.capacity();
  a.WipePassword();
  EXPECT_TRUE(a.password.empty());
  EXPECT_EQ(a.password.data(), buffer);  // the same buffer, now zeroed
  // Reads through the pointer taken before the wipe and up to the capacity, since bytes past the
  // current length must be zero too.
  for (size_t i = 0; i < capacity; ++i) ASSERT_EQ(buffer[i], 0) << i;
}

}  // namespace
}  // namespace vorn::cli
