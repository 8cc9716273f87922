// Fixtures made at test time by the tools the setup script installs (zip, gzip, pigz, git,
// python3, ImageMagick, qpdf). A missing tool or a failed command fails the test loudly.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vorn::fixtures {

// A fresh folder under the temporary folder, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-fixture-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a scratch folder";
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  void Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::filesystem::create_directories((path_ / name).parent_path());
    std::ofstream(path_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<uint8_t> Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Runs a shell command inside the folder; every tool it names must exist.
  void Run(const std::vector<std::string>& tools, const std::string& command) const {
    std::string check;
    for (const std::string& tool : tools)
      check += "command -v '" + tool + "' >/dev/null 2>&1 || { echo '" + tool + "'; exit 99; }; ";
    const std::string missing = (path_ / ".missing-tool").string();
    const std::string line = "cd '" + path_.string() + "' && { " + check + "} > '" + missing + "' && (" + command +
                             ") >/dev/null 2>&1";
    const int rc = std::system(line.c_str());
    ASSERT_FALSE(WIFEXITED(rc) && WEXITSTATUS(rc) == 99)
        << "the fixture tool " << ReadText(missing) << " is missing: run tools/setup.sh";
    ASSERT_EQ(rc, 0) << "fixture command failed: " << command;
  }

 private:
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
  }

  std::filesystem::path path_;
};

// A one-page PDF written by Ghostscript from a page of text: its streams are zlib's.
inline void MakePdf(const ScratchDir& dir, const std::string& name) {
  std::string ps = "%!PS\n/Helvetica findfont 11 scalefont setfont\n";
  for (int i = 1; i <= 60; ++i)
    ps += "40 " + std::to_string(12 * i) + " moveto (Line " + std::to_string(i) + " of a page about streams) show\n";
  ps += "showpage\n";
  dir.Write("page.ps", std::vector<uint8_t>(ps.begin(), ps.end()));
  dir.Run({"gs"}, "gs -q -sDEVICE=pdfwrite -o '" + name + "' page.ps");
}

}  // namespace vorn::fixtures
