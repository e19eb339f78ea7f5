/*
 * Tests the graph controller of a document by driving it against FakeView, a view that records
 * what it is given. The fixture opens a document backed by a fake source of a chosen length and
 * hands the controller the view and a wait hook. Tests then call scroll, zoom, cache fetch,
 * play-cursor and split-mark methods and read back positions and drawn columns. The fake source
 * logs each draw request as {start, end, columns} and can be told to fail or to stamp a mark into
 * the columns it returns. Show must run before any incremental case, since it fills the cache and
 * clears both logs.
 */
#include <gtest/gtest.h>

#include <climits>
#include <list>
#include <string>
#include <vector>

#include "Kernel/document/AudioFile.h"
#include "Kernel/document/GraphController.h"
#include "Kernel/document/IGraphView.h"
#include "app/GraphViewController.h"
#include "tests/Kernel/document/KernelFixture.h"

using testsupport::WFixture;

namespace {

// A view that keeps what the controller pushes and records its calls. Its
// zoom is the zoom of the columns it was last given.
class FakeView : public IGraphView {
 public:
  void SetScrollRange(int ms) override { range = ms; }
  int GetScrollRange() override { return range; }
  void SetScrollPos(int ms) override {
    // Only a change of position counts as a move. Setting the same value again leaves scrolls
    // empty, which is how tests see whether the controller scrolled at all.
    if (ms != pos) scrolls.push_back(ms);  // the moves
    pos = ms;
  }
  int GetScrollPos() const override { return pos; }
  void SetScrollThumbSize(int ms) override { thumb = ms; }
  int GetScrollThumbSize() override { return thumb; }
  bool ScrollingNow() const override { return false; }
  void SetCursorPos(double ms) override { cursor = ms; }
  double GetCursorPos() const override { return cursor; }
  void SetCursorBlink(bool b) override { blink = b; }
  double GetZoom() const override { return zoom; }
  GraphViewSize GetClientSize() const override { return {width, 100}; }
  // Copies the columns and keeps the zoom and span of the draw, so GetZoom reports the zoom of the
  // last draw rather than the controller's own; draws counts every call.
  void SetDrawData(std::list<GraphSample>* data, double z, int start, int end) override {
    drawn.assign(data->begin(), data->end());
    zoom = z;
    drawStart = start;
    drawEnd = end;
    ++draws;
  }
  bool Enable(bool e) override { return enabled = e; }
  void Refresh(bool) override { ++refreshes; }
  std::list<int> GetSplitList() override { return splits; }
  void AddSplitByTime(int ms) override { splits.push_back(ms); }
  void ClearSplitList() override { splits.clear(); }
  const std::vector<std::pair<int, int>>& GetSilenceIntervals() const override { return silences; }

  // The marks of the columns last drawn, one per run of equal columns:
  // {mark, count}, ...
  std::vector<std::pair<int, int>> Runs() const {
    std::vector<std::pair<int, int>> runs;
    // Columns are compared by their Min field, so 80 columns marked 0 followed by 20 marked 7 give
    // {{0, 80}, {7, 20}}.
    for (const GraphSample& s : drawn)
      if (!runs.empty() && runs.back().first == s.Min)
        ++runs.back().second;
      else
        runs.push_back({s.Min, 1});
    return runs;
  }

