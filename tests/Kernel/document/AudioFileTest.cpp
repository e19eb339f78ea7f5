/*
 * Unit tests for AudioFile, a document made of an ordered list of fragments. Each fragment is a
 * controller, a start and a length in milliseconds within that controller's source. Most tests
 * build a document with Fill, call one insert, remove, selection, draw or size method, and compare
 * the whole fragment list using the equality from FragmentCompare. On a mismatch the actual list
 * is printed with Show. They also check how the document's file information is rebuilt from its
 * fragments after each change, and the free function Mp3RunSize.
 */
#include <gtest/gtest.h>

#include <climits>
#include <list>
#include <vector>

#include "Kernel/document/AudioFile.h"
#include "Kernel/document/UndoManager.h"
#include "tests/support/FakeController.h"

#include "tests/Kernel/document/FragmentCompare.h"

namespace {

using Frags = std::vector<AudioFragment>;

// Renders each fragment as "{tag,start,length}" for failure messages. The tag is the controller's
// address modulo 1000, so two controllers can share a tag, but it only labels output.
std::string Show(const Frags& frags) {
  std::string s;
  for (const AudioFragment& f : frags)
    s += "{" + std::to_string(reinterpret_cast<uintptr_t>(f.FragCtrlr) % 1000) + "," + std::to_string(f.FragStart) +
         "," + std::to_string(f.FragLength) + "} ";
  return s;
}

// A document of the given fragments, built without undo.
void Fill(AudioFile& doc, const Frags& frags) {
  // AddFragment appends at the end, so the document's fragment order is the vector's order.
  for (const AudioFragment& f : frags) doc.AddFragment(f.FragCtrlr, f.FragStart, f.FragLength, false);
}

// Four fake MP3 sources whose lengths (c 5000, a 3000, b 2000, d 300) match the whole-source
// fragments the tests build, plus a document with id 1.
class Document : public ::testing::Test {
 protected:
  FakeController c{FT_MP3, 5000}, d{FT_MP3, 300}, a{FT_MP3, 3000}, b{FT_MP3, 2000};
  AudioFile doc{1, L"/x/doc.mp3", L"doc.mp3"};
};

}  // namespace

// A fresh document has no fragments, an unknown type, no modified flag, its own undo manager and
// no graph controller. With nothing to compare, AllFragmentsHasOneFormat is true.
TEST_F(Document, NewDocument) {
  EXPECT_EQ(doc.GetFragmentsCount(), 0);
  EXPECT_EQ(doc.GetFileInfo()->Length, 0u);
  EXPECT_EQ(doc.GetFileInfo()->FileType, FT_UNKNOWN);
  EXPECT_EQ(doc.GetFileInfo()->FilePath, L"/x/doc.mp3");
  EXPECT_EQ(doc.GetFileInfo()->FileName, L"doc.mp3");
  EXPECT_FALSE(doc.IsModified());
  EXPECT_EQ(doc.GetID(), 1);
  EXPECT_NE(doc.GetUndoManager(), nullptr);
  EXPECT_EQ(doc.GetGraphCtrlr(), nullptr);
  EXPECT_TRUE(doc.AllFragmentsHasOneFormat());
}

