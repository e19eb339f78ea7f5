/*
 * Keeps a document's undo and redo history as whole fragment-list snapshots. AddUndo stores the
 * list as it was before an edit and empties the redo stack. Undo and Redo pop the top group from
 * one stack, push the document's current list onto the other stack under the same group, and
 * rebuild the document from the popped snapshot. Whenever a snapshot is dropped, each of its
 * controllers that neither the document nor any remaining snapshot uses is closed through the
 * document's registry.
 */
#include "Kernel/document/UndoManager.h"

#include <algorithm>
#include <cstdint>
#include <list>

#include "Kernel/document/AudioFile.h"
#include "Kernel/document/FileCtrlrManager.h"

namespace {

bool StackRefersTo(const std::vector<UndoCommand>& stack, const IFormatController* ctrlr) {
  for (const UndoCommand& c : stack)
    for (const AudioFragment& f : c.Fragments)
      if (f.FragCtrlr == ctrlr) return true;
  return false;
}

}  // namespace

UndoManager::UndoManager(AudioFile* document) : m_pAudioFile(document) {}

UndoManager::~UndoManager() {
  ClearUndoStack();
  ClearRedoStack();
}

void UndoManager::AddUndo(UndoCommand& command) {
  ClearRedoStack();
  // The undo stack never holds more than kMaxUndo (20) commands. The oldest is taken off before
  // its controllers are checked, so its own references do not keep them open.
  while (m_UndoStack.size() >= kMaxUndo) {
    UndoCommand oldest = m_UndoStack.front();
    m_UndoStack.erase(m_UndoStack.begin());
    if (oldest.Type == 0) RemoveRemovePasteCommand(oldest);
  }
  // Outside glue mode each command gets a new id. Example: with the counter at 5, after
  // StartGlueUndo two adds both get 5, and EndGlueUndo then moves the counter to 6.
  command.GroupId = m_nGlueCounter;
  if (!m_bGlueMode) ++m_nGlueCounter;
  m_UndoStack.push_back(command);
}

void UndoManager::StartGlueUndo() { m_bGlueMode = true; }

void UndoManager::EndGlueUndo() {
  // The counter advances only when glue was on, so a stray EndGlueUndo does not skip an id.
  if (m_bGlueMode) ++m_nGlueCounter;
  m_bGlueMode = false;
}

std::wstring UndoManager::GetUndoDescription() const {
  return m_UndoStack.empty() ? std::wstring() : m_UndoStack.back().Description;
}

std::wstring UndoManager::GetRedoDescription() const {
  return m_RedoStack.empty() ? std::wstring() : m_RedoStack.back().Description;
}

int UndoManager::Undo() { return Step(m_UndoStack, m_RedoStack); }

int UndoManager::Redo() { return Step(m_RedoStack, m_UndoStack); }

int UndoManager::Step(std::vector<UndoCommand>& from, std::vector<UndoCommand>& onto) {
  if (from.empty() || !m_pAudioFile) return -1;
  const int group = from.back().GroupId;
  int result = -1;
  // Pops every command that shares the top's group, newest first, and returns the cursor from the
  // last restore, which is the oldest. Because each replaced list is pushed in turn, the other
  // stack replays the group in the right order.
  while (!from.empty() && from.back().GroupId == group) {
    UndoCommand command = from.back();
    from.pop_back();
    result = command.Type == 0 ? Restore(command, onto) : -1;
  }
  return result;
}

int UndoManager::Restore(const UndoCommand& command, std::vector<UndoCommand>& onto) {
  UndoCommand replaced;
  replaced.Type = 0;
  replaced.Fragments = m_pAudioFile->GetAudioFragments();
  replaced.Description = command.Description;
  replaced.GroupId = command.GroupId;
  onto.push_back(replaced);
  // The cursor is computed before the document changes, from its current list towards the
  // snapshot.
  int pos = CalculateCursorPos(replaced.Fragments, command.Fragments);
  // The replaced list is on `onto`, which keeps its controllers registered.
  m_pAudioFile->RemoveAllFragments(false);
  for (const AudioFragment& f : command.Fragments)
    m_pAudioFile->AddFragment(f.FragCtrlr, f.FragStart, f.FragLength, false);
  return pos;
}

int UndoManager::CalculateCursorPos(const std::vector<AudioFragment>& current,
                                    const std::vector<AudioFragment>& target) {
  int64_t tail = 0;
  // Counts the common tail from the ends of both lists. Identical fragments count whole, and at
  // the first pair with the same controller and the same end, the shorter one counts. Example:
  // current [X 0+100, Y 0+50], target [X 0+100, Z 0+30, Y 0+50] gives a tail of 50 from Y; X and Z
  // then differ, so the result is 180 - 50 = 130, the end of Z.
  size_t i = current.size(), j = target.size();
  while (i > 0 && j > 0) {
    const AudioFragment& a = current[i - 1];
    const AudioFragment& b = target[j - 1];
    if (a.FragCtrlr != b.FragCtrlr) break;
    if (a.FragStart == b.FragStart && a.FragLength == b.FragLength) {
      tail += b.FragLength;
      --i;
      --j;
      continue;
    }
    // The ends are summed in 64 bits so that start plus length cannot overflow int.
    if (int64_t{a.FragStart} + a.FragLength == int64_t{b.FragStart} + b.FragLength)
      tail += b.FragStart < a.FragStart ? a.FragLength : b.FragLength;
    break;
  }
  int64_t total = 0;
  for (const AudioFragment& f : target) total += f.FragLength;
  return static_cast<int>(total - tail);
}

void UndoManager::RemoveCommand(const UndoCommand& command) {
  if (command.Type == 0) RemoveRemovePasteCommand(command);
}

void UndoManager::RemoveRemovePasteCommand(const UndoCommand& command) { CloseUnUsedCtlrs(command.Fragments); }

void UndoManager::CloseUnUsedCtlrs(std::vector<AudioFragment> fragments) {
  if (!m_pAudioFile) return;
  std::list<IFormatController*> used = m_pAudioFile->GetUsedCtrlrs();
  std::list<IFormatController*> release;
  for (const AudioFragment& f : fragments) {
    IFormatController* c = f.FragCtrlr;
    // Each controller is closed at most once, and only when neither the document nor any command
    // still on a stack holds it. A command that is still on a stack therefore keeps its own
    // controllers.
    if (!c || std::find(used.begin(), used.end(), c) != used.end()) continue;
    if (StackRefersTo(m_UndoStack, c) || StackRefersTo(m_RedoStack, c)) continue;
    if (std::find(release.begin(), release.end(), c) == release.end()) release.push_back(c);
  }
  FileCtrlrManager* registry = m_pAudioFile->GetFileCtrlrManager();
  if (!registry) return;
  for (IFormatController* c : release) registry->CloseFileCtrlr(c);
}

void UndoManager::Clear(std::vector<UndoCommand>& stack) {
  while (!stack.empty()) {
    UndoCommand oldest = stack.front();
    // The command is removed before its controllers are checked. The commands still on the stack
    // keep shared controllers open until they are removed too.
    stack.erase(stack.begin());
    if (oldest.Type == 0) RemoveRemovePasteCommand(oldest);
  }
}

void UndoManager::ClearUndoStack() { Clear(m_UndoStack); }

void UndoManager::ClearRedoStack() { Clear(m_RedoStack); }

bool UndoManager::RefersTo(const IFormatController* ctrlr) const {
  return StackRefersTo(m_UndoStack, ctrlr) || StackRefersTo(m_RedoStack, ctrlr);
}
