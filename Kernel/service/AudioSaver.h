// The document writer: a document's fragments, in order, each written by its
// own source controller, behind a header (44 bytes of WAV header filled in
// at the end, or an MP3 Xing frame with a seek table), straight to a path or
// through a temporary file that then replaces the document's file. A range
// of a document is written through a temporary document:
//   SaveSettings range;
//   range.UseTempFile = range.WriteTags = range.ReopenAfterSave = range.CloseCtrlrsOnReopen = false;
//   range.SelStart = 1000; range.SelLength = 500; range.TargetPath = path;
//   bool written = wxGetApp()->GetAudioSaver()->Save(doc, range, nullptr);
// The writer never writes over the file of an open document or of one of the
// document's own sources.
#pragma once

#include <list>
#include <map>
#include <string>
#include <vector>

#include <boost/filesystem/fstream.hpp>

#include "Kernel/document/AudioTypes.h"

class AudioFile;
struct FileIdentity;

struct SaveSettings {
  bool UseTempFile = true;
  bool WriteTags = true;
  bool ReopenAfterSave = true;
  bool CloseCtrlrsOnReopen = true;
  int SelStart = -1;        // ms of the document; -1 for the whole document
  int SelLength = -1;       // ms; -1 for the whole document
  std::wstring TargetPath;  // a range's output; empty for the document's FilePath
};

class AudioSaver {
 public:
  AudioSaver() = default;
  ~AudioSaver() = default;
  AudioSaver(const AudioSaver&) = delete;
  AudioSaver& operator=(const AudioSaver&) = delete;

  // A range save when SelStart >= 0 and SelLength > 0, else the whole document.
  bool Save(AudioFile* file, const SaveSettings& settings, IProgress* progress);
  bool Save(AudioFile* file, bool useTemp, bool writeTags, bool reopen, bool closeCtrlrs, IProgress* progress);
  // AAC documents: the output is written whole at the document's FilePath.
  bool SaveAAC(AudioFile* file, IProgress* progress);

  bool ReservHeaderSize(AudioFile* file);
  bool HasVBRFile(AudioFile* file);
  bool CreateHeader(AudioFile* file, const FileInfoStruct& result);
  // ID3v1 and ID3v2 text tags of an MP3 document into the file being written.
  bool SaveTags(AudioFile* file);
  // Empties the document and continues it on its FilePath as one fragment:
  // the file `placed` when given (the one a save renamed there), else the
  // file there as it stands. False, the document as it was, when the file
  // does not open or is no longer `placed` once it is read.
  bool ReOpenFile(AudioFile* file, bool closeCtrlrs, IProgress* progress, const FileIdentity* placed = nullptr);
  // Closes the output and removes a partial output file.
  void ClearWithMessage(const std::wstring& message);
  // The smallest fragment start s with pos <= s < limit, or limit.
  int FindNearestFragment(int pos, const std::vector<AudioFragment>& fragments, int limit);

  const std::wstring& GetTargetPath() const { return m_sTargetPath; }

 private:
  // The output path is the file of another open document or of a source of `file`.
  bool OutputInUse(AudioFile* file, const std::wstring& path, bool checkSources) const;

  std::wstring m_sTargetPath;
  boost::filesystem::fstream m_File;
};

// The Xing frame over a document's MP3 fragments, in the stream's version,
// rate and channel mode; nothing is written (and true returned) when the
// sources differ in version or rate, so no one header fits them.
bool CreateXing(boost::filesystem::fstream& out, std::vector<AudioFragment>& fragments);
bool CalculateSizeAndFramesCount(std::vector<AudioFragment>& fragments, int& bytes, int& frames);
// Byte offset of frame `frame` of the output behind the Xing frame; -1 on failure.
int GetFrameOffset(std::vector<AudioFragment>& fragments, int frame);
bool FillSeekTable(std::vector<AudioFragment>& fragments, int bytes, int frames, char* table);
// Writes the 417-byte MPEG-1, 44100 Hz stereo frame at the stream's position.
bool CreateXing(boost::filesystem::fstream& out, int bytes, int frames, const char* table);

// The same over whole source files.
bool CreateXing(boost::filesystem::fstream& out, std::list<IFormatController*>& ctrlrs);
int CalculateSize(std::list<IFormatController*>& ctrlrs);
int CalculateFramesCount(std::list<IFormatController*>& ctrlrs);
int GetFrameOffset(std::list<IFormatController*>& ctrlrs, int frame);
void FillSeekTable(std::list<IFormatController*>& ctrlrs, int bytes, int frames, char* table);
