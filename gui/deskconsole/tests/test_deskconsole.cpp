// The desktop message console on a korvinit installation: the main window
// in this process with the real deskwatch it starts, CP932 message files
// written as the receiver leaves them and files the real deskwatch
// delivered from sendnotify; the real console program under Xvfb with a
// trayer notification area for its tray, lock and restart; and the agent
// on an installation left as korvinit makes it, from its switch to the
// first message the product service sends it.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "korvstore.h"
#include "base64lib.h"
#include "cmdqueue.h"
#include "cablib/gcab.h"
#include "desktop/deskswitch.h"
#include "desktop/dtopregdat.h"
#include "desktop/inboxwatch.h"
#include "envdata/agent.h"
#include "forms_test_support.h"
#include "korv/codec.h"
#include "logcore.h"
#include "korv/deskconsole/ClientMain.h"
#include "korv/deskconsole/EnvForms.h"
#include "korv/deskconsole/MsgView.h"
#include "korv/deskagentctl/DtpUse.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/modes.h"
#include "korv/test/nondefault.h"
#include "korv/test/mtapeers.h"
#include "korv/test/xdisplay.h"
#include "korvdat.h"
#include "strcipher.h"
#include "talkstop.h"
#include "svcctllib.h"

namespace fs = std::filesystem;
using namespace korv::desktop;
using formstest::BoxAnswerer;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;
using namespace std::chrono_literals;

namespace {

const std::string kAgent = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Consolier";

bool Until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  QCoreApplication::processEvents();
  return pred();
}

// A whole log line ending with the text.
bool HasLine(const std::string& log, const std::string& text) {
  return log.find(text + "\r\n") != std::string::npos || log.find(text + "\n") != std::string::npos;
}

bool Listening(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

std::string Cp932Crlf(const std::string& utf8) {
  std::string out;
  for (char c : utf8) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return korv::codec::TextToCp932(out);
}

std::string Cipher(const std::string& plain) {
  std::string out;
  EXPECT_EQ(korv::strcipher::Encode(plain, out), 0);
  return out;
}

struct FakeTray : TKorvTrayHost {
  bool available = true;
  int adds = 0;
  std::vector<std::pair<int, std::string>> changes;
  bool Add(const std::string& tip) override {
    if (!available) return false;
    ++adds;
    changes.push_back({-1, tip});
    return true;
  }
  bool Modify(int image, const std::string& tip) override {
    changes.push_back({image, tip});
    return true;
  }
  void Remove() override {}
  bool Available() const override { return available; }
};

// A message as the receiver leaves it: its data file in AttFiles (CP932).
struct Msg {
  std::string section, date, time, extra = "1_000_7-0000";
  bool confirmed = false;
  std::string body;
  std::string Name() const { return section + "_" + date + "_" + time + "_" + extra + (confirmed ? ".tld" : ".dat"); }
};

// The console in this process on an installation as korvinit makes it.
class ConsoleOnInstallation : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvDtopRegDat::Reset();
    TKorvRegDat::Reset();
    SetStopDeskconsole(false);
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvDtopRegDat().Load();
    agent_ = Install() / "Consolier";
    box_ = TKorvDtopRegDat::GetMsgBoxDir();
    att_ = box_ + "/AttFiles";
    inbox_ = box_ + "/InBox";
    uint32_t port = 0;
    Key("\\Setting")->GetDword("NetworkPort", port);
    port_ = static_cast<int>(port);
  }
  void TearDown() override {
    StopConsole();
    TKorvDtopRegDat::Reset();
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  std::unique_ptr<korv::reg::Key> Key(const std::string& sub) {
    std::unique_ptr<korv::reg::Key> k;
    korv::reg::Key::Create(kAgent + sub, k);
    return k;
  }
  void Display(const char* name, uint32_t v) { Key("\\Setting\\DesktopLamp")->SetDword(name, v); }
  // In the index too, as the watch records it.
  void Stored(const Msg& m) {
    WriteFileBytes(att_ + "/" + m.Name(), Cp932Crlf(m.body.empty() ? "[PatoLamp]\nUsePatoLamp=1\nSwitch=1\n" : m.body));
    korv::profile::WriteString(att_ + "/RecvMsg.ini", m.section, m.Name(), m.confirmed ? "1" : "0");
  }
  // A new arrival through the InBox.
  void Arrive(const Msg& m) {
    WriteFileBytes(att_ + "/" + m.Name(), Cp932Crlf(m.body.empty() ? "[PatoLamp]\nUsePatoLamp=1\nSwitch=1\n" : m.body));
    const std::string req = inbox_ + "/" + m.time + m.date + ".tmp";
    WriteFileBytes(req, Cp932Crlf("From: korvane\n\n[Request]\nRequestFile=" + m.Name() + "\n"));
    fs::rename(req, fs::path(req).replace_extension(".txt"));
  }
  void StartConsole(bool expectStart = true, bool reboot = false) {
    form_ = std::make_unique<TfmMain>();
    form_->QuitLoop = [this] { ++quits_; };
    form_->ExitProcess = [this](int c) { exits_.push_back(c); };
    form_->MakeTray = [this] {
      auto t = std::make_unique<FakeTray>();
      tray_ = t.get();
      return t;
    };
    form_->SettingsLoaded = [this](TKorvDeskTopEnv& e) {
      e.IconAddTries = 1;
      e.IconRetryInterval = 0;
      e.StartWaitCount = waitCount_;
    };
    form_->ServiceState = [this](uint32_t& state) {
      state = serviceState_;
      return true;
    };
    char name[] = "deskconsole";
    char r[] = "-r";
    char* argv[] = {name, r};
    EXPECT_EQ(form_->FormCreate(reboot ? 2 : 1, argv), expectStart) << AgentLog("deskconsole.log");
    QCoreApplication::processEvents();
  }
  void StopConsole() {
    if (!form_) return;
    if (form_->Started() && !form_->bEnding) form_->DeskconsoleEnd(nullptr);
    form_.reset();
  }
  TfmMsgView* View() { return form_->MsgView(); }
  QTreeWidget* Rows() { return View()->lvMsgList; }
  std::vector<std::string> RowNames() {
    std::vector<std::string> out;
    for (int i = 0; i < Rows()->topLevelItemCount(); ++i) {
      auto* m = View()->RowMsg(Rows()->topLevelItem(i));
      out.push_back(m ? m->FileName() : "");
    }
    return out;
  }
  std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string Index() { return fs::exists(att_ + "/RecvMsg.ini") ? ReadFileBytes(att_ + "/RecvMsg.ini") : ""; }
  // What another process reads from the index.
  int LoadAllElsewhere(int wantUnconfirmed) {
    auto child = korv::test::ForkChild([&] {
      TKorvDeskTopMsgList l(box_);
      l.LoadAll();
      return l.MsgCount * 10 + (l.UnconfirmedCount == wantUnconfirmed ? 0 : 1);
    });
    return korv::test::WaitChild(child);
  }
  QAction* Action(const char* name) { return View()->findChild<QAction*>(name); }
  // Net 0003 of group 001 with one desktop item to this PC's receiver
  // (deliberately added: the demo net mails), and the service's programs
  // as copies in the program folder.
  void AddDesktopNet() {
    const std::string dtp = (Install() / "lib/group/dtp1.ini").string();
    for (auto [key, value] : {std::pair{"NotifyPortNo", std::to_string(port_)},
                              std::pair{"NotifyCount", std::string("1")},
                              std::pair{"Notify_0", std::string("0,1,127.0.0.1")}})
      ASSERT_TRUE(korv::profile::WriteString(dtp, "Common", key, value));
    ASSERT_TRUE(korv::test::AddNetEntries(Install(), "001", "0003", {"dtp,260,t,dtp1.ini"}));
    const fs::path program = Install() / "program";
    for (const char* name : {"korvanesvc", "alertcore", "linedaemon", "dialcmd"}) {
      fs::remove(program / name);  // korvinit's links: replaced, never written through
      fs::copy_file(korv::test::BuiltProgram(name), program / name);
    }
  }
  // A log of the agent's, in the log folder its key names.
  static std::string AgentLog(const std::string& name) {
    const fs::path p = fs::path(TKorvDtopRegDat::GetLogDir()) / name;
    return fs::exists(p) ? ReadFileBytes(p) : std::string();
  }

  fs::path agent_;
  std::string box_, att_, inbox_;
  int port_ = 0, quits_ = 0, waitCount_ = 60;
  uint32_t serviceState_ = 1;
  std::vector<int> exits_;
  FakeTray* tray_ = nullptr;
  std::unique_ptr<TfmMain> form_;
};

// The secret these tests give both sides: no installation has one.
constexpr const char* kTestSecret = "desk-pw";

// The console as most tests use it, with these deliberate values beside the
// installation's: the agent switched on (deskagentctl's "use"; the
// installation leaves it switched off here), a receiver port of the test's
// own (tests run side by side) and the test secret on both sides (the
// console's settings window and the sending installation's service copy of
// network.dat). FreshInstallation shows the switch, the settings window and
// the service carrying them out instead.
class Console : public ConsoleOnInstallation {
 protected:
  void SetUp() override {
    ConsoleOnInstallation::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(korv::test::DesktopAgentInUse());
    ASSERT_TRUE(korv::test::RemoveDefaultValue("ProductsInfo", "ConsolierUsedBak"));
    port_ = korv::test::FreePort();
    ASSERT_TRUE(korv::test::UseDesktopAgentPort(static_cast<uint32_t>(port_)));
    auto s = Key("\\Setting");
    s->SetString("AgentPassword", Cipher(kTestSecret));
    {
      // Every display value stored once, as the settings window leaves them.
      TKorvDeskTopLampWindow d;
      d.Load();
      d.Save();
      d.SetLampWindowMode(0);
      d.SaveConfirmFilter();
    }
    const fs::path dat = Install() / "service/lib/Network/network.dat";
    fs::create_directories(dat.parent_path());
    korv::profile::WriteString(dat.string(), "Common", "Password", Cipher(kTestSecret));
  }
};

const Msg kOld{"server", "20261218", "080000", "1_000_7-0000", true};
const Msg kMid{"server", "20261219", "090000"};
const Msg kNew{"表示機", "20261219", "101500"};  // 表 and 示 carry 0x5C trail bytes in CP932

}  // namespace

TEST_F(Console, StartListsNewestFirstAndTakesArrivalsFromTheWatch) {
  Stored(kOld);
  Stored(kNew);
  Stored(kMid);
  StartConsole();
  ASSERT_TRUE(form_->Started());
  // Two unconfirmed and LampDispAuto: the window opens with its first row.
  EXPECT_TRUE(View()->isVisible());
  EXPECT_EQ(RowNames(), (std::vector<std::string>{kNew.Name(), kMid.Name(), kOld.Name()}));
  EXPECT_EQ(Rows()->topLevelItem(0)->text(1).toStdString(), "2026/12/19 10:15:00");
  EXPECT_EQ(Rows()->topLevelItem(0)->text(2).toStdString(), "表示機");
  EXPECT_FALSE(Rows()->topLevelItem(0)->icon(0).isNull());
  EXPECT_TRUE(Rows()->topLevelItem(2)->icon(0).isNull());
  EXPECT_TRUE(Rows()->topLevelItem(0)->isSelected());
  EXPECT_EQ(View()->UnConfCount_InList, 2);
  ASSERT_TRUE(Until([&] { return form_->TrayTip == "未確認ﾒｯｾｰｼﾞ件数：2件"; }));
  EXPECT_EQ(form_->TrayImage, 1);
  EXPECT_EQ(View()->windowTitle().toStdString(), "Korvane Desktop Agent - 受信モード(確認済みと未確認の両方表示)");

  // An arrival: the watch thread's post reaches the main thread, on top and selected.
  const Msg late{"server", "20261219", "111111"};
  Arrive(late);
  ASSERT_TRUE(Until([&] { return Rows()->topLevelItemCount() == 4; })) << AgentLog("deskconsole.log");
  EXPECT_EQ(RowNames()[0], late.Name());
  EXPECT_TRUE(Rows()->topLevelItem(0)->isSelected());
  EXPECT_EQ(Rows()->selectedItems().size(), 1);
  EXPECT_EQ(korv::profile::ReadString(att_ + "/RecvMsg.ini", "server", late.Name(), ""), "0");
  EXPECT_TRUE(Until([&] { return form_->TrayTip == "未確認ﾒｯｾｰｼﾞ件数：3件"; }));
  EXPECT_EQ(View()->stMessage->text().toStdString(), "全ﾒｯｾｰｼﾞ件数:4 件 未確認ﾒｯｾｰｼﾞ:3 件 現在、受信モードです。");
}

TEST_F(Console, RestartModeKeepsTheReceiveStopAndOpensNothing) {
  Stored(kNew);
  for (bool reboot : {true, false}) {
    SCOPED_TRACE(reboot);
    Key("\\Setting\\NoNotify")->SetDword("AllStop", 1);
    StartConsole(true, reboot);
    EXPECT_EQ(View()->isVisible(), !reboot);
    uint32_t v = 9;
    std::unique_ptr<korv::reg::Key> k;
    korv::reg::Key::Open(kAgent + "\\Setting\\NoNotify", k);
    k->GetDword("AllStop", v);
    EXPECT_EQ(v, reboot ? 1u : 0u);
    StopConsole();
  }
}