// With exactly one fragment the document copies its source's information, except three things. The
// length is the fragment's own. The size comes from CalculateFragmentSize. The path, name and real
// path stay the document's.
TEST_F(Document, OneFragmentCarriesItsSourcesInformation) {
  c.m_Info.Title = L"Song";
  c.m_Info.Length = 5000;
  c.m_Info.FileSize = 80000;
  c.m_Info.FilePath = L"/src/c.mp3";
  c.m_Info.FileName = L"c.mp3";
  c.m_Info.RealFilePath = L"/user/c.mp3";
  doc.SetRealFilePath(L"/user/doc.mp3");
  doc.InsertFragment(0, &c, 0, 2000, false);  // only part of the source
  const FileInfoStruct& info = *doc.GetFileInfo();
  EXPECT_EQ(info.Title, L"Song");
  EXPECT_EQ(info.Length, 2000u);  // the part's length, not the source's
  EXPECT_EQ(info.FileSize, doc.CalculateFragmentSize({&c, 0, 2000}));
  EXPECT_EQ(info.FileType, FT_MP3);
  EXPECT_EQ(info.FilePath, L"/x/doc.mp3");
  EXPECT_EQ(info.RealFilePath, L"/user/doc.mp3");
  EXPECT_EQ(info.FileName, L"doc.mp3");
  // An insert without undo into an empty document leaves the modified flag clear, matching the
  // last InsertWalks case.
  EXPECT_FALSE(doc.IsModified());

  // The whole source: its length and size as they are.
  doc.RemoveAllFragments(false);
  doc.InsertFragment(0, &c, 0, 5000, false);
  EXPECT_EQ(doc.GetFileInfo()->Length, 5000u);
  // When the fragment covers the whole source, the source's FileSize of 80000 is taken as it is
  // rather than computed.
  EXPECT_EQ(doc.GetFileInfo()->FileSize, 80000);
  // A part that does not start at the source's start.
  doc.RemoveAllFragments(false);
  doc.InsertFragment(0, &c, 1000, 4000, false);
  EXPECT_EQ(doc.GetFileInfo()->Length, 4000u);
}

