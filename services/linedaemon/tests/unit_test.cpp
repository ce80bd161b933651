// The daemon's pieces in-process: the result-word table, pager code
// conversion, the caller list, message variables, the speech word filter
// and settings, pending lists, digit voice files, location lists, the
// pager-mail service's letters and result codes, the DTMF choice of both
// line kinds' scripts.
#include <gtest/gtest.h>
#include "korv/test/recordfields.h"
#include "korvrecords/textfield.h"

#include <cstring>
#include <filesystem>

#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "linedaemon/daemon.h"
#include "linedaemon/letter.h"
#include "linedaemon/modem.h"
#include "linedaemon/nstk.h"
#include "linedaemon/pager.h"
#include "linedaemon/reply.h"
#include "linedaemon/script.h"
#include "linedaemon/shell.h"
#include "linedaemon/state.h"
#include "linedaemon/util.h"
#include "notifystacklib.h"
#include "regreadlib.h"

namespace korv::linedaemon {
namespace {

namespace fs = std::filesystem;

class UnitTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ResetDm();
    Dm().instPath = Install().string();
    Dm().iniPath = (Install() / "service/Korvsreg.ini").string();
    Dm().dm_no = 1;
  }
  void WriteCp932(const fs::path& p, const std::string& utf8) {
    std::string crlf;
    for (char c : utf8) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
  }
  void Ini(const std::string& section, const std::string& key, const std::string& value) {
    korv::profile::WriteString(Dm().iniPath, section, key, value);
  }
};

TEST_F(UnitTest, ResultWordTable) {
  struct Case {
    const char* line;
    int code;
  } cases[] = {{"OK", 1},          {"RING", 2},        {"NO CARRIER", 3},  {"OFFLINE ERROR", 3},
               {"ERROR", 4},       {"ERROR1", 63},     {"NO DIALTONE", 6}, {"NO DIAL TONE", 6},
               {"BUSY", 7},        {"NO ANSWER", 8},   {"DELAYED", 29},    {"CONNECT", 50},
               {"VCON", 60},       {"GOOD", 61},       {"GOOD1", 68},      {"RING1", 74},
               {"RING2", 75},      {"DTMF_5", 76},     {"ok", -1},         {"CONNECT 9600", -1},
               {"TIMEOUT ERROR", 73}, {"RING LOST", 71}};
  for (const auto& c : cases) EXPECT_EQ(bel_modem_rcode(c.line), c.code) << c.line;
}

// A reply stream fed to a reader from a buffer: what each reader returns,
// and how it ends when the modem never gives the awaited answer.
struct Fed {
  ReplyReader::Step step;
  std::string line;
  size_t used;  // bytes taken
  int kind;     // the wait kind at the end
};
Fed FeedAll(Reader r, int kind, const std::string& bytes, size_t makerChars = 4095) {
  ReplyReader reply(r, kind, false, makerChars);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const ReplyReader::Step s = reply.Feed(static_cast<unsigned char>(bytes[i]));
    if (s == ReplyReader::Step::More || s == ReplyReader::Step::Restart) continue;
    return {s, reply.Line(), i + 1, reply.Kind()};
  }
  return {ReplyReader::Step::More, "", bytes.size(), reply.Kind()};
}
std::string Repeat(const std::string& line, size_t n) {
  std::string out;
  out.reserve((line.size() + 4) * n);
  for (size_t i = 0; i < n; ++i) out += "\r\n" + line + "\r\n";
  return out;
}

