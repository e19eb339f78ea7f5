/*
 * Waveform-view logic for one document, driven through an IGraphView and the document's AudioFile.
 * Times are in milliseconds and zoom in milliseconds per pixel, so the client width times the zoom
 * gives the visible span. SetScrollParams pushes the range and thumb size. ScrollToPos clamps a
 * position and calls UpdateGraphData, which keeps m_GraphData as a column cache for
 * m_nDataStart..m_nDataEnd and, when zoom and width are unchanged, fetches only the edge that
 * scrolled in. Zoom steps, auto-scroll and play-cursor following all end in these two calls, and
 * SplitFile saves the parts between split marks.
 */
#include "Kernel/document/GraphController.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <thread>

#include "Kernel/document/AudioFile.h"
#include "Kernel/document/IGraphView.h"
#include "platform/UndoStackHolder.h"
#include "base/Paths.h"

namespace {

// Truncation toward zero, kept inside the int range.
int Trunc(double v) {
  // NaN gives 0 and out-of-range values saturate: -2.7 gives -2, 3e9 gives INT_MAX.
  return std::isnan(v) ? 0 : static_cast<int>(std::clamp(std::trunc(v), double(INT_MIN), double(INT_MAX)));
}

int ClampToInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

}  // namespace

// The default wait blocks the calling thread; only the smooth scroll in OnPlayUpdateCursor uses
// it.
GraphController::GraphController(AudioFile* document)
    : m_pAudioFile(document),
      m_pUndoManager(std::make_unique<UndoStackHolder>()),
      m_Wait([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }) {}

GraphController::~GraphController() = default;

// Until a view is stored, every view-facing method returns at once.
void GraphController::Init(IGraphView* view) {
  m_pGraphView = view;
  m_nState |= SF_INITIALIZED;
}

QUndoStack* GraphController::GetUndoManager() const { return m_pUndoManager->Stack(); }

int64_t GraphController::DocumentLength() const {
  if (!m_pAudioFile) return -1;
  const uint32_t length = m_pAudioFile->GetFileInfo()->Length;
  // A length of UINT32_MAX means unknown and becomes -1, which callers treat as having no length.
  return length == UINT32_MAX ? -1 : int64_t{length};
}

int GraphController::GetCursorPos() const { return m_pGraphView ? Trunc(m_pGraphView->GetCursorPos()) : -1; }

void GraphController::SetCursorPos(int ms) {
  if (m_pGraphView) m_pGraphView->SetCursorPos(ms);
}

void GraphController::SetCursorBlink(bool blink) {
  if (m_pGraphView) m_pGraphView->SetCursorBlink(blink);
}

bool GraphController::IsCursorVisible() const {
  if (!m_pGraphView) return false;
  const int64_t c = GetCursorPos();
  const int64_t sp = m_pGraphView->GetScrollPos();
  // Widened to 64 bits so that sp plus the thumb size cannot overflow.
  return sp <= c && c <= sp + m_pGraphView->GetScrollThumbSize();
}

bool GraphController::ReadyToSplit() {
  if (!m_pGraphView) return false;
  return !m_pGraphView->GetSplitList().empty() || !m_pGraphView->GetSilenceIntervals().empty();
}

void GraphController::ArrangeByCount(int n) {
  if (!m_pGraphView) return;
  m_pGraphView->ClearSplitList();
  const int64_t length = DocumentLength();
  if (n == 0 || n == 1 || length < 0) return;
  // Unsigned, as the count is taken: a negative count gives step 0.
  const uint64_t l = static_cast<uint64_t>(length);
  // The length fits 32 bits, so the cast loses nothing. With length 10000 and n 3, step is 3333.
  // The loop marks 3333 and 6666 and stops at 9999, because the limit is 10000 - 3333 = 6667. That
  // gives three parts, the last one a millisecond longer.
  const uint64_t step = static_cast<uint32_t>(l) / static_cast<unsigned>(n);
  if (step == 0) return;
  for (uint64_t t = step; t <= l - step; t += step) m_pGraphView->AddSplitByTime(ClampToInt(static_cast<int64_t>(t)));
}

void GraphController::ArrangeByTime(int ms) {
  if (!m_pGraphView) return;
  m_pGraphView->ClearSplitList();
  const int64_t length = DocumentLength();
  if (ms <= 0) return;
  // With no length (-1) nothing is marked. With length 10000 and ms 2500, the marks are 2500,
  // 5000, 7500 and 10000: a mark at the very end is included.
  for (int64_t t = ms; t <= length; t += ms) m_pGraphView->AddSplitByTime(ClampToInt(t));
}

