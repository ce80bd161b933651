/*
 * Runs the record functions on a temporary install with its own ini, user and group files, then
 * reads the written CSV files back and compares all 14 fields. The fixture supplies three users
 * with deliberate gaps and one stack entry, and its helpers set the result block and collect the
 * records. Collecting removes the files, so each step sees only its own output. List cutting and
 * result texts are checked on the returned strings, without files.
 */
#include "korvnotify/notifyrecord.h"
#include "korvrecords/textfield.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "csvread.h"
#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korvstats/recordwriter.h"

namespace fs = std::filesystem;
using namespace korv::notify;
using korvstats_test::DecodeCp932WithIconv;
using korvstats_test::ParseCsv;

namespace {

using Row = std::vector<std::string>;
using Fields14 = std::array<std::string, 14>;

// SetUp gives each of these a cycle, folder, prefix and header. A test that expects records under
// a further kind needs that kind here as well.
const char* kAllKinds[] = {"notify_Total", "notify_Tel",     "notify_Pager",  "notify_Mail",
                           "notify_Fax",   "notify_Agent",   "notify_Web",    "notify_Command",
                           "notify_Board", "notify_Desktop", "notify_Signal", "notify_SipIM"};

// Clears the array and copies at most N - 1 bytes, so the text stays terminated; longer text is
// cut without notice.
template <size_t N>
void Put(char (&dst)[N], std::string_view s) {
  std::memset(dst, 0, N);
  std::memcpy(dst, s.data(), std::min(s.size(), N - 1));
}
// Texts of the stack's records, in their stored form.
template <size_t N, size_t L>
void PutWire(korv::records::TextField<N, L>& dst, std::string_view utf8) {
  (void)korv::records::SetFieldText(dst, utf8);
}

class NotifyRecordTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ini_ = korv::stats::ServiceIniPath();
    fs::create_directories(fs::path(ini_).parent_path());
    Put(st_.dm_regini, ini_);
    Put(st_.dm_instpath, Install().string());
    Put(st_.dm_groupid, "001");
    records_ = Install() / "record";
    fs::create_directories(records_);
    for (const char* k : kAllKinds) {
      // "1" makes the kind write records; a later test sets "0" to switch one off.
      Set(k, "CycleType", "1");
      Set(k, "FolderPath", records_.string());
      // TakeRecords recovers the kind by cutting the file name at its last '_', so the prefix must
      // end in one.
      Set(k, "PrefixName", std::string(k) + "_");
      // The header is a single known cell that TakeRecords checks and then skips.
      Set(k, "HeaderLine", "h");
    }
    group_ = Install() / "service" / "lib" / "group";
    fs::create_directories(group_);
    const std::string users = (group_ / "userlib.dat").string();
    // A failed ASSERT_TRUE leaves only this lambda; the failure is reported, but SetUp goes on.
    auto u = [&](const char* user, const char* key, const char* value) {
      ASSERT_TRUE(korv::profile::WriteString(users, user, key, value));
    };
    // u1 has no number 2 and no mail addresses 1 and 2. Those gaps show whether a chosen empty
    // number stays empty and whether joined mail lists start with stray commas.
    u("u1", "Telephone1", "0311112222");
    u("u1", "Telephone3", "0333334444");
    u("u1", "Telephone4", "0344445555");
    u("u1", "PokebellNumber", "0201234567");
    u("u1", "MailAddress3", "u1c@example.com");
    u("u1", "FaxNumber", "0355556666");
    u("u1", "MsgHarborNAddr", "192.0.2.1:39000");
    // With number 4 alone, u2 reaches the last fallback of the telephone search.
    u("u2", "Telephone4", "0900000004");
    u("u2", "MailAddress1", "a@example.com");
    u("u2", "MailAddress2", "b@example.com");
    u("u2", "MsgHarborNAddr", "host2");
    u("u2", "MsgHarborLineNum", "0123");
    // u3 has only number 2, so the search must skip an empty first number to find it.
    u("u3", "Telephone2", "0322223333");

