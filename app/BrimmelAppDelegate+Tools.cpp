// The window's tools: the toolbar, the enabling of the menu commands and
// the toolbar items, and zooming the waveform.
#include <QAction>
#include <QActionEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSlider>
#include <QToolBar>

#include "Kernel/document/AudioFile.h"
#include "app/BrimmelAppDelegate.h"
#include "app/EventHook.h"
#include "app/GainEditing.h"
#include "app/GraphScrollView.h"
#include "app/GraphView.h"
#include "app/ToolbarItems.h"
#include "app/ZoomLogic.h"
#include "ui_BrimmelAppDelegate.h"

// Builds the window's fixed toolbar and ties each menu command's action to its handler, then keeps
// the enabling of those actions and of the toolbar controls in step with the current document, the
// edited mark and the waveform area. Toolbar items are made from identifiers;
// toolbarItemForItemIdentifier wires each one and records the gain slider, gain label and zoom
// control, which validation reads and toolbarDidRemoveItem clears. m_Actions pairs every
// WindowAction with its QAction, and validateUserInterfaceItems walks it through validateAction.
// Zooming doubles or halves the waveform's document width, carries the scroll position across
// through zoomlogic, and redraws. setupTools needs m_pGainEditing to exist already, since creating
// the items hands controls to it.
void BrimmelAppDelegate::setupTools() {
  m_pToolbar = addToolBar(QStringLiteral("Toolbar"));
  m_pToolbar->setObjectName(QStringLiteral("toolbar"));
  m_pToolbar->setMovable(false);
  m_pToolbar->setFloatable(false);
  m_pToolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  m_pToolbar->setIconSize(QSize(32, 32));
  // Hiding the toggle action and turning off the window's context menu removes the usual way to
  // hide the toolbar, since QMainWindow's default context menu lists toolbar toggles.
  m_pToolbar->toggleViewAction()->setVisible(false);
  setContextMenuPolicy(Qt::NoContextMenu);
  // A control's pointer is cleared when its item leaves the toolbar.
  OnEvent(m_pToolbar, QEvent::ActionRemoved,
          [this](QEvent* event) { toolbarDidRemoveItem(static_cast<QActionEvent*>(event)->action()); });
  // The enabling follows the window's edited mark, whichever side changes it.
  OnEvent(this, QEvent::ModifiedChange, [this](QEvent*) { validateUserInterfaceItems(); });
  // Spaces come from MakeToolbarSpace. Any other identifier goes through
  // toolbarItemForItemIdentifier with willBeInserted true, so its control is recorded. An
  // identifier that yields no action is skipped.
  for (const QString& identifier : toolbarid::DefaultItemIdentifiers()) {
    QAction* action = MakeToolbarSpace(identifier, m_pToolbar);
    if (!action) action = toolbarItemForItemIdentifier(identifier, true);
    if (action) m_pToolbar->addAction(action);
  }

  // Each command: its action in the menus and what it does.
  const struct {
    WindowAction command;
    QAction* action;
    // Null only for Quit, which is wired to QWidget::close after the loop.
    void (BrimmelAppDelegate::*slot)();
  } commands[] = {
      {WindowAction::Open, ui->actionOpen, &BrimmelAppDelegate::onOpenFiles},
      {WindowAction::Save, ui->actionSave, &BrimmelAppDelegate::onSave},
      {WindowAction::SaveAs, ui->actionSaveAs, &BrimmelAppDelegate::onSaveAs},
      {WindowAction::ApplyChanges, ui->actionApplyChanges, &BrimmelAppDelegate::onSaveAll},
      {WindowAction::CloseAll, ui->actionCloseAll, &BrimmelAppDelegate::onCloseAll},
      {WindowAction::Quit, ui->actionQuit, nullptr},
      {WindowAction::Undo, ui->actionUndo, &BrimmelAppDelegate::undo},
      {WindowAction::Redo, ui->actionRedo, &BrimmelAppDelegate::redo},
      {WindowAction::Play, ui->actionPlay, &BrimmelAppDelegate::play},
      {WindowAction::AutoDetect, ui->actionAutoDetect, &BrimmelAppDelegate::autoDetect},
      {WindowAction::ZoomIn, ui->actionZoomIn, &BrimmelAppDelegate::zoomIn},
      {WindowAction::ZoomOut, ui->actionZoomOut, &BrimmelAppDelegate::zoomOut},
  };
  // Quit is registered too, so validateAction answers for it like any other command.
  for (const auto& c : commands) {
    m_Actions.emplace_back(c.command, c.action);
    if (c.slot) connect(c.action, &QAction::triggered, this, c.slot);
  }
  connect(ui->actionQuit, &QAction::triggered, this, &QWidget::close);
  // Shortcuts act without the menu being shown, so the enabling is pushed
  // on every change; showing a menu brings it up to date once more.
  for (QMenu* menu : menuBar()->findChildren<QMenu*>())
    connect(menu, &QMenu::aboutToShow, this, &BrimmelAppDelegate::validateUserInterfaceItems);
  // One pass at setup, so shortcuts start out enabled correctly before any menu is opened.
  validateUserInterfaceItems();
}

