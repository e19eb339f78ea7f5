// Error-resilient AAC in MP4 files: libavcodec opens no decoder for error-
// resilient LTP nor for error-resilient LC with its resilience tools, while
// FAAD2 decodes both and the gain walk parses them. No encoder here writes
// such streams, so they are made from an ffmpeg AAC LTP encode: its
// configuration rewritten as error-resilient, and its units with the element
// id of their single channel element taken out (error-resilient units list
// their elements by the channel configuration), or replaced by silent units
// that use all three resilience tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "Kernel/aac/AACGain.h"
#include "Kernel/aac/AudioExtractor.h"
#include "platform/TextUtils.h"
#include "aacgain/AacSyntaxWalk.h"
#include "base/Multiplicator.h"
#include "mp4/Mp4File.h"
#include "tests/aacgain/AacTestUtil.h"
#include "tests/support/TestSupport.h"

using aactest::Bytes;

namespace {

// Tones of 440 and 660 Hz, one second of stereo at 44100 Hz, as ffmpeg
// encodes them in AAC LTP without TNS (whose data error-resilient units
// carry elsewhere). Stereo: FAAD2 2.10 reads the one element of a mono
// error-resilient unit as a channel pair.
std::string EncodeLtp(const testsupport::ScratchDir& dir) {
  const std::string path = dir.File("ltp.m4a");
  const int rc = testsupport::RunCommand(
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=1:sample_rate=44100 "
      "-f lavfi -i sine=frequency=660:duration=1:sample_rate=44100 -filter_complex amerge=inputs=2 "
      "-c:a aac -profile:a aac_ltp -aac_ltp 1 -aac_tns 0 -strict -2 -b:a 128k -fflags +bitexact "
      "-flags:a +bitexact -map_metadata -1 " +
      testsupport::ShellQuote(path));
  return rc == 0 ? path : std::string();
}

// An AudioSpecificConfig of an error-resilient object type, stereo at 44100
// Hz, 1024 frames, the three resilience flags as given, no error protection;
// zero bytes up to `size`.
Bytes ErConfig(int objectType, bool resilience, size_t size) {
  aactest::BitWriter w;
  w.Put(static_cast<uint32_t>(objectType), 5);
  w.Put(4, 4);  // 44100 Hz
  w.Put(2, 4);  // two channels
  w.Put(0, 1);  // frameLengthFlag
  w.Put(0, 1);  // dependsOnCoreCoder
  w.Put(1, 1);  // extensionFlag
  for (int i = 0; i < 3; ++i) w.Put(resilience ? 1 : 0, 1);
  w.Put(0, 1);  // extensionFlag3
  w.Put(0, 2);  // epConfig
  w.Align();
  Bytes config = w.Take();
  config.resize(std::max(size, config.size()), 0);
  return config;
}

// A silent channel pair element with section, scale factor and spectral
// data resilience: no band, empty RVLC parts and no reordered spectral data.
Bytes SilentResilientUnit() {
  aactest::BitWriter w;
  w.Put(0, 4);  // element_instance_tag
  w.Put(0, 1);  // common_window
  for (int channel = 0; channel < 2; ++channel) {
    w.Put(100, 8);  // global_gain
    w.Put(0, 1 + 2 + 1);
    w.Put(0, 6);    // max_sfb
    w.Put(0, 1);    // predictor_data_present
    w.Put(0, 1);    // sf_concealment
    w.Put(100, 8);  // rev_global_gain
    w.Put(0, 9);    // length_of_rvlc_sf
    w.Put(0, 1);    // sf_escapes_present
    w.Put(0, 3);    // pulse, TNS and gain control data present
    w.Put(0, 14);   // length_of_reordered_spectral_data
    w.Put(0, 6);    // length_of_longest_codeword
  }
  w.Align();
  return w.Take();
}

// The file with its decoder configuration and each unit replaced in place;
// `unit` gets the stored unit and returns its new bytes, of the same size.
bool Rewrite(const std::string& from, const std::string& to, const Bytes& config,
             const std::function<Bytes(const Bytes&)>& unit) {
  mp4::File file;
  if (!file.Open(from) || file.FindSoundTrack() == nullptr) return false;
  const mp4::Track& track = *file.FindSoundTrack();
  Bytes bytes = testsupport::ReadBytes(from);
  const Bytes old(track.decoderConfig.begin(), track.decoderConfig.end());
  if (old.size() != config.size()) return false;
  const auto esds = std::search(bytes.begin(), bytes.end(), old.begin(), old.end());
  if (esds == bytes.end()) return false;
  std::copy(config.begin(), config.end(), esds);
  for (size_t i = 0; i < track.SampleCount(); ++i) {
    const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(track.sampleOffsets[i]);
    const Bytes stored(at, at + track.sampleSizes[i]);
    const Bytes replaced = unit(stored);
    if (replaced.size() != stored.size()) return false;
    std::copy(replaced.begin(), replaced.end(), at);
  }
  testsupport::WriteBytes(to, bytes);
  return true;
}

// A raw data block whose first element is the channel pair element, its
// 3-bit id taken out: what follows the element is never read.
Bytes WithoutElementId(const Bytes& unit) {
  Bytes out(unit.size(), 0);
  for (size_t i = 0; i < unit.size(); ++i) {
    out[i] = static_cast<unsigned char>(unit[i] << 3);
    if (i + 1 < unit.size()) out[i] |= static_cast<unsigned char>(unit[i + 1] >> 5);
  }
  return out;
}

std::vector<GraphSample> Extract(const std::string& path) {
  AudioExtractor extractor;
  EXPECT_TRUE(extractor.EtractAudioFromFile(UTF82WSTR(path))) << path << ": " << extractor.LastError();
  return extractor.GetSamples();
}

}  // namespace