TEST_F(Console, EmptyIndexIsRemovedAndFoldersAreMade) {
  fs::remove_all(inbox_);
  WriteFileBytes(att_ + "/RecvMsg.ini", "");
  {
    // The watch, as the service account, writes into the folder made again.
    korv::test::ScopedUmask mask(077);
    StartConsole();
  }
  EXPECT_TRUE(fs::is_directory(inbox_));
  EXPECT_EQ(korv::test::RuleModeMismatch(inbox_, 02770), "");
  EXPECT_FALSE(fs::exists(att_ + "/RecvMsg.ini"));
  EXPECT_FALSE(View()->isVisible());
  EXPECT_EQ(form_->TrayTip, "待機中");
}

// Switched off, the console says so and where to change it, and ends.
TEST_F(Console, AgentSwitchedOffEndsAtOnce) {
  ASSERT_TRUE(korv::test::DesktopAgentSwitchedOff());
  TKorvRegDat::Reset();
  BoxAnswerer boxes;
  StartConsole(false);
  EXPECT_EQ(quits_, 1);
  EXPECT_EQ(form_->MsgView(), nullptr);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
  EXPECT_NE(boxes.seen[0].text.indexOf(QString::fromUtf8("は使用しない設定になっているため起動できません。")), -1)
      << boxes.seen[0].text.toStdString();
  EXPECT_NE(boxes.seen[0].text.indexOf("deskagentctl"), -1);
}

TEST_F(Console, ArrivalsDeliveredByTheRealDeskwatch) {
  StartConsole();
  ASSERT_TRUE(Until([&] { return Listening(port_); }));
  const std::string data = "server_20261219_101500_0001_000_7-0000.dat";
  const fs::path dir = Install() / "pkg";
  fs::create_directories(dir);
  WriteFileBytes(dir / "d", Cp932Crlf("[PatoLamp]\nUsePatoLamp=1\nSwitch=2\nFrame=3\nFrame_2=0,255,0,0,0,\n"
                                      "UsePlampMesssage=1\nPlampMessage=server_20261219_101500_0001_000_MSG.txt\n"));
  WriteFileBytes(dir / "m", Cp932Crlf("Subject: 障害\nFrom: korvane\n\nサーバ停止\n二行目\n"));
  korv::cab::Writer w;
  std::string err;
  ASSERT_TRUE(w.Add((dir / "d").string(), data, nullptr, 0, &err)) << err;
  ASSERT_TRUE(w.Add((dir / "m").string(), "server_20261219_101500_0001_000_MSG.txt", nullptr, 0, &err)) << err;
  ASSERT_TRUE(w.Write((dir / "p.cab").string(), {}, &err)) << err;
  ASSERT_TRUE(FileEncodeBase64((dir / "p.cab").c_str(), (dir / "p.b64").c_str()));
  const std::string b = "------=_20261219101500";
  WriteFileBytes(dir / "req.txt",
                 "Subject: _%Korvane_DESKTOPCLIENT_RequestMessage\nFrom: server#127.0.0.1\nContent-Type: "
                 "multipart/mixed; boundary=\"" + b + "\"\n\n[Request]\nRequestFile = " + data + "\n\n\n--" + b +
                     "\nContent-Type: Application/octet-stream\nContent-Transfer-Encoding: base64\n"
                     "Content-Disposition: filename=\"p.cab\"\n\n" + ReadFileBytes(dir / "p.b64") + "\n--" + b +
                     "--\n");
  auto p = korv::Process::Spawn({korv::test::BuiltProgram("sendnotify").string(), "-c", "127.0.0.1", "-f",
                                 (dir / "req.txt").string(), "-i", std::to_string(port_), "-a"});
  ASSERT_TRUE(p);
  ASSERT_EQ(korv::test::EndCode(*p, 30000), 0) << AgentLog("deskwatch.log");
  ASSERT_TRUE(Until([&] { return Rows()->topLevelItemCount() == 1; }, 30s));
  EXPECT_EQ(RowNames()[0], data);
  // The header lines up to the empty line are not shown.
  EXPECT_EQ(View()->Message->toPlainText().toStdString(), "サーバ停止\n二行目");
  EXPECT_TRUE(View()->LampList.Lamps[2]->On);
  EXPECT_EQ(View()->LampList.Lamps[2]->Colour, 255);
  EXPECT_FALSE(View()->LampList.Lamps[0]->On);
}

// The message as the product sends it: korvanesvc, alertcore and the real
// line daemon (no line) carry out a net's desktop item through sendnotify to
// the console's own deskwatch.
TEST_F(Console, ArrivalsTheRealLineDaemonSent) {
  ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
  const fs::path program = Install() / "program";
  ASSERT_TRUE(korv::test::UseAgentSecret(Install(), kTestSecret));
  ASSERT_NO_FATAL_FAILURE(AddDesktopNet());

  StartConsole();
  ASSERT_TRUE(Until([&] { return Listening(port_); }));
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(Install() / "svc.out", true);
  o.stderrSpec = korv::StdioSpec::ToFile(Install() / "svc.out", true);
  auto svc = korv::Process::Spawn({(program / "korvanesvc").string()}, o);
  ASSERT_TRUE(svc);
  struct Stop {
    std::unique_ptr<korv::Process>& p;
    ~Stop() {
      if (p && p->IsRunning()) p->Terminate(30000, SIGTERM);
    }
  } stop{svc};
  const auto smain = [&] { return ReadFileBytes(Install() / "log/smain.log"); };
  ASSERT_TRUE(Until([&] { return smain().find("main loop start.") != std::string::npos; }, 60s))
      << smain() << ReadFileBytes(Install() / "svc.out");
  auto cmd = korv::Process::Spawn({(program / "dialcmd").string(), "-ni", "001/0003", "-v", "disk low"}, {});
  ASSERT_TRUE(cmd);
  ASSERT_EQ(korv::test::EndCode(*cmd, 60000), 0);
  ASSERT_TRUE(Until([&] { return Rows()->topLevelItemCount() == 1; }, 60s))
      << smain() << AgentLog("deskwatch.log") << AgentLog("deskconsole.log");
  // Listed under the sending machine's section, unconfirmed, in the index
  // another process reads.
  const std::string name = RowNames()[0];
  EXPECT_TRUE(fs::exists(att_ + "/" + name)) << name;
  EXPECT_NE(Index().find(name + "=0"), std::string::npos) << Index();
  EXPECT_EQ(LoadAllElsewhere(1), 10);
  EXPECT_NE(korv::codec::TextFromCp932(ReadFileBytes(att_ + "/" + name)).find("NotifySequenceNo="), std::string::npos);
}

// Messages of one hour differ in their minutes and seconds alone: the list
// shows each date and time whole beside a long machine name, within its
// width.
TEST_F(Console, TheListShowsEachDateAndTimeWholeBesideALongMachineName) {
  const std::string machine = "監視サーバー-アプリケーション-データベース-一次系-東京第二データセンター";
  Stored({machine, "20270103", "010005"});
  Stored({machine, "20270103", "015959"});
  Stored({"web01", "20270103", "013000"});
  StartConsole();
  View()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(View()));
  ASSERT_EQ(Rows()->topLevelItemCount(), 3);
  QAbstractItemView* list = Rows();
  ASSERT_TRUE(Until([&] {
    QCoreApplication::processEvents();
    return Rows()->header()->length() <= Rows()->viewport()->width() &&
           Rows()->columnWidth(1) >= list->sizeHintForColumn(1);
  }, 5s)) << Rows()->columnWidth(1) << " for " << list->sizeHintForColumn(1);
  for (int i = 0; i < 3; ++i)
    EXPECT_GE(Rows()->columnWidth(1), Rows()->fontMetrics().horizontalAdvance(Rows()->topLevelItem(i)->text(1)))
        << Rows()->topLevelItem(i)->text(1).toStdString();
}

