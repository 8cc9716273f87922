/*
 * Checks the JPEG filter on files that cjpeg makes from generated pictures, and the wrapper that
 * keeps a library's writes off the standard error. The fixture fills one scratch directory before
 * its tests run, and they read their JPEGs from it. Code that captures the standard error flushes
 * it, points descriptor 2 at a temporary file, and flushes again before putting the old descriptor
 * back; in another order, buffered text would land on the wrong side.
 */
#include "filters/jpeg/jpeg_filter.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <new>
#include <string>
#include <thread>

#include "filters/jpeg/quiet_library.h"
#include "tests/support/tool_fixtures.h"

namespace vorn {
namespace {

// A camera-like picture: smooth light, edges and sensor noise, as a binary PPM.
std::vector<uint8_t> Picture(int width, int height) {
  const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<uint8_t> ppm(header.begin(), header.end());
  // The fixed seed gives the same picture on every run, so the sizes the tests compare do not
  // drift.
  uint32_t noise = 99;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      noise = noise * 1664525 + 1013904223;
      const double light = 120 + 80 * std::sin(x * 0.05) * std::cos(y * 0.07) + ((x / 37 + y / 23) % 2) * 30;
      for (int c = 0; c < 3; ++c) {
        // Each channel takes its own four noise bits, from bit 0, 8 or 16. The sum can reach 120 +
        // 80 + 30 + 20 + 15 = 265, so it is clamped before the cast, which is undefined for a
        // double outside the target's range.
        const double v = light + c * 20 - 20 + double((noise >> (8 * c)) & 15);
        ppm.push_back(static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)));
      }
    }
  }
  return ppm;
}

// JPEGs written by cjpeg from one picture, by the name of their options.
class Jpegs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fixtures::ScratchDir;
    dir_->Write("picture.ppm", Picture(160, 120));
    dir_->Write("pixel.ppm", Picture(1, 1));
    std::string command = "cjpeg -grayscale pixel.ppm > pixel.jpg";
    // Joined with &&, the commands stop at the first cjpeg that fails. The name in kKinds becomes
    // the file name that Jpeg() reads, so a new kind needs only an entry there.
    for (const auto& [name, options] : kKinds) command += " && cjpeg " + options + " picture.ppm > " + name + ".jpg";
    dir_->Run({"cjpeg"}, command);
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::vector<uint8_t> Jpeg(const std::string& name) { return dir_->Read(name + ".jpg"); }

  static inline const std::vector<std::pair<std::string, std::string>> kKinds = {
      {"baseline", "-quality 85"},  {"progressive", "-progressive"}, {"restarts", "-restart 1"},
      {"grayscale", "-grayscale"},  {"optimized", "-optimize -sample 1x1"}, {"arithmetic", "-arithmetic"},
  };
  static inline fixtures::ScratchDir* dir_ = nullptr;
};

std::vector<uint8_t> Filtered(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> out;
  JpegFilterFile(file.data(), file.size(), &out);
  return out;
}

