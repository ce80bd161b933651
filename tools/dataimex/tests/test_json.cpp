// The network group JSON file: refusals with their lines, the item kinds,
// selection lists, the export read by jq, and a site moved through the file
// into another installation.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <random>
#include <set>

#include "exim_test_support.h"
#include "alertcore/service.h"
#include "groupinfolib.h"
#include "internal.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"
#include "netdat.h"
#include "site_builder.h"
#include "site_views.h"
#include "strcipher.h"

using namespace exim_test;
using namespace korv::exim;

namespace {

// Drives the network group JSON import and export through the library's C functions, with a fresh
// installation for each test. A test turns a short body into a file, loads it into a context, then
// checks the return code, the reason text and the context's groups, networks and items. Later
// tests go the other way: context to file, and store to file to a second installation. A context
// keeps its first reason text, so checks of a new reason need a new context. Library start and
// stop, the installation folder and the transfer key are shared by the process, so their order
// matters.
class JsonTest : public EximTest {
 protected:
  // The installation must exist before the library starts on it, so the three steps keep this
  // order. A failed ASSERT here makes the test framework skip the test body.
  void SetUp() override {
    EximTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_EQ(Korv_Exim_Init(0), 0);
  }
  // Files lie beside the installation folder, not in it, so that they never mix with the files the
  // installation holds.
  fs::path File(const char* name = "in.json") const { return Install().parent_path() / name; }
  // Writes the header and the UTF-8 body as CP932 with the given line end.
  fs::path Write(const std::string& body, const std::string& eol = "\r\n", const std::string& header = "networks,v1") {
    std::string text = header + "\n" + body;
    std::string out;
    for (char c : text) {
      if (c == '\n')
        out += eol;
      else
        out += c;
    }
    Put(File(), out);
    return File();
  }
  // Every call writes the same in.json again, so a second import in a test replaces the file of
  // the first. The temporary path lives until the load returns, which keeps the pointer from
  // c_str() valid.
  int32_t Import(EximContext* c, const std::string& body, const char* list = "*", const std::string& eol = "\r\n") {
    return Korv_Exim_LoadNetworkGrpFromJson(c, Write(body, eol).c_str(), list);
  }
  static std::string Reason(EximContext* c) { return Korv_Exim_GetReasonPhrase(c); }
};

// One group with one network whose body is given.
std::string OneNet(const std::string& net, const std::string& group = "\"GID\": 1") {
  return "{\n\"NetGroups\": [{\n" + group + ",\n\"Networks\": [{\n\"ID\": 1,\n" + net + "\n}]\n}]\n}";
}
// The item becomes the first and only one of network 1 in group 1, which is where FirstItem looks
// for it.
std::string OneItem(const std::string& item) { return OneNet("\"Notifications\": [{\n" + item + "\n}]"); }

// Gives the first item of group 1, network 1 as the wanted class. The result is null when the
// group, the network or the item is absent, or when the item is of another class. The context
// still owns the item, so the pointer must not outlive it.
template <class T>
const T* FirstItem(EximContext* c) {
  auto g = c->networkGroups.find(1);
  if (g == c->networkGroups.end() || !g->second->nets.count(1) || g->second->nets.at(1)->notif.empty()) return nullptr;
  return dynamic_cast<const T*>(g->second->nets.at(1)->notif.front().get());
}

}  // namespace

