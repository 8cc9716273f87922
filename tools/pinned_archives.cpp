// pinned_archives DIR: writes the inputs and the known-answer archives of the committed set in DIR
// (tests/pinned): every input from fixed seeds (gzip, zip, gcab, cjpeg and the MinGW compiler
// make the files that hold foreign streams), then one archive per case of
// tests/support/pinned_archives.h, each checked to hold what its case asks. Run it only to
// extend the set; an archive already written stays as it is unless the format is meant to change.
#include <unistd.h>
#include <zstd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/extract/decompress.h"
#include "core/filter_table.h"
#include "core/memory_io.h"
#include "filters/filter_stream.h"
#include "tests/support/filter_samples.h"
#include "tests/support/pe_builder.h"
#include "tests/support/pinned_archives.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "pinned_archives: %s\n", what.c_str());
  std::exit(1);
}

void Put(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Runs a shell command in `dir` with a fixed clock zone; a failure stops the generator.
void Run(const fs::path& dir, const std::string& command) {
  const std::string line = "cd '" + dir.string() + "' && TZ=UTC " + command;
  if (std::system(line.c_str()) != 0) Fail("command failed: " + command);
}

void Put32(Bytes& b, uint32_t w) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(w >> (8 * k)));
}

void Put16(Bytes& b, uint32_t h) {
  b.push_back(static_cast<uint8_t>(h));
  b.push_back(static_cast<uint8_t>(h >> 8));
}

// Synthetic machine code of one architecture: every third instruction a call of one of eight
// functions by its relative offset, the others drawn from a few common instructions, so that the
// architecture's filter rewrites the calls into repeated absolute targets.
Bytes Code(uint8_t filter, size_t n) {
  Bytes b;
  uint32_t x = filter * 7919u + 1;
  while (b.size() + 4 <= n) {
    x = x * 1103515245 + 12345;
    const uint32_t r = x >> 8;
    const int64_t pc = static_cast<int64_t>(b.size());
    const int64_t target = static_cast<int64_t>((r >> 4) % 8) * 512;
    const bool call = r % 3 == 0;
    switch (filter) {
      case vorn::kFilterArm64: {
        static const uint32_t kOther[] = {0xA9BF7BFD, 0x910003FD, 0xF9400020, 0xD65F03C0, 0xAA0003E1};
        Put32(b, call ? 0x94000000u | (static_cast<uint32_t>((target - pc) / 4) & 0x03FFFFFFu) : kOther[r % 5]);
        break;
      }
      case vorn::kFilterArm: {
        static const uint32_t kOther[] = {0xE92D4010, 0xE8BD8010, 0xE1A00000, 0xE3A00001, 0xE5900004};
        Put32(b, call ? 0xEB000000u | (static_cast<uint32_t>((target - pc - 8) / 4) & 0x00FFFFFFu) : kOther[r % 5]);
        break;
      }
      case vorn::kFilterArmThumb: {
        static const uint16_t kOther[] = {0xB510, 0xBD10, 0x2001, 0x4770, 0x6800};
        if (call) {
          const uint32_t offset = static_cast<uint32_t>((target - pc - 4) / 2);
          Put16(b, 0xF000 | ((offset >> 11) & 0x7FF));
          Put16(b, 0xF800 | (offset & 0x7FF));
        } else {
          Put16(b, kOther[r % 5]);
          Put16(b, kOther[(r >> 3) % 5]);
        }
        break;
      }
      case vorn::kFilterRiscv: {
        static const uint32_t kOther[] = {0x00000013, 0xFE010113, 0x00113423, 0x00008067, 0x00050513};
        const uint32_t imm = static_cast<uint32_t>(target - pc);
        const uint32_t jal = (((imm >> 20) & 1) << 31) | (((imm >> 1) & 0x3FF) << 21) | (((imm >> 11) & 1) << 20) |
                             (((imm >> 12) & 0xFF) << 12) | (1 << 7) | 0x6F;
        Put32(b, call ? jal : kOther[r % 5]);
        break;
      }
      default: Fail("no code maker for filter " + std::to_string(filter));
    }
  }
  return b;
}

// Whether the streaming filter's forward pass changes the bytes: the archive then tests its inverse.
bool FilterChanges(uint8_t id, const Bytes& input) {
  Bytes data = input;
  vorn::BuiltFilters().Find(id)->pass(true)->Process(data.data(), data.size(), true);
  return data != input;
}

