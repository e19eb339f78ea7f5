// The view as the kernel's graph logic would drive it. Every document's
// GraphController stores one; the shell hands it an adapter that does nothing.
#pragma once

#include <list>
#include <utility>
#include <vector>

#include "Kernel/document/AudioTypes.h"

struct GraphViewSize {
  int Width = 0;
  int Height = 0;
};

class IGraphView {
 public:
  virtual ~IGraphView() = default;
  virtual void SetScrollRange(int ms) = 0;
  virtual int GetScrollRange() = 0;
  virtual void SetScrollPos(int ms) = 0;
  virtual int GetScrollPos() const = 0;
  virtual void SetScrollThumbSize(int ms) = 0;
  virtual int GetScrollThumbSize() = 0;
  virtual bool ScrollingNow() const = 0;
  virtual void SetCursorPos(double ms) = 0;
  virtual double GetCursorPos() const = 0;
  virtual void SetCursorBlink(bool blink) = 0;
  virtual double GetZoom() const = 0;
  virtual GraphViewSize GetClientSize() const = 0;
  // The list stays the caller's.
  virtual void SetDrawData(std::list<GraphSample>* data, double zoom, int start, int end) = 0;
  virtual bool Enable(bool enable) = 0;
  virtual void Refresh(bool eraseBackground) = 0;
  virtual std::list<int> GetSplitList() = 0;
  virtual void AddSplitByTime(int ms) = 0;
  virtual void ClearSplitList() = 0;
  virtual const std::vector<std::pair<int, int>>& GetSilenceIntervals() const = 0;
};
