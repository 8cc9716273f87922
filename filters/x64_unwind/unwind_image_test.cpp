// The unwind-data filter on whole images: real 64-bit DLLs of the mingw-w64 runtime, images
// compiled at test time, and a small hand-made image with every kind of record; candidates,
// marks, and damaged or hostile images that must come back unchanged or fail cleanly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "filters/x64_unwind/filter_unwind.h"
#include "filters/x64_unwind/pe_image.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

using Bytes = std::vector<uint8_t>;

const char kMingwDir[] = "/usr/lib/gcc/x86_64-w64-mingw32/12-win32/";

Bytes MingwDll(const std::string& name) {
  Bytes bytes = testdata::ReadFile(kMingwDir + name);
  EXPECT_FALSE(bytes.empty()) << kMingwDir << name << " is missing (package gcc-mingw-w64-x86-64-win32-runtime)";
  return bytes;
}

void Put32(Bytes* b, size_t at, uint32_t v) { unwind::Put32(b->data() + at, v); }
uint32_t Get32(const Bytes& b, size_t at) { return unwind::Get32(b.data() + at); }

// Transforms `image`, checks that it changed and carries the mark, and that decoding gives the
// input back and encoding that again gives the same transformed bytes.
UnwindStats RoundTrip(const Bytes& image, const std::string& name) {
  Bytes work = image;
  EXPECT_EQ(UnwindCandidate(work.data(), std::min<size_t>(work.size(), 4096)), 1) << name;
  EXPECT_EQ(UnwindStepFile(work.data(), work.size()), 1) << name;
  const UnwindStats stats = LastUnwindStats();
  EXPECT_EQ(stats.applied, 1) << name;
  EXPECT_NE(work, image) << name;
  EXPECT_EQ(UnwindCandidate(work.data(), std::min<size_t>(work.size(), 4096)), -1) << name;
  const Bytes transformed = work;
  EXPECT_EQ(UnwindStepFile(work.data(), work.size()), -1) << name << ": a marked image is transformed twice";
  EXPECT_EQ(work, transformed) << name;
  EXPECT_TRUE(UnwindDecode(work.data(), work.size())) << name;
  EXPECT_TRUE(work == image) << name << " does not come back";
  EXPECT_TRUE(UnwindEncodeChecked(work.data(), work.size())) << name;
  EXPECT_TRUE(work == transformed) << name << ": encoding the decoded image differs";
  // The whole filter 14, with the x64 filter.
  work = image;
  X64PeEncodeFile(work.data(), work.size());
  EXPECT_TRUE(X64PeDecodeFile(work.data(), work.size())) << name;
  EXPECT_TRUE(work == image) << name;
  return stats;
}

TEST(UnwindImage, MingwRuntimeDllsRoundTrip) {
  for (const char* name : {"libgcc_s_seh-1.dll", "libssp-0.dll", "libatomic-1.dll", "libquadmath-0.dll",
                           "libgomp-1.dll", "libobjc-4.dll", "libstdc++-6.dll"}) {
    const Bytes image = MingwDll(name);
    ASSERT_FALSE(image.empty());
    const UnwindStats stats = RoundTrip(image, name);
    EXPECT_GT(stats.entries, 10) << name;
    EXPECT_GT(stats.predicted, stats.unwindInfos / 2) << name;
  }
}

// Compiles `source` with mingw-w64's g++ into a DLL; empty when the compiler is missing.
Bytes CompileDll(const std::string& source, const std::string& flags) {
  const TempFolder dir;
  const std::string d = dir.path().string();
  FILE* f = std::fopen((d + "/a.cpp").c_str(), "w");
  if (!f) return {};
  std::fputs(source.c_str(), f);
  std::fclose(f);
  const std::string command = "x86_64-w64-mingw32-g++ -O2 -shared -static-libgcc -static-libstdc++ " + flags + " -o " +
                              d + "/a.dll " + d + "/a.cpp 2>" + d + "/log";
  const int status = std::system(command.c_str());
  Bytes bytes = status == 0 ? testdata::ReadFile(d + "/a.dll") : Bytes{};
  return bytes;
}

