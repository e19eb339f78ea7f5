// The window's images, compiled into the shell's library.
#pragma once

// Makes them reachable under ":/images/"; later calls do nothing.
void InitShellResources();
