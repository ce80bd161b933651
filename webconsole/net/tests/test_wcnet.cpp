// wcnet run as the agent service runs it, on fresh installations.
#include <sys/stat.h>

#include "cascdat.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/nondefault.h"
#include "netdat.h"
#include "wcnet_test_support.h"

using namespace wcnet_test;
using korv::test::RunWebProgram;
using korv::test::WebRun;
using korv::test::WriteFileBytes;

namespace {

constexpr const char* kStart = "連絡網情報の収集/登録を開始します";
// The closing log line of a failing run: FrameRows checks it as the very last line, whichever
// error message came before it.
constexpr const char* kFailed = "連絡網情報の収集/登録が失敗しました";

// Shared fixture. Each test builds its own installation with Demo, sends requests through Run, and
// then checks the exit code, the log lines, the reply and the files on disk. TKorvRegDat is
// static, so its state would outlive a test. It is reset on both sides of each test, and test
// bodies reset it again before they load a net that the program has just written.
class Wcnet : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    // After the base SetUp, so that the reset already finds this test's environment in place.
    TKorvRegDat::Reset();
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  WebRun Run(const std::string& bytes) { return RunWebProgram(Install(), "wcnet", bytes); }
  fs::path Group(const std::string& gid = "001") { return Install() / "lib" / "group" / ("group." + gid); }
  // The helper must return void, because ASSERT_TRUE leaves the function with a plain return.
  void Demo() { ASSERT_TRUE(korv::test::KorvinitCreate(Install())); }
  // Counts regular files only, each adding 1 through the bool, so subfolders do not matter. The
  // folder has to exist: this form of directory_iterator throws when it cannot open it.
  size_t OutBoxFiles() {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(korv::test::WebOutBox(Install()))) n += e.is_regular_file();
    return n;
  }
};

// ---- the frame ----

TEST_F(Wcnet, FrameRows) {
  Demo();
  struct Row {
    const char* what;
    std::string request;
    bool debug;
    int exit;
    std::vector<std::string> lines;  // in this order among the run's lines
    // Whether the request file is still there after the run. In these rows that is so only when
    // debug is on and the request fails.
    bool requestStays;
  };
  const std::string list = Request("NList", {"NetGrpId=001"});
  const Row rows[] = {
      {"success", list, false, 0, {kStart, "連絡網情報の収集が完了しました"}, false},
      {"lower case command", Request("nlist", {"NetGrpId=001"}), false, 255,
       {kStart, "パラメタが誤っています。パラメタ[nlist]", kFailed}, false},
      {"no command", Request("", {}), false, 255, {"パラメタが誤っています。パラメタ[]", kFailed}, false},
      {"blank group", Request("NList", {"NetGrpId=   "}), false, 255, {"連絡網グループが指定されていません", kFailed},
       false},
      {"debug on, handler fails", Request("NList", {"NetGrpId="}), true, 255, {kFailed}, true},
      {"debug on, success", list, true, 0, {"連絡網情報の収集が完了しました"}, false},
  };
  // The rows share one installation, so each one sets the debug switch itself and clears up its
  // request file at the end.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    korv::test::SetWebDebug(r.debug);
    // Replies of earlier rows are still in the OutBox, so the check below compares against this
    // count and not against zero.
    const size_t before = OutBoxFiles();
    WebRun run = Run(r.request);
    EXPECT_EQ(run.exitCode, r.exit);
    // The position is kept from one wanted line to the next, which is what checks the order: a
    // line that stands before the previous match is not found again. Other lines may lie in
    // between. Once the end is reached, the remaining wanted lines are reported as missing too.
    size_t at = 0;
    for (const std::string& want : r.lines) {
      while (at < run.logLines.size() && run.logLines[at] != want) ++at;
      EXPECT_LT(at, run.logLines.size()) << "missing line: " << want;
    }
    // The search above would accept further lines after the last match; this one requires that the
    // run ends with it.
    EXPECT_EQ(run.logLines.back(), r.lines.back());
    EXPECT_EQ(fs::exists(run.requestPath), r.requestStays);
    EXPECT_EQ(run.replies.size(), r.exit == 0 ? 1u : 0u);
    // A failed run leaves nothing in the OutBox, not even its temporary name.
    EXPECT_EQ(OutBoxFiles(), before + (r.exit == 0 ? 1 : 0));
    // The backup has the reply's name with the ending .bak, in temp. Without a reply there is no
    // name to build from, so a path that is expected not to exist stands in and the check below
    // covers both cases.
    const fs::path bak = Install() / "temp" / (run.replies.empty() ? "none" : run.replies[0].stem().string() + ".bak");
    // Debug alone is not enough: the failing debug row keeps its request but makes no backup, and
    // a successful run without debug makes none either.
    EXPECT_EQ(fs::exists(bak), r.debug && r.exit == 0);
    if (fs::exists(bak)) {
      EXPECT_EQ(korv::test::ReadFileBytes(bak), run.Reply());
      // Exactly read and write for the owner (0600): the mask takes in all permission bits, so any
      // extra bit for group or others fails the comparison.
      EXPECT_EQ(fs::status(bak).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_TRUE(run.Logged("BackupFile=" + bak.string()));
      EXPECT_TRUE(run.Logged("szMoveFileName=" + run.replies[0].string()));
    }
    // The failing debug row leaves its request behind. For the other rows the file is already
    // gone, and fs::remove just returns false.
    fs::remove(run.requestPath);
  }
}