// A bitmap with its width and height in the header, as the mathcodec's image finder reads them.
Bytes Picture() {
  Bytes b = vorn::filtersamples::Bitmap(48, 32, 24);
  b[18] = 48;
  b[22] = 32;
  b[26] = 1;
  return b;
}

Bytes Widened(const Bytes& text) {
  Bytes v;
  for (uint8_t c : text) v.insert(v.end(), {c, 0});
  return v;
}

// A worksheet part as spreadsheet programs write it.
Bytes Worksheet(int rows) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  uint32_t seed = 7;
  for (int r = 1; r <= rows; ++r) {
    const std::string row = std::to_string(r);
    seed = seed * 1103515245 + 12345;
    xml += "<row r=\"" + row + "\" spans=\"1:3\"><c r=\"A" + row + "\" t=\"s\"><v>" + std::to_string((seed >> 16) % 40) +
           "</v></c><c r=\"B" + row + "\"><v>" + std::to_string(1000 + r * 3) + "</v></c><c r=\"C" + row +
           "\"><f>B" + row + "*2</f><v>" + std::to_string(2000 + r * 6) + "</v></c></row>";
  }
  xml += "</sheetData></worksheet>";
  return Bytes(xml.begin(), xml.end());
}

// Fixed-width records as lines of text: a counter, a clock, a slowly moving value and a kind.
Bytes Records(size_t count) {
  std::string text;
  uint32_t x = 99;
  int value = 5000;
  for (size_t k = 0; k < count; ++k) {
    x = x * 1103515245 + 12345;
    value += static_cast<int>((x >> 16) % 21) - 10;
    char line[64];
    std::snprintf(line, sizeof line, "%07zu,%010zu,%+07d,%u\n", 1000 + k, 1700000000 + k * 60, value, (x >> 24) % 4);
    text += line;
  }
  return Bytes(text.begin(), text.end());
}

// A .NET assembly of the PE builder: forty tiny methods.
Bytes Assembly() {
  qelbin::testpe::ImageSpec spec;
  for (size_t k = 0; k < 40; ++k) spec.methods.push_back({0, 0, qelbin::testpe::TinyBody(3 + 4 * (k % 9))});
  spec.method_lists = {1, 4, 9, 20, 33};
  return qelbin::testpe::Build(spec).bytes;
}

const char* const kDllSource = R"(
int table[64];
__declspec(dllexport) int mix(int a, int b) { for (int k = 0; k < 64; ++k) table[k] += a * k + b; return table[a & 63]; }
__declspec(dllexport) int sum(const int* v, int n) { int s = 0; for (int k = 0; k < n; ++k) s += v[k] * mix(k, s); return s; }
__declspec(dllexport) long long fold(long long x, int n) { while (n-- > 0) x = x * 31 + sum(table, n & 63); return x; }
int __stdcall DllMainCRTStartup(void* h, unsigned r, void* p) { (void)h; (void)p; return r != 99; }
)";

