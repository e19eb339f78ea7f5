#include "base/TempFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/FileIo.h"
#include "base/Paths.h"
#include "base/Utf8.h"

namespace fs = boost::filesystem;

namespace {

// The process's file mode creation mask. Read from /proc rather than by
// setting and restoring it, which would leave other threads a moment with
// no mask at all.
mode_t CurrentUmask() {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (status) {
    char line[256];
    unsigned mask = 0;
    while (std::fgets(line, sizeof line, status)) {
      if (std::sscanf(line, "Umask: %o", &mask) == 1) {
        std::fclose(status);
        return static_cast<mode_t>(mask);
      }
    }
    std::fclose(status);
  }
  return 022;
}

// The permissions of a file put at `path`: those of the file it replaces,
// else those of a new file (not the private 0600 of a temporary one).
mode_t ModeFor(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  return 0666 & ~CurrentUmask();
}

constexpr int kMaxAttempts = 1000;
constexpr char kDirectoryPrefix[] = "tevaro-";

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

std::string SystemTempBase() {
  boost::system::error_code ec;
  std::string base = fs::temp_directory_path(ec).string();
  return ec ? std::string("/tmp") : base;
}

// The pid in a private directory's name "tevaro-<pid>-XXXXXX", or 0 when the
// name is not one.
pid_t PidOfDirectoryName(const char* name) {
  const size_t prefix = sizeof kDirectoryPrefix - 1;
  if (std::strncmp(name, kDirectoryPrefix, prefix) != 0) return 0;
  const char* p = name + prefix;
  long long pid = 0;
  const char* digits = p;
  while (*p >= '0' && *p <= '9' && p - digits < 10) pid = pid * 10 + (*p++ - '0');
  if (p == digits || *p != '-' || std::strlen(p + 1) != 6) return 0;
  if (pid <= 0 || pid > 0x7FFFFFFF) return 0;
  return static_cast<pid_t>(pid);
}

bool ProcessRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Removes everything inside the open directory `fd` without following links;
// false when something stays. Private directories hold only files, so a
// directory inside is gone into only this few levels deep.
bool EmptyDirectory(int fd, int depth) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      int sub = depth > 0 ? ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
      if (sub < 0 || !EmptyDirectory(sub, depth - 1) || ::unlinkat(::dirfd(dir), name, AT_REMOVEDIR) != 0) {
        ok = false;
      }
    } else if (::unlinkat(::dirfd(dir), name, 0) != 0) {
      ok = false;
    }
  }
  ::closedir(dir);
  return ok;
}

// The identity of the file open at `fd`, which a rename has just put in
// place: whatever stands at the path by now is not what is recorded. One
// that cannot be read is recorded as none, which no file matches: a later
// save over it is refused, not let through.
void RecordPlaced(int fd, FileIdentity* placed) {
  if (placed && !IdentityOfOpenFile(fd, *placed)) *placed = FileIdentity{};
}

}  // namespace

