// Writing an MP4 file anew.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mp4/Mp4File.h"

namespace mp4 {

// Writes the file at `source` to `target` (created or truncated) with the
// movie box ahead of the media data: the top-level boxes that stood before
// the first 'mdat' keep their place, then comes the movie box, then every
// other box in its old order. Every box is copied byte for byte except the
// chunk offset tables ('stco'/'co64') inside the movie box and the sizes of
// the boxes that hold them; a 'stco' whose offsets no longer fit 32 bits
// becomes a 'co64'. A file whose movie box is already first is copied
// unchanged. False, with `error` set and `target` removed, when the source is
// not a usable MP4 file or a read or write fails. `target` must differ from
// `source`. `filter`, when given, changes the bytes of the boxes copied
// (the movie box apart) on their way.
bool Optimize(const std::string& source, const std::string& target, std::string* error = nullptr,
              const ByteFilter& filter = {});

// Writes `source` to `target` with time ranges cut out of its sound track:
// `ranges` maps a start to a length, both in milliseconds of the presented
// audio. Whole access units are removed: those whose presentation starts
// inside a range, the units ahead of the presented start (the decoder's
// priming) counting as starting at 0. The track's sample tables, its
// durations, the movie's and its edit list are rewritten, the edit list
// presenting every kept unit but the priming; the kept access units are
// copied byte for byte into one media data box behind the movie box, and
// every other box is kept. False (nothing written) for a file with more than
// one track, a track that is not sound, nothing left to present, or anything
// Optimize refuses.
bool CutTimeRanges(const std::string& source, const std::string& target, const std::map<int, int>& ranges,
                   std::string* error = nullptr);

// One source's part of a joined track: the access units whose presentation
// starts in [startMs, startMs + lengthMs) of `source`'s presented audio.
struct TimeRange {
  std::string source;
  int startMs = 0;
  int lengthMs = 0;
};

// Writes the parts one after the other as the sound track of a new file at
// `target`, the first part's file giving every box but the track's tables
// and media data. A part from its source's start keeps the priming units
// only at the head of the track, where the edit list passes over them.
// The sources (each opened once) must each hold
// one sound track of the same coding: time scale, sample entry, channel
// count and decoder configuration. False (nothing written) otherwise, when
// no access unit is left, when `target` is one of the sources, or for
// anything CutTimeRanges refuses.
bool JoinTimeRanges(const std::vector<TimeRange>& parts, const std::string& target, std::string* error = nullptr);

namespace detail {
// Optimize with the limit above which chunk offsets need 64 bits (2^32 in
// real use), so that the switch to 'co64' can be tested on small files.
bool OptimizeWithOffsetLimit(const std::string& source, const std::string& target, uint64_t limit, std::string* error,
                             const ByteFilter& filter = {});
}  // namespace detail

}  // namespace mp4
