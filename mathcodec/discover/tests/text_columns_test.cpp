#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/discover/record_skeletons.h"
#include "mathcodec/discover/text_classes.h"
#include "mathcodec/discover/text_columns.h"
#include "mathcodec/regions/tests/text_programs.h"

using namespace mc;

namespace {

struct Searched {
  std::string text;
  m2::dtx::TD td;
  int result = -1;  // of the last phase run

  Searched(std::string t, bool markup, uint64_t min_support, bool sample = false) : text(std::move(t)) {
    td = m2::dtx::make_state(reinterpret_cast<const uint8_t*>(text.data()), text.size(), markup, min_support);
    result = m2::dtx::make_classes(td, m2::dtx::fit_groups(td, sample));
    if (result == 0) result = m2::dtx::find_records(td);
    if (result == 0) result = m2::dtx::plan_columns(td);
  }

  // The text coded through the text kind with the program as written and the hints left behind,
  // then decoded.
  std::string round_trip() const {
    m2::FT program;
    program.frame = mctest::written(td.sand->frame, text.size());
    const std::vector<unsigned char> back =
        mctest::kind_round_trip(m2::K_TEXT, program, m2::text_hints(), mctest::bytes_of(text));
    return {back.begin(), back.end()};
  }
};

std::string orders_text(int records) {
  std::string text;
  for (int rec = 0; rec < records; ++rec) {
    const int n = 1 + rec * 7 % 5;
    text += "order " + std::to_string(1000 + rec * 37) + " items: " + std::to_string(n) + "\n";
    for (int i = 0; i < n; ++i)
      text += "  item " + std::to_string(i + 1) + " = " + std::to_string(100 + rec * i) + "\n";
    text += "--\n";
  }
  return text;
}

std::string log_text(int lines) {
  static const char* const levels[] = {"INFO", "WARN", "DEBUG", "ERROR"};
  static const char* const users[] = {"alice", "bob", "carol", "dave", "eve"};
  std::string text;
  uint32_t x = 7;
  long long t = 1700000000;
  for (int i = 0; i < lines; ++i) {
    x = x * 1103515245u + 12345u;
    t += (x >> 16) % 40;
    text += std::to_string(t) + " " + levels[(x >> 8) % 4] + " user=" + users[(x >> 12) % 5] +
            " took " + std::to_string((x >> 4) % 900) + "ms size " + std::to_string(((x >> 20) % 64) * 512) + "\n";
    if (i % 17 == 5) text += "  at frame " + std::to_string(i) + " in handler\n";
  }
  return text + "end";
}

std::string table_text(int rows) {
  std::string text = "id,name,price,qty\n";
  for (int i = 0; i < rows; ++i)
    text += std::to_string(100 + i) + ",part" + std::to_string(i * 13 % 97) + "," + std::to_string(i * 3 % 50) +
            "." + std::to_string(i % 10) + "5," + std::to_string(i % 7) + "\n";
  return text;
}

std::string json_lines(int items) {
  std::string text;
  for (int i = 0; i < items; ++i)
    text += "{\"id\": " + std::to_string(i * 3) + ", \"w\": " + std::to_string(40 + i % 9) + ", \"tag\": \"x" +
            std::to_string(i % 4) + "\", \"on\": " + (i % 3 ? "true" : "false") + "}\n";
  return text;
}

// Texts of several kinds through all phases of the search: each gets a program, and the text
// kind codes it with the program and the hints the search left and gives it back byte for byte.
TEST(TextColumns, SearchedTextsRoundTrip) {
  struct Case {
    const char* name;
    std::string text;
    bool markup;
    uint64_t min_support;
  };
  const std::vector<Case> cases = {
      {"orders", orders_text(40), false, 5},
      {"log", log_text(400), false, 5},
      {"table", table_text(300), false, 5},
      {"json lines in the markup view", json_lines(200), true, 5},
      {"json lines in the token view", json_lines(200), false, 5},
      {"many orders", orders_text(400), false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Searched s(c.text, c.markup, c.min_support);
    ASSERT_EQ(s.result, 0);
    EXPECT_EQ(s.round_trip(), c.text);
  }
}

}  // namespace
