// The main window over real MP3 files: the rows and waveform of what opens,
// the message for what does not, and saving, saving as, applying all
// changes and closing with a save, checked on the files written.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QUndoStack>
#include <algorithm>
#include <cmath>
#include <optional>
#include <boost/filesystem/operations.hpp>
#include <string>
#include <vector>

#include "Kernel/document/AudioFile.h"
#include "Kernel/document/FileCtrlrManager.h"
#include "Kernel/document/VrellApp.h"
#include "Kernel/format/ControllerFactory.h"
#include "base/Paths.h"
#include "base/TempFiles.h"
#include "platform/TextUtils.h"
#include "app/GainStep.h"
#include "app/GraphScrollView.h"
#include "app/SavingAndClosing.h"
#include "app/GraphView.h"
#include "app/ShellColours.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/WindowTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace windowtest;
using testsupport::Fixture;
using testsupport::ReadBytes;

// 24 seconds: silence, then a steady tone from the middle on.
const char kSilenceTone[] = "mp3/silence_tone.mp3";
const char kStereo[] = "mp3/stereo_cbr128.mp3";

QString SizeText(const std::string& path) {
  return QString::asprintf("%.1f Mb", double(float(boost::filesystem::file_size(path)) / 1048576.0f));
}

// The loudest column of the document's waveform, as distance from silence.
int Peak(const GraphView* graph) {
  int peak = 0;
  for (const GraphSample& s : graph->drawData()) peak = std::max({peak, 128 - s.Min, s.Max - 128});
  return peak;
}

class RealFilesTest : public WindowTest {
 protected:
  std::string Copy(const std::string& fixture, const std::string& name) { return m_Dir.CopyFixture(fixture, name); }

  AudioFile* Open(const std::string& path) {
    EXPECT_TRUE(m_Window.openFile(Q(path), nullptr)) << path;
    return Current();
  }

  // Whole-file gain.
  void Gain(AudioFile* doc, double dB) { ChangeGain(doc, dB, 0, int(doc->GetFileInfo()->Length)); }

  // A file system of the test's own. It goes after TearDown has closed the
  // documents: a file open on it would keep it from being unmounted.
  std::optional<testsupport::SmallFilesystem> m_Mount;
};

TEST_F(RealFilesTest, OpenedFilesShowTheirDurationSizeAndWaveform) {
  OpenWithPanel({Q(Fixture(kSilenceTone)), Q(Fixture(kStereo))});
  ASSERT_EQ(Rows(), 2);
  EXPECT_EQ(Names(), QStringList({"silence_tone.mp3", "stereo_cbr128.mp3"}));
  EXPECT_EQ(Cell(0, filelist::kDuration), "00:00:24");
  EXPECT_EQ(Cell(1, filelist::kDuration), "00:00:01");
  EXPECT_EQ(Cell(0, filelist::kSize), SizeText(Fixture(kSilenceTone)));
  EXPECT_EQ(Cell(1, filelist::kSize), SizeText(Fixture(kStereo)));
  EXPECT_TRUE(m_Messages.Messages().empty());

  // A short file gets 40 ms per pixel; the columns come from its samples.
  GraphView* graph = Access::Graph(m_Window);
  EXPECT_EQ(graph->documentWidth(), double(Current()->GetFileInfo()->Length / 40));
  EXPECT_EQ(graph->drawData().size(), size_t(graph->documentWidth()));
  EXPECT_GT(Peak(graph), 10);
}

// Files of the MP3 and WAV kinds that do not open are reported by name with
// the reason, and stay as they were.
TEST_F(RealFilesTest, DamagedFilesAreReportedByNameWithTheirReason) {
  const struct {
    const char* fixture;
    const wchar_t* message;
  } cases[] = {
      {"mp3/text.mp3", L"Unable to open file: text.mp3 (no audio frames found)"},
      {"mp3/empty.mp3", L"Unable to open file: empty.mp3 (empty file)"},
      {"documents/short.mp3", L"Unable to open file: short.mp3 (file too short)"},
      {"wav/f64_mono.mp3", L"Unable to open file: f64_mono.mp3 (samples of 64 bits)"},
      {"wav/alaw.mp3", L"Unable to open file: alaw.mp3 (A-law samples)"},
      {"wav/mulaw.mp3", L"Unable to open file: mulaw.mp3 (\u00b5-law samples)"},
      {"wav/cut_in_fmt.mp3", L"Unable to open file: cut_in_fmt.mp3 (format chunk cut short)"},
      {"wav/cut_before_data.mp3", L"Unable to open file: cut_before_data.mp3 (no data chunk)"},
      {"wav/s24_byterate16.mp3",
       L"Unable to open file: s24_byterate16.mp3 (the header's fields disagree: 176400 bytes a second, 6 bytes a "
       L"frame, 2 channels of 24 bits at 44100 Hz)"},
  };
  for (const auto& c : cases) {
    m_Messages.Clear();
    const std::string path = Fixture(c.fixture);
    const std::vector<unsigned char> bytes = ReadBytes(path);
    EXPECT_FALSE(m_Window.openFile(Q(path), nullptr)) << c.fixture;
    ASSERT_EQ(m_Messages.Messages().size(), 1u) << c.fixture;
    EXPECT_EQ(m_Messages.Messages()[0], c.message) << c.fixture;
    EXPECT_EQ(ReadBytes(path), bytes) << c.fixture;
  }
  EXPECT_EQ(Rows(), 0);
}

