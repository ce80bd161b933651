// The filter conditions on packet records, the packet text, the file names
// the two programs meet at, and the message variables of a match.
#include <gtest/gtest.h>

#include <cstring>

#include "korv/test/fixture.h"
#include "korvwebmon/capture.h"
#include "korvwebmon/filter.h"
#include "korvmon/notifygroup.h"
#include "korvwebmon/filtergroup.h"

namespace korv::webmon {
namespace {

// A record as webcapture writes it: IPv4 + TCP header (with options when
// asked), the payload, zeros to the record size.
std::vector<uint8_t> Record(const std::string& payload, int tcpOptions = 0, uint16_t sport = 80, uint16_t dport = 40000) {
  std::vector<uint8_t> r(kRecordSize, 0);
  const size_t thl = 20 + static_cast<size_t>(tcpOptions);
  const size_t total = 20 + thl + payload.size();
  r[0] = 0x45;
  r[2] = static_cast<uint8_t>(total >> 8);
  r[3] = static_cast<uint8_t>(total);
  r[8] = 64;
  r[9] = 6;
  const uint8_t src[4] = {10, 88, 0, 1}, dst[4] = {10, 88, 0, 2};
  std::memcpy(&r[12], src, 4);
  std::memcpy(&r[16], dst, 4);
  r[20] = static_cast<uint8_t>(sport >> 8);
  r[21] = static_cast<uint8_t>(sport);
  r[22] = static_cast<uint8_t>(dport >> 8);
  r[23] = static_cast<uint8_t>(dport);
  r[32] = static_cast<uint8_t>((thl / 4) << 4);
  // Timestamp-like options with zero bytes in a row: they must not end the text.
  for (int i = 0; i < tcpOptions; ++i) r[40 + i] = i < 2 ? 1 : 0;
  std::memcpy(&r[20 + thl], payload.data(), payload.size());
  return r;
}

FilterEntry Entry(std::string tagS, std::string tagE, std::string value, int type, std::string target = "~x~") {
  FilterEntry e;
  e.tagStart = std::move(tagS);
  e.tagEnd = std::move(tagE);
  e.value = std::move(value);
  e.type = type;
  e.target = std::move(target);
  return e;
}

WebGroupDef Group(std::vector<FilterEntry> f, int anyType = 0) {
  WebGroupDef g;
  g.id = "web1";
  g.filterAllType = anyType;
  g.filterCnt = static_cast<int>(f.size());
  g.filters = std::move(f);
  return g;
}

int Match(const WebGroupDef& g, const std::string& payload, MatchRecord* m = nullptr) {
  const auto r = Record(payload, 12);
  PacketData d;
  MatchRecord local;
  return IsMatchData(&g, r.data(), r.size(), &d, m ? m : &local);
}

const std::string kError =
    "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\n\r\n<html><title>Down</title></html>";
const std::string kPage = "HTTP/1.1 200 OK\r\n\r\n<html><head><title>Welcome</title></head><body>ok</body></html>";

TEST(WebFilter, ConditionTable) {
  struct Case {
    const char* what;
    std::vector<FilterEntry> entries;
    int any;
    std::string payload;
    int want;
  };
  const Case cases[] = {
      {"status code in the ten characters after http/", {Entry("<httpcode>", "</httpcode>", "500", 0)}, 0, kError, 0},
      {"status code of another answer", {Entry("<httpcode>", "</httpcode>", "500", 0)}, 0, kPage, 1},
      {"no status line: the entry is skipped, nothing met", {Entry("<httpcode>", "</httpcode>", "500", 0)}, 0,
       "<html>plain</html>", 1},
      {"title must not contain", {Entry("<title>", "</title>", "maintenance", 1)}, 0, kPage, 0},
      {"title contains what it must not", {Entry("<title>", "</title>", "welcome", 1)}, 0, kPage, 1},
      {"no tags at all: skipped", {Entry("<title>", "</title>", "maintenance", 1)}, 0, "HTTP/1.1 200 OK\r\n\r\nbody", 1},
      {"upper-case tags and values compare in lower case", {Entry("<TITLE>", "</Title>", "WELCOME", 0)}, 0, kPage, 0},
      {"whole text", {Entry("<allmessage>", "</allmessage>", "internal server", 0)}, 0, kError, 0},
      {"empty start tag is the whole text", {Entry("", "", "text/html", 0)}, 0, kError, 0},
      {"empty value is in every region", {Entry("<allmessage>", "", "", 0)}, 0, kPage, 0},
      {"only the start tag: the text after it", {Entry("<body>", "</nothere>", "ok", 0)}, 0, kPage, 0},
      {"only the end tag: the text before it", {Entry("<nothere>", "</head>", "welcome", 0)}, 0, kPage, 0},
      {"start after end: the text before the end and after the start", {Entry("<b>", "</a>", "x>y", 0)}, 0,
       "x</a>mid<b>y", 0},
      {"start after end leaves the middle out", {Entry("<b>", "</a>", "mid", 0)}, 0, "x</a>mid<b>y", 1},
      {"all: met and skipped matches", {Entry("<httpcode>", "", "200", 0), Entry("<nothere>", "</nothere>", "z", 0)},
       0, kPage, 0},
      {"all: one not met decides", {Entry("<httpcode>", "", "200", 0), Entry("<title>", "</title>", "down", 0)}, 0,
       kPage, 1},
      {"any: the second met decides", {Entry("<httpcode>", "", "500", 0), Entry("<title>", "</title>", "welcome", 0)},
       1, kPage, 0},
      {"any: none met", {Entry("<httpcode>", "", "500", 0), Entry("<title>", "</title>", "down", 0)}, 1, kPage, 1},
      {"unknown type is never met", {Entry("<allmessage>", "", "ok", 2)}, 1, kPage, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Match(Group(c.entries, c.any), c.payload), c.want) << c.what;
}

TEST(WebFilter, MatchRecordTakesTheFirstMetEntry) {
  MatchRecord m;
  const auto g = Group({Entry("<nothere>", "", "q", 0), Entry("<httpcode>", "", "200", 0, "~code~"),
                        Entry("<title>", "</title>", "welcome", 0, "~title~")});
  ASSERT_EQ(Match(g, kPage, &m), 0);
  ASSERT_TRUE(m.found);
  EXPECT_EQ(m.entry.target, "~code~");
  EXPECT_EQ(m.entry.value, "200");
}

TEST(WebFilter, EmptyPayloadAndAddressConditions) {
  auto g = Group({Entry("<allmessage>", "", "", 0)});
  // An acknowledgement without data never matches a group with filters.
  EXPECT_EQ(Match(g, ""), 2);
  // Without filters every packet of the addresses and ports matches.
  WebGroupDef all = Group({});
  PacketData d;
  MatchRecord m;
  auto r = Record("", 12);
  EXPECT_EQ(IsMatchData(&all, r.data(), r.size(), &d, &m), 0);
  EXPECT_FALSE(m.found);
  EXPECT_EQ(d.srcAddr, "10.88.0.1");
  EXPECT_EQ(d.dstPort, "40000");
  struct Cond {
    const char* sa;
    const char* da;
    const char* sp;
    const char* dp;
    int want;
  };
  const Cond conds[] = {{"*", "*", "*", "*", 0},          {"", "", "", "", 0},
                        {"10.88.0.1", "", "80", "", 0},     {"10.88.0.9", "", "", "", 1},
                        {"", "10.88.0.2", "", "40000", 0}, {"", "10.88.0.1", "", "", 1},
                        {"", "", "8080", "", 1},           {"", "", "", "40001", 1}};
  for (const Cond& c : conds) {
    all.srcAddr = c.sa;
    all.dstAddr = c.da;
    all.srcPort = c.sp;
    all.dstPort = c.dp;
    EXPECT_EQ(IsMatchData(&all, r.data(), r.size(), &d, &m), c.want) << c.sa << " " << c.da << " " << c.sp << " " << c.dp;
  }
  EXPECT_EQ(IsMatchData(nullptr, r.data(), r.size(), &d, &m), 2);
}

TEST(WebFilter, PacketText) {
  // Runs joined, control bytes other than tab dropped, bytes from 0x80 kept.
  EXPECT_EQ(PacketText(Record("a\x01" "b\tc\r\nd\xe3\x81\x82").data(), kRecordSize), "ab\tcd\xe3\x81\x82");
  // The text ends at an ending byte followed by a zero byte.
  EXPECT_EQ(PacketText(Record(std::string("one\r\ntwo\n\0three", 14)).data(), kRecordSize), "onetwo");
  // The payload starts after the TCP options.
  EXPECT_EQ(PacketText(Record("HTTP/1.1 200 OK", 12).data(), kRecordSize), "HTTP/1.1 200 OK");
  EXPECT_EQ(PacketText(Record("").data(), kRecordSize), "");
}

TEST(WebFilter, DataLogLinesOf900Characters) {
  std::vector<std::string> lines;
  const auto g = Group({Entry("<allmessage>", "", "zzz", 0)});
  const std::string body(2000, 'a');
  auto r = Record(body, 0);
  PacketData d;
  MatchRecord m;
  EXPECT_EQ(IsMatchData(&g, r.data(), r.size(), &d, &m, [&](const std::vector<std::string>& block) { lines.insert(lines.end(), block.begin(), block.end()); }), 1);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "web1 :【Src/10.88.0.1/80】【Dst/10.88.0.2/40000】【" + std::string(900, 'a'));
  EXPECT_EQ(lines[1], "web1 :" + std::string(900, 'a'));
  EXPECT_EQ(lines[2], "web1 :" + std::string(200, 'a') + "】");
}

TEST(WebFiles, NamesTheProgramsMeetAt) {
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 3;
  t.tm_mday = 1;
  t.tm_hour = 9;
  t.tm_min = 30;
  t.tm_sec = 5;
  const std::string cap = CaptureBaseName(0, 1520, 2236, t, 123) + "_7.tmp";
  EXPECT_EQ(cap, "WEBCAP_0_1520_2236_20260401_0930050123_7.tmp");
  const auto parts = ParseCaptureName(cap);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->number, 7);
  for (const char* section : {"G1", "G1_x", "web_1_2"}) {
    const std::string grp = GroupBaseName(section, *parts, 4000) + ".txt";
    auto back = GroupFileSection(grp);
    ASSERT_TRUE(back) << grp;
    EXPECT_EQ(*back, section);
  }
  EXPECT_EQ(GroupBaseName("G1", *parts, 4000), "WEBFIL_G1_0_1520_4000_20260401_0930050123_7");
  // A group file of "G1_x" is never one of "G1".
  EXPECT_NE(*GroupFileSection("WEBFIL_G1_x_0_1520_4000_20260401_0930050123_7.txt"), "G1");
  for (const char* bad : {"WEBCAP_0_1_2_3_4.tmp", "WEBCAP_0_1_2_3_4_5_6_7.tmp", "WEBCAP_0_1_2_3_4_5_6.txt", "WEBCAP_a_1_2_3_4_5_6.tmp",
                          "WEBFIL_0_1520_4000_20260401_0930050123_7.txt"}) {
    EXPECT_FALSE(ParseCaptureName(bad)) << bad;
  }
  EXPECT_FALSE(GroupFileSection("WEBFIL_G1_0_1520_4000_20260401_0930050123_7.tmp"));
  EXPECT_FALSE(GroupFileSection("WEBFIL__0_1520_4000_20260401_0930050123_7.txt"));
}

TEST(WebFiles, CaptureFileRecordsAndSparseCopy) {
  korv::test::TempInstallation inst(false);
  const std::string a = (inst.Base() / "a.tmp").string(), b = (inst.Base() / "b.tmp").string();
  const auto p1 = Record("first", 0), p2 = Record("second", 0);
  {
    CaptureFile f;
    ASSERT_TRUE(f.Create(a));
    ASSERT_TRUE(f.Write(p1.data(), 45));
    ASSERT_TRUE(f.Write(p2.data(), 46));
    EXPECT_EQ(f.Records(), 2);
  }
  ASSERT_TRUE(CopySparse(a, b));
  const std::string bytes = korv::test::ReadFileBytes(b);
  ASSERT_EQ(bytes.size(), 2 * kRecordSize);
  EXPECT_EQ(bytes, korv::test::ReadFileBytes(a));
  EXPECT_EQ(bytes.substr(0, 45), std::string(reinterpret_cast<const char*>(p1.data()), 45));
  EXPECT_EQ(bytes.substr(45, kRecordSize - 45), std::string(kRecordSize - 45, '\0'));
  EXPECT_EQ(bytes.substr(kRecordSize, 46), std::string(reinterpret_cast<const char*>(p2.data()), 46));
  EXPECT_FALSE(CopySparse((inst.Base() / "none").string(), b));
}

TEST(WebFiles, SelectionOfAnInterface) {
  korv::test::TempInstallation inst(false);
  const auto path = inst.Base() / "w.dat";
  korv::test::WriteFileBytes(path,
                             "[_$WebSrvMonCmn]\r\nMonGroupCount=3\r\n"
                             "[a]\r\nInterfaceString=10.0.0.1\r\nSrcPort=80\r\nDstAddr=10.0.0.2\r\n"
                             "[b]\r\nInterfaceString=10.0.0.1\r\nSrcPort=*\r\nDstAddr=10.0.0.3\r\n"
                             "[c]\r\nInterfaceString=10.0.0.9\r\nSrcPort=443\r\nDstAddr=\r\n");
  const helpers::CKorvProfile ini(path.string());
  const auto sel = BuildSelection(ini, {"a", "b", "c"}, "10.0.0.1", nullptr, "t");
  EXPECT_EQ(sel.sections, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(sel.allPorts);  // one group takes every port
  EXPECT_FALSE(sel.allAddrs);
  EXPECT_EQ(sel.addrs.size(), 2u);
  auto pkt = Record("x", 0, 8080);
  pkt[19] = 3;  // to 10.88.0.3: not selected
  EXPECT_FALSE(KeepPacket(pkt.data(), 41, sel));
  pkt[16] = 10, pkt[17] = 0, pkt[18] = 0;
  EXPECT_TRUE(KeepPacket(pkt.data(), 41, sel));
  pkt[0] = 0x46;  // IP options
  EXPECT_FALSE(KeepPacket(pkt.data(), 41, sel));
  pkt[0] = 0x45;
  pkt[9] = 17;  // UDP
  EXPECT_FALSE(KeepPacket(pkt.data(), 41, sel));
  const auto sel2 = BuildSelection(ini, {"a", "b", "c"}, "10.0.0.9", nullptr, "t");
  EXPECT_EQ(sel2.ports, (std::vector<uint16_t>{443}));
  EXPECT_TRUE(sel2.allAddrs);
}

TEST(WebNotify, VariablesOfAMatch) {
  WebGroupDef g = Group({Entry("<title>", "</title>", "maintenance", 1, "~errorcode~")});
  g.comment = "shop";
  g.srcPort = "*";
  g.dstPort = "";
  g.srcAddr = "10.88.0.1";
  g.protocolType = 0;
  g.interfaceString = "10.88.0.1";
  WebNotifyGroup n("web1");
  MatchRecord m;
  m.found = true;
  m.entry = g.filters[0];
  PacketData d;
  d.srcPort = "80";
  d.dstPort = "40000";
  d.srcAddr = "10.88.0.1";
  d.dstAddr = "10.88.0.2";
  d.text = "HTTP/1.1 200 OK ~WebSrvMonGroupName~";
  n.SetVariables(g, &m, &d);
  const std::string text = helpers::ExpandVariables(
      n.m_vars,
      "~WebSrvMonGroupName~|~WebSrvMonExplanation1~|~WebSrvMonFromPort~|~WebSrvMonDataFromPort~|"
      "~WebSrvMonToPort~|~WebSrvMonFromIPAddress~|~WebSrvMonWatchFilterString~|~WebSrvMonMatchFilterType~|"
      "~WebSrvMonFilterType~|~WebSrvMonData~");
  EXPECT_EQ(text,
            "web1|\"shop\"|全て|80|全て|10.88.0.1|errorcode|含まない|全て|HTTP/1.1 200 OK ~WebSrvMonGroupName~");
  // Without a packet the data variables take the group's values.
  n.SetVariables(g, nullptr, nullptr);
  EXPECT_EQ(helpers::ExpandVariables(n.m_vars, "~WebSrvMonDataFromPort~|~WebSrvMonData~|~WebSrvMonMatchFilterType~"),
            "全て||");
}

}  // namespace
}  // namespace korv::webmon

