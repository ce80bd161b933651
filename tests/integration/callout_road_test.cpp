// The call-out chain as an operator saves it, on installations korvinit
// made, through the real service tree in a network namespace of the test's
// own: korvanesvc, alertcore, the line daemon without a line, mdnmonsvc and
// ipphonesvc, with the installed mail server 127.0.0.1:2525 an aiosmtpd
// sink, Dovecot holding the replies of mail confirmation, and sipp as the
// IP telephone of the user called after it. Nets are saved by the net
// editor, users by the user window, offscreen; each item reaches its medium
// or Message.log says why not.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cascdat.h"
#include "chainedit_test_support.h"
#include "envdata/mailconf.h"
#include "forms_test_support.h"
#include "korv/chainedit/MConfProp.h"
#include "korv/chainedit/NetProp.h"
#include "korv/chainedit/SaveNet.h"
#include "korv/chainedit/defNet.h"
#include "korv/codec.h"
#include "korv/filemode.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/dialcmd.h"
#include "korv/test/nondefault.h"
#include "korv/test/sipp.h"
#include "korv/userswin/UserMan.h"
#include "korv/userswin/UserProp.h"
#include "korvdat.h"
#include "logcore.h"
#include "notifystacklib.h"
#include "siptest.h"
#include "strcipher.h"