// Each row is a whole file with one thing wrong, and pins the return code together with a piece of
// the reason text. The piece may be just the property path where the line does not matter.
TEST_F(JsonTest, RefusalsNameThePropertyAndItsLine) {
  struct Case {
    const char* what;
    std::string body;
    int32_t code;
    std::string reason;  // part of the reason text; empty: none expected
    std::string header = "networks,v1";
  };
  const std::string twoNets =
      "{\n\"NetGroups\": [\n{\n\"GID\": 1,\n\"Networks\": [\n{\"ID\": 1},\n{\n\"ID\": 2,\n\"TryCount\": 31\n}\n]\n}\n]\n}";
  const Case cases[] = {
      {"header in capitals, a third field", "{\"NetGroups\": []}", 0, "", "NETWORKS,v1,extra"},
      {"header V1", "{\"NetGroups\": []}", 1004, "1行目が連絡網グループのJSONファイルの見出し（networks,v1）ではありません", "networks,V1"},
      {"header v2", "{\"NetGroups\": []}", 1004, "バージョン v2 には対応していません", "networks,v2"},
      {"header without a version", "{\"NetGroups\": []}", 1004, "見出し（networks,v1）ではありません", "networks"},
      {"another file's header", "{\"NetGroups\": []}", 1004, "見出し（networks,v1）ではありません", "users,v1"},

      {"no NetGroups", "{\"Groups\": []}", 1003, "有効な連絡網グループの定義がありません"},
      {"NetGroups not an array", "{\"NetGroups\": 1}", 1017, "'.NetGroups'のプロパティが不正です。(2行目)"},
      {"syntax error after a comment line", "# made by hand\n{\n\"NetGroups\": [\n{\n\"GID\": 1,\n\"Comment\": \"a\",\n"
                                             "\"Networks\": [\n{\"ID\": 1},\n{\"ID\": 2,, }\n]}]}",
       1004, "(10行目の"},
      {"missing closing brace at the end", "{\n\"NetGroups\": []", 1004, "(4行目の0文字目)"},
      {"GID 0", OneNet("\"Comment\": \"\"", "\"GID\": 0"), 1017, "'.NetGroups[1].GID'のプロパティが不正です。(4行目)"},
      {"GID 999", OneNet("\"Comment\": \"\"", "\"GID\": 999"), 1017, "'.NetGroups[1].GID'"},
      {"GID missing: the group's brace", "{\n\"NetGroups\": [\n{\n\"Comment\": \"x\"\n}]}", 1017,
       "'.NetGroups[1].GID'のプロパティが不正です。(4行目)"},
      {"GID a text", OneNet("\"Comment\": \"\"", "\"GID\": \"1\""), 1017, "'.NetGroups[1].GID'"},
      {"DefaultGroup 1", OneNet("\"Comment\": \"\"", "\"GID\": 1, \"DefaultGroup\": 1"), 1017, "DefaultGroup"},
      {"DefaultGroup null", OneNet("\"Comment\": \"\"", "\"GID\": 1, \"DefaultGroup\": null"), 1017, "DefaultGroup"},
      {"group calendar on itself", OneNet("\"Comment\": \"\"", "\"GID\": 5, \"Calendar\": \">005\""), 1017, "Calendar"},
      {"group calendar with two digits", OneNet("\"Comment\": \"\"", "\"GID\": 5, \"Calendar\": \">01\""), 1017, "Calendar"},
      {"group schedule with four digits", OneNet("\"Comment\": \"\"", "\"GID\": 5, \"Schedule\": \">0001\""), 1017, "Schedule"},
      {"network calendar on itself", OneNet("\"Calendar\": \">0001\""), 1017, "'.NetGroups[1].Networks[1].Calendar'"},
      {"TryCount 31 in the second network", twoNets, 1015, "'.NetGroups[1].Networks[2].TryCount'のプロパティが不正です。(10行目)"},
      {"network without ID: its brace", "{\"NetGroups\": [{\"GID\": 1, \"Networks\": [\n\n{\n\"Comment\": \"x\"}]}]}", 1017,
       "'.NetGroups[1].Networks[1].ID'のプロパティが不正です。(4行目)"},
      {"NewDesktopMsgSeverity 5", OneNet("\"NewDesktopMsgSeverity\": 5"), 1017, "NewDesktopMsgSeverity"},
      {"NewDesktopMsgSeverity 7", OneNet("\"NewDesktopMsgSeverity\": 7"), 1015, "NewDesktopMsgSeverity"},
      {"Comment of 101 bytes", OneNet("\"Comment\": \"" + std::string(101, 'x') + "\""), 1002, "Comment"},
      {"ReplyAddr of 513 bytes", OneNet("\"ReplyAddr\": \"" + std::string(513, 'x') + "\""), 1002, "ReplyAddr"},
      {"SmsMessageType unknown", OneNet("\"SmsMessageType\": \"Text\""), 1017, "SmsMessageType"},
      {"SmsMessageType empty", OneNet("\"SmsMessageType\": \"\""), 1017, "SmsMessageType"},
      {"a lone surrogate escape", OneNet("\"Comment\":\n\"a\\uD800b\""), 1017,
       "'.NetGroups[1].Networks[1].Comment'のプロパティが不正です。(8行目)"},
      {"a member that is null", OneNet("\"TryCount\": null"), 1017, "TryCount"},
      {"Networks element not an object", "{\"NetGroups\": [{\"GID\": 1, \"Networks\": [1]}]}", 1017,
       "'.NetGroups[1].Networks[1]'"},
  };
  // The context is made inside the loop because the first reason text stays in it; a shared one
  // would show every later row the reason of the first refusal.
  for (const Case& k : cases) {
    Ctx c;
    std::string text = k.header + "\n" + k.body;
    std::string out;
    for (char ch : text) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    Put(File(), out);
    EXPECT_EQ(Korv_Exim_LoadNetworkGrpFromJson(c, File().c_str(), "*"), k.code) << k.what << "\n" << DebugLog();
    // The row that is accepted has no reason to look for. An empty string would be found in every
    // text and prove nothing.
    if (!k.reason.empty()) {
      EXPECT_NE(Reason(c).find(k.reason), std::string::npos) << k.what << ": " << Reason(c);
    }
    // Every refusal of the file leaves its reason.
    if (k.code != 0) EXPECT_NE(Reason(c), "") << k.what;
  }
  // A file whose bytes are neither UTF-8 nor CP932, written as they stand.
  const Case bytes[] = {
      {"a byte no text holds in line 3", "{\n\"NetGroups\": [\xFD]}", 1017,
       "3行目にUTF-8としてもシフトJIS（CP932）としても読めない文字があります"},
  };
  for (const Case& k : bytes) {
    Ctx c;
    korv::test::WriteFileBytes(File(), k.header + "\r\n" + k.body);
    EXPECT_EQ(Korv_Exim_LoadNetworkGrpFromJson(c, File().c_str(), "*"), k.code) << k.what << "\n" << DebugLog();
    EXPECT_NE(Reason(c).find(k.reason), std::string::npos) << k.what << ": " << Reason(c);
    EXPECT_TRUE(c->networkGroups.empty()) << k.what;
  }
  // What an editor saves: UTF-8 with or without the mark, and characters
  // CP932 lacks written or escaped (a pair for one outside the BMP).
  struct Saved {
    const char* what;
    std::string bytes;
    std::string comment;
  } saved[] = {
      {"UTF-8", "networks,v1\r\n# 連絡網\r\n" + OneNet("\"Comment\": \"café 😀\""), "café 😀"},
      {"UTF-8 after a mark", "\xEF\xBB\xBFnetworks,v1\r\n" + OneNet("\"Comment\": \"髙橋 €\""), "髙橋 €"},
      {"escaped", "networks,v1\r\n" + OneNet("\"Comment\": \"\\u00e9 \\ud83d\\ude00\""), "é 😀"},
  };
  // All three rows must give the same kind of result, a comment in UTF-8 without loss. In the
  // escaped row the pair D83D DE00 stands for one character: 0x10000 + (0x3D << 10) + 0x200 =
  // 0x1F600. The files mix CRLF after the header with LF in the body, so both ends are met in one
  // file.
  for (const Saved& k : saved) {
    Ctx c;
    korv::test::WriteFileBytes(File(), k.bytes);
    // This has to be an ASSERT, since the next line reaches into the maps with at(), which throws
    // when the network was not loaded.
    ASSERT_EQ(Korv_Exim_LoadNetworkGrpFromJson(c, File().c_str(), "*"), 0) << k.what << ": " << Reason(c);
    EXPECT_EQ(c->networkGroups.at(1)->nets.at(1)->comment, k.comment) << k.what;
  }
  // The same syntax error with LF and with CR alone is on the same line.
  for (const char* eol : {"\n", "\r"}) {
    Ctx c;
    EXPECT_EQ(Import(c, "\n\n{\"NetGroups\": [}", "*", eol), 1004);
    EXPECT_NE(Reason(c).find("(4行目の"), std::string::npos) << Reason(c);
  }
  // An earlier reason text is kept.
  Ctx c;
  // The code is not checked here, as the call is only needed to leave a reason text. The second
  // import then fails for another cause and returns its own code, 1015, while the text stays that
  // of the first failure.
  Korv_Exim_LoadNetworkGrpFromJson(c, "/nonexistent/file.json", "*");
  const std::string first = Reason(c);
  EXPECT_NE(first.find("開けませんでした"), std::string::npos);
  EXPECT_EQ(Import(c, OneNet("\"TryCount\": 31")), 1015);
  EXPECT_EQ(Reason(c), first);
}

