#include "Kernel/service/GainModifier.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "Kernel/document/AudioFile.h"
#include "Kernel/service/AudioSaver.h"
#include "Kernel/document/FileCtrlrManager.h"
#include "Kernel/document/GraphController.h"
#include "Kernel/format/IFormatController.h"
#include "Kernel/mp3/MP3Gain.h"
#include "Kernel/mp3/Mp3Controller.h"
#include "base/Failure.h"
#include "base/Multiplicator.h"
#include "base/Paths.h"
#include "base/TempFiles.h"
#include "base/Utf8.h"
#include "Kernel/document/UndoManager.h"
#include "Kernel/document/VrellApp.h"
#include "Kernel/aac/AACGain.h"
#include "Kernel/wav/WAVGain.h"

namespace {

const wchar_t kWorkStem[] = L"ZQG%%%%%%%%";
const wchar_t kUnsupported[] = L"Unsupported file format.";
const wchar_t kSaveFragmentError[] = L"Unable to save fragment.";

FileCtrlrManager* Registry() { return wxGetApp()->GetFileCtrlrManager(); }

// The document's audio is its working file as it stands: one fragment over
// the whole of the file now at its path (not an older file of that name, as
// an undo brings back after a save), or no fragment at all.
bool HoldsItsFileWhole(AudioFile* file) {
  const std::vector<AudioFragment> fragments = file->GetAudioFragments();
  if (fragments.size() != 1) return fragments.empty();
  const AudioFragment& f = fragments.front();
  return f.FragCtrlr && f.FragStart == 0 && int64_t{f.FragLength} >= f.FragCtrlr->GetFileInfo()->Length &&
         Registry()->ReadsFileAt(f.FragCtrlr, file->GetFileInfo()->FilePath);
}

// The MP3 controller of a document that holds its file whole (`whole`), by
// whose frame table a save reads that file in its one pass; none for every
// other document, whose save goes through a work copy.
Mp3Controller* OnePassMp3(AudioFile* file, bool whole) {
  if (!whole || file->GetFileInfo()->FileType != FT_MP3) return nullptr;
  const std::vector<AudioFragment> fragments = file->GetAudioFragments();
  return fragments.size() == 1 ? dynamic_cast<Mp3Controller*>(fragments.front().FragCtrlr) : nullptr;
}

// The work copies keep the document's extension: the registry tells the
// copy's kind as it told the document's, also where the content alone does
// not show it (an MP3 stream behind junk or a damaged first header).
std::wstring WorkPattern(AudioFile* file) { return TempPatternLike(kWorkStem, file->GetFileInfo()->FilePath); }

// The name the user knows the file at `path` by: the document's own name for
// its working file, which may be a copy of the user's.
std::wstring ShownName(AudioFile* file, const std::wstring& path) {
  const FileInfoStruct& doc = *file->GetFileInfo();
  if (path != doc.FilePath || doc.FileName.empty()) return PathFileName(path);
  return doc.FileName;
}

// Why `file` must not be saved to `destination`: a file its fragments read,
// or its own file when the save writes over it, was replaced, changed or
// removed on disk since it was opened ("The file song.mp3 changed on
// disk."). Empty when every such file is as it was opened.
std::wstring ChangedSourceText(AudioFile* file, const std::wstring& destination) {
  IFormatController* changed = nullptr;
  const Failure why = Registry()->ChangedSource(*file, destination, &changed);
  if (!why) return std::wstring();
  return ChangedFileText(ShownName(file, changed->GetFileInfo()->FilePath), why,
                         ShownName(file, file->GetFileInfo()->FilePath));
}

}  // namespace

std::wstring ChangedFileText(const std::wstring& name, const Failure& why, const std::wstring& document) {
  std::wstring text = L"The file " + name + L" " + UTF82WSTR(why.Text()) + L".";
  // Only a document opened again shows what its files hold now.
  if (why.Text() == kChangedOnDisk)
    text += L" Close " + (document.empty() || document == name ? L"the file" : document) + L" and open it again.";
  return text;
}

std::unique_ptr<IGain> GainModifier::NewGain(ZQFileType kind) {
  switch (kind) {
    case FT_MP3: return std::make_unique<MP3Gain>();
    case FT_AAC: return std::make_unique<AACGain>();
    case FT_WAV: return std::make_unique<WAVGain>();
    default: return nullptr;
  }
}

std::unique_ptr<IGain> GainModifier::CreateGain(AudioFile* file) {
  if (file == nullptr) return nullptr;
  return NewGain(file->GetFileInfo()->FileType);
}

