/*
 * Decodes a half-open frame range of one MP3 file on its own boost thread, 100 frames per chunk,
 * into one waveform sample per frame, using an Mpg123Decoder switched to quarter-rate. The whole
 * run holds the recursive data lock, and IsRunning infers a run from it. TerminatePredecoding
 * holds the stop lock while it joins, so the thread's next CheckForTerminate throws wxException,
 * which unwinds to Entry. RunPredecodeThread gives the main pre-decoder and three extra ones a
 * quarter each, polls them until all end, and appends the extras' samples to the main one in frame
 * order. Range, step and progress must be set before Run.
 */
#include "Kernel/mp3/PreDecoderMP3.h"

#include <algorithm>
#include <memory>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "Kernel/mp3/MP3Info.h"
#include "Kernel/mp3/Mp3Controller.h"
#include "base/Paths.h"
#include "platform/TextUtils.h"

PreDecoderMP3::PreDecoderMP3(Mp3Controller* controller, CMP3Info* informer, Mpg123Decoder* decoder)
    : m_pController(controller), m_pInformer(informer), m_pDecoder(decoder) {}

PreDecoderMP3::~PreDecoderMP3() {
  // A thread left running would go on using this object and its decoder.
  if (m_pThread && m_pThread->joinable()) TerminatePredecoding();
}

// Half-open [first, end); read by the thread when it starts, so it must be set before Run.
void PreDecoderMP3::SetFramesRange(int first, int end) {
  boost::recursive_mutex::scoped_lock lock(m_DataMutex);
  m_nFirstFrame = first;
  m_nEndFrame = end;
}

void PreDecoderMP3::SetDecodeStep(int step) {
  boost::recursive_mutex::scoped_lock lock(m_DataMutex);
  m_nDecodeStep = step;
}

int PreDecoderMP3::GetDecodeStep() {
  boost::recursive_mutex::scoped_lock lock(m_DataMutex);
  return m_nDecodeStep;
}

void PreDecoderMP3::SetProgress(IProgress* progress) {
  boost::recursive_mutex::scoped_lock lock(m_DataMutex);
  m_pProgress = progress;
}

int PreDecoderMP3::GetSampleCount() {
  boost::recursive_mutex::scoped_lock lock(m_DataMutex);
  return static_cast<int>(m_Samples.size());
}

void PreDecoderMP3::AddSamples(const std::vector<GraphSample>& samples) {
  boost::recursive_mutex::scoped_lock lock(m_DataMutex);
  m_Samples.insert(m_Samples.end(), samples.begin(), samples.end());
}

// An object runs one thread at most: m_pThread stays set after the thread ends, so a second Run
// returns false.
bool PreDecoderMP3::Run() {
  if (m_pThread) return false;
  try {
    m_pThread = std::make_unique<boost::thread>([this] { Entry(); });
  } catch (...) {
    m_pThread.reset();
    return false;
  }
  return true;
}

bool PreDecoderMP3::TimedJoin(int ms) {
  if (!m_pThread || !m_pThread->joinable()) return true;
  boost::posix_time::ptime deadline =
      boost::posix_time::microsec_clock::universal_time() + boost::posix_time::milliseconds(ms);
  return m_pThread->timed_join(deadline);
}

void PreDecoderMP3::Wait() {
  if (m_pThread && m_pThread->joinable()) m_pThread->join();
}

// Holding the stop lock across the join is what makes the thread's CheckForTerminate fail its
// try_lock and throw; the lock is released only once the thread has ended.
void PreDecoderMP3::TerminatePredecoding() {
  boost::mutex::scoped_lock stop(m_StopMutex);
  Wait();
}

bool PreDecoderMP3::IsRunning() {
  if (!m_pThread) return false;
  boost::unique_lock<boost::recursive_mutex> lock(m_DataMutex, boost::try_to_lock);
  // The data lock is recursive: a holder on this thread is not a running run.
  return !lock.owns_lock();
}

// When `first` is out of range, CalculateMinMax leaves the pair unchanged, so this returns the
// previous result, or -1 and -1 before any.
std::pair<int, int> PreDecoderMP3::GetMinMax(int first, int count) {
  CalculateMinMax(first, count);
  return {m_nMin, m_nMax};
}

// Example: size 4, first 2, count 3 gives last = min(5, 4) = 4, so samples 2 and 3 are scanned. A
// count of 0 scans nothing and yields sample `first` alone. The sum is taken in long long so that
// first + count cannot overflow int.
void PreDecoderMP3::CalculateMinMax(int first, int count) {
  int size = static_cast<int>(m_Samples.size());
  if (first < 0 || first >= size) return;
  count = std::max(count, 0);
  m_nMin = m_Samples[static_cast<size_t>(first)].Min;
  m_nMax = m_Samples[static_cast<size_t>(first)].Max;
  int last = static_cast<int>(std::min<long long>(static_cast<long long>(first) + count, size));
  for (int i = first; i < last; ++i) {
    m_nMin = std::min<int>(m_nMin, m_Samples[static_cast<size_t>(i)].Min);
    m_nMax = std::max<int>(m_nMax, m_Samples[static_cast<size_t>(i)].Max);
  }
}

