// The display-board command against the board simulator: plain TCP,
// behind the relay converter (6-byte frames) and on a COM port played on a
// pseudo-terminal, each in the test's own network namespace.
#include <gtest/gtest.h>

#include <fstream>

#include "board/board.h"
#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "logcore.h"

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

const std::string kRoot = std::string(korv::reg::kProductRoot);
const std::string kBoardKey = kRoot + "\\Setting\\DisplayBoard";

// Status 0x0000 read back; every write acknowledged; channel commands silent.
const char* kBoard =
    "<ENQ>00<ESC>R10010001\\r -> <STX>0000<ETX>\n"
    "<ENQ>00<ESC>W* -> <ACK>\n"
    "$ICHNN* -> none\n";

// Bytes are taken as unsigned char because a plain char of 0x80 or more may be negative and would
// print as FFFFFF82 instead of 82, which the three-byte buffer would then cut to FF.
std::string Hex(const std::string& bytes) {
  std::string out;
  char h[3];
  for (unsigned char c : bytes) {
    std::snprintf(h, sizeof h, "%02X", c);
    out += h;
  }
  return out;
}

std::string W(int reg, const std::string& data) { return board::WriteRequest(reg, data); }
// High byte first, so 0x1024 becomes the bytes 10 24. The braces build the string from two
// separate chars, so zero bytes survive and Word(0) is two bytes long, not empty.
std::string Word(uint16_t w) { return std::string{static_cast<char>(w >> 8), static_cast<char>(w & 0xFF)}; }

class Board : public korv::test::KorvTest {
 protected:
  // A fatal assertion here also skips the test body, so without the private network namespace none
  // of the simulator tests runs its command.
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(devsim::EnterPrivateNetns()) << "needs root for a network namespace";
    work_ = Install() / "simwork";
    fs::create_directories(work_);
    // A one-line board whose lines do not scroll unless a test says so.
    auto k = Key(kBoardKey);
    k->SetDword("BoardModel", 1);
    k->SetDword("Scroll#1", 0);
    k->SetDword("Scroll#2", 0);
  }
  // Also used to read back what the command stored, so opening an existing key leaves its values
  // in place. Don't call it where a test needs the key to be absent, as it would create the key
  // again.
  static std::unique_ptr<korv::reg::Key> Key(const std::string& path) {
    std::unique_ptr<korv::reg::Key> k;
    korv::reg::Key::Create(path, k);
    return k;
  }
  // Runs the built command to its end and returns its exit code. A failed start gives -1 and a
  // wait without a status gives -2; both are negative so that neither can pass for the 0 or 1 the
  // tests expect. Output is discarded, so results are judged from the simulator, the logs and the
  // registry.
  int Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{BuiltProgram("boardcmd").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnOptions so;
    so.stdoutSpec = korv::StdioSpec::Null();
    so.stderrSpec = korv::StdioSpec::Null();
    auto p = korv::Process::Spawn(argv, so);
    if (!p) return -1;
    auto st = p->Wait(120000);
    return st ? st->ShellCode() : -2;
  }
  // A log that does not exist yields an empty list, which is how a test shows that nothing was
  // published. The text is decoded from CP932 before it is split, so lines can be compared with
  // the literals in this source.
  static std::vector<std::string> LogLines(const char* kind, const char* file) {
    auto p = korv::logcore::LogFilePath(kind, file ? file : "");
    std::vector<std::string> lines;
    if (!fs::exists(p)) return lines;
    std::string text = korv::codec::TextFromCp932(ReadFileBytes(p));
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find("\r\n", pos);
      // A last line without CRLF runs to the end of the text; pos then lands beyond the size and
      // ends the loop.
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      // Drops the fixed 22-character prefix, so a line of the Board log starts with its message
      // number, such as 1160-I.
      if (line.size() >= 22 && line[0] == '[') line.erase(0, 22);
      lines.push_back(line);
      pos = end + 2;
    }
    return lines;
  }
  // Escaped and set one per line, so a failed comparison of binary requests shows readably which
  // request differs.
  static std::string Joined(const std::vector<std::string>& v) {
    std::string s;
    for (auto& x : v) s += devsim::Escape(x) + "\n";
    return s;
  }
  fs::path work_;
};

// ---- data of the board --------------------------------------------------------