namespace korv::webmon {
namespace {

// The captured text reaches a command as one argument, never split and
// never expanded again.
TEST(WebNotify, CapturedTextIsOneCommandArgument) {
  korv::test::TempInstallation inst;
  const auto path = inst.Base() / "w.dat";
  korv::test::WriteFileBytes(path, "[g]\r\nUseCommand=1\r\nExeCommandCount=1\r\n"
                                   "ExeCommand0=rec,\"~WebSrvMonGroupName~ ~WebSrvMonData~\"\r\n");
  WebNotifyGroup n("g");
  n.Load(helpers::CKorvProfile(path.string()), "g");
  ASSERT_EQ(n.m_commands.size(), 1u);
  WebGroupDef g;
  g.id = "g";
  PacketData d;
  d.text = "HTTP/1.1 500 Internal ~WebSrvMonGroupName~ \"x\"";
  MatchRecord m;
  n.SetVariables(g, &m, &d);
  std::string shown;
  const auto argv = mon::CommandEntryArgv(n.m_commands[0], n.m_vars, inst.Install().string(), shown);
  ASSERT_EQ(argv.size(), 3u) << shown << " entry=[" << n.m_commands[0] << "]";
  EXPECT_EQ(argv[1], "g");
  EXPECT_EQ(argv[2], d.text);
}

}  // namespace
}  // namespace korv::webmon
