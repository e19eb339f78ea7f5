#include "base/Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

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

namespace {

void FromStat(const struct stat& st, FileIdentity& identity) {
  identity.Device = st.st_dev;
  identity.Inode = st.st_ino;
  identity.Size = st.st_size;
  identity.ModifiedNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  identity.ChangedNs = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
}

int64_t NowNs() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// How much later a write may come and still be stamped with a file's time:
// a time without a fraction of a second comes from a file system that keeps
// whole seconds (FAT two); others stamp writes with the kernel's clock tick.
int64_t GranuleNs(int64_t timeNs) { return timeNs % 1000000000 == 0 ? 2000000000 : 10000000; }

// A write at or after `nowNs` may leave the times of `identity` as they are.
// Every write stamps the status-change time with the kernel's clock, which no
// program sets (a modification time can be anything, in the future too): it
// alone tells.
bool HasRecentTime(const FileIdentity& identity, int64_t nowNs) {
  return identity.ChangedNs >= nowNs - GranuleNs(identity.ChangedNs);
}

bool StatOf(const std::wstring& path, FileIdentity& identity) {
  struct stat st;
  if (path.empty() || ::stat(WSTR2UTF8(path).c_str(), &st) != 0) return false;
  FromStat(st, identity);
  return true;
}

// A hash of the bytes of the open file `fd` from its start; false when it
// cannot be read whole.
bool ContentHashOf(int fd, uint64_t& hash) {
  ContentHasher hasher;
  std::vector<unsigned char> block(1 << 20);
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, block.data(), block.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    at += n;
    hasher.Add(block.data(), static_cast<size_t>(n));
  }
  hash = hasher.Hash();
  return true;
}

bool ContentHashOf(const std::wstring& path, uint64_t& hash) {
  const int fd = ::open(WSTR2UTF8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ContentHashOf(fd, hash);
  ::close(fd);
  return ok;
}

}  // namespace

// XXH3-64 of all the bytes, in one pass or in pieces alike.
struct ContentHasher::State {
  XXH3_state_t xxh;
};

ContentHasher::ContentHasher() : m_pState(std::make_unique<State>()) { XXH3_64bits_reset(&m_pState->xxh); }

ContentHasher::~ContentHasher() = default;

void ContentHasher::Add(const void* data, size_t size) {
  XXH3_64bits_update(&m_pState->xxh, data, size);
  m_nBytes += size;
}

uint64_t ContentHasher::Hash() const { return XXH3_64bits_digest(&m_pState->xxh); }

bool IdentityOf(const std::wstring& path, FileIdentity& identity) {
  if (path.empty()) return false;
  const int fd = ::open(WSTR2UTF8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = IdentityOfOpenFile(fd, identity);
  ::close(fd);
  return ok;
}

bool IdentityOfOpenFile(int fd, FileIdentity& identity) {
  // The times are taken before the bytes: a change while they are read moves
  // them, unless it falls in their granule. The clock is read before both.
  const int64_t takenNs = NowNs();
  struct stat st;
  FileIdentity taken;
  if (::fstat(fd, &st) != 0) return false;
  FromStat(st, taken);
  taken.Unsure = HasRecentTime(taken, takenNs);
  if (!ContentHashOf(fd, taken.ContentHash)) return false;
  identity = taken;
  return true;
}

bool IdentityOfWrittenFile(int fd, const ContentHasher& written, FileIdentity& identity) {
  struct stat st;
  FileIdentity taken;
  if (::fstat(fd, &st) != 0) return false;
  FromStat(st, taken);
  // A write after the hashed bytes and before the times were taken would
  // move no time that is recorded: the first check a granule later reads
  // the bytes once, as it does after a recent time.
  taken.Unsure = true;
  taken.ContentHash = written.Hash();
  identity = taken;
  return true;
}

namespace {

// ChangeOnDisk, and ReplacedOnDisk without `readUnsure`.
Failure ChangeOnDisk(const std::wstring& path, FileIdentity& was, bool readUnsure) {
  const int64_t checkedNs = NowNs();
  FileIdentity now;
  if (!StatOf(path, now)) return Failure(Failure::Kind::ReadWrite, "no longer exists");
  const Failure changed(Failure::Kind::ReadWrite, kChangedOnDisk);
  if (now.Device != was.Device || now.Inode != was.Inode || now.Size != was.Size) return changed;
  // Any write stamps the status-change time, and no program can set it back
  // (a modification time can be): while neither time moved, no byte did,
  // unless a write fell in the granule of the status-change time taken.
  const bool sameTimes = now.ModifiedNs == was.ModifiedNs && now.ChangedNs == was.ChangedNs;
  if (sameTimes && (!was.Unsure || !readUnsure)) return Failure();
  // A touch, a chmod or a new link moves a time and changes no byte: the bytes tell.
  if (!ContentHashOf(path, now.ContentHash) || now.ContentHash != was.ContentHash) return changed;
  // The bytes it had, its status-change time a granule past: a write from now on moves it.
  if (sameTimes && !HasRecentTime(now, checkedNs)) was.Unsure = false;
  return Failure();
}

}  // namespace

Failure ChangeOnDisk(const std::wstring& path, FileIdentity& was) { return ChangeOnDisk(path, was, true); }

Failure ReplacedOnDisk(const std::wstring& path, FileIdentity& was) { return ChangeOnDisk(path, was, false); }
