// The whole telephone road across real processes: korvanesvc starts
// alertcore, alertcore starts linedaemon on the voice modem line (the
// modem simulator on a pty as COM3) and on no line; dialcmd hands in the
// request. What the service does with each answer (entry ended or kept,
// messages, statistics, the line taken out of service) is its own.
#include "korv/install.h"
#include "road_fixture.h"
#include "korv/test/recordfields.h"
#include "korvrecords/textfield.h"
#include "korv/test/nondefault.h"

namespace ldtest {
namespace {


// Dial, greeting, the user's password, the message, the confirming digit
// (type 4): the service ends the entry and writes its statistics.
TEST_F(Road, CallOutConfirmedEndsTheEntry) {
  StartService("dial VCON\nkeys 1234 1\n");
  ASSERT_EQ(Dialcmd(), 0);
  ASSERT_TRUE(MessageHas("[taro]が確認しました。")) << MessageLog() << sim_.Log() << Log();
  EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; })) << SmainLog();
  EXPECT_TRUE(sim_.LogHas("dial T0311112222 -> VCON"));
  EXPECT_TRUE(sim_.LogHas("keys 1234"));
  EXPECT_TRUE(sim_.LogHas("keys 1"));
  // The message asked for was played: its voice data reached the modem.
  EXPECT_NE(sim_.Voice().find(VoiceOf("disk C: low")), std::string::npos) << sim_.Log();
  EXPECT_TRUE(LogHas("*** BOX1 started. ***"));
  // The installation's own set-up and script: the standard voice kind, the
  // voice class and the voice line before the dial.
  EXPECT_TRUE(LogHas("bel_modem_getsetupfile:Find.[,,48,setmodem_voice]"));
  const std::string sim = sim_.Log();
  const size_t prep = sim.find("< ATS0=0#CLS=0#CLS=8");
  ASSERT_NE(prep, std::string::npos) << sim;
  EXPECT_LT(sim.find("< AT#VLS=2", prep), sim.find("! dial T0311112222", prep)) << sim;
  ASSERT_TRUE(WaitFor([&] { return !RecordLines("notify_Tel").empty(); })) << SmainLog();
  EXPECT_NE(RecordLines("notify_Tel").back().find("0311112222"), std::string::npos);
  EXPECT_EQ(Count(MessageLog(), "への通知が失敗しました"), 0u) << MessageLog();
  EXPECT_EQ(Stop(), 0);
  EXPECT_FALSE(HoldsNumber(Log(), "1234"));  // the password is never logged
}

// A mail item while UseSendMail is set: the service hands the mail to the
// line, whose daemon dials the pager-mail service stand-in; the mail
// reaches the SMTP sink (aiosmtpd) and the entry ends.
TEST_F(Road, MailThroughThePagerMailService) {
  auto sink = korv::test::SmtpSink::Start(Install() / "sink");
  ASSERT_TRUE(sink);
  PagerMailService service;
  ASSERT_TRUE(service.Start(Install() / "pmservice", sink->Port())) << service.Output();
  WritePagerMailSettings(Install());
  EXPECT_TRUE(korv::test::MailThroughPagerService());
  EXPECT_TRUE(
      korv::test::OwnGroupFile(Install() / "lib/group/group.001",
                               "[Settings]\n[0001]\nVoice=voice\\message\\msg.voi\nReNotify=1\nCount=1\nEntry0=taro,0\n"
                               "[0003]\nReNotify=1\nCount=1\nEntry0=taro,2\n"));
  StartService("dial CONNECT\ndata " + std::to_string(service.Port()) + "\n");
  ASSERT_EQ(Dialcmd("SUB:disk alarm\ndisk C: low", "001/0003", false), 0);
  const auto files = sink->Messages(1, 120000);
  ASSERT_EQ(files.size(), 1u) << SmainLog() << Log() << sim_.Log();
  std::string mail;
  for (const auto& l : korv::test::PyReadMail(files[0])) mail += l + "\n";
  for (const char* line : {"H To: taro@example.com\n", "H Subject: disk alarm\n", "B disk C: low\n"})
    EXPECT_NE(mail.find(line), std::string::npos) << line << mail;
  // The service relays the mail before the daemon logs out: the BYE may come a moment after it.
  EXPECT_TRUE(WaitFor([&] { return service.Session(1).find("CMD BYE") != std::string::npos; }))
      << service.Session(1);
  EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; })) << SmainLog();
  EXPECT_EQ(Count(MessageLog(), "失敗"), 0u) << MessageLog();
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(Log().find(kServicePassword), std::string::npos);
}

// A fax item of a user whose fax goes through the pager-mail service: the
// daemon on the voice line dials the service stand-in and hands it the
// fax letter; the entry ends.
TEST_F(Road, FaxThroughThePagerMailService) {
  auto sink = korv::test::SmtpSink::Start(Install() / "sink");
  ASSERT_TRUE(sink);
  PagerMailService service;
  ASSERT_TRUE(service.Start(Install() / "pmservice", sink->Port())) << service.Output();
  WritePagerMailSettings(Install());
  EXPECT_TRUE(korv::test::OwnGroupFile(
      Install() / "lib/group/userlib.dat",
      "[taro]\nComment=当番\nTelephone1=0311112222\nTelephoneRepeat=1\nFaxNumber=F0311113333\n"));
  EXPECT_TRUE(
      korv::test::OwnGroupFile(Install() / "lib/group/group.001",
                               "[Settings]\n[0001]\nVoice=voice\\message\\msg.voi\nReNotify=1\nCount=1\nEntry0=taro,0\n"
                               "[0003]\nReNotify=1\nCount=1\nEntry0=taro,3\n"));
  ASSERT_TRUE(korv::test::UseOwnMessageFile("LetterFax", "lib\\fax.txt"));
  WriteCp932(Install() / "lib/fax.txt", "SUB:障害通知 ~notifynumber~\nディスク容量が閾値を超えました。\n");
  StartService("dial CONNECT\ndata " + std::to_string(service.Port()) + "\n");
  ASSERT_EQ(Dialcmd("disk C: low", "001/0003", false), 0);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(service.Dir() / "fax1.txt"); }, std::chrono::seconds(120)))
      << SmainLog() << Log() << sim_.Log();
  const std::string fax = ReadFileBytes(service.Dir() / "fax1.txt");
  EXPECT_EQ(fax.rfind("TO:F0311113333\n", 0), 0u) << fax;
  EXPECT_NE(fax.find("SUB:障害通知 1\n"), std::string::npos) << fax;
  EXPECT_NE(service.Session(1).find("CMD FAX"), std::string::npos) << service.Session(1);
  EXPECT_TRUE(MessageHas("[taro]への通知が成功しました。")) << MessageLog() << SmainLog();
  EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; })) << SmainLog();
  EXPECT_EQ(Count(MessageLog(), "失敗"), 0u) << MessageLog();
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(Log().find(kServicePassword), std::string::npos);
}

