#include <QApplication>

#include "app/BrimmelAppDelegate.h"
#include "base/TempFiles.h"

int main(int argc, char** argv) {
  RemoveStaleTempDirectories();  // what a crashed run left in the temporary directory
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tevaro"));
  BrimmelAppDelegate window;
  window.installMessageAlerts();
  window.show();
  return application.exec();
}
