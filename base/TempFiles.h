// Temporary files. The system temporary directory is shared between users,
// so every temporary file lives in one private directory (mode 0700) made
// once per process under it, and is created exclusively (mode 0600).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "base/Failure.h"
#include "base/Paths.h"

// The private directory ("tevaro-<pid>-XXXXXX"), created on first use;
// empty when it cannot be made.
std::wstring TempDirectory();

// Removes what a process that died mid-work left behind: every private
// directory of this user under `parent` (the system temporary directory when
// empty) whose process no longer runs, with its files. Symbolic links are
// never followed; anything not named, typed and owned as a private directory
// is left alone. Returns how many directories were removed.
int RemoveStaleTempDirectories(const std::wstring& parent = std::wstring());

// Creates a new empty file in the private directory from `pattern`, in
// which every '%' becomes a random hexadecimal digit ("ZQG%%%%%%%%.tmp"),
// and returns its path; empty on failure. A name that exists is drawn again.
std::wstring CreateTempFile(const std::wstring& pattern);

// A pattern for CreateTempFile: `stem` followed by the extension of `like`
// ("ZQG%%%%%%%%" and "song.mp3" give "ZQG%%%%%%%%.mp3"), or by ".tmp" when it
// has none. A copy named so is told the same kind as the file it copies.
std::wstring TempPatternLike(const std::wstring& stem, const std::wstring& like);

// Creates a new empty file named by `format` with its "%d" replaced by the
// first number from 1 whose name is free and not `inUse` ("ZQVN-%d.mp3");
// returns its path, empty on failure.
std::wstring CreateNumberedTempFile(const std::wstring& format,
                                    const std::function<bool(const std::wstring&)>& inUse = {});

// Copies the file at `source` into the existing file at `target`, which it
// truncates first; false when a read or write fails or the sizes differ.
bool CopyFileContents(const std::wstring& source, const std::wstring& target);

// Asked immediately before a rename replaces a file: false leaves it as it is
// (it changed while the new one was written, say).
using MayReplace = std::function<bool()>;

// Writes the file at `source` beside `target` and renames it over `target`,
// so `target` is never missing or half written. False leaves `target` as it was.
// A `target` that is a symbolic link stays one: the file it leads to is replaced.
// `placed`, when given, gets the identity of the file renamed into place,
// its hash taken of the bytes as they were copied (none is read back).
bool ReplaceFileWithCopy(const std::wstring& source, const std::wstring& target, const MayReplace& mayReplace = {},
                         FileIdentity* placed = nullptr);

// Puts the file at `source` in place of `target` by a rename when both lie on
// one file system (after flushing it to disk, with the target's permissions,
// or a new file's when there is no target), else as ReplaceFileWithCopy does
// and removes `source`. False leaves `target` as it was. Through a symbolic
// link, and with `placed`, as ReplaceFileWithCopy.
bool MoveFileOver(const std::wstring& source, const std::wstring& target, const MayReplace& mayReplace = {},
                  FileIdentity* placed = nullptr);

// Why a file of `bytes` bytes cannot be written at `target` by the calls
// above, as far as the file system shows now: its folder missing or
// read-only, a folder in its place, or too little space there or in the
// temporary directory. None when nothing shows.
Failure WhyNotWritable(const std::wstring& target, uint64_t bytes);

// Removes the file at `path`; true when it is gone afterwards.
bool RemoveFile(const std::wstring& path);

// A temporary file that removes itself when it goes out of scope, unless it
// has been released: the owner of every temporary file on every exit path.
//   TempFile work(CreateTempFile(L"ZQG%%%%%%%%.tmp"));
//   if (!work || !CopyFileContents(path, work.Path())) return error;  // removed
//   ...
//   if (!MoveFileOver(work.Path(), path)) return error;               // removed
//   work.Release();                                                    // moved into place
class TempFile {
 public:
  TempFile() = default;
  explicit TempFile(std::wstring path) : m_Path(std::move(path)) {}
  ~TempFile() { Remove(); }
  TempFile(TempFile&& other) noexcept : m_Path(std::move(other.m_Path)) { other.m_Path.clear(); }
  TempFile& operator=(TempFile&& other) noexcept {
    if (this != &other) {
      Remove();
      m_Path = std::move(other.m_Path);
      other.m_Path.clear();
    }
    return *this;
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::wstring& Path() const { return m_Path; }
  explicit operator bool() const { return !m_Path.empty(); }
  // Keeps the file (it has been renamed into place or handed on).
  std::wstring Release() {
    std::wstring path = std::move(m_Path);
    m_Path.clear();
    return path;
  }
  // Removes the file now; true when it is gone.
  bool Remove() {
    if (m_Path.empty()) return true;
    const bool gone = RemoveFile(m_Path);
    m_Path.clear();
    return gone;
  }

 private:
  std::wstring m_Path;
};

// A new file in the private temporary directory, written once front to back
// through Stream(), then put in place of another by MoveOver: the one pass
// of a save. The hash that FileIdentity keeps of its bytes is taken as they
// are written, and the system is asked to start putting them on disk as they
// come, so the flush before the rename has little left to wait for and the
// identity of the file put in place needs none of them read back. Removed
// with the object unless it was put in place.
//   WrittenFile out(L"ZQG%%%%%%%%.mp3");
//   if (!out) return error;
//   out.Stream().write(bytes, n);                                   // every byte, in order
//   if (!out.MoveOver(target, mayReplace, &placed)) return error;   // removed
class WrittenFile {
 public:
  explicit WrittenFile(const std::wstring& pattern);
  ~WrittenFile();
  WrittenFile(const WrittenFile&) = delete;
  WrittenFile& operator=(const WrittenFile&) = delete;

  // Created and open for writing.
  explicit operator bool() const { return m_Fd >= 0; }
  const std::wstring& Path() const { return m_File.Path(); }
  // Buffered; it fails (badbit) when a write fails. tellp() tells how many
  // bytes were given to it.
  std::ostream& Stream() { return m_Stream; }
  // Writes out what Stream() holds and puts the file in place of `target` as
  // MoveFileOver does: flushed to disk, asked `mayReplace` right before the
  // rename, across file systems through a copy beside `target`. False when a
  // write failed or it was not put there, which leaves `target` as it was.
  // `placed`, as for MoveFileOver, gets the identity of the file put there.
  bool MoveOver(const std::wstring& target, const MayReplace& mayReplace = {}, FileIdentity* placed = nullptr);

 private:
  class Buffer;
  TempFile m_File;
  int m_Fd = -1;
  std::unique_ptr<Buffer> m_pBuffer;
  std::ostream m_Stream;
};
