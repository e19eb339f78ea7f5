// The gain service on MP3 documents: saving in place and under another
// name, the playback copy, auto detect, and the failures that must leave
// the user's file as it was.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "Kernel/document/AudioFile.h"
#include "Kernel/document/FileCtrlrManager.h"
#include "Kernel/service/GainModifier.h"
#include "Kernel/document/GraphController.h"
#include "Kernel/format/IFormatController.h"
#include "Kernel/format/IGain.h"
#include "base/Multiplicator.h"
#include "base/TempFiles.h"
#include "Kernel/document/VrellApp.h"
#include "platform/TextUtils.h"
#include "tests/Kernel/mp3/GainTestUtil.h"
#include "tests/support/DocumentsTest.h"
#include "tests/support/TestSupport.h"

using gaintest::Bytes;
namespace fs = boost::filesystem;

namespace {

using testsupport::SmallFilesystem;
using testsupport::TemporaryDirectoryAt;

class GainService : public testsupport::DocumentsTest {
 protected:
  // A document over a copy of a fixture, with `dB` over its whole length.
  AudioFile* Open(const std::string& fixture, double dB, const std::string& name = "song.mp3") {
    userFile = dir.CopyFixture(fixture, name);
    userBytes = testsupport::ReadBytes(userFile);
    AudioFile* doc = wxGetApp()->OpenFile(UTF82WSTR(userFile), nullptr);
    EXPECT_NE(doc, nullptr);
    if (doc == nullptr) return nullptr;
    Multiplicator* envelope = doc->GetGraphCtrlr()->GetMultiplicator();
    envelope->SetFileDuration(static_cast<int>(doc->GetFileInfo()->Length));
    envelope->SetGainForFragment(0, static_cast<int>(doc->GetFileInfo()->Length), dB);
    doc->SetModified(true);
    return doc;
  }

  // What a whole-file gain of `steps` makes of the user's file.
  Bytes Expected(const Bytes& result, int steps) const {
    return gaintest::ExpectedAfterSteps(userBytes, gaintest::FrameTable(userFile), steps, result);
  }

  // The document is as it was before a failed save.
  void ExpectUnchanged(AudioFile* doc) {
    EXPECT_EQ(testsupport::ReadBytes(userFile), userBytes);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_TRUE(doc->GetGraphCtrlr()->GetMultiplicator()->HasGain());
    ASSERT_EQ(doc->GetFragmentsCount(), 1);
    EXPECT_EQ(doc->GetAudioFragments()[0].FragCtrlr->GetFileInfo()->FilePath, UTF82WSTR(userFile));
  }

  testsupport::ScratchDir dir;
  std::string userFile;
  Bytes userBytes;
  GainModifier& service = *wxGetApp()->GetGainModifier();
};

}  // namespace

TEST_F(GainService, SaveInPlaceReopensTheDocumentOnTheResult) {
  AudioFile* doc = Open("mp3gain/mpeg1_stereo_crc.mp3", 3.0);
  const std::wstring name = doc->GetFileInfo()->FileName;
  IFormatController* old = doc->GetAudioFragments()[0].FragCtrlr;
  const std::vector<GraphSample> oldSamples = *old->GetSampleData();

  ASSERT_EQ(service.ApplyTheGain(doc, UTF82WSTR(userFile), false, nullptr), L"");
  const Bytes result = testsupport::ReadBytes(userFile);
  EXPECT_EQ(result, Expected(result, 2));
  EXPECT_EQ(gaintest::CrcMismatches(userFile), 0);

  EXPECT_FALSE(doc->IsModified());
  EXPECT_FALSE(doc->GetGraphCtrlr()->GetMultiplicator()->HasGain());
  ASSERT_EQ(doc->GetFragmentsCount(), 1);
  const AudioFragment fragment = doc->GetAudioFragments()[0];
  EXPECT_EQ(fragment.FragStart, 0);
  EXPECT_EQ(fragment.FragLength, static_cast<int>(fragment.FragCtrlr->GetFileInfo()->Length));
  EXPECT_EQ(doc->GetFileInfo()->FilePath, UTF82WSTR(userFile));
  EXPECT_EQ(doc->GetFileInfo()->FileName, name);
  // A new controller on the written file: its waveform is louder.
  const std::vector<GraphSample>& samples = *fragment.FragCtrlr->GetSampleData();
  ASSERT_EQ(samples.size(), oldSamples.size());
  int louder = 0;
  for (size_t i = 0; i < samples.size(); ++i) louder += samples[i].Max > oldSamples[i].Max;
  EXPECT_GT(louder, static_cast<int>(samples.size()) / 2);
}

