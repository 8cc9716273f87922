/*
 * Answers file queries through stat and keeps lists of lines in temporary files. A failed stat
 * reads as "no" or as empty facts, not as an error. WriteList creates a uniquely named file with
 * the list prefix; ReadList accepts any readable file, then asks IsOwnListFile whether to delete
 * it, so a list written here serves one reading.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "gui/plat.h"

namespace plat {

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

FileFacts GetFacts(const std::string& path) {
  FileFacts facts;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return facts;
  facts.size = static_cast<uint64_t>(st.st_size);
  struct tm t;
  const time_t when = st.st_mtime;
  if (localtime_r(&when, &t)) {
    char text[64];  // room for any int the fields may hold
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min);
    facts.modified = text;
  }
  return facts;
}

namespace {

constexpr const char* kListPrefix = "vorn-list-";

std::string TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

}  // namespace

// Both folders are resolved before comparing, so a temporary folder reached through a link or
// written with a trailing slash still matches. The final lstat does not follow links, so a link
// with the prefix is refused even when it points to a regular file.
bool IsOwnListFile(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A slash at position 0 needs its own case: the substring would be empty, and realpath fails on
  // an empty path.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (name.compare(0, std::char_traits<char>::length(kListPrefix), kListPrefix) != 0) return false;
  const std::string temp = RealPath(TempFolder());
  if (temp.empty() || RealPath(folder) != temp) return false;
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

std::string WriteList(const std::vector<std::string>& lines) {
  std::string name = TempFolder() + "/" + kListPrefix + "XXXXXX";
  // mkstemp replaces the six X's in place, so from here on the string holds the real file name.
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return "";
  FILE* f = ::fdopen(fd, "wb");
  // Without a stream the descriptor still belongs to this function and must be closed here; later,
  // fclose closes it.
  if (!f) {
    ::close(fd);
    ::unlink(name.c_str());
    return "";
  }
  bool ok = true;
  for (const std::string& line : lines) ok &= std::fprintf(f, "%s\n", line.c_str()) >= 0;
  // Buffered lines may be written only now, so a full disk can first show here. The &= form runs
  // fclose even after an earlier failure.
  ok &= std::fclose(f) == 0;
  if (!ok) {
    ::unlink(name.c_str());
    return "";
  }
  return name;
}

std::vector<std::string> ReadList(const std::string& path) {
  std::vector<std::string> lines;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return lines;
  std::string line;
  auto keep = [&] {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    line.clear();
  };
  // An int keeps EOF apart from the byte 0xFF. A read error ends the loop too, which is how a
  // folder gives no lines.
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c == '\n') keep();
    else line.push_back(char(c));
  }
  // Takes in a last line that has no newline.
  keep();
  std::fclose(f);
  if (IsOwnListFile(path)) ::unlink(path.c_str());
  return lines;
}

bool HasLargePages() { return false; }
bool CanChangeLargePages() { return false; }
bool IsStorePackage() { return false; }
bool LargePagesOn() { return false; }
void ChangeLargePages(bool) {}
const char* LargePagesNote() { return nullptr; }

}  // namespace plat