void GraphController::ArrangeBySize(int mb) {
  if (!m_pGraphView) return;
  m_pGraphView->ClearSplitList();
  const int64_t length = DocumentLength();
  const int64_t fileSize = m_pAudioFile ? m_pAudioFile->GetFileInfo()->FileSize : 0;
  if (mb <= 0 || fileSize <= 0 || length < 0) return;
  const uint64_t bytes = static_cast<uint64_t>(mb) * 1048576u;
  // Parts as large as the file or larger leave no mark; below that the
  // product stays within 64 bits.
  if (bytes >= static_cast<uint64_t>(fileSize)) return;
  // The average rate turns bytes into time. For a 10485760-byte, 600000 ms file and mb 2, step =
  // 2097152 * 600000 / 10485760 = 120000 ms, which gives marks at 120000 through 480000.
  const int64_t step = static_cast<int64_t>(bytes * static_cast<uint64_t>(length) / static_cast<uint64_t>(fileSize));
  if (step == 0) return;
  for (int64_t t = step; t < length; t += step) m_pGraphView->AddSplitByTime(ClampToInt(t));
}

bool GraphController::SetScrollParams() {
  if (!m_pGraphView) return false;
  const int64_t length = DocumentLength();
  if (length < 0) return false;
  m_pGraphView->SetScrollRange(ClampToInt(length));
  // This is the visible span in ms: 800 px at 400 ms/px gives 320000.
  const int thumb = Trunc(m_pGraphView->GetClientSize().Width * m_dZoom);
  const int64_t range = m_pGraphView->GetScrollRange();
  // If the current position would show past the end, it is pulled back so the span ends at the
  // range, never below 0.
  if (int64_t{m_pGraphView->GetScrollPos()} + thumb > range)
    m_pGraphView->SetScrollPos(ClampToInt(std::max<int64_t>(0, range - thumb)));
  m_pGraphView->SetScrollThumbSize(thumb);
  return true;
}

void GraphController::ScrollToPos(int ms) {
  if (!m_pGraphView) return;
  int64_t pos = ms;
  // last is negative when the thumb exceeds the range; the max below then gives 0.
  const int64_t last = int64_t{m_pGraphView->GetScrollRange()} - m_pGraphView->GetScrollThumbSize();
  if (pos > last) pos = last;
  pos = std::max<int64_t>(0, pos);
  m_pGraphView->SetScrollPos(ClampToInt(pos));
  // Kept as the view state the shell saves.
  m_dScrollPos = static_cast<double>(pos);
  UpdateGraphData(true, true);
}

