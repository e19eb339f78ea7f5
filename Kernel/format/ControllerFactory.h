// Where the format controllers' classes meet the kernel: constructing the
// controller of a file kind, and what the document model reads of an MP3
// controller's frame table. Everything else reaches controllers through
// IFormatController.
#pragma once

#include <string>

#include "Kernel/document/AudioTypes.h"

// A new, unopened controller for `kind`, or none when no controller serves it.
IFormatController* NewFormatController(ZQFileType kind);
// Whether the file at `path` opens as `kind`: the writer's whole saves
// through a temporary file, range saves and new files from ranges or joins
// are put in place, or reported written, only when theirs does.
bool OpensAs(const std::wstring& path, ZQFileType kind);

// The frame table of an MP3 controller: the number of frame-header offsets,
// and the offset of header `index` (clamped to the table, -1 when it is
// empty). 0 and -1 for any other controller.
int Mp3FramesCount(IFormatController* ctrlr);
int Mp3FramePointer(IFormatController* ctrlr, int index);
// Where the audio of an MP3 controller's file ends (CMP3Info::GetAudioEnd); -1 for any other.
int Mp3AudioEnd(IFormatController* ctrlr);
// The first frame of an MP3 controller's table that carries audio (Mp3Controller::FirstAudioFrame); 0 for any other.
int Mp3FirstAudioFrame(IFormatController* ctrlr);
