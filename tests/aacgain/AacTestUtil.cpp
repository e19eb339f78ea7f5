/*
 * Splits ADTS streams into frames, runs the gain walk over access units and moves the recorded
 * global_gain fields in place, decodes streams through ffmpeg or FAAD2 into float samples, and
 * builds minimal AAC-LC units bit by bit. WalkUnits fills a GainData whose locations ShiftGains
 * then reads, so both must get the same units vector in the same order: each location's sampleId
 * is the 1-based index WalkUnits gave its unit. Both FAAD2 entry points go through one shared
 * decode loop, and ScaledDifference compares two decodes. OneBandUnit writes its codewords through
 * BitWriter, most significant bit first.
 */
#include "AacTestUtil.h"

#include <neaacdec.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "aacgain/AacHuffman.h"
#include "mp4/Mp4File.h"
#include "tests/support/TestSupport.h"

namespace aactest {

// Frames are read back to back from offset 0. The walk stops at the first position that lacks the
// 0xFFF sync, has fewer than 7 bytes left for a header, or whose length is under 7 or runs past
// the end; bytes from there on are dropped without notice.
std::vector<Bytes> AdtsFrames(const Bytes& stream) {
  std::vector<Bytes> frames;
  size_t p = 0;
  while (p + 7 <= stream.size() && stream[p] == 0xFF && (stream[p + 1] & 0xF0) == 0xF0) {
    // The 13-bit frame length, header included, spans three bytes: the low 2 bits of byte 3, all
    // of byte 4, and the top 3 bits of byte 5. E.g. bytes 0x01, 0x20, 0x40 give 2048 + 256 + 2 =
    // 2306.
    const size_t length = ((stream[p + 3] & 3u) << 11) | (stream[p + 4] << 3) | (stream[p + 5] >> 5);
    // A length of zero would never advance p, and any length below 7 would end inside the header.
    if (length < 7 || p + length > stream.size()) break;
    frames.emplace_back(stream.begin() + static_cast<long>(p), stream.begin() + static_cast<long>(p + length));
    p += length;
  }
  return frames;
}

std::string WalkUnits(aacgain::WalkDecoder& walk, const std::vector<Bytes>& units, aacgain::GainData& data) {
  NeAACDecFrameInfo info;
  for (size_t i = 0; i < units.size(); ++i) {
    // Set before each decode so that every GainLocation recorded for this unit carries its id,
    // counted from 1, which ShiftGains maps back with sampleId - 1.
    data.currentSampleId = static_cast<uint32_t>(i + 1);
    aacgain::aacgainDecode(&walk, &info, units[i].data(), units[i].size(), &data);
    if (info.error != 0) {
      return "unit " + std::to_string(i + 1) + ": error " + std::to_string(info.error) + " (" +
             aacgain::aacgain_plain_strerror(info.error) + ")";
    }
    // A walk that reports no error but stops short or runs over has lost its place in the bit
    // stream.
    if (info.bytesconsumed != units[i].size()) {
      return "unit " + std::to_string(i + 1) + ": walked " + std::to_string(info.bytesconsumed) + " of " +
             std::to_string(units[i].size()) + " bytes";
    }
  }
  return "";
}

// Each location names its unit by sampleId and the byte where its 8-bit global_gain starts, split
// after bitsInFirstByte bits. at() throws if the units do not match the ones that were walked.
void ShiftGains(std::vector<Bytes>& units, aacgain::GainData& data, int steps) {
  for (const aacgain::GainLocation& location : data.locations) {
    const aacgain::GainLocation* l = &location;
    Bytes& unit = units.at(l->sampleId - 1);
    aacgain::PutGlobalGain(&unit.at(static_cast<size_t>(l->byteOffset)), l->bitsInFirstByte,
                           aacgain::ChangedGlobalGain(*l, steps));
  }
}

std::vector<float> DecodeWithFfmpeg(const std::string& path) {
  std::string raw;
  // The decoded audio goes to stdout as raw little-endian 32-bit floats. -xerror makes ffmpeg stop
  // at the first error, and the command's exit code is not checked.
  testsupport::RunCommand("ffmpeg -nostdin -v error -xerror -i " + testsupport::ShellQuote(path) + " -f f32le -", &raw);
  // Integer division drops a trailing partial float. memcpy copies the bytes rather than reading
  // the string's characters as floats.
  std::vector<float> samples(raw.size() / sizeof(float));
  if (!samples.empty()) std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
  return samples;
}

namespace {
// Decodes the units with FAAD2, set up from an AudioSpecificConfig or, with
// none, from the first ADTS header; empty on any error.
std::vector<float> DecodeUnits(const std::vector<unsigned char>& config, const std::vector<Bytes>& units) {
  std::vector<float> samples;
  // With no units there is nothing to read an ADTS header from.
  if (units.empty()) return samples;
  NeAACDecHandle decoder = NeAACDecOpen();
  NeAACDecConfigurationPtr settings = NeAACDecGetCurrentConfiguration(decoder);
  settings->outputFormat = FAAD_FMT_FLOAT;
  // With downmixing off every channel is kept, so the interleaved output can be compared with
  // ffmpeg's.
  settings->downMatrix = 0;
  NeAACDecSetConfiguration(decoder, settings);
  unsigned long rate = 0;
  unsigned char channels = 0;
  // Without a config, NeAACDecInit reads the first frame's ADTS header. With one, NeAACDecInit2
  // parses it as an AudioSpecificConfig.
  Bytes setup = config.empty() ? units[0] : config;
  const long ready =
      config.empty() ? NeAACDecInit(decoder, setup.data(), static_cast<unsigned long>(setup.size()), &rate, &channels)
                     : NeAACDecInit2(decoder, setup.data(), static_cast<unsigned long>(setup.size()), &rate, &channels);
  if (ready >= 0) {
    for (const Bytes& unit : units) {
      // NeAACDecDecode takes a non-const buffer, so each unit is decoded from a copy.
      Bytes copy = unit;
      NeAACDecFrameInfo info;
      auto* out = static_cast<float*>(NeAACDecDecode(decoder, &info, copy.data(), copy.size()));
      // Any frame error throws away everything decoded so far: callers get an empty vector, never
      // a truncated decode.
      if (info.error != 0) {
        samples.clear();
        break;
      }
      // info.samples counts the samples of all channels together, so the output stays interleaved.
      if (out) samples.insert(samples.end(), out, out + info.samples);
    }
  }
  NeAACDecClose(decoder);
  return samples;
}
}  // namespace

// ADTS frames carry their own headers, so no config is given.
std::vector<float> DecodeWithFaad(const std::vector<Bytes>& frames) { return DecodeUnits({}, frames); }

// Returns an empty vector if the file does not open, has no sound track, or any one sample fails
// to read.
std::vector<Bytes> Mp4Units(const std::string& path) {
  std::vector<Bytes> units;
  mp4::File file;
  if (!file.Open(path)) return units;
  const mp4::Track* track = file.FindSoundTrack();
  if (!track) return units;
  for (uint32_t i = 0; i < track->SampleCount(); ++i) {
    std::vector<uint8_t> bytes;
    if (!file.ReadSample(*track, i, bytes)) return {};
    units.emplace_back(bytes.begin(), bytes.end());
  }
  return units;
}

std::vector<float> DecodeMp4WithFaad(const std::string& path) {
  mp4::File file;
  // The file is opened here only for the config; Mp4Units opens it again on its own. `config`
  // refers into `file`, which stays alive until DecodeUnits returns.
  if (!file.Open(path) || !file.FindSoundTrack()) return {};
  const std::vector<uint8_t>& config = file.FindSoundTrack()->decoderConfig;
  return DecodeUnits(std::vector<unsigned char>(config.begin(), config.end()), Mp4Units(path));
}

// E.g. an original peak of 0.5 and a worst deviation of 0.0001 from original times factor gives
// 0.0002. Empty or mismatched inputs give 1e9, so any small threshold fails. An all-zero original
// gives the absolute worst deviation.
double ScaledDifference(const std::vector<float>& original, const std::vector<float>& changed, double factor) {
  if (original.size() != changed.size() || original.empty()) return 1e9;
  double peak = 0;
  double worst = 0;
  for (size_t i = 0; i < original.size(); ++i) {
    peak = std::max(peak, std::fabs(static_cast<double>(original[i])));
    worst = std::max(worst, std::fabs(changed[i] - original[i] * factor));
  }
  return peak > 0 ? worst / peak : worst;
}

// Writes the low `bits` bits of value, highest first, and adds a zero byte whenever the bit count
// reaches a byte boundary. E.g. Put(5, 3) on an empty writer yields the byte 0xA0 and m_nBits 3.
void BitWriter::Put(uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    if (m_nBits % 8 == 0) m_bytes.push_back(0);
    if ((value >> i) & 1) m_bytes.back() |= static_cast<unsigned char>(0x80 >> (m_nBits % 8));
    ++m_nBits;
  }
}