// The toolbar controls follow this flag, not whether a document is current.
bool BrimmelAppDelegate::graphEnabled() const { return graphView->isViewEnabled(); }

// Toolbar.

QAction* BrimmelAppDelegate::toolbarItemForItemIdentifier(const QString& identifier, bool willBeInserted) {
  const ToolbarItem item = MakeToolbarItem(identifier, m_pToolbar);
  // No action means MakeToolbarItem knows no such identifier.
  if (!item.action) return nullptr;
  // Auto-detect and apply-changes are plain buttons using the same slots as their menu commands;
  // the other items are matched by the type of their control.
  if (identifier == toolbarid::kAutoDetect) {
    connect(item.action, &QAction::triggered, this, &BrimmelAppDelegate::autoDetect);
  } else if (identifier == toolbarid::kApplyChanges) {
    connect(item.action, &QAction::triggered, this, &BrimmelAppDelegate::onSaveAll);
  } else if (auto* slider = qobject_cast<QSlider*>(item.control)) {
    // Only an item about to be inserted hands its slider to GainEditing, so a control made with
    // willBeInserted false is never recorded.
    if (willBeInserted) m_pGainEditing->setGainSlider(slider);
  } else if (auto* zoom = qobject_cast<ZoomControl*>(item.control)) {
    // The click is connected either way, but only an inserted control becomes m_pZoom, which
    // zoom() reads.
    connect(zoom, &ZoomControl::clicked, this, &BrimmelAppDelegate::zoom);
    if (willBeInserted) m_pZoom = zoom;
  } else if (auto* label = qobject_cast<QLabel*>(item.control)) {
    if (willBeInserted) m_pGainEditing->setGainLabel(label);
  }
  // A new control starts with the waveform area's current enabled state.
  if (item.control) item.control->setEnabled(graphEnabled());
  return item.action;
}

// Each call also re-applies the waveform area's state to the recorded controls, whatever the
// identifier. Auto-detect needs a current file, apply-changes needs the window's edited mark, and
// anything else is enabled.
bool BrimmelAppDelegate::validateToolbarItem(const QString& identifier) {
  for (QWidget* control : {static_cast<QWidget*>(m_pGainEditing->gainSlider()),
                           static_cast<QWidget*>(m_pGainEditing->gainLabel()), m_pZoom}) {
    if (control) control->setEnabled(graphEnabled());
  }
  if (identifier == toolbarid::kAutoDetect) return m_pCurrentAudioFile != nullptr;
  if (identifier == toolbarid::kApplyChanges) return isWindowModified();
  return true;
}

// Called from the ActionRemoved hook. The action's objectName is its identifier, so only removing
// the gain level, zoom or gain label item drops the matching recorded pointer.
void BrimmelAppDelegate::toolbarDidRemoveItem(QAction* item) {
  if (!item) return;
  const QString identifier = item->objectName();
  if (identifier == toolbarid::kGainLevel) m_pGainEditing->setGainSlider(nullptr);
  if (identifier == toolbarid::kZoom) m_pZoom = nullptr;
  if (identifier == toolbarid::kGainLabel) m_pGainEditing->setGainLabel(nullptr);
}

// Enabling.

