#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>

#include "cm/blend_bank.h"
#include "cm/curve.h"

namespace {

using qelblend::kLanes;

std::unique_ptr<qelcurve::Curve> curve() {
  auto c = std::make_unique<qelcurve::Curve>();
  c->build();
  return c;
}

struct alignas(64) Lanes {
  int16_t v[kLanes] = {};
};

// The lanes in the two registers that the network takes.
qelblend::Inputs registers(const Lanes& x) {
  return {_mm256_load_si256(reinterpret_cast<const __m256i*>(x.v)),
          _mm256_load_si256(reinterpret_cast<const __m256i*>(x.v + 16))};
}

Lanes inputs(int n, int16_t value) {
  Lanes x;
  std::fill(x.v, x.v + n, value);
  x.v[n] = qelblend::kBias;
  return x;
}

TEST(CmBlendBank, StartingSets) {
  qelblend::Network<29> text;
  text.init(0, true);
  qelblend::Network<28> binary;
  binary.init(0, false);
  EXPECT_EQ(text.class_bank.size, 4096u);
  EXPECT_EQ(text.symbol_bank.size, 0x20000u);
  EXPECT_EQ(text.final_blend.size, 1024u);
  for (uint64_t row : {uint64_t(0), uint64_t(4095)}) {
    const int16_t* s = text.class_bank.set(row);
    for (int i = 0; i < kLanes; ++i) EXPECT_EQ(s[i], i < 29 ? 494 : 0) << i;
    const int16_t* b = binary.symbol_bank.set(row);
    for (int i = 0; i < kLanes; ++i) EXPECT_EQ(b[i], i < 28 ? 512 : 0) << i;
  }
  const int16_t* f = text.final_blend.set(1023);
  const int16_t expected[8] = {4096, 4096, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(f, f + 8, expected));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(text.class_bank.sets) % 64, 0u);
  EXPECT_EQ(text.class_bank.rates[0], 864u);
  EXPECT_EQ(text.final_blend.rates[1], 656u);
  EXPECT_EQ(text.symbol_bank.rates[255], 40u);
  EXPECT_EQ(binary.class_bank.rates[0], 1093u);
  EXPECT_EQ(binary.class_bank.rates[255], 72u);
}

// The first decision of a text block: every input the stretch of a fresh state.
TEST(CmBlendBank, FirstBlend) {
  auto c = curve();
  qelblend::Network<29> net;
  net.init(0, true);
  const Lanes x = inputs(29, -4);
  EXPECT_EQ(net.predict(registers(x), 0, 0, 0), -7);
  EXPECT_EQ(net.class_output(), -7);
  EXPECT_EQ(net.symbol_output(), -7);
  EXPECT_EQ(net.final_output(), -7);
  // A fresh final blend averages its two inputs.
  const Lanes y = inputs(29, 300);
  EXPECT_EQ(net.predict(registers(y), 1, 2, 3), (494 * 29 * 300) >> 13);
  // The mix is clamped for the refine rows, the first layer for the final blend.
  const Lanes z = inputs(29, 2047);
  EXPECT_EQ(net.predict(registers(z), 4, 5, 6), 1919);
  EXPECT_EQ(net.class_output(), (494 * 29 * 2047) >> 13);
  EXPECT_EQ(net.final_output(), (4096 * 2047 * 2) >> 13);
}

// Reference of one set's learning step, lane by lane.
bool learn_reference(int16_t* w, const int16_t* x, int32_t y, unsigned b, const uint32_t* rates,
                     const uint16_t* squash) {
  const int32_t err = ((int32_t(b) << 12) - squash[uint16_t(y)]) * int32_t(rates[w[31] & 0xFF]);
  if (err >= -600 && err <= 600) return false;
  const int32_t e = std::clamp(err >> 5, -32767, 32767);
  for (int i = 0; i < kLanes; ++i) w[i] = int16_t(std::clamp(w[i] + ((x[i] * e + 0x4000) >> 15), -32768, 32767));
  if ((w[31] & 0xFF) != 255) w[31] = int16_t(w[31] + 1);
  return true;
}

