#include "compress/whole_file_probes.h"

namespace vorn {

void SettleWholeFileFilters(std::vector<StreamReport>* streams) {
  for (StreamReport& stream : *streams) {
    if (stream.filter == 12 || stream.filter == 13) {
      stream.filter = 0;
      stream.filtered_sizes.clear();
      stream.file_flags.clear();
      stream.file_data.clear();
    }
  }
}

}  // namespace vorn
