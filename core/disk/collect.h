// Input collection: turns the files and folders a user names into the entry records to store
// and, at the same index, the paths to read them from.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "core/model.h"

namespace vorn {

// Collects one input (a file, or a folder with everything below it). On success both vectors
// are replaced by the input's entries, sorted bytewise by name, and their paths; on failure they
// are left as they were and `error` holds the message. `cancel` may be null.
bool CollectInput(const std::string& input, std::vector<Entry>* entries,
                  std::vector<std::filesystem::path>* paths, std::string* error,
                  const std::atomic<bool>* cancel);

// Collects several inputs into one sorted list and refuses two inputs whose top-level names are
// equal when A-Z are folded to a-z. A single input is collected as by CollectInput.
bool CollectInputs(const std::vector<std::string>& inputs, std::vector<Entry>* entries,
                   std::vector<std::filesystem::path>* paths, std::string* error,
                   const std::atomic<bool>* cancel);

}  // namespace vorn
