// The region program of a block: regions in input order, each with its kind, the kind's
// parameters and, for kinds whose body is kept as read, the body bytes. Every region kind is one
// constant object behind the kind interface; the kind table finds it by id.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mathcodec/engine/engine_base.h"

namespace tv {
struct Src;
}

namespace m2 {

// Base of every kind's parameter record.
struct FP {
  virtual ~FP() = default;
};

// A region kind: reads and writes its body, turns its bytes into streams and back.
struct Kind {
  int32_t id;
  const char* name;

  constexpr Kind(int32_t kind_id, const char* kind_name) : id(kind_id), name(kind_name) {}
  virtual ~Kind() = default;
  // The body, from just after the region's kind byte; `length` is the region's length.
  virtual std::shared_ptr<FP> read(Rd& rd, uint64_t length) const = 0;
  virtual void write(const FP& params, mcvec<unsigned char>& out) const = 0;
  // Appends the region's streams.
  virtual void forward(const FP& params, const unsigned char* data, uint64_t n,
                       mcvec<mcvec<long long>>& streams) const = 0;
  // Reads exactly the region's streams and rebuilds its `n` bytes at `out`.
  virtual void inverse(const FP& params, tv::Src& src, unsigned char* out, uint64_t n) const = 0;
};

// The kind object of an id; fails "unknown frame kind <id>" for ids without one.
const Kind& kind_of(int32_t id);
// Whether an id is one the format defines (0 to 3 and 8 to 12), built or not.
bool defined_kind(int32_t id);
// Whether a kind keeps its body as read (the kinds from 8 on).
inline bool keeps_body(int32_t id) { return id >= 8; }
// Whether the streams of a region of this kind are text-like.
inline bool text_like_kind(int32_t id) { return id == 0 || id == 8 || id == 10 || id == 11 || id == 12; }
// The name of a kind id, "?" for an id the format does not define.
const char* kind_name(int32_t id);

struct Region {
  uint64_t length = 0;
  int32_t kind = 0;
  std::shared_ptr<FP> params;
  std::vector<unsigned char> body;
};

using Prog = mcvec<Region>;

// The program bytes: "MCP2", the region count, and per region its length, kind byte and body.
mcvec<unsigned char> write_prog(const Prog& prog);

}  // namespace m2
