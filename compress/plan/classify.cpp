/*
 * Finds the class of a file by the cheapest evidence that answers: first the extension, then the
 * magic number, then the share of control bytes in the sample. The tar vote applies the same steps
 * to each regular member with data and weighs the classes by member size, reading headers and
 * short samples through the callback. The only shared state is the extension table, which is built
 * on first use and not changed afterwards.
 */
#include "compress/plan/classify.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace vorn {
namespace {

const char* const kText[] = {
    "txt", "text", "md", "markdown", "rst", "adoc", "asciidoc", "org", "tex", "ltx", "bib", "sty",
    "log", "csv", "tsv", "psv", "json", "jsonl", "ndjson", "geojson", "ipynb", "xsd", "xsl", "xslt",
    "xhtml", "shtml", "mht", "mhtml", "svg", "rss", "atom", "yaml", "yml", "toml", "ini", "cfg",
    "conf", "config", "properties", "env", "reg", "inf", "desktop", "po", "pot", "srt", "vtt", "ass",
    "ssa", "eml", "mbox", "ics", "vcf", "rtf", "ps", "eps", "gv", "dot", "sln", "vcxproj", "csproj",
    "vbproj", "props", "targets", "resx", "xaml", "manifest", "nuspec", "wxs", "lock", "sum"};
const char* const kCode[] = {
    "css", "scss", "sass", "less", "js", "mjs", "cjs", "jsx", "tsx", "vue", "svelte", "c", "h", "cc",
    "cpp", "cxx", "c++", "hpp", "hh", "hxx", "h++", "inl", "ipp", "tcc", "cs", "java", "kt", "kts",
    "scala", "groovy", "gradle", "go", "rs", "swift", "m", "mm", "py", "pyw", "pyi", "rb", "erb", "pl",
    "pm", "php", "phtml", "lua", "r", "jl", "dart", "hs", "lhs", "ml", "mli", "fs", "fsi", "fsx", "ex",
    "exs", "erl", "hrl", "clj", "cljs", "edn", "el", "lisp", "scm", "rkt", "nim", "zig", "v", "sv",
    "svh", "vhd", "vhdl", "asm", "s", "sh", "bash", "zsh", "fish", "ksh", "csh", "ps1", "psm1", "psd1",
    "bat", "cmd", "vbs", "vb", "bas", "frm", "sql", "ddl", "pas", "pp", "dpr", "ada", "adb", "ads",
    "f", "f90", "f95", "for", "cob", "cbl", "tcl", "awk", "sed", "diff", "patch", "mk", "mak", "cmake",
    "proto", "thrift", "graphql", "gql", "tf", "hcl", "nix", "xml", "html", "htm", "cshtml"};
const char* const kExecutable[] = {"exe", "dll", "sys", "ocx", "cpl", "scr", "drv", "efi", "mui",
                                   "so", "ko", "o", "obj", "a", "lib", "dylib", "elf", "wasm",
                                   "dex", "node", "pdb", "pch", "ilk", "tlb", "dmp"};
const char* const kBinary[] = {"pyc", "pyo", "class"};
const char* const kMedia[] = {"bmp", "dib", "tif", "tiff", "pgm", "ppm", "pbm", "pnm", "pam",
                              "tga", "dds", "hdr", "psd", "dcm", "dicom", "fits", "fit", "fts",
                              "nii", "raw", "wav", "wave", "aif", "aiff", "aifc", "au", "snd",
                              "pcm", "db", "sqlite", "sqlite3", "db3", "mdb", "accdb", "dbf"};
const char* const kCompressed[] = {
    "zip", "7z", "rar", "gz", "tgz", "bz2", "tbz", "tbz2", "xz", "txz", "zst", "tzst", "lz4", "lzma",
    "lz", "lzo", "br", "z", "cab", "arj", "ace", "sit", "sitx", "jar", "war", "ear", "apk", "aab",
    "ipa", "xpi", "crx", "whl", "nupkg", "vsix", "docx", "xlsx", "pptx", "docm", "xlsm", "pptm", "odt",
    "ods", "odp", "odg", "epub", "cbz", "cbr", "jpg", "jpeg", "jpe", "jfif", "png", "apng", "gif",
    "webp", "heic", "heif", "avif", "jxl", "jp2", "j2k", "mp3", "aac", "m4a", "m4b", "ogg", "oga",
    "opus", "flac", "wma", "ape", "wv", "mp4", "m4v", "mkv", "mka", "webm", "avi", "mov", "qt", "wmv",
    "asf", "flv", "f4v", "mpg", "mpeg", "m2ts", "mts", "vob", "3gp", "3g2", "woff", "woff2", "dmg",
    "deb", "rpm", "msi", "svgz", "snap", "squashfs"};

using Table = std::unordered_map<std::string, FileClass>;

const Table& ExtensionTable() {
  // A function-local static is initialised once even when several threads arrive together, which
  // matters because files are classified in parallel. An extension listed twice would take the
  // class added last.
  static const Table table = [] {
    Table t;
    auto add = [&t](const auto& names, FileClass c) {
      for (const char* n : names) t[n] = c;
    };
    add(kText, kClassText);
    add(kCode, kClassCode);
    add(kExecutable, kClassExecutable);
    add(kBinary, kClassBinary);
    add(kMedia, kClassMedia);
    add(kCompressed, kClassCompressed);
    return t;
  }();
  return table;
}

// Whether the sample holds `text` (its bytes without the final NUL) at `at`.
template <size_t N>
bool At(const uint8_t* data, size_t len, size_t at, const char (&text)[N]) {
  // N counts the final NUL, so "WEBP" has N = 5 and at offset 8 needs 8 + 4 = 12 bytes. NULs
  // inside the literal, as in "II*\0", are compared like other bytes.
  return len >= at + N - 1 && std::memcmp(data + at, text, N - 1) == 0;
}

bool Bytes(const uint8_t* data, size_t len, std::initializer_list<uint8_t> bytes) {
  return len >= bytes.size() && std::equal(bytes.begin(), bytes.end(), data);
}

// The top byte is widened to unsigned before the shift, as a value of 0x80 or more would otherwise
// reach the sign bit of an int. The caller must have checked that four bytes exist.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The class by magic number; false when no rule matches.
bool ByMagic(const uint8_t* d, size_t len, FileClass* out) {
  auto is = [out](FileClass c) {
    *out = c;
    return true;
  };
  // The rules are tried from top to bottom and the first match decides. A new rule with a short
  // prefix must therefore not stand before a longer one that begins with the same bytes.
  if (At(d, len, 0, "MZ")) return is(kClassExecutable);
  if (len >= 4 && (At(d, len, 0, "\x7f" "ELF") || Bytes(d, len, {0xFE, 0xED, 0xFA, 0xCE}) ||
                   Bytes(d, len, {0xFE, 0xED, 0xFA, 0xCF}) || Bytes(d, len, {0xCE, 0xFA, 0xED, 0xFE}) ||
                   Bytes(d, len, {0xCF, 0xFA, 0xED, 0xFE}) || Bytes(d, len, {0xCA, 0xFE, 0xBA, 0xBE}) ||
                   Bytes(d, len, {0x00, 'a', 's', 'm'}) || At(d, len, 0, "dex\n")))
    return is(kClassExecutable);
  // Debian packages and static libraries share the ar signature; the name of the first member,
  // right after the 8 signature bytes, tells them apart.
  if (At(d, len, 0, "!<arch>\n")) return is(At(d, len, 8, "debian-binary") ? kClassCompressed : kClassExecutable);
  if (At(d, len, 0, "PK\x03\x04") || At(d, len, 0, "PK\x05\x06")) return is(kClassCompressed);
  if (Bytes(d, len, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}) || At(d, len, 0, "Rar!\x1a\x07")) return is(kClassCompressed);
  if (Bytes(d, len, {0x1F, 0x8B})) return is(kClassCompressed);
  if (At(d, len, 0, "BZh")) return is(kClassCompressed);
  if (Bytes(d, len, {0xFD, '7', 'z', 'X', 'Z', 0x00})) return is(kClassCompressed);
  if (Bytes(d, len, {0x28, 0xB5, 0x2F, 0xFD}) || Bytes(d, len, {0x04, 0x22, 0x4D, 0x18}) ||
      Bytes(d, len, {0xFF, 0xD8, 0xFF}) || At(d, len, 0, "\x89PNG"))
    return is(kClassCompressed);
  if (At(d, len, 0, "GIF87a") || At(d, len, 0, "GIF89a")) return is(kClassCompressed);
  // RIFF is only a container, so the form type at offset 8 decides: WEBP and AVI are compressed
  // here, while WAVE falls through to the media rule below.
  if (len >= 12 && At(d, len, 0, "RIFF") && (At(d, len, 8, "WEBP") || At(d, len, 8, "AVI ")))
    return is(kClassCompressed);
  // The first four bytes hold the box size and vary from file to file, so the test starts at
  // offset 4.
  if (At(d, len, 4, "ftyp")) return is(kClassCompressed);
  if (At(d, len, 0, "ID3") || At(d, len, 0, "OggS") || At(d, len, 0, "fLaC") ||
      Bytes(d, len, {0x1A, 0x45, 0xDF, 0xA3}) || At(d, len, 0, "MSCF") || At(d, len, 0, "wOFF") ||
      At(d, len, 0, "wOF2") || Bytes(d, len, {0x00, 0x00, 0x01, 0xBA}))
    return is(kClassCompressed);
  if (At(d, len, 0, "CWS") || At(d, len, 0, "ZWS")) return is(kClassCompressed);
  if (Bytes(d, len, {0xED, 0xAB, 0xEE, 0xDB})) return is(kClassCompressed);
  // A lone 0x47 is the letter G, so three sync bytes one 188-byte packet apart are required. The
  // last lies at index 376, hence the minimum of 377 bytes.
  if (len >= 377 && d[0] == 0x47 && d[188] == 0x47 && d[376] == 0x47) return is(kClassCompressed);
  if (len >= 8 && At(d, len, 0, "PACK") && d[4] == 0 && d[5] == 0 && d[6] == 0 && (d[7] == 2 || d[7] == 3))
    return is(kClassCompressed);
  // The letter x alone would catch ordinary text; the second byte must be one of three zlib header
  // values.
  if (len >= 2 && d[0] == 'x' && (d[1] == 0x01 || d[1] == 0x9C || d[1] == 0xDA)) return is(kClassCompressed);
  if (At(d, len, 0, "II*\0") || At(d, len, 0, "MM\0*") || (At(d, len, 0, "RIFF") && At(d, len, 8, "WAVE")) ||
      (At(d, len, 0, "FORM") && (At(d, len, 8, "AIFF") || At(d, len, 8, "AIFC"))))
    return is(kClassMedia);
  if (At(d, len, 128, "DICM") || At(d, len, 0, "SQLite format 3\0")) return is(kClassMedia);
  if (At(d, len, 0, ".snd") || At(d, len, 0, "8BPS")) return is(kClassMedia);
  // "BM" could open plain text, so the size stored in the header must equal the sample length.
  // This matches only when the sample holds the whole bitmap.
  if (At(d, len, 0, "SIMPLE  =") || (len >= 14 && At(d, len, 0, "BM") && Le32(d + 2) == len) ||
      (len >= 3 && d[0] == 'P' && d[1] >= '4' && d[1] <= '6' && (d[2] == 0x0A || d[2] == ' ')))
    return is(kClassMedia);
  if (At(d, len, 0, "bplist")) return is(kClassBinary);
  return false;
}

