// What the settings window saves, used by the real programs that read it:
// a dial restriction rule added and saved here makes the real dialcmd
// refuse the request it covers, naming the rule's limit ID.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <cstdio>

#include "dialrulelib.h"
#include "envwin_test_support.h"
#include "korv/envwin/notifyid.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "logcore.h"
#include "msglib.h"

#include <QCheckBox>
#include <QLineEdit>

namespace {

using envwintest::EnvDlgTest;
using korv::test::WaitFor;
using envwintest::WhenShown;
namespace fs = std::filesystem;

int RunDialcmd(const std::vector<std::string>& args) {
  std::vector<std::string> argv{korv::test::BuiltProgram("dialcmd").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto p = korv::Process::Spawn(argv);
  if (!p) return -1;
  auto st = p->Wait(60000);
  return st ? st->ShellCode() : -2;
}

TEST_F(EnvDlgTest, RuleSavedHereMakesDialcmdRefuseWithItsLimitId) {
  // The group and net of the request; dialcmd neither refuses nor starts the
  // service on its own (the receiver of dialcmd's own tests stands in for it).
  auto set = [](const std::string& key, auto apply) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + key, k), korv::reg::Status::Ok);
    apply(*k);
  };
  set("Config", [](korv::reg::Key& k) { k.SetString("CurrentGroupID", "001"); });
  set("Setting", [](korv::reg::Key& k) {
    k.SetDword("ErrDialcmdNoSrvc", 0);
    k.SetDword("ErrDialcmdRunSrvc", 0);
  });
  // Logs inside the test installation (the fixture names a system folder).
  fs::create_directories(Install() / "log");
  set("Setting\\Log", [this](korv::reg::Key& k) { k.SetString("LogFolder", (Install() / "log").string()); });
  const std::string group = (Install() / "lib" / "group" / "group.001").string();
  korv::profile::WriteString(group, "0001", "Count", "1");
  korv::profile::WriteString(group, "Setting", "Name", "g");
  {
    auto w = Window();
    ASSERT_TRUE(w->FormCreate());
    // One rule that never matches, then the one for group 001: one request an hour.
    for (const char* nid : {"002/0001", "001/*"}) {
      WhenShown<TfmNotifyIdDlg>([nid](TfmNotifyIdDlg* d) {
        d->edtLimitNid->setText(nid);
        d->chkLimitCond->click();
        d->edtRuleSec->setText("3600");
        d->edtRuleCount->setText("1");
        d->btnOK->click();
      });
      w->btnRuleAddClick();
    }
    QTest::mouseClick(w->btnA, Qt::LeftButton);
  }
  const fs::path out = Install() / "nrb-out";
  fs::create_directories(out);
  auto receiver = korv::Process::Spawn({korv::test::BuiltProgram("nrb_receiver").string(), out.string(), "1", "0"});
  ASSERT_TRUE(receiver);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(out / "ready"); }));
  EXPECT_EQ(RunDialcmd({"-ni", "0001", "-v", "first"}), 0);
  EXPECT_EQ(RunDialcmd({"-ni", "0001", "-v", "second"}), 1);
  ASSERT_TRUE(receiver->Wait(20000).has_value());
  EXPECT_TRUE(fs::exists(out / "rec0.bin"));
  EXPECT_FALSE(fs::exists(out / "rec1.bin"));
  // The refusal names limit ID 1, the rule made here.
  char expected[512];
  std::snprintf(expected, sizeof expected, KorvMsgText(36), "1");
  const std::string log = korv::test::ReadFileBytes(Install() / "log" / "Dialcmd.log");
  // The log is written in CP932.
  EXPECT_NE(log.find(korv::codec::Utf8ToCp932(expected)), std::string::npos);
}

}  // namespace
