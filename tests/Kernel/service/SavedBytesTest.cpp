// A save writes what the document shows, for every kind: after an undo that
// brings back the file as it was before an earlier save, from a file that a
// save of ours has replaced since, from a file touched but not changed; never
// from a file whose bytes changed, whatever its times say, nor over a file
// that another program puts in place while the save writes or right after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Kernel/document/AudioFile.h"
#include "Kernel/document/FileCtrlrManager.h"
#include "Kernel/document/GraphController.h"
#include "Kernel/document/UndoManager.h"
#include "Kernel/document/VrellApp.h"
#include "Kernel/format/ControllerFactory.h"
#include "Kernel/format/IFormatController.h"
#include "Kernel/service/GainModifier.h"
#include "base/Multiplicator.h"
#include "base/Paths.h"
#include "base/Utf8.h"
#include "tests/Kernel/service/Probe.h"
#include "tests/support/DocumentsTest.h"
#include "tests/support/HeldClock.h"
#include "tests/support/TestSupport.h"

namespace fs = boost::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

struct Kind {
  const char* fixture;
  const char* name;  // the copy's name, which tells its kind
  int clipStart, clipLength;
  double dB;  // a gain that does not clip the tone
};

// A steady tone in each: long enough for a clip of a few frames or units.
const Kind kKinds[] = {
    {"mp3/stereo_cbr128.mp3", "song.mp3", 200, 500, 6.0},
    {"wav/s16_stereo.mp3", "song.mp3", 100, 150, -6.0},  // WAV data under an .mp3 name
    {"mp4/long44.m4a", "song.m4a", 500, 1000, -6.0},
};

// Rewrites one byte in the middle of the file where it stands and puts its
// times back, as a tag editor that keeps a file's time does.
void RewriteKeepingTimes(const std::string& path) {
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  unsigned char byte = 0;
  const off_t middle = st.st_size / 2;
  ASSERT_EQ(::pread(fd, &byte, 1, middle), 1);
  byte ^= 0x10;
  ASSERT_EQ(::pwrite(fd, &byte, 1, middle), 1);
  ASSERT_EQ(::close(fd), 0);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Gives the file at `path` the present whole second as its modification
// time, as file systems that keep no fraction of a second stamp a write.
void ChangedThisSecond(const std::string& path) {
  ASSERT_TRUE(testsupport::SetModifiedTime(path, testsupport::NowNs() / 1000000000 * 1000000000));
}

// Root mean square of the first `ms` of what ffmpeg decodes, as 16-bit mono.
double HeadRms(const std::string& path, int ms) {
  std::string pcm;
  const std::string command = "ffmpeg -v quiet -nostdin -i " + testsupport::ShellQuote(path) + " -t " +
                              std::to_string(ms / 1000.0) + " -ac 1 -f s16le - 2>/dev/null";
  if (testsupport::RunCommand(command, &pcm) != 0) return -1.0;
  return testsupport::S16Rms(pcm);
}

// A progress sink that does `once` at the first report of the work it watches.
class Hook : public IProgress {
 public:
  explicit Hook(std::function<void()> once) : m_Once(std::move(once)) {}
  int GetPosition() override { return 0; }
  void SetPosition(int, bool) override {
    if (m_Once) std::exchange(m_Once, nullptr)();
  }
  bool Ran() const { return !m_Once; }

 private:
  std::function<void()> m_Once;
};

class SavedBytes : public testsupport::ClipboardDocumentsTest {
 protected:
  AudioFile* Open(const std::string& path) {
    AudioFile* doc = app.OpenFile(UTF82WSTR(path), nullptr);
    EXPECT_NE(doc, nullptr) << path;
    return doc;
  }
  static void Gain(AudioFile* doc, double dB) {
    Multiplicator* envelope = doc->GetGraphCtrlr()->GetMultiplicator();
    const int length = static_cast<int>(doc->GetFileInfo()->Length);
    envelope->SetFileDuration(length);  // as the window sets it
    envelope->SetGainForFragment(0, length, dB);
    doc->SetModified(true);
  }
  std::wstring SaveInPlace(AudioFile* doc) {
    return service.ApplyTheGain(doc, doc->GetFileInfo()->FilePath, false, nullptr);
  }
  // Another song put in the file's place by a rename, as editors save.
  [[nodiscard]] ::testing::AssertionResult Replace(const std::string& path) {
    return testsupport::PutInPlace(path, other);
  }

  VrellApp& app = *wxGetApp();
  GainModifier& service = *app.GetGainModifier();
  testsupport::ScratchDir dir;
  const Bytes other = testsupport::ReadBytes(testsupport::Fixture("mp3/mono_cbr64.mp3"));
};

}  // namespace

