// The kernel's clip slot: at most one clip, a complete audio file that the
// slot owns (replacing the clip or destroying the slot removes it). Every
// Pop hands out a fresh copy, so a clip can be pasted again and again.
#pragma once

#include <string>

class ClipBoard {
 public:
  ClipBoard() = default;
  ~ClipBoard() { Clear(); }
  ClipBoard(const ClipBoard&) = delete;
  ClipBoard& operator=(const ClipBoard&) = delete;

  bool CanPop() const { return !m_sPath.empty(); }
  // The file at `path` becomes the clip; the previous one is removed.
  void Push(const std::wstring& path);
  // A new temporary copy of the clip, which the caller then owns; "" when
  // there is no clip or the copy failed. The slot keeps its clip.
  std::wstring Pop();
  void Clear();

 private:
  std::wstring m_sPath;
};