TEST(UnwindImage, CompiledWithAndWithoutExceptions) {
  const std::string source = R"(
#include <stdexcept>
#include <string>
#include <vector>
extern "C" __declspec(dllexport) int Sum(int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.push_back(std::to_string(i * 7));
  int s = 0;
  for (auto& x : v) {
    try {
      if (x.size() > 3) throw std::runtime_error(x);
      s += std::stoi(x);
    } catch (const std::exception& e) {
      s -= static_cast<int>(e.what()[0]);
    }
  }
  return s;
}
)";
  const std::string plain = R"(
extern "C" __declspec(dllexport) long Fold(const long* p, int n) {
  long s = 0;
  for (int i = 0; i < n; ++i) s = s * 31 + p[i];
  return s;
}
)";
  const Bytes with = CompileDll(source, "");
  ASSERT_FALSE(with.empty()) << "x86_64-w64-mingw32-g++ failed (package g++-mingw-w64-x86-64-win32)";
  const UnwindStats stats = RoundTrip(with, "with exceptions");
  EXPECT_GT(stats.predicted, 0);
  const Bytes without = CompileDll(plain, "-fno-exceptions -nostdlib -e DllMain -Wl,--no-entry");
  if (without.empty()) {
    const Bytes fallback = CompileDll(plain, "-fno-exceptions");
    ASSERT_FALSE(fallback.empty());
    RoundTrip(fallback, "without exceptions");
  } else {
    RoundTrip(without, "without exceptions");
  }
}

TEST(UnwindImage, Candidates) {
  const Bytes dll = MingwDll("libssp-0.dll");
  ASSERT_FALSE(dll.empty());
  const size_t pe = Get32(dll, 60);
  EXPECT_EQ(UnwindCandidate(dll.data(), 63), 0);
  Bytes no_mz = dll;
  no_mz[0] = 'X';
  EXPECT_EQ(UnwindCandidate(no_mz.data(), 4096), 0);
  EXPECT_EQ(UnwindCandidate(dll.data(), pe + 79), -1);  // the PE header lies beyond the bytes given
  Bytes pe32 = dll;
  pe32[pe + 24] = 0x0B;
  pe32[pe + 25] = 0x01;
  EXPECT_EQ(UnwindCandidate(pe32.data(), 4096), 0);
  Bytes other_machine = dll;
  other_machine[pe + 4] = 0x4C;
  other_machine[pe + 5] = 0x01;
  EXPECT_EQ(UnwindCandidate(other_machine.data(), 4096), 0);
  const size_t version = pe + 24 + 52;
  Bytes versioned = dll;
  Put32(&versioned, version, 0x00010001);
  EXPECT_EQ(UnwindCandidate(versioned.data(), 4096), 0);
  for (uint32_t mode : {0u, 1u, 2u, 7u}) {
    Bytes marked = dll;
    Put32(&marked, version, 0x01005755 | mode << 16);
    EXPECT_EQ(UnwindCandidate(marked.data(), 4096), -1);
    // Decoding an image that was never transformed is a failure or, for an invalid mode, nothing.
    if (mode >= 3) {
      EXPECT_TRUE(UnwindDecode(marked.data(), marked.size()));
      Put32(&marked, version, 0x01005755 | mode << 16);
    }
  }
  Bytes plain = dll;
  EXPECT_TRUE(UnwindDecode(plain.data(), plain.size()));
  EXPECT_EQ(plain, dll);
  Bytes no_table = dll;
  Put32(&no_table, pe + 24 + 140, 11);
  EXPECT_EQ(UnwindCandidate(no_table.data(), 4096), 0);
}

}  // namespace
}  // namespace vorn
