// The AAC syntax walk (ISO/IEC 14496-3 raw_data_block and everything below
// it): it parses one access unit as a decoder's bitstream parser does and
// records where every non-zero global_gain field lies, in the GainData that
// `theGainData` points to. It produces no audio.
#pragma once

#include <neaacdec.h>

#include <cstdint>

namespace aacgain {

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

// Walks one access unit. The outcome is frameInfo->error (0: none) and
// frameInfo->bytesconsumed, and the locations appended to theGainData's
// list. Returns no data; nothing at all with a null argument.
void* aacgainDecode(WalkDecoder* decoder, NeAACDecFrameInfo* frameInfo, const unsigned char* buffer,
                    unsigned long size);

}  // namespace aacgain
