#include "base/Paths.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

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

bool SameFile(const std::wstring& a, const std::wstring& b) {
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  boost::system::error_code ec;
  return fs::equivalent(ToFsPath(a), ToFsPath(b), ec) && !ec;
}

std::wstring ResolvedPath(const std::wstring& path) {
  if (path.empty()) return path;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(WSTR2UTF8(path).c_str(), nullptr), &std::free);
  return real ? UTF82WSTR(real.get()) : path;
}

bool IdentityOf(const std::wstring& path, FileIdentity& identity) {
  struct stat st;
  if (path.empty() || ::stat(WSTR2UTF8(path).c_str(), &st) != 0) return false;
  identity.Device = st.st_dev;
  identity.Inode = st.st_ino;
  identity.Size = st.st_size;
  identity.ModifiedNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

Failure ChangeOnDisk(const std::wstring& path, const FileIdentity& was) {
  FileIdentity now;
  if (!IdentityOf(path, now)) return Failure(Failure::Kind::ReadWrite, "no longer exists");
  if (now != was) return Failure(Failure::Kind::ReadWrite, "changed on disk");
  return Failure();
}