namespace {

namespace fs = std::filesystem;
using chainedittest::OnShow;
using formstest::BoxAnswerer;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using namespace std::chrono_literals;

using chainedittest::U;
QString U(const std::string& s) { return QString::fromStdString(s); }

// The mail server of korvinit's first-run settings.
constexpr int kInstalledSmtpPort = 2525;

struct Mail {
  std::string to, subject, messageId;
  std::vector<std::string> body;
};

class CalloutRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(korv::test::EnterOwnNetworkNamespace(&why)) << why;
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
    sink_ = korv::test::SmtpSink::StartOnPort(inst_->Base() / "sink", kInstalledSmtpPort);
    ASSERT_TRUE(sink_);
    // The next item of a net follows at once, not after the installed five
    // minutes, so that a walk over a net takes seconds.
    ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "Notify", 0u));
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(60000, SIGTERM);
    svc_.reset();
    dovecot_.reset();
    sink_.reset();
    TKorvRegDat::Reset();
    inst_.reset();
  }

  const fs::path& Install() const { return inst_->Install(); }
  fs::path Program(const std::string& name) const { return Install() / "program" / name; }
  static std::string Utf8(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
  }
  std::string MessageLog() const { return Utf8(Install() / "log" / "Message.log"); }
  std::string SmainLog() const { return Utf8(Install() / "log" / "smain.log"); }
  std::string Logs() const {
    auto tail = [](const std::string& s) { return s.size() > 8000 ? s.substr(s.size() - 8000) : s; };
    return "--- Message.log\n" + MessageLog() + "--- smain.log (tail)\n" + tail(SmainLog()) +
           "--- smodem1.log (tail)\n" + tail(Utf8(Install() / "log" / "smodem1.log")) + "--- ippdmn.log (tail)\n" +
           tail(Utf8(Install() / "log" / "ippdmn.log")) + "--- svc.out\n" + Utf8(inst_->Base() / "svc.out");
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // korvanesvc as its unit starts it.
  void StartService(const std::vector<std::pair<std::string, std::string>>& env = {}) {
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    for (const auto& [k, v] : env) opt.env.push_back({k, v});
    korv::SpawnError err;
    svc_ = korv::Process::Spawn({Program("korvanesvc").string(), "001"}, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
    ASSERT_TRUE(WaitFor([&] { return SmainLog().find("main loop start.") != std::string::npos; }, 180s)) << Logs();
  }

  // dialcmd with these words; its exit code as a shell shows it.
  int Dial(const std::vector<std::string>& args) { return korv::test::RunDialcmd(Program("dialcmd"), args); }
  // A message file in the installation's temp folder.
  fs::path MessageFile(const std::string& name, const std::string& utf8) {
    return korv::test::MessageFile(Install(), name, utf8);
  }
  // dialcmd -ni <group/net> with a message whose subject is given, and a
  // notification ID: the ID text in Message.log names the request.
  // A group or net the running service does not hold ends dialcmd with 6 (expect).
  void Request(const std::string& net, const std::string& subject, const std::string& id = "", int expect = 0) {
    const fs::path msg = MessageFile("m" + std::to_string(++requests_) + ".txt", "Subject: " + subject + "\n\nalarm\n");
    std::vector<std::string> args = {"-ni", net, "-fm", msg.string()};
    if (!id.empty()) args.insert(args.end(), {"-id", id});
    ASSERT_EQ(Dial(args), expect) << Utf8(korv::logcore::LogFilePath("System", "dial.log"));
  }

  std::vector<Mail> Mails() const {
    std::vector<Mail> out;
    for (const fs::path& eml : sink_->Messages(0, 0)) {
      Mail m;
      for (const std::string& line : korv::test::PyReadMail(eml)) {
        if (line.rfind("H Subject: ", 0) == 0) m.subject = line.substr(11);
        if (line.rfind("H To: ", 0) == 0) m.to = line.substr(6);
        if (line.rfind("H Message-ID: ", 0) == 0) m.messageId = line.substr(14);
        if (line.rfind("B ", 0) == 0) m.body.push_back(line.substr(2));
      }
      out.push_back(std::move(m));
    }
    return out;
  }
  // Mails to an address whose subject holds the text.
  std::vector<Mail> MailsTo(const std::string& to, const std::string& subjectPart = "") const {
    std::vector<Mail> out;
    for (Mail& m : Mails())
      if (m.to.find(to) != std::string::npos && m.subject.find(subjectPart) != std::string::npos) out.push_back(m);
    return out;
  }
  std::string MailsText() const {
    std::string s;
    for (const Mail& m : Mails()) s += "To: " + m.to + " Subject: " + m.subject + "\n";
    return s.empty() ? "(no mail)\n" : s;
  }
  static size_t StoredEntries() {
    int32_t cursor = 0;
    NstkRecord r{};
    size_t n = 0;
    while (KvnNstkBaseReadSequential(&cursor, &r))
      if (r.EntryId != 0) ++n;
    return n;
  }

  // ---- the net editor --------------------------------------------------------------

  // One row of a net as the operator adds it: a user and medium of the
  // tree ("電話", "メール", "SMS"), or the mail-confirmation item with the
  // dialog's settings.
  struct Row {
    std::string user, medium;
    std::function<void(TfmMConfProp&)> confirm;  // set: the mail-confirmation item
  };
  // A new net of group 001 saved by the net editor: its properties (when
  // given) through the net dialog, its rows in order, its ID through the
  // save dialog.
  void SaveNet(const std::string& netId, const std::vector<Row>& rows,
               const std::function<void(TfmNetProp&)>& properties = {}) {
    TKorvRegDat::Reset();
    TfmDefNet w;
    ASSERT_TRUE(w.OnFormCreate({"001"}));
    if (properties) {
      OnShow props("TfmNetProp", [&](QWidget* d) { properties(*static_cast<TfmNetProp*>(d)); });
      w.OnPropItem();
      ASSERT_EQ(props.Seen(), 1);
    }
    for (const Row& r : rows) {
      QTreeWidgetItem* node = nullptr;
      std::unique_ptr<OnShow> dlg;
      if (r.confirm) {
        for (int i = 0; i < w.tvDest->topLevelItemCount(); ++i)
          if (w.tvDest->topLevelItem(i)->text(0) == U("確認")) node = w.tvDest->topLevelItem(i)->child(0);
        auto action = r.confirm;
        dlg = std::make_unique<OnShow>("TfmMConfProp", [action](QWidget* d) { action(*static_cast<TfmMConfProp*>(d)); });
      } else {
        node = w.FindDestination(U(r.user), U(r.medium));
      }
      ASSERT_NE(node, nullptr) << r.user << " " << r.medium;
      w.tvDest->clearSelection();
      w.tvDest->setCurrentItem(node);
      node->setSelected(true);
      w.OnAddItem();
      if (dlg) ASSERT_EQ(dlg->Seen(), 1);
    }
    ASSERT_EQ(w.lvNet->topLevelItemCount(), static_cast<int>(rows.size()));
    OnShow saver("TfmSaveNet", [&](QWidget* d) {
      auto* s = static_cast<TfmSaveNet*>(d);
      s->edtID->setText(U(netId));
      s->btnOk->click();
    });
    BoxAnswerer boxes;
    w.OnSaveItem();
    ASSERT_EQ(saver.Seen(), 1);
    ASSERT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
    ASSERT_FALSE(w.Modified);
  }

  // ---- mail confirmation -----------------------------------------------------------

  // Replies come to notify@korvane.test in Dovecot, read by mdnmonsvc over
  // POP3 with STARTTLS: the mailbox as the mail settings window stores it.
  void ReplyMailbox() {
    // Dovecot's own account passes through the temporary base to its files.
    ASSERT_EQ(::chmod(inst_->Base().c_str(), 0711), 0);
    ASSERT_TRUE(ca_.Create(inst_->Base() / "ca"));
    korv::test::DovecotPeer::Options o;
    o.users = {{"notify@korvane.test", "Tpw-notify-131"}};
    o.lmtp = true;
    dovecot_ = korv::test::DovecotPeer::Start(inst_->Base() / "dovecot", ca_, o);
    ASSERT_TRUE(dovecot_);
    TKorvRegDat::Reset();
    TKorvMailConfirmList settings;
    settings.Load();
    auto e = std::make_unique<TKorvMailConfirmEntry>();
    e->MailAddress = "notify@korvane.test";
    e->Pop3Server = "localhost";
    e->Pop3Account = "notify@korvane.test";
    ASSERT_EQ(korv::strcipher::Encode("Tpw-notify-131", e->Pop3Password), 0);
    e->Pop3Port = dovecot_->Pop3Port();
    e->Interval = 1;
    e->Protocol = 3;
    settings.Add(std::move(e));
    settings.Save();
  }
  // The net's properties for mail confirmation by reply.
  static void ConfirmByReply(TfmNetProp& d) {
    d.chkUseMailConfirm->click();
    if (!d.chkConfirmReply->isChecked()) d.chkConfirmReply->click();
    d.cbxReplyAddr->setCurrentIndex(d.cbxReplyAddr->findText(U("notify@korvane.test")));
    d.btnOK->click();
  }
  // The reply of the recipient of a notification mail, delivered into the
  // reply mailbox as the recipient's mail server would.
  void Reply(const std::string& from, const Mail& m) {
    ASSERT_TRUE(dovecot_->Deliver("notify@korvane.test", "From: " + from + "\r\nTo: notify@korvane.test\r\nSubject: Re: " +
                                                             m.subject + "\r\nMessage-ID: <re." +
                                                             std::to_string(++replies_) + "@korvane.test>\r\n\r\nseen\r\n"));
  }
  // The service's environment: the TLS peers' authority for mdnmonsvc.
  std::vector<std::pair<std::string, std::string>> TlsEnv() const { return {{"SSL_CERT_FILE", ca_.caCert.string()}}; }

  // ---- the IP telephone --------------------------------------------------------------

  // The SIP server of the calls: sipp on a free port (a site's own server).
  uint16_t SipServer() {
    const uint16_t port = korv::test::FreeUdpPorts(4);
    EXPECT_NE(port, 0);
    std::unique_ptr<korv::reg::Key> k;
    EXPECT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\IPPhone\\SipUA\\ServerInfo1", k),
              korv::reg::Status::Ok);
    std::string password;
    EXPECT_EQ(korv::strcipher::Encode("Tpw-sipua-131", password), 0);
    k->SetString("ServerAddr", "127.0.0.1");
    k->SetDword("ServerPort", port);
    k->SetString("UserName", "korv");
    k->SetString("Password", password);
    k->SetDword("ExeRegist", 0);
    return port;
  }
  // Calls that reached the SIP server (INVITEs of distinct calls).
  static size_t Calls(const korv::test::SippPeer& sipp) {
    std::set<std::string> ids;
    const std::regex callId("\r?\nCall-ID: *([^\r\n]+)", std::regex::icase);
    for (const auto& [at, msg] : sipp.Received()) {
      std::smatch m;
      if (msg.rfind("INVITE ", 0) == 0 && std::regex_search(msg, m, callId)) ids.insert(m[1]);
    }
    return ids.size();
  }

  std::unique_ptr<korv::test::TempInstallation> inst_;
  std::unique_ptr<korv::test::SmtpSink> sink_;
  std::unique_ptr<korv::test::DovecotPeer> dovecot_;
  korv::test::TestCa ca_;
  std::unique_ptr<korv::Process> svc_;
  int requests_ = 0, replies_ = 0;
};

