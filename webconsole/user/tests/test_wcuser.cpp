// wcuser run as the agent service runs it, on installations made by
// korvinit create; what it stores read back by the class library and by
// the notification service's user reader.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include <filesystem>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/webconsole.h"
#include "korv/test/snapshot.h"
#include "korvdat.h"
#include "korvnotify/netwalk.h"
#include "korvuser.h"
#include "korvuserops.h"
#include "netdat.h"
#include "svcctllib.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WebRun;
using korv::test::WriteFileBytes;

constexpr const char* kStart = "ユーザ情報の収集/登録/削除を開始します";
constexpr const char* kFailed = "ユーザ情報の収集/登録が失敗しました";
constexpr const char* kRoot = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";

std::vector<std::string> Header(const std::string& code) {
  return {"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org", "To: korvane@example.org",
          "_%Korvane_WEBCONSOLE_REQUEST: " + code, "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7",
          "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt"};
}
std::string Request(const std::string& code, const std::vector<std::string>& body = {}) {
  return korv::test::WebRequestText(Header(code), body);
}
std::string Text(const std::string& cp932) { return korv::codec::TextFromCp932(cp932); }

class Wcuser : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    SetServiceCopyWaitBound(std::chrono::seconds(30));
  }
  void TearDown() override {
    StopService();
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  WebRun Run(const std::string& bytes) { return korv::test::RunWebProgram(Install(), "wcuser", bytes); }
  fs::path UserLib() { return Install() / "lib" / "group" / "userlib.dat"; }
  fs::path ServiceLib() { return Install() / "service" / "lib" / "group" / "userlib.dat"; }
  // The user as the settings window stores it (class library, userswin's data code).
  void AddTaro() {
    TKorvNetUserList group(UserLib().string());
    auto u = std::make_unique<TKorvNetUser>();
    u->Name = "taro";
    u->Comment = "見本";
    u->Password = TKorvCrypt().Encode("1234");
    u->MailPassword = TKorvCrypt().Encode("mailpw");
    u->Telephone[0] = "0311112222";
    u->IsIPphone[1] = true;
    AddUser(group, std::move(u));
  }
  std::string Ini(const fs::path& f, const std::string& section, const std::string& key) {
    TKorvMemIniFile ini(f.string());
    return ini.ReadString(section, key, "<none>");
  }
  std::string AdminName() {
    TRegistryEx r;
    EXPECT_TRUE(r.OpenKey(std::string(kRoot) + "\\Setting", false));
    return r.ValueExists("Admin User Name") ? r.ReadString("Admin User Name") : "<none>";
  }
  // A service registered by a second process, running.
  void StartService() {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto child = korv::test::ForkChild([fds] {
      ::close(fds[1]);
      uint32_t err = 0;
      KorvSvcHandle h = KorvSvcRegister(&err);
      if (!h) return 2;
      KorvSvcSetStatus(h, KORV_SERVICE_RUNNING, 0);
      char c;
      (void)::read(fds[0], &c, 1);
      KorvSvcUnregister(h, 0);
      return 0;
    });
    ::close(fds[0]);
    service_ = child.pid;
    servicePipe_ = fds[1];
    ASSERT_TRUE(korv::test::WaitFor([] {
      KorvServiceStatus s{};
      uint32_t e = 0;
      return KorvGetSrvcStatus(&s, &e) != 0 && s.dwCurrentState == KORV_SERVICE_RUNNING;
    }));
  }
  void StopService() {
    if (service_ < 0) return;
    ::close(servicePipe_);
    int st = 0;
    ::waitpid(service_, &st, 0);
    service_ = -1;
  }
  void PortType(int type) {
    WriteFileBytes(Install() / "service" / "Korvsreg.ini",
                   "[ROOT\\Setting\\Port\\COM1]\r\nPortType=1\r\n[ROOT\\Setting\\Port\\COM2]\r\nPortType=" +
                       std::to_string(type) + "\r\n");
  }
  // Every file below lib and service, with its bytes.
  std::map<std::string, std::string> Files() {
    return korv::test::TakeTree(Install(), {.only = {"lib/", "service/"}});
  }

  pid_t service_ = -1;
  int servicePipe_ = -1;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

TEST_F(Wcuser, UListWithoutUserLibrarySaysSoAndSucceeds) {
  ASSERT_TRUE(korv::test::RemoveDefaultFile(Install(), "lib/group/userlib.dat"));
  WebRun run = Run(Request("UList"));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_TRUE(run.Logged(kStart));
  EXPECT_TRUE(run.Logged("ファイルが見つかりません。ファイル名[" + UserLib().string() + "]"));
  EXPECT_EQ(run.logLines.back(), "ユーザ情報の収集が完了しました");
  const std::vector<std::string> want = {
      "Subject: Re: _%Korvane_WEBCONSOLE_Message", "From: KORVWEBINF", "To: web@example.org",
      "_%Korvane_WEBCONSOLE_REQUEST: UList", "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7",
      "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt", "", "[$Korvane_Admin_User]", "UserName=",
      "KorvWBH-Error_001 File Not Found." + UserLib().string()};
  EXPECT_EQ(Lines(Text(run.Reply())), want);
}

// The user library's lines go out as stored but for the secrets.
TEST_F(Wcuser, UListSendsTheLibraryWithSecretsMasked) {
  AddTaro();
  WebRun run = Run(Request("UList"));
  ASSERT_EQ(run.exitCode, 0);
  const std::vector<std::string> got = Lines(Text(run.Reply()));
  std::vector<std::string> want;
  for (const std::string& l : Lines(Text(ReadFileBytes(UserLib())))) {
    if (l.rfind("Password=", 0) == 0 && l.size() > 9) want.push_back("Password=********");
    else if (l.rfind("MailPassword=", 0) == 0 && l.size() > 13) want.push_back("MailPassword=********");
    else want.push_back(l);
  }
  ASSERT_GE(got.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(got.begin() + 9, got.end()), want);
  EXPECT_EQ(Text(run.Reply()).find(TKorvCrypt().Encode("1234")), std::string::npos);
  EXPECT_NE(Text(run.Reply()).find("MsgHarborPass=\r\n"), std::string::npos);
}

TEST_F(Wcuser, CalendarAndScheduleRequests) {
  AddTaro();
  struct Row {
    std::string code, user, section;
    int exit;
    const char* line;
  };
  const Row rows[] = {
      {"UCList", "", "[]", 0, "ユーザカレンダー情報の収集が完了しました"},
      {"UCList", "taro", "[taro]", 0, "ユーザカレンダー情報の収集が完了しました"},
      {"USList", "taro", "[taro]", 0, "ユーザスケジュール情報の収集が完了しました"},
      {"UCList", "../x", "", 255, kFailed},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code + " " + r.user);
    std::vector<std::string> body;
    if (!r.user.empty()) body.push_back("UserName=" + r.user);
    WebRun run = Run(Request(r.code, body));
    EXPECT_EQ(run.exitCode, r.exit);
    EXPECT_EQ(run.logLines.back(), r.line);
    if (r.exit != 0) {
      EXPECT_TRUE(run.RefusedWithReply("ユーザ情報の読み込みに失敗しました。詳細: UserName")) << run.ReplyBody();
      continue;
    }
    const auto lines = Lines(Text(run.Reply()));
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[7], r.section);
    if (r.code == "UCList") EXPECT_EQ(lines.back(), "WeekDay=1,0,0,0,0,0,0");
    else EXPECT_EQ(lines[8], "47=0,0,0,0,0,0,0,0,0,0,0,0,0");
  }
  ASSERT_TRUE(korv::test::RemoveDefaultFile(Install(), "lib/schedule/schgrp.000"));
  WebRun run = Run(Request("USList", {"UserName=taro"}));
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_TRUE(run.Logged("スケジュールファイル：" + (Install() / "lib" / "schedule" / "schgrp.000").string() +
                         " が見つかりません"));
}