// Paste, save, undo the paste, save: the second file is the document as it
// shows after the undo, not the first save's file again.
TEST_F(SavedBytes, AnUndonePasteStaysUndoneInTheNextSave) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.fixture);
    const std::string path = dir.CopyFixture(k.fixture, k.name);
    const double opened = FfProbe(UTF82WSTR(path)).duration * 1000.0;
    AudioFile* doc = Open(path);
    ASSERT_NE(doc, nullptr);
    const int length = static_cast<int>(doc->GetFileInfo()->Length);
    ASSERT_TRUE(app.CopyFragment(doc, k.clipStart, k.clipLength));
    int end = 0;
    ASSERT_EQ(app.PasteFragment(doc, length, end), L"");
    const int pasted = static_cast<int>(doc->GetFileInfo()->Length);
    ASSERT_GT(pasted, length);
    ASSERT_EQ(SaveInPlace(doc), L"");
    EXPECT_NEAR(FfProbe(UTF82WSTR(path)).duration * 1000.0, opened + (pasted - length), 60);

    // Back to one fragment over the file as it was opened.
    UndoManager* undo = doc->GetUndoManager();
    while (undo->HasUndo() && doc->GetFileInfo()->Length != static_cast<uint32_t>(length)) undo->Undo();
    ASSERT_EQ(doc->GetFileInfo()->Length, static_cast<uint32_t>(length));
    ASSERT_EQ(doc->GetFragmentsCount(), 1);
    ASSERT_EQ(SaveInPlace(doc), L"");
    EXPECT_NEAR(FfProbe(UTF82WSTR(path)).duration * 1000.0, opened, 60);
    EXPECT_EQ(doc->GetFileInfo()->Length, static_cast<uint32_t>(length));
    app.CloseFile(doc);
    app.GetClipBoard()->Clear();
  }
}

// Document A holds the head of B; B is saved 6 dB louder or softer in place, then A: A's
// file holds B's head as A showed it, not B's new bytes.
TEST_F(SavedBytes, AFileSavedSinceIsReadAsItWasOpened) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.fixture);
    const std::string a = dir.CopyFixture(k.fixture, std::string("a-") + k.name);
    const std::string b = dir.CopyFixture(k.fixture, std::string("b-") + k.name);
    const int head = k.clipStart + k.clipLength;
    const double before = HeadRms(b, head);
    ASSERT_GT(before, 100.0);
    AudioFile* docA = Open(a);
    AudioFile* docB = Open(b);
    ASSERT_TRUE(docA && docB);
    const AudioFragment headOfB = docB->GetAudioFragments().front();
    ASSERT_EQ(app.InsertFragment(docA, 0, AudioFragment{headOfB.FragCtrlr, 0, head}), L"");

    Gain(docB, k.dB);
    ASSERT_EQ(SaveInPlace(docB), L"");
    const double ratio = std::pow(10.0, k.dB / 20.0);
    ASSERT_NEAR(HeadRms(b, head) / before, ratio, ratio * 0.1) << "B was saved with its gain";
    ASSERT_EQ(SaveInPlace(docA), L"");
    EXPECT_NEAR(HeadRms(a, head) / before, 1.0, 0.1) << "A's head is B as it was opened";
    app.CloseFile(docA);
    app.CloseFile(docB);
  }
}

