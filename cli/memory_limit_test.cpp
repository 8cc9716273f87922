// vorn under a low limit of address space: whatever it cannot allocate (its list of files, the
// folder walk, its threads, a block's buffers), it ends with a message and an exit code, never
// with an abort. The sanitizers' allocator reserves far more address space than any such limit
// allows, so only a build without them can run this.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/fs/temp_folder_test.h"
#include "tests/test_data.h"
#include "tests/test_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  bool exited = false;
  int code = -1;
  std::string err;
};

// Runs vorn with `args` in `folder` under an address-space limit of `mib` MiB.
Outcome RunLimited(const fs::path& folder, const std::vector<std::string>& args, uint64_t mib) {
  const fs::path err = folder / "err.txt";
  const pid_t child = fork();
  if (child == 0) {
    const rlimit limit{mib << 20, mib << 20};
    const int out = open("/dev/null", O_WRONLY), errors = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (setrlimit(RLIMIT_AS, &limit) != 0 || chdir(folder.c_str()) != 0 || out < 0 || errors < 0) _exit(126);
    dup2(out, 1);
    dup2(errors, 2);
    std::vector<char*> argv{const_cast<char*>(VORN_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VORN_BINARY, argv.data());
    _exit(127);
  }
  Outcome o;
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return o;
  o.exited = WIFEXITED(status);
  o.code = o.exited ? WEXITSTATUS(status) : -1;
  o.err = testfiles::Slurp(err);
  return o;
}

TEST(MemoryLimit, EveryCommandEndsCleanly) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' allocator needs more address space than the limits tested";
#endif
  TempFolder folder;
  // A tree of many small files and a few larger ones, and an archive of it made without a limit.
  for (int d = 0; d < 20; ++d)
    for (int f = 0; f < 100; ++f)
      testfiles::Spill(folder / ("tree/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt"),
                       testdata::Words(200 + 37 * f, d * 100 + f));
  for (int f = 0; f < 4; ++f) testfiles::Spill(folder / ("tree/big" + std::to_string(f)), testdata::Words(512 << 10, f));
  ASSERT_EQ(RunLimited(folder.path(), {"c", "tree", "whole.qel"}, 1 << 20).code, 0);

  const std::vector<std::vector<std::string>> commands = {
      {"c", "tree", "limited.qel"}, {"c", "-max", "tree", "limited.qel"}, {"t", "whole.qel"}, {"l", "whole.qel"},
      {"d", "whole.qel", "out"}};
  for (uint64_t mib : {50, 80, 120, 160, 200}) {
    for (const std::vector<std::string>& command : commands) {
      const Outcome o = RunLimited(folder.path(), command, mib);
      const std::string what = command[0] + " " + command[1] + " under " + std::to_string(mib) + " MiB";
      ASSERT_TRUE(o.exited) << what << " ended by a signal: " << o.err;
      EXPECT_NE(o.code, 126) << what << ": the child could not be set up";
      EXPECT_NE(o.code, 127) << what << ": vorn could not start";
      if (o.code != 0) {
        EXPECT_FALSE(o.err.empty()) << what << " failed without a message";
      }
      EXPECT_EQ(o.err.find("terminate"), std::string::npos) << what << ": " << o.err;
      std::error_code ec;
      fs::remove_all(folder / "out", ec);
      fs::remove(folder / "limited.qel", ec);
    }
  }
}

}  // namespace
}  // namespace vorn