TEST_F(UnitTest, ReadersJudgeEachLineOfAStream) {
  using S = ReplyReader::Step;
  struct Case {
    const char* name;
    Reader reader;
    int kind;
    std::string bytes;
    S step;
    const char* line;
    int kindAtEnd;
  } cases[] = {
      {"leading empty line", Reader::Getrc, 1, "\r\nOK\r\n", S::Line, "OK", 1},
      {"line feed alone drops", Reader::Getrc, 1, "OK\nOK\r\n", S::Line, "OK", 1},
      {"speed after CONNECT", Reader::Getrc, 6, "\r\nCONNECT 9600\r\n", S::Line, "CONNECT", 6},
      {"busy skipped on a command", Reader::Getrc, 1, "\r\nBUSY\r\n\r\nOK\r\n", S::Line, "OK", 1},
      {"busy is the dial's result", Reader::Getrc, 4, "\r\nBUSY\r\n", S::Line, "BUSY", 4},
      {"no carrier restarts with the ring window", Reader::Noring, 1, "\r\nNO CARRIER\r\n\r\nOK\r\n", S::Line,
       "OK", 5},
      {"no carrier returned with kind 14", Reader::Noring, 14, "\r\nNO CARRIER\r\n", S::Line, "NO CARRIER", 14},
      {"vcon skipped by novcon", Reader::Novcon, 1, "\r\nVCON\r\n\r\nOK\r\n", S::Line, "OK", 1},
      {"unknown line skipped", Reader::Allrtn, 1, "\r\nhello\r\n\r\nRING\r\n", S::Line, "RING", 1},
      {"DLE codes ignored", Reader::Getrc, 1, "\x10s\x10s\x10s\r\nOK\r\n", S::Line, "OK", 1},
      {"receiver: a DLE code is an event", Reader::Receiver, 1, "\x10s", S::Event, "", 1},
      {"maker text returned", Reader::MakerId, 1, "\r\nVendor X\r\n", S::Line, "Vendor X", 1},
      {"maker paging prompt", Reader::MakerId, 1, "Please Type Any Key!", S::Line, "Please Type Any Key!", 1},
      {"ata skips ring", Reader::Ata, 1, "\r\nRING\r\n\r\nVCON\r\n", S::Line, "VCON", 1},
      // A modem stuck repeating one line: the read ends after the bound,
      // long before the stream does, and takes no more of it.
      {"no carrier flood", Reader::Noring, 1, Repeat("NO CARRIER", 300000), S::TooMany, "", 5},
      {"no carrier flood of the quiet reader", Reader::Nolog, 1, Repeat("NO CARRIER", 300000), S::TooMany, "", 5},
      {"no carrier flood at identification", Reader::MakerId, 1, Repeat("NO CARRIER", 300000), S::TooMany, "", 5},
      {"busy flood", Reader::Getrc, 1, Repeat("BUSY", 300000), S::TooMany, "", 1},
      {"unknown flood", Reader::Receiver, 1, Repeat("garbage", 300000), S::TooMany, "", 1},
      {"empty lines do not count", Reader::Getrc, 1, std::string(20000, '\r') + "\r\n" + Repeat("", 5000) + "\r\nOK\r\n",
       S::Line, "OK", 1},
      {"babble without line ends", Reader::Getrc, 1, std::string(1000000, 'x'), S::TooMany, "", 1},
      {"DLE flood", Reader::Getrc, 1, [] {
         std::string s;
         for (int i = 0; i < 300000; ++i) s += "\x10s";
         return s;
       }(), S::TooMany, "", 1},
  };
  for (const Case& c : cases) {
    const Fed f = FeedAll(c.reader, c.kind, c.bytes);
    EXPECT_EQ(f.step, c.step) << c.name;
    EXPECT_EQ(f.line, c.line) << c.name;
    EXPECT_EQ(f.kind, c.kindAtEnd) << c.name;
    if (c.step == S::TooMany) {
      EXPECT_LT(f.used, c.bytes.size() / 10) << c.name;
    }
  }
}

