// End-to-end tests: each runs the built vorn program through the shell, in a fresh folder with a
// private temporary folder, and checks its exit code, its output and the files it leaves.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/creation_hold.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_data.h"
#include "tests/support/test_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

using testfiles::Slurp;
using testfiles::Spill;

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

struct Result {
  int code = -1;
  std::string out, err;
};

// A work folder, a private TMPDIR inside it, and a runner of shell lines in which $V is vorn.
// Standard input is empty unless the line redirects it.
class Vorn : public ::testing::Test {
 protected:
  fs::path work() const { return root_.path() / "work"; }
  fs::path tmp() const { return root_.path() / "tmp"; }

  void SetUp() override {
    fs::create_directories(work());
    fs::create_directories(tmp());
  }

  // Every run cleans up its temporary files, on success and on failure alike.
  void TearDown() override { EXPECT_TRUE(fs::is_empty(tmp())) << "temporary files left behind"; }

  Result Sh(const std::string& line) {
    fs::path out = root_.path() / "stdout", err = root_.path() / "stderr";
    std::string command = "cd '" + work().string() + "' && TMPDIR='" + tmp().string() + "' V='" VORN_BINARY
                          "' && export TMPDIR V && (" + line + ") <" + "/dev/null >'" + out.string() + "' 2>'" +
                          err.string() + "'";
    int status = system(command.c_str());
    Result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }

  // A small tree of varied files: text, random bytes, a real binary, an empty file, an empty
  // folder, a nested folder and a symbolic link.
  void MakeTree(const std::string& name) {
    fs::path d = work() / name;
    auto samples = testdata::Samples();
    Spill(d / "notes.txt", std::string(samples[3].bytes.begin(), samples[3].bytes.end()));
    Spill(d / "random.bin", std::string(samples[1].bytes.begin(), samples[1].bytes.end()));
    Spill(d / "sub/deeper/ls.bin", std::string(samples[4].bytes.begin(), samples[4].bytes.end()));
    Spill(d / "sub/empty.txt", "");
    Spill(d / "sub/zeros", std::string(300000, '\0'));
    fs::create_directories(d / "hollow");
    fs::create_symlink("notes.txt", d / "link");
  }

  // Every file, folder and link of a tree, with its bytes or target.
  std::vector<std::string> Describe(const fs::path& root) {
    std::vector<std::string> items;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      std::string rel = fs::relative(it->path(), root).string();
      if (it->is_symlink())
        items.push_back("link " + rel + " -> " + fs::read_symlink(it->path()).string());
      else if (it->is_directory())
        items.push_back("folder " + rel);
      else
        items.push_back("file " + rel + " " + Slurp(it->path()));
    }
    std::sort(items.begin(), items.end());
    return items;
  }

  // A running vorn, started in the work folder with the private TMPDIR; standard error goes to a
  // file, standard input and output to the descriptors given (closed in this process). With a
  // hold, the run is held in the creation the hold waits for.
  struct Running {
    pid_t pid = -1;
    int status = 0;
    bool ended = false;
  };

  Running Start(const std::vector<std::string>& arguments, int in, int out, testing::CreationHold* hold = nullptr) {
    Running run;
    const std::string err = (root_.path() / "stderr").string();
    run.pid = fork();
    if (run.pid == 0) {
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (chdir(work().c_str()) != 0 || e < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(e, 2) < 0) _exit(99);
      if (hold && !hold->Arm()) _exit(97);
      setenv("TMPDIR", tmp().c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(VORN_BINARY)};
      for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(VORN_BINARY, argv.data());
      _exit(98);
    }
    close(in);
    close(out);
    if (hold) {
      EXPECT_TRUE(hold->Serve(run.pid)) << "no seccomp listener came from the child";
    }
    return run;
  }

  // Waits until `condition` holds, or the process has ended (then false). The condition is about
  // the temporary folder, the work folder and the extraction target "out": it is tested again
  // whenever one of them changes.
  bool WaitUntil(Running* run, const std::function<bool()>& condition) {
    const int changes = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, run->pid, 0));
    EXPECT_GE(changes, 0);
    EXPECT_GE(ended, 0);
    bool held = false;
    for (;;) {
      // Watched before the test, so that a change after it wakes the wait below.
      for (const fs::path& folder : {tmp(), work(), work() / "out"})
        inotify_add_watch(changes, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
      if ((held = condition())) break;
      if (waitpid(run->pid, &run->status, WNOHANG) == run->pid) {
        run->ended = true;
        held = condition();
        break;
      }
      pollfd events[2] = {{changes, POLLIN, 0}, {ended, POLLIN, 0}};
      poll(events, 2, -1);
      char drain[4096];
      while (read(changes, drain, sizeof drain) > 0) {
      }
    }
    close(changes);
    close(ended);
    return held;
  }

  // Sends the signal and gives the exit code (128 + the signal for a process killed by it).
  int Stop(Running* run, int signal) {
    if (!run->ended) {
      kill(run->pid, signal);
      waitpid(run->pid, &run->status, 0);
    }
    return WIFEXITED(run->status) ? WEXITSTATUS(run->status) : 128 + WTERMSIG(run->status);
  }

  // Names in the work folder that end in `suffix`.
  std::vector<std::string> EndingIn(const fs::path& folder, const std::string& suffix) {
    std::vector<std::string> found;
    for (const auto& item : fs::directory_iterator(folder)) {
      const std::string name = item.path().filename().string();
      if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        found.push_back(name);
    }
    return found;
  }

  TempFolder root_;
};