TEST(BoardData, RecordPaddingAndLimits) {
  board::LineAttr a;
  a.x = 15;
  a.y = 2;
  a.fg = 'R';
  a.bg = 'O';
  a.blink = true;
  a.zoom = 3;
  // X and Y are written as decimal digits: 15 becomes 0x0015, not 0x000F. The mode byte 0x83 is
  // blink 0x80 plus zoom 3. In the colour byte the background (orange, 6) is the high digit and
  // the foreground (red, 2) the low one.
  std::string r = board::MessageRecord(a, "ABC");
  // mode 0x83, colour 0x62, X 0x0015, Y 0x0002, "ABC " and two zeros.
  EXPECT_EQ(Hex(r), "8362001500024142432000" "00");
  EXPECT_EQ(board::MessageRecord(a, "ABCD").size(), 6u + 6u);
  EXPECT_EQ(board::MessageRecord(a, std::string(400, 'x')).size(), 406u);  // no zero bytes
  EXPECT_EQ(board::MessageRecord(a, std::string(399, 'x')).size(), 406u);  // padded to 400
  // The text field holds 400 bytes at most. 398 bytes still leave room for the two closing zeros,
  // 6 + 398 + 2 = 406; from 399 on, the padded text fills the field and the zeros are dropped.
  std::string r398 = board::MessageRecord(a, std::string(398, 'x'));
  EXPECT_EQ(r398.size(), 406u);
  EXPECT_EQ(r398.substr(404), std::string(2, '\0'));
  // Only the position is taken from the attributes; blink, zoom and colours fall back to the
  // defaults. The spaces fill the whole field, so no rest of a longer earlier text remains.
  std::string blank = board::BlankRecord(a);
  EXPECT_EQ(Hex(blank.substr(0, 6)), "000400150002");  // normal, black on green
  EXPECT_EQ(blank.substr(6), std::string(400, ' '));
}

// The fields are blink, style, zoom, background, foreground, X, Y and scroll. Traced for the first
// case: blink 0x8000, bold 0x1000, zoom 3 as 0x0300, red background 0x20 and orange foreground
// 0x06 give 0x9326. The rejected strings include a zoom of 2, X 24, Y 4 and a ninth field.
TEST(BoardData, ModeStrings) {
  struct Case {
    const char* text;
    bool ok;
    uint16_t word;
  };
  const Case cases[] = {
      {"blink:bold:3:red:orange", true, 0x9326},
      {"noblink:shadow:0:green:black", true, 0x2040},
      {"?:?:5", true, 0x0504},       // defaults kept
      {"blink::bold", true, 0x9004},  // empty fields skipped
      {"noblink:normal:2", false, 0},
      {"flash", false, 0},
      {"blink:normal:0:black:green:24", false, 0},
      {"blink:normal:0:black:green:0:4", false, 0},
      {"blink:normal:0:black:green:0:3:scroll:x", false, 0},
  };
  for (auto& c : cases) {
    // A new object for each case, since a "?" field keeps whatever value was there before.
    board::LineAttr a;
    EXPECT_EQ(board::ApplyModeString(c.text, a), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(board::AttrWord(a), c.word) << c.text;
    }
  }
  board::LineAttr a;
  // 23 and 3 are the largest X and Y that pass; the table above has 24 and 4 refused.
  ASSERT_TRUE(board::ApplyModeString("noblink:normal:0:black:green:23:3:scroll", a));
  EXPECT_EQ(a.x, 23);
  EXPECT_EQ(a.y, 3);
  EXPECT_TRUE(a.scroll);
}