void GraphController::UpdateGraphData(bool incremental, bool apply) {
  if (!m_pGraphView || !m_pAudioFile) return;
  // A document without a length has nothing to draw.
  const int64_t length = std::max<int64_t>(DocumentLength(), 0);
  int64_t sp = m_pGraphView->GetScrollPos();
  int64_t cw = m_pGraphView->GetClientSize().Width;
  // The end of the visible span in ms.
  int64_t end = Trunc(static_cast<double>(sp) + static_cast<double>(cw) * m_dZoom);
  if (end > length) {
    const int64_t over = end - length;
    if (over <= sp) {
      end = length;
      sp -= over;
    } else {
      // The whole document is shorter than the span: fewer columns cover it.
      const int64_t span = end - sp;
      sp = 0;
      end = length;
      // For example, with length 100000, 800 px and zoom 400, end is 320000 and span is 320000, so
      // 800 * 100000 / 320000 gives 250 columns.
      if (span != 0) cw = cw * length / span;
    }
  }
  const bool sameZoom = m_pGraphView->GetZoom() == m_dZoom;
  const int count = ClampToInt(cw);

  // Nothing moved, so the cache is handed over as it is; `apply` is not consulted here.
  if (incremental && sp == m_nDataStart && end == m_nDataEnd && cw == m_nDataCount && sameZoom) {
    m_pGraphView->SetDrawData(&m_GraphData, m_dZoom, m_nDataStart, m_nDataEnd);
    m_pGraphView->Enable(!m_GraphData.empty());
    m_pGraphView->Refresh(false);
    return;
  }

  const ZQFileType kind = m_pAudioFile->GetFileInfo()->FileType;
  if (kind >= FT_CUE) {
    // Only WAV and MP3 are drawn from here.
  } else if (sp == end || cw == 0) {
    m_GraphData.clear();
  } else {
    bool full = true;
    const int64_t cached = static_cast<int64_t>(m_GraphData.size());
    if (incremental && sameZoom) {
      // Scrolled forward with overlap: only the columns from the old end to the new end are
      // fetched.
      if (end > m_nDataEnd && m_nDataStart <= sp && sp < m_nDataEnd) {
        full = false;
        // For example, 4000 ms more at 400 ms/px gives 10 columns. n is raised to cw - cached so
        // that a short cache fills the width.
        int64_t n = static_cast<int64_t>(std::floor(static_cast<double>(end - m_nDataEnd) / m_dZoom + 0.5));
        n = std::max(n, cw - cached);
        std::list<GraphSample> fetched;
        const bool ok = m_pAudioFile->GetDrawData(m_nDataEnd, ClampToInt(end), fetched, ClampToInt(n), m_dZoom);
        // The end is recomputed from whole columns, whether or not the fetch succeeded.
        end = Trunc(m_nDataEnd + static_cast<double>(n) * m_dZoom);
        if (ok) {
          // Columns beyond cw are dropped from the front, and the start moves forward by those
          // columns times the zoom.
          const int64_t drop = std::max<int64_t>(0, cached + static_cast<int64_t>(fetched.size()) - cw);
          for (int64_t i = 0; i < drop && !m_GraphData.empty(); ++i) m_GraphData.pop_front();
          sp = Trunc(m_nDataStart + static_cast<double>(drop) * m_dZoom);
          m_GraphData.splice(m_GraphData.end(), fetched);
        }
      } else if (end < m_nDataEnd && sp < m_nDataStart && m_nDataStart < end) {
        full = false;
        const int64_t n = static_cast<int64_t>(std::floor(static_cast<double>(m_nDataStart - sp) / m_dZoom + 0.5));
        std::list<GraphSample> fetched;
        const bool ok = m_pAudioFile->GetDrawData(ClampToInt(sp), m_nDataStart, fetched, ClampToInt(n), m_dZoom);
        sp = Trunc(m_nDataStart - static_cast<double>(n) * m_dZoom);
        if (ok) {
          const int64_t drop = std::max<int64_t>(0, static_cast<int64_t>(fetched.size()) + cached - cw);
          for (int64_t i = 0; i < drop && !m_GraphData.empty(); ++i) m_GraphData.pop_back();
          end = Trunc(m_nDataEnd - static_cast<double>(drop) * m_dZoom);
          m_GraphData.splice(m_GraphData.begin(), fetched);
        }
      }
    }
    // A full reload is used after a zoom or width change, a jump with no overlap, or a
    // non-incremental call.
    if (full) {
      m_GraphData.clear();
      m_pAudioFile->GetDrawData(ClampToInt(sp), ClampToInt(end), m_GraphData, count, m_dZoom);
    }
  }

  // Recorded even when `apply` is false, so the next incremental call compares against this range.
  m_nDataStart = ClampToInt(sp);
  m_nDataEnd = ClampToInt(end);
  m_nDataCount = count;
  if (!apply) return;
  // The start may have moved back at the document's end, so the view is told the adjusted
  // position.
  m_pGraphView->SetScrollPos(m_nDataStart);
  m_pGraphView->SetDrawData(&m_GraphData, m_dZoom, m_nDataStart, m_nDataEnd);
  m_pGraphView->Enable(!m_GraphData.empty());
  m_pGraphView->Refresh(false);
}

void GraphController::ZoomMinus(bool toCursor) {
  if (!m_pGraphView) return;
  const double cw = m_pGraphView->GetClientSize().Width;
  // The centre of the current span is kept as the anchor.
  const int centre = Trunc(m_pGraphView->GetScrollPos() + m_dZoom * cw * 0.5);
  // This finds the next coarser step. At 6400 no step matches, and the min below caps any zoom
  // above the ladder at 6400.
  for (double z : m_dZooms)
    if (z > m_dZoom) {
      m_dZoom = z;
      break;
    }
  m_dZoom = std::min(m_dZoom, m_dZooms[std::size(m_dZooms) - 1]);
  const int64_t range = m_pGraphView->GetScrollRange();
  const int64_t span = Trunc(m_dZoom * cw);
  // For example, with centre 500000 and a span of 640000 in a range of 1000000, pos is 180000. A
  // span at least as large as the range gives 0.
  int64_t pos = std::max<int64_t>(0, centre - span / 2);
  if (pos + span > range) pos = span < range ? range - span : 0;
  SetScrollParams();
  // With `toCursor` the centred position is dropped; ScrollToPos clamps the result.
  if (toCursor) pos = Trunc(GetCursorPos() - 0.8 * m_pGraphView->GetScrollThumbSize());
  ScrollToPos(ClampToInt(pos));
}