struct FailCase {
  const char* name;
  const char* transcript;
  int dials;
  const char* text;  // the result text of the public line
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class RoadFail : public Road, public ::testing::WithParamInterface<FailCase> {};

// Calls that do not reach anybody: the daemon retries busy and DELAYED
// itself; the service gets one failure and, its single attempt spent,
// ends the entry.
TEST_P(RoadFail, TheServiceEndsTheEntryAfterTheFailure) {
  const FailCase& c = GetParam();
  StartService(c.transcript);
  ASSERT_EQ(Dialcmd(), 0);
  ASSERT_TRUE(MessageHas("電話[taro]への通知が失敗しました。" + std::string(c.text), std::chrono::seconds(120)))
      << MessageLog() << Log();
  EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; })) << SmainLog();
  EXPECT_EQ(Dials(), c.dials) << sim_.Log();
  EXPECT_EQ(Count(MessageLog(), "が確認しました"), 0u);
  ASSERT_TRUE(WaitFor([&] { return !RecordLines("notify_Tel").empty(); })) << SmainLog();
  EXPECT_EQ(Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Road, RoadFail,
    ::testing::Values(FailCase{"Busy", "dial BUSY\n", 4, "(話し中)"}, FailCase{"Delayed", "dial DELAYED\n", 4, ""},
                      FailCase{"NoAnswer", "dial \"NO ANSWER\"\n", 1, "(相手が応答しませんでした)"},
                      FailCase{"WrongPassword", "keys 9999\n", 1, "(パスワードが入力されないか、正しくありません)"},
                      FailCase{"PasswordNotKeyed", "keys -\n", 1, "(パスワードが入力されないか、正しくありません)"},
                      // Answered, then the callee hangs up at once: the line's busy tone.
                      FailCase{"CalleeHungUp", "keys bb\n", 1, "(相手が電話を切りました)"},
                      // The callee hangs up while the opening plays, or the message:
                      // the modem's busy tone, once, during the voice.
                      FailCase{"HungUpDuringTheOpening", "drop 1\n", 1, "(相手が電話を切りました)"},
                      FailCase{"HungUpDuringTheMessage", "keys 1234\ndrop 2\n", 1, "(相手が電話を切りました)"}),
    [](const ::testing::TestParamInfo<FailCase>& i) { return std::string(i.param.name); });

// Busy twice, then the call goes through on the daemon's own retry.
TEST_F(Road, BusyRetriedThenConfirmed) {
  StartService("dial BUSY DELAYED VCON\nkeys 1234 1\n");
  ASSERT_EQ(Dialcmd(), 0);
  ASSERT_TRUE(MessageHas("[taro]が確認しました。", std::chrono::seconds(120))) << MessageLog() << Log();
  EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; }));
  EXPECT_EQ(Dials(), 3);
  EXPECT_EQ(Stop(), 0);
}

// The modem stops answering the hang-up: after the forced recovery the
// daemon reports it (type 22); the service takes the line out of service,
// the daemon ends and the service runs on; the net's one item is spent.
TEST_F(Road, ForcedHangUpRecoveryTakesTheLineOutOfService) {
  Keyword("modemtime", "1");
  StartService("dial \"NO ANSWER\"\nreply ATHS30=0 none\n");
  const pid_t daemon = DaemonPid();
  ASSERT_GT(daemon, 0);
  ASSERT_EQ(Dialcmd(), 0);
  ASSERT_TRUE(SmainHas("ATH retry out.", 1, std::chrono::seconds(120))) << SmainLog() << Log();
  ASSERT_TRUE(MessageHas("回線[COM3]を切り離しました。")) << MessageLog();
  EXPECT_TRUE(WaitFor([&] { return ::kill(daemon, 0) == -1; }));
  EXPECT_TRUE(LogHas("Forced Event Received."));
  EXPECT_TRUE(SmainHas("dmain_merrp:suspend noitfy=[0001]"));
  EXPECT_TRUE(MessageHas("ネットの通知を終了しました。")) << MessageLog();
  EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; }));
  EXPECT_TRUE(svc_->IsRunning());
  EXPECT_EQ(Stop(), 0);
}

// The line goes away while idle (type 98): the service takes the line out
// of service and runs on.
TEST_F(Road, LostLineTakesTheLineOutOfService) {
  StartService("");
  const pid_t daemon = DaemonPid();
  ASSERT_GT(daemon, 0);
  sim_.Control("exit");
  ASSERT_TRUE(SmainHas("unrecverble error.", 1, std::chrono::seconds(60))) << SmainLog() << Log();
  ASSERT_TRUE(MessageHas("回線[COM3]で回線の閉塞を検出したため切り離しました。"))
      << MessageLog();
  EXPECT_TRUE(WaitFor([&] { return ::kill(daemon, 0) == -1; }));
  EXPECT_TRUE(svc_->IsRunning());
  EXPECT_EQ(Stop(), 0);
}

// Nothing but errors from the modem (type 35): reported once; the service
// takes the line out of service.
TEST_F(Road, TwelveErrorsInOneSecondTakeTheLineOutOfService) {
  ASSERT_TRUE(korv::test::OwnModemPortSetup(Install(), 3, {"modemtime,0"}));
  StartService("reply AT#CLS=8S30=0 none\nreply =AT#VLS=0 none\n");
  const pid_t daemon = DaemonPid();
  sim_.Control("babble 400 10");
  ASSERT_TRUE(SmainHas("ATH retry out.", 1, std::chrono::seconds(60))) << SmainLog() << Log();
  EXPECT_TRUE(LogHas("bel_modem_getrc error count over!!"));
  ASSERT_TRUE(MessageHas("回線[COM3]を切り離しました。")) << MessageLog();
  EXPECT_TRUE(WaitFor([&] { return ::kill(daemon, 0) == -1; }));
  EXPECT_EQ(Count(SmainLog(), "ATH retry out."), 1u);
  EXPECT_TRUE(svc_->IsRunning());
  EXPECT_EQ(Stop(), 0);
}

// Every hour closed for notifications (weekdays and holidays).
std::string ClosedHours() {
  std::string s;
  for (const char* section : {"ScheduleWeekDay", "ScheduleHoliDay"}) {
    s += std::string("[") + section + "]\n";
    for (int h = 0; h < 24; ++h) s += std::to_string(h) + "=1,1,1,1,1,1,1,1,1,1,1,1,1\n";
  }
  return s;
}

// A call-in while a notification waits for its hours: the caller gives the
// reception password, the service answers the list request with its own
// list file, the caller hears the notification and confirms it; the
// service ends the entry.
TEST_F(Road, CallInConfirmsAPendingNotification) {
  EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib/schedule/schgrp.000", ClosedHours()));
  StartService("keys 4711 1\n");
  // The service starts with an empty reception file; the settings write
  // it: taro hears the notifications of net 0001.
  ASSERT_TRUE(korv::usnt::Store("4711", {"taro", 1}));
  ASSERT_TRUE(korv::usnt::StoreNet("4711", 1, 1));
  // A net of the service's own group: the lists of a call-in hold it.
  ASSERT_EQ(Dialcmd("disk C: low", "0001"), 0);
  ASSERT_TRUE(SmainHas("notify_event:Now time is nonotify time.")) << SmainLog();
  ASSERT_EQ(StoredEntries(), 1u);
  sim_.Control("ring 2 300");
  ASSERT_TRUE(MessageHas("[taro]が確認しました。")) << MessageLog() << SmainLog() << sim_.Log() << Log();
  EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; })) << SmainLog();
  EXPECT_TRUE(LogHas("*** BOX9 started. ***"));
  // The caller heard the pending notification's message before confirming it.
  EXPECT_NE(sim_.Voice().find(VoiceOf("disk C: low")), std::string::npos) << sim_.Log() << Log();
  EXPECT_TRUE(SmainHas("getm_nstk_get:bel_NSTK_flush rcode=1"));
  EXPECT_EQ(Dials(), 0);
  EXPECT_EQ(Stop(), 0);
  EXPECT_FALSE(korv::test::HoldsNumber(Log(), "4711"));
}

