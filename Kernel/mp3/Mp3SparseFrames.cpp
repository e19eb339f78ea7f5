// The sparse decoding path: frames far apart, each rebuilt as a frame that
// needs no bit reservoir (main_data_begin 0, its main data gathered from
// the frames before it), so that they decode in one batch.
#include <algorithm>
#include <cstring>

#include "Kernel/mp3/Mp3Controller.h"

namespace {

// Bytes read around the listed frames, for the reservoirs before them.
constexpr int kWindowMargin = 10000;

// True when the n bytes at offset lie wholly inside the bytes read. The arithmetic is in 64 bits
// so offset + n cannot overflow: with windowStart 1000 and windowLength 500, offset 1490 with n 10
// fits (1500 <= 1500), while n 11 does not.
bool InWindow(long long offset, long long n, int windowLength, int windowStart) {
  return offset >= windowStart && n >= 0 && offset + n <= static_cast<long long>(windowStart) + windowLength;
}

}  // namespace

// One read covers 10000 bytes before the first listed frame (clamped at 0) through 10000 bytes
// past the end of the last one; this takes the list to be in file order. For example, a first
// frame at 25000 and a last frame at 80000 with length 418 give 15000 to 90418. Near the end of
// the file fewer bytes may come, and got is the usable length.
bool Mp3Controller::ReadRawData(const std::list<FrameFileInfo>& frames, std::unique_ptr<char[]>& window, int& got,
                                int& windowStart, std::ifstream& stream) {
  got = 0;
  windowStart = 0;
  window.reset();
  if (frames.empty()) return false;
  long long first = frames.front().Offset;
  long long end = static_cast<long long>(frames.back().Offset) + frames.back().Length + kWindowMargin;
  long long start = first <= kWindowMargin ? 0 : first - kWindowMargin;
  if (end <= start || end - start > 0x7FFFFFFF) return false;
  long long size = end - start;
  window.reset(new char[static_cast<size_t>(size)]);
  stream.clear();
  stream.seekg(start, std::ios::beg);
  stream.read(window.get(), size);
  got = static_cast<int>(stream.gcount());
  stream.clear();
  windowStart = static_cast<int>(start);
  return got > 0;
}

// The protection bit is the lowest bit of the second header byte. A value of 0 means a 16-bit CRC
// follows the 4-byte header; a header outside the window counts as having no CRC.
bool Mp3Controller::FrameHasCRC(const int& offset, char* window, int windowLength, int windowStart) {
  if (!window || !InWindow(offset, 2, windowLength, windowStart)) return false;
  return (static_cast<unsigned char>(window[offset - windowStart + 1]) & 1) == 0;
}

// The header plus the side information: 4 + 32 bytes for MPEG-1 stereo, 4 + 17 bytes for MPEG-1
// mono or other versions in stereo, 4 + 9 bytes for those in mono, and 2 more with a CRC.
int Mp3Controller::GetHeaderInfoSize(const int& offset, CMP3Info& informer, char* window, int windowLength,
                                     int windowStart) {
  bool mono = informer.m_nChannelMode == 3;
  int size = informer.m_nVersionId == 3 ? (mono ? 21 : 36) : (mono ? 13 : 21);
  return size + (FrameHasCRC(offset, window, windowLength, windowStart) ? 2 : 0);
}

int Mp3Controller::GetBitReservoirOffset(const int& offset, char* window, int windowLength, int windowStart,
                                         CMP3Info& informer) {
  // Reads main_data_begin, the first side-information bits after the header and CRC. It is 9 bits
  // for MPEG-1, so bytes 0x05 0x80 give (5 << 1) | 1 = 11, and 8 bits for other versions.
  if (!window || !InWindow(offset, 8, windowLength, windowStart)) return -1;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(window) + (offset - windowStart) +
                           (FrameHasCRC(offset, window, windowLength, windowStart) ? 6 : 4);
  if (informer.m_nVersionId == 3) return (p[0] << 1) | (p[1] >> 7);
  return p[0];
}

bool Mp3Controller::ReadDataFromRawData(int offset, char* dst, int n, char* window, int windowLength, int windowStart) {
  if (!dst || !window || !InWindow(offset, n, windowLength, windowStart)) return false;
  std::memcpy(dst, window + (offset - windowStart), static_cast<size_t>(n));
  return true;
}