// ---- counts a section leaves out ---------------------------------------------------------------

// A user section written by hand with only its numbers: one SMS and one
// call, as the user classes read it. The SMS goes by the mail pager
// service and reaches the sink; the call finds no line and says so.
TEST_F(CalloutRoad, AUserWithOnlyHisNumbersIsSentTheSmsAndCalled) {
  ASSERT_TRUE(korv::test::OwnGroupFile(Install() / "lib/group/userlib.dat",
                                       "[bare]\nTelephone1=0312345678\nPokebellNumber=09012345678@localhost\n"));
  // The installation's default pager service dials; this site's SMS go by mail.
  ASSERT_TRUE(korv::test::DefaultPagerService("Internet"));
  ASSERT_TRUE(korv::test::AddNetEntries(Install(), "001", "0002", {"bare,1", "bare,0"}));
  StartService();
  Request("001/0002", "bare user");
  ASSERT_TRUE(WaitFor([&] { return !MailsTo("09012345678@localhost").empty(); }, 120s)) << MailsText() << Logs();
  ASSERT_TRUE(WaitFor([&] { return MessageLog().find("ネットの通知を終了しました。") != std::string::npos; }, 120s))
      << Logs();
  const std::string log = MessageLog();
  EXPECT_NE(log.find("ポケットベル[bare]への通知が成功しました。"), std::string::npos) << log;
  EXPECT_NE(log.find("電話[bare]への通知が失敗しました。(この媒体で通知できる回線がありません)"), std::string::npos) << log;
  EXPECT_EQ(MailsTo("09012345678@localhost").size(), 1u) << MailsText();
  // The same number asked for directly: still no line, and said so.
  const fs::path call = MessageFile("direct.txt", "Subject: direct\n\nalarm\n");
  ASSERT_EQ(Dial({"-p", "0312345678", "-fm", call.string()}), 0);
  EXPECT_TRUE(WaitFor([&] { return Count(MessageLog(), "(この媒体で通知できる回線がありません)") == 2; }, 120s))
      << Logs();
}