// A request that comes while the line rings waits in the service (the
// line is busy with the call-in) and is called once after it.
TEST_F(Road, RequestDuringACallInIsCalledOnceAfterIt) {
  // The caller keys a wrong password and hears the refusal; then the
  // call-out's password and its confirming digit.
  StartService("keys 1111 - 1234 1\n");
  sim_.Control("ring 3 2000");
  ASSERT_TRUE(SmainHas("getm_ring_receive: dm_psndcnt = 1")) << SmainLog() << Log();
  ASSERT_EQ(Dialcmd(), 0);
  ASSERT_TRUE(MessageHas("[taro]が確認しました。", std::chrono::seconds(120)))
      << MessageLog() << SmainLog() << sim_.Log() << Log();
  EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; }));
  EXPECT_EQ(Dials(), 1);
  const std::string sim = sim_.Log();
  EXPECT_LT(sim.find("! keys 1111"), sim.find("! dial ")) << sim;
  EXPECT_EQ(Count(SmainLog(), "notify_event:write(mrb) ended."), 1u) << SmainLog();
  EXPECT_EQ(Stop(), 0);
}

// A TP1000 device on COM4 next to the voice modem: the service starts a
// daemon for each line.
class TpRoad : public Road {
 protected:
  void SetUp() override {
    Road::SetUp();
    if (HasFatalFailure()) return;
    WriteTpInstallation(Install());
    TpPort("4", 2, 0);
    ASSERT_TRUE(korv::test::SerialPortAt(4, (inst_->Base() / "tp" / "tty").string()));
    EXPECT_TRUE(
        korv::test::OwnGroupFile(Install() / "lib/group/group.001",
                                 "[Settings]\n[0001]\nVoice=tp\\message.txt\nReNotify=1\nCount=1\nEntry0=taro,0\n"));
    EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib/schedule/schgrp.000", ClosedHours()));
  }
  void TearDown() override {
    tp_.Stop();
    Road::TearDown();
  }
  std::string TpLog() const {
    return Read(korv::logcore::LogFilePath("System", "smodem2.log"));
  }

  korv::test::TpSim tp_;
};

// A listed caller on the TP1000 line: the service logs the accepted
// call-in, answers the list request and ends the confirmed entry.
TEST_F(TpRoad, CallInConfirmsAPendingNotification) {
  ASSERT_TRUE(tp_.Start(inst_->Base() / "tp", "keys 1234 1\n"));
  StartService("");
  ASSERT_TRUE(SmainHas("pa_number=2 pa_port=4")) << SmainLog();
  ASSERT_TRUE(korv::usnt::Store("1234", {"taro", 1}));
  ASSERT_TRUE(korv::usnt::StoreNet("1234", 1, 1));
  ASSERT_EQ(Dialcmd("disk C: low", "0001", false), 0);
  ASSERT_TRUE(SmainHas("notify_event:Now time is nonotify time.")) << SmainLog();
  tp_.Control("ring N03-1111-2222");
  ASSERT_TRUE(MessageHas("着信を受け付けました。")) << MessageLog() << SmainLog() << tp_.Log() << TpLog();
  ASSERT_TRUE(MessageHas("[taro]が確認しました。")) << MessageLog() << SmainLog() << tp_.Log() << TpLog();
  EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; })) << SmainLog();
  EXPECT_NE(MessageLog().find("0311112222"), std::string::npos) << MessageLog();
  EXPECT_NE(tp_.Log().find("taroさん、サーバーが停止しました。"), std::string::npos) << tp_.Log();
  EXPECT_EQ(Dials(), 0);
  EXPECT_EQ(Stop(), 0);
  EXPECT_FALSE(HoldsNumber(TpLog(), "1234"));
}

// A call-out with a TP1000 message (.tp voice file): the service hands it
// to the TP1000 line, whose first-generation device reads the letter; the
// voice modem is not dialled.
TEST_F(TpRoad, CallOutReadsTheLetterOnTheDevice) {
  std::string open = ClosedHours();
  for (size_t at; (at = open.find("=1")) != std::string::npos || (at = open.find(",1")) != std::string::npos;)
    open[at + 1] = '0';
  EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib/schedule/schgrp.000", open));
  // One attempt of its own: the system default for net telephone items is none.
  EXPECT_TRUE(korv::test::OwnGroupFile(
      Install() / "lib/group/userlib.dat",
      "[taro]\nComment=当番\nTelephone1=0311112222\nTelephoneRepeat=1\nPassword=" + Cipher("1234") + "\n"));
  ASSERT_TRUE(tp_.Start(inst_->Base() / "tp", "generation 1\n"));
  StartService("");
  ASSERT_TRUE(SmainHas("pa_number=2 pa_port=4")) << SmainLog();
  const fs::path letter = Install() / "temp" / "alarm.tp";
  WriteCp932(letter, "SUB:停止\n~UserName~さん、ディスクの空きがありません。\n");
  ASSERT_EQ(Dialcmd("disk C: low", "001/0001", false, {"-fv", letter.string()}), 0);
  ASSERT_TRUE(WaitFor([&] { return tp_.Log().find("ディスクの空きがありません") != std::string::npos; },
                      std::chrono::seconds(60)))
      << tp_.Log() << SmainLog() << TpLog();
  EXPECT_NE(tp_.Log().find("! dial1 "), std::string::npos) << tp_.Log();
  EXPECT_NE(tp_.Log().find("taroさん、"), std::string::npos) << tp_.Log();
  EXPECT_TRUE(MessageHas("[taro]が確認しました。")) << MessageLog() << SmainLog();
  EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; })) << SmainLog();
  EXPECT_EQ(Count(MessageLog(), "失敗"), 0u) << MessageLog();
  EXPECT_EQ(Dials(), 0);
  EXPECT_EQ(Stop(), 0);
  EXPECT_FALSE(HoldsNumber(TpLog(), "1234"));
}

// The non-telephone media of the daemon, each item handed in by dialcmd
// and carried by the service to the daemon and on to the medium's peer.

// A letter to the user's MsgHarbor receiver on loopback.
TEST_F(MediaRoad, MsgHarborLetter) {
  Catcher catcher;
  User("MsgHarborNAddr=127.0.0.1:" + std::to_string(catcher.Port()) + "\n");
  Net("taro,5");
  StartService("");
  ASSERT_EQ(Dialcmd("SUB:disk alarm\ndisk C: low", "001/0002", false), 0);
  ASSERT_TRUE(WaitFor([&] { return catcher.Got().size() == 1; }, std::chrono::seconds(60)))
      << SmainLog() << Log() << MessageLog();
  const std::string letter = korv::codec::TextFromCp932(catcher.Got()[0]);
  EXPECT_NE(letter.find("disk C: low"), std::string::npos) << letter;
  ExpectSent("メッセージキャッチャー");
  EXPECT_EQ(Stop(), 0);
}