TEST_F(Console, ModesAndDisplayKinds) {
  Stored(kOld);
  Stored(kMid);
  Stored(kNew);
  StartConsole();
  // A user's selection switches to reference mode and, with confirmed shown, confirms.
  Rows()->clearSelection();
  Rows()->topLevelItem(1)->setSelected(true);
  View()->SelItemChanged();
  EXPECT_EQ(View()->Mode(), 1);
  EXPECT_EQ(form_->Env()->Display.LampWindowMode, 1);
  std::unique_ptr<korv::reg::Key> k;
  korv::reg::Key::Open(kAgent + "\\Setting\\DesktopLamp", k);
  uint32_t mode = 9;
  k->GetDword("LampWindowMode", mode);
  EXPECT_EQ(mode, 1u);
  EXPECT_TRUE(fs::exists(att_ + "/server_20261219_090000_1_000_7-0000.tld"));
  EXPECT_EQ(View()->windowTitle().toStdString(), "Korvane Desktop Agent - 参照モード(確認済みと未確認の両方表示)");

  struct Case {
    const char* action;
    std::vector<std::string> rows;
    const char* caption;
  } cases[] = {
      {"mnuOnlyConf", {"server_20261219_090000_1_000_7-0000.tld", kOld.Name()}, "(確認済みだけ表示)"},
      {"mnuOnlyNoConf", {kNew.Name()}, "(未確認だけ表示)"},
      {"mnuBoth", {kNew.Name(), "server_20261219_090000_1_000_7-0000.tld", kOld.Name()}, "(確認済みと未確認の両方表示)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    View()->mnuDispMsgTypeClick(Action(c.action));
    EXPECT_EQ(RowNames(), c.rows);
    EXPECT_TRUE(View()->windowTitle().endsWith(QString::fromUtf8(c.caption)));
  }
  // Only confirmed shown, then receive mode: the display turns to unconfirmed only.
  View()->mnuDispMsgTypeClick(Action("mnuOnlyConf"));
  View()->mnuModeClick();
  EXPECT_EQ(View()->Mode(), 0);
  EXPECT_EQ(RowNames(), std::vector<std::string>{kNew.Name()});
  EXPECT_FALSE(form_->Env()->Display.DispConfMsg);
  // The confirmed-only item is offered in reference mode only.
  View()->mnuSetting->popup(QPoint(0, 0));
  QCoreApplication::processEvents();
  EXPECT_FALSE(Action("mnuOnlyConf")->isEnabled());
  View()->mnuSetting->hide();
}

TEST_F(Console, LatestFiveKeepsFiveRows) {
  Display("SpecifyRange", 1);
  Display("DayCntRangeType", 3);
  Display("Latest", 5);
  for (int i = 0; i < 5; ++i) Stored({"server", "20261219", "10000" + std::to_string(i)});
  StartConsole();
  ASSERT_EQ(Rows()->topLevelItemCount(), 5);
  const Msg sixth{"server", "20261219", "100009"};
  Arrive(sixth);
  ASSERT_TRUE(Until([&] { return RowNames()[0] == sixth.Name(); }));
  EXPECT_EQ(Rows()->topLevelItemCount(), 5);
  EXPECT_EQ(RowNames().back(), "server_20261219_100001_1_000_7-0000.dat");
  EXPECT_EQ(View()->stMessage->text().toStdString(),
            "全ﾒｯｾｰｼﾞ:6件 未確認ﾒｯｾｰｼﾞ:6件 最大表示件数:5件 現在5件表示 現在、受信モードです。");
  // Still on disk and in the index.
  EXPECT_TRUE(fs::exists(att_ + "/server_20261219_100000_1_000_7-0000.dat"));
  EXPECT_EQ(LoadAllElsewhere(6), 60);
}

TEST_F(Console, ConfirmAndTheFourDeletesOnDiskAndInTheIndex) {
  Stored(kOld);
  Stored(kMid);
  Stored(kNew);
  const Msg older{"server", "20261217", "070000", "1_000_7-0000", true};
  Stored(older);
  StartConsole();
  const std::string before = Index();
  const auto files = Entries(att_);

  // No to each question changes nothing on disk.
  for (const char* item : {"mnuConfirmAll", "mnuConfirmSel"}) {
    BoxAnswerer no({"btnNo"});
    View()->mnuConfirmClick(Action(item));
    ASSERT_EQ(no.seen.size(), 1u);
    EXPECT_EQ(no.seen[0].defaultButton, "btnNo");
  }
  for (const char* item : {"mnuDeleteConfirm", "mnuDeleteSel", "mnuDeleteBefore", "mnuDeleteAll"}) {
    SCOPED_TRACE(item);
    BoxAnswerer no({"btnNo"});
    View()->mnuDeleteClick(Action(item));
    ASSERT_EQ(no.seen.size(), 1u);
  }
  EXPECT_EQ(Index(), before);
  EXPECT_EQ(Entries(att_), files);

  // Confirm the selected (the newest): renamed to .tld, index entry moved.
  Rows()->clearSelection();
  Rows()->topLevelItem(0)->setSelected(true);
  {
    BoxAnswerer yes({"btnYes"});
    View()->mnuConfirmClick(Action("mnuConfirmSel"));
    ASSERT_EQ(yes.seen.size(), 1u);
    EXPECT_EQ(yes.seen[0].text.toStdString(), "選択された1個のﾒｯｾｰｼﾞを確認済みにしますか？");
  }
  const std::string newTld = "表示機_20261219_101500_1_000_7-0000.tld";
  EXPECT_TRUE(fs::exists(att_ + "/" + newTld));
  EXPECT_FALSE(fs::exists(att_ + "/" + kNew.Name()));
  EXPECT_EQ(korv::profile::ReadString(att_ + "/RecvMsg.ini", "表示機", newTld, ""), "1");
  EXPECT_EQ(korv::profile::ReadString(att_ + "/RecvMsg.ini", "表示機", kNew.Name(), "none"), "none");
  EXPECT_EQ(LoadAllElsewhere(1), 40);
  EXPECT_TRUE(Rows()->topLevelItem(0)->icon(0).isNull());
  // The index as a whole: the entry moved in place, CP932 and CR LF as written.
  EXPECT_EQ(Index(), korv::codec::TextToCp932("[server]\r\n" + kOld.Name() + "=1\r\n" + kMid.Name() + "=0\r\n" +
                                              older.Name() + "=1\r\n[表示機]\r\n" + newTld + "=1\r\n"));

  // Delete older confirmed from the row of kOld: it and the older one go, kMid (unconfirmed) stays.
  Rows()->clearSelection();
  Rows()->topLevelItem(2)->setSelected(true);
  ASSERT_EQ(View()->RowMsg(Rows()->topLevelItem(2))->FileName(), kOld.Name());
  {
    BoxAnswerer yes({"btnYes"});
    View()->mnuDeleteClick(Action("mnuDeleteBefore"));
  }
  EXPECT_FALSE(fs::exists(att_ + "/" + kOld.Name()));
  EXPECT_FALSE(fs::exists(att_ + "/" + older.Name()));
  EXPECT_TRUE(fs::exists(att_ + "/" + kMid.Name()));
  EXPECT_TRUE(fs::exists(att_ + "/" + newTld));
  EXPECT_EQ(RowNames(), (std::vector<std::string>{newTld, kMid.Name()}));
  EXPECT_EQ(LoadAllElsewhere(1), 20);
  EXPECT_EQ(Index(), korv::codec::TextToCp932("[server]\r\n" + kMid.Name() + "=0\r\n[表示機]\r\n" + newTld + "=1\r\n"));

  // Delete confirmed: the newest (confirmed) goes.
  {
    BoxAnswerer yes({"btnYes"});
    View()->mnuDeleteClick(Action("mnuDeleteConfirm"));
  }
  EXPECT_FALSE(fs::exists(att_ + "/" + newTld));
  EXPECT_EQ(RowNames(), std::vector<std::string>{kMid.Name()});
  EXPECT_EQ(korv::profile::ReadString(att_ + "/RecvMsg.ini", "server", kMid.Name(), ""), "0");

  // Delete selected.
  Stored({"server", "20261219", "120000"});
  View()->mnuUpdateClick();
  ASSERT_EQ(Rows()->topLevelItemCount(), 2);
  Rows()->clearSelection();
  Rows()->topLevelItem(1)->setSelected(true);
  {
    BoxAnswerer yes({"btnYes"});
    View()->mnuDeleteClick(Action("mnuDeleteSel"));
    EXPECT_EQ(yes.seen[0].text.toStdString(), "選択された1個のﾒｯｾｰｼﾞを削除してもよろしいですか？");
  }
  EXPECT_FALSE(fs::exists(att_ + "/" + kMid.Name()));
  EXPECT_EQ(RowNames(), std::vector<std::string>{"server_20261219_120000_1_000_7-0000.dat"});
  EXPECT_EQ(LoadAllElsewhere(1), 10);

  // Delete all: empty window, empty index, receive mode.
  {
    BoxAnswerer yes({"btnYes"});
    View()->mnuDeleteClick(Action("mnuDeleteAll"));
  }
  EXPECT_EQ(Rows()->topLevelItemCount(), 0);
  EXPECT_EQ(View()->Mode(), 0);
  EXPECT_EQ(LoadAllElsewhere(0), 0);
  EXPECT_EQ(Entries(att_), std::vector<std::string>{"RecvMsg.ini"});
  EXPECT_FALSE(IsStopDispMsg());
  EXPECT_FALSE(IsStopRecvMsg());
}

TEST_F(Console, TheProgressWindowsStopEndsADeleteAfterTheMessageInHand) {
  Stored(kOld);
  Stored(kMid);
  Stored(kNew);
  StartConsole();
  ASSERT_NE(form_->MsgForm(), nullptr);
  form_->OnNowDeleteMsg();
  EXPECT_TRUE(form_->MsgForm()->isVisible());
  form_->MsgForm()->btnCancel->click();
  EXPECT_FALSE(form_->MsgForm()->isVisible());
  EXPECT_TRUE(form_->List()->Abort);
  Rows()->selectAll();
  {
    BoxAnswerer yes({"btnYes"});
    View()->mnuDeleteClick(Action("mnuDeleteSel"));
  }
  // The walk runs from the last row: the oldest went, the others stay.
  EXPECT_FALSE(fs::exists(att_ + "/" + kOld.Name()));
  EXPECT_TRUE(fs::exists(att_ + "/" + kMid.Name()));
  EXPECT_TRUE(fs::exists(att_ + "/" + kNew.Name()));
  EXPECT_FALSE(form_->List()->Abort);
  EXPECT_EQ(LoadAllElsewhere(2), 20);
}

TEST_F(Console, ConfirmAllNoWithOnlyConfirmedShownOnlyCleansTheWindow) {
  Stored(kOld);
  StartConsole();
  View()->mnuModeClick();
  View()->mnuDispMsgTypeClick(Action("mnuOnlyConf"));
  ASSERT_EQ(RowNames(), std::vector<std::string>{kOld.Name()});
  const std::string index = Index();
  BoxAnswerer no({"btnNo"});
  View()->mnuConfirmClick(Action("mnuConfirmAll"));
  EXPECT_EQ(Index(), index);
  EXPECT_EQ(RowNames(), std::vector<std::string>{kOld.Name()});
}

TEST_F(Console, ArrivalsDuringADeleteComeFromTheBufferOnce) {
  Stored(kOld);
  StartConsole();
  const Msg a{"server", "20261219", "130000"}, b{"server", "20261219", "130001"};
  // While the question is up the display is held: arrivals go to RecvBuf.ini.
  bool buffered = false;
  QTimer t;
  QObject::connect(&t, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || !box->isVisible()) continue;
      t.stop();
      Arrive(a);
      Arrive(b);
      buffered = Until([&] {
        std::vector<std::string> keys;
        TKorvDtpIni(att_ + "/RecvBuf.ini", "", false).ReadSection("RecvBuf", keys);
        return keys.size() == 2;
      });
      box->findChild<QPushButton*>("btnYes")->click();
    }
  });
  t.start(10);
  View()->mnuDeleteClick(Action("mnuDeleteConfirm"));
  ASSERT_TRUE(buffered) << AgentLog("deskconsole.log");
  EXPECT_EQ(RowNames(), (std::vector<std::string>{b.Name(), a.Name()}));
  std::vector<std::string> keys;
  TKorvDtpIni(att_ + "/RecvBuf.ini", "", false).ReadSection("RecvBuf", keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(korv::profile::ReadString(att_ + "/RecvMsg.ini", "server", a.Name(), ""), "0");
  EXPECT_FALSE(fs::exists(att_ + "/" + kOld.Name()));
  // A buffered file already in the index is not added twice.
  korv::profile::WriteString(att_ + "/RecvBuf.ini", "RecvBuf", a.Name(), "1");
  View()->DispRecvMsgWhenDelete();
  EXPECT_EQ(Rows()->topLevelItemCount(), 2);
}

TEST_F(Console, CancelAllStopsTheOutputsAndEmptiesTheQueues) {
  // A desktop reading in progress, held as speechcmd -desk holds it; the
  // agent's real talkstop (korvinit's link) is what ends it.
  const fs::path reading = Install() / "reading";
  auto reader = korv::test::ForkChild([&] {
    korv::talkstop::Reading r;
    WriteFileBytes(reading, "reading");
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!r.Stopped() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    return r.Stopped() ? 0 : 1;
  });
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(reading); }, 10s));
  StartConsole();
  const fs::path exe = agent_ / "ExeCmd";
  for (const char* q : {"Sound", "Talk"}) {
    fs::create_directories(exe / q);
    WriteFileBytes(exe / q / "cmd1", "x");
  }
  // The service's command receiver holding one command.
  korv::SpawnOptions o;
  o.env = {{"KORV_MNCMD_HOLD", "1"}};
  auto svc = korv::Process::Spawn({korv::test::BuiltProgram("mncmdsvc").string()}, o);
  ASSERT_TRUE(svc);
  const std::string speech = (Install() / "program/speechcmd").string();
  const char* argv[] = {speech.c_str(), "-f", "x", nullptr};
  ASSERT_TRUE(korv::test::WaitFor([&] { return MkCmd_MakeCommandExecuteFile("Talk", argv, 0, 0) != 0; }, 10s));
  ASSERT_FALSE(fs::is_empty(Install() / "service/cmdqueue"));
  SetBeepStopped(false);
  // No changes nothing.
  {
    BoxAnswerer no({"btnNo"});
    form_->mnuAllDelClick();
    ASSERT_EQ(no.seen.size(), 1u);
    EXPECT_EQ(no.seen[0].text.toStdString(), "全ての通知を取り消してもよろしいですか？");
    EXPECT_FALSE(IsBeepStopped());
    EXPECT_FALSE(fs::is_empty(exe / "Sound"));
  }
  EXPECT_EQ(::waitpid(reader.pid, nullptr, WNOHANG), 0);  // No: still reading
  BoxAnswerer yes({"btnYes"});
  form_->mnuAllDelClick();
  ASSERT_EQ(yes.seen.size(), 1u);
  EXPECT_TRUE(IsBeepStopped());
  // The running reading is stopped.
  EXPECT_EQ(korv::test::WaitChild(reader, 20s), 0);
  for (const char* q : {"Sound", "Talk"}) EXPECT_TRUE(fs::is_empty(exe / q)) << q;
  EXPECT_TRUE(fs::is_empty(Install() / "service/cmdqueue"));
  // The WAV player's stop switch.
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting\\SoundPlay", k),
            korv::reg::Status::Ok);
  uint32_t stop = 0;
  k->GetDword("StopSndpl", stop);
  EXPECT_EQ(stop, 1u);
  svc->Terminate(5000, SIGTERM);
}

TEST_F(Console, TheSoundWorkerPlaysTheMessagesWavThroughTheReceiversQueue) {
  // The agent's WAV player, run by the real deskwatch from the Sound queue: records its arguments and the file.
  const fs::path runs = Install() / "wav-runs";
  fs::remove(agent_ / "Program/wavplayer");
  // The copy appears whole, by a rename.
  WriteFileBytes(agent_ / "Program/wavplayer", "#!/bin/sh\necho \"$*\" >> \"" + runs.string() + "\"\ncat \"$2\" > \"" +
                                                   runs.string() + ".tmp\" && mv \"" + runs.string() + ".tmp\" \"" +
                                                   runs.string() + ".wav\"\n");
  fs::permissions(agent_ / "Program/wavplayer", fs::perms::owner_all);
  StartConsole();
  ASSERT_TRUE(Until([&] { return Listening(port_); }));
  const auto arrive = [&](const std::string& time, const std::string& wav) {
    WriteFileBytes(att_ + "/" + wav, "RIFF-" + wav);
    Arrive({"server", "20261219", time, "1_000_7-0000", false,
            "[Sound]\nUseSound=1\nWavFileType=0\nWavFile=" + wav + "\nSoundRepeat=2\n"});
  };
  arrive("120000", "chime.wav");
  ASSERT_TRUE(Until([&] { return fs::exists(runs.string() + ".wav"); }, 30s))
      << AgentLog("deskconsole.log") << AgentLog("deskwatch.log");
  EXPECT_EQ(ReadFileBytes(runs), "-f " + att_ + "/chime.wav -x -n 2 -d\n");
  EXPECT_EQ(ReadFileBytes(runs.string() + ".wav"), "RIFF-chime.wav");
  // The WAV hold of the tray menu: the next message's sound is not played.
  form_->pmnuNoWav->trigger();
  ASSERT_TRUE(form_->Env()->GetNoWav(true));
  arrive("120100", "bell.wav");
  ASSERT_TRUE(Until([&] { return Rows()->topLevelItemCount() == 2; }, 30s));
  ASSERT_TRUE(Until([&] { return HasLine(AgentLog("deskconsole.log"), "PlayWavFile: Now Wav is holded.so we delele file"); }, 20s))
      << AgentLog("deskconsole.log");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(ReadFileBytes(runs), "-f " + att_ + "/chime.wav -x -n 2 -d\n");
}