// An escape becomes 1B followed by the two-byte attribute word, and its closing tilde is consumed.
// Here an empty field keeps its place, unlike in a mode string: shadow//orange leaves the
// background black and sets the foreground, giving 0x2006.
TEST(BoardData, TextEscapes) {
  board::LineAttr a;  // 0x0004
  EXPECT_EQ(Hex(board::ExpandEscapes("A~reset~B", a)), "41" "1B0004" "42");
  EXPECT_EQ(Hex(board::ExpandEscapes("~Mode:bold/red/green~x", a)), "1B1024" "78");
  EXPECT_EQ(Hex(board::ExpandEscapes("~MODE:shadow//orange~", a)), "1B2006");
  EXPECT_EQ(Hex(board::ExpandEscapes("~mode:normal/black/?~", a)), "1B0004");
  // Unclosed, other tildes and a tilde as the second byte of a character stay.
  EXPECT_EQ(board::ExpandEscapes("~Mode:bold", a), "~Mode:bold");
  EXPECT_EQ(board::ExpandEscapes("~x~", a), "~x~");
  // In CP932 this character is 95 5C, so its second byte lies in the ASCII range. Both bytes must
  // pass unchanged, and the escape right behind them must still be recognised.
  std::string sjis = korv::codec::TextToCp932("表~reset~");
  std::string out = board::ExpandEscapes(sjis, a);
  EXPECT_EQ(out.substr(0, 2), sjis.substr(0, 2));
  EXPECT_EQ(Hex(out.substr(2)), "1B0004");
  // Two letters and one double-byte character take 4 bytes. The next character would need bytes 5
  // and 6, so the cut is made at 4 rather than through its middle.
  EXPECT_EQ(board::FirstBytes(korv::codec::TextToCp932("ab表示板です"), 5), korv::codec::TextToCp932("ab表"));
}

// ---- runs against the simulator ------------------------------------------------

TEST_F(Board, PlainTcpLineOneOnAOneLineBoard) {
  devsim::Sim sim("boardsim", kBoard, {"--tcp", "0"}, work_);
  ASSERT_TRUE(sim.Ok());
  std::string target = "127.0.0.1:" + std::to_string(sim.Port());
  EXPECT_EQ(Run({"-i", target, "-y", "2", "-a", "ABC", "-c", "noblink:bold:0:black:red:1:0:noscroll"}), 0);
  board::LineAttr l1;
  l1.style = 1;
  // The mode string names the background first, so black:red means red text on black.
  l1.fg = 'R';
  l1.x = 1;
  // The full order for showing a line: read the status, clear it, set register 1000 to 0, blank
  // the line, set 1000 to 1, write the message, and only then switch the line on through register
  // 1001.
  std::vector<std::string> want = {
      board::ReadRequest(1001, 1),
      W(1001, Word(0x0000)),
      W(1000, Word(0)),
      W(9000, board::BlankRecord(l1)),
      W(1000, Word(1)),
      W(9000, board::MessageRecord(l1, "ABC")),
      W(1001, Word(0x5004 | 0x0008)),  // line 1 shown, line 2 block on (one-line board)
  };
  EXPECT_EQ(Joined(sim.Data("RECV")), Joined(want));
  auto pub = LogLines("Board", nullptr);
  ASSERT_EQ(pub.size(), 1u);
  // The bracketed part is copied from the line itself, since it varies between runs; everything
  // around it must match exactly. The prefix up to and including the bracket is 8 characters long.
  EXPECT_EQ(pub[0], "1160-I [" + pub[0].substr(8, pub[0].find(']') - 8) + "] ○," + target + ",-,ON,ABC");
  // The write-back: this target, the converter type and the model.
  auto k = Key(kBoardKey);
  std::string ip, port;
  uint32_t conv = 0, model = 0;
  k->GetString("CurrentIPaddress", ip);
  k->GetString("CurrentTCPport", port);
  k->GetDword("CurrentConvType", conv);
  k->GetDword("CurrentBoardModel", model);
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_EQ(port, std::to_string(sim.Port()));
  EXPECT_EQ(conv, 2u);
  EXPECT_EQ(model, 1u);
  std::string dbg = korv::codec::TextFromCp932(ReadFileBytes(korv::logcore::LogFilePath("System", "brddbg.log")));
  EXPECT_NE(dbg.find("Command accept [-i " + target), std::string::npos) << dbg;
  EXPECT_NE(dbg.find("Get bBlock1=0 bScroll1=0 bBlock2=0 bScroll2=0 bOut1=0 bOut2=0"), std::string::npos);
  EXPECT_NE(dbg.find("Put bBlock1=1 bScroll1=0 bBlock2=1 bScroll2=0 bOut1=1 bOut2=0"), std::string::npos);
  EXPECT_NE(dbg.find("Successful access Display-board."), std::string::npos);
  std::string dmp = ReadFileBytes(korv::logcore::LogFilePath("System", "brddmp.log"));
  EXPECT_NE(dmp.find("[SEND Read request.]"), std::string::npos);
  EXPECT_NE(dmp.find("[RECV Write responce.]"), std::string::npos);
}