void BitWriter::Align() {
  while (m_nBits % 8) Put(0, 1);
}

// Hands over the bytes and resets the count, so the writer can be used again.
Bytes BitWriter::Take() {
  Bytes result;
  result.swap(m_bytes);
  m_nBits = 0;
  return result;
}

namespace {
// Searches the book's table for the entry with `index` and writes its '0' and '1' characters as
// bits. If the index is not found, nothing is written.
void PutCodeword(BitWriter& w, int book, int index) {
  const aacgain::HuffmanBookData& data = aacgain::books::kBooks[book];
  for (size_t i = 0; i < data.count; ++i) {
    if (data.codewords[i].index != index) continue;
    for (const char* c = data.codewords[i].bits; *c; ++c) w.Put(*c == '1', 1);
    return;
  }
}
}  // namespace

Bytes OneBandUnit(int gain, int difference, int pulses, int pulseStart, int windowSequence) {
  // Window sequence 2 is eight short windows. Each window then forms its own group, so the
  // section, scale factor and spectral data repeat eight times.
  const bool shortWindows = windowSequence == 2;
  const int groups = shortWindows ? 8 : 1;
  BitWriter w;
  w.Put(0, 3), w.Put(0, 4), w.Put(gain, 8);  // SCE, instance tag, global_gain
  // ics_reserved_bit, the 2-bit window_sequence, then window_shape.
  w.Put(0, 1), w.Put(windowSequence, 2), w.Put(0, 1);
  if (shortWindows) {
    w.Put(1, 4), w.Put(0, 7);  // max_sfb 1, every window its own group
  } else {
    w.Put(1, 6), w.Put(0, 1);  // max_sfb 1, no prediction
  }
  // For each group: codebook 1 in 4 bits, then a section length of 1, in 3 bits for short windows
  // or 5 for long.
  for (int g = 0; g < groups; ++g) w.Put(1, 4), w.Put(1, shortWindows ? 3 : 5);  // book 1, one band
  // Scale factor index 60 codes a difference of zero. Only the first group's band is offset: e.g.
  // difference -3 gives index 57, and the later groups repeat that factor.
  for (int g = 0; g < groups; ++g) PutCodeword(w, aacgain::kScaleFactorBook, 60 + (g == 0 ? difference : 0));
  w.Put(pulses > 0, 1);
  if (pulses > 0) {
    // number_pulse holds pulses - 1 in 2 bits, so pulses must lie in 1 ... 4. The start band takes
    // 6 bits.
    w.Put(pulses - 1, 2), w.Put(pulseStart, 6);
    for (int i = 0; i < pulses; ++i) w.Put(3, 5), w.Put(1, 4);  // offset, amplitude
  }
  w.Put(0, 2);                                             // no TNS or gain control
  for (int g = 0; g < groups; ++g) PutCodeword(w, 1, 40);  // the band's four zeros
  w.Put(7, 3);                                             // END
  // Padding to a byte boundary lets a correct walk consume exactly the unit's size.
  w.Align();
  return w.Take();
}

}  // namespace aactest
