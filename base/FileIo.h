// Reading and writing whole buffers through a file descriptor (read(2),
// write(2) and their positional forms may do part of the work or be
// interrupted by a signal), and a file held open by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Writes `size` bytes at the descriptor's position; false on an error.
bool WriteAll(int fd, const void* data, size_t size);
// Writes `size` bytes at file offset `offset`, the position unchanged.
bool WriteAllAt(int fd, const void* data, size_t size, uint64_t offset);
// Reads `size` bytes at file offset `offset`; false on an error or when the
// file ends first.
bool ReadAllAt(int fd, void* data, size_t size, uint64_t offset);

// A file held open for reading from the moment it was found at a path: its
// bytes stay readable through ReadPath() after the path is given another
// file, as a stream kept open reads them.
class HeldFile {
 public:
  HeldFile() = default;
  ~HeldFile() { Close(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // Holds the file now at `path` (UTF-8), giving up any held before.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return m_Fd >= 0; }
  int Fd() const { return m_Fd; }
  // A path that opens the held file itself, whatever its own path holds now.
  std::string ReadPath() const;

 private:
  int m_Fd = -1;
};