TEST_F(RealFilesTest, AnAacFileThatDoesNotOpenIsReportedWithItsReason) {
  EXPECT_FALSE(m_Window.openFile(Q(Fixture("mp4/fragmented.m4a")), nullptr));
  ASSERT_EQ(m_Messages.Messages().size(), 1u);
  EXPECT_EQ(m_Messages.Messages()[0], L"Unable to open file: fragmented.m4a (fragmented MP4 files are not supported)");
  EXPECT_EQ(Rows(), 0);
}

TEST_F(RealFilesTest, AWavFileWhoseHeaderDisagreesIsReportedWithItsReason) {
  const std::string fixture = Fixture("wav/s24_byterate16.mp3");
  const std::vector<unsigned char> bytes = testsupport::ReadBytes(fixture);
  EXPECT_FALSE(m_Window.openFile(Q(fixture), nullptr));
  ASSERT_EQ(m_Messages.Messages().size(), 1u);
  EXPECT_EQ(m_Messages.Messages()[0],
            L"Unable to open file: s24_byterate16.mp3 (the header's fields disagree: 176400 bytes a second, 6 bytes a "
            L"frame, 2 channels of 24 bits at 44100 Hz)");
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(testsupport::ReadBytes(fixture), bytes);
}

TEST_F(RealFilesTest, TheWaveformShowsTheSelectionAndTheGain) {
  Open(Fixture(kSilenceTone));
  GraphView* graph = Access::Graph(m_Window);
  const double zoom = graph->zoom();
  // A column inside the tone whose neighbours reach as high as it does.
  const std::vector<GraphSample>& data = graph->drawData();
  int tone = int(data.size() * 3 / 4);
  while (tone + 40 < int(data.size()) &&
         !(data[tone - 1].Max == data[tone].Max && data[tone + 1].Max == data[tone].Max))
    ++tone;
  graph->setSelection(QPointF((tone - 20) * zoom, 10 * zoom));  // ends 10 columns before it
  graph->update();
  const GraphScrollView* scroll = Access::Scroll(m_Window);
  ASSERT_LT(tone + 30, scroll->documentVisibleRect().width());

  // The rows a column paints in a colour, and the topmost of them.
  auto rows = [&](const QImage& image, int column, const QColor& colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
      if (apptest::SameColour(image.pixelColor(column, y), colour)) ++count;
    return count;
  };
  auto top = [&](const QImage& image, int column) {
    for (int y = 0; y < image.height(); ++y)
      if (apptest::SameColour(image.pixelColor(column, y), shellcolours::Waveform())) return y;
    return -1;
  };
  // Where a level scaled by `factor` is drawn: the scale spans the view's height.
  const double k = float((graph->height() - 10) / 255.0);
  auto rowOf = [&](int level, double factor) {
    const double scaled = std::clamp((level - 128) * factor + 128, 0.0, 255.0);
    return int(graph->height() - std::lround(scaled * k + 5));
  };
  const int peak = graph->drawData()[size_t(tone)].Max;

  QImage image = apptest::Render(graph);
  EXPECT_GT(rows(image, tone, shellcolours::Waveform()), 10);
  EXPECT_EQ(rows(image, tone, shellcolours::WaveformSelected()), 0);
  EXPECT_GT(rows(image, tone - 15, shellcolours::WaveformSelected()), 10);
  EXPECT_EQ(rows(image, tone - 15, shellcolours::Waveform()), 0);
  EXPECT_NEAR(top(image, tone), rowOf(peak, 1.0), 2);

  // +6 dB on the tone doubles the column's distance from silence, up to the
  // edge of the scale.
  const QImage before = image;
  ChangeGain(Current(), 6.0, int((tone - 5) * zoom), int(20 * zoom));
  graph->repaint();
  image = apptest::Render(graph);
  EXPECT_NEAR(top(image, tone), rowOf(peak, std::pow(10.0, 6.0 / 20)), 2);
  EXPECT_EQ(top(image, tone + 30), top(before, tone + 30));  // outside the range
}

TEST_F(RealFilesTest, SavingWritesTheGainsAndStartsAfresh) {
  const std::string path = Copy(kSilenceTone, "song.mp3");
  const auto original = ReadBytes(path);
  AudioFile* doc = Open(path);
  const int before = Peak(Access::Graph(m_Window));
  Gain(doc, 6.0);
  doc->GetGraphCtrlr()->GetUndoManager()->push(new QUndoCommand(QStringLiteral("gain")));
  EXPECT_TRUE(m_Window.isWindowModified());

  m_Window.onSave();
  EXPECT_TRUE(m_Messages.Messages().empty());
  const auto saved = ReadBytes(path);
  EXPECT_EQ(saved.size(), original.size());
  EXPECT_NE(saved, original);
  EXPECT_FALSE(doc->IsModified());
  EXPECT_FALSE(m_Window.isWindowModified());
  EXPECT_EQ(doc->GetGraphCtrlr()->GetUndoManager()->count(), 0);
  EXPECT_FALSE(doc->GetGraphCtrlr()->GetMultiplicator()->HasGain());
  // The waveform is drawn from the saved file now.
  EXPECT_GE(Peak(Access::Graph(m_Window)), std::min(128, before + before / 2));

  m_Window.onSave();  // nothing left to save
  EXPECT_EQ(ReadBytes(path), saved);
}

