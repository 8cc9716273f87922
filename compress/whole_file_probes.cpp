#include "compress/whole_file_probes.h"

#include "compress/parallel_for.h"
#include "filters/dotnet_wrapper.h"

namespace vorn {
namespace {

constexpr uint64_t kDotnetLimit = 128ull << 20;  // larger files pass through the filter unchanged

}  // namespace

int AssembliesRoundTrip(EntryReader& reader, const std::vector<Entry>& entries, const std::vector<uint32_t>& files,
                        uint32_t* failed, int threads) {
  std::vector<int> result(files.size(), 0);
  auto check = [&](size_t k) {
    const Entry& e = entries[files[k]];
    if (e.size > kDotnetLimit) return true;
    std::vector<uint8_t> buffer(static_cast<size_t>(e.size));
    if (!reader.ReadAt(files[k], 0, buffer.data(), e.size))
      result[k] = 2;
    else if (!DotnetEncodeChecked(buffer.data(), buffer.size()))
      result[k] = 1;
    return true;
  };
  if (threads >= 2 && files.size() >= 2) {
    ParallelFor(files.size(), threads, check);
  } else {
    for (size_t k = 0; k < files.size(); ++k) check(k);
  }
  for (size_t k = 0; k < files.size(); ++k) {
    if (result[k] == 1) return 0;
    if (result[k] == 2) {
      *failed = files[k];
      return -1;
    }
  }
  return 1;
}

bool SettleWholeFileFilters(std::vector<StreamReport>* streams, const std::vector<uint8_t>& dotnet_candidates,
                            EntryReader& reader, const std::vector<Entry>& entries, int threads, std::string* error) {
  for (size_t s = 0; s < streams->size(); ++s) {
    StreamReport& stream = (*streams)[s];
    if (s < dotnet_candidates.size() && dotnet_candidates[s]) {
      uint32_t failed = 0;
      const int r = AssembliesRoundTrip(reader, entries, stream.files, &failed, threads);
      if (r < 0) {
        *error = "cannot read " + entries[failed].name;
        return false;
      }
      if (r > 0) stream.filter = 3;
    }
    if (stream.filter == 12 || stream.filter == 13) {
      stream.filter = 0;
      stream.filtered_sizes.clear();
      stream.file_flags.clear();
      stream.file_data.clear();
    }
  }
  return true;
}

}  // namespace vorn