// The longest line the free-text readers return, and one character more,
// which they drop: the maker reader its buffer less one, the pager
// receiver's reader 1,022.
TEST_F(UnitTest, FreeTextReadersKeepLinesUpToTheirLength) {
  struct Case {
    Reader reader;
    size_t makerChars;  // the maker reader's buffer less one
    size_t longest;
  } cases[] = {{Reader::MakerId, 4095, 4095}, {Reader::MakerId, 1023, 1023}, {Reader::MakerId, 20, 20},
               {Reader::PokeMsg, 4095, 1022}};
  for (const Case& c : cases) {
    const std::string text(c.longest, 'x');
    const std::string name = std::string(ReaderName(c.reader)) + " " + std::to_string(c.longest);
    Fed kept = FeedAll(c.reader, 1, "\r\n" + text + "\r\n", c.makerChars);
    EXPECT_EQ(kept.step, ReplyReader::Step::Line) << name;
    EXPECT_TRUE(kept.line == text) << name << ": " << kept.line.size() << " characters";
    Fed dropped = FeedAll(c.reader, 1, "\r\n" + text + "y\r\nOK\r\n", c.makerChars);
    EXPECT_EQ(dropped.step, ReplyReader::Step::Line) << name;
    EXPECT_EQ(dropped.line, "OK") << name;
  }
}

// The modem's paging prompt is the maker reader's answer only where the
// caller's buffer holds it; in a smaller one it is a line too long, dropped
// as any other, and the read goes on to the next line.
TEST_F(UnitTest, MakerReaderTakesThePagingPromptOnlyWhereItsBufferHoldsIt) {
  const struct {
    size_t makerChars;  // the maker reader's buffer less one
    const char* line;
  } cases[] = {{4095, "Please Type Any Key!"}, {20, "Please Type Any Key!"}, {19, "OK"}, {2, "OK"}};
  for (const auto& c : cases) {
    const Fed f = FeedAll(Reader::MakerId, 1, "Please Type Any Key!\r\nOK\r\n", c.makerChars);
    EXPECT_EQ(f.step, ReplyReader::Step::Line) << c.makerChars;
    EXPECT_EQ(f.line, c.line) << c.makerChars;
  }
}

// The caller list matches whole numbers only, hyphens and blanks aside.
TEST_F(UnitTest, CallerListExactNumbersOnly) {
  WriteCp932(Install() / "service/RingID.dat",
             "[Permit]\n03-1111-2222=taro\n0312345678=\n090 1234 5678=hanako\n");
  struct Case {
    const char* number;
    int found;
    const char* user;
  } cases[] = {{"0311112222", 1, "taro"},      {"03-1111-2222", 1, "taro"}, {"810311112222", 0, ""},
               {"11112222", 0, ""},            {"0312345678", 0, ""},       {"09012345678", 1, "hanako"},
               {"", 0, ""},                    {"-", 0, ""}};
  for (const auto& c : cases) {
    std::string user = "x";
    EXPECT_EQ(RingIDToUserName(c.number, user), c.found) << c.number;
    EXPECT_EQ(user, c.user) << c.number;
  }
}

// Pager companies: the code file, and the conversion kinds.
class PagerTest : public UnitTest {
 protected:
  void Company(const std::string& name, int kind, int max, const std::string& codeFile, int lenType = 0) {
    const std::string s = "ROOT\\Setting\\PokeBell\\" + name;
    Ini(s, "PokebellType", std::to_string(kind));
    Ini(s, "MaxMessageLength", std::to_string(max));
    Ini(s, "MaxMsgLenType", std::to_string(lenType));
    Ini(s, "MediaType", "1");
    Ini(s, "FreeWordCodeFile", "lib\\" + name + ".fwd");
    WriteCp932(Install() / "lib" / (name + ".fwd"), codeFile);
  }
  static constexpr const char* kCodes =
      "# free words\nWS{*2*2}\nWE{*4*4}\nWN{_}\nF1{ABCDEFGHIJ}\nF2{KLMNOPQRST}\nF3{UVWXYZ ___}\n"
      "N{1}=1\nN{2}=2\nN{*2}=!\n";
  std::string Convert(const std::string& corp, const std::string& text, int* rc = nullptr,
                      size_t* cont = nullptr, bool header = false) {
    std::string t = korv::codec::TextToCp932(text), out;
    size_t size = 0, c = 0;
    int r = bellfreewd(t, out, 0, &size, false, corp, BellCorps(), header, &c);
    if (rc) *rc = r;
    if (cont) *cont = c;
    return out;
  }
};

