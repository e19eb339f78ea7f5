// One decoder instance over libmpg123 in feed mode, with the quarter-rate
// switch that the waveform decoding uses.
#pragma once

#include <sys/types.h>

#include <mpg123.h>

// One decoder instance: its handle, bound to instance number 0 to 3. The
// library's handles share no state and may decode on different threads at
// once, so one library initialisation serves all four.
struct Mpg123Decoder {
  mpg123_handle* pHandle = nullptr;
  int nInstance = -1;
  // Quarter-rate mode: of every 32 samples of a frame only those at 0, 2,
  // ..., 14 are delivered. Off at creation; batches leave it as it is.
  int nQuarterRate = 0;
};

// Switches the quarter-rate mode of one instance; any value but 0 is on.
void set_optimization_state(Mpg123Decoder* decoder, int value);

// One frame to feed: its index, the file offset of its header and its length.
struct FrameFileInfo {
  int Index = 0;
  int Offset = 0;
  int Length = 0;
};
