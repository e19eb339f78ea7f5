// UTF-8 conversion of the program's wide strings (UTF-32 on Linux). Plain
// C++ so that the bottom library can turn paths into bytes without Qt.
#pragma once

#include <string>

// UTF-8 bytes of `text`; empty when `text` holds a value that is not a
// Unicode scalar value (a surrogate half or one above U+10FFFF).
std::string WSTR2UTF8(const std::wstring& text);
// UTF-32 of UTF-8 bytes; malformed sequences become U+FFFD.
std::wstring UTF82WSTR(const std::string& text);

// True for a code point that UTF-8 and UTF-32 may carry.
constexpr bool IsScalarValue(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }
