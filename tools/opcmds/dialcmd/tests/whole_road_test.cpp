// dialcmd's texts and forms on an installation korvinit made, with the real
// service tree in a network namespace of the test's own and an aiosmtpd
// sink on the installation's mail server port, the mails read with Python's
// email package (policy=default): texts in any characters are mailed whole
// (a text past its field cut at a character with its Message.log line),
// every form the usage and the command page give is taken as they say, what
// dialcmd can check is refused on the terminal naming the option, and an
// installation under a folder named café mails the README's demo.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "envdata/option.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/dialcmd.h"
#include "korv/test/fixture.h"
#include "korv/test/installedtree.h"
#include "korvrecords/textfield.h"
#include "korvstore.h"
#include "korv/test/nondefault.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;

std::string Repeat(const std::string& s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

class DialcmdWhole : public korv::test::InstalledTreeTest {
 protected:
  // dialcmd's exit code; what it said goes to said.
  int Dialcmd(const std::vector<std::string>& args, std::string* said = nullptr) {
    const fs::path out = inst_->Base() / ("dialcmd" + std::to_string(++runs_) + ".out");
    const int code = korv::test::RunDialcmd(Install() / "program" / "dialcmd", args, {}, {}, out);
    if (said) *said = ReadFileBytes(out);
    return code;
  }
  // A message file in the installation's temp folder, as a Linux editor writes it.
  std::string Message(const std::string& name, const std::string& utf8) {
    const fs::path p = Install() / "temp" / name;
    korv::test::WriteFileBytes(p, utf8);
    return p.string();
  }
  std::string MessageLog() const { return Log("Message.log"); }
  bool MessageLogHas(const std::string& what) const {
    return korv::test::WaitFor([&] { return MessageLog().find(what) != std::string::npos; }, std::chrono::seconds(60));
  }
  std::string Why() const { return Logs({"Message.log", "smain.log", "smodem1.log", "dial.log", "Dialcmd.log"}); }
  // Every recipient of the mails at the sink so far, as their envelopes name them.
  std::multiset<std::string> Recipients() const {
    std::multiset<std::string> to;
    for (const fs::path& eml : sink_->Messages(0, 0)) {
      std::ifstream env(fs::path(eml).replace_extension(".env"));
      std::string line;
      for (bool first = true; std::getline(env, line); first = false)
        if (!first && !line.empty()) to.insert(line);
    }
    return to;
  }
  int runs_ = 0;
};

// -u of every kind of character: what CP932 holds (髙, ①, 260 あ: the
// field's whole 520 bytes) and what it lacks (é, €, 😀) reach the mail
// whole, in its subject and body; a text past its field is cut at a
// character, with the Message.log line naming the request and the option.
TEST_F(DialcmdWhole, UserTextsOfEveryCharacterAreMailedWhole) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  const std::string file = Message("u.txt", "Subject: [~UserInformation~]\n\n~UserInformation~\n");
  const std::string mixed = "é € 😀 髙 ①";
  const std::string kana = Repeat("あ", 260);
  const std::string longText = "é" + Repeat("あ", 260);  // no CP932 form: 3 + 2 + 780 bytes as UTF-8
  const std::vector<std::string> texts = {mixed, kana, longText};
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Dialcmd({"-ni", "001/0001", "-fm", file, "-u", texts[i]}), 0) << Why();
  }
  const std::vector<korv::test::SinkMail> mails = Mails(3);
  ASSERT_EQ(mails.size(), 3u) << Why();
  std::set<std::string> subjects, bodies;
  for (const auto& m : mails) {
    subjects.insert(m.subject);
    bodies.insert(m.body);
    EXPECT_EQ(m.recipients, std::vector<std::string>{"demo@localhost"});
  }
  EXPECT_TRUE(subjects.count("[" + mixed + "]")) << testing::PrintToString(subjects);
  EXPECT_TRUE(bodies.count(mixed + "\n")) << testing::PrintToString(bodies);
  EXPECT_TRUE(subjects.count("[" + kana + "]")) << "260 あ fill the field in CP932, whole";
  // The long one: the head that 520 bytes of UTF-8 after EF BB BF hold, at
  // a character (é and 171 あ).
  const std::string head = "é" + Repeat("あ", 171);
  EXPECT_TRUE(bodies.count(head + "\n")) << testing::PrintToString(bodies);
  EXPECT_TRUE(MessageLogHas("の-uは520バイトを超えるため、文字の切れ目で切って受け付けました。")) << MessageLog();
  EXPECT_EQ(MessageLog().find("CP932で保存できない"), std::string::npos) << MessageLog();
  for (const auto& m : mails) EXPECT_EQ(m.body.find("〓"), std::string::npos) << m.body;
}

