// The application object's fragment editing: the clip slot, inserting runs
// of other sources, and new files from ranges and from joined documents.
#include <algorithm>
#include <climits>

#include "Kernel/document/AudioFile.h"
#include "Kernel/format/ControllerFactory.h"
#include "Kernel/format/IFormatController.h"
#include "Kernel/document/VrellApp.h"
#include "platform/TextUtils.h"
#include "base/Paths.h"
#include "base/TempFiles.h"

namespace {

const wchar_t kCannotPaste[] = L"Unable to paste data from the clipboard.";
const wchar_t kInvalidInsert[] = L"Unable to insert fragmnent to the file. Invalid parameters.";

// Why `source` cannot go into `document`; "" when it fits.
std::wstring Misfit(const FileInfoStruct& source, const FileInfoStruct& document) {
  if (source.FileType != document.FileType)
    return source.FileType == FT_MP3 ? L"Unable to paste MP3 data to WAV file."
                                     : L"Unable to paste WAV data to MP3 file.";
  if (source.FileType == FT_MP3 &&
      (source.MPEGVersionNum != document.MPEGVersionNum || source.MPEGLayer != document.MPEGLayer))
    return L"Unable to paste MPEG " + source.MPEGVersion + L" Layer " + std::to_wstring(source.MPEGLayer) +
           L" data to MPEG " + document.MPEGVersion + L" Layer " + std::to_wstring(document.MPEGLayer) + L" file.";
  return std::wstring();
}

// Why `source` cannot follow `first` in one MP3 stream; "" when it can.
// Beyond what a paste checks, a stream keeps one rate and one channel
// count: players time a stream that changes them wrongly.
std::wstring JoinMisfit(const FileInfoStruct& source, const FileInfoStruct& first) {
  std::wstring misfit = Misfit(source, first);
  if (!misfit.empty() || source.FileType != FT_MP3) return misfit;
  if (source.SampleRate != first.SampleRate)
    return L"Unable to join " + std::to_wstring(source.SampleRate) + L" Hz data to " +
           std::to_wstring(first.SampleRate) + L" Hz file.";
  if (source.ChannelCount != first.ChannelCount)
    return L"Unable to join " + std::to_wstring(source.ChannelCount) + L"-channel data to " +
           std::to_wstring(first.ChannelCount) + L"-channel file.";
  return std::wstring();
}

// Whether AudioFile::InsertFragment puts a fragment at `pos`: at the end for
// a position outside the document's length, else inside the fragment there.
bool TakesFragmentAt(const AudioFile& doc, int pos) {
  if (pos < 0 || int64_t{pos} >= int64_t{doc.GetFileInfo()->Length}) return true;
  int64_t held = 0;
  for (const AudioFragment& f : doc.GetAudioFragments()) held += f.FragLength;
  return pos < held;
}

int LengthOf(IFormatController* ctrlr) {
  return static_cast<int>(std::min<uint32_t>(ctrlr->GetFileInfo()->Length, INT_MAX));
}

}  // namespace

bool VrellApp::CopyFragment(AudioFile* doc, int start, int length) {
  // A negative value would make the writer's range save a whole save.
  if (!doc || start < 0 || length < 0) return false;
  const int64_t docLength = doc->GetFileInfo()->Length;
  if (start > docLength) return false;
  if (length == 0 || start == docLength) return true;
  // The clip keeps the document's extension: the registry tells its kind as it told the document's.
  TempFile clip(CreateTempFile(TempPatternLike(L"ZQC%%%%%%%%", doc->GetFileInfo()->FilePath)));
  if (!clip) return false;
  SaveSettings range;
  range.UseTempFile = range.WriteTags = range.ReopenAfterSave = range.CloseCtrlrsOnReopen = false;
  range.SelStart = start;
  range.SelLength = length;
  range.TargetPath = clip.Path();
  if (!m_AudioSaver.Save(doc, range, nullptr)) return false;
  m_ClipBoard.Push(clip.Release());
  return true;
}

std::wstring VrellApp::PasteFragment(AudioFile* doc, int pos, int& newPos) {
  if (!doc || !m_ClipBoard.CanPop()) return kCannotPaste;
  TempFile copy(m_ClipBoard.Pop());
  if (!copy) return kCannotPaste;
  ControllerLease clip(&m_FileCtrlrManager, m_FileCtrlrManager.CreateFileCtrlr(copy.Path(), nullptr));
  if (!clip) return kCannotPaste;
  const std::wstring misfit = Misfit(*clip->GetFileInfo(), *doc->GetFileInfo());
  if (!misfit.empty()) return misfit;  // the lease closes the clip's controller, the copy goes

  const int64_t oldLength = doc->GetFileInfo()->Length;
  const int clipLength = LengthOf(clip.get());
  // A paste that would insert nothing fails, and the clip goes back with its copy.
  if (clipLength <= 0 || !TakesFragmentAt(*doc, pos)) return kCannotPaste;
  clip->SetTemp(true);  // the controller removes the copy when it is closed
  copy.Release();
  doc->InsertFragment(pos, clip.Release(), 0, clipLength, true);
  const int64_t at = pos < 0 || pos >= oldLength ? oldLength : pos;
  newPos = static_cast<int>(std::min<int64_t>(at + clipLength, INT_MAX));
  return std::wstring();
}