bool GainModifier::CreateNormalizedFragment(const std::wstring& path, AudioFragment& fragment, IProgress* progress,
                                            const FileIdentity* placed, Failure* changed) {
  if (changed) *changed = Failure();
  if (path.empty()) return false;
  // A file put there is asked for even when none is there now: the registry tells why.
  IFormatController* ctrlr = nullptr;
  if (placed)
    ctrlr = Registry()->ReopenFileCtrlr(path, progress, placed, changed);
  else if (IsRegularFile(path))
    ctrlr = Registry()->CreateFileCtrlr(path, progress);
  if (ctrlr == nullptr) return false;
  fragment.FragCtrlr = ctrlr;
  fragment.FragStart = 0;
  fragment.FragLength = static_cast<int>(ctrlr->GetFileInfo()->Length);
  return true;
}

std::wstring GainModifier::ApplyTheGain(AudioFile* file, const std::wstring& destination, bool keepDocument,
                                        IProgress* progress) {
  if (file == nullptr) return L"Invalid file.";
  // What the document shows must be what is written: nothing is written for
  // a document whose files were changed under it.
  if (std::wstring changed = ChangedSourceText(file, destination); !changed.empty()) return changed;

  // The destination is replaced only by a complete new file, renamed where
  // it can be, and only while the document's files are as they were.
  std::wstring changed;
  const MayReplace unchanged = [&] { return (changed = ChangedSourceText(file, destination)).empty(); };
  FileIdentity placed;
  GraphController* graph = file->GetGraphCtrlr();
  Multiplicator* envelope = graph ? graph->GetMultiplicator() : nullptr;
  const bool whole = HoldsItsFileWhole(file);
  if (Mp3Controller* opened = OnePassMp3(file, whole)) {
    if (envelope == nullptr) return L"Invalid file content.";
    // One pass: the document's file, read by its controller's frame table,
    // written changed into the new file; its hash is taken as it is written.
    WrittenFile written(WorkPattern(file));
    if (!written || !MP3Gain().WriteChangedFile(*opened, envelope, written.Stream(), progress))
      return kSaveFragmentError;
    if (!written.MoveOver(destination, unchanged, &placed))
      return changed.empty() ? L"Unable to save result." : changed;
  } else {
    TempFile work;
    if (whole) {
      work = TempFile(CreateTempFile(WorkPattern(file)));
      if (!work || !CopyFileContents(file->GetFileInfo()->FilePath, work.Path())) return kSaveFragmentError;
    } else {
      // An edited document: the document writer puts every fragment into the work copy.
      int64_t length = 0;
      for (const AudioFragment& f : file->GetAudioFragments()) length += std::max(f.FragLength, 0);
      if (length > 0)
        work = TempFile(SaveFragment(file, 0, static_cast<int>(std::min<int64_t>(length, INT_MAX)), progress));
      if (!work) return kSaveFragmentError;
    }

    std::unique_ptr<IGain> gain = CreateGain(file);
    if (!gain) return kUnsupported;
    if (envelope == nullptr) return L"Invalid file content.";

    std::wstring text = gain->ApplyTheGain(work.Path(), envelope, progress);
    gain.reset();
    if (!text.empty()) return text;
    if (!MoveFileOver(work.Path(), destination, unchanged, &placed))
      return changed.empty() ? L"Unable to save result." : changed;
    work.Release();
  }
  if (keepDocument) return std::wstring();

  // Read again before the document lets go of what it shows: when another
  // program's file stands there by then, the document stays as it was, its
  // gains not saved, and is not taken for that file.
  AudioFragment fragment;
  Failure replaced;
  const bool reopened = CreateNormalizedFragment(destination, fragment, progress, &placed, &replaced);
  if (replaced) return ChangedFileText(ShownName(file, destination), replaced);
  file->RemoveAllFragments(true);
  envelope->Clear();
  if (!reopened) return L"Error occurred during opening normalized data.";
  file->InsertFragment(0, fragment, false);
  file->SetModified(false);
  return std::wstring();
}

std::wstring GainModifier::SaveFragment(AudioFile* file, int start, int length, IProgress* progress) {
  if (file == nullptr) return std::wstring();
  TempFile range(CreateTempFile(WorkPattern(file)));
  if (!range) return std::wstring();
  SaveSettings settings;
  settings.UseTempFile = false;
  settings.WriteTags = false;
  settings.ReopenAfterSave = false;
  settings.CloseCtrlrsOnReopen = false;
  settings.SelStart = start;
  settings.SelLength = length;
  settings.TargetPath = range.Path();
  if (!wxGetApp()->GetAudioSaver()->Save(file, settings, progress)) return std::wstring();
  return range.Release();
}

