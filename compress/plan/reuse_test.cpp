// Long-range reuse: profiles of repeated and fresh content, and the long-range choice with its
// window for the presets' codecs.
#include <gtest/gtest.h>

#include "compress/plan/reuse.h"
#include "compress/plan/small_files.h"
#include "tests/support/plan_test_reader.h"

namespace vorn {
namespace {

using plantest::CountingReader;
using plantest::Files;
using plantest::Noise;

constexpr uint64_t kMiB = 1ull << 20;

// 64 files of 1 MiB: the second 32 repeat the first 32, each with one byte changed.
Files RepeatedHalves(uint8_t file_class) {
  Files f;
  for (int i = 0; i < 32; ++i) f.Add("first/" + std::to_string(100 + i), Noise(kMiB, 1 + i));
  for (int i = 0; i < 32; ++i) {
    std::vector<uint8_t> copy = f.bytes[i];
    // XOR with a nonzero constant is certain to change the byte: no copy equals its source as a
    // whole, yet nearly all of its content still repeats, exactly 32 MiB after the source.
    copy[kMiB / 2] ^= 0x5A;
    f.Add("second/" + std::to_string(100 + i), std::move(copy));
  }
  for (Entry& e : f.entries) e.file_class = file_class;
  return f;
}

struct Outcome {
  bool ok = false;
  SmallFileStreams streams;
  std::vector<uint32_t> files;
  std::string error;
  uint64_t read = 0;
};

// Runs ArrangeSmallFiles over every file of `f` as kind 0. The counting reader sits below the
// PartsReader, so `read` shows what was really fetched; an `unreadable` index of 0 or more makes
// that file's reads fail.
Outcome Arrange(Files& f, const Settings& settings, uint8_t file_class, int threads, int unreadable = -1) {
  CountingReader inner(&f.bytes);
  if (unreadable >= 0) inner.MakeUnreadable(static_cast<size_t>(unreadable));
  PartsReader reader(inner, f.entries.size());
  SmallFilePlanning planning{f.entries, reader, settings, threads};
  Outcome out;
  out.files = f.All();
  out.ok = ArrangeSmallFiles(planning, file_class, 0, &out.files, &out.streams, &out.error);
  out.read = inner.TotalRead();
  return out;
}

Settings Preset(const char* name) {
  Settings s;
  s.tier = FindTier(name);
  return s;
}

TEST(ReuseProfile, RepeatedHalvesLoseHalfTheirSamplesAtThirtyTwoMiB) {
  Files f = RepeatedHalves(kClassExecutable);
  ReuseProfile one, eight;
  CountingReader reader(&f.bytes);
  ASSERT_TRUE(ProfileReuse(reader, f.entries, f.All(), 1, nullptr, nullptr, false, &one));
  ASSERT_TRUE(ProfileReuse(reader, f.entries, f.All(), 8, nullptr, nullptr, false, &eight));
  EXPECT_EQ(one.hashes, eight.hashes);
  EXPECT_EQ(one.lost, eight.lost);
  EXPECT_EQ(one.far, eight.far);
  EXPECT_GT(one.hashes, 200000u);  // about one sample per 256 bytes
  // The first 32 MiB are new and the second 32 MiB repeat across the cut, so about half of the
  // samples are lost; the changed bytes and uneven sampling need the margin.
  EXPECT_GT(one.lost * 100, one.hashes * 49);
  EXPECT_LT(one.lost * 100, one.hashes * 51);
  // 256 KiB << 7 is 32 MiB, which the repeats just reach; far[8] asks for 64 MiB, the length of
  // the whole list, so no sample can count there.
  EXPECT_EQ(one.far[7], one.lost);  // every repeat lies 32 MiB back
  EXPECT_EQ(one.far[8], 0u);
  EXPECT_TRUE(LosesToCuts(one));
}

TEST(ArrangeSmallFiles, LongRangeWindowsOfThePresets) {
  Files halves = RepeatedHalves(kClassExecutable);
  Settings explicit_codec;
  explicit_codec.codec = "zstd-3";
  Settings sized = Preset("fast");
  sized.block_size = 8 * kMiB;
  struct Case {
    const char* what;
    Settings settings;
    uint8_t file_class;
    bool long_range;
    uint8_t window;
  };
  // Half of the samples lie 32 MiB back and none 64 MiB: a start of 7 therefore grows to 8 but not
  // to 9, while a start of 8 is kept, since growing would make it 9. Window 0 goes with the cases
  // that form no long-range stream.
  const Case cases[] = {
      {"max: the repeats lie beyond 32 MiB", Preset("max"), kClassExecutable, true, 8},
      {"supermax starts at 8", Preset("supermax"), kClassExecutable, true, 8},
      {"fast, long-range codec for binary files", Preset("fast"), kClassBinary, true, 8},
      {"fast, text has no long range", Preset("fast"), kClassText, false, 0},
      {"an explicit codec", explicit_codec, kClassExecutable, false, 0},
      {"a block size", sized, kClassExecutable, false, 0},
  };
  for (const Case& c : cases) {
    for (Entry& e : halves.entries) e.file_class = c.file_class;
    Outcome out = Arrange(halves, c.settings, c.file_class, 2);
    ASSERT_TRUE(out.ok) << c.what << ": " << out.error;
    EXPECT_EQ(out.streams.long_range, c.long_range) << c.what;
    EXPECT_EQ(out.streams.window, c.window) << c.what;
    EXPECT_EQ(out.files, halves.All()) << c.what;
  }
  for (Entry& e : halves.entries) e.file_class = kClassExecutable;
  Outcome one = Arrange(halves, Preset("max"), kClassExecutable, 1);
  Outcome eight = Arrange(halves, Preset("max"), kClassExecutable, 8);
  EXPECT_EQ(one.streams.window, eight.streams.window);
  EXPECT_EQ(one.streams.long_range, eight.streams.long_range);
}

TEST(ArrangeSmallFiles, SmallOrFreshListsStayPlainAndFailuresAreReported) {
  Files fresh;
  for (int i = 0; i < 40; ++i) fresh.Add("f" + std::to_string(i), Noise(kMiB, 100 + i));
  for (Entry& e : fresh.entries) e.file_class = kClassExecutable;
  Outcome out = Arrange(fresh, Preset("max"), kClassExecutable, 2);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_FALSE(out.streams.long_range);
  // 40 MiB exceeds one segment, so the list is profiled, and the count equals its size: each byte
  // is fetched once.
  EXPECT_EQ(out.read, 40 * kMiB);

  Files small = fresh;
  // Exactly 32 MiB, the largest total that returns before any profile; entries and bytes shrink
  // together because they share their indexes.
  small.entries.resize(32);
  small.bytes.resize(32);
  out = Arrange(small, Preset("max"), kClassExecutable, 2);
  ASSERT_TRUE(out.ok);
  EXPECT_FALSE(out.streams.long_range);
  EXPECT_EQ(out.read, 0u) << "32 MiB or less is never profiled";

  out = Arrange(fresh, Preset("max"), kClassExecutable, 2, 17);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "cannot read a file to compress");

  // Set before the call, so the profile fails as it does for an unreadable file; the flag alone
  // makes the error text differ.
  std::atomic<bool> cancel{true};
  Settings stopped = Preset("max");
  stopped.cancel = &cancel;
  out = Arrange(fresh, stopped, kClassExecutable, 2);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "cancelled");
}

}  // namespace
}  // namespace vorn
