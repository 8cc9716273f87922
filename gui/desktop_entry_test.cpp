// The desktop entry: valid by the freedesktop rules, its actions the program's own command lines,
// and put in place with the program and its archive type by the build's install step.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Error output is merged into the result so a failed check can show it. The code is -1 when the
// command did not exit normally, and stays untouched when the shell could not be started.
std::string RunShell(const std::string& command, int* code) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = pclose(p);
  *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// A file that cannot be opened reads as an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DesktopEntry, IsValidAndItsActionsAreTheProgramsCommandLines) {
  int code = -1;
  const std::string out = RunShell("desktop-file-validate '" VORN_DESKTOP_ENTRY "'", &code);
  // 127 is the shell's status for a command it cannot find, which tells a missing tool from an
  // invalid entry.
  ASSERT_NE(code, 127) << "desktop-file-validate is missing: run tools/setup.sh";
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(out, "");
  const std::string entry = Slurp(VORN_DESKTOP_ENTRY);
  // The line breaks around each text make it match a whole line. The MimeType text has none at its
  // end, so further types may follow.
  for (const char* line : {"\nExec=vorn_gui %f\n", "\nExec=vorn_gui --compress %F\n",
                           "\nExec=vorn_gui --task extract-to %F\n", "\nExec=vorn_gui --task test %F\n",
                           "\nExec=vorn_gui --task convert %F\n", "\nStartupWMClass=org.avelor.Avelor\n",
                           "\nMimeType=application/x-avelor-archive;"}) {
    EXPECT_NE(entry.find(line), std::string::npos) << line;
  }
}

TEST(DesktopEntry, TheInstallStepPutsItBesideTheProgram) {
  // The process id keeps test runs at the same time apart, and anything left under that name is
  // removed first.
  const fs::path prefix = fs::path(testing::TempDir()) / ("install_" + std::to_string(getpid()));
  fs::remove_all(prefix);
  int code = -1;
  const std::string out =
      RunShell("cmake --install '" VORN_BUILD_DIR "' --component gui --prefix '" + prefix.string() + "'", &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_TRUE(fs::is_regular_file(prefix / "bin" / "vorn_gui")) << out;
  const fs::path installed = prefix / "share" / "applications" / "org.avelor.Avelor.desktop";
  // Stops the test here, as the checks below read this file.
  ASSERT_TRUE(fs::is_regular_file(installed)) << out;
  // The installed entry must equal the source byte for byte.
  EXPECT_EQ(Slurp(installed.string()), Slurp(VORN_DESKTOP_ENTRY));
  RunShell("desktop-file-validate '" + installed.string() + "'", &code);
  EXPECT_EQ(code, 0);
  // The archive type: the desktop's type database built from the installed package names .qel
  // and .vorn files (in any case) as Avelor archives.
  const std::string mime = (prefix / "share" / "mime").string();
  ASSERT_TRUE(fs::is_regular_file(prefix / "share" / "mime" / "packages" / "org.avelor.Avelor.xml"));
  const std::string db = RunShell("update-mime-database '" + mime + "'", &code);
  ASSERT_NE(code, 127) << "update-mime-database is missing: run tools/setup.sh";
  EXPECT_EQ(code, 0) << db;
  // The tool writes globs2 from the installed package, so this checks what a desktop would look up
  // and not just the package's text.
  const std::string globs = Slurp(mime + "/globs2");
  EXPECT_NE(globs.find("application/x-avelor-archive:*.qel"), std::string::npos) << globs;
  EXPECT_NE(globs.find("application/x-avelor-archive:*.vorn"), std::string::npos) << globs;
  fs::remove_all(prefix);
}

}  // namespace
