/*
 * Orders classes, and the slots within a class, so that whatever is read comes before its reader.
 * Both functions first collect a dependency set per item from the stage keys, then repeatedly
 * place items whose set is already placed, and report a cycle when nothing more can be placed.
 * They differ in the scan: if 0 depends on 1 and 2 is free, topo_order continues its pass and
 * gives 1, 2, 0, while slot_order starts again from the lowest number and gives 1, 0, 2.
 */
#include "mathcodec/plan/coding_order.h"

namespace m2::dtx {

namespace {

size_t at(int v) { return static_cast<size_t>(static_cast<uint32_t>(v)); }

const tv::Slot& slot_of(const tv::Cls& cls, uint64_t s) { return cls.parts[at(cls.slot_parts[s])].slot; }

// Every key of the slot's two stage lists.
template <typename F>
void each_key(const tv::Slot& slot, F f) {
  for (const mcvec<tv::TStage>* list : {&slot.stages, &slot.stages2})
    for (const tv::TStage& st : *list)
      for (const tv::Key& k : st.keys) f(k);
}

}  // namespace

bool topo_order(const tv::Frame& frame, mcvec<int>& order) {
  const size_t n = frame.classes.size();
  mcvec<std::set<int>> deps(n);
  for (const tv::Link& l : frame.links) deps[at(l.cls)].insert(l.src_cls);
  for (size_t c = 0; c < n; ++c) {
    const tv::Cls& cls = frame.classes[c];
    // A class that is not coded adds no key dependencies, but it keeps those of its links and
    // still gets a place in the order.
    if (!cls.coded) continue;
    for (size_t s = 0; s < cls.slot_parts.size(); ++s)
      each_key(slot_of(cls, s), [&](const tv::Key& k) {
        deps[c].insert(k.w1);
        // Keys of kind 7 name a second class in w2; for other kinds w2 is no class number and must
        // stay out of the set.
        if (k.kind == 7) deps[c].insert(k.w2);
      });
  }
  order.clear();
  if (n == 0) return true;
  mcvec<unsigned char> placed(n);
  for (bool progress = true; progress && order.size() < n;) {
    progress = false;
    for (size_t c = 0; c < n; ++c) {
      if (placed[c]) continue;
      bool ready = true;
      // A class that reads itself does not wait for itself, otherwise it could never be placed.
      for (int d : deps[c]) ready = ready && (at(d) == c || placed[at(d)]);
      if (!ready) continue;
      placed[c] = 1;
      order.push_back(static_cast<int>(c));
      progress = true;
    }
  }
  return order.size() == n;
}

void slot_deps_of(const tv::Cls& cls, int c, uint64_t s, std::set<int>& deps) {
  each_key(slot_of(cls, s), [&](const tv::Key& k) {
    const bool reads_slot = k.kind <= 3 || k.kind == 6;
    if (reads_slot && k.w1 == c) deps.insert(k.w2);
  });
}

bool slot_order(const tv::Frame& frame, int c, mcvec<int>& order) {
  const tv::Cls& cls = frame.classes[at(c)];
  const size_t n = cls.slot_parts.size();
  mcvec<std::set<int>> deps(n);
  for (size_t s = 0; s < n; ++s) {
    slot_deps_of(cls, c, s, deps[s]);
    // A key may name its own slot, which would block the slot forever if it stayed in the set.
    deps[s].erase(static_cast<int>(s));
  }
  order.clear();
  mcvec<unsigned char> placed(n);
  while (order.size() < n) {
    size_t next = n;
    for (size_t s = 0; s < n && next == n; ++s) {
      if (placed[s]) continue;
      bool ready = true;
      for (int d : deps[s]) ready = ready && placed[at(d)];
      if (ready) next = s;
    }
    // No unplaced slot is ready, so those left wait on each other or on a cycle.
    if (next == n) return false;
    placed[next] = 1;
    order.push_back(static_cast<int>(next));
  }
  return true;
}

}  // namespace m2::dtx
