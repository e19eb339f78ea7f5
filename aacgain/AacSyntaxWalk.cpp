/*
 * Walks the syntax of one AAC access unit, optionally behind an ADTS header, bit by bit without
 * decoding audio. It checks the structure and, when a GainData record is given, records the
 * position and value of each nonzero global_gain field with the lowest and highest scale factor
 * built on it. aacgainDecode builds a BitReader over the buffer, reads the ADTS header for ADTS
 * decoders, then walks elements through decode_sce_lfe and decode_cpe, which descend through
 * individual_channel_stream, ics_info, section_data, scale_factor_data and the later parts in
 * stream order. The WalkDecoder keeps stream parameters, the program config and each element's
 * output channel count from unit to unit. The first error code found is returned up the chain and
 * ends the walk.
 */
#include "aacgain/AacSyntaxWalk.h"

#include <algorithm>
#include <cstring>

#include "aacgain/AacBitReader.h"
#include "aacgain/AacHuffman.h"
#include "aacgain/AacTables.h"
#include "aacgain/GainData.h"

namespace aacgain {
namespace {

// Element ids of raw_data_block.
enum : uint8_t { ID_SCE = 0, ID_CPE = 1, ID_CCE = 2, ID_LFE = 3, ID_DSE = 4, ID_PCE = 5, ID_FIL = 6, ID_END = 7 };
enum : uint8_t { ONLY_LONG = 0, LONG_START = 1, EIGHT_SHORT = 2, LONG_STOP = 3 };
// Section codebooks with a special meaning: 0 marks all-zero bands, 12 is reserved, 13 is noise
// substitution, 14 and 15 are intensity stereo; books 16 and up occur only with section data
// resilience and are walked as book 11.
enum : uint8_t {
  ZERO_HCB = 0,
  ESC_HCB = 11,
  RESERVED_HCB = 12,
  NOISE_HCB = 13,
  INTENSITY_HCB2 = 14,
  INTENSITY_HCB = 15
};
// Object types the walk tells apart; every type from OT_ER_START on is walked with the
// error-resilient syntax.
enum : uint8_t { OT_MAIN = 1, OT_LC = 2, OT_SSR = 3, OT_LTP = 4, OT_ER_START = 17, OT_ER_LTP = 19, OT_LD = 23 };
enum : uint8_t { EXT_FIL = 0, EXT_SBR = 13, EXT_SBR_CRC = 14 };

// ltp_long_used carries at most this many flags, however many bands max_sfb names.
constexpr int kMaxLtpBands = 40;
// Eight short windows of at most 15 bands each; the section arrays below are sized by it.
constexpr int kMaxSections = 8 * 15;

// State of one individual_channel_stream while it is walked; section, pulse and RVLC fields are
// read early and used later in the same stream.
struct ChannelStream {
  uint8_t globalGain = 0;
  int location = -1;  // index of the recorded field, when there is one

  uint8_t windowSequence = 0;
  uint8_t maxSfb = 0;
  uint8_t scaleFactorGrouping = 0;
  int numWindows = 1;
  int numWindowGroups = 1;
  int windowGroupLength[8] = {};
  BandTable bands;  // of one window
  bool predictorDataPresent = false;

  // Filled by section_data for the groups and bands in use, read only there.
  int numSections[8] = {};
  // These arrays are not zeroed: only sections below numSections[g] and bands below maxSfb are
  // written by section_data, and only those are read.
  uint8_t sectionBook[8][kMaxSections];
  uint8_t sectionStart[8][kMaxSections];
  uint8_t sectionEnd[8][kMaxSections];
  uint8_t bandBook[8][kMaxBands];
  bool noiseUsed = false;
  bool intensityUsed = false;

  // Pulse fields are kept because the pulse offsets are checked only after the spectral data.
  bool pulsePresent = false;
  int pulseStartBand = 0;
  int pulseCount = 0;
  int pulseOffset[4] = {};
  bool tnsPresent = false;