// ---- refusals -------------------------------------------------------------------------------

// A request for a group that does not exist, or a net without items: the
// public line names the request's number and what is missing.
TEST_F(CalloutRoad, ARefusedRequestNamesItsNumberAndWhatIsMissing) {
  ASSERT_TRUE(korv::test::NetValue(Install(), "0003", "Count", "0"));
  StartService();
  const std::string before = Utf8(korv::logcore::LogFilePath("Dialcmd", ""));
  Request("007/0001", "no such group", "", 6);
  Request("001/0003", "empty net");
  // The numbers dialcmd gave the two requests, in its public log.
  const std::string dial = Utf8(korv::logcore::LogFilePath("Dialcmd", "")).substr(before.size());
  std::vector<std::string> numbers;
  const std::regex given("通知番号\\[(\\d+)\\] 通知要求コマンド開始 \\[-ni ");
  for (auto it = std::sregex_iterator(dial.begin(), dial.end(), given); it != std::sregex_iterator(); ++it)
    numbers.push_back((*it)[1]);
  ASSERT_EQ(numbers.size(), 2u) << dial;
  const std::string group = "通知番号[" + numbers[0] + "] 通知グループ[007]は登録されていません。(ネットID[0001])";
  const std::string empty = "通知番号[" + numbers[1] + "] 通知グループ[001]のネットID[0003]に通知先が登録されていません。";
  EXPECT_TRUE(WaitFor([&] { return MessageLog().find(group) != std::string::npos; }, 60s)) << Logs();
  EXPECT_TRUE(WaitFor([&] { return MessageLog().find(empty) != std::string::npos; }, 60s)) << Logs();
  EXPECT_TRUE(WaitFor([] { return StoredEntries() == 0; }, 30s));
}

// ---- a child that stops the service -----------------------------------------------------

