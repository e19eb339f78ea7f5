#include "AudioPlayer/AudioPlayer.h"

#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <boost/filesystem/operations.hpp>

#include "base/Paths.h"

namespace fs = boost::filesystem;

namespace {

// Long enough for a loaded machine to preroll a file, short enough that a
// file which never prerolls does not hang the window.
constexpr std::chrono::milliseconds kPrerollTimeout{15000};

// The audio sink, as a gst-launch description; GStreamer's automatic sink
// when it is not set.
constexpr const char* kAudioSinkVariable = "TEVARO_AUDIO_SINK";

bool InitGStreamer() {
  static const bool bReady = [] {
    GError* pError = nullptr;
    bool bOk = gst_init_check(nullptr, nullptr, &pError);
    if (pError != nullptr) {
      std::fprintf(stderr, "GStreamer: %s\n", pError->message);
      g_error_free(pError);
    }
    return bOk;
  }();
  return bReady;
}

// True with `*ppSink` left null when the setting is empty (playbin then
// picks its automatic sink); false when the description does not parse.
bool MakeAudioSink(GstElement** ppSink) {
  *ppSink = nullptr;
  const char* pDescription = std::getenv(kAudioSinkVariable);
  if (pDescription == nullptr || *pDescription == '\0') return true;
  GError* pError = nullptr;
  GstElement* pSink = gst_parse_bin_from_description(pDescription, TRUE, &pError);
  if (pError != nullptr) {
    // A broken setting would otherwise look like an unplayable file.
    std::fprintf(stderr, "%s=\"%s\": %s\n", kAudioSinkVariable, pDescription, pError->message);
    g_error_free(pError);
    if (pSink != nullptr) gst_object_unref(pSink);
    return false;
  }
  *ppSink = pSink;
  return pSink != nullptr;
}

void Release(GstElement* pPipeline) {
  gst_element_set_state(pPipeline, GST_STATE_NULL);
  gst_object_unref(pPipeline);
}

}  // namespace

AudioPlayer::AudioPlayer() : m_pAudioPlayer(nullptr), m_bPlaying(false), m_bAtEnd(false) {}

AudioPlayer::~AudioPlayer() { Stop(); }

bool AudioPlayer::Load(const std::wstring& path) {
  if (path.empty()) return false;
  fs::path fsPath = ToFsPath(path);
  if (fsPath.empty()) return false;
  boost::system::error_code ec;
  fs::file_status status = fs::status(fsPath, ec);
  if (ec || !fs::exists(status)) return false;
  if (!InitGStreamer()) return false;

  GError* pError = nullptr;
  gchar* pUri = gst_filename_to_uri(fsPath.c_str(), &pError);
  if (pUri == nullptr) {
    if (pError != nullptr) g_error_free(pError);
    return false;
  }
  GstElement* pSink = nullptr;
  if (!MakeAudioSink(&pSink)) {
    g_free(pUri);
    return false;
  }
  GstElement* pPipeline = gst_element_factory_make("playbin", nullptr);
  if (pPipeline == nullptr) {
    g_free(pUri);
    if (pSink != nullptr) gst_object_unref(pSink);
    return false;
  }
  gst_object_ref_sink(pPipeline);
  g_object_set(pPipeline, "uri", pUri, nullptr);
  g_free(pUri);
  // Sound only: no window for cover art or a video track.
  gst_util_set_object_arg(G_OBJECT(pPipeline), "flags", "audio+soft-volume");
  if (pSink != nullptr) g_object_set(pPipeline, "audio-sink", pSink, nullptr);

  // Prerolling proves the file plays; an error or the time running out
  // leaves the file loaded before untouched.
  GstStateChangeReturn result = gst_element_set_state(pPipeline, GST_STATE_PAUSED);
  bool bReady = result == GST_STATE_CHANGE_SUCCESS || result == GST_STATE_CHANGE_NO_PREROLL ||
                (result == GST_STATE_CHANGE_ASYNC && WaitForPreroll(pPipeline));
  if (!bReady) {
    Release(pPipeline);
    return false;
  }
  Stop();
  m_pAudioPlayer = pPipeline;
  return true;
}

