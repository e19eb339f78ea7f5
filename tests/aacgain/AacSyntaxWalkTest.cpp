// The AAC syntax walk on real encoder output (ADTS streams from ffmpeg's
// native encoder and the VisualOn encoder) and on hand-built units.
#include <gtest/gtest.h>
#include <neaacdec.h>

#include <cmath>
#include <cstring>
#include <map>

#include "AacTestUtil.h"
#include "aacgain/AacGainWriter.h"
#include "aacgain/AacHuffman.h"
#include "tests/support/TestSupport.h"

using aacgain::GainData;
using aacgain::GainLocation;
using aactest::Bytes;

namespace {

Bytes BitsOf(const char* bits, int& count) {
  aactest::BitWriter writer;
  count = 0;
  for (const char* c = bits; *c; ++c, ++count) writer.Put(*c == '1', 1);
  writer.Put(0, 32);  // room for the lookahead
  return writer.Take();
}

TEST(AacHuffmanBooks, EveryCodewordDecodesToItsIndexAndEveryBookIsComplete) {
  for (int book = 0; book < 12; ++book) {
    const aacgain::HuffmanBookData& data = aacgain::books::kBooks[book];
    ASSERT_GT(data.count, 0u);
    double kraft = 0;
    for (size_t i = 0; i < data.count; ++i) {
      const aacgain::HuffmanCodeword& w = data.codewords[i];
      int length = 0;
      const Bytes bytes = BitsOf(w.bits, length);
      ASSERT_EQ(length, w.length) << "book " << book << " row " << i;
      aacgain::BitReader reader(bytes.data(), bytes.size());
      EXPECT_EQ(aacgain::DecodeHuffman(reader, book), w.index) << "book " << book << " codeword " << w.bits;
      EXPECT_EQ(reader.Position(), static_cast<uint64_t>(w.length));
      kraft += std::ldexp(1.0, -w.length);
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0) << "book " << book;
  }
}

struct StreamCase {
  const char* file;
  int channels;  // channel streams per access unit
};

const StreamCase kStreams[] = {
    {"mono_lc_44k.aac", 1},      {"mono_lc_8k.aac", 1},           {"mono_lc_32k_noise.aac", 1},
    {"stereo_lc_44k.aac", 2},    {"stereo_lc_48k_noise.aac", 2},  {"stereo_lc_22k_low.aac", 2},
    {"stereo_lc_96k.aac", 2},    {"stereo_short_windows.aac", 2}, {"stereo_is_pns.aac", 2},
    {"surround_51.aac", 6},      {"stereo_main.aac", 2},          {"mono_ltp.aac", 1},
    {"stereo_ltp_short.aac", 2}, {"stereo_voaac.aac", 2},         {"mono_voaac_8k.aac", 1},
    {"stereo_silence.aac", 2},
};

class AacStreams : public ::testing::TestWithParam<StreamCase> {};

// Every unit is walked to exactly its last byte, and every channel stream
// with a non-zero gain is recorded, in order, inside its own unit.
TEST_P(AacStreams, WalkEndsAtEveryUnitsEndAndRecordsEachChannelStream) {
  const StreamCase& c = GetParam();
  const std::vector<Bytes> frames =
      aactest::AdtsFrames(testsupport::ReadBytes(testsupport::Fixture(std::string("aac/") + c.file)));
  ASSERT_GT(frames.size(), 5u);
  aacgain::WalkDecoder walk;
  aacgain::aacgain_init_adts_decoder(walk);
  GainData data;
  ASSERT_EQ(aactest::WalkUnits(walk, frames, data), "");

  std::map<uint32_t, int> perUnit;
  uint32_t lastId = 0;
  for (const GainLocation& location : data.locations) {
    const GainLocation* l = &location;
    ASSERT_GE(l->sampleId, lastId);
    lastId = l->sampleId;
    ASSERT_GE(l->value, 1);
    const Bytes& unit = frames[l->sampleId - 1];
    ASSERT_LT(static_cast<size_t>(l->byteOffset) + (l->bitsInFirstByte ? 1 : 0), unit.size());
    ++perUnit[l->sampleId];
  }
  for (const auto& [id, count] : perUnit) EXPECT_LE(count, c.channels) << "unit " << id;
  if (std::string(c.file) != "stereo_silence.aac") {
    // Apart from the encoder's first unit, every channel stream carries a gain.
    EXPECT_GE(data.locations.size(), (frames.size() - 1) * c.channels);
  }
}

// Moving every global_gain by k steps scales the decoded samples by 2^(k/4),
// for ffmpeg's decoder and FAAD2's alike.
TEST_P(AacStreams, ShiftedGainsScaleTheDecodedSamples) {
  const StreamCase& c = GetParam();
  testsupport::ScratchDir dir;
  const std::string original = testsupport::Fixture(std::string("aac/") + c.file);
  const std::vector<Bytes> frames = aactest::AdtsFrames(testsupport::ReadBytes(original));
  const std::vector<float> ffmpegBefore = aactest::DecodeWithFfmpeg(original);
  const std::vector<float> faadBefore = aactest::DecodeWithFaad(frames);
  ASSERT_FALSE(ffmpegBefore.empty());
  ASSERT_FALSE(faadBefore.empty());
  for (int steps : {4, -6}) {
    aacgain::WalkDecoder walk;
    aacgain::aacgain_init_adts_decoder(walk);
    GainData data;
    ASSERT_EQ(aactest::WalkUnits(walk, frames, data), "");
    std::vector<Bytes> changed = frames;
    aactest::ShiftGains(changed, data, steps);
    Bytes stream;
    for (const Bytes& f : changed) stream.insert(stream.end(), f.begin(), f.end());
    const std::string path = dir.File("changed.aac");
    testsupport::WriteBytes(path, stream);

    const double factor = std::pow(2.0, steps / 4.0);
    EXPECT_LT(aactest::ScaledDifference(ffmpegBefore, aactest::DecodeWithFfmpeg(path), factor), 1e-4)
        << c.file << " by ffmpeg, " << steps << " steps";
    EXPECT_LT(aactest::ScaledDifference(faadBefore, aactest::DecodeWithFaad(changed), factor), 1e-4)
        << c.file << " by FAAD2, " << steps << " steps";
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AacStreams, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                           std::string name = info.param.file;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// A decoder set up as for an MP4 track: AAC-LC, 44.1 kHz, the given channel
// configuration.
aacgain::WalkDecoder LcDecoder(int channels) {
  unsigned char asc[2] = {static_cast<unsigned char>(0x12), static_cast<unsigned char>(0x00 | (channels << 3))};
  mp4AudioSpecificConfig config;
  std::memset(&config, 0, sizeof config);
  EXPECT_EQ(NeAACDecAudioSpecificConfig(asc, sizeof asc, &config), 0);
  aacgain::WalkDecoder walk;
  EXPECT_TRUE(aacgain::aacgain_init_decoder(walk, config));
  return walk;
}

// An SCE holding one long window without bands, then nothing more.
void PutEmptySce(aactest::BitWriter& w, int gain, bool gainControl = false) {
  w.Put(0, 3);          // SCE
  w.Put(0, 4);          // element_instance_tag
  w.Put(gain, 8);       // global_gain
  w.Put(0, 1 + 2 + 1);  // reserved bit, ONLY_LONG, window shape
  w.Put(0, 6);          // max_sfb
  w.Put(0, 1);          // predictor_data_present
  w.Put(0, 1 + 1);      // pulse, tns
  w.Put(gainControl, 1);
}
void PutEmptyFill(aactest::BitWriter& w) { w.Put(6, 3), w.Put(0, 4); }
void PutEnd(aactest::BitWriter& w) { w.Put(7, 3), w.Align(); }

struct Walked {
  int error;
  unsigned long consumed;
  std::vector<GainLocation> locations;
};

Walked WalkOne(const Bytes& unit, aacgain::WalkDecoder walk = LcDecoder(1)) {
  GainData data;
  data.currentSampleId = 7;
  NeAACDecFrameInfo info;
  aacgain::aacgainDecode(&walk, &info, unit.data(), unit.size(), &data);
  Walked result{info.error, info.bytesconsumed, {}};
  result.locations = data.locations;
  return result;
}

TEST(AacSyntaxWalk, FieldPositionFollowsTheBitsBeforeIt) {
  // Seven-bit empty fill elements ahead of the SCE move its field along.
  struct Case {
    int fills;
    int byteOffset;
    int bitsInFirstByte;
  };
  for (const Case& c : {Case{0, 0, 1}, Case{4, 4, 5}, Case{7, 7, 0}, Case{1, 1, 2}}) {
    aactest::BitWriter w;
    for (int i = 0; i < c.fills; ++i) PutEmptyFill(w);
    PutEmptySce(w, 0xA7);
    PutEnd(w);
    const Bytes unit = w.Take();
    const Walked r = WalkOne(unit);
    ASSERT_EQ(r.error, 0) << c.fills;
    EXPECT_EQ(r.consumed, unit.size());
    ASSERT_EQ(r.locations.size(), 1u);
    EXPECT_EQ(r.locations[0].sampleId, 7u);
    EXPECT_EQ(r.locations[0].byteOffset, c.byteOffset) << c.fills;
    EXPECT_EQ(r.locations[0].bitsInFirstByte, c.bitsInFirstByte) << c.fills;
    EXPECT_EQ(r.locations[0].value, 0xA7);
  }
}

TEST(AacSyntaxWalk, UnitsThatFailOrRecordNothing) {
  struct Case {
    const char* what;
    Bytes unit;
    int error;
    size_t recorded;
  };
  std::vector<Case> cases;
  aactest::BitWriter w;

  PutEmptySce(w, 0);
  PutEnd(w);
  cases.push_back({"zero gain", w.Take(), 0, 0});

  PutEmptySce(w, 90, true);
  cases.push_back({"gain control", w.Take(), 1, 1});

  w.Put(2, 3), w.Put(0, 32);
  cases.push_back({"coupling channel element", w.Take(), 6, 0});

  w.Put(4, 3), w.Put(0, 4), w.Put(0, 1), w.Put(2, 8), w.Put(0xABCD, 16);
  PutEnd(w);
  cases.push_back({"data stream element alone", w.Take(), 12, 0});

  PutEmptySce(w, 90);
  w.Put(6, 3), w.Put(2, 4), w.Put(13, 4), w.Put(0, 12);  // FIL with an SBR payload
  PutEnd(w);
  cases.push_back({"SBR after a single channel element", w.Take(), 24, 1});

  PutEmptySce(w, 90);
  w.Put(5, 3), w.Put(0, 32);
  cases.push_back({"program config element not first", w.Take(), 31, 1});

  Bytes tag(128, 0);
  std::memcpy(tag.data(), "TAG", 3);
  cases.push_back({"stray tag", tag, 0, 0});

  cases.push_back({"empty unit", Bytes{}, 14, 0});

  PutEmptySce(w, 90);
  cases.push_back({"unit ending before its END element", w.Take(), 14, 1});

  for (const Case& c : cases) {
    Bytes unit = c.unit;
    const unsigned char dummy = 0;
    GainData data;
    aacgain::WalkDecoder walk = LcDecoder(1);
    NeAACDecFrameInfo info;
    aacgain::aacgainDecode(&walk, &info, unit.empty() ? &dummy : unit.data(), unit.size(), &data);
    EXPECT_EQ(info.error, c.error) << c.what;
    EXPECT_EQ(data.locations.size(), c.recorded) << c.what;
  }
}

// A unit cut short loses its syntax: the walk reports it instead of
// recording fields in bytes that belong to nothing.
TEST(AacSyntaxWalk, TruncatedRealUnitFails) {
  const std::vector<Bytes> frames =
      aactest::AdtsFrames(testsupport::ReadBytes(testsupport::Fixture("aac/stereo_lc_44k.aac")));
  ASSERT_GT(frames.size(), 10u);
  aacgain::WalkDecoder walk;
  aacgain::aacgain_init_adts_decoder(walk);
  const Bytes& whole = frames[10];
  const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
  GainData data;
  NeAACDecFrameInfo info;
  aacgain::aacgainDecode(&walk, &info, cut.data(), cut.size(), &data);
  EXPECT_NE(info.error, 0);
}

// Raw units as an MP4 track stores them: the ADTS frames without headers,
// walked with the configuration of an AudioSpecificConfig.
TEST(AacSyntaxWalk, RawUnitsOfAMonoStreamHaveTheirFieldAtBitSeven) {
  const std::vector<Bytes> frames =
      aactest::AdtsFrames(testsupport::ReadBytes(testsupport::Fixture("aac/mono_lc_44k.aac")));
  std::vector<Bytes> raw;
  for (const Bytes& f : frames) raw.emplace_back(f.begin() + 7, f.end());
  aacgain::WalkDecoder walk = LcDecoder(1);
  GainData data;
  ASSERT_EQ(aactest::WalkUnits(walk, raw, data), "");
  ASSERT_GE(data.locations.size(), raw.size() - 1);
  for (const GainLocation& location : data.locations) {
    const GainLocation* l = &location;
    const Bytes& unit = raw[l->sampleId - 1];
    EXPECT_EQ(l->byteOffset, 0);
    EXPECT_EQ(l->bitsInFirstByte, 1);
    EXPECT_EQ(l->value, ((unit[0] & 1) << 7) | (unit[1] >> 1));
  }
}

TEST(AacGainField, WritesOnlyTheFieldsBits) {
  // The field starting 5 bits into a byte changes the low 3 bits of that
  // byte and the high 5 of the next.
  unsigned char bytes[2] = {0xA5, 0x3C};
  aacgain::PutGlobalGain(bytes, 3, 0x96);
  EXPECT_EQ(bytes[0], 0xA4);
  EXPECT_EQ(bytes[1], 0xB4);
  unsigned char whole[2] = {0x11, 0x22};
  aacgain::PutGlobalGain(whole, 0, 0xEE);
  EXPECT_EQ(whole[0], 0xEE);
  EXPECT_EQ(whole[1], 0x22);
}

TEST(AacGainField, ChangeKeepsScaleFactorsInRange) {
  struct Case {
    int value, lowest, highest, steps, expected;
  };
  for (const Case& c : {Case{100, 256, -1, 10, 110}, Case{250, 256, -1, 10, 255}, Case{3, 256, -1, -5, 0},
                        Case{100, 80, 250, 10, 105}, Case{100, 4, 140, -10, 96}, Case{100, 90, 120, 0, 100}}) {
    GainLocation l;
    l.value = static_cast<uint8_t>(c.value);
    l.lowestScaleFactor = static_cast<int16_t>(c.lowest);
    l.highestScaleFactor = static_cast<int16_t>(c.highest);
    EXPECT_EQ(aacgain::ChangedGlobalGain(l, c.steps), c.expected) << c.value << " " << c.steps;
  }
}

}  // namespace

namespace {

TEST(AacSyntaxWalk, ScaleFactorsAreWatchedForTheirRange) {
  const Walked inRange = WalkOne(aactest::OneBandUnit(100, 5));
  ASSERT_EQ(inRange.error, 0);
  ASSERT_EQ(inRange.locations.size(), 1u);
  EXPECT_EQ(inRange.locations[0].lowestScaleFactor, 105);
  EXPECT_EQ(inRange.locations[0].highestScaleFactor, 105);
  // Ten steps up would push the band's scale factor past 255.
  EXPECT_EQ(aacgain::ChangedGlobalGain(inRange.locations[0], 160), 250);

  // Out of range already: error 4, and the field read before it stays recorded.
  const Walked outOfRange = WalkOne(aactest::OneBandUnit(250, 6));
  EXPECT_EQ(outOfRange.error, 4);
  ASSERT_EQ(outOfRange.locations.size(), 1u);
  EXPECT_EQ(outOfRange.locations[0].value, 250);
}

TEST(AacSyntaxWalk, PulseData) {
  struct Case {
    const char* what;
    int pulses, start, windowSequence, error;
  };
  for (const Case& c :
       {Case{"four pulses", 4, 0, 0, 0}, Case{"one pulse high up", 1, 40, 0, 0}, Case{"short windows", 2, 0, 2, 2},
        Case{"start band beyond the bands", 1, 50, 0, 16}, Case{"short windows without pulses", 0, 0, 2, 0}}) {
    const Bytes unit = aactest::OneBandUnit(100, 0, c.pulses, c.start, c.windowSequence);
    const Walked r = WalkOne(unit);
    EXPECT_EQ(r.error, c.error) << c.what;
    if (c.error == 0) {
      EXPECT_EQ(r.consumed, unit.size()) << c.what;
    }
    EXPECT_EQ(r.locations.size(), 1u) << c.what;
  }
}

TEST(AacSyntaxWalk, SbrDataAfterAChannelPairFailTheUnit) {
  aactest::BitWriter w;
  w.Put(1, 3), w.Put(0, 4), w.Put(0, 1);  // CPE without a common window
  for (int channel = 0; channel < 2; ++channel) {
    w.Put(80 + channel, 8);
    w.Put(0, 1 + 2 + 1), w.Put(0, 6), w.Put(0, 1);
    w.Put(0, 3);
  }
  w.Put(6, 3), w.Put(2, 4), w.Put(14, 4), w.Put(0, 12);  // FIL with an SBR payload
  PutEnd(w);
  const Walked r = WalkOne(w.Take(), LcDecoder(2));
  EXPECT_EQ(r.error, 24);
  ASSERT_EQ(r.locations.size(), 2u);
  EXPECT_EQ(r.locations[0].value, 80);
  EXPECT_EQ(r.locations[1].value, 81);
}

}  // namespace

namespace {

// Raw units of an ADTS fixture (the frames without their headers).
std::vector<Bytes> RawUnits(const char* fixture) {
  std::vector<Bytes> raw;
  for (const Bytes& f : aactest::AdtsFrames(testsupport::ReadBytes(testsupport::Fixture(fixture)))) {
    raw.emplace_back(f.begin() + 7, f.end());
  }
  return raw;
}

// Reads `units`; a read of units from `readable` on fails.
aacgain::detail::UnitReader ReaderOf(const std::vector<Bytes>& units, uint32_t readable = UINT32_MAX) {
  return [&units, readable](uint32_t from, uint32_t to, std::vector<uint8_t>& bytes, std::vector<size_t>& starts) {
    if (to > readable) return false;
    bytes.clear();
    starts.clear();
    for (uint32_t i = from; i < to; ++i) {
      starts.push_back(bytes.size());
      bytes.insert(bytes.end(), units[i].begin(), units[i].end());
    }
    starts.push_back(bytes.size());
    return true;
  };
}

aacgain::detail::WalkOutcome WalkInRanges(const std::vector<Bytes>& units, uint32_t perRange, unsigned threads,
                                          std::vector<GainLocation>& locations) {
  return aacgain::detail::WalkAllUnits(LcDecoder(2), static_cast<uint32_t>(units.size()), ReaderOf(units), perRange,
                                       threads, locations);
}

// Walking ranges of units on several threads finds what one walk in order
// finds, the failing unit included, also where a unit's channel count
// differs from what an earlier range set up.
TEST(AacSyntaxWalk, RangesOnThreadsWalkAsOneWalkInOrder) {
  const std::vector<Bytes> stereo = RawUnits("aac/stereo_lc_44k.aac");
  const std::vector<Bytes> mono = RawUnits("aac/mono_lc_44k.aac");
  ASSERT_GT(stereo.size(), 20u);
  ASSERT_GT(mono.size(), 10u);
  std::vector<Bytes> monoThenStereo(mono.begin(), mono.begin() + 10);
  monoThenStereo.insert(monoThenStereo.end(), stereo.begin(), stereo.begin() + 10);
  std::vector<Bytes> garbled = stereo;
  garbled[13].assign(garbled[13].size(), 0xFF);
  struct Case {
    const char* what;
    const std::vector<Bytes>& units;
    int error;
    uint32_t failingUnit;
  };
  const Case cases[] = {
      {"stereo", stereo, 0, 0},
      {"mono then stereo", monoThenStereo, aacgain::AACGAIN_ELEMENT_CHANNELS, 11},
      {"a unit of ones (END first)", garbled, aacgain::AACGAIN_CHANNEL_COUNT, 14},
  };
  for (const Case& c : cases) {
    std::vector<GainLocation> inOrder;
    const aacgain::detail::WalkOutcome one = WalkInRanges(c.units, 1u << 20, 1, inOrder);
    EXPECT_EQ(one.error, c.error) << c.what;
    EXPECT_EQ(one.sampleId, c.failingUnit) << c.what;
    for (uint32_t perRange : {1u, 3u, 5u, 7u}) {
      std::vector<GainLocation> ranged;
      const aacgain::detail::WalkOutcome many = WalkInRanges(c.units, perRange, 4, ranged);
      EXPECT_EQ(many.error, one.error) << c.what << ", " << perRange;
      EXPECT_EQ(many.sampleId, one.sampleId) << c.what << ", " << perRange;
      ASSERT_EQ(ranged.size(), inOrder.size()) << c.what << ", " << perRange;
      for (size_t i = 0; i < ranged.size(); ++i) {
        EXPECT_EQ(ranged[i].sampleId, inOrder[i].sampleId);
        EXPECT_EQ(ranged[i].byteOffset, inOrder[i].byteOffset);
        EXPECT_EQ(ranged[i].bitsInFirstByte, inOrder[i].bitsInFirstByte);
        EXPECT_EQ(ranged[i].value, inOrder[i].value);
      }
    }
  }
}

// Units that cannot be read stop the walk with a number of their own, not
// with one the walk gives a unit (1 is gain control data).
TEST(AacSyntaxWalk, UnreadableUnitsHaveTheirOwnNumber) {
  const std::vector<Bytes> stereo = RawUnits("aac/stereo_lc_44k.aac");
  ASSERT_GT(stereo.size(), 20u);
  std::vector<GainLocation> locations;
  const aacgain::detail::WalkOutcome outcome =
      aacgain::detail::WalkAllUnits(LcDecoder(2), 20, ReaderOf(stereo, 10), 5, 2, locations);
  EXPECT_EQ(outcome.error, aacgain::AACGAIN_UNREADABLE_UNITS);
  EXPECT_NE(outcome.error, aacgain::AACGAIN_GAIN_CONTROL);
  EXPECT_TRUE(outcome.readFailed);
  EXPECT_EQ(outcome.sampleId, 11u);
}

}  // namespace

namespace {

// The rewrite hands the changes its blocks as they come: a field split
// between two blocks comes out as when it is written whole.
TEST(AacGainField, ChangesApplyAcrossAnySplitOfTheBytes) {
  const Bytes original = {0xA5, 0x3C, 0x0F, 0xF0, 0x81, 0x7E, 0x55, 0xAA};
  const std::vector<aacgain::FieldChange> changes = {{1, 0, 0x12}, {2, 3, 0x96}, {5, 7, 0x01}, {7, 0, 0xEE}};
  Bytes whole = original;
  aacgain::ApplyFieldChanges(changes, 100, whole.data(), whole.size());  // not at these offsets
  EXPECT_EQ(whole, original);
  whole = original;
  aacgain::ApplyFieldChanges(changes, 0, whole.data(), whole.size());
  Bytes expected = original;
  for (const aacgain::FieldChange& c : changes) aacgain::PutGlobalGain(&expected[c.at], c.bitsInFirstByte, c.value);
  EXPECT_EQ(whole, expected);
  for (size_t split = 1; split < original.size(); ++split) {
    Bytes pieces = original;
    aacgain::ApplyFieldChanges(changes, 0, pieces.data(), split);
    aacgain::ApplyFieldChanges(changes, split, pieces.data() + split, pieces.size() - split);
    EXPECT_EQ(pieces, expected) << "split at " << split;
  }
}

}  // namespace