// Whatever a file's times say, its bytes tell a change: a touch, a chmod or
// a new link elsewhere changes no byte and every save goes ahead, and writes
// what the document shows, and so does the next save; a byte rewritten in
// place (with its times put back or not), also through a link, or another
// file of the same size and times put in its place, is refused. So is a byte
// written in the granule of the status-change time the file had when it was
// opened, which leaves its times as they were: a store through a shared
// mapping to a page stored to just before.
TEST_F(SavedBytes, AChangeOnDiskIsToldByTheBytes) {
  constexpr int kHead = 500;  // ms of the document that every save writes
  struct Command {
    const char* what;
    // Saves, the destination a name in the folder; false when refused.
    std::function<bool(AudioFile*, const std::string& named, std::wstring& message)> save;
    bool gainService = false;  // writes the gain, and says why it refuses
    bool ofAac = true;         // the writer writes M4A only where no source reads
  };
  const Command commands[] = {
      {"in place",
       [&](AudioFile* doc, const std::string&, std::wstring& message) { return (message = SaveInPlace(doc)).empty(); },
       true},
      {"as another file",
       [&](AudioFile* doc, const std::string& named, std::wstring& message) {
         return (message = service.ApplyTheGain(doc, dir.WFile(named), true, nullptr)).empty();
       },
       true},
      {"by the writer", [&](AudioFile* doc, const std::string&, std::wstring&) { return app.SaveFile(doc, nullptr); },
       false, false},
      {"a range as a new file",
       [&](AudioFile* doc, const std::string& named, std::wstring&) {
         return app.CreateAudioFileFromFragment(doc, 0, kHead, dir.WFile(named), nullptr);
       }},
  };
  struct Change {
    const char* what;
    bool refused;
    std::function<void(const std::string& file)> change;  // of the file the document reads
    bool throughLink = false;                             // the document opened a symbolic link to that file
    std::function<void(const std::string& file)> before = nullptr;  // before the document opens it
    bool openedInItsTick = false;  // opened with the clock 1 ms after the file's last change
  };
  testsupport::SharedMapping mapping;
  const auto storeInTheMiddle = [&](bool flip) {
    const size_t middle = mapping.Size() / 2;
    mapping.Store(middle, mapping.At(middle) ^ (flip ? 0x10 : 0));
  };
  const Change changes[] = {
      {"touched", false, [](const std::string& file) { ASSERT_TRUE(testsupport::MoveFileTime(file, 7)); }},
      {"its permissions changed", false, [](const std::string& file) { ASSERT_EQ(::chmod(file.c_str(), 0600), 0); }},
      {"a new hard link elsewhere", false,
       [&](const std::string& file) { ASSERT_EQ(::link(file.c_str(), dir.File("hard link").c_str()), 0); }},
      {"one byte rewritten in place", true,
       [](const std::string& file) {
         Bytes bytes = testsupport::ReadBytes(file);
         bytes[bytes.size() / 2] ^= 0x10;
         testsupport::WriteBytes(file, bytes);
         ASSERT_TRUE(testsupport::MoveFileTime(file, 9));
       }},
      {"one byte rewritten in place, its times put back", true, RewriteKeepingTimes},
      {"the target of its link rewritten in place, its times put back", true, RewriteKeepingTimes, true},
      {"a file of the same size and times put in its place", true,
       [](const std::string& file) {
         Bytes bytes = testsupport::ReadBytes(file);
         bytes[bytes.size() / 2] ^= 0x10;
         ASSERT_TRUE(testsupport::PutInPlace(file, bytes, true));
       }},
      {"changed just before it was opened, then left alone", false, [](const std::string&) {}, false, ChangedThisSecond,
       true},
      {"one byte stored through a mapping stored to just before it was opened", true,
       [&](const std::string&) { storeInTheMiddle(true); }, false,
       [&](const std::string& file) {
         ASSERT_TRUE(mapping.Map(file));
         storeInTheMiddle(false);
         ChangedThisSecond(file);
       },
       true},
  };
  for (const Kind& k : kKinds) {
    const std::string extension = fs::path(k.name).extension().string();
    const double opened = HeadRms(testsupport::Fixture(k.fixture), kHead);
    ASSERT_GT(opened, 100.0) << k.fixture;
    for (const Change& c : changes) {
      for (const Command& command : commands) {
        if (!command.ofAac && extension == ".m4a") continue;
        SCOPED_TRACE(std::string(k.fixture) + ", " + c.what + ", " + command.what);
        const std::string file = dir.CopyFixture(k.fixture, c.throughLink ? "target" + extension : k.name);
        const std::string path = dir.File(k.name);
        if (c.throughLink) fs::create_symlink(fs::path(file).filename(), path);
        if (c.before) {
          ASSERT_NO_FATAL_FAILURE(c.before(file));
        }
        std::optional<testsupport::HeldClock> clock;
        if (c.openedInItsTick) clock.emplace(testsupport::ChangedNs(file) + 1000000);
        AudioFile* doc = Open(path);
        clock.reset();
        ASSERT_NE(doc, nullptr);
        Gain(doc, k.dB);
        ASSERT_NO_FATAL_FAILURE(c.change(file));
        const Bytes changed = testsupport::ReadBytes(file);
        const std::string named = "saved" + extension;
        std::wstring message;
        const bool saved = command.save(doc, named, message);
        EXPECT_EQ(saved, !c.refused);
        if (c.refused) {
          if (command.gainService) {
            EXPECT_EQ(message,
                      L"The file " + UTF82WSTR(k.name) + L" changed on disk. Close the file and open it again.");
          }
          EXPECT_EQ(testsupport::ReadBytes(file), changed);
          EXPECT_FALSE(fs::exists(dir.File(named)));
          EXPECT_TRUE(doc->IsModified());
        } else {
          // The gain service writes the gain; the writer the document as it is.
          const std::string written = fs::exists(dir.File(named)) ? dir.File(named) : file;
          if (command.gainService) {
            EXPECT_NE(testsupport::ReadBytes(written), changed);
          }
          const double ratio = command.gainService ? std::pow(10.0, k.dB / 20.0) : 1.0;
          EXPECT_NEAR(HeadRms(written, kHead) / opened, ratio, ratio * 0.1) << written;
          Gain(doc, k.dB);
          EXPECT_TRUE(command.save(doc, named, message)) << "a second save: " << WSTR2UTF8(message);
        }
        mapping.Unmap();
        app.CloseFile(doc);
        for (const std::string& left : {path, file, dir.File(named), dir.File("hard link")}) fs::remove(left);
      }
    }
  }
}