TEST_F(JsonTest, ValuesAreTakenAsTheTablesSay) {
  // The text is 50 bytes in CP932 but 75 in UTF-8, so it tells whether a length is counted in the
  // bytes of the file's own encoding.
  const std::string jp50 = "あいうえおかきくけこさしすせそたちつてとなにぬねの";  // 25 full-width: 50 bytes
  Ctx c;
  // Keys and words are matched without regard to case, and the first of two equal keys wins. So
  // "gid": 5.9 is cut to 5 and the later "GID": 999, which would be refused by itself, is not
  // used. "uniq" and "code" are taken in lower case as well.
  ASSERT_EQ(Import(c, "{\"NetGroups\": [{\"gid\": 5.9, \"GID\": 999, \"calendar\": \"uniq\", \"Comment\": \"" + jp50 +
                          "\", \"Comment\": \"second\", \"Networks\": [{\"ID\": 12, \"Comment\": \"ab\\ncd\", "
                          "\"Calendar\": \">0003\", \"SmsMessageType\": \"code\", \"NoSendGroupID\": false}]}]}"),
            0)
      << DebugLog();
  const NetworkGroup& g = *c->networkGroups.at(5);
  EXPECT_EQ(g.calType, 1);
  EXPECT_EQ(g.comment, jp50);  // the first of two members counts
  const Network& n = *g.nets.at(12);
  // The JSON escape puts a line break in the comment, and the value ends at that break: "ab\ncd"
  // is kept as "ab".
  EXPECT_EQ(n.comment, "ab");
  EXPECT_EQ(n.calType, 2);
  EXPECT_EQ(n.calRefNID, 3);
  EXPECT_EQ(n.bellMsgType, 1);
  EXPECT_EQ(n.noNotifyID, 0);
  // TryCount was not in the object, so this is the value a new network starts with.
  EXPECT_EQ(n.reNotify, 1);
  EXPECT_EQ(n.isLoaded, 1);
  EXPECT_TRUE(n.notif.empty());
  EXPECT_NE(DebugLog().find("ok. (loaded 1 entries)"), std::string::npos);

  // Overwrites: a second copy of group 5 is refused unless allowed.
  EXPECT_EQ(Import(c, "{\"NetGroups\": [{\"GID\": 5}]}"), 8980);
  EXPECT_NE(Reason(c).find("連絡網グループ 005 はすでに存在します。"), std::string::npos);
  Ctx d;
  // The clash is also found inside one file: the context is empty at the start, and the second
  // group 5 meets the one read just before it.
  EXPECT_EQ(Import(d, "{\"NetGroups\": [{\"GID\": 5, \"Networks\": [{\"ID\": 1}]}, {\"GID\": 5, \"Networks\": [{\"ID\": 1}]}]}"),
            8980);
  Ctx e;
  ASSERT_EQ(Import(e, OneNet("\"Comment\": \"old\"")), 0);
  EXPECT_EQ(Import(e, "{\"NetGroups\": [{\"GID\": 1, \"Networks\": [{\"ID\": 1}]}]}"), 8980);
  // Overwriting is a setting of the context and stays on for the imports that follow in this
  // block.
  Korv_Exim_SetOverwriteMode(e, 1);
  ASSERT_EQ(Import(e, OneNet("\"Comment\": \"new\"")), 0);
  EXPECT_EQ(e->networkGroups.at(1)->nets.at(1)->comment, "new");
  EXPECT_EQ(e->networkGroups.at(1)->nets.at(1)->isInSystem, 1);
  // A replaced network whose new form is refused is gone.
  EXPECT_EQ(Import(e, OneNet("\"TryCount\": 0")), 1015);
  // Since the old network is no longer there after the failed import, a caller cannot go on as if
  // the context were unchanged. TryCount 0 is refused like 31 in the table of refusals, one at
  // each end of the range.
  EXPECT_EQ(e->networkGroups.at(1)->nets.count(1), 0u);
  // A group that is not selected may hold anything.
  Ctx f;
  EXPECT_EQ(Import(f, "{\"NetGroups\": [{\"GID\": 2, \"Comment\": 7}, {\"GID\": 1}]}", "001"), 0);
  EXPECT_EQ(f->networkGroups.count(2), 0u);
  EXPECT_EQ(f->networkGroups.count(1), 1u);
}

TEST_F(JsonTest, SelectionLists) {
  // The network numbers are chosen to tell a prefix from a pattern: 0001, 0002 and 0012 begin with
  // 00, while 0100 does not. Network 2 occurs in all three groups.
  const std::string file =
      "{\"NetGroups\": [{\"GID\": 1, \"Networks\": [{\"ID\": 1}, {\"ID\": 2}, {\"ID\": 12}, {\"ID\": 100}]},"
      " {\"GID\": 2, \"Networks\": [{\"ID\": 2}]}, {\"GID\": 10, \"Networks\": [{\"ID\": 2}]}]}";
  struct Case {
    const char* list;
    int netGroupsOnly, purge;
    std::string expect;  // groups and their nets
  };
  // A plain group number brings all its networks, unless only groups are asked for; the purge
  // setting brings them back. A network part may be a prefix, so 001/00 takes 0001, 0002 and 0012
  // but not 0100. In the last row 0* selects the three groups, and 001/001? still brings network
  // 0012 although only groups are asked for.
  const Case cases[] = {
      {"*", 0, 0, "001:0001,0002,0012,0100;002:0002;010:0002;"},
      {"", 0, 0, ""},
      {"001", 0, 0, "001:0001,0002,0012,0100;"},
      {"001", 1, 0, "001:;"},
      {"001", 1, 1, "001:0001,0002,0012,0100;"},
      {"001/0002", 0, 0, "001:0002;"},
      {"*/0002", 0, 0, "001:0002;002:0002;010:0002;"},
      {"001/00", 0, 0, "001:0001,0002,0012;"},
      {"00?", 0, 0, "001:;002:;"},  // a pattern selects networks only by matching them whole
      {"00?/*", 0, 0, "001:0001,0002,0012,0100;002:0002;"},
      {"0*;001/001?", 1, 0, "001:0012;002:;010:;"},
  };
  for (const Case& k : cases) {
    Ctx c;
    // Both settings are read during the import, so they have to be in the context before it.
    Korv_Exim_SetImportsNetGroupOnly(c, k.netGroupsOnly);
    c->purgeRemains = k.purge;
    ASSERT_EQ(Import(c, file, k.list), 0) << k.list;
    std::string got;
    // The result is flattened into one text such as "001:0001,0002;", so a single comparison
    // covers groups, networks and their order. A group without networks still shows as "001:;",
    // which sets it apart from a group that was not selected.
    for (const auto& [gid, g] : c->networkGroups) {
      char id[8];
      std::snprintf(id, sizeof id, "%03d:", gid);
      got += id;
      std::string nets;
      for (const auto& [nid, n] : g->nets) {
        char s[8];
        std::snprintf(s, sizeof s, "%04d", nid);
        nets += (nets.empty() ? "" : ",") + std::string(s);
      }
      got += nets + ";";
    }
    EXPECT_EQ(got, k.expect) << k.list << " " << k.netGroupsOnly << k.purge;
  }
}