// ipphonesvc killed while it holds a call: its pipe ends before its process
// is seen to, and either way Message.log names it and how it ended.
TEST_F(CalloutRoad, TheIpTelephoneServiceKilledInACallIsNamed) {
  ASSERT_TRUE(korv::test::OwnGroupFile(Install() / "lib/group/userlib.dat",
                                       "[hanako]\nTelephone1=100\nIsIPphone1=1\n"));
  ASSERT_TRUE(korv::test::AddNetEntries(Install(), "001", "0002", {"hanako,0"}));
  const uint16_t port = SipServer();
  // Answered, then held until the test is done.
  korv::test::SippPeer sipp(inst_->Base() / "sipp", "held",
                            siptest::Scenario("<recv request=\"INVITE\"/>\n" + siptest::Reply("SIP/2.0 100 Trying") +
                                              siptest::Reply("SIP/2.0 200 OK", "", siptest::Sdp()) +
                                              "<recv request=\"ACK\"/>\n<pause milliseconds=\"60000\"/>\n"),
                            port);
  ASSERT_TRUE(sipp.Started());
  StartService();
  pid_t ipphone = 0;
  const std::regex started("CreateProcess\\(ipphonesvc[^)]*\\) successful\\.pid=(\\d+)");
  std::smatch m;
  const std::string smain = SmainLog();
  ASSERT_TRUE(std::regex_search(smain, m, started)) << smain;
  ipphone = static_cast<pid_t>(std::stol(m[1]));
  Request("001/0002", "held call");
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& [at, msg] : sipp.Received())
      if (msg.rfind("ACK ", 0) == 0) return true;
    return false;
  }, 60s)) << Logs();
  ASSERT_EQ(::kill(ipphone, SIGKILL), 0);
  ASSERT_TRUE(svc_->Wait(60000)) << Logs();
  const std::string log = MessageLog();
  EXPECT_EQ(Count(log, "サービスの実行中にエラーが発生しました。[ipphonesvc][シグナル 9 (SIGKILL)]"), 1u) << Logs();
  sipp.Kill();
}

// ---- another user's calendar and schedule ----------------------------------------------------

// kimura follows yamada's calendar and schedule, saved as the user window
// stores it ("他のﾕｰｻﾞ", the other user's name); sato follows a user who has
// none. yamada's schedule closes mail: kimura is passed over as out of
// hours, sato's missing calendar is named, and ken, who follows nobody, is
// mailed. Once yamada's schedule is open again, kimura is mailed too.
TEST_F(CalloutRoad, AnotherUsersCalendarDecidesAndAMissingOneIsNamed) {
  TKorvRegDat::Reset();
  auto saveSchedule = [&](bool mailClosed) {
    TKorvSchedule s;
    for (int h = 0; h < kScheduleHours; ++h)
      for (korv::DayType t : {korv::DayType::WorkingDay, korv::DayType::DayOff}) s.Set(h, 5, t, mailClosed);
    SaveScheduleFile(s, "yamada.tsh", TKorvRegDat::GetScheduleDir(), TKorvRegDat::GetServiceScheduleDir());
  };
  // yamada's own calendar (every day a working day) and schedule.
  TKorvCalender everyDay;
  SaveCalenderFile(everyDay, "yamada.tca", TKorvRegDat::GetCalenderDir(), TKorvRegDat::GetServiceCalenderDir());
  saveSchedule(true);
  {
    TfmUserMan win;
    win.show();
    ASSERT_TRUE(win.FormShow());
    struct User {
      const char* name;
      const char* mail;
      std::function<void(TfmUserProp&)> calendars;
    } users[] = {
        {"yamada", "yamada@localhost", [](TfmUserProp& d) { d.optCalSpecify->click(); d.optSchSpecify->click(); }},
        {"kimura", "kimura@localhost",
         [](TfmUserProp& d) {
           d.optCalOther->click();
           d.edtCalOther->setText("yamada");
           d.optSchOther->click();
           d.edtSchOther->setText("yamada");
         }},
        {"sato", "sato@localhost",
         [](TfmUserProp& d) {
           d.optCalOther->click();
           d.edtCalOther->setText("nobody");
         }},
        {"ken", "ken@localhost", [](TfmUserProp&) {}},
    };
    for (const User& u : users) {
      win.RunPropDialog = [&](TfmUserProp& d) {
        d.edtUserName->setText(U(u.name));
        d.edtMail[0]->setText(U(u.mail));
        u.calendars(d);
        BoxAnswerer boxes;
        d.btnOK->click();
        EXPECT_TRUE(boxes.seen.empty()) << u.name << ": " << boxes.seen.front().text.toStdString();
      };
      win.NewUser();
    }
  }
  TKorvMemIniFile users((Install() / "lib/group/userlib.dat").string());
  ASSERT_EQ(users.ReadString("kimura", "CalenderType", ""), "2");
  ASSERT_EQ(users.ReadString("kimura", "CalenderRef", ""), "yamada");
  ASSERT_EQ(users.ReadString("kimura", "ScheduleRef", ""), "yamada");
  SaveNet("0002", {{"kimura", "メール", {}}, {"sato", "メール", {}}, {"ken", "メール", {}}});
  StartService();
  Request("001/0002", "calendars one", "0011");
  ASSERT_TRUE(WaitFor([&] { return !MailsTo("ken@localhost", "calendars one").empty(); }, 120s)) << MailsText() << Logs();
  ASSERT_TRUE(WaitFor([&] { return Count(MessageLog(), "ネットの通知を終了しました。") >= 1; }, 60s)) << Logs();
  const std::string log = MessageLog();
  EXPECT_NE(log.find("001,0002,0011 通知時間外のためkimuraへのメールによる通知を行いませんでした。"), std::string::npos) << log;
  EXPECT_NE(log.find("001,0002,0011 ユーザー[sato]のカレンダー[nobody.tca]を読み込めないため、メールによる通知を行いませんでした。"),
            std::string::npos)
      << log;
  EXPECT_TRUE(MailsTo("kimura@localhost").empty()) << MailsText();
  EXPECT_TRUE(MailsTo("sato@localhost").empty()) << MailsText();
  // Taken once, not walked again every second.
  EXPECT_EQ(Count(SmainLog(), "isKORWeekDay() error."), 1u);

  saveSchedule(false);
  Request("001/0002", "calendars two", "0012");
  ASSERT_TRUE(WaitFor([&] { return !MailsTo("kimura@localhost", "calendars two").empty(); }, 120s)) << MailsText() << Logs();
  EXPECT_TRUE(WaitFor([&] { return !MailsTo("ken@localhost", "calendars two").empty(); }, 60s)) << MailsText();
  EXPECT_TRUE(WaitFor([&] {
    return MessageLog().find("001,0002,0012 ユーザー[sato]のカレンダー[nobody.tca]を読み込めないため") != std::string::npos;
  }, 60s)) << MessageLog();
}