TEST_F(RealFilesTest, SaveAsMakesTheDocumentTheNewFile) {
  const std::string path = Copy(kSilenceTone, "song.mp3");
  const auto original = ReadBytes(path);
  AudioFile* doc = Open(path);
  Gain(doc, 6.0);
  const std::string target = m_Dir.File("louder");  // gets the extension
  QString proposed;
  m_Window.setSavePanel([&](const QString& from, bool modal, std::function<void(const QString&)> done) {
    proposed = from;
    EXPECT_FALSE(modal);
    done(Q(target));
  });
  m_Window.onSaveAs();
  EXPECT_EQ(proposed, Q(path));
  EXPECT_TRUE(m_Messages.Messages().empty());
  EXPECT_EQ(ReadBytes(path), original);
  const auto saved = ReadBytes(target + ".mp3");
  EXPECT_EQ(saved.size(), original.size());
  EXPECT_NE(saved, original);
  const FileInfoStruct* info = doc->GetFileInfo();
  EXPECT_EQ(info->FilePath, UTF82WSTR(target + ".mp3"));
  EXPECT_EQ(info->RealFilePath, UTF82WSTR(target + ".mp3"));
  EXPECT_EQ(info->FileName, L"louder.mp3");
  EXPECT_EQ(Names(), QStringList({"louder.mp3"}));
  EXPECT_FALSE(doc->IsModified());

  // A later save of new gains goes to the new file, not the old one.
  Gain(doc, -3.0);
  m_Window.onSave();
  EXPECT_EQ(ReadBytes(path), original);
  EXPECT_NE(ReadBytes(target + ".mp3"), saved);
  // Opening the old file again gives a second document.
  Open(path);
  EXPECT_EQ(Rows(), 2);
}

TEST_F(RealFilesTest, SaveAsOntoAFileOpenElsewhereIsRefused) {
  const std::string first = Copy(kSilenceTone, "first.mp3");
  const std::string second = Copy(kStereo, "second.mp3");
  Open(first);
  AudioFile* doc = Open(second);
  Gain(doc, 6.0);
  const auto before = ReadBytes(first);
  m_Window.setSavePanel([&](const QString&, bool, std::function<void(const QString&)> done) { done(Q(first)); });
  m_Window.onSaveAs();
  ASSERT_EQ(m_Messages.Messages().size(), 1u);
  EXPECT_NE(m_Messages.Messages()[0].find(L"first.mp3"), std::wstring::npos);
  EXPECT_EQ(ReadBytes(first), before);
  EXPECT_TRUE(doc->IsModified());
  EXPECT_EQ(doc->GetFileInfo()->RealFilePath, UTF82WSTR(second));
}

TEST_F(RealFilesTest, ApplyChangesSavesEveryChangedDocument) {
  const std::string a = Copy(kSilenceTone, "a.mp3");
  const std::string b = Copy(kStereo, "b.mp3");
  const std::string c = Copy(kStereo, "c.mp3");
  Gain(Open(a), 3.0);
  Open(b);
  Gain(Open(c), -4.5);
  const auto originalA = ReadBytes(a), originalB = ReadBytes(b), originalC = ReadBytes(c);
  m_Window.onSaveAll();
  EXPECT_TRUE(m_Messages.Messages().empty());
  EXPECT_NE(ReadBytes(a), originalA);
  EXPECT_EQ(ReadBytes(b), originalB);
  EXPECT_NE(ReadBytes(c), originalC);
  EXPECT_FALSE(m_Window.hasModifiedFiles());
}

