// One QApplication for all form tests, on the offscreen platform unless the
// environment names another.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName("Korvane Test");
  if (QFontDatabase::families().contains("Noto Sans CJK JP")) {
    QFont f("Noto Sans CJK JP");
    f.setPointSize(9);
    QApplication::setFont(f);
  }
  return RUN_ALL_TESTS();
}
