// The single-file content tests: the extension table, the magic numbers, the scan, the tar vote,
// code, media, float and UTF-16 detection, and a mutation run over damaged headers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "compress/plan/classify.h"
#include "core/code_detect.h"
#include "compress/plan/content_tests.h"
#include "compress/plan/test_tar.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

using Bytes = std::vector<uint8_t>;

// A literal passed here is converted to std::string first and ends at its first NUL. Cases with
// embedded NULs must give the length explicitly or use Lit.
Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The bytes of a literal that may hold NULs, without its final NUL.
template <size_t N>
Bytes Lit(const char (&s)[N]) {
  return Bytes(s, s + N - 1);
}

void Put16(Bytes& b, size_t at, uint32_t v) {
  // Grows the buffer with zeros when the field lies past its end, so a test can append by passing
  // the current size as the position. Bytes are stored low first.
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

// The callback keeps a reference to `file`, so the buffer must outlive it. A read that passes the
// end fails as a whole, which is how the tests imitate a file that stops early.
ReadMore Over(const Bytes& file) {
  return [&file](uint64_t offset, uint8_t* buffer, size_t length) {
    if (offset > file.size() || length > file.size() - offset) return false;
    std::memcpy(buffer, file.data() + offset, length);
    return true;
  };
}

TEST(ExtensionTable, HoldsEveryListedExtensionWithItsClass) {
  // A second copy of the extension lists, kept apart from the tables under test, so that an
  // extension moved to another class or dropped by mistake fails here. A deliberate change has to
  // be made in both places.
  const std::pair<FileClass, const char*> lists[] = {
      {kClassText,
       "txt text md markdown rst adoc asciidoc org tex ltx bib sty log csv tsv psv json jsonl ndjson geojson ipynb "
       "xsd xsl xslt xhtml shtml mht mhtml svg rss atom yaml yml toml ini cfg conf config properties env reg inf "
       "desktop po pot srt vtt ass ssa eml mbox ics vcf rtf ps eps gv dot sln vcxproj csproj vbproj props targets "
       "resx xaml manifest nuspec wxs lock sum"},
      {kClassCode,
       "css scss sass less js mjs cjs jsx tsx vue svelte c h cc cpp cxx c++ hpp hh hxx h++ inl ipp tcc cs java kt "
       "kts scala groovy gradle go rs swift m mm py pyw pyi rb erb pl pm php phtml lua r jl dart hs lhs ml mli fs "
       "fsi fsx ex exs erl hrl clj cljs edn el lisp scm rkt nim zig v sv svh vhd vhdl asm s sh bash zsh fish ksh "
       "csh ps1 psm1 psd1 bat cmd vbs vb bas frm sql ddl pas pp dpr ada adb ads f f90 f95 for cob cbl tcl awk sed "
       "diff patch mk mak cmake proto thrift graphql gql tf hcl nix xml html htm cshtml"},
      {kClassExecutable,
       "exe dll sys ocx cpl scr drv efi mui so ko o obj a lib dylib elf wasm dex node pdb pch ilk tlb dmp"},
      {kClassBinary, "pyc pyo class"},
      {kClassMedia,
       "bmp dib tif tiff pgm ppm pbm pnm pam tga dds hdr psd dcm dicom fits fit fts nii raw wav wave aif aiff aifc "
       "au snd pcm db sqlite sqlite3 db3 mdb accdb dbf"},
      {kClassCompressed,
       "zip 7z rar gz tgz bz2 tbz tbz2 xz txz zst tzst lz4 lzma lz lzo br z cab arj ace sit sitx jar war ear apk "
       "aab ipa xpi crx whl nupkg vsix docx xlsx pptx docm xlsm pptm odt ods odp odg epub cbz cbr jpg jpeg jpe "
       "jfif png apng gif webp heic heif avif jxl jp2 j2k mp3 aac m4a m4b ogg oga opus flac wma ape wv mp4 m4v mkv "
       "mka webm avi mov qt wmv asf flv f4v mpg mpeg m2ts mts vob 3gp 3g2 woff woff2 dmg deb rpm msi svgz snap "
       "squashfs"},
  };
  const size_t counts[] = {71, 124, 25, 3, 35, 100};
  size_t total = 0;
  for (size_t l = 0; l < 6; ++l) {
    std::istringstream words(lists[l].second);
    size_t n = 0;
    for (std::string ext; words >> ext; ++n) {
      std::string upper = ext;
      for (char& c : upper) c = static_cast<char>(std::toupper(c));
      // Each extension is tried in a plain name and, in upper case, behind a directory and a stem
      // with a dot of its own. "dir/a.b.TXT" must use only the last dot and fold the case.
      for (const std::string& name : {"f." + ext, "dir/a.b." + upper}) {
        FileClass c = kClassBinary;
        ASSERT_TRUE(ClassByExtension(name, &c)) << name;
        EXPECT_EQ(c, lists[l].first) << name;
      }
    }
    EXPECT_EQ(n, counts[l]) << FileClassName(lists[l].first);
    total += n;
  }
  EXPECT_EQ(total, 358u);
  // The table is a map, so an extension present in two lists would be stored once and make its
  // size smaller than the sum 71 + 124 + 25 + 3 + 35 + 100 = 358.
  EXPECT_EQ(ExtensionTableSize(), 358u);
}

TEST(ExtensionTable, ExtensionRule) {
  // The empty results cover each reason for refusal: no dot, a dot only in a directory, a dot that
  // opens the last component after either kind of slash, and a dot that ends the name. The
  // accented name shows that non-ASCII bytes do not disturb the search for the dot.
  const std::pair<const char*, const char*> cases[] = {
      {"archive.TAR.GZ", "gz"}, {".bashrc", ""},      {"dir.d/file", ""},  {"name.", ""},
      {"a.txt.", ""},           {"x\\y.CPP", "cpp"},  {"dir.d\\.hidden", ""}, {"noext", ""},
      {"a/b/c.tar", "tar"},     {"v1.2/readme", ""},  {"..", ""},        {"é.TXT", "txt"},
  };
  for (const auto& [name, ext] : cases) EXPECT_EQ(ClassExtension(name), ext) << name;
  FileClass c;
  EXPECT_FALSE(ClassByExtension("unknown.qqq", &c));
  EXPECT_FALSE(ClassByExtension("readme", &c));
}

Bytes WithAt(size_t len, size_t at, const std::string& text) {
  // The filler is a printable letter, so the scan alone would call the buffer text; only the
  // marker can give another class. The buffer must be long enough for `at` plus the text, since
  // memcpy does not grow it.
  Bytes b(len, 'a');
  std::memcpy(b.data() + at, text.data(), text.size());
  return b;
}

TEST(Classify, MagicNumbersInTableOrder) {
  Bytes bm = WithAt(100, 0, "BM");
  // The stored size equals the buffer length, which the bitmap rule demands.
  Put32(bm, 2, 100);
  Bytes bm_other = bm;
  Put32(bm_other, 2, 5000);  // the stored size differs from the sample: not a bitmap by magic
  // 400 bytes are enough for the third sync byte at index 376. The rest is zero, so without the
  // transport stream rule the scan would answer binary.
  Bytes ts(400, 0);
  ts[0] = ts[188] = ts[376] = 0x47;
  // The rows that expect the scan are near misses. "SIMPLE  " lacks the equals sign and is text,
  // while the bitmap with 5000 as its size holds three control bytes in 100 (0x13 and two zeros),
  // so 300 < 100 fails and it is binary. One-byte samples never reach the magic rules.
  const struct {
    const char* what;
    Bytes data;
    FileClass expected;
    ClassSource source;
  } cases[] = {
      {"MZ", Of("MZ"), kClassExecutable, kSourceMagic},
      {"ELF", Of(std::string("\x7f" "ELF", 4)), kClassExecutable, kSourceMagic},
      {"Mach-O", Bytes{0xCF, 0xFA, 0xED, 0xFE}, kClassExecutable, kSourceMagic},
      {"fat Mach-O", Bytes{0xCA, 0xFE, 0xBA, 0xBE}, kClassExecutable, kSourceMagic},
      {"wasm", Of(std::string("\0asm", 4)), kClassExecutable, kSourceMagic},
      {"dex", Of("dex\n035"), kClassExecutable, kSourceMagic},
      {"ar", Of("!<arch>\nlibfoo.o/      "), kClassExecutable, kSourceMagic},
      {"deb", Of("!<arch>\ndebian-binary   "), kClassCompressed, kSourceMagic},
      {"zip", Of("PK\x03\x04"), kClassCompressed, kSourceMagic},
      {"7z", Bytes{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}, kClassCompressed, kSourceMagic},
      {"gzip", Bytes{0x1F, 0x8B}, kClassCompressed, kSourceMagic},
      {"jpeg in 3 bytes", Bytes{0xFF, 0xD8, 0xFF}, kClassCompressed, kSourceMagic},
      {"png", Of("\x89PNG\r\n"), kClassCompressed, kSourceMagic},
      {"webp", Lit("RIFF\x10\0\0\0WEBPVP8 "), kClassCompressed, kSourceMagic},
      {"mp4", Of(std::string("\0\0\0\x18" "ftypisom", 12)), kClassCompressed, kSourceMagic},
      {"mp3", Of("ID3"), kClassCompressed, kSourceMagic},
      {"transport stream", ts, kClassCompressed, kSourceMagic},
      {"git pack", Of(std::string("PACK\0\0\0\x02", 8)), kClassCompressed, kSourceMagic},
      {"zlib", Of("x\x9c"), kClassCompressed, kSourceMagic},
      {"tiff", Of(std::string("II*\0", 4)), kClassMedia, kSourceMagic},
      {"wave", Lit("RIFF\x10\0\0\0WAVEfmt "), kClassMedia, kSourceMagic},
      {"aiff", Lit("FORM\0\0\0\0AIFC"), kClassMedia, kSourceMagic},
      {"dicom", WithAt(140, 128, "DICM"), kClassMedia, kSourceMagic},
      {"sqlite", Of(std::string("SQLite format 3\0", 16)), kClassMedia, kSourceMagic},
      {"fits", Of("SIMPLE  =                    T"), kClassMedia, kSourceMagic},
      {"bitmap", bm, kClassMedia, kSourceMagic},
      {"netpbm", Of("P6 640 480"), kClassMedia, kSourceMagic},
      {"plist", Of("bplist00"), kClassBinary, kSourceMagic},
      {"bitmap of another size", bm_other, kClassBinary, kSourceScan},
      {"fits short", Of("SIMPLE  "), kClassText, kSourceScan},
      {"empty", Bytes{}, kClassBinary, kSourceScan},
      {"one letter", Of("A"), kClassText, kSourceScan},
      {"one control byte", Bytes{0x01}, kClassBinary, kSourceScan},
  };
  for (const auto& c : cases) {
    // Starts at a value that no row expects, so a call that failed to write the source would be
    // noticed.
    ClassSource source = kSourceExtension;
    EXPECT_EQ(Classify("file", c.data.data(), c.data.size(), &source), c.expected) << c.what;
    EXPECT_EQ(source, c.source) << c.what;
  }
  ClassSource source;
  // The same bytes count as media under a name without an extension; here the extension must win
  // before the magic is looked at.
  EXPECT_EQ(Classify("x.json", bm.data(), bm.size(), &source), kClassText);
  EXPECT_EQ(source, kSourceExtension);
}

TEST(Classify, TheScanCountsControlBytesInSixteenWindows) {
  // This test needs the licence text at the path used by Debian-like systems; the length check
  // stops it early if the file is absent or short.
  Bytes text = testdata::ReadFile("/usr/share/common-licenses/GPL-3");
  ASSERT_GT(text.size(), 30000u);
  EXPECT_TRUE(LooksLikeText(text.data(), text.size()));
  // One control byte in a hundred is too many; one fewer passes.
  Bytes mixed(10000, 'x');
  // 0x0B, the vertical tab, counts as a control byte although its neighbours 0x0A and 0x0C do not.
  // With 10000 bytes the windows cover the whole buffer, so 100 hits give 10000 < 10000, and with
  // one removed 9900 < 10000 passes.
  for (size_t i = 0; i < 100; ++i) mixed[i * 100] = 0x0B;
  EXPECT_FALSE(LooksLikeText(mixed.data(), mixed.size()));
  mixed[0] = 'x';
  EXPECT_TRUE(LooksLikeText(mixed.data(), mixed.size()));
  // In a large sample only the 16 windows count: control bytes between them go unseen.
  Bytes large(1 << 20, 'y');
  // Repeats the formula of LooksLikeText and must change with it. For 1 MiB it gives 69632, so the
  // zeros written from 4096 up to that point fall exactly between the first and second windows.
  const size_t stride = (large.size() - 4096) / 15;
  for (size_t i = 4096; i < stride; ++i) large[i] = 0;
  EXPECT_TRUE(LooksLikeText(large.data(), large.size()));
  // One hit goes into the second window and 700 into the first, the last of them at index 3495.
  // The 701 hits give 70100 against 65536 bytes examined, which is over the limit.
  large[stride + 5] = 0;
  for (size_t i = 0; i < 700; ++i) large[i * 5] = 0x7F;
  EXPECT_FALSE(LooksLikeText(large.data(), large.size()));
  // A zero length must return before the pointer is touched.
  EXPECT_FALSE(LooksLikeText(nullptr, 0));
}

using plantest::Tar;

TEST(Tar, HeaderAndMajorityVote) {
  const Bytes ls = testdata::ReadFile("/bin/ls", 200000);
  const Bytes gpl = testdata::ReadFile("/usr/share/common-licenses/GPL-3");
  ASSERT_FALSE(ls.empty());
  // "bin/tool" has no extension, so its class comes from the first bytes of the member. Its 2000
  // bytes are far fewer than those of the two source files, and the vote goes by bytes, not by the
  // number of members.
  const Bytes source = Tar({{"src/a.c", gpl}, {"src/b.h", Bytes(gpl.begin(), gpl.begin() + 5000)},
                           {"bin/tool", Bytes(ls.begin(), ls.begin() + 2000)}});
  const Bytes programs = Tar({{"bin/ls", ls}, {"bin/ls2", ls}, {"README", Bytes(gpl.begin(), gpl.begin() + 900)}});
  // Both members hold 1000 bytes, so each class has exactly half. That is enough for a majority
  // and for `textish`, and the lower class value is kept.
  const Bytes even = Tar({{"a.png", Bytes(1000, 1)}, {"b.txt", Bytes(1000, 'b')}});
  // A directory entry carries no data, so no bytes are counted and there is nothing to vote on.
  const Bytes dirs = Tar({{"d/", Bytes{}}}, '5');
  struct Case {
    const char* what;
    const Bytes* tar;
    bool found;
    FileClass majority;
    bool textish;
  };
  const Case cases[] = {
      {"sources", &source, true, kClassCode, true},
      {"programs", &programs, true, kClassExecutable, false},
      {"a tie goes to the lower class", &even, true, kClassText, true},
      {"no member with data", &dirs, false, kClassText, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(IsTar(c.tar->data(), c.tar->size())) << c.what;
    FileClass majority = kClassBinary;
    // Starts as the opposite of the expected value, so the comparison fails if the function leaves
    // it unwritten.
    bool textish = !c.textish;
    EXPECT_EQ(TarMajorityClass(c.tar->size(), Over(*c.tar), &majority, &textish), c.found) << c.what;
    // The class is written only when a majority is found, so it is compared only then.
    if (c.found) {
      EXPECT_EQ(majority, c.majority) << c.what;
    }
    EXPECT_EQ(textish, c.textish) << c.what;
  }
  FileClass majority;
  bool textish;
  Bytes broken = source;
  // Byte 148 is the first of the stored checksum, and 9 is not an octal digit. The second damage
  // clears the first byte of the member name, which also makes the header sum differ from the
  // stored one.
  broken[148] = '9';
  EXPECT_FALSE(IsTar(broken.data(), broken.size()));
  broken = source;
  broken[0] = 0;
  EXPECT_FALSE(IsTar(broken.data(), broken.size()));
  EXPECT_FALSE(IsTar(source.data(), 511));
  // An empty callback must be refused before the first header is read.
  EXPECT_FALSE(TarMajorityClass(source.size(), ReadMore(), &majority, &textish));
}

// A PE image of one section whose CLR header lies at 0x1000, beyond a 4 KiB sample.
Bytes DotNetImage(uint32_t flags, uint32_t native, uint16_t machine = 0x014C) {
  Bytes b(0x1100, 0);
  b[0] = 'M';
  b[1] = 'Z';
  // Offset 60 holds the position of the PE header, here 64. The optional header follows the 4-byte
  // signature and the 20-byte file header, at 64 + 24 = 88.
  Put32(b, 60, 64);
  std::memcpy(b.data() + 64, "PE\0\0", 4);
  Put16(b, 68, machine);
  Put16(b, 70, 1);      // sections
  Put16(b, 84, 224);    // optional header size
  const size_t o = 88;
  Put16(b, o, 0x10B);
  Put32(b, o + 92, 16);           // directories
  // Directory 14 lies at 14 * 8 = 112 bytes into the directory table. The section below maps
  // address 0x2000 to file offset 0x1000, so the CLR header is found at 0x2000 - 0x2000 + 0x1000 =
  // 0x1000.
  Put32(b, o + 96 + 112, 0x2000);  // CLR RVA
  Put32(b, o + 96 + 116, 72);
  const size_t section = o + 224;
  Put32(b, section + 8, 0x1000);
  Put32(b, section + 12, 0x2000);
  Put32(b, section + 16, 0x100);
  Put32(b, section + 20, 0x1000);
  // The flags lie 16 bytes into the CLR header and the address of the native header 64 bytes into
  // it; these two fields are what the .NET cases vary.
  Put32(b, 0x1000 + 16, flags);
  Put32(b, 0x1000 + 64, native);
  return b;
}

Bytes ElfHeader(uint16_t type, uint16_t machine, uint8_t data_order = 1) {
  Bytes b(64, 0);
  std::memcpy(b.data(), "\x7f" "ELF", 4);
  b[4] = 2;
  b[5] = data_order;
  // Byte 5 declares the byte order, so type and machine must be stored to match: high byte first
  // for 2, low byte first otherwise.
  if (data_order == 2) {
    b[16] = static_cast<uint8_t>(type >> 8), b[17] = static_cast<uint8_t>(type);
    b[18] = static_cast<uint8_t>(machine >> 8), b[19] = static_cast<uint8_t>(machine);
  } else {
    Put16(b, 16, type);
    Put16(b, 18, machine);
  }
  return b;
}

TEST(DetectCode, HeadersOfEveryImageKind) {
  const Bytes ls = testdata::ReadFile("/bin/ls", 4096);
  ASSERT_EQ(ls.size(), 4096u);
  // Expects an x64 build of ls, so this test and the raw code test below depend on the machine
  // they run on.
  EXPECT_EQ(DetectCode(ls.data(), ls.size(), ReadMore()), kCodeX64);
  EXPECT_STREQ(CodeKindName(DetectCode(ls.data(), ls.size(), ReadMore())), "x64");

  // These are 0x1100 = 4352 bytes long. A sample of 4096 ends just before the CLR header, which
  // can then be reached only through the callback.
  const Bytes managed = DotNetImage(1, 0), mixed = DotNetImage(0, 0), native = DotNetImage(1, 0x3000);
  Bytes pe64 = DotNetImage(0, 0, 0x8664);
  pe64[88] = 0x0B, pe64[89] = 0x02;  // a PE32+ magic moves the directories
  Bytes ne = DotNetImage(0, 0);
  ne[64] = 'N', ne[65] = 'E';
  Bytes macho(16, 0);
  Put32(macho, 0, 0xFEEDFACF);
  Put32(macho, 4, 0x0100000C);
  Put32(macho, 12, 2);
  // `sample` may be shorter than `data`, so a row can show a truncated file or leave the rest to
  // the callback. The lengths 63 and 19 are one byte short of a full MZ header and of the ELF
  // machine field, which ends at byte 20.
  const struct {
    const char* what;
    Bytes data;
    size_t sample;
    bool callback;
    uint8_t kind;
  } cases[] = {
      {".NET, CLR header read through the callback", managed, 4096, true, kCodeDotNet},
      {".NET, no callback", managed, 4096, false, kCodeDotNet},
      {"mixed mode keeps the machine", mixed, managed.size(), false, kCodeX86},
      {"native header keeps the machine", native, 4096, true, kCodeX86},
      {"PE32+ directories out of place", pe64, 4096, true, kCodeX64},
      {"NE", ne, 4096, false, kCodeOther},
      {"MZ too short", managed, 63, false, kCodeUnknown},
      {"ELF x86", ElfHeader(2, 3), 64, false, kCodeX86},
      {"ELF RISC-V", ElfHeader(2, 243), 64, false, kCodeRiscV},
      {"ELF ARM64", ElfHeader(3, 183), 64, false, kCodeArm64},
      {"ELF ARM64 object", ElfHeader(1, 183), 64, false, kCodeOther},
      {"ELF big-endian x64", ElfHeader(2, 62, 2), 64, false, kCodeX64},
      {"ELF big-endian ARM64", ElfHeader(2, 183, 2), 64, false, kCodeOther},
      {"ELF 64-bit ARM", ElfHeader(2, 40), 64, false, kCodeArmThumb},
      {"ELF too short", ElfHeader(2, 62), 19, false, kCodeUnknown},
      {"Mach-O ARM64", macho, 16, false, kCodeArm64},
      {"text", Of("hello world"), 11, false, kCodeUnknown},
  };
  for (const auto& c : cases) {
    ReadMore read = c.callback ? Over(c.data) : ReadMore();
    EXPECT_EQ(DetectCode(c.data.data(), c.sample, read), c.kind) << c.what;
  }
}

TEST(DetectCode, RawCodeStatistics) {
  const Bytes ls = testdata::ReadFile("/bin/ls");
  ASSERT_GT(ls.size(), 60000u);
  // Starts 16 KiB into the file to get past the headers and tables at its front; 16384 + 40000
  // stays below the length checked above.
  EXPECT_TRUE(LooksLikeX86Code(ls.data() + 16384, 40000));
  const Bytes noise = testdata::Random(65536, 3);
  EXPECT_FALSE(LooksLikeX86Code(noise.data(), noise.size()));
  EXPECT_EQ(DetectArmCode(noise.data(), noise.size()), kCodeUnknown);

  // ARM64: calls and page addresses; ARM: BL words; Thumb: BL pairs.
  Bytes arm64, arm, thumb;
  // A fixed seed makes the generated code the same in each run.
  std::mt19937 rng(7);
  for (int i = 0; i < 1024; ++i) {
    // One word in eight is a call and one a page address, the rest are no-ops, which gives 128 of
    // each in 1024 words. Adding 1 keeps the random offsets from being zero. The Thumb words hold
    // two 16-bit halves with the first in the low part, so 0xF800F000 is stored as F000 and then
    // F800.
    Put32(arm64, arm64.size(), i % 8 == 0 ? 0x94000000 | ((rng() & 0xFFFF) + 1)
                               : i % 8 == 1 ? 0x90000000 | ((rng() & 0x3FF) + 1) << 5
                                            : 0xD503201F);
    Put32(arm, arm.size(), i % 8 == 0 ? 0xEB000000 | ((rng() & 0xFFFF) + 1) : 0xE1A00000);
    Put32(thumb, thumb.size(), i % 4 == 0 ? 0xF800F000 | ((rng() & 0x3F) + 1) : 0x46C046C0);
  }
  EXPECT_EQ(DetectArmCode(arm64.data(), arm64.size()), kCodeArm64);
  EXPECT_EQ(DetectArmCode(arm.data(), arm.size()), kCodeArm);
  EXPECT_EQ(DetectArmCode(thumb.data(), thumb.size()), kCodeArmThumb);
  EXPECT_EQ(DetectArmCode(arm.data(), 63), kCodeUnknown);
}

TEST(ContentTests, MediaFloatsAndUtf16) {
  Bytes wave = Lit("RIFF\0\0\0\0WAVEfmt ");
  wave.resize(44, 0);
  // Builds the fields of a PCM header: format 1 at offset 20, two channels at 22 and 16 bits per
  // sample at 34. The second copy differs only in its 8-bit samples, which is enough to make it
  // another kind.
  Put16(wave, 20, 1);
  Put16(wave, 22, 2);
  Put16(wave, 34, 16);
  Bytes wave8 = wave;
  Put16(wave8, 34, 8);
  Bytes bitmap = Of("BM");
  bitmap.resize(54, 0);
  // The info header of 40 bytes starts at offset 14, with the bits per pixel at 28 and the
  // compression at 30. Value 3 means plain pixels with bit masks and is accepted, while 1 means
  // run-length coding and is not.
  Put32(bitmap, 14, 40);
  Put16(bitmap, 28, 32);
  Put32(bitmap, 30, 3);
  Bytes rle = bitmap;
  Put32(rle, 30, 1);
  EXPECT_EQ(DetectMediaKind(wave.data(), wave.size()), kMediaWave);
  EXPECT_EQ(DetectMediaKind(wave8.data(), wave8.size()), kMediaOther);
  EXPECT_EQ(DetectMediaKind(bitmap.data(), bitmap.size()), kMediaBitmap);
  EXPECT_EQ(DetectMediaKind(rle.data(), rle.size()), kMediaOther);
  EXPECT_EQ(DetectMediaKind(wave.data(), 43), kMediaOther);
  EXPECT_EQ(MediaKindByExtension("a/B.WAVE"), kMediaWave);
  EXPECT_EQ(MediaKindByExtension("x.dib"), kMediaBitmap);
  EXPECT_EQ(MediaKindByExtension("x.tif"), kMediaOther);

  Bytes floats(64 * 1024);
  for (size_t i = 0; i < floats.size() / 4; ++i) {
    // A slow sine makes neighbouring values close, so their sign and exponent bytes seldom change,
    // which random bytes cannot imitate.
    float f = static_cast<float>(1000.0 * std::sin(i * 0.01));
    std::memcpy(floats.data() + 4 * i, &f, 4);
  }
  EXPECT_TRUE(LooksLikeFloatData(floats.data(), floats.size()));
  const Bytes noise = testdata::Random(64 * 1024, 4);
  EXPECT_FALSE(LooksLikeFloatData(noise.data(), noise.size()));
  EXPECT_FALSE(LooksLikeFloatData(floats.data(), 4095));

  const Bytes gpl = testdata::ReadFile("/usr/share/common-licenses/GPL-3");
  // The little-endian copy starts with a byte order mark and the big-endian one has none, so the
  // second must be recognised by its zero bytes alone.
  Bytes le{0xFF, 0xFE}, be;
  for (uint8_t c : gpl) {
    le.push_back(c), le.push_back(0);
    be.push_back(0), be.push_back(c);
  }
  EXPECT_TRUE(LooksLikeUtf16Text(le.data(), le.size()));
  EXPECT_TRUE(LooksLikeUtf16Text(be.data(), be.size()));
  EXPECT_FALSE(LooksLikeUtf16Text(gpl.data(), gpl.size()));
  EXPECT_FALSE(LooksLikeUtf16Text(noise.data(), noise.size()));
  EXPECT_FALSE(LooksLikeUtf16Text(le.data(), 63));
}

// Damaged headers and archives: every detector answers without reading out of bounds.
TEST(ContentTests, MutationRunOverDamagedHeaders) {
  // The results of the detectors are dropped on purpose: what counts is that each call returns.
  // Out-of-bounds reads show up as a crash or under a memory checker.
  const Bytes ls = testdata::ReadFile("/bin/ls", 8192);
  const Bytes gpl = testdata::ReadFile("/usr/share/common-licenses/GPL-3", 3000);
  const std::vector<Bytes> seeds = {DotNetImage(1, 0), ls, ElfHeader(2, 40),
                                    Tar({{"a.c", gpl}, {"b", ls}, {"c.txt", gpl}})};
  std::mt19937 rng(11);
  int tars = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes b = seeds[round % seeds.size()];
    const int flips = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < flips; ++k) {
      // In two rounds of three the changes stay within the first 600 bytes, where the headers are;
      // in the third they may fall anywhere.
      size_t at = rng() % std::min<size_t>(b.size(), (round % 3 == 0) ? b.size() : 600);
      b[at] = static_cast<uint8_t>(rng() % 3 == 0 ? 0xFF : rng());
    }
    // The new length is below the old one and may be 0, so empty input is covered as well.
    if (round % 5 == 0) b.resize(rng() % b.size());
    const size_t sample = std::min<size_t>(b.size(), 512 + rng() % 4096);
    DetectCode(b.data(), sample, Over(b));
    DetectArmCode(b.data(), b.size());
    LooksLikeX86Code(b.data(), b.size());
    DetectMediaKind(b.data(), b.size());
    LooksLikeFloatData(b.data(), b.size());
    LooksLikeUtf16Text(b.data(), b.size());
    ClassSource source;
    Classify("f", b.data(), sample, &source);
    if (IsTar(b.data(), b.size())) {
      ++tars;
      FileClass c;
      bool textish;
      TarMajorityClass(b.size(), Over(b), &c, &textish);
      // Claims 100000 bytes more than the buffer holds. Over refuses reads past the real end, so
      // the walk has to cope with a read that fails inside the promised size.
      TarMajorityClass(b.size() + 100000, Over(b), &c, &textish);
    }
  }
  // One seed in four is an archive, about 750 rounds. This makes sure that enough of them survive
  // the damage for the tar walk to be exercised at all.
  EXPECT_GT(tars, 100);
}

}  // namespace
}  // namespace vorn
