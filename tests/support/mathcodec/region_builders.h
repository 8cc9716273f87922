// Test helpers: region parameters and programs built field by field.
#pragma once

#include <cstdint>
#include <vector>

#include "mathcodec/regions/region_kind0.h"

using namespace mc;

namespace mctest {

inline m2::Slot slot(uint64_t offset, int size, int type, int order, std::vector<Stage> stages = {}) {
  m2::Slot s;
  s.offset = offset;
  s.size = size;
  s.type = type;
  s.order = order;
  s.stages.assign(stages.begin(), stages.end());
  return s;
}

inline Stage stage(int kind, int float_size = 0) {
  Stage s;
  s.kind = kind;
  s.float_size = float_size;
  return s;
}

inline m2::Frame record(uint64_t width, std::vector<m2::Slot> slots) {
  m2::Frame f;
  f.tag = 1;
  f.width = width;
  f.slots.assign(slots.begin(), slots.end());
  return f;
}

// A region of the kind with the frame's other fields.
inline m2::Region region(int kind, uint64_t length, const m2::Frame& f = m2::Frame()) {
  m2::Region r;
  r.kind = kind;
  r.length = length;
  m2::Frame frame = f;
  frame.tag = kind;
  r.params = m2::make_f0(frame);
  return r;
}

}  // namespace mctest
