/*
 * Applies per-format gain work to documents: a gain object from NewGain changes a file in place,
 * and the result is opened through the controller registry and put back into the document.
 * ApplyTheGain writes the document's envelope into a work copy of its file, moves that over the
 * destination and, unless the document is kept, rebuilds the document from it. Range operations
 * save a fragment, process it and swap it in as one glued undo group; ApplyFade builds its own
 * envelope for a file on disk.
 */
#include "Kernel/GainModifier.h"

#include <memory>

#include "Kernel/AudioFile.h"
#include "Kernel/FileCtrlrManager.h"
#include "Kernel/GraphController.h"
#include "Kernel/IFormatController.h"
#include "Kernel/mp3/MP3Gain.h"
#include "base/Multiplicator.h"
#include "base/Paths.h"
#include "base/TempFiles.h"
#include "Kernel/UndoManager.h"
#include "Kernel/VrellApp.h"
#include "Kernel/aac/AACGain.h"

namespace {

const wchar_t kWorkPattern[] = L"ZQG%%%%%%%%.tmp";
const wchar_t kUnsupported[] = L"Unsupported file format.";
const wchar_t kSaveFragmentError[] = L"Unable to save fragment.";

// Every registry lookup goes through the process's one application object.
FileCtrlrManager* Registry() { return wxGetApp()->GetFileCtrlrManager(); }

}  // namespace

IGain* GainModifier::NewGain(ZQFileType kind) {
  switch (kind) {
    case FT_MP3:
      return new MP3Gain();
    case FT_AAC:
      return new AACGain();
    // WAV data gets a gain implementation of its own; until then it is
    // refused as unsupported.
    default:
      return nullptr;
  }
}

// The gain is chosen by the FileType in the document's info; a null document gives none.
IGain* GainModifier::CreateGain(AudioFile* file) {
  if (file == nullptr) return nullptr;
  return NewGain(file->GetFileInfo()->FileType);
}

// Opens path as a new controller and makes it one fragment covering the whole file; false, with
// the fragment untouched, for an empty path, a non-regular file or no controller.
bool GainModifier::CreateNormalizedFragment(const std::wstring& path, AudioFragment& fragment,
                                            IProgress* progress) {
  if (path.empty() || !IsRegularFile(path)) return false;
  IFormatController* ctrlr = Registry()->CreateFileCtrlr(path, progress);
  if (ctrlr == nullptr) return false;
  fragment.FragCtrlr = ctrlr;
  fragment.FragStart = 0;
  fragment.FragLength = static_cast<int>(ctrlr->GetFileInfo()->Length);
  return true;
}

std::wstring GainModifier::ApplyTheGain(AudioFile* file, const std::wstring& destination, bool keepDocument,
                                        IProgress* progress) {
  if (file == nullptr) return L"Invalid file.";

  // The gain works on a copy, so the destination is never left half written when the gain fails.
  TempFile work(CreateTempFile(kWorkPattern));
  if (!work) return kSaveFragmentError;
  if (!CopyFileContents(file->GetFileInfo()->FilePath, work.Path())) return kSaveFragmentError;

  std::unique_ptr<IGain> gain(CreateGain(file));
  if (!gain) return kUnsupported;
  GraphController* graph = file->GetGraphCtrlr();
  Multiplicator* envelope = graph ? graph->GetMultiplicator() : nullptr;
  // A document without a graph controller has no envelope to apply.
  if (envelope == nullptr) return L"Invalid file content.";

  std::wstring text = gain->ApplyTheGain(work.Path(), envelope, progress);
  gain.reset();
  if (!text.empty()) return text;
  // The destination is replaced only by the complete work copy, renamed
  // where it can be.
  if (!MoveFileOver(work.Path(), destination)) return L"Unable to save result.";
  work.Release();
  if (keepDocument) return std::wstring();

  // Otherwise the document is rebuilt on the result: its fragments and its envelope are cleared,
  // the envelope being already in the samples, and the new file becomes its only fragment.
  file->RemoveAllFragments(true);
  envelope->Clear();
  AudioFragment fragment;
  if (!CreateNormalizedFragment(destination, fragment, progress))
    return L"Error occurred during opening normalized data.";
  file->InsertFragment(0, fragment, false);
  // The document now matches the file at destination.
  file->SetModified(false);
  return std::wstring();
}

std::wstring GainModifier::SaveFragment(AudioFile*, int, int, IProgress*) {
  // Writing a range of a document needs the document writer, which this
  // kernel does not carry yet.
  return std::wstring();
}