// Returns the bytes written, which equal the frame's own length, or -1. A frame whose
// main_data_begin is already 0 is copied as it stands.
int Mp3Controller::GetNullReservoirFrame(const FrameFileInfo& frame, char* dst, int space, char* window,
                                         int windowLength, int windowStart, CMP3Info& informer) {
  if (!dst || frame.Length <= 0) return -1;
  int mdb = GetBitReservoirOffset(frame.Offset, window, windowLength, windowStart, informer);
  if (mdb < 0) return -1;
  if (mdb == 0) {
    if (frame.Length > space) return -1;
    return ReadDataFromRawData(frame.Offset, dst, frame.Length, window, windowLength, windowStart) ? frame.Length : -1;
  }
  auto ptr = [&](int i) { return informer.GetFramePointer(i); };
  auto hdrOf = [&](int offset) { return GetHeaderInfoSize(offset, informer, window, windowLength, windowStart); };
  int next = ptr(frame.Index + 1);
  int nextMdb = GetBitReservoirOffset(next, window, windowLength, windowStart, informer);
  int hdr = hdrOf(frame.Offset);
  if (nextMdb < 0) return -1;
  // This frame's main data are the mdb bytes before it, plus its own data area, minus the nextMdb
  // bytes that belong to the next frame. For example, mdb 100, a 418-byte frame, hdr 36 and
  // nextMdb 50 give 100 + 382 - 50 = 432.
  int mainLen = mdb + (next - frame.Offset - hdr) - nextMdb;
  if (mdb > nextMdb) {
    // The main data reach beyond this frame: the following frame stands in.
    FrameFileInfo following{frame.Index + 1, next, ptr(frame.Index + 2) - next};
    if (frame.Index + 1 >= informer.GetFramesCount()) return -1;
    return GetNullReservoirFrame(following, dst, space, window, windowLength, windowStart, informer);
  }
  // The rebuilt frame must keep the original frame length, so its header and main data have to fit
  // inside it.
  if (mainLen < 0 || hdr + mainLen > frame.Length || frame.Length > space) return -1;

  if (!ReadDataFromRawData(frame.Offset, dst, hdr, window, windowLength, windowStart)) return -1;
  int sideInfo = FrameHasCRC(frame.Offset, window, windowLength, windowStart) ? 6 : 4;
  // Clears main_data_begin in the copied side information. For MPEG-1 its ninth bit is the top bit
  // of the next byte, and 0x7F clears only that bit.
  dst[sideInfo] = 0;
  if (informer.m_nVersionId == 3) dst[sideInfo + 1] = static_cast<char>(dst[sideInfo + 1] & 0x7F);

  // Walk back over the data areas of the frames before this one to where
  // its main data begin.
  int j = frame.Index;
  long long from = static_cast<long long>(frame.Offset) + hdr;
  int remaining = mdb;
  // Walks back until the frame holding the start of the main data is found. For example, remaining
  // 100 with a previous area of 60 leaves 40, and in the frame before that `from` becomes its end
  // minus 40.
  while (remaining > 0) {
    --j;
    if (j < 0) return -1;
    int start = ptr(j);
    int dataStart = start + hdrOf(start);
    int size = ptr(j + 1) - dataStart;
    if (size < 0) return -1;
    if (remaining <= size) {
      from = ptr(j + 1) - remaining;
      remaining = 0;
    } else {
      remaining -= size;
    }
  }
  // Copy forward, passing over every header and side information on the way.
  int copied = 0;
  // Each pass copies up to the start of the next frame, then resumes after that frame's header and
  // side information. The loop stops after this frame's own area, and a short copy yields -1.
  while (copied < mainLen) {
    int areaEnd = ptr(j + 1);
    int n = static_cast<int>(std::min<long long>(mainLen - copied, areaEnd - from));
    if (n < 0) return -1;
    if (!ReadDataFromRawData(static_cast<int>(from), dst + hdr + copied, n, window, windowLength, windowStart))
      return -1;
    copied += n;
    ++j;
    if (j > frame.Index) break;
    from = ptr(j) + static_cast<long long>(hdrOf(ptr(j)));
  }
  if (copied != mainLen) return -1;
  // The tail is zero-filled up to the original length, so the rebuilt frame keeps its size and the
  // next header stays where the frame size implies.
  std::memset(dst + hdr + mainLen, 0, static_cast<size_t>(frame.Length - hdr - mainLen));
  return frame.Length;
}