bool GainModifier::CalculateWavGain(AudioFile* file, int start, int length, WAVGain& gain, double& dB) {
  TempFile range(SaveFragment(file, start, length, nullptr));
  if (!range) return false;
  // The range as the envelope makes it: the estimate is the further gain.
  Multiplicator shifted;
  if (GraphController* graph = file->GetGraphCtrlr(); graph && graph->GetMultiplicator())
    for (const GainFragment& f : graph->GetMultiplicator()->GetFragments())
      shifted.SetGainForFragment(static_cast<int>(std::max<int64_t>(int64_t{f.Start} - start, INT_MIN)), f.Length,
                                 f.StartGain, f.EndGain);
  if (shifted.HasGain() && !gain.ApplyTheGain(range.Path(), &shifted, nullptr).empty()) return false;
  return gain.CalculatePeakHeadroom(range.Path(), dB);
}

bool GainModifier::CalculateGain(AudioFile* file, int start, int length, double& dB) {
  if (start < 0 || file == nullptr || length <= 0) return false;
  std::unique_ptr<IGain> gain = CreateGain(file);
  if (!gain) return false;
  bool estimated = false;
  bool measured = false;  // a peak of the samples themselves, not an estimate
  double estimate = 0.0;
  if (auto* mp3 = dynamic_cast<MP3Gain*>(gain.get()))
    estimated = mp3->CalculateGain(file, start, length, estimate);
  else if (auto* aac = dynamic_cast<AACGain*>(gain.get()))
    estimated = aac->CalculateGain(file, start, length, estimate);
  else if (auto* wav = dynamic_cast<WAVGain*>(gain.get()))
    estimated = measured = CalculateWavGain(file, start, length, *wav, estimate);
  gain.reset();
  // Only an estimate is rounded: on failure the caller's value stays as it was.
  // A measured headroom is never rounded past, or the gain would clip.
  if (estimated) dB = measured ? 1.5 * std::floor(estimate / 1.5) : 1.5 * IGain::StepsForGain(estimate);
  return estimated;
}

std::wstring GainModifier::ProcessRange(AudioFile* file, int start, int length, RangeOperation operation, int dB,
                                        bool autoDetect, IProgress* progress) {
  if (start < 0 || file == nullptr || length <= 0) {
    switch (operation) {
      case RangeOperation::Normalize: return L"Invalid fragment for normalize.";
      case RangeOperation::FadeIn: return L"Invalid fragment for fade in.";
      case RangeOperation::FadeOut: return L"Invalid fragment for fade out.";
    }
  }
  // Until the new fragment's controller owns it, the range file is removed on every exit.
  TempFile range(SaveFragment(file, start, length, progress));
  if (!range || !IsRegularFile(range.Path())) return kSaveFragmentError;
  const std::wstring& tmp = range.Path();

  std::unique_ptr<IGain> gain = CreateGain(file);
  if (!gain) return kUnsupported;
  std::wstring text;
  switch (operation) {
    case RangeOperation::Normalize: text = gain->Normalize(tmp, dB, autoDetect, progress); break;
    case RangeOperation::FadeIn: text = gain->FadeIn(tmp, progress); break;
    case RangeOperation::FadeOut: text = gain->FadeOut(tmp, progress); break;
  }
  gain.reset();
  if (!text.empty()) return text;
  // The AAC gain leaves a range as it is, and its copy is cut by whole
  // access units: putting it back would only shorten the document.
  if (file->GetFileInfo()->FileType == FT_AAC) return std::wstring();

  AudioFragment fragment;
  if (!CreateNormalizedFragment(tmp, fragment, progress))
    return operation == RangeOperation::Normalize ? L"Error occurred during opening normalized data."
                                                  : L"Error occurred during opening processed data.";
  // The registry removes the file when it closes the controller.
  fragment.FragCtrlr->GetFileInfo()->IsTemp = true;
  range.Release();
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

bool GainModifier::ApplyFade(const std::wstring& path, int fadeInMs, int fadeOutMs) {
  if (fadeInMs <= 0 && fadeOutMs <= 0) return true;
  if (!IsRegularFile(path)) return false;
  AudioFragment fragment;
  if (!CreateNormalizedFragment(path, fragment, nullptr)) return false;
  FileCtrlrManager* registry = Registry();
  const FileInfoStruct* info = fragment.FragCtrlr->GetFileInfo();
  const int length = fragment.FragLength;
  std::unique_ptr<IGain> gain = length > 0 ? NewGain(info->FileType) : nullptr;
  // The controller goes back before the file changes, on every path.
  registry->CloseFileCtrlr(fragment.FragCtrlr);
  if (!gain) return false;

  Multiplicator envelope;
  envelope.SetFileDuration(length);
  if (fadeInMs > 0) envelope.SetGainForFragment(0, fadeInMs, -40, 0);
  if (fadeOutMs > 0) envelope.SetGainForFragment(length - fadeOutMs, fadeOutMs, 0, -40);
  return gain->ApplyTheGain(path, &envelope, nullptr).empty();
}