  int range = 0, pos = 0, thumb = 0, width = 0;
  // The cursor reads -1 and the zoom 0 until the controller sets them.
  double cursor = -1.0, zoom = 0.0;
  bool blink = false, enabled = false;
  std::vector<int> scrolls;
  std::vector<GraphSample> drawn;
  int drawStart = -1, drawEnd = -1, draws = 0, refreshes = 0;
  std::list<int> splits;
  // Returned by GetSilenceIntervals; a non-empty list alone makes ReadyToSplit true.
  std::vector<std::pair<int, int>> silences;
};

using Calls = std::vector<FakeController::DrawCall>;

// Builds on KernelTest, whose registry makes fake controllers of the fixture's `length`, so the
// length must be set before the document is opened, as Open does.
class GraphLogic : public KernelTest {
 protected:
  // A document of one fake source of `ms` milliseconds, its controller
  // given the view.
  void Open(int ms) {
    length = ms;
    doc = app.OpenFile(WFixture("documents/tone.mp3"), nullptr);
    ASSERT_NE(doc, nullptr);
    // The document's first fragment holds the controller the registry made, and the cast recovers
    // the fake so its calls, mark and failure flag can be reached.
    source = static_cast<FakeController*>(doc->GetAudioFragments().at(0).FragCtrlr);
    gc = doc->GetGraphCtrlr();
    gc->Init(&view);
    // Each requested delay is recorded instead of waited out, so smooth scrolling runs at once and
    // its steps can be counted.
    gc->SetWait([this](int ms) { waits.push_back(ms); });
  }
  // The view shows [pos, pos + width × zoom) at `zoom`, and the cache holds it.
  void Show(int pos, int width, double zoom) {
    view.width = width;
    view.pos = pos;
    gc->SetZoom(zoom);
    ASSERT_TRUE(gc->SetScrollParams());
    gc->UpdateGraphData(false, true);
    // Clearing the logs after the full fetch leaves only what the step under test asks for.
    source->m_Calls.clear();
    view.scrolls.clear();
  }

  FakeView view;
  AudioFile* doc = nullptr;
  FakeController* source = nullptr;
  GraphController* gc = nullptr;
  std::vector<int> waits;
};

}  // namespace

TEST_F(GraphLogic, WithoutAViewNothingHappens) {
  length = 5000;
  doc = app.OpenFile(WFixture("documents/tone.mp3"), nullptr);
  ASSERT_NE(doc, nullptr);
  GraphController& g = *doc->GetGraphCtrlr();
  EXPECT_EQ(g.GetCursorPos(), -1);
  EXPECT_FALSE(g.IsCursorVisible());
  EXPECT_FALSE(g.SetScrollParams());
  EXPECT_FALSE(g.ReadyToSplit());
  EXPECT_TRUE(g.SplitFile(L"/tmp", nullptr).empty());
  g.ZoomMinus(false);
  g.ZoomPlus(false);
  // With no view, the zoom commands leave the zoom at 400 and scrolling leaves the position at -1.
  EXPECT_EQ(g.GetZoom(), 400.0);
  g.ScrollToPos(100);
  g.OnPlayUpdateCursor(100, true);
  EXPECT_EQ(g.GetScrollPos(), -1.0);
}

// The shell hands every document this adapter: nothing reaches the screen.
TEST_F(GraphLogic, TheInertAdapterShowsNothing) {
  length = 5000;
  doc = app.OpenFile(WFixture("documents/tone.mp3"), nullptr);
  ASSERT_NE(doc, nullptr);
  // The shell's adapter reports -1 for every size and position, so the controller can neither show
  // nor split anything, and every call below must simply return.
  GraphViewController inert;
  GraphController& g = *doc->GetGraphCtrlr();
  g.Init(&inert);
  EXPECT_EQ(inert.GetScrollRange(), -1);
  EXPECT_EQ(inert.GetScrollPos(), -1);
  EXPECT_EQ(inert.GetScrollThumbSize(), -1);
  EXPECT_EQ(inert.GetClientSize().Width, -1);
  EXPECT_FALSE(g.ReadyToSplit());
  EXPECT_TRUE(g.SplitFile(L"/tmp", nullptr).empty());
  EXPECT_EQ(g.GetCursorPos(), -1);
  g.ArrangeByCount(3);
  g.ZoomMinus(true);
  g.OnPlayUpdateCursor(100, true);
  g.AutoScroll(true);
  EXPECT_FALSE(g.ReadyToSplit());
}

