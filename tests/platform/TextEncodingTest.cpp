/*
 * Checks DecodeText for each ID3 text encoding, including byte order taken from a UTF-16 byte
 * order mark, surrogate pairs, stopping at a NUL and U+FFFD for undecodable input. It also checks
 * ID3TextEncoding's mapping from encoding numbers and EncodeText, which fails on characters the
 * target encoding cannot hold.
 */
#include <gtest/gtest.h>

#include "platform/TextEncoding.h"

namespace {

// name is only streamed into the failure message so a failing case can be identified.
struct DecodeCase {
  const char* name;
  std::string bytes;
  TextEncoding encoding;
  std::wstring expected;
};

}  // namespace

TEST(TextEncoding, DecodesEachId3Encoding) {
  // Cases whose bytes contain zeros build the string with an explicit length, because the const
  // char* constructor would stop at the first zero byte.
  const DecodeCase cases[] = {
      {"cp1251 cyrillic", "\xCF\xF0\xE8\xE2\xE5\xF2", TextEncoding::CP1251, L"\u041F\u0440\u0438\u0432\u0435\u0442"},
      {"utf16 with LE bom", std::string("\xFF\xFE\x41\x00\xE9\x00", 6), TextEncoding::UTF16, L"A\u00E9"},
      {"utf16 with BE bom", std::string("\xFE\xFF\x00\x41\x00\xE9", 6), TextEncoding::UTF16, L"A\u00E9"},
      {"utf16be surrogate pair", std::string("\xD8\x3C\xDF\xB5", 4), TextEncoding::UTF16BE,
       std::wstring(1, static_cast<wchar_t>(0x1F3B5))},
      {"utf8", "\xC3\xA9t\xC3\xA9", TextEncoding::UTF8, L"\u00E9t\u00E9"},
      {"stops at NUL", std::string("ab\0cd", 5), TextEncoding::UTF8, L"ab"},
      {"bad utf8 byte replaced",
       "a\xFF"
       "b",
       TextEncoding::UTF8, L"a\uFFFDb"},
      {"lone utf16 surrogate replaced", std::string("\x00\x41\xDC\x00\x00\x42", 6), TextEncoding::UTF16BE, L"A\uFFFDB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeText(c.bytes.data(), c.bytes.size(), c.encoding), c.expected) << c.name;
  }
  // A null pointer with length zero decodes to an empty string.
  EXPECT_EQ(DecodeText(nullptr, 0, TextEncoding::UTF8), L"");
}

// ID3 encoding byte 0 maps to CP1251 here; the other numbers map to the two UTF-16 forms and
// UTF-8.
TEST(TextEncoding, Id3EncodingNumbers) {
  EXPECT_EQ(ID3TextEncoding(0), TextEncoding::CP1251);
  EXPECT_EQ(ID3TextEncoding(1), TextEncoding::UTF16);
  EXPECT_EQ(ID3TextEncoding(2), TextEncoding::UTF16BE);
  EXPECT_EQ(ID3TextEncoding(3), TextEncoding::UTF8);
}

TEST(TextEncoding, EncodesAndRefusesUnrepresentable) {
  std::string out;
  ASSERT_TRUE(EncodeText(L"\u041F\u0440", TextEncoding::CP1251, out));
  EXPECT_EQ(out, "\xCF\xF0");
  ASSERT_TRUE(EncodeText(L"A", TextEncoding::UTF16BE, out));
  EXPECT_EQ(out, std::string("\x00\x41", 2));
  ASSERT_TRUE(EncodeText(L"A", TextEncoding::UTF16, out));
  EXPECT_EQ(out, std::string("\xFE\xFF\x00\x41", 4));
  // A failed encode leaves out empty, not holding the previous call's BOM-prefixed result.
  EXPECT_FALSE(EncodeText(L"\u65E5\u672C", TextEncoding::CP1251, out));
  EXPECT_TRUE(out.empty());
}
