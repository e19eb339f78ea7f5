// Writing an MP4 file anew.
#pragma once

#include <cstdint>
#include <string>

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
// `source`.
bool Optimize(const std::string& source, const std::string& target, std::string* error = nullptr);

namespace detail {
// Optimize with the limit above which chunk offsets need 64 bits (2^32 in
// real use), so that the switch to 'co64' can be tested on small files.
bool OptimizeWithOffsetLimit(const std::string& source, const std::string& target, uint64_t limit,
                             std::string* error);
}  // namespace detail

}  // namespace mp4