// -e with an address of the same characters, to a server that offers
// SMTPUTF8: the address reaches the envelope and the header as written, the
// texts whole; Message.log names each address as it was sent (a CP932 log:
// 直接 whole, what CP932 lacks as the mark).
TEST_F(DialcmdWhole, AddressesOfEveryCharacterAreMailedAsWritten) {
  sink_.reset();
  sink_ = korv::test::SmtpSink::StartOnPort(inst_->Base() / "sink8", korv::test::kInstalledSmtpPort, {"--smtputf8"});
  ASSERT_TRUE(sink_);
  ASSERT_NO_FATAL_FAILURE(StartService());
  const std::string file = Message("e.txt", "Subject: [~UserInformation~]\n\n~UserInformation~\n");
  const std::string text = "é € 😀 髙 ①";
  for (const char* to : {"josé@localhost", "直接@localhost"})
    ASSERT_EQ(Dialcmd({"-e", to, "-fm", file, "-u", text}), 0) << Why();
  const std::vector<korv::test::SinkMail> mails = Mails(2);
  ASSERT_EQ(mails.size(), 2u) << Why();
  std::set<std::string> to;
  for (const auto& m : mails) {
    EXPECT_EQ(m.subject, "[" + text + "]");
    EXPECT_EQ(m.body, text + "\n");
    for (const std::string& r : m.recipients) to.insert(r);
  }
  EXPECT_EQ(to, (std::set<std::string>{"josé@localhost", "直接@localhost"}));
  EXPECT_TRUE(MessageLogHas("[jos〓@localhost]へのメールによる通知が成功しました。")) << MessageLog();
  EXPECT_TRUE(MessageLogHas("[直接@localhost]へのメールによる通知が成功しました。")) << MessageLog();
}

// -m for a pager whose service is reached by mail (the SMS centre's
// address, as the settings window saves it): the request carries the text
// whole to the pager's writer, which holds CP932 alone: 髙, ① and the kana
// arrive, é, € and 😀 as the mark, counted once in Message.log.
TEST_F(DialcmdWhole, APagerTextReachesThePagerWholeAndIsMarkedThereOnly) {
  ASSERT_TRUE(korv::test::SmsCentreByMail("@sms.example.test"));
  ASSERT_NO_FATAL_FAILURE(StartService());
  ASSERT_EQ(Dialcmd({"-b", "09000000001", "-m", "障害 é € 😀 髙 ① あいう"}), 0) << Why();
  const std::vector<korv::test::SinkMail> mails = Mails(1);
  ASSERT_EQ(mails.size(), 1u) << Why();
  EXPECT_EQ(mails[0].recipients, std::vector<std::string>{"09000000001@sms.example.test"});
  const std::string all = mails[0].subject + "\n" + mails[0].body;
  EXPECT_NE(all.find("障害 〓 〓 〓 髙 ① あいう"), std::string::npos) << all;
  EXPECT_TRUE(MessageLogHas("BellMessage")) << MessageLog();
  EXPECT_EQ(MessageLog().find("の-m"), std::string::npos) << "dialcmd marks nothing: " << MessageLog();
}