// Table of inserts, each checked for the resulting list and modified flag. For example, "into the
// second" inserts at 3500, which is 500 ms into b. Because b starts at source offset 100, b splits
// into {100,500} and {600,1500}. Inserting at 0 makes no empty head piece, and a negative position
// appends.
TEST_F(Document, InsertWalks) {
  struct Case {
    const char* name;
    Frags before;
    int pos;
    AudioFragment insert;
    Frags after;
    bool modified;
  } cases[] = {
      {"inside a fragment",
       {{&c, 0, 5000}},
       1000,
       {&d, 200, 300},
       {{&c, 0, 1000}, {&d, 200, 300}, {&c, 1000, 4000}},
       true},
      {"at the start: no empty head", {{&c, 0, 5000}}, 0, {&d, 200, 300}, {{&d, 200, 300}, {&c, 0, 5000}}, true},
      {"empty run splits", {{&c, 0, 5000}}, 1000, {&d, 0, 0}, {{&c, 0, 1000}, {&c, 1000, 4000}}, true},
      {"at the end appends",
       {{&a, 0, 3000}, {&b, 0, 2000}},
       5000,
       {&d, 0, 300},
       {{&a, 0, 3000}, {&b, 0, 2000}, {&d, 0, 300}},
       true},
      {"negative position appends", {{&a, 0, 3000}}, -1, {&d, 0, 300}, {{&a, 0, 3000}, {&d, 0, 300}}, true},
      {"at a boundary",
       {{&a, 0, 3000}, {&b, 0, 2000}},
       3000,
       {&d, 0, 300},
       {{&a, 0, 3000}, {&d, 0, 300}, {&b, 0, 2000}},
       true},
      {"into the second",
       {{&a, 0, 3000}, {&b, 100, 2000}},
       3500,
       {&d, 0, 300},
       {{&a, 0, 3000}, {&b, 100, 500}, {&d, 0, 300}, {&b, 600, 1500}},
       true},
      {"into an empty document", {}, 0, {&d, 0, 300}, {{&d, 0, 300}}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh local document per case, so no case sees the fragments of the one before.
    AudioFile doc(2, L"/x/d.mp3", L"d.mp3");
    Fill(doc, k.before);
    // Filling may set the flag, so it is cleared to measure only the insert.
    doc.SetModified(false);
    doc.InsertFragment(k.pos, k.insert, false);
    EXPECT_EQ(doc.GetAudioFragments(), k.after) << Show(doc.GetAudioFragments());
    EXPECT_EQ(doc.IsModified(), k.modified);
    unsigned sum = 0;
    for (const AudioFragment& f : k.after) sum += static_cast<unsigned>(f.FragLength);
    // Only multi-fragment results are checked against the sum of lengths here. The one-fragment
    // information rule is covered by OneFragmentCarriesItsSourcesInformation.
    if (k.after.size() > 1) {
      EXPECT_EQ(doc.GetFileInfo()->Length, sum);
    }
  }
}

// A null controller, a negative start and a negative length are each refused. The list, the
// modified flag and the undo history all stay unchanged.
TEST_F(Document, InsertRefusesBadArguments) {
  Fill(doc, {{&c, 0, 5000}});
  doc.SetModified(false);
  doc.InsertFragment(1000, nullptr, 0, 10, false);
  doc.InsertFragment(1000, &d, -1, 10, false);
  doc.InsertFragment(1000, &d, 0, -10, false);
  EXPECT_EQ(doc.GetAudioFragments(), (Frags{{&c, 0, 5000}}));
  EXPECT_FALSE(doc.IsModified());
  EXPECT_FALSE(doc.GetUndoManager()->HasUndo());

  // Unlike a zero-length insert, which only splits (see "empty run splits"), a zero-length append
  // stays in the list as its own fragment.
  doc.AddFragment(&d, 0, 0, false);  // appending an empty run is allowed
  EXPECT_EQ(doc.GetAudioFragments(), (Frags{{&c, 0, 5000}, {&d, 0, 0}}));
}

// A one-fragment result copies the information of the controller it holds,
// which need not be the one just inserted.
TEST_F(Document, OneFragmentAfterAnEmptyInsertKeepsItsOwnSource) {
  c.m_Info.Length = 5000;
  c.m_Info.Title = L"c";
  d.m_Info.Title = L"d";
  d.m_Info.FileType = FT_WAV;
  Fill(doc, {{&c, 0, 5000}});
  // A zero-length insert at position 0 leaves the list unchanged. The document's information
  // therefore stays c's title and MP3 type, not d's WAV.
  doc.InsertFragment(0, &d, 0, 0, false);
  EXPECT_EQ(doc.GetAudioFragments(), (Frags{{&c, 0, 5000}}));
  EXPECT_EQ(doc.GetFileInfo()->Title, L"c");
  EXPECT_EQ(doc.GetFileInfo()->FileType, FT_MP3);
}

TEST_F(Document, RemoveWalks) {
  struct Case {
    const char* name;
    Frags before;
    int pos, length;
    Frags after;
    unsigned length_after;
  } cases[] = {
      {"middle", {{&c, 0, 5000}}, 1000, 2000, {{&c, 0, 1000}, {&c, 3000, 2000}}, 3000},
      {"everything", {{&c, 0, 5000}}, 0, 5000, {}, 0},
      {"past the end", {{&c, 0, 5000}}, 4000, 5000, {{&c, 0, 4000}}, 4000},
      {"the head", {{&c, 0, 5000}}, 0, 1000, {{&c, 1000, 4000}}, 4000},
      {"across two", {{&a, 0, 3000}, {&b, 0, 2000}}, 2000, 2000, {{&a, 0, 2000}, {&b, 1000, 1000}}, 3000},
      {"a whole middle fragment",
       {{&a, 0, 3000}, {&d, 0, 300}, {&b, 0, 2000}},
       3000,
       300,
       {{&a, 0, 3000}, {&b, 0, 2000}},
       5000},
      {"over three", {{&a, 0, 3000}, {&d, 0, 300}, {&b, 0, 2000}}, 1000, 3000, {{&a, 0, 1000}, {&b, 700, 1300}}, 2300},
      {"up to a boundary", {{&a, 0, 3000}, {&b, 0, 2000}}, 2000, 1000, {{&a, 0, 2000}, {&b, 0, 2000}}, 4000},
      {"huge length", {{&a, 0, 3000}, {&b, 0, 2000}}, 1000, INT_MAX, {{&a, 0, 1000}}, 1000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    AudioFile doc(2, L"/x/d.mp3", L"d.mp3");
    Fill(doc, k.before);
    doc.SetModified(false);
    doc.RemoveFragment(k.pos, k.length, false);
    EXPECT_EQ(doc.GetAudioFragments(), k.after) << Show(doc.GetAudioFragments());
    EXPECT_EQ(doc.GetFileInfo()->Length, k.length_after);
    // Every case here removes something, so each ends modified.
    EXPECT_TRUE(doc.IsModified());
  }
}

TEST_F(Document, RemoveRefusesBadRanges) {
  Fill(doc, {{&a, 0, 3000}, {&b, 0, 2000}});
  doc.SetModified(false);
  // A negative position, a zero or negative length, and a start at the document's end (5000) are
  // each refused.
  for (auto [pos, len] : {std::pair{-1, 100}, {0, 0}, {0, -5}, {5000, 10}}) doc.RemoveFragment(pos, len, false);
  // The one-argument overload removes by fragment index; -1 and 2 are out of range for two
  // fragments.
  doc.RemoveFragment(-1);
  doc.RemoveFragment(2);
  EXPECT_EQ(doc.GetAudioFragments(), (Frags{{&a, 0, 3000}, {&b, 0, 2000}}));
  EXPECT_FALSE(doc.IsModified());
  doc.RemoveFragment(0);
  EXPECT_EQ(doc.GetAudioFragments(), (Frags{{&b, 0, 2000}}));
  // After removing a by index, b alone is left, so the length is b's 2000.
  EXPECT_EQ(doc.GetFileInfo()->Length, 2000u);
  EXPECT_TRUE(doc.IsModified());
}

// Each case lists the source runs that cover [start, start+length) clipped to the document. A
// negative start moves to 0 but keeps its length, so -500+2000 gives {c,0,2000}. A start at the
// end or a zero length gives no runs, and a's offset of 100 shifts the run from 2000 to source
// 2100.
TEST_F(Document, FragmentsOfSelection) {
  struct Case {
    Frags frags;
    int start, length;
    Frags runs;
  } cases[] = {
      {{{&c, 0, 5000}}, 1000, 2000, {{&c, 1000, 2000}}},
      {{{&c, 0, 5000}}, -500, 2000, {{&c, 0, 2000}}},
      {{{&c, 0, 5000}}, 5000, 100, {}},
      {{{&c, 0, 5000}}, 4000, 5000, {{&c, 4000, 1000}}},
      {{{&c, 0, 5000}}, 0, 0, {}},
      {{{&a, 100, 3000}, {&b, 0, 2000}}, 2000, 2000, {{&a, 2100, 1000}, {&b, 0, 1000}}},
      {{{&a, 0, 3000}, {&b, 0, 2000}}, 3000, 500, {{&b, 0, 500}}},
      {{{&a, 0, 3000}, {&d, 0, 300}, {&b, 0, 2000}}, 2500, 1000, {{&a, 2500, 500}, {&d, 0, 300}, {&b, 0, 200}}},
  };
  for (const Case& k : cases) {
    AudioFile doc(2, L"", L"");
    Fill(doc, k.frags);
    EXPECT_EQ(doc.GetFragmentsOfSelection(k.start, k.length), k.runs) << k.start << "+" << k.length;
  }
}

// GetDrawData splits the requested columns between fragments in proportion to the milliseconds
// each covers; each fake records a call of {start, end, count} in source time. Over 0..5000, 500
// columns give a 3000/5000 of them (300) and b 200. With 7 columns a's 4.2 is truncated to 4 and
// the last fragment takes the remaining 3. Past the end (0..9000, 90 columns) each gets only its
// share, 30 and 20.
TEST_F(Document, DrawDataSharesColumnsByFragment) {
  struct Call {
    FakeController* ctrlr;
    FakeController::DrawCall call;
  };
  struct Case {
    int from, to, count;
    std::vector<Call> calls;
  } cases[] = {
      {0, 5000, 500, {{&a, {0, 3000, 300}}, {&b, {0, 2000, 200}}}},
      {1000, 4000, 300, {{&a, {1000, 3000, 200}}, {&b, {0, 1000, 100}}}},
      {0, 3000, 300, {{&a, {0, 3000, 300}}}},
      {3000, 5000, 7, {{&b, {0, 2000, 7}}}},
      {0, 5000, 7, {{&a, {0, 3000, 4}}, {&b, {0, 2000, 3}}}},     // truncated share, the rest to the last
      {0, 9000, 90, {{&a, {0, 3000, 30}}, {&b, {0, 2000, 20}}}},  // past the end: shares only
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.from) + ".." + std::to_string(k.to));
    a.m_Calls.clear();
    b.m_Calls.clear();
    // The fakes write their mark into each sample's Min, which lets the loop below check that a's
    // columns precede b's.
    a.m_nMark = 1;
    b.m_nMark = 2;
    AudioFile doc(2, L"", L"");
    Fill(doc, {{&a, 0, 3000}, {&b, 0, 2000}});
    std::list<GraphSample> out;
    EXPECT_TRUE(doc.GetDrawData(k.from, k.to, out, k.count, 10.0));
    std::vector<FakeController::DrawCall> wantA, wantB;
    size_t columnsA = 0, columns = 0;
    for (const Call& call : k.calls) {
      (call.ctrlr == &a ? wantA : wantB).push_back(call.call);
      if (call.ctrlr == &a) columnsA += static_cast<size_t>(call.call.Count);
      columns += static_cast<size_t>(call.call.Count);
    }
    EXPECT_EQ(a.m_Calls, wantA);
    EXPECT_EQ(b.m_Calls, wantB);
    EXPECT_EQ(out.size(), columns);
    // a's columns come first, then b's
    size_t i = 0;
    for (const GraphSample& s : out) EXPECT_EQ(s.Min, i++ < columnsA ? 1 : 2);
  }
}

