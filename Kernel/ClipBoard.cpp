/*
 * Keeps one file path as the clipboard's content; Push deletes the file held before, and Pop
 * returns the path of a fresh temporary copy, empty on failure.
 */
#include "Kernel/ClipBoard.h"

#include "base/TempFiles.h"

void ClipBoard::Push(const std::wstring& path) {
  Clear();
  m_sPath = path;
}

std::wstring ClipBoard::Pop() {
  if (m_sPath.empty()) return std::wstring();
  TempFile copy(CreateTempFile(L"ZQC%%%%%%%%.tmp"));
  if (!copy || !CopyFileContents(m_sPath, copy.Path())) return std::wstring();
  return copy.Release();
}

void ClipBoard::Clear() {
  if (!m_sPath.empty()) RemoveFile(m_sPath);  // a failure leaves the file, silently
  m_sPath.clear();
}
