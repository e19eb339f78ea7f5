// Temporary files. The system temporary directory is shared between users,
// so every temporary file lives in one private directory (mode 0700) made
// once per process under it, and is created exclusively (mode 0600).
#pragma once

#include <functional>
#include <string>

// The private directory, created on first use; empty when it cannot be made.
std::wstring TempDirectory();

// Creates a new empty file in the private directory from `pattern`, in
// which every '%' becomes a random hexadecimal digit ("ZQG%%%%%%%%.tmp"),
// and returns its path; empty on failure. A name that exists is drawn again.
std::wstring CreateTempFile(const std::wstring& pattern);

// Creates a new empty file named by `format` with its "%d" replaced by the
// first number from 1 whose name is free and not `inUse` ("ZQVN-%d.mp3");
// returns its path, empty on failure.
std::wstring CreateNumberedTempFile(const std::wstring& format,
                                    const std::function<bool(const std::wstring&)>& inUse = {});

// Copies the file at `source` into the existing file at `target`, which it
// truncates first; false when a read or write fails or the sizes differ.
bool CopyFileContents(const std::wstring& source, const std::wstring& target);

// Writes the file at `source` beside `target` and renames it over `target`,
// so `target` is never missing or half written. False leaves `target` as it was.
bool ReplaceFileWithCopy(const std::wstring& source, const std::wstring& target);

// Puts the file at `source` in place of `target` by a rename when both lie on
// one file system (after flushing it to disk, with the target's permissions),
// else as ReplaceFileWithCopy does and removes `source`. False leaves
// `target` as it was.
bool MoveFileOver(const std::wstring& source, const std::wstring& target);

// Removes the file at `path`; true when it is gone afterwards.
bool RemoveFile(const std::wstring& path);