// Only MP3 and AAC gains give an estimate; dB is set to 1.5 times the steps StepsForGain makes of
// it.
bool GainModifier::CalculateGain(AudioFile* file, int start, int length, double& dB) {
  if (start < 0 || file == nullptr || length <= 0) return false;
  std::unique_ptr<IGain> gain(CreateGain(file));
  if (!gain) return false;
  bool estimated = false;
  double estimate = 0.0;
  if (auto* mp3 = dynamic_cast<MP3Gain*>(gain.get()))
    estimated = mp3->CalculateGain(file, start, length, estimate);
  else if (auto* aac = dynamic_cast<AACGain*>(gain.get()))
    estimated = aac->CalculateGain(file, start, length, estimate);
  gain.reset();
  // Only an estimate is rounded: on failure the caller's value stays as it was.
  if (estimated) dB = 1.5 * IGain::StepsForGain(estimate);
  return estimated;
}

std::wstring GainModifier::ProcessRange(AudioFile* file, int start, int length, RangeOperation operation,
                                        int dB, bool autoDetect, IProgress* progress) {
  // An invalid range returns a message naming the operation asked for.
  if (start < 0 || file == nullptr || length <= 0) {
    switch (operation) {
      case RangeOperation::Normalize: return L"Invalid fragment for normalize.";
      case RangeOperation::FadeIn: return L"Invalid fragment for fade in.";
      case RangeOperation::FadeOut: return L"Invalid fragment for fade out.";
    }
  }
  const std::wstring tmp = SaveFragment(file, start, length, progress);
  // The fragment must exist as a regular file before the gain changes it.
  if (tmp.empty() || !IsRegularFile(tmp)) return kSaveFragmentError;

  std::unique_ptr<IGain> gain(CreateGain(file));
  if (!gain) return kUnsupported;
  std::wstring text;
  switch (operation) {
    case RangeOperation::Normalize: text = gain->Normalize(tmp, dB, autoDetect, progress); break;
    case RangeOperation::FadeIn: text = gain->FadeIn(tmp, progress); break;
    case RangeOperation::FadeOut: text = gain->FadeOut(tmp, progress); break;
  }
  gain.reset();
  if (!text.empty()) return text;

  AudioFragment fragment;
  if (!CreateNormalizedFragment(tmp, fragment, progress))
    return operation == RangeOperation::Normalize ? L"Error occurred during opening normalized data."
                                                  : L"Error occurred during opening processed data.";
  // Removing the old range and inserting the processed one are bracketed as one glued undo group
  // when the document has an undo manager.
  UndoManager* undo = file->GetUndoManager();
  if (undo) undo->StartGlueUndo();
  file->RemoveFragment(start, length, true);
  file->InsertFragment(start, fragment, true);
  if (undo) undo->EndGlueUndo();
  return std::wstring();
}

std::wstring GainModifier::Normalize(AudioFile* file, int start, int length, int dB, bool autoDetect,
                                     IProgress* progress) {
  return ProcessRange(file, start, length, RangeOperation::Normalize, dB, autoDetect, progress);
}

std::wstring GainModifier::FadeIn(AudioFile* file, int start, int length, IProgress* progress) {
  return ProcessRange(file, start, length, RangeOperation::FadeIn, 0, false, progress);
}

std::wstring GainModifier::FadeOut(AudioFile* file, int start, int length, IProgress* progress) {
  return ProcessRange(file, start, length, RangeOperation::FadeOut, 0, false, progress);
}

// Bakes fades into the file at path: the envelope takes -40 then 0 over the first fadeInMs and 0
// then -40 over the last fadeOutMs. Both non-positive is success with nothing done; for example a
// 10000 ms file with fadeOutMs 2000 fades over 8000 to 10000.
bool GainModifier::ApplyFade(const std::wstring& path, int fadeInMs, int fadeOutMs) {
  if (fadeInMs <= 0 && fadeOutMs <= 0) return true;
  if (!IsRegularFile(path)) return false;
  AudioFragment fragment;
  // The file is opened only to learn its length and type.
  if (!CreateNormalizedFragment(path, fragment, nullptr)) return false;
  FileCtrlrManager* registry = Registry();
  const FileInfoStruct* info = fragment.FragCtrlr->GetFileInfo();
  const int length = fragment.FragLength;
  // A zero-length file gets no gain object, so it returns false once the controller is closed.
  std::unique_ptr<IGain> gain(length > 0 ? NewGain(info->FileType) : nullptr);
  // The controller goes back before the file changes, on every path.
  registry->CloseFileCtrlr(fragment.FragCtrlr);
  if (!gain) return false;

  Multiplicator envelope;
  envelope.SetFileDuration(length);
  if (fadeInMs > 0) envelope.SetGainForFragment(0, fadeInMs, -40, 0);
  if (fadeOutMs > 0) envelope.SetGainForFragment(length - fadeOutMs, fadeOutMs, 0, -40);
  return gain->ApplyTheGain(path, &envelope, nullptr).empty();
}