TEST_F(Console, LampActionsAsATable) {
  StartConsole();
  TfmMsgView* v = View();
  struct Case {
    const char* what;
    std::string lamp;  // the data file's PatoLamp lines
    bool confirmed;
    int mode;
    std::string before, after;  // lit lamps "1..8"
    bool flashing;
  } cases[] = {
      {"on, exclusive", "Switch=2\nFrame=3\n", false, 0, "15", "3", false},
      {"on", "Switch=1\nFrame=3\n", false, 0, "15", "135", false},
      {"all off", "Switch=0\nFrame=0\n", false, 0, "1234", "", false},
      {"off listed", "Switch=0\nFrame=2,4\n", false, 0, "1234", "13", false},
      {"flash", "Switch=3\nFrame=1,2\n", false, 0, "", "12", true},
      {"flash confirmed", "Switch=3\nFrame=1,2\n", true, 0, "", "12", false},
      {"flash in reference mode", "Switch=3\nFrame=1\n", false, 1, "", "1", false},
      {"flash exclusive", "Switch=4\nFrame=6\n", false, 0, "12", "6", true},
      {"none", "Switch=-1\nFrame=0\n", false, 0, "7", "7", false},
      {"all on", "Switch=1\nFrame=0\n", false, 0, "", "12345678", false},
  };
  auto lit = [&] {
    std::string s;
    for (auto& l : v->LampList.Lamps)
      if (l->On) s += std::to_string(l->Number);
    return s;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    v->LampOff("0");
    // Light the "before" lamps with a message of their own.
    if (!c.before.empty()) {
      std::string frame;
      for (char ch : c.before) frame += std::string(frame.empty() ? "" : ",") + ch;
      TKorvDeskTopMsg pre;
      pre.Switch = 1;
      pre.Frame = frame;
      v->DisplayLamp(&pre);
    }
    ASSERT_EQ(lit(), c.before);
    const Msg m{"server", "20261219", "140000", "1_000_7-0000", c.confirmed,
                "[PatoLamp]\nUsePatoLamp=1\n" + c.lamp + "Frame_0=0,255,0,0,0,\nFrame_5=0,0,0,255,0,\n"};
    WriteFileBytes(att_ + "/" + m.Name(), Cp932Crlf(m.body));
    TKorvDeskTopMsg msg(m.Name(), form_->List());
    msg.AnalyzeDataFile();
    msg.Load();
    form_->Env()->Display.LampWindowMode = c.mode;
    v->DisplayLamp(&msg);
    EXPECT_EQ(lit(), c.after);
    EXPECT_EQ(v->tmFlushTimer->isActive(), c.flashing);
    form_->Env()->Display.LampWindowMode = 0;
  }
  // The frame colour, and the lamp-off colour on the others.
  v->LampOff("0");
  TKorvDeskTopMsg red;
  red.Switch = 2;
  red.Frame = "1";
  red.Frames[0]->FrameColor = {255, 0, 0};
  v->DisplayLamp(&red);
  EXPECT_EQ(v->LampList.Lamps[0]->Panel->property("lampColour").toInt(), 255);
  EXPECT_EQ(v->LampList.Lamps[1]->Panel->property("lampColour").toInt(), form_->Env()->Display.GetWindowBackColor());
  // Flashing alternates the panel between its colour and the lamp-off colour.
  red.Switch = 3;
  v->DisplayLamp(&red);
  v->tmFlushTimerTimer();
  const int a = v->LampList.Lamps[0]->Panel->property("lampColour").toInt();
  v->tmFlushTimerTimer();
  const int b = v->LampList.Lamps[0]->Panel->property("lampColour").toInt();
  EXPECT_NE(a, b);
  v->StopLampFlush();
  EXPECT_EQ(v->LampList.Lamps[0]->Panel->property("lampColour").toInt(), 255);
}

TEST_F(Console, LampsSwitchOffByThemselvesAndShowJpegFrames) {
  StartConsole();
  TfmMsgView* v = View();
  // A JPEG picture in capitals: converted by the image library, shown, the BMP gone.
  QImage img(32, 16, QImage::Format_RGB32);
  img.fill(QColor(10, 200, 30));
  ASSERT_TRUE(img.save(QString::fromStdString(att_ + "/pic.JPG"), "JPEG"));
  const Msg m{"server", "20261219", "150000", "1_000_7-0000", false,
              "[PatoLamp]\nUsePatoLamp=1\nSwitch=1\nFrame=2,5\nAutoOff=1\nAutoOffInterval=1\nFrame_1=1,0,0,0,0,pic.JPG\n"};
  WriteFileBytes(att_ + "/" + m.Name(), Cp932Crlf(m.body));
  TKorvDeskTopMsg msg(m.Name(), form_->List());
  msg.AnalyzeDataFile();
  msg.Load();
  ASSERT_NE(DeskJpegToBmp(), nullptr);
  v->DisplayLamp(&msg);
  EXPECT_TRUE(v->LampList.Lamps[1]->On);
  ASSERT_TRUE(v->LampList.Lamps[1]->Image->pixmap().toImage().size() == QSize(32, 16));
  EXPECT_FALSE(fs::exists(att_ + "/pic.bmp"));
  EXPECT_TRUE(v->LampList.Lamps[4]->On);
  ASSERT_TRUE(Until([&] { return !v->LampList.Lamps[1]->On && !v->LampList.Lamps[4]->On; }, 30s));
}

TEST_F(Console, LampLayout) {
  StartConsole();
  TfmMsgView* v = View();
  struct Case {
    int w, h, cell, cellH, panelH;
  } cases[] = {{403, 227, 100, 113, 226}, {419, 226, 104, 113, 226}, {411, 100, 104, 50, 100}};
  for (const auto& c : cases) {
    v->pnlRelay->resize(c.w, c.h);
    v->pnlRelayResize();
    EXPECT_EQ(v->LampList.Lamps[1]->Panel->x(), c.cell) << c.w;
    EXPECT_EQ(v->LampList.Lamps[3]->Panel->width(), c.cell);
    EXPECT_EQ(v->LampList.Lamps[4]->Panel->y(), c.cellH);
    EXPECT_EQ(v->LampList.Lamps[4]->Panel->height(), c.cellH);
  }
}

TEST_F(Console, TrayTipsMenuAndReceiveStop) {
  Stored(kMid);
  Stored(kNew);
  StartConsole();
  ASSERT_TRUE(Until([&] { return form_->TrayTip == "未確認ﾒｯｾｰｼﾞ件数：2件"; }));
  // Another window's tip longer than the record's 63 bytes is cut on a character boundary.
  TKorvTaskTrayIcon r(2);
  r.Text = std::string(40, 'a') + "受信停止中のテキストです";
  form_->ChangeIcon(r);
  EXPECT_EQ(form_->TrayTip, std::string(40, 'a') + "受信停止中のテキストで");
  EXPECT_LE(korv::codec::TextToCp932(form_->TrayTip).size(), 63u);

  // The three holds, one by one, disable "all".
  for (QAction* a : {form_->pmnuNoBeep, form_->pmnuNoWav}) {
    a->trigger();
    EXPECT_TRUE(form_->pmnuNoAll->isEnabled());
  }
  form_->pmnuNoRead->trigger();
  EXPECT_FALSE(form_->pmnuNoAll->isEnabled());
  form_->pmnuNoWav->trigger();
  EXPECT_TRUE(form_->pmnuNoAll->isEnabled());
  EXPECT_FALSE(form_->Env()->GetNoWav(true));
  EXPECT_TRUE(form_->Env()->GetNoRead(true));
  // LampDispAuto on: the stop-method submenu is off.
  EXPECT_FALSE(form_->pmnuStopSet->isEnabled());
  form_->pmnuAutoDisp->trigger();
  EXPECT_TRUE(form_->pmnuStopSet->isEnabled());
  EXPECT_FALSE(form_->Env()->GetLampDispAuto());

  // Receive stop: caption, stored time, tip and status bar.
  form_->pmnuAllStopClick();
  EXPECT_TRUE(form_->Env()->GetAllStop(true));
  EXPECT_EQ(form_->pmnuAllStop->text().toStdString(), "ﾒｯｾｰｼﾞ受信を再開する(&R)");
  std::unique_ptr<korv::reg::Key> k;
  korv::reg::Key::Open(kAgent + "\\Setting\\NoNotify", k);
  std::string when;
  k->GetString("StopStartTime", when);
  ASSERT_EQ(when.size(), 19u);
  ASSERT_TRUE(Until([&] { return form_->TrayTip == when + " から受信停止中"; }));
  EXPECT_TRUE(View()->stMessage->text().endsWith(QString::fromStdString(" " + when + "から受信停止中")));
  form_->ChangeIcon(TKorvTaskTrayIcon(2));
  EXPECT_EQ(form_->TrayTip, " " + when + "から受信停止中");
  form_->pmnuAllStopClick();
  EXPECT_FALSE(form_->Env()->GetAllStop(true));

  // The end item is hidden while the product service runs.
  serviceState_ = 4;
  form_->pmnuListPopup();
  EXPECT_FALSE(form_->pmnuEnd->isVisible());
  EXPECT_FALSE(form_->pmnuEndBar->isVisible());
  serviceState_ = 1;
  form_->pmnuListPopup();
  EXPECT_TRUE(form_->pmnuEnd->isVisible());

  // The tray coming back registers the icon again with the standby tip.
  tray_->available = false;
  form_->TrayWndProc();
  tray_->available = true;
  form_->TrayWndProc();
  EXPECT_EQ(tray_->adds, 2);
  EXPECT_EQ(form_->TrayTip, "待機中");

  // While ending, the icon ignores clicks.
  form_->bEnding = true;
  View()->hide();
  form_->onTaskIcon(0x0203);
  EXPECT_FALSE(View()->isVisible());
  form_->bEnding = false;
  form_->onTaskIcon(0x0203);
  EXPECT_TRUE(View()->isVisible());
}

TEST_F(Console, TheEndItemIsHiddenWhileTheProductServiceRuns) {
  // The real service wrapper on this installation.
  ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
  const fs::path program = Install() / "program";
  for (const char* name : {"korvanesvc", "alertcore"}) {
    fs::remove(program / name);  // korvinit's links: replaced, never written through
    fs::copy_file(korv::test::BuiltProgram(name), program / name);
  }
  StartConsole();
  form_->ServiceState = nullptr;
  form_->pmnuListPopup();
  EXPECT_TRUE(form_->pmnuEnd->isVisible());
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(Install() / "svc.out", true);
  o.stderrSpec = korv::StdioSpec::ToFile(Install() / "svc.out", true);
  auto svc = korv::Process::Spawn({(program / "korvanesvc").string()}, o);
  ASSERT_TRUE(svc);
  struct Stop {
    std::unique_ptr<korv::Process>& p;
    ~Stop() {
      if (p && p->IsRunning()) p->Terminate(30000, SIGTERM);
    }
  } stop{svc};
  const auto smain = [&] { return ReadFileBytes(Install() / "log/smain.log"); };
  ASSERT_TRUE(Until([&] { return smain().find("main loop start.") != std::string::npos; }, 60s))
      << smain() << ReadFileBytes(Install() / "svc.out");
  ASSERT_TRUE(Until([&] {
    form_->pmnuListPopup();
    return !form_->pmnuEnd->isVisible();
  }, 20s));
  EXPECT_FALSE(form_->pmnuEndBar->isVisible());
  // Stopped: the end item is back.
  EXPECT_TRUE(svc->Terminate(60000, SIGTERM));
  ASSERT_TRUE(Until([&] {
    form_->pmnuListPopup();
    return form_->pmnuEnd->isVisible();
  }, 20s));
  EXPECT_TRUE(form_->pmnuEndBar->isVisible());
}

TEST_F(Console, NoTrayRestartsTheConsole) {
  fs::remove(agent_ / "Program/deskconsole");
  WriteFileBytes(agent_ / "Program/deskconsole",
                 "#!/bin/sh\necho \"$*\" > \"" + (Install() / "restarted").string() + "\"\n");
  fs::permissions(agent_ / "Program/deskconsole", fs::perms::owner_all);
  form_ = std::make_unique<TfmMain>();
  form_->QuitLoop = [this] { ++quits_; };
  form_->MakeTray = [this] {
    auto t = std::make_unique<FakeTray>();
    t->available = false;
    tray_ = t.get();
    return t;
  };
  form_->SettingsLoaded = [](TKorvDeskTopEnv& e) {
    e.IconAddTries = 2;
    e.IconRetryInterval = 0;
  };
  BoxAnswerer ok;
  char name[] = "deskconsole";
  char* argv[] = {name};
  EXPECT_FALSE(form_->FormCreate(1, argv));
  ASSERT_EQ(ok.seen.size(), 1u);
  EXPECT_TRUE(ok.seen[0].text.startsWith(QString::fromUtf8("タスクバー通知領域にアイコンを登録できませんでした。\n")));
  EXPECT_EQ(quits_, 1);
  // The stand-in makes the file before it writes its line: wait for the line.
  EXPECT_TRUE(korv::test::WaitFor([&] { return ReadFileBytes(Install() / "restarted") == "-r\n"; }, 10s));
  EXPECT_EQ(ReadFileBytes(Install() / "restarted"), "-r\n");
  form_.reset();
}

