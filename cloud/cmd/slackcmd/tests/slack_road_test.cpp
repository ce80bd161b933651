// slackcmd against the Slack Web API stand-in on loopback (cloud_stub.py),
// reached at the fixed service host through the namespace's host mapping.
#include <regex>

#include "../../../tests/cloud_road.h"

using namespace cloudroad;

namespace {

const char* const kToken = "xoxb-SECRET-slack-777";

std::string Fixture(const std::string& name) { return ReadFileBytes(fs::path(KORV_FIXTURES) / name); }

class SlackRoad : public CloudRoad {
 protected:
  void SetUp() override {
    CloudRoad::SetUp();
    Prepare({"slackcmd"}, "slack.com");
    if (IsSkipped()) return;
    const std::string tok = Enc(kToken);
    Conf("slackcmd.conf", "[General]\nLogSizeLimit=100\n[Http]\nRequestTimeout=0\n[Auth]\nToken=" + tok + "\n");
    Conf("get429.conf", "[Auth]\nToken=" + Enc("get429") + "\n");
    Conf("timeout.conf", "[Http]\nRequestTimeout=5\n[Auth]\nToken=" + tok + "\n");
    Conf("empty.conf", "[Auth]\nToken=\n");
    Conf("badcipher.conf", "[Auth]\nToken=plain-text-token\n");
    Conf("noauth.conf", "[Http]\nRequestTimeout=5\n");
    Conf("notoken.conf", "[Auth]\nOther=1\n");
  }
  std::string Requests() { return ReadFileBytes(d_ / "stub" / "requests.log"); }
};

}  // namespace