// A pager item with digits of the request: the daemon on the voice line
// dials the pager and keys the message in after the dial.
TEST_F(MediaRoad, PagerCall) {
  PagerSettings(Install());
  User("PokebellNumber=0312345678\nPokebellCorp=acme\nPokebellRepeatNumber=1\n");
  Net("taro,1");
  StartService("dial OK\n");
  ASSERT_EQ(Dialcmd("disk C: low", "001/0002", false, {"-m", "123456", "-w"}), 0);
  ExpectSent("ポケットベル");
  EXPECT_TRUE(sim_.LogHas("! dial 2DT0312345678,; -> OK")) << sim_.Log();
  // The net's number heads the digits the request gave.
  EXPECT_TRUE(sim_.LogHas("! dial 1DT0002123456##,; -> OK")) << sim_.Log();
  EXPECT_EQ(Stop(), 0);
}


// A new desktop alert item: the daemon hands it to the job tool (a
// stand-in that keeps its arguments and input).
TEST_F(MediaRoad, NewDesktopAlert) {
  const fs::path bin = Install() / "V2/bin";
  fs::create_directories(bin);
  korv::test::WriteFileBytes(bin / "korv", "#!/bin/sh\necho \"$@\" > \"$0.args\"\ncat > \"$0.json\"\nexit 0\n");
  ::chmod((bin / "korv").c_str(), 0755);
  WriteCp932(Install() / "msg/alert.txt", "Disk full ~notifynumber~\n");
  User("");
  Net("taro,6\nNewDesktopMsgText=" + (Install() / "msg/alert.txt").string() + "\nNewDesktopMsgSeverity=2");
  StartService("");
  ASSERT_EQ(Dialcmd("disk C: low", "001/0002", false), 0);
  ExpectSent("デスクトップ");
  EXPECT_EQ(ReadFileBytes(bin / "korv.args"), "job push -wait-for 20\n");
  const std::string job = ReadFileBytes(bin / "korv.json");
  EXPECT_NE(job.find("dtp-alert"), std::string::npos) << job;
  EXPECT_NE(job.find("Disk full 1"), std::string::npos) << job;
  EXPECT_EQ(Stop(), 0);
}

// An agent mail for a user (the agent medium of a named destination,
// through the request library's entry that dialcmd uses for -en): the
// service hands it to the daemon without a line, the daemon writes it into
// the OutBox and the agent service, started by the service, sends it on to
// the SMTP sink.
TEST_F(MediaRoad, AgentMailThroughTheAgentService) {
  auto sink = korv::test::SmtpSink::Start(Install() / "sink");
  ASSERT_TRUE(sink);
  MailServer(sink->Port());
  fs::copy_file(BuiltProgram("agentsvc"), program_ / "agentsvc", fs::copy_options::overwrite_existing);
  User("MailAddress1=taro@example.com\nMailAddress3=taro3@example.com\n");
  StartService("");
  ASSERT_TRUE(SmainHas("agentsvc")) << SmainLog();
  const fs::path msg = Install() / "temp" / "agent.txt";
  WriteCp932(msg, "SUB:disk alarm\ndisk C: low ~notifynumber~\n");
  const KorvRequestPair pairs[] = {{"MailFile", 0, msg.c_str()}};
  ASSERT_EQ(KorvDialReqName("taro", 7, -1, 1, pairs), 1) << KorvGetLastError();
  const auto files = sink->Messages(1, 120000);
  ASSERT_EQ(files.size(), 1u) << SmainLog() << Log() << MessageLog();
  EXPECT_EQ(korv::test::StrictMailFaults(files[0]), std::vector<std::string>{}) << ReadFileBytes(files[0]);
  std::string mail;
  for (const auto& l : korv::test::PyReadMail(files[0])) mail += l + "\n";
  for (const char* line : {"H To: taro@example.com, taro3@example.com\n", "H Subject: disk alarm\n"})
    EXPECT_NE(mail.find(line), std::string::npos) << line << mail;
  EXPECT_TRUE(std::regex_search(mail, std::regex("\nB disk C: low [0-9]+\n"))) << mail;
  EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; })) << SmainLog();
  EXPECT_TRUE(SmainHas("mrb_result=0")) << SmainLog();
  EXPECT_EQ(Count(MessageLog(), "失敗"), 0u) << MessageLog();
  EXPECT_EQ(Stop(), 0);
}

// A direct web notification: the web console host is outside the system
// and no request command names the medium, so the test is the requester
// (the request library's record with the web medium) and a listener on
// loopback the host. The report reaches it in mail form.
TEST_F(MediaRoad, WebReportToTheConsoleHost) {
  Catcher host;
  SetString("Setting\\WebSvrPosition", "WebSvrPosition", "console1#127.0.0.1:" + std::to_string(host.Port()));
  SetString("Setting\\WebSvrPosition", "OwnWebPosition", "me#127.0.0.1:80");
  User("");
  StartService("");
  const fs::path msg = Install() / "temp" / "web.txt";
  WriteCp932(msg, "SUB:disk alarm ~notifynumber~\ndisk C: low\n");
  const KorvRequestPair pairs[] = {{"WebFile", 0, msg.c_str()}};
  auto nrb = std::make_unique<KorvNrb>();
  ASSERT_EQ(KorvDialReqBuild(nrb.get(), 6, "-", nullptr, 0, 0, 1, pairs), 0u);
  std::memset(&nrb->nrb_dest, 0, sizeof nrb->nrb_dest);
  nrb->nrb_dest.direct.Media = 258;
  korv::PipeError err;
  auto conn = korv::PipeConnect(KORV_NRB_PIPE_NAME, 10000, &err, KORV_NRB_SIZE);
  ASSERT_TRUE(conn);
  ASSERT_EQ(conn->Send(nrb.get(), sizeof *nrb, 10000), korv::PipeStatus::Ok);
  KorvReqReceipt receipt{};
  size_t got = 0;
  ASSERT_EQ(conn->Recv(&receipt, sizeof receipt, &got, 30000), korv::PipeStatus::Ok);
  conn.reset();
  ASSERT_TRUE(WaitFor([&] { return !host.Got().empty(); }, std::chrono::seconds(60)))
      << SmainLog() << Log() << MessageLog();
  const std::string report = korv::codec::TextFromCp932(host.Got()[0]);
  for (const std::string& line : std::vector<std::string>{"Subject: _%Korvane_WEBCONSOLE_ReportMessage\n", "From: me#127.0.0.1:80\n",
        "To: console1#127.0.0.1:" + std::to_string(host.Port()) + "\n", "\ndisk C: low\n"})
    EXPECT_NE(report.find(line), std::string::npos) << line << report;
  EXPECT_TRUE(std::regex_search(report, std::regex("\nSubject:disk alarm [0-9]+\n"))) << report;
  EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; })) << SmainLog();
  EXPECT_TRUE(SmainHas("mrb_result=0")) << SmainLog();
  EXPECT_EQ(Count(MessageLog(), "失敗"), 0u) << MessageLog();
  EXPECT_EQ(Stop(), 0);
}