// "Apply changes" over files of which some lie in a read-only folder: each
// message names its file and why, and the others are saved.
TEST_F(RealFilesTest, ApplyChangesNamesEachFileThatCouldNotBeWrittenAndWhy) {
  const std::string folder = m_Dir.File("read-only");
  m_Mount.emplace(folder, "4m");
  if (!m_Mount->Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  const std::string a = Copy(kStereo, "a.mp3");
  const std::string b = folder + "/b.mp3";
  const std::string c = folder + "/c.mp3";  // WAV data
  testsupport::WriteBytes(b, ReadBytes(Fixture(kStereo)));
  testsupport::WriteBytes(c, ReadBytes(Fixture("wav/s16_stereo.mp3")));
  ASSERT_TRUE(m_Mount->MakeReadOnly());
  Gain(Open(b), 3.0);
  Gain(Open(a), 3.0);
  Gain(Open(c), -3.0);
  const auto originalA = ReadBytes(a), originalB = ReadBytes(b), originalC = ReadBytes(c);
  m_Window.onSaveAll();
  EXPECT_EQ(m_Messages.Messages(),
            (std::vector<std::wstring>{L"Unable to apply the gain. Unable to save result. (b.mp3: read-only folder)",
                                       L"Unable to apply the gain. Unable to save result. (c.mp3: read-only folder)"}));
  EXPECT_NE(ReadBytes(a), originalA);
  EXPECT_EQ(ReadBytes(b), originalB);
  EXPECT_EQ(ReadBytes(c), originalC);
  EXPECT_EQ(Names(), QStringList({"b.mp3", "a.mp3", "c.mp3"}));
  EXPECT_TRUE(m_Window.hasModifiedFiles());
}

// A file replaced or removed on disk while it is open is not the one the
// document shows: Save, Apply changes and Save As write nothing and say why.
TEST_F(RealFilesTest, AFileChangedOnDiskIsNotSaved) {
  const std::string path = Copy(kSilenceTone, "song.mp3");
  AudioFile* doc = Open(path);
  ChangeGain(doc, 6.0, 1000, 2000);
  const auto other = ReadBytes(Fixture(kStereo));
  ASSERT_TRUE(testsupport::PutInPlace(path, other));
  const std::string target = m_Dir.File("saved as.mp3");
  m_Window.setSavePanel([&](const QString&, bool, std::function<void(const QString&)> done) { done(Q(target)); });
  m_Window.onSave();
  m_Window.onSaveAll();
  m_Window.onSaveAs();
  const std::wstring changed =
      L"Unable to apply the gain. The file song.mp3 changed on disk. Close the file and open it again.";
  EXPECT_EQ(m_Messages.Messages(), (std::vector<std::wstring>{changed, changed, changed + L" (saved as.mp3)"}));
  EXPECT_EQ(ReadBytes(path), other);
  EXPECT_FALSE(boost::filesystem::exists(target));
  EXPECT_TRUE(doc->IsModified());
  EXPECT_TRUE(m_Window.isWindowModified());

  m_Messages.Clear();
  boost::filesystem::remove(path);
  m_Window.onSave();
  EXPECT_EQ(m_Messages.Messages(),
            (std::vector<std::wstring>{L"Unable to apply the gain. The file song.mp3 no longer exists."}));
  EXPECT_FALSE(boost::filesystem::exists(path));
  EXPECT_TRUE(doc->IsModified());
}

TEST_F(RealFilesTest, SaveInACloseOrQuitPromptSavesThenCloses) {
  const std::string a = Copy(kSilenceTone, "a.mp3");
  const std::string b = Copy(kStereo, "b.mp3");
  Gain(Open(a), 6.0);
  Gain(Open(b), 6.0);
  const auto originalA = ReadBytes(a), originalB = ReadBytes(b);

  m_Window.closeButtonAction(1);
  ASSERT_EQ(m_Prompts.Sheets.size(), 1u);
  m_Prompts.Sheets[0](Answer::Save);
  EXPECT_NE(ReadBytes(b), originalB);
  EXPECT_EQ(Names(), QStringList({"a.mp3"}));

  m_Prompts.Answers = {Answer::Save};
  EXPECT_TRUE(m_Window.closeAllFiles());
  EXPECT_NE(ReadBytes(a), originalA);
  EXPECT_EQ(Rows(), 0);
}

TEST_F(RealFilesTest, ALongPathIsSavedThroughItsWorkingCopy) {
  const std::string path = LongPathCopy(m_Dir, 180, "long.mp3", kSilenceTone);
  const auto original = ReadBytes(path);
  AudioFile* doc = Open(path);
  const std::wstring copy = doc->GetFileInfo()->FilePath;
  ASSERT_NE(copy, UTF82WSTR(path));
  Gain(doc, 6.0);
  m_Window.onSave();
  EXPECT_TRUE(m_Messages.Messages().empty());
  EXPECT_NE(ReadBytes(path), original);
  EXPECT_EQ(ReadBytes(path), ReadBytes(WSTR2UTF8(copy)));
  EXPECT_FALSE(doc->IsModified());

  // A copy back that fails keeps the document changed and the user's file
  // as it was; a later save tries again.
  m_Window.savingAndClosing().setCopyBack(
      [](const std::wstring&, const std::wstring&, const MayReplace&, FileIdentity*) { return false; });
  const auto saved = ReadBytes(path);
  Gain(doc, 3.0);
  m_Window.onSave();
  m_Window.savingAndClosing().setCopyBack({});
  EXPECT_EQ(m_Messages.Messages(),
            (std::vector<std::wstring>{L"Unable to apply the gain. Unable to write the file " + UTF82WSTR(path) + L"."}));
  EXPECT_TRUE(doc->IsModified());
  EXPECT_EQ(ReadBytes(path), saved);
  m_Messages.Clear();
  m_Window.onSave();
  EXPECT_TRUE(m_Messages.Messages().empty());
  EXPECT_FALSE(doc->IsModified());
  EXPECT_NE(ReadBytes(path), saved);
  EXPECT_EQ(ReadBytes(path), ReadBytes(WSTR2UTF8(copy)));

  // When the user's file cannot be replaced the document stays changed.
  boost::filesystem::remove(path);
  boost::filesystem::create_directory(path);
  Gain(doc, 3.0);
  m_Window.onSave();
  ASSERT_EQ(m_Messages.Messages().size(), 1u);
  EXPECT_EQ(m_Messages.Messages()[0].rfind(L"Unable to apply the gain. ", 0), 0u);
  EXPECT_TRUE(doc->IsModified());
  EXPECT_TRUE(m_Window.isWindowModified());
  EXPECT_TRUE(boost::filesystem::is_directory(path));
}

// The user's file of a document at a long path replaced or removed on disk
// while it is open: a save through the working copy, from any command,
// writes over neither the user's file nor (when that changed first) the
// copy, and says why; the document stays changed.
TEST_F(RealFilesTest, ALongPathsFileChangedOnDiskIsNotWrittenOver) {
  const auto other = ReadBytes(Fixture(kStereo));
  auto replace = [&other](const std::string& path) { return testsupport::PutInPlace(path, other); };
  enum class Change { Replaced, Removed, ReplacedWhileCopiedToOpen, ReplacedWhileTheGainsAreWritten, ReplacedWhileCopiedBack };
  enum class Command { Save, ApplyChanges, QuitPrompt, CloseSheet };
  const struct {
    const char* name;
    Change change;
    Command command;
    const char* why;
  } cases[] = {
      {"save.mp3", Change::Replaced, Command::Save, "changed on disk"},
      {"apply.mp3", Change::Replaced, Command::ApplyChanges, "changed on disk"},
      {"quit.mp3", Change::Replaced, Command::QuitPrompt, "changed on disk"},
      {"sheet.mp3", Change::Replaced, Command::CloseSheet, "changed on disk"},
      {"removed.mp3", Change::Removed, Command::Save, "no longer exists"},
      {"opening.mp3", Change::ReplacedWhileCopiedToOpen, Command::Save, "changed on disk"},
      {"writing.mp3", Change::ReplacedWhileTheGainsAreWritten, Command::Save, "changed on disk"},
      {"copying.mp3", Change::ReplacedWhileCopiedBack, Command::Save, "changed on disk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_Messages.Clear();
    const std::string path = LongPathCopy(m_Dir, 180, c.name, kSilenceTone);
    // A replacement made from within the program's own steps, checked once they ran.
    ::testing::AssertionResult put = ::testing::AssertionSuccess();
    if (c.change == Change::ReplacedWhileCopiedToOpen)
      m_Window.setWorkingCopy([&](const std::wstring& from, const std::wstring& to) {
        const bool copied = CopyFileContents(from, to);
        put = replace(WSTR2UTF8(from));
        return copied;
      });
    AudioFile* doc = Open(path);
    m_Window.setWorkingCopy({});
    ASSERT_TRUE(put);
    ASSERT_NE(doc, nullptr);
    const std::string copy = WSTR2UTF8(doc->GetFileInfo()->FilePath);
    ASSERT_NE(copy, path);
    const auto opened = ReadBytes(copy);
    Gain(doc, 6.0);
    bool replaced = false;
    if (c.change == Change::Replaced) {
      ASSERT_TRUE(replace(path));
    }
    if (c.change == Change::Removed) boost::filesystem::remove(path);
    if (c.change == Change::ReplacedWhileTheGainsAreWritten)
      wxGetApp()->GetFileCtrlrManager()->SetControllerMaker([&](ZQFileType kind) {
        if (!replaced) put = replace(path);
        replaced = true;
        return NewFormatController(kind);
      });
    if (c.change == Change::ReplacedWhileCopiedBack)
      m_Window.savingAndClosing().setCopyBack(
          [&](const std::wstring& from, const std::wstring& to, const MayReplace& mayReplace, FileIdentity* placed) {
            put = replace(WSTR2UTF8(to));
            replaced = true;
            return ReplaceFileWithCopy(from, to, mayReplace, placed);
          });

    switch (c.command) {
      case Command::Save: m_Window.onSave(); break;
      case Command::ApplyChanges: m_Window.onSaveAll(); break;
      case Command::QuitPrompt:
        m_Prompts.Answers = {Answer::Save};
        EXPECT_FALSE(m_Window.closeAllFiles());
        break;
      case Command::CloseSheet:
        m_Window.closeButtonAction(0);
        ASSERT_FALSE(m_Prompts.Sheets.empty());
        m_Prompts.Sheets.back()(Answer::Save);
        break;
    }
    wxGetApp()->GetFileCtrlrManager()->SetControllerMaker({});
    m_Window.savingAndClosing().setCopyBack({});
    ASSERT_TRUE(put);

    const std::wstring hint = c.change == Change::Removed ? L"" : L" Close the file and open it again.";
    const std::wstring message =
        L"Unable to apply the gain. The file " + UTF82WSTR(c.name) + L" " + UTF82WSTR(c.why) + L"." + hint;
    EXPECT_EQ(m_Messages.Messages(), std::vector<std::wstring>{message});
    EXPECT_EQ(Names(), QStringList({Q(c.name)}));
    if (Rows() == 0) continue;  // closed after a save that went ahead
    if (c.change == Change::Removed)
      EXPECT_FALSE(boost::filesystem::exists(path));
    else
      EXPECT_EQ(ReadBytes(path), other);
    if (c.change == Change::ReplacedWhileTheGainsAreWritten || c.change == Change::ReplacedWhileCopiedBack)
      EXPECT_TRUE(replaced);
    else
      EXPECT_EQ(ReadBytes(copy), opened);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_TRUE(m_Window.isWindowModified());
    m_Window.closeFile(doc, false, true);
  }
}

// A touch moves a file's time and changes none of its bytes: Save, Apply
// changes, Save As and the save through a long path's working copy go ahead.
TEST_F(RealFilesTest, ATouchedFileStillSaves) {
  const std::string saved = Copy(kSilenceTone, "save.mp3");
  const std::string applied = Copy(kSilenceTone, "apply.mp3");
  const std::string savedAs = Copy(kSilenceTone, "as.mp3");
  const std::string target = m_Dir.File("as new.mp3");
  const std::string longPath = LongPathCopy(m_Dir, 180, "long.mp3", kSilenceTone);
  const auto original = ReadBytes(saved);
  AudioFile* save = Open(saved);
  AudioFile* apply = Open(applied);
  AudioFile* as = Open(savedAs);
  AudioFile* atLength = Open(longPath);
  ASSERT_TRUE(save && apply && as && atLength);
  for (AudioFile* doc : {save, apply, as, atLength}) Gain(doc, 6.0);
  for (const std::string& path : {saved, applied, savedAs, longPath}) ASSERT_TRUE(testsupport::MoveFileTime(path, 5));

  m_Window.switchToOpenFile(save);
  m_Window.onSave();
  m_Window.switchToOpenFile(as);
  m_Window.setSavePanel([&](const QString&, bool, std::function<void(const QString&)> done) { done(Q(target)); });
  m_Window.onSaveAs();
  m_Window.onSaveAll();  // apply.mp3 and the long path
  EXPECT_TRUE(m_Messages.Messages().empty());
  for (const std::string& path : {saved, applied, target, longPath}) EXPECT_NE(ReadBytes(path), original) << path;
  for (AudioFile* doc : {save, apply, as, atLength}) EXPECT_FALSE(doc->IsModified());
  EXPECT_FALSE(m_Window.isWindowModified());
}

// A save's own copy back and Save As to another long path leave the
// document's user's file the one just written: later saves write it again.
TEST_F(RealFilesTest, ALongPathsFileIsSavedAgainAfterItsOwnSaves) {
  const std::string path = LongPathCopy(m_Dir, 180, "long.mp3", kSilenceTone);
  AudioFile* doc = Open(path);
  for (double dB : {3.0, -1.5}) {
    const auto before = ReadBytes(path);
    Gain(doc, dB);
    m_Window.onSave();
    EXPECT_TRUE(m_Messages.Messages().empty()) << dB;
    EXPECT_FALSE(doc->IsModified()) << dB;
    EXPECT_NE(ReadBytes(path), before) << dB;
  }

  const std::string target = LongPathCopy(m_Dir, 190, "target.mp3", kStereo);
  m_Window.setSavePanel([&](const QString&, bool, std::function<void(const QString&)> done) { done(Q(target)); });
  Gain(doc, 3.0);
  m_Window.onSaveAs();
  const auto savedAs = ReadBytes(target);
  Gain(doc, 3.0);
  m_Window.onSave();
  EXPECT_TRUE(m_Messages.Messages().empty());
  EXPECT_FALSE(doc->IsModified());
  EXPECT_NE(ReadBytes(target), savedAs);
  EXPECT_EQ(ReadBytes(target), ReadBytes(WSTR2UTF8(doc->GetFileInfo()->FilePath)));
}

// A copy back records the file it put at the long path, not whatever stands
// there after it: another file put in its place right after the save is
// not written over by the next save, which says why.
TEST_F(RealFilesTest, ALongPathsCopyBackRecordsTheFileItPutThere) {
  const auto other = ReadBytes(Fixture(kStereo));
  for (const bool saveAs : {false, true}) {
    SCOPED_TRACE(saveAs ? "save as" : "save");
    m_Messages.Clear();
    const std::string opened =
        saveAs ? Copy(kSilenceTone, "short.mp3") : LongPathCopy(m_Dir, 180, "long.mp3", kSilenceTone);
    const std::string path = saveAs ? LongPathCopy(m_Dir, 190, "long.mp3", kStereo) : opened;
    AudioFile* doc = Open(opened);
    ASSERT_NE(doc, nullptr);
    Gain(doc, 3.0);
    ::testing::AssertionResult put = ::testing::AssertionFailure() << "the copy back did not run";
    m_Window.savingAndClosing().setCopyBack(
        [&](const std::wstring& from, const std::wstring& to, const MayReplace& mayReplace, FileIdentity* placed) {
          const bool copied = ReplaceFileWithCopy(from, to, mayReplace, placed);
          put = testsupport::PutInPlace(WSTR2UTF8(to), other);
          return copied;
        });
    m_Window.setSavePanel([&](const QString&, bool, std::function<void(const QString&)> done) { done(Q(path)); });
    if (saveAs)
      m_Window.onSaveAs();
    else
      m_Window.onSave();
    m_Window.savingAndClosing().setCopyBack({});
    ASSERT_TRUE(put);
    ASSERT_TRUE(m_Messages.Messages().empty());
    ASSERT_FALSE(doc->IsModified());

    Gain(doc, 3.0);
    m_Window.onSave();
    EXPECT_EQ(m_Messages.Messages(),
              std::vector<std::wstring>{
                  L"Unable to apply the gain. The file long.mp3 changed on disk. Close the file and open it again."});
    EXPECT_EQ(ReadBytes(path), other);
    EXPECT_TRUE(doc->IsModified());
    m_Window.closeFile(doc, false, true);
  }
}

// A save renames the saved file into place and opens it again. Another
// program's file put there in between is not shown as the saved one: the
// save says so, as for any change on disk, the document stays changed, and
// neither that save nor the next writes over the other file. At a long path
// that file is the working copy, and the user's file is not written either.
TEST_F(RealFilesTest, AFilePutInPlaceOfTheSavedOneIsToldAndNotWrittenOver) {
  const auto other = ReadBytes(Fixture(kStereo));
  for (const bool longPath : {false, true}) {
    SCOPED_TRACE(longPath ? "at a long path" : "at a short path");
    m_Messages.Clear();
    const std::string path =
        longPath ? LongPathCopy(m_Dir, 180, "put.mp3", kSilenceTone) : Copy(kSilenceTone, "put.mp3");
    const auto users = ReadBytes(path);
    AudioFile* doc = Open(path);
    ASSERT_NE(doc, nullptr);
    const std::string working = WSTR2UTF8(doc->GetFileInfo()->FilePath);
    ASSERT_EQ(working != path, longPath);
    Gain(doc, 6.0);
    // The first controller made once the save's rename has put its file there.
    const uint64_t opened = testsupport::InodeOf(working);
    bool acted = false;
    ::testing::AssertionResult put = ::testing::AssertionSuccess();
    wxGetApp()->GetFileCtrlrManager()->SetControllerMaker([&](ZQFileType kind) {
      if (!acted && testsupport::InodeOf(working) != opened) {
        acted = true;
        put = testsupport::PutInPlace(working, other);
      }
      return NewFormatController(kind);
    });
    m_Window.onSave();
    wxGetApp()->GetFileCtrlrManager()->SetControllerMaker({});
    ASSERT_TRUE(acted);
    ASSERT_TRUE(put);

    const std::vector<std::wstring> refusal = {
        L"Unable to apply the gain. The file put.mp3 changed on disk. Close the file and open it again."};
    for (const char* save : {"the save", "the next save"}) {
      SCOPED_TRACE(save);
      if (std::string(save) == "the next save") {
        m_Messages.Clear();
        m_Window.onSave();
      }
      EXPECT_EQ(m_Messages.Messages(), refusal);
      EXPECT_EQ(ReadBytes(working), other);
      if (longPath) {
        EXPECT_EQ(ReadBytes(path), users);
      }
      EXPECT_TRUE(doc->IsModified());
      EXPECT_TRUE(m_Window.isWindowModified());
    }
    m_Window.closeFile(doc, false, true);
  }
}

TEST_F(RealFilesTest, InputGivenWhileASaveCopiesBackToALongPathIsDroppedNotReplayedAfterwards) {
  // The document at a long path saved in place, and a document saved as a
  // file at a long path: both copy the result from a working copy.
  struct Case {
    const char* what;
    bool saveAs;
  };
  for (const Case& c : {Case{"save", false}, Case{"save as", true}}) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"a.mp3", "b.mp3"}) Open(Copy(kSilenceTone, name));
    const std::string opened =
        c.saveAs ? Copy(kSilenceTone, "c.mp3") : LongPathCopy(m_Dir, 180, "c.mp3", kSilenceTone);
    const std::string target = c.saveAs ? LongPathCopy(m_Dir, 190, "c.mp3", kStereo) : opened;
    AudioFile* doc = Open(opened);
    ASSERT_EQ(Names().join(' ').toStdString(), "a.mp3 b.mp3 c.mp3");
    Gain(doc, 6.0);
    m_Window.setSavePanel([&](const QString&, bool, std::function<void(const QString&)> done) { done(Q(target)); });
    GraphView* graph = Access::Graph(m_Window);
    ASSERT_NO_FATAL_FAILURE(ReadyForInput());
    const ActingInput acting(m_Window);
    const QPointF selection = graph->selection();

    // The input given during the copy back.
    int copies = 0;
    bool handled = false, progressShown = false;
    m_Window.savingAndClosing().setCopyBack([&](const std::wstring& copy, const std::wstring& path,
                                                const MayReplace& mayReplace, FileIdentity* placed) {
      ++copies;
      handled = GiveWhileBusy(&m_Window, [&] {
        progressShown = Access::Progress(m_Window)->isVisible();
        acting.Give();
      });
      return ReplaceFileWithCopy(copy, path, mayReplace, placed);
    });
    if (c.saveAs)
      m_Window.onSaveAs();
    else
      m_Window.onSave();
    QCoreApplication::processEvents();
    m_Window.savingAndClosing().setCopyBack({});

    EXPECT_EQ(copies, 1);
    EXPECT_TRUE(handled) << "the window system's events waited for the copy";
    EXPECT_TRUE(progressShown);
    EXPECT_TRUE(m_Messages.Messages().empty());
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(ReadBytes(target), ReadBytes(WSTR2UTF8(doc->GetFileInfo()->FilePath)));
    EXPECT_EQ(Names().join(' ').toStdString(), "a.mp3 b.mp3 c.mp3");
    // The saved document starts afresh.
    const int level = gainslider::TickOfGain(0.0);
    EXPECT_EQ(acting.slider->value(), level);
    EXPECT_EQ(graph->selection(), selection);
    EXPECT_FALSE(Access::Progress(m_Window)->isVisible());

    // Afterwards the window takes input again.
    acting.Give();
    QCoreApplication::processEvents();
    EXPECT_NE(acting.slider->value(), level);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(Names().join(' ').toStdString(), "a.mp3 c.mp3");
    EXPECT_NE(graph->selection(), selection);

    while (Current()) m_Window.closeFile(Current(), false, true);
  }
}