// A pipe whose buffer is full, so that a process writing to it waits until it is stopped.
struct FullPipe {
  int read_end = -1, write_end = -1;
  FullPipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    read_end = fds[0];
    write_end = fds[1];
    int flags = fcntl(write_end, F_GETFL);
    fcntl(write_end, F_SETFL, flags | O_NONBLOCK);
    std::string block(4096, 'x');
    while (write(write_end, block.data(), block.size()) > 0) {
    }
    fcntl(write_end, F_SETFL, flags);
  }
  ~FullPipe() {
    if (read_end >= 0) close(read_end);
  }
};

TEST_F(Vorn, UsageTextMatchesItsGoldenCopy) {
  const std::string golden = Slurp(VORN_USAGE_GOLDEN);
  ASSERT_FALSE(golden.empty());
  for (const char* line : {"\"$V\" c", "\"$V\" -h", "\"$V\" --help", "\"$V\" repair", "\"$V\" nosuch -fast x"}) {
    SCOPED_TRACE(line);
    Result r = Sh(line);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, golden);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Vorn, UsageAndRefusalCodes) {
  Spill(work() / "file", "x");
  struct Case {
    const char* line;
    int code;
    const char* first_line;  // of standard error; "usage" for the usage text
  } cases[] = {
      {"\"$V\" c -fast -B0 file", 1, "usage"},
      {"\"$V\" c -fast -T0 file", 1, "usage"},
      {"\"$V\" c -fast -M0 file", 1, "usage"},
      {"\"$V\" c -fast -B99999999999999999 file", 1, "usage"},
      {"\"$V\" c -fast -M17592186044416 file", 1, "usage"},
      {"\"$V\" c -fast -T99999999999 file", 1, "usage"},
      {"\"$V\" c -fast -filter=zip file", 1, "usage"},
      {"\"$V\" c -fast -B file", 1, "unknown option -B"},
      {"\"$V\" c -fast -d file", 1, "unknown option -d"},
      {"\"$V\" -fast file > out", 1, "the filter takes no files (file): it reads standard input"},
      {"\"$V\" c -fast -rr=101 file", 1, "-rr takes a percentage from 1 to 100 (or 0 for none)"},
      {"\"$V\" c -codec=nosuch file", 1, "unknown codec nosuch"},
      {"\"$V\" t -fast -so file", 1, "-si is for c, and -so for d"},
      {"\"$V\" d -fast -si file", 1, "-si is for c, and -so for d"},
      {"\"$V\" c -fast -si a b", 1, "-si compresses standard input: name the archive only (- for standard output)"},
      {"printf x | \"$V\" c -fast -si=../x out.qel", 1, "-si=../x: not a name for a file"},
      {"\"$V\" d -fast a b c", 1, "usage"},
      {"\"$V\" t -fast a b", 1, "usage"},
      {"\"$V\" repair a b c", 1, "usage"},
      // Without a terminal there is no prompt, and nothing is written.
      {"\"$V\" c -fast -p file", 2,
       "there is no terminal to ask for the new archive's password on: give it with -p<password>"},
      {"\"$V\" t -p file.qel", 2, "the archive is encrypted: it needs a password (give it with -p<password>)"},
      {"\"$V\" repair missing.qel", 2, "missing.qel: cannot read it"},
      {"\"$V\" repair file", 2, "file: has no recovery record (make archives with -rr to be able to repair them)"},
      // Failures to write say why.
      {"\"$V\" c -fast file file/x.qel", 2, "cannot write file/x.qel (Not a directory)"},
      {"\"$V\" c -fast missing", 2, "cannot find missing"},
      {"\"$V\" convert -fast a.zip", 3,
       "a.zip: cannot read it (damaged, or not an archive Avelor reads): Failed to open 'a.zip'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Result r = Sh(c.line);
    EXPECT_EQ(r.code, c.code);
    if (std::string(c.first_line) == "usage")
      EXPECT_EQ(FirstLine(r.err), "Avelor 1.1.5 (format 1)");
    else
      EXPECT_EQ(FirstLine(r.err), c.first_line);
  }
  EXPECT_EQ(Slurp(work() / "file"), "x");
  EXPECT_FALSE(fs::exists(work() / "file.qel"));
}

TEST_F(Vorn, CompressExtractTestListAFolder) {
  MakeTree("dir");
  Result c = Sh("\"$V\" c -fast dir");
  ASSERT_EQ(c.code, 0) << c.err;
  EXPECT_NE(c.out.find("] Compressing dir\n"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("] Level : -fast\n"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("] Wrote dir.qel\n"), std::string::npos) << c.out;
  ASSERT_TRUE(fs::is_regular_file(work() / "dir.qel"));
  const std::string first = Slurp(work() / "dir.qel");

  Result again = Sh("\"$V\" c -fast dir/");
  EXPECT_EQ(again.code, 2);
  EXPECT_EQ(again.err, "dir.qel already exists: name the archive, or use -f to replace it\n");
  ASSERT_EQ(Sh("\"$V\" c -fast -f dir").code, 0);

  Result d = Sh("\"$V\" d dir.qel out/");
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_EQ(FirstLine(d.out).rfind("dir.qel: " + std::to_string(first.size()) + " -> ", 0), 0u) << d.out;
  EXPECT_EQ(Describe(work() / "out" / "dir"), Describe(work() / "dir"));

  const std::vector<std::string> before = Describe(work());
  Result t = Sh("\"$V\" t dir.qel");
  ASSERT_EQ(t.code, 0) << t.err;
  EXPECT_NE(t.out.find(", all blocks OK\n"), std::string::npos) << t.out;

  Result l = Sh("\"$V\" l dir.qel");
  ASSERT_EQ(l.code, 0) << l.err;
  EXPECT_EQ(FirstLine(l.out), "dir.qel:");
  for (const char* row : {"\n  5 files, 4 folders, 1 link, ", "\n                            dir/hollow/\n",
                          "\n                link        dir/link -> notes.txt\n",
                          "\n             0  ", "  dir/sub/empty.txt\n", "\n        300000  ",
                          "  dir/sub/zeros\n", "\n        100000  ", "  dir/random.bin\n"}) {
    EXPECT_NE(l.out.find(row), std::string::npos) << row << "\n" << l.out;
  }
  // Neither the test nor the listing touched the disk.
  EXPECT_EQ(Describe(work()), before);

  // Extracting again over the same files is refused, and allowed with -f.
  EXPECT_EQ(Sh("\"$V\" d dir.qel out").code, 3);
  EXPECT_EQ(Sh("\"$V\" d -f dir.qel out").code, 0);
  EXPECT_EQ(Describe(work() / "out" / "dir"), Describe(work() / "dir"));
}

// The program reads the switches of its environment when it starts: a survey line per block on
// standard error with VORN_SURVEY, none without it.
TEST_F(Vorn, EnvironmentSwitchesAreRead) {
  MakeTree("dir");
  Result plain = Sh("\"$V\" c -fast dir plain.qel");
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  Result surveyed = Sh("VORN_SURVEY=store \"$V\" c -fast dir surveyed.qel");
  ASSERT_EQ(surveyed.code, 0) << surveyed.err;
  EXPECT_EQ(surveyed.err.rfind("survey,0,", 0), 0u) << surveyed.err;
  EXPECT_EQ(Slurp(work() / "surveyed.qel"), Slurp(work() / "plain.qel"));
}

// Documents, gzip files and images made by the tools hold deflate streams: they are stored as
// parts, listed as rebuilt, and come back byte for byte.
TEST_F(Vorn, FilesWithDeflateStreamsInside) {
  const std::vector<uint8_t> words = testdata::Words(60000, 5);
  Spill(work() / "docs/notes.txt", std::string(words.begin(), words.end()));
  const std::string make =
      "cd docs && python3 -c \"import zipfile, gzip\n"
      "with zipfile.ZipFile('report.docx', 'w', zipfile.ZIP_DEFLATED) as z: z.write('notes.txt', 'word/document.xml')\n"
      "open('notes.txt.gz', 'wb').write(gzip.compress(open('notes.txt', 'rb').read()))\" && "
      "/usr/bin/convert -size 100x100 plasma:fractal -seed 4 -define png:compression-strategy=0 picture.png";
  ASSERT_EQ(Sh(make).code, 0) << "python3 and ImageMagick make the fixtures: run tools/setup.sh";
  Result c = Sh("\"$V\" c -max docs");
  ASSERT_EQ(c.code, 0) << c.err;
  ASSERT_EQ(Sh("\"$V\" t docs.qel").code, 0);
  Result l = Sh("\"$V\" l docs.qel");
  ASSERT_EQ(l.code, 0) << l.err;
  for (const char* row : {"  docs/report.docx  (rebuilt from deflate streams)\n",
                          "  docs/notes.txt.gz  (rebuilt from deflate streams)\n",
                          "  docs/picture.png  (rebuilt from deflate streams)\n", "  3 files rebuilt from 3 deflate streams"})
    EXPECT_NE(l.out.find(row), std::string::npos) << row << "\n" << l.out;
  Result d = Sh("\"$V\" d docs.qel out/");
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_EQ(Describe(work() / "out" / "docs"), Describe(work() / "docs"));
}

TEST_F(Vorn, NamedOutputsThatAreNoArchiveAreKept) {
  Spill(work() / "a", "first input");
  Spill(work() / "b", "meant as a second input");
  Result r = Sh("\"$V\" c -fast a b");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "b already exists: name the archive, or use -f to replace it\n");
  EXPECT_EQ(Slurp(work() / "b"), "meant as a second input");

  // A named archive that exists is replaced without asking, and so is anything with -f.
  ASSERT_EQ(Sh("\"$V\" c -fast a out.qel").code, 0);
  ASSERT_EQ(Sh("\"$V\" c -fast b out.qel").code, 0);
  EXPECT_NE(Sh("\"$V\" l out.qel").out.find("  b\n"), std::string::npos);
  ASSERT_EQ(Sh("\"$V\" c -fast -f a b").code, 0);
  EXPECT_EQ(Sh("\"$V\" l b").code, 0);
}

TEST_F(Vorn, PipesAndFilterMode) {
  MakeTree("dir");
  ASSERT_EQ(Sh("tar cf - dir | \"$V\" -fast > x.qel").code, 0);
  Result list = Sh("\"$V\" -d < x.qel | tar tf -");
  ASSERT_EQ(list.code, 0) << list.err;
  for (const char* name : {"dir/notes.txt\n", "dir/sub/deeper/ls.bin\n", "dir/link\n", "dir/hollow/\n"})
    EXPECT_NE(list.out.find(name), std::string::npos) << name << list.out;
  EXPECT_EQ(list.err, "");  // filter mode prints no reports

  // tar -I runs vorn as its compressor, and as "vorn -d" to extract.
  ASSERT_EQ(Sh("tar -I '\"$V\" -fast' -cf x.tq dir").code, 0);
  ASSERT_EQ(Sh("mkdir back && tar -I \"$V\" -xf x.tq -C back").code, 0);
  EXPECT_EQ(Describe(work() / "back" / "dir"), Describe(work() / "dir"));

  // Standard input as one file, named after the archive; pieces arrive with pauses between them.
  ASSERT_EQ(Sh("(printf da; sleep 0.3; printf ta) | \"$V\" c -fast -si out.qel").code, 0);
  Result l = Sh("\"$V\" l out.qel");
  EXPECT_NE(l.out.find("  out\n"), std::string::npos) << l.out;
  EXPECT_EQ(Sh("\"$V\" d -so out.qel").out, "data");

  // The archive to standard output, and back through standard input, named stdin.
  ASSERT_EQ(Sh("printf hello | \"$V\" c -fast -si=h.txt - > h.qel").code, 0);
  Result t = Sh("cat h.qel | \"$V\" t -");
  EXPECT_EQ(t.code, 0) << t.err;
  EXPECT_EQ(t.out.rfind("stdin: ", 0), 0u) << t.out;
  EXPECT_NE(Sh("\"$V\" l - < h.qel").out.find("  h.txt\n"), std::string::npos);
  Result so = Sh("\"$V\" d -so - < h.qel");
  EXPECT_EQ(so.out, "hello");
  EXPECT_NE(so.err.find("stdin: "), std::string::npos) << "reports go to standard error";

  // -so wants an archive of one file.
  ASSERT_EQ(Sh("\"$V\" c -fast dir/sub/empty.txt dir/random.bin two.qel").code, 0);
  Result two = Sh("\"$V\" d -so two.qel > got");
  EXPECT_EQ(two.code, 2);
  EXPECT_EQ(two.err,
            "two.qel: it holds 2 files: -so writes an archive of one file (for a folder, pipe a tar through vorn)\n");
  EXPECT_EQ(Slurp(work() / "got"), "");

  Result terminal_in = Sh("\"$V\" c -fast -si x.qel");  // standard input is /dev/null: empty, not a terminal
  EXPECT_EQ(terminal_in.code, 0) << terminal_in.err;
}

TEST_F(Vorn, DamagedAndMissingArchives) {
  MakeTree("dir");
  ASSERT_EQ(Sh("\"$V\" c -fast dir").code, 0);
  std::string bytes = Slurp(work() / "dir.qel");
  std::string damaged = bytes;
  damaged[damaged.size() / 2] ^= 0x55;
  Spill(work() / "bad.qel", damaged);
  const std::string advice =
      "  the archive is damaged and cannot be repaired: it was made without a recovery record (-rr)\n";
  Result t = Sh("\"$V\" t bad.qel");
  EXPECT_EQ(t.code, 3);
  EXPECT_EQ(t.err.rfind("bad.qel: ", 0), 0u) << t.err;
  EXPECT_NE(t.err.find(advice), std::string::npos) << t.err;

  Result d = Sh("\"$V\" d bad.qel out");
  EXPECT_EQ(d.code, 3);
  EXPECT_NE(d.err.find(advice), std::string::npos) << d.err;

  Result missing = Sh("\"$V\" t missing.qel");
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err, "missing.qel: cannot read it\n");

  Spill(work() / "plain.txt", "no archive at all, and long enough to be read as one");
  Result plain = Sh("\"$V\" l plain.txt");
  EXPECT_EQ(plain.code, 3);
  EXPECT_EQ(plain.err, "plain.txt: not an Avelor archive\n");

  // An archive cut short is refused cleanly.
  for (size_t cut : {size_t{0}, size_t{3}, size_t{20}, bytes.size() / 3, bytes.size() / 2}) {
    SCOPED_TRACE(cut);
    Spill(work() / "cut.qel", bytes.substr(0, cut));
    Result r = Sh("\"$V\" t cut.qel");
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_EQ(r.err.rfind("cut.qel: ", 0), 0u) << r.err;
  }
}

// The copy of the tables at the archive's end damaged while the start is sound: the test passes
// and says so, and a recovery record rebuilds the copy.
TEST_F(Vorn, DamagedEndCopyIsReportedAndRepaired) {
  MakeTree("dir");
  ASSERT_EQ(Sh("\"$V\" c -fast dir plain.qel").code, 0);
  ASSERT_EQ(Sh("\"$V\" c -fast -rr=5 dir kept.qel").code, 0);
  const std::string plain = Slurp(work() / "plain.qel"), kept = Slurp(work() / "kept.qel");
  // The end record starts where the trailer, the archive's last 16 bytes, says.
  uint64_t end_record = 0;
  for (int i = 7; i >= 0; --i) end_record = end_record << 8 | static_cast<uint8_t>(plain[plain.size() - 16 + i]);
  ASSERT_LT(end_record, plain.size() - 16);
  const std::string warning =
      "  warning: the copy of the tables at the archive's end is damaged: a damaged start could not be read from it\n";
  Result sound = Sh("\"$V\" t plain.qel");
  EXPECT_EQ(sound.code, 0) << sound.err;
  EXPECT_EQ(sound.out.find(warning), std::string::npos) << sound.out;
  for (const char* name : {"plain.qel", "kept.qel"}) {
    std::string damaged = Slurp(work() / name);
    damaged[end_record + 3] ^= 0x55;
    Spill(work() / name, damaged);
    Result t = Sh(std::string("\"$V\" t ") + name);
    EXPECT_EQ(t.code, 0) << name << t.err;
    EXPECT_NE(t.out.find(", all blocks OK\n" + warning), std::string::npos) << name << t.out;
  }
  Result repair = Sh("\"$V\" repair kept.qel");
  ASSERT_EQ(repair.code, 0) << repair.err;
  EXPECT_TRUE(Slurp(work() / "kept.repaired.qel") == kept);
  Result again = Sh("\"$V\" t kept.repaired.qel");
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out.find(warning), std::string::npos) << again.out;
}

