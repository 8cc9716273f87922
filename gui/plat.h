// The operating system and desktop as the screens see them: window operations of the title
// bar, URLs and folders, small file queries, list files, wiping secrets and text conversion.
// Screens call these, never SDL or the system directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

inline constexpr const char* kSep = "/";

// A file picker's filter: a display name and ';'-separated patterns ("*.qel;*.vorn"); "*" and
// "*.*" take every file.
struct Filter {
  const char* name;
  const char* patterns;
};

struct FileFacts {
  uint64_t size = 0;
  std::string modified;  // local time "YYYY-MM-DD hh:mm"; empty when unknown
};

// Window operations (user-interface thread).
void Close();           // the frame loop ends after the current frame
void Minimize();
void ToggleMaximize();  // restores a maximised window, else maximises it
bool IsMaximized();

// The desktop.
void OpenUrl(const char* url);           // result ignored
std::string FileUrl(const std::string& path);  // "file://" + path, bytes outside [A-Za-z0-9-./_~] as %XX
void OpenFolder(const std::string& path);
// Reveals the file in the file manager on a thread of its own; when that cannot be done, opens
// the file's folder instead (on the user-interface thread, through Post).
void ShowInFolder(const std::string& path);
// The folder part of a path as the reveal fallback opens it: before the last '/', "/" for a
// file in the root, "." for a bare name.
std::string ParentFolder(const std::string& path);

// Files; callable from any thread.
bool IsFolder(const std::string& path);    // exists (links followed) and is a folder
bool FileExists(const std::string& path);  // exists and is not a folder
FileFacts GetFacts(const std::string& path);
// Reads the non-empty lines of a list file (one trailing '\r' cut, nothing trimmed). A list file
// this program wrote for a copy of itself is deleted once read; any other file is left alone.
std::vector<std::string> ReadList(const std::string& path);
// Whether the file is a list file this program wrote: a regular file of ours directly in the
// temporary folder ($TMPDIR, else /tmp) whose name begins with "vorn-list-".
bool IsOwnListFile(const std::string& path);
// Writes the lines into a new list file of that kind; its path, or "" when it cannot be written.
std::string WriteList(const std::vector<std::string>& lines);

// Secrets: overwritten with zeros in a way the compiler keeps.
void SecureZero(void* p, size_t n);
// Wipes the string's whole allocation (not only its length), then empties it.
void Wipe(std::string& s);

// UTF-8 and wide strings; broken UTF-8 turns into U+FFFD one byte at a time.
std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);

// Large memory pages: this platform offers none.
bool HasLargePages();
bool CanChangeLargePages();
bool IsStorePackage();
bool LargePagesOn();
void ChangeLargePages(bool on);
const char* LargePagesNote();

}  // namespace plat