// Each share here is 7200000*1000/7200000. The intermediate 7200000*2000 is about 1.4e10, beyond
// 2^31, so an int product would give wrong counts instead of 1000 each.
TEST_F(Document, DrawDataOfLongFragmentsIn64Bits) {
  // Two hours each: the product of milliseconds and columns passes 2^31.
  FakeController x{FT_MP3, 7200000}, y{FT_MP3, 7200000};
  AudioFile doc(2, L"", L"");
  Fill(doc, {{&x, 0, 7200000}, {&y, 0, 7200000}});
  std::list<GraphSample> out;
  EXPECT_TRUE(doc.GetDrawData(0, 14400000, out, 2000, 7200.0));
  ASSERT_EQ(x.m_Calls.size(), 1u);
  ASSERT_EQ(y.m_Calls.size(), 1u);
  EXPECT_EQ(x.m_Calls[0], (FakeController::DrawCall{0, 7200000, 1000}));
  EXPECT_EQ(y.m_Calls[0], (FakeController::DrawCall{0, 7200000, 1000}));
  EXPECT_EQ(out.size(), 2000u);
}

// A negative column count still asks each fragment, with a count of 0.
TEST_F(Document, DrawDataNeverAsksForNegativeColumns) {
  Fill(doc, {{&a, 0, 3000}, {&b, 0, 2000}});
  std::list<GraphSample> out;
  EXPECT_TRUE(doc.GetDrawData(0, 5000, out, -10, 10.0));
  ASSERT_EQ(a.m_Calls.size(), 1u);
  ASSERT_EQ(b.m_Calls.size(), 1u);
  EXPECT_EQ(a.m_Calls[0].Count, 0);
  EXPECT_EQ(b.m_Calls[0].Count, 0);
}

