// The kernel's view interface over the waveform view. Nothing in the
// application calls through it, so every operation does nothing.
#pragma once

#include "Kernel/document/IGraphView.h"

class GraphView;

// Each getter answers with -1, false or an empty value. A kernel caller reading them sees no
// scroll range, no scroll position, no cursor, no zoom and no client area.
class GraphViewController : public IGraphView {
 public:
  GraphViewController() = default;
  // The view pointer is only kept. The default constructor leaves it null, and the two forms
  // behave alike.
  explicit GraphViewController(GraphView* view) : m_pGraphView(view) {}

  void SetScrollRange(int) override {}
  int GetScrollRange() override { return -1; }
  void SetScrollPos(int) override {}
  int GetScrollPos() const override { return -1; }
  void SetScrollThumbSize(int) override {}
  int GetScrollThumbSize() override { return -1; }
  bool ScrollingNow() const override { return false; }
  void SetCursorPos(double) override {}
  double GetCursorPos() const override { return -1.0; }
  void SetCursorBlink(bool) override {}
  double GetZoom() const override { return -1.0; }
  // Both members are -1, as the other getters do for a value that is not there.
  GraphViewSize GetClientSize() const override { return {-1, -1}; }
  void SetDrawData(std::list<GraphSample>*, double, int, int) override {}
  bool Enable(bool) override { return false; }
  void Refresh(bool) override {}
  std::list<int> GetSplitList() override { return {}; }
  void AddSplitByTime(int) override {}
  void ClearSplitList() override {}
  // Returns a reference to a member vector that nothing here fills. The reference stays valid as
  // long as the controller does and always reads as no silence intervals.
  const std::vector<std::pair<int, int>>& GetSilenceIntervals() const override { return m_NoSilenceIntervals; }

 private:
  [[maybe_unused]] GraphView* m_pGraphView = nullptr;  // stored, never read
  std::vector<std::pair<int, int>> m_NoSilenceIntervals;
};