// An awaited command item (a return-value action on): the daemon runs the
// command and waits for its end; its exit code lies in the item's accepted
// range.
TEST_F(MediaRoad, AwaitedCommand) {
  const fs::path script = program_ / "note";
  korv::test::WriteFileBytes(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nexit 1\n");
  ::chmod(script.c_str(), 0755);
  // Awaited: an action on (on a time-out, nothing to run).
  WriteCp932(Install() / "lib/group/cmd0.ini",
             "[Command]\nWaitEndTime=30\nWaitEntTimeUnit=0\nActionCnt=1\nDoAction_0=1\nCommandType_0=4\n");
  User("");
  Net("cmd,256,title,\"" + script.string() + " disk-alarm\",0,,cmd0.ini");
  StartService("");
  ASSERT_EQ(Dialcmd("disk C: low", "001/0002", false), 0);
  ExpectItemSent("001,0002,**** コマンドを実行しました。 戻り値=1");
  EXPECT_EQ(ReadFileBytes(program_ / "note.args"), "disk-alarm\n");
  EXPECT_EQ(Stop(), 0);
}

// A mail group item: one mail to the group's list through the SMTP sink.
TEST_F(MediaRoad, MailGroupMail) {
  auto sink = korv::test::SmtpSink::Start(Install() / "sink");
  ASSERT_TRUE(sink);
  MailServer(sink->Port());
  WriteCp932(Install() / "lib/group/mg1.ini",
             "[To]\nEntryCount=1\nEntry0=0,0,taro,0\n[Cc]\nEntryCount=1\nEntry0=1,0,ops@example.com,0\n");
  User("MailAddress1=taro@example.com\n");
  Net("mg,262,title,mg1.ini");
  StartService("");
  ASSERT_EQ(Dialcmd("SUB:disk alarm\n\ndisk C: low", "001/0002", false), 0);
  const auto files = sink->Messages(1, 60000);
  ASSERT_EQ(files.size(), 1u) << SmainLog() << Log() << MessageLog();
  EXPECT_EQ(korv::test::StrictMailFaults(files[0]), std::vector<std::string>{}) << ReadFileBytes(files[0]);
  std::string mail;
  for (const auto& l : korv::test::PyReadMail(files[0])) mail += l + "\n";
  for (const char* line : {"H To: taro@example.com\n", "H Cc: ops@example.com\n", "H Subject: disk alarm\n",
                           "B disk C: low\n"})
    EXPECT_NE(mail.find(line), std::string::npos) << line << mail;
  ExpectItemSent();
  EXPECT_EQ(Stop(), 0);
}

// A desktop item: the request package reaches the console on loopback.
TEST_F(MediaRoad, DesktopPackage) {
  Catcher console;
  ASSERT_TRUE(korv::test::AgentPasswordSet(Install(), Cipher("desk-pw")));
  WriteCp932(Install() / "lib/group/dtp1.ini",
             "[Common]\nNotifyPortNo=" + std::to_string(console.Port()) +
                 "\nNotifyCount=1\nNotify_0=0,1,127.0.0.1\n[ReadMessage]\nUseReadMsg=1\nReadMsg=Alarm\n");
  User("");
  Net("dtp,260,t,dtp1.ini");
  StartService("");
  ASSERT_EQ(Dialcmd("disk C: low", "001/0002", false), 0);
  ASSERT_TRUE(WaitFor([&] { return !console.Got().empty(); }, std::chrono::seconds(60)))
      << SmainLog() << Log() << MessageLog();
  EXPECT_NE(console.Got()[0].find("_%Korvane_DESKTOPCLIENT_RequestMessage"), std::string::npos)
      << console.Got()[0].substr(0, 400);
  ExpectItemSent();
  EXPECT_EQ(Stop(), 0);
}

// A patrol-lamp item on a network converter: the daemon runs the network
// lamp command, which switches the relay simulator on loopback.
TEST_F(MediaRoad, PatrolLampOnTheNetwork) {
  const fs::path work = Install() / "simwork";
  fs::create_directories(work);
  devsim::Sim sim("relaysim", "S -> G0\nt5 -> Y\nh1 -> Y\n", {"--tcp", "0", "--framed"}, work);
  ASSERT_TRUE(sim.Ok());
  // Waited for, the network lamp command runs in the daemon through its library.
  User("");
  // Switch on relay 2 of the converter at the simulator's port (maker 1).
  Net("lamp,257,,1,2,0,1,127.0.0.1:" + std::to_string(sim.Port()) + ",2,,0,,0,,0,,,0,1");
  StartService("");
  ASSERT_EQ(Dialcmd("disk C: low", "001/0002", false), 0);
  ExpectItemSent();
  EXPECT_EQ(sim.Data("RECV"), (std::vector<std::string>{"S", "t5", "h1"})) << Log();
  EXPECT_EQ(Stop(), 0);
}

// A display-board item on TCP: the daemon runs the board command, which
// writes the line to the board simulator on loopback.
TEST_F(MediaRoad, DisplayBoardOnTcp) {
  const fs::path work = Install() / "simwork";
  fs::create_directories(work);
  devsim::Sim sim("boardsim",
                  "<ENQ>00<ESC>R10010001\\r -> filler; <STX>00003CX<ETX>\n<ENQ>00<ESC>W* -> filler; <ACK>\n"
                  "$ICHNN* -> none\n",
                  {"--tcp", "0", "--framed"}, work);
  ASSERT_TRUE(sim.Ok());
  // The board command where korvinit puts it.
  ASSERT_TRUE(korv::install::LinkPrograms(Install()).empty());
  User("");
  Net("board,259,,1,2,0,127.0.0.1," + std::to_string(sim.Port()) +
      ",,,0,0,,0,,0,\"1,0,ALARM-~notifynumber~,1,10,0,0,0,0,0,1\",0");
  StartService("");
  ASSERT_EQ(Dialcmd("disk C: low", "001/0002", false), 0);
  ExpectItemSent();
  std::string all;
  for (const auto& r : sim.Data("RECV")) all += r;
  EXPECT_NE(all.find("414C41524D2D31"), std::string::npos) << devsim::Escape(all);  // "ALARM-1" in hex
  EXPECT_EQ(Stop(), 0);
}

// The service's copy of the data folder removed, as a restore leaves it:
// the service's start makes it again from data/, where korvinit put the
// modem set-up files, and the voice modem is set up with voice.
TEST_F(Road, AfterARestoreTheServicesStartFindsTheModemSetupAgain) {
  ASSERT_TRUE(korv::test::RemoveDefaultFolder(Install(), "service/data"));
  StartService("");
  EXPECT_TRUE(LogHas("bel_modem_getsetupfile:Find.[,,48,setmodem_voice]")) << Log();
  for (const char* f : {"modeminf/modem.ini", "modeminf/msetup.ini", "script/script1/BOX0"})
    EXPECT_EQ(ReadFileBytes(Install() / "service/data" / f), ReadFileBytes(Install() / "data" / f)) << f;
  EXPECT_TRUE(sim_.LogHas("< AT#CLS=?")) << sim_.Log();
  EXPECT_EQ(MessageLog().find("音声なしで使用します"), std::string::npos) << MessageLog();
  EXPECT_EQ(Stop(), 0);
}

// A box of the installed script gone: the call fails naming the box file,
// never as busy, and the daemon and the service run on.
TEST_F(Road, AMissingBoxFailsTheCallNamingIt) {
  // Gone where the site keeps it; the service's copy made at its start.
  ASSERT_TRUE(korv::test::RemoveDefaultFile(Install(), "data/script/script1/BOX1"));
  ASSERT_TRUE(korv::test::RemoveDefaultFolder(Install(), "service/data"));
  StartService("keys 1234\n");
  const pid_t daemon = DaemonPid();
  ASSERT_EQ(Dialcmd(), 0);
  ASSERT_TRUE(MessageHas("電話[taro]への通知が失敗しました。(通話スクリプトを実行できませんでした) "
                         "通話スクリプト[service/data/script/script1/BOX1]がありません。"))
      << MessageLog() << Log();
  EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; })) << SmainLog();
  EXPECT_EQ(MessageLog().find("話し中"), std::string::npos) << MessageLog();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(::kill(daemon, 0), 0) << "the line daemon ended";
  EXPECT_TRUE(svc_->IsRunning());
  EXPECT_EQ(Stop(), 0);
}

