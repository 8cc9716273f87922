/*
 * Finds the grids by trying every candidate divisor. era_grids cuts the rows into eras with
 * era_bounds, splits the first rows of each era into quotients and remainders, and adds up the
 * estimated costs over all columns. The columns share one divisor per era, so the quotients that a
 * relation subtracts from each other are in the same unit.
 */
#include "mathcodec/plan/tick_grids.h"

#include <algorithm>

#include "mathcodec/plan/quantum_ticks.h"
#include "mathcodec/plan/cost_model.h"

namespace m2::dtx {

namespace {

constexpr size_t kSample = 2048;
constexpr double kTie = 1e-9;

// Goes through uint64_t so that a difference beyond the range of long long wraps instead of being
// undefined behaviour.
long long wsub(long long a, long long b) { return static_cast<long long>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }

double cost_of(const mcvec<long long>& v) { return scost(v.data(), v.size(), false); }

// The residual of x's quotients under its relation to the quotients of the other columns.
mcvec<long long> residual(const RelDesc& d, const mcvec<long long>& qx, const mcvec<long long>* q1, const mcvec<long long>* q2) {
  mcvec<long long> out;
  const size_t n = qx.size();
  switch (d.kind) {
    case 0:
      for (size_t i = 1; i < n; ++i) out.push_back(wsub(qx[i], qx[i - 1]));
      break;
    case 1:
      for (size_t i = 1; i < n; ++i) out.push_back(wsub(qx[i], (*q1)[i - 1]));
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) out.push_back(wsub(qx[i], (*q1)[i]));
      break;
    case 3:
      for (size_t i = 0; i < n; ++i) out.push_back(wsub(qx[i], std::max((*q1)[i], (*q2)[i])));
      break;
    default:
      // The operands are swapped against case 3: qx 5 under quotients 7 and 9 gives 7 - 5 = 2,
      // while case 3 gives 9 - 7 = 2 for qx 9 over 5 and 7.
      for (size_t i = 0; i < n; ++i) out.push_back(wsub(std::min((*q1)[i], (*q2)[i]), qx[i]));
      break;
  }
  return out;
}

}  // namespace

mcvec<size_t> era_bounds(const mcvec<long long>& r) {
  mcvec<size_t> b{0};
  for (size_t i = 1; i < r.size(); ++i)
    if (r[i] != r[i - 1]) b.push_back(i);
  // The closing bound lets era e be read as the rows from b[e] up to b[e + 1]: {7, 7, 3} gives {0,
  // 2, 3}.
  b.push_back(r.size());
  return b;
}

std::optional<mcvec<long long>> era_grids(const mcvec<TickCol>& cols, const mcvec<long long>& r,
                                        const std::map<int, RelDesc>* relations) {
  std::map<int, size_t> at;
  for (size_t k = 0; k < cols.size(); ++k) at[cols[k].slot] = k;
  mcvec<RelDesc> rel(cols.size());
  if (relations)
    for (size_t k = 0; k < cols.size(); ++k) {
      const RelDesc& d = relations->at(cols[k].slot);
      // Has to come before the pricing, where at[d.a] and at[d.b] would silently insert a missing
      // slot as column 0.
      if ((d.kind >= 1 && !at.count(d.a)) || (d.kind >= 3 && !at.count(d.b))) return std::nullopt;
      rel[k] = d;
    }
  mcvec<long long> grid(r.size(), 1);
  const mcvec<size_t> bounds = era_bounds(r);
  mcvec<mcvec<long long>> q(cols.size());
  mcvec<long long> rem;
  for (size_t e = 0; e + 1 < bounds.size(); ++e) {
    const size_t s = bounds[e], end = bounds[e + 1], c = std::min(s + kSample, end);
    const mcvec<long long> cands = divisors_of(r[s]);
    long long best = 1;
    double best_cost = 0;
    for (size_t j = 0; j < cands.size(); ++j) {
      const long long g = cands[j];
      // Every column is divided before any is priced, since a relation may read the quotients of a
      // later column.
      for (size_t k = 0; k < cols.size(); ++k) divmod_slice(*cols[k].ticks, s, c, g, cols[k].small, &q[k], nullptr);
      double total = 0;
      for (size_t k = 0; k < cols.size(); ++k) {
        const RelDesc& d = rel[k];
        const mcvec<long long>* q1 = d.kind >= 1 ? &q[at[d.a]] : nullptr;
        const mcvec<long long>* q2 = d.kind >= 3 ? &q[at[d.b]] : nullptr;
        double cost = cost_of(residual(d, q[k], q1, q2));
        if (g >= 2) {
          divmod_slice(*cols[k].ticks, s, c, g, cols[k].small, nullptr, &rem);
          cost = cost + scost(rem.data(), rem.size(), false);
        }
        total = total + cost;
      }
      // The first candidate sets best_cost; a later one must win by more than kTie, so rounding
      // noise in the sums can't unseat an earlier divisor.
      if (j == 0 || total < best_cost - kTie) {
        best = g;
        best_cost = total;
      }
    }
    std::fill(grid.begin() + static_cast<std::ptrdiff_t>(s), grid.begin() + static_cast<std::ptrdiff_t>(end), best);
  }
  return grid;
}

}  // namespace m2::dtx
