// One alarm's road across real processes: korvanesvc starts alertcore, which
// starts a line daemon double per configured port; dialcmd hands in the
// request; the double answers the request blocks with scripted results.
#include <grp.h>
#include "korvrecords/textfield.h"
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commiolib.h"
#include "korv/codec.h"
#include "korv/pipe.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korv/test/dialcmd.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvrecords/mrb.h"
#include "korvrecords/nrb.h"
#include "notifystacklib.h"
#include "journal_view.h"
#include "road_fixture.h"

using namespace roadtest;

namespace {

TEST_F(Road, MailItemSucceedsDeletesTheEntryAndWritesItsRecord) {
  WriteNet("Count=1\nEntry0=hanako,2\n");
  EnableRecords();
  Start();
  ASSERT_EQ(Dialcmd(), 0);
  // The line-less daemon gets the mail request block for the first item.
  ASSERT_TRUE(DaemonHas(1, "mrb type=" + std::to_string(KORV_MRB_MAIL))) << DaemonLog(1) << SmainLog();
  ASSERT_TRUE(DaemonHas(1, "answered type=" + std::to_string(KORV_MRB_MAIL)));
  ASSERT_TRUE(WaitFor([&] { return MessageLog().find("ネットの通知を終了しました。") != std::string::npos; }))
      << MessageLog();
  EXPECT_NE(MessageLog().find("メール[hanako]への通知が成功しました。"), std::string::npos);
  EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; }));
  for (const char* kind : {"notify_Mail", "notify_Total"}) {
    EXPECT_TRUE(WaitFor([&] { return !RecordLines(kind).empty(); })) << kind;
    const auto lines = RecordLines(kind);
    ASSERT_EQ(lines.size(), 1u) << kind;
    EXPECT_NE(lines[0].find("hanako@example.com"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("001"), std::string::npos) << lines[0];
  }
  EXPECT_TRUE(RecordLines("notify_Tel").empty());
  EXPECT_EQ(Stop(), 0);
}

TEST_F(Road, NoConfirmationMovesToTheNextItemAndSurvivesAKilledService) {
  AddVoicePort();
  // One circuit: the telephone of taro, then a mail to hanako, one attempt
  // each (the mail item must not inherit the telephone item's attempt).
  WriteNet("ReNotify=1\nCount=2\nEntry0=taro,0\nEntry1=hanako,2\n");
  ASSERT_TRUE(korv::test::MailRepeats(1));
  EnableRecords();
  const std::vector<std::pair<std::string, std::string>> script = {
      {"KORV_LINEDOUBLE_RESULT_" + std::to_string(KORV_MRB_TEL), "-1,105"},
      {"KORV_LINEDOUBLE_RESULT_" + std::to_string(KORV_MRB_MAIL), "-1,7"}};
  Start(script);
  ASSERT_EQ(Dialcmd(), 0);
  // The first item is a telephone call on the voice line; it is not confirmed.
  ASSERT_TRUE(DaemonHas(1, "mrb type=1 nstkid=1")) << DaemonLog(1) << SmainLog();
  ASSERT_TRUE(DaemonHas(1, "echo type=1 nstkid=1"));
  ASSERT_TRUE(WaitFor([&] { return MessageLog().find("電話[taro]への通知が失敗しました。") != std::string::npos; }))
      << MessageLog();
  // The entry now waits for its next item (the net's wait after an item).
  ASSERT_TRUE(LogHas("notify_GRD_get:EntryFound=1 NextEntry=1")) << SmainLog();
  EXPECT_EQ(StoredEntries(), 1u);
  EXPECT_EQ(Count(DaemonLog(2), "mrb type=30"), 0u);
  ASSERT_TRUE(WaitFor([&] { return !RecordLines("notify_Tel").empty(); }));
  const auto tel = RecordLines("notify_Tel");
  EXPECT_NE(tel.back().find("0311112222"), std::string::npos) << tel.back();

  // The service dies in the middle of the net; its wrapper ends with it.
  const pid_t core = AlertcorePids().back();
  KillService(core);

  // The next start takes the entry up where it stood: the mail goes out,
  // fails, and the single circuit ends the net and the entry.
  Start(script);
  ASSERT_TRUE(DaemonHas(2, "answered type=30 nstkid=1 -1,7")) << DaemonLog(2) << SmainLog();
  ASSERT_TRUE(WaitFor([&] { return Count(MessageLog(), "ネットの通知を終了しました。") == 1; })) << MessageLog();
  EXPECT_NE(MessageLog().find("メール[hanako]への通知が失敗しました。"), std::string::npos);
  EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; }));
  EXPECT_EQ(Count(DaemonLog(1), "mrb type=1 nstkid=1"), 1u);  // taro is not called again
  ASSERT_TRUE(WaitFor([&] { return !RecordLines("notify_Mail").empty(); }));
  const auto mail = RecordLines("notify_Mail");
  EXPECT_NE(mail.back().find("hanako@example.com"), std::string::npos);
  EXPECT_EQ(Stop(), 0);
}

