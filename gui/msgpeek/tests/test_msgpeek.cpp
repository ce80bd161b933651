// The message view on a test installation: the box tree from Mail\MailView,
// the list rows of real files, texts of mails made by Python's email package,
// deletions and schedule.dat records written by the agent's own code.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <cstdio>
#include <memory>
#include <set>
#include <sys/wait.h>
#include <unistd.h>
#include <QHeaderView>

#include "agent/agent.h"
#include "korv/codec.h"
#include "korv/msgpeek/PeekMain.h"
#include "korv/registry.h"
#include "korv/process.h"
#include "korvmail/boxes.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "msgtools/peekboxes.h"
#include "msgtools/peeksched.h"
#include "svcctllib.h"
#include "logcore.h"
#include <csignal>
#include "msgtools/peektext.h"
#include "mailconvlib.h"

namespace {

namespace fs = std::filesystem;
using namespace korv;

// Gives the tests registry keys and folders for a plain box, a nested box and a hidden box with a
// shown child. Tests add their message files before opening a window, because PeekMain reads the
// boxes in its constructor.
class MsgPeekTest : public test::KorvTest {
 protected:
  void SetUp() override {
    test::KorvTest::SetUp();
    // InBox, OutWaiting\Nested, Hidden (ShowWindow 2) with a shown child.
    for (const char* k : {"InBox", "OutWaiting\\Nested", "Hidden\\UnderHidden"}) MakeKey(std::string("Mail\\MailView\\") + k);
    // The installation's two, shown.
    for (const char* folder : {"InBox", "OutWaiting"}) fs::create_directories(Dir(folder));
    Box("Nested", "Mail\\Nested", 1);
    Box("Hidden", "Hidden", 2);
    Box("UnderHidden", "UnderHidden", 1);
  }
  // A failed ASSERT returns from this helper only; SetUp carries on with the failure recorded.
  static void MakeKey(const std::string& rel) {
    std::unique_ptr<reg::Key> k;
    ASSERT_EQ(reg::Key::Create(std::string(reg::kProductRoot) + "\\" + rel, k), reg::Status::Ok);
  }
  void Box(const std::string& key, const std::string& folder, uint32_t show) {
    ASSERT_TRUE(test::OwnMessageBox(key, folder, show));
    fs::create_directories(Dir(folder));
  }
  // Takes the registry spelling by value and turns it into a path: Mail\Nested becomes
  // mail/Mail/Nested under the installation.
  fs::path Dir(std::string folder) const {
    for (char& c : folder)
      if (c == '\\') c = '/';
    return Install() / "mail" / folder;
  }
  std::string Sched() const { return (Install() / "mail" / "schedule.dat").string(); }
};

// Hidden has a child marked as shown, so this also proves that a hidden parent takes its whole
// branch out and that the child is not moved up to the top level.
TEST_F(MsgPeekTest, TreeFromNestedKeysLeavesHiddenBranchesOut) {
  msgpeek::PeekMain w({});
  QTreeWidget* t = w.Tree();
  QStringList top;
  for (int i = 0; i < t->topLevelItemCount(); ++i) top << t->topLevelItem(i)->text(0);
  EXPECT_TRUE(top.contains("InBox"));
  EXPECT_TRUE(top.contains("OutWaiting"));
  EXPECT_FALSE(top.contains("Hidden"));
  for (int i = 0; i < t->topLevelItemCount(); ++i) {
    auto* it = t->topLevelItem(i);
    if (it->text(0) == "OutWaiting") {
      ASSERT_EQ(it->childCount(), 1);
      EXPECT_EQ(it->child(0)->text(0), "Nested");  // "Mail\Nested" shown by its last part
    }
    EXPECT_NE(it->text(0), "UnderHidden");
  }
}

TEST_F(MsgPeekTest, ListRowsFromNamesAndHeaders) {
  const fs::path in = Dir("InBox");
  test::WriteFileBytes(in / "M_20261220101112_7_1.txt",
                       codec::TextToCp932("Subject: 件名\r\n tail\r\nFrom: a@x\r\nTo: b@y, c@z\r\n\r\nbody\r\n"));
  // The upper-case extension is still accepted, and the short name feeds the date check below.
  test::WriteFileBytes(in / "N_2026_7_2.TXT", "From: q@x\r\n\r\nTo: body@to\r\n");
  // Left out of the plain scan by its extension, but listed once all files are asked for. The name
  // without an underscore on the next line stays out of both.
  test::WriteFileBytes(in / "O_20260101000000_1.log", "Subject: log\r\n");
  test::WriteFileBytes(in / "nounderscore.txt", "Subject: none\r\n");
  msgpeek::PeekBox box;
  box.keyName = "InBox";
  ASSERT_TRUE(msgpeek::LoadBox(box, (Install() / "mail").string(), false));
  ASSERT_EQ(box.messages.size(), 2u);
  std::map<std::string, msgpeek::PeekMessage> by;
  // Looked up by name, so the checks do not depend on the order in which the folder is scanned.
  for (auto& m : box.messages) by[m.fileName] = m;
  const auto& a = by.at("M_20261220101112_7_1.txt");
  EXPECT_EQ(a.date, "2026/12/20 10:11:12");
  EXPECT_EQ(a.subject, "件名tail");
  EXPECT_EQ(a.sender, "a@x");
  EXPECT_EQ(a.recipient, "b@y");
  const auto& b = by.at("N_2026_7_2.TXT");
  // After "N_" the rest, 2026_7_2.TXT, is cut into pieces of 4, 2, 2, 2 and 2 characters: 2026,
  // _7, _2, .T and XT. Nothing is left for the seconds.
  EXPECT_EQ(b.date, "2026/_7/_2 .T:XT:");  // cut as it stands, no digit check
  EXPECT_EQ(b.subject, "無題");
  EXPECT_EQ(b.recipient, "body@to");  // a body line within the scanned lines

  msgpeek::PeekBox all;
  all.keyName = "InBox";
  ASSERT_TRUE(msgpeek::LoadBox(all, (Install() / "mail").string(), true));
  EXPECT_EQ(all.messages.size(), 3u);

  // SeekLineCount 0: defaults only.
  mail::SetRegDword("Config", "SeekLineCount", 0);
  msgpeek::PeekMessage m;
  // With no line scanned, even this file's real subject and sender give way to the default words.
  // The recipient's default is not a fixed word, so it is only checked for not being empty.
  ASSERT_TRUE(msgpeek::ParseMessageFile(m, "M_20261220101112_7_1.txt", in.string()));
  EXPECT_EQ(m.subject, "無題");
  EXPECT_EQ(m.sender, "なし");
  EXPECT_FALSE(m.recipient.empty());
}

// Runs the script through the shell inside single quotes, so the script must not contain one; in
// return a $ reaches Python untouched. The result is empty when the process cannot be started, and
// Python's exit status is not passed on, so a test has to judge by the output.
std::string PythonMail(const std::string& script) {
  const std::string cmd = "python3 -c '" + script + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) ::pclose(p);
  return out;
}

// Folded and encoded headers read as a mail reader shows them: continuations
// joined without their line end and first blank, encoded words decoded.
TEST_F(MsgPeekTest, HeaderScanOfFoldedAndEncodedHeaders) {
  // A mail whose long Japanese subject and named sender Python folds and encodes.
  const std::string bytes = PythonMail(
      "import sys, re\n"
      "from email.message import EmailMessage\n"
      "from email import policy\n"
      "m = EmailMessage()\n"
      "m[\"Subject\"] = \"監視対象サーバの応答がありません。至急確認してください。\" * 3\n"
      "m[\"From\"] = \"監視センター運用担当者の代表アドレスです <ops@example.jp>\"\n"
      "m[\"To\"] = \"first@example.jp, second@example.jp\"\n"
      "m.set_content(\"body\\n\", charset=\"iso-2022-jp\")\n"
      "raw = m.as_bytes(policy=policy.SMTP)\n"
      "head = raw.split(b\"\\r\\n\\r\\n\")[0] + b\"\\r\\n\"\n"
      "for n in (\"Subject\", \"From\"):\n"
      "    sys.stdout.buffer.write(str(m[n]).encode() + b\"\\n\")\n"
      "sys.stdout.buffer.write(b\"--\\n\" + raw)\n");
  // The output is the subject, the sender, a line "--" and then the raw mail. For "S\nF\n--\nraw"
  // cut is 3, the mail starts at 3 + 4 = 7, and the sender is 3 - 1 - 1 = 1 character from
  // position 2.
  const size_t cut = bytes.find("\n--\n");
  ASSERT_NE(cut, std::string::npos) << bytes;
  const std::string mail = bytes.substr(cut + 4);
  const std::string subject = bytes.substr(0, bytes.find('\n'));
  const std::string from = bytes.substr(subject.size() + 1, cut - subject.size() - 1);
  // Checks on the input itself: without an encoded and folded subject, the comparisons below would
  // say nothing about joining and decoding.
  ASSERT_NE(mail.find("Subject: =?"), std::string::npos) << mail;
  ASSERT_NE(mail.find("\r\n =?"), std::string::npos) << "the subject is not folded: " << mail;
  test::WriteFileBytes(Dir("InBox") / "M_20261220101112_1_1.txt", mail);
  msgpeek::PeekMessage m;
  ASSERT_TRUE(msgpeek::ParseMessageFile(m, "M_20261220101112_1_1.txt", Dir("InBox").string()));
  EXPECT_EQ(m.subject, subject);
  EXPECT_EQ(m.sender, from);
  EXPECT_EQ(m.recipient, "first@example.jp");

  // A null recipient in a case stands for this address, the default when no To line is found.
  const std::string own = msgpeek::GetOwnAddress();
  struct Case {
    const char* text;
    int lines;
    const char *subject, *sender, *recipient;
  };
  // The number is the scan limit, and it counts a header together with its continuations as one.
  // With 2, the lines X, Subject and the folded " b" are all read, while To falls outside.
  const Case cases[] = {
      {"Subject: =?ISO-2022-JP?B?GyRCN29MPhsoQg==?=\r\n =?ISO-2022-JP?B?GyRCIzIbKEI=?=\r\n", 150, "件名２", "なし",
       nullptr},
      {"From: =?UTF-8?Q?Ops?=\r\n\t<ops@x>\r\nTo:\r\n a@x,\r\n b@y\r\n", 150, "無題", "Ops<ops@x>", "a@x"},
      // A subject msgboxcmd stored in its wire form reads as its text.
      {"Subject: =?UTF-8?B?Y2Fmw6kg5aCx5ZGK8J+Zgg==?=\r\n", 150, "café 報告🙂", "なし", nullptr},
      {"subject:x\r\nFROM:\t y\r\n", 150, "x", "y", nullptr},
      // A line without a colon is no header.
      {"Subject\r\nSubject: real\r\n", 150, "real", "なし", nullptr},
      // Only the first lines count, a folded one with its continuations.
      {"X: 1\r\nSubject: in\r\nTo: out\r\n", 2, "in", "なし", nullptr},
      {"X: 1\r\nSubject: a\r\n b\r\nTo: out\r\n", 2, "ab", "なし", nullptr},
      // The first of each name.
      {"Subject: one\r\nSubject: two\r\nFrom: f\r\n", 150, "one", "f", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    msgpeek::PeekMessage p;
    // Each case starts from a new message, so no field can carry over from the one before.
    msgpeek::ScanHeader(p, c.text, c.lines);
    EXPECT_EQ(p.subject, c.subject);
    EXPECT_EQ(p.sender, c.sender);
    EXPECT_EQ(p.recipient, c.recipient ? std::string(c.recipient) : own);
  }
  // A zero byte ends the data.
  msgpeek::PeekMessage zero;
  // The length of 17 is given because the literal holds a zero byte. Without it the string would
  // end there, and the To line that must be ignored would never reach the scan.
  msgpeek::ScanHeader(zero, std::string("From: f\0\r\nTo: t\r\n", 17), 150);
  EXPECT_EQ(zero.sender, "f");
  EXPECT_EQ(zero.recipient, own);
  msgpeek::PeekMessage longOne;
  msgpeek::ScanHeader(longOne, "Subject: " + std::string(600, 'a') + "\r\n", 150);
  // Of 600 letters 512 are kept; a longer subject is cut, not refused.
  EXPECT_EQ(longOne.subject, std::string(512, 'a'));
}

// The mail has a text part with a marker line inside and an attachment. Under a name starting with
// I3 the text must appear, but neither the marker line nor the attachment, and the header only
// when it is switched on.
TEST_F(MsgPeekTest, I3MailShowsItsTextPartOnly) {
  const std::string bytes = PythonMail(
      "import sys\n"
      "from email.message import EmailMessage\n"
      "from email import policy\n"
      "m = EmailMessage()\n"
      "m[\"Subject\"] = \"report\"\n"
      "m[\"From\"] = \"a@x\"\n"
      "m[\"To\"] = \"b@y\"\n"
      "m.set_content(\"本文の一行目\\n_$OpenMessageforMessageViewer\\nlast\\n\", charset=\"iso-2022-jp\")\n"
      "m.add_attachment(b\"SECRETBYTES\", maintype=\"application\", subtype=\"octet-stream\", filename=\"x.bin\")\n"
      "sys.stdout.buffer.write(m.as_bytes(policy=policy.SMTP))\n");
  ASSERT_NE(bytes.find("boundary"), std::string::npos);
  const std::string body = msgpeek::BuildMessageText("I3_20261220101112_1_1.txt", bytes, false);
  EXPECT_NE(body.find("本文の一行目"), std::string::npos) << body;
  EXPECT_NE(body.find("last"), std::string::npos);
  EXPECT_EQ(body.find("OpenMessageforMessageViewer"), std::string::npos);
  EXPECT_EQ(body.find("U0VDUkVU"), std::string::npos);  // the attachment's Base64
  EXPECT_EQ(body.find("Subject:"), std::string::npos);
  // The lower-case prefix must select the same treatment as I3.
  const std::string withHead = msgpeek::BuildMessageText("i3_x.txt", bytes, true);
  EXPECT_NE(withHead.find("Subject: report"), std::string::npos);
  EXPECT_NE(withHead.find("本文の一行目"), std::string::npos);

  const std::string partial = "Subject: p\r\nContent-Type: message/partial; id=\"a\"; number=1\r\n\r\nxx\r\n";
  // A partial message is answered with one fixed text whatever the name or header setting: here I3
  // with the header on, then M with it off.
  EXPECT_EQ(msgpeek::BuildMessageText("I3_a.txt", partial, true), msgpeek::kPartialText);
  EXPECT_EQ(msgpeek::BuildMessageText("M_a.txt", partial, false), msgpeek::kPartialText);

  // Not "I3": lines up to the first boundary line.
  const std::string multi =
      "Subject: m\r\nContent-Type: multipart/mixed; boundary=\"BB\"\r\n\r\npre\r\n--BB\r\nafter\r\n";
  // With the header off, the text stops before the boundary line. With it on, as in the last
  // check, the boundary line --BB is part of the text too, so the two results differ by more than
  // the header.
  EXPECT_EQ(msgpeek::BuildMessageText("M_a.txt", multi, false), "pre\r\n");
  // A boundary without quotes is taken whole.
  const std::string bare = "Content-Type: multipart/mixed; boundary=BB\r\n\r\npre\r\n--BB\r\nafter\r\n";
  EXPECT_EQ(msgpeek::BuildMessageText("M_a.txt", bare, false), "pre\r\n");
  EXPECT_EQ(msgpeek::BuildMessageText("M_a.txt", multi, true),
            "Subject: m\r\nContent-Type: multipart/mixed; boundary=\"BB\"\r\n\r\npre\r\n--BB\r\n");
}

// A mail the mail monitor kept, as its conversion wrote it: UTF-8 after a
// byte-order mark where CP932 cannot hold the mail; its text shows whole.
TEST_F(MsgPeekTest, AKeptMailCp932CannotHoldShowsWhole) {
  const std::string bytes = PythonMail(
      "import sys\n"
      "from email.message import EmailMessage\n"
      "from email import policy\n"
      "m = EmailMessage()\n"
      "m[\"Subject\"] = \"alarm café 😀\"\n"
      "m[\"From\"] = \"a@x\"\n"
      "m.set_content(\"Réseau coupé 20€\\n障害①\\n\", charset=\"utf-8\", cte=\"base64\")\n"
      "sys.stdout.buffer.write(m.as_bytes(policy=policy.SMTP))\n");
  const fs::path in = Dir("InBox") / "received.eml", kept = Dir("InBox") / "I3_20261220101112_1_1.txt";
  test::WriteFileBytes(in, bytes);
  char rcpt[1024] = {};
  // The real conversion writes the kept file, so the checks cover what the view gets from it and
  // not a hand-made imitation.
  ASSERT_EQ(KVMLCV_Convert_Mail(in.c_str(), kept.c_str(), rcpt), 1);
  const std::string converted = test::ReadFileBytes(kept);
  // Confirms the premise: had the file been stored in CP932, the checks below would not reach the
  // UTF-8 case.
  ASSERT_TRUE(codec::IsUtf8Stored(converted)) << converted;
  const std::string body = msgpeek::BuildMessageText(kept.filename().string(), converted, false);
  // The script's bare \n line ends appear as CR LF in the shown text.
  EXPECT_NE(body.find("Réseau coupé 20€\r\n障害①\r\n"), std::string::npos) << body;
  // The same bytes under another name prefix and with the header on must be decoded as well.
  const std::string withHead = msgpeek::BuildMessageText("ID_x.txt", converted, true);
  EXPECT_NE(withHead.find("Subject: alarm café 😀\r\n"), std::string::npos) << withHead;
  EXPECT_NE(withHead.find("Réseau coupé 20€\r\n"), std::string::npos) << withHead;
}

TEST_F(MsgPeekTest, ListShowsTextOfSelectedMail) {
  // Both files must exist before the window is made. Their names carry the dates, and
  // 20261220101112 is later than 20250101000000, so this one has to be the top row.
  test::WriteFileBytes(Dir("InBox") / "M_20261220101112_7_1.txt",
                       codec::TextToCp932("Subject: 新しい\r\nFrom: a@x\r\nTo: b@y\r\n\r\n新しい本文\r\n"));
  test::WriteFileBytes(Dir("InBox") / "M_20250101000000_7_2.txt", "Subject: old\r\n\r\nold body\r\n");
  msgpeek::PeekMain w({});
  QTreeWidget* t = w.Tree();
  for (int i = 0; i < t->topLevelItemCount(); ++i)
    if (t->topLevelItem(i)->text(0) == "InBox") t->setCurrentItem(t->topLevelItem(i));
  ASSERT_EQ(w.List()->topLevelItemCount(), 2);
  EXPECT_EQ(w.List()->topLevelItem(0)->text(0), QString::fromUtf8("新しい"));  // newest first
  EXPECT_EQ(w.List()->topLevelItem(0)->text(1), "2026/12/20 10:11:12");
  // No row was clicked: filling the list selects the first row, and that selection loads text and
  // title.
  EXPECT_EQ(w.Text()->toPlainText().trimmed(), QString::fromUtf8("新しい本文"));
  EXPECT_EQ(w.windowTitle(), QString::fromUtf8("新しい - MessageViewer"));
}

// schedule.dat is treated as a 24-byte head followed by records of 316 bytes. Three good records,
// a duplicate and an unusable one make five. Start-up leaves three (24 + 948 = 972 bytes),
// deleting one file leaves two (24 + 632 = 656), and emptying the box removes schedule.dat.
TEST_F(MsgPeekTest, DeletesKeepScheduleRecordsOfWaitingFilesOnly) {
  const fs::path wait = Dir("OutWaiting");
  const std::vector<std::string> names = {"W_20261220101112_1_1.txt", "W_20261220101112_1_2.txt",
                                          "W_20261220101112_1_3.txt"};
  for (const auto& n : names) {
    test::WriteFileBytes(wait / n, "Subject: " + n + "\r\n\r\nx\r\n");
    agent::SchedRecord r;
    r.name = n;
    ASSERT_EQ(agent::AddManegeRecord(Sched(), r, true), 0);
  }
  agent::SchedRecord dup;
  dup.name = "w_20261220101112_1_1.TXT";  // same file in another case: first record only stays
  ASSERT_EQ(agent::AddManegeRecord(Sched(), dup, true), 0);
  std::string bytes = test::ReadFileBytes(Sched());
  // A record whose name fills all its 260 bytes is dropped.
  bytes += std::string(316, 'Z');
  test::WriteFileBytes(Sched(), bytes);
  // Compared after the deletion to prove that a rewrite carries the head over unchanged.
  const std::string head = bytes.substr(0, 24);

  msgpeek::PeekMain w({});
  // Can only be replaced once the window exists. The default would open a modal box and wait for a
  // click.
  w.Ask = [](const QString&, bool) { return true; };
  QTreeWidget* t = w.Tree();
  for (int i = 0; i < t->topLevelItemCount(); ++i)
    if (t->topLevelItem(i)->text(0) == "OutWaiting") t->setCurrentItem(t->topLevelItem(i));
  // Start-up already cleaned the file while the service is stopped.
  std::string after = test::ReadFileBytes(Sched());
  ASSERT_EQ((after.size() - 24) % 316, 0u);
  EXPECT_EQ(after.size(), 24u + 3 * 316);
  ASSERT_EQ(w.List()->topLevelItemCount(), 3);
  for (int i = 0; i < w.List()->topLevelItemCount(); ++i) {
    auto* it = w.List()->topLevelItem(i);
    // Sets each row explicitly, because filling the list has already selected the top one. The
    // subject repeats the file name, so this picks names[1].
    it->setSelected(it->text(0).endsWith("_2.txt"));
  }
  w.DeleteSelected();
  EXPECT_FALSE(fs::exists(wait / names[1]));
  after = test::ReadFileBytes(Sched());
  EXPECT_EQ(after.substr(0, 24), head);
  ASSERT_EQ(after.size(), 24u + 2 * 316);
  // The remaining records close up and keep their order: the third one now follows the first
  // directly.
  EXPECT_EQ(agent::DecodeRecord(after.substr(24, 316))->name, names[0]);
  EXPECT_EQ(agent::DecodeRecord(after.substr(24 + 316, 316))->name, names[2]);
  EXPECT_EQ(w.List()->topLevelItemCount(), 2);

  // The whole box: no waiting file left, schedule.dat goes.
  w.DeleteAllOfCurrent();
  EXPECT_FALSE(fs::exists(wait / names[0]));
  EXPECT_FALSE(fs::exists(Sched()));
  EXPECT_FALSE(fs::exists(Install() / "mail" / "schedule.tmp"));
}

TEST_F(MsgPeekTest, OptionsByFirstLetter) {
  // Upper case works like lower case, and -ALL counts as -a. Neither the word without a dash nor
  // the unknown -x switches on askRoot.
  auto o = msgpeek::ParseOptions({"-ALL", "abc", "-x"});
  EXPECT_TRUE(o.showAllFiles);
  EXPECT_FALSE(o.askRoot);
  EXPECT_TRUE(msgpeek::ParseOptions({"-P"}).askRoot);
}

}  // namespace