TEST_F(GainService, SaveUnderAnotherNameContinuesOnTheDestination) {
  AudioFile* doc = Open("mp3gain/mpeg2_mono_crc.mp3", -4.5);
  const std::string destination = dir.File("saved as.mp3");
  testsupport::WriteBytes(destination, {9, 9, 9});  // replaced whole
  ASSERT_EQ(service.ApplyTheGain(doc, UTF82WSTR(destination), false, nullptr), L"");
  EXPECT_EQ(testsupport::ReadBytes(userFile), userBytes);
  const Bytes result = testsupport::ReadBytes(destination);
  EXPECT_EQ(result, Expected(result, -3));
  EXPECT_EQ(gaintest::CrcMismatches(destination), 0);
  ASSERT_EQ(doc->GetFragmentsCount(), 1);
  EXPECT_EQ(doc->GetAudioFragments()[0].FragCtrlr->GetFileInfo()->FilePath, UTF82WSTR(destination));
  EXPECT_EQ(doc->GetFileInfo()->FilePath, UTF82WSTR(userFile));  // the document keeps its own paths
  EXPECT_FALSE(doc->IsModified());
}

// A save of a whole-file gain writes the new file's bytes once: no work copy
// of the document's file, no second changed copy of that. It reads the
// document's file once and nothing it wrote: the hash of the file it puts
// in place comes from the bytes as they were written. Counted in bytes by
// the system's own count of what the process reads and writes, not in time.
TEST_F(GainService, AWholeFileSaveWritesTheFileOnceAndReadsNothingBack) {
  testsupport::IoCount probe;
  if (!testsupport::CountIo(probe)) GTEST_SKIP() << "the system keeps no count of the bytes a process reads and writes";
  FileCtrlrManager* registry = wxGetApp()->GetFileCtrlrManager();
  for (const bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "in place" : "a playback copy");
    AudioFile* doc = Open("mp3gain/mpeg1_stereo_crc.mp3", 3.0);
    ASSERT_NE(doc, nullptr);
    const uint64_t size = userBytes.size();
    const std::string destination = inPlace ? userFile : dir.File("playback.mp3");
    if (!inPlace) testsupport::WriteBytes(destination, {});
    // Past the granule of the file's times, a check of it reads none of its bytes.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_FALSE(registry->ChangedSource(*doc, UTF82WSTR(userFile)));

    testsupport::IoCount before, after;
    ASSERT_TRUE(testsupport::CountIo(before));
    ASSERT_EQ(service.ApplyTheGain(doc, UTF82WSTR(destination), !inPlace, nullptr), L"");
    ASSERT_TRUE(testsupport::CountIo(after));
    const Bytes result = testsupport::ReadBytes(destination);
    EXPECT_EQ(result, Expected(result, 2));
    const uint64_t written = after.Written - before.Written;
    std::printf("%s: wrote %.2f and read %.2f times the file's size\n", inPlace ? "in place" : "playback copy",
                static_cast<double>(written) / size, static_cast<double>(after.Read - before.Read) / size);
    EXPECT_GE(written, size);
    EXPECT_LT(written, size + 4096) << "bytes written by the save, the file being " << size;
    // A save in place opens the file again, which reads it: that is the document's new open.
    if (!inPlace) {
      const uint64_t read = after.Read - before.Read;
      EXPECT_GE(read, size);
      EXPECT_LT(read, size + 4096) << "bytes read by the save, the file being " << size;
    }
    // The identity recorded for the file put in place is its own: left alone, it saves again.
    if (inPlace) {
      doc->GetGraphCtrlr()->GetMultiplicator()->SetGainForFragment(0, 1000, 1.5);
      doc->SetModified(true);
      EXPECT_EQ(service.ApplyTheGain(doc, UTF82WSTR(userFile), false, nullptr), L"");
    }
    wxGetApp()->CloseFile(doc);
    fs::remove(dir.File("playback.mp3"));
  }
}

