/*
 * Checks the order in which classes, and the slots within one class, can be handled when some read
 * values from others: whatever is read has to come first. Small tables of references are turned
 * into frames by frame_of, passed to topo_order or slot_order, and the resulting order is compared
 * as text through spell. The tables also pin how ties are settled, what is left in the order when
 * a cycle stops it, and which key kinds count as a reference.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/plan/coding_order.h"
#include "tests/support/mathcodec/text_programs.h"

using namespace mc;

namespace {

// A reference from a slot of one class: a key of `kind` with numbers w in slot `slot` of class
// `cls`, in its second stage list when `second`.
struct Ref {
  int cls, slot, kind;
  std::vector<int> w;
  bool second = false;
};

// Classes of `slots` numeric slots each (misc, with no slots, where the count is -1), their
// slots holding the references, and count pointers (x, y).
tv::Frame frame_of(const std::vector<int>& slots, const std::vector<Ref>& refs,
                   const std::vector<std::pair<int, int>>& pointers = {}) {
  std::vector<tv::Cls> classes;
  for (int n : slots) {
    if (n < 0) {
      classes.push_back(mctest::raw_class());
      continue;
    }
    std::vector<tv::Part> parts;
    for (int s = 0; s < n; ++s) parts.push_back(mctest::slot(0));
    classes.push_back(mctest::coded(parts));
  }
  for (const Ref& r : refs) {
    tv::Key k;
    k.kind = r.kind;
    // Numbers left out of w become 0, so {2, 7} gives w1 = 2, w2 = 7, w3 = w4 = 0.
    k.w1 = r.w.size() > 0 ? r.w[0] : 0;
    k.w2 = r.w.size() > 1 ? r.w[1] : 0;
    k.w3 = r.w.size() > 2 ? r.w[2] : 0;
    k.w4 = r.w.size() > 3 ? r.w[3] : 0;
    tv::Cls& c = classes[static_cast<size_t>(r.cls)];
    // r.slot counts slots, not parts, so slot_parts has to translate it. The class must have that
    // slot, which rules out the -1 classes.
    tv::Slot& s = c.parts[static_cast<size_t>(c.slot_parts[static_cast<size_t>(r.slot)])].slot;
    (r.second ? s.stages2 : s.stages).push_back(mctest::stage(4, {k}));
  }
  tv::Frame f = mctest::frame(classes);
  // x waits for y: the pointer {0, 2} puts class 0 after class 2. Neither end is range-checked
  // here, so a test can build a pointer that leaves the frame.
  for (const auto& [x, y] : pointers) f.links.push_back({x, y, 0});
  return f;
}

std::string spell(const mcvec<int>& order) {
  std::string out;
  for (int c : order) out += (out.empty() ? "" : " ") + std::to_string(c);
  return out;
}

TEST(CodingOrder, ClassOrder) {
  struct Case {
    const char* name;
    std::vector<int> slots;
    std::vector<Ref> refs;
    std::vector<std::pair<int, int>> pointers;
    bool ok;
    std::string order;
  };
  // Classes are taken in ascending passes. When 0 reads 1, the first pass places 1 and 2 and the
  // second places 0, giving "1 2 0" and not "1 0 2".
  const std::vector<Case> cases = {
      {"no frame classes", {}, {}, {}, true, ""},
      {"no references", {1, 1, 1, -1}, {}, {}, true, "0 1 2 3"},
      {"ascending passes", {1, 1, 1}, {{0, 0, 0, {1, 0}}}, {}, true, "1 2 0"},
      {"a class reading itself", {1, 1, 1}, {{2, 0, 0, {2, 0}}}, {}, true, "0 1 2"},
      {"a count pointer", {1, 1, 1}, {}, {{0, 2}}, true, "1 2 0"},
      {"a pairs key names two classes", {1, 1, 1, 1}, {{0, 0, 7, {3, 1, 0, 0}}}, {}, true, "1 2 3 0"},
      {"the second stage list counts", {1, 1}, {{0, 0, 1, {1, 0}, true}}, {}, true, "1 0"},
      {"a runs key names the class only", {1, 1, 1}, {{0, 0, 5, {2, 7}}}, {}, true, "1 2 0"},
      {"later in the same pass", {1, 1, 1}, {{1, 0, 0, {0, 0}}, {2, 0, 0, {1, 0}}}, {}, true, "0 1 2"},
      {"a cycle", {1, 1, 1, 1}, {{0, 0, 0, {1, 0}}, {1, 0, 0, {0, 0}}, {3, 0, 0, {0, 0}}}, {}, false, "2"},
      {"a cycle through a count pointer", {1, 1, 1}, {{0, 0, 0, {1, 0}}}, {{1, 0}}, false, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stale entries show that the call replaces the old contents, even when it returns false.
    mcvec<int> order = {9, 9};
    EXPECT_EQ(m2::dtx::topo_order(frame_of(c.slots, c.refs, c.pointers), order), c.ok);
    // Compared after a failure too: with 0 and 1 in a cycle and 3 reading 0, only 2 can be placed.
    EXPECT_EQ(spell(order), c.order);
  }
}

// Keys in the slots of the unmatched lines' class are not read: it has no template.
TEST(CodingOrder, ClassOrderSkipsMisc) {
  tv::Frame f = frame_of({1, 1}, {{1, 0, 0, {0, 0}}, {0, 0, 0, {1, 0}}});
  // The two classes read each other, which would be a cycle; dropping the keys of class 1 leaves
  // only 0 waiting for 1.
  f.classes[1].coded = false;
  mcvec<int> order;
  EXPECT_TRUE(m2::dtx::topo_order(f, order));
  EXPECT_EQ(spell(order), "1 0");
}

TEST(CodingOrder, SlotOrder) {
  struct Case {
    const char* name;
    int slots;
    std::vector<Ref> refs;  // all in class 5
    bool ok;
    std::string order;
  };
  // Unlike the class passes, the search restarts at the lowest ready slot after each placement:
  // when 0 reads 1, the order is "1 0 2". The two latent keys point at each other, so counting
  // them would give a cycle.
  const std::vector<Case> cases = {
      {"no slots", 0, {}, true, ""},
      {"no references", 3, {}, true, "0 1 2"},
      {"lowest ready first", 3, {{5, 0, 0, {5, 1}}}, true, "1 0 2"},
      {"a slot reading itself", 2, {{5, 0, 1, {5, 0}}}, true, "0 1"},
      {"a latent key is no slot", 2, {{5, 1, 4, {5, 0}}, {5, 0, 4, {5, 1}}}, true, "0 1"},
      {"a magnitude key", 2, {{5, 0, 2, {5, 1}}}, true, "1 0"},
      {"a previous magnitude key", 2, {{5, 0, 3, {5, 1}}}, true, "1 0"},
      {"a flagged key", 2, {{5, 0, 6, {5, 1}}}, true, "1 0"},
      {"another class's slot", 2, {{5, 0, 0, {2, 1}}}, true, "0 1"},
      {"pairs and joins name no slot", 3, {{5, 0, 7, {5, 5, 1, 2}}, {5, 1, 8, {5, 2, 5}}}, true, "0 1 2"},
      {"a chain", 4, {{5, 0, 1, {5, 3}}, {5, 3, 0, {5, 2}}, {5, 2, 0, {5, 1}, true}}, true, "1 2 3 0"},
      {"a cycle", 3, {{5, 0, 0, {5, 1}}, {5, 1, 0, {5, 0}}}, false, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mcvec<int> order = {9};
    const tv::Frame f = frame_of({1, 1, 1, 1, 1, c.slots}, c.refs);
    EXPECT_EQ(m2::dtx::slot_order(f, 5, order), c.ok);
    EXPECT_EQ(spell(order), c.order);
  }
}

// A slot's dependencies name itself when a key does; slot_order drops that.
TEST(CodingOrder, SlotDependencies) {
  const tv::Frame f = frame_of({3}, {{0, 1, 0, {0, 1}}, {0, 1, 2, {0, 2}}, {0, 1, 0, {1, 0}}});
  // The 7 must survive, since slots are added to the set. The key {1, 0} names another class, so 0
  // stays out.
  std::set<int> deps = {7};
  m2::dtx::slot_deps_of(f.classes[0], 0, 1, deps);
  EXPECT_EQ(deps, (std::set<int>{1, 2, 7}));
}

// A reference outside the frame is an index error, not a read past the tables.
TEST(CodingOrder, ReferencesOutsideTheFrameFail) {
  mcvec<int> order;
  EXPECT_THROW(m2::dtx::topo_order(frame_of({1, 1}, {{0, 0, 0, {2, 0}}}), order), std::exception);
  EXPECT_THROW(m2::dtx::topo_order(frame_of({1, 1}, {}, {{2, 0}}), order), std::exception);
  // Slot 2 is one past the end of a class with slots 0 and 1.
  EXPECT_THROW(m2::dtx::slot_order(frame_of({2}, {{0, 0, 0, {0, 2}}}), 0, order), std::exception);
  EXPECT_THROW(m2::dtx::slot_order(frame_of({2}, {}), 1, order), std::exception);
}

}  // namespace
