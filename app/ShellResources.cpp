/*
 * Registers the compiled images once, through a function-local static initializer.
 */
#include "app/ShellResources.h"

#include <QtGlobal>

void InitShellResources() {
  static const bool done = [] {
    Q_INIT_RESOURCE(tevaro);
    return true;
  }();
  (void)done;
}