// Walks through what can be absent around a request, from the argument and the request file to the
// registry value and the whole registry key. The two registry steps build on each other and cannot
// be swapped, since removing the key takes its values with it.
TEST_F(Wcnet, FrameWithoutArgumentOrSwitchKey) {
  Demo();
  WebRun run = RunWebProgram(Install(), "wcnet", "", "unused.txt", {}, true);
  EXPECT_EQ(run.exitCode, 255);
  // The two blanks in the deletion message enclose an empty file name: the program tries to delete
  // the request even though none was named. The whole list is compared, so an additional log line
  // fails the test as well.
  const std::vector<std::string> want = {kStart, "パラメタが指定されていません", "ファイル  の削除に失敗しました", kFailed};
  EXPECT_EQ(run.logLines, want);

  // A request file that is not there.
  {
    const fs::path none = Install() / "temp" / "none.txt";
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::Null();
    // Started directly with a path, since this case needs a request file that was never written.
    auto p = korv::Process::Spawn({(Install() / "program" / "wcnet").string(), none.string()}, o);
    ASSERT_TRUE(p);
    EXPECT_EQ(korv::test::EndCode(*p, 60000), 255);
    const std::string log = Text(korv::test::WebDebugLog(Install()));
    // The search text runs from the bracket that closes the line's prefix to the line end, so the
    // message has to be the whole rest of the line.
    EXPECT_NE(log.find("] ファイルが見つかりません。ファイル名[" + none.string() + "]\r\n"), std::string::npos);
    EXPECT_NE(log.find("] ファイル " + none.string() + " の削除に失敗しました\r\n"), std::string::npos);
  }

  // Missing value: logged, then an ordinary run.
  ASSERT_TRUE(korv::test::RemoveDefaultValue("Config\\DebugSettings", "WebInfoError"));
  run = Run(Request("NList", {"NetGrpId=001"}));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.logLines.size(), 4u);  // start, the registry error, deletion, completion

  // Missing key: every request fails and stays.
  ASSERT_TRUE(korv::test::RemoveDefaultKey("Config\\DebugSettings"));
  run = Run(Request("NList", {"NetGrpId=001"}));
  // Unlike the missing value above, the missing key ends the run with a failure, and the request
  // file is kept although this test never turned debug on.
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_TRUE(run.Logged("レジストリキーSOFTWARE\\Vantora soft\\Korvane\\Korvane\\Config\\DebugSettingsが開けません"));
  EXPECT_TRUE(fs::exists(run.requestPath));
  EXPECT_TRUE(run.replies.empty());
}

// The request reader and the reply writer seen through the program: how the
// request's header comes back in the reply's header, and a quoted text.
TEST_F(Wcnet, RequestHeaderRowsComeBackInTheReply) {
  Demo();
  struct Row {
    const char* what;
    std::string bytes;
    std::vector<std::string> header;  // the reply's first six lines
  };
  // Begins with the empty line that ends the header; the rows put it straight after a header line
  // that already has its own line end. The last row does not use it, because it tests another
  // header end.
  const std::string body = "\r\nNetGrpId=001\r\n";
  // Header names count only at the start of a line, in exact case and followed by a blank. In the
  // third row neither "subject: x" nor "Subject:y" qualifies, so the reply has an empty subject
  // after "Re: ". Values are taken as they are: "a: b" keeps its colon and "e1 " its trailing
  // blank. The sender of the request becomes the addressee of the reply.
  const Row rows[] = {
      {"colon in the subject",
       "Subject: a: b\r\nFrom: web@example.org\r\n_%Korvane_WEBCONSOLE_REQUEST: NList\r\n" + body,
       {"Subject: Re: a: b", "From: KORVWEBINF", "To: web@example.org", "_%Korvane_WEBCONSOLE_REQUEST: NList",
        "_%Korvane_WEBCONSOLE_EVENT: ", "_%Korvane_WEBCONSOLE_RECEIVE: "}},
      {"a name inside another line is no header",
       "Subject: s\r\nX-Note: From: host1\r\n_%Korvane_WEBCONSOLE_REQUEST: NList\r\n" + body,
       {"Subject: Re: s", "From: KORVWEBINF", "To: ", "_%Korvane_WEBCONSOLE_REQUEST: NList",
        "_%Korvane_WEBCONSOLE_EVENT: ", "_%Korvane_WEBCONSOLE_RECEIVE: "}},
      {"lower case and no blank",
       "subject: x\r\nSubject:y\r\nFrom: w\r\n_%Korvane_WEBCONSOLE_REQUEST: NList\r\n_%Korvane_WEBCONSOLE_EVENT: e1 "
       "\r\n" + body,
       {"Subject: Re: ", "From: KORVWEBINF", "To: w", "_%Korvane_WEBCONSOLE_REQUEST: NList",
        "_%Korvane_WEBCONSOLE_EVENT: e1 ", "_%Korvane_WEBCONSOLE_RECEIVE: "}},
      {"LF line ends, LF CR ends the header",
       "Subject: s\nFrom: w\n_%Korvane_WEBCONSOLE_REQUEST: NList\n_%Korvane_WEBCONSOLE_RECEIVE: r.txt\n\rNetGrpId=001\n",
       {"Subject: Re: s", "From: KORVWEBINF", "To: w", "_%Korvane_WEBCONSOLE_REQUEST: NList",
        "_%Korvane_WEBCONSOLE_EVENT: ", "_%Korvane_WEBCONSOLE_RECEIVE: r.txt"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    WebRun run = Run(r.bytes);
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
    const std::string reply = korv::codec::TextFromCp932(run.Reply());
    std::vector<std::string> lines;
    // Collects seven lines: the six of the header and the empty one that must follow.
    for (size_t pos = 0; lines.size() < 7;) {
      const size_t end = reply.find("\r\n", pos);
      // Has to be fatal: npos + 2 wraps round to 1, and the loop would go on cutting lines from
      // the start of the reply.
      ASSERT_NE(end, std::string::npos);
      lines.push_back(reply.substr(pos, end - pos));
      pos = end + 2;
    }
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6), r.header);
    EXPECT_EQ(lines[6], "");
  }
  // A text in double quotes gets one more pair; one that only begins with one does not.
  // (The request's reader drops one pair, as every INI reader does.)
  ASSERT_EQ(Run(NEntry("001", "0002", true, {"demo,2"}, {})).exitCode, 0);
  // Traced for Comment: the request holds two pairs of quotes, reading drops one and leaves
  // "quoted" in a single pair, and the reply adds one again, so it shows two. Voice has no closing
  // quote, so it is neither stripped nor wrapped.
  WebRun q = Run(Request("NEntry", {"[Net]", "NetID=0002", "NetGrpID=001", "Comment=\"\"quoted\"\"", "Voice=\"half",
                                    "Count=0"}));
  ASSERT_EQ(q.exitCode, 0) << ::testing::PrintToString(q.logLines);
  const auto sec = Section(korv::codec::TextFromCp932(q.Reply()), "0002");
  EXPECT_NE(std::find(sec.begin(), sec.end(), "Comment=\"\"quoted\"\""), sec.end());
  EXPECT_NE(std::find(sec.begin(), sec.end(), "Voice=\"half"), sec.end());
  TKorvRegDat::Reset();
  TKorvNet net("001");
  net.Load(Group().string(), "0002");
  // The class library sees the text with the single pair that was left after the request was read.
  EXPECT_EQ(net.Comment, "\"quoted\"");
}

