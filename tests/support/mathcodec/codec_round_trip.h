// A block through the mathcodec's encoder and decoder, as the compressor runs them.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/engine/mathcodec.h"

namespace mctest {

// Success when the block is coded (with region kinds that hold `kinds_wanted`, when given) and
// decodes to the same bytes.
inline testing::AssertionResult codes_back(const std::vector<unsigned char>& data, const std::string& kinds_wanted = "") {
  std::vector<unsigned char> packed;
  vorn::mathcodec::EncodeReport report;
  if (!vorn::mathcodec::Encode(data.data(), data.size(), {}, &packed, &report, nullptr))
    return testing::AssertionFailure() << "refused: " << report.kinds << " " << report.error;
  if (report.kinds.find(kinds_wanted) == std::string::npos)
    return testing::AssertionFailure() << "coded as " << report.kinds;
  std::vector<unsigned char> back(data.size());
  if (!vorn::mathcodec::Decode(packed.data(), packed.size(), back.data(), back.size()))
    return testing::AssertionFailure() << "does not decode";
  if (back != data) return testing::AssertionFailure() << "decodes to other bytes";
  return testing::AssertionSuccess();
}

}  // namespace mctest