// A new user through UEntry: defaults, the older answer index, clear
// passwords enciphered, the calendar stored, the service copy whole while
// the service is stopped, read back by the notification service's reader.
TEST_F(Wcuser, UEntryStoresANewUserAndKeepsTheOthersByteForByte) {
  AddTaro();
  // The installation's own user and the window's one, as stored.
  auto section = [&](const std::string& name) {
    const std::string t = Text(ReadFileBytes(UserLib()));
    const size_t at = t.find("[" + name + "]");
    if (at == std::string::npos) return std::string();
    std::string out = t.substr(at, t.find("\n[", at) - at);
    // Where the section stands in the file decides the blank lines after it.
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
    return out;
  };
  const std::string demoBefore = section("demo"), taroBefore = section("taro");
  ASSERT_FALSE(demoBefore.empty());
  WebRun run = Run(Request("UEntry", {"[$Korvane_Admin_User]", "UserName=hanako", "[Common]", "UserName=hanako",
                                      "Comment=花子", "Password=9876", "Telephone1=0322223333",
                                      "TelAnswerIndex=3", "TelephoneRepeat=abc", "MailPassword=********",
                                      "CalenderType=1", "[Calender]", "WeekDay=1,0,0,0,0,0,1",
                                      "20270101=1", "[calender]", "WeekDay=0,0,0,0,0,0,0"}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_TRUE(run.Logged("ユーザ情報の登録が完了しました"));
  EXPECT_EQ(run.logLines.back(), "ユーザ情報の収集が完了しました");
  EXPECT_EQ(AdminName(), "hanako");
  const fs::path lib = UserLib();
  struct Row {
    const char* key;
    std::string want;
  } rows[] = {{"Comment", "花子"},          {"TelephoneRepeat", "1"}, {"TelWaitTime", "10"},
              {"PokebellMessageType", "2"}, {"TelAnswerIndex3", "1"}, {"TelAnswerIndex1", "0"},
              {"CertifyTel2", "1"},         {"MailPassword", ""},     {"Telephone1", "0322223333"},
              {"CalenderType", "1"}};
  for (const Row& r : rows) EXPECT_EQ(Ini(lib, "hanako", r.key), r.want) << r.key;
  EXPECT_EQ(TKorvCrypt().Decode(Ini(lib, "hanako", "Password")), "9876");
  // The other user is untouched, byte for byte.
  EXPECT_EQ(section("demo"), demoBefore);
  EXPECT_EQ(section("taro"), taroBefore);
  // Calendar: the exact section only, here and in the service folder.
  TKorvCalender cal;
  cal.LoadFromFile((Install() / "lib" / "calender" / "hanako.tca").string());
  EXPECT_TRUE(cal.WeekDayOff[6]);
  EXPECT_EQ(ReadFileBytes(Install() / "lib" / "calender" / "hanako.tca"),
            ReadFileBytes(Install() / "service" / "lib" / "calender" / "hanako.tca"));
  // The service copy is the library, and the service's own reader sees the number.
  EXPECT_EQ(ReadFileBytes(lib), ReadFileBytes(ServiceLib()));
  korv::notify::NetUser nu;
  ASSERT_EQ(korv::notify::GetNetUserProperty("hanako", nu), 1);
  EXPECT_EQ(nu.Telephone[0], "0322223333");
  // The reply is the list, secrets masked.
  const std::string reply = Text(run.Reply());
  EXPECT_NE(reply.find("[$Korvane_Admin_User]\r\nUserName=hanako\r\n"), std::string::npos);
  EXPECT_EQ(reply.find(TKorvCrypt().Encode("9876")), std::string::npos);
  // The class library reads it back.
  TKorvNetUserList group(lib.string());
  group.Load();
  ASSERT_NE(group.FindNetUser("hanako"), nullptr);
  EXPECT_TRUE(group.FindNetUser("hanako")->TelAnswer[2]);
}

// The mask keeps the stored password; keys the record does not write stay.
TEST_F(Wcuser, UEntryOverlaysTheStoredUser) {
  AddTaro();
  {
    TKorvMemIniFile f(UserLib().string());
    f.WriteString("taro", "Extra", "kept");
  }
  const std::string storedPw = Ini(UserLib(), "taro", "Password");
  WebRun run = Run(Request("UEntry", {"[Common]", "UserName=taro", "Password=********", "Telephone2=0399"}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_EQ(Ini(UserLib(), "taro", "Password"), storedPw);
  EXPECT_EQ(Ini(UserLib(), "taro", "Extra"), "kept");
  EXPECT_EQ(Ini(UserLib(), "taro", "Comment"), "見本");
  EXPECT_EQ(Ini(UserLib(), "taro", "Telephone1"), "0311112222");
  EXPECT_EQ(Ini(UserLib(), "taro", "Telephone2"), "0399");
  EXPECT_EQ(Ini(UserLib(), "taro", "IsIPphone2"), "1");
  EXPECT_EQ(AdminName(), "");
}

// Hostile requests are refused whole: no file and no registry value changes.
TEST_F(Wcuser, HostileRequestsChangeNothing) {
  AddTaro();
  {
    TRegistryEx r;
    ASSERT_TRUE(r.OpenKey(std::string(kRoot) + "\\Setting", false));
    r.WriteString("Admin User Name", "taro");
  }
  const std::vector<std::vector<std::string>> rows = {
      {"UEntry", "[$Korvane_Admin_User]", "UserName=x", "[Common]", "UserName=a/b"},
      {"UEntry", "[$Korvane_Admin_User]", "UserName=x", "[Common]", "UserName=.."},
      {"UEntry", "[$Korvane_Admin_User]", "UserName=x", "[Common]", "UserName=a]b"},
      {"UEntry", "[$Korvane_Admin_User]", "UserName=x", "[Common]"},
      {"UEntry", "[$Korvane_Admin_User]", "UserName=x", "[Common]", "UserName=taro", "Comment=a\x01" "b"},
      {"UEntry", "[$Korvane_Admin_User]", "UserName=x", "[Common]", "UserName=taro", "Calender=1", "[Calender]",
       "WeekDay=1,0,0,0,0,0,0", "20271399=1"},
      {"UDelete", "[Delete_User]", "demo=", "../calender/calgrp=", "x=1"},
  };
  const auto before = Files();
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row));
    WebRun run = Run(Request(row[0], std::vector<std::string>(row.begin() + 1, row.end())));
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.logLines.back(), kFailed);
    EXPECT_TRUE(run.NothingButARefusal()) << run.ReplyBody();
    EXPECT_EQ(AdminName(), "taro");
    EXPECT_TRUE(Files() == before);
  }
}

