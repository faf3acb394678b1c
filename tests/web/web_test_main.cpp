#include <gtest/gtest.h>

#include <QGuiApplication>

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);  // a report is measured in its fonts
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