TEST_F(RealFilesTest, InputGivenWhileALongPathIsCopiedToOpenIsDroppedNotReplayedAfterwards) {
  for (const char* name : {"a.mp3", "b.mp3"}) Open(Copy(kSilenceTone, name));
  const std::string path = LongPathCopy(m_Dir, 180, "c.mp3", kSilenceTone);
  GraphView* graph = Access::Graph(m_Window);
  ASSERT_NO_FATAL_FAILURE(ReadyForInput());
  const ActingInput acting(m_Window);
  const int level = acting.slider->value();

  // The input given while the user's file is copied to its working copy.
  int copies = 0;
  bool handled = false, progressShown = false;
  m_Window.setWorkingCopy([&](const std::wstring& from, const std::wstring& to) {
    ++copies;
    handled = GiveWhileBusy(&m_Window, [&] {
      progressShown = Access::Progress(m_Window)->isVisible();
      acting.Give();
    });
    return CopyFileContents(from, to);
  });
  OpenWithPanel({Q(path)});
  QCoreApplication::processEvents();
  m_Window.setWorkingCopy({});

  EXPECT_EQ(copies, 1);
  EXPECT_TRUE(handled) << "the window system's events waited for the copy";
  EXPECT_TRUE(progressShown);
  EXPECT_TRUE(m_Messages.Messages().empty());
  EXPECT_EQ(Names().join(' ').toStdString(), "a.mp3 b.mp3 c.mp3");
  AudioFile* doc = Current();
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->GetFileInfo()->FileName, L"c.mp3");
  EXPECT_EQ(ReadBytes(WSTR2UTF8(doc->GetFileInfo()->FilePath)), ReadBytes(path));
  EXPECT_EQ(graph->selection(), QPointF(0, 0));
  EXPECT_EQ(acting.slider->value(), level);
  EXPECT_FALSE(m_Window.hasModifiedFiles());
  EXPECT_FALSE(Access::Progress(m_Window)->isVisible());

  // Afterwards the window takes input again.
  ASSERT_NO_FATAL_FAILURE(ReadyForInput());
  acting.Give();
  QCoreApplication::processEvents();
  EXPECT_NE(acting.slider->value(), level);
  EXPECT_TRUE(doc->IsModified());
  EXPECT_EQ(Names().join(' ').toStdString(), "a.mp3 c.mp3");
}

