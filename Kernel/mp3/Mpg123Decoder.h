// One decoder instance over libmpg123 in feed mode, with the quarter-rate
// switch that the waveform decoding uses.
#pragma once

#include <sys/types.h>

#include <memory>

#include <mpg123.h>

// One decoder instance: its handle, bound to instance number 0 to 3. The
// library's handles share no state and may decode on different threads at
// once, so one library initialisation serves all four.
//
// The instance owns its handle and one reference on the library
// (mpg123_init when made, mpg123_exit when it goes), so the two cannot part.
// A default-made instance holds neither and decodes nothing.
struct Mpg123Decoder {
  Mpg123Decoder() = default;
  ~Mpg123Decoder();
  Mpg123Decoder(const Mpg123Decoder&) = delete;
  Mpg123Decoder& operator=(const Mpg123Decoder&) = delete;

  // Instance `k` (0 to 3) with a library reference: none for another number
  // or when the library cannot be initialised; without a handle when the
  // library cannot make or configure one.
  static std::unique_ptr<Mpg123Decoder> Create(int k);

  mpg123_handle* pHandle = nullptr;
  int nInstance = -1;
  // Quarter-rate mode: of every 32 samples of a frame only those at 0, 2,
  // ..., 14 are delivered. Off at creation; batches leave it as it is.
  int nQuarterRate = 0;

 private:
  bool m_bLibrary = false;  // holds one mpg123_init
};

// Switches the quarter-rate mode of one instance; any value but 0 is on.
void set_optimization_state(Mpg123Decoder* decoder, int value);

// One frame to feed: its index, the file offset of its header and its length.
struct FrameFileInfo {
  int Index = 0;
  int Offset = 0;
  int Length = 0;
};