// An encrypted archive with a recovery record: tested, damaged, found damaged with the repair
// command named, repaired to the same bytes, and sound again.
TEST_F(Vorn, EncryptedArchiveWithRecordIsRepaired) {
  MakeTree("dir");
  // Several chunks of encryption, so that damage to the first leaves the archive open.
  auto more = testdata::Random(1500000, 3);
  Spill(work() / "dir" / "more.bin", std::string(more.begin(), more.end()));
  Result c = Sh("\"$V\" c -fast -rr=5 -pSecret dir a.qel");
  ASSERT_EQ(c.code, 0) << c.err;
  EXPECT_NE(c.out.find("] Level : -fast, encrypted (AES-256)\n"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("] Adding a 5% recovery record...\n"), std::string::npos) << c.out;
  const std::string original = Slurp(work() / "a.qel");
  EXPECT_EQ(original.substr(0, 5), "VORN\xEE");
  EXPECT_EQ(original.find("GNU GENERAL PUBLIC LICENSE"), std::string::npos);

  Result t = Sh("\"$V\" t -pSecret a.qel");
  ASSERT_EQ(t.code, 0) << t.err;
  EXPECT_NE(t.out.find(", all blocks OK\n  recovery record (5%): the archive's "), std::string::npos) << t.out;
  EXPECT_NE(t.out.find(" pieces are sound\n"), std::string::npos) << t.out;
  Result l = Sh("\"$V\" l -pSecret a.qel");
  ASSERT_EQ(l.code, 0) << l.err;
  EXPECT_EQ(FirstLine(l.out), "a.qel: (encrypted, AES-256) (recovery record 5%)");
  ASSERT_EQ(Sh("\"$V\" d -pSecret a.qel out").code, 0);
  EXPECT_EQ(Describe(work() / "out" / "dir"), Describe(work() / "dir"));

  // Refusals that are no damage give no repair advice; a test still tells how the record is.
  const std::string sound_line = t.out.substr(t.out.find("  recovery record"));
  struct Refusal {
    const char* line;
    std::string err;
  } refusals[] = {
      {"\"$V\" t a.qel",
       "a.qel: the archive is encrypted: it needs a password (give it with -p<password>)\n" + sound_line},
      {"\"$V\" t -pWrong a.qel", "a.qel: wrong password\n" + sound_line},
      {"\"$V\" l -pWrong a.qel", "a.qel: wrong password\n"},
  };
  for (const Refusal& r : refusals) {
    Result got = Sh(r.line);
    EXPECT_EQ(got.code, 2) << r.line;
    EXPECT_EQ(got.err, r.err) << r.line;
  }

  std::string damaged = original;
  for (size_t at : {1000, 40000, 90000}) damaged[at] = static_cast<char>(damaged[at] ^ 0x41);
  Spill(work() / "a.qel", damaged);
  Result bad = Sh("\"$V\" t -pSecret a.qel");
  EXPECT_EQ(bad.code, 3);
  EXPECT_EQ(FirstLine(bad.err), "a.qel: the archive is damaged or was altered (a chunk failed its check)");
  EXPECT_NE(bad.err.find(" are damaged: repair it with: vorn repair a.qel\n"), std::string::npos) << bad.err;

  Result repair = Sh("\"$V\" repair a.qel");
  ASSERT_EQ(repair.code, 0) << repair.err;
  EXPECT_NE(repair.out.find("Repaired 3 pieces: wrote a.repaired.qel (with a new recovery record)\n"),
            std::string::npos)
      << repair.out;
  EXPECT_TRUE(Slurp(work() / "a.repaired.qel") == original);
  EXPECT_EQ(Slurp(work() / "a.qel"), damaged);
  Result again = Sh("\"$V\" t -pSecret a.repaired.qel");
  EXPECT_EQ(again.code, 0) << again.err;
  Result sound = Sh("\"$V\" repair a.repaired.qel");
  EXPECT_EQ(sound.code, 0);
  EXPECT_NE(sound.out.find("\nNothing to repair.\n"), std::string::npos) << sound.out;
  Result taken = Sh("\"$V\" repair a.qel");
  EXPECT_EQ(taken.code, 2);
  EXPECT_EQ(taken.err, "a.repaired.qel already exists: name the repaired archive\n");

  // The record's end descriptor zeroed: the test fails, and the repair writes a sound copy
  // instead of finding nothing to do.
  std::string no_end = original;
  std::fill(no_end.end() - 64, no_end.end(), '\0');
  Spill(work() / "e.qel", no_end);
  EXPECT_EQ(Sh("\"$V\" t -pSecret e.qel").code, 3);
  Result mended = Sh("\"$V\" repair e.qel");
  ASSERT_EQ(mended.code, 0) << mended.err << mended.out;
  EXPECT_EQ(mended.out.find("Nothing to repair."), std::string::npos) << mended.out;
  EXPECT_TRUE(Slurp(work() / "e.repaired.qel") == original);
  EXPECT_EQ(Sh("\"$V\" t -pSecret e.repaired.qel").code, 0);

  // Cut short past its record: the advice does not claim it never had one.
  Spill(work() / "c.qel", original.substr(0, original.size() * 3 / 4));
  Result cut = Sh("\"$V\" t -pSecret c.qel");
  EXPECT_NE(cut.code, 0);
  EXPECT_EQ(cut.err.find("made without a recovery record (-rr)"), std::string::npos) << cut.err;
  EXPECT_NE(cut.err.find("its recovery record, if it was made with one (-rr), is missing or cut off\n"),
            std::string::npos)
      << cut.err;

  // Beyond what the record stands for.
  std::string wrecked = original;
  for (size_t at = 500; at + 4096 < original.size() * 9 / 10; at += 3000) wrecked[at] ^= 0x10;
  Spill(work() / "w.qel", wrecked);
  Result lost = Sh("\"$V\" t -pSecret w.qel");
  EXPECT_EQ(lost.code, 3);
  EXPECT_NE(lost.err.find(" are damaged: too many to repair\n"), std::string::npos) << lost.err;
  Result no = Sh("\"$V\" repair w.qel w2.qel");
  EXPECT_EQ(no.code, 3);
  EXPECT_NE(no.out.find("too many to repair"), std::string::npos) << no.out;
  EXPECT_FALSE(fs::exists(work() / "w2.qel"));
}

TEST_F(Vorn, RandomDamageIsRefusedCleanly) {
  MakeTree("dir");
  ASSERT_EQ(Sh("\"$V\" c -fast dir").code, 0);
  const std::string bytes = Slurp(work() / "dir.qel");
  std::mt19937 rng(7);
  for (int round = 0; round < 10; ++round) {
    std::string damaged = bytes;
    size_t at = rng() % damaged.size();
    damaged[at] = static_cast<char>(damaged[at] ^ (1 + rng() % 255));
    Spill(work() / "bad.qel", damaged);
    for (const char* command : {"t", "l"}) {
      SCOPED_TRACE(std::string(command) + " with byte " + std::to_string(at) + " changed");
      Result r = Sh(std::string("\"$V\" ") + command + " bad.qel");
      // Damage the reader does not look at (the copy of the tables at the end) passes.
      EXPECT_TRUE(r.code == 0 || r.code == 3) << r.code << r.err;
      EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    }
  }
}

TEST_F(Vorn, Benchmark) {
  MakeTree("dir");
  Result b = Sh("\"$V\" b dir -fast zstd-3");
  ASSERT_EQ(b.code, 0) << b.err << b.out;
  EXPECT_EQ(FirstLine(b.out).rfind("dir (", 0), 0u) << b.out;
  EXPECT_NE(b.out.find("\n  -fast  "), std::string::npos) << b.out;
  EXPECT_NE(b.out.find("\n  zstd-3  "), std::string::npos) << b.out;
  size_t oks = 0;
  for (size_t at = b.out.find("  ok\n"); at != std::string::npos; at = b.out.find("  ok\n", at + 1)) ++oks;
  EXPECT_EQ(oks, 2u) << b.out;
  EXPECT_NE(b.out.find("\n  peak memory "), std::string::npos);

  Result bad = Sh("\"$V\" b dir -nosuch zstd-3");
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "unknown tier -nosuch\n");
  EXPECT_EQ(bad.out.find("zstd-3"), std::string::npos) << "nothing after the bad item runs";
  EXPECT_EQ(Sh("\"$V\" b dir nosuch").err, "unknown codec nosuch\n");
  EXPECT_EQ(Sh("\"$V\" b missing").code, 2);
}