std::wstring VrellApp::InsertFragment(AudioFile* doc, int pos, const AudioFragment& fragment) {
  if (!doc || pos < 0 || !fragment.FragCtrlr || fragment.FragStart < 0 || fragment.FragLength <= 0)
    return kInvalidInsert;
  const std::wstring misfit = Misfit(*fragment.FragCtrlr->GetFileInfo(), *doc->GetFileInfo());
  if (!misfit.empty()) return misfit;
  doc->InsertFragment(pos, fragment.FragCtrlr, fragment.FragStart, fragment.FragLength, true);
  return std::wstring();
}

bool VrellApp::OutputPathFree(const std::wstring& path, const AudioFile* writer) const {
  if (path.empty() || m_AudioFileManager.GetAudioFileByPath(path, writer)) return false;
  for (int i = 0, n = m_AudioFileManager.GetFilesCount(); i < n; ++i)
    for (IFormatController* source : m_AudioFileManager.GetAudioFileByIndex(static_cast<unsigned>(i))->GetUsedCtrlrs())
      if (SameFile(path, source->GetFileInfo()->FilePath)) return false;
  return !m_FileCtrlrManager.GetCtrlrOfFile(path);
}

bool VrellApp::WriteNewFile(const std::vector<AudioFragment>& pieces, const FileInfoStruct* tags,
                            const std::wstring& outPath, IProgress* progress) {
  if (pieces.empty() || !OutputPathFree(outPath)) return false;
  // Written whole into a new file, then put in the output's place.
  TempFile work(CreateTempFile(L"ZQSP%%%%%%%%.tmp"));
  if (!work) return false;
  AudioFile* doc = m_AudioFileManager.CreateAudioFile(work.Path());
  if (!doc) return false;
  for (const AudioFragment& piece : pieces) doc->AddFragment(piece.FragCtrlr, piece.FragStart, piece.FragLength, false);
  if (tags) doc->SetTags(*tags);
  const ZQFileType kind = doc->GetFileInfo()->FileType;
  const bool saved = m_AudioSaver.Save(doc, false, true, false, false, progress);
  // The controllers stay with the documents they came from.
  doc->RemoveAllFragments(false);
  m_AudioFileManager.CloseAudioFile(doc);
  std::vector<IFormatController*> sources;
  for (const AudioFragment& piece : pieces) sources.push_back(piece.FragCtrlr);
  auto unchanged = [&] { return !m_FileCtrlrManager.ChangedSource(sources); };
  if (!saved || !OpensAs(work.Path(), kind) || !MoveFileOver(work.Path(), outPath, unchanged)) return false;
  work.Release();
  return true;
}

bool VrellApp::CreateAudioFileFromFragment(AudioFile* doc, int start, int length, const std::wstring& outPath,
                                           IProgress* progress) {
  if (!doc) return false;
  return WriteNewFile(doc->GetFragmentsOfSelection(start, length), doc->GetFileInfo(), outPath, progress);
}

bool VrellApp::JoinAudioFiles(const std::list<AudioFile*>& documents, const std::wstring& outPath,
                              IProgress* progress, std::wstring* refusal) {
  std::vector<AudioFragment> pieces;
  for (AudioFile* doc : documents) {
    if (!doc) continue;
    for (const AudioFragment& f : doc->GetAudioFragments())
      if (f.FragCtrlr && f.FragStart >= 0 && f.FragLength > 0) pieces.push_back(f);
  }
  // Every piece must continue the first one's stream; nothing is created otherwise.
  for (const AudioFragment& piece : pieces) {
    const std::wstring misfit = JoinMisfit(*piece.FragCtrlr->GetFileInfo(), *pieces.front().FragCtrlr->GetFileInfo());
    if (misfit.empty()) continue;
    if (refusal) *refusal = misfit;
    return false;
  }
  // The new file's tags are those it takes from its first piece's source.
  return WriteNewFile(pieces, nullptr, outPath, progress);
}

bool VrellApp::SaveFile(AudioFile* doc, IProgress* progress) {
  return m_AudioSaver.Save(doc, SaveSettings(), progress);
}

ZQFileType VrellApp::DetectFileTypeByExt(const std::wstring& path) {
  if (WStrIEquals(FromFsPath(ToFsPath(path).extension()), L".cue")) return FT_CUE;
  return FileCtrlrManager::DetectFileTypeByExt(path);
}