// A document opened through a symbolic link is the document of the file it
// leads to; saving it in place writes that file and leaves the link a link.
TEST_F(GainService, SaveThroughASymbolicLinkKeepsTheLink) {
  userFile = dir.CopyFixture("mp3gain/mpeg1_stereo_crc.mp3", "Song.mp3");
  userBytes = testsupport::ReadBytes(userFile);
  const std::string link = dir.File("link.mp3");
  fs::create_symlink("Song.mp3", link);
  AudioFile* doc = wxGetApp()->OpenFile(UTF82WSTR(link), nullptr);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(wxGetApp()->OpenFile(UTF82WSTR(userFile), nullptr), doc);
  const int length = static_cast<int>(doc->GetFileInfo()->Length);
  Multiplicator* envelope = doc->GetGraphCtrlr()->GetMultiplicator();
  envelope->SetFileDuration(length);
  envelope->SetGainForFragment(0, length, 3.0);
  doc->SetModified(true);
  ASSERT_EQ(service.ApplyTheGain(doc, UTF82WSTR(link), false, nullptr), L"");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link).string(), "Song.mp3");
  const Bytes result = testsupport::ReadBytes(userFile);
  EXPECT_EQ(result, Expected(result, 2));
  ASSERT_EQ(doc->GetFragmentsCount(), 1);
  EXPECT_FALSE(doc->IsModified());
}

TEST_F(GainService, PlaybackCopyLeavesTheDocumentAsItIs) {
  AudioFile* doc = Open("mp3gain/vbr_tagged.mp3", 1.5);
  IFormatController* ctrlr = doc->GetAudioFragments()[0].FragCtrlr;
  const std::wstring copy = CreateTempFile(L"ZQG%%%%%%%%.mp3");
  ASSERT_FALSE(copy.empty());
  ASSERT_EQ(service.ApplyTheGain(doc, copy, true, nullptr), L"");
  const Bytes result = testsupport::ReadBytes(WSTR2UTF8(copy));
  EXPECT_EQ(result, Expected(result, 1));
  EXPECT_NEAR(gaintest::DecodedRms("mpg123", WSTR2UTF8(copy)) / gaintest::DecodedRms("mpg123", userFile),
              std::pow(2.0, 0.25), 0.02);
  ExpectUnchanged(doc);
  EXPECT_EQ(doc->GetAudioFragments()[0].FragCtrlr, ctrlr);
  RemoveFile(copy);
}

TEST_F(GainService, ReadOnlyDestinationFolder) {
  AudioFile* doc = Open("mp3gain/mpeg1_stereo_plain.mp3", 3.0);
  const std::string folder = dir.File("read-only");
  SmallFilesystem mount(folder, "1m");
  const std::string destination = folder + "/old.mp3";
  testsupport::WriteBytes(destination, {1, 2, 3});
  if (mount.Mounted()) {
    ASSERT_TRUE(mount.MakeReadOnly());
  } else {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exe);
    if (::access(folder.c_str(), W_OK) == 0) GTEST_SKIP() << "neither a read-only mount nor permissions hold here";
  }
  EXPECT_EQ(service.ApplyTheGain(doc, UTF82WSTR(destination), false, nullptr), L"Unable to save result.");
  EXPECT_EQ(testsupport::ReadBytes(destination), (Bytes{1, 2, 3}));
  EXPECT_EQ(fs::directory_iterator(folder)->path().filename().string(), "old.mp3");
  ExpectUnchanged(doc);
}

TEST_F(GainService, DestinationThatVanished) {
  AudioFile* doc = Open("mp3gain/mpeg1_stereo_plain.mp3", 3.0);
  const std::string folder = dir.File("gone");
  fs::create_directories(folder);
  fs::remove(folder);
  EXPECT_EQ(service.ApplyTheGain(doc, UTF82WSTR(folder + "/song.mp3"), false, nullptr), L"Unable to save result.");
  ExpectUnchanged(doc);

  // The document's own file vanished: nothing is written anywhere.
  fs::remove(userFile);
  EXPECT_EQ(service.ApplyTheGain(doc, UTF82WSTR(userFile), false, nullptr), L"The file song.mp3 no longer exists.");
  EXPECT_FALSE(fs::exists(userFile));
  EXPECT_TRUE(doc->IsModified());
}