TEST_F(Vorn, FailedCompressionLeavesNothingBehind) {
  MakeTree("dir");
  // A file of the kernel's that says it holds 4096 bytes and gives fewer: reading it fails.
  const std::string shrinking = "/sys/devices/system/cpu/online";
  ASSERT_TRUE(fs::exists(shrinking)) << "the test needs " << shrinking;
  Spill(work() / "old.qel", "an earlier file of the same name");
  Result r = Sh("\"$V\" c -fast -f dir " + shrinking + " old.qel");
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err.rfind("compression failed: ", 0), 0u) << r.err;
  EXPECT_EQ(Slurp(work() / "old.qel"), "an earlier file of the same name");
  EXPECT_EQ(EndingIn(work(), ".partial"), std::vector<std::string>{});

  Result to_stdout = Sh("\"$V\" c -fast dir " + shrinking + " - > x");
  EXPECT_EQ(to_stdout.code, 3);
  EXPECT_EQ(Slurp(work() / "x"), "");

  // Standard output that cannot take the archive.
  Result full = Sh("\"$V\" c -fast dir - > /dev/full");
  EXPECT_EQ(full.code, 2);
  EXPECT_EQ(full.err.substr(full.err.size() - 33), "\ncannot write to standard output\n") << full.err;
}

// A pipe named as the archive is neither read as one nor replaced, with or without -f.
TEST_F(Vorn, SpecialFileIsNeverTheArchive) {
  MakeTree("dir");
  ASSERT_EQ(mkfifo((work() / "pipe").c_str(), 0600), 0);
  for (const char* force : {"", "-f "}) {
    Result r = Sh("\"$V\" c -fast " + std::string(force) + "dir pipe");
    EXPECT_EQ(r.code, 2) << force;
    EXPECT_EQ(r.err, "pipe is not a file: name an archive file, or - for standard output\n") << force;
    EXPECT_TRUE(fs::is_fifo(work() / "pipe")) << force;
  }
  EXPECT_EQ(EndingIn(work(), ".partial"), std::vector<std::string>{});
}