TEST_F(Console, SettingsWindowChecksAndStores) {
  StartConsole();
  TfmEnv* env = form_->EnvForm();
  form_->ShowEnvWindow();
  ASSERT_TRUE(env->isVisible());
  // network.dat of the product holds the port of its own service.
  const std::string network = TKorvRegDat::GetNetworkDir() + "/network.dat";
  korv::profile::WriteString(network, "Common", "PortNo", "35000");
  std::unique_ptr<korv::reg::Key> setting;
  korv::reg::Key::Open(kAgent + "\\Setting", setting);
  uint32_t storedPort = 0;
  setting->GetDword("NetworkPort", storedPort);
  struct Case {
    const char* port;
    const char* text;
  } cases[] = {
      {"", "ﾎﾟｰﾄ番号を指定してください"},
      {"  ", "ﾎﾟｰﾄ番号を指定してください"},
      {"12a", "ﾎﾟｰﾄ番号は数字で指定してください"},
      {"-5", "ﾎﾟｰﾄ番号は数字で指定してください"},
      {"0", "ﾎﾟｰﾄ番号は 1 - 65535 の範囲で指定してください"},
      {"65536", "ﾎﾟｰﾄ番号は 1 - 65535 の範囲で指定してください"},
      {"99999999999", "ﾎﾟｰﾄ番号は 1 - 65535 の範囲で指定してください"},
      {"35000", "このﾎﾟｰﾄ番号は既に使用されています\n別のﾎﾟｰﾄ番号を指定してください"},
  };
  env->PageControl->setCurrentIndex(2);
  ASSERT_EQ(env->PageControl->currentIndex(), 2);
  EXPECT_FALSE(env->chkMci->isVisible());  // no player here chooses how it plays
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    env->edtPort->setText(QString::fromUtf8(c.port));
    BoxAnswerer boxes;
    env->btnOk->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text.toStdString(), c.text);
    EXPECT_TRUE(env->isVisible());
    uint32_t now = 0;
    setting->GetDword("NetworkPort", now);
    EXPECT_EQ(now, storedPort);
  }
  // The senders: addresses or host names between commas.
  env->edtPort->setText(QString::number(port_));
  for (const char* wrong : {"192.0.2.1;192.0.2.2", "host name", "192.0.2.1,,192.0.2.2", ",", "192.0.2.1,", "ｻｰﾊﾞ"}) {
    SCOPED_TRACE(wrong);
    env->edtServerAddress->setText(QString::fromUtf8(wrong));
    BoxAnswerer boxes;
    env->btnOk->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text.toStdString(), "ｻｰﾊﾞｱﾄﾞﾚｽはｱﾄﾞﾚｽかﾎｽﾄ名を , で区切って指定してください");
    EXPECT_TRUE(env->isVisible());
  }
  // The page cannot be left while its value is wrong.
  {
    BoxAnswerer boxes;
    env->PageControl->setCurrentIndex(0);
    EXPECT_EQ(env->PageControl->currentIndex(), 2);
  }
  // The secret is typed masked, the senders as a list; a blank port is taken.
  EXPECT_EQ(env->edtPassword->echoMode(), QLineEdit::Password);
  EXPECT_EQ(env->edtPassword->maxLength(), 50);
  EXPECT_EQ(env->edtPassword->text().toStdString(), kTestSecret);
  env->edtPassword->setText("Desk#Typed7");
  // A name that resolves to nothing is said before it is stored: No stays
  // on the page, Yes takes it.
  env->edtServerAddress->setText(" 192.0.2.10 , srv-01.invalid,::1 ");
  env->edtPort->setText(" " + QString::number(port_) + " ");
  for (const char* answer : {"btnNo", "btnYes"}) {
    SCOPED_TRACE(answer);
    BoxAnswerer boxes({answer});
    env->PageControl->setCurrentIndex(0);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text.toStdString(),
              "ｻｰﾊﾞｱﾄﾞﾚｽ srv-01.invalid の名前を解決できません。\nこのままではこのｻｰﾊﾞからの通知を受け取れません。\n"
              "設定しますか？");
    EXPECT_EQ(env->PageControl->currentIndex(), std::string(answer) == "btnNo" ? 2 : 0);
  }
  // The size check on the window page.
  ASSERT_EQ(env->PageControl->currentIndex(), 0);
  for (const char* size : {"7", "73", "x"}) {
    env->cbxCharSize->setCurrentText(size);
    BoxAnswerer boxes;
    env->btnOk->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text.toStdString(), "文字のｻｲｽﾞは、8 －72 の値を指定してください");
  }
  // The values stored, read back in a fresh process and reaching what acts on them.
  env->cbxCharSize->setCurrentText("14");
  env->cbxCharStyle->setCurrentIndex(2);
  env->chkFrame->setChecked(true);
  env->chkColor->setChecked(true);
  env->PickColour = [](int& c) {
    c = 0x112233;
    return true;
  };
  env->btnWinColor->click();
  {
    BoxAnswerer boxes;
    env->btnOk->click();
    EXPECT_TRUE(boxes.seen.empty());
  }
  EXPECT_FALSE(env->isVisible());
  ASSERT_TRUE(Until([&] { return View()->LampList.Lamps[0]->Panel->frameShape() == QFrame::Panel; }));
  // Read back by new settings objects, as the next start reads them (a fork
  // of this threaded process could hang on a lock another thread held).
  const auto readBack = [&] {
    TKorvDeskTopEnv e;
    e.Load();
    const auto& d = e.Display;
    return (e.NetworkPort == port_ ? 0 : 1) | (d.CharSize == 14 ? 0 : 2) | (d.CharStyle == 16 ? 0 : 4) |
           (d.DispFrame ? 0 : 8) | (d.GetWindowBackColor() == 0x112233 ? 0 : 16) |
           (TKorvCrypt().Decode(e.AgentPassword) == "Desk#Typed7" ? 0 : 32) |
           (e.ServerAddress == "192.0.2.10 , srv-01.invalid,::1" ? 0 : 64);
  };
  EXPECT_EQ(readBack(), 0);
  // Stored enciphered, never as typed.
  std::string stored;
  ASSERT_EQ(setting->GetString("AgentPassword", stored), korv::reg::Status::Ok);
  EXPECT_EQ(stored.find("Desk#Typed7"), std::string::npos);
  std::string plain;
  ASSERT_EQ(korv::strcipher::Decode(stored, plain), 0);
  EXPECT_EQ(plain, "Desk#Typed7");
  uint32_t v = 0;
  std::unique_ptr<korv::reg::Key> lamp;
  korv::reg::Key::Open(kAgent + "\\Setting\\DesktopLamp", lamp);
  lamp->GetDword("CharSize", v);
  EXPECT_EQ(v, 14u);
  // What acts on them: the text pane's font and the lamp-off colour.
  EXPECT_EQ(View()->Message->font().pointSize(), 14);
  EXPECT_TRUE(View()->Message->font().italic());
  EXPECT_EQ(View()->LampList.Lamps[0]->Panel->property("lampColour").toInt(), 0x112233);
  // Cancel brings back the stored values at the next show.
  form_->ShowEnvWindow();
  env->cbxCharSize->setCurrentText("20");
  env->edtPassword->setText("abandoned");
  env->btnCancel->click();
  form_->ShowEnvWindow();
  EXPECT_EQ(env->cbxCharSize->currentText(), "14");
  EXPECT_EQ(env->edtPassword->text().toStdString(), "Desk#Typed7");
  // Emptied: stored as none, and the receiver refuses everything again.
  env->PageControl->setCurrentIndex(2);
  env->edtPassword->clear();
  {
    BoxAnswerer yes({"btnYes"});  // the name that does not resolve, asked again
    env->btnOk->click();
    EXPECT_EQ(yes.seen.size(), 1u);
  }
  ASSERT_FALSE(env->isVisible());
  ASSERT_EQ(setting->GetString("AgentPassword", stored), korv::reg::Status::Ok);
  EXPECT_EQ(stored, "");
}

// The agent's key as a REGEDIT4 export, its run-dependent parts as
// placeholders: the port, the enciphered password, the installation folder,
// today's date (the display range's default span).
std::string AgentKeyTable(const fs::path& file, int port, const fs::path& install) {
  EXPECT_EQ(korv::reg::ExportReg(kAgent, file.string()), korv::reg::Status::Ok);
  std::string t = korv::codec::TextFromCp932(ReadFileBytes(file));
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", port);
  const auto replaceAll = [&](const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = t.find(from, at)) != std::string::npos; at += to.size()) t.replace(at, from.size(), to);
  };
  replaceAll(std::string("\"NetworkPort\"=dword:") + hex, "\"NetworkPort\"=dword:@PORT@");
  const size_t pw = t.find("\"AgentPassword\"=\"");
  if (pw != std::string::npos) {
    const size_t start = pw + 17, end = t.find('"', start);
    t.replace(start, end - start, "@PASSWORD@");
  }
  replaceAll(install.string(), "@INSTALL@");
  const QString today = QDate::currentDate().toString("yyyyMMdd");
  replaceAll("=\"" + today.toStdString() + "\"", "=\"@TODAY@\"");
  return t;
}

TEST_F(Console, SettingsOkLeavesTheKeyAsTheTable) {
  StartConsole();
  TfmEnv* env = form_->EnvForm();
  form_->ShowEnvWindow();
  // A refused OK leaves the key as it was, byte for byte.
  const std::string before = AgentKeyTable(Install() / "before.reg", port_, Install());
  env->PageControl->setCurrentIndex(2);
  env->edtPort->setText("65536");
  {
    BoxAnswerer boxes;
    env->btnOk->click();
    EXPECT_EQ(boxes.seen.size(), 1u);
  }
  EXPECT_EQ(AgentKeyTable(Install() / "refused.reg", port_, Install()), before);
  env->edtPort->setText(QString::number(port_));
  env->PageControl->setCurrentIndex(0);
  env->cbxCharSize->setCurrentText("14");
  env->cbxCharStyle->setCurrentIndex(2);
  env->chkFrame->setChecked(true);
  env->chkColor->setChecked(true);
  env->PickColour = [](int& c) {
    c = 0x112233;
    return true;
  };
  env->btnWinColor->click();
  {
    BoxAnswerer boxes;
    env->btnOk->click();
    EXPECT_TRUE(boxes.seen.empty());
  }
  ASSERT_FALSE(env->isVisible());
  const std::string got = AgentKeyTable(Install() / "setting.reg", port_, Install());
  const fs::path want = fs::path(KORV_DESKCONSOLE_FIXTURES) / "consolier_after_ok.reg";
  EXPECT_EQ(got, ReadFileBytes(want));
}

TEST_F(Console, TheStoredRangeAndLogKindReachTheWindowAndTheRegistry) {
  for (int i = 0; i < 4; ++i) Stored({"server", "20261219", "20000" + std::to_string(i)});
  StartConsole();
  ASSERT_EQ(Rows()->topLevelItemCount(), 4);
  TfmEnv* env = form_->EnvForm();
  form_->ShowEnvWindow();
  TfmSearch* s = env->Search();
  s->show();
  s->chkDayCnt->setChecked(true);
  s->optLatest->setChecked(true);
  s->edtLatest->setText("2");
  s->btnOk->click();
  // The log kind's property, from the log list of the installation.
  ASSERT_GT(env->lvLogList->topLevelItemCount(), 0);
  auto* entry = reinterpret_cast<TKorvOptionLog*>(env->lvLogList->topLevelItem(0)->data(0, Qt::UserRole).value<quintptr>());
  entry->RefreshType = 3;
  entry->RefreshCycle = 2;
  env->btnOk->click();
  // The window trims to the new range at once; a fresh process reads both back.
  ASSERT_TRUE(Until([&] { return Rows()->topLevelItemCount() == 2; }));
  EXPECT_EQ(RowNames()[0], "server_20261219_200003_1_000_7-0000.dat");
  const std::string ident = entry->Ident;
  // Read back by new settings objects, as the next start reads them (a fork
  // of this threaded process could hang on a lock another thread held).
  const auto readBack = [&] {
    TKorvDeskTopEnv e;
    e.Load();
    int bad = (e.Display.SpecifyRange && e.Display.DayCntRangeType == 3 && e.Display.Latest == 2) ? 0 : 1;
    bool found = false;
    for (int i = 0; i < e.LogKinds.Count(); ++i)
      if (e.LogKinds[i]->Ident == ident) found = e.LogKinds[i]->RefreshType == 3 && e.LogKinds[i]->RefreshCycle == 2;
    return bad | (found ? 0 : 2);
  };
  EXPECT_EQ(readBack(), 0);
  // A console started on these settings lists two.
  StopConsole();
  StartConsole();
  EXPECT_EQ(Rows()->topLevelItemCount(), 2);
}

TEST_F(Console, TheRangeStoredOnAFreshInstallationIsReadBack) {
  // Nothing of the display settings stored yet, as korvinit leaves them.
  std::unique_ptr<korv::reg::Key> k;
  korv::reg::Key::Open(kAgent + "\\Setting\\DesktopLamp", k);
  for (const char* v : {"LampWindowMode", "DispConfMsg", "DispNoConfMsg"}) k->DeleteValue(v);
  StartConsole();
  TfmEnv* env = form_->EnvForm();
  form_->ShowEnvWindow();
  env->Search()->show();
  env->Search()->chkDayCnt->setChecked(true);
  env->Search()->optLatest->setChecked(true);
  env->Search()->edtLatest->setText("3");
  env->Search()->btnOk->click();
  env->btnOk->click();
  // Read back by new settings objects, as the next start reads them (a fork
  // of this threaded process could hang on a lock another thread held).
  const auto readBack = [&] {
    TKorvDeskTopLampWindow d;
    d.Load();
    return d.SpecifyRange && d.DayCntRangeType == 3 && d.Latest == 3 ? 0 : 1;
  };
  EXPECT_EQ(readBack(), 0);
}

