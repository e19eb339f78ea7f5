#include "Kernel/ControllerFactory.h"

#include "Kernel/IFormatController.h"

// No format controller is built into this kernel yet: every kind is refused,
// so every file opens as unsupported.
IFormatController* NewFormatController(ZQFileType) { return nullptr; }

int Mp3FramesCount(IFormatController*) { return 0; }

int Mp3FramePointer(IFormatController*, int) { return -1; }