TEST_F(GraphLogic, StateFlags) {
  Open(5000);
  // After Open the state is 2. Unsetting SF_INITIALIZED turns 18 into 16 further down, so that
  // flag is the bit of value 2.
  EXPECT_EQ(gc->GetState(), 2u);
  // Unsetting a bit that is not set leaves the state alone; setting bit 4 adds 16, giving 18.
  gc->UnSetFlag(static_cast<GraphController::StateFlag>(1u << 4));
  EXPECT_EQ(gc->GetState(), 2u);
  gc->SetFlag(static_cast<GraphController::StateFlag>(1u << 4));
  EXPECT_EQ(gc->GetState(), 18u);
  gc->UnSetFlag(GraphController::SF_INITIALIZED);
  // A second unset changes nothing.
  gc->UnSetFlag(GraphController::SF_INITIALIZED);
  EXPECT_EQ(gc->GetState(), 16u);
  // The enabled queries stay true after the initialized bit is gone.
  EXPECT_TRUE(gc->IsCursorEnabled() && gc->IsSelectionEnabled() && gc->IsSplitsEnabled() && gc->IsMenuEnabled());
}

TEST_F(GraphLogic, ScrollParamsFollowTheDocument) {
  Open(5000);
  view.width = 100;
  view.pos = 4800;
  gc->SetZoom(10);
  EXPECT_TRUE(gc->SetScrollParams());
  EXPECT_EQ(view.range, 5000);
  // The range is the document length and the thumb is width × zoom = 100 × 10 = 1000 ms; 4800 +
  // 1000 passes 5000.
  EXPECT_EQ(view.thumb, 1000);
  EXPECT_EQ(view.pos, 4000);  // pulled back so the span ends with the document

  doc->GetFileInfo()->Length = UINT32_MAX;  // reads as -1: no length
  // With no length the scroll parameters are refused.
  EXPECT_FALSE(gc->SetScrollParams());
}

TEST_F(GraphLogic, ScrollToPosStaysInRange) {
  Open(5000);
  Show(0, 100, 10);
  struct Case {
    int asked, pos;
  } cases[] = {{-50, 0}, {1234, 1234}, {4000, 4000}, {4500, 4000}, {INT_MAX, 4000}};
  // Positions clamp to [0, length − span] = [0, 4000], and INT_MAX also ends at 4000. Every scroll
  // redraws a full 100 columns starting at the new position.
  for (const Case& c : cases) {
    gc->ScrollToPos(c.asked);
    EXPECT_EQ(view.pos, c.pos) << c.asked;
    EXPECT_EQ(gc->GetScrollPos(), c.pos) << c.asked;
    EXPECT_EQ(view.drawStart, c.pos) << c.asked;
    EXPECT_EQ(view.drawn.size(), 100u) << c.asked;
  }
}

TEST_F(GraphLogic, FullFetchCoversTheVisibleSpan) {
  Open(5000);
  view.width = 100;
  view.pos = 1000;
  gc->SetZoom(10);
  gc->UpdateGraphData(false, true);
  // One request for [pos, pos + width × zoom) = [1000, 2000), at one column per pixel.
  EXPECT_EQ(source->m_Calls, (Calls{{1000, 2000, 100}}));
  EXPECT_EQ(view.drawStart, 1000);
  EXPECT_EQ(view.drawEnd, 2000);
  EXPECT_EQ(view.drawn.size(), 100u);
  // Applying also enables the view and refreshes it once.
  EXPECT_TRUE(view.enabled);
  EXPECT_EQ(view.refreshes, 1);

  // Without apply the view hears nothing.
  view.pos = 2000;
  gc->UpdateGraphData(false, false);
  EXPECT_EQ(view.draws, 1);
}

TEST_F(GraphLogic, SpanPastTheEndMovesLeft) {
  Open(5000);
  view.width = 100;
  view.pos = 4500;
  gc->SetZoom(10);
  gc->UpdateGraphData(false, true);
  // 4500 + 1000 passes 5000, so both the fetch and the view move back to 4000.
  EXPECT_EQ(source->m_Calls, (Calls{{4000, 5000, 100}}));
  EXPECT_EQ(view.pos, 4000);
}