TEST_F(Console, DisplayRangeAndLogPropertyDialogs) {
  StartConsole();
  TfmEnv* env = form_->EnvForm();
  form_->ShowEnvWindow();
  TfmSearch* s = env->Search();
  ASSERT_NE(s, nullptr);
  s->show();
  // Minutes are checked even with their box off; then the count.
  struct Case {
    const char* minutes;
    const char* count;
    const char* text;
  } cases[] = {
      {"0", "5", "自動的に受信ﾓｰﾄﾞに切り替える時間は、1 － 120 の値を指定してください"},
      {"121", "5", "自動的に受信ﾓｰﾄﾞに切り替える時間は、1 － 120 の値を指定してください"},
      {"5", "0", "最大表示ﾒｯｾｰｼﾞ数は、1 － 2000 の値を指定してください"},
      {"5", "2001", "最大表示ﾒｯｾｰｼﾞ数は、1 － 2000 の値を指定してください"},
  };
  s->chkAutoChange->setChecked(false);
  for (const auto& c : cases) {
    s->edtWaitTime->setText(c.minutes);
    s->edtLatest->setText(c.count);
    BoxAnswerer boxes;
    s->btnOk->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text.toStdString(), c.text);
  }
  s->chkDayCnt->setChecked(true);
  s->optLatest->setChecked(true);
  s->edtWaitTime->setText("7");
  s->edtLatest->setText("5");
  s->btnOk->click();
  EXPECT_TRUE(env->WorkingCopy()->SpecifyRange);
  EXPECT_EQ(env->WorkingCopy()->DayCntRangeType, 3);
  EXPECT_EQ(env->WorkingCopy()->Latest, 5);
  EXPECT_EQ(env->WorkingCopy()->WaitTime, 7);

  // Log property: a kind without automatic deletion opens unchecked.
  TKorvOptionLog entry;
  entry.DispName = "ﾃﾞﾊﾞｯｸﾞﾛｸﾞ";
  entry.RefreshType = 0;
  TfmLogProp p(env, &entry);
  ASSERT_TRUE(p.FormShow());
  EXPECT_FALSE(p.chkAuto->isChecked());
  EXPECT_EQ(p.cbxRefType->currentIndex(), -1);
  p.chkAuto->click();
  EXPECT_EQ(p.cbxRefType->currentIndex(), 1);
  p.edtCycle->setText("6");
  {
    BoxAnswerer boxes;
    EXPECT_FALSE(p.CheckInput());
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text.toStdString(), "1 - 5の値を指定して下さい");
  }
  p.edtCycle->setText("3");
  EXPECT_TRUE(p.CheckInput());
  EXPECT_EQ(entry.RefreshType, 2);
  EXPECT_EQ(entry.RefreshCycle, 3);
  env->hide();
}

TEST_F(Console, CancelOfTheNetIsOfferedAsTheMessageAllowsAndSends) {
  std::string pc;
  GetLocalHostName(pc);
  const int closed = korv::test::FreePort();
  struct Case {
    const char* what;
    std::string common;
    bool offered;
  } cases[] = {
      {"permitted", pc + "=1\nAdminUserName=admin\nAdminPassword=k1\nNotifySequenceNo=12\nSender=127.0.0.1:" +
                        std::to_string(closed) + "\n", true},
      {"not this PC", "other-pc=1\nAdminUserName=admin\nAdminPassword=k1\nNotifySequenceNo=12\nSender=srv\n", false},
      {"no key", pc + "=1\nAdminUserName=admin\nNotifySequenceNo=12\nSender=srv\n", false},
      {"unix without user", pc + "=1\nSender_Unix=1\nNotifySequenceNo=12\nSender=srv\n", true},
      {"no number", pc + "=1\nAdminUserName=admin\nAdminPassword=k1\nSender=srv\n", false},
  };
  int n = 0;
  for (const auto& c : cases)
    Stored({"korvsrv", "20261219", "16000" + std::to_string(n++), "1_000_7-0000", false,
            "[Common]\n" + c.common + "[PatoLamp]\nUsePatoLamp=1\nSwitch=-1\n"});
  StartConsole();
  ASSERT_EQ(Rows()->topLevelItemCount(), 5);
  for (int i = 0; i < 5; ++i) {
    const auto& c = cases[4 - i];  // newest first
    SCOPED_TRACE(c.what);
    Rows()->clearSelection();
    Rows()->topLevelItem(i)->setSelected(true);
    View()->SetMenuState();
    EXPECT_EQ(Action("mnuCancelNet")->isEnabled(), c.offered);
    EXPECT_EQ(Action("pmnuCancelNet")->isEnabled(), c.offered);
  }
  // Two rows selected: not offered.
  Rows()->topLevelItem(4)->setSelected(true);
  Rows()->topLevelItem(3)->setSelected(true);
  View()->SetMenuState();
  EXPECT_FALSE(Action("mnuCancelNet")->isEnabled());
  // Sent on a thread of its own; the window shows the outcome (nobody listens there).
  Rows()->clearSelection();
  Rows()->topLevelItem(4)->setSelected(true);
  View()->SetMenuState();
  BoxAnswerer boxes;
  Action("mnuCancelNet")->trigger();
  ASSERT_TRUE(Until([&] { return !boxes.seen.empty(); }, 30s)) << AgentLog("deskconsole.log");
  EXPECT_EQ(boxes.seen[0].text.toStdString(), "korvsrv へ連絡網発信の取り消し指示の送信に失敗しました");
  EXPECT_EQ(boxes.seen[0].title, "Korvane Desktop Agent");
  EXPECT_TRUE(Until([&] { return fs::is_empty(agent_ / "Temp"); }, 10s));
}

TEST_F(Console, TheTextOpensInTheViewerFromAPrivateFile) {
  const Msg m{"server", "20261219", "170000", "1_000_7-0000", false,
              "[PatoLamp]\nUsePatoLamp=1\nSwitch=1\nFrame=1\nUsePlampMesssage=1\nPlampMessage=t.txt\n"};
  Stored(m);
  WriteFileBytes(att_ + "/t.txt", Cp932Crlf("表示する本文\n二行目\n"));
  // The viewer named by the product's setting; it records what it was given.
  const fs::path viewer = Install() / "viewer";
  // Written aside and renamed: the file is whole once its name shows.
  const std::string viewed = (Install() / "viewed").string();
  WriteFileBytes(viewer, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" + viewed + ".part\" && mv \"" + viewed +
                             ".part\" \"" + viewed + "\"\n");
  fs::permissions(viewer, fs::perms::owner_all);
  ASSERT_TRUE(korv::test::UseTextViewer(viewer));
  StartConsole();
  ASSERT_EQ(View()->Message->toPlainText().toStdString(), "表示する本文\n二行目");
  View()->MessageDblClick();
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(Install() / "viewed"); }, 10s));
  const std::string got = ReadFileBytes(Install() / "viewed");
  const std::string file = got.substr(got.find('\n') + 1, got.rfind('\n') - got.find('\n') - 1);
  EXPECT_EQ(got.substr(0, 2), "1\n");
  EXPECT_EQ(fs::path(file).parent_path(), agent_ / "Temp");
  EXPECT_TRUE(fs::path(file).filename().string().starts_with("msg_"));
  EXPECT_EQ(fs::path(file).extension(), ".tmp");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadFileBytes(file), Cp932Crlf("表示する本文\n二行目"));
  // An empty pane opens nothing.
  fs::remove(Install() / "viewed");
  View()->LampOff("0");
  View()->ClearText();
  View()->MessageDblClick();
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(Install() / "viewed"));
}

TEST_F(Console, ReferenceModeReturnsToReceiveModeAfterAnArrival) {
  Stored(kMid);
  Stored(kNew);
  StartConsole();
  View()->mnuModeClick();
  ASSERT_EQ(View()->Mode(), 1);
  EXPECT_TRUE(View()->ModeTimer->isActive());
  EXPECT_EQ(View()->ModeTimer->interval(), form_->Env()->Display.WaitTime * 60000);
  // No arrival: the tick leaves the mode alone.
  View()->ModeTimerTimer();
  EXPECT_EQ(View()->Mode(), 1);
  const Msg late{"server", "20261219", "180000"};
  Arrive(late);
  ASSERT_TRUE(Until([&] { return Rows()->topLevelItemCount() == 3; }));
  // Reference mode: the arrival does not take the selection.
  EXPECT_FALSE(Rows()->topLevelItem(0)->isSelected());
  View()->ModeTimerTimer();
  EXPECT_EQ(View()->Mode(), 0);
  EXPECT_TRUE(Rows()->topLevelItem(0)->isSelected());
  EXPECT_FALSE(View()->ModeTimer->isActive());
}

TEST_F(Console, UpAndDownKeysWalkTheRows) {
  Stored(kOld);
  Stored(kMid);
  Stored(kNew);
  StartConsole();
  View()->mnuModeClick();
  QTreeWidget* list = Rows();
  list->setCurrentItem(list->topLevelItem(0));
  auto key = [&](Qt::Key k) {
    QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
    QCoreApplication::sendEvent(list, &e);
  };
  key(Qt::Key_Up);
  EXPECT_EQ(list->currentItem(), list->topLevelItem(0));
  key(Qt::Key_Down);
  key(Qt::Key_Down);
  EXPECT_EQ(list->currentItem(), list->topLevelItem(2));
  EXPECT_EQ(list->selectedItems().size(), 1);
  key(Qt::Key_Down);
  EXPECT_EQ(list->currentItem(), list->topLevelItem(2));
  // Ctrl+A, then Delete asks for the selected ones; No keeps them.
  QKeyEvent all(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
  QCoreApplication::sendEvent(list, &all);
  EXPECT_EQ(list->selectedItems().size(), 3);
  BoxAnswerer no({"btnNo"});
  key(Qt::Key_Delete);
  ASSERT_EQ(no.seen.size(), 1u);
  EXPECT_EQ(no.seen[0].text.toStdString(), "選択された3個のﾒｯｾｰｼﾞを削除してもよろしいですか？");
  EXPECT_EQ(LoadAllElsewhere(1), 30);
}

TEST_F(Console, ShowingTheWindowStopsTheOutputsWhenAskedTo) {
  Key("\\Setting")->SetDword("LampDispAuto", 0);
  Key("\\Setting\\StopOperation")->SetDword("StopWhenOpen", 1);
  Stored(kNew);
  StartConsole();
  EXPECT_FALSE(View()->isVisible());
  SetBeepStopped(false);
  form_->pmnuMViewClick();
  EXPECT_TRUE(View()->isVisible());
  EXPECT_TRUE(IsBeepStopped());
  // An arrival with LampDispAuto off is listed while the window stays as it is.
  View()->hide();
  const Msg late{"server", "20261219", "190000"};
  Arrive(late);
  ASSERT_TRUE(Until([&] { return Rows()->topLevelItemCount() == 2; }));
  EXPECT_FALSE(View()->isVisible());
}

TEST_F(Console, PortChangeAnsweredNoKeepsRunningAndAsksAgain) {
  StartConsole();
  TfmEnv* env = form_->EnvForm();
  for (int round = 0; round < 2; ++round) {
    form_->ShowEnvWindow();
    env->PageControl->setCurrentIndex(2);
    env->edtPort->setText(QString::number(port_ + 1));
    BoxAnswerer no({"btnNo"});
    env->btnOk->click();
    ASSERT_TRUE(Until([&] { return !no.seen.empty(); }, 30s));
    EXPECT_EQ(no.seen[0].defaultButton, "btnNo");
  }
  EXPECT_EQ(quits_, 0);
  EXPECT_FALSE(form_->bEnding);
  // Stored, the running deskwatch keeps the old port.
  std::unique_ptr<korv::reg::Key> s;
  korv::reg::Key::Open(kAgent + "\\Setting", s);
  uint32_t v = 0;
  s->GetDword("NetworkPort", v);
  EXPECT_EQ(v, static_cast<uint32_t>(port_ + 1));
  EXPECT_TRUE(Listening(port_));
  // Storing without a port change asks nothing.
  form_->ShowEnvWindow();
  env->PageControl->setCurrentIndex(2);
  env->edtPort->setText(QString::number(port_));
  BoxAnswerer none;
  env->btnOk->click();
  Until([] { return false; }, 300ms);
  EXPECT_TRUE(none.seen.empty());
}

TEST_F(Console, SecondConsoleGivesUpSilently) {
  StartConsole();
  auto second = std::make_unique<TfmMain>();
  int quits = 0;
  second->QuitLoop = [&] { ++quits; };
  second->MakeTray = [] { return std::make_unique<FakeTray>(); };
  second->SettingsLoaded = [](TKorvDeskTopEnv& e) {
    e.StartWaitCount = 2;
    e.StartWaitInterval = 0;
  };
  BoxAnswerer boxes;
  char name[] = "deskconsole";
  char* argv[] = {name};
  EXPECT_FALSE(second->FormCreate(1, argv));
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(boxes.seen.empty());
  const std::string log = AgentLog("deskconsole.log");
  EXPECT_NE(log.find("Now deskconsole is running(i=1)"), std::string::npos);
  second.reset();
  EXPECT_TRUE(form_->Started());
}

// trayer as the notification area of the display, once its panel is up.
static std::unique_ptr<korv::Process> StartTrayer(const korv::test::XServer& x) {
  korv::SpawnOptions o;
  o.env = {{"DISPLAY", x.Display()}};
  o.stdoutSpec = korv::StdioSpec::Null();
  o.stderrSpec = korv::StdioSpec::Null();
  auto trayer = korv::Process::Spawn({"trayer", "--edge", "top", "--widthtype", "pixel", "--width", "200"}, o);
  EXPECT_TRUE(trayer);
  EXPECT_TRUE(korv::test::WaitFor([&] { return !x.Windows("panel").empty(); }, 10s));
  return trayer;
}

// The real program under Xvfb, with trayer as its notification area.
class RealConsole : public Console {
 protected:
  void SetUp() override {
    Console::SetUp();
    if (::testing::Test::IsSkipped() || HasFatalFailure()) return;
    x_ = std::make_unique<korv::test::XServer>(Install().parent_path());
    ASSERT_FALSE(x_->Display().empty());
    StartTrayer();
  }
  void TearDown() override {
    // A console restarted by the one under test ends on the end event; its
    // receiver on the receiver's own.
    auto end = korv::NamedEvent::Create(kEndEvent, true, false);
    auto endWatch = korv::NamedEvent::Create(kTerminateDeskwatchEvent, true, false);
    end->Set();
    endWatch->Set();
    std::this_thread::sleep_for(1500ms);
    for (auto& p : consoles_)
      if (p && p->IsRunning()) p->Terminate(60000, SIGTERM);
    consoles_.clear();
    if (trayer_) trayer_->Terminate(5000, SIGTERM);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("DISPLAY");
    x_.reset();
    Console::TearDown();
  }
  void StartTrayer() {
    trayer_ = ::StartTrayer(*x_);
    ASSERT_TRUE(trayer_);
  }
  // The installation and system root handed to the ordinary user nobody
  // (no administrator: not root, not in the service group).
  void HandToNobody() {
    const fs::path base = Install().parent_path();
    for (fs::path p = base; p != p.root_path(); p = p.parent_path())
      fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
    for (const auto& e : fs::recursive_directory_iterator(base))
      ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
    ASSERT_EQ(::lchown(base.c_str(), 65534, 65534), 0);
    asNobody_ = true;
  }
  korv::Process* Run(std::vector<std::string> args = {}) {
    korv::SpawnOptions o;
    o.env = {{"DISPLAY", x_->Display()}, {"QT_QPA_PLATFORM", "xcb"}};
    o.stdoutSpec = korv::StdioSpec::ToFile(Install() / "console.out", true);
    o.stderrSpec = korv::StdioSpec::ToFile(Install() / "console.out", true);
    args.insert(args.begin(), (agent_ / "Program/deskconsole").string());
    if (asNobody_) {
      o.env.push_back({"HOME", Install().parent_path().string()});
      args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    }
    consoles_.push_back(korv::Process::Spawn(args, o));
    return consoles_.back().get();
  }
  std::string Log() { return AgentLog("deskconsole.log"); }
  std::unique_ptr<korv::test::XServer> x_;
  std::unique_ptr<korv::Process> trayer_;
  std::vector<std::unique_ptr<korv::Process>> consoles_;
  bool asNobody_ = false;
};

// The receivers started for a console: deskwatch processes whose one argument is its id.
std::vector<pid_t> ReceiversOf(pid_t console) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd;
    try {
      cmd = ReadFileBytes(e.path() / "cmdline");
    } catch (...) {
      continue;
    }
    const size_t nul = cmd.find('\0');
    if (nul == std::string::npos || fs::path(cmd.substr(0, nul)).filename() != "deskwatch") continue;
    if (cmd.substr(nul + 1) == std::to_string(console) + std::string(1, '\0')) out.push_back(std::stoi(name));
  }
  return out;
}