// A negative start, an empty or reversed range, and a range wholly past the end each return false,
// producing no columns and making no controller calls.
TEST_F(Document, DrawDataFailures) {
  Fill(doc, {{&a, 0, 3000}, {&b, 0, 2000}});
  std::list<GraphSample> out;
  EXPECT_FALSE(doc.GetDrawData(-1, 100, out, 10, 10.0));
  EXPECT_FALSE(doc.GetDrawData(0, 0, out, 10, 10.0));
  EXPECT_FALSE(doc.GetDrawData(200, 100, out, 10, 10.0));
  EXPECT_FALSE(doc.GetDrawData(6000, 7000, out, 10, 10.0));  // no fragment asked
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(a.m_Calls.empty() && b.m_Calls.empty());

  // Columns of a failing call are kept; only the last call decides.
  a.m_bDrawOk = false;
  // a fails but b, the last fragment asked, succeeds, so the call returns true with all 50
  // columns.
  EXPECT_TRUE(doc.GetDrawData(0, 5000, out, 50, 10.0));
  EXPECT_EQ(out.size(), 50u);
  out.clear();
  b.m_bDrawOk = false;
  a.m_bDrawOk = true;
  EXPECT_FALSE(doc.GetDrawData(0, 5000, out, 50, 10.0));
  EXPECT_EQ(out.size(), 50u);
}

