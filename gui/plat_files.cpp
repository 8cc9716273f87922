#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c == '\n') keep();
    else line.push_back(char(c));
  }
  keep();
  std::fclose(f);
  ::unlink(path.c_str());
  return lines;
}

bool HasLargePages() { return false; }
bool CanChangeLargePages() { return false; }
bool IsStorePackage() { return false; }
bool LargePagesOn() { return false; }
void ChangeLargePages(bool) {}
const char* LargePagesNote() { return nullptr; }

}  // namespace plat