TEST_F(RealConsole, TrayIconAfterTrayerRestartsAndTermEnds) {
  korv::Process* c = Run();
  ASSERT_TRUE(c);
  ASSERT_TRUE(korv::test::WaitFor([&] { return HasLine(Log(), "TfmMain::FormCreate: End"); }, 60s))
      << Log() << ReadFileBytes(Install() / "console.out");
  EXPECT_NE(Log().find("Succeed in adding icon"), std::string::npos);
  ASSERT_TRUE(korv::test::WaitFor([&] { return Listening(port_); }, 20s)) << Log() << ReadFileBytes(Install() / "console.out");
  trayer_->Terminate(5000, SIGTERM);
  // The notification area is away for a while, as when the shell restarts.
  std::this_thread::sleep_for(2s);
  StartTrayer();
  ASSERT_TRUE(korv::test::WaitFor(
      [&] {
        const std::string l = Log();
        size_t n = 0, at = 0;
        while ((at = l.find("Succeed in adding icon", at)) != std::string::npos) ++n, ++at;
        return n >= 2;
      },
      20s))
      << Log();
  // SIGTERM is the session's end: the companions end, exit 0.
  c->Kill(SIGTERM);
  EXPECT_EQ(korv::test::EndCode(*c, 60000), 0);
  EXPECT_NE(Log().find("We detected event for shutdown"), std::string::npos);
  EXPECT_TRUE(korv::test::WaitFor([&] { return !Listening(port_); }, 20s));
}

TEST_F(RealConsole, PortChangeRestartsWithDashRAndDeskwatchMoves) {
  StartConsole();
  const int newPort = korv::test::FreePort();
  // The restarted console inherits this process's display.
  ::setenv("DISPLAY", x_->Display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  TfmEnv* env = form_->EnvForm();
  form_->ShowEnvWindow();
  env->PageControl->setCurrentIndex(2);
  env->edtPort->setText(QString::number(newPort));
  env->btnOk->click();
  {
    BoxAnswerer yes({"btnYes"});
    ASSERT_TRUE(Until([&] { return !yes.seen.empty(); }, 10s));
    EXPECT_EQ(yes.seen[0].text.toStdString(),
              "ﾎﾟｰﾄ番号が変更されました。有効にするには再起動する必要があります。\n再起動しますか？");
    ASSERT_TRUE(Until([&] { return quits_ == 1; }, 70s));
  }
  EXPECT_NE(Log().find("DeskconsoleEnd: Reboot successed"), std::string::npos);
  // The restarted console waits for this one's lock, then listens on the new port.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(Log().find("TfmMain::FormCreate: Reboot Mode"), std::string::npos);
  form_.reset();
  ASSERT_TRUE(korv::test::WaitFor([&] { return Listening(newPort); }, 60s)) << Log();
  EXPECT_NE(Log().find("TfmMain::FormCreate: (-r)=(1)"), std::string::npos);
  EXPECT_NE(Log().find("TfmMain::FormCreate: Reboot Mode"), std::string::npos);
  // The end event from outside ends it.
  // Held until the console has seen it: a named event lives while a handle does.
  auto ev = korv::NamedEvent::Create(kEndEvent, true, false);
  ev->Set();
  ASSERT_TRUE(korv::test::WaitFor(
      [&] {
        const std::string l = Log();
        return !Listening(newPort) && l.find("Desktop Client End") != l.rfind("Desktop Client End");
      },
      60s))
      << Log();
  korv::NamedEvent::Create(kEndEvent, true, false)->Reset();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(Log().find("DeskconsoleEnd: Reboot", Log().find("(-r)=(1)")), std::string::npos);
}

TEST_F(RealConsole, TheAgentSwitchEndsAndStartsTheConsole) {
  ::setenv("DISPLAY", x_->Display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  korv::Process* c = Run();
  ASSERT_TRUE(c);
  ASSERT_TRUE(korv::test::WaitFor([&] { return HasLine(Log(), "TfmMain::FormCreate: End"); }, 60s)) << Log();
  ASSERT_TRUE(korv::test::WaitFor([&] { return Listening(port_); }, 20s));
  // Off: the switch records it and tells the running console, which ends.
  {
    TfmDtpUse off;
    ASSERT_TRUE(off.FormCreate());
    ASSERT_TRUE(off.optNoUse->isChecked());
    off.btnOk->click();
  }
  EXPECT_EQ(korv::test::EndCode(*c, 60000), 0) << Log();
  EXPECT_NE(Log().find("KorDeskTop: deskconsole normal end"), std::string::npos);
  EXPECT_TRUE(korv::test::WaitFor([&] { return !Listening(port_); }, 20s));
  // While off, a console started by hand says so in a box and ends.
  korv::NamedEvent::Create(kFromKorvaneEvent, true, false)->Reset();
  korv::Process* again = Run();
  ASSERT_TRUE(again);
  std::vector<std::pair<std::string, std::string>> box;
  ASSERT_TRUE(korv::test::WaitFor([&] { return !(box = x_->Windows("", again->Pid())).empty(); }, 30s)) << Log();
  std::string shown;
  ASSERT_TRUE(korv::test::WaitFor(
      [&] {
        shown = ReadFileBytes(korv::logcore::LogFilePath("System", "deskconsoledbg.log"));
        return shown.find("message box (warning)") != std::string::npos;
      },
      10s));
  EXPECT_NE(korv::codec::TextFromCp932(shown).find("は使用しない設定になっているため起動できません。"), std::string::npos);
  x_->Run({"xdotool", "windowactivate", "--sync", box[0].first});
  x_->Run({"xdotool", "key", "--window", box[0].first, "Return"});
  EXPECT_EQ(korv::test::EndCode(*again, 30000), 0);
  EXPECT_NE(Log().find("TfmMain::FormCreate: We can't use dtp."), std::string::npos);
  // On: the switch starts the agent's console, which listens again.
  {
    TfmDtpUse on;
    ASSERT_TRUE(on.FormCreate());
    ASSERT_TRUE(on.optUse->isChecked());
    on.btnOk->click();
  }
  EXPECT_TRUE(korv::test::WaitFor([&] { return Listening(port_); }, 60s)) << Log();
}

TEST_F(RealConsole, TheVersionItemShowsTheProductAndVersion) {
  ::setenv("DISPLAY", x_->Display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  fs::remove(agent_ / "Program/versionshow");
  fs::create_symlink(korv::test::BuiltProgram("versionshow"), agent_ / "Program/versionshow");
  StartConsole();
  form_->pmnuVersionClick();
  std::vector<std::pair<std::string, std::string>> w;
  ASSERT_TRUE(korv::test::WaitFor([&] { return !(w = x_->Windows("Korvane Desktop Agent")).empty(); }, 20s));
  // OK closes it.
  x_->Run({"xdotool", "windowactivate", "--sync", w[0].first});
  x_->Run({"xdotool", "key", "--window", w[0].first, "Return"});
  EXPECT_TRUE(korv::test::WaitFor([&] { return x_->Windows("Korvane Desktop Agent").empty(); }, 20s));
}

TEST_F(RealConsole, AnOrdinaryUsersConsoleTakesItsReceiverAlongWhenItEnds) {
  HandToNobody();
  // Each start through (the signal handlers are set last).
  const auto started = [&](size_t n) {
    const std::string l = Log();
    size_t count = 0;
    const std::string line = "TfmMain::FormCreate: End";
    for (size_t at = 0; (at = l.find(line, at)) != std::string::npos; ++at)
      if (at + line.size() < l.size() && (l[at + line.size()] == '\r' || l[at + line.size()] == '\n')) ++count;
    return count >= n;
  };
  size_t starts = 0;
  for (int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    korv::Process* c = Run();
    ASSERT_TRUE(c);
    ++starts;
    ASSERT_TRUE(korv::test::WaitFor(
        [&] { return started(starts) && Listening(port_) && ReceiversOf(c->Pid()).size() == 1; }, 60s))
        << Log() << ReadFileBytes(Install() / "console.out");
    const pid_t receiver = ReceiversOf(c->Pid())[0];
    std::string status = ReadFileBytes("/proc/" + std::to_string(receiver) + "/status");
    EXPECT_NE(status.find("\nUid:\t65534\t"), std::string::npos) << status;
    // No administrator: the session's end leaves the companions to themselves.
    c->Kill(sig);
    EXPECT_EQ(korv::test::EndCode(*c, 60000), sig == SIGTERM ? 0 : 128 + SIGKILL);
    EXPECT_EQ(Log().find("We detected event for shutdown"), std::string::npos);
    EXPECT_TRUE(korv::test::WaitFor([&] { return !fs::exists("/proc/" + std::to_string(receiver)); }, 20s));
    EXPECT_FALSE(Listening(port_));
    const std::string watchLog = AgentLog("deskwatch.log");
    EXPECT_NE(watchLog.find("Console Ended. Pid[" + std::to_string(c->Pid()) + "]"), std::string::npos) << watchLog;
  }
  // The next console takes the port.
  korv::Process* next = Run();
  ASSERT_TRUE(next);
  EXPECT_TRUE(korv::test::WaitFor(
      [&] { return started(starts + 1) && Listening(port_) && ReceiversOf(next->Pid()).size() == 1; }, 60s))
      << Log();
  next->Kill(SIGKILL);
  EXPECT_TRUE(korv::test::WaitFor([&] { return !Listening(port_); }, 20s));
}

TEST_F(RealConsole, TheIconSitsInTrayersPanelAndItsTipFollowsTheMessages) {
  korv::Process* c = Run();
  ASSERT_TRUE(c);
  ASSERT_TRUE(korv::test::WaitFor([&] { return HasLine(Log(), "TfmMain::FormCreate: End"); }, 60s)) << Log();
  // The icon window is embedded in trayer's panel: its absolute place from the panel's tree.
  int iconX = -1, iconY = -1;
  ASSERT_TRUE(korv::test::WaitFor(
      [&] {
        std::string panel, tree;
        x_->Run({"xdotool", "search", "--name", "^panel$"}, &panel);
        if (panel.empty()) return false;
        x_->Run({"xwininfo", "-tree", "-id", panel.substr(0, panel.find('\n'))}, &tree);
        const size_t at = tree.find("(\"deskconsole\" \"deskconsole\")");
        if (at == std::string::npos) return false;
        const std::string line = tree.substr(at, tree.find('\n', at) - at);
        return std::sscanf(line.c_str() + line.rfind(" +") + 1, "+%d+%d", &iconX, &iconY) == 2;
      },
      20s));
  // Qt draws the tip text itself, so no X property carries it; its window's width shows which tip it is.
  const auto tipWidth = [&]() -> int {
    std::string ids;
    x_->Run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(c->Pid())}, &ids);
    std::istringstream in(ids);
    for (std::string id; std::getline(in, id);) {
      std::string props, info;
      x_->Run({"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"}, &props);
      if (props.find("_NET_WM_WINDOW_TYPE_TOOLTIP") == std::string::npos) continue;
      x_->Run({"xwininfo", "-id", id}, &info);
      const size_t w = info.find("Width: ");
      if (w != std::string::npos && info.find("IsViewable") != std::string::npos) return std::atoi(info.c_str() + w + 7);
    }
    return 0;
  };
  const auto hoverTip = [&] {
    int width = 0;
    korv::test::WaitFor(
        [&] {
          x_->Run({"xdotool", "mousemove", "5", "700"});
          korv::test::WaitFor([&] { return tipWidth() == 0; }, 3s);
          x_->Run({"xdotool", "mousemove", std::to_string(iconX + 10), std::to_string(iconY + 10)});
          x_->Run({"xdotool", "mousemove", std::to_string(iconX + 11), std::to_string(iconY + 11)});
          return korv::test::WaitFor([&] { return (width = tipWidth()) > 0; }, 4s);
        },
        30s);
    return width;
  };
  const int idle = hoverTip();  // "待機中"
  ASSERT_GT(idle, 0);
  Arrive(kMid);
  ASSERT_TRUE(korv::test::WaitFor([&] { return Index().find(kMid.Name()) != std::string::npos; }, 30s)) << Log();
  int one = 0;
  EXPECT_TRUE(korv::test::WaitFor([&] { return (one = hoverTip()) > idle; }, 30s)) << idle << " " << one;
}

// The desktop agent as a new site meets it: nothing added to what korvinit
// makes. The switch offers "use" and starts the console it links (also one
// built after the installation was made); the settings window stores the
// secret and the senders; the product service carries a net's desktop item
// out, and the console's receiver takes it only once both sides hold the
// secret. The programs listen on their default ports in a network of this
// test's own.
class FreshInstallation : public ConsoleOnInstallation {
 protected:
  void SetUp() override {
    // Before anything starts: a namespace of the test's own (root).
    ASSERT_TRUE(korv::test::EnterPrivateNetwork()) << std::strerror(errno);
    ConsoleOnInstallation::SetUp();
    if (HasFatalFailure()) return;
    // The console starts only on a PC with an address beyond loopback.
    auto ip = korv::Process::Spawn({"ip", "addr", "add", "192.0.2.1/32", "dev", "lo"}, {});
    ASSERT_TRUE(ip);
    ASSERT_EQ(korv::test::EndCode(*ip, 10000), 0);
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    ConsoleOnInstallation::TearDown();
  }
  static uint32_t Used(const char* name, uint32_t absent = 99) {
    std::unique_ptr<korv::reg::Key> info;
    uint32_t v = absent;
    if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\ProductsInfo", info) == korv::reg::Status::Ok)
      info->GetDword(name, v);
    return v;
  }
  int RunProgram(const std::vector<std::string>& argv, const korv::SpawnOptions& o = {}) {
    auto p = korv::Process::Spawn(argv, o);
    return p ? korv::test::EndCode(*p, 60000) : -1;
  }
  void StartService() {
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(Install() / "svc.out", true);
    o.stderrSpec = korv::StdioSpec::ToFile(Install() / "svc.out", true);
    const size_t starts = Count(Smain(), "main loop start.");
    svc_ = korv::Process::Spawn({(Install() / "program/korvanesvc").string()}, o);
    ASSERT_TRUE(svc_);
    ASSERT_TRUE(Until([&] { return Count(Smain(), "main loop start.") > starts; }, 60s))
        << Smain() << ReadFileBytes(Install() / "svc.out");
  }
  void StopService() {
    ASSERT_TRUE(svc_);
    svc_->Terminate(30000, SIGTERM);
    EXPECT_FALSE(svc_->IsRunning());
    svc_.reset();
  }
  std::string Smain() const {
    const fs::path p = Install() / "log/smain.log";
    return fs::exists(p) ? ReadFileBytes(p) : std::string();
  }
  // The line daemons' logs.
  std::string LineLog() const {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Install() / "log", ec))
      if (e.path().filename().string().rfind("smodem", 0) == 0) all += ReadFileBytes(e.path());
    return all;
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // The messages that reached the console: their data files in AttFiles.
  size_t Received() {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(att_, ec)) n += e.path().extension() == ".dat";
    return n;
  }
  std::string AttText() {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(att_, ec))
      all += "== " + e.path().filename().string() + "\n" + korv::codec::TextFromCp932(ReadFileBytes(e.path()));
    return all;
  }
  void Notify(const std::string& text) {
    ASSERT_EQ(RunProgram({(Install() / "program/dialcmd").string(), "-ni", "001/0003", "-v", text}), 0);
  }
  std::unique_ptr<korv::Process> svc_;
};

