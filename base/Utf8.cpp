/*
 * Converts between wide strings, which hold one code point per element here, and UTF-8 bytes.
 * Encoding rejects the whole input on any non-scalar value; decoding never fails, replacing each
 * ill-formed part with U+FFFD and continuing.
 */
#include "base/Utf8.h"

static_assert(sizeof(wchar_t) == 4, "wide strings hold UTF-32 here");

std::string WSTR2UTF8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t w : text) {
    const auto c = static_cast<char32_t>(w);
    // A single bad value empties the whole result, so an empty return cannot be told from empty
    // input.
    if (!IsScalarValue(c)) return std::string();
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      // For example, U+1F600 gives F0 9F 98 80.
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Each maximal subpart of an ill-formed sequence becomes one U+FFFD, as the
// Unicode standard recommends.
std::wstring UTF82WSTR(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(static_cast<wchar_t>(b));
      ++i;
      continue;
    }
    int need = 0;
    char32_t c = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1, c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, c = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      // Covers C0, C1, F5 to FF and stray continuation bytes.
      out.push_back(L'\uFFFD');
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= n || p[j] < lo || p[j] > hi) {
        ok = false;
        break;
      }
      c = (c << 6) | (p[j] & 0x3F);
      lo = 0x80, hi = 0xBF;
    }
    out.push_back(ok ? static_cast<wchar_t>(c) : L'\uFFFD');
    // On failure, j stops at the offending byte, so it is decoded afresh: E2 82 41 gives U+FFFD
    // then 'A'.
    i = j;
  }
  return out;
}