// A document whose audio is all a clip of another file: its own file, which
// no fragment reads any more, counts only for a save that writes over it.
// Replaced on disk, it refuses a save in place; a save as another file goes
// ahead and holds the clip.
TEST_F(SavedBytes, ItsOwnFileCountsOnlyForASaveOverIt) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.fixture);
    const std::string extension = fs::path(k.name).extension().string();
    const std::string own = dir.CopyFixture(k.fixture, "own" + extension);
    const std::string source = dir.CopyFixture(k.fixture, "source" + extension);
    AudioFile* doc = Open(own);
    AudioFile* clipped = Open(source);
    ASSERT_TRUE(doc && clipped);
    const int length = static_cast<int>(doc->GetFileInfo()->Length);
    ASSERT_TRUE(app.CopyFragment(clipped, k.clipStart, k.clipLength));
    int end = 0;
    ASSERT_EQ(app.PasteFragment(doc, length, end), L"");
    doc->RemoveFragment(0, length, true);
    ASSERT_EQ(doc->GetFragmentsCount(), 1);
    ASSERT_NE(doc->GetAudioFragments().front().FragCtrlr, app.GetFileCtrlrManager()->GetCtrlrByPath(UTF82WSTR(own)));
    Gain(doc, k.dB);
    ASSERT_TRUE(Replace(own));

    const std::wstring refusal =
        L"The file own" + UTF82WSTR(extension) + L" changed on disk. Close the file and open it again.";
    EXPECT_EQ(SaveInPlace(doc), refusal);
    EXPECT_EQ(testsupport::ReadBytes(own), other);
    const std::string as = dir.File("as" + extension);
    EXPECT_EQ(service.ApplyTheGain(doc, UTF82WSTR(as), true, nullptr), L"");
    EXPECT_NEAR(FfProbe(UTF82WSTR(as)).duration * 1000.0, k.clipLength, 60);
    EXPECT_EQ(testsupport::ReadBytes(own), other);
    EXPECT_NE(SaveInPlace(doc), L"") << "in place it is still refused";
    // Another name of its own file is that file: a save through a link to it writes over it.
    const std::string link = dir.File("link" + extension);
    fs::create_symlink(fs::path(own).filename(), link);
    EXPECT_EQ(service.ApplyTheGain(doc, UTF82WSTR(link), true, nullptr), refusal);
    EXPECT_EQ(testsupport::ReadBytes(own), other);
    fs::remove(link);
    app.CloseFile(doc);
    app.CloseFile(clipped);
    app.GetClipBoard()->Clear();
  }
}

