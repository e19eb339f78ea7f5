// One open document: an ordered list of runs of source files, its own file
// information, a modified flag, its id, its view state (GraphController,
// owned by the document list) and its kernel undo stack (owned).
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Kernel/document/AudioTypes.h"

class FileCtrlrManager;
class GraphController;
class UndoManager;

class AudioFile {
 public:
  // `registry` receives the controllers the document gives back; none for a
  // document whose controllers belong to nobody.
  AudioFile(int id, const std::wstring& filePath, const std::wstring& fileName, FileCtrlrManager* registry = nullptr);
  // Empties the undo stacks first, then gives every controller back.
  ~AudioFile();
  AudioFile(const AudioFile&) = delete;
  AudioFile& operator=(const AudioFile&) = delete;

  void Init(GraphController* graphCtrlr) { m_pGraphCtrlr = graphCtrlr; }
  GraphController* GetGraphCtrlr() const { return m_pGraphCtrlr; }
  FileInfoStruct* GetFileInfo() { return &m_FileInfo; }
  const FileInfoStruct* GetFileInfo() const { return &m_FileInfo; }
  int GetID() const { return m_nID; }
  bool IsModified() const { return m_bModified; }
  void SetModified(bool modified) { m_bModified = modified; }
  UndoManager* GetUndoManager() const { return m_pUndoManager.get(); }
  FileCtrlrManager* GetFileCtrlrManager() const { return m_pRegistry; }
  void SetRealFilePath(const std::wstring& path) { m_FileInfo.RealFilePath = path; }
  void SetFileName(const std::wstring& name) { m_FileInfo.FileName = name; }
  void SetFilePath(const std::wstring& path) { m_FileInfo.FilePath = path; }
  int GetFragmentsCount() const { return static_cast<int>(m_Fragments.size()); }
  std::vector<AudioFragment> GetAudioFragments() const { return m_Fragments; }

  // Inserts a run of `ctrlr`'s source at document position `pos`; a position
  // outside the document appends.
  void InsertFragment(int pos, IFormatController* ctrlr, int start, int length, bool addUndo);
  void InsertFragment(int pos, AudioFragment fragment, bool addUndo);
  void AddFragment(IFormatController* ctrlr, int start, int length, bool addUndo);
  // Cuts [pos, pos + length) out of the document.
  void RemoveFragment(int pos, int length, bool addUndo);
  void RemoveFragment(int index);
  void RemoveAllFragments(bool closeCtrlrs);

  // The distinct controllers of the fragments, in order of first use.
  std::list<IFormatController*> GetUsedCtrlrs() const;
  bool AllFragmentsHasOneFormat() const;
  // The runs of a document range, clipped to the document.
  std::vector<AudioFragment> GetFragmentsOfSelection(int start, int length) const;
  // Appends `count` waveform columns of [from, to) to `out`, each fragment
  // getting its share of the columns.
  bool GetDrawData(int from, int to, std::list<GraphSample>& out, int count, double msPerPixel);
  bool GetResultFileInfo(FileInfoStruct& info);
  bool GetResultWAVFileInfo(FileInfoStruct& info);
  // Bytes a fragment occupies in its source (MP3 and WAV; 0 otherwise).
  int CalculateFragmentSize(const AudioFragment& fragment) const;
  void RecalcFileInfo();
  void SetTags(const FileInfoStruct& tags);
  // Records the current fragment list on the kernel undo stack.
  void AddRemovePasteFragmentUndo(std::wstring description);
  bool SaveFilePart(int start, int end, std::wstring path, IProgress* progress);

 private:
  void GiveBack(IFormatController* ctrlr);

  GraphController* m_pGraphCtrlr = nullptr;
  int m_nID;
  FileInfoStruct m_FileInfo;
  std::vector<AudioFragment> m_Fragments;
  bool m_bModified = false;
  std::unique_ptr<UndoManager> m_pUndoManager;
  FileCtrlrManager* m_pRegistry;
};

// Bytes of the MP3 frames that a run of source time covers: from the header
// of the frame the run starts in to the header of the frame it ends in.
int Mp3RunSize(double frameDuration, int start, int length, int framesCount,
               const std::function<int(int)>& framePointer);
// Bytes of the sample frames that a run of source time covers in WAV data.
int WavRunSize(const FileInfoStruct& source, int start, int length);
