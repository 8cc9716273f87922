// The long mutation run over the mathcodec's decoder: mathcodec_mutation_run [count] [seed] [seeds folder].
//
// Encodes inputs made here that give blocks of every region kind, then decodes `count` mutants of
// them (cuts, bit flips, varints of the outer layer, the program and the stream headers set to
// their widest or to huge values) through the codec table's decoder, each in a child process
// watched for a crash, a hang (60 s) or more than 4 GiB resident. Prints per region kind the
// outcomes and the worst decode time and heap peak per KB of the block's decoded size, with the
// mutant that showed them; exits 1 when a mutant crashed, hung or ran out of memory. With a
// folder, writes the original blocks, a sample of the mutants and every faulty one into it as
// seeds of the decoder fuzz target (codec id, raw size in three bytes, the packed block).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/codec.h"
#include "mathcodec/engine/mathcodec.h"
#include "tests/support/heap_meter.h"
#include "tests/support/mathcodec/float_print_cells.h"
#include "tests/support/mathcodec/test_util.h"

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

constexpr double kHangSeconds = 60;
constexpr uint64_t kRssLimit = 4ull << 30;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

void put_le(Bytes* b, uint64_t v, int width) {
  for (int k = 0; k < width; ++k) b->push_back(static_cast<unsigned char>(v >> (8 * k)));
}

// Fixed-width binary records: a row count, a value moving by small steps, a random byte.
Bytes records(size_t rows, mctest::Rng& rng) {
  Bytes b;
  uint32_t value = 70000;
  for (uint32_t r = 0; r < rows; ++r) {
    value += static_cast<uint32_t>(rng.below(5));
    put_le(&b, r, 4);
    put_le(&b, value, 4);
    b.push_back(static_cast<unsigned char>(rng.next()));
    put_le(&b, 0x030201, 3);
  }
  return b;
}

// A 24-bit bitmap of smooth rows: a raw header before an image region.
Bytes bitmap(uint32_t width, uint32_t height, mctest::Rng& rng) {
  const uint32_t stride = (width * 3 + 3) / 4 * 4;
  Bytes f = {'B', 'M'};
  put_le(&f, 54 + stride * height, 4);
  put_le(&f, 0, 4);
  put_le(&f, 54, 4);
  put_le(&f, 40, 4);
  put_le(&f, width, 4);
  put_le(&f, height, 4);
  put_le(&f, 1, 2);
  put_le(&f, 24, 2);
  f.resize(54, 0);
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t i = 0; i < stride; ++i) f.push_back(static_cast<unsigned char>((r + i / 3) % 200 + rng.below(4)));
  return f;
}

// A 16-bit little-endian raster: gradients with patches of noise.
Bytes raster16(uint64_t width, uint64_t rows, mctest::Rng& rng) {
  Bytes b;
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t c = 0; c < width; ++c) {
      uint32_t v = static_cast<uint32_t>(1000 + 3 * r + 15 * c);
      if ((r / 50 + c / 64) % 2) v += static_cast<uint32_t>(rng.below(200));
      put_le(&b, v, 2);
    }
  return b;
}

const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "omega", "sigma"};

// A server log: stamps, levels, hosts, numbers in words.
Bytes server_log(int lines, mctest::Rng& rng) {
  std::string s;
  uint64_t t = 1700000000;
  for (int i = 0; i < lines; ++i) {
    t += rng.below(3);
    const uint64_t sec = t % 86400;
    char line[200];
    std::snprintf(line, sizeof line, "2024-05-%02d %02d:%02d:%02d %s host%d pid=%d GET /api/v1/item/%d %s %dms\n",
                  static_cast<int>(1 + t / 86400 % 28), static_cast<int>(sec / 3600), static_cast<int>(sec / 60 % 60),
                  static_cast<int>(sec % 60), rng.below(10) ? "INFO" : "WARN", static_cast<int>(rng.below(12)),
                  static_cast<int>(1000 + rng.below(40)), static_cast<int>(rng.below(5000)), kWords[rng.below(6)],
                  static_cast<int>(rng.below(900)));
    s += line;
  }
  return bytes_of(s);
}

