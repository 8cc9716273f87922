// Long-range reuse profiling: how much of a list's content reappears, how much of it the cuts
// of 32 MiB streams would lose, and how far back it lies.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/io.h"
#include "core/model.h"

namespace vorn {

struct ReuseProfile {
  uint64_t hashes = 0;  // sampled positions
  uint64_t lost = 0;    // samples whose previous occurrence lies in an earlier 32 MiB segment
  // far[k]: samples whose previous occurrence lies at least 256 KiB << k bytes back.
  std::array<uint64_t, 12> far{};
};

// Profiles the files of `list` (entry indexes) in list order, read whole through `reader` on up to
// `threads` threads. `keep`, when not empty, receives each file's bytes (entry index, bytes).
// False when a file cannot be read or the cancel flag is set. With `debug` one line about the
// profile goes to standard error.
bool ProfileReuse(EntryReader& reader, const std::vector<Entry>& entries, const std::vector<uint32_t>& list,
                  int threads, const std::atomic<bool>* cancel,
                  const std::function<void(size_t, std::vector<uint8_t>&&)>& keep, bool debug, ReuseProfile* out);

// Whether 12 % or more of the samples are lost to the cuts.
bool LosesToCuts(const ReuseProfile& p);

// Whether the loss lies between 6 % and 12 %, where a similarity order may push it over.
bool LosesSomeToCuts(const ReuseProfile& p);

// The window exponent of a long-range stream: `preferred` when at most 1 % of the samples lie
// farther back; otherwise 9 when `big` or when more than 1 % lie 64 MiB back or more, else 8.
uint8_t ReuseWindow(const ReuseProfile& p, uint8_t preferred, bool big);

}  // namespace vorn
