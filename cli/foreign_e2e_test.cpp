// The vorn program on archives of other programs: l, t and d (also -so), and convert.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "tests/support/temp_folder.h"
#include "foreign/foreign_reader.h"
#include "tests/support/foreign_fixtures.h"
#include "tests/support/small_disk.h"

namespace vorn {
namespace {

using namespace foreigntest;

struct Result {
  int code = -1;
  std::string out, err;
};

class ForeignVorn : public testing::Test {
 protected:
  fs::path work() const { return root_.path(); }

  // Runs a shell line in the work folder, $V being vorn; standard input is empty.
  Result Sh(const std::string& line) {
    fs::path out = root_ / "stdout", err = root_ / "stderr";
    std::string command = "cd '" + work().string() + "' && V='" VORN_BINARY "' && (" + line + ") </dev/null >'" +
                          out.string() + "' 2>'" + err.string() + "'";
    int status = std::system(command.c_str());
    Result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = testfiles::Slurp(out);
    r.err = testfiles::Slurp(err);
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  TempFolder root_;
};

TEST_F(ForeignVorn, ListTestExtract) {
  MakeTree(work(), true);
  ASSERT_TRUE(Shell(work() / "src", "zip -q -r -y ../a.zip . && tar czf ../b.tar.gz sub"));
  Result r = Sh("\"$V\" l a.zip");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("a.zip: ZIP"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(", 6 files, 3 folders, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(", 1 links\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("                link -> notes.txt\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("                sub/deeper/\n"), std::string::npos) << r.out;

  r = Sh("\"$V\" t b.tar.gz");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("b.tar.gz (GNU tar format, gzip): 3 files, ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(" bytes read, all OK in "), std::string::npos) << r.out;

  r = Sh("\"$V\" d a.zip out");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Describe(work() / "out", true, true), Describe(work() / "src", true, true));
  // A second extraction replaces nothing without -f.
  r = Sh("\"$V\" d a.zip out");
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find("exists (use -f to replace it)"), std::string::npos) << r.err;
  EXPECT_EQ(Sh("\"$V\" d -f a.zip out").code, 0);

  EXPECT_EQ(Sh("\"$V\" t a.zip x").code, 1);
  EXPECT_EQ(Sh("\"$V\" d a.zip x y").code, 1);
}

// Names from a foreign archive reach the terminal escaped, in listings and in messages, as the
// names of the system's own archives do; a name too long for a file system says so.
TEST_F(ForeignVorn, NamesAreShownEscaped) {
  testfiles::Spill(work() / "make.py",
                   "import zipfile\n"
                   "z = zipfile.ZipFile('n.zip', 'w')\n"
                   "z.writestr('esc\\x1b[31mred\\x07', b'x')\n"
                   "z.writestr('../up\\x1b', b'x')\n"
                   "z.writestr('long/' + 'n' * 300, b'x')\n"
                   "z.writestr('bad\\x1b', b'y' * 1000)\n"
                   "z.close()\n"
                   "b = bytearray(open('n.zip', 'rb').read())\n"
                   "b[b.index(b'y' * 1000) + 500] ^= 1\n"
                   "open('bad.zip', 'wb').write(b)\n");
  ASSERT_TRUE(Shell(work(), "/usr/bin/python3 make.py"));
  Result l = Sh("\"$V\" l n.zip");
  ASSERT_EQ(l.code, 0) << l.err;
  EXPECT_NE(l.out.find("  esc\\x1b[31mred\\x07\n"), std::string::npos) << l.out;
  Result d = Sh("\"$V\" d n.zip out");
  EXPECT_EQ(d.code, 0) << d.err;
  EXPECT_NE(d.err.find("  skipped ../up\\x1b: its name leaves the destination folder\n"), std::string::npos) << d.err;
  EXPECT_NE(d.err.find("  skipped long/" + std::string(300, 'n') + ": its name is too long\n"), std::string::npos)
      << d.err;
  Result t = Sh("\"$V\" t bad.zip");
  EXPECT_EQ(t.code, 3);
  EXPECT_EQ(t.err.rfind("bad.zip: bad\\x1b: ", 0), 0u) << t.err;
  for (const Result* r : {&l, &d, &t}) {
    EXPECT_EQ(r->out.find_first_of("\x1b\x07"), std::string::npos) << r->out;
    EXPECT_EQ(r->err.find_first_of("\x1b\x07"), std::string::npos) << r->err;
  }
}

TEST_F(ForeignVorn, SingleFileToStandardOutput) {
  testfiles::Spill(work() / "notes.txt", Text(testdata::Words(30000, 2)));
  ASSERT_TRUE(Shell(work(), "gzip -k notes.txt && zip -q two.zip notes.txt notes.txt.gz"));
  Result r = Sh("\"$V\" d -so notes.txt.gz");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out == testfiles::Slurp(work() / "notes.txt"));
  r = Sh("\"$V\" d -so two.zip");
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err.rfind("two.zip: it holds 2 files: -so writes an archive of one file", 0), 0u) << r.err;
}

TEST_F(ForeignVorn, Passwords) {
  testfiles::Spill(work() / "secret.txt", "the secret\n");
  ASSERT_TRUE(Shell(work(), "zip -q -P right e.zip secret.txt"));
  Result r = Sh("\"$V\" l e.zip");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(", 1 encrypted\n"), std::string::npos) << r.out;
  r = Sh("\"$V\" t e.zip");
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "e.zip: the archive is encrypted: it needs a password (give it with -p<password>)\n");
  r = Sh("\"$V\" d -pwrong e.zip out");
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "e.zip: wrong password\n");
  EXPECT_FALSE(fs::exists(work() / "out/secret.txt"));
  r = Sh("\"$V\" d -pright e.zip out");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(testfiles::Slurp(work() / "out/secret.txt"), "the secret\n");
}