// A document shorter than the span gets fewer columns; the product of width
// and length passes 32 bits here.
TEST_F(GraphLogic, ShortDocumentGetsFewerColumns) {
  Open(3000000);
  view.width = 3000;
  view.pos = 0;
  gc->SetZoom(6400);
  gc->UpdateGraphData(false, true);
  // The span 3000 × 6400 = 19,200,000 ms exceeds the 3,000,000 ms document, so the column count is
  // 3,000,000 / 6400 = 468.75, cut to 468. The product 3000 × 3,000,000 = 9e9 does not fit in 32
  // bits.
  EXPECT_EQ(source->m_Calls, (Calls{{0, 3000000, 468}}));
  EXPECT_EQ(view.drawEnd, 3000000);
}

TEST_F(GraphLogic, ScrollingRightFetchesOnlyWhatScrolledIn) {
  Open(5000);
  Show(0, 100, 10);
  source->m_nMark = 7;
  view.pos = 200;
  // Moving 200 ms right at 10 ms per pixel keeps 80 cached columns and fetches only [1000, 1200)
  // as 20 columns; mark 7 shows the new columns land at the right end.
  gc->UpdateGraphData(true, true);
  EXPECT_EQ(source->m_Calls, (Calls{{1000, 1200, 20}}));
  EXPECT_EQ(view.drawStart, 200);
  EXPECT_EQ(view.drawEnd, 1200);
  EXPECT_EQ(view.Runs(), (std::vector<std::pair<int, int>>{{0, 80}, {7, 20}}));
}

TEST_F(GraphLogic, ScrollingLeftFetchesOnlyWhatScrolledIn) {
  Open(5000);
  Show(200, 100, 10);
  source->m_nMark = 7;
  view.pos = 150;
  gc->UpdateGraphData(true, true);
  // Moving 50 ms left fetches [150, 200) as 5 columns, placed ahead of the first 95 cached ones;
  // the span now ends at 150 + 1000 = 1150.
  EXPECT_EQ(source->m_Calls, (Calls{{150, 200, 5}}));
  EXPECT_EQ(view.drawStart, 150);
  EXPECT_EQ(view.drawEnd, 1150);
  EXPECT_EQ(view.Runs(), (std::vector<std::pair<int, int>>{{7, 5}, {0, 95}}));
}

TEST_F(GraphLogic, IncrementalUpdateOfTheSameSpanFetchesNothing) {
  Open(5000);
  Show(1000, 100, 10);
  // Same position and zoom: nothing is fetched and nothing scrolls, but the view is still redrawn
  // from the cache, which makes the second draw.
  gc->UpdateGraphData(true, true);
  EXPECT_TRUE(source->m_Calls.empty());
  EXPECT_TRUE(view.scrolls.empty());
  EXPECT_EQ(view.draws, 2);
  EXPECT_EQ(view.drawn.size(), 100u);
}

TEST_F(GraphLogic, ChangedZoomOrNoOverlapFetchesAll) {
  Open(5000);
  Show(0, 100, 10);
  view.pos = 3000;  // no overlap
  // 3000 lies outside the cached [0, 1000), so nothing can be reused and the whole span is
  // fetched.
  gc->UpdateGraphData(true, true);
  EXPECT_EQ(source->m_Calls, (Calls{{3000, 4000, 100}}));
  source->m_Calls.clear();
  gc->SetZoom(20);  // the view still shows 10 ms per pixel
  view.pos = 2000;
  // The controller's zoom of 20 differs from the 10 of the last draw, so it fetches all of [2000,
  // 2000 + 100 × 20) as 100 columns.
  gc->UpdateGraphData(true, true);
  EXPECT_EQ(source->m_Calls, (Calls{{2000, 4000, 100}}));
}

