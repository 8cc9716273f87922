/*
 * Matches codec names exactly and case-sensitively against three fixed grammars, writing to the
 * output pointers only when the whole name is accepted, so a false result leaves them untouched.
 */
#include "core/engine_names.h"

#include <cctype>

namespace vorn {

bool ParseQelcmName(const std::string& name, int* model_set, int* level) {
  struct Base {
    const char* name;
    int model_set;
    int level;
  };
  static const Base kBases[] = {{"qelcm-bal", 14, 6}, {"qelcm-max", 15, 6}, {"qelcm-super", 16, 8}};
  for (const Base& b : kBases) {
    std::string base = b.name;
    // No base is a prefix of another, so once one matches, a bad suffix can reject the name
    // outright.
    if (name.compare(0, base.size(), base) != 0) continue;
    std::string digits = name.substr(base.size());
    if (digits.size() > 2) return false;
    int value = b.level;
    if (!digits.empty()) {
      // Leading zeros pass: "qelcm-max07" gives 7, while "qelcm-max12" is refused below.
      value = 0;
      for (char c : digits) {
        // The cast matters because isdigit is undefined for negative char values.
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + (c - '0');
      }
      if (value > 11) return false;
    }
    *model_set = b.model_set;
    *level = value;
    return true;
  }
  return false;
}

bool ParseQelbinName(const std::string& name, int* level) {
  // The exact length makes name[7] the last character.
  if (name.size() != 8 || name.compare(0, 7, "qelbin-") != 0) return false;
  switch (name[7]) {
    case 'm': *level = 2; return true;
    case 'f': *level = 0; return true;
    case 'b': *level = 1; return true;
    default: return false;
  }
}

bool ParseMathcodecName(const std::string& name, char* options) {
  if (name == "mathcodec") {
    *options = 0;
    return true;
  }
  if (name.size() != 11 || name.compare(0, 10, "mathcodec-") != 0) return false;
  char c = name[10];
  if (c != 'b' && c != 'i' && c != 'x') return false;
  *options = c;
  return true;
}

}  // namespace vorn