// Under address-space limits from just above what the program needs to start, compressing a
// folder of many small files either succeeds or ends with a clean message: never a signal, never
// a partial archive left. (Sanitizers reserve more address space than any such limit allows.)
TEST_F(Vorn, OutOfMemoryEndsCleanly) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit leaves a sanitized program no room to start";
#endif
  std::mt19937 random(7);
  const std::vector<std::string> words{"alpha", "beta", "gamma", "delta", "\n", " ", "{", "}", "0123"};
  for (int f = 0; f < 3000; ++f) {
    std::string text;
    for (size_t n = 20 + random() % 380; text.size() < n;) text += words[random() % words.size()];
    Spill(work() / "many" / ("f" + std::to_string(f) + ".txt"), text);
  }
  int short_of_memory = 0;
  for (int mib = 52; mib <= 124; mib += 8) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    Result r = Sh("ulimit -v " + std::to_string(mib << 10) + " && \"$V\" c -codec=bsc-e1 -B32 -T1 many out.qel");
    if (r.code == 0) {
      EXPECT_TRUE(fs::exists(work() / "out.qel"));
      fs::remove(work() / "out.qel");
      continue;
    }
    EXPECT_EQ(r.code, 3) << r.err;
    const bool no_memory = r.err.find("not enough memory to compress") != std::string::npos;
    EXPECT_TRUE(no_memory || r.err.find("cannot start a thread") != std::string::npos) << r.err;
    short_of_memory += no_memory;
    EXPECT_EQ(EndingIn(work(), ".partial"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(work() / "out.qel"));
  }
  EXPECT_GT(short_of_memory, 0);
}

