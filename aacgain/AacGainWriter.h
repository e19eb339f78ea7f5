// Changing the global gains of the AAC track of an MP4 file: pass 1 walks
// every access unit and records the fields, a byte copy of the file takes
// the new values, and the copy rewritten whole by the MP4 layer takes the
// file's place. The file itself is never written: it is only replaced.
//
// Each call can say why it failed: `why`, when given, receives a short text
// ("fragmented MP4 files are not supported").
#pragma once

#include <memory>
#include <string>

#include "aacgain/GainData.h"

class Multiplicator;

namespace aacgain {

// 0 with `handle` set to a new GainData when the file is an MP4 file whose
// single sound track this writer can change; 1 with `handle` none otherwise.
int aac_open(const char* utf8Path, int unused, void** handle, std::string* why = nullptr);
// 0 done; -1 no envelope; 1 no access units, an unreadable one, or the write
// copy not made or not changed; otherwise the walk's error (aacgain_errors)
// for the unit that failed.
int aac_modify_gain(void* handle, Multiplicator* multiplicator, std::string* why = nullptr);
// Releases everything and, after a change, puts the changed file in place;
// non-zero when a changed copy existed but could not be put in place.
int aac_close(void* handle, std::string* why = nullptr);

// Closes a change on every path; release() it to aac_close it yourself and
// see the result.
struct GainDataCloser {
  void operator()(GainData* data) const { aac_close(data); }
};
using GainChange = std::unique_ptr<GainData, GainDataCloser>;

// A new, empty, exclusively created temporary file ("ZQC%%%%%%%%.tmp") as a
// malloc'd UTF-8 path, or null.
char* temp_file_name(const char* unused);
// Closes the handle.
void mp4_close(GainData* data);

// Writes one recorded field of stored sample `sampleId` of an MP4 file open
// for change; only the field's bits change.
bool ModifySampleByte(mp4::File& file, uint32_t trackId, uint32_t sampleId, uint8_t value, uint32_t byteOffset,
                      uint8_t bitsInFirstByte);

}  // namespace aacgain