bool BrimmelAppDelegate::validateMenuItem(const QAction* item) const {
  // Linear search by action pointer; an action that is not a registered command stays enabled.
  for (const auto& [command, action] : m_Actions)
    if (action == item) return validateAction(command);
  return true;
}

bool BrimmelAppDelegate::validateAction(WindowAction command) const {
  switch (command) {
    case WindowAction::Undo: return validateUndoItem();
    case WindowAction::Redo: return validateRedoItem();
    case WindowAction::Play:
    case WindowAction::AutoDetect:
    case WindowAction::ZoomIn:
    case WindowAction::ZoomOut:
    // Close All needs a current file, like the playback and zoom commands.
    case WindowAction::CloseAll: return m_pCurrentAudioFile != nullptr;
    case WindowAction::Save:
    // Save and Save As need the current file to have unsaved changes; Apply Changes is enabled
    // when any open file has them.
    case WindowAction::SaveAs: return m_pCurrentAudioFile && m_pCurrentAudioFile->IsModified();
    case WindowAction::ApplyChanges: return hasModifiedFiles();
    case WindowAction::Open:
    case WindowAction::Quit: return true;
  }
  // Reached only for a value outside the listed enumerators.
  return true;
}

// First registered match, or null when the command was never registered.
QAction* BrimmelAppDelegate::action(WindowAction command) const {
  for (const auto& [known, action] : m_Actions)
    if (known == command) return action;
  return nullptr;
}

void BrimmelAppDelegate::validateUserInterfaceItems() {
  // Before the window's parts exist there is nothing to enable.
  if (!m_pGainEditing || !m_pSavingAndClosing) return;
  for (const auto& [command, action] : m_Actions) action->setEnabled(validateAction(command));
  // The menu actions are done even before the toolbar exists.
  if (!m_pToolbar) return;
  for (QAction* action : m_pToolbar->actions()) {
    const QString identifier = action->objectName();
    // Called for every item, so the gain and zoom controls are refreshed as well. The toolbar's
    // apply-changes follows the edited mark, while the menu's Apply Changes follows
    // hasModifiedFiles.
    const bool enabled = validateToolbarItem(identifier);
    // Items that carry a control follow the waveform area instead.
    if (identifier == toolbarid::kAutoDetect || identifier == toolbarid::kApplyChanges) action->setEnabled(enabled);
  }
}

// Zoom.

double BrimmelAppDelegate::currentZoom() const {
  // -1 with no current file; otherwise zoomlogic derives the zoom from the file's length and the
  // document width.
  if (!m_pCurrentAudioFile) return -1.0;
  return zoomlogic::CurrentZoom(m_pCurrentAudioFile->GetFileInfo()->Length, graphView->documentWidth());
}

void BrimmelAppDelegate::zoom() {
  // m_pZoom is null once its item has left the toolbar.
  const auto* control = qobject_cast<const ZoomControl*>(m_pZoom);
  if (!control) return;
  // Segment 0 zooms in and segment 1 zooms out; any other selection does nothing.
  if (control->selectedSegment() == 0) zoomIn();
  if (control->selectedSegment() == 1) zoomOut();
}

void BrimmelAppDelegate::zoomIn() {
  // A factor of 2 doubles the document width, for example from 1000 to 2000 pixels.
  if (zoomlogic::CanZoomIn(currentZoom())) rescaleGraph(2.0);
}

void BrimmelAppDelegate::zoomOut() {
  if (zoomlogic::CanZoomOut(currentZoom())) rescaleGraph(0.5);
}

void BrimmelAppDelegate::rescaleGraph(double factor) {
  // Taken before the width changes, so ScrollAfterZoom can map the old view onto the rescaled
  // document.
  const QRectF visible = m_pGraphScrollView->documentVisibleRect();
  graphView->setDocumentWidth(graphView->documentWidth() * factor);
  // Laying out first makes documentRect report the new width.
  m_pGraphScrollView->tile();
  const QRectF document = m_pGraphScrollView->documentRect();
  m_pGraphScrollView->scrollToPoint(zoomlogic::ScrollAfterZoom(factor, visible, document.width()));
  // Recomputes the drawn columns for the new width, then lays out again around them.
  prepareDataForDrawing();
  m_pGraphScrollView->tile();
}