void GraphController::ZoomPlus(bool toCursor) {
  // 1 ms/px is the finest step, so zooming in stops there.
  if (!m_pGraphView || m_dZoom == 1.0) return;
  const double cw = m_pGraphView->GetClientSize().Width;
  const int centre = Trunc(m_pGraphView->GetScrollPos() + m_dZoom * cw * 0.5);
  for (auto z = std::rbegin(m_dZooms); z != std::rend(m_dZooms); ++z)
    if (*z < m_dZoom) {
      m_dZoom = *z;
      break;
    }
  m_dZoom = std::max(m_dZoom, m_dZooms[0]);
  SetScrollParams();
  const int pos =
      toCursor ? Trunc(GetCursorPos() - 0.8 * m_pGraphView->GetScrollThumbSize()) : Trunc(centre - m_dZoom * cw * 0.5);
  ScrollToPos(pos);
}

void GraphController::AutoScroll(bool force) {
  if (!m_pGraphView) return;
  const int64_t c = GetCursorPos();
  const int64_t sp = m_pGraphView->GetScrollPos();
  const int64_t thumb = m_pGraphView->GetScrollThumbSize();
  // The test is strict, so a cursor on either edge still scrolls.
  if (!force && sp < c && c < sp + thumb) return;
  int64_t pos = c - thumb / 2;
  const int64_t range = m_pGraphView->GetScrollRange();
  if (pos + thumb > range) pos = range - thumb;
  pos = std::max<int64_t>(0, pos);
  m_pGraphView->SetScrollPos(ClampToInt(pos));
  // A full reload is needed because the jump may not overlap the cached columns.
  UpdateGraphData(false, true);
}

void GraphController::OnPlayUpdateCursor(int ms, bool follow) {
  if (!m_pGraphView || ms < 0) return;
  m_pGraphView->SetCursorPos(ms);
  if (!follow) return;
  const int64_t sp = m_pGraphView->GetScrollPos();
  const int64_t thumb = m_pGraphView->GetScrollThumbSize();
  // A cursor outside the span makes the view jump so that it sits at 20 % of the span.
  if (ms < sp || ms > sp + thumb) {
    ScrollToPos(Trunc(ms - 0.2 * static_cast<double>(thumb)));
    return;
  }
  // An empty span has nothing to keep the cursor in.
  if (thumb <= 0) return;
  // Nothing moves while more than 20 % of the span lies past the cursor. With sp 0, thumb 10000
  // and ms 8500, the ratio is 0.15, so the view scrolls.
  if (static_cast<double>(sp + thumb - ms) / static_cast<double>(thumb) > 0.2) return;
  // Coarser than 10 ms/px, the view slides in steps of 7 % of the span. With thumb 10000 from 0,
  // it makes nine steps of 700 to 6300, waiting 50 ms after each. It stops early past the
  // document's end.
  if (m_dZoom > 10) {
    const int64_t target = Trunc(static_cast<double>(sp) + 0.7 * static_cast<double>(thumb));
    const int64_t step = Trunc(static_cast<double>(thumb) * 0.7 * 0.1);
    if (step == 0) return;
    for (int64_t p = sp; p + step < target;) {
      p += step;
      ScrollToPos(ClampToInt(p));
      m_Wait(50);
      if (!m_pAudioFile || p + thumb > DocumentLength()) break;
    }
  } else {
    // One jump places the cursor at 80 % of the span.
    ScrollToPos(Trunc(ms - 0.8 * static_cast<double>(thumb)));
  }
}

std::wstring GraphController::CreateFileName(std::wstring name, int n) {
  std::wstring number = std::to_wstring(n);
  // The number is padded to two digits; 100 stays "100".
  if (number.size() < 2) number.insert(0, 2 - number.size(), L'0');
  // The last dot is used, so "a.b.mp3" becomes "a.b-03.mp3".
  const size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos) return name + number;
  return name.substr(0, dot) + L"-" + number + name.substr(dot);
}

std::vector<std::wstring> GraphController::SplitFile(std::wstring folder, IProgress* progress) {
  std::vector<std::wstring> written;
  if (!m_pGraphView || !m_pAudioFile) return written;
  const FileInfoStruct info = *m_pAudioFile->GetFileInfo();
  const std::list<int> marks = m_pGraphView->GetSplitList();
  if (marks.empty()) return written;
  // The bounds are 0, the marks in the view's order (unsorted) and the end. Marks 3000 and 6000 on
  // 9000 ms give parts -01, -02 and -03.
  std::vector<int> bounds{0};
  bounds.insert(bounds.end(), marks.begin(), marks.end());
  bounds.push_back(ClampToInt(std::max<int64_t>(DocumentLength(), 0)));
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    const std::wstring name = CreateFileName(info.FileName, static_cast<int>(i) + 1);
    const std::wstring path = FromFsPath(ToFsPath(folder) / ToFsPath(name));
    // A part that fails to save is left out and the loop goes on.
    if (m_pAudioFile->SaveFilePart(bounds[i], bounds[i + 1], path, progress)) written.push_back(path);
  }
  return written;
}