    // The group number stays 0 from the initializer, so records carry dm_groupid "001" until a
    // test sets another group.
    e_.NSTKID = 41;
    e_.ns_netno = 1;
    // Makes the builders read the contents, which are saved below under the same ID, 41.
    e_.ns_contents = 1;
    KorNotifyContents c{};
    PutWire(c.NotifyId, "0012");
    c.UserInfoType = 0;
    // The comma inside the text makes the writer quote this field; unquoted, it would shift the
    // columns and break the comparison.
    PutWire(c.UserInfo, "担当: 運用,保守");
    ASSERT_TRUE(KORSaveNotifyAddInfo(41, &c));
  }

  // Writes to the section that the record functions read, so tests can also use it to change a
  // setting between two records.
  void Set(std::string_view kind, std::string_view key, std::string_view value) {
    ASSERT_TRUE(korv::profile::WriteString(ini_, korv::stats::RecordSection(kind), key, value));
  }

  // The whole block is reset first, so nothing of the previous case can leak into the next result
  // text.
  void Mrb(int type, int result, int dialerr = 0) {
    st_.dm_mrb = {};
    st_.dm_mrb.mrb_type = type;
    st_.dm_mrb.mrb_result = result;
    st_.dm_mrb.mrb_rcode = result ? -1 : 0;
    st_.dm_mrb.mrb_dialerr = dialerr;
  }

  // The rows (stamps dropped) of every record file, by kind; the files are
  // removed so the next step starts empty.
  std::map<std::string, std::vector<Row>> TakeRecords() {
    std::map<std::string, std::vector<Row>> out;
    for (auto& f : fs::directory_iterator(records_)) {
      const std::string name = f.path().filename().string();
      // "notify_Tel_" plus the rest of the file name gives "notify_Tel". This holds as long as the
      // part after the prefix contains no '_'.
      const std::string kind = name.substr(0, name.rfind('_'));
      auto text = DecodeCp932WithIconv(f.path());
      EXPECT_TRUE(text) << name;
      auto rows = text ? ParseCsv(*text) : std::nullopt;
      EXPECT_TRUE(rows) << name;
      // EXPECT_TRUE does not stop the test, so an unreadable file has to be skipped before rows is
      // dereferenced.
      if (!rows) continue;
      EXPECT_EQ((*rows)[0], Row{"h"});
      for (size_t i = 1; i < rows->size(); ++i) {
        Row r = (*rows)[i];
        // Two stamp columns and the 14 fields. The stamps depend on the clock and are dropped so
        // rows can be compared exactly.
        EXPECT_EQ(r.size(), 16u) << name;
        if (r.size() >= 2) r.erase(r.begin(), r.begin() + 2);
        out[kind].push_back(r);
      }
      fs::remove(f.path());
    }
    return out;
  }

  // Exactly one record under the kind and the same under notify_Total.
  void ExpectRecord(const std::string& kind, const Fields14& fields) {
    auto recs = TakeRecords();
    const Row want(fields.begin(), fields.end());
    // The count comes first because operator[] below would insert a missing kind and hide that it
    // was absent.
    EXPECT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[kind], std::vector<Row>{want});
    EXPECT_EQ(recs["notify_Total"], std::vector<Row>{want});
  }

  DmState st_;
  NSTK e_{};
  std::string ini_;
  fs::path records_, group_;
};