// A file where the calendar folder should be makes the copy of the new calendar fail late in an
// NEntry. The request must then leave no trace: no reply, no net 0002 and no calendar file.
TEST_F(Wcnet, AFailedServiceCopyFailsTheRequestAndChangesNothing) {
  Demo();
  // The service folder of the calendars cannot take the copy.
  fs::remove_all(Install() / "service/lib/calender");
  WriteFileBytes(Install() / "service/lib/calender", "not a folder");
  // Taken after the folder was replaced, so that the replacement itself does not count as a
  // change.
  const Tree before = Snapshot(Install());
  WebRun run = Run(NEntry("001", "0002", true, {",257,l,1,0,COM1,0,,0,,1,9999_P.001,0,,0,60,,0,0,0"},
                          {"[Calender_9999_P.001]", "WeekDay=1,0,0,0,0,0,0"}));
  EXPECT_EQ(run.exitCode, 255) << ::testing::PrintToString(run.logLines);
  EXPECT_TRUE(run.replies.empty());
  EXPECT_EQ(Snapshot(Install()), before);
}

// ---- NList and NEntry on the installation korvinit makes ----

TEST_F(Wcnet, NListOfTheDemoNet) {
  Demo();
  WebRun run = Run(Request("NList", {"NetGrpId=001"}));
  ASSERT_EQ(run.exitCode, 0);
  ASSERT_EQ(run.replies.size(), 1u);
  // The full reply is compared as CP932 bytes, so the order of the keys, the empty values and the
  // line ends are all fixed here. The From line has no address yet, because the service folder has
  // no network.dat at this point.
  EXPECT_EQ(run.Reply(), korv::codec::TextToCp932(
                             "Subject: Re: _%Korvane_WEBCONSOLE_Message\r\nFrom: KORVWEBINF\r\nTo: web@example.org\r\n"
                             "_%Korvane_WEBCONSOLE_REQUEST: NList\r\n_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7\r\n"
                             "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt\r\n\r\n[0001]\r\nEntry0=demo,2\r\nCount=1\r\n"
                             "CmdNoNotify=\r\nCmdNotify=\r\nCmdEnd=\r\nCmdUser=\r\nCmdInit=\r\nScheduleRef=\r\n"
                             "ScheduleType=0\r\nCalenderRef=\r\nCalenderType=0\r\nMailAtach=\r\nMailFile=\r\n"
                             "BellMessageType=2\r\nBellMessage=\r\nVoiceType=0\r\nVoice=\r\nNoConfirm=1\r\nUseTP=0\r\n"
                             "NoNotifyID=1\r\nAllNotify=0\r\nReNotify=1\r\nComment=demo net\r\n"));
  // The station's address once the service copy of network.dat names it.
  fs::create_directories(Install() / "service/lib/Network");
  // Written below service/lib, not lib: the reply takes the address from the copy there and
  // appends it to the sender after a "#".
  WriteFileBytes(Install() / "service/lib/Network/network.dat", "[Own]\r\nAddr=192.0.2.7\r\n");
  run = Run(Request("NList", {"NetGrpId=001"}));
  EXPECT_NE(run.Reply().find("\r\nFrom: KORVWEBINF#192.0.2.7\r\n"), std::string::npos);
}

