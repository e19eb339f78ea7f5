// Gain of MPEG audio Layer III files without re-encoding: the 8-bit global
// gain of every granule and channel of every frame but the last is moved by
// whole 1.5 dB steps, and the CRC word of protected frames is recomputed.
// Frames keep their sizes and places; no other byte of the file changes.
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include <boost/filesystem/fstream.hpp>

#include "Kernel/format/IGain.h"

class AudioFile;
class CMP3Info;
class Mp3Controller;
class Multiplicator;

class MP3Gain : public RampGain {
 public:
  MP3Gain() = default;
  ~MP3Gain() override = default;

  // The envelope's gain at each frame's start, applied to the file in place.
  std::wstring ApplyTheGain(const std::wstring& path, Multiplicator* multiplicator, IProgress* progress) override;

  std::wstring ApplyGain(const std::wstring& path, int startDb, int endDb, IProgress* progress) override;

  // The frame walks: frames are read from `source` by the controller's frame
  // table and written, changed, into `destination` at their own offsets.
  std::wstring ApplyGain(boost::filesystem::fstream& source, Mp3Controller* controller,
                         boost::filesystem::fstream& destination, Multiplicator* multiplicator, IProgress* progress);
  std::wstring ApplyGain(boost::filesystem::fstream& source, Mp3Controller* controller,
                         boost::filesystem::fstream& destination, int startDb, int endDb, IProgress* progress);

  // Steps of 1.5 dB for frame `index` of the table.
  using FrameSteps = std::function<int(int index)>;
  // The walk of both streamed operations: WriteChangedCopy over
  // `destination`, a copy of `source`, from its first byte on.
  std::wstring WalkFrames(boost::filesystem::fstream& source, const CMP3Info& table,
                          boost::filesystem::fstream& destination, const FrameSteps& steps, IProgress* progress);

  // The one frame walk, the one saving runs: writes the whole of `source`
  // into `destination` front to back from where it stands, every frame of
  // `table` but the last rewritten by its steps; no steps copy the file
  // unchanged. False when the copy could not be written whole.
  bool WriteChangedCopy(std::istream& source, const CMP3Info& table, std::ostream& destination,
                        const FrameSteps& steps, IProgress* progress);

  // The one pass of a save of a document that holds its file whole: the file
  // `opened` (the document's controller) reads, as its frame table has it,
  // written by WriteChangedCopy into `destination` with the envelope's gain
  // at each frame's start. The caller has made sure that file is the one the
  // controller opened, and makes sure again before it puts the result in
  // place. False when the file cannot be read whole or the copy not written.
  bool WriteChangedFile(Mp3Controller& opened, const Multiplicator* multiplicator, std::ostream& destination,
                        IProgress* progress);

  // A new buffer with the bytes of frame `index`, its size in `length`; none
  // when the frame cannot be read whole.
  std::unique_ptr<unsigned char[]> GetFrame(boost::filesystem::fstream& stream, Mp3Controller* controller, int index,
                                            int& length) const;
  std::unique_ptr<unsigned char[]> GetFrame(boost::filesystem::fstream& stream, const CMP3Info& table, int index,
                                            int& length) const;
  // Writes `buffer` at the offset of frame `index`; false when it is not written whole.
  bool WriteFrame(boost::filesystem::fstream& stream, Mp3Controller* controller, int index, unsigned char* buffer,
                  long length);
  bool WriteFrame(boost::filesystem::fstream& stream, const CMP3Info& table, int index, unsigned char* buffer,
                  long length);

  // Rewrites the global gains of one frame in place by `steps` of 1.5 dB and
  // repairs its CRC word. False (and nothing changed) when the bytes are not
  // a usable Layer III frame at least as long as its header and side information.
  bool RewriteFrame(unsigned char* frame, long length, int steps) const;

  // CRC-16 of the frame's header bytes 2 and 3 and its side information,
  // `length` being the header, CRC word and side information; stored in bytes 4 and 5.
  void crcWriteHeader(int length, char* frame) const;
  int crcUpdate(int byte, int crc) const;

  int skipBits(int bits, unsigned long& bitOffset) const;
  int peek8Bits(unsigned char* p, unsigned long bitOffset) const;
  void set8Bits(unsigned short value, unsigned char* p, unsigned long bitOffset) const;

  // Measured on the pre-decoded 8-bit waveform.
  bool CalculateFileGain(const std::wstring& path, int& dB) override;

  // Auto detect: the further gain, not yet rounded, that brings the range
  // of an MP3 document to full scale.
  bool CalculateGain(AudioFile* file, int start, int length, double& dB);

 private:
  std::wstring ApplyToFile(const std::wstring& path, Multiplicator* multiplicator, bool ramp, int startDb, int endDb,
                           IProgress* progress);

  static const unsigned char maskLeft8bits[8];
  static const unsigned char maskRight8bits[8];
};