TEST_F(Board, ThroughTheConverterWithChannelTwoLinesAndTheServiceName) {
  // Status read in the long form; replies in frames with filler frames.
  devsim::Sim sim("boardsim",
                  "<ENQ>00<ESC>R10010001\\r -> filler; <STX>00003CX<ETX>\n"
                  "<ENQ>00<ESC>W* -> filler; <ACK>\n"
                  "$ICHNN* -> none\n",
                  {"--tcp", "0", "--framed"}, work_);
  ASSERT_TRUE(sim.Ok());
  // The target below carries no port, so the command has to find the simulator's port through this
  // service name.
  ASSERT_TRUE(korv::test::OwnServiceNames(SysRoot(), "korvanebord " + std::to_string(sim.Port()) + "/tcp\n"));
  std::string text2 = "二行目";
  EXPECT_EQ(Run({"-i", "127.0.0.1", "-y", "1", "-z", "2", "-e", "3", "-a", "L1", "-b", text2, "-d",
                 "?:?:?:?:?:?:?:scroll"}),
            0);
  auto got = sim.Data("RECV");
  ASSERT_GE(got.size(), 10u) << Joined(got);
  // Channels count from 1 on the command line and from 0 on the wire, so -e 3 is sent as 2.
  EXPECT_EQ(got[0], "$ICHNN2");
  EXPECT_EQ(got[1], board::ReadRequest(1001, 1));
  // 0x003C read: blocks and scrolls of both lines; both are touched.
  EXPECT_EQ(got[2], W(1001, Word(0)));
  board::LineAttr l1, l2;
  l2.y = 2;
  l2.scroll = true;
  EXPECT_EQ(got[4], W(9000, board::BlankRecord(l1)));
  EXPECT_EQ(got[5], W(9250, board::BlankRecord(l2)));
  EXPECT_EQ(got[7], W(9000, board::MessageRecord(l1, "L1")));
  EXPECT_EQ(got[8], W(9250, board::MessageRecord(l2, korv::codec::TextToCp932(text2))));
  EXPECT_EQ(got[9], W(1001, Word(0x5004 | 0xA020)));  // line 2 scrolls: block off
  auto pub = LogLines("Board", nullptr);
  ASSERT_EQ(pub.size(), 2u);
  EXPECT_NE(pub[0].find("○,127.0.0.1,3,ON,L1"), std::string::npos) << pub[0];
  EXPECT_EQ(pub[1].substr(0, 6), "1162-I");
  EXPECT_NE(pub[1].find(",3,ON," + text2), std::string::npos) << pub[1];
  // Without a target the last one is used again, with its channel and model.
  EXPECT_EQ(Run({"-p", "2"}), 0);
  got = sim.Data("RECV");
  // The simulator keeps recording across runs. The first run's requests are entries 0 to 9, so
  // entry 10 opens the second run.
  EXPECT_EQ(got[10], "$ICHNN2");
  // Switching off ends with register 1000 going back to 1, after the status write; showing a line
  // ends with the status write itself.
  EXPECT_EQ(got.back(), W(1000, Word(1)));
  pub = LogLines("Board", nullptr);
  ASSERT_EQ(pub.size(), 3u);
  EXPECT_EQ(pub[2].substr(0, 6), "1162-I");
  EXPECT_NE(pub[2].find("○,127.0.0.1,3,OFF,-"), std::string::npos) << pub[2];
}