namespace {

// The agent's writer in another process appends records (each for a file it
// has just put into the box) while the view rewrites: no record of an
// existing file is lost, none is torn.
TEST_F(MsgPeekTest, RewriteBesideAgentWriterLosesNothing) {
  const fs::path wait = Dir("OutWaiting");
  constexpr int kFiles = 60;
  auto name = [](int i) { return "W_20261220101112_1_" + std::to_string(i) + ".txt"; };
  // The writer is a real second process, so it shares no ordinary memory with the rewriting side.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0; i < kFiles; ++i) {
      // The file must come before its record. In the other order a rewrite between the two steps
      // would find a record without a file and drop it.
      test::WriteFileBytes(wait / name(i), "Subject: w\r\n\r\nx\r\n");
      agent::SchedRecord r;
      r.name = name(i);
      // _exit skips exit handlers and the test framework's own ending, which belong to the parent.
      // Code 2 tells the parent that an append failed.
      if (agent::AddManegeRecord(Sched(), r, true) != 0) ::_exit(2);
    }
    ::_exit(0);
  }
  int status = 0;
  for (;;) {
    // The result is ignored in the loop, because a pass before the first record is written can
    // return false without anything being lost.
    msgpeek::CleanUpSendWaitData();
    if (::waitpid(child, &status, WNOHANG) == child) break;
  }
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // One more pass after the writer has ended, so the file checked below is the result of a rewrite
  // over all 60 records.
  ASSERT_TRUE(msgpeek::CleanUpSendWaitData());
  const std::string after = test::ReadFileBytes(Sched());
  ASSERT_EQ((after.size() - 24) % 316, 0u);
  std::set<std::string> seen;
  for (size_t off = 24; off < after.size(); off += 316) {
    auto r = agent::DecodeRecord(after.substr(off, 316));
    ASSERT_TRUE(r);
    // insert reports false for a name already seen, so this catches doubled records, while the
    // count after the loop catches lost ones.
    EXPECT_TRUE(seen.insert(r->name).second) << r->name;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kFiles));
}

TEST_F(MsgPeekTest, ColumnClicksAlternateAndRefillSortsByDate) {
  // Date and subject give different orders: newest first is a, c, b, but by subject it is a, b, c,
  // so each check shows which sort was applied.
  test::WriteFileBytes(Dir("InBox") / "M_20260101000000_1_1.txt", "Subject: b\r\n\r\n");
  test::WriteFileBytes(Dir("InBox") / "M_20260301000000_1_2.txt", "Subject: a\r\n\r\n");
  test::WriteFileBytes(Dir("InBox") / "M_20260201000000_1_3.txt", "Subject: c\r\n\r\n");
  msgpeek::PeekMain w({});
  QTreeWidget* t = w.Tree();
  for (int i = 0; i < t->topLevelItemCount(); ++i)
    if (t->topLevelItem(i)->text(0) == "InBox") t->setCurrentItem(t->topLevelItem(i));
  auto col = [&](int c) {
    QStringList s;
    for (int i = 0; i < w.List()->topLevelItemCount(); ++i) s << w.List()->topLevelItem(i)->text(c);
    return s.join(",");
  };
  EXPECT_EQ(col(0), "a,c,b");  // newest first
  auto* header = w.List()->header();
  // Emitting the signal takes the place of a mouse click. The window's counter goes 0, 1, 2, 3
  // over the four clicks whatever the column, which gives ascending, descending, ascending,
  // descending.
  emit header->sectionClicked(0);
  EXPECT_EQ(col(0), "a,b,c");  // first click ascending
  emit header->sectionClicked(2);
  emit header->sectionClicked(0);
  EXPECT_EQ(col(0), "a,b,c");  // third click ascending again
  emit header->sectionClicked(0);
  EXPECT_EQ(col(0), "c,b,a");
  // A refill sorts by date again and does not remember the last clicked column.
  w.Refresh();
  EXPECT_EQ(col(0), "a,c,b");
}

}  // namespace

namespace {

// While the product service runs (its own side of the service library, in a
// process of its own) only InBox, SendOutBox and TrashBox may be emptied.
}  // namespace

namespace {

// Failures of the rewrite reach only the log; the mutex is free afterwards.
TEST_F(MsgPeekTest, RewriteFailuresAreLoggedAndFreeTheMutex) {
  const fs::path log = logcore::LogFilePath("System", "MPKboxym.log");
  test::WriteFileBytes(Dir("OutWaiting") / "W_20261220101112_1_1.txt", "Subject: w\r\n\r\n");
  EXPECT_FALSE(msgpeek::CleanUpSendWaitData());  // no schedule.dat yet
  // The log holds CP932 text, so the wanted words are converted before the search.
  EXPECT_NE(test::ReadFileBytes(log).find(codec::TextToCp932("のファイルをオープンできませんでした。")), std::string::npos)
      << test::ReadFileBytes(log);
  agent::SchedRecord r;
  r.name = "W_20261220101112_1_1.txt";
  EXPECT_EQ(agent::AddManegeRecord(Sched(), r, true), 0);  // would hang on a held mutex
  ASSERT_TRUE(msgpeek::CleanUpSendWaitData());
  EXPECT_EQ(test::ReadFileBytes(Sched()).size(), 24u + 316);
  fs::remove(Dir("OutWaiting") / "W_20261220101112_1_1.txt");
  // Once the last waiting file is gone, schedule.dat is removed, and that returns false just like
  // the missing file above. The result alone cannot tell the two apart, so the file and the log
  // are checked too.
  EXPECT_FALSE(msgpeek::CleanUpSendWaitData());
  EXPECT_FALSE(fs::exists(Sched()));
  EXPECT_NE(test::ReadFileBytes(log).find(codec::TextToCp932("schedule.datを削除しました。")), std::string::npos);
}

}  // namespace

