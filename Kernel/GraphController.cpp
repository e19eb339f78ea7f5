/*
 * Keeps a document's view state and gain envelope and owns the undo stack holder; Init stores the
 * view and sets SF_INITIALIZED.
 */
#include "Kernel/GraphController.h"

#include "Kernel/platform/UndoStackHolder.h"

GraphController::GraphController(AudioFile* document)
    : m_pAudioFile(document), m_pUndoManager(new UndoStackHolder()) {}

GraphController::~GraphController() { delete m_pUndoManager; }

void GraphController::Init(IGraphView* view) {
  m_pGraphView = view;
  m_nState |= SF_INITIALIZED;
}

QUndoStack* GraphController::GetUndoManager() const { return m_pUndoManager->Stack(); }
