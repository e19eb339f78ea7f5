// Wide-string paths and the file system. Every wide path reaches the file
// system as UTF-8 bytes, never through the C locale's conversion.
#pragma once

#include <boost/filesystem/path.hpp>
#include <string>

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
