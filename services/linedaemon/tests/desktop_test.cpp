// Desktop requests through the real daemon without a line: the request
// package reaches a console stand-in directly, or through the real command
// queue receiver and the sender program; the cabinet is listed and unpacked
// by cabextract.
#include <gtest/gtest.h>
#include "korvrecords/textfield.h"
#include "korv/test/recordfields.h"
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "catcher.h"
#include "dialcancel.h"
#include "korv/codec.h"
#include "korv/sysroot.h"
#include "korv/test/peopletexts.h"
#include "logcore.h"
#include "strcipher.h"
#include "korvrecords/crb.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "ld_fixture.h"

namespace ldtest {
namespace {

class DesktopTest : public LineDaemonTest {
 protected:
  void SetUp() override {
    LineDaemonTest::SetUp();
    if (HasFatalFailure()) return;
    if (OnInstallation()) ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    fs::create_directories(Install() / "lib/group");
    fs::create_directories(Install() / "service/lib/group");
    fs::create_directories(Install() / "service/Temp");
    group_ = (Install() / "lib/group/group.001").string();
    EXPECT_TRUE(korv::test::OwnGroupValue(group_, "Settings", "Name", "g"));
    EXPECT_TRUE(korv::test::OwnGroupValue(group_, "0001", "Entry0", "dtp,260,t,dtp1.ini"));
    item_ = (Install() / "service/lib/group/dtp1.ini").string();
    data_ = Install() / "data";
    fs::create_directories(data_);
    korv::test::WriteFileBytes(data_ / "f2.png", "frame-two");
    korv::test::WriteFileBytes(data_ / "f5.png", "frame-five");
    korv::test::WriteFileBytes(data_ / "alarm.wav", "RIFF....WAVE");
    // The agent password the requests carry to the desktop agents.
    const fs::path dat = Install() / "service/lib/Network/network.dat";
    fs::create_directories(dat.parent_path());
    std::string enc;
    ASSERT_EQ(korv::strcipher::Encode(kAgentPassword, enc), 0);
    korv::profile::WriteString(dat.string(), "Common", "Password", enc);
  }
  // The installation made by korvinit create instead of the fixture's.
  virtual bool OnInstallation() const { return false; }
  static constexpr const char* kAgentPassword = "desk-agent-pw";
  static bool EndsWithPasswordLine(const std::string& got) {
    const std::string line = std::string(kAgentPassword) + "\n";
    return got.size() > line.size() && got.compare(got.size() - line.size(), line.size(), line) == 0 &&
           got[got.size() - line.size() - 1] == '\n';
  }
  void Item(const std::string& sec, const std::string& key, const std::string& v) {
    korv::profile::WriteString(item_, sec, key, v);
  }
  KorvMrb NetBlock(int nstkid) {
    KorvMrb m = Block(KORV_MRB_DESKTOP);
    m.mrb_ns_status = KORV_MRB_DEST_NET;
    (void)korv::records::SetFieldText(m.mrb_groupid, "001");
    (void)korv::records::SetFieldText(m.mrb_netid, "0001");
    m.mrb_id = 1;
    m.mrb_nstkid = nstkid;
    m.mrb_nstktime = static_cast<int32_t>(time(nullptr));
    return m;
  }
  KorvMrb Ask(const KorvMrb& m) {
    EXPECT_TRUE(Write(m));
    KorvMrb a{};
    EXPECT_TRUE(Read(a, 20000)) << Log();
    return a;
  }
  std::string Run(const std::vector<std::string>& argv) {
    korv::SpawnOptions o;
    const fs::path out = Install() / "run.out";
    o.stdoutSpec = korv::StdioSpec::ToFile(out, false);
    auto p = korv::Process::Spawn(argv, o);
    EXPECT_TRUE(p) << argv[0];
    if (!p) return {};
    p->Wait(20000);
    return ReadFileBytes(out);
  }
  // The cabinet of a request message, unpacked into dir; cabextract's listing.
  std::string Unpack(const std::string& raw, const fs::path& dir) {
    const fs::path msg = Install() / "req.eml";
    korv::test::WriteFileBytes(msg, raw);
    const fs::path py = Install() / "cab.py";
    korv::test::WriteFileBytes(py,
                               "import sys, email\n"
                               "m = email.message_from_bytes(open(sys.argv[1],'rb').read())\n"
                               "p = m.get_payload()[0]\n"
                               "open(sys.argv[2],'wb').write(p.get_payload(decode=True))\n"
                               "print(m['Subject']); print(m.preamble.strip())\n");
    const fs::path cab = Install() / "req.cab";
    const std::string head = Run({korv::test::Python(), py.string(), msg.string(), cab.string()});
    fs::create_directories(dir);
    return head + Run({"cabextract", "-l", cab.string()}) + Run({"cabextract", "-q", "-d", dir.string(), cab.string()});
  }
  // The cancel key the console got in delivery i.
  std::string KeyOf(size_t i, const std::vector<std::string>& got) {
    const fs::path out = Install() / ("unpacked" + std::to_string(i));
    Unpack(got.at(i), out);
    for (const auto& e : fs::directory_iterator(out))
      if (e.path().extension() == ".dat") return korv::profile::ReadString(e.path().string(), "Common", "AdminPassword", "");
    return {};
  }
  std::string group_, item_;
  fs::path data_;
};

class DesktopInstalled : public DesktopTest {
 protected:
  bool OnInstallation() const override { return true; }
};

TEST_F(DesktopTest, PackageToAllConsolesAtOnce) {
  Catcher console;
  Item("Common", "NotifyPortNo", std::to_string(console.Port()));
  // Two names of one address: sent once.
  Item("Common", "NotifyCount", "2");
  Item("Common", "Notify_0", "0,1,127.0.0.1");
  Item("Common", "Notify_1", "0,0,localhost");
  Item("PatoLamp", "UsePatoLamp", "1");
  Item("PatoLamp", "Frame", "2,5");
  Item("PatoLamp", "Frame_1", "1,255,0,0,0," + (data_ / "f2.png").string());
  Item("PatoLamp", "Frame_4", "1,0,255,0,0," + (data_ / "f5.png").string());
  Item("Sound", "UseSound", "1");
  Item("Sound", "WavFile", (data_ / "alarm.wav").string());
  Item("ReadMessage", "UseReadMsg", "1");
  Item("ReadMessage", "ReadMsg", "Alarm number ~notifynumber~");
  Start();
  KorvMrb a = Ask(NetBlock(4242));
  ASSERT_EQ(a.mrb_rcode, 0) << a.mrb_result << Log();
  ASSERT_TRUE(WaitFor([&] { return !console.Got().empty(); }));
  EXPECT_TRUE(Quiet(300));
  EXPECT_EQ(console.Got().size(), 1u) << "one address, one delivery";
  EXPECT_TRUE(EndsWithPasswordLine(console.Got()[0]));
  const fs::path out = Install() / "unpacked";
  const std::string listing = Unpack(console.Got()[0], out);
  EXPECT_NE(listing.find("_%Korvane_DESKTOPCLIENT_RequestMessage"), std::string::npos) << listing;
  EXPECT_NE(listing.find("RequestFile = "), std::string::npos);
  EXPECT_NE(listing.find("_FRM2_4242-"), std::string::npos) << listing;
  EXPECT_NE(listing.find("_FRM5_4242-"), std::string::npos);
  EXPECT_NE(listing.find("_WAV_4242-"), std::string::npos);
  EXPECT_NE(listing.find("_TALK_4242-"), std::string::npos);
  fs::path dat, talk;
  for (const auto& e : fs::directory_iterator(out)) {
    if (e.path().extension() == ".dat") dat = e.path();
    if (e.path().filename().string().find("_TALK_") != std::string::npos) talk = e.path();
  }
  ASSERT_FALSE(dat.empty()) << listing;
  const std::string d = ReadFileBytes(dat);
  EXPECT_NE(d.find("NotifySequenceNo=4242"), std::string::npos) << d;
  EXPECT_NE(d.find("Frame_1=1,255,0,0,0,"), std::string::npos) << d;
  EXPECT_NE(d.find("Frame_4=1,0,255,0,0,"), std::string::npos) << d;
  EXPECT_EQ(d.find("Frame_0="), std::string::npos);
  // A cancel key of this notification, never a password.
  const size_t k = d.find("AdminPassword=");
  ASSERT_NE(k, std::string::npos);
  EXPECT_EQ(d.substr(k + 14, 32).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(talk), "Alarm number 4242\r\n");
  // The package is gone from the work folder.
  EXPECT_TRUE(fs::is_empty(Install() / "service/Temp"));
}

// The console reads CP932: each text of the table in the spoken message
// file, a character CP932 lacks as the mark (never '?'), and Message.log
// counts the marks once, naming the notification and the setting.
TEST_F(DesktopTest, TheSpokenMessageShowsEveryTextOrTheMark) {
  Catcher console;
  Item("Common", "NotifyPortNo", std::to_string(console.Port()));
  Item("Common", "NotifyCount", "1");
  Item("Common", "Notify_0", "0,1,127.0.0.1");
  Item("ReadMessage", "UseReadMsg", "1");
  // The text in a file written on Linux: UTF-8.
  const fs::path text = data_ / "talk.txt";
  korv::test::WriteFileBytes(text, korv::test::AllPeopleTexts() + "\n");
  Item("ReadMessage", "ReadMsgType", "1");
  Item("ReadMessage", "ReadMsg", text.string());
  Start();
  KorvMrb a = Ask(NetBlock(4243));
  ASSERT_EQ(a.mrb_rcode, 0) << a.mrb_result << Log();
  ASSERT_TRUE(WaitFor([&] { return !console.Got().empty(); }));
  const fs::path out = Install() / "unpacked";
  Unpack(console.Got()[0], out);
  fs::path talk;
  for (const auto& e : fs::directory_iterator(out))
    if (e.path().filename().string().find("_TALK_") != std::string::npos) talk = e.path();
  ASSERT_FALSE(talk.empty());
  const std::string got = ReadFileBytes(talk);
  std::string want;
  ASSERT_TRUE(korv::codec::ExactToCp932(korv::test::AllPeopleTexts(true) + "\r\n", want));
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.find('?'), std::string::npos);
  const std::string log = korv::codec::TextFromCp932(ReadFileBytes(korv::logcore::LogFilePath("Message")));
  const std::string line = "通知要求(通知番号=4243)のReadMsgにCP932にない文字が3文字あり、CP932で送る媒体のため「〓」にして送りました。";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "counted once: " << log;
}

// The operator's writer program run with args; the control record it wrote
// on the control pipe (opened here as the service opens it), if any, and
// its exit code (0 taken, 10 + low byte of the refusal code).
int CancelFromWriter(const std::vector<std::string>& args, KorvCrb* crb, bool* got) {
  const char* step = nullptr;
  const int ch = KORCreatePipe(KORV_CRB_PIPE_NAME, KORV_CRB_SIZE, 1, &step);
  EXPECT_GE(ch, 0) << (step ? step : "");
  std::vector<std::string> argv = {BuiltProgram("notifycancel_writer").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto p = korv::Process::Spawn(argv, korv::SpawnOptions{});
  EXPECT_TRUE(p);
  *got = false;
  for (int i = 0; p && i < 200 && !*got; ++i) {
    const bool ended = !p->IsRunning();
    KorSimFdSet set;
    KOR_SIM_FD_ZERO(&set);
    KOR_SIM_FD_SET(ch, &set);
    timeval tv{0, ended ? 300000 : 100000};
    if (KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv) > 0 && KOR_SIM_FD_ISSET(ch, &set))
      *got = KOR_SIM_READ(ch, crb, KORV_CRB_SIZE) == KORV_CRB_SIZE;
    if (ended) break;
  }
  auto st = p ? p->Wait(20000) : std::nullopt;
  KORClosePipe(ch);
  return st ? st->ShellCode() : -1;
}

// A console cancels the notification with the administrator's name and the
// cancel key of the data file it received; the key cancels that
// notification only, and only with that name.
TEST_F(DesktopTest, CancelKeyOfTheDataFileCancelsThatNotificationOnly) {
  Catcher console;
  Item("Common", "NotifyPortNo", std::to_string(console.Port()));
  Item("Common", "NotifyCount", "1");
  Item("Common", "Notify_0", "0,1,127.0.0.1");
  ASSERT_TRUE(korv::test::UseAdministrator("kanri"));
  Start();
  KorvMrb a = Ask(NetBlock(5151));
  ASSERT_EQ(a.mrb_rcode, 0) << a.mrb_result << Log();
  ASSERT_TRUE(WaitFor([&] { return !console.Got().empty(); }));
  const fs::path out = Install() / "unpacked";
  Unpack(console.Got()[0], out);
  fs::path dat;
  for (const auto& e : fs::directory_iterator(out))
    if (e.path().extension() == ".dat") dat = e.path();
  ASSERT_FALSE(dat.empty());
  const std::string user = korv::profile::ReadString(dat.string(), "Common", "AdminUserName", "");
  const std::string key = korv::profile::ReadString(dat.string(), "Common", "AdminPassword", "");
  const std::string seq = korv::profile::ReadString(dat.string(), "Common", "NotifySequenceNo", "");
  ASSERT_EQ(user, "kanri");
  ASSERT_EQ(key.size(), 32u);
  ASSERT_EQ(seq, "5151");
  EXPECT_EQ(ReadFileBytes(Install() / "service/DesktopCancel/5151.key").find(key), std::string::npos)
      << "the key itself is not kept";

  KorvCrb crb{};
  bool got = false;
  EXPECT_EQ(CancelFromWriter({"seq", seq, user, key}, &crb, &got), 0);
  ASSERT_TRUE(got);
  EXPECT_EQ(crb.crb_mode, KORV_CRB_MODE_CANCEL);
  EXPECT_EQ(crb.crb_kind, KORV_CRB_CANCEL_NUMBER);
  EXPECT_EQ(crb.crb_key.num.number, 5151);
  EXPECT_STREQ(crb.crb_operator, "kanri");

  // Refused (0x20000003) and nothing written: another notification, another
  // name, another key, or a cancel of another kind.
  const std::vector<std::vector<std::string>> refused = {
      {"seq", "5152", user, key},
      {"seq", seq, "taro", key},
      {"seq", seq, user, std::string(32, '0')},
      {"net", "1", user, key},
      {"all", "1", user, key},
  };
  for (const auto& args : refused) {
    EXPECT_EQ(CancelFromWriter(args, &crb, &got), 13) << args[0] << " " << args[1] << " " << args[2];
    EXPECT_FALSE(got);
  }
}

// Without random bytes there is no cancel key that cannot be guessed: the
// request fails and nothing goes out.
TEST_F(DesktopTest, NoRandomBytesRefusesTheCallOut) {
  Catcher console;
  Item("Common", "NotifyPortNo", std::to_string(console.Port()));
  Item("Common", "NotifyCount", "1");
  Item("Common", "Notify_0", "0,1,127.0.0.1");
  ASSERT_TRUE(korv::test::UseAdministrator("kanri"));
  Start("NO_MODEM", 1, true, {{"LD_PRELOAD", KORV_NOGETRANDOM}});
  KorvMrb a = Ask(NetBlock(5153));
  EXPECT_EQ(a.mrb_rcode, KORV_MRB_RC_FAIL) << Log();
  EXPECT_EQ(a.mrb_result, 226);
  EXPECT_TRUE(LogHas("cancel key not made: no random bytes"));
  EXPECT_FALSE(fs::exists(Install() / "service/DesktopCancel/5153.key"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(console.Got().empty());
}

// The stored keys of a notification go once its cancel was taken, and when
// a later notification comes with the same number (numbers come round).
TEST_F(DesktopInstalled, CancelKeysGoOnceTakenOrWhenTheNumberComesRound) {
  Catcher console;
  Item("Common", "NotifyPortNo", std::to_string(console.Port()));
  Item("Common", "NotifyCount", "1");
  Item("Common", "Notify_0", "0,1,127.0.0.1");
  ASSERT_TRUE(korv::test::UseAdministrator("kanri"));
  Start();
  const fs::path file = Install() / "service/DesktopCancel/6161.key";
  // Two attempts of one notification: either key cancels it.
  KorvMrb first = NetBlock(6161);
  ASSERT_EQ(Ask(first).mrb_rcode, 0) << Log();
  ASSERT_EQ(Ask(first).mrb_rcode, 0) << Log();
  ASSERT_TRUE(WaitFor([&] { return console.Got().size() == 2; })) << Log();
  const std::string k1 = KeyOf(0, console.Got()), k2 = KeyOf(1, console.Got());
  ASSERT_EQ(k1.size(), 32u);
  ASSERT_NE(k1, k2);
  EXPECT_TRUE(korv::dialcancel::CancelKeyPasses(6161, "kanri", k1.c_str()));
  EXPECT_TRUE(korv::dialcancel::CancelKeyPasses(6161, "kanri", k2.c_str()));
  KorvCrb crb{};
  bool got = false;
  EXPECT_EQ(CancelFromWriter({"seq", "6161", "kanri", k1}, &crb, &got), 0);
  EXPECT_TRUE(got);
  EXPECT_FALSE(fs::exists(file)) << "taken: the keys are gone";
  EXPECT_EQ(CancelFromWriter({"seq", "6161", "kanri", k2}, &crb, &got), 13);
  EXPECT_FALSE(got);

  // The same number again with another stack time: a new notification.
  KorvMrb old = NetBlock(6162);
  old.mrb_nstktime -= 86400;
  ASSERT_EQ(Ask(old).mrb_rcode, 0) << Log();
  KorvMrb now = NetBlock(6162);
  ASSERT_EQ(Ask(now).mrb_rcode, 0) << Log();
  ASSERT_TRUE(WaitFor([&] { return console.Got().size() == 4; })) << Log();
  const std::string kOld = KeyOf(2, console.Got()), kNow = KeyOf(3, console.Got());
  EXPECT_FALSE(korv::dialcancel::CancelKeyPasses(6162, "kanri", kOld.c_str()));
  EXPECT_TRUE(korv::dialcancel::CancelKeyPasses(6162, "kanri", kNow.c_str()));
  const std::string kept = ReadFileBytes(Install() / "service/DesktopCancel/6162.key");
  EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 2) << "the notification's line and one key";
}

TEST_F(DesktopTest, QueuedPerConsoleThroughTheSenderProgram) {
  Catcher console;
  fs::create_directories(Install() / "program");
  fs::copy_file(BuiltProgram("sendnotify"), Install() / "program/sendnotify");
  Item("Common", "NoWaitNotify", "1");
  Item("Common", "NotifyPortNo", std::to_string(console.Port()));
  Item("Common", "NotifyCount", "1");
  Item("Common", "Notify_0", "0,1,127.0.0.1");
  Item("Beep", "UseBeep", "1");
  auto mncmd = korv::Process::Spawn({BuiltProgram("mncmdsvc").string()});
  ASSERT_TRUE(mncmd);
  ASSERT_TRUE(WaitFor([] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(korv::PipesDir(), ec))
      if (e.path().filename().string().find("korvane_cmdqueue") != std::string::npos) return true;
    return false;
  }));
  Start();
  KorvMrb a = Ask(NetBlock(7));
  EXPECT_EQ(a.mrb_rcode, 0) << Log();
  EXPECT_TRUE(WaitFor([&] { return !console.Got().empty(); }, std::chrono::seconds(30))) << Log();
  if (!console.Got().empty()) EXPECT_TRUE(EndsWithPasswordLine(console.Got()[0]));
  // The sender removed its copy once done.
  EXPECT_TRUE(WaitFor([&] { return fs::is_empty(Install() / "service/Temp"); }));
  mncmd->Terminate(5000, SIGTERM);

