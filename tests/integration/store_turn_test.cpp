// Two writers of one record at once, on an installation korvinit made: the
// web-console programs started as the agent service starts them (each
// request its own process), the import libraries through their drivers,
// the settings windows as real programs. Every writer changes a field of
// its own in each of 20 rounds, the two started together: afterwards both
// changes are there, or the writer that did not store was refused by name.
// Beside an open window the writers of its record are refused, naming the
// window, and store again once it is closed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "envdata/agent.h"
#include "envdata/option.h"
#include "imexdrivers.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"
#include "korvkeys.h"
#include "korvuser.h"
#include "MailMonDat.h"
#include "NetMonDat.h"
#include "RelayMonDat.h"
#include "netdat.h"
#include "speechdata/talk.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

// Source literals here are UTF-8 while request files, settings files and logs are CP932. Text read
// from a file passes through U8 before it is searched or edited, and edited text passes through
// Cp932 before it is written back.
std::string U8(const std::string& cp932) { return korv::codec::TextFromCp932(cp932); }
std::string Cp932(const std::string& utf8) { return korv::codec::TextToCp932(utf8); }

// One program run: its argument vector, and the request file it is given.
struct Job {
  // An empty requestPath marks a run of an import driver. Together then writes no request file,
  // and Stored judges the run by the printed result and not by the exit code alone.
  std::vector<std::string> argv;
  std::string requestPath, requestBytes;
};

// The code stays -1 when the process could not be started, so Stored answers false for such a run.
// The text mixes standard output and standard error, as both go to one file.
struct Ended {
  int code = -1;
  std::string out;
};

class StoreTurn : public korv::test::KorvTest {
 public:
  // A failed ASSERT here leaves SetUp early. GoogleTest then skips the test body but still calls
  // TearDown, so TearDown must not rely on scratch_ or admin_ being filled.
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    scratch_ = Install().parent_path() / "scratch";
    fs::create_directories(scratch_);
    TKorvRegDat::Reset();
    admin_ = ReadAdminUserName();
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }

  // The installed copy of a program wins; the freshly built one is the fallback when the
  // installation has none under that name.
  std::string Program(const std::string& name) const {
    const fs::path installed = Install() / "program" / name;
    return (fs::exists(installed) ? installed : korv::test::BuiltProgram(name)).string();
  }
  // Builds a request without running it: the bytes stay in the Job until Together writes them. The
  // counter gives each job its own file, req1.txt, then req2.txt, so two jobs built for the same
  // round can never share one.
  Job Web(const std::string& program, const std::string& code, const std::vector<std::string>& body) {
    Job j;
    j.requestPath = (Install() / "temp" / ("req" + std::to_string(++requests_) + ".txt")).string();
    j.requestBytes = korv::test::WebRequestText(
        {"Subject: _%Korvane_WEBCONSOLE_Message", "From: console@example.test", "_%Korvane_WEBCONSOLE_REQUEST: " + code},
        body);
    j.argv = {Program(program), j.requestPath};
    return j;
  }
  // The argument vector is the driver, the library it loads, then the command and its arguments.
  // requestPath stays empty, which is how Stored knows a driver run from a web-console run.
  Job Setimex(const std::vector<std::string>& args) {
    Job j;
    j.argv = {SETIMEXDRV, SETIMEX_SO};
    j.argv.insert(j.argv.end(), args.begin(), args.end());
    return j;
  }
  // Same shape as Setimex, but the two libraries report success differently: this one prints
  // result 0, setimex prints result 1. Stored and the direct checks in the tests depend on that
  // difference.
  Job Dataimex(const std::vector<std::string>& args) {
    Job j;
    j.argv = {DATAIMEXDRV, DATAIMEX_SO};
    j.argv.insert(j.argv.end(), args.begin(), args.end());
    return j;
  }

  // Starts every job at once and waits for all of them.
  std::vector<Ended> Together(const std::vector<Job>& jobs) {
    // Two separate loops are what make the jobs overlap: the first starts them all without
    // waiting, the second collects them. Waiting inside the first loop would run them one after
    // the other and the pair test would no longer test anything at once.
    std::vector<std::unique_ptr<korv::Process>> running;
    std::vector<fs::path> outs;
    for (size_t i = 0; i < jobs.size(); ++i) {
      // The request file must be complete before the spawn, because the program receives its path
      // as an argument and may open it straight away.
      if (!jobs[i].requestPath.empty()) korv::test::WriteFileBytes(jobs[i].requestPath, jobs[i].requestBytes);
      // Output files are named by position, so the next call uses job0.out again. That works
      // because the text is read into Ended before this call returns.
      outs.push_back(scratch_ / ("job" + std::to_string(i) + ".out"));
      korv::SpawnOptions o;
      o.stdoutSpec = korv::StdioSpec::ToFile(outs.back());
      o.stderrSpec = korv::StdioSpec::ToFile(outs.back(), true);
      running.push_back(korv::Process::Spawn(jobs[i].argv, o));
    }
    std::vector<Ended> ended(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
      // A job that did not start keeps its default Ended, with code -1 and empty text, and the
      // remaining jobs are still waited for.
      if (!running[i]) continue;
      ended[i].code = korv::test::EndCode(*running[i], 120000);
      ended[i].out = ReadFileBytes(outs[i]);
    }
    return ended;
  }
  Ended Alone(const Job& job) { return Together({job})[0]; }

  // Whether a run stored: a web-console program ends 0, a driver prints result.
  static bool Stored(const Job& j, const Ended& e) {
    // For a web-console program the exit code decides alone; what it printed is not looked at.
    if (!j.requestPath.empty()) return e.code == 0;
    const std::string r = imexdrivers::Field(e.out, "result");
    // With exit code 0, a printed result of 1 counts as stored for setimex and as not stored for
    // dataimex; for 0 it is the other way round. A missing result field gives neither digit and
    // counts as not stored.
    return e.code == 0 && (r == "1" || r == "0") && (j.argv[0] == SETIMEXDRV ? r == "1" : r == "0");
  }

  // The web console's debug log, as text, from a size on.
  std::string DebugLogFrom(size_t from) const {
    // The offset counts CP932 bytes, so the cut comes before the conversion to UTF-8. substr
    // throws when the offset lies past the end, so the log must not have shrunk since DebugLogSize
    // was called.
    return U8(ReadFileBytes(korv::test::WebDebugLog(Install())).substr(from));
  }
  // Taken just before a run, this marks where that run's own log lines begin, so messages of
  // earlier runs cannot satisfy a search.
  size_t DebugLogSize() const { return ReadFileBytes(korv::test::WebDebugLog(Install())).size(); }

  std::string GroupFile() const { return (Install() / "lib/group/group.001").string(); }
  // Loads net 0001 of group 001 into a new object on every call. The writers are other processes,
  // so a check has to read the file again and must not reuse an object from an earlier round.
  std::unique_ptr<TKorvNet> Net() {
    TKorvRegDat::Reset();
    auto n = std::make_unique<TKorvNet>("001");
    n->Load(GroupFile(), "0001");
    return n;
  }
  // Read is given just the library file, so the name has to be set on the object beforehand to say
  // which user is wanted.
  std::unique_ptr<TKorvNetUser> StoredUser(const std::string& name) {
    TKorvRegDat::Reset();
    TKorvMemIniFile lib((Install() / "lib/group/userlib.dat").string());
    auto u = std::make_unique<TKorvNetUser>();
    u->Name = name;
    u->Read(lib);
    return u;
  }
  // The turn on the mail monitor record is a local, so it spans the load and ends when the
  // function returns. A key of 0001 names the file MAL0001.dat.
  static std::unique_ptr<TKorvMailMonItem> MailAccount(const std::string& key) {
    TKorvRegDat::Reset();
    TKorvStoreTurn turn(kMailMonRecord);
    auto a = std::make_unique<TKorvMailMonItem>();
    a->LoadFromFile(KorvJoinPath(TKorvRegDat::GetMailChkDir(), "MAL" + key + ".dat"));
    return a;
  }
  // An input unit is known to the tests by its address and not by a file name, so the object first
  // looks up the file for the address and then loads it. The turn covers both steps, which keeps
  // the answer and the content together.
  static std::unique_ptr<TKorvRelayMonItem> InputUnit(const std::string& address) {
    TKorvRegDat::Reset();
    TKorvStoreTurn turn(kRelayMonRecord);
    auto u = std::make_unique<TKorvRelayMonItem>(1, false, 0, KorvInputChkDir());
    u->LoadFromFile(u->FindFileOfAddress(address));
    return u;
  }
  // Opens the wcuser requests with the administrator's name that SetUp read from the installation.
  // Callers append the [Common] section with the user's keys after it.
  std::vector<std::string> AdminSection() const { return {"[$Korvane_Admin_User]", "UserName=" + admin_}; }
  // An exported file's text with the matches of re replaced, written (CP932)
  // into the scratch folder under name.
  fs::path Replaced(const std::string& text, const std::regex& re, const std::string& with, const std::string& name) {
    // regex_replace returns the text unchanged when nothing matches. The import would then carry
    // the old value and the round would look like a lost change, so the missing match is reported
    // here as the real cause.
    EXPECT_TRUE(std::regex_search(text, re)) << "nothing to replace in\n" << text;
    const std::string changed = std::regex_replace(text, re, with);
    const fs::path file = scratch_ / name;
    korv::test::WriteFileBytes(file, Cp932(changed));
    return file;
  }
  // wcuser UEntry setting the user's pager message to 呼出<round>.
  Job PagerMessage(const std::string& user, int round) {
    // Sends one key beside the user's name, so whatever else changes in the record during the
    // round comes from the other writer of the pair.
    auto body = AdminSection();
    body.insert(body.end(), {"[Common]", "UserName=" + user, "PokebellMessage=呼出" + std::to_string(round)});
    return Web("wcuser", "UEntry", body);
  }

  // Lies beside the installation and not inside it, so exported files and captured output do not
  // mix with the files under test.
  fs::path scratch_;
  std::string admin_;
  // Counts on through the whole test and is not reset between rounds or pairs, which keeps request
  // file names unique.
  int requests_ = 0;
};

