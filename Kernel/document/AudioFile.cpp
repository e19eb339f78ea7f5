/*
 * Keeps a document as an ordered vector of fragments, each a millisecond run of one source
 * controller, with document time running through them end to end. Inserting and cutting walk that
 * vector with a running offset, splitting or trimming the fragment the position falls in, and then
 * rebuild the document's file information from the sources through RecalcFileInfo and
 * CalculateFragmentSize. A controller that no fragment uses any more goes back to the registry
 * through GiveBack, unless an undo snapshot still holds it. Drawing gives each fragment its share
 * of the waveform columns.
 */
#include "Kernel/document/AudioFile.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "Kernel/format/ControllerFactory.h"
#include "Kernel/document/FileCtrlrManager.h"
#include "Kernel/format/IFormatController.h"
#include "Kernel/document/UndoManager.h"

namespace {

bool Contains(const std::list<IFormatController*>& list, const IFormatController* c) {
  return std::find(list.begin(), list.end(), c) != list.end();
}

// Saturates instead of wrapping: 3000000000 gives INT_MAX, -3000000000 gives INT_MIN.
int ClampToInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

}  // namespace

AudioFile::AudioFile(int id, const std::wstring& filePath, const std::wstring& fileName, FileCtrlrManager* registry)
    : m_nID(id), m_pRegistry(registry) {
  m_FileInfo.FilePath = filePath;
  m_FileInfo.FileName = fileName;
  m_pUndoManager = std::make_unique<UndoManager>(this);
}

AudioFile::~AudioFile() {
  // The undo stacks go first: they give back the controllers only they held,
  // and no later search for users of a controller meets them half destroyed.
  m_pUndoManager.reset();
  RemoveAllFragments(true);
}

// Without a registry, released controllers are not closed by the document.
void AudioFile::GiveBack(IFormatController* ctrlr) {
  if (m_pRegistry) m_pRegistry->CloseFileCtrlr(ctrlr);
}

void AudioFile::InsertFragment(int pos, IFormatController* ctrlr, int start, int length, bool addUndo) {
  if (!ctrlr || start < 0 || length < 0) return;
  // The snapshot is taken before the change, so it records the fragment list as it was before the
  // paste.
  if (addUndo) AddRemovePasteFragmentUndo(L"Paste");

  bool inserted = false;
  // A position equal to the document length also appends.
  if (pos < 0 || int64_t{pos} >= int64_t{m_FileInfo.Length}) {
    m_Fragments.push_back({ctrlr, start, length});
    inserted = true;
  } else {
    int64_t a = pos;
    for (size_t i = 0; i < m_Fragments.size(); ++i) {
      // A copy, because the erase below would invalidate a reference into the vector.
      const AudioFragment p = m_Fragments[i];
      // `a` is the position relative to the fragment at hand. With fragments of 1000 and 2000 ms
      // and pos 1500, the first fails (1500 >= 1000), `a` becomes 500, and the second splits into
      // a 500 ms head, the new run and a 1500 ms tail.
      if (a < p.FragLength) {
        std::vector<AudioFragment> parts;
        int head = static_cast<int>(a);
        // A head of 0 puts the new run before the fragment without leaving an empty fragment.
        if (head > 0) parts.push_back({p.FragCtrlr, p.FragStart, head});
        if (length > 0) parts.push_back({ctrlr, start, length});
        parts.push_back({p.FragCtrlr, p.FragStart + head, p.FragLength - head});
        m_Fragments.erase(m_Fragments.begin() + static_cast<std::ptrdiff_t>(i));
        m_Fragments.insert(m_Fragments.begin() + static_cast<std::ptrdiff_t>(i), parts.begin(), parts.end());
        inserted = true;
        break;
      }
      a -= p.FragLength;
    }
  }
  // When no fragment holds the position, for example when the fragments sum to less than Length,
  // nothing changes.
  if (!inserted) return;

  // This branch leaves the modified flag as it was.
  if (m_Fragments.size() == 1) {
    // A one-fragment document carries its source's information; the paths
    // and the name stay the document's own.
    const AudioFragment& only = m_Fragments.front();
    FileInfoStruct info = *only.FragCtrlr->GetFileInfo();
    info.FilePath = m_FileInfo.FilePath;
    info.RealFilePath = m_FileInfo.RealFilePath;
    info.FileName = m_FileInfo.FileName;
    // Part of a source is only that part long.
    if (only.FragStart != 0 || int64_t{only.FragLength} != int64_t{info.Length}) {
      info.Length = static_cast<uint32_t>(only.FragLength);
      info.FileSize = CalculateFragmentSize(only);
    }
    m_FileInfo = info;
  } else {
    RecalcFileInfo();
    m_bModified = true;
  }
}