// A deletion reaches the service copy in the same run (a deleted user is no
// longer called) and leaves later stores reaching it; while another
// settings program has the copies switched off, a store says in its reply
// that it waits for the next service start.
TEST_F(Wcuser, UDeleteReachesTheServiceCopyAndLaterStoresStillDo) {
  AddTaro();
  ASSERT_EQ(Run(Request("UEntry", {"[Common]", "UserName=hanako", "CalenderType=1", "[Calender]",
                                   "WeekDay=1,0,0,0,0,0,1"}))
                .exitCode,
            0);
  ASSERT_TRUE(fs::exists(Install() / "lib" / "calender" / "hanako.tca"));
  ASSERT_EQ(Ini(ServiceLib(), "hanako", "CalenderType"), "1");
  WebRun run = Run(Request("UDelete", {"[Delete_User]", "hanako=", "nobody="}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_TRUE(run.Logged("ユーザを削除しました：ユーザ名=hanako"));
  EXPECT_TRUE(run.Logged("ユーザを削除しました：ユーザ名=nobody"));
  EXPECT_EQ(run.logLines.back(), "ユーザ情報の削除が完了しました");
  EXPECT_FALSE(fs::exists(Install() / "lib" / "calender" / "hanako.tca"));
  EXPECT_FALSE(fs::exists(Install() / "service" / "lib" / "calender" / "hanako.tca"));
  for (const fs::path& lib : {UserLib(), ServiceLib()}) {
    EXPECT_EQ(Ini(lib, "hanako", "Comment"), "<none>") << lib;
    EXPECT_EQ(Ini(lib, "taro", "Comment"), "見本") << lib;
  }
  // The notification service's own reader finds no such user any more.
  korv::notify::NetUser gone;
  ASSERT_EQ(korv::notify::GetNetUserProperty("hanako", gone), 1);
  EXPECT_TRUE(gone.MailAddress[0].empty() && gone.Telephone[0].empty());

  struct Case {
    const char* what;
    bool oldSwitch;  // the copies' switch-off an earlier build left behind
  } cases[] = {{"after the deletion", false}, {"an old switch-off stops nothing", true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.oldSwitch) {
      TRegistryEx r;
      ASSERT_TRUE(r.OpenKey(std::string(kKorvRootKey) + "\\Setting\\Other", true));
      r.WriteInteger("$NotAllowedSynchronize", 1);
    }
    const std::string number = "030" + std::to_string(n++);
    WebRun set = Run(Request("UEntry", {"[Common]", "UserName=taro", "Telephone1=" + number}));
    ASSERT_EQ(set.exitCode, 0) << ::testing::PrintToString(set.logLines);
    EXPECT_EQ(Ini(UserLib(), "taro", "Telephone1"), number);
    EXPECT_EQ(set.Reply().find("KorvWBH-Error_103"), std::string::npos) << set.Reply();
    EXPECT_EQ(Ini(ServiceLib(), "taro", "Telephone1"), number);
  }
  // No Delete_User section: nothing deleted, still a success.
  WebRun none = Run(Request("UDelete"));
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.logLines.back(), "ユーザ情報の削除が完了しました");
}

// While the service runs with a receiving port the copy keeps the user's
// password and numbers (the IP-phone marks follow the library); with a
// send-only port it takes the whole library.
TEST_F(Wcuser, RunningServiceWithReceivingPortKeepsNumbersAndPassword) {
  AddTaro();
  StartService();
  PortType(2);
  const std::string storedPw = Ini(ServiceLib(), "taro", "Password");
  WebRun run = Run(Request("UEntry", {"[Common]", "UserName=taro", "Password=new", "Telephone1=0399",
                                      "Comment=変更", "[$Korvane_Admin_User]", "UserName=taro"}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_EQ(Ini(ServiceLib(), "taro", "Telephone1"), "0311112222");
  EXPECT_EQ(Ini(ServiceLib(), "taro", "Password"), storedPw);
  EXPECT_EQ(Ini(ServiceLib(), "taro", "Comment"), "変更");
  EXPECT_EQ(Ini(UserLib(), "taro", "Telephone1"), "0399");
  korv::notify::NetUser nu;
  ASSERT_EQ(korv::notify::GetNetUserProperty("taro", nu), 1);
  EXPECT_EQ(nu.Telephone[0], "0311112222");
  EXPECT_FALSE(fs::exists(Install() / "service" / "lib" / "group" / "userlib.bak"));

  PortType(1);
  ASSERT_EQ(Run(Request("UEntry", {"[Common]", "UserName=taro", "Telephone1=0388"})).exitCode, 0);
  EXPECT_EQ(ReadFileBytes(UserLib()), ReadFileBytes(ServiceLib()));
}

// A service copy that cannot be made fails the request (the library keeps the user).
TEST_F(Wcuser, FailedServiceCopyFailsUEntry) {
  AddTaro();
  fs::remove(ServiceLib());
  fs::create_directory(ServiceLib());  // a folder where the copy must go
  WebRun run = Run(Request("UEntry", {"[Common]", "UserName=taro", "Telephone1=0377"}));
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(run.logLines.back(), kFailed);
  EXPECT_TRUE(run.replies.empty());
  fs::remove(ServiceLib());
}

// The settings window saving one user while UEntry stores another, in two
// processes: both changes stay in the library and its service copy.
TEST_F(Wcuser, UEntryBesideTheUserWindowKeepsBothChanges) {
  AddTaro();
  auto window = korv::test::ForkChild([this] {
    TKorvNetUserList group(UserLib().string());
    for (int i = 0; i < 40; ++i) {
      TKorvNetUser u;
      u.Name = "taro";
      {
        TKorvMemIniFile f(group.FilePath);
        u.Read(f);
      }
      u.FaxNumber = "fax" + std::to_string(i);
      UpdateUser(group, u);
    }
    return 0;
  });
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(Run(Request("UEntry", {"[Common]", "UserName=u" + std::to_string(i), "Telephone1=03" + std::to_string(i)}))
                  .exitCode,
              0);
  ASSERT_EQ(korv::test::WaitChild(window), 0);
  EXPECT_EQ(Ini(UserLib(), "taro", "FaxNumber"), "fax39");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Ini(UserLib(), "u" + std::to_string(i), "Telephone1"), "03" + std::to_string(i));
  // The last writer copied the whole library.
  ASSERT_EQ(Run(Request("UEntry", {"[Common]", "UserName=u0"})).exitCode, 0);
  EXPECT_EQ(ReadFileBytes(UserLib()), ReadFileBytes(ServiceLib()));
}

TEST_F(Wcuser, FrameRows) {
  WebRun run = Run(Request("ulist"));
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_TRUE(run.Logged("パラメタが誤っています。パラメタ[ulist]"));
  EXPECT_TRUE(run.replies.empty());
  EXPECT_FALSE(fs::exists(run.requestPath));
  // A failed UEntry kept for inspection keeps no clear password; nor does the log.
  korv::test::SetWebDebug(true);
  WebRun kept = Run(Request("UEntry", {"[Common]", "UserName=a/b", "Password=topsecret", "MailPassword=mailsecret",
                                       "MsgHarborPass=", "Telephone1=0311"}));
  EXPECT_EQ(kept.exitCode, 255);
  ASSERT_TRUE(fs::exists(kept.requestPath));
  const std::string request = ReadFileBytes(kept.requestPath);
  EXPECT_EQ(request.find("topsecret"), std::string::npos);
  EXPECT_EQ(request.find("mailsecret"), std::string::npos);
  EXPECT_NE(request.find("Password=********\r\n"), std::string::npos);
  EXPECT_NE(request.find("MsgHarborPass=\r\n"), std::string::npos);
  EXPECT_NE(request.find("Telephone1=0311\r\n"), std::string::npos);
  const std::string log = ReadFileBytes(korv::test::WebDebugLog(Install()));
  EXPECT_EQ(log.find("topsecret"), std::string::npos);
}

}  // namespace