// One pair of writers of one record.
struct Pair {
  std::string name;
  // May be null when the record already exists in a new installation. Otherwise it runs once
  // before the 20 rounds, creating the record or exporting the text that the writers edit.
  std::function<void(StoreTurn&)> setUp;
  // These build the jobs and do not run them. The value sent must follow from the round number,
  // since the matching kept function works it out again from the same number.
  std::function<Job(StoreTurn&, int round)> first, second;
  // What the record holds of each writer's change of that round.
  std::function<bool(StoreTurn&, int round)> firstKept, secondKept;
};

TEST_F(StoreTurn, TwoWritersOfOneRecordAtOnceLoseNothing) {
  const fs::path usersText = scratch_ / "users.txt";
  const fs::path netsJson = scratch_ / "nets.json";
  // The lambdas below capture these by reference. They are still empty when the table is built and
  // are filled by a pair's setUp, so a writer that uses one needs that setUp to have run first.
  std::string usersTemplate, jsonTemplate, netsTemplate, csvTemplate, mailKey;
  // Addresses net 0001 of group 001 and appends the caller's keys to the [Net] section. Each
  // writer passes just the key it changes, so a value it never mentions must survive its store.
  auto netRequest = [](std::vector<std::string> keys) {
    std::vector<std::string> body = {"[Net]", "NewEntry=0", "NetID=0001", "NetGrpID=001"};
    body.insert(body.end(), keys.begin(), keys.end());
    return body;
  };
  const std::vector<Pair> pairs = {
      {"wcenv SysEnvSet: the first mail server's port and the administrator notice cycle", nullptr,
       [](StoreTurn& t, int i) {
         // The server, sender and address are the same in every round; the port alone moves, from
         // 2000 in round 0 to 2019 in round 19.
         return t.Web("wcenv", "SysEnvSet",
                      {"[E-Mail]", "SMTPServer=127.0.0.1", "From=Korvane", "Address=korvane@localhost",
                       "SMTPPort=" + std::to_string(2000 + i)});
       },
       [](StoreTurn& t, int i) { return t.Web("wcenv", "SysEnvSet", {"[Common]", "NotifyAdminCycle=" + std::to_string(10 + i)}); },
       [](StoreTurn&, int i) {
         // The check takes the record's turn before loading the options, and holds it until the
         // lambda returns.
         TKorvRegDat::Reset();
         TKorvStoreTurn turn(kEnvRecord);
         TKorvOption o;
         o.Load();
         // The count is tested first, so an empty server list makes the check false without asking
         // for element 0.
         return o.MailSrvDat->Count() > 0 && o.MailSrvDat->Get(0)->SMTPPort == 2000 + i;
       },
       [](StoreTurn&, int i) {
         TKorvRegDat::Reset();
         TKorvStoreTurn turn(kEnvRecord);
         TKorvOption o;
         o.Load();
         return o.NotifyAdminCycle == 10 + i;
       }},
      {"wcnet NEntry: the net's comment and its repeat count", nullptr,
       [&](StoreTurn& t, int i) { return t.Web("wcnet", "NEntry", netRequest({"Comment=コメント" + std::to_string(i)})); },
       [&](StoreTurn& t, int i) { return t.Web("wcnet", "NEntry", netRequest({"ReNotify=" + std::to_string(1 + i % 30)})); },
       [](StoreTurn& t, int i) { return t.Net()->Comment == "コメント" + std::to_string(i); },
       [](StoreTurn& t, int i) { return t.Net()->ReNotify == 1 + i % 30; }},
      {"wcnetgroup GEntry: the group's title and its calendar reference", nullptr,
       [](StoreTurn& t, int i) {
         return t.Web("wcnetgroup", "GEntry", {"NetGrpId=001", "[Settings]", "Title=題" + std::to_string(i)});
       },
       [](StoreTurn& t, int i) {
         return t.Web("wcnetgroup", "GEntry", {"NetGrpId=001", "[Settings]", "CalenderRef=" + std::to_string(100 + i)});
       },
       [](StoreTurn&, int i) {
         TKorvRegDat::Reset();
         TKorvGroup g("001");
         g.LoadSettings(TKorvRegDat::GetGroupDir());
         return g.Title == "題" + std::to_string(i);
       },
       [](StoreTurn&, int i) {
         TKorvRegDat::Reset();
         TKorvGroup g("001");
         g.LoadSettings(TKorvRegDat::GetGroupDir());
         // The reference is held as text, so the expected number is turned into a string: round 5
         // expects "105".
         return g.CalenderRef == std::to_string(100 + i);
       }},
      {"wcnetmon NMPropertySet: the monitor's interval and its time-out", nullptr,
       [](StoreTurn& t, int i) {
         return t.Web("wcnetmon", "NMPropertySet", {"[SYSTEM]", "NetMonIvalTime=" + std::to_string(100 + i)});
       },
       [](StoreTurn& t, int i) {
         // Starts at 1 so that a time-out of zero is never sent; over 20 rounds the values run
         // from 1 to 20.
         return t.Web("wcnetmon", "NMPropertySet", {"[SYSTEM]", "NetMonTimeOut=" + std::to_string(1 + i % 59)});
       },
       [](StoreTurn&, int i) {
         TKorvRegDat::Reset();
         TKorvNMonGroupList l(TKorvRegDat::GetNetMonDir());
         l.LoadSettings();
         return l.NetMonIvalTime == 100 + i;
       },
       [](StoreTurn&, int i) {
         TKorvRegDat::Reset();
         TKorvNMonGroupList l(TKorvRegDat::GetNetMonDir());
         l.LoadSettings();
         return l.NetMonTimeOut == 1 + i % 59;
       }},
      {"wcspeech SpeechSet: the tone and the volume", nullptr,
       [](StoreTurn& t, int i) { return t.Web("wcspeech", "SpeechSet", {"[Zoradozerez]", "Tone=" + std::to_string(i % 8)}); },
       [](StoreTurn& t, int i) {
         // The offset of 3 keeps the volume different from the tone in every round: round 5 sends
         // tone 5 and volume 0. A value stored under the wrong key would therefore be noticed.
         return t.Web("wcspeech", "SpeechSet", {"[Zoradozerez]", "Volume=" + std::to_string((i + 3) % 8)});
       },
       [](StoreTurn&, int i) {
         TKorvTalk talk("");
         talk.Load();
         return talk.Tone == i % 8;
       },
       [](StoreTurn&, int i) {
         TKorvTalk talk("");
         talk.Load();
         return talk.Volume == (i + 3) % 8;
       }},
      {"wcagent AgentSet: the retry count and the own number", nullptr,
       [](StoreTurn& t, int i) { return t.Web("wcagent", "AgentSet", {"[Common]", "SendErrorRetryNum=" + std::to_string(i % 10)}); },
       [](StoreTurn& t, int i) { return t.Web("wcagent", "AgentSet", {"[Own]", "Number=03" + std::to_string(1000 + i)}); },
       [](StoreTurn&, int i) {
         TKorvRegDat::Reset();
         TKorvAgent a;
         a.Load();
         return a.SendErrorRetryNum == i % 10;
       },
       [](StoreTurn&, int i) {
         TKorvRegDat::Reset();
         TKorvAgent a;
         a.Load();
         return a.OwnNumber == "03" + std::to_string(1000 + i);
       }},
      {"wcuser UEntry: a user's comment and second mail address",
       [](StoreTurn& t) {
         // The user is created before the rounds, so both writers edit an existing user and
         // neither round 0 job has to add one.
         auto body = t.AdminSection();
         body.insert(body.end(), {"[Common]", "UserName=u1", "MailAddress1=u1@example.test"});
         ASSERT_EQ(t.Alone(t.Web("wcuser", "UEntry", body)).code, 0);
       },
       [](StoreTurn& t, int i) {
         auto body = t.AdminSection();
         body.insert(body.end(), {"[Common]", "UserName=u1", "Comment=備考" + std::to_string(i)});
         return t.Web("wcuser", "UEntry", body);
       },
       [](StoreTurn& t, int i) {
         auto body = t.AdminSection();
         body.insert(body.end(), {"[Common]", "UserName=u1", "MailAddress2=m" + std::to_string(i) + "@example.test"});
         return t.Web("wcuser", "UEntry", body);
       },
       [](StoreTurn& t, int i) { return t.StoredUser("u1")->Comment == "備考" + std::to_string(i); },
       [](StoreTurn& t, int i) { return t.StoredUser("u1")->MailAddress[1] == "m" + std::to_string(i) + "@example.test"; }},
      {"setimex's user import beside wcuser UEntry: the comment and the pager message",
       [&](StoreTurn& t) {
         // Creates the user, exports it once and keeps the text. Each round edits this same
         // template, so the other columns of the imported line stay as they were at the export.
         auto body = t.AdminSection();
         body.insert(body.end(), {"[Common]", "UserName=u2", "MailAddress1=u2@example.test"});
         ASSERT_EQ(t.Alone(t.Web("wcuser", "UEntry", body)).code, 0);
         const Ended e = t.Alone(t.Setimex({"export-users", "u2", usersText.string(), "0", "1"}));
         ASSERT_EQ(imexdrivers::Field(e.out, "result"), "1") << e.out;
         usersTemplate = U8(ReadFileBytes(usersText));
         // The writer's pattern looks for exactly this start of line. Checking it here stops the
         // pair at once if the export names the user in another way.
         ASSERT_NE(usersTemplate.find("userdef,u2,"), std::string::npos) << usersTemplate;
       },
       [&](StoreTurn& t, int i) {
         // The exported line with the comment column replaced.
         const fs::path file = t.Replaced(usersTemplate, std::regex(R"(userdef,u2,[^,\r\n]*,)"),
                                          "userdef,u2,取込" + std::to_string(i) + ",", "users" + std::to_string(i) + ".txt");
         return t.Setimex({"import-users", file.string(), "1", "u2"});
       },
       [](StoreTurn& t, int i) { return t.PagerMessage("u2", i); },
       [](StoreTurn& t, int i) { return t.StoredUser("u2")->Comment == "取込" + std::to_string(i); },
       [](StoreTurn& t, int i) { return t.StoredUser("u2")->PokebellMessage == "呼出" + std::to_string(i); }},
      {"dataimex's net import beside wcnet NEntry: the comment and the repeat count",
       [&](StoreTurn& t) {
         const Ended e = t.Alone(t.Dataimex({"export-json", netsJson.string(), "001"}));
         ASSERT_EQ(imexdrivers::Field(e.out, "result"), "0") << e.out;
         jsonTemplate = U8(ReadFileBytes(netsJson));
       },
       [&](StoreTurn& t, int i) {
         // Net 0001's comment replaced and its repeat count left out: an
         // import keeps what a net's object leaves out.
         std::string text = std::regex_replace(jsonTemplate, std::regex(R"(\r?\n\s*"TryCount":\s*\d+,)"), "");
         // The ID has to stand directly before the comment, and the comma after the 1 keeps an ID
         // such as 10 or 11 from matching. In the replacement, $1 puts back the part up to the
         // opening quote, and the character after it must not be a digit, or it would be read as
         // part of the group number.
         text = std::regex_replace(text, std::regex(R"(("ID":\s*1,\s*"Comment":\s*")[^"]*")"),
                                   "$1取込" + std::to_string(i) + "\"");
         // A pattern without a match leaves the text as it was, so the new comment is looked for
         // before the file is used. The search is done on the UTF-8 text, before conversion.
         EXPECT_NE(text.find("取込" + std::to_string(i)), std::string::npos) << "the file names net 0001's comment";
         const fs::path file = t.scratch_ / ("nets" + std::to_string(i) + ".json");
         korv::test::WriteFileBytes(file, Cp932(text));
         return t.Dataimex({"import-json", file.string(), "1", "001"});
       },
       [&](StoreTurn& t, int i) { return t.Web("wcnet", "NEntry", netRequest({"ReNotify=" + std::to_string(1 + i % 30)})); },
       [](StoreTurn& t, int i) { return t.Net()->Comment == "取込" + std::to_string(i); },
       [](StoreTurn& t, int i) { return t.Net()->ReNotify == 1 + i % 30; }},
      {"dataimex's user CSV import beside wcuser UEntry: the comment and the pager message",
       [&](StoreTurn& t) {
         auto body = t.AdminSection();
         body.insert(body.end(), {"[Common]", "UserName=u4", "MailAddress1=u4@example.test"});
         ASSERT_EQ(t.Alone(t.Web("wcuser", "UEntry", body)).code, 0);
         const fs::path file = t.scratch_ / "users.csv";
         const Ended e = t.Alone(t.Dataimex({"export-users-csv", file.string(), "u4"}));
         ASSERT_EQ(imexdrivers::Field(e.out, "result"), "0") << e.out;
         // The writer's pattern finds the row by a line break followed by u4, so the row must not
         // be the first line of the file. It keeps the name and the next column through $1 and
         // replaces the column after them.
         csvTemplate = U8(ReadFileBytes(file));
       },
       [&](StoreTurn& t, int i) {
         // The user's row with the comment column replaced.
         const fs::path file = t.Replaced(csvTemplate, std::regex(R"((\nu4,[^,\r\n]*,)[^,\r\n]*,)"),
                                          "$1取込" + std::to_string(i) + ",", "users" + std::to_string(i) + ".csv");
         return t.Dataimex({"import-users-csv", file.string(), "1", "u4"});
       },
       [](StoreTurn& t, int i) { return t.PagerMessage("u4", i); },
       [](StoreTurn& t, int i) { return t.StoredUser("u4")->Comment == "取込" + std::to_string(i); },
       [](StoreTurn& t, int i) { return t.StoredUser("u4")->PokebellMessage == "呼出" + std::to_string(i); }},
      {"setimex's net import beside wcnet NEntry: the comment and the desktop text",
       [&](StoreTurn& t) {
         const fs::path file = t.scratch_ / "nets.txt";
         const Ended e = t.Alone(t.Setimex({"export-nets", "001", "0001", file.string(), "0", "1"}));
         ASSERT_EQ(imexdrivers::Field(e.out, "result"), "1") << e.out;
         // The later pattern expects the group and net numbers with a leading apostrophe, as in
         // '001,'0001, and replaces the field after them up to the next comma.
         netsTemplate = U8(ReadFileBytes(file));
       },
       [&](StoreTurn& t, int i) {
         // The exported line with the comment column replaced.
         const fs::path file = t.Replaced(netsTemplate, std::regex(R"(netdef,'001,'0001,[^,\r\n]*,)"),
                                          "netdef,'001,'0001,取込" + std::to_string(i) + ",", "nets" + std::to_string(i) + ".txt");
         return t.Setimex({"import-nets", file.string(), "1", "001", "0001"});
       },
       [&](StoreTurn& t, int i) {
         // The desktop text has no column in the settings text file, so this pair also shows that
         // an import leaves alone what its file cannot carry.
         return t.Web("wcnet", "NEntry", netRequest({"NewDesktopMsgText=机" + std::to_string(i)}));
       },
       [](StoreTurn& t, int i) { return t.Net()->Comment == "取込" + std::to_string(i); },
       [](StoreTurn& t, int i) { return t.Net()->NewDesktopMsgText == "机" + std::to_string(i); }},
      {"wcmailmon MMSet: one account's comment and its POP3 account name",
       [&](StoreTurn& t) {
         // An empty FileKey asks for a new account. The program chooses the key itself, so the
         // test has to find it afterwards in the folder.
         const Ended e = t.Alone(t.Web("wcmailmon", "MMSet",
                                       {"[Own]", "FileKey=", "Account=監視", "Password=pw", "POP3address=127.0.0.1"}));
         ASSERT_EQ(e.code, 0) << e.out;
         for (const auto& entry : fs::directory_iterator(TKorvRegDat::GetMailChkDir())) {
           const std::string name = entry.path().filename().string();
           // Eleven characters are MAL, a key of four and .dat, so MAL0001.dat yields 0001. The
           // loop keeps the last match, and directory order is not fixed, so this relies on the
           // new account being the one file of that form.
           if (name.rfind("MAL", 0) == 0 && name.size() == 11) mailKey = name.substr(3, 4);
         }
         ASSERT_FALSE(mailKey.empty());
       },
       [&](StoreTurn& t, int i) {
         return t.Web("wcmailmon", "MMSet", {"[Own]", "FileKey=" + mailKey, "Comment=備考" + std::to_string(i)});
       },
       [&](StoreTurn& t, int i) {
         return t.Web("wcmailmon", "MMSet", {"[Own]", "FileKey=" + mailKey, "POP3AccountName=acct" + std::to_string(i)});
       },
       [&](StoreTurn&, int i) { return MailAccount(mailKey)->Comment == "備考" + std::to_string(i); },
       [&](StoreTurn&, int i) { return MailAccount(mailKey)->POP3AccountName == "acct" + std::to_string(i); }},
      {"wcrelaymon RMSet: one input unit's comment and its port",
       [](StoreTurn& t) {
         const Ended e = t.Alone(t.Web("wcrelaymon", "RMSet", {"[Common]", "IPAddress=192.0.2.20", "Comment=盤"}));
         ASSERT_EQ(e.code, 0) << e.out << t.DebugLogFrom(0);
       },
       [](StoreTurn& t, int i) {
         return t.Web("wcrelaymon", "RMSet", {"[Common]", "IPAddress=192.0.2.20", "Comment=盤" + std::to_string(i)});
       },
       [](StoreTurn& t, int i) {
         return t.Web("wcrelaymon", "RMSet", {"[Common]", "IPAddress=192.0.2.20", "Port=" + std::to_string(9000 + i)});
       },
       [](StoreTurn&, int i) { return InputUnit("192.0.2.20")->Comment == "盤" + std::to_string(i); },
       [](StoreTurn&, int i) { return InputUnit("192.0.2.20")->Port == std::to_string(9000 + i); }},
  };
  // The pairs run one after another on the same installation, so a later pair meets the values
  // left by an earlier one. The net's comment and repeat count, for example, are written by more
  // than one pair.
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.name);
    // An ASSERT inside the lambda leaves just the lambda. The wrapper carries a fatal failure on
    // to the test, so no rounds run on a record that was never prepared.
    if (p.setUp) ASSERT_NO_FATAL_FAILURE(p.setUp(*this));
    int bothStored = 0;
    for (int round = 0; round < 20; ++round) {
      // Both jobs are built before either starts, so the time spent on templates and files does
      // not separate the two starts.
      const Job a = p.first(*this, round), b = p.second(*this, round);
      const std::vector<Ended> ended = Together({a, b});
      // The outputs keep the order of the jobs: index 0 belongs to the first writer and index 1 to
      // the second.
      const bool storedA = Stored(a, ended[0]), storedB = Stored(b, ended[1]);
      // Nothing is lost with success: a writer that answered stored finds
      // its change in the record, beside the other's.
      if (storedA) EXPECT_TRUE(p.firstKept(*this, round)) << "round " << round << " lost the first change\n" << ended[0].out;
      if (storedB) EXPECT_TRUE(p.secondKept(*this, round)) << "round " << round << " lost the second change\n" << ended[1].out;
      // Adds 1 when both stored and 0 otherwise. A refused writer is not checked for its change
      // above, so this count is what reveals refusals.
      bothStored += storedA && storedB;
    }
    // With no window open, the writers take turns: none is refused.
    EXPECT_EQ(bothStored, 20);
  }
}