namespace {

TEST_F(MsgPeekTest, HeaderDisplaySwitchRedrawsAndPersists) {
  // Fixes the starting value, so the first window opens without headers whatever the default is.
  mail::SetRegDword("Setting", "HeaderDisplay", 0);
  test::WriteFileBytes(Dir("InBox") / "M_20261220101112_1_1.txt", "Subject: s\r\n\r\nbody\r\n");
  auto open = [&](msgpeek::PeekMain& w) {
    for (int i = 0; i < w.Tree()->topLevelItemCount(); ++i)
      if (w.Tree()->topLevelItem(i)->text(0) == "InBox") w.Tree()->setCurrentItem(w.Tree()->topLevelItem(i));
  };
  {
    msgpeek::PeekMain w({});
    open(w);
    EXPECT_EQ(w.Text()->toPlainText().trimmed(), "body");
    // Runs the handler behind the menu entry, which stores the setting, flips the window's flag
    // and redraws the current row without a new selection.
    w.HeaderAction()->trigger();
    EXPECT_TRUE(w.Text()->toPlainText().startsWith("Subject: s"));
  }
  EXPECT_EQ(mail::RegDword("Setting", "HeaderDisplay").value_or(0), 1u);
  // The first window is gone by now, so this one can know the setting only from the registry.
  msgpeek::PeekMain again({});
  open(again);
  EXPECT_TRUE(again.Text()->toPlainText().startsWith("Subject: s"));
}

}  // namespace

