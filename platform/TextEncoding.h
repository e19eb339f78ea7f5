// Decoding and encoding of tag texts through glibc iconv.
#pragma once

#include <cstddef>
#include <string>

enum class TextEncoding {
  CP1251,   // Windows code page 1251
  UTF16,    // UTF-16 with a byte-order mark (big endian without one)
  UTF16BE,  // UTF-16 big endian
  UTF8,
};

// The text encoding of an ID3v2 text field: 0 is read as code page 1251,
// 1 as UTF-16 with a byte-order mark, 2 as UTF-16 big endian, 3 as UTF-8.
TextEncoding ID3TextEncoding(int id3Encoding);

// Decodes `size` bytes; bytes that cannot be decoded become U+FFFD. The
// text ends at the first NUL character.
std::wstring DecodeText(const void* bytes, size_t size, TextEncoding encoding);

// Encodes `text`; false (and `out` empty) when a character cannot be
// represented in the encoding. UTF16 writes big endian with a byte-order mark.
bool EncodeText(const std::wstring& text, TextEncoding encoding, std::string& out);