void PreDecoderMP3::Entry() {
  // Nothing may leave the thread: an escaping exception ends the process.
  try {
    // Quarter-rate on, so each frame's PCM is the reduced set CreateSamples turns into one column.
    set_optimization_state(m_pDecoder, 1);
    CreatePreDecodedData(m_nFirstFrame, m_nEndFrame, m_pDecoder);
  } catch (...) {
  }
}

int PreDecoderMP3::RangeSampleCount(int first, int end) const {
  // The file's last frame has no end, so no range yields a sample for it.
  int step = std::max(m_nDecodeStep, 1);
  // Example: 1000 frames, range [750, 1000), step 1: stop = 999, giving 249 samples; with step 2,
  // (249 + 1) / 2 = 125, the frames 750, 752, ..., 998 that CreatePreDecodeFramesList lists.
  int stop = std::min(end, m_pInformer->GetFramesCount() - 1);
  return stop > first ? (stop - first + step - 1) / step : 0;
}

bool PreDecoderMP3::CreatePreDecodedData(int first, int end, Mpg123Decoder* decoder) {
  // A rejected range returns false before m_Samples is cleared.
  if (first < 0 || !decoder || first >= end || end < 0) return false;
  boost::recursive_mutex::scoped_lock lock(m_DataMutex);
  m_Samples.clear();
  const FileInfoStruct* info = m_pController->GetFileInfo();
  // Floored at 1 so the progress division below cannot divide by zero.
  long long fileSize = std::max<long long>(info->FileSize, 1);
  ProgressStage stage(m_pProgress);

  boost::filesystem::ifstream stream;
  if (!OpenFileStream(info->FilePath, stream)) {
    // Keep the samples in line with the frames behind this range.
    m_Samples.assign(static_cast<size_t>(RangeSampleCount(first, end)), SilenceSample());
    return false;
  }
  try {
    for (int chunk = 0;; ++chunk) {
      std::list<int> frames;
      bool more = CreatePreDecodeFramesList(frames, chunk, first, end);
      if (!more && frames.empty()) break;
      int m = static_cast<int>(frames.size());
      // Cancellation is seen only here, once per chunk, so a stop request waits for at most one
      // chunk's decoding.
      CheckForTerminate();
      if (m_pProgress && chunk >= 10 && chunk % 10 == 0) {
        long long offset = m_pInformer->GetFramePointer(frames.back());
        // The file position of the chunk's last frame, scaled: a frame halfway into the file
        // reports 200. Every tenth chunk from the tenth on reports.
        stage.Report(static_cast<int>(offset * 400 / fileSize));
      }
      int size = Mp3Controller::CalculateDecodedDataSize(m);
      std::unique_ptr<unsigned char[]> pcm(new unsigned char[static_cast<size_t>(size)]);
      // Lead frames are decoded only when frames are contiguous; with a step above 1 the frames of
      // a batch are not neighbours.
      bool contiguous = m_nDecodeStep == 1;
      const int lead = contiguous ? LeadFrames(frames.front()) : 0;
      // Only for a first chunk with no lead frames: its first ten frames are decoded into the
      // buffer once, and the full decode below then overwrites that output.
      if (chunk == 0 && m >= 11 && lead == 0) {
        std::list<int> warmUp(frames.begin(), std::next(frames.begin(), 10));
        Mp3Controller::DecodeFrames(pcm.get(), size, warmUp, contiguous, *m_pInformer, stream, decoder);
      }
      // Each batch starts from a reset decoder: the frames ahead of it give
      // its first frames their bit reservoir and filter history.
      for (int k = 1; k <= lead; ++k) frames.push_front(frames.front() - 1);
      // `lead` tells DecodeFrames how many of the listed frames to decode without output; `got` is
      // the number of PCM bytes made for the rest.
      int got = Mp3Controller::DecodeFrames(pcm.get(), size, frames, contiguous, *m_pInformer, stream, decoder, lead);
      std::list<GraphSample> columns;
      Mp3Controller::CreateSamples(pcm.get(), got, columns, m);
      while (static_cast<int>(columns.size()) < m) columns.push_back(SilenceSample());
      m_Samples.insert(m_Samples.end(), columns.begin(), columns.end());
      if (!more) break;
    }
  } catch (const wxException&) {
    CloseFileStream(stream);
    throw;
  }
  CloseFileStream(stream);
  stage.Finish();
  return true;
}

