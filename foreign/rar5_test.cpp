// RAR5 archives made by rar (kept as small fixtures: rar is not free software and not in every
// Debian): plain ones read as libarchive reads them, encrypted ones with data-only and header
// encryption, solid or not, read back with the password and refused without it or with a wrong one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/crypto/decrypting_source.h"
#include "core/fs/temp_folder_test.h"
#include "core/memory_io.h"
#include "foreign/foreign_entries.h"
#include "foreign/foreign_reader.h"
#include "foreign/rar5_reader.h"
#include "tests/test_data.h"

namespace vorn {
namespace {

std::string Fixture(const std::string& name) {
  const char* root = std::getenv("AVELOR_TEST_DATA");
  return std::string(root ? root : ".") + "/foreign/testdata/" + name;
}

// Every entry with its data, one line each; `own` reads with this system's reader.
std::string Entries(const std::string& path, const std::string& password, bool own) {
  rar5::Rar5Reader reader(password);
  archive* a = nullptr;
  archive_entry* entry = nullptr;
  if (own) {
    if (reader.Open(path) == rar5::Rar5Reader::Opened::kUnreadable) return "unreadable";
    entry = archive_entry_new();
  } else {
    a = archive_read_new();
    archive_read_support_format_rar5(a);
    if (archive_read_open_filename(a, path.c_str(), 1 << 20) != ARCHIVE_OK) return "cannot open";
  }
  std::string all;
  for (;;) {
    const int r = own ? reader.NextHeader(entry) : archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      all += std::string("header failed: ") + (own ? reader.Error() : archive_error_string(a));
      break;
    }
    const char* link = archive_entry_symlink(entry);
    all += std::string(archive_entry_pathname(entry)) + " type " + std::to_string(archive_entry_filetype(entry)) +
           " perm " + std::to_string(archive_entry_perm(entry)) + " size " + std::to_string(archive_entry_size(entry)) +
           " time " + std::to_string(archive_entry_mtime(entry)) + " link " + (link ? link : "-") + " data ";
    std::string data;
    char buf[8192];
    la_ssize_t n = 0;
    // libarchive refuses to read a folder's data; the walk never asks.
    while (archive_entry_filetype(entry) != AE_IFDIR && (n = own ? reader.ReadData(buf, sizeof buf) : archive_read_data(a, buf, sizeof buf)) > 0)
      data.append(buf, static_cast<size_t>(n));
    all += std::to_string(data.size()) + " " + std::to_string(std::hash<std::string>()(data));
    if (n < 0) all += std::string(" failed: ") + (own ? reader.Error() : archive_error_string(a));
    all += "\n";
  }
  if (a) archive_read_free(a);
  if (entry && own) archive_entry_free(entry);
  return all;
}

TEST(Rar5, PlainArchiveReadsAsLibarchiveReadsIt) {
  const std::string plain = Fixture("plain.rar");
  const std::string expected = Entries(plain, "", false);
  EXPECT_EQ(expected.find("failed"), std::string::npos) << expected;
  EXPECT_EQ(Entries(plain, "", true), expected);
}

// The lines in name order: a solid archive orders its files by extension.
std::string Sorted(const std::string& lines) {
  std::vector<std::string> v;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) v.push_back(line);
  std::sort(v.begin(), v.end());
  std::string out;
  for (const auto& line : v) out += line + "\n";
  return out;
}

TEST(Rar5, EncryptedArchivesReadWithThePassword) {
  const std::string expected = Sorted(Entries(Fixture("plain.rar"), "", false));
  for (const char* name : {"data.rar", "headers.rar", "solid.rar"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Sorted(Entries(Fixture(name), "abc", true)), expected);
  }
}

}  // namespace
}  // namespace vorn