// Stores one net with seven kinds of items and looks at it from three sides: the group file, the
// class library and the reply. Then it sends the reply's own entries back, which must keep the
// password and the files.
TEST_F(Wcnet, NEntryKeepsTheOtherNetsAndIsReadByTheClassLibrary) {
  Demo();
  const std::string before = Text(Group());
  // The position in this list is the index for Get further down: 1 is the command, 2 the lamp, 3
  // the desktop, 4 the mail group. The lamp's tenth item is its password, and its calendar name
  // 9999_P.001 refers to the calendar section sent along with the request.
  const std::vector<std::string> entries = {
      "demo,2",
      ",256,コマンド,\"/usr/bin/logger -t korvane\",0",
      ",257,パトランプ,1,0,COM3,1,127.0.0.1,0,lamp-secret,1,9999_P.001,0,,0,60,,0,0,0",
      ",260,デスクトップ,,0,,0,,0",
      ",262,メール一括送信,,0,,0,,0",
      ",264,IM通知,,0,,0,,0",
      ",261,メール開封確認,1,0,,0,0,0,0,,,,0",
  };
  WebRun run = Run(NEntry("001", "0002", true, entries, {"[Calender_9999_P.001]", "WeekDay=1,0,0,0,0,0,1",
                                                         "20261224=1"}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_TRUE(run.Logged("連絡網定義(001-0002)を登録します。"));
  EXPECT_TRUE(run.Logged("連絡網定義(001-0002)を登録しました。"));
  EXPECT_EQ(run.logLines.back(), "連絡網情報の登録が完了しました");
  const std::string after = Text(Group());
  // Compared as whole sections, so adding net 0002 must not rewrite, reorder or drop a line of the
  // existing net or of the settings.
  EXPECT_EQ(Section(after, "0001"), Section(before, "0001"));
  EXPECT_EQ(Section(after, "Settings"), Section(before, "Settings"));

  // The class library (the net editor's data code) reads what was stored.
  TKorvRegDat::Reset();
  TKorvNet net("001");
  net.Load(Group().string(), "0002");
  ASSERT_EQ(net.Count(), 7);
  EXPECT_EQ(net.Comment, "網0002");
  EXPECT_EQ(net.ReNotify, 2);
  auto* cmd = dynamic_cast<TKorvNetItemCmd*>(net.Get(1));
  ASSERT_TRUE(cmd);
  // The quotes in the entry belong to the comma list and are gone after reading; the command line
  // itself has none.
  EXPECT_EQ(cmd->CommandLine, "/usr/bin/logger -t korvane");
  EXPECT_TRUE(fs::exists(Install() / "lib/group" / cmd->CommandFile));
  auto* lamp = dynamic_cast<TKorvNetItemPLanp*>(net.Get(2));
  ASSERT_TRUE(lamp);
  EXPECT_EQ(lamp->SerialPort, 3);
  // The password is kept enciphered and deciphers to what was sent.
  EXPECT_NE(lamp->Password, "lamp-secret");
  EXPECT_EQ(TKorvCrypt().Decode(lamp->Password), "lamp-secret");
  // Searches the whole group file, not just the lamp's entry, for the clear password.
  EXPECT_EQ(after.find("lamp-secret"), std::string::npos);
  // Its calendar went into a new file, with the service copy.
  ASSERT_TRUE(lamp->Calender);
  EXPECT_TRUE(lamp->Calender->IsDayOff(2026, 12, 24));
  // rfind with position 0 tests for a prefix. The name 9999_P.001 from the request served only to
  // link entry and section; the stored file is named after the net.
  EXPECT_EQ(lamp->CalenderFile.rfind("0002_P", 0), 0u);
  EXPECT_TRUE(fs::exists(Install() / "service/lib/calender" / lamp->CalenderFile));
  auto* desk = dynamic_cast<TKorvNetItemDesktop*>(net.Get(3));
  ASSERT_TRUE(desk);
  EXPECT_EQ(desk->DetailFile.rfind("DESKTOP_0002_", 0), 0u);
  // The desktop entry gave no settings file, so the port and the eight frames come from the file
  // created for it.
  EXPECT_EQ(desk->NotifyPortNo, "39000");
  EXPECT_EQ(desk->Frames.Count(), 8);
  auto* mg = dynamic_cast<TKorvNetItemMailGroup*>(net.Get(4));
  ASSERT_TRUE(mg);
  EXPECT_NE(Text(Install() / "lib/group" / mg->DetailFile).find("[To]"), std::string::npos);

  // The reply lists both nets and never the password.
  ASSERT_EQ(run.replies.size(), 1u);
  const std::string reply = korv::codec::TextFromCp932(run.Reply());
  EXPECT_EQ(reply.find("lamp-secret"), std::string::npos);
  EXPECT_NE(reply.find("[0001]"), std::string::npos);
  const auto sec = Section(reply, "0002");
  // The first element is the section line itself, so the entries begin at index 1.
  ASSERT_GE(sec.size(), 3u);
  EXPECT_EQ(sec[1].rfind("Entry6=", 0), 0u);  // newest first
  // Entries run from 6 down to 0, so Entry n is at index 7 - n: Entry2 is at 5. The same rule
  // picks the elements for the second request below.
  const std::string lampLine = sec[5];
  ASSERT_EQ(lampLine.rfind("Entry2=", 0), 0u);
  // Skips the seven characters of "Entry2=".
  const auto f = KorvSplitCommaText(lampLine.substr(7));
  EXPECT_EQ(f[5], "COM3");
  EXPECT_EQ(f[9], "********");

  // Sent back as the reply shows it (mask, same names): nothing changes.
  const std::string stored = Text(Group());
  // Puts the entries back in ascending order, from Entry1 at index 6 to Entry6 at index 1. The
  // lamp goes back with its password masked and with the calendar name that the reply gave.
  const std::vector<std::string> again = {
      "demo,2", sec[6].substr(7), lampLine.substr(7), sec[4].substr(7), sec[3].substr(7), sec[2].substr(7),
      sec[1].substr(7)};
  run = Run(NEntry("001", "0002", false, again));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  TKorvRegDat::Reset();
  TKorvNet net2("001");
  net2.Load(Group().string(), "0002");
  auto* lamp2 = dynamic_cast<TKorvNetItemPLanp*>(net2.Get(2));
  ASSERT_TRUE(lamp2);
  // The mask means "keep the stored password". If it were taken as a new value, eight asterisks
  // would come out here.
  EXPECT_EQ(TKorvCrypt().Decode(lamp2->Password), "lamp-secret");
  EXPECT_EQ(Section(Text(Group()), "0001"), Section(before, "0001"));
  // The settings file is named by both the stored net and the request, so clearing up after the
  // old version must spare it.
  EXPECT_TRUE(run.Logged("通知先定義ファイル削除しません[260][" + (Install() / "lib/group" / desk->DetailFile).string() + "]"));
  EXPECT_TRUE(fs::exists(Install() / "lib/group" / desk->DetailFile));
  (void)stored;
}

// A console that edits what NList showed sends the net back as NEntry: what
// the list does not show (the mail-confirmation keys, the new desktop
// alert) keeps its stored value, and only the edited key changes.
TEST_F(Wcnet, NListSentBackAsNEntryChangesOnlyWhatWasEdited) {
  Demo();
  // The net as stored with every mail-confirmation key off its default.
  const std::vector<std::string> confirm = {
      "UseMailConfirm=1",       "ConfirmReply=1",          "ConfirmWeb=1",       "ReplyAddr=reply@example.org",
      "Request_MDN=1",          "ReplyRequestMsgType=1",   "ReplyRequestMsg=返信してください",
      "WebRequestMsgType=1",    "WebRequestMsg=Webで確認してください"};
  // Carries the confirmation keys in a section of the net's own name, next to the Net section.
  std::vector<std::string> more = {"[0002]"};
  more.insert(more.end(), confirm.begin(), confirm.end());
  WebRun made = Run(NEntry("001", "0002", true, {"demo,2", "demo,1"}, more));
  ASSERT_EQ(made.exitCode, 0) << ::testing::PrintToString(made.logLines);
  const std::string stored = Text(Group());
  // With the line ends on both sides only a complete line matches, so a longer value or a key that
  // merely ends the same way is not accepted.
  for (const std::string& line : confirm) ASSERT_NE(stored.find("\r\n" + line + "\r\n"), std::string::npos) << line;

  struct Edit {
    std::string key, value;
  } edits[] = {{"Comment", "夜間の連絡網"}, {"ReNotify", "3"}};
  // Grows with each edit: in the second round it already holds the new comment, so a ReNotify
  // request that brought back the old comment would fail.
  std::string expected = stored;
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.key);
    // Fetched again in every round, as the second edit has to start from the result of the first.
    WebRun list = Run(Request("NList", {"NetGrpId=001"}));
    ASSERT_EQ(list.exitCode, 0);
    const std::vector<std::string> shown = Section(korv::codec::TextFromCp932(list.Reply()), "0002");
    ASSERT_FALSE(shown.empty()) << ::testing::PrintToString(list.Reply());
    // The section as shown, back under Net with the edited key.
    std::vector<std::string> body = {"[Net]", "NewEntry=0", "NetID=0002", "NetGrpID=001"};
    // Starts at 1 to leave out the section line, since the keys now go under Net. The "=" in the
    // comparison keeps a longer key name with the same beginning from being replaced too.
    for (size_t i = 1; i < shown.size(); ++i)
      body.push_back(shown[i].rfind(e.key + "=", 0) == 0 ? e.key + "=" + e.value : shown[i]);
    const std::string before = Text(Group());
    WebRun run = Run(Request("NEntry", body));
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
    // The group file byte for byte as before but the one line.
    const std::vector<std::string> old = Section(before, "0002");
    std::string old_line;
    for (const std::string& l : old)
      if (l.rfind(e.key + "=", 0) == 0) old_line = l;
    ASSERT_FALSE(old_line.empty());
    // Searches from the section line of 0002 onwards; otherwise an equal line in net 0001 could be
    // changed instead.
    const size_t at = expected.find("\r\n" + old_line + "\r\n", expected.find("[0002]"));
    ASSERT_NE(at, std::string::npos);
    // The match begins with the line end before the key, so two characters are skipped and only
    // the line itself is exchanged.
    expected.replace(at + 2, old_line.size(), e.key + "=" + e.value);
    EXPECT_EQ(Text(Group()), expected);
  }
  // The class library, the net editor's data code, reads every key as it was.
  TKorvRegDat::Reset();
  TKorvNet net("001");
  net.Load(Group().string(), "0002");
  EXPECT_TRUE(net.UseMailConfirm && net.ConfirmReply && net.ConfirmWeb && net.Request_MDN);
  EXPECT_EQ(net.ReplyAddr, "reply@example.org");
  EXPECT_EQ(net.ReplyRequestMsgType, 1);
  EXPECT_EQ(net.WebRequestMsg, "Webで確認してください");
  EXPECT_EQ(net.Comment, "夜間の連絡網");
  EXPECT_EQ(net.Count(), 2);

  // A request without Count keeps the stored items.
  WebRun bare = Run(Request("NEntry", {"[Net]", "NewEntry=0", "NetID=0002", "NetGrpID=001", "Comment=items kept"}));
  ASSERT_EQ(bare.exitCode, 0) << ::testing::PrintToString(bare.logLines);
  TKorvRegDat::Reset();
  TKorvNet kept("001");
  kept.Load(Group().string(), "0002");
  EXPECT_EQ(kept.Count(), 2);
  EXPECT_EQ(kept.Comment, "items kept");
  EXPECT_TRUE(kept.UseMailConfirm);
}

