// Helpers of the fuzz targets: the input as a file (every parser here reads
// files by path) and checks that stop the run with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/TempFiles.h"

namespace fuzz {

// The input written to a new file in the private temporary directory,
// removed with the object; `pattern` as for CreateTempFile ("%" random).
class InputFile {
 public:
  InputFile(const uint8_t* data, size_t size, const std::wstring& pattern = L"fuzz%%%%%%%%.bin");
  explicit operator bool() const { return m_Written; }
  const std::wstring& WPath() const { return m_File.Path(); }
  std::string Path() const;

 private:
  TempFile m_File;
  bool m_Written = false;
};

// A new empty temporary file, removed with the object.
TempFile NewTempFile(const std::wstring& pattern = L"fuzz%%%%%%%%.out");

std::vector<uint8_t> ReadFile(const std::string& path);

// Prints what failed and aborts, so the fuzzer keeps the input.
[[noreturn]] void Failed(const char* what, const char* file, int line);

}  // namespace fuzz

#define FUZZ_CHECK(condition) ((condition) ? static_cast<void>(0) : ::fuzz::Failed(#condition, __FILE__, __LINE__))
