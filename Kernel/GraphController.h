// What the application keeps about a document beside its audio: the gain
// envelope, the platform undo manager for gain steps and the view state the
// shell saves when it leaves the document.
#pragma once

#include <list>
#include <utility>
#include <vector>

#include "Kernel/AudioTypes.h"
#include "base/Multiplicator.h"

class AudioFile;
class IGraphView;
class QUndoStack;
class UndoStackHolder;

class GraphController {
 public:
  enum StateFlag : unsigned { SF_INITIALIZED = 1u << 1 };

  explicit GraphController(AudioFile* document);
  ~GraphController();
  GraphController(const GraphController&) = delete;
  GraphController& operator=(const GraphController&) = delete;

  void Init(IGraphView* view);
  void SetZoom(double msPerPixel) { m_dZoom = msPerPixel; }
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

 private:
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
  UndoStackHolder* m_pUndoManager;  // owned
  int m_nFrameWidth = -1;
};