// ---- mail confirmation --------------------------------------------------------------------

// The mail-confirmation item as the net editor saves it, through the walk:
// taro is mailed, the item waits a minute for taro's reply (mdnmonsvc reads
// it from Dovecot), and hanako is called (sipp busy) or not, as the item
// says: 0 go on to the next item, 1 stop, when confirmed and when not.
TEST_F(CalloutRoad, TheConfirmationItemStopsOrGoesOnAsTheEditorSavedIt) {
  ASSERT_TRUE(korv::test::OwnGroupFile(Install() / "lib/group/userlib.dat",
                                       "[taro]\nMailAddress1=taro@korvane.test\n[hanako]\nTelephone1=100\nIsIPphone1=1\n"));
  ReplyMailbox();
  ASSERT_TRUE(korv::test::NoNotifyLimit());
  ASSERT_TRUE(korv::test::PhoneCallValue("DRetry", "0"));
  const uint16_t port = SipServer();
  korv::test::SippPeer sipp(inst_->Base() / "sipp", "busy",
                            siptest::Scenario("<recv request=\"INVITE\"/>\n" + siptest::Reply("SIP/2.0 100 Trying") +
                                              siptest::Reply("SIP/2.0 486 Busy Here") + "<recv request=\"ACK\"/>\n"),
                            port, {}, {"-m", "100", "-timeout", "600s"});
  ASSERT_TRUE(sipp.Started());
  struct Combination {
    std::string net;
    bool stopWhenConfirmed, stopWhenNot;
  };
  const Combination combinations[] = {
      {"0002", false, false}, {"0003", true, false}, {"0004", false, true}, {"0005", true, true}};
  for (const Combination& c : combinations)
    SaveNet(c.net,
            {{"taro", "メール", {}},
             {"", "",
              [&](TfmMConfProp& d) {
                (c.stopWhenConfirmed ? d.optConfStopNotify : d.optConfNextMedia)->click();
                (c.stopWhenNot ? d.optNoConfStopNotify : d.optNoConfNextMedia)->click();
                d.btnOK->click();
              }},
             {"hanako", "電話", {}}},
            ConfirmByReply);
  // What the editor stored: fields 7 and 8 of the item's line.
  for (const Combination& c : combinations) {
    TKorvMemIniFile group((Install() / "lib/group/group.001").string());
    const std::vector<std::string> f = KorvSplitCommaText(group.ReadString(c.net, "Entry1", ""));
    ASSERT_GE(f.size(), 9u);
    EXPECT_EQ(f[7], c.stopWhenConfirmed ? "1" : "0") << c.net;
    EXPECT_EQ(f[8], c.stopWhenNot ? "1" : "0") << c.net;
  }
  StartService(TlsEnv());
  // Each net once with taro's reply and once without, side by side.
  struct Sent {
    const Combination* c;
    bool replied;
    std::string id;
  };
  std::vector<Sent> requests;
  int id = 20;
  for (const Combination& c : combinations)
    for (bool replied : {true, false}) {
      requests.push_back({&c, replied, "00" + std::to_string(++id)});
      Request("001/" + c.net, "case " + requests.back().id, requests.back().id);
    }
  // Replies to the mails of the requests that get one.
  for (const Sent& r : requests) {
    if (!r.replied) continue;
    const std::string subject = "case " + r.id;
    ASSERT_TRUE(WaitFor([&] { return !MailsTo("taro@korvane.test", subject).empty(); }, 120s)) << MailsText() << Logs();
    Reply("Taro <taro@korvane.test>", MailsTo("taro@korvane.test", subject)[0]);
  }
  for (const Sent& r : requests) {
    const std::string idText = "001," + r.c->net + "," + r.id;
    ASSERT_TRUE(WaitFor([&] { return MessageLog().find(idText + " ネットの通知を終了しました。") != std::string::npos; },
                        240s))
        << idText << "\n" << Logs();
  }
  const std::string log = MessageLog();
  for (const Sent& r : requests) {
    const std::string idText = "001," + r.c->net + "," + r.id;
    SCOPED_TRACE(idText + (r.replied ? " replied" : " not replied"));
    EXPECT_NE(log.find(idText + (r.replied ? " メールが確認されました。" : " メール確認を行えませんでした。")),
              std::string::npos)
        << log;
    const bool stops = r.replied ? r.c->stopWhenConfirmed : r.c->stopWhenNot;
    EXPECT_EQ(log.find(idText + " 電話[hanako]への通知が失敗しました。") != std::string::npos, !stops) << log;
  }
  EXPECT_EQ(Calls(sipp), 4u) << sipp.Trace();
}