int AudioPlayer::Play() {
  PollBus();
  if (m_pAudioPlayer != nullptr && !m_bPlaying && !m_bAtEnd &&
      gst_element_set_state(m_pAudioPlayer, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE)
    m_bPlaying = true;
  return Tell();
}

void AudioPlayer::Stop() {
  if (m_pAudioPlayer == nullptr) return;
  Release(m_pAudioPlayer);
  m_pAudioPlayer = nullptr;
  m_bPlaying = false;
  m_bAtEnd = false;
}

bool AudioPlayer::IsPlaying() {
  PollBus();
  return m_pAudioPlayer != nullptr && m_bPlaying;
}

int AudioPlayer::Tell() {
  if (!IsPlaying()) return -1;
  gint64 nPosition = 0;
  if (!gst_element_query_position(m_pAudioPlayer, GST_FORMAT_TIME, &nPosition) || nPosition < 0) return -1;
  return static_cast<int>(nPosition / GST_MSECOND);
}

void AudioPlayer::Seek(int ms) {
  if (m_pAudioPlayer == nullptr) return;
  // Stale messages must not end the wait below early.
  PollBus();
  gint64 nTarget = static_cast<gint64>(std::max(ms, 0)) * GST_MSECOND;
  if (!gst_element_seek_simple(m_pAudioPlayer, GST_FORMAT_TIME,
                               static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), nTarget))
    return;
  m_bAtEnd = false;
  // The seek is done when the pipeline has prerolled at the new position.
  WaitForPreroll(m_pAudioPlayer);
}

void AudioPlayer::SetVolume(double v) {
  if (m_pAudioPlayer == nullptr) return;
  double dVolume = v >= 0.0 ? std::min(v, 1.0) : 0.0;  // NaN gives silence
  g_object_set(m_pAudioPlayer, "volume", static_cast<gdouble>(static_cast<float>(dVolume)), nullptr);
}

bool AudioPlayer::HasPlayableFragments(AudioFile*, int) { return true; }

void AudioPlayer::PollBus() {
  if (m_pAudioPlayer == nullptr) return;
  GstBus* pBus = gst_element_get_bus(m_pAudioPlayer);
  while (GstMessage* pMessage = gst_bus_pop(pBus)) {
    GstMessageType type = GST_MESSAGE_TYPE(pMessage);
    gst_message_unref(pMessage);
    if (type == GST_MESSAGE_EOS || type == GST_MESSAGE_ERROR) StreamEnded();
  }
  gst_object_unref(pBus);
}

bool AudioPlayer::WaitForPreroll(GstElement* pPipeline) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + kPrerollTimeout;
  GstBus* pBus = gst_element_get_bus(pPipeline);
  bool bDone = false;
  bool bOk = false;
  while (!bDone) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    GstMessage* pMessage = gst_bus_timed_pop(pBus, static_cast<GstClockTime>(left.count()));
    if (pMessage == nullptr) break;
    switch (GST_MESSAGE_TYPE(pMessage)) {
      case GST_MESSAGE_ASYNC_DONE: bDone = bOk = true; break;
      case GST_MESSAGE_EOS:
        bDone = bOk = true;
        if (pPipeline == m_pAudioPlayer) StreamEnded();
        break;
      case GST_MESSAGE_ERROR:
        bDone = true;
        if (pPipeline == m_pAudioPlayer) StreamEnded();
        break;
      default: break;
    }
    gst_message_unref(pMessage);
  }
  gst_object_unref(pBus);
  return bOk;
}

void AudioPlayer::StreamEnded() {
  m_bPlaying = false;
  m_bAtEnd = true;
  // Paused at the end, so that a seek does not start playing by itself.
  gst_element_set_state(m_pAudioPlayer, GST_STATE_PAUSED);
}
