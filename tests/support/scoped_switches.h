// The process's switches for one scope: those of an environment that holds only the given
// variables ("NAME=value"), as a program reads them when it starts; the previous record comes back
// at the end of the scope. Like a program, a test sets them while none of its threads runs.
#pragma once

#include <string>
#include <vector>

#include "core/switches.h"

namespace vorn {

class ScopedSwitches {
 public:
  explicit ScopedSwitches(std::vector<std::string> variables = {})
      : saved_(ProcessSwitches()), variables_(std::move(variables)) {
    Install();
  }
  ~ScopedSwitches() { SetProcessSwitches(saved_); }
  ScopedSwitches(const ScopedSwitches&) = delete;
  ScopedSwitches& operator=(const ScopedSwitches&) = delete;

  // One more variable.
  void Add(const std::string& variable) {
    variables_.push_back(variable);
    Install();
  }

 private:
  void Install() {
    std::vector<const char*> environment;
    for (const std::string& v : variables_) environment.push_back(v.c_str());
    environment.push_back(nullptr);
    SetProcessSwitches(ParseSwitches(environment.data()));
  }

  Switches saved_;
  std::vector<std::string> variables_;
};

}  // namespace vorn
