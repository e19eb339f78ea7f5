/*
 * Makes a format controller only for AAC, null for any other kind; the MP3 frame queries always
 * answer 0 and -1.
 */
#include "Kernel/ControllerFactory.h"

#include "Kernel/AACController.h"
#include "Kernel/IFormatController.h"

IFormatController* NewFormatController(ZQFileType kind) {
  switch (kind) {
    case FT_AAC:
      return new AACController;
    default:
      return nullptr;
  }
}

int Mp3FramesCount(IFormatController*) { return 0; }

int Mp3FramePointer(IFormatController*, int) { return -1; }