// ---------------------------------------------------------------------------

// A settings window as a real program (offscreen), its record's lock held.
struct Window {
  std::string program;
  std::vector<std::string> args;
  std::string lock;  // the edit lock it holds while open
  std::string windowName;
};

TEST_F(StoreTurn, AWriterBesideTheRecordsOpenWindowIsRefusedByNameAndStoresOnceItCloses) {
  {
    // The user must exist before the export below, and both must happen before a window takes the
    // user record's lock, since the writers are refused from then on.
    auto body = AdminSection();
    body.insert(body.end(), {"[Common]", "UserName=u3", "MailAddress1=u3@example.test"});
    ASSERT_EQ(Alone(Web("wcuser", "UEntry", body)).code, 0);
  }
  const fs::path usersText = scratch_ / "u3.txt";
  ASSERT_EQ(imexdrivers::Field(Alone(Setimex({"export-users", "u3", usersText.string(), "0", "1"})).out, "result"), "1");
  // The import rows send these exports back unedited. Whether such a run stored is judged by its
  // result alone, so the file needs no changed value.
  const fs::path netsText = scratch_ / "n.txt";
  ASSERT_EQ(imexdrivers::Field(Alone(Setimex({"export-nets", "001", "0001", netsText.string(), "0", "1"})).out, "result"),
            "1");
  // The writer is a function and not a finished job, because each row builds its job twice: once
  // beside the open window and once after it has closed.
  struct Row {
    Window window;
    std::string writerName;
    std::function<Job(StoreTurn&)> writer;
  };
  auto user = [](StoreTurn& t) {
    auto body = t.AdminSection();
    body.insert(body.end(), {"[Common]", "UserName=u3", "Comment=from the console"});
    return t.Web("wcuser", "UEntry", body);
  };
  // A net is locked one by one, so its lock name is the prefix followed by the group and net
  // numbers. For the other records in this table the prefix alone is the lock name.
  const std::vector<Row> rows = {
      {{"chainedit", {"001", "0001"}, std::string(kNetRecord.LockPrefix) + NetRecordId("001", "0001"),
        std::string(kNetRecord.Window)},
       "wcnet NEntry",
       [](StoreTurn& t) {
         return t.Web("wcnet", "NEntry", {"[Net]", "NewEntry=0", "NetID=0001", "NetGrpID=001", "Comment=fromconsole", "ReNotify=3"});
       }},
      {{"chainedit", {"001", "0001"}, std::string(kNetRecord.LockPrefix) + NetRecordId("001", "0001"),
        std::string(kNetRecord.Window)},
       "dataimex import-json",
       [](StoreTurn& t) { return t.Dataimex({"import-json", (t.scratch_ / "n.json").string(), "1", "001"}); }},
      {{"chainedit", {"001", "0001"}, std::string(kNetRecord.LockPrefix) + NetRecordId("001", "0001"),
        std::string(kNetRecord.Window)},
       "setimex's net import",
       [netsText](StoreTurn& t) { return t.Setimex({"import-nets", netsText.string(), "1", "001", "0001"}); }},
      {{"envwin", {}, std::string(kEnvRecord.LockPrefix), std::string(kEnvRecord.Window)},
       "wcenv SysEnvSet",
       [](StoreTurn& t) { return t.Web("wcenv", "SysEnvSet", {"[Common]", "NotifyAdminCycle=42"}); }},
      {{"userswin", {}, std::string(kUserRecord.LockPrefix), std::string(kUserRecord.Window)}, "wcuser UEntry", user},
      {{"userswin", {}, std::string(kUserRecord.LockPrefix), std::string(kUserRecord.Window)},
       "setimex import-users",
       [usersText](StoreTurn& t) { return t.Setimex({"import-users", usersText.string(), "1", "u3"}); }},
      {{"speechset", {}, std::string(kSpeechRecord.LockPrefix), std::string(kSpeechRecord.Window)},
       "wcspeech SpeechSet",
       [](StoreTurn& t) { return t.Web("wcspeech", "SpeechSet", {"[Zoradozerez]", "Tone=6"}); }},
      {{"agentwin", {}, std::string(kAgentRecord.LockPrefix), std::string(kAgentRecord.Window)},
       "wcagent AgentSet",
       [](StoreTurn& t) { return t.Web("wcagent", "AgentSet", {"[Common]", "SendErrorRetryNum=7"}); }},
  };
  // The row for the JSON import only names this file, so writing it after the table is built is
  // early enough; it has to exist before the loop runs the first job that reads it.
  ASSERT_EQ(imexdrivers::Field(Alone(Dataimex({"export-json", (scratch_ / "n.json").string(), "001"})).out, "result"), "0");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.window.program + " / " + r.writerName);
    korv::SpawnOptions o;
    // Qt's offscreen platform lets the window run on a machine without a display.
    o.env.emplace_back("QT_QPA_PLATFORM", "offscreen");
    o.stdoutSpec = korv::StdioSpec::Null();
    o.stderrSpec = korv::StdioSpec::Null();
    std::vector<std::string> argv = {Program(r.window.program)};
    argv.insert(argv.end(), r.window.args.begin(), r.window.args.end());
    auto window = korv::Process::Spawn(argv, o);
    ASSERT_TRUE(window);
    // The process being started does not yet mean the record is locked. Running the writer before
    // the lock exists could let it store, and the refusal expected below would not come.
    ASSERT_TRUE(WaitFor([&] { return korv::NamedMutex::Exists(r.window.lock); }, 60s)) << r.window.lock;
    const Job job = r.writer(*this);
    // Measured before the writer runs, so the window's name must come from this refusal and not
    // from that of an earlier row.
    const size_t logSize = DebugLogSize();
    const Ended refused = Alone(job);
    EXPECT_FALSE(Stored(job, refused)) << refused.out;
    // The refusal names the window, in the web console's log and reply or
    // in the import's message.
    const std::string said = job.requestPath.empty() ? refused.out : DebugLogFrom(logSize);
    EXPECT_NE(said.find("で編集中です"), std::string::npos) << said;
    EXPECT_NE(said.find(r.window.windowName), std::string::npos) << said;
    // The window is ended by force and gets no chance to save or to ask anything, so it stores
    // nothing over the record on its way out.
    window->Kill();
    window->Wait();
    // The lock's name may outlast the process for a moment, so the test waits until it is gone. A
    // writer started sooner could still be refused.
    ASSERT_TRUE(WaitFor([&] { return !korv::NamedMutex::Exists(r.window.lock); }, 30s));
    // Building the job again gives a web-console writer a new request file, so the second run does
    // not depend on what became of the first one.
    const Job again = r.writer(*this);
    const Ended stored = Alone(again);
    EXPECT_TRUE(Stored(again, stored)) << stored.out;
  }
}

