// The platform undo manager of one document, for the shell's gain steps:
// a QUndoStack, made and deleted here so that the kernel needs no Qt header.
#pragma once

class QUndoStack;

class UndoStackHolder {
 public:
  UndoStackHolder();
  ~UndoStackHolder();
  UndoStackHolder(const UndoStackHolder&) = delete;
  UndoStackHolder& operator=(const UndoStackHolder&) = delete;

  QUndoStack* Stack() const { return m_pStack; }

 private:
  QUndoStack* m_pStack;
};