// Item and status are passed as null, so the builder has to read the status from the stack and use
// its EntryNo to find the item in the group file.
TEST_F(NotifyRecordTest, NetItemsReadFromTheGroupFile) {
  const std::string gf = (group_ / "group.001").string();
  // The section is net number 1 in four digits, and the second value of an entry is its medium: 0
  // telephone, 2 mail, 262 mail group, 261 mail confirmation.
  ASSERT_TRUE(korv::profile::WriteString(gf, "0001", "Entry0", "u1,0"));
  ASSERT_TRUE(korv::profile::WriteString(gf, "0001", "Entry1", "u1,2"));
  ASSERT_TRUE(korv::profile::WriteString(gf, "0001", "Entry2", "u2,2"));
  ASSERT_TRUE(korv::profile::WriteString(gf, "0001", "Entry3", "x,262,,mg.dat"));
  ASSERT_TRUE(korv::profile::WriteString(gf, "0001", "Entry4", "x,261,10,0"));
  const std::string mg = (group_ / "mg.dat").string();
  auto mgw = [&](const char* s, const char* k, const char* v) {
    ASSERT_TRUE(korv::profile::WriteString(mg, s, k, v));
  };
  mgw("To", "EntryCount", "2");
  // The values are kind, number and text. Kind 1 gives the address itself; kind 0 names a user,
  // with number 0 for all addresses or 1 to 3 for one of them.
  mgw("To", "Entry0", "1,0,ops@example.com,0");
  mgw("To", "Entry1", "0,0,u2,0");  // every address of u2
  mgw("Cc", "EntryCount", "1");
  mgw("Cc", "Entry0", "0,3,u1,0");  // address 3 of u1
  // Mail numbers are stored per user: u1 gets 5, and u2 has none and gets an empty field. The mail
  // group looks its number up with an empty user ID and is expected to find the 9 stored under
  // "UnKnown".
  ASSERT_TRUE(KORSetMailInfo(41, "u1", 5));
  ASSERT_TRUE(KORSetMailInfo(41, "UnKnown", 9));

  // The three lines cover the choices for field 5: a named line, an unnamed one that falls back to
  // its device name, and one with COM number 0 whose names must not appear.
  const RecordLine modem{3, "回線A", "COM3"};
  const RecordLine noName{4, "", "COM4"};
  const RecordLine lineless{0, "NoLine", "NO_MODEM"};
  struct Case {
    const char* what;
    KorNotifyNetStatus status;  // EntryNo, MediaIndex, NetRetry, Retry
    int type, result, dialerr;
    const RecordLine* line;
    const char* kind;
    Fields14 fields;
  };
  const std::string info = "担当: 運用,保守";
  // In the first case MediaIndex 2 selects u1's third number and Retry 2 is recorded as "1". Index
  // 5 in the second case must leave the destination empty instead of searching for another number.
  const Case cases[] = {
      {"telephone 3, confirmed", {0, 2, 1, 2}, 1, 0, 0, &modem, "notify_Tel",
       {"電話", "0333334444", "1", "1", "回線A", "確認", "0001", "0012", "u1", "u1", "41", info, "001", ""}},
      {"telephone index out of range, busy", {0, 5, 0, 1}, 34, 7, 0, &noName, "notify_Tel",
       {"電話", "", "0", "0", "COM4", "(話し中)", "0001", "0012", "u1", "u1", "41", info, "001", ""}},
      {"IP telephone, dial error", {0, 0, 2, 3}, 43, 3, 1, &lineless, "notify_Tel",
       {"IP電話", "0311112222", "2", "2", "", "(ダイヤルエラー)", "0001", "0012", "u1", "u1", "41", info, "001", ""}},
      {"telephone held", {0, 0, 0, 1}, 1, 112, 0, nullptr, "notify_Tel",
       {"電話", "0311112222", "0", "0", "", "保留", "0001", "0012", "u1", "u1", "41", info, "001", ""}},
      {"telephone 110", {0, 0, 0, 1}, 1, 110, 0, nullptr, "notify_Tel",
       {"電話", "0311112222", "0", "0", "", "", "0001", "0012", "u1", "u1", "41", info, "001", ""}},
      {"mail of a user with address 3 only", {1, 0, 0, 1}, 30, 0, 0, nullptr, "notify_Mail",
       {"メール", "u1c@example.com", "0", "0", "", "○", "0001", "0012", "u1", "u1", "41", info, "001", "5"}},
      {"mail of a user with two addresses, failed", {2, 0, 0, 1}, 30, 230, 0, nullptr, "notify_Mail",
       {"メール", "a@example.com,b@example.com", "0", "0", "", "×", "0001", "0012", "u2", "u2", "41", info, "001", ""}},
      {"mail group", {3, 0, 0, 1}, 42, 0, 0, nullptr, "notify_Mail",
       {"メールグループ", "(TO)ops@example.com:a@example.com:b@example.com:(CC)u1c@example.com", "0", "0", "",
        "○", "0001", "0012", "", "", "41", info, "001", "9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Mrb(c.type, c.result, c.dialerr);
    // Saved before the call, since the null status below makes the builder fetch it by the entry's
    // ID.
    ASSERT_TRUE(KORSaveNotifyNetStatus(41, &c.status));
    getm_net_notify_record(st_, &e_, nullptr, 0, nullptr, 1, c.line);
    ExpectRecord(c.kind, c.fields);
  }

  // A mail-confirmation item has no record kind: nothing is written.
  KorNotifyNetStatus mc{4, 0, 0, 1};
  ASSERT_TRUE(KORSaveNotifyNetStatus(41, &mc));
  getm_net_notify_record(st_, &e_, nullptr, 0, nullptr, 1, nullptr);
  EXPECT_TRUE(TakeRecords().empty());
  // An item the group file does not hold: nothing is written.
  KorNotifyNetStatus gone{9, 0, 0, 1};
  ASSERT_TRUE(KORSaveNotifyNetStatus(41, &gone));
  getm_net_notify_record(st_, &e_, nullptr, 0, nullptr, 1, nullptr);
  EXPECT_TRUE(TakeRecords().empty());
}

// The caller supplies item, status and net number here, and the group file is not needed. One case
// for each remaining medium checks where its destination text comes from.
TEST_F(NotifyRecordTest, NetItemsGivenByTheCaller) {
  std::unique_ptr<korv::reg::Key> web;
  // The web medium takes its destination from this registry value.
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\WebSvrPosition", web),
            korv::reg::Status::Ok);
  web->SetString("WebSvrPosition", "console@example.com");

  // One host is marked local and one is not; both must be listed, as the record does not look at
  // the flag.
  KorGrpDesktopNotify desk[2] = {};
  desk[0].Local = 1;
  Put(desk[0].Host, "127.0.0.1");
  Put(desk[1].Host, "pc-07");
  // Covers the three sources of a group's number: written out, chosen by index, and searched for
  // in the user's numbers.
  KorGrpAddressee tel[3] = {};
  tel[0].Kind = 1;
  Put(tel[0].Text, "0299990000");
  tel[1].Kind = 0;
  tel[1].Number = 3;  // u1's number 4
  Put(tel[1].Text, "u1");
  tel[2].Kind = 0;
  tel[2].Number = -1;  // no choice: first non-empty of 1 to 3, else 4
  Put(tel[2].Text, "u2");
  KorGrpSipImMember im[1] = {};
  Put(im[0].UserId, "u1");
  im[0].UseTel[0] = 1;
  im[0].UseTel[1] = 1;  // empty number: left out
  im[0].UseTel[3] = 1;

  struct Case {
    const char* what;
    // Sets only the members its medium reads; the rest keep the initial values of a fresh item.
    std::function<void(KorGroupEntry&)> make;
    const RecordLine* line;
    const char* kind;
    const char* medium;
    const char* dest;
    const char* lineText;
    const char* user;  // user ID of a user item
  };
  const RecordLine modem{5, "回線B", "COM5"};
  // The lamp cases pair up. The same local port gives "COM3" without a line but the line's name
  // with one, and the same location stays as written for type 1 but is split into hosts for type
  // 2.
  const Case cases[] = {
      {"pager", [](KorGroupEntry& g) { g.Kind = 1; Put(g.Dest, "u1"); }, nullptr, "notify_Pager",
       "ポケットベル", "0201234567", "", "u1"},
      {"fax", [](KorGroupEntry& g) { g.Kind = 3; Put(g.Dest, "u1"); }, nullptr, "notify_Fax", "FAX",
       "0355556666", "", "u1"},
      {"catcher without line number", [](KorGroupEntry& g) { g.Kind = 5; Put(g.Dest, "u1"); }, nullptr,
       "notify_Agent", "メッセージキャッチャー", "192.0.2.1:39000", "", "u1"},
      {"catcher with line number", [](KorGroupEntry& g) { g.Kind = 5; Put(g.Dest, "u2"); }, nullptr,
       "notify_Agent", "メッセージキャッチャー", "host2,0123", "", "u2"},
      {"new desktop", [](KorGroupEntry& g) { g.Kind = 6; Put(g.Dest, "u3"); }, nullptr, "notify_Desktop",
       "デスクトップ", "u3", "", "u3"},
      {"command", [](KorGroupEntry& g) { g.Kind = 256; Put(g.u.Command.CommandLine, "notify.sh \"a b\",c"); },
       nullptr, "notify_Command", "コマンド", "notify.sh \"a b\",c", "", ""},
      {"local lamp", [](KorGroupEntry& g) { g.Kind = 257; g.u.PLamp.SerialPort = 3; }, nullptr,
       "notify_Signal", "パトライト", "Local", "COM3", ""},
      {"local lamp on a line with a COM number",
       [](KorGroupEntry& g) { g.Kind = 257; g.u.PLamp.SerialPort = 3; }, &modem, "notify_Signal",
       "パトライト", "Local", "回線B", ""},
      {"remote lamp", [](KorGroupEntry& g) {
         g.Kind = 257;
         g.u.PLamp.IsRemote = 1;
         g.u.PLamp.PLampType = 1;
         Put(g.u.PLamp.Location, "lamp1+lamp2:10000");
       }, nullptr, "notify_Signal", "パトライト", "lamp1+lamp2:10000", "", ""},
      {"remote lamp of type 2 with hosts", [](KorGroupEntry& g) {
         g.Kind = 257;
         g.u.PLamp.IsRemote = 1;
         g.u.PLamp.PLampType = 2;
         Put(g.u.PLamp.Location, "lamp1+lamp2:10000");
       }, nullptr, "notify_Signal", "パトライト", "lamp1:lamp2:10000", "", ""},
      {"web", [](KorGroupEntry& g) { g.Kind = 258; }, nullptr, "notify_Web", "Web", "console@example.com", "",
       ""},
      {"local board", [](KorGroupEntry& g) { g.Kind = 259; g.u.Board.SerialPort = 2; }, nullptr,
       "notify_Board", "電光掲示板", "Local", "COM2", ""},
      {"remote board", [](KorGroupEntry& g) {
         g.Kind = 259;
         g.u.Board.IsRemote = 1;
         Put(g.u.Board.Location, "board.example.com");
       }, nullptr, "notify_Board", "電光掲示板", "board.example.com", "", ""},
      {"desktop list", [&](KorGroupEntry& g) {
         g.Kind = 260;
         g.u.Desktop.NotifyCount = 2;
         // The array belongs to the test. This works because the builder frees only the lists of
         // items it read itself.
         g.u.Desktop.Notify = desk;
       }, nullptr, "notify_Desktop", "デスクトップ", "127.0.0.1:pc-07", "", ""},
      {"IP telephone group", [&](KorGroupEntry& g) {
         g.Kind = 263;
         g.u.IpTelGroup.To.Count = 3;
         g.u.IpTelGroup.To.Items = tel;
       }, nullptr, "notify_Tel", "IP電話グループ", "(TelNo)0299990000:0344445555:0900000004", "", ""},
      {"SIP-IM group", [&](KorGroupEntry& g) {
         g.Kind = 264;
         g.u.SipImGroup.Count = 1;
         g.u.SipImGroup.Members = im;
       }, nullptr, "notify_SipIM", "SIPインスタントメッセージグループ", "(TelNo)0311112222:0344445555", "",
       ""},
  };
  // EntryNo 7 matches nothing and must not matter, since the item is given. NetRetry 3 is recorded
  // as it is, and Retry 1 becomes "0".
  const KorNotifyNetStatus status{7, 0, 3, 1};
  const std::string info = "担当: 運用,保守";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto item = std::make_unique<KorGroupEntry>();
    c.make(*item);
    Mrb(40, 0);
    // Net number 23 must win over the entry's own 1, hence "0023" in the expected row.
    getm_net_notify_record(st_, &e_, item.get(), 23, &status, 1, c.line);
    ExpectRecord(c.kind, {c.medium, c.dest, "0", "3", c.lineText, "○", "0023", "0012", c.user, c.user, "41",
                          info, "001", ""});
  }
}


