// Member de-duplication's decision: a container part is split only when its group's duplicated
// member bytes reach 1024 and a sixteenth of its streams' bytes, never when another part's
// member duplicates the whole container, and containers are decided together with those of
// their stream and those whose members duplicate theirs.
#include "compress/plan/member_dedup.h"

#include <gtest/gtest.h>

#include "core/memory_io.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Join(const Bytes& a, const Bytes& b) {
  Bytes v = a;
  v.insert(v.end(), b.begin(), b.end());
  return v;
}

// Plain files (the caller's entries, in no stream) and container parts (appended entries, each
// in a stream of a given raw size); Run reports which parts were split.
class Scene {
 public:
  void Plain(Bytes bytes) {
    Entry e;
    e.name = "plain" + std::to_string(plain_.size());
    e.size = bytes.size();
    plain_entries_.push_back(e);
    plain_.push_back(std::move(bytes));
  }
  // A stream of `raw` bytes; its parts are added with Part.
  size_t Stream(uint64_t raw) {
    streams_.emplace_back();
    streams_.back().raw_size = raw;
    return streams_.size() - 1;
  }
  // A part made of a header of `header` bytes and the member after it, in stream `s`.
  void Part(size_t s, size_t header, const Bytes& member) {
    Part(s, Join(testdata::Random(header, static_cast<uint32_t>(900 + parts_.size())), member),
         {{header, member.size(), "member.bin"}});
  }
  void Part(size_t s, Bytes bytes, std::vector<ContentMember> members) {
    Entry e;
    e.name = "part" + std::to_string(parts_.size());
    e.size = bytes.size();
    e.part = true;
    part_entries_.push_back(e);
    part_stream_.push_back(s);
    part_members_.push_back(std::move(members));
    parts_.push_back(std::move(bytes));
  }

  // Whether each part, in the order added, was split into its members.
  std::vector<bool> Run() {
    std::vector<Entry> entries = plain_entries_;
    entries.insert(entries.end(), part_entries_.begin(), part_entries_.end());
    MemoryReader inner(&plain_);
    PartsReader reader(inner, plain_.size());
    MembersMap members;
    for (size_t i = 0; i < parts_.size(); ++i) {
      const uint32_t index = static_cast<uint32_t>(plain_.size() + i);
      reader.AddPart(parts_[i]);
      streams_[part_stream_[i]].files.push_back(index);
      members[index] = part_members_[i];
    }
    ProbeResults probes;
    probes.Resize(streams_.size());
    std::vector<Recipe> recipes;
    MemberDedup m{entries, streams_, probes, recipes, reader, members, 2};
    std::string error;
    EXPECT_TRUE(DeduplicateMembers(m, &error)) << error;
    std::vector<bool> split;
    for (const Entry& part : part_entries_) {
      bool kept = false;
      for (const Entry& e : entries) kept |= e.name == part.name;
      split.push_back(!kept);
    }
    return split;
  }

 private:
  std::vector<Bytes> plain_;
  std::vector<Entry> plain_entries_;
  std::vector<Bytes> parts_;
  std::vector<Entry> part_entries_;
  std::vector<size_t> part_stream_;
  std::vector<std::vector<ContentMember>> part_members_;
  std::vector<StreamReport> streams_;
};

// One container whose member duplicates a plain file: split exactly when the member's bytes
// reach 1024 and a sixteenth of the stream's, rounded up.
TEST(MemberDedup, SplitsAtASixteenthOfTheStreamAndAtLeast1024Bytes) {
  const struct {
    size_t member;
    uint64_t raw;
    bool split;
  } cases[] = {
      {4096, 16 * 4096, true},       {4096, 16 * 4096 + 1, false},  // 4096 < (65537 + 15) / 16
      {1024, 16 * 1024, true},       {1023, 16 * 1023, false},      // the floor, however small the stream
      {1023, 2048, false},           {5000, 16 * 5000 - 15, true},
  };
  for (const auto& c : cases) {
    Scene scene;
    const Bytes member = testdata::Random(c.member, 7);
    scene.Plain(member);
    scene.Part(scene.Stream(c.raw), 64, member);
    EXPECT_EQ(scene.Run(), std::vector<bool>{c.split}) << c.member << " of " << c.raw;
  }
}

// A container whose whole bytes another container's member duplicates is never split, though
// its own member would pay; the other container is split.
TEST(MemberDedup, AContainerThatAMemberDuplicatesStaysWhole) {
  for (const bool duplicated : {false, true}) {
    Scene scene;
    const Bytes inner = testdata::Random(4096, 11);
    scene.Plain(inner);
    const Bytes whole = Join(testdata::Random(100, 12), inner);
    scene.Part(scene.Stream(16 * 4096), whole, {{100, inner.size(), "inner.bin"}});
    if (duplicated) scene.Part(scene.Stream(16 * whole.size()), 64, whole);
    const std::vector<bool> want = duplicated ? std::vector<bool>{false, true} : std::vector<bool>{true};
    EXPECT_EQ(scene.Run(), want) << duplicated;
  }
}

// Containers are decided by group: the streams' raw sizes are added once per stream, the copies
// of all the group's members together.
TEST(MemberDedup, ContainersAreDecidedTogether) {
  const Bytes x = testdata::Random(4096, 21);
  {
    // Two streams whose containers hold the same member: alone the second would pay; together
    // the copies are a thirty-second of the two streams.
    Scene scene;
    scene.Part(scene.Stream(16 * 4096), 64, x);
    scene.Part(scene.Stream(16 * 4096), 80, x);
    EXPECT_EQ(scene.Run(), (std::vector<bool>{false, false}));
  }
  {
    // Two containers in one stream, one of them with a member that duplicates a plain file: the
    // stream counts once, and both are split.
    Scene scene;
    scene.Plain(x);
    const size_t s = scene.Stream(16 * 4096);
    scene.Part(s, 64, testdata::Random(3000, 22));
    scene.Part(s, 80, x);
    EXPECT_EQ(scene.Run(), (std::vector<bool>{true, true}));
  }
  {
    // The same containers in streams of their own: only the one with the copy is split.
    Scene scene;
    scene.Plain(x);
    scene.Part(scene.Stream(16 * 4096), 64, testdata::Random(3000, 22));
    scene.Part(scene.Stream(16 * 4096), 80, x);
    EXPECT_EQ(scene.Run(), (std::vector<bool>{false, true}));
  }
}

}  // namespace
}  // namespace vorn
