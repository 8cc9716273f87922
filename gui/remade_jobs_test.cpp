// The window's extract and test jobs on an archive of files stored as parts, in a process that
// never compressed anything: the files are remade, not taken for damage.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gui/qel_app.h"
#include "tests/support/app_log_probe.h"
#include "tests/support/remade_fixture.h"

namespace fs = std::filesystem;

namespace {

void WaitForJob() {
  if (g_app.job_thread.joinable()) g_app.job_thread.join();
}

TEST(RemadeJobs, ExtractAndTestRemakeTheFiles) {
  const vorn::fixtures::RemadeArchive made;
  g_app.task = false;
  const fs::path out = made.dir / "out";
  g_app.start_decompress(made.archive(), out.string(), 0, "");
  WaitForJob();
  ASSERT_TRUE(g_app.ok) << g_app.error;
  for (const vorn::fixtures::RemadeFile& f : vorn::fixtures::kRemadeFiles)
    EXPECT_TRUE(made.dir.Read(std::string("out/") + f.name) == made.dir.Read(f.name)) << f.name;
  g_app.start_test(made.archive(), 0, "");
  WaitForJob();
  EXPECT_TRUE(g_app.ok) << g_app.error;
  EXPECT_TRUE(applog::LoggedStart("Done: ")) << g_app.error;
}

}  // namespace