// Each case hands in a direct destination; at the end one is read from the stack instead. Only
// medium, destination, retry, line, result, contents, stack number and mail number can be filled
// for these.
TEST_F(NotifyRecordTest, DirectDestinations) {
  std::unique_ptr<korv::reg::Key> web;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\WebSvrPosition", web),
            korv::reg::Status::Ok);
  web->SetString("WebSvrPosition", "console@example.com");
  // A list of IP telephone numbers handed in with the request.
  fs::create_directories(Install() / "temp");
  // The temp folder of the install is accepted as a request folder, whereas the install root used
  // for the second list is not.
  const fs::path list = Install() / "temp" / "iptel.lst";
  // Of these lines three yield a number: the written one, u2 without an index (number 4) and u3
  // with index 9 (number 2). u1's second number is empty, "1," has no number, and the last ID has
  // 30 bytes where 20 are allowed.
  korv::test::WriteFileBytes(list,
                             "# numbers\r\n1,0501112222\r\n0,u1,1\r\n0,u2\r\n0,u3,9\r\n"
                             "1,\r\n0,a-user-id-that-is-far-too-long\r\n");
  const fs::path outside = Install() / "iptel.lst";
  // The content is valid, so an empty destination can only come from the refused folder.
  korv::test::WriteFileBytes(outside, "1,0509999999\r\n");
  // Direct mail has no user, and its number is expected under this name.
  ASSERT_TRUE(KORSetMailInfo(41, "UnKnown", 3));

  struct Case {
    const char* what;
    std::function<void(KorNotifyDirect&)> make;
    int type;
    const char* kind;
    const char* medium;
    const char* dest;
    const char* lineText;
    const char* mailNo;
  };
  const Case cases[] = {
      {"telephone", [](KorNotifyDirect& d) { d.Media = 0; PutWire(d.u.Tel.Number, "0312345678"); }, 1,
       "notify_Tel", "電話", "0312345678", "", ""},
      {"pager", [](KorNotifyDirect& d) { d.Media = 1; PutWire(d.u.Bell.Number, "0201234567"); }, 2,
       "notify_Pager", "ポケットベル", "0201234567", "", ""},
      {"mail", [](KorNotifyDirect& d) { d.Media = 2; PutWire(d.u.Mail.Addr, "x@example.com"); }, 30,
       "notify_Mail", "メール", "x@example.com", "", "3"},
      {"fax", [](KorNotifyDirect& d) { d.Media = 3; PutWire(d.u.Fax.Number, "0355556666"); }, 31,
       "notify_Fax", "FAX", "0355556666", "", ""},
      {"catcher", [](KorNotifyDirect& d) {
         d.Media = 5;
         PutWire(d.u.MsgHarbor.NAddr, "pc1");
         PutWire(d.u.MsgHarbor.LineNum, "07");
       }, 28, "notify_Agent", "メッセージキャッチャー", "pc1,07", "", ""},
      {"command", [](KorNotifyDirect& d) { d.Media = 256; PutWire(d.u.Command.Text, "run.sh"); }, 32,
       "notify_Command", "コマンド", "run.sh", "", ""},
      {"local lamp", [](KorNotifyDirect& d) { d.Media = 257; d.u.Relay.ComNo = 6; }, 29, "notify_Signal",
       "パトライト", "Local", "COM6", ""},
      {"remote lamp", [](KorNotifyDirect& d) {
         d.Media = 257;
         d.u.Relay.Remote = 1;
         PutWire(d.u.Relay.Addr, "lamp.example.com");
       }, 29, "notify_Signal", "パトライト", "lamp.example.com", "", ""},
      {"web", [](KorNotifyDirect& d) { d.Media = 258; }, 37, "notify_Web", "Web", "console@example.com", "",
       ""},
      {"IP telephone list", [&](KorNotifyDirect& d) { d.Media = 263; PutWire(d.u.IpTel.List, list.string()); }, 45,
       "notify_Tel", "IP電話グループ", "(TelNo)0501112222:0900000004:0322223333", "", ""},
      {"IP telephone list outside the request folders",
       [&](KorNotifyDirect& d) { d.Media = 263; PutWire(d.u.IpTel.List, outside.string()); }, 45, "notify_Tel",
       "IP電話グループ", "", "", ""},
  };
  const std::string info = "担当: 運用,保守";
  // Retry 2 is recorded as "2"; unlike group items, nothing is subtracted.
  const KorNotifyDirectStatus status{2, 0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = std::make_unique<KorNotifyDirect>();
    c.make(*d);
    Mrb(c.type, 0);
    getm_direct_notify_record(st_, &e_, d.get(), &status, 1, nullptr);
    // Fields 4, 7, 9, 10 and 13 are expected empty. Only the telephone case uses block type 1 and
    // so gets the word for confirmed; the others get the circle.
    ExpectRecord(c.kind, {c.medium, c.dest, "2", "", c.lineText, c.type == 1 ? "確認" : "○", "", "0012", "", "",
                          "41", info, "", c.mailNo});
  }

  // Destination and status read from the stack store.
  KorNotifyDirect stored{};
  stored.Media = 0;
  PutWire(stored.u.Tel.Number, "0398765432");
  ASSERT_TRUE(KORSaveNotifyDirectNumber(41, &stored));
  KorNotifyDirectStatus ds{4, 0};
  ASSERT_TRUE(KORSaveNotifyDirectStatus(41, &ds));
  // Busy on a telephone block: result 7 leads to message 2000 and its text.
  Mrb(1, 7);
  getm_direct_notify_record(st_, &e_, nullptr, nullptr, 1, nullptr);
  ExpectRecord("notify_Tel", {"電話", "0398765432", "4", "", "", "(話し中)", "", "0012", "", "", "41", info, "", ""});
}