TEST_F(Road, TheNetIsWalkedAgainUpToItsCircuitsThenEnds) {
  // Two circuits of one mail item, two attempts on the item per circuit
  // (the default repeat of mail); every mail fails. Between attempts the
  // entry waits the net's minutes: each restart takes it up at once.
  WriteNet("ReNotify=2\nCount=1\nEntry0=hanako,2\n");
  const std::vector<std::pair<std::string, std::string>> script = {
      {"KORV_LINEDOUBLE_RESULT_" + std::to_string(KORV_MRB_MAIL), "-1,7"}};
  Start(script);
  ASSERT_EQ(Dialcmd(), 0);
  for (size_t attempt = 1; attempt <= 4; ++attempt) {
    SCOPED_TRACE(attempt);
    if (attempt > 1) Start(script);
    ASSERT_TRUE(DaemonHas(1, "answered type=30 nstkid=1 -1,7", attempt)) << DaemonLog(1) << SmainLog();
    ASSERT_TRUE(WaitFor([&] { return Count(MessageLog(), "メール[hanako]への通知が失敗しました。") == attempt; }));
    if (attempt == 4) break;
    ASSERT_TRUE(LogHas("notify_GRD_get:EntryFound=1 NextEntry=0", 2 * attempt)) << SmainLog();
    EXPECT_EQ(StoredEntries(), 1u);
    EXPECT_EQ(Count(MessageLog(), "ネットの通知を終了しました。"), 0u);
    EXPECT_EQ(Stop(), 0);
  }
  ASSERT_TRUE(WaitFor([&] { return Count(MessageLog(), "ネットの通知を終了しました。") == 1; })) << MessageLog();
  EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; }));
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(Count(DaemonLog(1), "mrb type=30"), 4u);
}

TEST_F(Road, ALineThatGivesUpHandsItsCallToAnotherLine) {
  WriteNet("Count=2\nEntry0=taro,0\nEntry1=taro,0\n");
  for (int port = 1; port <= 2; ++port) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\Port\\" +
                                         std::to_string(port),
                                     k),
              korv::reg::Status::Ok);
    k->SetDword("ModemType", 0);
    k->SetDword("PortType", 2);
  }
  // The net's wait before its next item (five minutes) would only make the
  // test longer.
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "Notify", 0u));
  // Line 1 gives up on its first call and is taken out of service.
  Start({{"KORV_LINEDOUBLE_GIVEUP", "1"}, {"KORV_LINEDOUBLE_RESULT_1", "none"}});
  ASSERT_EQ(Dialcmd(), 0);
  ASSERT_TRUE(DaemonHas(1, "gave up nstkid=")) << DaemonLog(1) << SmainLog();
  ASSERT_TRUE(DaemonHas(1, "end force-stop")) << DaemonLog(1);
  // The call that was out on it ends failed, with the line's loss as its
  // cause, and the entry's walk goes on on line 2.
  ASSERT_TRUE(WaitFor([&] {
    return MessageLog().find("電話[taro]への通知が失敗しました。(回線が応答しなくなりました)") != std::string::npos;
  })) << MessageLog();
  ASSERT_TRUE(DaemonHas(2, "mrb type=1 ")) << DaemonLog(2) << SmainLog();
  const std::regex call("nstkid=(\\d+)");
  std::smatch a, b;
  const std::string d1 = DaemonLog(1), d2 = DaemonLog(2);
  ASSERT_TRUE(std::regex_search(d1, a, call));
  ASSERT_TRUE(std::regex_search(d2, b, call));
  EXPECT_EQ(a[1], b[1]);
  EXPECT_TRUE(LogHas("dmain_merrp:suspend noitfy=[0001]"));
  EXPECT_TRUE(LogHas("getm_tel: dm_psndcnt = 0"));
  EXPECT_EQ(Stop(), 0);
}