// 44100 Hz, 2 channels and 16 bits make 176400 bytes per second, so 500 ms is 88200. From 900 ms
// the start byte is 39690 samples * 4 + 44 = 158804. The file ends at 176444, so the run is
// clipped to 17640 bytes.
TEST(FragmentSize, WavRuns) {
  FakeController w{FT_WAV, 1000};
  w.m_Info.SampleRate = 44100;
  w.m_Info.ChannelCount = 2;
  w.m_Info.BitsPerSample = 16;
  w.m_Info.BeginData = 44;
  w.m_Info.FileSize = 44 + 44100 * 4;
  AudioFile doc(1, L"", L"");
  EXPECT_EQ(doc.CalculateFragmentSize({&w, 500, 500}), 88200);
  EXPECT_EQ(doc.CalculateFragmentSize({&w, 0, 1000}), 176400);
  EXPECT_EQ(doc.CalculateFragmentSize({&w, 900, 500}), 44 + 176400 - (39690 * 4 + 44));  // clipped at the end
  // A run starting beyond the file, a null controller, a zero sample rate and an AAC source each
  // give 0.
  EXPECT_EQ(doc.CalculateFragmentSize({&w, 2000, 500}), 0);                              // beyond the file
  EXPECT_EQ(doc.CalculateFragmentSize({nullptr, 0, 500}), 0);
  w.m_Info.SampleRate = 0;
  EXPECT_EQ(doc.CalculateFragmentSize({&w, 500, 500}), 0);
  FakeController aac{FT_AAC, 1000};
  EXPECT_EQ(doc.CalculateFragmentSize({&aac, 0, 1000}), 0);
}

// Frame offsets step by 417 bytes from 100, and pointer clamps its index to the table. With fd as
// the frame duration, start 1000/fd is about 38.3, giving index 38, and end 3000/fd is about
// 114.8, giving index 114. So the size is table[114]-table[38].
TEST(FragmentSize, Mp3Runs) {
  std::vector<int> table;
  for (int i = 0; i < 200; ++i) table.push_back(100 + 417 * i);
  auto pointer = [&](int i) {
    if (table.empty()) return -1;
    return table[static_cast<size_t>(std::clamp(i, 0, static_cast<int>(table.size()) - 1))];
  };
  const int n = static_cast<int>(table.size());
  const double fd = 26.122448979591837;
  EXPECT_EQ(Mp3RunSize(fd, 1000, 2000, n, pointer), table[114] - table[38]);
  EXPECT_EQ(Mp3RunSize(fd, 0, 100000, n, pointer), table[199] - table[0]);  // end clamped to the last header
  // 1000 and 1010 both fall in frame 38, so the difference is 0.
  EXPECT_EQ(Mp3RunSize(fd, 1000, 10, n, pointer), 0);                       // within one frame
  EXPECT_EQ(Mp3RunSize(0.0, 1000, 2000, n, pointer), 0);
  table.clear();
  // An empty table with a count of 0 gives 0 rather than reading an offset.
  EXPECT_EQ(Mp3RunSize(fd, 1000, 2000, 0, pointer), 0);
}

