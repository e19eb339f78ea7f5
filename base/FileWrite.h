// Writing a whole buffer to a file descriptor: write(2) and pwrite(2) may
// take part of it or be interrupted by a signal.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes `size` bytes at the descriptor's position; false on an error.
bool WriteAll(int fd, const void* data, size_t size);
// Writes `size` bytes at file offset `offset`, the position unchanged.
bool WriteAllAt(int fd, const void* data, size_t size, uint64_t offset);