namespace {

TEST_F(MsgPeekTest, RootFromDialogOrRegistryAndMissingTree) {
  const fs::path other = Install() / "elsewhere";
  fs::create_directories(other / "InBox");
  test::WriteFileBytes(other / "InBox" / "M_20261220101112_1_1.txt", "Subject: there\r\n\r\n");
  msgpeek::PeekRoot given;
  // The given root replaces only the base folder. The boxes still come from the registry keys, so
  // InBox is looked for below "elsewhere".
  msgpeek::LoadBoxTree(given, other.string());
  EXPECT_EQ(given.root, other.string());
  EXPECT_TRUE(given.error.empty());
  msgpeek::PeekRoot fromReg;
  msgpeek::LoadBoxTree(fromReg, std::nullopt);
  EXPECT_EQ(fromReg.root, (Install() / "mail").string());
  for (auto& b : given.boxes)
    if (b->keyName == "InBox") {
      ASSERT_TRUE(msgpeek::LoadBox(*b, given.root, false));
      ASSERT_EQ(b->messages.size(), 1u);
      EXPECT_EQ(b->messages[0].subject, "there");
    }
  std::unique_ptr<reg::Key> k;
  ASSERT_TRUE(test::RemoveDefaultKey("Mail\\MailView"));
  msgpeek::PeekRoot none;
  msgpeek::LoadBoxTree(none, std::nullopt);
  EXPECT_TRUE(none.boxes.empty());
  // rfind with position 0 is a prefix test, so further details may follow the fixed message.
  EXPECT_EQ(none.error.rfind("ﾃﾞｨﾚｸﾄﾘ情報取得準備に失敗しました", 0), 0u);
}

}  // namespace

