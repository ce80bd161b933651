// Records that the real line daemon's mail worker stored while sending a
// net mail with confirmation to a real SMTP sink, listed by the viewer with
// their column texts and the recipient's description.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>

#include <filesystem>

#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/mailconfview/MainForm.h"
#include "korvdat.h"
#include "korvuser.h"
#include "korvuserops.h"
#include "mail_fixture.h"
#include "mailconflib.h"

namespace ldtest {
namespace {

namespace fs = std::filesystem;
using korv::mailconfview::TfmMain;

class ViewerRoad : public MailTest {
 protected:
  void SetUp() override {
    MailTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    home_ = Install().parent_path() / "home";
    fs::create_directories(home_);
    setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    const std::string mine = "KORVANE_SYSROOT=" + SysRoot().string();
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code ec;
      if (fs::read_symlink(e.path() / "exe", ec).filename() != "mailconfupd") continue;
      const std::string env = ReadFileBytes(e.path() / "environ");
      if (env.find(mine + std::string(1, '\0')) != std::string::npos) ::kill(std::stoi(name), SIGTERM);
    }
    unsetenv("XDG_CONFIG_HOME");
    MailTest::TearDown();
  }
  fs::path home_;
};

TEST_F(ViewerRoad, RecordsOfTheMailWorkerAreListed) {
  P(group_, "0001", "UseMailConfirm", "1");
  P(group_, "0001", "ConfirmReply", "1");
  P(group_, "0001", "ReplyAddr", "confirm@example.test");
  Start();
  KorvMrb a = Ask(NetBlock(0, 300));
  ASSERT_EQ(a.mrb_rcode, 0) << MrbText(a) << Log();
  ASSERT_GT(a.mrb_mdnid, 0);
  ASSERT_EQ(Mail(1).empty(), false);

  // The viewer reads the services' copy of the user file, as a settings
  // save leaves it.
  CopyUserGroupFileToService();
  CopyUserFileToService(TKorvNetUserList(TKorvRegDat::GetGroupDir() + "/userlib.dat"));
  // Authentication off: the operating-system user's own settings.
  fs::create_directories(Install() / "data");
  korv::test::WriteFileBytes(Install() / "data" / "kvmlvusr.ini", "[_$CommonInformation]\r\nUseWay=0\r\n");
  TfmMain w;
  w.show();
  formstest::BoxAnswerer boxes;
  ASSERT_TRUE(w.FormCreate({}));
  ASSERT_TRUE(korv::test::WaitFor([&] {
    QApplication::processEvents();
    return w.StartTicks >= 2;
  }, std::chrono::seconds(10)));
  EXPECT_TRUE(boxes.seen.empty());
  ASSERT_EQ(w.RowCount(), 1);
  std::map<QString, QString> texts;
  for (int i = 0; i < w.lvMain->columnCount(); ++i) texts[w.lvMain->headerItem()->text(i)] = w.Row(0)->text(i);
  EXPECT_EQ(texts[QStringLiteral("ﾒｰﾙ識別番号")], QString::number(a.mrb_mdnid));
  EXPECT_EQ(texts[QStringLiteral("宛先ﾕｰｻﾞ名")], "taro");
  EXPECT_EQ(texts[QStringLiteral("ﾕｰｻﾞ説明")], "night operator");
  EXPECT_EQ(texts[QStringLiteral("開封状況")], QStringLiteral("未開封"));
  EXPECT_EQ(texts[QStringLiteral("送信状況")], QStringLiteral("送信済"));
  EXPECT_EQ(texts[QStringLiteral("件名")], "Alarm 300");
  EXPECT_FALSE(texts[QStringLiteral("送信日時")].isEmpty());
  EXPECT_TRUE(texts[QStringLiteral("開封日時")].isEmpty());
  EXPECT_EQ(w.Row(0)->Data->GroupId, "001");
  EXPECT_EQ(w.Row(0)->Data->NetId, "0001");
  w.close();
}

}  // namespace
}  // namespace ldtest