TEST_F(SlackRoad, PostsRepliesReportsAndSecrets) {
  const std::string etc = (d_ / "V3" / "etc").string();
  fs::create_directories(d_ / "files");
  WriteFileBytes(d_ / "files" / "report.tar.gz", "tar bytes\n");
  WriteFileBytes(d_ / "files" / "we\"ird\\name.txt", "odd name\n");
  WriteFileBytes(d_ / "files" / "README", "no extension\n");
  WriteFileBytes(d_ / "files" / ".profile", "dot file\n");
  const std::string f = (d_ / "files").string();
  Run("python3 $STUB slack $D/stub 443 $CERT $KEY " + std::string(kToken) + " > $D/stub.log 2>&1 &\nS=$!\n"
      "waitready $D/stub || exit 1\n"
      "run cpost slackcmd channel post -name general -i ID7 -attachment " + f + "/report.tar.gz -- 'hello {ID}' '<>&'\n"
      "run quote slackcmd Channel POST -name C002 -attachment '" + f + "/we\"ird\\name.txt' -- x\n"
      "run noext slackcmd channel post -name general -attachment " + f + "/README -- x\n"
      "run dotfile slackcmd channel post -name general -attachment " + f + "/.profile -- x\n"
      "run mpost slackcmd member post -name 'Taro Yamada,Hanako <Sato> & Co' -i 9 -- direct {ID}\n"
      "run mnames slackcmd member post -name 'Taro Yamada, Spaced,,Taro Yamada' -- names\n"
      "run mnone slackcmd member post -name 'Taro Yamada,Nobody Here' -- x\n"
      "run okfalse slackcmd channel post -name okfalse -- x\n"
      "run p429 slackcmd channel post -name r429 -- x\n"
      "run p502 slackcmd channel post -name r502 -- x\n"
      "run g429 slackcmd member list -profile " + etc + "/get429.conf\n"
      "run stallt slackcmd channel post -name stall -profile " + etc + "/timeout.conf -- x\n"
      "run noattach slackcmd channel post -name general -attachment $D/nope.bin -- x\n"
      "run nomsgfile slackcmd channel post -name general -file $D/nope.txt\n"
      "printf '\\345\\215\\261 \\351\\232\\234\\n' | nkf -s > $D/sjis.txt\n"
      "run sjis slackcmd channel post -name general -file $D/sjis.txt\n"
      "printf 'utf8 \\345\\215\\261' > $D/utf8.txt\n"
      "run utf8 slackcmd channel post -name general -file $D/utf8.txt -fenc UTF8\n"
      "run empty slackcmd channel post -name general -profile " + etc + "/empty.conf -- x\n"
      "run mlistbad slackcmd member list -profile " + etc + "/empty.conf\n"
      "run badcipher slackcmd channel post -name general -profile " + etc + "/badcipher.conf -- x\n"
      "run noauth slackcmd member list -profile " + etc + "/noauth.conf\n"
      "run notoken slackcmd member list -profile " + etc + "/notoken.conf\n"
      "run noprofile slackcmd member list -profile $D/none.conf\n"
      "echo 'from stdin {ID}' | \"$BIN\"/slackcmd channel post -name general -i 5 -- > $O/stdin.out 2> $O/stdin.err;"
      " echo $? > $O/stdin.rc\n"
      "\"$BIN\"/slackcmd channel post -name stall -- x > $O/stall.out 2> $O/stall.err &\n"
      "P=$!; sleep 1.5; tr '\\0' ' ' < /proc/$P/cmdline > $O/stall.cmdline; kill -INT $P; wait $P; echo $? > $O/stall.rc\n"
      "sleep 5 | \"$BIN\"/slackcmd channel post -name general > $O/stdinint.out 2> $O/stdinint.err &\n"
      "P=$!; sleep 1; kill -INT $P; wait $P; echo $? > $O/stdinint.rc\n"
      "kill $S\n");

  const std::string pub = Log("slackcmd.log");
  struct Case { const char* name; int rc; const char* pubLine; std::string err; };
  const Case cases[] = {
      {"cpost", 0, "|4022-I o,ID7,チャンネル,投稿,general,,\n", ""},
      {"quote", 0, "|4022-I o,,チャンネル,投稿,C002,,\n", ""},
      {"mpost", 0, "|4022-I o,9,メンバー,投稿,Taro Yamada,Hanako <Sato> & Co,,\n", ""},
      {"mnone", 1, "|4024-E x,,メンバー,投稿,Taro Yamada,Nobody Here,unexpected error,\n", "Command error: unexpected error"},
      {"okfalse", 1, "|4024-E x,,チャンネル,投稿,okfalse,channel_not_found,\n", "Command error: channel_not_found"},
      {"p429", 1, "|4024-E x,,チャンネル,投稿,r429,ratelimited,\n", "Command error: ratelimited"},
      {"p502", 2, "|4023-E x,,チャンネル,投稿,r502,通信エラー,502 Bad Gateway\n", "Command error: 502 Bad Gateway"},
      {"g429", 2, "|4029-E x,,メンバー,一覧,,通信エラー,429 Too Many Requests\n", "Command error: 429 Too Many Requests"},
      {"noattach", 1, "", "Command error: not found file: " + (d_ / "nope.bin").string()},
      {"nomsgfile", 1, "", "Command error: not found file: " + (d_ / "nope.txt").string()},
      {"empty", 1, "|4024-E x,,チャンネル,投稿,general,invalid_auth,\n", "Command error: invalid_auth"},
      {"mlistbad", 1, "|4030-E x,,メンバー,一覧,,invalid_auth,\n", "Command error: invalid_auth"},
      {"badcipher", 1, "|4021-E x,,,,,設定ファイルエラー,\n", "Config error: Token: cannot be deciphered"},
      {"noauth", 1, "", "Config error: Auth section not found"},
      {"notoken", 1, "", "Config error: Token: not found key"},
      {"noprofile", 1, "", "Config error: not found file: " + (d_ / "none.conf").string()},
      {"stdin", 0, "|4022-I o,5,チャンネル,投稿,general,,\n", ""},
      {"stdinint", 1, "", "Command error: unexpected error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rc(c.name), c.rc) << c.name << ": " << Out(c.name, ".err");
    if (*c.pubLine) {
      EXPECT_NE(pub.find(c.pubLine), std::string::npos) << c.name << "\n" << pub;
    }
    EXPECT_EQ(Out(c.name, ".err"), c.err) << c.name;
  }
  EXPECT_EQ(Out("cpost", ".out"),
            "{\"channel\":\"C001\",\"message\":{\"text\":\"hello ID7 \\u003c\\u003e\\u0026\",\"ts\":\"1730000000.000100\","
            "\"type\":\"text\"}}");
  EXPECT_EQ(Out("mpost", ".out"),
            "{\"channel\":\"D-U1-U2\",\"message\":{\"text\":\"direct 9\",\"ts\":\"1730000000.000100\",\"type\":\"text\"}}");
  EXPECT_NE(Out("stdin", ".out").find("\"text\":\"from stdin 5\\n\""), std::string::npos) << Out("stdin", ".out");
  for (const char* n : {"okfalse", "p429", "p502", "noattach", "mnone"}) EXPECT_EQ(Out(n, ".out"), "") << n;

  const std::string req = Requests();
  EXPECT_EQ(ReadFileBytes(d_ / "stub" / "bad.log"), "");
  // Posts as sent, the channel name handed over unchanged, "<>&" escaped on
  // the wire (the stub refuses it unescaped).
  EXPECT_NE(req.find("{\"body\": {\"channel\": \"general\", \"text\": \"hello ID7 <>&\"}, \"method\": \"POST\", "
                     "\"path\": \"/api/chat.postMessage\""), std::string::npos) << req;
  // The upload goes into the thread of the posted message, to the channel's ID.
  EXPECT_TRUE(std::regex_search(req, std::regex(
      "\"_filename_param\": \"" + f + "/report.tar.gz\", .*\"channels\": \"C001\", \"file\": \"tar bytes\\\\n\", "
      "\"filename\": \"" + f + "/report.tar.gz\", \"filetype\": \"gz\", \"thread_ts\": \"1730000000.000100\"")))
      << req;
  EXPECT_NE(req.find("\"_filename_param\": \"" + f + "/we\\\\\\\"ird\\\\\\\\name.txt\""), std::string::npos) << req;
  EXPECT_NE(req.find("\"filename\": \"" + f + "/we\\\"ird\\\\name.txt\", \"filetype\": \"txt\""), std::string::npos);
  EXPECT_NE(req.find("\"filename\": \"" + f + "/README\", \"thread_ts\""), std::string::npos) << req;
  EXPECT_NE(req.find("\"filename\": \"" + f + "/.profile\", \"filetype\": \"profile\""), std::string::npos);
  EXPECT_NE(req.find("\"Content-Type: application/octet-stream\""), std::string::npos);
  // Member post: names resolved (first match on real_name), one conversation,
  // closed afterwards.
  EXPECT_NE(req.find("{\"body\": {\"users\": \"U1,U2\"}, \"method\": \"POST\", \"path\": \"/api/conversations.open\""),
            std::string::npos);
  EXPECT_NE(req.find("{\"body\": {\"channel\": \"D-U1-U2\", \"text\": \"direct 9\"}"), std::string::npos);
  // Names are not trimmed: " Spaced" is its own member, an empty name the
  // member without a real name, and a repeated name repeats its ID.
  EXPECT_EQ(Rc("mnames"), 0) << Out("mnames", ".err");
  EXPECT_NE(req.find("{\"body\": {\"users\": \"U1,U4,U3,U1\"}"), std::string::npos) << req;
  EXPECT_NE(req.find("{\"body\": {\"channel\": \"D-U1-U2\"}, \"method\": \"POST\", \"path\": \"/api/conversations.close\""),
            std::string::npos);
  EXPECT_NE(req.find("\"query\": [[\"cursor\", \"page1\"], [\"include_locale\", \"true\"]]"), std::string::npos);
  // A name matching no member sends nothing after the member list.
  EXPECT_EQ(req.find("\"text\": \"x\"}, \"method\": \"POST\", \"path\": \"/api/conversations.open\""), std::string::npos);
  // Message files: Shift-JIS made by nkf and UTF-8.
  EXPECT_NE(req.find("\"text\": \"危 障\\n\""), std::string::npos) << req;
  EXPECT_NE(req.find("\"text\": \"utf8 危\""), std::string::npos);
  // The stalled post under the configured limit, and under an interrupt.
  EXPECT_EQ(Rc("stallt"), 2);
  EXPECT_EQ(Out("stallt", ".err").rfind("Command error: Post \"https://slack.com/api/chat.postMessage\": ", 0), 0u)
      << Out("stallt", ".err");
  EXPECT_EQ(Rc("stall"), 2);
  EXPECT_EQ(Out("stall", ".err"), "Command error: Post \"https://slack.com/api/chat.postMessage\": context canceled");
  const std::string dbg = Log("slackcmddbg.log");
  EXPECT_NE(dbg.find("|SIGNAL RECEIVED: interrupt(2)\n"), std::string::npos);
  EXPECT_NE(dbg.find("|----- slackcmd.exe end. exitCode:2 -----"), std::string::npos);
  EXPECT_NE(dbg.find("|resolve username(Taro Yamada,Hanako <Sato> & Co => [U1 U2])\n"), std::string::npos) << dbg;
  EXPECT_NE(dbg.find("|Request Post: url: \"https://slack.com/api/chat.postMessage\", to: \"general\"\n"),
            std::string::npos);
  EXPECT_NE(dbg.find("|Faild to resolve member IDs: Nobody Here member not found \n"), std::string::npos);
  // The token is in no log, output or command line, also while a request stalls.
  EXPECT_NE(Out("stall", ".cmdline").find("channel post -name stall"), std::string::npos);
  EXPECT_EQ(Everything().find(kToken), std::string::npos);
  EXPECT_EQ(Everything().find("plain-text-token"), std::string::npos);
}

TEST_F(SlackRoad, HistoriesAndMemberListAsFixtures) {
  Run("python3 $STUB slack $D/stub 443 $CERT $KEY " + std::string(kToken) + " > $D/stub.log 2>&1 &\nS=$!\n"
      "waitready $D/stub || exit 1\n"
      "export TZ=JST-9\n"
      "run chist slackcmd channel history -name hist\n"
      "run chistt slackcmd channel history -name hist -text\n"
      "run hts slackcmd channel history -name hist -ts 1700000200.000216\n"
      "run hrange slackcmd channel history -name hist -latest 20240229235959 -oldest 20240101000000\n"
      "run hbadday slackcmd channel history -name hist -oldest 20230229000000\n"
      "run hboth slackcmd channel history -name hist -latest 2024 -ts 1\n"
      "run hunknown slackcmd channel history -name hist -latest 20240229235959 -x\n"
      "run hhash slackcmd channel history -name '#alerts'\n"
      "run hcase slackcmd channel history -name alerts\n"
      "run mhist slackcmd member history -name 'Taro Yamada,Hanako <Sato> & Co' -text\n"
      "run big slackcmd channel history -name big\n"
      "run nots slackcmd channel history -name noreply-ts\n"
      "run badts slackcmd channel history -name badts -text\n"
      "run badtsj slackcmd channel history -name badts\n"
      "run mlist slackcmd member list\n"
      "run mlistt slackcmd member list -text\n"
      "run mlisth slackcmd member list -h\n"
      "\"$BIN\"/slackcmd channel history -name bigslow > $O/slow.out 2> $O/slow.err &\n"
      "P=$!; sleep 2; kill -INT $P; wait $P; echo $? > $O/slow.rc\n"
      "kill $S\n");
  EXPECT_EQ(ReadFileBytes(d_ / "stub" / "bad.log"), "");
  EXPECT_EQ(Rc("chist"), 0) << Out("chist", ".err");
  EXPECT_EQ(Out("chist", ".out"), Fixture("history.json"));
  EXPECT_EQ(Out("chistt", ".out"), Fixture("history.txt"));
  EXPECT_EQ(Out("mlist", ".out"), Fixture("members.json"));
  EXPECT_EQ(Out("mlistt", ".out"), Fixture("members.txt"));
  const std::string pub = Log("slackcmd.log");
  EXPECT_NE(pub.find("|4025-I o,,チャンネル,履歴,hist,,\n"), std::string::npos) << pub;
  EXPECT_NE(pub.find("|4028-I o,,メンバー,一覧,,,\n"), std::string::npos);
  EXPECT_NE(pub.find("|4025-I o,,メンバー,履歴,Taro Yamada,Hanako <Sato> & Co,,\n"), std::string::npos);
  // One message by its timestamp, with its reply.
  EXPECT_EQ(Out("hts", ".out"),
            "{\"channel\":\"C100\",\"messages\":[{\"type\":\"message\",\"user\":\"Hanako \\u003cSato\\u003e \\u0026 Co\","
            "\"text\":\"third\",\"ts\":\"1700000200.000216\",\"replies\":[{\"type\":\"message\",\"user\":\"Taro Yamada\","
            "\"text\":\"reply three\",\"ts\":\"1700000201.5\"}],\"reactions\":[]}]}\n");
  const std::string req = ReadFileBytes(d_ / "stub" / "requests.log");
  EXPECT_NE(req.find("[[\"channel\", \"C100\"], [\"inclusive\", \"true\"], [\"latest\", \"1709218799.999999\"], "
                     "[\"oldest\", \"1704034800.000000\"]]"), std::string::npos) << req;
  EXPECT_NE(req.find("[[\"channel\", \"C100\"], [\"inclusive\", \"true\"], [\"latest\", \"1700000200.000216\"], "
                     "[\"oldest\", \"1700000200.000216\"]]"), std::string::npos);
  // Paging: channels over three pages, history and replies with has_more.
  EXPECT_NE(req.find("[[\"cursor\", \"page2\"], [\"types\", \"public_channel,private_channel\"]]"), std::string::npos);
  EXPECT_NE(req.find("[[\"channel\", \"C100\"], [\"cursor\", \"page1\"], [\"inclusive\", \"true\"]]"), std::string::npos);
  EXPECT_NE(req.find("[[\"channel\", \"C100\"], [\"cursor\", \"page1\"], [\"ts\", \"1700000000.5\"]]"), std::string::npos);
  // Names: first match, exact bytes, no "#".
  EXPECT_NE(req.find("[[\"channel\", \"C004\"], [\"inclusive\", \"true\"]]"), std::string::npos);
  EXPECT_EQ(Rc("hcase"), 1);
  EXPECT_EQ(Out("hcase", ".err"), "Command error: channel_not_found");
  EXPECT_EQ(Rc("hhash"), 1);
  EXPECT_EQ(Out("hhash", ".err"), "Command error: unexpected error");
  EXPECT_NE(pub.find("|4027-E x,,チャンネル,履歴,#alerts,unexpected error,\n"), std::string::npos);
  struct Bad { const char* name; const char* text; };
  for (const Bad& b : {Bad{"hbadday", "-oldest invalid syntax"}, Bad{"hboth", "-latest and -ts options either one"},
                       Bad{"hunknown", "flag provided but not defined: -x"}}) {
    EXPECT_EQ(Rc(b.name), 1) << b.name;
    EXPECT_EQ(Out(b.name, ".err").rfind(std::string("Command line error: ") + b.text + "\n\nUsage: slackcmd channel history", 0), 0u)
        << b.name << ": " << Out(b.name, ".err");
  }
  EXPECT_EQ(Out("mlisth", ".err"),
            "Usage: slackcmd member list [-text] [-profile PROFILENAME]\nOPTIONS:\n\t-text       Specify when displaying the "
            "acquisition result in text.\n\t-profile    If specified, slackcmd cmd used this profile.\n\t-h          Show "
            "usage message\n");
  // Member history through the opened conversation, closed afterwards.
  EXPECT_EQ(Out("mhist", ".out"), "<Hanako <Sato> & Co> 2023/11/15 07:20:00 wrote\ndirect\n\n");
  EXPECT_NE(req.find("{\"body\": {\"channel\": \"D-U1-U2\"}, \"method\": \"POST\", \"path\": \"/api/conversations.close\""),
            std::string::npos);
  // 200 messages over two pages, each with its reply, read with at most 8
  // replies requests open (and more than one: they do run side by side).
  EXPECT_EQ(Rc("big"), 0) << Out("big", ".err");
  const std::string big = Out("big", ".out");
  size_t at = 0;
  for (int n = 0; n < 200; ++n) {
    const std::string want = "\"text\":\"m" + std::to_string(n) + "\",\"ts\":\"1710000000." +
                             std::string(6 - std::to_string(n).size(), '0') + std::to_string(n) +
                             "\",\"replies\":[{\"type\":\"message\",\"user\":\"Hanako \\u003cSato\\u003e \\u0026 Co\","
                             "\"text\":\"r" + std::to_string(n) + "\"";
    const size_t p = big.find(want, at);
    ASSERT_NE(p, std::string::npos) << n;
    at = p;
  }
  const int most = std::stoi(ReadFileBytes(d_ / "stub" / "replies.max"));
  EXPECT_LE(most, 8);
  EXPECT_GT(most, 1);
  // A message without a timestamp fails its reply task; nothing printed.
  EXPECT_EQ(Rc("nots"), 1);
  EXPECT_EQ(Out("nots", ".out"), "");
  EXPECT_NE(Log("slackcmddbg.log").find("history reply task failed"), std::string::npos);
  // A ts that is no time (nine digits after the point in "hist" above,
  // seconds past the clock's range, junk around digits): the message is
  // written without its date and the log says why; JSON keeps the text.
  EXPECT_EQ(Rc("badts"), 0) << Out("badts", ".err");
  EXPECT_EQ(Out("badts", ".out"),
            "<Taro Yamada> wrote\nfar future\n\n    <Hanako <Sato> & Co> 2023/11/15 07:21:40 wrote\n    fine reply\n\n"
            "<Hanako <Sato> & Co> wrote\njunk\n\n");
  const std::string dbg = Log("slackcmddbg.log");
  EXPECT_NE(dbg.find("ts out of range (ts \"9300000000.1\" of Taro Yamada): message written without its date"),
            std::string::npos) << dbg;
  EXPECT_NE(dbg.find("ts invalid syntax(nil) (ts \"12x1700000000.5\" of Hanako <Sato> & Co)"), std::string::npos);
  EXPECT_NE(dbg.find("ts invalid syntax(nil) (ts \"1700000300.123456789\" of )"), std::string::npos);
  EXPECT_EQ(Rc("badtsj"), 0);
  EXPECT_NE(Out("badtsj", ".out").find("\"ts\":\"9300000000.1\""), std::string::npos) << Out("badtsj", ".out");
  // An interrupt while replies are read: every request ends, exit code 2.
  EXPECT_EQ(Rc("slow"), 2);
  EXPECT_EQ(Out("slow", ".out"), "");
  EXPECT_NE(Out("slow", ".err").find("context canceled"), std::string::npos) << Out("slow", ".err");
  EXPECT_NE(pub.find("|4026-E x,,チャンネル,履歴,bigslow,通信エラー,Get \"https://slack.com/api/conversations.replies\": "
                     "context canceled\n"), std::string::npos) << pub;
  EXPECT_EQ(Everything().find(kToken), std::string::npos);
}

TEST_F(SlackRoad, GrammarAndUsage) {
  Run("run none slackcmd\n"
      "run help slackcmd -h\n"
      "run help2 slackcmd -h channel post\n"
      "run unknown slackcmd chanel post\n"
      "run noverb slackcmd channel\n"
      "run badopt slackcmd -x channel\n"
      "run helpword slackcmd -help\n"
      "run helpword2 slackcmd -help channel\n"
      "run noname slackcmd channel post -- x\n"
      "run both slackcmd channel post -name g -file f -- x\n"
      "run fenc slackcmd channel post -name g -fenc euc\n"
      "run con slackcmd channel post -name g -profile /tmp/Con.txt -- x\n"
      "run attcon slackcmd member post -name g -attachment /tmp/com1/a -- x\n"
      "run posth slackcmd member post -h -name\n");
  const std::string top =
      "Usage: slackcmd COMMAND\n\nCOMMANDS:\n  channel  \tChannel related commands.\n  member  \tMember related commands.\n";
  const std::string channel = "Usage: slackcmd channel COMMAND\n\nCOMMANDS:\n  post    Request to post message to talk room.\n";
  struct Case { const char* name; int rc; std::string err; };
  const Case cases[] = {
      {"none", 1, "Command line error: no subcommand specified\n\n" + top},
      {"help", 0, top},
      {"help2", 0, top},
      {"unknown", 1, "Command line error: unknown subcommand: \"chanel\"\n\n" + top},
      {"noverb", 1, "Command line error: no subcommand specified\n\n" + channel},
      {"badopt", 1, "Command line error: flag provided but not defined: -x\n\n" + top},
      {"helpword", 1, "Command line error: no subcommand specified\n\n" + top},
      {"helpword2", 1, "Command line error: flag: help requested\n\n" + top},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rc(c.name), c.rc) << c.name;
    EXPECT_EQ(Out(c.name, ".err"), c.err) << c.name;
  }
  struct Verb { const char* name; const char* text; };
  for (const Verb& v : {Verb{"noname", "-name: must be specified"}, Verb{"both", "msg or -file must be one specified"},
                        Verb{"fenc", "-fenc invalid syntax"},
                        Verb{"con", "-profile invalid syntax. filename contain reserved device name"},
                        Verb{"attcon", "-attachment invalid syntax. filename contain reserved device name"}}) {
    EXPECT_EQ(Rc(v.name), 1) << v.name;
    const std::string err = Out(v.name, ".err");
    EXPECT_EQ(err.rfind(std::string("Command line error: ") + v.text + "\n\nUsage: slackcmd ", 0), 0u) << err;
    EXPECT_NE(err.find("\t-h          Show usage message\n"), std::string::npos) << err;
  }
  EXPECT_EQ(Rc("posth"), 0);
  EXPECT_EQ(Out("posth", ".err").rfind("Usage: slackcmd member post -name ACCOUNT[,ACCOUNT2...]", 0), 0u);
  const std::string pub = Log("slackcmd.log");
  size_t lines = 0;
  for (size_t p = 0; (p = pub.find("|4020-E x,,,,,引数エラー,\n", p)) != std::string::npos; ++p) ++lines;
  EXPECT_EQ(lines, 11u) << pub;  // every refused command line, no help text
}

