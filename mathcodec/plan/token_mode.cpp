/*
 * Picks a layout by building the streams each candidate would store and adding up their estimated
 * costs. Modes 0 and 1 are tried for every column, mode 2 only where it is allowed. Candidates are
 * offered in rising order, so on equal costs the lower mode stays.
 */
#include "mathcodec/plan/token_mode.h"

#include <algorithm>
#include <string_view>

#include "mathcodec/plan/cost_model.h"

namespace m2 {

namespace {

double cost(const mcvec<long long>& s, bool bytes) { return scost(s.data(), s.size(), bytes); }

}  // namespace

int choose_token_mode(const mcvec<std::string>& tokens, int fixed_length) {
  bool newline = false;
  size_t total = 0;
  for (const std::string& t : tokens) {
    newline |= t.find('\n') != std::string::npos;
    total += t.size();
  }
  // A line feed inside a token would look like the token's end, which rules out mode 2.
  const int modes = fixed_length == 0 && !newline ? 3 : 2;

  mcvec<long long> bytes, lens;
  bytes.reserve(total + tokens.size());
  for (const std::string& t : tokens) {
    for (unsigned char b : t) bytes.push_back(b);
    lens.push_back(static_cast<long long>(t.size()));
  }
  double best = 1e300;
  int mode = 0;
  auto offer = [&](double c, int m) {
    if (c < best) {
      best = c;
      mode = m;
    }
  };
  offer(cost(bytes, true) + (fixed_length == 0 ? cost(lens, false) : 0.0), 0);

  // Byte order, a proper prefix first: the order of std::string_view.
  mcvec<std::string_view> sorted(tokens.begin(), tokens.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  mcvec<long long> dict_bytes, dict_lens, ranks;
  for (std::string_view t : sorted) {
    for (unsigned char b : t) dict_bytes.push_back(b);
    dict_lens.push_back(static_cast<long long>(t.size()));
  }
  // Tokens "b", "a", "b" give the dictionary "a", "b" and the ranks 1, 0, 1. Every lookup hits, as
  // sorted holds each distinct token.
  for (const std::string& t : tokens)
    ranks.push_back(std::lower_bound(sorted.begin(), sorted.end(), std::string_view(t)) - sorted.begin());
  offer((fixed_length == 0 ? cost(dict_lens, false) : 0.0) + cost(dict_bytes, true) + cost(ranks, false), 1);

  if (modes == 3) {
    mcvec<long long> lines;
    lines.reserve(total + tokens.size());
    for (const std::string& t : tokens) {
      for (unsigned char b : t) lines.push_back(b);
      lines.push_back(10);
    }
    // An empty column without a fixed length ends up here, since one empty stream costs less than
    // the two of mode 0.
    offer(cost(lines, true), 2);
  }
  return mode;
}

}  // namespace m2