TEST_F(GraphLogic, FailedIncrementalFetchKeepsTheCache) {
  Open(5000);
  Show(0, 100, 10);
  source->m_bDrawOk = false;
  source->m_nMark = 7;
  view.pos = 200;
  // When the scrolled-in fetch fails, the old columns are drawn unchanged (all mark 0), yet the
  // span still reads as the new one, ending at 1200.
  gc->UpdateGraphData(true, true);
  EXPECT_EQ(view.Runs(), (std::vector<std::pair<int, int>>{{0, 100}}));
  EXPECT_EQ(view.drawEnd, 1200);
}

TEST_F(GraphLogic, NothingIsFetchedForAacOrAnEmptyView) {
  Open(5000);
  // A view of width 0 gets no fetch and stays disabled.
  view.width = 0;
  gc->SetZoom(10);
  gc->UpdateGraphData(false, true);
  EXPECT_TRUE(source->m_Calls.empty());
  EXPECT_FALSE(view.enabled);
  // An AAC document gets no fetch and no columns even at a usable width.
  doc->GetFileInfo()->FileType = FT_AAC;
  view.width = 100;
  gc->UpdateGraphData(false, true);
  EXPECT_TRUE(source->m_Calls.empty());
  EXPECT_TRUE(view.drawn.empty());
}

TEST_F(GraphLogic, ZoomLadder) {
  Open(5000000);
  struct Case {
    double from, out, in;
  } cases[] = {{30, 100, 20}, {100, 200, 30}, {6400, 6400, 3200}, {7000, 6400, 6400},
               {1, 2, 1},     {1.5, 2, 1},    {0.5, 1, 1},        {400, 800, 200}};
  // The rows pin the ladder's neighbours: 20, 30, 100, 200, 400, 800, with 1 the finest step and
  // 6400 the coarsest. A start between steps (1.5) or outside them (0.5, 7000) goes to the nearest
  // step in the asked direction, or stays at the bound.
  for (const Case& c : cases) {
    Show(0, 100, c.from);
    gc->ZoomMinus(false);
    EXPECT_EQ(gc->GetZoom(), c.out) << c.from;
    Show(0, 100, c.from);
    gc->ZoomPlus(false);
    EXPECT_EQ(gc->GetZoom(), c.in) << c.from;
  }
}

TEST_F(GraphLogic, ZoomPlusAtTheFinestStepTouchesNothing) {
  Open(5000);
  Show(1000, 100, 1);
  // Already at 1 ms per pixel, so zooming in leaves the zoom, the position and the cache
  // untouched.
  gc->ZoomPlus(true);
  EXPECT_EQ(gc->GetZoom(), 1.0);
  EXPECT_TRUE(view.scrolls.empty());
  EXPECT_TRUE(source->m_Calls.empty());
}

TEST_F(GraphLogic, ZoomKeepsTheCentreOrPutsTheCursorAtFourFifths) {
  Open(100000);
  Show(10000, 100, 30);  // centre 11500
  gc->ZoomMinus(false);  // 100 ms per pixel: a 10000 ms span
  EXPECT_EQ(view.thumb, 10000);
  // The centre of 11500 is kept: 11500 − 10000 / 2 = 6500.
  EXPECT_EQ(view.pos, 6500);
  gc->ZoomPlus(false);  // back to 30: a 3000 ms span
  // 11500 − 3000 / 2 = 10000.
  EXPECT_EQ(view.pos, 10000);

  view.cursor = 20000.7;
  gc->ZoomMinus(true);  // 100: the cursor at 80 % of 10000
  // 20000.7 − 0.8 × 10000 = 12000.7, truncated to 12000.
  EXPECT_EQ(view.pos, 12000);
  gc->ZoomPlus(true);  // 30: 80 % of 3000
  // 20000.7 − 0.8 × 3000 = 17600.7, truncated to 17600.
  EXPECT_EQ(view.pos, 17600);
}