TEST_F(PagerTest, KindsConvertByTheirTables) {
  Company("kind1", 1, 100, kCodes);
  Company("kind2", 2, 100, kCodes);
  Company("kind0", 0, 100, kCodes);
  Company("kind3", 3, 100, kCodes);
  ASSERT_EQ(bellfreewdtbl(BellCorps()), 0);
  ASSERT_EQ(BellCorps().size(), 4u);
  int rc = -1;
  // A only in the matrix (row 1, column 1), 1 only in the codes.
  EXPECT_EQ(Convert("kind1", "A1", &rc), "*2*211*4*41");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Convert("kind2", "ab", &rc), "1112");  // lower case converts as upper
  EXPECT_EQ(Convert("kind2", "", &rc, nullptr, true), "06");
  EXPECT_EQ(Convert("kind0", "12", &rc), "12");
  // A character found nowhere becomes a space, itself in the matrix.
  EXPECT_EQ(Convert("kind2", "A?B", &rc), "113712");
  EXPECT_EQ(Convert("kind0", "A", &rc), "");
  EXPECT_EQ(rc, 1);
  // Kind 1: "*2" written after "*2" is refused.
  EXPECT_EQ(Convert("kind1", "!!", &rc), "*2");
  EXPECT_EQ(rc, 1);
  // Kind 3: a double-byte character has its own code.
  EXPECT_EQ(Convert("kind3", "障A", &rc), "83067*2*211");
  EXPECT_EQ(Convert("Kind1", "A", &rc), "");
  EXPECT_EQ(rc, 5);
}

TEST_F(PagerTest, LongMessagesAreSplitAtTheMaximum) {
  Company("short", 2, 4, kCodes);
  Company("none", 2, 0, kCodes);
  ASSERT_EQ(bellfreewdtbl(BellCorps()), 0);
  int rc = -1;
  size_t cont = 0;
  EXPECT_EQ(Convert("short", "ABC", &rc, &cont), "1112");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(cont, 2u);
  EXPECT_EQ(Convert("short", "C", &rc, &cont), "13");
  EXPECT_EQ(cont, std::string::npos);
  EXPECT_EQ(Convert("none", "A", &rc, &cont), "");
  EXPECT_EQ(cont, 0u);
  Ini("ROOT\\Setting\\PokeBell", "Separation", "0");
  Convert("short", "ABC", &rc, &cont);
  EXPECT_EQ(cont, std::string::npos);
  // A caller buffer one byte short of the last code: 3, no log needed.
  std::string t = "AB", out;
  size_t size = 0;
  EXPECT_EQ(bellfreewd(t, out, 4, &size, false, "short", BellCorps(), false, nullptr), 3);
}

TEST_F(PagerTest, BadCodeFilesFailTheTable) {
  struct Case {
    const char* file;
  } cases[] = {{"WS{0123456789}\n"}, {"F{ABC}\n"}, {"N{0123456789}=A\n"}, {"N{12}\n"}, {"WN\n"}};
  for (const auto& c : cases) {
    Company("bad", 1, 10, c.file);
    EXPECT_EQ(bellfreewdtbl(BellCorps()), -1) << c.file;
    EXPECT_TRUE(BellCorps().empty());
  }
}

class LetterTest : public UnitTest {};

TEST_F(LetterTest, InPlaceExpanderBoundsAndVariables) {
  LetterTransContext ctx;
  ctx.id = 12;
  ctx.time = 0;
  ctx.userName = "taro";
  ctx.extra = {{"~LineNumber~", "0311110000"}};
  KorNotifyContents wire{};
  korv::test::PutField(wire.UserInfo, "a;b;c");
  ctx.SetContents(wire);
  std::string out;
  bel_letter_trans("[~UserName~/~id1~/~LineNumber~/~nothing~]", out, ctx);
  EXPECT_EQ(out, "[taro/0012/0311110000/~nothing~]");
  bel_letter_trans("~UserInformation~", out, ctx);
  EXPECT_EQ(out, "a\r\nb\r\nc");
  ctx.id = 9999;
  bel_letter_trans("~id1~", out, ctx);
  EXPECT_EQ(out, "~id1~");
  bel_letter_trans(std::string(1100, 'x'), out, ctx);
  EXPECT_EQ(out.size(), 1023u);
  // A cut never splits a double-byte character.
  bel_letter_trans(std::string(1022, 'x') + "障", out, ctx);
  EXPECT_EQ(korv::codec::Cp932Size(out), 1022u);
}