// 7-Zip archives encrypted with AES, names and all: listed, tested, extracted and converted
// byte for byte with the password, refused without it.
TEST_F(ForeignVorn, EncryptedSevenZip) {
  MakeTree(work(), false);
  ASSERT_TRUE(Shell(work() / "src", "7zz a -bd -pright -mhe=on ../h.7z . && 7zz a -bd -pright -m0=BZip2 ../d.7z . && "
                                    "7zz a -bd -pright -m0=PPMd ../m.7z ."));
  Result r = Sh("\"$V\" l h.7z");
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "h.7z: the archive is encrypted: it needs a password (give it with -p<password>)\n");
  r = Sh("\"$V\" l -pright h.7z");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("h.7z: 7-Zip"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(", 5 encrypted\n"), std::string::npos) << r.out;
  r = Sh("\"$V\" t -pwrong d.7z");
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find(": wrong password\n"), std::string::npos) << r.err;
  r = Sh("\"$V\" t -pright h.7z");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(" bytes read, all OK in "), std::string::npos) << r.out;
  for (const char* name : {"d.7z", "m.7z"}) {
    r = Sh(std::string("\"$V\" d -pright ") + name + " out");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Describe(work() / "out", false, true), Describe(work() / "src", false, true)) << name;
    fs::remove_all(work() / "out");
  }
  r = Sh("\"$V\" convert -fast -pright h.7z && \"$V\" d -pright h.qel out");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Describe(work() / "out", false, true), Describe(work() / "src", false, true));
}

// A RAR5 file stored uncompressed with one flipped bit is damaged for t, d and convert: nothing
// reads as good, no converted archive is left.
TEST_F(ForeignVorn, DamagedStoredRar5FileFails) {
  std::string bytes = testfiles::Slurp(std::string(std::getenv("AVELOR_TEST_DATA")) + "/foreign/testdata/plain.rar");
  bytes[14000] ^= 1;
  testfiles::Spill(work() / "p.rar", bytes);
  for (const char* line : {"\"$V\" t p.rar", "\"$V\" d p.rar out", "\"$V\" convert -fast p.rar"}) {
    const Result r = Sh(line);
    EXPECT_EQ(r.code, 3) << line;
    EXPECT_NE(r.err.find("src/sub/random.bin: Checksum error: CRC32\n"), std::string::npos) << line << ": " << r.err;
  }
  EXPECT_FALSE(fs::exists(work() / "p.qel"));
}