TEST_F(RealFilesTest, SaveAsToALongPathWritesThroughAWorkingCopy) {
  const std::string path = Copy(kSilenceTone, "song.mp3");
  AudioFile* doc = Open(path);
  Gain(doc, 6.0);
  const std::string target = LongPathCopy(m_Dir, 190, "target.mp3", kStereo);  // replaced
  m_Window.setSavePanel([&](const QString&, bool, std::function<void(const QString&)> done) { done(Q(target)); });
  m_Window.onSaveAs();
  EXPECT_TRUE(m_Messages.Messages().empty());
  const FileInfoStruct* info = doc->GetFileInfo();
  EXPECT_EQ(info->RealFilePath, UTF82WSTR(target));
  EXPECT_EQ(PathDirectory(info->FilePath), TempDirectory());
  EXPECT_EQ(ReadBytes(target), ReadBytes(WSTR2UTF8(info->FilePath)));
  EXPECT_EQ(ReadBytes(target).size(), ReadBytes(path).size());
  EXPECT_NE(ReadBytes(target), ReadBytes(path));
  EXPECT_EQ(Names(), QStringList({"target.mp3"}));
  const std::wstring copy = info->FilePath;
  EXPECT_TRUE(m_Window.closeFile(doc, true, true));
  EXPECT_FALSE(IsRegularFile(copy));
  EXPECT_TRUE(IsRegularFile(UTF82WSTR(target)));
}

}  // namespace