// GetResultFileInfo fails for mixed formats and for a document with no fragments. For one format
// it succeeds with the document's path. For WAV it takes the first fragment's file name but the
// highest sample rate (44100), channel count (2) and bits per sample (16) across fragments.
TEST(ResultInfo, MixedFormatsHaveNone) {
  FakeController mp3{FT_MP3, 1000}, wav{FT_WAV, 1000}, wav2{FT_WAV, 1000};
  AudioFile doc(1, L"", L"");
  Fill(doc, {{&mp3, 0, 1000}, {&wav, 0, 1000}});
  EXPECT_FALSE(doc.AllFragmentsHasOneFormat());
  FileInfoStruct info;
  EXPECT_FALSE(doc.GetResultFileInfo(info));

  AudioFile mp3doc(2, L"/x/m.mp3", L"m.mp3");
  Fill(mp3doc, {{&mp3, 0, 500}, {&mp3, 500, 500}});
  EXPECT_TRUE(mp3doc.GetResultFileInfo(info));
  EXPECT_EQ(info.FilePath, L"/x/m.mp3");

  wav.m_Info.FileName = L"w.wav";
  wav.m_Info.SampleRate = 22050;
  wav.m_Info.ChannelCount = 1;
  wav.m_Info.BitsPerSample = 16;
  wav2.m_Info.FileName = L"w2.wav";
  wav2.m_Info.SampleRate = 44100;
  wav2.m_Info.ChannelCount = 2;
  wav2.m_Info.BitsPerSample = 8;
  AudioFile wavdoc(3, L"/x/w.wav", L"w.wav");
  Fill(wavdoc, {{&wav, 0, 1000}, {&wav2, 0, 1000}});
  FileInfoStruct out;
  EXPECT_TRUE(wavdoc.GetResultFileInfo(out));
  EXPECT_EQ(out.FileName, L"w.wav");
  EXPECT_EQ(out.SampleRate, 44100);
  EXPECT_EQ(out.ChannelCount, 2);
  EXPECT_EQ(out.BitsPerSample, 16);

  AudioFile empty(4, L"", L"");
  EXPECT_FALSE(empty.GetResultFileInfo(out));  // no kind
}

// Length is the sum (1400), ChannelMode and BitRate come from the first fragment's source, and
// IsVBR is set because y is VBR. GetUsedCtrlrs lists sources in fragment order.
TEST(DocumentInfo, RecalculatedFromFragments) {
  FakeController x{FT_MP3, 1000}, y{FT_MP3, 1000};
  x.m_Info.ChannelMode = L"Mono";
  x.m_Info.BitRate = 32;
  y.m_Info.IsVBR = true;
  AudioFile doc(1, L"", L"");
  Fill(doc, {{&x, 0, 1000}, {&y, 0, 400}});
  EXPECT_EQ(doc.GetFileInfo()->Length, 1400u);
  EXPECT_EQ(doc.GetFileInfo()->ChannelMode, L"Mono");
  EXPECT_EQ(doc.GetFileInfo()->BitRate, 32);
  EXPECT_TRUE(doc.GetFileInfo()->IsVBR);
  EXPECT_EQ(doc.GetUsedCtrlrs(), (std::list<IFormatController*>{&x, &y}));
  doc.RemoveAllFragments(false);
  EXPECT_EQ(doc.GetFileInfo()->Length, 0u);
  EXPECT_FALSE(doc.GetFileInfo()->IsVBR);
  // Removing every fragment resets length and VBR but leaves other fields as they were.
  EXPECT_EQ(doc.GetFileInfo()->ChannelMode, L"Mono");  // kept without fragments

  FileInfoStruct tags;
  tags.Title = L"T";
  tags.URL = L"u";
  tags.BitRate = 999;
  // SetTags takes the title and URL but not the bit rate, which stays the fragments' 32.
  doc.SetTags(tags);
  EXPECT_EQ(doc.GetFileInfo()->Title, L"T");
  EXPECT_EQ(doc.GetFileInfo()->URL, L"u");
  EXPECT_EQ(doc.GetFileInfo()->BitRate, 32);
  // Saving a part of a document with no fragments fails.
  EXPECT_FALSE(doc.SaveFilePart(0, 10, L"/tmp/x", nullptr));
}