TEST_F(JsonTest, ItemKinds) {
  // The encoded password is made at run time, because it depends on the transfer key in use, and a
  // fixed text in the table could not match it.
  const std::string marked = [] {
    std::string s;
    EncodeTransferPassword("4321", s);
    return s;
  }();
  // The check runs only for rows that expect success, and looks at the item as it was stored in
  // the context.
  struct Case {
    const char* what;
    std::string item;
    int32_t code;
    std::function<void(EximContext*)> check = nullptr;
  };
  // The accepted rows mostly pin defaults and conversions, the refused ones the limits. A list may
  // be cut without an error: of seven networks for a mail confirmation five are taken, and the two
  // bad entries after them are never judged. A value that does not apply to the chosen kind of
  // lamp is refused, as the two rows with buzzer 4 show.
  const Case cases[] = {
      {"user media in lower case", "\"Type\": \"tel\", \"UserName\": \"taro\"", 0,
       [](EximContext* c) { EXPECT_EQ(FirstItem<UserMediaNotif>(c)->getMediaId(), 0); }},
      {"unknown kind", "\"Type\": \"Pager\"", 1017},
      {"no kind", "\"Title\": \"x\"", 1017},
      {"user name with a semicolon", "\"Type\": \"Mail\", \"UserName\": \"a;b\"", 1017},
      {"no user name", "\"Type\": \"Mail\"", 1017},
      {"range with Match", "\"Type\": \"Cmd\", \"RtnValueType\": \"Range\", \"ActionType1\": \"Match\", \"ActionCmd1\": \"x\"", 1017},
      {"range with Notend", "\"Type\": \"Cmd\", \"RtnValueType\": \"Range\", \"ActionType1\": \"Notend\", \"ActionCmd1\": \"x\"", 0,
       [](EximContext* c) {
         auto* k = FirstItem<CommandNotif>(c);
         // Notend is stored as type 4 in the first of the action slots, and the slot is switched
         // on. The second slot stays off since the file names no second action. The comment is a
         // default, as the item gives no title.
         EXPECT_EQ(k->cmdAction[0].cmdType, 4);
         EXPECT_EQ(k->cmdAction[0].doAction, 1);
         EXPECT_EQ(k->cmdAction[1].doAction, 0);
         EXPECT_EQ(k->comment, "コマンド");
       }},
      {"minutes up to five", "\"Type\": \"Cmd\", \"WaitEndTimeUnit\": \"Min\", \"WaitEndTime\": 6", 1015},
      {"converter lamp without lamps", "\"Type\": \"PLamp\", \"PLampType\": \"NHPatlite\", \"Location\": \"10.0.0.1\"", 0,
       [](EximContext* c) { EXPECT_EQ(FirstItem<PLampNotif>(c)->NHLamp, "20000"); }},
      {"ISA lamp with a sound only", "\"Type\": \"PLamp\", \"PLampType\": \"ISA\", \"Location\": \"x\", \"Sound\": \"PLAY\"", 0,
       [](EximContext* c) {
         auto* p = FirstItem<PLampNotif>(c);
         EXPECT_EQ(p->NHLamp, "00000");
         // The word PLAY without numbers gives sound 1 with repeat 0, and case does not matter.
         // With a sound given, the lamp text stays all zero, unlike the row above, where neither a
         // lamp nor a sound is named.
         EXPECT_EQ(p->soundAction, 2);
         EXPECT_EQ(p->soundNo, 1);
         EXPECT_EQ(p->soundRepeat, 0);
       }},
      {"buzzer 4 on ISA", "\"Type\": \"PLamp\", \"PLampType\": \"ISA\", \"Location\": \"x\", \"Buzzer\": \"4\"", 1017},
      {"buzzer 4 on NHPatlite", "\"Type\": \"PLamp\", \"PLampType\": \"NHPatlite\", \"Location\": \"x\", \"Buzzer\": \"4\"", 0,
       [](EximContext* c) { EXPECT_EQ(FirstItem<PLampNotif>(c)->NHBuzzer, "5"); }},
      {"sound 21", "\"Type\": \"PLamp\", \"PLampType\": \"ISA\", \"Location\": \"x\", \"Sound\": \"play:21:0\"", 1017},
      {"converter without location", "\"Type\": \"PLamp\", \"PLampType\": \"ISA\"", 1017},
      {"relays: empty list", "\"Type\": \"PLamp\", \"RelayNo\": []", 0,
       [](EximContext* c) { EXPECT_EQ(FirstItem<PLampNotif>(c)->switchAll, 1); }},
      {"relay 0", "\"Type\": \"PLamp\", \"RelayNo\": [0]", 1015},
      {"relay as text", "\"Type\": \"PLamp\", \"RelayNo\": [\"1\"]", 1017},
      {"local lamp: the location is not read", "\"Type\": \"PLamp\", \"LocationType\": \"Local\", \"Location\": 5, \"RelayNo\": [2, 5]", 0,
       [](EximContext* c) {
         auto* p = FirstItem<PLampNotif>(c);
         // Relay numbers count from 1 and the array from 0, so relays 2 and 5 are entries 1 and 4.
         // The location 5 is not a text and would be refused if it were read, so the empty address
         // shows that it was skipped.
         EXPECT_EQ(p->switchAll, 0);
         EXPECT_EQ(p->switches[1] + p->switches[4], 2);
         EXPECT_EQ(p->addr, "");
       }},
      {"relay lamp password under the transfer key",
       "\"Type\": \"PLamp\", \"LocationType\": \"Network\", \"Location\": \"127.0.0.1\", \"Password\": \"" + marked + "\"", 0,
       [](EximContext* c) { EXPECT_EQ(FirstItem<PLampNotif>(c)->password, "4321"); }},
      {"a marked password of another key", "\"Type\": \"PLamp\", \"LocationType\": \"Network\", \"Location\": \"h\", "
                                           "\"Password\": \"~$~%~@~&AAAAAAAAAAAA\"",
       1017},
      {"board message of 401 bytes as text", "\"Type\": \"Board\", \"Message\": \"" + std::string(401, 'm') + "\"", 1002},
      {"board message of 401 bytes as file", "\"Type\": \"Board\", \"MessageType\": \"File\", \"Message\": \"" + std::string(401, 'm') + "\"", 0},
      {"desktop: action without frames", "\"Type\": \"Desktop\", \"Dtp\": {\"DtpAction\": \"On\", \"DtpMsgColor\": \"#FF8000\"}", 0,
       [](EximContext* c) {
         auto* d = FirstItem<DesktopNotif>(c);
         // An action without a frame list is stored with the single frame 0. The colour is turned
         // from hexadecimal pairs into decimal text: FF, 80 and 00 become 255,128,0. The port is a
         // default and is held as text.
         EXPECT_EQ(d->frameNum, std::vector<int32_t>{0});
         EXPECT_EQ(d->dtpMsgColor, "255,128,0");
         EXPECT_EQ(d->notifyPortNum, "39000");
       }},
      {"desktop frame 9", "\"Type\": \"Desktop\", \"Dtp\": {\"DtpFrame\": [{\"No\": 9}]}", 1017},
      {"desktop colour of three digits", "\"Type\": \"Desktop\", \"Dtp\": {\"DtpMsgColor\": \"#123\"}", 1017},
      {"desktop beep pattern cut", "\"Type\": \"Desktop\", \"Dtb\": {\"Beep\": \"100,20,300\"}", 1003},
      {"desktop address without Addr", "\"Type\": \"Desktop\", \"To\": [{\"Local\": false}]", 1017},
      {"mail confirmation: seven nets, five taken",
       "\"Type\": \"MailConfirm\", \"NotifyOthersNet\": true, \"NotifyNetID\": [\"0001\", \"001/0005\", \"0002\", \"0003\", "
       "\"0004\", \"bad\", \"bad\"]",
       0, [](EximContext* c) { EXPECT_EQ(FirstItem<MailConfirmNotif>(c)->othersNetIDs.size(), 5u); }},
      {"mail confirmation net 1/5", "\"Type\": \"MailConfirm\", \"NotifyNetID\": [\"1/5\"]", 1017},
      {"mail confirmation net 0000", "\"Type\": \"MailConfirm\", \"NotifyNetID\": [\"0000\"]", 1017},
      {"mail confirmation by users without users", "\"Type\": \"MailConfirm\", \"ConfirmCondition\": \"User\"", 1017},
      {"mail group without To", "\"Type\": \"MailGroup\", \"To\": []", 0},
      {"mail group address of 513 bytes",
       "\"Type\": \"MailGroup\", \"To\": [{\"AddrType\": \"MailAddr\", \"Addr\": \"" + std::string(513, 'a') + "\"}]", 1002},
      {"IM without addressees", "\"Type\": \"SipIm\", \"To\": []", 1019},
      {"IM to a user", "\"Type\": \"SipIm\", \"To\": [{\"User\": \"taro\", \"UseTel2\": true}]", 0,
       [](EximContext* c) {
         auto* s = FirstItem<SipImNotif>(c);
         // A user is addressed by the first number unless told otherwise, so UseTel2 adds the
         // second flag to a first one that is already set.
         EXPECT_EQ(s->imAddrs.at(0).useTel, (std::array<int32_t, 4>{1, 1, 0, 0}));
       }},
      {"item calendar on the 30th of February",
       "\"Type\": \"Web\", \"Calendar\": {\"WeekDay\": [\"2024/2/30\"]}", 1017},
      {"item calendar with full-width digits and both lists",
       "\"Type\": \"Web\", \"Calendar\": {\"DayOfWeek\": \"0, 1,0,0,0,0,1 x\", \"WeekDay\": [\"２０２４/１/２\", \"2024-03-04\"], "
       "\"HoliDay\": [\"2024年3月4日\"]}, \"Schedule\": {\"WeekDay\": \"1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1\"}",
       0,
       [](EximContext* c) {
         auto* w = FirstItem<WebNotif>(c);
         ASSERT_TRUE(w->calendar && w->schedule);
         // Blanks between the flags and text after the last one are tolerated.
         EXPECT_EQ(w->calendar->dayOfWeek, (std::array<int32_t, 7>{0, 1, 0, 0, 0, 0, 1}));
         // A date becomes the number year * 10000 + month * 100 + day, so 2024/1/2 is 20240102,
         // also from full-width digits. Working days carry 0 and holidays 1. 4 March stands in
         // both lists under two spellings, and the holiday wins.
         EXPECT_EQ(w->calendar->days, (std::map<int32_t, int32_t>{{20240102, 0}, {20240304, 1}}));
         // The 24 flags are one for each hour. The first and last are on, which sets column 10 in
         // rows 0 and 23, while column 9 stays clear.
         EXPECT_EQ(w->schedule->weekday[0][10], 1);
         EXPECT_EQ(w->schedule->weekday[23][10], 1);
         EXPECT_EQ(w->schedule->weekday[0][9], 0);
       }},
      {"item schedule of 23 hours", "\"Type\": \"Web\", \"Schedule\": {\"Holiday\": \"0,0,0\"}", 1017},
  };
  for (const Case& k : cases) {
    Ctx c;
    EXPECT_EQ(Import(c, OneItem(k.item)), k.code) << k.what << "\n" << DebugLog();
    if (k.check && k.code == 0) k.check(c);
    if (k.code != 0) {
      // Whatever is wrong inside an item, the reason must lead to it by its position, counted from
      // 1.
      EXPECT_NE(Reason(c).find(".Notifications[1]"), std::string::npos) << k.what << ": " << Reason(c);
    }
  }
}