// The destination is found through the user file from a user ID, a medium and an index that counts
// from 0. The table covers valid, empty and out-of-range choices.
TEST_F(NotifyRecordTest, IndirectDestinations) {
  struct Case {
    int media, index;
    const char* user;
    const char* kind;
    const char* medium;
    const char* dest;
  };
  // The telephone rows separate two cases that look alike: index 1 of u1 is valid but empty and
  // stays empty, while index 7 is no choice at all and starts the search.
  const Case cases[] = {
      {0, 2, "u1", "notify_Tel", "電話", "0333334444"},
      {0, 1, "u1", "notify_Tel", "電話", ""},                 // the chosen number is empty
      {0, 7, "u1", "notify_Tel", "電話", "0311112222"},       // no choice: first non-empty
      {0, 7, "u2", "notify_Tel", "電話", "0900000004"},       // only number 4
      {1, 0, "u1", "notify_Pager", "ポケットベル", "0201234567"},
      {2, 1, "u2", "notify_Mail", "メール", "b@example.com"},
      {2, 9, "u2", "notify_Mail", "メール", "a@example.com,b@example.com"},
      {2, 9, "u1", "notify_Mail", "メール", "u1c@example.com"},  // no leading comma
      {3, 0, "u1", "notify_Fax", "FAX", "0355556666"},
      {5, 0, "u2", "notify_Agent", "メッセージキャッチャー", "host2,0123"},
      {6, 0, "u3", "notify_Desktop", "デスクトップ", "u3"},
  };
  const std::string info = "担当: 運用,保守";
  const KorNotifyDirectStatus status{1, 0};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + std::to_string(c.media) + "/" + std::to_string(c.index));
    KorNotifyIndirect ind{};
    PutWire(ind.UserId, c.user);
    ind.Media = c.media;
    ind.MediaIndex = c.index;
    // Telephone rows get a telephone block, which says confirmed in words; type 40 gives the
    // circle.
    Mrb(c.media == 0 ? 1 : 40, 0);
    getm_indirect_notify_record(st_, &e_, &ind, &status, 1, nullptr);
    ExpectRecord(c.kind, {c.medium, c.dest, "1", "", "", c.media == 0 ? "確認" : "○", "", "0012", c.user, c.user,
                          "41", info, "", ""});
  }
  // Command and other media have no indirect record.
  KorNotifyIndirect cmd{};
  PutWire(cmd.UserId, "u1");
  // Command has a record kind for other destinations, so this checks that the indirect builder
  // itself turns it away.
  cmd.Media = 256;
  getm_indirect_notify_record(st_, &e_, &cmd, &status, 1, nullptr);
  EXPECT_TRUE(TakeRecords().empty());
  // Destination and status read from the stack store.
  KorNotifyIndirect stored{};
  PutWire(stored.UserId, "u1");
  stored.Media = 1;
  ASSERT_TRUE(KORSaveNotifyIndirectInfo(41, &stored));
  KorNotifyDirectStatus ds{3, 0};
  ASSERT_TRUE(KORSaveNotifyDirectStatus(41, &ds));
  // The result block is still that of the last table row, type 40 with result 0, which explains
  // the circle expected below.
  getm_indirect_notify_record(st_, &e_, nullptr, nullptr, 1, nullptr);
  ExpectRecord("notify_Pager", {"ポケットベル", "0201234567", "3", "", "", "○", "", "0012", "u1", "u1", "41", info, "",
                                ""});
}

