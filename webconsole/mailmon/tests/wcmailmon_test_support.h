// What the wcmailmon tests share: the accounts as the settings window
// stores them (the class library's writer), requests, snapshots.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "MailMonDat.h"
#include "cascdat.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korv/test/snapshot.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"

namespace wcmailmon_test {

namespace fs = std::filesystem;

// Only the request code varies between calls. The other header lines are constants, so two
// requests differ in their code and body alone.
inline std::vector<std::string> Header(const std::string& code) {
  return {"Subject: 設定", "From: web@example.org", "To: korvane@example.org",
          "_%Korvane_WEBCONSOLE_REQUEST: " + code, "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7",
          "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt"};
}
inline std::string Request(const std::string& code, const std::vector<std::string>& body = {}) {
  return korv::test::WebRequestText(Header(code), body);
}

// StoreAccounts writes through TKorvRegDat::GetMailChkDir() while the tests read through this
// path, so both must name the same folder of the installation under test.
inline fs::path MailChk(const fs::path& install) { return install / "lib" / "mailchk"; }

// The common settings as the settings window saves them.
inline void StoreSettings() {
  // The folder comes from TKorvRegDat, so the test's installation has to exist before this runs.
  // The fixture resets TKorvRegDat and creates the installation first.
  TKorvMailMonList l(TKorvRegDat::GetMailChkDir());
  l.IntervalTime = 5;
  l.AllowCommand = true;
  // The two passwords are different texts and neither equals an account's password, so a test that
  // searches a reply for them can tell which one it found.
  l.Password = TKorvCrypt().Encode("chkpw");
  l.CmdPassword = TKorvCrypt().Encode("cmdpw");
  l.SaveSendMail = 0;
  l.SaveRecvMail = 2;
  l.SaveMailInterval = 30;
  l.NoSaveMAilHeader = true;
  l.SaveMailExtention = "eml";
  l.SaveSettings();
}

// Sets only the listed hours; the rest stay as a new schedule has them. Hours({9, 10, 11}, {12})
// switches on 9 to 11 for working days and 12 for days off.
inline std::unique_ptr<TKorvMonSchedule> Hours(std::initializer_list<int> weekday, std::initializer_list<int> holiday) {
  auto s = std::make_unique<TKorvMonSchedule>();
  for (int h : weekday) s->Set(h, korv::DayType::WorkingDay, true);
  for (int h : holiday) s->Set(h, korv::DayType::DayOff, true);
  return s;
}

// Two accounts: 0001 with calendar, schedule, a forwarding default and a
// filter with schedules; 0002 bare. File names fixed, so replies are too.
inline void StoreAccounts(int pop3Port = 110, const std::string& pop3Host = "pop.example.jp") {
  const std::string folder = TKorvRegDat::GetMailChkDir();
  {
    TKorvMailMonItem a;
    a.FileKey = "0001";
    a.Account = "営業";
    a.Comment = "平日の問い合わせ";
    a.MonitorType = 1;
    a.POP3AccountName = "sales";
    a.Password = TKorvCrypt().Encode("pop3pw");
    a.POP3address = pop3Host;
    a.POP3PortNumber = std::to_string(pop3Port);
    a.MailAddress = "sales@example.jp";
    a.SaveReceivedMail = true;
    // Given in plain, unlike Password, which is enciphered by hand above. The fixtures test
    // expects this text back from a load and expects not to find it in the file's bytes.
    a.ExChangeClientSecret = "s3cret";
    a.MMonCal = true;
    a.MMonSch = true;
    a.MMonCalFile = "MAL0001.cal";
    a.MMonSchFile = "MAL0001.sch";
    auto cal = std::make_shared<TKorvCalender>();
    cal->WeekDayOff[0] = true;
    cal->WeekDayOff[6] = true;
    // The day has to be complete before Add: the pointer is moved into the calendar and is null
    // here afterwards.
    auto day = std::make_unique<TKorvHoliday>(2026, 12, 31);
    day->IsHoliday = true;
    cal->Add(std::move(day));
    a.Calender = cal;
    a.Schedule = Hours({9, 10, 11}, {12});
    auto& d = *a.DefaultFilter;
    d.MailForward = true;
    d.MailFwWeek = true;
    d.MailFwAddr = "boss@example.jp";
    d.MailFwSchedule = true;
    d.MailFwSchFile = "MAL0001_F0007.sch";
    d.FwSchedule = Hours({8}, {});
    d.UseNet = true;
    d.NetIDList = {"0001"};
    d.PLampPass = TKorvCrypt().Encode("lamp");
    auto f = std::make_unique<TKorvMlMonFilter>();
    f->FilterComment = "至急";
    f->FilterAndOr = 1;
    f->MailReturn = true;
    f->MailRetFile = "ret.txt";
    f->MailRetSchedule = true;
    f->MailRetSchFile = "MAL0001_R0042.sch";
    f->RetSchedule = Hours({1, 2}, {3});
    f->UsePLamp = true;
    f->PLampAddr = "192.0.2.7";
    f->PLampPass = TKorvCrypt().Encode("lamp2");
    // Ownership nests: the filter owns its condition list, the list takes the condition, and the
    // account takes the filter. Each is filled before it is moved, and SaveToFile comes last so
    // that the file holds all of it.
    f->Conditions = std::make_unique<TKorvMlMonConditionList>();
    auto c = std::make_unique<TKorvMlMonCondition>();
    c->Target = 0;
    c->FilterString = "至急,障害";
    c->Condition = 1;
    f->Conditions->Add(std::move(c));
    a.Add(std::move(f));
    a.SaveToFile(KorvJoinPath(folder, "MAL0001.dat"));
  }
  {
    TKorvMailMonItem b;
    b.FileKey = "0002";
    b.Account = "support";
    b.Password = TKorvCrypt().Encode("supportpw");
    b.MailAddress = "@support.example.jp";
    b.SaveToFile(KorvJoinPath(folder, "MAL0002.dat"));
  }
}

// Every file below lib/ and service/lib/ with its bytes (links by their text).
using Tree = std::map<std::string, std::string>;
// The keys are full paths with the installation in front, not paths relative to lib, so the two
// trees cannot collide and a test can pick out a file by the end of its path.
inline Tree Snapshot(const fs::path& install) {
  Tree t;
  for (const char* top : {"lib", "service/lib"})
    for (auto& [rel, bytes] : korv::test::TakeTree(install / top)) t[(install / top / rel).string()] = std::move(bytes);
  return t;
}

// The paths that differ between two snapshots.
inline std::string Changed(const Tree& a, const Tree& b) {
  // An empty result means equal trees. The first loop names paths whose bytes differ and paths
  // gone from b, without telling them apart; the second adds those found only in b, marked as new.
  std::string out;
  for (const auto& [p, bytes] : a)
    if (!b.count(p) || b.at(p) != bytes) out += p + " ";
  for (const auto& [p, bytes] : b)
    if (!a.count(p)) out += p + " (new) ";
  return out;
}

// The lines of a CR LF text.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  // Stepping by end + 2 skips the CR LF, so "a\r\n" gives one line and no empty one after it,
  // while "a\r\n\r\nb" gives "a", "" and "b". A last line without CR LF ends at the text's size;
  // pos then passes the end and the loop stops. A lone LF stays inside its line.
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

}  // namespace wcmailmon_test