// Reference of the final blend's learning step over its three used lanes.
bool learn_final_reference(int16_t* f, const int16_t* in, int32_t y, unsigned b, const uint32_t* rates,
                           const uint16_t* squash) {
  const int32_t err = ((int32_t(b) << 12) - squash[uint16_t(y)]) * int32_t(rates[f[7] & 0xFF]);
  if (err >= -600 && err <= 600) return false;
  const int32_t e = std::clamp(err >> 5, -32767, 32767);
  for (int i = 0; i < 3; ++i) f[i] = int16_t(std::clamp(f[i] + ((in[i] * e + 0x4000) >> 15), -32768, 32767));
  if ((f[7] & 0xFF) != 255) f[7] = int16_t(f[7] + 1);
  return true;
}

// A whole decision through the network, random sets and inputs, against the
// network worked out lane by lane.
TEST(CmBlendBank, VectorStepsMatchLaneByLane) {
  auto c = curve();
  qelblend::Network<29> net;
  net.init(0, true);
  const uint32_t* rates = net.class_bank.rates;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> stretch(-2047, 2047), weight(-32768, 32767), bit(0, 1), count(0, 255);
  for (int trial = 0; trial < 20000; ++trial) {
    Lanes x, w, other;
    const int n = 28 + trial % 2;
    for (int i = 0; i < n; ++i) x.v[i] = int16_t(stretch(rng));
    x.v[n] = 256;
    // Some sets near the limits so that saturation is exercised.
    for (int i = 0; i <= n; ++i) w.v[i] = int16_t(trial % 3 == 0 ? weight(rng) : weight(rng) / 16);
    for (int i = 0; i <= n; ++i) other.v[i] = int16_t(weight(rng) / (1 + trial % 4));
    w.v[31] = int16_t(trial % 5 == 0 ? 255 : count(rng));
    other.v[31] = int16_t(count(rng));
    int16_t f[8] = {int16_t(weight(rng)), int16_t(weight(rng)), int16_t(weight(rng) / 8), 0, 0, 0, 0,
                    int16_t(trial % 7 == 0 ? 255 : count(rng))};
    std::copy(w.v, w.v + kLanes, net.class_bank.set(1));
    std::copy(other.v, other.v + kLanes, net.symbol_bank.set(2));
    std::copy(f, f + 8, net.final_blend.set(3));

    int32_t dot = 0, other_dot = 0;
    for (int i = 0; i < kLanes; ++i) dot += int32_t(w.v[i]) * x.v[i];
    for (int i = 0; i < kLanes; ++i) other_dot += int32_t(other.v[i]) * x.v[i];
    const int32_t ya = dot >> 13, yb = other_dot >> 13;
    const int16_t in[3] = {int16_t(std::clamp(ya, -2047, 2047)), int16_t(std::clamp(yb, -2047, 2047)), 256};
    const int32_t yf = (f[0] * in[0] + f[1] * in[1] + f[2] * in[2]) >> 13;
    ASSERT_EQ(net.predict(registers(x), 1, 2, 3), std::clamp(yf, -1920, 1919));
    ASSERT_EQ(net.class_output(), ya);
    ASSERT_EQ(net.symbol_output(), yb);
    ASSERT_EQ(net.final_output(), yf);

    const unsigned b = unsigned(bit(rng));
    const bool changed = learn_reference(w.v, x.v, ya, b, rates, c->squash);
    const bool other_changed = learn_reference(other.v, x.v, yb, b, rates, c->squash);
    learn_final_reference(f, in, yf, b, rates, c->squash);
    ASSERT_EQ(net.update(b, c->squash), changed || other_changed);
    ASSERT_TRUE(std::equal(w.v, w.v + kLanes, net.class_bank.set(1))) << trial;
    ASSERT_TRUE(std::equal(other.v, other.v + kLanes, net.symbol_bank.set(2))) << trial;
    ASSERT_TRUE(std::equal(f, f + 8, net.final_blend.set(3))) << trial;
  }
}