TEST_F(JsonTest, ImportFilesAreBounded) {
  Ctx c;
  const fs::path big = File("big.json");
  {
    int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // The header is valid, 11 characters and a CRLF, so the refusal can come only from what
    // follows it and not from the first line.
    ASSERT_EQ(::write(fd, "networks,v1\r\n", 13), 13);
    // Extends the file to 64 MiB and one byte, 67108865 in all, without writing the data, so the
    // test stays quick.
    ASSERT_EQ(::ftruncate(fd, (64 << 20) + 1), 0);
    ::close(fd);
  }
  EXPECT_EQ(Korv_Exim_LoadNetworkGrpFromJson(c, big.c_str(), "*"), 1017);
  EXPECT_NE(Reason(c).find("大きすぎます"), std::string::npos);
  fs::remove(big);
  // A new context, as the first one already holds a reason text.
  Ctx d;
  EXPECT_EQ(Korv_Exim_LoadNetworkGrpFromJson(d, File("missing.json").c_str(), "*"), 1005);
  EXPECT_EQ(Korv_Exim_LoadNetworkGrpFromJson(nullptr, "x", "*"), 9001);
  EXPECT_EQ(Korv_Exim_LoadNetworkGrpFromJson(d, nullptr, "*"), 9001);
}

TEST_F(JsonTest, ExportFrameAndWarnings) {
  Ctx c;
  // This context serves the whole test: its one group is exported several times under different
  // settings.
  ASSERT_EQ(Import(c, "{\"NetGroups\": [{\"GID\": 3, \"Comment\": \"営業部\", \"Networks\": [{\"ID\": 4}]}]}"), 0);
  c->networkGroups.at(3)->calType = 2;  // a reference to no group
  const fs::path out = File("out.json");
  // Nothing selected: the frame alone.
  ASSERT_EQ(Korv_Exim_SaveNetworkGroupsToJson(c, out.c_str(), ""), 0);
  // The comparison is of whole bytes: CRLF after each line, tabs for indentation and an empty
  // array rather than a missing NetGroups.
  EXPECT_EQ(korv::test::ReadFileBytes(out), "networks,v1\r\n{\r\n\t\"NetGroups\":\t[]\r\n}\r\n");
  // An existing file is kept unless overwriting is allowed.
  EXPECT_EQ(Korv_Exim_SaveNetworkGroupsToJson(c, out.c_str(), "*"), 8979);
  EXPECT_NE(Reason(c).find("はすでに存在します"), std::string::npos);
  EXPECT_EQ(korv::test::ReadFileBytes(out), "networks,v1\r\n{\r\n\t\"NetGroups\":\t[]\r\n}\r\n");
  Korv_Exim_SetOverwriteMode(c, 1);
  // The setting named for imports also rules the export. Network 4 is in the context, yet the
  // group is written with an empty list of networks.
  Korv_Exim_SetImportsNetGroupOnly(c, 1);
  ASSERT_EQ(Korv_Exim_SaveNetworkGroupsToJson(c, out.c_str(), "003"), 0);
  // Kept until the end of the test, where the failed export must leave exactly these bytes.
  const std::string bytes = korv::test::ReadFileBytes(out);
  // The file is in CP932, so the text is converted before it is searched for. The calendar that
  // refers to no group is left out with a warning, and the export still succeeds.
  EXPECT_NE(bytes.find(korv::codec::TextToCp932("\"営業部\"")), std::string::npos);
  EXPECT_EQ(bytes.find("\"Calendar\""), std::string::npos);
  EXPECT_NE(bytes.find("\"Networks\":\t[]"), std::string::npos);
  EXPECT_NE(PublicLog().find("3049-W"), std::string::npos);
  EXPECT_NE(PublicLog().find("連絡網グループ 003 のカレンダーの設定が不正です。"), std::string::npos);
  EXPECT_NE(PublicLog().find("3045-I"), std::string::npos);
  // A command waiting in minutes reads back in minutes.
  {
    Ctx m;
    ASSERT_EQ(Import(m, OneItem("\"Type\": \"Cmd\", \"WaitEndTimeUnit\": \"Min\", \"WaitEndTime\": 5")), 0);
    Korv_Exim_SetOverwriteMode(m, 1);
    const fs::path cmd = File("cmd.json");
    ASSERT_EQ(Korv_Exim_SaveNetworkGroupsToJson(m, cmd.c_str(), "*"), 0);
    Ctx back;
    ASSERT_EQ(Korv_Exim_LoadNetworkGrpFromJson(back, cmd.c_str(), "*"), 0) << DebugLog();
    const CommandNotif* k = FirstItem<CommandNotif>(back);
    ASSERT_NE(k, nullptr);
    // Unit 1 with the value 5 shows that the wait was not turned into 300 seconds on the way
    // through the file.
    EXPECT_EQ(k->waitEndTimeUnit, 1);
    EXPECT_EQ(k->waitEndTime, 5);
  }
  // A bad stored colour fails the export, and no part of the file stays.
  Korv_Exim_SetImportsNetGroupOnly(c, 0);
  // Networks are written again from here on, otherwise the export would never reach the bad item.
  // It is put into the context by hand, as the import takes colours only in the # form and turns
  // them into three numbers.
  auto d = std::make_unique<DesktopNotif>();
  d->dtpMsgColor = "red";
  c->networkGroups.at(3)->nets.at(4)->notif.push_back(std::move(d));
  EXPECT_EQ(Korv_Exim_SaveNetworkGroupsToJson(c, out.c_str(), "*"), 1017);
  EXPECT_EQ(korv::test::ReadFileBytes(out), bytes) << "a failed export leaves the file there before";
}

