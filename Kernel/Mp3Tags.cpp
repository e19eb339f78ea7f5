/*
 * Keeps a process-wide temporary directory path and wraps tag calls so that no exception escapes:
 * a throw turns into false, zero or nothing.
 */
#include "Kernel/Mp3Tags.h"

#include "Kernel/platform/TextUtils.h"

namespace {

std::wstring& TempDirPath() {
  static std::wstring path;
  return path;
}

}  // namespace

std::wstring GetTempDirPath() { return TempDirPath(); }

void SetTempDirPath(const std::wstring& path) { TempDirPath() = path; }

bool LinkTag(ID3_Tag& tag, const std::wstring& path, flags_t tagTypes) {
  std::string utf8 = WSTR2UTF8(path);
  // A path that converts to empty UTF-8 is refused before any link.
  if (utf8.empty()) return false;
  try {
    tag.Link(utf8.c_str(), tagTypes);
    return true;
  } catch (...) {
    // A failed link leaves the tag cleared.
    ClearTag(tag);
    return false;
  }
}

flags_t UpdateTag(ID3_Tag& tag, flags_t tagTypes) {
  try {
    return tag.Update(tagTypes);
  } catch (...) {
    return 0;
  }
}

void ClearTag(ID3_Tag& tag) {
  try {
    tag.Clear();
  } catch (...) {
  }
}