// LogPath and LogSizeLimit come from the General section of the default
// file only; the verb's -profile does not move the logs.
TEST_F(SlackRoad, LogSettingsOfTheDefaultFile) {
  const std::string other = (d_ / "otherlog").string();
  Conf("slackcmd.conf", "[General]\nLogPath=" + other + "\nLogSizeLimit=1KB\n[Auth]\nToken=" + Enc(kToken) + "\n");
  Conf("moved.conf", "[General]\nLogPath=" + (d_ / "nowhere").string() + "\n[Auth]\nToken=" + Enc(kToken) + "\n");
  Run("for i in $(seq 12); do run x$i slackcmd channel post -name general -profile " + (d_ / "V3/etc/moved.conf").string() +
      " -file $D/missing.txt; done\n");
  EXPECT_EQ(Rc("x12"), 1);
  EXPECT_FALSE(fs::exists(d_ / "nowhere"));
  EXPECT_FALSE(fs::exists(Install() / "log" / "slackcmd.log"));
  // 12 runs of about 150 bytes of public log and 900 of debug log each:
  // both files were rotated at 1 KB.
  for (const char* f : {"slackcmd.log", "slackcmddbg.log"}) {
    EXPECT_TRUE(fs::exists(fs::path(other) / (std::string(f) + ".1"))) << f;
    EXPECT_LT(fs::file_size(fs::path(other) / f), 1024u) << f;
  }
  EXPECT_NE(ReadFileBytes(fs::path(other) / "slackcmd.log").find("|4024-E x,,チャンネル,投稿,general,not found file: "),
            std::string::npos);
}
