// The shell's tests run inside one QApplication on Qt's offscreen platform.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>

int main(int argc, char** argv) {
  // Also when CTest lists the tests, outside the tests' environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Without a session's runtime folder Qt makes one in the shared /tmp;
  // the tests' own lies in the build tree.
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    const char* runtime = TEVARO_SCRATCH_DIR "/runtime";
    ::mkdir(TEVARO_SCRATCH_DIR, 0755);
    ::mkdir(runtime, 0700);
    qputenv("XDG_RUNTIME_DIR", runtime);
  }
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