std::string CString(const uint8_t* p, size_t max) {
  size_t n = 0;
  while (n < max && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

std::string ClassExtension(const std::string& name) {
  size_t slash = name.find_last_of("/\\");
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  // In ".bashrc" the dot is at the start of the component, so there is no extension. In
  // "dir.d/file" the last dot is at 3 and the component starts at 6, so that dot belongs to the
  // directory.
  if (dot == std::string::npos || dot <= start || dot + 1 == name.size()) return {};
  std::string ext = name.substr(dot + 1);
  // Only ASCII letters are changed, which keeps the result independent of the locale and leaves
  // UTF-8 bytes alone.
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

bool IsControlByte(uint8_t b) { return (b < 0x20 && b != 0x09 && b != 0x0A && b != 0x0C && b != 0x0D) || b == 0x7F; }

const char* ClassSourceName(uint8_t source) {
  // Indexed by the ClassSource value, so the order here must follow that enum.
  static const char* const kNames[] = {"extension", "magic", "scan", "members"};
  return source < 4 ? kNames[source] : "?";
}

size_t ExtensionTableSize() { return ExtensionTable().size(); }

bool ClassByExtension(const std::string& name, FileClass* out) {
  std::string ext = ClassExtension(name);
  if (ext.empty()) return false;
  const Table& table = ExtensionTable();
  auto it = table.find(ext);
  if (it == table.end()) return false;
  *out = it->second;
  return true;
}

bool LooksLikeText(const uint8_t* data, size_t len) {
  if (len == 0) return false;
  constexpr size_t kWindow = 4096, kLimit = 65536;
  // Up to 64 KiB the windows touch and cover everything. Beyond that, 16 windows are spread so
  // that the last ends at or just before the end: for 1 MiB the stride is (1048576 - 4096) / 15 =
  // 69632, and the 16th window starts at 1044480.
  size_t stride = len <= kLimit ? kWindow : (len - kWindow) / 15;
  uint64_t examined = 0, control = 0;
  for (size_t start = 0; start < len && examined < kLimit; start += stride) {
    size_t end = std::min(start + kWindow, len);
    for (size_t i = start; i < end; ++i) control += IsControlByte(data[i]);
    examined += end - start;
  }
  // Exactly 1 % already fails: 100 control bytes in 10000 give 10000 < 10000, while 99 pass. In a
  // sample of 100 bytes or fewer a single control byte is enough to fail.
  return control * 100 < examined;
}

FileClass Classify(const std::string& name, const uint8_t* data, size_t len, ClassSource* source) {
  FileClass c = kClassBinary;
  ClassSource how = kSourceScan;
  if (ClassByExtension(name, &c)) {
    // An empty sample skips the magic test and fails the scan, so it ends up binary.
    how = kSourceExtension;
  } else if (len >= 2 && ByMagic(data, len, &c)) {
    how = kSourceMagic;
  } else {
    c = LooksLikeText(data, len) ? kClassText : kClassBinary;
  }
  if (source) *source = how;
  return c;
}

bool TarMajorityClass(uint64_t size, const ReadMore& read, FileClass* out, bool* textish) {
  if (textish) *textish = false;
  if (!read) return false;
  std::array<uint64_t, kClassCount> totals{};
  uint64_t grand = 0;
  std::vector<uint8_t> header(512), data;
  std::string long_name;
  uint64_t p = 0;
  // The size test comes before size - 512, which would wrap for a shorter archive. Only members
  // with data count towards the limit of 4096.
  for (int members = 0; members < 4096 && size >= 512 && p <= size - 512;) {
    // A failed read or invalid header ends the walk, but the members counted so far still vote.
    if (!read(p, header.data(), 512) || !TarHeaderValid(header.data())) break;
    const uint8_t* h = header.data();
    uint64_t member = 0;
    // A set top bit marks a binary size instead of octal digits. The low eight bytes of the field
    // are taken, most significant first.
    if (h[124] & 0x80) {
      for (int k = 128; k < 136; ++k) member = (member << 8) | h[k];
    } else if (!TarOctal(h + 124, 12, false, &member)) {
      member = 0;
    }
    char type = h[156] == 0 ? '0' : static_cast<char>(h[156]);
    // `member` is compared with `size` first, so the subtraction cannot wrap.
    if (member > size || p + 512 > size - member) break;
    // This member's data is the long name of a later member, so it is kept until the next regular
    // member with data uses it in place of the 100-byte name field.
    if (type == 'L') {
      data.resize(std::min<uint64_t>(member, 4096));
      if (!read(p + 512, data.data(), data.size())) break;
      long_name = CString(data.data(), data.size());
    } else if ((type == '0' || type == '7') && member > 0) {
      std::string name = long_name.empty() ? CString(h, 100) : long_name;
      long_name.clear();
      if (std::memcmp(h + 257, "ustar", 5) == 0 && h[345] != 0) name = CString(h + 345, 155) + "/" + name;
      FileClass c;
      if (!ClassByExtension(name, &c)) {
        data.resize(std::min<uint64_t>(member, 4096));
        if (!read(p + 512, data.data(), data.size())) break;
        c = Classify(name, data.data(), data.size(), nullptr);
      }
      totals[c] += member;
      grand += member;
      ++members;
    }
    // Member data is padded to whole 512-byte blocks: 1000 bytes take (1000 + 511) / 512 = 2
    // blocks, so the next header is at p + 1536. A last member without its padding has already
    // been counted when the walk stops here.
    uint64_t next = p + 512 + (member + 511) / 512 * 512;
    if (next > size) break;
    p = next;
  }
  if (grand == 0) return false;
  // Set before the majority is known, so it can be true even when the function returns false.
  if (textish) *textish = (totals[kClassText] + totals[kClassCode]) * 2 >= grand;
  int best = 0;
  // The strict comparison lets the lower class value win a tie.
  for (int c = 1; c < kClassCount; ++c)
    if (totals[c] > totals[best]) best = c;
  if (totals[best] * 2 < grand) return false;
  *out = static_cast<FileClass>(best);
  return true;
}

}  // namespace vorn
