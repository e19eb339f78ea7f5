#include <QApplication>

#include "app/BrimmelAppDelegate.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tevaro"));
  BrimmelAppDelegate window;
  window.installMessageAlerts();
  window.show();
  return application.exec();
}