  // Not a desktop entry, or a direct request.
  EXPECT_TRUE(korv::test::OwnGroupValue(group_, "0001", "Entry1", "taro,2"));
  KorvMrb b = NetBlock(8);
  b.mrb_entryno = 1;
  EXPECT_EQ(Ask(b).mrb_result, 213);
  b.mrb_direct = 1;
  EXPECT_EQ(Ask(b).mrb_result, 213);
}

TEST_F(DesktopTest, NoConsoleTakesIt) {
  Item("Common", "NotifyPortNo", "1");
  Item("Common", "NotifyCount", "1");
  Item("Common", "Notify_0", "0,1,127.0.0.1");
  Start();
  KorvMrb a = Ask(NetBlock(9));
  EXPECT_EQ(a.mrb_rcode, -1);
  EXPECT_EQ(a.mrb_result, 226);
  EXPECT_EQ(a.mrb_detail, 1);
  EXPECT_TRUE(fs::is_empty(Install() / "service/Temp"));
}

TEST_F(DesktopTest, NewDesktopAlertsGoToTheJobTool) {
  // The job tool stand-in keeps its arguments and input; its exit code is in korv.rc.
  const fs::path bin = Install() / "V2/bin";
  fs::create_directories(bin);
  korv::test::WriteFileBytes(bin / "korv",
                             "#!/bin/sh\necho \"$@\" > \"$0.args\"\ncat > \"$0.json\"\nexit $(cat \"$0.rc\")\n");
  ::chmod((bin / "korv").c_str(), 0755);
  korv::test::WriteFileBytes(bin / "korv.rc", "0");
  const std::string users = (Install() / "lib/group/userlib.dat").string();
  EXPECT_TRUE(korv::test::OwnGroupValue(users, "yama\"da", "Comment", "night shift"));
  WriteCp932(data_ / "alert.txt", "Disk full ~notifynumber~\n\n東京 ~UserExplanation~\n");
  EXPECT_TRUE(korv::test::OwnGroupValue(group_, "0001", "Entry2", "\"yama\"\"da\",6"));
  EXPECT_TRUE(korv::test::OwnGroupValue(group_, "0001", "NewDesktopMsgText", (data_ / "alert.txt").string()));
  EXPECT_TRUE(korv::test::OwnGroupValue(group_, "0001", "NewDesktopMsgSeverity", "2"));
  Start();
  KorvMrb m = NetBlock(31);
  m.mrb_type = KORV_MRB_NEWDESKTOP;
  m.mrb_entryno = 2;
  KorvMrb a = Ask(m);
  ASSERT_EQ(a.mrb_rcode, 0) << a.mrb_result << Log();
  EXPECT_EQ(ReadFileBytes(bin / "korv.args"), "job push -wait-for 20\n");
  const fs::path py = Install() / "job.py";
  korv::test::WriteFileBytes(py,
                             "import sys, json\n"
                             "j = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                             "print(j['Tasks'][0]['Type']); print(j['Tasks'][0]['User'])\n"
                             "print(j['DesktopAlertParam']['Severity']); print(repr(j['DesktopAlertParam']['Text']))\n");
  EXPECT_EQ(Run({korv::test::Python(), py.string(), (bin / "korv.json").string()}),
            "dtp-alert\nyama\"da\n2\n'Disk full 31\\n\\n東京 night shift\\n'\n");

  // Exit code 3 and any other.
  korv::test::WriteFileBytes(bin / "korv.rc", "3");
  EXPECT_EQ(Ask(m).mrb_result, 232);
  korv::test::WriteFileBytes(bin / "korv.rc", "7");
  EXPECT_EQ(Ask(m).mrb_result, 233);
  // A missing text file: 220; an entry of another medium: 233.
  EXPECT_TRUE(korv::test::OwnGroupValue(group_, "0001", "NewDesktopMsgText", (data_ / "none.txt").string()));
  EXPECT_EQ(Ask(m).mrb_result, 220);
  m.mrb_entryno = 0;
  EXPECT_EQ(Ask(m).mrb_result, 233);
}

}  // namespace
}  // namespace ldtest