TEST_F(GainService, FullDisk) {
  AudioFile* doc = Open("mp3gain/mpeg1_stereo_plain.mp3", 3.0);  // 25076 bytes: 7 pages
  struct Case {
    const char* size;
    const char* where;  // what lies on the small file system
    const wchar_t* message;
  } const cases[] = {
      {"24k", "temp", L"Unable to save fragment."},  // the new file does not fit
      {"48k", "destination", L"Unable to save result."},
      // The save writes one new file there and copies it beside the
      // destination, on another file system: room for one file is all the
      // temporary directory needs. Last: it changes the document.
      {"32k", "temp", L""},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.size) + " " + c.where);
    const std::string folder = dir.File(std::string("small-") + c.size + c.where);
    SmallFilesystem small(folder, c.size);
    if (!small.Mounted()) continue;
    ++ran;
    std::string destination = userFile;
    if (std::string(c.where) == "destination") {
      destination = folder + "/old.mp3";
      testsupport::WriteBytes(destination, userBytes);
      EXPECT_EQ(service.ApplyTheGain(doc, UTF82WSTR(destination), false, nullptr), c.message);
      EXPECT_EQ(testsupport::ReadBytes(destination), userBytes);
      EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    } else {
      TemporaryDirectoryAt temp(folder);
      EXPECT_EQ(service.ApplyTheGain(doc, UTF82WSTR(destination), false, nullptr), c.message);
      // Whatever was written on the full file system is gone again.
      for (fs::recursive_directory_iterator it(folder), end; it != end; ++it)
        EXPECT_TRUE(fs::is_directory(it->path())) << it->path();
    }
    if (*c.message == L'\0') {
      const Bytes result = testsupport::ReadBytes(userFile);
      EXPECT_EQ(result, Expected(result, 2));
      EXPECT_FALSE(doc->IsModified());
      continue;
    }
    ExpectUnchanged(doc);
  }
  if (ran == 0) {
    // Without a mount, a file-size limit stands in for the full disk.
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const std::wstring text = service.ApplyTheGain(doc, UTF82WSTR(userFile), false, nullptr);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(text, L"Unable to save fragment.");
    ExpectUnchanged(doc);
  }
}

TEST_F(GainService, DamagedFramesInTheMiddle) {
  // A frame whose header lost its bit rate is kept byte for byte; the
  // rest of the file gets its gain.
  testsupport::ScratchDir scratch;
  const std::string damaged = scratch.CopyFixture("mp3gain/mpeg1_stereo_crc.mp3", "damaged.mp3");
  Bytes bytes = testsupport::ReadBytes(damaged);
  const std::vector<int> table = gaintest::FrameTable(damaged);
  bytes[static_cast<size_t>(table[20] + 2)] |= 0xF0;
  testsupport::WriteBytes(damaged, bytes);
  ASSERT_EQ(gaintest::FrameTable(damaged), table);

  AudioFile* doc = Open("mp3gain/mpeg1_stereo_crc.mp3", 3.0);
  testsupport::WriteBytes(userFile, bytes);
  userBytes = bytes;
  wxGetApp()->CloseFile(doc);
  doc = wxGetApp()->OpenFile(UTF82WSTR(userFile), nullptr);
  ASSERT_NE(doc, nullptr);
  doc->GetGraphCtrlr()->GetMultiplicator()->SetGainForFragment(0, 100000, 3.0);
  ASSERT_EQ(service.ApplyTheGain(doc, UTF82WSTR(userFile), false, nullptr), L"");
  const Bytes result = testsupport::ReadBytes(userFile);
  EXPECT_TRUE(std::equal(bytes.begin() + table[20], bytes.begin() + table[21], result.begin() + table[20]));
  EXPECT_EQ(result, Expected(result, 2));
}

TEST_F(GainService, FileDamagedAfterOpeningIsNotWritten) {
  // The file changed on disk after it was opened: a run of more than a
  // hundred unusable headers in the middle makes its frames unreadable.
  AudioFile* doc = Open("mp3gain/mpeg1_stereo_plain.mp3", 3.0);
  Bytes bytes = userBytes;
  const std::vector<int> table = gaintest::FrameTable(userFile);
  const int size = table[11] - table[10];  // the last usable frame's size guides the search
  Bytes damaged(bytes.begin(), bytes.begin() + table[11]);
  for (int k = 0; k < 110; ++k) {
    Bytes fake(static_cast<size_t>(size), 0x55);
    fake[0] = 0xFF, fake[1] = 0xFB, fake[2] = 0xF0, fake[3] = 0x44;  // bit-rate index 15
    damaged.insert(damaged.end(), fake.begin(), fake.end());
  }
  damaged.insert(damaged.end(), bytes.begin() + table[11], bytes.end());
  testsupport::WriteBytes(userFile, damaged);
  userBytes = damaged;

  EXPECT_EQ(service.ApplyTheGain(doc, UTF82WSTR(userFile), false, nullptr), L"The file song.mp3 changed on disk. Close the file and open it again.");
  EXPECT_EQ(testsupport::ReadBytes(userFile), damaged);
  EXPECT_TRUE(doc->IsModified());
  EXPECT_TRUE(doc->GetGraphCtrlr()->GetMultiplicator()->HasGain());
}

