/*
 * Writes fuzz input to a temporary file for targets that read by path, reads files back whole, and
 * aborts with a message when a check fails; temporary directories left by crashed runs are cleared
 * before any input.
 */
#include "fuzz/FuzzSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/Utf8.h"

// Each target starts by clearing what crashed runs before it left behind.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RemoveStaleTempDirectories();
  return 0;
}

namespace fuzz {

InputFile::InputFile(const uint8_t* data, size_t size, const std::wstring& pattern) : m_File(CreateTempFile(pattern)) {
  if (!m_File) return;
  // If this open fails, m_Written stays false and the object tests false.
  int fd = ::open(Path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return;
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    // A short write loops on; zero or an error stops it with done below size.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  m_Written = ::close(fd) == 0 && done == size;
}

std::string InputFile::Path() const { return WSTR2UTF8(m_File.Path()); }

TempFile NewTempFile(const std::wstring& pattern) { return TempFile(CreateTempFile(pattern)); }

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
  std::abort();
}

}  // namespace fuzz
