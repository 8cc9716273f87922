// The long mutation run over foreign archives: zip, 7z, RAR5 and cpio (crc), stored and
// compressed, plain and AES-encrypted (7z and RAR5), each damaged in one to three places and read
// whole. Every mutant must end in a clean error or give back exactly the original bytes: a file
// read as good with other bytes than the original's of that name is wrong data reported good.
//
//   foreign_mutation_run [count] [seed] [source tree]
//
// The archives are made in a temporary folder by zip, 7zz and cpio; the RAR5 archives are the
// fixtures of foreign/testdata (password "abc"). Each mutant is read in a child process, so that
// a crash or a hang (60 s) is counted rather than ending the run. Prints the tally, the most
// common error texts and every fault; exits 1 when there was one.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/memory_io.h"
#include "foreign/foreign_entries.h"
#include "foreign/foreign_reader.h"
#include "tests/support/archive_mutation.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;
using namespace vorn;

namespace {

using Files = std::map<std::string, std::vector<uint8_t>>;

struct Base {
  std::string name;
  std::vector<uint8_t> bytes;
  std::string password;
  Files files;  // what the undamaged archive gives
  std::vector<uint8_t> inner;  // for a compressed archive: its decompressed bytes
};

bool Run(const fs::path& folder, const std::string& line) {
  const std::string command = "cd '" + folder.string() + "' && (" + line + ") >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

void Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads the archive whole; false with the reason on failure. `raw`: it read as one compressed
// file, not as an archive.
bool ReadAll(const fs::path& path, const std::string& password, Files* files, std::string* error,
             bool* raw = nullptr) {
  MemoryCollector collected(256u << 20);
  std::vector<Entry> entries;
  ForeignReport report;
  if (!ReadForeign(path.string(), collected, &entries, &report, error, nullptr, password)) return false;
  if (raw) *raw = report.format == "compressed file";
  for (size_t i = 0; i < entries.size(); ++i)
    if (!entries[i].directory && !entries[i].IsLink())
      (*files)[entries[i].name] = i < collected.files().size() ? collected.files()[i] : std::vector<uint8_t>();
  return true;
}

// The verdict on one mutant, as the child reports it: a letter and a text.
//   E error, I identical, R right bytes under other names or fewer files, W wrong data.
std::string Judge(const Base& base, const fs::path& path) {
  // The front ends read as foreign only what is (a bare file is not, even damaged).
  if (!IsForeignArchive(path.string())) return "Enot a foreign archive";
  Files files;
  std::string error;
  bool raw = false;
  if (!ReadAll(path, base.password, &files, &error, &raw)) return "E" + error;
  // Damage that leaves the compressed stream whole but its archive unrecognised: the one file
  // must be that stream's bytes.
  if (raw) return files.size() == 1 && files.begin()->second == base.inner ? "R" : "Wthe decompressed stream differs";
  bool same = files.size() == base.files.size();
  for (const auto& [name, bytes] : files) {
    const auto known = base.files.find(name);
    if (known != base.files.end()) {
      if (known->second != bytes) return "W" + name + " differs";
      continue;
    }
    same = false;
    const bool found =
        std::any_of(base.files.begin(), base.files.end(), [&](const auto& f) { return f.second == bytes; });
    if (!found && !bytes.empty()) return "W" + name + " is no original file";
  }
  return same ? "I" : "R";
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 5000;
  const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  const char* env = std::getenv("AVELOR_TEST_DATA");
  const fs::path source = argc > 3 ? argv[3] : env ? env : ".";

  char pattern[] = "/tmp/foreign-mutation-XXXXXX";
  if (!mkdtemp(pattern)) return 2;
  const fs::path root = pattern;
  const fs::path src = root / "src";
  fs::create_directories(src / "sub");
  auto spill = [&](const fs::path& p, const std::vector<uint8_t>& b) { Write(p, b); };
  spill(src / "random.bin", testdata::Random(30000, 3));
  spill(src / "words.txt", testdata::Words(40000, 5));
  spill(src / "sub/skewed.bin", testdata::Skewed(20000, 7));
  spill(src / "sub/hello.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
  spill(src / "empty.txt", {});

  const struct {
    const char* name;
    const char* line;  // run in src; empty for a RAR5 fixture
    const char* password;
  } makers[] = {
      {"stored.zip", "zip -q -r -0 ../stored.zip .", ""},
      {"deflated.zip", "zip -q -r -9 ../deflated.zip .", ""},
      {"stored.7z", "7zz a -bd -mx0 ../stored.7z .", ""},
      {"lzma.7z", "7zz a -bd -mx5 ../lzma.7z .", ""},
      {"aes-stored.7z", "7zz a -bd -mx0 -pabc ../aes-stored.7z .", "abc"},
      {"aes-lzma.7z", "7zz a -bd -mx5 -pabc ../aes-lzma.7z .", "abc"},
      {"aes-headers.7z", "7zz a -bd -mx5 -mhe=on -pabc ../aes-headers.7z .", "abc"},
      {"crc.cpio", "find . | sort | cpio -o -H crc --quiet > ../crc.cpio", ""},
      {"crc.cpio.gz", "find . | sort | cpio -o -H crc --quiet | gzip -c > ../crc.cpio.gz", ""},
      {"plain.rar", "", ""},
      {"stored.rar", "", "abc"},
      {"data.rar", "", "abc"},
      {"headers.rar", "", "abc"},
      {"solid.rar", "", "abc"},
      {"hash.rar", "", "abc"},
      {"hash_plain.rar", "", ""},
  };
  std::vector<Base> bases;
  for (const auto& m : makers) {
    const fs::path archive = root / m.name;
    if (*m.line ? !Run(src, m.line) : !fs::copy_file(source / "foreign/testdata" / m.name, archive)) {
      std::fprintf(stderr, "cannot make %s\n", m.name);
      return 2;
    }
    Base b{m.name, testdata::ReadFile(archive.string()), m.password, {}, {}};
    std::string error;
    if (!ReadAll(archive, b.password, &b.files, &error)) {
      std::fprintf(stderr, "%s does not read undamaged: %s\n", m.name, error.c_str());
      return 2;
    }
    if (std::string(m.name).ends_with(".gz")) {
      Run(root, std::string("gzip -dc ") + m.name + " > inner");
      b.inner = testdata::ReadFile((root / "inner").string());
    }
    bases.push_back(std::move(b));
  }

  std::mt19937_64 rng(seed);
  uint64_t errors = 0, identical = 0, renamed = 0, wrong = 0, crashes = 0;
  std::map<std::string, uint64_t> texts;
  std::vector<std::string> faults;
  const fs::path mutant = root / "mutant";
  for (uint64_t i = 0; i < count; ++i) {
    const Base& base = bases[i % bases.size()];
    std::vector<uint8_t> bytes = base.bytes;
    // A third of the mutants weigh the ends (headers, central directories, trailers), a third
    // are damaged anywhere, and a third have one bit flipped anywhere (mostly in the data).
    switch (i / bases.size() % 3) {
      case 0: testarchive::MutateArchive(&bytes, rng, 2); break;
      case 1: testarchive::MutateArchive(&bytes, rng, 0); break;
      default: bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    }
    if (bytes == base.bytes) bytes.push_back(0);  // a tail of junk: still a mutant
    const fs::path path = mutant.string() + "-" + base.name;
    Write(path, bytes);
    int channel[2];
    if (pipe(channel) != 0) return 2;
    const pid_t child = fork();
    if (child == 0) {
      close(channel[0]);
      const std::string verdict = Judge(base, path);
      if (write(channel[1], verdict.data(), verdict.size()) < 0) _exit(3);
      _exit(0);
    }
    close(channel[1]);
    std::string verdict;
    char buffer[4096];
    pollfd p{channel[0], POLLIN, 0};
    bool hung = false;
    for (;;) {
      if (poll(&p, 1, 60000) <= 0) {
        hung = true;
        kill(child, SIGKILL);
        break;
      }
      const ssize_t n = read(channel[0], buffer, sizeof buffer);
      if (n <= 0) break;
      verdict.append(buffer, static_cast<size_t>(n));
    }
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    const std::string tag = base.name + " mutant " + std::to_string(i);
    if (hung || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || verdict.empty()) {
      ++crashes;
      const std::string kept = (root / ("crash-" + std::to_string(i) + "-" + base.name)).string();
      fs::copy_file(path, kept, fs::copy_options::overwrite_existing);
      faults.push_back(tag + (hung ? ": hung" : ": crashed") + ", kept as " + kept);
      continue;
    }
    switch (verdict[0]) {
      case 'E': {
        ++errors;
        // The text without the entry name in front.
        std::string text = verdict.substr(1);
        const size_t colon = text.find(": ");
        ++texts[colon == std::string::npos ? text : text.substr(colon + 2)];
        break;
      }
      case 'I': ++identical; break;
      case 'R': ++renamed; break;
      default: {
        ++wrong;
        const std::string kept = (root / ("wrong-" + std::to_string(i) + "-" + base.name)).string();
        fs::copy_file(path, kept, fs::copy_options::overwrite_existing);
        faults.push_back(tag + ": wrong data reported good (" + verdict.substr(1) + "), kept as " + kept);
      }
    }
  }

  std::printf("mutants %llu: clean errors %llu, identical extractions %llu, right bytes under changed names or fewer "
              "files %llu, wrong data reported good %llu, crashes or hangs %llu\n",
              static_cast<unsigned long long>(count), static_cast<unsigned long long>(errors),
              static_cast<unsigned long long>(identical), static_cast<unsigned long long>(renamed),
              static_cast<unsigned long long>(wrong), static_cast<unsigned long long>(crashes));
  std::vector<std::pair<uint64_t, std::string>> common;
  for (const auto& [text, n] : texts) common.emplace_back(n, text);
  std::sort(common.rbegin(), common.rend());
  for (size_t k = 0; k < common.size() && k < 15; ++k)
    std::printf("  %6llu  %s\n", static_cast<unsigned long long>(common[k].first), common[k].second.c_str());
  for (const std::string& f : faults) std::printf("fault: %s\n", f.c_str());
  if (faults.empty()) fs::remove_all(root);
  return faults.empty() ? 0 : 1;
}
