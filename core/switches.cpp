/*
 * Turns environment variables into a Switches by comparing each one with tables of names that
 * point at the fields to fill. ReadSwitches does this for the process's own environment but stores
 * nothing; SetProcessSwitches copies a result into one static record, which ProcessSwitches hands
 * out by reference.
 */
#include "core/switches.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace vorn {
namespace {

Switches& Record() {
  static Switches record;
  return record;
}

// The value of `variable` ("NAME=value") when its name is `name`; null otherwise.
const char* ValueOf(const char* variable, const char* name) {
  const size_t n = std::strlen(name);
  // When the first n characters are equal, variable[n] is at worst the terminator. The '=' there
  // keeps VORN_SURVEY from claiming VORN_SURVEY_OWN.
  return std::strncmp(variable, name, n) == 0 && variable[n] == '=' ? variable + n + 1 : nullptr;
}

}  // namespace

Switches ParseSwitches(const char* const* environment) {
  Switches s;
  const struct {
    const char* name;
    bool* flag;
  } flags[] = {
      {"VORN_NO_SPECULATION", &s.no_speculation},
      {"VORN_NO_ORDER", &s.no_order},
      {"VORN_NO_MATHCODEC", &s.no_mathcodec},
      {"VORN_NO_DEFLATE", &s.no_deflate},
      {"VORN_NO_PREFLATE", &s.no_preflate},
      {"VORN_NO_STREAM_REBUILD", &s.no_stream_rebuild},
      {"VORN_NO_GROUP", &s.no_group},
      {"VORN_NO_MEMBER_DEDUP", &s.no_member_dedup},
      {"VORN_PLAIN_TABLES", &s.plain_tables},
      {"VORN_MATH_NO_STREAMS", &s.math_no_streams},
      {"VORN_MATH_DEBUG", &s.math_debug},
      {"VORN_MEMBER_DEBUG", &s.member_debug},
      {"VORN_GROUP_DEBUG", &s.group_debug},
      {"QELBIN_CM_TRACE", &s.cm.trace},
  };
  const struct {
    const char* name;
    std::optional<int>* value;
  } numbers[] = {
      {"QELBIN_CM_BITS", &s.cm.bits},     {"QELBIN_CM_LR", &s.cm.lr}, {"QELBIN_CM_X64", &s.cm.x64},
      {"QELBIN_CM_MIXSEL", &s.cm.mixsel}, {"QELBIN_CM_DIRECT", &s.cm.direct}, {"QELBIN_CM_HT", &s.cm.ht},
      {"QELBIN_CM_FLAG", &s.cm.flag},
  };
  const struct {
    const char* name;
    std::optional<std::string>* text;
  } lists[] = {{"QELBIN_CM_CTX", &s.cm.ctx}, {"QELBIN_CM_KBITS", &s.cm.kbits}};
  const struct {
    const char* name;
    std::string* text;
  } texts[] = {{"VORN_SURVEY", &s.survey}, {"VORN_SURVEY_OWN", &s.survey_own}, {"QELBIN_CM_COST", &s.cm.cost}};

  for (const char* const* at = environment; *at; ++at) {
    const char* variable = *at;
    for (const auto& f : flags)
      if (ValueOf(variable, f.name)) *f.flag = true;
    // atoi gives 0 for text that does not start with a number, so "QELBIN_CM_LR=" sets 0 rather
    // than leaving the field unset.
    for (const auto& n : numbers)
      if (const char* value = ValueOf(variable, n.name)) *n.value = std::atoi(value);
    for (const auto& l : lists)
      if (const char* value = ValueOf(variable, l.name)) *l.text = value;
    for (const auto& t : texts)
      if (const char* value = ValueOf(variable, t.name)) *t.text = value;
    if (const char* value = ValueOf(variable, "VORN_CONVERT_MEMORY")) s.convert_memory = std::strtoull(value, nullptr, 10);
  }
  return s;
}

Switches ReadSwitches() { return ParseSwitches(environ); }

const Switches& ProcessSwitches() { return Record(); }

// Overwrites the object that references from earlier ProcessSwitches calls still name, so a caller
// that needs the old values must copy them first.
void SetProcessSwitches(const Switches& switches) { Record() = switches; }

}  // namespace vorn