TEST_F(GraphLogic, CursorAtTheSpanEdges) {
  Open(10000);
  Show(1000, 100, 10);  // [1000, 2000]
  struct Case {
    double cursor;
    bool visible, scrolls;
  } cases[] = {{999, false, true},  {1000, true, true},    {1000.9, true, true}, {1001, true, false},
               {1500, true, false}, {1999.5, true, false}, {2000, true, true},   {2001, false, true}};
  // The cursor is visible within [1000, 2000], both ends included. AutoScroll(false) scrolls once
  // the cursor is below 1001 or at 2000 or beyond, so 1000.9 scrolls while 1001 and 1999.5 do not.
  for (const Case& c : cases) {
    view.pos = 1000;
    view.cursor = c.cursor;
    view.scrolls.clear();
    EXPECT_EQ(gc->IsCursorVisible(), c.visible) << c.cursor;
    gc->AutoScroll(false);
    EXPECT_EQ(!view.scrolls.empty(), c.scrolls) << c.cursor;
  }
  view.pos = 1000;
  view.cursor = 1500;
  gc->AutoScroll(true);
  EXPECT_EQ(view.pos, 1000);  // centred: 1500 - 500
  view.cursor = 9900;
  gc->AutoScroll(true);
  EXPECT_EQ(view.pos, 9000);  // not past the end
  view.cursor = 100;
  gc->AutoScroll(true);
  // 100 − 500 would be negative, so the position is held at 0.
  EXPECT_EQ(view.pos, 0);
}

// A 2000 ms span at 20 ms per pixel (10 for the fine zoom): steps of 7 %
// are whole columns.
TEST_F(GraphLogic, PlayCursorFollowing) {
  struct Case {
    const char* what;
    double zoom;
    int pos, ms;
    bool follow;
    std::vector<int> scrolls;
    size_t waits;
  } cases[] = {
      {"no follow", 20, 0, 2500, false, {}, 0},
      {"after the span: to a fifth", 20, 0, 2500, true, {2100}, 0},
      {"before the span: to a fifth", 20, 4000, 3000, true, {2600}, 0},
      {"more than a fifth to the right", 20, 0, 1400, true, {}, 0},
      {"exactly a fifth", 20, 0, 1600, true, {140, 280, 420, 560, 700, 840, 980, 1120, 1260}, 9},
      {"smooth scroll", 20, 0, 1800, true, {140, 280, 420, 560, 700, 840, 980, 1120, 1260}, 9},
      {"fine zoom jumps", 10, 0, 1800, true, {200}, 0},
  };
  // Each row opens a fresh 100000 ms document, and the fine-zoom row uses 200 columns to keep the
  // 2000 ms span. A cursor outside the span jumps the view so the cursor sits a fifth in (2100 +
  // 400 = 2500). A cursor at a fifth from the right or nearer scrolls in steps of 140 ms, seven
  // columns, waiting 50 ms after each step; at fine zoom it jumps instead.
  for (const Case& c : cases) {
    Open(100000);
    Show(c.pos, c.zoom == 10 ? 200 : 100, c.zoom);
    waits.clear();
    gc->OnPlayUpdateCursor(c.ms, c.follow);
    EXPECT_EQ(view.cursor, c.ms) << c.what;
    EXPECT_EQ(view.scrolls, c.scrolls) << c.what;
    EXPECT_EQ(waits, std::vector<int>(c.waits, 50)) << c.what;
    // Closed here because the next row opens its own document.
    app.CloseFile(doc);
  }
}

TEST_F(GraphLogic, SmoothScrollStopsAtTheDocumentsEnd) {
  Open(3000);
  Show(0, 100, 20);
  gc->OnPlayUpdateCursor(1800, true);
  EXPECT_EQ(waits.size(), 8u);  // the eighth step's span passes 3000
  // Seven steps of 140 reach 980, and the eighth lands on 3000 − 2000 = 1000.
  EXPECT_EQ(view.pos, 1000);
}

TEST_F(GraphLogic, PlayCursorWithAnEmptySpan) {
  Open(5000);
  Show(0, 0, 20);
  // With width 0 the span is empty. The cursor is still set to 0, a later −1 does not replace it,
  // and nothing scrolls or waits.
  gc->OnPlayUpdateCursor(0, true);
  gc->OnPlayUpdateCursor(-1, true);
  EXPECT_EQ(view.cursor, 0.0);
  EXPECT_TRUE(view.scrolls.empty());
  EXPECT_TRUE(waits.empty());
}

