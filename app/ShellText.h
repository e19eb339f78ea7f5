// Texts the window builds for the user.
#pragma once

#include <string>

// `format` with its "%s" replaced by `text` ("Unable to open file: %s").
inline std::wstring FormatMessage(const std::wstring& format, const std::wstring& text) {
  std::wstring message = format;
  const size_t slot = message.find(L"%s");
  if (slot != std::wstring::npos) message.replace(slot, 2, text);
  return message;
}