// Another program puts a file in place while a save writes: the save fails
// and the other program's file stays. Each save checks again right before it
// renames its work over a user's file.
TEST_F(SavedBytes, AFileReplacedWhileASaveWritesIsNotWrittenOver) {
  const struct {
    const char* what;
    std::function<bool(AudioFile*, const std::string& path, IProgress*)> save;
  } commands[] = {
      {"the gain of the whole file",
       [&](AudioFile* doc, const std::string&, IProgress* hook) {
         return service.ApplyTheGain(doc, doc->GetFileInfo()->FilePath, false, hook).empty();
       }},
      {"an edited document by the gain service",
       [&](AudioFile* doc, const std::string&, IProgress* hook) {
         doc->RemoveFragment(0, 100, true);
         return service.ApplyTheGain(doc, doc->GetFileInfo()->FilePath, false, hook).empty();
       }},
      {"by the writer", [&](AudioFile* doc, const std::string&, IProgress* hook) { return app.SaveFile(doc, hook); }},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.CopyFixture("mp3/stereo_cbr128.mp3", "song.mp3");
    AudioFile* doc = Open(path);
    ASSERT_NE(doc, nullptr);
    Gain(doc, 3.0);
    ::testing::AssertionResult put = ::testing::AssertionFailure() << "nothing was put there";
    Hook hook([&] { put = Replace(path); });
    EXPECT_FALSE(c.save(doc, path, &hook));
    EXPECT_TRUE(hook.Ran());
    ASSERT_TRUE(put);
    EXPECT_EQ(testsupport::ReadBytes(path), other);
    EXPECT_TRUE(doc->IsModified());
    app.CloseFile(doc);
  }

  // A new file from a range of a source replaced while it is written is not made.
  const std::string path = dir.CopyFixture("mp3/stereo_cbr128.mp3", "source.mp3");
  AudioFile* doc = Open(path);
  ASSERT_NE(doc, nullptr);
  ::testing::AssertionResult put = ::testing::AssertionFailure() << "nothing was put there";
  Hook hook([&] { put = Replace(path); });
  EXPECT_FALSE(app.CreateAudioFileFromFragment(doc, 0, 800, dir.WFile("range.mp3"), &hook));
  EXPECT_TRUE(hook.Ran());
  ASSERT_TRUE(put);
  EXPECT_FALSE(fs::exists(dir.File("range.mp3")));
  app.CloseFile(doc);
}