// A modem that names a maker and model the installed index does not know:
// its line runs without voice, and Message.log says so once.
TEST_F(Road, AModemTheIndexDoesNotKnowRunsWithoutVoiceAndIsSaidSo) {
  StartService("maker Acme\nmodel Z1\n");
  const std::string line = "回線[COM3]のモデムはモデムの設定に機種がないため、音声なしで使用します。";
  ASSERT_TRUE(MessageHas(line)) << MessageLog() << Log();
  EXPECT_EQ(Count(MessageLog(), line), 1u);
  EXPECT_TRUE(LogHas("bel_modem_getsetupfile:no entry of the index names this modem; it is run without voice."));
  EXPECT_EQ(Stop(), 0);
}

struct FloodCase {
  const char* name;
  const char* flood;  // the simulator's flood directive
  const char* given;  // the reader's line when it gives up
  bool firstFails;    // the first request fails (the flood is part of its call)
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class RoadFlood : public Road, public ::testing::WithParamInterface<FloodCase> {};

// A modem stuck repeating "NO CARRIER" 300,000 times: the reader gives up
// after its bound of lines, the step fails as with a silent modem, and the
// daemon and the service run on. A flood during a call fails that request
// with a public line; the next request on the modem, sane again, is
// confirmed.
TEST_P(RoadFlood, TheStepFailsAndTheDaemonAndServiceRunOn) {
  const FloodCase& c = GetParam();
  // The line is not kept for a call back after a call: the next request
  // goes out on it at once.
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "Notifytime", 0u));
  StartService(std::string(c.flood) + "\nkeys 1234 1\n");
  const pid_t daemon = DaemonPid();
  ASSERT_GT(daemon, 0);
  if (c.firstFails) {
    ASSERT_EQ(Dialcmd(), 0);
    ASSERT_TRUE(MessageHas("電話[taro]への通知が失敗しました。", std::chrono::seconds(120))) << MessageLog() << Log();
    EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; })) << SmainLog();
  }
  EXPECT_TRUE(sim_.LogHas("! flood of 300000 x NO CARRIER")) << sim_.Log().substr(0, 4000);
  EXPECT_TRUE(LogHas(std::string(c.given) + ":no answer among 1000 lines from the modem; the read is given up."))
      << Log().substr(0, 8000);
  ASSERT_EQ(Dialcmd("disk E: low"), 0);
  ASSERT_TRUE(MessageHas("[taro]が確認しました。", std::chrono::seconds(120))) << MessageLog() << sim_.Log() << Log();
  EXPECT_EQ(DaemonPid(), daemon);
  EXPECT_EQ(::kill(daemon, 0), 0) << "the line daemon ended";
  EXPECT_TRUE(svc_->IsRunning());
  EXPECT_EQ(Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Road, RoadFlood,
    ::testing::Values(FloodCase{"AtIdentification", "flood =AT#MFR? 300000 NO CARRIER", "bel_modem_getmakerid", false},
                      FloodCase{"AtTheFirstReset", "flood =ATZ 300000 NO CARRIER", "bel_modem_getrc_noring", false},
                      FloodCase{"DuringADial", "flood =ATS0=0#CLS=0#CLS=8 300000 NO CARRIER", "bel_modem_getrc", true}),
    [](const ::testing::TestParamInfo<FloodCase>& i) { return std::string(i.param.name); });

// The voice line's daemon is still setting up its modem (the modem does not
// answer the maker's query: five tries of the reply wait).
class RoadStart : public Road {
 protected:
  // Starts the wrapper and returns the line daemon's pid once it runs.
  pid_t StartSlowly() {
    StartModem("reply =AT#MFR? none\n");
    if (HasFatalFailure()) return 0;
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    korv::SpawnError err;
    svc_ = korv::Process::Spawn({(program_ / "korvanesvc").string(), "001"}, opt, &err);
    if (!svc_) return 0;
    if (!WaitFor([&] { return DaemonPid() > 0; }, std::chrono::seconds(60))) return 0;
    return DaemonPid();
  }
};

// SIGSEGV of the COM line's daemon two seconds after its start: the service
// ends with exit code 1 within ten seconds, its log naming the daemon and
// the signal; the line-less daemon, still waiting for its pipe, ends too.
TEST_F(RoadStart, ACrashedLineDaemonEndsTheServiceWithExitOne) {
  const pid_t daemon = StartSlowly();
  ASSERT_GT(daemon, 0) << SmainLog();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_TRUE(sim_.LogHas("< AT#MFR?")) << sim_.Log();
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(daemon, SIGSEGV), 0);
  auto st = svc_->Wait(10000);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
  ASSERT_TRUE(st) << "the service still runs 10 s after its line daemon's crash\n" << SmainLog();
  EXPECT_EQ(st->ShellCode(), 1);
  std::printf("service ended %.2f s after the line daemon's crash\n", took);
  EXPECT_NE(SmainLog().find("line daemon No.1 (COM3) pid=" + std::to_string(daemon) + " ended by signal 11"),
            std::string::npos)
      << SmainLog();
  const pid_t core = AlertcorePids().back();
  EXPECT_TRUE(WaitFor([&] { return korv::test::GroupMembers(core).empty(); }, std::chrono::seconds(10)));
}

// SIGTERM to the wrapper while the line daemon still sets up its modem: the
// service stops within ten seconds.
TEST_F(RoadStart, SigtermDuringTheStartEndsTheService) {
  const pid_t daemon = StartSlowly();
  ASSERT_GT(daemon, 0) << SmainLog();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_EQ(SmainLog().find("main loop start."), std::string::npos) << "the start was over already";
  const auto asked = std::chrono::steady_clock::now();
  svc_->Kill(SIGTERM);
  auto st = svc_->Wait(10000);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  ASSERT_TRUE(st) << "the service still runs 10 s after SIGTERM\n" << SmainLog() << Log();
  EXPECT_EQ(st->ShellCode(), 0);
  std::printf("service stopped %.2f s after SIGTERM\n", took);
  EXPECT_TRUE(LogHas("mdmn_term:Ctl-C SIGNAL receive.")) << Log();
  EXPECT_EQ(::kill(daemon, 0), -1);
}