// Passes final as 0 to stand for an attempt that is not the last, then changes the settings step
// by step. The order matters, because each step builds on the settings left by the one before.
TEST_F(NotifyRecordTest, AttemptRecordsFollowAllNotifyReport) {
  auto item = std::make_unique<KorGroupEntry>();
  item->Kind = 1;
  Put(item->Dest, "u1");
  const KorNotifyNetStatus status{0, 0, 0, 1};
  Mrb(2, 0);
  // Calling this also empties the record folder, so it must run once after each record and not
  // twice for the same one.
  auto counts = [&] {
    std::map<std::string, size_t> n;
    for (auto& [k, rows] : TakeRecords()) n[k] = rows.size();
    return n;
  };
  using Counts = std::map<std::string, size_t>;
  // Default 1: attempts are recorded under both kinds.
  getm_net_notify_record(st_, &e_, item.get(), 1, &status, 0, nullptr);
  EXPECT_EQ(counts(), (Counts{{"notify_Pager", 1}, {"notify_Total", 1}}));
  Set("notify_Pager", "AllNotifyReport", "0");
  getm_net_notify_record(st_, &e_, item.get(), 1, &status, 0, nullptr);
  EXPECT_EQ(counts(), (Counts{{"notify_Total", 1}}));
  Set("notify_Total", "AllNotifyReport", "0");
  getm_net_notify_record(st_, &e_, item.get(), 1, &status, 0, nullptr);
  EXPECT_TRUE(counts().empty());
  // A final record is written whatever AllNotifyReport says.
  getm_net_notify_record(st_, &e_, item.get(), 1, &status, 1, nullptr);
  EXPECT_EQ(counts(), (Counts{{"notify_Pager", 1}, {"notify_Total", 1}}));
  // A kind switched off writes only the other one.
  Set("notify_Pager", "CycleType", "0");
  // Only the pager kind is off; notify_Total has its own CycleType and must go on recording.
  getm_net_notify_record(st_, &e_, item.get(), 1, &status, 1, nullptr);
  EXPECT_EQ(counts(), (Counts{{"notify_Total", 1}}));
}

