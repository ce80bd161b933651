// Renders the speech settings window's two pages into PNG files:
//   speechset_screenshot <software-page.png> <tp-page.png>
// Runs in a temporary installation of its own.
#include <QApplication>
#include <QPixmap>
#include <QTabWidget>

#include <cstdio>
#include <filesystem>

#include "korv/gui/frame.h"
#include "korv/speechset/SpeechSet.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"

// Stores both default configurations, loads them into the form and grabs the window once per tab.
// Exit code 2 means missing arguments, 1 a failed save or image, 0 two written images.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: speechset_screenshot <software-page.png> <tp-page.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  std::filesystem::create_directories(korv::SystemDir());
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = QStringLiteral("テキスト音声変換の設定"),
                                              .instanceName = "", .needsAdmin = false});
  TfmSpeechSet fm;
  try {
    fm.Talk().Save();
    TKorvIPphoneVoiceConfig(inst.Install().string()).Save();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  fm.FormShow();
  fm.resize(620, 560);
  fm.show();
  // Lets pending show and layout events run before the grab.
  QApplication::processEvents();
  bool ok = fm.grab().save(argv[1]);
  fm.stSetting->setCurrentWidget(fm.tsTp);
  QApplication::processEvents();
  // The grab stands first in the condition, so the second picture is attempted even when the first
  // one failed.
  ok = fm.grab().save(argv[2]) && ok;
  return ok ? 0 : 1;
}
