/*
 * Derives output names from an archive's path by text alone, apart from one file check at the end.
 * ExtractFolder splits off the folder, converts the path to wide text and lets ExtractFolderName
 * choose the name. That in turn reuses ConvertedPath for names outside the program's own format,
 * so both proposals strip extensions by the same rules.
 */
#include "gui/output_naming.h"

#include "gui/plat.h"

namespace shellmenu {

namespace {

// Tried in this order; the first that matches comes off.
const wchar_t* const kCompressionExtensions[] = {L"gz", L"bz2", L"xz", L"lzma", L"zst", L"z", L"lz"};
const wchar_t* const kArchiveExtensions[] = {L"zip", L"7z",  L"rar", L"tar", L"tgz",  L"tbz", L"tbz2",
                                             L"txz", L"tzst", L"cab", L"iso", L"cpio", L"lzh", L"lha",
                                             L"jar", L"war", L"ear", L"apk", L"nupkg"};

bool IsSep(wchar_t c) { return c == L'/' || c == L'\\'; }

wchar_t Fold(wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c + 32) : c; }

}  // namespace

bool EqualsIgnoreCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

bool EndsWithIgnoreCase(const std::wstring& s, const std::wstring& suffix) {
  // The size test must come first: with a longer suffix the subtraction would wrap around and
  // substr would throw.
  return s.size() >= suffix.size() && EqualsIgnoreCase(s.substr(s.size() - suffix.size()), suffix);
}

std::wstring BaseName(std::wstring path) {
  while (path.size() > 1 && IsSep(path.back())) path.pop_back();
  // The loop above leaves at least one character, so "/" reaches this point whole and yields an
  // empty name.
  const size_t sep = path.find_last_of(L"/\\");
  return sep == std::wstring::npos ? path : path.substr(sep + 1);
}

bool IsQelName(const std::wstring& name) {
  return EndsWithIgnoreCase(name, L".qel") || EndsWithIgnoreCase(name, L".vorn");
}

template <size_t N>
bool StripExtension(std::wstring* name, const wchar_t* const (&list)[N]) {
  for (const wchar_t* extension : list) {
    const std::wstring suffix = L"." + std::wstring(extension);
    // Strictly longer, so ".zip" stays as it is.
    if (name->size() > suffix.size() && EndsWithIgnoreCase(*name, suffix)) {
      name->erase(name->size() - suffix.size());
      return true;
    }
  }
  return false;
}

// The template's body is visible only here, so other files can link only against these array
// sizes. They match the two lists above and must change with them.
template bool StripExtension(std::wstring*, const wchar_t* const (&)[7]);
template bool StripExtension(std::wstring*, const wchar_t* const (&)[19]);

// At most one compression and then one archive extension come off: "/in/set.tar.gz" goes through
// "set.tar" to "set" and gives "/in/set.qel".
std::wstring ConvertedPath(const std::wstring& path) {
  std::wstring name = BaseName(path);
  const std::wstring whole = name;
  StripExtension(&name, kCompressionExtensions);
  StripExtension(&name, kArchiveExtensions);
  if (name.empty()) name = whole;
  const size_t sep = path.find_last_of(L"/\\");
  const std::wstring folder = sep == std::wstring::npos ? L"" : path.substr(0, sep + 1);
  return folder + name + L".qel";
}

std::wstring ExtractFolderName(const std::wstring& path) {
  const std::wstring name = BaseName(path);
  if (IsQelName(name)) {
    const std::wstring stem = name.substr(0, name.rfind(L'.'));
    return stem.empty() ? name + L" files" : stem;
  }
  std::wstring converted = BaseName(ConvertedPath(path));
  // Cuts the ".qel" that ConvertedPath has just appended.
  converted.erase(converted.size() - 4);
  // An unchanged name means no extension came off; the folder would then collide with the archive
  // beside it, hence the suffix.
  return EqualsIgnoreCase(converted, name) ? name + L" files" : converted;
}

}  // namespace shellmenu

std::string StripSlashes(std::string path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

std::string DirOf(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? "." : path.substr(0, sep + 1);
}

std::string ExtractFolder(const std::string& archive) {
  const size_t sep = archive.find_last_of("/\\");
  const std::string folder = sep == std::string::npos ? "./" : archive.substr(0, sep + 1);
  std::string result = folder + plat::Utf8(shellmenu::ExtractFolderName(plat::Wide(archive)));
  if (plat::FileExists(result)) result += " files";
  return result;
}