TEST_F(Road, AnItemForAnIpTelephoneServiceThatIsNotInstalledEndsWithADialError) {
  // No ipphonesvc in the installation: the IP telephone item cannot be
  // sent; it fails like an unreachable call (here its one allowed dial
  // error), the net goes on with its mail item and the service keeps running.
  WriteNet("Count=2\nEntry0=ipuser,0\nEntry1=hanako,2\n");
  ASSERT_TRUE(korv::test::PhoneCallValue("ReDialMax", "1"));
  Start();
  ASSERT_EQ(Dialcmd(), 0);
  ASSERT_TRUE(LogHas("ipphonesvc.exe is not running. id=<1> type=43: dial error.")) << SmainLog();
  ASSERT_TRUE(DaemonHas(1, "mrb type=30 nstkid=1")) << DaemonLog(1) << SmainLog();
  EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; }, std::chrono::seconds(60))) << SmainLog();
  EXPECT_TRUE(korv::test::WaitFor([&] { return MessageLog().find("(ダイヤルエラー)") != std::string::npos; }))
      << MessageLog();
  ASSERT_TRUE(svc_->IsRunning()) << SmainLog();
  EXPECT_EQ(Stop(), 0);
}

TEST_F(Road, ReturnValueActionRunsWithTheBlocksContext) {
  // A command item whose return value 3 runs a follow-up command: its
  // variables come from the notified entry, not from the service's defaults.
  const std::string recorder = BuiltProgram("notifytexts_recorder").string();
  WriteCp932(Install() / "lib" / "group" / "group.007",
             "[Settings]\n[0012]\nCount=1\nEntry0=cmd,256,,run.sh,0,,cmd1.ini\n");
  WriteCp932(Install() / "lib" / "group" / "cmd1.ini",
             "[Command]\nRtnValueType=0\nRtnValueMin=3\nActionCnt=1\nDoAction_0=1\nCommandType_0=0\n"
             "CommandLine_0=" + recorder + " ~cmdreturnvalue~ ~notifynumber~ ~NotifyGroupID~ ~id1~ ~id2~\n");
  const fs::path argv = inst_->Base() / "argv.txt";
  Start({{"KORV_LINEDOUBLE_CMDRET", "3"}, {"KORV_RECORD_ARGV", argv.string()}});
  korv::SpawnError err;
  auto cmd = korv::Process::Spawn({(program_ / "dialcmd").string(), "-ni", "007/0012", "-id", "0042", "-v", "x"},
                                  {}, &err);
  ASSERT_TRUE(cmd) << err.Message();
  ASSERT_TRUE(cmd->Wait(30000));
  ASSERT_TRUE(WaitFor([&] { return ReadFileBytes(argv).find("--end--") != std::string::npos; },
                      std::chrono::seconds(60)))
      << SmainLog();
  EXPECT_EQ(ReadFileBytes(argv), recorder + "\n3\n1\n007\n0012\n0042\n--end--\n");
  EXPECT_EQ(Stop(), 0) << SmainLog() << ReadFileBytes(inst_->Base() / "svc.out");
}

TEST_F(Road, KilledServiceLosesNoAcceptedRequest) {
  WriteNet("Count=1\nEntry0=hanako,2\n");
  // The line daemon holds back its start report: the main loop has not
  // begun, so the accepted requests wait in the queue.
  const fs::path hold = inst_->Base() / "hold";
  StartNoWait({{"KORV_LINEDOUBLE_HOLD", hold.string()}});
  ASSERT_TRUE(LogHas("exec_modem_d:CreateProcess")) << SmainLog();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Dialcmd("request " + std::to_string(i)), 0);
  ASSERT_TRUE(LogHas("nrb.receive.", 3)) << SmainLog();
  const pid_t core = AlertcorePids().back();
  KillService(core);
  EXPECT_EQ(StoredEntries(), 0u);

  // Every accepted request comes back and is sent once.
  Start();
  EXPECT_TRUE(LogHas("alertcore.exe:recv journal 3 entries.")) << SmainLog();
  for (int id = 1; id <= 3; ++id)
    EXPECT_TRUE(DaemonHas(1, "answered type=30 nstkid=" + std::to_string(id) + " ")) << id << DaemonLog(1);
  EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; }, std::chrono::seconds(60)));
  // Nothing is left to come back: the journal is down to its header (once
  // a sync of the file system covered the entries, which takes its time
  // when the machine writes much).
  EXPECT_TRUE(WaitFor(
      [&] {
        return journalview::BlocksNotDone(Install() / "service" / "nrbjournal.dat") == 0;
      },
      std::chrono::seconds(60)));
  EXPECT_EQ(Count(DaemonLog(1), "answered type=30"), 3u);
  EXPECT_EQ(Stop(), 0);
}

