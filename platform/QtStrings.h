// Conversions between the kernel's wide strings (UTF-32) and Qt's strings.
// Only the shell and platform/ include this header.
#pragma once

#include <QString>
#include <string>

// The Qt string as UTF-32, one wide character per Unicode character.
std::wstring NSSTR2WSTR(const QString& text);
// A Qt string holding exactly the characters of `text`; a null QString when
// `text` holds a value that is not a Unicode scalar value.
QString WSTR2NSSTR(const std::wstring& text);
