// Starting playback from the window: making the playback copy, loading it
// and seeking wait for GStreamer, and input given meanwhile is dropped
// rather than replayed once playback runs.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QProgressBar>
#include <QTest>
#include <QToolButton>
#include <deque>
#include <functional>
#include <string>

#include "Kernel/document/AudioFile.h"
#include "app/BrimmelAppDelegate.h"
#include "app/GraphView.h"
#include "app/PlaybackControl.h"
#include "tests/app/WindowTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace windowtest;

// Runs `during` on GStreamer's streaming thread each time the player's sink
// prerolls, before the pipeline settles: the player's load or seek is
// waiting meanwhile. The sink is a fakesink that signals its buffers.
class EachPreroll {
 public:
  explicit EachPreroll(std::function<void()> during)
      : m_Sink("TEVARO_AUDIO_SINK", "fakesink sync=true signal-handoffs=true"), m_During(std::move(during)) {
    gst_init(nullptr, nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    gst_object_ref_sink(sink);
    m_nSignal = g_signal_lookup("preroll-handoff", G_OBJECT_TYPE(sink));
    gst_object_unref(sink);
    m_nHook = g_signal_add_emission_hook(m_nSignal, 0, &EachPreroll::Prerolled, this, nullptr);
  }
  ~EachPreroll() { g_signal_remove_emission_hook(m_nSignal, m_nHook); }
  EachPreroll(const EachPreroll&) = delete;
  EachPreroll& operator=(const EachPreroll&) = delete;

 private:
  static gboolean Prerolled(GSignalInvocationHint*, guint, const GValue*, gpointer self) {
    static_cast<EachPreroll*>(self)->m_During();
    return TRUE;
  }

  testsupport::ScopedEnv m_Sink;
  std::function<void()> m_During;
  guint m_nSignal = 0;
  gulong m_nHook = 0;
};

class PlaybackControlTest : public WindowTest {};

TEST_F(PlaybackControlTest, InputGivenWhilePlaybackStartsIsDroppedNotReplayedAfterwards) {
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
    ASSERT_TRUE(m_Window.openFile(Q(m_Dir.CopyFixture("player/tone.mp3", name)), nullptr));
  AudioFile* doc = Current();
  ChangeGain(doc, 6.0, 0, int(doc->GetFileInfo()->Length));
  GraphView* graph = Access::Graph(m_Window);
  QToolButton* play = Access::Play(m_Window);
  ASSERT_NO_FATAL_FAILURE(ReadyForInput());
  const ActingInput acting(m_Window);
  const int level = acting.slider->value();
  const QPointF selection = graph->selection();

  // During each preroll (the load's and the seek's): the acting input and a
  // click on the play button.
  struct Busy {
    bool handled = false, progressShown = false, waitCursor = false;
  };
  // Kept in place: input the window did not take in time writes here later.
  std::deque<Busy> prerolls;
  {
    const EachPreroll hold([&] {
      Busy* busy = &prerolls.emplace_back();
      busy->handled = GiveWhileBusy(&m_Window, [&, busy] {
        busy->progressShown = Access::Progress(m_Window)->isVisible();
        busy->waitCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        acting.Give();
        acting.input.Click(play, play->rect().center());
      });
    });
    m_Window.play();
  }
  // Whatever the window system still holds arrives now.
  QCoreApplication::processEvents();

  ASSERT_EQ(prerolls.size(), 2u);
  for (const Busy& busy : prerolls) {
    EXPECT_TRUE(busy.handled) << "the window system's events waited for the player";
    EXPECT_TRUE(busy.progressShown);
    EXPECT_TRUE(busy.waitCursor);
  }
  EXPECT_TRUE(m_Window.playback().isPlaying());
  EXPECT_EQ(acting.slider->value(), level);
  EXPECT_EQ(Names().join(' ').toStdString(), "a.mp3 b.mp3 c.mp3");
  EXPECT_EQ(graph->selection(), selection);
  EXPECT_FALSE(Access::Progress(m_Window)->isVisible());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(m_Messages.Messages().empty());

  // Afterwards the window takes input again: the slider moves and stops
  // playback, the row closes, the drag selects.
  acting.Give();
  QCoreApplication::processEvents();
  EXPECT_FALSE(m_Window.playback().isPlaying());
  EXPECT_NE(acting.slider->value(), level);
  EXPECT_EQ(Names().join(' ').toStdString(), "a.mp3 c.mp3");
  EXPECT_NE(graph->selection(), selection);
}

}  // namespace
