// The window's menu commands, named once: the window finds each one's
// QAction and its enabling rule by this name.
#pragma once

enum class WindowAction {
  Open,
  Save,
  SaveAs,
  ApplyChanges,
  CloseAll,
  Quit,
  Undo,
  Redo,
  Play,
  AutoDetect,
  ZoomIn,
  ZoomOut,
};