// Checks which ID and group are used for a child entry: the record shows the parent's 40, while
// contents are still found under the child's own 41.
TEST_F(NotifyRecordTest, ChildOfAParallelNotificationAndContents) {
  NSTK parent{};
  parent.NSTKID = 40;
  e_.ns_parent = &parent;
  // A group number other than 0 makes the builder take the entry's ns_group, "007", instead of
  // dm_groupid.
  e_.ns_groupno = 5;
  Put(e_.ns_group, "007");
  // Contents naming a file as user information: the field stays empty.
  KorNotifyContents c{};
  PutWire(c.NotifyId, "0099");
  c.UserInfoType = 1;
  PutWire(c.UserInfo, "/tmp/info.txt");
  // Replaces the contents that SetUp saved for entry 41.
  ASSERT_TRUE(KORSaveNotifyAddInfo(41, &c));
  auto item = std::make_unique<KorGroupEntry>();
  item->Kind = 3;
  Put(item->Dest, "u1");
  const KorNotifyNetStatus status{0, 0, 0, 1};
  Mrb(31, 0);
  getm_net_notify_record(st_, &e_, item.get(), 2, &status, 1, nullptr);
  ExpectRecord("notify_Fax", {"FAX", "0355556666", "0", "0", "", "○", "0002", "0099", "u1", "u1", "40", "", "007", ""});
  // Without contents: no notify ID and no user information.
  e_.ns_contents = 0;
  getm_net_notify_record(st_, &e_, item.get(), 2, &status, 1, nullptr);
  ExpectRecord("notify_Fax", {"FAX", "0355556666", "0", "0", "", "○", "0002", "", "u1", "u1", "40", "", "007", ""});
}

// Calls the list functions directly, with texts just at, just above and far above the limits, and
// compares the exact text that remains.
TEST_F(NotifyRecordTest, LongListsAreCutAfterTheLastWholeMember) {
  // 60 members of 20 characters: 60 * 21 - 1 + 4 bytes, well over 1023.
  std::vector<KorGrpAddressee> to(60);
  std::vector<std::string> names;
  for (size_t i = 0; i < to.size(); ++i) {
    to[i].Kind = 1;
    char buf[64];
    std::snprintf(buf, sizeof buf, "m%02zu@exampleexample.jp", i);  // 21 bytes
    names.push_back(buf);
    Put(to[i].Text, buf);
  }
  KorGrpMailGroup g{};
  // The group only points at the vector's storage, so the vector must stay alive and unchanged
  // until the text is built.
  g.To.Count = static_cast<int32_t>(to.size());
  g.To.Items = to.data();
  const std::string text = getm_maildest_list(g);
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text.substr(text.size() - 3), "...");
  const std::string kept = text.substr(0, text.size() - 3);
  // 1019 bytes plus the three dots make 1022, within the limit of 1023.
  EXPECT_LE(kept.size(), 1019u);
  // Whole members only, and as many as fit in 1019 bytes.
  std::string expect = "(TO)" + names[0];
  size_t i = 1;
  while (i < names.size() && expect.size() + 1 + names[i].size() <= 1019) expect += ":" + names[i++];
  EXPECT_EQ(kept, expect);

  // Texts that fit stay whole; exactly 1023 bytes fit.
  EXPECT_EQ(CutRecordList(std::string(1023, 'a')), std::string(1023, 'a'));
  // The text has 1024 bytes, one too many. Its first 1019 bytes end inside the long member, so the
  // cut goes back to the only ':' and leaves "a".
  EXPECT_EQ(CutRecordList("a:" + std::string(1022, 'b')), "a...");
  // No ':' to cut back to: the cut text itself.
  EXPECT_EQ(CutRecordList(std::string(2000, 'c')), std::string(1019, 'c') + "...");
  // Limits count CP932 bytes: a 2-byte character is never split.
  const std::string kana = CutRecordList(std::string(1018, 'x') + "あいう");
  // The text takes 1018 + 3 * 2 = 1024 bytes. A cut at 1019 would fall in the middle of the first
  // kana, so that character is left out whole.
  EXPECT_EQ(kana, std::string(1018, 'x') + "...");

  // The desktop list is cut at 1018.
  std::vector<KorGrpDesktopNotify> hosts(100);
  // 100 hosts with separators need 100 * 16 - 1 = 1599 bytes, so the list has to be cut.
  for (auto& h : hosts) Put(h.Host, "desktop-host-01");  // 15 bytes
  auto item = std::make_unique<KorGroupEntry>();
  item->Kind = 260;
  item->u.Desktop.NotifyCount = 100;
  item->u.Desktop.Notify = hosts.data();
  const KorNotifyNetStatus status{0, 0, 0, 1};
  Mrb(40, 0);
  // The builder is called without the writer, so the field can be checked directly and no record
  // file appears.
  NotifyRecord r;
  ASSERT_TRUE(BuildNetNotifyRecord(st_, &e_, item.get(), 1, &status, nullptr, r));
  // 63 hosts take 63 * 16 - 1 = 1007 bytes; the 64th would pass 1018.
  std::string want;
  for (int k = 0; k < 63; ++k) want += (k ? ":" : "") + std::string("desktop-host-01");
  EXPECT_EQ(r.fields[1], want + "...");
}