// The other nets of a mail-confirmation item, typed in its dialog: when
// nobody confirms, each is notified with a public line ("0002,0003" in one
// item, "001/0002" in another), and their users are mailed.
TEST_F(CalloutRoad, TheOtherNetsOfAnUnconfirmedItemAreEachNotified) {
  ASSERT_TRUE(korv::test::OwnGroupFile(Install() / "lib/group/userlib.dat",
                                       "[taro]\nMailAddress1=taro@korvane.test\n[u2]\nMailAddress1=u2@localhost\n"
                                       "[u3]\nMailAddress1=u3@localhost\n"));
  ReplyMailbox();
  ASSERT_TRUE(korv::test::NoNotifyLimit());
  SaveNet("0002", {{"u2", "メール", {}}});
  SaveNet("0003", {{"u3", "メール", {}}});
  auto others = [](const char* nets) {
    return [nets](TfmMConfProp& d) {
      d.chkNoConfOtherNotify->click();
      d.edtNoConfNetId->setText(U(nets));
      d.btnOK->click();
    };
  };
  SaveNet("0004", {{"taro", "メール", {}}, {"", "", others("0002,0003")}}, ConfirmByReply);
  SaveNet("0005", {{"taro", "メール", {}}, {"", "", others("001/0002")}}, ConfirmByReply);
  StartService(TlsEnv());
  Request("001/0004", "others four", "0041");
  Request("001/0005", "others five", "0051");
  ASSERT_TRUE(WaitFor([&] { return MailsTo("u2@localhost").size() >= 2 && !MailsTo("u3@localhost").empty(); }, 240s))
      << MailsText() << Logs();
  const std::string log = MessageLog();
  for (const char* line : {"001,0004,0041 メールが確認されなかったため、ネット[0002]に通知します。",
                           "001,0004,0041 メールが確認されなかったため、ネット[0003]に通知します。",
                           "001,0005,0051 メールが確認されなかったため、ネット[001/0002]に通知します。"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(MailsTo("u2@localhost").size(), 2u) << MailsText();
  EXPECT_EQ(MailsTo("u3@localhost").size(), 1u) << MailsText();
}

}  // namespace