// A save renames its file into place and opens it again. Another program's
// file put at the path between the two, or the saved file removed then, is
// not taken for the saved one: the save is refused and says why, the
// document stays as it was, its gain not saved, and neither that save nor
// the next writes anything there. Left alone, the next save goes ahead.
TEST_F(SavedBytes, AFilePutInPlaceOfASavedOneIsNotTakenForIt) {
  const struct {
    const char* what;
    std::function<bool(AudioFile*, std::wstring& message)> save;
    bool gainService;  // writes the gain, and says why it refuses
    bool ofAac;        // the writer puts no M4A file in place
  } commands[] = {
      {"by the gain service",
       [&](AudioFile* doc, std::wstring& message) { return (message = SaveInPlace(doc)).empty(); }, true, true},
      {"by the writer", [&](AudioFile* doc, std::wstring&) { return app.SaveFile(doc, nullptr); }, false, false},
  };
  enum class After { LeftAlone, Replaced, Removed };
  const struct {
    const char* what;
    After after;
    const char* why;  // what the refusal says
  } afters[] = {
      {"left alone", After::LeftAlone, ""},
      {"another file put in its place", After::Replaced, " changed on disk. Close the file and open it again."},
      {"removed", After::Removed, " no longer exists."},
  };
  FileCtrlrManager* registry = app.GetFileCtrlrManager();
  for (const Kind& k : kKinds) {
    const bool aac = fs::path(k.name).extension() == ".m4a";
    for (const auto& command : commands) {
      for (const auto& a : afters) {
        if (aac && !command.ofAac) continue;
        SCOPED_TRACE(std::string(k.fixture) + ", " + command.what + ", " + a.what);
        const std::string path = dir.CopyFixture(k.fixture, k.name);
        AudioFile* doc = Open(path);
        ASSERT_NE(doc, nullptr);
        Gain(doc, k.dB);
        const std::vector<AudioFragment> shown = doc->GetAudioFragments();
        // The first controller made once the save's rename has put its file
        // at the path: the saved file opened again.
        const uint64_t opened = testsupport::InodeOf(path);
        bool acted = false;
        Bytes put;
        ::testing::AssertionResult done = ::testing::AssertionSuccess();
        if (a.after != After::LeftAlone)
          registry->SetControllerMaker([&](ZQFileType kind) {
            if (!acted && testsupport::InodeOf(path) != opened) {
              acted = true;
              if (a.after == After::Removed) {
                if (!fs::remove(path)) done = ::testing::AssertionFailure() << "the saved file was not removed";
              } else {
                put = testsupport::ReadBytes(path);
                put[put.size() / 2] ^= 0x10;
                done = testsupport::PutInPlace(path, put);
              }
            }
            return NewFormatController(kind);
          });
        std::wstring message;
        const bool saved = command.save(doc, message);
        registry->SetControllerMaker({});
        ASSERT_TRUE(done);
        ASSERT_EQ(acted, a.after != After::LeftAlone);
        const std::wstring refusal = L"The file " + UTF82WSTR(k.name) + UTF82WSTR(a.why);
        if (a.after == After::LeftAlone) {
          ASSERT_TRUE(saved) << WSTR2UTF8(message);
          const Bytes before = testsupport::ReadBytes(path);
          Gain(doc, k.dB);
          EXPECT_TRUE(command.save(doc, message)) << WSTR2UTF8(message);
          if (command.gainService) {
            EXPECT_NE(testsupport::ReadBytes(path), before);
          }
        } else {
          const auto expectRefused = [&](bool savedThen) {
            EXPECT_FALSE(savedThen);
            if (command.gainService) {
              EXPECT_EQ(message, refusal);
            }
            EXPECT_EQ(fs::exists(path), a.after == After::Replaced);
            if (a.after == After::Replaced) {
              EXPECT_EQ(testsupport::ReadBytes(path), put);
            }
            // What the document showed, its gain still to be saved.
            EXPECT_TRUE(doc->IsModified());
            EXPECT_TRUE(doc->GetGraphCtrlr()->GetMultiplicator()->HasGain());
            const std::vector<AudioFragment> now = doc->GetAudioFragments();
            EXPECT_EQ(now.size(), shown.size());
            if (now.empty()) return;
            EXPECT_EQ(now.front().FragCtrlr, shown.front().FragCtrlr);
            EXPECT_FALSE(registry->ReadsFileAt(now.front().FragCtrlr, UTF82WSTR(path)));
          };
          {
            SCOPED_TRACE("the save");
            expectRefused(saved);
          }
          SCOPED_TRACE("the next save");
          expectRefused(command.save(doc, message));
        }
        app.CloseFile(doc);
        fs::remove(path);
      }
    }
  }
}
