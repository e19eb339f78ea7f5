#include "base/Paths.h"

#include <boost/filesystem/operations.hpp>

#include "base/Utf8.h"

namespace fs = boost::filesystem;

fs::path ToFsPath(const std::wstring& path) { return fs::path(WSTR2UTF8(path)); }

std::wstring FromFsPath(const fs::path& path) { return UTF82WSTR(path.native()); }

std::wstring PathFileName(const std::wstring& path) {
  size_t slash = path.find_last_of(L'/');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring PathExtension(const std::wstring& path) {
  std::wstring name = PathFileName(path);
  size_t dot = name.find_last_of(L'.');
  return dot == std::wstring::npos ? std::wstring() : name.substr(dot + 1);
}

std::wstring PathDirectory(const std::wstring& path) {
  size_t slash = path.find_last_of(L'/');
  if (slash == std::wstring::npos) return std::wstring();
  if (slash == 0) return L"/";
  return path.substr(0, slash);
}

bool IsRegularFile(const std::wstring& path) {
  boost::system::error_code ec;
  return fs::is_regular_file(ToFsPath(path), ec);
}
