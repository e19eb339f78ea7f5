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
#include <streambuf>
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

// Writes a new file front to back through `fd`, hashing what it writes (the
// hash FileIdentity keeps), and asks the system every few megabytes to start
// putting what came on disk, so that the flush after the last byte has
// little left to wait for. The request is a hint: a failure to write shows
// in that flush.
class FrontToBack {
 public:
  static constexpr uint64_t kWritebackBytes = 8 << 20;
  explicit FrontToBack(int fd) : m_Fd(fd) {}
  bool Write(const void* data, size_t size) {
    if (!WriteAll(m_Fd, data, size)) return false;
    m_Hash.Add(data, size);
    if (m_Hash.Bytes() - m_nStarted >= kWritebackBytes) {
      ::sync_file_range(m_Fd, static_cast<off_t>(m_nStarted), static_cast<off_t>(m_Hash.Bytes() - m_nStarted),
                        SYNC_FILE_RANGE_WRITE);
      m_nStarted = m_Hash.Bytes();
    }
    return true;
  }
  const ContentHasher& Hash() const { return m_Hash; }

 private:
  int m_Fd;
  ContentHasher m_Hash;
  uint64_t m_nStarted = 0;  // bytes whose writing to disk was asked for
};

// Copies every byte of `in` to `out`, through `writer` (on `out`) when
// given; false on a read or write error.
bool CopyFd(int in, int out, off_t& copied, FrontToBack* writer = nullptr) {
  std::vector<char> buffer(1 << 20);
  copied = 0;
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    const size_t got = static_cast<size_t>(n);
    if (!(writer ? writer->Write(buffer.data(), got) : WriteAll(out, buffer.data(), got))) return false;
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
// place: whatever stands at the path by now is not what is recorded. Its
// hash is that of `written`, the bytes as they were written, when given;
// else its bytes are read. One that cannot be taken is recorded as none,
// which no file matches: a later save over it is refused, not let through.
void RecordPlaced(int fd, FileIdentity* placed, const ContentHasher* written = nullptr) {
  if (!placed) return;
  if (!(written ? IdentityOfWrittenFile(fd, *written, *placed) : IdentityOfOpenFile(fd, *placed)))
    *placed = FileIdentity{};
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

namespace {

// ReplaceFileWithCopy, and when `expected` is given, the hash of what the
// file at `source` was written with: a copy of other bytes is not put in place.
bool CopyOver(const std::wstring& source, const std::wstring& path, const MayReplace& mayReplace, FileIdentity* placed,
              const ContentHasher* expected) {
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
  FrontToBack writer(out);
  bool ok = ::fchmod(out, mode) == 0 && CopyFd(in, out, copied, &writer) && ::fstat(in, &inStat) == 0 &&
            inStat.st_size == copied && ::fsync(out) == 0;
  if (ok && expected) ok = expected->Bytes() == writer.Hash().Bytes() && expected->Hash() == writer.Hash().Hash();
  ok = (::close(out) == 0) && ok;
  ::close(in);
  // Held across the rename for the identity of the file put in place.
  const int written = placed && ok ? ::open(buf.data(), O_RDONLY | O_CLOEXEC) : -1;
  if (placed && written < 0) ok = false;
  if (ok && mayReplace) ok = mayReplace();
  if (ok) ok = ::rename(buf.data(), targetPath.c_str()) == 0;
  if (!ok) ::unlink(buf.data());
  if (ok) RecordPlaced(written, placed, &writer.Hash());
  if (written >= 0) ::close(written);
  return ok;
}

// MoveFileOver of the file at `source`, open at `fd`, to `target`, which
// leads through no symbolic link; `written` as for CopyOver, and it gives
// the hash of the file put in place, whose bytes are then not read.
bool MoveOpenFileOver(int fd, const std::wstring& source, const std::wstring& target, const MayReplace& mayReplace,
                      FileIdentity* placed, const ContentHasher* written) {
  const std::string from = WSTR2UTF8(source);
  const std::string to = WSTR2UTF8(target);
  if (from.empty() || to.empty()) return false;
  // A temporary file's own permissions are private.
  const bool ok = ::fsync(fd) == 0 && ::fchmod(fd, ModeFor(to)) == 0 && (!mayReplace || mayReplace());
  const bool renamed = ok && ::rename(from.c_str(), to.c_str()) == 0;
  const int error = errno;
  if (renamed) RecordPlaced(fd, placed, written);
  if (renamed) return true;
  if (!ok || error != EXDEV) return false;
  // The copy takes a while: asked again before its rename.
  if (!CopyOver(source, target, mayReplace, placed, written)) return false;
  RemoveFile(source);
  return true;
}

}  // namespace

bool ReplaceFileWithCopy(const std::wstring& source, const std::wstring& path, const MayReplace& mayReplace,
                         FileIdentity* placed) {
  return CopyOver(source, path, mayReplace, placed, nullptr);
}

bool MoveFileOver(const std::wstring& source, const std::wstring& path, const MayReplace& mayReplace,
                  FileIdentity* placed) {
  // Held across the rename for the identity of the file put in place.
  const int fd = ::open(WSTR2UTF8(source).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool moved = MoveOpenFileOver(fd, source, ResolvedPath(path), mayReplace, placed, nullptr);
  ::close(fd);
  return moved;
}

// The put area of WrittenFile's stream, written out through a FrontToBack.
class WrittenFile::Buffer : public std::streambuf {
 public:
  static constexpr size_t kSize = 1 << 20;
  explicit Buffer(int fd) : m_Writer(fd), m_Bytes(kSize) { Empty(); }
  // False when a write failed; what was put after that is lost.
  bool WriteOut() {
    const size_t n = static_cast<size_t>(pptr() - pbase());
    if (!m_bFailed && n > 0) m_bFailed = !m_Writer.Write(pbase(), n);
    Empty();
    return !m_bFailed;
  }
  const ContentHasher& Hash() const { return m_Writer.Hash(); }

 protected:
  int_type overflow(int_type c) override {
    if (!WriteOut()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }
  int sync() override { return WriteOut() ? 0 : -1; }
  // Only tellp(): the bytes given so far.
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
    if (off != 0 || dir != std::ios_base::cur || !(which & std::ios_base::out) || m_bFailed)
      return pos_type(off_type(-1));
    return pos_type(static_cast<off_type>(m_Writer.Hash().Bytes() + static_cast<uint64_t>(pptr() - pbase())));
  }

 private:
  void Empty() { setp(m_Bytes.data(), m_Bytes.data() + m_Bytes.size()); }

  FrontToBack m_Writer;
  std::vector<char> m_Bytes;
  bool m_bFailed = false;
};

WrittenFile::WrittenFile(const std::wstring& pattern) : m_File(CreateTempFile(pattern)), m_Stream(nullptr) {
  if (!m_File) return;
  m_Fd = ::open(WSTR2UTF8(m_File.Path()).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (m_Fd < 0) {
    m_File.Remove();
    return;
  }
  m_pBuffer = std::make_unique<Buffer>(m_Fd);
  m_Stream.rdbuf(m_pBuffer.get());
}

WrittenFile::~WrittenFile() {
  m_Stream.rdbuf(nullptr);  // what it holds is not written
  if (m_Fd >= 0) ::close(m_Fd);
}

bool WrittenFile::MoveOver(const std::wstring& path, const MayReplace& mayReplace, FileIdentity* placed) {
  if (m_Fd < 0 || !m_Stream || !m_pBuffer->WriteOut()) return false;
  if (!MoveOpenFileOver(m_Fd, m_File.Path(), ResolvedPath(path), mayReplace, placed, &m_pBuffer->Hash())) return false;
  // In place, or copied there and removed: nothing more is written to it.
  m_File.Release();
  m_Stream.setstate(std::ios::badbit);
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
