// The option rules, destination lists, line-feed modes and line layout.
#include <gtest/gtest.h>

#include <fstream>

#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "syslogcmd/syslogcmd.h"

namespace fs = std::filesystem;
using namespace korv::syslogcmd;

namespace {

Settings Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/opt/korvane/syslogcmd");
  Settings s;
  ParseArgs(args, s);
  return s;
}

}  // namespace

TEST(SyslogCmdArgs, OptionRules) {
  Settings d = Parse({});
  EXPECT_EQ(d.port, 514);
  EXPECT_FALSE(d.tcp);
  EXPECT_EQ(d.facility, -1);
  EXPECT_EQ(d.severity, -1);
  EXPECT_EQ(d.deleteMode, -1);
  EXPECT_TRUE(d.logForm);

  // A -pt value that is no port number is kept aside for the refusal; the port stays.
  struct PortCase {
    std::vector<std::string> args;
    int port;
    std::string bad;
  } ports[] = {
      {{"-PT", "1514"}, 1514, ""},
      {{"-pt", "1"}, 1, ""},
      {{"-pt", "65535"}, 65535, ""},
      {{"-pt", "70000"}, 514, "70000"},
      {{"-pt", "65536"}, 514, "65536"},
      {{"-pt", "0"}, 514, "0"},
      {{"-pt", "abc"}, 514, "abc"},
      {{"-pt", "12abc"}, 514, "12abc"},
      {{"-pt", ""}, 514, ""},  // empty: nothing to refuse, nothing taken
      {{"-pt", "1514", "-pt", "-5"}, 1514, "-5"},
      {{"-pt", "x", "-pt", "1514"}, 1514, ""},  // the last value counts
      {{"-pt", "99999999999999999999"}, 514, "99999999999999999999"},
  };
  for (const auto& c : ports) {
    const Settings s = Parse(c.args);
    EXPECT_EQ(s.port, c.port) << c.args.back();
    EXPECT_EQ(s.badPort, c.bad) << c.args.back();
  }

  EXPECT_TRUE(Parse({"-m", "TCP"}).tcp);
  EXPECT_FALSE(Parse({"-m", "tcp", "-m", "Udp"}).tcp);
  EXPECT_TRUE(Parse({"-m", "tcp", "-m", "sctp"}).tcp);

  struct { const char* text; int max; int want; } exact[] = {
      {"0", 23, 0}, {"23", 23, 23}, {"24", 23, -1}, {"01", 23, -1}, {"+1", 23, -1},
      {"", 23, -1}, {"7", 7, 7}, {"8", 7, -1}, {"1x", 7, -1},
  };
  for (auto& c : exact) EXPECT_EQ(ExactDecimal(c.text, c.max), c.want) << c.text;
  EXPECT_EQ(Parse({"-fa", "01", "-sv", "5"}).facility, -1);
  EXPECT_EQ(Parse({"-fa", "3", "-sv", "5"}).severity, 5);

  EXPECT_EQ(Parse({"-tag", "2"}).tagEnd, 2);
  EXPECT_EQ(Parse({"-tag", "1", "-tag", "3"}).tagEnd, 1);
  EXPECT_EQ(Parse({"-rc", "2"}).lineFeedMode, 2);
  EXPECT_EQ(Parse({"-rc", "9"}).lineFeedMode, 0);

  EXPECT_EQ(Parse({"-d"}).deleteMode, 0);
  EXPECT_EQ(Parse({"-d", "2"}).deleteMode, 2);
  EXPECT_EQ(Parse({"-d", "7"}).deleteMode, 0);
  EXPECT_EQ(Parse({"-d", "-r", "2"}).deleteMode, 0);

  // A value that spells an option also acts as that option.
  Settings v = Parse({"-ms", "-log"});
  EXPECT_EQ(v.ms, "-log");
  EXPECT_FALSE(v.logForm);
  Settings ip = Parse({"-dst", "-ip"});
  EXPECT_EQ(ip.dst, "-ip");
  EXPECT_TRUE(ip.useAddress);

  std::string cmd;
  Settings s;
  ParseArgs({"syslogcmd", "-to", "a b", "-fa", "1"}, s, &cmd);
  EXPECT_EQ(cmd, "syslogcmd -to a b -fa 1 ");
  ParseArgs({"syslogcmd", "-ms", std::string(5000, 'x')}, s, &cmd);
  EXPECT_EQ(cmd.size(), kTextMax);
  EXPECT_EQ(s.ms.size(), kTextMax);
}