// Every form of the usage, which the command page shows as it is: each line
// of its forms is run, as written with values filled in, and is taken;
// what dialcmd can check itself is refused on the terminal, naming the
// option and the rule.
TEST_F(DialcmdWhole, EveryDocumentedFormIsTakenAndWhatItCanCheckIsRefusedNamingTheOption) {
  // The page gives the usage dialcmd answers to --help.
  const std::string page = ReadFileBytes(fs::path(KORV_SOURCE_DIR) / "docs" / "commands" / "dialcmd.md");
  std::string help;
  ASSERT_EQ(Dialcmd({"--help"}, &help), 0);
  std::string indented;
  for (size_t at = 0; at < help.size();) {
    const size_t end = help.find('\n', at);
    const std::string line = help.substr(at, end - at);
    indented += (line.empty() ? "" : "    " + line) + "\n";
    at = end + 1;
  }
  EXPECT_NE(page.find("## Usage\n\n" + indented), std::string::npos) << "docs/commands/dialcmd.md holds another usage";
  std::vector<std::string> forms;
  for (size_t at = help.find("\n  dialcmd "); at != std::string::npos; at = help.find("\n  dialcmd ", at + 1))
    forms.push_back(help.substr(at + 3, help.find('\n', at + 1) - at - 3));
  for (const std::string& code : {"0", "1", "2", "3", "4", "5", "6"})
    EXPECT_NE(page.find("| " + std::string(code) + " |"), std::string::npos) << "exit code " << code;

  ASSERT_NO_FATAL_FAILURE(StartService());
  const std::string msg = Message("m.txt", "Subject: form\n\nform\n");
  const std::string nif = Message("n.inf", "mail,nif@example.test\n");
  // One command line for each form, in the usage's order.
  struct Form {
    std::string form;
    std::vector<std::string> args;
  };
  const std::vector<Form> cases = {
      {"dialcmd [option]... -ni [<group>/]<net>[+[<group>/]<net>]...", {"-fm", msg, "-ni", "001/0001+0001"}},
      {"dialcmd [option]... [<group>/]<net>", {"-fm", msg, "001/0001"}},
      {"dialcmd [option]... -ih <host> [-ni [<group>/]<net>] [-nf <text>]", {"-ih", "web01", "-ni", "0001", "-nf", "x"}},
      {"dialcmd [option]... -ip <address> [-ni [<group>/]<net>] [-nf <text>]", {"-ip", "192.0.2.7", "-ni", "0001"}},
      {"dialcmd [option]... -nif <file> [-nik <key>[+<key>]...] [-nfd]", {"-fm", msg, "-nif", nif}},
      {"dialcmd [option]... -b <number> [-bc <company>] -m <text>|-fb <file>", {"-b", "0312345678", "-m", "x"}},
      {"dialcmd [option]... -p <number>", {"-p", "0312345678", "-v", "x"}},
      {"dialcmd [option]... -pi <number>", {"-pi", "201", "-v", "x"}},
      {"dialcmd [option]... -pil <list>", {"-pil", "201", "-v", "x"}},
      {"dialcmd [option]... -c <address>|NET:<name> -fc <file>", {"-c", "NET:pc01", "-fc", msg}},
      {"dialcmd [option]... -e <address> -fm <file>", {"-e", "form@example.test", "-fm", msg}},
      {"dialcmd [option]... -f <number> -ff <file>", {"-f", "0312345678", "-ff", msg}},
      {"dialcmd [option]... -pn|-pn1|-pn2|-pn3|-pn4|-bn|-fn|-cn|-dt <user>", {"-pn", "demo", "-v", "x"}},
      {"dialcmd [option]... -en|-en1|-en2|-en3 <user> -fm <file>", {"-en1", "demo", "-fm", msg}},
  };
  ASSERT_EQ(forms.size(), cases.size()) << testing::PrintToString(forms);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].form);
    EXPECT_EQ(forms[i], cases[i].form);
    std::string said;
    EXPECT_EQ(Dialcmd(cases[i].args, &said), 0) << said << Why();
  }
  // Mailed where the form mails: the nets' demo user (the list's two nets,
  // the bare net and -en1), the address, the nif line.
  EXPECT_TRUE(korv::test::WaitFor(
      [&] {
        const auto to = Recipients();
        return to.count("demo@localhost") >= 4 && to.count("form@example.test") == 1 && to.count("nif@example.test") == 1;
      },
      std::chrono::seconds(120)))
      << testing::PrintToString(Recipients()) << Why();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const size_t mailed = sink_->Messages(0, 0).size();

  // Refused before the service has the request, the option and the rule named.
  const std::string outside = (inst_->Base() / "outside.txt").string();
  korv::test::WriteFileBytes(outside, "Subject: x\n\nx\n");
  const std::string missing = (Install() / "temp" / "nosuch.txt").string();
  const std::string longName = (Install() / "temp").string() + "/" + Repeat("é", 255) + ".txt";
  struct Refusal {
    std::vector<std::string> args;
    std::string said;
  };
  const std::vector<Refusal> refusals = {
      {{"-ni", "001/0001", "-fm", missing}, "dialcmd: -fm: ファイルがありません [" + missing + "]"},
      {{"-ni", "001/0001", "-fm", outside}, "dialcmd: -fm: 通知要求のファイルはインストールフォルダのtempかservice/temp(" +
                                                (Install() / "temp").string() + ")に置きます [" + outside + "]"},
      {{"-ni", "001/0001", "-fm", msg, "-to", "#other@example.test"}, "dialcmd: -to: この製品では発信依頼先を指定できません"},
      {{"-ni", "001:0001", "-fm", msg}, "dialcmd: -ni 001:0001: 連絡網は [グループID/]連絡網ID で指定します"},
      {{"-e", "x@example.test"}, "dialcmd: -e: メールには -fm が要ります"},
      {{"-en", "nobody", "-fm", msg}, "dialcmd: -en [nobody]: このユーザーはいません"},
      {{"-ni", "001/0001", "-fm", longName}, "dialcmd: -fm: ファイル名が通知要求の欄(520バイト)に収まりません [" + longName.substr(0, 80)},
      {{"-ni", "001/0001", "-zz"}, "dialcmd: -zz: dialcmdにないオプションです"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.said);
    std::string said;
    EXPECT_EQ(Dialcmd(r.args, &said), 1);
    EXPECT_NE(korv::codec::TextFileToUtf8(said).find(r.said), std::string::npos) << said;
  }
  // A name the request cannot carry is named in Message.log too (a CP932
  // log: what it lacks as the mark).
  EXPECT_TRUE(MessageLogHas("を受け付けませんでした: -fm: ファイル名が通知要求の欄(520バイト)に収まりません [" +
                            (Install() / "temp").string() + "/" + Repeat("〓", 20)))
      << MessageLog();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(sink_->Messages(0, 0).size(), mailed) << "a refused request was mailed";
}