TEST_F(Jpegs, RecompressedOrStoredByKind) {
  struct Case {
    std::string name;
    std::vector<uint8_t> file;
    uint8_t frame;
  };
  const std::vector<uint8_t> baseline = Jpeg("baseline");
  // The cut-off file still begins FF D8 FF and gets as far as the coder. Without its first two
  // bytes the baseline file fails the content test, as does the three-byte one, which is under the
  // minimum of four.
  std::vector<Case> cases = {
      {"baseline", baseline, 1},
      {"progressive", Jpeg("progressive"), 1},
      {"restarts", Jpeg("restarts"), 1},
      {"grayscale", Jpeg("grayscale"), 1},
      {"optimized", Jpeg("optimized"), 1},
      {"arithmetic coding", Jpeg("arithmetic"), 0},
      {"three bytes", {0xFF, 0xD8, 0xFF}, 0},
      {"cut off", std::vector<uint8_t>(baseline.begin(), baseline.begin() + baseline.size() / 2), 0},
      {"not a JPEG", std::vector<uint8_t>(baseline.begin() + 2, baseline.end()), 0},
      {"empty", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> framed = Filtered(c.file);
    ASSERT_FALSE(framed.empty());
    EXPECT_EQ(framed[0], c.frame);
    std::vector<uint8_t> back;
    ASSERT_TRUE(JpegUnfilterFile(framed.data(), framed.size(), c.file.size(), &back));
    EXPECT_EQ(back, c.file);
    // One byte short or over the recorded size is an error, whatever the frame.
    EXPECT_FALSE(JpegUnfilterFile(framed.data(), framed.size(), c.file.size() + 1, &back));
    // For the empty file, size() - 1 would wrap round to the largest size_t instead of being one
    // short.
    if (!c.file.empty()) {
      EXPECT_FALSE(JpegUnfilterFile(framed.data(), framed.size(), c.file.size() - 1, &back));
    }
  }
}

TEST_F(Jpegs, EncodingIsRepeatable) {
  const std::vector<uint8_t> file = Jpeg("progressive");
  std::vector<uint8_t> a, b;
  ASSERT_TRUE(JpegEncode(file.data(), file.size(), &a));
  ASSERT_TRUE(JpegEncode(file.data(), file.size(), &b));
  EXPECT_EQ(a, b);
  // The frame is byte 1 followed by exactly what JpegEncode gives; a may be changed here because
  // it has already been compared with b.
  EXPECT_EQ(Filtered(file), [&] {
    a.insert(a.begin(), 1);
    return a;
  }());
}

// A one-pixel JPEG, whose recompressed form is larger than the file, is stored.
TEST_F(Jpegs, NoGainIsStored) {
  const std::vector<uint8_t> file = dir_->Read("pixel.jpg");
  std::vector<uint8_t> encoded;
  ASSERT_TRUE(JpegEncode(file.data(), file.size(), &encoded));
  // Equal size counts as no gain too, since the filter keeps only a strictly smaller form.
  EXPECT_GE(encoded.size(), file.size());
  EXPECT_EQ(Filtered(file)[0], 0);
}

// Damaged recompressed forms never crash the decoder; whatever it accepts has the size it was
// asked for, and libjxl's complaints stay off the standard error.
TEST_F(Jpegs, MutatedFormsFailCleanly) {
  for (const char* name : {"baseline", "progressive"}) {
    const std::vector<uint8_t> f = Filtered(Jpeg(name));
    ASSERT_EQ(f[0], 1);
    const uint64_t size = Jpeg(name).size();
    std::fflush(stderr);
    const int saved = dup(2);
    std::FILE* sink = std::tmpfile();
    ASSERT_TRUE(sink);
    dup2(fileno(sink), 2);
    uint32_t x = 777;
    std::vector<uint8_t> out;
    for (int round = 0; round < 80; ++round) {
      std::vector<uint8_t> m = f;
      x = x * 1103515245 + 12345;
      // The position runs from 1 to m.size() - 1, so the frame byte stays 1 and the damage always
      // falls in the recompressed form.
      const size_t at = 1 + (x >> 8) % (m.size() - 1);
      switch (round % 3) {
        // The mask is 1 to 255, never 0, so the byte really changes.
        case 0: m[at] ^= static_cast<uint8_t>(1 + (x >> 3) % 255); break;
        case 1: m.resize(at); break;
        default: m.erase(m.begin() + static_cast<std::ptrdiff_t>(at)); break;
      }
      if (JpegUnfilterFile(m.data(), m.size(), size, &out)) {
        EXPECT_EQ(out.size(), size);
      }
    }
    std::vector<uint8_t> refused;
    JpegFilterFile(f.data() + 1, f.size() - 1, &refused);  // not a JPEG
    const std::vector<uint8_t> cut = Jpeg(name);
    // The first third still begins like a JPEG, so here the encoder, not the content test, has to
    // turn it down quietly.
    JpegFilterFile(cut.data(), cut.size() / 3, &refused);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fseek(sink, 0, SEEK_END);
    EXPECT_EQ(std::ftell(sink), 0L) << "libjxl printed";
    std::fclose(sink);
  }
}

// What the calling thread writes to descriptor 2 while `run` runs.
std::string Stderr(const std::function<void()>& run) {
  std::fflush(stderr);
  const int saved = dup(2);
  std::FILE* sink = std::tmpfile();
  EXPECT_TRUE(sink);
  if (!sink) return "";
  dup2(fileno(sink), 2);
  run();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  // The descriptor made by dup2 shares its file offset with sink, so the position is the number of
  // bytes written through descriptor 2.
  std::string text(static_cast<size_t>(std::ftell(sink)), '\0');
  std::rewind(sink);
  text.resize(std::fread(text.data(), 1, text.size(), sink));
  std::fclose(sink);
  return text;
}

// The quiet work's writes to the standard error go nowhere; another thread's, made while the
// work runs, arrive; the work's result and exceptions come back.
TEST(QuietLibrary, MutesOnlyTheWork) {
  const std::string text = Stderr([] {
    std::promise<void> started, written;
    // The two promises fix the order: the work signals that it has begun and waits, this thread
    // prints, and only then may the work print and end. "outside 2" is therefore written while the
    // muting is in force.
    std::future<void> may_go_on = written.get_future();
    std::thread other([&] {
      EXPECT_TRUE(jpeg::Quietly([&] {
        started.set_value();
        may_go_on.wait();
        std::fprintf(stderr, "inside %d\n", 1);
        // Writes past stdio as well, so muting only the stderr stream would not be enough.
        EXPECT_EQ(write(2, "inside\n", 7), 7);
        return true;
      }));
    });
    started.get_future().wait();
    std::fprintf(stderr, "outside %d\n", 2);
    written.set_value();
    // Joining first means "after" also shows that nothing stays muted once the work has ended.
    other.join();
    std::fprintf(stderr, "after\n");
  });
  EXPECT_EQ(text, "outside 2\nafter\n");
  EXPECT_FALSE(jpeg::Quietly([] { return false; }));
  EXPECT_THROW(jpeg::Quietly([]() -> bool { throw std::bad_alloc(); }), std::bad_alloc);
}

// The C library's printing functions stay the C library's: this program defines none of them.
TEST(QuietLibrary, ThePrintingFunctionsAreNotReplaced) {
  Dl_info program{}, found{};
  // The address of Picture gives the load base of this program. A printing function with the same
  // base would be defined here, not in the C library.
  ASSERT_TRUE(dladdr(reinterpret_cast<void*>(&Picture), &program));
  for (const char* name : {"__vfprintf_chk", "__fprintf_chk", "vfprintf", "fprintf", "fwrite"}) {
    void* symbol = dlsym(RTLD_DEFAULT, name);
    // A name this C library does not have cannot have been replaced, so it is passed over.
    if (!symbol) continue;
    ASSERT_TRUE(dladdr(symbol, &found)) << name;
    EXPECT_NE(found.dli_fbase, program.dli_fbase) << name << " is defined by " << found.dli_fname;
  }
}

TEST(JpegFilter, Names) {
  // Only the text after the last dot counts: "dir.x/c.jpeg" gives "jpeg", "a.jpeg/x" gives
  // "jpeg/x" and fails on the slash, and "a.jpg." leaves nothing. A name that is all extension,
  // ".jpg", passes.
  const std::pair<const char*, bool> cases[] = {
      {"photo.JPG", true},  {"a.jfif", true},     {"b.jpe", true},       {"dir.x/c.jpeg", true}, {".jpg", true},
      {"a.jpeg/x", false},  {"a.jpg.", false},    {"a.jpgx", false},     {"jpg", false},         {"a.jp\\g", false},
  };
  for (const auto& [name, jpeg] : cases) EXPECT_EQ(JpegName(name), jpeg) << name;
  const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE0};
  EXPECT_TRUE(LooksLikeJpeg(head, 4));
  EXPECT_FALSE(LooksLikeJpeg(head, 3));
}

}  // namespace
}  // namespace vorn
