/*
 * Whole-buffer reads and writes loop over the system calls until every byte is done, retrying
 * after a signal interruption and failing on an error or a zero result; HeldFile keeps one
 * read-only descriptor and names it through /proc/self/fd.
 */
#include "base/FileIo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// `offset` < 0 writes at the descriptor's position.
bool WriteLoop(int fd, const void* data, size_t size, int64_t offset) {
  auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = offset < 0 ? ::write(fd, p, size) : ::pwrite(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A zero return counts as failure, so a stalled write or a read past end of file ends the loop
    // instead of spinning.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    if (offset >= 0) offset += n;
  }
  return true;
}

}  // namespace

bool WriteAll(int fd, const void* data, size_t size) { return WriteLoop(fd, data, size, -1); }

bool WriteAllAt(int fd, const void* data, size_t size, uint64_t offset) {
  return WriteLoop(fd, data, size, static_cast<int64_t>(offset));
}

bool ReadAllAt(int fd, void* data, size_t size, uint64_t offset) {
  auto* p = static_cast<unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool HeldFile::Open(const std::string& path) {
  // Closing first keeps a second Open from leaking the descriptor held before.
  Close();
  m_Fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return m_Fd >= 0;
}

void HeldFile::Close() {
  if (m_Fd >= 0) ::close(m_Fd);
  m_Fd = -1;
}

std::string HeldFile::ReadPath() const { return m_Fd < 0 ? std::string() : "/proc/self/fd/" + std::to_string(m_Fd); }
