/*
 * Owns one heap QUndoStack for the holder's lifetime and deletes it with the holder.
 */
#include "platform/UndoStackHolder.h"

#include <QUndoStack>

UndoStackHolder::UndoStackHolder() : m_pStack(new QUndoStack()) {}

UndoStackHolder::~UndoStackHolder() { delete m_pStack; }