// A site the programs wrote, exported, checked by jq, imported into another
// installation and saved there: the programs read the same, and the second
// installation exports the same file.
TEST_F(JsonTest, SiteMovesThroughTheFileIntoAnotherInstallation) {
  // The steps build on each other: prepare site A, export it, import it into B, export B, then
  // compare both stores through two readers.
  BuildSite(Install());
  // The file carries a confirmation by named users only with the names, and
  // an instant message only with addressees: the site's confirmation waits
  // for everyone and its message goes to taro (saved by the library itself).
  {
    Ctx c;
    ASSERT_EQ(Korv_Exim_LoadUsersFromSystem(c), 0);
    ASSERT_EQ(Korv_Exim_LoadNetFromSystem(c), 0);
    for (auto& item : c->networkGroups.at(1)->nets.at(2)->notif) {
      if (auto* m = dynamic_cast<MailConfirmNotif*>(item.get())) m->confirmCondition = 0;
      // The flags are chosen so that the first and third number are used, a mix that has to
      // survive the file.
      if (auto* s = dynamic_cast<SipImNotif*>(item.get())) s->imAddrs.push_back(ImAddr{"taro", {1, 0, 1, 0}, 0});
    }
    // An import sets this flag on the networks it reads. This one was changed in memory, so the
    // flag is set by hand before the save.
    c->networkGroups.at(1)->nets.at(2)->isLoaded = 1;
    ASSERT_EQ(Korv_Exim_SaveAllNetworkGroupToSystem(c), 0) << DebugLog();
  }
  // The library is stopped and started again, so that the export begins from what is on disk. The
  // context of the block above has ended by then.
  Korv_Exim_Term();
  ASSERT_EQ(Korv_Exim_Init(0), 0);
  const fs::path a = Install(), b = Install().parent_path() / "KorvaneB";
  const fs::path out = File("site.json"), again = File("again.json");
  {
    Ctx c;
    ASSERT_EQ(Korv_Exim_LoadUsersFromSystem(c), 0);
    ASSERT_EQ(Korv_Exim_LoadNetFromSystem(c), 0);
    ASSERT_EQ(Korv_Exim_SaveNetworkGroupsToJson(c, out.c_str(), "*"), 0) << DebugLog();
  }
  // jq reads the UTF-8 form after the header line.
  const std::string utf8 = File("site.utf8.json").string();
  int st = 0;
  // The header line is not JSON and has to be cut off, and jq expects UTF-8 while the file is in
  // CP932.
  Shell("tail -n +2 '" + out.string() + "' | iconv -f CP932 -t UTF-8 > '" + utf8 + "'", &st);
  ASSERT_EQ(st, 0);
  // The whole expression is passed to the shell in single quotes, so it must not contain one. jq
  // counts from 0: Notifications[3] here is the lamp, the item that the library's reasons call
  // Notifications[4].
  const std::string checks =
      "(.NetGroups|type==\"array\") and (.NetGroups[0].GID==1) and (.NetGroups[0].DefaultGroup|type==\"boolean\") and "
      "(.NetGroups[0].Calendar==\"Uniq\") and "
      "([.NetGroups[0].Networks[]|.ID]==[1,2]) and (.NetGroups[0].Networks[0]|has(\"Notifications\")) and "
      "(.NetGroups[0].Networks[1].Comment==\"全媒体\") and (.NetGroups[0].Networks[1].Calendar==\">0001\") and "
      "([.NetGroups[0].Networks[1].Notifications[]|.Type]==[\"Tel\",\"Mail\",\"Cmd\",\"PLamp\",\"Web\",\"Board\","
      "\"Desktop\",\"MailConfirm\",\"MailGroup\",\"SipIm\"]) and "
      "(.NetGroups[0].Networks[1].Notifications[3].RelayNo==[2,5]) and "
      "(.NetGroups[0].Networks[1].Notifications[3].Password|startswith(\"~$~%~@~&\")) and "
      "(.NetGroups[0].Networks[1].Notifications[3].Schedule.WeekDay|split(\",\")|length==24) and "
      "(.NetGroups[0].Networks[1].Notifications[3].Calendar.DayOfWeek|type==\"string\") and "
      "(.NetGroups[0].Networks[1].Notifications[5].TcpPort==35000) and "
      "(.NetGroups[0].Networks[1].TryCount|type==\"number\") and (.NetGroups[0].Networks[1].SendAll|type==\"boolean\")";
  EXPECT_EQ(Shell("jq -e '" + checks + "' '" + utf8 + "'", &st), "true\n");
  // With -e the exit status of jq follows the result, so the status and the printed word must
  // agree.
  EXPECT_EQ(st, 0);
  const std::string text = Text(out);
  EXPECT_FALSE(korv::test::HoldsNumber(text, "9999"));  // the lamp's password is not in the clear

  ASSERT_TRUE(korv::test::KorvinitCreate(b));
  // From here on the library works on B. It is stopped and started again after the switch, so that
  // nothing of A stays in use.
  EXPECT_TRUE(korv::test::InstallationFolderAt(b));
  Korv_Exim_Term();
  ASSERT_EQ(Korv_Exim_Init(0), 0);
  const std::string groupBefore = korv::test::ReadFileBytes(b / "lib/group/group.001");
  // Without the transfer key the import is refused, naming the field only.
  const fs::path key = korv::strcipher::TransferKeyFile(), keep = Install().parent_path() / "transfer.keep";
  // The key is moved aside and a new one is made, so the lamp password in the file was encoded
  // under a key that is no longer in place.
  fs::rename(key, keep);
  ASSERT_EQ(KorvStrCipherEnsureTransferKey(), 0);
  {
    Ctx c;
    ASSERT_EQ(Korv_Exim_LoadNetFromSystem(c), 0);
    Korv_Exim_SetOverwriteMode(c, 1);
    EXPECT_EQ(Korv_Exim_LoadNetworkGrpFromJson(c, out.c_str(), "*"), 1017);
    EXPECT_NE(Reason(c).find("Notifications[4].Password"), std::string::npos) << Reason(c);
    // The reason names the field but must not repeat the encoded password, whose mark begins with
    // these characters.
    EXPECT_EQ(Reason(c).find("~$~"), std::string::npos);
  }
  // An import changes the context only. Without a save the group file in B keeps its bytes.
  EXPECT_EQ(korv::test::ReadFileBytes(b / "lib/group/group.001"), groupBefore);
  // The rename replaces the key made for this step, so the import below can decode the password
  // again.
  fs::rename(keep, key);
  {
    Ctx c;
    ASSERT_EQ(Korv_Exim_LoadNetFromSystem(c), 0);
    Korv_Exim_SetOverwriteMode(c, 1);
    ASSERT_EQ(Korv_Exim_LoadNetworkGrpFromJson(c, out.c_str(), "*"), 0) << DebugLog();
    ASSERT_EQ(Korv_Exim_SaveAllNetworkGroupToSystem(c), 0) << DebugLog();
  }
  {
    Ctx c;
    ASSERT_EQ(Korv_Exim_LoadUsersFromSystem(c), 0);
    ASSERT_EQ(Korv_Exim_LoadNetFromSystem(c), 0);
    ASSERT_EQ(Korv_Exim_SaveNetworkGroupsToJson(c, again.c_str(), "*"), 0) << DebugLog();
  }
  EXPECT_EQ(korv::test::ReadFileBytes(again), korv::test::ReadFileBytes(out));

  // The class library and the services' reader see B as they see A.
  const auto nets = NetsAsLibrarySees;
  // The services' reader takes no folder and follows the installation in use, so the folder has to
  // be switched and lib/ copied before each call.
  const auto service = NetsAsServicesSee;
  // The service's start copies lib/ to service/lib/, where the services'
  // reader takes the item files from: run that start-up part in a child.
  auto synchronise = []() {
    // The start-up part runs in a child process, so the state it builds up ends with the child and
    // does not stay in the test.
    auto child = korv::test::ForkChild([] {
      korv::notify::DmState st;
      std::snprintf(st.dm_progname, sizeof st.dm_progname, "alertcore");
      korv::notify::dmain_init_sysinfo(st);
      return 0;
    });
    return korv::test::WaitChild(child);
  };
  ASSERT_EQ(synchronise(), 0);
  EXPECT_TRUE(fs::is_regular_file(b / "service/lib/group/group.001"));
  const auto netsB = nets(b);
  const auto serviceB = service();
  // Every entry, detail files included, reads through the service's copy.
  for (const auto& line : serviceB) EXPECT_EQ(line.rfind("1:", 0), 0u) << line;
  // Item calendars and schedules are written under fresh names: their bytes match.
  auto itemFiles = [](const fs::path& inst) {
    // Names are left out and only folder and bytes are kept. A multiset also counts equal
    // contents, so a lost or doubled file shows. The prefix 0002_ limits it to the files of
    // network 2.
    std::multiset<std::string> m;
    for (const char* dir : {"lib/calender", "lib/schedule"})
      for (const auto& [name, bytes] : Tree(inst / dir))
        if (name.rfind("0002_", 0) == 0) m.insert(std::string(dir) + ":" + bytes);
    return m;
  };
  EXPECT_EQ(itemFiles(b), itemFiles(a));
  // Without this, two empty sets would pass as equal.
  EXPECT_FALSE(itemFiles(a).empty());
  // The folder goes back to A and the copy is made again, as the service's copy has to match the
  // installation being read.
  EXPECT_TRUE(korv::test::InstallationFolderAt(a));
  ASSERT_EQ(synchronise(), 0);
  EXPECT_EQ(nets(a), netsB);
  EXPECT_EQ(service(), serviceB);
  EXPECT_TRUE(korv::test::InstallationFolderAt(b));
  // The class library holds its settings in static data, so they are dropped here before another
  // test starts.
  TKorvRegDat::Reset();
}