// ---------------------------------------------------------------------------

std::string Kanji(size_t n, const char* ch = "漢") {
  // The count is in characters, not bytes. A kanji such as the default takes three bytes in UTF-8
  // but two when stored, so 50 of them are 150 bytes in memory and 100 in the file.
  std::string s;
  for (size_t i = 0; i < n; ++i) s += ch;
  return s;
}

// Texts at each key's full size, in Japanese (two stored bytes a
// character): stored by the web console, exported and imported back by
// setimex and by dataimex, read back equal; one byte more is refused by
// name, and nothing is cleared on the way.
TEST_F(StoreTurn, TextsAtTheirFullSizeTravelWholeThroughEveryWriterAndReader) {
  struct Text {
    const char* key;
    std::string value;
  };
  auto full = [](const TKorvKeyTable& t, const char* key, const char* ch = "漢") {
    // The size in the key table is in stored bytes, so it is halved to get characters: 100 bytes
    // give 50 kanji. An odd size would be rounded down and leave the text one byte short of full.
    return Kanji(t.SizeOf(key) / 2, ch);
  };
  // Each text repeats a different character, so a value that lands under another key cannot pass
  // for the right one.
  const std::vector<Text> netTexts = {
      {"Comment", full(kNetKeyTable, "Comment")},
      {"Voice", full(kNetKeyTable, "Voice", "声")},
      {"BellMessage", full(kNetKeyTable, "BellMessage", "鈴")},
      {"NewDesktopMsgText", full(kNetKeyTable, "NewDesktopMsgText", "机")},
      {"ReplyRequestMsg", full(kNetKeyTable, "ReplyRequestMsg", "返")},
      {"WebRequestMsg", full(kNetKeyTable, "WebRequestMsg", "網")},
  };
  const std::string title = full(kNetGroupKeyTable, "Title", "題");
  const std::string userName = full(kUserKeyTable, "UserName", "名");
  const std::string userComment = full(kUserKeyTable, "Comment", "備");
  // These tie the sizes from the key tables to fixed numbers. The message expected below spells
  // out 100 and 101 bytes, so a changed limit shows up here first.
  ASSERT_EQ(KorvStoredSize(netTexts[0].value), 100u);
  ASSERT_EQ(KorvStoredSize(userName), 20u);

  // One byte more is refused by name, and stores nothing.
  {
    // The whole file is compared byte for byte after the refusal, so a change to any other net or
    // key of the group would be caught too.
    const std::string before = ReadFileBytes(GroupFile());
    const size_t logSize = DebugLogSize();
    // The added x takes one stored byte, so the comment comes to 101 bytes against a limit of 100.
    const Ended e = Alone(Web("wcnet", "NEntry",
                              {"[Net]", "NewEntry=0", "NetID=0001", "NetGrpID=001", "Comment=" + netTexts[0].value + "x"}));
    EXPECT_EQ(e.code, 255);
    const std::string said = DebugLogFrom(logSize);
    EXPECT_NE(said.find("Commentが長すぎます(100バイトまで、101バイトあります)"), std::string::npos) << said;
    EXPECT_EQ(ReadFileBytes(GroupFile()), before);
  }
  // Stored by the web console at the full size.
  // The mail confirmation's texts stand in the net's own section of a request.
  auto netBody = [&](const std::function<std::string(const Text&)>& value) {
    // The second list starts with the net's own section header and is built alongside the first,
    // so the texts can be sorted in a single pass.
    std::vector<std::string> b = {"[Net]", "NewEntry=0", "NetID=0001", "NetGrpID=001"}, confirm = {"[0001]"};
    for (const Text& t : netTexts) {
      // Picks ReplyRequestMsg and WebRequestMsg by the ending they share. A new text with
      // RequestMsg in its key would go to the net's own section as well.
      const bool own = std::string(t.key).find("RequestMsg") != std::string::npos;
      (own ? confirm : b).push_back(std::string(t.key) + "=" + value(t));
    }
    // The own section is appended last. A key belongs to the header above it, so a [Net] key
    // placed after [0001] would be read as part of that section.
    b.insert(b.end(), confirm.begin(), confirm.end());
    return b;
  };
  ASSERT_EQ(Alone(Web("wcnet", "NEntry", netBody([](const Text& t) { return t.value; }))).code, 0);
  ASSERT_EQ(Alone(Web("wcnetgroup", "GEntry", {"NetGrpId=001", "[Settings]", "Title=" + title})).code, 0);
  {
    auto user = AdminSection();
    user.insert(user.end(), {"[Common]", "UserName=" + userName, "Comment=" + userComment, "MailAddress1=x@example.test"});
    ASSERT_EQ(Alone(Web("wcuser", "UEntry", user)).code, 0);
    // The name is 21 stored bytes against a limit of 20. Cutting it would give the name of the
    // user stored just above, so a shortened name would silently edit another user.
    auto longer = AdminSection();
    longer.insert(longer.end(), {"[Common]", "UserName=" + userName + "x"});
    EXPECT_EQ(Alone(Web("wcuser", "UEntry", longer)).code, 255) << "a name is never cut: refused";
  }
  // The caller names the keys to compare, because not every export carries all six texts.
  auto netHolds = [&](const std::vector<std::string>& keys) {
    // The map below holds pointers into this object, so it has to stay alive until the comparisons
    // are done.
    const auto n = Net();
    const std::map<std::string, const std::string*> fields = {
        {"Comment", &n->Comment},
        {"Voice", &n->Voice},
        {"BellMessage", &n->BellMessage},
        {"NewDesktopMsgText", &n->NewDesktopMsgText},
        {"ReplyRequestMsg", &n->ReplyRequestMsg},
        {"WebRequestMsg", &n->WebRequestMsg}};
    for (const Text& t : netTexts)
      if (std::find(keys.begin(), keys.end(), t.key) != keys.end())
        EXPECT_TRUE(*fields.at(t.key) == t.value) << t.key << ": " << KorvStoredSize(*fields.at(t.key)) << " bytes read back of "
                                                  << KorvStoredSize(t.value);
  };
  // Reads the title from the stored settings on each call, so it can be used again after the
  // overwrite and the imports.
  auto groupTitle = [&] {
    TKorvRegDat::Reset();
    TKorvGroup g("001");
    g.LoadSettings(TKorvRegDat::GetGroupDir());
    return g.Title;
  };
  netHolds({"Comment", "Voice", "BellMessage", "NewDesktopMsgText", "ReplyRequestMsg", "WebRequestMsg"});
  EXPECT_EQ(groupTitle(), title);
  EXPECT_EQ(StoredUser(userName)->Comment, userComment);

  // What a later store changes, so that an import has something to put back.
  auto overwrite = [&] {
    // Every text becomes a single x, so a later match with the full-size value can only come from
    // the import. The same is done below for the group's title and the user's comment.
    ASSERT_EQ(Alone(Web("wcnet", "NEntry", netBody([](const Text&) { return std::string("x"); }))).code, 0);
    ASSERT_EQ(Alone(Web("wcnetgroup", "GEntry", {"NetGrpId=001", "[Settings]", "Title=x"})).code, 0);
    auto u = AdminSection();
    u.insert(u.end(), {"[Common]", "UserName=" + userName, "Comment=x"});
    ASSERT_EQ(Alone(Web("wcuser", "UEntry", u)).code, 0);
  };

  // dataimex: the network groups as JSON, the users as CSV.
  {
    // The order is export, overwrite, import, compare. Without the overwrite the comparison would
    // pass even if the import stored nothing.
    const fs::path json = scratch_ / "full.json", csv = scratch_ / "full.csv";
    Ended e = Alone(Dataimex({"export-json", json.string(), "001"}));
    ASSERT_EQ(imexdrivers::Field(e.out, "result"), "0") << e.out;
    e = Alone(Dataimex({"export-users-csv", csv.string(), userName}));
    ASSERT_EQ(imexdrivers::Field(e.out, "result"), "0") << e.out;
    // The file is CP932, so it is converted before the search for the UTF-8 name.
    EXPECT_NE(U8(ReadFileBytes(csv)).find(userName), std::string::npos) << "the user is not left out";
    ASSERT_NO_FATAL_FAILURE(overwrite());
    e = Alone(Dataimex({"import-json", json.string(), "1", "001"}));
    ASSERT_EQ(imexdrivers::Field(e.out, "result"), "0") << e.out;
    e = Alone(Dataimex({"import-users-csv", csv.string(), "1", "-"}));
    ASSERT_EQ(imexdrivers::Field(e.out, "result"), "0") << e.out;
    netHolds({"Comment", "Voice", "BellMessage", "NewDesktopMsgText", "ReplyRequestMsg", "WebRequestMsg"});
    EXPECT_EQ(groupTitle(), title);
    EXPECT_EQ(StoredUser(userName)->Comment, userComment);
  }
  // setimex: the settings text files of nets, groups and users.
  {
    const fs::path nets = scratch_ / "nets.txt", groups = scratch_ / "groups.txt", users = scratch_ / "users.txt";
    Ended e = Alone(Setimex({"export-nets", "001", "0001", nets.string(), "0", "1"}));
    ASSERT_EQ(imexdrivers::Field(e.out, "result"), "1") << e.out;
    e = Alone(Setimex({"export-groups", "001", groups.string(), "0", "1"}));
    ASSERT_EQ(imexdrivers::Field(e.out, "result"), "1") << e.out;
    e = Alone(Setimex({"export-users", userName, users.string(), "0", "1"}));
    ASSERT_EQ(imexdrivers::Field(e.out, "result"), "1") << e.out;
    ASSERT_NO_FATAL_FAILURE(overwrite());
    // The same round trip with the other library, where success is result 1 instead of 0. Groups,
    // nets and users have a file each, so three imports are needed to put back what the overwrite
    // changed.
    e = Alone(Setimex({"import-groups", groups.string(), "1", "001"}));
    ASSERT_EQ(imexdrivers::Field(e.out, "result"), "1") << e.out;
    e = Alone(Setimex({"import-nets", nets.string(), "1", "001", "0001"}));
    ASSERT_EQ(imexdrivers::Field(e.out, "result"), "1") << e.out;
    e = Alone(Setimex({"import-users", users.string(), "1", userName}));
    ASSERT_EQ(imexdrivers::Field(e.out, "result"), "1") << e.out;
    // The settings text file carries the net's comment and texts of voice
    // and pager; the request messages and the desktop text it has no column for.
    netHolds({"Comment", "Voice", "BellMessage"});
    EXPECT_EQ(groupTitle(), title);
    EXPECT_EQ(StoredUser(userName)->Comment, userComment);
  }
}

}  // namespace
