/*
 * Builds the format controller for a file kind, and reads MP3-only frame data through
 * dynamic_cast. Any other controller gets a fixed fallback value, and so does a null one, because
 * casting a null pointer yields null. The caller owns what NewFormatController returns.
 */
#include "Kernel/format/ControllerFactory.h"

#include <memory>

#include "Kernel/aac/AACController.h"
#include "Kernel/format/IFormatController.h"
#include "Kernel/mp3/Mp3Controller.h"
#include "Kernel/wav/WavParser.h"

IFormatController* NewFormatController(ZQFileType kind) {
  switch (kind) {
    case FT_MP3: return new Mp3Controller;
    case FT_AAC: return new AACController;
    case FT_WAV: return new WavParser;
    default: return nullptr;
  }
}

bool OpensAs(const std::wstring& path, ZQFileType kind) {
  std::unique_ptr<IFormatController> ctrlr(NewFormatController(kind));
  // The trial controller opens without predecoding or progress, and it is deleted on return
  // whether or not it opened.
  return ctrlr && ctrlr->OpenFile(path, false, nullptr);
}

int Mp3FramesCount(IFormatController* ctrlr) {
  auto* mp3 = dynamic_cast<Mp3Controller*>(ctrlr);
  return mp3 ? mp3->GetInformer()->GetFramesCount() : 0;
}

int Mp3FramePointer(IFormatController* ctrlr, int index) {
  auto* mp3 = dynamic_cast<Mp3Controller*>(ctrlr);
  return mp3 ? mp3->GetInformer()->GetFramePointer(index) : -1;
}

int Mp3AudioEnd(IFormatController* ctrlr) {
  auto* mp3 = dynamic_cast<Mp3Controller*>(ctrlr);
  return mp3 ? mp3->GetInformer()->GetAudioEnd() : -1;
}

int Mp3FirstAudioFrame(IFormatController* ctrlr) {
  auto* mp3 = dynamic_cast<Mp3Controller*>(ctrlr);
  return mp3 ? mp3->FirstAudioFrame() : 0;
}