TEST(ErrorResilientAac, FaadDecodesWhatLibavcodecRefusesAndTheGainScalesIt) {
  testsupport::ScratchDir dir;
  const std::string ltp = EncodeLtp(dir);
  ASSERT_FALSE(ltp.empty());
  mp4::File probe;
  ASSERT_TRUE(probe.Open(ltp));
  const size_t configSize = probe.FindSoundTrack()->decoderConfig.size();
  ASSERT_GE(configSize, 3u);  // ffmpeg signals the absence of SBR behind the two bytes

  const std::string erLtp = dir.File("er_ltp.m4a");
  bool elementsFirst = true;
  ASSERT_TRUE(Rewrite(ltp, erLtp, ErConfig(19, false, configSize), [&](const Bytes& unit) {
    elementsFirst = elementsFirst && !unit.empty() && (unit[0] >> 5) == 1;  // ID_CPE
    return WithoutElementId(unit);
  }));
  ASSERT_TRUE(elementsFirst);
  const std::string erLc = dir.File("er_lc_resilient.m4a");
  // The last unit, the encoder's flush, has no room for a silent one: it is
  // emptied, and is drawn as a unit that does not decode.
  size_t units = 0, small = 0;
  ASSERT_TRUE(Rewrite(ltp, erLc, ErConfig(17, true, configSize), [&](const Bytes& unit) {
    ++units;
    Bytes silent = SilentResilientUnit();
    if (unit.size() < silent.size()) {
      ++small;
      return Bytes(unit.size(), 0);
    }
    silent.resize(unit.size(), 0);
    return silent;
  }));
  ASSERT_LE(small, 1u);

  // libavcodec opens no decoder for either.
  EXPECT_TRUE(aactest::DecodeWithFfmpeg(erLtp).empty());
  EXPECT_TRUE(aactest::DecodeWithFfmpeg(erLc).empty());

  // Through FAAD2 the waveform is that of the same audio in plain LTP,
  // which libavcodec decodes.
  const std::vector<GraphSample> reference = Extract(ltp);
  const std::vector<GraphSample> resilient = Extract(erLtp);
  ASSERT_GT(reference.size(), 30u);
  ASSERT_EQ(resilient.size(), reference.size());
  int loud = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    EXPECT_LE(std::abs(resilient[i].Min - reference[i].Min), 2) << i;
    EXPECT_LE(std::abs(resilient[i].Max - reference[i].Max), 2) << i;
    if (reference[i].Max - reference[i].Min > 20) ++loud;
  }
  EXPECT_GT(loud, static_cast<int>(reference.size()) / 2);  // tones at -18 dB, not silence
  const std::vector<GraphSample> silent = Extract(erLc);
  ASSERT_EQ(silent.size(), reference.size());
  for (const GraphSample& s : silent) EXPECT_TRUE(s.Min == 128 && s.Max == 128);

  // The gain walk parses the units of both.
  for (const std::string& path : {erLtp, erLc}) {
    SCOPED_TRACE(path);
    mp4::File file;
    ASSERT_TRUE(file.Open(path));
    std::vector<unsigned char> config(file.FindSoundTrack()->decoderConfig.begin(),
                                      file.FindSoundTrack()->decoderConfig.end());
    mp4AudioSpecificConfig asc;
    std::memset(&asc, 0, sizeof asc);
    ASSERT_EQ(NeAACDecAudioSpecificConfig(config.data(), static_cast<unsigned long>(config.size()), &asc), 0);
    aacgain::GainData data;
    ASSERT_TRUE(aacgain::aacgain_init_decoder(data.walk, asc));
    const std::vector<Bytes> stored = aactest::Mp4Units(path);
    ASSERT_EQ(stored.size(), units);
    for (size_t i = 0; i + (path == erLc ? small : 0) < stored.size(); ++i) {
      NeAACDecFrameInfo info;
      data.currentSampleId = static_cast<uint32_t>(i + 1);
      aacgain::aacgainDecode(&data.walk, &info, stored[i].data(), stored[i].size(), &data);
      EXPECT_EQ(info.error, 0) << "unit " << i + 1 << ": " << aacgain::aacgain_plain_strerror(info.error);
    }
  }

  // A gain of -4.5 dB scales FAAD2's decode of the error-resilient LTP
  // stream by 2^(-3/4), and the file opens again through FAAD2.
  const std::string changed = dir.File("changed.m4a");
  testsupport::WriteBytes(changed, testsupport::ReadBytes(erLtp));
  Multiplicator envelope;
  envelope.SetFileDuration(10000);
  envelope.SetGainForFragment(0, 10000, -4.5);
  ASSERT_EQ(AACGain().ApplyTheGain(UTF82WSTR(changed), &envelope, nullptr), L"");
  const std::vector<float> before = aactest::DecodeMp4WithFaad(erLtp);
  ASSERT_FALSE(before.empty());
  EXPECT_LT(aactest::ScaledDifference(before, aactest::DecodeMp4WithFaad(changed), std::pow(2.0, -0.75)), 1e-4);
  EXPECT_EQ(Extract(changed).size(), reference.size());
}
