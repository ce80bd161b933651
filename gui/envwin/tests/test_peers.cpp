// What the settings window saves, used by the real programs that read it:
// a dial restriction rule added and saved here makes the real dialcmd
// refuse the request it covers, naming the rule's limit ID.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <functional>
#include <signal.h>

#include "dialrulelib.h"
#include "envwin_test_support.h"
#include "forms_test_support.h"
#include "korv/envwin/mdmprop.h"
#include "korv/envwin/notifyid.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/profile.h"
#include "logcore.h"
#include "msglib.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabBar>
#include <QComboBox>
#include <QTreeWidget>

#include <thread>

namespace {

using envwintest::EnvDlgTest;
using korv::test::WaitFor;
using envwintest::WhenShown;
namespace fs = std::filesystem;

void SetRegistry(const std::string& key, const std::function<void(korv::reg::Key&)>& apply) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + key, k), korv::reg::Status::Ok);
  apply(*k);
}

// Logs inside the test installation (the fixture names a system folder).
void LogsInto(const fs::path& folder) { ASSERT_TRUE(korv::test::UseLogFolder(folder)); }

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
  ASSERT_TRUE(korv::test::UseDialcmdRefusal("ErrDialcmdNoSrvc", false));
  ASSERT_TRUE(korv::test::UseDialcmdRefusal("ErrDialcmdRunSrvc", false));
  LogsInto(Install() / "log");
  ASSERT_TRUE(korv::test::RequestableNet(Install(), "001", "0001"));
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
  EXPECT_NE(log.find(korv::codec::TextToCp932(expected)), std::string::npos);
}

// Lines edited here start one line daemon each when the real service
// starts (the line daemon double of the service tests answers for them).
TEST_F(EnvDlgTest, LinesSavedHereStartOneLineDaemonEach) {
  LogsInto(Install() / "log");
  {
    auto w = Window();
    ASSERT_TRUE(w->FormCreate());
    w->show();
    w->Pages()->tabBar()->setCurrentIndex(static_cast<int>(EnvPage::Tel));
    // Drop the LAN line, add a communication line on COM5.
    w->lvModem->clearSelection();
    w->lvModem->topLevelItem(1)->setSelected(true);
    {
      formstest::BoxAnswerer boxes({"btnYes"});
      w->btnModemDelClick();
    }
    WhenShown<TfmModemProp>([](TfmModemProp* d) {
      d->cbxPortNo->setCurrentIndex(4);
      d->optComm->click();
      d->optSendRecv->click();
      d->edtLineNumber->setText("06-5555-0000");
      d->btnOk->click();
    });
    w->btnModemAddClick();
    QTest::mouseClick(w->btnA, Qt::LeftButton);
  }
  const fs::path program = Install() / "program";
  fs::create_directories(program);
  for (auto [from, to] : {std::pair{"korvanesvc", "korvanesvc"}, std::pair{"alertcore", "alertcore"},
                          std::pair{"alertcore_linedouble", "linedaemon"}})
    fs::copy_file(korv::test::BuiltProgram(from), program / to, fs::copy_options::overwrite_existing);
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(Install() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(Install() / "svc.out", true);
  korv::SpawnError err;
  auto svc = korv::Process::Spawn({(program / "korvanesvc").string(), "001"}, opt, &err);
  ASSERT_TRUE(svc) << err.Message();
  const fs::path logs = SysRoot() / "linedouble";
  // One daemon per saved line, numbered in the saved order, each with its
  // port; the LAN line deleted here has none.
  auto startLine = [&](int number) {
    std::string first;
    WaitFor(
        [&] {
          const std::string log = korv::test::ReadFileBytes(logs / ("daemon" + std::to_string(number) + ".log"));
          if (log.find("setup completed") == std::string::npos) return false;
          first = log.substr(0, log.find(" pgid="));
          return true;
        },
        std::chrono::seconds(30));
    return first;
  };
  EXPECT_EQ(startLine(1), "start 001 COM3 1 1");
  EXPECT_EQ(startLine(2), "start 001 COM1 2 1");
  EXPECT_EQ(startLine(3), "start 001 COM5 3 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (const auto& e : fs::directory_iterator(logs)) {
    const std::string log = korv::test::ReadFileBytes(e.path());
    EXPECT_EQ(log.find("192.168.1.20"), std::string::npos) << log;
    EXPECT_NE(log.find("setup completed"), std::string::npos) << log;
  }
  svc->Terminate(30000, SIGTERM);
}

}  // namespace