// Japanese fields of the request block take their whole stored size, in
// both expanders, however many bytes their UTF-8 form takes.
TEST_F(LetterTest, JapaneseFieldsKeepTheirStoredSize) {
  std::string info, node;
  for (int i = 0; i < 260; ++i) info += "あ";
  for (int i = 0; i < 128; ++i) node += "監";
  KorNotifyContents wire{};
  const std::string infoStored = korv::codec::TextToCp932(info), nodeStored = korv::codec::TextToCp932(node);
  ASSERT_EQ(infoStored.size(), 520u);
  korv::records::SetStoredFieldBytes(wire.UserInfo, infoStored);
  korv::records::SetStoredFieldBytes(wire.NodeName, nodeStored);
  LetterTransContext ctx;
  ctx.id = 12;
  ctx.userName = WholeUserName("監視運用管", "監視運用管理部門担当");
  ctx.SetContents(wire);
  struct Case {
    const char* text;
    std::string want;
  } cases[] = {{"~UserInformation~", info}, {"~node~", node}, {"~UserName~", "監視運用管理部門担当"}};
  for (const Case& c : cases) {
    std::string out;
    bel_letter_trans(c.text, out, ctx);
    EXPECT_EQ(out, c.want) << c.text;
    auto set = bel_letter_trans_init(ctx);
    ASSERT_EQ(bel_letter_trans2(c.text, out, ctx, set.get()), 0);
    EXPECT_EQ(out, c.want) << c.text;
  }
  // The record's own spelling when it is no cut of the looked-up name.
  EXPECT_EQ(WholeUserName("Taro", "taro"), "Taro");
  EXPECT_EQ(WholeUserName("hanako", "taro"), "hanako");
  EXPECT_EQ(WholeUserName("Op監視運用管理", "op監視運用管理部門"), "Op監視運用管理部門");
}

TEST_F(LetterTest, PercentVariablesOfTheRequestFile) {
  const fs::path env = Install() / "temp" / "env.ini";
  WriteCp932(env, "[DialcmdEnv]\nHOST=web01\n");
  LetterTransContext ctx;
  KorNotifyContents wire{};
  (void)korv::records::SetFieldText(wire.DialcmdEnvFile, env.c_str());
  ctx.SetContents(wire);
  std::string out;
  bel_letter_trans("%HOST% is down, %NONE% 100%", out, ctx);
  EXPECT_EQ(out, "web01 is down, %NONE% 100%");
}

TEST_F(LetterTest, SpeechWordTableFromTheSystemFolder) {
  WriteCp932(korv::SystemDir() / "speechtalk.wrd",
             "before sections\n[DeleteWord]\nえー more words\n[ChangeWord]\nサーバ サーバー\nNG\n"
             "[deleteword]\n");
  Dm().ModemType = kTpSerial;
  ASSERT_EQ(mdmn_speechset_init(), 0);
  EXPECT_EQ(Dm().dm_tp_speechhead, "{V0}{H4}{P7}{T4}{A1}[D0]{U0}");  // the installation's voice settings
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"サーバが停止", "サーバーが停止"}, {"  えーと", ""}, {"NGです", "です"},
               {"[deleteword]x", "x"}};
  for (const auto& c : cases) {
    std::string out;
    bel_letter_speech_filter(c.in, out);
    EXPECT_EQ(out, c.out) << c.in;
  }
  ResetDm();
  Dm().ModemType = kTpTcp;
  fs::remove(korv::SystemDir() / "speechtalk.wrd");
  EXPECT_EQ(mdmn_speechset_init(), -1);
  EXPECT_STREQ(Dm().dm_err.func, "fopen");
  EXPECT_EQ(Dm().dm_err.exitcode, 11);
}

