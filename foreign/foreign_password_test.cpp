// Encrypted zip archives: the password check, the listing that counts encrypted entries, and an
// extraction that needs the password.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/temp_folder.h"
#include "core/memory_io.h"
#include "foreign/foreign_entries.h"
#include "foreign/foreign_reader.h"
#include "tests/support/foreign_fixtures.h"

namespace vorn {
namespace {

using namespace foreigntest;

TEST(ForeignPassword, ZipWithPassword) {
  TempFolder root;
  const std::string secret = Text(testdata::Words(40000, 4));
  testfiles::Spill(root / "src/secret.txt", secret);
  // Random bytes hardly compress, so this entry stays above the reader's 1 MiB block and takes
  // more than one block to read.
  testfiles::Spill(root / "src/big.bin", Text(testdata::Random(1500000, 2)));
  // The order on the command line is the order of the entries: secret.txt comes first, which the
  // error text and files()[0] below rely on.
  ASSERT_TRUE(Shell(root / "src", "zip -q -P 'open sesame' ../e.zip secret.txt big.bin && zip -q ../plain.zip secret.txt"));
  const std::string archive = (root / "e.zip").string();
  // Asked without a password: a zip encrypts the data and not the headers, so the first header can
  // still be read.
  EXPECT_TRUE(IsForeignArchive(archive));

  const struct {
    const char* password;
    bool ok;
    const char* error;
  } checks[] = {
      {"open sesame", true, ""},
      {"", false, "the archive is encrypted: it needs a password"},
      {"open", false, "wrong password"},
  };
  for (const auto& c : checks) {
    std::string error;
    // An empty password registers none with the library, which is why it is told as missing and
    // not as wrong.
    EXPECT_EQ(CheckForeignPassword(archive, c.password, &error), c.ok) << c.password;
    EXPECT_EQ(error, c.error) << c.password;
  }
  const struct {
    const char* password;
    FailureKind kind;
  } kinds[] = {{"", FailureKind::kPasswordNeeded}, {"open", FailureKind::kWrongPassword}};
  for (const auto& c : kinds) {
    Failure failure;
    // The overload that fills a Failure: callers act on its kind, so the kind must be right and
    // not just the text.
    EXPECT_FALSE(CheckForeignPassword(archive, c.password, &failure));
    EXPECT_EQ(failure.kind, c.kind) << c.password << ": " << failure.message;
  }
  std::string error;
  // With no encrypted entry the check runs through to the end of the archive and accepts any
  // password, even an empty one.
  EXPECT_TRUE(CheckForeignPassword((root / "plain.zip").string(), "", &error)) << error;

  std::vector<Entry> entries;
  ForeignReport report;
  ASSERT_TRUE(ListForeign(archive, &entries, &report, &error, nullptr, "")) << error;
  // Listing succeeds without the password and still counts both entries as encrypted.
  EXPECT_EQ(report.encrypted, 2u);

  // The limit of 1 GiB is far above both files, so a failure here cannot be the collector refusing
  // a file.
  MemoryCollector collected(1u << 30);
  EXPECT_FALSE(ReadForeign(archive, collected, &entries, &report, &error, nullptr, ""));
  EXPECT_EQ(error, "the archive is encrypted: it needs a password");
  EXPECT_TRUE(collected.files().empty());
  EXPECT_FALSE(ReadForeign(archive, collected, &entries, &report, &error, nullptr, "open"));
  // A wrong password is reported with the entry where it showed, while a missing one, above,
  // concerns the archive as a whole and names no entry.
  EXPECT_EQ(error, "secret.txt: wrong password");
  // A fresh collector, so that files()[0] can only come from the run with the right password.
  MemoryCollector opened(1u << 30);
  ASSERT_TRUE(ReadForeign(archive, opened, &entries, &report, &error, nullptr, "open sesame")) << error;
  ASSERT_EQ(entries.size(), 2u);
  // Compared with == inside EXPECT_TRUE, so a mismatch does not print the whole text.
  EXPECT_TRUE(Text(opened.files()[0]) == secret);
}

// The walk's failures carry their kind: a file that cannot be opened, a writer that refuses, a
// stop, a password.
TEST(ForeignPassword, FailuresCarryTheirKind) {
  TempFolder root;
  testfiles::Spill(root / "src/secret.txt", Text(testdata::Words(4000, 4)));
  ASSERT_TRUE(Shell(root / "src", "zip -q ../plain.zip secret.txt && zip -q -P pw ../e.zip secret.txt"));
  std::vector<Entry> entries;
  ForeignReport report;
  Failure failure;
  MemoryCollector collected(1u << 30);
  // The open fails with a system error number, which ForeignReader::Failed() tells apart from the
  // library's own format errors.
  EXPECT_FALSE(ReadForeign((root / "missing.zip").string(), collected, &entries, &report, &failure, nullptr, ""));
  EXPECT_EQ(failure.kind, FailureKind::kRead) << failure.message;
  MemoryCollector full(10);  // refuses a file larger than ten bytes
  EXPECT_FALSE(ReadForeign((root / "plain.zip").string(), full, &entries, &report, &failure, nullptr, ""));
  EXPECT_EQ(failure.kind, FailureKind::kWrite) << failure.message;
  // Already set before the call, so the walk has to stop by itself without any timing between
  // threads.
  const std::atomic<bool> stop{true};
  EXPECT_FALSE(ReadForeign((root / "plain.zip").string(), collected, &entries, &report, &failure, &stop, ""));
  EXPECT_EQ(failure.kind, FailureKind::kStopped) << failure.message;
  // The second call runs only if the listing succeeds. Whichever of the two fails leaves its kind
  // in `failure`, so the test holds wherever the missing password is noticed.
  EXPECT_FALSE(ListForeign((root / "e.zip").string(), &entries, &report, &failure, nullptr, "") &&
               ReadForeign((root / "e.zip").string(), collected, &entries, &report, &failure, nullptr, ""));
  EXPECT_EQ(failure.kind, FailureKind::kPasswordNeeded) << failure.message;
  // The same archive with a password given: the kind must change from needed to wrong.
  EXPECT_FALSE(ReadForeign((root / "e.zip").string(), collected, &entries, &report, &failure, nullptr, "nope"));
  EXPECT_EQ(failure.kind, FailureKind::kWrongPassword) << failure.message;
}

// A zip's password check is one byte of its encryption header: one wrong password in 256 passes it
// and decrypts garbage. The fixture is a zip (password "secret") whose header lets "wrong" through;
// that password must still be told as wrong, never as damage.
TEST(ForeignPassword, AWrongPasswordThatPassesTheZipCheckIsStillWrong) {
  const char* root = std::getenv("AVELOR_TEST_DATA");
  // Without the variable the test fails instead of being skipped.
  ASSERT_NE(root, nullptr);
  const std::string archive = std::string(root) + "/foreign/testdata/lucky_wrong_password.zip";
  ASSERT_TRUE(std::filesystem::exists(archive)) << archive;
  Failure failure;
  // The garbage makes the read fail as damage; CheckForeignPassword turns that into a wrong
  // password because WeakPasswordCheck() is true for a zip.
  EXPECT_FALSE(CheckForeignPassword(archive, "wrong", &failure));
  EXPECT_EQ(failure.kind, FailureKind::kWrongPassword) << failure.message;
  EXPECT_EQ(failure.message, "wrong password");

  std::vector<Entry> entries;
  ForeignReport report;
  MemoryCollector collected(1u << 30);
  EXPECT_FALSE(ReadForeign(archive, collected, &entries, &report, &failure, nullptr, "wrong"));
  EXPECT_EQ(failure.kind, FailureKind::kWrongPassword) << failure.message;
  EXPECT_EQ(failure.message, "src/sub/random.bin: wrong password");

  // The right password opens the same file, so the failures above come from the password and not
  // from a damaged fixture.
  EXPECT_TRUE(CheckForeignPassword(archive, "secret", &failure)) << failure.message;
  MemoryCollector opened(1u << 30);
  ASSERT_TRUE(ReadForeign(archive, opened, &entries, &report, &failure, nullptr, "secret")) << failure.message;
  EXPECT_EQ(report.files, 2u);
  // The failed run filled the same report, so exact totals also show that nothing of that run is
  // left in them.
  EXPECT_EQ(report.bytes, 3000u + 18893u);
}

}  // namespace
}  // namespace vorn