TEST_F(Board, ComPortAndTheDefaultPortWithoutAnyTarget) {
  devsim::Sim sim("boardsim", kBoard, {"--pty"}, work_);
  ASSERT_TRUE(sim.Ok());
  ASSERT_TRUE(korv::test::SerialPortAt(4, sim.Ready()));
  Key(kBoardKey)->SetString("COMport", "COM4");
  // SetUp leaves BgColor#1 unset, so the changed default has to reach the record as the line's
  // background.
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting\\DisplayBoard", "BgColor#1", 'R'));
  EXPECT_EQ(Run({"-a", "~Mode:bold/red/green~X"}), 0);
  auto lines = sim.Data("LINE");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "9600 8N1");
  board::LineAttr l1;
  l1.bg = 'R';
  // bold/red/green is bold 0x1000, red background 0x20 and green foreground 0x04, so 0x1024. The
  // board gets these expanded bytes, while the published log keeps the text as it was typed.
  std::string esc = std::string("\x1b") + Word(0x1024) + "X";
  auto got = sim.Data("RECV");
  // Seven requests as on plain TCP, with no channel command before the read, since no channel was
  // given.
  ASSERT_EQ(got.size(), 7u) << Joined(got);
  EXPECT_EQ(got[5], W(9000, board::MessageRecord(l1, esc)));
  std::string com;
  Key(kBoardKey)->GetString("CurrentCOMport", com);
  EXPECT_EQ(com, "COM4");
  auto pub = LogLines("Board", nullptr);
  ASSERT_EQ(pub.size(), 1u);
  EXPECT_NE(pub[0].find("○,COM4,-,ON,~Mode:bold"), std::string::npos) << pub[0];
}

TEST_F(Board, NakIsAskedAgainThreeTimesAtMost) {
  // The first status write is refused once, then accepted.
  devsim::Sim ok("boardsim",
                 "<ENQ>00<ESC>R10010001\\r -> <STX>0000<ETX>\n"
                 "<ENQ>00<ESC>W10010000\\r -> <NAK> times=1\n"
                 "<ENQ>00<ESC>W* -> <ACK>\n",
                 {"--tcp", "0"}, work_);
  ASSERT_TRUE(ok.Ok());
  EXPECT_EQ(Run({"-i", "127.0.0.1:" + std::to_string(ok.Port()), "-y", "2", "-p", "1"}), 0);
  auto got = ok.Data("RECV");
  ASSERT_GE(got.size(), 3u);
  // Entry 0 is the status read, entry 1 the refused write and entry 2 its repeat, which must be
  // byte for byte the same.
  EXPECT_EQ(got[1], got[2]);
  auto ev = ok.Events();
  // The repeat comes after the 500 ms pause.
  long nakAt = -1, againAt = -1;
  int recv = 0;
  for (auto& e : ev) {
    // The third request received is the repeat. If it never arrives, againAt stays at -1 and the
    // check of the pause below fails.
    if (e.kind == "RECV" && ++recv == 3) againAt = e.ms;
    if (e.kind == "SEND" && e.data == "\x15") nakAt = e.ms;
  }
  EXPECT_GE(againAt - nakAt, 500);

  devsim::Sim nak("boardsim",
                  "<ENQ>00<ESC>R10010001\\r -> <STX>0000<ETX>\n"
                  "<ENQ>00<ESC>W* -> <NAK>\n",
                  {"--tcp", "0"}, work_);
  ASSERT_TRUE(nak.Ok());
  EXPECT_EQ(Run({"-i", "127.0.0.1:" + std::to_string(nak.Port()), "-y", "2", "-a", "x", "-b", "y"}), 1);
  EXPECT_EQ(nak.Data("RECV").size(), 4u);  // the read and three sends of the write
  auto pub = LogLines("Board", nullptr);
  ASSERT_EQ(pub.size(), 3u);
  EXPECT_EQ(pub[1].substr(0, 6), "1161-E");
  EXPECT_EQ(pub[2].substr(0, 6), "1163-E");
  // A failed run keeps the last target as it was.
  std::string port;
  Key(kBoardKey)->GetString("CurrentTCPport", port);
  EXPECT_EQ(port, std::to_string(ok.Port()));
}