TEST_F(UnitTest, PendingListsByPriority) {
  const fs::path list = Install() / "service/Temp/Report1.ini";
  int ids[3] = {};
  int numbers[3] = {};
  const int priorities[3] = {3, 1, 0};
  for (int i = 0; i < 3; ++i) {
    numbers[i] = KORAllocNotifyNumber();
    KorNotifyDateTime t{2026, 12, 0, 17, 9, static_cast<uint16_t>(i), 0};
    KorNetGroup net{};
    std::snprintf(net.NetId, sizeof net.NetId, "000%d", i + 1);
    ASSERT_NE(KORSaveNotifyCoreInfo(numbers[i], &ids[i], &t, 0, 0, 0, 0, 0, 1, 0, 0, 0, &net, 0, priorities[i]), 0);
    korv::profile::WriteString(list.string(), std::to_string(numbers[i]), "NstkEntryID", std::to_string(ids[i]));
  }
  korv::profile::WriteString(list.string(), "ROOTINDEX", "Count", "3");
  KorvChain chain{};
  ASSERT_EQ(bel_NSTK_build(list.string(), &chain, nullptr), 0);
  std::vector<int> order, prio;
  for (auto* e = static_cast<NstkEntry*>(ChainFirst(&chain)); e; e = static_cast<NstkEntry*>(ChainNext(&chain))) {
    order.push_back(e->number);
    prio.push_back(e->priority);
  }
  EXPECT_EQ(order, (std::vector<int>{numbers[1], numbers[0], numbers[2]}));
  EXPECT_EQ(prio, (std::vector<int>{1, 3, 3}));
  ClearChain(&chain);
  EXPECT_EQ(ChainFirst(&chain), nullptr);
}

// The voice modem's "input_dial" and the TP1000's "tp_input_dial" (whose
// last argument is its guide text) choose the next box by one rule.
TEST_F(UnitTest, DtmfChoiceOfBothLineKinds) {
  struct Case {
    const char* choices;  // the arguments after the ng box
    const char* digit;
    int box;
    int inerr;
    int result;
  };
  const Case cases[] = {
      {"1,12,2,11", "1", 12, 0, 0},  {"1,12,2,11", "2", 11, 0, 0},  {"1,12,2,11", "7", 91, 1, 0},
      {"1,12,2,11", "", 91, 1, 0},   {"?,30", "#", 30, 0, 0},       {"V,40", "5", 40, 0, 0},
      {"V,40", "*", 91, 1, -1},      {"1,end,#,13", "#", 13, 0, 0}, {"1,end,#,13", "1", -1, 0, 0},
  };
  const struct {
    const char* keyword;
    const char* tail;
  } kinds[] = {{"input_dial", ""}, {"tp_input_dial", ",tp\\guide.txt"}};
  for (const auto& kind : kinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.keyword) + " " + c.choices + " key [" + c.digit + "]");
      ScriptClear();
      ASSERT_EQ(bel_script_anlyze(kind.keyword, std::string("91,") + c.choices + kind.tail), 0);
      EXPECT_EQ(Sc().sc_next_ng, 91);
      EXPECT_EQ(ChooseBox(c.digit), c.result);
      EXPECT_EQ(Sc().sc_box, c.box);
      EXPECT_EQ(Sc().sc_inerr, c.inerr);
      EXPECT_EQ(Sc().sc_digit, c.digit);
    }
  }
}

TEST_F(UnitTest, DigitVoiceFilesAreJoined) {
  fs::create_directories(Install() / "voice");
  for (char c : std::string("0123456789")) korv::test::WriteFileBytes(Install() / "voice" / (std::string("#_") + c + ".voi"), std::string(3, c));
  korv::test::WriteFileBytes(Install() / "end.voi", "END");
  const std::string out = (Install() / "out.voi").string();
  ASSERT_EQ(belvmake("1x2", out, (Install() / "end.voi").c_str()), 0);
  EXPECT_EQ(korv::test::ReadFileBytes(out), "111222END");
  ASSERT_EQ(belvmake("", out, nullptr), 0);
  EXPECT_EQ(korv::test::ReadFileBytes(out), "");
  EXPECT_EQ(belvmake("1", (Install() / "nofolder/out.voi").string(), nullptr), -1);
}

