// Known answers on the read side: the committed archives of tests/pinned (see its README), written
// by earlier builds, must decode to their committed inputs, and hold the filter, codec or remade
// streams they were made for. Each unencrypted one is also written again from its inputs and must
// come out byte for byte as committed. A decoder change that stops reading older archives fails
// here even when the writer changes with it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/crypto/decrypting_source.h"
#include "core/extract/decompress.h"
#include "core/memory_io.h"
#include "core/recovery/recovery_record.h"
#include "tests/support/pinned_archives.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

std::filesystem::path Folder() {
  const char* root = std::getenv("AVELOR_TEST_DATA");
  if (!root) throw std::runtime_error("AVELOR_TEST_DATA is not set");
  return std::filesystem::path(root) / "tests/pinned";
}

class PinnedArchive : public ::testing::TestWithParam<pinned::Case> {};

TEST_P(PinnedArchive, DecodesToItsInputs) {
  const pinned::Case& c = GetParam();
  const pinned::Inputs inputs = pinned::ReadInputs(Folder(), c);
  ASSERT_FALSE(inputs.files.empty()) << c.name << ": no inputs in tests/pinned/inputs/" << c.inputs;
  MemoryArchive file(testdata::ReadFile((Folder() / (std::string(c.name) + ".qel")).string()));
  DecryptingSource plain(&file);
  std::string error;
  if (c.password) {
    EXPECT_FALSE(plain.Open("not the password", &error));
    ASSERT_TRUE(plain.Open(c.password, &error)) << error;
  }
  ArchiveSource& source = c.password ? static_cast<ArchiveSource&>(plain) : file;
  MemoryReader original(&inputs.files);
  CompareWriter compare(&original);
  ArchiveInfo info;
  ASSERT_TRUE(Decompress(source, Resources{.threads = 2}, compare, &info, &error, nullptr, nullptr)) << error;
  std::vector<Entry> files;  // without the parts that remade files are rebuilt from
  for (const Entry& e : info.entries)
    if (!e.part) files.push_back(e);
  ASSERT_EQ(files.size(), inputs.entries.size());
  for (size_t i = 0; i < inputs.entries.size(); ++i) {
    EXPECT_EQ(files[i].name, inputs.entries[i].name);
    EXPECT_EQ(files[i].mtime, inputs.entries[i].mtime);
  }
  EXPECT_EQ(pinned::MissingContent(c, info), "");
  if (c.recovery > 0) {
    recovery::Layout layout;
    ASSERT_TRUE(recovery::Find(file, &layout));
    recovery::Report report;
    ASSERT_TRUE(recovery::Check(file, layout, &report, &error)) << error;
    EXPECT_EQ(report.damaged_data, 0u);
    EXPECT_EQ(report.damaged_recovery, 0u);
  }
}

// An encrypted archive has a random salt, and one written by an earlier encoder was written by
// other choices: only their read side is pinned.
TEST_P(PinnedArchive, IsWrittenAgainByteForByte) {
  const pinned::Case& c = GetParam();
  if (c.password) GTEST_SKIP() << "an encrypted archive has a random salt";
  if (c.earlier) GTEST_SKIP() << "written by an earlier encoder: its read side alone is pinned";
  const std::vector<uint8_t> committed = testdata::ReadFile((Folder() / (std::string(c.name) + ".qel")).string());
  std::vector<uint8_t> written;
  std::string error;
  ASSERT_TRUE(pinned::Write(c, pinned::ReadInputs(Folder(), c), &written, &error)) << error;
  size_t differs = 0;
  while (differs < written.size() && differs < committed.size() && written[differs] == committed[differs]) ++differs;
  EXPECT_TRUE(written == committed) << c.name << ": " << written.size() << " bytes written against "
                                    << committed.size() << " committed, first difference at byte " << differs;
}

INSTANTIATE_TEST_SUITE_P(Committed, PinnedArchive, ::testing::ValuesIn(pinned::Cases()),
                         [](const ::testing::TestParamInfo<pinned::Case>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

}  // namespace
}  // namespace vorn
