// Changing the global gains of the AAC track of an MP4 file: pass 1 walks
// every access unit and records the fields, pass 2 works out their new
// values, and the MP4 layer rewrites the file whole with those values into
// a temporary file, which takes the file's place once it has been read back
// with the same samples. The file itself is never written: it is only replaced.
//
// Each call can say why it failed: `why`, when given, receives the kind of
// failure and a short text ("fragmented MP4 files are not supported").
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aacgain/GainData.h"
#include "base/Failure.h"

class Multiplicator;

namespace aacgain {

// aac_modify_gain's own failures, numbered apart from the walk's (aacgain_errors).
enum aacgain_writer_errors : int {
  AACGAIN_UNREADABLE_UNITS = 64,    // no access units, or some could not be read
  AACGAIN_FIELD_OUTSIDE_UNIT = 65,  // a recorded field does not lie inside its unit
};

// 0 with `handle` set to a new GainData when the file is an MP4 file whose
// single sound track this writer can change; 1 with `handle` none otherwise.
int aac_open(const char* utf8Path, int unused, void** handle, Failure* why = nullptr);
// 0 done; -1 no envelope; 1 no handle; one of aacgain_writer_errors, or the
// walk's error (aacgain_errors) for the unit that failed.
int aac_modify_gain(void* handle, Multiplicator* multiplicator, Failure* why = nullptr);
// Releases everything and, after a change, puts the changed file in place;
// non-zero when a changed copy existed but could not be put in place.
int aac_close(void* handle, Failure* why = nullptr);

// Closes a change on every path; release() it to aac_close it yourself and
// see the result.
struct GainDataCloser {
  void operator()(GainData* data) const { aac_close(data); }
};
using GainChange = std::unique_ptr<GainData, GainDataCloser>;

// Closes the handle.
void mp4_close(GainData* data);

// Writes one recorded field of stored sample `sampleId` of an MP4 file open
// for change; only the field's bits change.
bool ModifySampleByte(mp4::File& file, uint32_t trackId, uint32_t sampleId, uint8_t value, uint32_t byteOffset,
                      uint8_t bitsInFirstByte);

namespace detail {

// Reads the units [from, to) one after the other into `bytes`; unit i starts
// at starts[i - from], and starts ends with the total. False on a read error.
using UnitReader =
    std::function<bool(uint32_t from, uint32_t to, std::vector<uint8_t>& bytes, std::vector<size_t>& starts)>;

struct WalkOutcome {
  int error = 0;            // 0, AACGAIN_UNREADABLE_UNITS, or the walk's error
  uint32_t sampleId = 0;    // the unit that failed
  bool readFailed = false;  // the units from sampleId on could not be read
};

// Pass 1 over `count` units (sample ids 1 ... count) read through `read`, in
// ranges of `unitsPerRange` units on up to `threads` threads: the locations
// and the outcome are those of one walk of every unit in order on `decoder`
// (a unit failing with a scale factor out of range does not stop it).
WalkOutcome WalkAllUnits(const WalkDecoder& decoder, uint32_t count, const UnitReader& read, uint32_t unitsPerRange,
                         unsigned threads, std::vector<GainLocation>& locations);

}  // namespace detail

}  // namespace aacgain