TEST_F(UnitTest, LocationLists) {
  auto parse = [](const std::string& text, int file, int listMode, std::vector<std::string>& got, std::string& port) {
    KORV_STRINGLIST* l = Korv_StringList();
    int r = ParseLocationStrings(text, file, listMode, l, port);
    got.clear();
    for (int i = 0; i < Korv_StringList_Count(l); ++i) got.push_back(Korv_StringList_GetString(l, i));
    Delete_Korv_StringList(l);
    return r;
  };
  std::vector<std::string> got;
  std::string port;
  EXPECT_EQ(parse("[fe80::1]+192.168.1.20", 0, 1, got, port), 0);
  EXPECT_EQ(got, (std::vector<std::string>{"fe80::1", "192.168.1.20"}));
  // Each piece whole, its port with it.
  EXPECT_EQ(parse("[fe80::1]:7000+lamp1:7001+lamp2", 0, 1, got, port), 0);
  EXPECT_EQ(got, (std::vector<std::string>{"[fe80::1]:7000", "lamp1:7001", "lamp2"}));
  WriteCp932(Install() / "loc.txt", "# lamps\n\n   \n");
  EXPECT_EQ(parse((Install() / "loc.txt").string(), 1, 0, got, port), 1019);
  WriteCp932(Install() / "loc2.txt", "10.0.0.1\n#x\n10.0.0.2\n");
  EXPECT_EQ(parse((Install() / "loc2.txt").string(), 1, 1, got, port), 0);
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(parse((Install() / "none.txt").string(), 1, 1, got, port), 1005);
}

TEST_F(UnitTest, ServiceResultCodes) {
  struct Case {
    unsigned code;
    int result, busy;
  } cases[] = {{0x20008201, 203, 1}, {0x20008207, 213, 0}, {0x2000820a, 219, 0}, {0x2000820c, 220, 0},
               {0x20009a02, 201, 1}, {0x20009a10, 3, 1},   {0x20009a12, 29, 1},  {0x20009a14, 7, 0},
               {0x20009a16, 203, 1}, {0x12345678, 213, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(mdmn_nifty_rcode(c.code), c.result) << std::hex << c.code;
    EXPECT_EQ(Dm().dm_callin_busy, c.busy) << std::hex << c.code;
  }
  Dm().dm_line_lost = 0;
  EXPECT_EQ(mdmn_nifty_rcode(0x20009a06), 231);
  EXPECT_EQ(Dm().dm_line_lost, 1);
}

TEST_F(UnitTest, LetterFileOfMessageFiles) {
  fs::create_directories(Install() / "service/Temp");
  WriteCp932(Install() / "temp/m1.txt", "SUB:ディスク ~UserName~\n\nbody\n");
  Letter() = LetterTransContext{};
  Letter().userName = "taro";
  std::string path;
  ASSERT_EQ(mdmn_nifty_mkletter((Install() / "temp/m1.txt").string(), path), 1);
  EXPECT_EQ(korv::codec::TextFromCp932(korv::test::ReadFileBytes(path)), "Subject:ディスク taro\n\nbody\n");
  const size_t before = std::distance(fs::directory_iterator(Install() / "service/Temp"), fs::directory_iterator());
  EXPECT_EQ(mdmn_nifty_mkletter((Install() / "temp/m1.txt").string() + "+" + (Install() / "temp/none.txt").string(), path), 0);
  EXPECT_EQ(Dm().dm_mderr, 220);
  EXPECT_EQ(std::distance(fs::directory_iterator(Install() / "service/Temp"), fs::directory_iterator()),
            static_cast<long>(before));
}

}  // namespace
}  // namespace korv::linedaemon
