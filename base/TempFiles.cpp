#include "base/TempFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/Paths.h"
#include "base/Utf8.h"

namespace fs = boost::filesystem;

namespace {

// The permissions of the file at `path`, or a new file's where there is none.
mode_t ModeFor(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

constexpr int kMaxAttempts = 1000;

std::mutex& TempMutex() {
  static std::mutex m;
  return m;
}

wchar_t RandomHexDigit() {
  static std::mt19937 engine{std::random_device{}()};
  static const wchar_t digits[] = L"0123456789abcdef";
  return digits[std::uniform_int_distribution<int>(0, 15)(engine)];
}

// Creates `path` exclusively; errno tells why not.
bool CreateExclusive(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies every byte of `in` to `out`; false on a read or write error.
bool CopyFd(int in, int out, off_t& copied) {
  std::vector<char> buffer(1 << 20);
  copied = 0;
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(out, buffer.data(), static_cast<size_t>(n))) return false;
    copied += n;
  }
}

}  // namespace

std::wstring TempDirectory() {
  std::lock_guard<std::mutex> lock(TempMutex());
  static std::string base;
  static std::string dir;
  boost::system::error_code ec;
  std::string currentBase = fs::temp_directory_path(ec).string();
  if (ec) currentBase = "/tmp";
  struct stat st;
  if (dir.empty() || base != currentBase || ::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != ::geteuid()) {
    std::string tmpl = currentBase + "/tevaro-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) return std::wstring();
    dir = buf.data();
    base = currentBase;
    static bool registered = false;
    if (!registered) {
      registered = true;
      // Everything in it is removed by its creator; the folder goes at exit.
      std::atexit([] { ::rmdir(dir.c_str()); });
    }
  }
  return UTF82WSTR(dir);
}

std::wstring CreateTempFile(const std::wstring& pattern) {
  std::wstring dir = TempDirectory();
  if (dir.empty()) return std::wstring();
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    std::wstring name = pattern;
    for (wchar_t& c : name)
      if (c == L'%') c = RandomHexDigit();
    std::wstring path = dir + L"/" + name;
    if (CreateExclusive(WSTR2UTF8(path))) return path;
    if (errno != EEXIST) return std::wstring();
    if (pattern.find(L'%') == std::wstring::npos) return std::wstring();
  }
  return std::wstring();
}

std::wstring CreateNumberedTempFile(const std::wstring& format,
                                    const std::function<bool(const std::wstring&)>& inUse) {
  std::wstring dir = TempDirectory();
  size_t slot = format.find(L"%d");
  if (dir.empty() || slot == std::wstring::npos) return std::wstring();
  for (int n = 1; n <= kMaxAttempts; ++n) {
    std::wstring path = dir + L"/" + format.substr(0, slot) + std::to_wstring(n) + format.substr(slot + 2);
    if (inUse && inUse(path)) continue;
    if (CreateExclusive(WSTR2UTF8(path))) return path;
    if (errno != EEXIST) return std::wstring();
  }
  return std::wstring();
}

bool CopyFileContents(const std::wstring& source, const std::wstring& target) {
  int in = ::open(WSTR2UTF8(source).c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = ::open(WSTR2UTF8(target).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (out < 0) {
    ::close(in);
    return false;
  }
  off_t copied = 0;
  struct stat st;
  bool ok = CopyFd(in, out, copied) && ::fstat(in, &st) == 0 && st.st_size == copied;
  ok = (::close(out) == 0) && ok;
  ::close(in);
  return ok;
}

bool ReplaceFileWithCopy(const std::wstring& source, const std::wstring& target) {
  const std::string targetPath = WSTR2UTF8(target);
  if (targetPath.empty()) return false;
  std::wstring dir = PathDirectory(target);
  std::string tmpl = WSTR2UTF8((dir.empty() ? L"." : dir) + L"/." + PathFileName(target)) + ".tevaro-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');

  int in = ::open(WSTR2UTF8(source).c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = ::mkostemp(buf.data(), O_CLOEXEC);
  if (out < 0) {
    ::close(in);
    return false;
  }
  // The new file keeps the permissions of the one it replaces.
  const mode_t mode = ModeFor(targetPath);
  off_t copied = 0;
  struct stat inStat;
  bool ok = ::fchmod(out, mode) == 0 && CopyFd(in, out, copied) && ::fstat(in, &inStat) == 0 &&
            inStat.st_size == copied && ::fsync(out) == 0;
  ok = (::close(out) == 0) && ok;
  ::close(in);
  if (ok) ok = ::rename(buf.data(), targetPath.c_str()) == 0;
  if (!ok) ::unlink(buf.data());
  return ok;
}

bool MoveFileOver(const std::wstring& source, const std::wstring& target) {
  const std::string from = WSTR2UTF8(source);
  const std::string to = WSTR2UTF8(target);
  if (from.empty() || to.empty()) return false;
  int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A temporary file's own permissions are private.
  bool ok = ::fsync(fd) == 0 && ::fchmod(fd, ModeFor(to)) == 0;
  ::close(fd);
  if (!ok) return false;
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV) return false;
  if (!ReplaceFileWithCopy(source, target)) return false;
  RemoveFile(source);
  return true;
}

bool RemoveFile(const std::wstring& path) {
  std::string p = WSTR2UTF8(path);
  if (p.empty()) return false;
  return ::unlink(p.c_str()) == 0 || errno == ENOENT;
}
