// A net saved by the editor, walked by the real service: korvanesvc starts
// alertcore with the line daemon double, dialcmd hands in the request, and
// the request blocks must name the saved items in their order; the services'
// group reader must see the same items in the saved files.
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <map>
#include <regex>

#include "chainedit_test_support.h"
#include "groupinfolib.h"
#include "korv/chainedit/CmdProp.h"
#include "korv/chainedit/defNet.h"
#include "korvdat.h"
#include "road_fixture.h"

using chainedittest::OnShow;
using chainedittest::U;
using formstest::BoxAnswerer;
using korv::test::WaitFor;
namespace fs = std::filesystem;

namespace {

class SavedNetWalk : public roadtest::Road {
 protected:
  void SetUp() override {
    Road::SetUp();
    TKorvRegDat::Reset();
    // The editor finds the users through the user group list.
    ASSERT_TRUE(korv::test::OwnGroupFile(Inst(), "usergrp.dat",
                                         "[$GroupProperty]\nAdminGrp=標準\n[標準]\nFileName=userlib.dat\n"));
    ASSERT_TRUE(korv::test::OwnGroupFile(Inst(), "userlib.dat",
                                         std::string(roadtest::kUsers) + "[jiro]\nMailAddress1=jiro@example.com\n"));
    ASSERT_TRUE(korv::test::OwnGroupFile(Inst(), "group.001", "[Settings]\n"));
  }
  void TearDown() override {
    Road::TearDown();
    TKorvRegDat::Reset();
  }
  static void Pick(TfmDefNet& w, const char* user, const char* medium = nullptr) {
    QTreeWidgetItem* node = w.FindDestination(U(user), medium ? U(medium) : QString());
    ASSERT_NE(node, nullptr) << user;
    w.tvDest->clearSelection();
    w.tvDest->setCurrentItem(node);
    node->setSelected(true);
  }
};

TEST_F(SavedNetWalk, RequestBlocksFollowTheSavedItemsAndTheGroupReaderAgrees) {
  const std::string commandLine = "/usr/bin/logger cross-check";
  {
    TfmDefNet w;
    ASSERT_TRUE(w.OnFormCreate({"001", "0001"}));
    Pick(w, "hanako", "メール");
    w.OnAddItem();
    Pick(w, "コマンド");
    OnShow cmd("TfmCmdProp", [&](QWidget* d) {
      auto* dlg = static_cast<TfmCmdProp*>(d);
      dlg->edtTitle->setText(U("記録"));
      dlg->edtCommand->setText(QString::fromStdString(commandLine));
      dlg->btnOk->click();
    });
    w.OnAddItem();
    ASSERT_EQ(cmd.Seen(), 1);
    Pick(w, "jiro", "メール");
    w.OnAddItem();
    ASSERT_EQ(w.lvNet->topLevelItemCount(), 3);
    BoxAnswerer boxes;
    w.OnSaveItem();
    ASSERT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
    ASSERT_FALSE(w.Modified);
  }

  // What the saved files hold, as the services read them.
  struct Want {
    int kind;
    int blockType;
    std::string dest;
  };
  const Want want[] = {{KOR_GRPKIND_MAIL, KORV_MRB_MAIL, "hanako"},
                       {KOR_GRPKIND_COMMAND, KORV_MRB_COMMAND, ""},
                       {KOR_GRPKIND_MAIL, KORV_MRB_MAIL, "jiro"}};
  KorGroupProperty prop{};
  ASSERT_EQ(KORGetGroupProperty("001", "0001", &prop), 1);
  ASSERT_EQ(prop.Count, 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    KorGroupEntry e{};
    ASSERT_EQ(KORGetGroupEntryN("001", "0001", i, &e), 1);
    EXPECT_EQ(e.Kind, want[i].kind);
    if (want[i].kind == KOR_GRPKIND_COMMAND) {
      EXPECT_STREQ(e.u.Command.CommandLine, commandLine.c_str());
      EXPECT_TRUE(fs::exists(Inst() / "lib" / "group" / e.u.Command.CommandFile)) << e.u.Command.CommandFile;
    } else {
      EXPECT_EQ(std::string(e.Dest), want[i].dest);
    }
  }

  // Every item fails, so the walk goes through the whole net; no waits
  // between items and attempts.
  SetKeyword("Notify", "0");
  SetKeyword("RepeatTime", "0");
  SetKeyword("ReNotify", "0");
  Start({{"KORV_LINEDOUBLE_RESULT", "-1,7"}});
  ASSERT_EQ(Dialcmd(), 0);
  ASSERT_TRUE(WaitFor([&] { return MessageLog().find("ネットの通知を終了しました。") != std::string::npos; },
                      std::chrono::seconds(90)))
      << MessageLog() << DaemonLog(1) << SmainLog();
  EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; }));

  // The request blocks name the net and each item's place in it, in order,
  // with the block type of the item's kind.
  const std::string log = DaemonLog(1);
  const std::regex block("mrb type=(\\d+) nstkid=\\d+ text=.* item=001/0001/(\\d+)");
  std::vector<int> order;
  std::map<int, int> blocks;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), block); it != std::sregex_iterator(); ++it) {
    const int type = std::stoi((*it)[1]);
    const int item = std::stoi((*it)[2]);
    ASSERT_GE(item, 0) << log;
    ASSERT_LT(item, 3) << log;
    EXPECT_EQ(type, want[item].blockType) << "item " << item << "\n" << log;
    if (order.empty() || order.back() != item) order.push_back(item);
    ++blocks[item];
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2})) << log;
  for (int i = 0; i < 3; ++i) EXPECT_GE(blocks[i], 1) << i;
  EXPECT_NE(MessageLog().find("メール[hanako]への通知が失敗しました。"), std::string::npos) << MessageLog();
  EXPECT_NE(MessageLog().find("メール[jiro]への通知が失敗しました。"), std::string::npos) << MessageLog();
  EXPECT_NE(MessageLog().find("コマンドの実行に失敗しました。"), std::string::npos) << MessageLog();
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
