// The least of the editing side that the document side calls: no gain
// slider and no cursor timer yet, so selecting and playing change nothing
// beyond the view itself.
#include "app/BrimmelAppDelegate.h"
#include "app/GraphView.h"

bool BrimmelAppDelegate::graphEnabled() const { return graphView->isViewEnabled(); }

void BrimmelAppDelegate::stopPlay() { m_AudioPlayer.Stop(); }

void BrimmelAppDelegate::selectionChanged() {}

void BrimmelAppDelegate::cursorPosChanged() {}
