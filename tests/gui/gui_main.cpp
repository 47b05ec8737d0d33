// The window tests run on the offscreen platform with their own copy of the language files.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "gui/gui_support.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  tallow::test::UsePrivateLanguageFolder();
  return RUN_ALL_TESTS();
}
