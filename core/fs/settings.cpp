/*
 * Reads the policy file and the user's settings file, and rewrites the latter when the recovery
 * default changes. Nothing is cached: each query reads the file again, so edits take effect at the
 * next call. The policy is asked first, and the user's line counts only when the policy gives no
 * usable number. In both files the first matching line decides. The only shared state is the
 * policy path, guarded by a mutex.
 */
#include "core/fs/settings.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

#include "core/fs/files.h"

namespace vorn {

const char* const kPolicyPath = "/etc/avelor/policy.conf";

namespace {

const char* const kMarkSetting = "mark_of_the_web=";
const char* const kRecoverySetting = "recovery=";

std::mutex policy_mutex;
// Returns a reference, so callers hold policy_mutex while they use it.
std::filesystem::path& PolicyPathSlot() {
  static std::filesystem::path path = kPolicyPath;
  return path;
}

// Returns a copy, so the file is read without holding the lock.
std::filesystem::path PolicyPath() {
  std::lock_guard<std::mutex> lock(policy_mutex);
  return PolicyPathSlot();
}

std::filesystem::path SettingsPath() { return SettingsFolder() / "settings.ini"; }

// The file's lines without their line feeds and final carriage returns; none when it cannot be read.
std::vector<std::string> ReadLines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  // A file that did not open ends the loop at once, and a last line without a line feed still
  // counts.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool StartsWith(const std::string& line, const char* key) { return line.rfind(key, 0) == 0; }

// The value of the first settings line that begins with `key`; empty when there is none.
bool SettingValue(const char* key, std::string* value) {
  const size_t length = std::char_traits<char>::length(key);
  for (const std::string& line : ReadLines(SettingsPath())) {
    if (StartsWith(line, key)) {
      *value = line.substr(length);
      return true;
    }
  }
  // The value is left as it was, so callers pass in an empty string.
  return false;
}

bool PolicyLine(const char* name, std::string* value) {
  const size_t length = std::char_traits<char>::length(name);
  for (const std::string& line : ReadLines(PolicyPath())) {
    // The length check comes first, so line[length] is in range. The "=" must follow the name
    // directly: "RecoveryRecordX=3" and "RecoveryRecord = 7" both fail to match "RecoveryRecord".
    if (line.size() <= length || !StartsWith(line, name) || line[length] != '=') continue;
    std::string text = line.substr(length + 1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    size_t start = text.find_first_not_of(" \t");
    *value = start == std::string::npos ? std::string() : text.substr(start);
    return true;
  }
  return false;
}

}  // namespace

// A variable that is set but empty counts as unset.
std::filesystem::path SettingsFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return std::filesystem::path(xdg) / "Avelor";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".config" / "Avelor";
  return std::filesystem::path(".config") / "Avelor";
}

void SetPolicyPath(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> lock(policy_mutex);
  PolicyPathSlot() = path;
}

bool PolicyText(const char* name, std::string* value) { return PolicyLine(name, value); }

bool PolicyNumber(const char* name, unsigned* value) {
  std::string text;
  if (!PolicyLine(name, &text) || text.empty()) return false;
  // strtoull sets errno on overflow but never clears it, so an old ERANGE would look like one.
  errno = 0;
  char* end = nullptr;
  unsigned long long number = std::strtoull(text.c_str(), &end, 10);
  // Trailing text rejects the value: "7x" stops at the "x".
  if (end != text.c_str() + text.size()) return false;
  // A number too large for 32 bits must not wrap round to a small one.
  *value = (errno == ERANGE || number > UINT32_MAX) ? UINT32_MAX : static_cast<unsigned>(number);
  return true;
}

int MarkOfTheWebPolicy() {
  unsigned number = 0;
  if (!PolicyNumber("MarkOfTheWeb", &number)) return -1;
  return number != 0 ? 1 : 0;
}

bool MarkOfTheWeb(bool wanted) {
  int policy = MarkOfTheWebPolicy();
  return policy < 0 ? wanted : policy == 1;
}

bool MarkOfTheWebDefault() {
  std::string value;
  return !(SettingValue(kMarkSetting, &value) && value == "0");
}

int RecoveryDefault() {
  unsigned number = 0;
  // A policy number above 100 gives 0 and does not fall back to the user's setting.
  if (PolicyNumber("RecoveryRecord", &number)) return number <= 100 ? static_cast<int>(number) : 0;
  std::string value;
  // Without such a line the value stays empty, and strtol reads that as 0.
  SettingValue(kRecoverySetting, &value);
  // Leading digits as atoi reads them, without its undefined result for numbers beyond an int.
  long percent = std::strtol(value.c_str(), nullptr, 10);
  return percent >= 1 && percent <= 100 ? static_cast<int>(percent) : 0;
}

bool SetRecoveryDefault(int percent) {
  std::string text;
  for (const std::string& line : ReadLines(SettingsPath())) {
    // Drops every old recovery line, because an earlier one left in place would win over the line
    // appended below. Kept lines end in a plain line feed afterwards.
    if (!StartsWith(line, kRecoverySetting)) text += line + "\n";
  }
  text += std::string(kRecoverySetting) + std::to_string(percent) + "\n";
  MakeFolders(SettingsFolder(), nullptr);
  return WriteWholeFile(SettingsPath(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace vorn
