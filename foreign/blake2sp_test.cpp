// BLAKE2sp against known answers (the empty input's digest is the published one; the others
// were computed with an independent BLAKE2s implementation set up as BLAKE2sp's tree), at the
// lengths where a leaf's last block moves, given whole and in uneven pieces.
#include "foreign/blake2sp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace vorn::rar5 {
namespace {

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  // Two digits and the terminating null that snprintf writes.
  char two[3];
  for (size_t i = 0; i < n; ++i) std::snprintf(two, sizeof two, "%02x", p[i]), s += two;
  return s;
}

// Cycles through `pieces` until the data runs out, cutting the last piece to fit; an empty list
// gives everything in one call. At least one size must be above zero, or the loop would never end.
// Empty data makes no Update call, so Final then works on a fresh object.
std::string Digest(const std::vector<uint8_t>& data, const std::vector<size_t>& pieces) {
  Blake2sp h;
  size_t at = 0;
  for (size_t i = 0; at < data.size(); ++i) {
    const size_t n = pieces.empty() ? data.size() : std::min(pieces[i % pieces.size()], data.size() - at);
    h.Update(data.data() + at, n);
    at += n;
  }
  uint8_t out[Blake2sp::kDigestSize];
  h.Final(out);
  return Hex(out, sizeof out);
}

// The lengths sit on both sides of each change: at 449 leaf 7 gets its first byte, at 513 leaf 0
// starts a second block, at 961 the first stripe is hashed before Final, and at 1473 a single call
// hashes two.
TEST(Blake2sp, KnownAnswers) {
  const struct {
    size_t length;
    const char* digest;
  } kCases[] = {
      {0, "dd0e891776933f43c7d032b08a917e25741f8aa9a12c12e1cac8801500f2ca4f"},
      {1, "a6b9eecc25227ad788c99d3f236debc8da408849e9a5178978727a81457f7239"},
      {63, "1024c940be7341449b5010522b509f65bbdc1287b455c2bb7f72b2c92fd0d189"},
      {64, "52603b6cbfad4966cb044cb267568385cf35f21e6c45cf30aed19832cb51e9f5"},
      {65, "fff24d3cc729d395daf978b0157306cb495797e6c8dca1731d2f6f81b849baae"},
      {255, "25059f10605e67adfe681350666e15ae976a5a571c13cf5bc8053f430e120a52"},
      {448, "b434e4aa6fc55c598ad3a5a2283730d47b5d2b4f149f1e54e4623d72654956ec"},
      {449, "fe9070fcfa5ee4dc2ecb411a3d79acd7093f45d3c9345128417f48f6ad4773bf"},
      {511, "50285271956932d39b0967202b56006cbb6d738ee29e5a867edf72c8c4386f1b"},
      {512, "322ce06cc141a0b3d89bcdcfcb385975dbca56e5719a78c34000fcec2e15b55d"},
      {513, "1336628c7f1541c7815fc0ff1fb5dfb07a85cf5a17a2872a3ce4b322d4a03d0b"},
      {960, "fb52959e191945a30e16b6d59817ad44a9bbd82ce5aa42cb0a066dd331714ecf"},
      {961, "38cbd9b7740432b35b8726daf6a6f2cebc1dea2033684f4a4af2c8e2d5127bc7"},
      {1024, "c9f79171d19c3703b7ebf9f762ce3fd24b302e2281f72da31a65014ff923c859"},
      {1473, "7e5e776a68ebd185bba9f4714dfe3cd1bd00488ec5aeaaf3f41555161afc6af8"},
      {5000, "d7ad4ed26ce85b35d95db276deacd48df0e532fdf2683622a4a97999aa97e5c2"},
  };
  // Single bytes go only through the buffer, while 1000 takes the direct path when the buffer is
  // empty and the buffered one afterwards. 449 then 961 fills the buffer to 1024 with 386 bytes
  // still to come.
  const std::vector<std::vector<size_t>> kPieces = {{}, {1}, {7, 64, 1}, {512}, {449, 961, 3}, {1000}};
  for (const auto& c : kCases) {
    std::vector<uint8_t> data(c.length);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    for (const auto& pieces : kPieces) EXPECT_EQ(Digest(data, pieces), c.digest) << c.length << " bytes";
  }
}

TEST(Blake2sp, PiecesNeverChangeTheDigest) {
  // The fixed seed makes each run use the same data and piece sizes, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<uint8_t> data(70000);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  // The reference is this code's own digest from one call, which hashes 135 stripes directly and
  // buffers the last 880 bytes; right values are the business of the known answers.
  const std::string whole = Digest(data, {});
  for (int trial = 0; trial < 8; ++trial) {
    std::vector<size_t> pieces(5);
    // From 1 to 3000, so sizes fall below and above the 960 bytes held back, and never zero, which
    // keeps Digest moving.
    for (auto& p : pieces) p = 1 + random() % 3000;
    EXPECT_EQ(Digest(data, pieces), whole);
  }
}

}  // namespace
}  // namespace vorn::rar5
