/*
 * Converts text between UTF-8 strings and wide strings holding one code point per wchar_t, and
 * overwrites memory that held secrets before it is released or reused.
 */
#include <string.h>

#include "gui/plat.h"

namespace plat {

void SecureZero(void* p, size_t n) {
  // Unlike a plain memset, explicit_bzero is not dropped by the compiler when the buffer is never
  // read again.
  if (p && n) explicit_bzero(p, n);
}

void Wipe(std::string& s) {
  // The bytes past the length may hold an earlier, longer value of the string.
  SecureZero(s.data(), s.capacity());
  // clear() only sets the length to zero, so it has to follow the overwrite, not replace it.
  s.clear();
}

std::wstring Wide(const std::string& s) {
  std::wstring out;
  out.reserve(s.size());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(wchar_t(b));
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t c = 0;
    if (b >= 0xC0 && b <= 0xDF) len = 2, c = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF) len = 3, c = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF7) len = 4, c = b & 0x07;
    // The lead byte gives the length, and the whole sequence must fit in what is left. C3 A9
    // starts with c = 3 and ends as (3 << 6) | 0x29 = 0xE9.
    bool good = len != 0 && n - i >= len;
    for (size_t k = 1; good && k < len; ++k) {
      const unsigned char t = static_cast<unsigned char>(s[i + k]);
      if (t < 0x80 || t > 0xBF) good = false;
      c = (c << 6) | (t & 0x3F);
    }
    if (good) {
      out.push_back(wchar_t(c));
      i += len;
    } else {
      // A bad sequence costs one byte and leaves one U+FFFD, so decoding picks up again at the
      // very next byte: C3 41 becomes U+FFFD and then 'A'.
      out.push_back(wchar_t(0xFFFD));
      ++i;
    }
  }
  return out;
}

std::string Utf8(const std::wstring& w) {
  std::string out;
  out.reserve(w.size());
  for (wchar_t wc : w) {
    const uint32_t c = static_cast<uint32_t>(wc);
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      out.push_back(char(0xC0 | c >> 6));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c <= 0xFFFF) {
      out.push_back(char(0xE0 | c >> 12));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back(char(0xF0 | ((c >> 18) & 0x07)));
      out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace plat
