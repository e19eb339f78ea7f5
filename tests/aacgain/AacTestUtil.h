// Helpers of the AAC gain tests: ADTS frames, walking them, decoding with
// ffmpeg and FAAD2, and building access units bit by bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "aacgain/GainData.h"

namespace aactest {

using Bytes = std::vector<unsigned char>;

// The frames of an ADTS stream, header included.
std::vector<Bytes> AdtsFrames(const Bytes& stream);

// Walks units with `walk` into `data`, one sample id per unit from 1;
// returns the first unit's failure as text ("" when all passed), with the
// check that each walk ends exactly at its unit's end.
std::string WalkUnits(aacgain::WalkDecoder& walk, const std::vector<Bytes>& units, aacgain::GainData& data);

// Every recorded field moved by `steps` (as far as its scale factors allow),
// in place in the units.
void ShiftGains(std::vector<Bytes>& units, aacgain::GainData& data, int steps);

// 32-bit float samples of a file, decoded by ffmpeg (interleaved).
std::vector<float> DecodeWithFfmpeg(const std::string& path);
// The same through FAAD2's public decoder, from ADTS frames.
std::vector<float> DecodeWithFaad(const std::vector<Bytes>& frames);

// The AAC track of an MP4 file through FAAD2's public decoder.
std::vector<float> DecodeMp4WithFaad(const std::string& path);
// The stored access units of an MP4 file's sound track.
std::vector<Bytes> Mp4Units(const std::string& path);

// Largest |changed - original * factor| over the samples, relative to the
// original's peak; 1e9 when the lengths differ.
double ScaledDifference(const std::vector<float>& original, const std::vector<float>& changed, double factor);

// Writes bits most significant first.
class BitWriter {
 public:
  void Put(uint32_t value, int bits);
  void Align();
  Bytes Take();

 private:
  Bytes m_bytes;
  int m_nBits = 0;
};

// An AAC-LC single channel element with one band in book 1 whose scale
// factor is the global gain moved by `difference`, all-zero spectral values,
// then END.
// With `pulses` (1 ... 4) pulse data starting at band `pulseStart`, and the
// window sequence `windowSequence` (2: eight short windows, ungrouped).
Bytes OneBandUnit(int gain, int difference, int pulses = 0, int pulseStart = 0, int windowSequence = 0);

}  // namespace aactest