void MakeInputs(const fs::path& in) {
  using namespace vorn::testdata;
  using namespace vorn::filtersamples;
  fs::remove_all(in);
  Put(in / "mixed/a.txt", Words(6000, 1));
  Put(in / "mixed/b.bin", Random(500, 2));
  Put(in / "mixed/c.zero", Bytes(900, 0));
  Put(in / "mixed/d.txt", Words(2500, 4));
  Put(in / "code/code.bin", qelbin::testpe::NativeCode(6000));
  Put(in / "arm64/code.bin", Code(vorn::kFilterArm64, 4096));
  Put(in / "armt/code.bin", Code(vorn::kFilterArmThumb, 4096));
  Put(in / "arm/code.bin", Code(vorn::kFilterArm, 4096));
  Put(in / "riscv/code.bin", Code(vorn::kFilterRiscv, 4096));
  Put(in / "wav/tone.raw", Audio(1500));
  Put(in / "bmp/image.bmp", Picture());
  Put(in / "float/values.f32", Floats(1500));
  Put(in / "utf16/text.utf16", Widened(Words(3000, 5)));
  Put(in / "dotnet/lib/a.dll", Assembly());
  Put(in / "xlsx/xl/worksheets/sheet1.xml", Worksheet(120));
  Put(in / "records/table.csv", Records(200));

  const fs::path work = in / "work";
  Put(work / "a.txt", Words(8000, 11));
  Put(work / "b.txt", Words(6000, 12));
  Run(work, "touch -d @1700000000 a.txt b.txt");
  Run(work, "zip -X -q -9 a.zip a.txt b.txt");
  Run(work, "gzip -9 -n -c a.txt > a.txt.gz");
  Run(work, "gcab -c -z a.cab a.txt b.txt");
  Run(work, "7zz a -bd -tzip -mx=9 b.zip a.txt b.txt > /dev/null");
  std::string ppm = "P6\n64 48\n255\n";
  for (int k = 0; k < 64 * 48 * 3; ++k) ppm.push_back(static_cast<char>((k * 7 + (k / 192) * 13) % 251));
  Put(work / "p.ppm", Bytes(ppm.begin(), ppm.end()));
  Run(work, "cjpeg -quality 85 p.ppm > a.jpg");
  Put(work / "a.c", Bytes(kDllSource, kDllSource + std::strlen(kDllSource)));
  Run(work, "x86_64-w64-mingw32-gcc -O2 -shared -nostdlib -s -Wl,--no-insert-timestamp "
            "-Wl,-e,DllMainCRTStartup -o a.dll a.c");
  fs::create_directories(in / "zip");
  fs::create_directories(in / "gz");
  fs::create_directories(in / "cab");
  fs::create_directories(in / "jpeg");
  fs::create_directories(in / "x64pe");
  fs::copy_file(work / "a.zip", in / "zip/a.zip");
  fs::copy_file(work / "b.zip", in / "zip/b.zip");
  fs::copy_file(work / "a.txt.gz", in / "gz/a.txt.gz");
  fs::copy_file(work / "a.cab", in / "cab/a.cab");
  fs::copy_file(work / "a.jpg", in / "jpeg/a.jpg");
  fs::copy_file(work / "a.dll", in / "x64pe/a.dll");
  fs::remove_all(work);

  // A zstd frame of zstd's fastest settings, mostly literals and few sequences: its record is far
  // smaller than the frame, so the frame is remade rather than kept.
  const Bytes content = Words(14000, 6);
  Bytes frame(ZSTD_compressBound(content.size()));
  frame.resize(ZSTD_compress(frame.data(), frame.size(), content.data(), content.size(), -200));
  Put(in / "zstd/a.zst", frame);

  for (uint8_t id : {vorn::kFilterArm64, vorn::kFilterArmThumb, vorn::kFilterArm, vorn::kFilterRiscv})
    if (!FilterChanges(id, Code(id, 4096))) Fail(std::string("filter ") + vorn::FilterName(id) + " leaves its input alone");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pinned_archives DIR\n");
    return 1;
  }
  const fs::path dir = argv[1];
  MakeInputs(dir / "inputs");
  for (const vorn::pinned::Case& c : vorn::pinned::Cases()) {
    if (c.earlier) {
      std::printf("%-20s kept: written by an earlier encoder\n", c.name);
      continue;
    }
    const vorn::pinned::Inputs inputs = vorn::pinned::ReadInputs(dir, c);
    Bytes archive;
    std::string error;
    if (!vorn::pinned::Write(c, inputs, &archive, &error)) Fail(std::string(c.name) + ": " + error);
    if (!c.password) {
      // What the case asks the archive to hold, read back from it.
      vorn::MemoryArchive source(archive);
      vorn::MemoryReader original(&inputs.files);
      vorn::CompareWriter compare(&original);
      vorn::ArchiveInfo info;
      if (!vorn::Decompress(source, vorn::Resources{.threads = 2}, compare, &info, &error, nullptr, nullptr))
        Fail(std::string(c.name) + ": " + error);
      const std::string missing = vorn::pinned::MissingContent(c, info);
      if (!missing.empty()) Fail(std::string(c.name) + ": " + missing);
      for (const vorn::Recipe& recipe : info.recipes) {
        std::string kinds;
        for (const vorn::RecipeSegment& segment : recipe.segments)
          if (segment.stream) kinds += segment.by_record ? " record" : segment.preflate ? " preflate" : " zlib";
        std::printf("%-20s file %u remade from:%s\n", c.name, recipe.target, kinds.c_str());
      }
    }
    Put(dir / (std::string(c.name) + ".qel"), archive);
    std::printf("%-20s %6zu bytes\n", c.name, archive.size());
  }
  return 0;
}