int PreDecoderMP3::LeadFrames(int first) const {
  if (first <= 0) return 0;
  // The frame before `first` must decode whole, since the first one's
  // opening granule overlaps its last: its main data may begin as far back
  // as main_data_begin reaches (9 bits in MPEG-1, 8 in MPEG-2 and 2.5).
  const int reach = m_pInformer->m_nVersionId == 3 ? 511 : 255;
  // Header, CRC word and the largest side information: what of a frame is
  // certainly not main data.
  constexpr int kNotMainData = 38;
  // Frame first-1 is always a lead frame; frames further back are added while the main data
  // counted so far is below `reach`. Example: MPEG-1, 417-byte frames: lead 2 adds 379 bytes
  // (under 511), lead 3 brings 758 and stops, so three lead frames.
  int lead = 1;
  int data = 0;
  // Also bounded by kExtraFrames, and by frame 0.
  while (lead < Mp3Controller::kExtraFrames && first - lead > 0 && data < reach) {
    ++lead;
    const int f = first - lead;
    // The distance between two frame pointers is the length of frame `f`, less what is certainly
    // not main data.
    data += std::max(0, m_pInformer->GetFramePointer(f + 1) - m_pInformer->GetFramePointer(f) - kNotMainData);
  }
  return lead;
}

// Chunk c lists first + 100·c·step up to the next hundred steps. Example: 1000 frames, first 750,
// end 1000, step 1: chunk 2 spans 950 to 1050, so `more` is false, e is cut to 999 and frames 950
// to 998 are listed. The file's last frame is never listed.
bool PreDecoderMP3::CreatePreDecodeFramesList(std::list<int>& out, int chunk, int first, int end) {
  if (first < 0 || end < 0 || first >= end) return false;
  int step = std::max(m_nDecodeStep, 1);
  long long count = m_pInformer->GetFramesCount();
  // Computed in long long so that large chunk numbers and steps cannot overflow int.
  long long s = first + static_cast<long long>(kChunkFrames) * chunk * step;
  long long e = first + (static_cast<long long>(kChunkFrames) * chunk + kChunkFrames) * step;
  bool more = e < count && e < end;
  if (e >= count) e = count - 1;
  e = std::min<long long>(e, end);
  for (long long i = s; i < e; i += step) out.push_back(static_cast<int>(i));
  return more;
}

void PreDecoderMP3::CheckForTerminate() {
  // The try_lock succeeds, and releases at scope end, whenever no TerminatePredecoding is under
  // way.
  boost::unique_lock<boost::mutex> stop(m_StopMutex, boost::try_to_lock);
  if (!stop.owns_lock()) throw wxException();
}

bool PreDecoderMP3::OpenFileStream(const std::wstring& path, boost::filesystem::ifstream& stream) {
  // Any stream opened before is closed first, so the same stream object can be reopened.
  CloseFileStream(stream);
  stream.open(ToFsPath(path), std::ios::in | std::ios::binary);
  return stream.is_open();
}

void PreDecoderMP3::CloseFileStream(boost::filesystem::ifstream& stream) {
  if (stream.is_open()) stream.close();
}

bool Mp3Controller::RunPredecodeThread(IProgress* progress) {
  if (!m_pPreDecoder) return false;
  m_pPreDecoder->SetProgress(progress);
  // Declared before the pre-decoders that use them, so they outlive them.
  std::unique_ptr<Mpg123Decoder> decoders[3];
  // Decoder instances 1 to 3 are made before any thread starts; a failure returns false with
  // nothing started.
  for (int k = 0; k < 3; ++k) {
    decoders[k] = CreateMP3Decoder(k + 1);
    if (!decoders[k] || !decoders[k]->pHandle) return false;
  }
  std::unique_ptr<PreDecoderMP3> extra[3];
  for (int k = 0; k < 3; ++k) extra[k] = std::make_unique<PreDecoderMP3>(this, &m_Informer, decoders[k].get());
  PreDecoderMP3* all[4] = {m_pPreDecoder.get(), extra[0].get(), extra[1].get(), extra[2].get()};

  long long n = m_Informer.GetFramesCount();
  // Example: 1000 frames give [0, 250), [250, 500), [500, 750), [750, 1000), so 250, 250, 250 and
  // 249 samples, 999 in all.
  int bounds[5] = {0, static_cast<int>(n / 4), static_cast<int>(n / 2), static_cast<int>(3 * n / 4),
                   static_cast<int>(n)};
  for (int k = 0; k < 4; ++k) all[k]->SetFramesRange(bounds[k], bounds[k + 1]);

  for (int k = 0; k < 4; ++k) {
    if (!all[k]->Run()) {
      // The threads already started are stopped and joined before the pre-decoders and then the
      // decoders they use are destroyed.
      for (int j = 0; j < k; ++j) all[j]->TerminatePredecoding();
      for (auto& p : extra) p.reset();
      for (auto& d : decoders) d.reset();
      ZQMessageBox(L"Unable to create a predecode thread.");
      return false;
    }
  }
  // Timed joins in turn; whenever one still runs, start again from the main one.
  for (;;) {
    bool allEnded = true;
    for (PreDecoderMP3* p : all) {
      if (!p->TimedJoin(100)) {
        allEnded = false;
        break;
      }
    }
    if (allEnded) break;
  }
  // Appended in quarter order after every thread has ended, which is what lets GetPredecodedData
  // be read without the lock.
  for (int k = 0; k < 3; ++k) m_pPreDecoder->AddSamples(extra[k]->GetPredecodedData());
  return true;
}