// Damaged copies of a real export: every one is refused with a code of the
// import or read, never a crash, and the position scanner always agrees with
// cJSON's tree (a disagreement would show as 1001).
TEST_F(JsonTest, DamagedFilesAreRefusedCleanly) {
  // A full site gives an export with all the item kinds, so the damage can fall on many different
  // properties.
  BuildSite(Install());
  Korv_Exim_Term();
  ASSERT_EQ(Korv_Exim_Init(0), 0);
  const fs::path out = File("site.json");
  {
    Ctx c;
    ASSERT_EQ(Korv_Exim_LoadUsersFromSystem(c), 0);
    ASSERT_EQ(Korv_Exim_LoadNetFromSystem(c), 0);
    ASSERT_EQ(Korv_Exim_SaveNetworkGroupsToJson(c, out.c_str(), "*"), 0);
  }
  const std::string good = korv::test::ReadFileBytes(out);
  // The fixed seed gives the same numbers in every run, so a round number in a failure message
  // helps to find the damage again.
  std::mt19937 rng(79);
  // Mostly characters with a meaning in JSON, plus the comment sign, digits and two high bytes,
  // which are put in singly and so can break up a two-byte character.
  const char items[] = "{}[]\",:\\u0\n#tfn-1 \x82\xa0";
  for (int round = 0; round < 400; ++round) {
    std::string bad = good;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // The first 13 bytes are the header line with its CRLF. They are left alone, since damage
      // there would be refused before any JSON is read. The size is taken anew each time, as an
      // edit may have changed it.
      const size_t at = 13 + rng() % (bad.size() - 13);
      switch (rng() % 3) {
        // The array ends with a zero byte, which is left out of the choice by the -1.
        case 0: bad[at] = items[rng() % (sizeof items - 1)]; break;
        // Near the end fewer bytes may be left than asked for; erase then stops at the end of the
        // string.
        case 1: bad.erase(at, 1 + rng() % 8); break;
        default: bad.insert(at, 1, items[rng() % (sizeof items - 1)]); break;
      }
    }
    korv::test::WriteFileBytes(File("bad.json"), bad);
    Ctx c;
    Korv_Exim_SetOverwriteMode(c, 1);
    const int32_t rc = Korv_Exim_LoadNetworkGrpFromJson(c, File("bad.json").c_str(), "*");
    EXPECT_NE(rc, 1001) << "round " << round;
    // 0 belongs to the set because an edit may land in a comment or in white space and leave a
    // file that is still valid.
    static const std::set<int32_t> kKnown = {0, 1002, 1003, 1004, 1015, 1017, 1019, 8980, 8981};
    EXPECT_TRUE(kKnown.count(rc)) << "round " << round << " rc " << rc;
  }
}

