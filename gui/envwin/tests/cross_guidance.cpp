// A guidance message edited in the settings window is what the IP
// telephone service's own loader reads from the file afterwards.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>

#include "envwin_test_support.h"
#include "forms_test_support.h"
#include "ipphonesvc/guidance.h"
#include "korv/codec.h"
#include "korv/envwin/guideedit.h"

namespace {

using envwintest::EnvDlgTest;
using envwintest::WhenShown;
namespace fs = std::filesystem;

// The service's own loader reads a guidance file twice, before and after the settings window
// replaces its message, so the test covers both programs' view of the same bytes. The file starts
// in code page 932, while the strings compared are UTF-8. The edit dialog's OK changes the message
// first, and then the window's btnA is pressed before the second load.
TEST_F(EnvDlgTest, TheIpTelephoneServiceReadsTheMessageSavedHere) {
  const fs::path dir = Install() / "data" / "SCRIPT" / "IpTelScript" / "guidance";
  fs::create_directories(dir);
  const fs::path file = dir / "ip_notice.txt";
  korv::test::WriteFileBytes(file, korv::codec::TextToCp932("#説明\r\n$通知\r\n古い案内\r\n"));
  int error = 0;
  auto before = korv::ipphone::LoadGuidanceItem(file.string(), 1, &error);
  ASSERT_NE(before, nullptr) << error;
  EXPECT_EQ(before->text, "古い案内\r\n");

  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  w->Pages()->tabBar()->setCurrentIndex(static_cast<int>(EnvPage::GuidanceIP));
  ASSERT_EQ(w->lvIPGuideList->topLevelItemCount(), 1);
  w->lvIPGuideList->topLevelItem(0)->setSelected(true);
  // Armed before the click below, because a modal dialog keeps that click from returning; the
  // timer acts from inside the dialog's event loop.
  WhenShown<TfmGuideEdit>([](TfmGuideEdit* d) {
    d->redtEditMsg->setPlainText(QString::fromUtf8("ただいま障害が発生しています。\n確認してください。"));
    d->btnOk->click();
  });
  w->btnEditGuideIP->click();
  formstest::BoxAnswerer boxes;
  w->btnA->click();
  EXPECT_TRUE(boxes.seen.empty());

  auto after = korv::ipphone::LoadGuidanceItem(file.string(), 1, &error);
  ASSERT_NE(after, nullptr) << error;
  EXPECT_TRUE(after->hasText);
  // The editor was given one bare line feed and no final one, yet the loader gets CRLF after both
  // lines.
  EXPECT_EQ(after->text, "ただいま障害が発生しています。\r\n確認してください。\r\n");
}

}  // namespace