void AudioFile::InsertFragment(int pos, AudioFragment fragment, bool addUndo) {
  InsertFragment(pos, fragment.FragCtrlr, fragment.FragStart, fragment.FragLength, addUndo);
}

void AudioFile::AddFragment(IFormatController* ctrlr, int start, int length, bool addUndo) {
  InsertFragment(-1, ctrlr, start, length, addUndo);
}

void AudioFile::RemoveFragment(int pos, int length, bool addUndo) {
  if (pos < 0 || length <= 0 || int64_t{pos} >= int64_t{m_FileInfo.Length}) return;
  if (addUndo) AddRemovePasteFragmentUndo(L"Remove");
  // Controllers in use before the cut, so that those the cut drops can be given back.
  std::list<IFormatController*> before = GetUsedCtrlrs();

  int64_t a = pos;  // the cut's start relative to the fragment at hand
  for (size_t i = 0; i < m_Fragments.size(); ++i) {
    AudioFragment& p = m_Fragments[i];
    const int64_t c = p.FragLength;
    const int64_t e = a + length;
    // With fragments of 1000 and 2000 ms, pos 800 and length 500: the first has e = 1300 > 1000,
    // so it keeps 800 ms and `a` becomes -200; the second has e = 300 <= 2000 and a < 0, so it
    // starts 300 ms later and keeps 1700 ms.
    if (a < c) {
      if (e <= c) {
        // The cut lies inside this one fragment: it becomes a head of `a` ms plus a tail after the
        // cut; a head of 0 is dropped below.
        if (a >= 0) {
          AudioFragment tail{p.FragCtrlr, ClampToInt(p.FragStart + e), static_cast<int>(c - e)};
          p.FragLength = static_cast<int>(a);
          m_Fragments.insert(m_Fragments.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
        } else {
          p.FragStart = ClampToInt(p.FragStart + e);
          p.FragLength = static_cast<int>(c - e);
        }
        break;
      }
      // A fragment wholly covered by the cut (a < 0) gets length 0 and is erased below.
      p.FragLength = a < 0 ? 0 : static_cast<int>(a);
    }
    a -= c;
  }
  // Drops every zero-length fragment left by the trimming.
  m_Fragments.erase(
      std::remove_if(m_Fragments.begin(), m_Fragments.end(), [](const AudioFragment& f) { return f.FragLength == 0; }),
      m_Fragments.end());

  // With an undo record the record keeps the controllers; it gives them back.
  if (!addUndo) {
    std::list<IFormatController*> after = GetUsedCtrlrs();
    for (IFormatController* c : before)
      if (!Contains(after, c)) GiveBack(c);
  }
  RecalcFileInfo();
  m_bModified = true;
}

// No undo record here, so dropped controllers go back at once.
void AudioFile::RemoveFragment(int index) {
  if (index < 0 || index >= GetFragmentsCount()) return;
  std::list<IFormatController*> before = GetUsedCtrlrs();
  m_Fragments.erase(m_Fragments.begin() + index);
  std::list<IFormatController*> after = GetUsedCtrlrs();
  for (IFormatController* c : before)
    if (!Contains(after, c)) GiveBack(c);
  RecalcFileInfo();
  m_bModified = true;
}

// With closeCtrlrs false, the controllers stay open in the registry.
void AudioFile::RemoveAllFragments(bool closeCtrlrs) {
  std::list<IFormatController*> used = GetUsedCtrlrs();
  m_Fragments.clear();
  RecalcFileInfo();
  if (closeCtrlrs)
    for (IFormatController* c : used) GiveBack(c);
}

std::list<IFormatController*> AudioFile::GetUsedCtrlrs() const {
  std::list<IFormatController*> used;
  for (const AudioFragment& f : m_Fragments)
    if (f.FragCtrlr && !Contains(used, f.FragCtrlr)) used.push_back(f.FragCtrlr);
  return used;
}

// An empty document counts as one format; a fragment without a controller does not.
bool AudioFile::AllFragmentsHasOneFormat() const {
  if (m_Fragments.empty()) return true;
  IFormatController* first = m_Fragments.front().FragCtrlr;
  if (!first) return false;
  ZQFileType kind = first->GetFileInfo()->FileType;
  for (const AudioFragment& f : m_Fragments)
    if (!f.FragCtrlr || f.FragCtrlr->GetFileInfo()->FileType != kind) return false;
  return true;
}

std::vector<AudioFragment> AudioFile::GetFragmentsOfSelection(int start, int length) const {
  std::vector<AudioFragment> runs;
  if (length <= 0) return runs;
  // Once the range has begun, `a` stays negative for every later fragment.
  int64_t a = start;  // the range's start relative to the fragment at hand
  int64_t r = length;
  for (AudioFragment f : m_Fragments) {
    const int64_t c = f.FragLength;
    // With fragments of 1000 and 2000 ms, start 800 and length 500, the first yields a 200 ms run
    // from source offset 800 and `a` becomes -201; the second is cut to the remaining 300 ms.
    if (0 <= a && a < c) {
      f.FragStart = ClampToInt(f.FragStart + a);
      f.FragLength = static_cast<int>(c - a);
      // Setting `a` to -1 minus the run length keeps it negative, so no later fragment counts as
      // before the range; a negative start takes fragments from their beginning.
      a = -1;
      a -= f.FragLength;
    } else {
      a -= c;
    }
    if (a >= 0) continue;  // the fragment lies before the range
    if (r <= f.FragLength) {
      f.FragLength = static_cast<int>(r);
      runs.push_back(f);
      break;
    }
    runs.push_back(f);
    r -= f.FragLength;
  }
  return runs;
}

// With from 0, to 3000, count 300 and fragments of 1000 and 2000 ms, the first gets 1000*300/3000
// = 100 columns, and the last gets what remains of count, 200, so the total is count despite
// rounding.
bool AudioFile::GetDrawData(int from, int to, std::list<GraphSample>& out, int count, double msPerPixel) {
  if (from < 0 || to <= 0 || from > to) return false;
  bool ok = false;
  const size_t already = out.size();
  const int64_t span = int64_t{to} - from;
  int64_t f = from, t = to;  // relative to the start of the fragment at hand
  for (const AudioFragment& p : m_Fragments) {
    const int64_t len = p.FragLength;
    // A fragment before the range, or one without a controller, gets no columns; its time is only
    // stepped over.
    if (f >= len || !p.FragCtrlr) {
      if (t <= len) break;
      f -= len;
      t -= len;
      continue;
    }
    const int64_t s = p.FragStart + std::max<int64_t>(f, 0);
    int64_t e, n;
    if (t > len) {
      // 64 bits: the product passes the int range after some minutes of audio.
      e = p.FragStart + len;
      n = span > 0 ? (e - s) * count / span : 0;
    } else {
      e = p.FragStart + t;
      // Counts only the columns this call has appended, not what `out` held before.
      n = int64_t{count} - static_cast<int64_t>(out.size() - already);
    }
    n = std::max<int64_t>(n, 0);
    std::list<GraphSample> columns;
    ok = p.FragCtrlr->GetDrawData(ClampToInt(s), ClampToInt(e), columns, ClampToInt(n), msPerPixel);
    out.splice(out.end(), columns);
    if (t <= len) break;
    f -= len;
    t -= len;
  }
  // The result of the last controller asked; false when none was asked.
  return ok;
}

bool AudioFile::GetResultFileInfo(FileInfoStruct& info) {
  if (!AllFragmentsHasOneFormat()) return false;
  switch (m_FileInfo.FileType) {
    case FT_WAV: return GetResultWAVFileInfo(info);
    case FT_MP3:
    case FT_AAC: info = m_FileInfo; return true;
    default: return false;
  }
}

// Fills `info` only when it comes in with an empty FileName: the first fragment's information is
// copied, and later fragments raise channels, rate and bit depth to the largest value seen.
bool AudioFile::GetResultWAVFileInfo(FileInfoStruct& info) {
  for (const AudioFragment& f : m_Fragments) {
    // Only the WAV controller reports the WAV kind.
    if (!f.FragCtrlr || f.FragCtrlr->GetFileInfo()->FileType != FT_WAV) return false;
    const FileInfoStruct& src = *f.FragCtrlr->GetFileInfo();
    if (info.FileName.empty()) {
      info = src;
    } else {
      info.ChannelCount = std::max(info.ChannelCount, src.ChannelCount);
      info.SampleRate = std::max(info.SampleRate, src.SampleRate);
      info.BitsPerSample = std::max(info.BitsPerSample, src.BitsPerSample);
    }
  }
  return true;
}

int Mp3RunSize(double frameDuration, int start, int length, int framesCount,
               const std::function<int(int)>& framePointer) {
  if (!(frameDuration > 0.0)) return 0;
  // For example, frameDuration 26.122, start 0 and length 1000 give frames 0 and 38, and the size
  // is the distance between those two frame headers.
  double s = std::trunc(start / frameDuration);
  double e = std::trunc((static_cast<double>(start) + length) / frameDuration);
  // A run reaching the file end stops at the last frame's header, so that frame's bytes are not
  // counted.
  if (e >= framesCount) e = framesCount - 1;
  if (e <= s) return 0;
  int ps = framePointer(static_cast<int>(std::max(s, -1.0)));
  int pe = framePointer(static_cast<int>(e));
  if (ps < 0 || pe < 0 || pe < ps) return 0;
  return pe - ps;
}

int WavRunSize(const FileInfoStruct& source, int start, int length) {
  if (source.SampleRate <= 0) return 0;
  // For example, 2 channels at 16 bits give 4 bytes per frame.
  const int64_t bytesPerFrame = source.ChannelCount * source.BitsPerSample / 8;
  const double msPerFrame = 1000.0 / source.SampleRate;
  // At 44100 Hz, a start of 1000 ms is 44100 frames, 176400 bytes at 4 bytes per frame, plus the
  // data offset.
  const int64_t first = static_cast<int64_t>(std::trunc(start / msPerFrame)) * bytesPerFrame + source.BeginData;
  if (first > source.FileSize) return 0;
  const int64_t len = static_cast<int64_t>(std::trunc(length / msPerFrame)) * bytesPerFrame;
  // A run past the end of the file is clipped to the file size.
  return static_cast<int>(first + len <= source.FileSize ? len : source.FileSize - first);
}

int AudioFile::CalculateFragmentSize(const AudioFragment& fragment) const {
  IFormatController* c = fragment.FragCtrlr;
  if (!c) return 0;
  const FileInfoStruct& src = *c->GetFileInfo();
  switch (src.FileType) {  // each controller reports its own kind from construction on
    case FT_MP3:
      return Mp3RunSize(src.FrameDuration, fragment.FragStart, fragment.FragLength, Mp3FramesCount(c),
                        [c](int i) { return Mp3FramePointer(c, i); });
    case FT_WAV: return WavRunSize(src, fragment.FragStart, fragment.FragLength);
    // AAC and other kinds give 0, so they add nothing to the document size.
    default: return 0;
  }
}

void AudioFile::RecalcFileInfo() {
  // Format fields come from the first fragment only; an empty document keeps its previous ones.
  if (!m_Fragments.empty() && m_Fragments.front().FragCtrlr) {
    const FileInfoStruct& src = *m_Fragments.front().FragCtrlr->GetFileInfo();
    m_FileInfo.ChannelCount = src.ChannelCount;
    m_FileInfo.ChannelMode = src.ChannelMode;
    m_FileInfo.FileType = src.FileType;
    m_FileInfo.MPEGLayer = src.MPEGLayer;
    m_FileInfo.MPEGVersion = src.MPEGVersion;
    m_FileInfo.MPEGVersionNum = src.MPEGVersionNum;
    m_FileInfo.SampleRate = src.SampleRate;
    m_FileInfo.BitRate = src.BitRate;
  }
  uint64_t length = 0;
  int64_t size = 0;
  bool vbr = false;
  for (const AudioFragment& f : m_Fragments) {
    length += static_cast<uint32_t>(f.FragLength);
    size += CalculateFragmentSize(f);
    if (f.FragCtrlr && f.FragCtrlr->GetFileInfo()->IsVBR) vbr = true;
  }
  // Sums saturate instead of wrapping: the length at UINT32_MAX, the size at INT32_MAX.
  m_FileInfo.Length = static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX));
  m_FileInfo.FileSize = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
  m_FileInfo.IsVBR = vbr;
}

void AudioFile::SetTags(const FileInfoStruct& tags) { CopyTagTexts(m_FileInfo, tags); }

// The snapshot copies the whole fragment list, keeping its controllers referenced for IsReferenced
// until the record is dropped.
void AudioFile::AddRemovePasteFragmentUndo(std::wstring description) {
  if (!m_pUndoManager) return;
  UndoCommand command;
  command.Type = 0;
  command.Fragments = m_Fragments;
  command.Description = std::move(description);
  m_pUndoManager->AddUndo(command);
}

bool AudioFile::SaveFilePart(int, int, std::wstring, IProgress*) { return false; }