// An object over a group or network the installation holds changes what it
// names: a key it leaves out (NoConfirm, CmdInit, Comment, the group's
// title) keeps the stored value, and a network without a list of items
// keeps its items; a list given replaces them.
TEST_F(JsonTest, AnObjectOverAStoredNetKeepsWhatItLeavesOut) {
  {
    // Puts the starting state on disk: a title, a comment, two settings and one item, so that each
    // has a value to lose.
    Ctx c;
    ASSERT_EQ(Import(c, OneNet("\"Comment\": \"夜間\", \"NoConfirm\": true, \"CmdInit\": \"/bin/true\",\n"
                               "\"Notifications\": [{\"Type\": \"Mail\", \"UserName\": \"demo\"}]",
                               "\"GID\": 1, \"Comment\": \"本社\"")),
              0)
        << DebugLog();
    ASSERT_EQ(Korv_Exim_SaveAllNetworkGroupToSystem(c), 0) << DebugLog() << Reason(c);
  }
  auto stored = [] {
    // Reads the store through the class library and not through the import, so the result shows
    // what was really saved. The cached settings are dropped first.
    TKorvRegDat::Reset();
    TKorvNet n("001");
    n.Load((TKorvRegDat::GetGroupDir() + "/group.001"), "0001");
    TKorvGroup g("001");
    g.LoadSettings(TKorvRegDat::GetGroupDir());
    return g.Title + "|" + n.Comment + "|" + std::to_string(n.NoConfirm) + "|" + n.CmdInit + "|" +
           std::to_string(n.ReNotify) + "|" + std::to_string(n.Count());
  };
  // ReNotify is 1 because the first import gave no TryCount.
  ASSERT_EQ(stored(), "本社|夜間|1|/bin/true|1|1");
  struct Row {
    const char* what;
    std::string body;
    std::string after;
  };
  // The rows run on one store and each starts from the result of the one before: the 3 of the
  // first row and the 0 of the second are still expected in the third. They cannot be reordered or
  // run alone.
  const Row rows[] = {
      {"the try count alone", OneNet("\"TryCount\": 3", "\"GID\": 1"), "本社|夜間|1|/bin/true|3|1"},
      {"NoConfirm named", OneNet("\"NoConfirm\": false", "\"GID\": 1"), "本社|夜間|0|/bin/true|3|1"},
      {"an empty list of items", OneNet("\"Notifications\": []", "\"GID\": 1"), "本社|夜間|0|/bin/true|3|0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Ctx c;
    ASSERT_EQ(Korv_Exim_LoadUsersFromSystem(c), 0);
    // The stored groups must be in the context before the import, as the values that the file
    // leaves out are taken from them.
    ASSERT_EQ(Korv_Exim_LoadNetFromSystem(c), 0) << DebugLog();
    Korv_Exim_SetOverwriteMode(c, 1);
    ASSERT_EQ(Import(c, r.body), 0) << DebugLog() << Reason(c);
    ASSERT_EQ(Korv_Exim_SaveAllNetworkGroupToSystem(c), 0) << DebugLog() << Reason(c);
    EXPECT_EQ(stored(), r.after);
  }
}

// An export that leaves an item out (a user's command, which the file has
// no form for) names it in the public log, in the import/export log when
// the caller gave no log handles, and in its reason text, its result.
// An export never leaves an item out and answers success: it fails naming it.
TEST_F(JsonTest, AnItemLeftOutIsNamedInTheLogAndTheResult) {
  Ctx c;
  ASSERT_EQ(Import(c, OneItem("\"Type\": \"Mail\", \"UserName\": \"demo\"")), 0) << DebugLog();
  // The item is added to the context directly, because the file has no form for this kind and an
  // import could not produce it.
  auto raw = std::make_unique<UserMediaNotif>(4);
  raw->UserName = "demo";
  c->networkGroups.at(1)->nets.at(1)->notif.push_back(std::move(raw));
  // Positions count from 1: the mail item from the import is the first, the added one the second.
  const std::string text = "連絡網 001/0001 の 2 番目の発信先 (UserCommand) はこのファイルに出力できない種類です。出力を中止しました。";
  const fs::path out = File("out.json");
  // The round with handles has to come first, since the handles are removed from the same context
  // and not put back.
  for (bool handles : {true, false}) {
    SCOPED_TRACE(handles ? "with log handles" : "without");
    if (!handles) Korv_Exim_SetLogHandles(nullptr, nullptr);
    Korv_Exim_SetOverwriteMode(c, 1);
    ASSERT_EQ(Korv_Exim_SaveNetworkGroupsToJson(c, out.c_str(), "*"), 1008);
    // The mail item could have been written, but no partial file may remain.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_NE(Reason(c).find(text), std::string::npos) << Reason(c);
    const std::string log =
        handles ? PublicLog()
                : korv::codec::TextFromCp932(korv::test::ReadFileBytes(korv::logcore::LogFilePath("ImExLog")));
    EXPECT_NE(log.find("3049-W"), std::string::npos) << log;
    EXPECT_NE(log.find(text), std::string::npos) << log;
  }
}