// Streams that neither begin with a frame nor with "ID3" are MP3 documents
// by their name alone; the service's work copies keep that name's kind.
TEST_F(GainService, StreamsBehindOtherBytesSaveThroughTheDocument) {
  const Bytes lame = testsupport::ReadBytes(testsupport::Fixture("mp3/joint_cbr128_notag.mp3"));
  // Junk as random bytes give it, without a sync byte or an "I".
  Bytes junk;
  std::mt19937 random(29);
  while (junk.size() < 3000)
    if (const auto b = static_cast<unsigned char>(random() & 0xFF); b != 0xFF && b != 'I') junk.push_back(b);
  junk.insert(junk.end(), lame.begin(), lame.end());
  Bytes zeros(3000, 0);
  zeros.insert(zeros.end(), lame.begin(), lame.end());
  // The encoder's Info frame with a damaged bit-rate index.
  Bytes info = testsupport::ReadBytes(testsupport::Fixture("mp3/stereo_cbr128.mp3"));
  ASSERT_EQ(info[0], 0xFF);
  info[2] |= 0xF0;
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"3000 bytes of junk", junk},
      {"3000 zero bytes", zeros},
      {"the damaged Info frame", info},
      {"junk holding a header word",
       testsupport::ReadBytes(testsupport::Fixture("repro/mp3-junk-prefix-false-header-drops-stream.mp3"))},
      {"a damaged first audio frame",
       testsupport::ReadBytes(testsupport::Fixture("repro/mp3-damaged-first-header-false-version-drops-stream.mp3"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    userFile = dir.File(std::string(c.name) + ".mp3");
    testsupport::WriteBytes(userFile, c.file);
    userBytes = c.file;
    const std::vector<int> table = gaintest::FrameTable(userFile);
    ASSERT_GT(table.size(), 2u);
    ASSERT_GT(table.front(), 0);
    const std::string before = dir.File("before.mp3");
    testsupport::WriteBytes(before, c.file);
    AudioFile* doc = wxGetApp()->OpenFile(UTF82WSTR(userFile), nullptr);
    ASSERT_NE(doc, nullptr);
    doc->GetGraphCtrlr()->GetMultiplicator()->SetGainForFragment(0, static_cast<int>(doc->GetFileInfo()->Length), 3.0);
    doc->SetModified(true);
    ASSERT_EQ(service.ApplyTheGain(doc, UTF82WSTR(userFile), false, nullptr), L"");
    const Bytes result = testsupport::ReadBytes(userFile);
    EXPECT_EQ(result, Expected(result, 2));
    EXPECT_TRUE(std::equal(c.file.begin(), c.file.begin() + table.front(), result.begin()));
    EXPECT_NEAR(gaintest::DecodedRms("ffmpeg", userFile) / gaintest::DecodedRms("ffmpeg", before), std::sqrt(2.0),
                0.03);
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(doc->GetFragmentsCount(), 1);
    wxGetApp()->CloseFile(doc);
  }
}

// A file replaced, changed or removed on disk after it was opened is not
// the one the document shows: nothing is written, not even where it was
// saved as, and the document stays as it was.
TEST_F(GainService, FilesChangedOnDiskAreNotWritten) {
  const Bytes other = testsupport::ReadBytes(testsupport::Fixture("mp3/mono_cbr64.mp3"));
  const struct {
    const char* name;
    std::function<void(const std::string&)> change;
    const wchar_t* message;
  } cases[] = {
      {"replaced by another song", [&](const std::string& path) { ASSERT_TRUE(testsupport::PutInPlace(path, other)); },
       L"The file song.mp3 changed on disk. Close the file and open it again."},
      {"one byte changed where it stands",
       [](const std::string& path) {
         Bytes bytes = testsupport::ReadBytes(path);
         bytes[bytes.size() / 2] ^= 1;
         std::fstream(path, std::ios::in | std::ios::out | std::ios::binary)
             .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
       },
       L"The file song.mp3 changed on disk. Close the file and open it again."},
      {"removed", [](const std::string& path) { fs::remove(path); }, L"The file song.mp3 no longer exists."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AudioFile* doc = Open("mp3/stereo_cbr128.mp3", 0.0);
    doc->GetGraphCtrlr()->GetMultiplicator()->SetGainForFragment(300, 500, 6.0);
    ASSERT_NO_FATAL_FAILURE(c.change(userFile));
    const bool exists = fs::exists(userFile);
    const Bytes changed = exists ? testsupport::ReadBytes(userFile) : Bytes();
    const std::string elsewhere = dir.File("saved as.mp3");
    const std::string playback = dir.File("playback.mp3");
    testsupport::WriteBytes(playback, {});
    for (const auto& [destination, keep] : {std::pair{userFile, false}, {elsewhere, false}, {playback, true}})
      EXPECT_EQ(service.ApplyTheGain(doc, UTF82WSTR(destination), keep, nullptr), c.message) << destination;
    EXPECT_EQ(fs::exists(userFile), exists);
    if (exists) {
      EXPECT_EQ(testsupport::ReadBytes(userFile), changed);
    }
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_TRUE(testsupport::ReadBytes(playback).empty());
    EXPECT_TRUE(doc->IsModified());
    EXPECT_TRUE(doc->GetGraphCtrlr()->GetMultiplicator()->HasGain());
    EXPECT_EQ(doc->GetFragmentsCount(), 1);
    wxGetApp()->CloseFile(doc);
    fs::remove(playback);
  }

  // Every source of an edited document counts, and a file that our own
  // save replaced is the one the document continues on: it saves again.
  AudioFile* doc = Open("mp3/stereo_cbr128.mp3", 3.0);
  const std::string sourcePath = dir.CopyFixture("mp3/stereo_cbr128.mp3", "source.mp3");
  IFormatController* source = wxGetApp()->GetFileCtrlrManager()->CreateFileCtrlr(UTF82WSTR(sourcePath), nullptr);
  ASSERT_NE(source, nullptr);
  doc->InsertFragment(0, source, 0, 500, false);
  testsupport::WriteBytes(sourcePath, other);
  EXPECT_EQ(service.ApplyTheGain(doc, UTF82WSTR(userFile), false, nullptr), L"The file source.mp3 changed on disk. Close song.mp3 and open it again.");
  EXPECT_EQ(testsupport::ReadBytes(userFile), userBytes);
  EXPECT_EQ(doc->GetFragmentsCount(), 2);
  doc->RemoveFragment(0, 500, false);
  wxGetApp()->GetFileCtrlrManager()->CloseFileCtrlr(source);
  for (int save = 0; save < 2; ++save) {
    doc->GetGraphCtrlr()->GetMultiplicator()->SetGainForFragment(0, 1000, 1.5);
    doc->SetModified(true);
    EXPECT_EQ(service.ApplyTheGain(doc, UTF82WSTR(userFile), false, nullptr), L"") << save;
  }
}

TEST_F(GainService, AutoDetectAgreesWithFfmpeg) {
  struct Case {
    const char* fixture;
    double envelope;
  } const cases[] = {
      {"mp3gain/mpeg1_mono_plain.mp3", 0.0}, {"mp3gain/mpeg2_stereo_crc.mp3", 0.0},
      {"mp3gain/mpeg25_mono_crc.mp3", 0.0},  {"mp3/stereo_cbr128.mp3", 0.0},
      {"mp3gain/mpeg1_mono_plain.mp3", 6.0}, {"mp3/mono_vbr.mp3", -3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + std::to_string(c.envelope));
    AudioFile* doc = Open(c.fixture, c.envelope, "level.mp3");
    ASSERT_NE(doc, nullptr);
    // The left channel is what the waveform shows.
    const double peak = gaintest::MiddlePeakDb(userFile, "pan=mono|c0=c0");
    ASSERT_LT(peak, 0.0);
    const double toFullScale = std::max(0.0, -peak - c.envelope);

    double dB = -1;
    ASSERT_TRUE(service.CalculateGain(doc, 0, static_cast<int>(doc->GetFileInfo()->Length), dB));
    EXPECT_EQ(std::fmod(dB, 1.5), 0.0) << dB;
    EXPECT_NEAR(dB, toFullScale, 1.5);
    wxGetApp()->CloseFile(doc);
  }
}

TEST_F(GainService, AutoDetectOfAacAgreesWithFfmpeg) {
  // The waveform shows the average of the channels.
  const std::pair<const char*, const char*> cases[] = {{"aac/mono_lc_44k.m4a", "pan=mono|c0=c0"},
                                                       {"aac/stereo_lc_44k.m4a", "pan=mono|c0=0.5*c0+0.5*c1"},
                                                       {"aac/stereo_voaac.m4a", "pan=mono|c0=0.5*c0+0.5*c1"}};
  for (auto [fixture, mix] : cases) {
    SCOPED_TRACE(fixture);
    AudioFile* doc = Open(fixture, 0.0, "level.m4a");
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(doc->GetFileInfo()->FileType, FT_AAC);
    const double peak = gaintest::MiddlePeakDb(userFile, mix);
    ASSERT_LT(peak, 0.0);
    const double toFullScale = std::max(0.0, -peak);
    double dB = -1;
    ASSERT_TRUE(service.CalculateGain(doc, 0, static_cast<int>(doc->GetFileInfo()->Length), dB));
    EXPECT_EQ(std::fmod(dB, 1.5), 0.0) << dB;
    EXPECT_NEAR(dB, toFullScale, 1.5);
    wxGetApp()->CloseFile(doc);
  }
}

TEST_F(GainService, AutoDetectOfRanges) {
  AudioFile* doc = Open("mp3gain/silence_then_tone_crc.mp3", 0.0);
  double dB = -1;
  ASSERT_TRUE(service.CalculateGain(doc, 0, 400, dB));  // digital silence
  EXPECT_EQ(dB, 42.0);
  double tone = -1;
  ASSERT_TRUE(service.CalculateGain(doc, 700, 700, tone));
  EXPECT_LT(tone, 30.0);
  EXPECT_GE(tone, 0.0);
  double untouched = 5.5;
  EXPECT_FALSE(service.CalculateGain(doc, 100000, 1000, untouched));  // beyond the last sample
  EXPECT_EQ(untouched, 5.5);
}

TEST_F(GainService, DestinationThatCannotBeReopened) {
  // The extension makes the destination an AAC file whatever it holds, and
  // MP3 bytes are no MP4 file: the result is written but not reopened.
  AudioFile* doc = Open("mp3gain/mpeg1_mono_plain.mp3", 3.0);
  const std::string destination = dir.File("song.m4a");
  EXPECT_EQ(service.ApplyTheGain(doc, UTF82WSTR(destination), false, nullptr),
            L"Error occurred during opening normalized data.");
  const Bytes result = testsupport::ReadBytes(destination);
  EXPECT_EQ(result, Expected(result, 2));
  EXPECT_EQ(doc->GetFragmentsCount(), 0);
  EXPECT_FALSE(doc->GetGraphCtrlr()->GetMultiplicator()->HasGain());
  EXPECT_TRUE(doc->IsModified());
  EXPECT_EQ(testsupport::ReadBytes(userFile), userBytes);
}

TEST_F(GainService, FadesOfAFile) {
  const std::string path = dir.CopyFixture("mp3gain/mpeg1_stereo_plain.mp3", "fade.mp3");
  const Bytes original = testsupport::ReadBytes(path);
  const std::vector<int> table = gaintest::FrameTable(path);
  ASSERT_TRUE(service.ApplyFade(UTF82WSTR(path), 400, 300));
  // -40 dB rising to 0 dB over the first 400 ms, 0 dB falling to -40 dB over the last 300 ms.
  const int length = static_cast<int>(std::ceil(table.size() * 1152 * 1000.0 / 44100));
  auto steps = [length](int i) {
    const int ms = static_cast<int>(1152 * 1000.0 / 44100 * i);
    double x = 1.0;
    if (ms < 400) x = 0.01 + (1.0 - 0.01) * ms / 400;
    if (ms >= length - 300) x = 1.0 + (0.01 - 1.0) * (ms - (length - 300)) / 300;
    return IGain::StepsForGain(20 * std::log10(x));
  };
  const Bytes result = testsupport::ReadBytes(path);
  EXPECT_EQ(result, gaintest::ExpectedAfterSteps(original, table, steps, result));
  EXPECT_NE(result, original);
}
