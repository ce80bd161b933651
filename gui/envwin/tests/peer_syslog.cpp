// The syslog destination saved in the settings window, used by the message
// notification library: it starts the real syslogcmd, which sends to a
// private rsyslogd on loopback.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <cstdint>

#include "envwin_test_support.h"
#include "forms_test_support.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "msgidlib.h"
#include "syslogpeer/syslogpeer.h"

namespace {

using envwintest::EnvDlgTest;
namespace fs = std::filesystem;

constexpr uintptr_t kHKLM = 0x80000002u;
const std::string kMonKey = "SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\MsgMon";
const std::string kItem = "app1";

void SetRegistry(const std::string& key, const std::function<void(korv::reg::Key&)>& apply) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(key, k), korv::reg::Status::Ok);
  apply(*k);
}

struct Received {
  std::string input, pri, tag, host, msg;
};
Received Split(const std::string& line) {
  Received r;
  std::string* f[] = {&r.input, &r.pri, &r.tag, &r.host, &r.msg};
  size_t pos = 0;
  for (auto* p : f) {
    size_t bar = line.find('|', pos);
    *p = line.substr(pos, bar - pos);
    pos = bar == std::string::npos ? line.size() : bar + 1;
  }
  return r;
}

class EnvSyslogPeerTest : public EnvDlgTest {
 protected:
  void SetUp() override {
    EnvDlgTest::SetUp();
    if (HasFatalFailure()) return;
    peer_ = std::make_unique<korv::test::SyslogPeer>(Install().parent_path() / "rsyslog");
    if (!peer_->Start()) GTEST_SKIP() << "rsyslogd is not available";
    // The notification library's side: the real sender in the program
    // folder, one monitored item and one rule that forwards 770-W.
    fs::create_directories(Install() / "program");
    fs::create_directories(Install() / "temp");
    ASSERT_TRUE(korv::test::UseLogFolder(Install() / "log"));
    fs::create_symlink(korv::test::BuiltProgram("syslogcmd"), Install() / "program" / "syslogcmd");
    SetRegistry("HKEY_LOCAL_MACHINE\\" + kMonKey + "\\" + kItem, [](korv::reg::Key& k) {
      k.SetString("ShortLogName", "app");
      k.SetString("FileName", "/var/log/app.log");
      k.SetDword("ShowLogViewer", 1);
    });
    // The library reads the item only after the installation's keys; an
    // administrator named, as on a site that has been set up.
    ASSERT_TRUE(korv::test::UseAdministrator("admin"));
    // The operator's own message files.
    for (const char* kind : {"CallmeMail", "CallmeMsger"})
      ASSERT_TRUE(korv::test::UseOwnMessageFile(kind, std::string(kind) + ".txt"));
    ASSERT_TRUE(korv::test::OwnMessageIdRules(
        Install(), "[_$KorcalmeCmn]\nNotifyType=1\n"
                   "[770-W]\nNotify=1\nUseCommand=0\nUseSysLog=1\nFacility=1\nProcessType=1\n"));
    korv::test::WriteFileBytes(Install() / "service" / "lib" / "MsgMon" / "kormsgid.dat", "");
  }
  int Notify(const std::string& line) {
    return CallMeMain(line.c_str(), 0, kHKLM, kMonKey.c_str(), kItem.c_str());
  }
  // Every log under the test's folder, for a failure message.
  std::string Logs() const {
    std::string out;
    for (auto& e : fs::recursive_directory_iterator(Install().parent_path()))
      if (e.is_regular_file() && e.path().extension() == ".log")
        out += "== " + e.path().string() + "\n" + korv::test::ReadFileBytes(e.path()) + "\n";
    return out;
  }
  std::unique_ptr<korv::test::SyslogPeer> peer_;
};

// Both kinds of destination the page offers: a host typed in, and a list
// file of hosts chosen through the browse button; the page's port applies
// to each host. A port the window never saved would miss the private
// rsyslogd, and so would a destination left at the fixture's 10.0.0.9.
TEST_F(EnvSyslogPeerTest, DestinationSavedHereCarriesForwardedMessagesToRsyslog) {
  const fs::path list = Install() / "syslog-hosts.txt";
  korv::test::WriteFileBytes(list, "# collectors\r\n127.0.0.1\r\nlocalhost\r\n");
  struct Case {
    const char* name;
    bool listFile;
    size_t messages;
  } cases[] = {{"host typed in", false, 1}, {"list file", true, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto w = Window();
      ASSERT_TRUE(w->FormCreate());
      w->show();
      ASSERT_TRUE(w->IsTabVisible(EnvPage::Syslog));
      w->Pages()->tabBar()->setCurrentIndex(static_cast<int>(EnvPage::Syslog));
      if (!w->chkUseSyslog->isChecked()) w->chkUseSyslog->click();
      if (c.listFile) {
        w->optSyslogFile->click();
        w->ChooseSendToFile = [&](const QString&) { return QString::fromStdString(list.string()); };
        w->btnSyslogSendTo->click();
      } else {
        w->optSyslogDirect->click();
        w->edtSyslogSendTo->setText("127.0.0.1");
      }
      w->edtSyslogPort->setText(QString::number(peer_->UdpPort()));
      formstest::BoxAnswerer boxes;
      QTest::mouseClick(w->btnOk, Qt::LeftButton);
      ASSERT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
      ASSERT_FALSE(w->isVisible());
    }
    const size_t before = peer_->Lines().size();
    const std::string text = std::string("disk low on ") + c.name;
    ASSERT_EQ(Notify("[2026/12/18 09:00:00] 770-W " + text + "\n"), 1);
    auto lines = peer_->WaitLines(before + c.messages);
    ASSERT_EQ(lines.size(), before + c.messages) << Logs();
    for (size_t i = before; i < lines.size(); ++i) {
      Received r = Split(lines[i]);
      EXPECT_EQ(r.input, "udp");
      EXPECT_EQ(r.pri, "12");  // facility 1, warning
      EXPECT_EQ(r.tag, "770-W");
      EXPECT_NE(r.msg.find("770-W " + text), std::string::npos) << lines[i];
    }
  }
}

}  // namespace
