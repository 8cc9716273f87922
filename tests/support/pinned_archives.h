// The committed known-answer archives of tests/pinned: what each case packs, with which
// settings, and what its archive must hold. The generator (tools/pinned_archives.cpp) writes the
// inputs and the archives from this table; the test decodes every committed archive against its
// committed inputs and writes each unencrypted one again, byte for byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "core/model.h"

namespace vorn::pinned {

struct Case {
  const char* name;      // the archive tests/pinned/<name>.qel
  const char* inputs;    // its files: every file of tests/pinned/inputs/<inputs>, by name
  const char* level;
  const char* codec;     // "": the level's choice
  int filter;            // -1: chosen per stream
  int recovery;          // percent of a recovery record, 0 for none
  const char* password;  // null: not encrypted (an encrypted archive has a random salt)
  // What the archive must hold: a stream with this filter id (-1: none asked), a block of this
  // codec ("": none asked), files rebuilt from parts (remade compressed streams).
  int stream_filter;
  const char* block_codec;
  bool remade;
  // Written by an earlier encoder whose choices have since changed: its archive must still be
  // read, but the encoder of today writes other bytes for its inputs.
  bool earlier;
};

const std::vector<Case>& Cases();
// A case is shown by its name in test output.
void PrintTo(const Case& c, std::ostream* os);

// The files of a case in the order they are packed, with the entries they are packed as.
struct Inputs {
  std::vector<Entry> entries;
  std::vector<std::vector<uint8_t>> files;
};
Inputs ReadInputs(const std::filesystem::path& folder, const Case& c);

// Packs the inputs with the case's settings (and recovery record, and password) into `archive`.
bool Write(const Case& c, const Inputs& inputs, std::vector<uint8_t>* archive, std::string* error);

// Why an archive's report does not show what the case asks it to hold; empty when it does.
std::string MissingContent(const Case& c, const ArchiveInfo& info);

}  // namespace vorn::pinned