TEST_F(Road, StopEventSavesQueuedRequestsAndTheNextStartSendsThem) {
  WriteNet("Count=1\nEntry0=hanako,2\n");
  const fs::path hold = inst_->Base() / "hold";
  StartNoWait({{"KORV_LINEDOUBLE_HOLD", hold.string()}});
  ASSERT_TRUE(LogHas("exec_modem_d:CreateProcess")) << SmainLog();
  ASSERT_EQ(Dialcmd("first"), 0);
  ASSERT_EQ(Dialcmd("second"), 0);
  ASSERT_TRUE(LogHas("nrb.receive.", 2)) << SmainLog();

  // The stop event itself, as the service control sets it.
  const int stop = KOROpenEvent("KorvaneServiceStopEvent", 0);
  ASSERT_GE(stop, 0);
  KORSetEvent(stop);
  KORCloseEvent(stop);
  auto st = svc_->Wait(60000);
  ASSERT_TRUE(st);
  EXPECT_NE(SmainLog().find("alertcore.exe:save nrb 2 entries."), std::string::npos) << SmainLog();
  const fs::path dat = Install() / "service" / "nrb.dat";
  ASSERT_TRUE(fs::exists(dat));
  EXPECT_EQ(fs::file_size(dat), 12u + 2u * 21828u);
  EXPECT_EQ(StoredEntries(), 0u);

  Start();
  EXPECT_TRUE(LogHas("alertcore.exe:recv nrb 2 entries.")) << SmainLog();
  EXPECT_TRUE(DaemonHas(1, "answered type=30", 2)) << DaemonLog(1);
  EXPECT_TRUE(WaitFor([&] { return Count(MessageLog(), "ネットの通知を終了しました。") == 2; })) << MessageLog();
  EXPECT_FALSE(fs::exists(dat));
  EXPECT_EQ(Stop(), 0);
}

TEST_F(Road, APeerThatIsNotAllowedCannotWriteARequest) {
  WriteNet("Count=1\nEntry0=hanako,2\n");
  Start();
  // Open the way to the socket file for everybody, so that only the
  // service's check of the peer stands between the peer and the pipe.
  for (fs::path p = korv::PipesDir(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
    fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
    if (p == inst_->Base()) break;
  }
  for (auto& e : fs::directory_iterator(korv::PipesDir()))
    fs::permissions(e.path(), fs::perms::others_read | fs::perms::others_write, fs::perm_options::add);
  const KorvNrb nrb = [] {
    KorvNrb n{};
    n.nrb_type = KORV_NRB_TYPE_NOTIFY;
    n.nrb_netid = 1;
    n.nrb_spectime = -1;
    korv::records::SetFieldText(n.nrb_groupid, "001");
    return n;
  }();
  auto child = korv::test::ForkChild([&nrb] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 90;
    const char* step = nullptr;
    const int ch = KOROpenPipe(KORV_NRB_PIPE_NAME, KORV_NRB_SIZE, 1, &step);
    if (ch < 0) return 1;
    return KOR_SIM_WRITE(ch, &nrb, KORV_NRB_SIZE) == KORV_NRB_SIZE ? 0 : 1;
  });
  EXPECT_EQ(korv::test::WaitChild(child, std::chrono::seconds(30)), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Count(SmainLog(), "nrb.receive."), 0u);
  EXPECT_EQ(StoredEntries(), 0u);
  EXPECT_EQ(Count(DaemonLog(1), "mrb type=30"), 0u);
  // An allowed requester goes on being served.
  ASSERT_EQ(Dialcmd(), 0);
  EXPECT_TRUE(DaemonHas(1, "answered type=30 nstkid=1 ")) << DaemonLog(1);
  EXPECT_EQ(Stop(), 0);
}

std::string ClosedHours(const char* section) {
  std::string s = std::string("[") + section + "]\n";
  for (int h = 0; h < 24; ++h) s += std::to_string(h) + "=1,1,1,1,1,1,1,1,1,1,1,1,1\n";
  return s;
}

struct Refusal {
  const char* name;
  std::function<void(Road&)> files;
};