// An indented JSON array of objects: a newline map.
Bytes pretty_json(int objects, mctest::Rng& rng) {
  std::string s = "[\n";
  for (int i = 0; i < objects; ++i) {
    s += "  {\n    \"id\": " + std::to_string(1000 + i) + ",\n";
    s += "    \"name\": \"" + std::string(kWords[rng.below(6)]) + std::to_string(rng.below(100)) + "\",\n";
    s += "    \"price\": " + std::to_string(rng.below(10000)) + "." + std::to_string(10 + rng.below(90)) + ",\n";
    s += "    \"active\": " + std::string(rng.below(2) ? "true" : "false") + "\n";
    s += i + 1 < objects ? "  },\n" : "  }\n";
  }
  return bytes_of(s + "]\n");
}

// XML records of child elements, some optional, between a header and a footer.
Bytes xml_trips(int rows, mctest::Rng& rng) {
  std::string s = "<?xml version=\"1.0\"?>\n<trips>\n";
  for (int i = 0; i < rows; ++i) {
    s += "<trip><id>" + std::to_string(i) + "</id><dist>" + std::to_string(1 + rng.below(200)) + "</dist><mins>" +
         std::to_string(30 + rng.below(900)) + "</mins>";
    if (rng.below(4) == 0) s += "<via>stop" + std::to_string(rng.below(30)) + "</via>";
    s += "</trip>\n";
  }
  return bytes_of(s + "</trips>\n");
}

// JSON lines of one shape with optional members.
Bytes json_lines(int rows, mctest::Rng& rng) {
  std::string s;
  for (int i = 0; i < rows; ++i) {
    s += "{\"id\":" + std::to_string(5000 + i) + ",\"user\":\"" + kWords[rng.below(6)] + std::to_string(rng.below(50)) +
         "\",\"score\":" + std::to_string(rng.below(1000)) + "." + std::to_string(rng.below(10));
    if (rng.below(3) == 0) s += ",\"tags\":[\"" + std::string(kWords[rng.below(6)]) + "\"]";
    s += ",\"ok\":" + std::string(rng.below(2) ? "true" : "false") + "}\n";
  }
  return bytes_of(s);
}

