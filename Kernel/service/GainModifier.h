// The gain engine's entry point: a document's gain envelope written into a
// copy of its file, the copy put in place at a destination, and the
// document continued on the result.
#pragma once

#include <memory>
#include <string>

#include "Kernel/document/AudioTypes.h"
#include "Kernel/format/IGain.h"

class AudioFile;
class Failure;
struct FileIdentity;
class WAVGain;

// Why a save refuses to write: the file `name` is not the one opened, as
// `why` says, and what to do next ("The file song.mp3 changed on disk. Close
// the file and open it again."); `document`, when given, is the one to close.
std::wstring ChangedFileText(const std::wstring& name, const Failure& why, const std::wstring& document = L"");

class GainModifier {
 public:
  GainModifier() = default;
  ~GainModifier() = default;

  // The gain implementation of the document's kind, or none.
  std::unique_ptr<IGain> CreateGain(AudioFile* file);
  // `fragment` becomes the whole file at `path`, opened through the registry.
  // With `placed` (the identity of a new file just put at `path`) a
  // controller still open on the old file is not taken, and the new one
  // counts as reading the file put there; false, with `changed` (when given)
  // saying why, when the file at `path` is not that one once it is read.
  bool CreateNormalizedFragment(const std::wstring& path, AudioFragment& fragment, IProgress* progress,
                                const FileIdentity* placed = nullptr, Failure* changed = nullptr);

  // Writes the document's audio with its envelope applied to `destination`.
  // Unless `keepDocument`, the document then continues on the destination
  // as its only fragment, with an empty envelope and not modified; when the
  // file there is not the one written by the time it is read again, the
  // document stays as it was and the text says so, as for any change on disk.
  std::wstring ApplyTheGain(AudioFile* file, const std::wstring& destination, bool keepDocument, IProgress* progress);

  // A new temporary file holding the document's range, or "" on failure.
  std::wstring SaveFragment(AudioFile* file, int start, int length, IProgress* progress);

  // Auto detect: the further gain that brings the document's range to full
  // scale, a multiple of 1.5 dB from 0 to 42; false (dB untouched) when the
  // range or the document's kind gives no estimate.
  bool CalculateGain(AudioFile* file, int start, int length, double& dB);

  // The range replaced by a processed copy of itself, in one undo step.
  std::wstring Normalize(AudioFile* file, int start, int length, int dB, bool autoDetect, IProgress* progress);
  std::wstring FadeIn(AudioFile* file, int start, int length, IProgress* progress);
  std::wstring FadeOut(AudioFile* file, int start, int length, IProgress* progress);

  // Fades the start and the end of a file in place.
  bool ApplyFade(const std::wstring& path, int fadeInMs, int fadeOutMs);

 private:
  // The gain implementation of a file kind, or none.
  static std::unique_ptr<IGain> NewGain(ZQFileType kind);
  // The peak gain of a WAV document's range, measured on a range file.
  bool CalculateWavGain(AudioFile* file, int start, int length, WAVGain& gain, double& dB);
  enum class RangeOperation { Normalize, FadeIn, FadeOut };
  std::wstring ProcessRange(AudioFile* file, int start, int length, RangeOperation operation, int dB, bool autoDetect,
                            IProgress* progress);
};