// Needs no fixture, because RecordResultText works from the block alone.
TEST(NotifyRecordResult, ResultTextByBlockType) {
  struct Case {
    int type, result, dialerr;
    const char* text;
  };
  // Rows that differ only in dialerr show the second step: result 4 changes its text with the
  // flag, while result 7 keeps it. The same code 4 is a plain cross for block type 2, which has no
  // reason texts.
  const Case cases[] = {
      {1, 0, 0, "確認"},   {34, 0, 0, "確認"}, {43, 0, 0, "確認"},
      {1, 112, 0, "保留"}, {1, 110, 0, ""},
      {1, 4, 0, "(モデムがエラーを返しました)"},   // the modem's ERROR
      {1, 4, 1, "(ダイヤルエラー)"},             // ERROR counted as a dial error
      {1, 3, 0, "(相手が電話を切りました)"},       // NO CARRIER
      {1, 7, 0, "(話し中)"},                     // busy after the retries
      {1, 8, 0, "(相手が応答しませんでした)"},     // NO ANSWER
      {1, 101, 0, "(パスワードが入力されないか、正しくありません)"},
      {34, 203, 1, "(ダイヤルエラー)"},
      {1, 117, 0, "(サーバーに接続できません)"},  // sets the flag, keeps its own text
      {1, 222, 1, "(モデムの異常)"},             // flag cleared: no dial-error text
      {1, 231, 1, "(回線の障害)"},
      {1, 7, 1, "(話し中)"},
      // The IP telephone's outcomes say what happened on the call.
      {43, 107, 0, "(相手が電話を切りました)"},         // the callee hung up at once
      {43, 108, 0, "(話し中)"},                         // busy after the retries
      {43, 104, 0, "(相手が応答しませんでした)"},       // rang out
      {43, 122, 0, "(応答と同時に発信を取り消しました)"},  // picked up as our CANCEL left
      {43, 101, 0, "(パスワードが入力されないか、正しくありません)"},
      // What the SIP server or the callee answered; a dial error keeps its text.
      {43, 123, 0, "(サーバーが要求を拒否しました)"},  // declined
      {43, 124, 1, "(通知先に到達できません)"},        // unavailable
      {43, 125, 1, "(認証に失敗しました)"},
      {43, 126, 1, "(タイムアウトしました)"},
      {43, 127, 1, "(通知先が存在しません)"},
      {43, 128, 1, "(応答に使える音声の経路がありませんでした)"},  // answered without a usable SDP
      {43, 129, 0, "(相手が着信を拒否しました)"},                // 603 Decline
      {43, 130, 1, "(SIPサーバーのポートに届きませんでした)"},    // an ICMP error from the server's port
      {1, 999, 0, ""},                            // no text for an unknown result
      {4, 0, 0, "確認"},   {4, 5, 0, ""},
      {2, 0, 0, "○"},      {2, 4, 0, "×"},      {30, 0, 0, "○"}, {42, 230, 1, "×"},
  };
  for (const auto& c : cases) {
    KorvMrb m{};
    m.mrb_type = c.type;
    m.mrb_result = c.result;
    m.mrb_dialerr = c.dialerr;
    EXPECT_EQ(RecordResultText(m), c.text) << c.type << "/" << c.result << "/" << c.dialerr;
    EXPECT_EQ(m.mrb_dialerr, c.dialerr);  // the block is not changed
  }
}

}  // namespace
