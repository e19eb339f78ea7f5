// Reading and writing whole buffers through a file descriptor: read(2),
// write(2) and their positional forms may do part of the work or be
// interrupted by a signal.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes `size` bytes at the descriptor's position; false on an error.
bool WriteAll(int fd, const void* data, size_t size);
// Writes `size` bytes at file offset `offset`, the position unchanged.
bool WriteAllAt(int fd, const void* data, size_t size, uint64_t offset);
// Reads `size` bytes at file offset `offset`; false on an error or when the
// file ends first.
bool ReadAllAt(int fd, void* data, size_t size, uint64_t offset);
