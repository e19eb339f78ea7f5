#include "Kernel/service/ClipBoard.h"

#include "base/Paths.h"
#include "base/TempFiles.h"

void ClipBoard::Push(const std::wstring& path) {
  Clear();
  m_sPath = path;
}

std::wstring ClipBoard::Pop() {
  if (m_sPath.empty()) return std::wstring();
  // The copy keeps the clip's extension: the registry tells its kind as it told the clip's.
  TempFile copy(CreateTempFile(TempPatternLike(L"ZQC%%%%%%%%", m_sPath)));
  if (!copy || !CopyFileContents(m_sPath, copy.Path())) return std::wstring();
  return copy.Release();
}

void ClipBoard::Clear() {
  if (!m_sPath.empty()) RemoveFile(m_sPath);  // a failure leaves the file, silently
  m_sPath.clear();
}