// A mail carried out on the line's own daemon (inline, on its main loop)
// while the daemon is stopped: the sink holds its 250; the stop lets the
// mail finish and answer before it resets the modem and ends.
class LineMailStop : public ModemLineTest {};

TEST_F(LineMailStop, TheStopLetsTheMailInHandAnswer) {
  auto sink = korv::test::SmtpSink::Start(Install() / "sink", {"--data-delay=4"});
  ASSERT_TRUE(sink);
  ASSERT_TRUE(korv::test::UseMailSink(Install(), sink->Port()));
  // The service's own copy of the settings, as it makes it at its start.
  fs::create_directories(Install() / "service/lib/Network");
  fs::copy_file(Install() / "lib/Network/network.dat", Install() / "service/lib/Network/network.dat",
                fs::copy_options::overwrite_existing);
  EXPECT_TRUE(korv::test::ChangeDefaultValue("Mail\\Setting", "ProcessLock", 0));
  const fs::path msg = Install() / "data/msg.txt";
  WriteCp932(msg, "Sub: Alarm\n\nDisk full.\n");
  StartLine();
  KorvMrb m = Block(KORV_MRB_MAIL);
  m.mrb_ns_status = KORV_MRB_DEST_DIRECT;
  m.mrb_direct = 1;
  m.mrb_dest.direct.Media = 2;
  korv::test::PutField(m.mrb_dest.direct.u.Mail.Addr, "hanako@example.test");
  m.mrb_nstkid = 61;
  m.mrb_nstktime = static_cast<int32_t>(time(nullptr));
  m.mrb_addinfo = 1;
  (void)korv::records::SetFieldText(m.mrb_notifyinfo.MailFile, msg.c_str());
  ASSERT_TRUE(Write(m));
  // Stored by the sink, its 250 still held.
  ASSERT_EQ(sink->Messages(1, 30000).size(), 1u) << Log();
  SetStop();
  ASSERT_EQ(::kill(proc_->Pid(), SIGINT), 0);
  KorvMrb a{};
  ASSERT_TRUE(ReadType(KORV_MRB_MAIL, a, 30000)) << Log();
  EXPECT_EQ(a.mrb_rcode, 0) << Log();
  EXPECT_EQ(a.mrb_nstkid, 61);
  EXPECT_NE(ExitCode(60000), -1) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("1 blocks in hand are finished first."), std::string::npos) << log;
  EXPECT_EQ(log.find("blocks still in hand at the end."), std::string::npos) << log;
  EXPECT_NE(log.find("mdmn_term:main process ended."), std::string::npos) << log;
}

// ---- a call-out without the site's recordings -------------------------------

// The installation as korvinit makes it: its script, no recordings and no
// opening (Setting\Opening is empty); each case adds what a site has
// recorded so far.
class DefaultVoiceRoad : public Road {
 protected:
  DefaultVoiceRoad() { siteRecordings_ = false; }
};

struct VoiceCase {
  const char* name;
  std::vector<const char*> recorded;  // the site's recordings (relative to the installation folder)
  bool ownVoice;                      // the request names a voice file of its own
  const char* named;                  // what the failure names
};

void PrintTo(const VoiceCase& c, std::ostream* os) { *os << c.name; }

class RoadVoice : public DefaultVoiceRoad, public ::testing::WithParamInterface<VoiceCase> {};

// A call-out whose script would play a recording that is not there fails
// at once, before anything is dialled, with the missing file named: the
// callee is never called to hear silence and be asked for keys.
TEST_P(RoadVoice, ACallOutWithoutARecordingFailsBeforeItDials) {
  const VoiceCase& c = GetParam();
  for (const char* f : c.recorded) WriteVoice(f, 300);
  if (!c.recorded.empty())  // the site's opening, once recorded
    EXPECT_TRUE(korv::test::ChangeDefaultValue("Setting", "Opening", "voice\\opening.voi"));
  StartService("keys 1234 1\n");
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(Dialcmd("disk C: low", "001/0001", c.ownVoice), 0);
  const std::string line = std::string("電話[taro]への通知が失敗しました。(音声ファイルがありません) 音声ファイル[") +
                           c.named + "]がありません。";
  ASSERT_TRUE(MessageHas(line, std::chrono::seconds(30))) << MessageLog() << Log();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20));
  EXPECT_EQ(Dials(), 0) << sim_.Log();
  EXPECT_EQ(MessageLog().find("パスワード"), std::string::npos) << MessageLog();
  EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; })) << SmainLog();
  ASSERT_TRUE(WaitFor([&] { return !RecordLines("notify_Tel").empty(); })) << SmainLog();
  EXPECT_NE(RecordLines("notify_Tel").back().find("音声ファイルがありません"), std::string::npos)
      << RecordLines("notify_Tel").back();
  EXPECT_EQ(Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Road, RoadVoice,
    ::testing::Values(
        VoiceCase{"ADefaultInstallation", {}, true, "BOX0 opening (Setting\\Opening)"},
        VoiceCase{"OnlyTheOpening", {"voice/opening.voi"}, true, "voice/ng.voi"},
        VoiceCase{"NoThanks", {"voice/opening.voi", "voice/ng.voi"}, true, "voice/thanks.voi"},
        VoiceCase{"NoMessageOfTheNet",
                  {"voice/opening.voi", "voice/ng.voi", "voice/thanks.voi"}, false, "voice/message/msg.voi"}),
    [](const ::testing::TestParamInfo<VoiceCase>& i) { return std::string(i.param.name); });

// Every recording of the call-out there: the opening's voice and the
// message's reach the modem, and taro confirms.
TEST_F(DefaultVoiceRoad, WithTheSitesRecordingsTheOpeningAndTheMessageArePlayed) {
  const std::string opening(400, 'O');
  for (const char* f : {"voice/ng.voi", "voice/thanks.voi"}) WriteVoice(f, 300);
  fs::create_directories(Install() / "voice");
  korv::test::WriteFileBytes(Install() / "voice/opening.voi", opening);
  EXPECT_TRUE(korv::test::ChangeDefaultValue("Setting", "Opening", "voice\\opening.voi"));
  StartService("keys 1234 1\n");
  ASSERT_EQ(Dialcmd(), 0);
  ASSERT_TRUE(MessageHas("[taro]が確認しました。")) << MessageLog() << sim_.Log() << Log();
  const std::string voice = sim_.Voice();
  const size_t o = voice.find(opening), m = voice.find(VoiceOf("disk C: low"));
  ASSERT_NE(o, std::string::npos) << sim_.Log();
  ASSERT_NE(m, std::string::npos) << sim_.Log();
  EXPECT_LT(o, m);
  EXPECT_EQ(Stop(), 0);
}

// ---- a line that is lost in a call -----------------------------------------

