/*
 * Tests the conversions between std::wstring, QString and UTF-8, pairwise byte swapping, the
 * application path helpers, case-insensitive name comparison and the message hook. The wide
 * strings hold whole code points, so characters above U+FFFF become surrogate pairs only on the
 * QString side.
 */
#include <gtest/gtest.h>

#include <QString>
#include <boost/filesystem/operations.hpp>

#include "platform/QtStrings.h"
#include "platform/TextUtils.h"
#include "base/Paths.h"
#include "tests/support/TestSupport.h"

TEST(TextUtils, SupplementaryCharactersSurviveBothWays) {
  std::wstring text;
  for (int i = 0; i < 250; ++i) text.push_back(static_cast<wchar_t>(L'a' + i % 26));
  // Two of the 250 characters become supplementary code points, so QString's UTF-16 needs one
  // extra unit for each.
  text[99] = static_cast<wchar_t>(0x1F3B5);
  text[100] = static_cast<wchar_t>(0x10FFFF);

  QString q = WSTR2NSSTR(text);
  EXPECT_EQ(q.size(), 252);  // two characters above U+FFFF take two units each
  EXPECT_EQ(NSSTR2WSTR(q), text);

  std::wstring three = {static_cast<wchar_t>(0x1D11E), L'x', static_cast<wchar_t>(0x20000),
                        static_cast<wchar_t>(0x1F600)};
  // Three of the four characters lie above U+FFFF, so the UTF-16 length is 4 + 3 = 7.
  EXPECT_EQ(WSTR2NSSTR(three).size(), static_cast<qsizetype>(three.size() + 3));
  EXPECT_EQ(NSSTR2WSTR(WSTR2NSSTR(three)), three);
}

TEST(TextUtils, Utf8) {
  EXPECT_EQ(WSTR2UTF8(L"\u00E9"), "\xC3\xA9");
  EXPECT_EQ(UTF82WSTR("\xC3\xA9\xF0\x9F\x8E\xB5"), std::wstring(L"\u00E9") + static_cast<wchar_t>(0x1F3B5));
  EXPECT_EQ(WSTR2UTF8(L""), "");
  EXPECT_TRUE(NSSTR2WSTR(QString()).empty());
}

TEST(TextUtils, InvalidCodePointsGiveNothing) {
  // Surrogate code points and 0x110000 are not valid scalar values. The whole conversion yields a
  // null QString and an empty UTF-8 string instead of a partial "ab".
  for (wchar_t bad : {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0xDFFF), static_cast<wchar_t>(0x110000)}) {
    std::wstring text = L"ab";
    text.push_back(bad);
    EXPECT_TRUE(WSTR2NSSTR(text).isNull());
    EXPECT_EQ(WSTR2UTF8(text), "");
  }
}

TEST(TextUtils, ByteSwapAndStubs) {
  // The bytes are swapped in pairs in place, and an odd trailing byte stays as it is. The result 1
  // 2 3 4 5 becomes 2 1 4 3 5, and the call returns the length.
  char bytes[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(BigEndianToLittle(bytes, 5), 5);
  EXPECT_EQ(std::string(bytes, 5), std::string("\x02\x01\x04\x03\x05", 5));
  // The program's own files live beside it in the build tree.
  EXPECT_EQ(GetAppFolder(), FromFsPath(boost::filesystem::read_symlink("/proc/self/exe").parent_path()));
  // The user data folder and the executable path come back empty.
  EXPECT_TRUE(GetUserDataDir().empty());
  EXPECT_TRUE(GetExecutablePath().empty());
}

TEST(TextUtils, CaseInsensitiveNames) {
  EXPECT_TRUE(WStrIEquals(L"MP3", L"mp3"));
  // Case folding covers accented letters as well as ASCII.
  EXPECT_TRUE(WStrIEquals(L"\u00C9t\u00E9.M4A", L"\u00E9t\u00C9.m4a"));
  EXPECT_FALSE(WStrIEquals(L"mp3", L"mp4"));
}

TEST(TextUtils, MessagesGoThroughTheHook) {
  // While the recorder is in scope it collects the text passed to ZQMessageBox, one entry per
  // call.
  testsupport::MessageRecorder recorder;
  ZQMessageBox(L"Unable to open file: a.mp3");
  ASSERT_EQ(recorder.Messages().size(), 1u);
  EXPECT_EQ(recorder.Messages()[0], L"Unable to open file: a.mp3");
}