TEST_F(GraphLogic, SplitMarks) {
  using Marks = std::list<int>;
  struct Case {
    const char* what;
    int length, fileSize;
    char by;  // count, time or size
    int arg;
    Marks marks;
  } cases[] = {
      {"count 3", 100, 0, 'c', 3, {33, 66}},
      {"count 4", 100, 0, 'c', 4, {25, 50, 75}},
      {"count 1", 100, 0, 'c', 1, {}},
      {"count 0", 100, 0, 'c', 0, {}},
      {"count -2", 100, 0, 'c', -2, {}},
      {"count above length", 100, 0, 'c', 101, {}},
      {"time 50", 100, 0, 't', 50, {50, 100}},
      {"time 30", 100, 0, 't', 30, {30, 60, 90}},
      {"time 0", 100, 0, 't', 0, {}},
      {"size 1 of 3 MiB", 300, 3 * 1048576, 's', 1, {100, 200}},
      {"size 2 of 3 MiB", 300, 3 * 1048576, 's', 2, {200}},
      {"size of no file", 300, 0, 's', 1, {}},
      {"size 0", 300, 3 * 1048576, 's', 0, {}},
      {"size past 64 bits", 300, 3 * 1048576, 's', INT_MAX, {}},
  };
  // By count n, marks fall at length × i / n truncated (33 and 66 for 3), with none for n ≤ 1 or n
  // above the length. By time t, a mark falls every t ms up to and including the length. By size s
  // MiB, marks fall at each s MiB's share of the length (1 MiB of 3 is 100 ms), with none for an
  // empty file, s = 0 or s = INT_MAX.
  for (const Case& c : cases) {
    Open(c.length);
    doc->GetFileInfo()->FileSize = c.fileSize;
    view.splits = {1, 2};  // every arrangement starts afresh
    if (c.by == 'c') gc->ArrangeByCount(c.arg);
    if (c.by == 't') gc->ArrangeByTime(c.arg);
    if (c.by == 's') gc->ArrangeBySize(c.arg);
    EXPECT_EQ(view.splits, c.marks) << c.what;
    // ReadyToSplit follows whether any mark was made.
    EXPECT_EQ(gc->ReadyToSplit(), !c.marks.empty()) << c.what;
    app.CloseFile(doc);
  }
}

TEST_F(GraphLogic, ReadyToSplitOnMarksOrSilences) {
  Open(5000);
  EXPECT_FALSE(gc->ReadyToSplit());
  // A silence interval alone makes the document ready.
  view.silences = {{100, 200}};
  EXPECT_TRUE(gc->ReadyToSplit());
  view.silences.clear();
  view.splits = {1000};
  EXPECT_TRUE(gc->ReadyToSplit());
  gc->SetSplitList({5, 6});  // the controller's own list is not the view's
  view.splits.clear();
  // ReadyToSplit reads the view's marks, so the controller's own list of 5 and 6 does not count.
  EXPECT_FALSE(gc->ReadyToSplit());
  EXPECT_EQ(gc->GetSplitList(), (std::list<int>{5, 6}));
}

TEST(GraphFileNames, NumberedParts) {
  struct Case {
    const wchar_t* name;
    int n;
    const wchar_t* result;
  } cases[] = {
      {L"song.mp3", 3, L"song-03.mp3"},  {L"song", 3, L"song03"},  {L"a.b.mp3", 12, L"a.b-12.mp3"},
      {L"a.b.mp3", 123, L"a.b-123.mp3"}, {L".mp3", 1, L"-01.mp3"}, {L"", 7, L"07"},
  };
  // The number takes at least two digits and goes before the last dot, after a hyphen. With no dot
  // it is appended without a hyphen, and an empty name gives only the digits.
  for (const Case& c : cases) EXPECT_EQ(GraphController::CreateFileName(c.name, c.n), c.result) << c.name;
}
