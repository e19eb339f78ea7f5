// The AAC syntax walk (ISO/IEC 14496-3 raw_data_block and everything below
// it): it parses one access unit as a decoder's bitstream parser does and
// records where every non-zero global_gain field lies, in the GainData it is
// handed. It produces no audio.
#pragma once

#include <neaacdec.h>

#include <cstdint>

namespace aacgain {

struct GainData;

// The walk's error numbers: those of the decoder library whose parser it
// follows, so that a unit fails with the number a decoder would give.
enum aacgain_errors : int {
  AACGAIN_OK = 0,
  AACGAIN_GAIN_CONTROL = 1,            // gain control data in a channel stream
  AACGAIN_PULSE_IN_SHORT_WINDOWS = 2,  // pulse data in a stream of eight short windows
  AACGAIN_SCALE_FACTOR_RANGE = 4,      // a scale factor outside 0 ... 255
  AACGAIN_BAD_ADTS_HEADER = 5,         // no ADTS sync word, or a reserved rate
  AACGAIN_COUPLING_CHANNEL = 6,        // a coupling channel element
  AACGAIN_CHANNEL_CONFIGURATION = 7,   // error-resilient stream outside configurations 1 ... 7
  AACGAIN_RVLC = 8,                    // damaged reversible scale factor data
  AACGAIN_SCALE_FACTOR_CODE = 9,       // no scale factor codeword matches
  AACGAIN_SPECTRAL_CODE = 10,          // no spectral codeword matches, or a broken escape
  AACGAIN_CHANNEL_COUNT = 12,          // no channel, or more than 64
  AACGAIN_TOO_MANY_ELEMENTS = 13,      // more than 48 elements
  AACGAIN_UNIT_OVERRUN = 14,           // an empty unit, or the syntax runs past the unit's end
  AACGAIN_SECTION_BOUNDS = 15,         // sections beyond the bands or the section limit
  AACGAIN_BAND_RANGE = 16,             // max_sfb or the pulse start band above the bands
  AACGAIN_SPECTRAL_VALUE = 17,         // an escaped spectral value above 8191
  AACGAIN_LTP_LAG = 18,                // a long-term prediction lag beyond two frames
  AACGAIN_ELEMENT_CHANNELS = 21,       // an element whose channel count changed
  AACGAIN_SBR_WITHOUT_ELEMENT = 24,    // SBR data not following a single channel or LFE element
  AACGAIN_LATE_PROGRAM_CONFIG = 31,    // a program config element after the unit's first element
  AACGAIN_FORBIDDEN_VALUE = 32,        // a value the standard forbids
};

// A short text for an error number ("unknown error" for a number the walk
// does not raise).
const char* aacgain_plain_strerror(int error);

constexpr int kMaxElements = 48;
constexpr int kMaxChannels = 64;

// What the walk keeps of a program config element.
struct ProgramConfig {
  uint8_t elementInstanceTag = 0;
  uint8_t objectType = 0;
  uint8_t sfIndex = 0;
  uint8_t channels = 0;
};

// The walk's decoder record: the stream's configuration and what earlier
// access units left behind.
struct WalkDecoder {
  uint8_t objectType = 0;  // audio object type: 1 Main, 2 LC, 4 LTP, 17 and above error resilient
  uint8_t sfIndex = 0;
  uint16_t frameLength = 1024;
  uint8_t channelConfiguration = 0;
  bool sectionDataResilience = false;
  bool scalefactorDataResilience = false;
  bool spectralDataResilience = false;
  bool adts = false;  // every unit starts with an ADTS header

  uint8_t elementOutputChannels[kMaxElements] = {};
  uint8_t internalChannel[kMaxChannels] = {};
  ProgramConfig programConfig;
  bool programConfigSet = false;

  // Of the unit being walked.
  uint8_t unitChannels = 0;
  uint8_t unitElements = 0;
  uint8_t elementId[kMaxElements] = {};
};

// Sets the walk up from a parsed AudioSpecificConfig; false for an object
// type, rate or frame length that the walk cannot parse.
bool aacgain_init_decoder(WalkDecoder& decoder, const mp4AudioSpecificConfig& config);
// Sets the walk up for ADTS units, each configured by its own header.
void aacgain_init_adts_decoder(WalkDecoder& decoder);

// Walks one access unit. The outcome is frameInfo->error (an aacgain_errors
// number, 0: none) and frameInfo->bytesconsumed, and the locations appended
// to `record` (none: nothing is recorded), each with its currentSampleId.
// Returns no data; nothing at all with a null decoder, frame information or buffer.
void* aacgainDecode(WalkDecoder* decoder, NeAACDecFrameInfo* frameInfo, const unsigned char* buffer, unsigned long size,
                    GainData* record = nullptr);

}  // namespace aacgain