std::wstring TempDirectory() {
  std::lock_guard<std::mutex> lock(TempMutex());
  static std::string base;
  static std::string dir;
  std::string currentBase = SystemTempBase();
  struct stat st;
  if (dir.empty() || base != currentBase || ::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != ::geteuid()) {
    // The pid in the name lets a later start tell a dead process's leftovers.
    std::string tmpl = currentBase + "/" + kDirectoryPrefix + std::to_string(::getpid()) + "-XXXXXX";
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

int RemoveStaleTempDirectories(const std::wstring& parent) {
  const std::string base = parent.empty() ? SystemTempBase() : WSTR2UTF8(parent);
  int baseFd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (baseFd < 0) return 0;
  DIR* listing = ::fdopendir(::dup(baseFd));
  if (!listing) {
    ::close(baseFd);
    return 0;
  }
  std::vector<std::string> stale;
  while (dirent* entry = ::readdir(listing)) {
    const pid_t pid = PidOfDirectoryName(entry->d_name);
    if (pid != 0 && pid != ::getpid() && !ProcessRuns(pid)) stale.emplace_back(entry->d_name);
  }
  ::closedir(listing);

  int removed = 0;
  for (const std::string& name : stale) {
    // Opened without following a link, then checked on the open handle, so
    // what is emptied is the directory that was checked.
    int fd = ::openat(baseFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      ::close(fd);
      continue;
    }
    if (EmptyDirectory(fd, 2) && ::unlinkat(baseFd, name.c_str(), AT_REMOVEDIR) == 0) ++removed;
  }
  ::close(baseFd);
  return removed;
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

std::wstring TempPatternLike(const std::wstring& stem, const std::wstring& like) {
  const std::wstring extension = PathExtension(like);
  return stem + (extension.empty() ? std::wstring(L".tmp") : L"." + extension);
}

std::wstring CreateNumberedTempFile(const std::wstring& format, const std::function<bool(const std::wstring&)>& inUse) {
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

bool ReplaceFileWithCopy(const std::wstring& source, const std::wstring& path, const MayReplace& mayReplace,
                         FileIdentity* placed) {
  // Through a symbolic link the file it leads to is replaced; the link stays.
  const std::wstring target = ResolvedPath(path);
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
  // Held across the rename for the identity of the file put in place.
  const int written = placed && ok ? ::open(buf.data(), O_RDONLY | O_CLOEXEC) : -1;
  if (placed && written < 0) ok = false;
  if (ok && mayReplace) ok = mayReplace();
  if (ok) ok = ::rename(buf.data(), targetPath.c_str()) == 0;
  if (!ok) ::unlink(buf.data());
  if (ok) RecordPlaced(written, placed);
  if (written >= 0) ::close(written);
  return ok;
}

bool MoveFileOver(const std::wstring& source, const std::wstring& path, const MayReplace& mayReplace,
                  FileIdentity* placed) {
  const std::wstring target = ResolvedPath(path);
  const std::string from = WSTR2UTF8(source);
  const std::string to = WSTR2UTF8(target);
  if (from.empty() || to.empty()) return false;
  // Held across the rename for the identity of the file put in place.
  int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A temporary file's own permissions are private.
  const bool ok = ::fsync(fd) == 0 && ::fchmod(fd, ModeFor(to)) == 0 && (!mayReplace || mayReplace());
  const bool renamed = ok && ::rename(from.c_str(), to.c_str()) == 0;
  const int error = errno;
  if (renamed) RecordPlaced(fd, placed);
  ::close(fd);
  if (renamed) return true;
  if (!ok || error != EXDEV) return false;
  // The copy takes a while: asked again before its rename.
  if (!ReplaceFileWithCopy(source, target, mayReplace, placed)) return false;
  RemoveFile(source);
  return true;
}

namespace {

// Whether `folder` has `bytes` bytes free for an unprivileged writer.
bool HasRoomFor(const std::string& folder, uint64_t bytes) {
  struct statvfs fs;
  if (::statvfs(folder.c_str(), &fs) != 0) return true;  // nothing shows
  return uint64_t{fs.f_bavail} * fs.f_frsize >= bytes;
}

}  // namespace

Failure WhyNotWritable(const std::wstring& target, uint64_t bytes) {
  const boost::filesystem::path path = ToFsPath(ResolvedPath(target));
  boost::system::error_code ec;
  if (boost::filesystem::is_directory(path, ec)) return Failure(Failure::Kind::ReadWrite, "a folder has its name");
  const std::string folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
  if (::access(folder.c_str(), W_OK) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Failure(Failure::Kind::ReadWrite, "no such folder");
    if (errno == EACCES || errno == EPERM || errno == EROFS)
      return Failure(Failure::Kind::ReadWrite, "read-only folder");
    return Failure(Failure::Kind::ReadWrite, std::strerror(errno));
  }
  if (!HasRoomFor(folder, bytes)) return Failure(Failure::Kind::ReadWrite, "no space left");
  if (!HasRoomFor(WSTR2UTF8(TempDirectory()), bytes))
    return Failure(Failure::Kind::ReadWrite, "no space left in the temporary folder");
  return Failure();
}

bool RemoveFile(const std::wstring& path) {
  std::string p = WSTR2UTF8(path);
  if (p.empty()) return false;
  return ::unlink(p.c_str()) == 0 || errno == ENOENT;
}