// Every name the file system gives is stored and extracted as it was; on the terminal the
// control bytes in it are escaped, so that a name cannot drive the terminal.
TEST_F(Vorn, AnyNameOnDiskRoundTripsAndIsShownEscaped) {
  const std::vector<std::string> names = {"a\nb", "tab\there", "back\\slash", ":*?\"<>|", "\x1b[31mred", "cr\r"};
  for (const std::string& name : names) Spill(work() / "dir" / name, "bytes of " + name);
  fs::create_directories(work() / "dir" / "sub\ndir");
  fs::create_symlink("a\nb", work() / "dir" / "sub\ndir" / "link\t");
  Result c = Sh("\"$V\" c -fast dir");
  ASSERT_EQ(c.code, 0) << c.err;
  Result l = Sh("\"$V\" l dir.qel");
  ASSERT_EQ(l.code, 0) << l.err;
  for (const char* shown : {"  dir/a\\nb\n", "  dir/tab\\there\n", "  dir/back\\slash\n", "  dir/:*?\"<>|\n",
                            "  dir/\\x1b[31mred\n", "  dir/cr\\r\n", "  dir/sub\\ndir/\n",
                            "  dir/sub\\ndir/link\\t -> a\\nb\n"})
    EXPECT_NE(l.out.find(shown), std::string::npos) << shown << "\n" << l.out;
  EXPECT_EQ(l.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(l.out.find('\r'), std::string::npos);
  Result d = Sh("\"$V\" d dir.qel out");
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_EQ(Describe(work() / "out" / "dir"), Describe(work() / "dir"));
  // A message that names one escapes it too.
  Result again = Sh("\"$V\" d dir.qel out");
  EXPECT_EQ(again.code, 3);
  EXPECT_EQ(again.err.find('\x1b'), std::string::npos) << again.err;
}

// Stopped by Ctrl-C, a closed terminal or kill, vorn removes every temporary it made and exits
// with 128 + the signal: the spooled standard input, the partial archive, the archive on its way
// to standard output, the staging folder of an extraction. A partial left by a run killed outright
// does not stop the next one, and the next extraction removes the staging folder it left.
TEST_F(Vorn, StoppedRunsLeaveNothingBehind) {
  MakeTree("dir");
  std::string text;
  while (text.size() < (3u << 20)) text += Slurp(work() / "dir/notes.txt") + std::to_string(text.size());
  Spill(work() / "big/text", text);
  ASSERT_EQ(Sh("\"$V\" c -balanced -B1 big slow.qel").code, 0);
  const auto spooled = [&] { return !fs::is_empty(tmp()); };
  const auto partial = [&] { return !EndingIn(work(), ".partial").empty(); };
  const auto staging = [&] {
    std::error_code ec;
    for (fs::directory_iterator it(work() / "out", ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().rfind(".vorn-extract-", 0) == 0) return true;
    return false;
  };
  for (int signal : {SIGINT, SIGHUP, SIGTERM}) {
    SCOPED_TRACE(signal);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(write(fds[1], "some input", 10), 10);  // the writer stays open: vorn waits for more
    Running si = Start({"c", "-fast", "-si", "x.qel"}, fds[0], open("/dev/null", O_WRONLY));
    ASSERT_TRUE(WaitUntil(&si, spooled));
    EXPECT_EQ(Stop(&si, signal), 128 + signal);
    close(fds[1]);
    EXPECT_TRUE(fs::is_empty(tmp()));

    FullPipe banner;  // the run waits to print its banner, its partial archive open
    Running c = Start({"c", "-fast", "dir", "x.qel"}, open("/dev/null", O_RDONLY), dup(banner.write_end));
    ASSERT_TRUE(WaitUntil(&c, partial));
    EXPECT_EQ(Stop(&c, signal), 128 + signal);
    EXPECT_TRUE(EndingIn(work(), ".partial").empty());

    FullPipe archive;  // the archive waits in TMPDIR to be copied to standard output
    Running to_stdout = Start({"c", "-fast", "dir", "-"}, open("/dev/null", O_RDONLY), dup(archive.write_end));
    ASSERT_TRUE(WaitUntil(&to_stdout, spooled));
    EXPECT_EQ(Stop(&to_stdout, signal), 128 + signal);
    EXPECT_TRUE(fs::is_empty(tmp()));

    // The folders the extraction made go with it; a target folder that was there stays as it was.
    const bool existing = signal == SIGHUP;
    if (existing) Spill(work() / "out/mine", "mine");
    testing::CreationHold writing(".vorn-extract-");  // held as it creates its first file, in its staging folder
    Running d = Start({"d", "-T1", "slow.qel", "out"}, open("/dev/null", O_RDONLY), open("/dev/null", O_WRONLY),
                      &writing);
    ASSERT_TRUE(writing.Wait()) << "the extraction ended before it could be stopped";
    ASSERT_TRUE(staging());
    EXPECT_EQ(Stop(&d, signal), 128 + signal);
    EXPECT_FALSE(staging());
    if (existing) {
      std::vector<std::string> left;
      for (const auto& e : fs::recursive_directory_iterator(work() / "out")) left.push_back(e.path().filename());
      EXPECT_EQ(left, std::vector<std::string>{"mine"});
    } else {
      EXPECT_FALSE(fs::exists(work() / "out"));
    }
    fs::remove_all(work() / "out");
    EXPECT_FALSE(fs::exists(work() / "x.qel"));
  }

  // Killed outright: the leftovers stay, block nothing, and the next run to the same name removes
  // them.
  FullPipe banner;
  Running c = Start({"c", "-fast", "dir", "x.qel"}, open("/dev/null", O_RDONLY), dup(banner.write_end));
  ASSERT_TRUE(WaitUntil(&c, partial));
  EXPECT_EQ(Stop(&c, SIGKILL), 128 + SIGKILL);
  ASSERT_EQ(EndingIn(work(), ".partial").size(), 1u);
  Result again = Sh("\"$V\" c -fast dir x.qel");
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(Sh("\"$V\" t x.qel").code, 0);
  EXPECT_EQ(EndingIn(work(), ".partial"), std::vector<std::string>{});

  testing::CreationHold writing(".vorn-extract-");
  Running d = Start({"d", "-T1", "slow.qel", "out"}, open("/dev/null", O_RDONLY), open("/dev/null", O_WRONLY),
                    &writing);
  ASSERT_TRUE(writing.Wait()) << "the extraction ended before it could be stopped";
  EXPECT_EQ(Stop(&d, SIGKILL), 128 + SIGKILL);
  ASSERT_TRUE(staging());
  Result extracted = Sh("\"$V\" d slow.qel out");
  EXPECT_EQ(extracted.code, 0) << extracted.err;
  EXPECT_FALSE(staging());
  EXPECT_EQ(Slurp(work() / "out/big/text"), text);
}

}  // namespace
}  // namespace vorn