namespace {

// The program from the program/ folder of a korvinit installation: its
// start-up clean-up drops the record of a send-wait file that is gone.
TEST_F(MsgPeekTest, ProgramFromInstallationCleansScheduleAtStartUp) {
  ASSERT_TRUE(test::KorvinitCreate(Install()));
  const fs::path wait = Dir("OutWaiting");
  test::WriteFileBytes(wait / "W_20261220101112_1_1.txt", "Subject: w\r\n\r\nx\r\n");
  for (const char* n : {"W_20261220101112_1_1.txt", "W_20261220101112_1_9.txt"}) {
    agent::SchedRecord r;
    r.name = n;
    ASSERT_EQ(agent::AddManegeRecord(Sched(), r, true), 0);
  }
  const fs::path program = Install() / "program" / "msgpeek";
  ASSERT_TRUE(fs::exists(program));
  SpawnOptions opt;
  // Qt's offscreen platform lets the program open its window without a display.
  opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  auto p = Process::Spawn({program.string()}, opt);
  ASSERT_TRUE(p);
  // The clean-up happens in the other process at an unknown moment, so the size is polled until
  // one of the two records is left: 24 + 316 = 340 bytes.
  EXPECT_TRUE(test::WaitFor([&] { return fs::file_size(Sched()) == 24u + 316; }));
  // The program must stay open after its clean-up, which is why the test has to end it with Kill.
  EXPECT_TRUE(p->IsRunning());
  p->Kill();
  p->Wait();
  EXPECT_EQ(agent::DecodeRecord(test::ReadFileBytes(Sched()).substr(24, 316))->name, "W_20261220101112_1_1.txt");
}

}  // namespace