// Net 0001: taro's telephone, then hanako's mail (the SMTP sink), one
// attempt each; the next item at once.
class LostLineRoad : public MediaRoad {
 protected:
  void SetUp() override {
    MediaRoad::SetUp();
    if (HasFatalFailure()) return;
    sink_ = korv::test::SmtpSink::Start(Install() / "sink");
    ASSERT_TRUE(sink_);
    MailServer(sink_->Port());
    EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib/group/userlib.dat",
                                         "[taro]\nComment=当番\nTelephone1=0311112222\nTelephoneRepeat=1\nPassword=" +
                                             Cipher("1234") + "\n[hanako]\nMailAddress1=hanako@example.com\n"));
    EXPECT_TRUE(korv::test::OwnGroupFile(
        Install() / "lib/group/group.001",
        "[Settings]\n[0001]\nVoice=voice\\message\\msg.voi\nReNotify=1\nCount=2\nEntry0=taro,0\nEntry1=hanako,2\n"));
    // The net's wait before its next item (five minutes) would only make
    // the test longer; every unanswered command waits a second.
    ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "Notify", 0u));
    Keyword("modemtime", "1");
  }
  // The mails hanako got.
  std::vector<std::string> Mails(size_t n) {
    std::vector<std::string> out;
    for (const auto& f : sink_->Messages(n, 120000)) {
      std::string mail;
      for (const auto& l : korv::test::PyReadMail(f)) mail += l + "\n";
      out.push_back(mail);
    }
    return out;
  }
  std::unique_ptr<korv::test::SmtpSink> sink_;
};

struct LostCase {
  const char* name;
  const char* transcript;
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class RoadLost : public LostLineRoad, public ::testing::WithParamInterface<LostCase> {};

// The modem answers the dial, then hangs (answers nothing), babbles
// (answers every command with noise) or vanishes (its line is gone). The
// service gives the line up: taro's call ends failed with the line's loss
// as its cause, logged and recorded, before the walk goes on to hanako's
// mail; the line stays out until the service starts again, and a second
// request finds no line for taro's telephone and says so.
TEST_P(RoadLost, TheCallEndsFailedAndTheNetGoesOn) {
  const LostCase& c = GetParam();
  StartService(c.transcript);
  const pid_t daemon = DaemonPid();
  ASSERT_EQ(Dialcmd(), 0);
  const std::string failed = "電話[taro]への通知が失敗しました。(回線が応答しなくなりました)";
  const std::string out = "回線[COM3]を切り離しました。この回線はサービスを再起動するまで使用しません。";
  ASSERT_TRUE(MessageHas(failed, std::chrono::seconds(180))) << MessageLog() << SmainLog() << sim_.Log() << Log();
  ASSERT_TRUE(MessageHas(out)) << MessageLog();
  auto mails = Mails(1);
  ASSERT_EQ(mails.size(), 1u) << MessageLog() << SmainLog();
  EXPECT_NE(mails[0].find("H To: hanako@example.com\n"), std::string::npos) << mails[0];
  ASSERT_TRUE(MessageHas("メール[hanako]への通知が成功しました。")) << MessageLog();
  {
    const std::string log = MessageLog();
    EXPECT_LT(log.find(failed), log.find("メール[hanako]")) << log;
    EXPECT_EQ(Count(log, "[taro]への通知が失敗しました"), 1u) << log;
  }
  EXPECT_TRUE(sim_.LogHas("! lost: ")) << sim_.Log();
  EXPECT_TRUE(WaitFor([&] { return ::kill(daemon, 0) == -1; }));
  ASSERT_TRUE(WaitFor([&] { return !RecordLines("notify_Tel").empty(); })) << SmainLog();
  EXPECT_NE(RecordLines("notify_Tel").front().find("回線が応答しなくなりました"), std::string::npos)
      << RecordLines("notify_Tel").front();
  EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; })) << SmainLog();

  // The line is gone while the service runs: the telephone has no line.
  ASSERT_EQ(Dialcmd("second"), 0);
  ASSERT_TRUE(MessageHas("電話[taro]への通知が失敗しました。(この媒体で通知できる回線がありません)"))
      << MessageLog() << SmainLog();
  EXPECT_EQ(Mails(2).size(), 2u) << MessageLog();
  EXPECT_EQ(Dials(), 1) << sim_.Log();
  EXPECT_TRUE(svc_->IsRunning());
  EXPECT_EQ(Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Road, RoadLost,
                         ::testing::Values(LostCase{"Hangs", "lost hang\n"}, LostCase{"Babbles", "lost babble\n"},
                                           LostCase{"Vanishes", "lost vanish\n"}),
                         [](const ::testing::TestParamInfo<LostCase>& i) { return std::string(i.param.name); });

// Two lines: the first one hangs in taro's call; the net goes on to
// hanako's telephone, which the second line calls and she confirms.
TEST_F(LostLineRoad, ALineThatHangsInACallLeavesTheNextItemToTheOtherLine) {
  EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib/group/userlib.dat",
                                       "[taro]\nComment=当番\nTelephone1=0311112222\nTelephoneRepeat=1\nPassword=" +
                                           Cipher("1234") + "\n[hanako]\nTelephone1=0322223333\nTelephoneRepeat=1\n"
                                           "Password=" + Cipher("5678") + "\n"));
  EXPECT_TRUE(korv::test::OwnGroupFile(
      Install() / "lib/group/group.001",
      "[Settings]\n[0001]\nVoice=voice\\message\\msg.voi\nReNotify=1\nCount=2\nEntry0=taro,0\nEntry1=hanako,0\n"));
  // COM3 is taken first; COM4 is the second modem.
  SetDword("Setting\\Port\\3", "Priorty", 1);
  SetDword("Setting\\Port\\4", "ModemType", 0);
  SetDword("Setting\\Port\\4", "PortType", 2);
  SetDword("Setting\\Port\\4", "Priorty", 2);
  korv::test::ModemSim second;
  ASSERT_TRUE(second.Start(inst_->Base() / "modem2", "keys 5678 1\n"));
  ASSERT_TRUE(korv::test::SerialPortAt(4, second.Link().string()));
  StartService("lost hang\n");
  ASSERT_TRUE(SmainHas("pa_number=2 pa_port=4")) << SmainLog();
  ASSERT_EQ(Dialcmd(), 0);
  ASSERT_TRUE(MessageHas("電話[taro]への通知が失敗しました。(回線が応答しなくなりました)", std::chrono::seconds(180)))
      << MessageLog() << SmainLog() << sim_.Log();
  ASSERT_TRUE(MessageHas("[hanako]が確認しました。", std::chrono::seconds(120)))
      << MessageLog() << SmainLog() << second.Log();
  EXPECT_TRUE(sim_.LogHas("dial T0311112222 -> VCON")) << sim_.Log();
  EXPECT_TRUE(second.LogHas("dial T0322223333 -> VCON")) << second.Log();
  EXPECT_EQ(second.Log().find("0311112222"), std::string::npos) << second.Log();
  EXPECT_TRUE(MessageHas("回線[COM3]を切り離しました。")) << MessageLog();
  EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; })) << SmainLog();
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
}  // namespace ldtest
