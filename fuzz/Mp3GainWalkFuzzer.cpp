// The MP3 gain walk that saving runs (MP3Gain::WriteChangedCopy) over the
// frames the scanner finds, into a new file as a save writes its copy. The
// copy holds every byte of the input; only the global_gain bits and the CRC
// word of frames can change, and a frame found after the scanner lost sync
// is changed only when a header follows it at its own length (or the file
// ends there): otherwise it may lie inside audio data.
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/filesystem/fstream.hpp>

#include "Kernel/format/Id3v2Size.h"
#include "Kernel/format/LittleEndian.h"
#include "Kernel/mp3/MP3Gain.h"
#include "Kernel/mp3/MP3Info.h"
#include "base/Paths.h"
#include "base/TempFiles.h"
#include "base/Utf8.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/Mp3Layout.h"
#include "tests/support/CraftedMp3.h"

namespace {

// A frame header or the mark of a tag the scanner knows, by its bytes alone;
// or the items of an APE tag without a header, which a footer further on
// reaches back to.
bool HeaderAt(const uint8_t* data, size_t size, size_t offset) {
  for (const char* mark : CMP3Info::kTagMarks) {
    const size_t n = std::strlen(mark);
    if (offset + n <= size && std::memcmp(data + offset, mark, n) == 0) return true;
  }
  for (size_t footer = offset; footer + 32 <= size; ++footer)
    if (std::memcmp(data + footer, "APETAGEX", 8) == 0 && Le32(data + footer + 12) == footer + 32 - offset) return true;
  return offset + 1 < size && data[offset] == 0xFF && (data[offset + 1] & 0xE0) == 0xE0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputFile input(data, size, L"fuzz%%%%%%%%.mp3");
  TempFile output = fuzz::NewTempFile(L"fuzz%%%%%%%%.mp3");
  if (!input || !output) return 0;
  // As the controller opens the file for a save: the quick look, then the scan.
  static CMP3Info table;
  if (!table.GetGeneralFileInfo(input.WPath()) || !table.Open(input.WPath(), 0, true, nullptr)) return 0;
  FUZZ_CHECK(crafted::BeyondScanBound(table.LastScanCost()).empty());
  {
    boost::filesystem::fstream source(ToFsPath(input.WPath()), std::ios::in | std::ios::binary);
    boost::filesystem::fstream destination(ToFsPath(output.Path()), std::ios::out | std::ios::trunc | std::ios::binary);
    const int steps = size % 2 ? 3 : -3;
    FUZZ_CHECK(MP3Gain().WriteChangedCopy(
        source, table, destination, [steps](int) { return steps; }, nullptr));
  }
  const std::vector<uint8_t> changed = fuzz::ReadFile(WSTR2UTF8(output.Path()));
  FUZZ_CHECK(changed.size() == size);

  // The bits each frame of the table (but the last, which is not walked) may change.
  std::vector<uint8_t> allowed(size, 0);
  const std::vector<int>& frames = table.m_FrameOffsets;
  for (size_t i = 0; i + 1 < frames.size(); ++i) {
    const size_t offset = static_cast<size_t>(frames[i]);
    const size_t next = static_cast<size_t>(frames[i + 1]);
    if (offset >= next || next > size) continue;
    fuzz::ForEachGainBit(data + offset, next - offset,
                         [&](size_t byte, uint8_t bits) { allowed[offset + byte] |= bits; });
  }
  for (size_t k = 0; k < size; ++k) FUZZ_CHECK(((data[k] ^ changed[k]) & ~allowed[k]) == 0);

  // Frames are measured by the version of the stream's first frame with a
  // bit rate and a sample rate, as the scan measures them.
  int streamVersion = -1;
  for (int f : frames) {
    const size_t at = static_cast<size_t>(f);
    if (at >= size) continue;
    if (fuzz::ParseLayer3Header(data + at, size - at).length > 0) {
      streamVersion = (data[at + 1] >> 3) & 3;
      break;
    }
  }
  // The first frame follows none: it is changed only when its own length
  // ends at a header, a tag or the file's end, so that a header word in
  // bytes ahead of the stream is not taken for it.
  for (size_t i = 0; i + 1 < frames.size(); ++i) {
    const size_t offset = static_cast<size_t>(frames[i]);
    const size_t next = static_cast<size_t>(frames[i + 1]);
    if (offset >= next || next > size) continue;
    bool touched = false;
    for (size_t k = offset; k < next && !touched; ++k) touched = data[k] != changed[k];
    if (!touched) continue;
    if (i == 0) {
      const fuzz::Layer3Header own = fuzz::ParseLayer3Header(data + offset, size - offset);
      const size_t end = offset + own.length;
      FUZZ_CHECK(own.length > 0 && (end + 4 > size || HeaderAt(data, size, end)));
      continue;
    }
    const size_t previous = static_cast<size_t>(frames[i - 1]);
    const fuzz::Layer3Header before = fuzz::ParseLayer3Header(data + previous, size - previous, streamVersion);
    if (before.length == 0 || previous + before.length == offset) continue;  // in sync
    // An ID3v2 tag between two frames keeps them in step too.
    const size_t gap = previous + before.length;
    if (gap + 10 <= size && std::memcmp(data + gap, "ID3", 3) == 0 && gap + Id3v2TagSize(data + gap) == offset)
      continue;
    const fuzz::Layer3Header here = fuzz::ParseLayer3Header(data + offset, size - offset, streamVersion);
    if (here.length == 0) continue;
    const size_t end = offset + here.length;
    FUZZ_CHECK(end == size || HeaderAt(data, size, end));
  }
  return 0;
}