// RAR5 archives with encrypted data or headers (fixtures made by rar): the same files as the
// plain archive's, through d, t, l and convert.
TEST_F(ForeignVorn, EncryptedRar5) {
  const std::string fixtures = std::string(std::getenv("AVELOR_TEST_DATA")) + "/foreign/testdata/";
  for (const char* name : {"plain.rar", "data.rar", "headers.rar", "solid.rar"})
    fs::copy_file(fixtures + name, work() / name);
  ASSERT_EQ(Sh("\"$V\" d plain.rar plain").code, 0);
  Result r = Sh("\"$V\" l headers.rar");
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "headers.rar: the archive is encrypted: it needs a password (give it with -p<password>)\n");
  r = Sh("\"$V\" l -pabc headers.rar");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("headers.rar: RAR5"), std::string::npos) << r.out;
  r = Sh("\"$V\" t -pabc data.rar");
  EXPECT_EQ(r.code, 0) << r.err;
  r = Sh("\"$V\" d -pabc headers.rar out");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Describe(work() / "out", true, true), Describe(work() / "plain", true, true));
  r = Sh("\"$V\" convert -fast -pabc solid.rar && \"$V\" d -pabc solid.qel solid");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Describe(work() / "solid", true, true), Describe(work() / "plain", true, true));
}

TEST_F(ForeignVorn, ConvertSeveral) {
  MakeTree(work(), false);
  ASSERT_TRUE(Shell(work() / "src", "zip -q -r ../a.zip . && tar czf ../b.tar.gz ."));
  ASSERT_TRUE(Shell(work(), "\"" VORN_BINARY "\" c -fast src/notes.txt c.qel"));
  Result r = Sh("\"$V\" convert -fast a.zip b.tar.gz c.qel");
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.out.find("a.zip (ZIP"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(") -> a.qel: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("b.tar.gz (GNU tar format, gzip, 6 files, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n2 of 3 archives converted\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "c.qel: already an Avelor archive\n");
  r = Sh("\"$V\" d b.qel out");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Describe(work() / "out", true, true), Describe(work() / "src", true, true));

  // An existing result is kept unless -f; one operand prints no summary.
  r = Sh("\"$V\" convert -fast a.zip");
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "a.zip: a.qel already exists (use -f to replace it)\n");
  r = Sh("\"$V\" convert -fast -f a.zip");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("archives converted"), std::string::npos);
}

// Files of a foreign format that the reader cannot take are said to be so, not to be no archive
// of the system's own: a zip with a byte inserted or its end cut off, a gzip of zeros.
TEST_F(ForeignVorn, DamagedForeignFilesAreNamedForWhatTheyAre) {
  MakeTree(work(), false);
  ASSERT_TRUE(Shell(work() / "src", "zip -q -r ../a.zip . && head -c 100000 /dev/zero | gzip > ../zeros.gz"));
  const std::string zip = testfiles::Slurp(work() / "a.zip");
  testfiles::Spill(work() / "inserted.zip", zip.substr(0, 100) + "X" + zip.substr(100));
  testfiles::Spill(work() / "cut.zip", zip.substr(0, zip.size() - 30));
  const std::string unreadable = "cannot read it (damaged, or not an archive Avelor reads): ";
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {{"inserted.zip", "Damaged Zip archive"},
               {"cut.zip", "a zip archive whose end (its central directory) is missing or damaged"},
               {"zeros.gz", "a gzip file that holds no archive entries"}};
  for (const auto& c : cases) {
    for (const char* command : {"l", "t", "d"}) {
      Result r = Sh(std::string("\"$V\" ") + command + " " + c.name);
      EXPECT_EQ(r.code, 3) << command << " " << c.name;
      EXPECT_EQ(r.err, std::string(c.name) + ": " + unreadable + c.reason + "\n") << command;
    }
  }
  testfiles::Spill(work() / "plain.txt", "no archive at all\n");
  Result r = Sh("\"$V\" t plain.txt");
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "plain.txt: not an Avelor archive\n");
}

