// The command line of the survey tools: [-v] PATH..., folders walked for their regular files,
// the files in sorted order.
#pragma once

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

struct SurveyPaths {
  bool verbose = false;
  std::vector<std::filesystem::path> paths;
};

// False when no path is given.
inline bool read_survey_paths(int argc, char** argv, SurveyPaths& out) {
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-v")) {
      out.verbose = true;
    } else if (std::filesystem::is_directory(argv[i])) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(argv[i]))
        if (e.is_regular_file() && !e.is_symlink()) out.paths.push_back(e.path());
    } else {
      out.paths.emplace_back(argv[i]);
    }
  }
  std::sort(out.paths.begin(), out.paths.end());
  return !out.paths.empty();
}
