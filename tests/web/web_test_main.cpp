#include <gtest/gtest.h>

#include <QGuiApplication>

int main(int argc, char* argv[]) {
  // A report is measured in its fonts, off screen: also when ctest only lists the tests.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