// Damage in an AES 7-Zip archive whose password opened the entries before it is damage, not a
// wrong password; a wrong password stays one.
TEST_F(ForeignVorn, DamagedEncryptedSevenZipIsNoWrongPassword) {
  MakeTree(work(), false);
  ASSERT_TRUE(Shell(work() / "src", "for i in 1 2 3 4 5 6; do head -c $((30000 * i)) /usr/share/common-licenses/GPL-3 "
                                    "| base64 > big$i.txt; done && 7zz a -bd -pright ../e.7z . > /dev/null"));
  std::string bytes = testfiles::Slurp(work() / "e.7z");
  bytes[bytes.size() * 6 / 10] ^= 0x40;
  testfiles::Spill(work() / "damaged.7z", bytes);
  for (const char* command : {"t -pright damaged.7z", "d -pright damaged.7z out"}) {
    Result r = Sh(std::string("\"$V\" ") + command);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err.find("wrong password"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(": damaged data (the password opened the entries before it)\n"), std::string::npos) << r.err;
  }
  Result r = Sh("\"$V\" t -pwrong e.7z");
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "e.7z: wrong password\n");
}

// A conversion that fills the disk says which file it could not write and why.
TEST_F(ForeignVorn, ConvertOnAFullDiskGivesThePathAndTheReason) {
  SmallDisk disk(work() / "full", 64 << 10);
  if (!disk.mounted()) GTEST_SKIP() << "NOT RUN: a small tmpfs cannot be mounted here (" << disk.why() << ")";
  testfiles::Spill(work() / "src/random.bin", Text(testdata::Random(40000, 3)));
  ASSERT_TRUE(Shell(work() / "src", "zip -q -0 ../full/r.zip random.bin"));
  Result r = Sh("\"$V\" convert -fast full/r.zip");
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "full/r.zip: cannot write full/r.qel (No space left on device)\n");
  EXPECT_FALSE(fs::exists(work() / "full/r.qel"));
}

// Own archives are never read as foreign ones: not when sealed, and not when their start was
// overwritten with a whole lzma stream, which the compression library's detection then claims.
TEST_F(ForeignVorn, OwnArchivesAreNeverTakenForForeignOnes) {
  testfiles::Spill(work() / "src/notes.txt", Text(testdata::Words(3000, 5)));
  testfiles::Spill(work() / "src/sub/random.bin", Text(testdata::Random(2000, 7)));
  ASSERT_TRUE(Shell(work(), "\"" VORN_BINARY "\" c -fast -pabc src sealed.qel && \"" VORN_BINARY
                            "\" c -fast -rr=10 src record.qel && printf 'hello there' | xz --format=lzma > head.lzma"));
  std::string bytes = testfiles::Slurp(work() / "record.qel");
  const std::string head = testfiles::Slurp(work() / "head.lzma");
  bytes.replace(0, head.size(), head);
  testfiles::Spill(work() / "record.qel", bytes);
  ASSERT_TRUE(IsForeignArchive((work() / "record.qel").string()));  // the guess the own test overrules

  Result r = Sh("\"$V\" convert -fast sealed.qel record.qel");
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "sealed.qel: already an Avelor archive\nrecord.qel: already an Avelor archive\n");
  r = Sh("\"$V\" l -pabc sealed.qel");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("notes.txt"), std::string::npos) << r.out;
  // The damaged start is read from the copy at the archive's end, and the record is checked.
  r = Sh("\"$V\" t record.qel");
  EXPECT_NE(r.out.find("recovery record"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(r.out.find("lzma"), std::string::npos) << r.out;
  r = Sh("\"$V\" d record.qel out");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Describe(work() / "out/src", true, true), Describe(work() / "src", true, true));
}

}  // namespace
}  // namespace vorn
