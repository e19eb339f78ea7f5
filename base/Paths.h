// Wide-string paths and the file system. Every wide path reaches the file
// system as UTF-8 bytes, never through the C locale's conversion.
#pragma once

#include <boost/filesystem/path.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/Failure.h"

boost::filesystem::path ToFsPath(const std::wstring& path);
std::wstring FromFsPath(const boost::filesystem::path& path);

// The last component of a path ("a.mp3" of "/x/a.mp3").
std::wstring PathFileName(const std::wstring& path);
// Text after the last dot of the last component, without the dot; empty
// when the last component has no dot.
std::wstring PathExtension(const std::wstring& path);
// Everything before the last component, without a trailing separator.
std::wstring PathDirectory(const std::wstring& path);

// A regular file (or a link to one) exists at `path`.
bool IsRegularFile(const std::wstring& path);

// Both paths name one file: the same text, or one file on disk under two
// names (another spelling, a hard link, a symbolic link).
bool SameFile(const std::wstring& a, const std::wstring& b);

// The file that `path` leads to, with every symbolic link on the way
// followed; `path` itself when it leads to nothing that exists. Writing there
// changes the file and leaves a link a link.
std::wstring ResolvedPath(const std::wstring& path);

// What tells the file at a path from one put in its place or changed since:
// its device, inode, size, modification and status-change times, and a hash
// of its bytes for when a time moved (a touch changes no byte).
struct FileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = 0;
  int64_t ModifiedNs = 0;
  int64_t ChangedNs = 0;
  uint64_t ContentHash = 0;
  // Its status-change time lay within a granule of when it was taken: a
  // write in the same granule leaves the times as they were, so only the
  // bytes tell.
  bool Unsure = false;
  bool operator==(const FileIdentity&) const = default;
};

// The hash that FileIdentity keeps of a file's bytes, taken of bytes handed
// to it in the file's order: a writer that hashes what it writes, front to
// back, has the hash IdentityOf finds in the file it wrote.
class ContentHasher {
 public:
  ContentHasher();
  ~ContentHasher();
  ContentHasher(const ContentHasher&) = delete;
  ContentHasher& operator=(const ContentHasher&) = delete;
  void Add(const void* data, size_t size);
  uint64_t Hash() const;
  // How many bytes it was handed.
  uint64_t Bytes() const { return m_nBytes; }

 private:
  struct State;
  std::unique_ptr<State> m_pState;
  uint64_t m_nBytes = 0;
};

// The identity of the file that `path` leads to, its content read once for
// the hash; false when nothing is there or it cannot be read.
bool IdentityOf(const std::wstring& path, FileIdentity& identity);
// The same of the open file `fd`, whatever stands at its path now.
bool IdentityOfOpenFile(int fd, FileIdentity& identity);
// The same of the open file `fd` that was written front to back with the
// bytes `written` hashed, without reading them again. Unsure: the bytes were
// hashed before its times were taken, so the first check reads them.
bool IdentityOfWrittenFile(int fd, const ContentHasher& written, FileIdentity& identity);
// The text of ChangeOnDisk's failure for a file that is there, not as it was.
inline constexpr char kChangedOnDisk[] = "changed on disk";
// Why the file at `path` is not the one that had the identity `was`: it "no
// longer exists" or "changed on disk" (another file in its place, another
// size, or other bytes, whatever its modification time says); none when it
// holds the bytes it held. The bytes are read when a time moved or `was` is
// unsure; an unsure `was` found with its bytes and times by a check more than
// a granule after its status-change time is sure from then on.
Failure ChangeOnDisk(const std::wstring& path, FileIdentity& was);
// The same, but the bytes of an unsure `was` are read only when a time moved,
// and it stays unsure: for an identity just recorded of bytes the caller had
// in hand (a file it wrote), whether another file took its place. A write in
// the granule of its times is left to the next ChangeOnDisk.
Failure ReplacedOnDisk(const std::wstring& path, FileIdentity& was);