TEST_F(FreshInstallation, TheSwitchStartsTheConsoleAndTheFirstMessageNeedsTheSecretOnBothSides) {
  // Switched off here: the product's programs read the agent as not in use.
  EXPECT_EQ(Used("ConsolierUsed"), 0u);
  EXPECT_EQ(Used("ConsolierUsedBak"), 1u);
  EXPECT_EQ(port_, 39000);

  // The console built after the installation was made (deliberately
  // removed: korvinit links what is built): link gives the agent its link.
  const fs::path console = agent_ / "Program/deskconsole";
  fs::remove(console);
  ASSERT_EQ(RunProgram({korv::test::BuiltProgram("korvinit").string(), "link"}), 0);
  ASSERT_TRUE(fs::is_symlink(console));

  // The switch proposes "use".
  {
    BoxAnswerer boxes;
    TfmDtpUse offer;
    ASSERT_TRUE(offer.FormCreate());
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_TRUE(offer.optUse->isChecked());
    EXPECT_EQ(offer.lbCurrent->text().toStdString(), "使用しない");
  }
  // The real switch, as a user starts it; Return takes its proposal.
  korv::test::XServer x(Install().parent_path());
  ASSERT_FALSE(x.Display().empty());
  auto trayer = StartTrayer(x);
  ASSERT_TRUE(trayer);
  korv::SpawnOptions o;
  o.env = {{"DISPLAY", x.Display()}, {"QT_QPA_PLATFORM", "xcb"}};
  o.stdoutSpec = korv::StdioSpec::ToFile(Install() / "ctl.out", true);
  o.stderrSpec = korv::StdioSpec::ToFile(Install() / "ctl.out", true);
  auto ctl = korv::Process::Spawn({(Install() / "program/deskagentctl").string()}, o);
  ASSERT_TRUE(ctl);
  std::vector<std::pair<std::string, std::string>> w;
  ASSERT_TRUE(korv::test::WaitFor([&] { return !(w = x.Windows("Korvane Desktop Agent", ctl->Pid())).empty(); }, 30s))
      << ReadFileBytes(Install() / "ctl.out");
  x.Run({"xdotool", "windowfocus", "--sync", w[0].first});
  x.Run({"xdotool", "key", "--window", w[0].first, "Return"});
  EXPECT_EQ(korv::test::EndCode(*ctl, 30000), 0);
  EXPECT_EQ(Used("ConsolierUsed"), 1u);
  EXPECT_EQ(Used("ConsolierUsedBak"), 99u) << "removed";
  // The console it started runs, its receiver on the agent's port.
  ASSERT_TRUE(korv::test::WaitFor([&] { return HasLine(AgentLog("deskconsole.log"), "TfmMain::FormCreate: End"); }, 60s))
      << AgentLog("deskconsole.log") << ReadFileBytes(Install() / "ctl.out");
  ASSERT_TRUE(korv::test::WaitFor([&] { return Listening(port_); }, 20s)) << AgentLog("deskwatch.log");
  // Ended from outside, as the product's service stop ends it.
  {
    auto end = korv::NamedEvent::Create(kEndEvent, true, false);
    end->Set();
    ASSERT_TRUE(korv::test::WaitFor(
        [&] { return !Listening(port_) && AgentLog("deskconsole.log").find("Desktop Client End") != std::string::npos; },
        60s))
        << AgentLog("deskconsole.log");
    end->Reset();
  }
  trayer->Terminate(5000, SIGTERM);

  // From here the console runs in this process, where its settings window is typed in.
  StartConsole();
  ASSERT_TRUE(Until([&] { return Listening(port_); })) << AgentLog("deskwatch.log");

  ASSERT_NO_FATAL_FAILURE(AddDesktopNet());

  struct Phase {
    const char* what;
    const char* serverSecret;   // typed in the message agent settings before the service starts; null: none
    const char* consoleSecret;  // typed in the console's settings window; null: none
    const char* text;
    const char* watchLine;  // what the receiver logs; null: nothing reaches it
  } phases[] = {
      {"no secret anywhere: the server sends nothing", nullptr, nullptr, "first notice", nullptr},
      {"the server's alone: the receiver refuses", "Desk#Road9", nullptr, "second notice",
       "Request Refused : no agent password set"},
      {"both: the message arrives", "Desk#Road9", "Desk#Road9", "third notice", "Request Received"},
  };
  const char* running = "";
  for (const Phase& ph : phases) {
    SCOPED_TRACE(ph.what);
    if (ph.serverSecret && std::string(running) != ph.serverSecret) {
      // The message agent settings, as their window's OK stores them; the
      // service takes its copy of network.dat when it starts.
      TKorvStoreTurn turn2072(kAgentRecord);  // loaded and saved as one writer
      TKorvAgent agent;
      agent.Load();
      agent.Password = TKorvCrypt().Encode(ph.serverSecret);
      agent.Save();
      if (svc_) StopService();
      running = ph.serverSecret;
    }
    if (!svc_) StartService();
    if (ph.consoleSecret) {
      TfmEnv* env = form_->EnvForm();
      form_->ShowEnvWindow();
      env->PageControl->setCurrentIndex(2);
      EXPECT_TRUE(env->edtPassword->text().isEmpty());
      env->edtPassword->setText(QString::fromUtf8(ph.consoleSecret));
      env->edtServerAddress->setText("localhost");
      BoxAnswerer boxes;
      env->btnOk->click();
      EXPECT_TRUE(boxes.seen.empty());
      ASSERT_FALSE(env->isVisible());
    }
    const size_t watched = AgentLog("deskwatch.log").size();
    const size_t unsent = Count(LineLog(), "KormSendn_To_MsgHarbor() Ended.(-1)");
    Notify(ph.text);
    if (ph.watchLine) {
      EXPECT_TRUE(Until([&] { return AgentLog("deskwatch.log").find(ph.watchLine, watched) != std::string::npos; }, 60s))
          << AgentLog("deskwatch.log").substr(watched) << LineLog();
    } else {
      // The line daemon carried the item out without sending.
      EXPECT_TRUE(Until([&] { return Count(LineLog(), "KormSendn_To_MsgHarbor() Ended.(-1)") > unsent; }, 60s))
          << LineLog() << Smain();
      EXPECT_EQ(AgentLog("deskwatch.log").find("Request", watched), std::string::npos)
          << AgentLog("deskwatch.log").substr(watched);
    }
    if (std::string(ph.what).rfind("both", 0) == 0) {
      EXPECT_TRUE(Until([&] { return Received() >= 1 && Rows()->topLevelItemCount() >= 1; }, 60s))
          << AgentLog("deskwatch.log").substr(watched) << AttText();
      EXPECT_NE(AttText().find("NotifySequenceNo="), std::string::npos) << AttText();
    } else {
      EXPECT_EQ(Received(), 0u) << AttText();
      EXPECT_EQ(Rows()->topLevelItemCount(), 0);
    }
  }
  // Enciphered where the window stored it.
  std::string stored;
  Key("\\Setting")->GetString("AgentPassword", stored);
  EXPECT_EQ(stored.find("Desk#Road9"), std::string::npos);
  EXPECT_EQ(TKorvCrypt().Decode(stored), "Desk#Road9");
}