TEST(CmBlendBank, UpdateSteps) {
  auto c = curve();
  qelblend::Network<29> net;
  net.init(0, true);
  const Lanes x = inputs(29, -4);
  // Predicting a 1 at p ≈ 0.5: the error is large, every set learns.
  net.predict(registers(x), 0, 0, 0);
  EXPECT_TRUE(net.update(1, c->squash));
  const int16_t* a = net.class_bank.set(0);
  // err = (4096 − squash[−7]) × 864; e = err >> 5, kept within ±32767; input −4 moves a weight by
  // (−4e + 0x4000) >> 15.
  const int32_t e = std::min(((4096 - c->squash[uint16_t(-7)]) * 864) >> 5, 32767);
  EXPECT_EQ(a[0], 494 + ((-4 * e + 0x4000) >> 15));
  EXPECT_EQ(a[29], (256 * e + 0x4000) >> 15);
  EXPECT_EQ(a[30], 0);
  EXPECT_EQ(a[31], 1);
  EXPECT_EQ(net.symbol_bank.set(0)[31], 1);
  EXPECT_EQ(net.final_blend.set(0)[7], 1);
  EXPECT_EQ(net.final_blend.set(0)[2], (256 * e + 0x4000) >> 15);

  // A confident, right prediction: a fresh set still learns (the rate is high), a set used twice
  // no longer does, and then no context state may step.
  qelblend::Network<29> sure;
  sure.init(0, true);
  const Lanes strong = inputs(29, 2047);
  for (int i = 0; i < 2; ++i) {
    sure.predict(registers(strong), 9, 9, 9);
    EXPECT_TRUE(sure.update(1, c->squash));
  }
  sure.predict(registers(strong), 9, 9, 9);
  EXPECT_FALSE(sure.update(1, c->squash));
  EXPECT_EQ(sure.class_bank.set(9)[31], 2);
  EXPECT_EQ(sure.symbol_bank.set(9)[31], 2);

  // The use count stops at 255.
  for (int i = 0; i < 400; ++i) {
    net.predict(registers(x), 0, 0, 0);
    net.update(i & 1, c->squash);
  }
  EXPECT_EQ(net.class_bank.set(0)[31], 255);
  EXPECT_EQ(net.final_blend.set(0)[7], 255);
}

TEST(CmBlendBank, InitStorage) {
  qelblend::BlendBank<28, 1> bank;
  bank.init(100, 28, nullptr);
  void* own = bank.storage;
  EXPECT_EQ(bank.capacity, 100u);
  bank.init(10, 28, nullptr);  // fewer rows: the storage stays
  EXPECT_EQ(bank.storage, own);
  EXPECT_EQ(bank.size, 10u);
  EXPECT_EQ(bank.capacity, 100u);
  bank.init(0, 28, nullptr);
  EXPECT_EQ(bank.size, 0u);

  struct alignas(64) Memory {
    int16_t v[4 * kLanes];
  };
  auto memory = std::make_unique<Memory>();
  bank.init(4, -100, memory->v);  // caller memory: the own storage is released
  EXPECT_EQ(bank.storage, nullptr);
  EXPECT_EQ(bank.capacity, 0u);
  EXPECT_EQ(bank.sets, memory->v);
  EXPECT_EQ(memory->v[3 * kLanes + 27], -100 * 512 / 28);
  EXPECT_EQ(memory->v[3 * kLanes + 28], 0);
  bank.init(2, 10000, nullptr);  // weights clamp to the 16-bit range
  EXPECT_NE(bank.storage, nullptr);
  EXPECT_EQ(bank.set(1)[0], 32767);
}

TEST(CmBlendBank, Rows) {
  EXPECT_EQ(qelblend::class_row(0xFFFF, 0, true, 1, 254), (7u << 9) | 256 | 254);
  EXPECT_EQ(qelblend::class_row(0xFFFF, 0, false, 0, 3), (3u << 9) | 3);
  EXPECT_EQ(qelblend::symbol_row(255, 1, 0), (255u << 9) | 256);
  EXPECT_EQ(qelblend::final_row(1, 254), 512u + 254);
  EXPECT_EQ(qelblend::final_guess_row(0), 768u);
}

}  // namespace
