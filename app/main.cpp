#include <QApplication>

#include "app/BrimmelAppDelegate.h"
#include "base/TempFiles.h"

int main(int argc, char** argv) {
  RemoveStaleTempDirectories();  // what a crashed run left in the temporary directory
  QApplication application(argc, argv);
  // The program's settings live in ~/.config/Tevaro/Tevaro.conf.
  QApplication::setOrganizationName(QStringLiteral("Tevaro"));
  QApplication::setApplicationName(QStringLiteral("Tevaro"));
  BrimmelAppDelegate window;
  window.installMessageAlerts();
  window.show();
  return application.exec();
}