class RoadRefusal : public Road, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RoadRefusal, HoldsTheEntryWithoutSendingIt) {
  WriteNet("Count=1\nEntry0=hanako,2\n");
  GetParam().files(*this);
  Start();
  ASSERT_EQ(Dialcmd(), 0);
  ASSERT_TRUE(LogHas("notify_event:Now time is nonotify time.")) << SmainLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Count(DaemonLog(1), "mrb type=30"), 0u) << DaemonLog(1);
  EXPECT_EQ(StoredEntries(), 1u);
  EXPECT_EQ(Stop(), 0);
  // Kept for the next start too.
  EXPECT_EQ(StoredEntries(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Road, RoadRefusal,
    ::testing::Values(Refusal{"ScheduleHourClosed",
                              [](Road& t) {
                                EXPECT_TRUE(korv::test::OwnGroupFile(
                                    t.Inst() / "lib/schedule/schgrp.000",
                                    ClosedHours("ScheduleWeekDay") + ClosedHours("ScheduleHoliDay")));
                              }},
                      Refusal{"CalendarDayOff",
                              [](Road& t) {
                                time_t now = time(nullptr);
                                struct tm tmv {};
                                localtime_r(&now, &tmv);
                                char key[40];
                                std::snprintf(key, sizeof key, "%04d%02d%02d", tmv.tm_year + 1900, tmv.tm_mon + 1,
                                              tmv.tm_mday);
                                EXPECT_TRUE(korv::test::OwnGroupFile(
                                    t.Inst() / "lib/calender/calgrp.000",
                                    std::string("[WeekDay]\nWeekDay=0,0,0,0,0,0,0\n[Days]\n") + key + "=1\n"));
                                EXPECT_TRUE(korv::test::OwnGroupFile(t.Inst() / "lib/schedule/schgrp.000",
                                                                     ClosedHours("ScheduleHoliDay")));
                              }}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

// A net request through the request pipe as the request library sends it:
// true once its receipt came, with the number it was given.
bool SendNetRequest(int32_t net, int* number) {
  KorvNrb n{};
  n.nrb_type = KORV_NRB_TYPE_NOTIFY;
  n.nrb_netid = net;
  n.nrb_spectime = -1;
  n.nrb_ap = 3;
  korv::records::SetFieldText(n.nrb_groupid, "001");
  korv::PipeError e;
  auto c = korv::PipeConnect(KORV_NRB_PIPE_NAME, 2000, &e, KORV_NRB_SIZE);
  if (!c || c->Send(&n, sizeof n, 10000) != korv::PipeStatus::Ok) return false;
  KorvReqReceipt r{};
  size_t got = 0;
  if (c->Recv(&r, sizeof r, &got, 60000) != korv::PipeStatus::Ok || got != sizeof r ||
      std::memcmp(r.magic, KORV_REQ_RECEIPT_MAGIC, 4) != 0)
    return false;
  if (number) *number = r.nstkid;
  return true;
}

// Requests that come as fast as they are served wake the main loop again
// before it would wait, and one look at the settings then serves several
// wakes: a net changed through the settings meanwhile is used all the same
// within a second, by the first request of it after that second.
TEST_F(Road, ANetChangedWhileRequestsStreamInIsUsedWithinASecond) {
  AddVoicePort();
  ASSERT_TRUE(korv::test::OwnGroupFile(Install() / "lib" / "group" / "group.001",
                                       "[Settings]\n[0001]\nCount=1\nEntry0=hanako,2\n"
                                       "[0002]\nCount=1\nEntry0=hanako,2\n"));
  Start();
  const fs::path own = Install() / "service" / "lib" / "group" / "group.001";
  const fs::path group = fs::exists(own) ? own : Install() / "lib" / "group" / "group.001";
  int before = 0;
  ASSERT_TRUE(SendNetRequest(2, &before));
  ASSERT_TRUE(DaemonHas(2, "mrb type=30 nstkid=" + std::to_string(before) + " ")) << DaemonLog(2) << SmainLog();
  // The stream, to net 0001 (mails to the line-less daemon).
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0}, failed{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([&] {
      while (!stop) (SendNetRequest(1, nullptr) ? sent : failed)++;
    });
  ASSERT_TRUE(WaitFor([&] { return sent >= 200; }, std::chrono::seconds(30)));
  // Net 0002 now calls taro on the voice line.
  ASSERT_TRUE(korv::test::OwnGroupValue(group, "0002", "Entry0", "taro,0"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  int after = 0;
  const bool handed = SendNetRequest(2, &after);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop = true;
  for (auto& t : writers) t.join();
  ASSERT_TRUE(handed);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_TRUE(DaemonHas(1, "mrb type=1 nstkid=" + std::to_string(after) + " ")) << DaemonLog(1) << SmainLog();
  EXPECT_EQ(Count(DaemonLog(2), "nstkid=" + std::to_string(after) + " "), 0u);
  // (Thousands of mails stand in the stack now: the fixture's end stops
  // the service.)
}

// Eight writers flood a net that mails while more mails are out at once
// than the line daemon's pipe holds: the service writes blocks faster than
// the daemon takes them while the daemon writes its answers. A request to
// another net and a direct request during the flood are taken and handed
// to their lines within seconds, and every mail taken goes out exactly once.
TEST_F(Road, UnderAFloodOfMailsOtherRequestsAreTakenAndSentAtOnce) {
  AddVoicePort();
  ASSERT_TRUE(korv::test::OwnGroupFile(Install() / "lib" / "group" / "group.001",
                                       "[Settings]\n[0001]\nCount=1\nEntry0=hanako,2\n"
                                       "[0002]\nCount=1\nEntry0=taro,0\n"));
  // The installation's bound of mails out (twenty) is more than the pipe to
  // the line daemon holds, so that both sides' pipes fill.
  Start();
  std::atomic<bool> stop{false};
  std::atomic<int> failed{0};
  std::mutex mu;
  std::vector<int> taken;
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([&] {
      while (!stop) {
        int n = 0;
        if (!SendNetRequest(1, &n)) {
          ++failed;
          continue;
        }
        std::lock_guard<std::mutex> g(mu);
        taken.push_back(n);
      }
    });
  auto takenCount = [&] {
    std::lock_guard<std::mutex> g(mu);
    return taken.size();
  };
  // A flood of some seconds: the pipes fill now and then, not at once.
  const bool flooded = WaitFor([&] { return takenCount() >= 300; }, std::chrono::seconds(60));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // During the flood, together: a net request for the voice line and a
  // direct mail, each timed from its hand-over to its block at the daemon.
  constexpr auto kBound = std::chrono::seconds(5);
  using Clock = std::chrono::steady_clock;
  int call = 0;
  bool callTaken = false, callOut = false;
  Clock::duration callTook{};
  std::thread caller([&] {
    const auto began = Clock::now();
    callTaken = flooded && SendNetRequest(2, &call);
    callOut = callTaken && DaemonHas(1, "mrb type=1 nstkid=" + std::to_string(call) + " ", 1, kBound);
    callTook = Clock::now() - began;
  });
  const fs::path text = Install() / "temp" / "direct.txt";
  korv::test::WriteFileBytes(text, "Subject: direct during the flood\n\nnot behind the mails\n");
  const auto began = Clock::now();
  const int directRc =
      flooded ? korv::test::RunDialcmd(program_ / "dialcmd", {"-e", "direct@localhost", "-fm", text.string()}) : -1;
  // The direct mail's block is the one that names no net item.
  auto directBlocks = [&] {
    std::istringstream in(DaemonLog(2));
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
      n += line.rfind("mrb type=30 ", 0) == 0 && line.find(" item=") == std::string::npos;
    return n;
  };
  const bool directOut = directRc == 0 && WaitFor([&] { return directBlocks() == 1; }, kBound);
  const auto directTook = Clock::now() - began;
  caller.join();
  stop = true;
  for (auto& t : writers) t.join();
  ASSERT_TRUE(flooded) << SmainLog();
  EXPECT_EQ(failed.load(), 0);
  ASSERT_TRUE(callTaken) << SmainLog();
  EXPECT_TRUE(callOut) << DaemonLog(1);
  EXPECT_LT(callTook, kBound);
  EXPECT_EQ(directRc, 0) << Read(Install() / "log" / "dial.log");
  EXPECT_TRUE(directOut);
  EXPECT_LT(directTook, kBound);
  // Each mail taken is handed to the daemon once and answered once.
  ASSERT_TRUE(DaemonHas(2, "answered type=30 ", taken.size() + 1, std::chrono::seconds(120)))
      << Count(DaemonLog(2), "answered type=30 ") << " of " << taken.size() + 1;
  const std::string log = DaemonLog(2);
  size_t wrong = 0;
  for (int n : taken) wrong += Count(log, "mrb type=30 nstkid=" + std::to_string(n) + " ") != 1;
  EXPECT_EQ(wrong, 0u) << "of " << taken.size();
  EXPECT_EQ(Count(log, "answered type=30 "), taken.size() + 1);
  EXPECT_EQ(directBlocks(), 1u);
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