TEST(SyslogCmdArgs, DestinationsFromToAndListFile) {
  korv::test::TempInstallation inst(false);
  Settings s;
  s.port = 1514;
  EXPECT_EQ(BuildDestinations(s), (std::vector<Destination>{{"localhost", 1514}}));

  s.to = "alpha++beta gamma+\"de\"\"lta\"+";
  EXPECT_EQ(BuildDestinations(s),
            (std::vector<Destination>{{"alpha", 1514}, {"beta", 1514}, {"gamma", 1514}, {"de\"lta", 1514}}));

  fs::path list = inst.Base() / "dest.lst";
  std::ofstream(list, std::ios::binary) << "#comment/1\n"
                                        << "  #host/2\n"
                                        << "\n"
                                        << "h1\n"
                                        << "h2/abc\n"
                                        << "h3/70000\n"
                                        << "h4 / 15 \r\n"
                                        << "h5/\n";
  s.to = "first";
  s.listFile = list.string();
  EXPECT_EQ(BuildDestinations(s), (std::vector<Destination>{{"first", 1514},
                                                            {"#host", 2},
                                                            {"h1", 1514},
                                                            {"h2", 0},
                                                            {"h3", 1514},
                                                            {"h4", 15},
                                                            {"h5", 1514}}));

  // Long host names are kept up to what the resolver takes.
  s.to = std::string(300, 'h');
  s.listFile.clear();
  EXPECT_EQ(BuildDestinations(s).at(0).host.size(), 300u);
}

TEST(SyslogCmdText, LineFeedModes) {
  const std::string four = "one\r\ntwo\rthree\nfour";
  EXPECT_EQ(ConvertLineFeeds(four, 0), "one two three four");
  EXPECT_EQ(ConvertLineFeeds(four, 1), "one");
  EXPECT_EQ(ConvertLineFeeds(four, 2), four);
  EXPECT_EQ(ConvertLineFeeds("\r\n", 1), "");

  // 1,022 bytes and a three-byte character: the character is dropped whole.
  std::string longText = std::string(1022, 'a') + "\xE3\x81\x82" + "tail";
  EXPECT_EQ(ConvertLineFeeds(longText, 2), std::string(1022, 'a'));
  EXPECT_EQ(ConvertLineFeeds(std::string(3000, 'b'), 0).size(), kLineMax);

  // CP932 text (not UTF-8) is cut at its own character boundary.
  std::string sjis = std::string(1022, 'a') + "\x82\xA0";
  EXPECT_EQ(CutText(sjis, kLineMax), std::string(1022, 'a'));
}

TEST(SyslogCmdText, TimestampAndLine) {
  std::tm t{};
  t.tm_mon = 11;
  t.tm_mday = 5;
  t.tm_hour = 9;
  t.tm_min = 3;
  t.tm_sec = 7;
  EXPECT_EQ(Timestamp(t), "Dec  5 09:03:07");
  t.tm_mday = 15;
  t.tm_mon = 0;
  t.tm_hour = 21;
  EXPECT_EQ(Timestamp(t), "Jan 15 21:03:07");

  EXPECT_EQ(BuildLine(1, 5, t, "host", "tag", 0, "msg"), "<13>Jan 15 21:03:07 host tag msg");
  EXPECT_EQ(BuildLine(0, 0, t, "host", "tag", 1, "msg"), "<0>Jan 15 21:03:07 host tag[msg");
  EXPECT_EQ(BuildLine(23, 7, t, "host", "tag", 2, "msg"), "<191>Jan 15 21:03:07 host tag:msg");

  // The message is cut so that the line stays within 1,023 bytes, never in a character.
  std::string head = "<13>Jan 15 21:03:07 host tag ";
  std::string msg = std::string(kLineMax - head.size() - 1, 'm') + "\xE3\x81\x82";
  std::string line = BuildLine(1, 5, t, "host", "tag", 0, msg);
  EXPECT_EQ(line, head + std::string(kLineMax - head.size() - 1, 'm'));
  EXPECT_EQ(BuildLine(1, 5, t, "host", "tag", 0, std::string(2000, 'z')).size(), kLineMax);
}
