// What the application keeps about a document beside its audio: the gain
// envelope, the platform undo manager for gain steps and the view state the
// shell saves when it leaves the document. It also carries the logic of a
// waveform view that the kernel drives through IGraphView: scrolling, the
// zoom ladder, a column cache that grows at its edges, a play cursor that
// the view follows, split marks and silence intervals.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Kernel/document/AudioTypes.h"
#include "base/Multiplicator.h"

class AudioFile;
class IGraphView;
class QUndoStack;
class UndoStackHolder;

class GraphController {
 public:
  enum StateFlag : unsigned { SF_INITIALIZED = 1u << 1 };
  // Milliseconds per pixel, finest first.
  static constexpr double m_dZooms[13] = {1, 2, 5, 10, 20, 30, 100, 200, 400, 800, 1600, 3200, 6400};
  // Blocks the calling thread between two steps of the smooth scroll.
  using Wait = std::function<void(int ms)>;

  explicit GraphController(AudioFile* document);
  ~GraphController();
  GraphController(const GraphController&) = delete;
  GraphController& operator=(const GraphController&) = delete;

  void Init(IGraphView* view);
  void SetZoom(double msPerPixel) { m_dZoom = msPerPixel; }
  double GetZoom() const { return m_dZoom; }
  void SetScrollPos(double pos) { m_dScrollPos = pos; }
  double GetScrollPos() const { return m_dScrollPos; }
  void SetLastCursorPos(int ms) { m_nLastCursorPos = ms; }
  int GetLastCursorPos() const { return m_nLastCursorPos; }
  void SetSelection(const std::pair<int, int>& selection) { m_Selection = selection; }
  std::pair<int, int> GetSelection() const { return m_Selection; }
  void SetFrameWidth(int pixels) { m_nFrameWidth = pixels; }
  int GetFrameWidth() const { return m_nFrameWidth; }
  Multiplicator* GetMultiplicator() { return &m_Multiplicator; }
  // The document's undo stack for gain changes.
  QUndoStack* GetUndoManager() const;
  AudioFile* GetAudioFile() const { return m_pAudioFile; }

  void SetFlag(StateFlag flag) { m_nState |= flag; }
  void UnSetFlag(StateFlag flag) {
    if (m_nState & flag) m_nState ^= flag;
  }
  unsigned GetState() const { return m_nState; }

  void EnableCursor(bool enable) { m_bCursorEnabled = enable; }
  void EnableSelection(bool enable) { m_bSelectionEnabled = enable; }
  void EnableSplits(bool enable) { m_bSplitsEnabled = enable; }
  void EnableMenu(bool enable) { m_bMenuEnabled = enable; }
  bool IsCursorEnabled() const { return m_bCursorEnabled; }
  bool IsSelectionEnabled() const { return m_bSelectionEnabled; }
  bool IsSplitsEnabled() const { return m_bSplitsEnabled; }
  bool IsMenuEnabled() const { return m_bMenuEnabled; }

  std::vector<std::pair<int, int>> GetSilenceIntervals() const { return m_SilenceIntervals; }
  void SetSilenceIntervals(const std::vector<std::pair<int, int>>& intervals) { m_SilenceIntervals = intervals; }
  void ClearSilenceIntervals() { m_SilenceIntervals.clear(); }
  std::list<int> GetSplitList() const { return m_SplitList; }
  void SetSplitList(const std::list<int>& marks) { m_SplitList = marks; }

  // Everything below talks to the stored view and does nothing (false, -1,
  // an empty list) without one.
  // The view's cursor in whole milliseconds.
  int GetCursorPos() const;
  void SetCursorPos(int ms);
  void SetCursorBlink(bool blink);
  // The cursor lies inside the visible span, both ends included.
  bool IsCursorVisible() const;
  // The view has split marks or silence intervals to split at.
  bool ReadyToSplit();
  // Split marks: n equal parts; one every `ms`; parts of `mb` mebibytes at
  // the file's average rate.
  void ArrangeByCount(int n);
  void ArrangeByTime(int ms);
  void ArrangeBySize(int mb);
  // Pushes the document's length, the scroll position and the visible span.
  bool SetScrollParams();
  void ScrollToPos(int ms);
  // Brings the column cache to the visible span: `incremental` fetches only
  // the columns that scrolled in; `apply` hands the result to the view.
  void UpdateGraphData(bool incremental, bool apply);
  // One step out / in on the zoom ladder; `toCursor` puts the cursor at 80 %
  // of the visible span.
  void ZoomMinus(bool toCursor);
  void ZoomPlus(bool toCursor);
  // Centres the view on the cursor; unless `force`, only when it is not
  // strictly inside the visible span.
  void AutoScroll(bool force);
  // Moves the cursor during playback; `follow` keeps it in view.
  void OnPlayUpdateCursor(int ms, bool follow);
  // "song.mp3" and 3 give "song-03.mp3"; a name without a dot gets no dash.
  static std::wstring CreateFileName(std::wstring name, int n);
  // Writes the parts between the view's split marks into `folder`; the
  // paths written.
  std::vector<std::wstring> SplitFile(std::wstring folder, IProgress* progress);

  // Replaces the 50 ms wait of the smooth scroll (tests do not sleep).
  void SetWait(Wait wait) { m_Wait = std::move(wait); }

 private:
  // The document's length in ms; -1 when it has none.
  int64_t DocumentLength() const;

  IGraphView* m_pGraphView = nullptr;  // not owned
  AudioFile* m_pAudioFile;             // not owned
  unsigned m_nState = 0;
  std::list<GraphSample> m_GraphData;
  int m_nDataStart = 0;
  int m_nDataEnd = 0;
  int m_nDataCount = 0;
  double m_dZoom = 400.0;
  double m_dScrollPos = -1.0;
  std::list<int> m_SplitList;
  int m_nLastCursorPos = -1;
  std::pair<int, int> m_Selection{-1, 0};
  bool m_bCursorEnabled = true;
  bool m_bSelectionEnabled = true;
  bool m_bSplitsEnabled = true;
  bool m_bMenuEnabled = true;
  std::vector<std::pair<int, int>> m_SilenceIntervals;
  Multiplicator m_Multiplicator;
  std::unique_ptr<UndoStackHolder> m_pUndoManager;
  int m_nFrameWidth = -1;
  Wait m_Wait;
};