// Checks which files an NEntry removes: those that the stored net named and the new request no
// longer does. The net is built through the class library, so that its files exist before the
// program runs.
TEST_F(Wcnet, NEntryDropsTheFilesOnlyTheStoredVersionUsed) {
  Demo();
  // A mail group with its own calendar and schedule, as the net editor stores it.
  {
    TKorvRegDat::Reset();
    TKorvNet net("001");
    net.NetId = "0003";
    net.FileName = Group().string();
    auto mg = std::make_unique<TKorvNetItemMailGroup>();
    mg->Calender = std::make_unique<TKorvCalender>();
    mg->Schedule = std::make_unique<TKorvSchedule>();
    auto a = std::make_unique<TKorvMailGroupNotify>();
    a->AddrType = 1;
    a->Addr = "ops@example.org";
    mg->ToList.Add(std::move(a));
    net.Add(std::move(mg));
    net.Add(std::make_unique<TKorvNetItemDesktop>());
    net.Save();
  }
  // Loaded again from disk, because the mail group was moved into the first net and its local
  // pointer is empty since then.
  TKorvNet stored("001");
  stored.Load(Group().string(), "0003");
  auto* mg = dynamic_cast<TKorvNetItemMailGroup*>(stored.Get(0));
  auto* desk = dynamic_cast<TKorvNetItemDesktop*>(stored.Get(1));
  ASSERT_TRUE(mg && desk);
  const fs::path detail = Install() / "lib/group" / mg->DetailFile;
  const fs::path cal = Install() / "lib/calender" / mg->CalenderFile;
  const fs::path sch = Install() / "lib/schedule" / mg->ScheduleFile;
  ASSERT_TRUE(fs::exists(detail) && fs::exists(cal) && fs::exists(sch));
  // The content is kept for later, to show that the request left the desktop file not only present
  // but unaltered.
  const std::string deskBytes = korv::test::ReadFileBytes(Install() / "lib/group" / desk->DetailFile);

  // The request drops the mail group and names the desktop item's file in other case:
  // that file is in use, the mail group's three files go.
  std::string deskName = desk->DetailFile;
  deskName.replace(0, 7, "desktop");
  const std::string entry = KorvCommaText({"", "260", "デスクトップ", desk->DetailFile, "0", "", "0", "", std::to_string(desk->FileNo)});
  WebRun run = Run(NEntry("001", "0003", false, {entry}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_FALSE(fs::exists(detail));
  EXPECT_FALSE(fs::exists(cal));
  EXPECT_FALSE(fs::exists(sch));
  // The messages give the kind of the item that owned the file, 262 for the mail group, and the
  // full path.
  EXPECT_TRUE(run.Logged("通知先定義ファイル削除成功[262][" + detail.string() + "]"));
  EXPECT_TRUE(run.Logged("個別のカレンダー定義ファイル削除成功[262][" + cal.string() + "]"));
  EXPECT_TRUE(run.Logged("個別のスケジュール定義ファイル削除成功[262][" + sch.string() + "]"));
  // The desktop settings file stays as it was: a request carries only its name.
  EXPECT_EQ(korv::test::ReadFileBytes(Install() / "lib/group" / desk->DetailFile), deskBytes);

  // NEntry of a net without a section: nothing deleted, the net stored.
  run = Run(NEntry("001", "0004", false, {"demo,2"}));
  ASSERT_EQ(run.exitCode, 0);
  // Every key is written: 33 settings, Count and the entry, below the section line.
  EXPECT_EQ(Section(Text(Group()), "0004").size(), 1u + 33u + 2u);
  // A group without a group file is refused: a net never becomes its first section.
  run = Run(NEntry("002", "0001", true, {"demo,2"}));
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_FALSE(fs::exists(Group("002")));
  // Without NetID: the format error, nothing changed.
  const std::string now = Text(Group());
  // Everything else in this request is valid, so the refusal can only be due to the absent NetID.
  run = Run(Request("NEntry", {"[Net]", "NetGrpID=001", "Count=0"}));
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_TRUE(run.Logged("ファイルフォーマットが不正です"));
  EXPECT_EQ(Text(Group()), now);
}

// Covers the list forms of board, web and lamp entries, including short lists whose last items are
// absent, and a board with a malformed action.
TEST_F(Wcnet, BoardWebAndShortLampEntries) {
  Demo();
  // Keys of the services' reader that requests do not carry stay as stored.
  {
    TKorvRegDat::Reset();
    TKorvNet n("001");
    n.NetId = "0006";
    n.FileName = Group().string();
    n.NewDesktopMsgText = "kept text";
    n.NewDesktopMsgSeverity = 2;
    n.Save();
  }
  // One action is itself a list of eleven items. Put into the board's list it is quoted and counts
  // there as a single item.
  const std::string action = KorvCommaText({"1", "0", "掲示", "1", "10", "0", "0", "1", "0", "0", "2"});
  // Sixteen items and then the two actions, eighteen in all. The passwords stand at indexes 8 and
  // 9, where the reply must show the mask.
  const std::string board = KorvCommaText({"", "259", "ボード", "1", "0", "0", "192.0.2.9", "8080", "agent-pw",
                                           "cmd-pw", "0", "0", "", "0", "", "0", action, action});
  const std::string web = ",258,Web通知,msg,img,0,0,0,,0,,1";   // twelve items, no "EOD"
  const std::string lamp = ",257,l,1,0,COM4,1,10.0.0.1,0,,0,,0,";  // fourteen items
  WebRun run = Run(NEntry("001", "0006", false, {board, web, lamp}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  TKorvRegDat::Reset();
  TKorvNet net("001");
  net.Load(Group().string(), "0006");
  EXPECT_EQ(net.NewDesktopMsgText, "kept text");
  EXPECT_EQ(net.NewDesktopMsgSeverity, 2);
  ASSERT_EQ(net.Count(), 3);
  auto* b = dynamic_cast<TKorvNetItemBoard*>(net.Get(0));
  ASSERT_TRUE(b);
  EXPECT_EQ(TKorvCrypt().Decode(b->AgentPassword), "agent-pw");
  EXPECT_EQ(TKorvCrypt().Decode(b->CmdPassword), "cmd-pw");
  EXPECT_EQ(b->Options[0]->Message, "掲示");
  auto* w = dynamic_cast<TKorvNetItemWeb*>(net.Get(1));
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->AutoRead);
  auto* l = dynamic_cast<TKorvNetItemPLanp*>(net.Get(2));
  ASSERT_TRUE(l);
  // The lamp's list ended after fourteen items, before the auto-off settings, so these take their
  // defaults: switched off, with a time of 60.
  EXPECT_FALSE(l->EnableAutoOff);
  EXPECT_EQ(l->AutoOffTime, 60);
  EXPECT_EQ(l->SerialPort, 4);
  const std::string reply = korv::codec::TextFromCp932(run.Reply());
  for (const char* secret : {"agent-pw", "cmd-pw"}) EXPECT_EQ(reply.find(secret), std::string::npos);
  const auto sec = Section(reply, "0006");
  // Three entries, newest first: the board was sent as Entry0 and is therefore at index 3.
  const auto bf = KorvSplitCommaText(sec[3].substr(7));
  ASSERT_GE(bf.size(), 18u);
  EXPECT_EQ(bf[8], "********");
  EXPECT_EQ(bf[9], "********");
  // A board whose second action is no eleven-item list fails the whole read.
  const std::string badBoard = KorvCommaText({"", "259", "ボード", "1", "0", "0", "h", "1", "", "", "0", "0", "", "0", "",
                                              "0", action, "1,2,3"});
  run = Run(NEntry("001", "0006", false, {badBoard}));
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_TRUE(run.Logged("連絡網の読み込みに失敗しました. 詳細: ファイルフォーマットが不正です TKorvNetItemBoard::ParseMsgString Error!"))
      << ::testing::PrintToString(run.logLines);
}

// ---- hostile requests change nothing ----

TEST_F(Wcnet, HostileRequestsChangeNothing) {
  Demo();
  // Seen from lib/group, ../../outside.dat leads exactly to this file, so a request that followed
  // the path would change or delete it.
  const fs::path outside = Install() / "outside.dat";
  WriteFileBytes(outside, "keep");
  // A file that looks like a desktop settings file but is a link elsewhere.
  fs::create_symlink(outside, Install() / "lib/group/DESKTOP_0002_000000001.001");
  // A stored net whose desktop item names a file outside its folder.
  {
    // Appended to the file directly, since NEntry refuses such a name, as the first row shows.
    std::string g = korv::test::ReadFileBytes(Group());
    g += "[0009]\r\nCount=1\r\nEntry0=,260,x,../../outside.dat,0,,0,,1\r\n";
    WriteFileBytes(Group(), g);
  }
  // Taken once, after the link and net 0009 are in place. All rows are compared with this same
  // state, so a change made by one row shows up at once.
  const Tree before = Snapshot(Install());
  struct Row {
    const char* what;
    std::string request;
  };
  // Each row has one thing wrong. Some examples: the fourth names a file of net 0001 in a request
  // for net 0002; "line break in an entry" tries to slip a second Count into the quoted text;
  // 20260230 would be 30 February. In the two rows on net 0009 the request itself is in order, but
  // carrying it out would mean dropping the file that the stored entry names.
  const Row rows[] = {
      {"dot-dot detail", NEntry("001", "0002", false, {",260,d,../../outside.dat,0,,0,,0"})},
      {"slash detail", NEntry("001", "0002", false, {",260,d,DESKTOP_0002_000000001.001/x,0,,0,,0"})},
      {"linked detail", NEntry("001", "0002", false, {",260,d,DESKTOP_0002_000000001.001,0,,0,,1"})},
      {"other net's file", NEntry("001", "0002", false, {",262,m,MAILGRP_0001_000000001.001,0,,0,,1"})},
      {"kind 999", NEntry("001", "0002", false, {"x,999"})},
      {"kind 263", NEntry("001", "0002", false, {",263,t,,0,,0,,0"})},
      {"control character", Request("NEntry", {"[Net]", "NetID=0002", "NetGrpID=001", "Voice=a\x1b[1m",
                                               "Count=1", "Entry0=demo,2"})},
      {"line break in an entry", Request("NEntry", {"[Net]", "NetID=0002", "NetGrpID=001", "Count=1",
                                                    "Entry0=\"de\r\nCount=0\r\nmo\",2"})},
      {"net id outside", NEntry("001", "../0", false, {"demo,2"})},
      {"group id outside", NEntry("../", "0002", false, {"demo,2"})},
      {"re-notify range", Request("NEntry", {"[Net]", "NetID=0002", "NetGrpID=001", "ReNotify=99", "Count=0"})},
      {"port range", NEntry("001", "0002", false, {",257,l,1,0,COM999,0,,0,,0,,0,,0,60,,0,0,0"})},
      {"command without words", NEntry("001", "0002", false, {",256,c,\"   \",0"})},
      {"no real date", NEntry("001", "0002", false, {",257,l,1,0,COM1,0,,0,,0,9999_P.001,0,,0,60,,0,0,0"},
                              {"[Calender_9999_P.001]", "WeekDay=0,0,0,0,0,0,0", "20260230=1"})},
      {"stored name outside", NEntry("001", "0009", false, {"demo,2"})},
      {"NDel of the stored name outside", Request("NDel", {"NetId=0009", "NetGrpId=001"})},
      {"NDel path id", Request("NDel", {"NetId=../../x", "NetGrpId=001"})},
      {"NCList path", Request("NCList", {"NetId=001_/../"})},
      {"NCMList path", Request("NCMList", {"NetId=0001_P/../../outside.dat"})},
      {"NCopy into a path", Request("NCopy", {"OrgNetId=0001", "OrgNetGrpId=001", "NewNetId=0001",
                                              "NewNetGrpId=/.."})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    WebRun run = Run(r.request);
    EXPECT_EQ(run.exitCode, 255) << ::testing::PrintToString(run.logLines);
    EXPECT_TRUE(run.NothingButARefusal()) << run.ReplyBody();
    EXPECT_EQ(Snapshot(Install()), before);
    EXPECT_EQ(korv::test::ReadFileBytes(outside), "keep");
  }
}

// With debug on a failed request stays on disk, so the password in it must be masked there and
// must not reach the log either.
TEST_F(Wcnet, KeptRequestHasNoClearPassword) {
  Demo();
  korv::test::SetWebDebug(true);
  // Fails (kind 999 after the lamp), so the request stays for inspection.
  WebRun run = Run(NEntry("001", "0002", false,
                          {",257,l,1,0,COM1,0,,0,top-secret,0,,0,,0,60,,0,0,0", "x,999"}));
  EXPECT_EQ(run.exitCode, 255);
  ASSERT_TRUE(fs::exists(run.requestPath));
  const std::string kept = Text(run.requestPath);
  EXPECT_EQ(kept.find("top-secret"), std::string::npos);
  EXPECT_NE(kept.find("********"), std::string::npos);
  for (const auto& l : run.logLines) EXPECT_EQ(l.find("top-secret"), std::string::npos);
  // The kept request may be read and written by its owner only, like the backup in FrameRows.
  EXPECT_EQ(fs::status(run.requestPath).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// ---- NDel and NCopy ----

TEST_F(Wcnet, NDelAndNCopy) {
  Demo();
  // The lamp names 9999_P.001 twice, once for its calendar and once for its schedule; the two
  // sections sent along give the contents.
  WebRun run = Run(NEntry("001", "0002", true,
                          {",257,l,1,0,COM2,0,,0,pw,1,9999_P.001,1,9999_P.001,0,60,,0,0,0", ",260,d,,0,,0,,0",
                           ",262,m,,0,,0,,0"},
                          {"[Calender_9999_P.001]", "WeekDay=0,1,0,0,0,0,0", "[Schedule_9999_P.001]",
                           "0=1,1,1,1,1,1,1,1,1,1,1,1,1"}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  TKorvRegDat::Reset();
  // Loaded before the deletion: its items still supply the old file names when those files are
  // checked after NDel.
  TKorvNet src("001");
  src.Load(Group().string(), "0002");
  const Tree stored = Snapshot(Install());

  // Copy within the group: new names, the same contents, the source untouched.
  run = Run(Request("NCopy", {"OrgNetId=0002", "OrgNetGrpId=001", "NewNetId=0005", "NewNetGrpId=001"}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_EQ(run.logLines.back(), "連絡網のコピーが完了しました。：コピー元[001/0002] コピー先[001/0005]");
  // The group file is left out because it gains section 0005. Only files that existed before the
  // copy are compared, so the copy's new files do not disturb this.
  for (const auto& [p, bytes] : stored)
    if (p != Group().string()) {
      EXPECT_EQ(korv::test::ReadFileBytes(p), bytes) << p;
    }
  // The snapshot holds raw CP932 bytes and has to be decoded before the sections can be compared.
  EXPECT_EQ(Section(Text(Group()), "0002"), Section(korv::codec::TextFromCp932(stored.at(Group().string())), "0002"));
  TKorvRegDat::Reset();
  TKorvNet copy("001");
  copy.Load(Group().string(), "0005");
  ASSERT_EQ(copy.Count(), 3);
  auto* l1 = dynamic_cast<TKorvNetItemPLanp*>(src.Get(0));
  auto* l2 = dynamic_cast<TKorvNetItemPLanp*>(copy.Get(0));
  ASSERT_TRUE(l1 && l2 && l2->Calender && l2->Schedule);
  // The copy must have its own calendar file: with a shared one, deleting net 0002 below would
  // take the calendar away from 0005.
  EXPECT_NE(l1->CalenderFile, l2->CalenderFile);
  EXPECT_EQ(l2->CalenderFile.rfind("0005_P", 0), 0u);
  // The second place in WeekDay=0,1,0,0,0,0,0, which shows that the content was copied along with
  // the new name.
  EXPECT_TRUE(l2->Calender->WeekDayOff[1]);
  // The enciphered text is the same in both nets, so the copy deciphers to the same password.
  EXPECT_EQ(l2->Password, l1->Password);
  auto* d2 = dynamic_cast<TKorvNetItemDesktop*>(copy.Get(1));
  ASSERT_TRUE(d2);
  EXPECT_EQ(d2->DetailFile.rfind("DESKTOP_0005_", 0), 0u);
  const std::string reply = korv::codec::TextFromCp932(run.Reply());
  EXPECT_NE(reply.find("[0002]"), std::string::npos);
  EXPECT_NE(reply.find("[0005]"), std::string::npos);

  // NDel takes the net and its files; the copy keeps its own.
  run = Run(Request("NDel", {"NetId=0002", "NetGrpId=001"}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_TRUE(run.Logged("連絡網を削除します。：連絡網グループ[001] 連絡網[0002]"));
  EXPECT_EQ(run.logLines.back(), "連絡網の削除が完了しました。：連絡網グループ[001] 連絡網[0002]");
  EXPECT_TRUE(Section(Text(Group()), "0002").empty());
  EXPECT_FALSE(fs::exists(Install() / "lib/calender" / l1->CalenderFile));
  EXPECT_FALSE(fs::exists(Install() / "lib/schedule" / l1->ScheduleFile));
  EXPECT_FALSE(fs::exists(Install() / "lib/group" / dynamic_cast<TKorvNetItemDesktop*>(src.Get(1))->DetailFile));
  EXPECT_TRUE(fs::exists(Install() / "lib/calender" / l2->CalenderFile));
  EXPECT_TRUE(fs::exists(Install() / "lib/group" / d2->DetailFile));
  // NDel of a net that is not there, NCopy from one: refused by name,
  // nothing written, no reply.
  const Tree now = Snapshot(Install());
  run = Run(Request("NDel", {"NetId=0777", "NetGrpId=001"}));
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_TRUE(run.Logged("連絡網グループ[001]の連絡網[0777]は登録されていません"));
  EXPECT_TRUE(run.replies.empty());
  EXPECT_EQ(Snapshot(Install()), now);
  run = Run(Request("NCopy", {"OrgNetId=0777", "OrgNetGrpId=001", "NewNetId=0006", "NewNetGrpId=001"}));
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_TRUE(run.Logged("コピー元の連絡網グループ[001]の連絡網[0777]は登録されていません"));
  EXPECT_TRUE(run.replies.empty());
  EXPECT_EQ(Snapshot(Install()), now);
  // Parameters missing.
  run = Run(Request("NDel", {"NetId=0005"}));
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_TRUE(run.Logged("パラメタが指定されていません"));
}

// ---- calendar and schedule lookups ----

TEST_F(Wcnet, CalendarAndScheduleLookups) {
  Demo();
  const fs::path cal = Install() / "lib/calender", sch = Install() / "lib/schedule";
  // Builds a calendar with a single day off. The digits stand at even positions with commas
  // between them, so weekday 2 changes index 4 and gives 0,0,1,0,0,0,0. Every file below gets
  // another weekday, and the reply thus tells which file was read.
  auto calendar = [](int weekday) {
    std::string w = "0,0,0,0,0,0,0";
    w[weekday * 2] = '1';
    return "[WeekDay]\r\nWeekDay=" + w + "\r\n[Days]\r\n";
  };
  ASSERT_TRUE(korv::test::OwnCommonCalendar(Install(), calendar(0), "lib"));
  WriteFileBytes(cal / "calgrp.001", calendar(1));  // written lower case, looked up as "Calgrp."
  WriteFileBytes(cal / "0003.001", calendar(2));
  WriteFileBytes(cal / "0003_P000000001.001", calendar(3));
  struct Row {
    std::string code, id;
    int exit;
    const char* weekDay;  // the reply's WeekDay, or the log line of a failure
  };
  // The search goes from the specific to the general. 001_0003 finds 0003.001 (day 2); 001_0000
  // has no file of its own here and gets the group's calgrp.001 (day 1); 002_0003 finds neither
  // and ends at the common calendar (day 0). For NCMList, 0003_p000000009.001 does not exist and
  // falls back to 0003.001, while 9999 has no net calendar and goes on to the group's.
  const Row rows[] = {
      {"NCList", "001_0003", 0, "0,0,1,0,0,0,0"},
      {"NCList", "001_0000", 0, "0,1,0,0,0,0,0"},
      {"NCList", "002_0003", 0, "1,0,0,0,0,0,0"},
      {"NCList", "001_00030", 255, "パラメタが誤っています。パラメタ[001_00030]"},
      {"NCList", "001-0003", 255, "パラメタが誤っています。パラメタ[001-0003]"},
      {"NCMList", "0003_P000000001.001", 0, "0,0,0,1,0,0,0"},
      {"NCMList", "0003_p000000009.001", 0, "0,0,1,0,0,0,0"},
      {"NCMList", "9999_P000000001.001", 0, "0,1,0,0,0,0,0"},
      {"NCMList", "0003_D000000001.001", 255, "パラメタが誤っています。パラメタ[0003_D000000001.001]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code + " " + r.id);
    WebRun run = Run(Request(r.code, {"NetId=" + r.id}));
    EXPECT_EQ(run.exitCode, r.exit) << ::testing::PrintToString(run.logLines);
    if (r.exit == 0) {
      // The reply's section is named after the requested id, even when a fallback file supplied
      // the calendar.
      const auto sec = Section(korv::codec::TextFromCp932(run.Reply()), r.id);
      ASSERT_FALSE(sec.empty());
      EXPECT_EQ(sec.back(), std::string("WeekDay=") + r.weekDay);
      EXPECT_EQ(run.logLines.back(), "連絡網カレンダー情報の収集が完了しました");
    } else {
      // In the failing rows this field holds the expected log line instead of a list of days.
      EXPECT_TRUE(run.Logged(r.weekDay));
    }
  }
  // Nothing to fall back on: the default's full path in the message.
  ASSERT_TRUE(korv::test::RemoveDefaultFile(Install(), "lib/calender/calgrp.000"));
  // The same id was answered by the common calendar in the table above; with that file removed
  // nothing is left for it.
  WebRun run = Run(Request("NCList", {"NetId=002_0003"}));
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_TRUE(run.Logged("カレンダーファイル：" + (cal / "calgrp.000").string() + " が見つかりません"));

  // Schedules: 48 rows of 13 cells.
  ASSERT_TRUE(korv::test::OwnCommonSchedule(
      Install(), "[ScheduleWeekDay]\r\n5=1,0,0,0,0,0,0,0,0,0,0,0,1\r\n[ScheduleHoliDay]\r\n", "lib"));
  run = Run(Request("NSList", {"NetId=001_0001"}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  const auto sec = Section(korv::codec::TextFromCp932(run.Reply()), "001_0001");
  // The section line and one line for each of the 48 rows, including those that the stored
  // schedule does not mention.
  ASSERT_EQ(sec.size(), 49u);
  // Row 0 comes last and was not in the file, so its thirteen cells are filled with zeros.
  EXPECT_EQ(sec.back(), "0=0,0,0,0,0,0,0,0,0,0,0,0,0");
  EXPECT_NE(std::find(sec.begin(), sec.end(), "5=1,0,0,0,0,0,0,0,0,0,0,0,1"), sec.end());
  EXPECT_EQ(run.logLines.back(), "連絡網スケジュール情報の収集が完了しました");
  // This test wrote no schedule file of that name, so the request has to succeed without one.
  run = Run(Request("NSMList", {"NetId=0001_W000000001.001"}));
  EXPECT_EQ(run.exitCode, 0);
}

}  // namespace
