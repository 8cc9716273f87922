// The switches of the environment: the VORN_ variables that turn planning phases off or their
// debug output on, VORN_CONVERT_MEMORY, and the QELBIN_CM_ tuning of the executables codec's
// model. A program reads them once when it starts, before any thread runs, and makes them the
// process's record; every Settings made afterwards carries a copy for the pipeline, and the
// engines that see no Settings read the record. Nothing else reads the environment for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vorn {

// The executables codec's context-mixing model, each value as atoi reads it (clamped where it
// is used); unset values leave the level's choice.
struct CmTuning {
  std::optional<std::string> ctx;    // QELBIN_CM_CTX: the context kinds, separated by commas
  std::optional<std::string> kbits;  // QELBIN_CM_KBITS: table bits per kind, separated by commas
  std::optional<int> bits;           // QELBIN_CM_BITS
  std::optional<int> lr;             // QELBIN_CM_LR
  std::optional<int> x64;            // QELBIN_CM_X64
  std::optional<int> mixsel;         // QELBIN_CM_MIXSEL
  std::optional<int> direct;         // QELBIN_CM_DIRECT
  std::optional<int> ht;             // QELBIN_CM_HT
  std::optional<int> flag;           // QELBIN_CM_FLAG
  std::string cost;                  // QELBIN_CM_COST: the file the coding costs are written to
  bool trace = false;                // QELBIN_CM_TRACE: a timing line per decoded block
};

// A flag is on when its variable is set, whatever its value.
struct Switches {
  bool no_speculation = false;     // VORN_NO_SPECULATION: no early encodes while the probes run
  bool no_order = false;           // VORN_NO_ORDER: no ordering of similar files
  bool no_mathcodec = false;       // VORN_NO_MATHCODEC: no routing to the mathcodec
  bool no_deflate = false;         // VORN_NO_DEFLATE: deflate streams inside files stay as they are
  bool no_preflate = false;        // VORN_NO_PREFLATE: no re-creation of deflate streams by preflate
  bool no_stream_rebuild = false;  // VORN_NO_STREAM_REBUILD: nor by our own re-creation engine
  bool no_group = false;           // VORN_NO_GROUP: no grouping of similar files
  bool no_member_dedup = false;    // VORN_NO_MEMBER_DEDUP: containers inside files not split into members
  bool plain_tables = false;       // VORN_PLAIN_TABLES: plain header tables, an end record packed by bsc at most
  bool math_no_streams = false;    // VORN_MATH_NO_STREAMS: the mathcodec's leftovers not coded further
  bool math_debug = false;         // VORN_MATH_DEBUG: the mathcodec's trials and coding on stderr
  bool member_debug = false;       // VORN_MEMBER_DEBUG: what member de-duplication does, on stderr
  bool group_debug = false;        // VORN_GROUP_DEBUG: what grouping and ordering do, on stderr
  std::string survey;              // VORN_SURVEY: codecs every block is also tried with, separated by commas
  std::string survey_own;          // VORN_SURVEY_OWN: the codec a surveyed block was coded with (empty: any)
  std::optional<uint64_t> convert_memory;  // VORN_CONVERT_MEMORY: a conversion's memory budget in bytes
  CmTuning cm;
};

// The switches of `environment`, an array of "NAME=value" strings ended by a null pointer.
Switches ParseSwitches(const char* const* environment);
// The switches of this process's environment.
Switches ReadSwitches();

// The process's record: the defaults until a program's start sets it.
const Switches& ProcessSwitches();
// Sets the process's record; only while no other thread runs.
void SetProcessSwitches(const Switches& switches);

}  // namespace vorn