// Length-prefixed records of a float reading, a text that prints it and a place name.
Bytes readings(size_t rows) {
  static const char* places[] = {"Oslo", "Lima", "Quito", "Accra", "Hanoi"};
  Bytes out;
  for (size_t i = 0; i < rows; ++i) {
    const int tenths = 2000 + static_cast<int>(3 * i % 5000 + i * i % 3);
    const float reading = static_cast<float>(tenths) / 10.0f;
    Bytes body(4);
    std::memcpy(body.data(), &reading, 4);
    for (const std::string& text : {"t=" + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " C",
                                    std::string(places[i * 7 % 5])}) {
      body.push_back(static_cast<unsigned char>(text.size()));
      body.insert(body.end(), text.begin(), text.end());
    }
    put_le(&out, body.size(), 2);
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

// A delimited table with a header, quoted cells holding the delimiter and a line feed, empty cells.
Bytes sheet(size_t rows, mctest::Rng& rng) {
  std::string s = "id,name,price,qty,category\n";
  for (size_t i = 0; i < rows; ++i) {
    const uint64_t x = rng.next();
    s += std::to_string(5000 + i) + ",";
    s += i % 9 == 0 ? "\"crate, \"\"big\"\"\nlot " + std::to_string(i % 6) + "\"" : "item " + std::to_string(x % 60);
    s += "," + std::to_string((x >> 8) % 500) + "." + std::to_string(10 + (x >> 4) % 90) + ",";
    s += (i % 6 ? std::to_string(1 + (x >> 20) % 9) : "") + "," + kWords[(x >> 12) % 6] + "\n";
  }
  return bytes_of(s);
}

struct Block {
  std::string name;
  std::string kinds;  // its regions' kinds, joined with "+"
  size_t n = 0;       // decoded size
  Bytes data;
  Bytes packed;
};

std::vector<Block> make_blocks(uint64_t seed) {
  mctest::Rng rng{seed * 2654435761u + 17};
  Bytes mixed = server_log(300, rng);
  const Bytes recs = records(2000, rng);
  mixed.insert(mixed.end(), recs.begin(), recs.end());
  const struct {
    const char* name;
    Bytes data;
    bool bsc;
  } inputs[] = {
      {"records", records(4000, rng), false},
      {"bitmap", bitmap(200, 90, rng), false},
      {"raster16", raster16(517, 400, rng), false},
      {"log", server_log(700, rng), false},
      {"log-routed", server_log(700, rng), true},
      {"pretty-json", pretty_json(500, rng), false},
      {"json-lines", json_lines(700, rng), false},
      {"xml-trips", xml_trips(900, rng), false},
      {"tuples", readings(1200), false},
      {"csv", sheet(700, rng), false},
      {"float-csv", bytes_of(mctest::trade_log(600, 40)), false},
      {"log-then-records", mixed, false},
  };
  std::vector<Block> blocks;
  for (const auto& in : inputs) {
    vorn::mathcodec::EncodeOptions options;
    options.try_bsc = in.bsc;
    vorn::mathcodec::EncodeReport report;
    Block b;
    if (!vorn::mathcodec::Encode(in.data.data(), in.data.size(), options, &b.packed, &report, nullptr)) {
      std::fprintf(stderr, "%s: not coded (%s %s)\n", in.name, report.kinds.c_str(), report.error.c_str());
      continue;
    }
    b.name = in.name;
    b.kinds = report.kinds;
    b.n = in.data.size();
    b.data = in.data;
    blocks.push_back(std::move(b));
  }
  return blocks;
}

// Reads a varint at `at`; its end, or 0 where none ends within ten bytes.
size_t varint_end(const Bytes& b, size_t at) {
  for (size_t i = at; i < b.size() && i < at + 10; ++i)
    if (b[i] < 0x80) return i + 1;
  return 0;
}

// Where the counts of a block lie: from its start through the program and the first bytes of the
// stream sections (the streams' headers).
size_t counts_end(const Bytes& b) {
  const size_t mc2 = std::search(b.begin(), b.end(), std::begin("MC2"), std::end("MC2")) - b.begin();
  size_t at = mc2 + 4;
  for (int field = 0; field < 2 && at < b.size(); ++field) {  // the decoded size, the program's size
    const size_t end = varint_end(b, at);
    if (!end) return b.size();
    if (field == 1) {
      uint64_t p = 0;
      for (size_t i = at; i < end; ++i) p |= static_cast<uint64_t>(b[i] & 0x7F) << (7 * (i - at));
      at = end + std::min<uint64_t>(p, b.size() - end);
    } else {
      at = end;
    }
  }
  return std::min(b.size(), at + 300);
}

struct Mutant {
  Bytes packed;
  std::string what;
};

Mutant mutate(const Block& block, mctest::Rng& rng) {
  Mutant m{block.packed, ""};
  Bytes& b = m.packed;
  const size_t head = counts_end(b);
  // Half the edits land among the counts, where a decoder's sizes come from.
  auto site = [&] { return rng.below(2) ? rng.below(head) : rng.below(b.size()); };
  switch (rng.below(3)) {
    case 0: {
      const size_t keep = site();
      b.resize(keep);
      m.what = "cut at " + std::to_string(keep);
      break;
    }
    case 1: {
      const int flips = 1 + static_cast<int>(rng.below(4));
      m.what = "bits flipped at";
      for (int f = 0; f < flips; ++f) {
        const size_t at = site();
        const int bit = static_cast<int>(rng.below(8));
        b[at] ^= static_cast<unsigned char>(1u << bit);
        m.what += " " + std::to_string(at) + "." + std::to_string(bit);
      }
      break;
    }
    default: {
      // A varint starts after a byte without the continuation bit.
      size_t at = rng.below(head);
      while (at > 0 && b[at - 1] >= 0x80) --at;
      const size_t end = varint_end(b, at);
      if (!end) return mutate(block, rng);
      const uint64_t huge[] = {~0ull, 1ull << 32, 1ull << 40, 0xFFFFFFFFull, static_cast<uint64_t>(block.n) * 64};
      Bytes repl;
      std::string value;
      if (rng.below(3) == 0) {
        for (size_t i = at; i + 1 < end; ++i) repl.push_back(0xFF);  // the widest value of its width
        repl.push_back(0x7F);
        value = "its width's maximum";
      } else {
        uint64_t v = huge[rng.below(5)];
        value = std::to_string(v);
        while (v >= 0x80) {
          repl.push_back(static_cast<unsigned char>(v | 0x80));
          v >>= 7;
        }
        repl.push_back(static_cast<unsigned char>(v));
      }
      b.erase(b.begin() + at, b.begin() + end);
      b.insert(b.begin() + at, repl.begin(), repl.end());
      m.what = "varint at " + std::to_string(at) + " set to " + value;
      break;
    }
  }
  return m;
}

enum Outcome : int { kRefused, kSame, kOther, kCrash, kHang, kOutOfMemory, kOutcomes };
const char* const kOutcomeNames[kOutcomes] = {"refused", "same", "other bytes", "crash", "hang", "out of memory"};

struct Result {
  int outcome = kCrash;
  double seconds = 0;
  uint64_t peak = 0;
  int status = 0;
};

// Decodes in the child as extraction does: the codec table's decoder, the original decoded size.
[[noreturn]] void decode_child(const Block& block, const Bytes& packed, int fd) {
  const vorn::Codec* decoder = vorn::DecoderFor(vorn::kCodecMathcodec);
  Bytes out(block.n);
  vorn::testing::ResetHeapPeak();
  const auto start = std::chrono::steady_clock::now();
  const bool ok = decoder->Decode(packed.data(), packed.size(), out.data(), out.size(), nullptr);
  Result r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peak = vorn::testing::HeapPeak();
  r.outcome = !ok ? kRefused : out == block.data ? kSame : kOther;
  if (write(fd, &r, sizeof r) != sizeof r) _exit(3);
  _exit(0);
}

uint64_t resident(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  uint64_t size = 0, pages = 0;
  statm >> size >> pages;
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

Result run_one(const Block& block, const Bytes& packed) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    decode_child(block, packed, fds[1]);
  }
  close(fds[1]);
  Result r;
  const auto start = std::chrono::steady_clock::now();
  pollfd p{fds[0], POLLIN, 0};
  int verdict = -1;
  while (poll(&p, 1, 200) == 0) {
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > kHangSeconds) {
      verdict = kHang;
    } else if (resident(pid) > kRssLimit) {
      verdict = kOutOfMemory;
    } else {
      continue;
    }
    kill(pid, SIGKILL);
    break;
  }
  const bool read_all = verdict < 0 && read(fds[0], &r, sizeof r) == sizeof r;
  close(fds[0]);
  waitpid(pid, &r.status, 0);
  if (!read_all) {
    r = Result{verdict < 0 ? kCrash : verdict, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0,
               r.status};
  }
  return r;
}