// An installation under a folder whose name CP932 lacks a character of:
// korvinit makes it, and the README's demo mails from it (the request's
// file field carries the path in UTF-8).
class DialcmdUnderCafe : public DialcmdWhole {
 protected:
  void SetUp() override {
    const fs::path cafe = "/srv/café";
    std::error_code ec;
    fs::create_directories(cafe, ec);
    ASSERT_TRUE(fs::is_directory(cafe)) << ec.message();
    const char* old = std::getenv("TMPDIR");
    const std::string kept = old ? old : "";
    ::setenv("TMPDIR", cafe.c_str(), 1);
    DialcmdWhole::SetUp();
    if (old)
      ::setenv("TMPDIR", kept.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
};

TEST_F(DialcmdUnderCafe, TheReadmeDemoMails) {
  ASSERT_EQ(Install().string().rfind("/srv/café/", 0), 0u) << Install();
  ASSERT_NO_FATAL_FAILURE(StartService());
  const std::string msg = Message("msg.txt", "Subject: Korvane test\n\ndisk C: low\n");
  std::string said;
  ASSERT_EQ(Dialcmd({"-ni", "001/0001", "-fm", msg}, &said), 0) << said << Why();
  const auto mails = Mails(1);
  ASSERT_EQ(mails.size(), 1u) << Why();
  EXPECT_EQ(mails[0].subject, "Korvane test");
  EXPECT_EQ(mails[0].body, "disk C: low\n");
  EXPECT_EQ(mails[0].recipients, std::vector<std::string>{"demo@localhost"});
  // With -d the request's file goes once it was mailed.
  const std::string gone = Message("gone é.txt", "Subject: é\n\né\n");
  ASSERT_EQ(Dialcmd({"-ni", "001/0001", "-fm", gone, "-d"}, &said), 0) << said;
  ASSERT_EQ(Mails(2).size(), 2u) << Why();
  EXPECT_TRUE(korv::test::WaitFor([&] { return !fs::exists(gone); }, std::chrono::seconds(30)));
}

}  // namespace