  // Error-resilient lengths.
  int rvlcScaleFactorBits = 0;
  bool rvlcEscapesPresent = false;
  int rvlcEscapeBits = 0;
  int reorderedSpectralBits = 0;
};

// What every syntax function shares: the decoder state, the reader over the current unit, and the
// record, which is null when the unit is only checked.
struct Walk {
  WalkDecoder& decoder;
  BitReader& reader;
  GainData* record;
};

// --- recording ---------------------------------------------------------

void RecordGlobalGain(Walk& w, ChannelStream& ics) {
  // Reset first, so NoteScaleFactor does nothing for a stream whose field is not recorded.
  ics.location = -1;
  if (ics.globalGain == 0 || !w.record) return;
  // Called right after the 8-bit read, so the field starts 8 bits back. Example: position 21 gives
  // first bit 13, byteOffset 1 and bitsInFirstByte 3 (the field's top 3 bits end byte 1, its other
  // 5 open byte 2); a byte-aligned field gives bitsInFirstByte 0.
  const uint64_t first = w.reader.Position() - 8;
  if (first + 8 > w.reader.SizeInBits()) return;  // reaches past the unit's end
  GainLocation location;
  location.sampleId = w.record->currentSampleId;
  location.byteOffset = static_cast<int32_t>(first / 8);
  location.bitsInFirstByte = static_cast<uint8_t>((8 - first % 8) % 8);
  location.value = ics.globalGain;
  ics.location = static_cast<int>(w.record->locations.size());
  w.record->locations.push_back(location);
}

// Widens the recorded field's scale factor range to include `scaleFactor`; only regular spectral
// bands call it, not noise or intensity bands.
void NoteScaleFactor(Walk& w, ChannelStream& ics, int scaleFactor) {
  if (ics.location < 0) return;
  GainLocation& location = w.record->locations[static_cast<size_t>(ics.location)];
  location.lowestScaleFactor = static_cast<int16_t>(std::min<int>(location.lowestScaleFactor, scaleFactor));
  location.highestScaleFactor = static_cast<int16_t>(std::max<int>(location.highestScaleFactor, scaleFactor));
}

// --- ics_info and its parts ---------------------------------------------

int ltp_data(Walk& w, ChannelStream& ics) {
  BitReader& r = w.reader;
  int lag = 0;
  // Low delay streams flag whether a 10-bit lag follows; the other types always carry an 11-bit
  // lag.
  if (w.decoder.objectType == OT_LD) {
    if (r.ReadBit()) lag = static_cast<int>(r.Read(10));
  } else {
    lag = static_cast<int>(r.Read(11));
  }
  if (lag > 2 * w.decoder.frameLength) return AACGAIN_LTP_LAG;
  r.Skip(3);  // ltp_coef
  if (ics.windowSequence == EIGHT_SHORT) {
    for (int win = 0; win < ics.numWindows; ++win) {
      // The lag-present flag is read only when the window's used flag is 1, because && stops at
      // the first 0.
      if (r.ReadBit() && r.ReadBit()) r.Skip(4);  // ltp_short_used, ltp_short_lag_present, ltp_short_lag
    }
  } else {
    r.Skip(std::min<int>(ics.maxSfb, kMaxLtpBands));  // ltp_long_used
  }
  return 0;
}

// Loads the band table for the window shape; for eight short windows the 7 grouping bits, most
// significant first, each add the next window to the current group when 1 or start a new group
// when 0. Example: 1011000 gives group lengths 2, 3, 1, 1, 1.
int WindowGrouping(Walk& w, ChannelStream& ics) {
  const bool shortWindows = ics.windowSequence == EIGHT_SHORT;
  if (!GetBandTable(w.decoder.sfIndex, w.decoder.frameLength, shortWindows, ics.bands)) return AACGAIN_BAND_RANGE;
  if (!shortWindows) {
    ics.numWindows = 1;
    ics.numWindowGroups = 1;
    ics.windowGroupLength[0] = 1;
    return 0;
  }
  ics.numWindows = 8;
  ics.numWindowGroups = 1;
  ics.windowGroupLength[0] = 1;
  for (int i = 0; i < 7; ++i) {
    if (ics.scaleFactorGrouping & (1 << (6 - i))) {
      ++ics.windowGroupLength[ics.numWindowGroups - 1];
    } else {
      ics.windowGroupLength[ics.numWindowGroups++] = 1;
    }
  }
  return 0;
}

int ics_info(Walk& w, ChannelStream& ics, bool commonWindow) {
  BitReader& r = w.reader;
  const WalkDecoder& d = w.decoder;
  // The reserved bit must be 0.
  if (r.ReadBit()) return AACGAIN_FORBIDDEN_VALUE;  // ics_reserved_bit
  ics.windowSequence = static_cast<uint8_t>(r.Read(2));
  r.Skip(1);  // window_shape
  // Low delay streams allow only long windows.
  if (d.objectType == OT_LD && ics.windowSequence != ONLY_LONG) return AACGAIN_FORBIDDEN_VALUE;
  if (ics.windowSequence == EIGHT_SHORT) {
    ics.maxSfb = static_cast<uint8_t>(r.Read(4));
    ics.scaleFactorGrouping = static_cast<uint8_t>(r.Read(7));
  } else {
    ics.maxSfb = static_cast<uint8_t>(r.Read(6));
  }
  if (const int error = WindowGrouping(w, ics)) return error;
  if (ics.maxSfb > ics.bands.count) return AACGAIN_BAND_RANGE;
  ics.predictorDataPresent = false;
  // Short windows carry no predictor data, so the flag stays false.
  if (ics.windowSequence == EIGHT_SHORT) return 0;
  ics.predictorDataPresent = r.ReadBit();
  if (!ics.predictorDataPresent) return 0;
  // Main profile prediction: an optional reset with its 5-bit group number, then one
  // prediction_used flag per band up to the rate's limit.
  if (d.objectType == OT_MAIN) {
    if (r.ReadBit()) r.Skip(5);                                         // predictor_reset, predictor_reset_group_number
    r.Skip(std::min<int>(ics.maxSfb, PredictionBandLimit(d.sfIndex)));  // prediction_used
    return 0;
  }
  // Other non-resilient types carry LTP data here, for the second channel too when the window is
  // shared; error-resilient pairs read theirs in decode_cpe.
  if (d.objectType < OT_ER_START) {
    if (r.ReadBit()) {
      if (const int error = ltp_data(w, ics)) return error;
    }
    if (commonWindow && r.ReadBit()) {
      // The second channel's LTP data, on the shared window.
      if (const int error = ltp_data(w, ics)) return error;
    }
  }
  if (!commonWindow && d.objectType >= OT_ER_START && r.ReadBit()) {
    if (const int error = ltp_data(w, ics)) return error;
  }
  return 0;
}

// Reads the sections of each window group until they cover max_sfb bands. A section length is sent
// in 3-bit (short) or 5-bit (long) pieces, an all-ones piece adding its value and asking for
// another. Example, long windows: 31, 31, 4 gives 66 bands. With section data resilience the book
// takes 5 bits, and book 11 and books 16 to 32 cover one band with no length bits.
int section_data(Walk& w, ChannelStream& ics) {
  BitReader& r = w.reader;
  const bool resilient = w.decoder.sectionDataResilience;
  const int lengthBits = ics.windowSequence == EIGHT_SHORT ? 3 : 5;
  const uint32_t escape = (1u << lengthBits) - 1;
  const int bookBits = resilient ? 5 : 4;
  const int bandLimit = ics.windowSequence == EIGHT_SHORT ? 8 * 15 : kMaxBands;
  const int sectionLimit = bandLimit;
  ics.noiseUsed = false;
  ics.intensityUsed = false;
  for (int g = 0; g < ics.numWindowGroups; ++g) {
    int k = 0;
    int i = 0;
    while (k < ics.maxSfb) {
      const uint8_t book = static_cast<uint8_t>(r.Read(bookBits));
      if (book == RESERVED_HCB) return AACGAIN_FORBIDDEN_VALUE;
      int length = 0;
      if (resilient && (book == ESC_HCB || (book >= 16 && book <= 32))) {
        length = 1;
      } else {
        uint32_t increment;
        // The overrun check lets a run of all-ones pieces past the unit's end stop with an error.
        while ((increment = r.Read(lengthBits)) == escape) {
          length += static_cast<int>(escape);
          if (r.Overrun()) return AACGAIN_UNIT_OVERRUN;
        }
        length += static_cast<int>(increment);
      }
      // Checked before the arrays are written. A zero-length section leaves k in place, so the
      // section count limit is what ends a run of them.
      if (k + length > bandLimit || i >= sectionLimit) return AACGAIN_SECTION_BOUNDS;
      if (k + length > ics.maxSfb) return AACGAIN_FORBIDDEN_VALUE;  // sections must add up to max_sfb
      ics.sectionBook[g][i] = book;
      ics.sectionStart[g][i] = static_cast<uint8_t>(k);
      ics.sectionEnd[g][i] = static_cast<uint8_t>(k + length);
      for (int sfb = k; sfb < k + length; ++sfb) ics.bandBook[g][sfb] = book;
      if (book == NOISE_HCB) ics.noiseUsed = true;
      if (book == INTENSITY_HCB || book == INTENSITY_HCB2) ics.intensityUsed = true;
      k += length;
      ++i;
    }
    ics.numSections[g] = i;
  }
  return 0;
}

// With RVLC only the header is read here and the codewords' lengths kept for
// individual_channel_stream; otherwise every band's scale factor is decoded in group and band
// order.
int scale_factor_data(Walk& w, ChannelStream& ics) {
  BitReader& r = w.reader;
  if (w.decoder.scalefactorDataResilience) {
    // RVLC header; the codewords themselves are passed over by their length.
    r.Skip(1 + 8);  // sf_concealment, rev_global_gain
    ics.rvlcScaleFactorBits = static_cast<int>(r.Read(ics.windowSequence == EIGHT_SHORT ? 11 : 9));
    if (ics.noiseUsed) {
      r.Skip(9);  // dpcm_noise_nrg
      // The 9 noise energy bits just skipped count toward the RVLC length, so they come off it; a
      // length that goes negative is broken.
      ics.rvlcScaleFactorBits -= 9;
      if (ics.rvlcScaleFactorBits < 0) return AACGAIN_RVLC;
    }
    ics.rvlcEscapesPresent = r.ReadBit();
    if (ics.rvlcEscapesPresent) ics.rvlcEscapeBits = static_cast<int>(r.Read(8));
    if (ics.noiseUsed) r.Skip(9);  // dpcm_noise_last_position
    return 0;
  }
  // Scale factors start at the global gain and each codeword index adds index - 60. Example: gain
  // 100 and index 57 give 97. Results must stay within 0 to 255.
  int scaleFactor = ics.globalGain;
  bool noisePcm = true;
  for (int g = 0; g < ics.numWindowGroups; ++g) {
    for (int sfb = 0; sfb < ics.maxSfb; ++sfb) {
      switch (ics.bandBook[g][sfb]) {
        case ZERO_HCB: break;
        case INTENSITY_HCB:
        case INTENSITY_HCB2:
          if (DecodeHuffman(r, kScaleFactorBook) < 0) return AACGAIN_SCALE_FACTOR_CODE;
          break;
        case NOISE_HCB:
          // The first noise band carries its energy as a 9-bit word, later ones as Huffman deltas;
          // none of them feed the gain range.
          if (noisePcm) {
            noisePcm = false;
            r.Skip(9);
          } else if (DecodeHuffman(r, kScaleFactorBook) < 0) {
            return AACGAIN_SCALE_FACTOR_CODE;
          }
          break;
        default: {
          const int index = DecodeHuffman(r, kScaleFactorBook);
          if (index < 0) return AACGAIN_SCALE_FACTOR_CODE;
          scaleFactor += index - 60;
          if (scaleFactor < 0 || scaleFactor > 255) return AACGAIN_SCALE_FACTOR_RANGE;
          NoteScaleFactor(w, ics, scaleFactor);
          break;
        }
      }
    }
  }
  return 0;
}

// The two count bits code 1 to 4 pulses; offsets are stored for the check after spectral data.
int pulse_data(Walk& w, ChannelStream& ics) {
  BitReader& r = w.reader;
  ics.pulseCount = static_cast<int>(r.Read(2)) + 1;
  ics.pulseStartBand = static_cast<int>(r.Read(6));
  if (ics.pulseStartBand > ics.bands.count) return AACGAIN_BAND_RANGE;
  for (int i = 0; i < ics.pulseCount; ++i) {
    ics.pulseOffset[i] = static_cast<int>(r.Read(5));
    r.Skip(4);  // pulse_amp
  }
  return 0;
}

// Per window: the filter count (1 bit short, 2 bits long), a coefficient resolution shared by its
// filters, then per filter its length, order, direction, compression and order coefficients.
// Example, long window: coef_res 1 and compress 1 with order 8 take 8 × 3 = 24 bits.
void tns_data(Walk& w, const ChannelStream& ics) {
  BitReader& r = w.reader;
  const bool shortWindows = ics.windowSequence == EIGHT_SHORT;
  for (int win = 0; win < ics.numWindows; ++win) {
    const int filters = static_cast<int>(r.Read(shortWindows ? 1 : 2));
    if (filters == 0) continue;
    const int coefBits = r.ReadBit() ? 4 : 3;  // coef_res
    for (int f = 0; f < filters; ++f) {
      r.Skip(shortWindows ? 4 : 6);  // length
      const int order = static_cast<int>(r.Read(shortWindows ? 3 : 5));
      if (order == 0) continue;
      r.Skip(1);  // direction
      const int compress = r.ReadBit() ? 1 : 0;
      r.Skip(static_cast<uint64_t>(order) * (coefBits - compress));
    }
  }
}

int spectral_data(Walk& w, const ChannelStream& ics) {
  BitReader& r = w.reader;
  for (int g = 0; g < ics.numWindowGroups; ++g) {
    const int groupLength = ics.windowGroupLength[g];
    for (int i = 0; i < ics.numSections[g]; ++i) {
      int book = ics.sectionBook[g][i];
      if (book == ZERO_HCB || book == NOISE_HCB || book == INTENSITY_HCB || book == INTENSITY_HCB2) continue;
      if (book >= 16) book = ESC_HCB;  // virtual codebooks of section-data resilience
      const int start = ics.bands.offsets[ics.sectionStart[g][i]] * groupLength;
      const int end = ics.bands.offsets[ics.sectionEnd[g][i]] * groupLength;
      const int step = SpectralDimension(book);
      if (end > start) {
        if (const int error = SkipSpectralCodewords(r, book, (end - start + step - 1) / step)) return error;
      }
    }
    // Checked once per window group, so a unit that ended inside a group fails there.
    if (r.Overrun()) return AACGAIN_UNIT_OVERRUN;
  }
  return 0;
}

int individual_channel_stream(Walk& w, ChannelStream& ics, bool commonWindow) {
  BitReader& r = w.reader;
  const WalkDecoder& d = w.decoder;
  // The gain is recorded right after its read, while the reader still stands just past it.
  ics.globalGain = static_cast<uint8_t>(r.Read(8));
  RecordGlobalGain(w, ics);

  if (!commonWindow) {
    if (const int error = ics_info(w, ics, false)) return error;
  }
  if (const int error = section_data(w, ics)) return error;
  if (const int error = scale_factor_data(w, ics)) return error;

  ics.pulsePresent = r.ReadBit();
  if (ics.pulsePresent) {
    if (const int error = pulse_data(w, ics)) return error;
  }
  ics.tnsPresent = r.ReadBit();
  // Non-resilient streams carry TNS data here; error-resilient ones after the RVLC bits below.
  if (ics.tnsPresent && d.objectType < OT_ER_START) tns_data(w, ics);
  if (r.ReadBit()) return AACGAIN_GAIN_CONTROL;  // gain_control_data_present

  if (d.spectralDataResilience) {
    // The reordered spectral data length is capped at 6144 bits for channel configuration 2, at
    // 12288 otherwise.
    const int limit = d.channelConfiguration == 2 ? 6144 : 12288;
    ics.reorderedSpectralBits = std::min<int>(static_cast<int>(r.Read(14)), limit);
    r.Skip(6);  // length_of_longest_codeword
  }
  if (d.scalefactorDataResilience) {
    r.Skip(static_cast<uint64_t>(ics.rvlcScaleFactorBits));
    if (ics.rvlcEscapesPresent) r.Skip(static_cast<uint64_t>(ics.rvlcEscapeBits));
  }
  if (ics.tnsPresent && d.objectType >= OT_ER_START) tns_data(w, ics);

  if (d.spectralDataResilience) {
    r.Skip(static_cast<uint64_t>(ics.reorderedSpectralBits));
  } else if (const int error = spectral_data(w, ics)) {
    return error;
  }

  // Pulses are allowed only in long windows, and every pulse's line, the start band's offset plus
  // the running sum of offsets, must stay below the frame length.
  if (ics.pulsePresent) {
    if (ics.windowSequence == EIGHT_SHORT) return AACGAIN_PULSE_IN_SHORT_WINDOWS;
    // The min keeps the band index inside the table even though pulse_data already checked it.
    int k = ics.bands.offsets[std::min<int>(ics.pulseStartBand, ics.bands.count)];
    for (int i = 0; i < ics.pulseCount; ++i) {
      k += ics.pulseOffset[i];
      if (k >= d.frameLength) return AACGAIN_SECTION_BOUNDS;
    }
  }
  return 0;
}

// --- elements -----------------------------------------------------------

int fill_element(Walk& w) {
  // A count of 15 adds an 8-bit escape minus 1. Example: escape 10 gives 24 bytes.
  BitReader& r = w.reader;
  int count = static_cast<int>(r.Read(4));
  if (count == 15) count += static_cast<int>(r.Read(8)) - 1;
  if (count == 0) return 0;
  // The extension type is only peeked, as it belongs to the counted bytes that are skipped whole
  // below.
  const uint32_t type = r.Peek(4);
  // Changing the core's gain would leave the SBR band's absolute energies as
  // they are, so a stream with SBR data is not one this walk can serve.
  if (type == EXT_SBR || type == EXT_SBR_CRC) return AACGAIN_SBR_WITHOUT_ELEMENT;
  r.Skip(static_cast<uint64_t>(count) * 8);
  return 0;
}

void data_stream_element(Walk& w) {
  BitReader& r = w.reader;
  r.Skip(4);  // element_instance_tag
  const bool align = r.ReadBit();
  int count = static_cast<int>(r.Read(8));
  // A count of 255 adds another 8-bit count.
  if (count == 255) count += static_cast<int>(r.Read(8));
  if (align) r.ByteAlign();
  r.Skip(static_cast<uint64_t>(count) * 8);
}

// Stores the header fields in the decoder's program config and counts its channels: 2 for each
// front, side or back pair element, 1 for each single element, plus the LFE elements. The LFE,
// data and coupling lists are passed over at 4, 4 and 5 bits per entry, then the comment bytes
// after byte alignment.
void program_config_element(Walk& w) {
  BitReader& r = w.reader;
  ProgramConfig& pce = w.decoder.programConfig;
  pce.elementInstanceTag = static_cast<uint8_t>(r.Read(4));
  pce.objectType = static_cast<uint8_t>(r.Read(2));
  pce.sfIndex = static_cast<uint8_t>(r.Read(4));
  const int front = static_cast<int>(r.Read(4));
  const int side = static_cast<int>(r.Read(4));
  const int back = static_cast<int>(r.Read(4));
  const int lfe = static_cast<int>(r.Read(2));
  const int assocData = static_cast<int>(r.Read(3));
  const int validCc = static_cast<int>(r.Read(4));
  if (r.ReadBit()) r.Skip(4);  // mono_mixdown_element_number
  if (r.ReadBit()) r.Skip(4);  // stereo_mixdown_element_number
  if (r.ReadBit()) r.Skip(3);  // matrix_mixdown_idx, pseudo_surround_enable
  int channels = 0;
  for (int i = 0; i < front + side + back; ++i) {
    channels += r.ReadBit() ? 2 : 1;  // is_cpe
    r.Skip(4);
  }
  channels += lfe;
  r.Skip(static_cast<uint64_t>(lfe) * 4 + static_cast<uint64_t>(assocData) * 4 + static_cast<uint64_t>(validCc) * 5);
  pce.channels = static_cast<uint8_t>(std::min(channels, 255));
  r.ByteAlign();
  const int commentBytes = static_cast<int>(r.Read(8));
  r.Skip(static_cast<uint64_t>(commentBytes) * 8);
  w.decoder.programConfigSet = true;
}

// The limits are checked before elementId, internalChannel and elementOutputChannels are indexed.
int decode_sce_lfe(Walk& w, uint8_t id) {
  WalkDecoder& d = w.decoder;
  if (d.unitChannels >= kMaxChannels) return AACGAIN_CHANNEL_COUNT;
  if (d.unitElements >= kMaxElements) return AACGAIN_TOO_MANY_ELEMENTS;
  d.elementId[d.unitElements] = id;
  w.reader.Skip(4);  // element_instance_tag
  ChannelStream ics;
  if (const int error = individual_channel_stream(w, ics, false)) return error;
  // Intensity stereo needs a channel pair, so a single channel using it is refused.
  if (ics.intensityUsed) return AACGAIN_FORBIDDEN_VALUE;
  // A fill element right after a single channel element is read here, before the element is
  // counted.
  if (w.reader.Peek(3) == ID_FIL) {
    w.reader.Skip(3);
    if (const int error = fill_element(w)) return error;
  }
  uint8_t& outputs = d.elementOutputChannels[d.unitElements];
  // The first unit fixes each element's output channel count; later units must keep it.
  if (outputs == 0) {
    outputs = 1;
  } else if (outputs != 1) {
    return AACGAIN_ELEMENT_CHANNELS;
  }
  d.internalChannel[d.unitChannels] = d.unitChannels;
  d.unitChannels += 1;
  d.unitElements += 1;
  return 0;
}

int decode_cpe(Walk& w, uint8_t id) {
  WalkDecoder& d = w.decoder;
  BitReader& r = w.reader;
  if (d.unitChannels + 2 > kMaxChannels) return AACGAIN_CHANNEL_COUNT;
  if (d.unitElements >= kMaxElements) return AACGAIN_TOO_MANY_ELEMENTS;
  uint8_t& outputs = d.elementOutputChannels[d.unitElements];
  if (outputs == 0) {
    outputs = 2;
  } else if (outputs != 2) {
    return AACGAIN_ELEMENT_CHANNELS;
  }
  d.elementId[d.unitElements] = id;
  r.Skip(4);  // element_instance_tag
  const bool commonWindow = r.ReadBit();
  ChannelStream first;
  ChannelStream second;
  // With a shared window the ics_info is read once into the first stream and copied into the
  // second; without one, each stream reads its own inside individual_channel_stream.
  if (commonWindow) {
    if (const int error = ics_info(w, first, true)) return error;
    const uint32_t msMaskPresent = r.Read(2);
    if (msMaskPresent == 3) return AACGAIN_FORBIDDEN_VALUE;
    // M/S mask 1 sends one flag per group and band, 2 needs no bits, 3 is forbidden.
    if (msMaskPresent == 1) {
      r.Skip(static_cast<uint64_t>(first.numWindowGroups) * first.maxSfb);  // ms_used
    }
    // Error-resilient LTP data of a shared window are read around the first channel's stream: once
    // before it here and once after it below.
    if (d.objectType >= OT_ER_START && first.predictorDataPresent && r.ReadBit()) {
      if (const int error = ltp_data(w, first)) return error;
    }
    second.windowSequence = first.windowSequence;
    second.maxSfb = first.maxSfb;
    second.scaleFactorGrouping = first.scaleFactorGrouping;
    second.numWindows = first.numWindows;
    second.numWindowGroups = first.numWindowGroups;
    std::copy_n(first.windowGroupLength, 8, second.windowGroupLength);
    second.bands = first.bands;
    second.predictorDataPresent = first.predictorDataPresent;
  }
  if (const int error = individual_channel_stream(w, first, commonWindow)) return error;
  if (commonWindow && d.objectType >= OT_ER_START && first.predictorDataPresent && r.ReadBit()) {
    if (const int error = ltp_data(w, first)) return error;
  }
  if (const int error = individual_channel_stream(w, second, commonWindow)) return error;
  d.internalChannel[d.unitChannels] = d.unitChannels;
  d.internalChannel[d.unitChannels + 1] = d.unitChannels + 1;
  d.unitChannels += 2;
  d.unitElements += 1;
  return 0;
}

// Resets the unit's channel and element counts. Non-resilient units list elements by 3-bit id
// until ID_END; error-resilient units carry no ids, and their elements follow the order fixed by
// the channel configuration.
int aacgain_raw_data_block(Walk& w) {
  WalkDecoder& d = w.decoder;
  BitReader& r = w.reader;
  d.unitChannels = 0;
  d.unitElements = 0;
  if (d.objectType < OT_ER_START) {
    bool first = true;
    for (;;) {
      if (r.Overrun()) return AACGAIN_UNIT_OVERRUN;
      const uint8_t id = static_cast<uint8_t>(r.Read(3));
      int error = 0;
      switch (id) {
        case ID_SCE:
        case ID_LFE: error = decode_sce_lfe(w, id); break;
        case ID_CPE: error = decode_cpe(w, id); break;
        case ID_CCE: return AACGAIN_COUPLING_CHANNEL;
        case ID_DSE: data_stream_element(w); break;
        case ID_PCE:
          // A program config element is accepted only as the unit's first element; any element
          // read clears `first`.
          if (!first) return AACGAIN_LATE_PROGRAM_CONFIG;
          program_config_element(w);
          break;
        case ID_FIL: error = fill_element(w); break;
        case ID_END: r.ByteAlign(); return 0;
      }
      if (error) return error;
      first = false;
    }
  }
  // S is a single channel, C a pair and L an LFE element. Example: configuration 6 reads SCCL, one
  // single, two pairs and an LFE, for 6 channels.
  static const char* const kLayouts[8] = {nullptr, "S", "C", "SC", "SCS", "SCC", "SCCL", "SCCCL"};
  if (d.channelConfiguration < 1 || d.channelConfiguration > 7) return AACGAIN_CHANNEL_CONFIGURATION;
  for (const char* e = kLayouts[d.channelConfiguration]; *e; ++e) {
    int error = 0;
    switch (*e) {
      case 'S': error = decode_sce_lfe(w, ID_SCE); break;
      case 'C': error = decode_cpe(w, ID_CPE); break;
      case 'L': error = decode_sce_lfe(w, ID_LFE); break;
    }
    if (error) return error;
  }
  r.ByteAlign();
  return 0;
}

// ADTS fixed and variable header, and the CRC word when there is one.
int adts_frame(Walk& w) {
  BitReader& r = w.reader;
  WalkDecoder& d = w.decoder;
  // The 12-bit syncword must be all ones.
  if (r.Read(12) != 0xFFF) return AACGAIN_BAD_ADTS_HEADER;
  r.Skip(1 + 2);  // ID, layer
  const bool protectionAbsent = r.ReadBit();
  // The 2-bit profile plus 1 gives the object type.
  d.objectType = static_cast<uint8_t>(r.Read(2) + 1);
  d.sfIndex = static_cast<uint8_t>(r.Read(4));
  r.Skip(1);  // private_bit
  d.channelConfiguration = static_cast<uint8_t>(r.Read(3));
  // number_of_raw_data_blocks_in_frame is skipped, so one raw_data_block is walked per frame.
  r.Skip(1 + 1 + 1 + 1 + 13 + 11 + 2);  // up to number_of_raw_data_blocks_in_frame
  if (!protectionAbsent) r.Skip(16);
  d.frameLength = 1024;
  if (d.sfIndex > 11) return AACGAIN_BAD_ADTS_HEADER;
  return 0;
}

}  // namespace

// Clears all state, copies the stream parameters, and sets the frame length from object type and
// frameLengthFlag; other object types, or a rate and length with no band table, give false.
bool aacgain_init_decoder(WalkDecoder& decoder, const mp4AudioSpecificConfig& config) {
  decoder = WalkDecoder{};
  decoder.objectType = config.objectTypeIndex;
  decoder.sfIndex = config.samplingFrequencyIndex;
  decoder.channelConfiguration = config.channelsConfiguration;
  decoder.sectionDataResilience = config.aacSectionDataResilienceFlag != 0;
  decoder.scalefactorDataResilience = config.aacScalefactorDataResilienceFlag != 0;
  decoder.spectralDataResilience = config.aacSpectralDataResilienceFlag != 0;
  switch (decoder.objectType) {
    case OT_MAIN:
    case OT_LC:
    case OT_SSR:
    case OT_LTP:
    case OT_ER_START:
    case OT_ER_LTP: decoder.frameLength = config.frameLengthFlag ? 960 : 1024; break;
    case OT_LD: decoder.frameLength = config.frameLengthFlag ? 480 : 512; break;
    default: return false;
  }
  BandTable table;
  return GetBandTable(decoder.sfIndex, decoder.frameLength, false, table);
}

// Everything else comes from each frame's header in adts_frame.
void aacgain_init_adts_decoder(WalkDecoder& decoder) {
  decoder = WalkDecoder{};
  decoder.adts = true;
}

// Walks one unit and reports through frameInfo: bytes consumed, error, channels and object type.
// It never produces samples and always returns nullptr.
void* aacgainDecode(WalkDecoder* decoder, NeAACDecFrameInfo* frameInfo, const unsigned char* buffer, unsigned long size,
                    GainData* record) {
  if (!decoder || !frameInfo || !buffer) return nullptr;
  std::memset(frameInfo, 0, sizeof *frameInfo);
  std::memset(decoder->internalChannel, 0, sizeof decoder->internalChannel);
  // A 128-byte block starting with "TAG", an ID3v1 tag, is consumed whole without error.
  if (size >= 128 && std::memcmp(buffer, "TAG", 3) == 0) {
    frameInfo->bytesconsumed = 128;
    return nullptr;
  }
  if (size == 0) {
    frameInfo->error = AACGAIN_UNIT_OVERRUN;
    return nullptr;
  }
  BitReader reader(buffer, size);
  Walk w{*decoder, reader, record};
  int error = decoder->adts ? adts_frame(w) : 0;
  if (!error) error = aacgain_raw_data_block(w);
  // A unit that walked cleanly must still have produced at least one channel.
  if (!error && (decoder->unitChannels == 0 || decoder->unitChannels > kMaxChannels)) error = AACGAIN_CHANNEL_COUNT;
  // A walk that ran past its unit has lost the syntax; nothing it found there can be trusted.
  if (!error && reader.Overrun()) error = AACGAIN_UNIT_OVERRUN;
  // Bytes consumed are the bits read rounded up to whole bytes, capped at the unit's size, since
  // an overrun position can lie past its end.
  frameInfo->bytesconsumed = static_cast<unsigned long>(std::min<uint64_t>((reader.Position() + 7) / 8, size));
  frameInfo->error = static_cast<unsigned char>(error);
  frameInfo->channels = decoder->unitChannels;
  frameInfo->object_type = decoder->objectType;
  return nullptr;
}

// Plain text for each walk error code; any other value gives "unknown error".
const char* aacgain_plain_strerror(int error) {
  switch (error) {
    case AACGAIN_OK: return "no error";
    case AACGAIN_GAIN_CONTROL: return "gain control data are not supported";
    case AACGAIN_PULSE_IN_SHORT_WINDOWS: return "pulse data in short windows";
    case AACGAIN_SCALE_FACTOR_RANGE: return "a scale factor is out of range";
    case AACGAIN_BAD_ADTS_HEADER: return "damaged ADTS header";
    case AACGAIN_COUPLING_CHANNEL: return "coupling channel elements are not supported";
    case AACGAIN_CHANNEL_CONFIGURATION: return "unsupported channel configuration";
    case AACGAIN_RVLC: return "damaged reversible scale factor data";
    case AACGAIN_SCALE_FACTOR_CODE: return "damaged scale factor code";
    case AACGAIN_SPECTRAL_CODE: return "damaged spectral code";
    case AACGAIN_CHANNEL_COUNT: return "no channel, or more than 64 channels";
    case AACGAIN_TOO_MANY_ELEMENTS: return "more than 48 elements";
    case AACGAIN_UNIT_OVERRUN: return "the unit is empty or ends inside its syntax";
    case AACGAIN_SECTION_BOUNDS: return "section data out of bounds";
    case AACGAIN_BAND_RANGE: return "a scale factor band is out of range";
    case AACGAIN_SPECTRAL_VALUE: return "a spectral value is out of range";
    case AACGAIN_LTP_LAG: return "a prediction lag is out of range";
    case AACGAIN_ELEMENT_CHANNELS: return "an element changed its channel count";
    case AACGAIN_SBR_WITHOUT_ELEMENT: return "SBR data after a channel pair element are not supported";
    case AACGAIN_LATE_PROGRAM_CONFIG: return "a program config element is not first in its unit";
    case AACGAIN_FORBIDDEN_VALUE: return "a value the standard forbids";
  }
  return "unknown error";
}

}  // namespace aacgain
