// A document's kernel undo stack: snapshots of its fragment list taken
// before a cut or a paste. Snapshots keep their controllers registered
// until they are dropped.
#pragma once

#include <string>
#include <vector>

#include "Kernel/document/AudioTypes.h"

class AudioFile;

struct UndoCommand {
  int Type = 0;  // 0: fragment-list snapshot, the only kind made
  std::vector<AudioFragment> Fragments;
  std::wstring Description;  // "Paste" or "Remove"
  int GroupId = -1;          // given when the command is added
};

class UndoManager {
 public:
  static constexpr size_t kMaxUndo = 20;

  explicit UndoManager(AudioFile* document);
  ~UndoManager();
  UndoManager(const UndoManager&) = delete;
  UndoManager& operator=(const UndoManager&) = delete;

  void AddUndo(UndoCommand& command);
  // Commands added between these two share one group and undo together.
  void StartGlueUndo();
  void EndGlueUndo();
  bool HasUndo() const { return !m_UndoStack.empty(); }
  bool HasRedo() const { return !m_RedoStack.empty(); }
  std::wstring GetUndoDescription() const;
  std::wstring GetRedoDescription() const;
  // Undo or redo the top group; the cursor position afterwards, or -1.
  int Undo();
  int Redo();
  void ClearUndoStack();
  void ClearRedoStack();
  void RemoveCommand(const UndoCommand& command);
  // Where the cursor goes when the document changes from `current` to `target`.
  static int CalculateCursorPos(const std::vector<AudioFragment>& current, const std::vector<AudioFragment>& target);

  // Whether a command on either stack refers to `ctrlr`.
  bool RefersTo(const IFormatController* ctrlr) const;

 private:
  int Step(std::vector<UndoCommand>& from, std::vector<UndoCommand>& onto);
  int Restore(const UndoCommand& command, std::vector<UndoCommand>& onto);
  void RemoveRemovePasteCommand(const UndoCommand& command);
  void CloseUnUsedCtlrs(std::vector<AudioFragment> fragments);
  void Clear(std::vector<UndoCommand>& stack);

  AudioFile* m_pAudioFile;
  std::vector<UndoCommand> m_UndoStack;  // oldest first
  std::vector<UndoCommand> m_RedoStack;  // oldest first
  int m_nGlueCounter = 0;
  bool m_bGlueMode = false;
};