void put_seed(const fs::path& dir, const std::string& name, const Block& block, const Bytes& packed) {
  Bytes seed = {vorn::kCodecMathcodec};
  put_le(&seed, block.n, 3);
  seed.insert(seed.end(), packed.begin(), packed.end());
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(seed.data()), seed.size());
}

// The mutant that showed the largest figure.
struct Worst {
  double value = 0;
  std::string what;
  const Block* block = nullptr;
  Bytes packed;
  void see(double v, const std::string& w, const Block& b, const Bytes& p) {
    if (v > value) value = v, what = w, block = &b, packed = p;
  }
};

struct KindTally {
  uint64_t count = 0;
  uint64_t outcomes[kOutcomes] = {};
  Worst time_per_kb, peak_per_kb, peak_of_declared;
};

}  // namespace

int main(int argc, char** argv) {
  const uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 5000;
  const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  const fs::path folder = argc > 3 ? argv[3] : "";
  if (!folder.empty()) fs::create_directories(folder);
  if (!vorn::testing::HeapMeterWorks()) std::printf("note: this build's heap meter sees operator new only\n");

  const std::vector<Block> blocks = make_blocks(seed);
  for (const Block& b : blocks) {
    std::printf("block %-16s %7zu -> %6zu bytes: %s\n", b.name.c_str(), b.n, b.packed.size(), b.kinds.c_str());
    if (!folder.empty()) put_seed(folder, "mathcodec-" + b.name + "-" + std::to_string(seed), b, b.packed);
    const Result r = run_one(b, b.packed);
    if (r.outcome != kSame) std::printf("  the original does not decode: %s\n", kOutcomeNames[r.outcome]);
    std::printf("  decodes in %.3f ms/KB with a heap of %.0f B/KB\n", r.seconds * 1000 / (b.n / 1024.0),
                r.peak / (b.n / 1024.0));
  }

  mctest::Rng rng{seed * 0x9E3779B97F4A7C15ull + 1};
  std::map<std::string, KindTally> tally;
  uint64_t faults = 0, other = 0;
  const uint64_t sample_every = std::max<uint64_t>(1, count / 100);
  for (uint64_t i = 0; i < count; ++i) {
    const Block& block = blocks[i % blocks.size()];
    const Mutant m = mutate(block, rng);
    const Result r = run_one(block, m.packed);
    const double kb = block.n / 1024.0;
    const uint64_t declared =
        vorn::DecoderFor(vorn::kCodecMathcodec)->DecodeMemory(m.packed.data(), m.packed.size(), block.n);
    const std::string what = block.name + ": " + m.what;
    std::set<std::string> kinds;
    for (size_t from = 0; from <= block.kinds.size();) {
      const size_t plus = std::min(block.kinds.find('+', from), block.kinds.size());
      kinds.insert(block.kinds.substr(from, plus - from));
      from = plus + 1;
    }
    kinds.insert("all blocks");
    for (const std::string& k : kinds) {
      KindTally& t = tally[k];
      ++t.count;
      ++t.outcomes[r.outcome];
      t.time_per_kb.see(r.seconds * 1000 / kb, what, block, m.packed);
      t.peak_per_kb.see(r.peak / kb, what, block, m.packed);
      t.peak_of_declared.see(100.0 * r.peak / declared, what, block, m.packed);
    }
    if (r.outcome == kOther) ++other;
    const bool fault = r.outcome >= kCrash;
    if (fault) {
      ++faults;
      std::printf("fault: %s: %s (status %d) after %.1f s\n", what.c_str(), kOutcomeNames[r.outcome], r.status, r.seconds);
    }
    if (!folder.empty() && (fault || i % sample_every == 0))
      put_seed(folder, std::string(fault ? "fault-" : "mutant-") + block.name + "-" + std::to_string(seed) + "-" +
                           std::to_string(i), block, m.packed);
  }

  std::printf("\n%-12s %6s %8s %6s %6s %6s %8s %12s %14s %10s\n", "kind", "count", "refused", "same", "other", "crash",
              "hang/oom", "worst ms/KB", "worst heap/KB", "% declared");
  for (const auto& [kind, t] : tally)
    std::printf("%-12s %6llu %8llu %6llu %6llu %6llu %8llu %12.3f %14.0f %10.1f\n", kind.c_str(),
                static_cast<unsigned long long>(t.count), static_cast<unsigned long long>(t.outcomes[kRefused]),
                static_cast<unsigned long long>(t.outcomes[kSame]), static_cast<unsigned long long>(t.outcomes[kOther]),
                static_cast<unsigned long long>(t.outcomes[kCrash]),
                static_cast<unsigned long long>(t.outcomes[kHang] + t.outcomes[kOutOfMemory]), t.time_per_kb.value,
                t.peak_per_kb.value, t.peak_of_declared.value);
  std::printf("\nslowest and largest per kind:\n");
  for (const auto& [kind, t] : tally) {
    std::printf("%-12s time: %s\n%-12s heap: %s\n", kind.c_str(), t.time_per_kb.what.c_str(), "", t.peak_per_kb.what.c_str());
    if (folder.empty() || kind == "all blocks") continue;
    put_seed(folder, "slowest-" + kind + "-" + std::to_string(seed), *t.time_per_kb.block, t.time_per_kb.packed);
    put_seed(folder, "largest-" + kind + "-" + std::to_string(seed), *t.peak_per_kb.block, t.peak_per_kb.packed);
  }
  std::printf("\nmutants %llu, decoded to other bytes %llu, faults %llu\n", static_cast<unsigned long long>(count),
              static_cast<unsigned long long>(other), static_cast<unsigned long long>(faults));
  return faults ? 1 : 0;
}