TEST_F(Board, AutoOffSwitchesBothLinesOffAfterTheWait) {
  // The board drops the connection while the lines are shown: the switch-off
  // connects again.
  devsim::Sim sim("boardsim", std::string("<ENQ>00<ESC>W1001F00C\\r -> <ACK> times=1 close\n") + kBoard,
                  {"--tcp", "0"}, work_);
  ASSERT_TRUE(sim.Ok());
  auto t0 = std::chrono::steady_clock::now();
  // In -t 3:1 the 3 stands for both lines and the 1 is the wait in seconds.
  EXPECT_EQ(Run({"-i", "127.0.0.1:" + std::to_string(sim.Port()), "-y", "2", "-z", "2", "-a", "A", "-b", "B", "-t",
                 "3:1"}),
            0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  auto got = sim.Data("RECV");
  board::LineAttr l1, l2;
  l2.y = 2;
  // Compared as one unbroken sequence, so it also shows that the switch-off does not read the
  // status again after reconnecting. 0xF00C has both lines on; 0x000C leaves just the two block
  // bits, so both are off.
  std::vector<std::string> tail = {
      W(1001, Word(0x5004 | 0xA008)), W(1001, Word(0)), W(1000, Word(0)), W(9000, board::BlankRecord(l1)),
      W(9250, board::BlankRecord(l2)), W(1001, Word(0x000C)), W(1000, Word(1)),
  };
  ASSERT_GE(got.size(), tail.size());
  EXPECT_EQ(Joined(std::vector<std::string>(got.end() - static_cast<long>(tail.size()), got.end())), Joined(tail));
  int opens = 0;
  for (auto& e : sim.Events()) opens += e.kind == "OPEN";
  EXPECT_EQ(opens, 2);
  auto pub = LogLines("Board", nullptr);
  ASSERT_EQ(pub.size(), 2u);
  EXPECT_NE(pub[0].find(",-,AutoOff,A"), std::string::npos);
  EXPECT_NE(pub[1].find(",-,AutoOff,B"), std::string::npos);
}

TEST_F(Board, BadOptionsAndUnreachableBoards) {
  devsim::Sim sim("boardsim", kBoard, {"--tcp", "0"}, work_);
  ASSERT_TRUE(sim.Ok());
  std::string target = "127.0.0.1:" + std::to_string(sim.Port());
  // Each entry is added to otherwise valid arguments, so it alone causes the refusal. 401 bytes is
  // one more than the text limit, and the last entry is an option without its value.
  const std::vector<std::vector<std::string>> bad = {
      {"-c", "noblink:normal:2"}, {"-e", "9"}, {"-p", "4"},  {"-t", "4:10"}, {"-t", "1:"},
      {"-t", "1-5"},              {"-y", "3"}, {"-z", "0"},  {"-q", "1"},    {"-a", std::string(401, 'a')},
      {"-a"},
  };
  for (auto& b : bad) {
    std::vector<std::string> args{"-i", target, "-y", "2"};
    args.insert(args.end(), b.begin(), b.end());
    EXPECT_EQ(Run(args), 1) << b[0];
  }
  // Options are checked before the board is contacted: a refused call sends no request and
  // publishes no entry.
  EXPECT_TRUE(sim.Data("RECV").empty());
  EXPECT_TRUE(LogLines("Board", nullptr).empty());
  std::string dbg = korv::codec::TextFromCp932(ReadFileBytes(korv::logcore::LogFilePath("System", "brddbg.log")));
  EXPECT_NE(dbg.find("Invalid argument or option"), std::string::npos);
  // 400 bytes of CP932 are allowed (200 double-byte characters).
  std::string kanji;
  // The limit counts CP932 bytes, not those of the argument: in UTF-8 the same text is 600 bytes
  // long.
  for (int i = 0; i < 200; ++i) kanji += "漢";
  EXPECT_EQ(Run({"-i", target, "-y", "2", "-a", kanji}), 0);
  // Nobody listening; a service name nobody knows.
  sim.Stop();
  EXPECT_EQ(Run({"-i", target, "-y", "2", "-a", "x"}), 1);
  EXPECT_EQ(Run({"-i", "127.0.0.1:nosuchservice", "-y", "2", "-a", "x"}), 1);
  auto pub = LogLines("Board", nullptr);
  // One entry for the 400-byte text that was shown and one for each of the two failed connections;
  // the refused calls above added none.
  ASSERT_EQ(pub.size(), 3u);
  EXPECT_NE(pub[2].find("×,127.0.0.1:nosuchservice,-,ON,x"), std::string::npos) << pub[2];
  // Without the settings key nothing is done.
  korv::reg::Key::DeleteTree(kBoardKey);
  // Run directly after the deletion, without a call to Key(), which would bring the key back.
  EXPECT_EQ(Run({"-i", target, "-a", "x"}), 1);
  dbg = korv::codec::TextFromCp932(ReadFileBytes(korv::logcore::LogFilePath("System", "brddbg.log")));
  EXPECT_NE(dbg.find("Registry load error. Code=[2]"), std::string::npos);
}

}  // namespace
