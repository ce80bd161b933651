// wcagentmsg run as the agent service runs it, on installations made by
// korvinit create: requests as CP932 mail files, replies compared byte for
// byte; messages made by swaks and by python3's email package.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"
#include "korvmsgfile.h"
#include "mimetext.h"
#include "msgbox.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WebRun;
using korv::test::WriteFileBytes;

// A served listing logs the start and the done text, a refused request the failure text, and the
// tests check these next to the exit code. They are UTF-8 here and go to Logged unconverted.
constexpr const char* kStart = "エージェントメッセージ情報の収集を開始します";
constexpr const char* kDone = "エージェントメッセージ情報の収集が完了しました";
constexpr const char* kFailed = "エージェントメッセージ情報の収集が失敗しました";
constexpr const char* kBoxKey = "SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Mail\\Path\\MsgBoxFile\\";

// The literals of this file are UTF-8 while the mails and replies are CP932, so Japanese text
// compared with file bytes has to pass through here.
std::string Cp(const std::string& utf8) { return korv::codec::TextToCp932(utf8); }

// Reply spells out the same subject, event and receive values, so a change to a header line here
// needs the same change there.
std::string Request(const std::string& code, const std::vector<std::string>& body) {
  return korv::test::WebRequestText(
      {"Subject: 箱の一覧", "From: web@example.org", "To: korvane@example.org",
       "_%Korvane_WEBCONSOLE_REQUEST: " + code, "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7",
       "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt"},
      body);
}

// Output of a shell command (the independent producers of the fixtures).
std::string Shell(const std::string& cmd) {
  // A command that cannot be started gives an empty string, and the exit status is dropped. The
  // caller therefore has to check the text it got back before building on it. Bytes are appended
  // by count, so NUL bytes survive.
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Splits at LF and drops one CR before it. A last line without LF is kept, and a final LF adds no
// empty line: "a\r\n\r\nb" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t lf = bytes.find('\n', pos);
    size_t end = lf == std::string::npos ? bytes.size() : lf;
    // The test end > pos comes first because on an empty line bytes[end - 1] would belong to the
    // line before, or lie before the start of the text when pos is 0.
    out.push_back(bytes.substr(pos, (end > pos && bytes[end - 1] == '\r' ? end - 1 : end) - pos));
    if (lf == std::string::npos) break;
    pos = lf + 1;
  }
  return out;
}

// Gives a test its own new installation, puts message files into its boxes, runs the program on a
// request and builds the reply expected from it.
class Wcagentmsg : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat dat;
    // Read after the installation has been made, because Reply puts this address into the From
    // line of the expected bytes.
    own_ = TKorvMemMsgFile::GetOwnAddress();
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  fs::path Box(const std::string& name) { return Install() / "mail" / name; }
  WebRun Run(const std::string& bytes) { return korv::test::RunWebProgram(Install(), "wcagentmsg", bytes); }
  // The reply as stored: header echoing the request, then the body (CP932 lines).
  std::string Reply(const std::string& code, const std::vector<std::string>& cp932Body) {
    // The body lines must already be CP932, since just the subject and the own address are
    // converted here. The empty last header item yields the blank line between header and body, so
    // with no body lines the reply ends after that blank line.
    std::string r;
    for (const std::string& l :
         {Cp("Subject: Re: 箱の一覧"), "From: " + Cp(own_), std::string("To: web@example.org"),
          "_%Korvane_WEBCONSOLE_REQUEST: " + code, std::string("_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7"),
          std::string("_%Korvane_WEBCONSOLE_RECEIVE: r7.txt"), std::string()})
      r += l + "\r\n";
    for (const std::string& l : cp932Body) r += l + "\r\n";
    return r;
  }
  // A message file with a fixed local time (the listing shows even seconds).
  void Message(const std::string& box, const std::string& name, const std::string& bytes) {
    // Sets a known file time, because the listing prints date and time and is compared byte for
    // byte.
    const fs::path p = Box(box) / name;
    WriteFileBytes(p, bytes);
    std::tm tm {};
    // struct tm counts years from 1900 and months from 0, so these fields stand for 2 January
    // 2026, 03:04:05. The odd second is what shows the rounding: the listing is expected to say
    // 03:04:04.
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    tm.tm_hour = 3;
    tm.tm_min = 4;
    tm.tm_sec = 5;
    // -1 lets mktime find out whether summer time applies, so the local time comes out as 03:04:05
    // in the time zone of the test machine.
    tm.tm_isdst = -1;
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    const timespec ts[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
  }
  std::string own_;
};

// Three of the files below are to be listed; the others differ from them in one respect each and
// must neither appear nor take a number.
TEST_F(Wcagentmsg, MsgViewLListsTheBoxInListingOrderNewestEntryFirst) {
  Message("InBox", "a.txt",
          Cp("Subject: 件名, 一\r\n\t続き\r\nFrom: x@example.org\r\nfrom: y@example.org\r\nTo:    \r\n"
             "X-Other: v\r\n\tignored\r\n\r\nSubject: body is no header\r\n"));
  // A file without a header is still listed, with 不明 for subject, receiver and sender.
  Message("InBox", "b.txt", "no header at all\r\n");
  // Both the extension and the header name match in any case. The quotes inside the subject are
  // doubled within the enclosing ones, which gives three at either end.
  Message("InBox", "c.TXT", Cp("SUBJECT: \"引用\"\r\nTo: to@example.org\r\n\r\n"));
  // Kept out of the list: another extension, a name with a leading dot, a directory named like a
  // message, and a symbolic link to a message outside the box.
  Message("InBox", "d.dat", "Subject: not listed\r\n\r\n");
  Message("InBox", ".hidden.txt", "Subject: not listed\r\n\r\n");
  fs::create_directories(Box("InBox") / "folder.txt");
  WriteFileBytes(Install() / "outside.txt", "Subject: secret\r\n\r\n");
  fs::create_symlink(Install() / "outside.txt", Box("InBox") / "link.txt");

  // The columns are name, subject, To, From, date and time, with To ahead of From. A known subject
  // stands in quotes, while 不明 does not.
  const std::map<std::string, std::string> entries = {
      {"a.txt", Cp("a.txt,\"件名, 一続き\",不明,x@example.orgy@example.org,2026/01/02,03:04:04")},
      {"b.txt", Cp("b.txt,不明,不明,不明,2026/01/02,03:04:04")},
      {"c.TXT", Cp("c.TXT,\"\"\"引用\"\"\",to@example.org,不明,2026/01/02,03:04:04")},
  };
  // The box's own listing order, as the file system gives it.
  std::vector<std::string> order;
  // The order of directory_iterator is unspecified, so it is taken from the same directory instead
  // of being assumed. Filtering by the expected names keeps the numbers running from 0 without
  // gaps.
  for (const auto& e : fs::directory_iterator(Box("InBox")))
    if (entries.count(e.path().filename().string())) order.push_back(e.path().filename().string());
  std::vector<std::string> body = {"[InBox]"};
  // Testing i before the decrement lets the unsigned counter end at 0 without wrapping. With three
  // files the lines are Entry2, Entry1 and Entry0, and the numbers still follow the listing order.
  for (size_t i = order.size(); i-- > 0;) body.push_back("Entry" + std::to_string(i) + "=" + entries.at(order[i]));
  body.push_back("Count=3");

  const WebRun r = Run(Request("MsgViewL", {"BoxName=InBox"}));
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_EQ(r.replies.size(), 1u);
  EXPECT_EQ(r.Reply(), Reply("MsgViewL", body));
  EXPECT_TRUE(r.Logged(kStart));
  EXPECT_TRUE(r.Logged(kDone));
  // The request file is gone once the request has been served; the next test expects the same
  // after a failed run.
  EXPECT_FALSE(fs::exists(r.requestPath));
}

// An existing empty box is a success with Count=0. A BoxName of blanks counts as missing, whereas
// a leading blank before a name is kept and makes the key unknown. The receive folders TempPOP3
// and tempagent get the same text as a box that does not exist, and "msgviewl" fails because
// command names are matched with their case.
TEST_F(Wcagentmsg, MsgViewLRequestsThatFailOrFindNothing) {
  Message("TempPOP3", "I3pw.txt", "Subject: holds a password\r\n\r\n");
  // An empty reply list selects the checks for a failed run, so a case that is to succeed must
  // name at least one reply line. Its log text is not looked at.
  struct Case {
    std::string code, body, log;
    std::vector<std::string> reply;  // empty: the run fails
  } cases[] = {
      {"MsgViewL", "BoxName=OutWaiting", "", {"[OutWaiting]", "Count=0"}},
      {"MsgViewL", "BoxName=   ", "必要なパラメタ[BoxName]が指定されていません。", {}},
      {"MsgViewL", "Other=1", "必要なパラメタ[BoxName]が指定されていません。", {}},
      {"MsgViewL", "BoxName= InBox", std::string("レジストリキー") + kBoxKey + " InBoxが開けません", {}},
      {"MsgViewL", "BoxName=NoSuchBox", std::string("レジストリキー") + kBoxKey + "NoSuchBoxが開けません", {}},
      {"MsgViewL", "BoxName=TempPOP3", std::string("レジストリキー") + kBoxKey + "TempPOP3が開けません", {}},
      {"MsgViewL", "BoxName=tempagent", std::string("レジストリキー") + kBoxKey + "tempagentが開けません", {}},
      {"MsgViewL", "BoxName=InBox\\..\\TempPOP3",
       std::string("レジストリキー") + kBoxKey + "InBox\\..\\TempPOP3が開けません", {}},
      {"msgviewl", "BoxName=InBox", "パラメタが誤っています。パラメタ[msgviewl]", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code + " " + c.body);
    const WebRun r = Run(Request(c.code, {c.body}));
    if (c.reply.empty()) {
      // A return value of -1 reaches the parent as 255, because an exit status keeps just eight
      // bits.
      EXPECT_EQ(r.exitCode, 255);
      EXPECT_TRUE(r.replies.empty());
      EXPECT_TRUE(r.Logged(c.log));
      EXPECT_TRUE(r.Logged(kFailed));
    } else {
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.Reply(), Reply(c.code, c.reply));
    }
    EXPECT_FALSE(fs::exists(r.requestPath));
  }
  // The refused requests must also leave the mail in the receive folder untouched.
  EXPECT_TRUE(fs::exists(Box("TempPOP3") / "I3pw.txt"));
}

// A multipart mail: the copy ends before the first delimiter line, or for a
// mail of the POP3 receiver ("I3") before the second one.
void ExpectCopy(const WebRun& r, const std::string& expectedReply) {
  // The number of replies is asserted before Reply() is used. Being a fatal check in a helper, it
  // ends this function but not the calling test.
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_EQ(r.replies.size(), 1u);
  EXPECT_EQ(r.Reply(), expectedReply);
}

// Mails from two independent producers are each stored under a plain name and an "I3" name, so
// that for the same bytes the name alone decides where the copy stops.
TEST_F(Wcagentmsg, MsgGetReturnsTheTextWithoutAttachmentsOfSwaksAndPythonMails) {
  const fs::path att = Install() / "att.bin";
  // The length is given because the text starts with a NUL byte, at which a plain C string would
  // end. The 18 bytes are two control bytes, 15 characters and the LF.
  WriteFileBytes(att, std::string("\x00\x01 attached bytes\n", 18));
  // With --dump-mail swaks prints the message to standard output and delivers nothing, so no mail
  // server has to run.
  const std::string swaks = Shell("swaks --to a@example.org --from b@example.org --header 'Subject: swaks mail' "
                                  "--body 'first part text' --attach @" +
                                  att.string() + " --dump-mail --server 127.0.0.1:1");
  // Shell reports no failure, so this check makes sure that there is a multipart mail to work on.
  ASSERT_NE(swaks.find("multipart/mixed"), std::string::npos);
  // python3: ISO-2022-JP text, an attachment with a Japanese name, the
  // boundary folded onto its own line in double quotes.
  const std::string py = Shell(
      "python3 - <<'PY'\n"
      "import sys\n"
      "from email.mime.multipart import MIMEMultipart\n"
      "from email.mime.text import MIMEText\n"
      "from email.mime.application import MIMEApplication\n"
      "from email.header import Header\n"
      "m = MIMEMultipart(boundary='py=_bound.ary')\n"
      "m['Subject'] = Header('監視の報告', 'iso-2022-jp')\n"
      "m['From'] = 'py@example.org'\n"
      "m['To'] = 'ops@example.org'\n"
      "m.preamble = 'This is a multi-part message in MIME format.'\n"
      "m.attach(MIMEText('本文の一行目\\n二行目\\n', 'plain', 'iso-2022-jp'))\n"
      "a = MIMEApplication(b'PK\\x03\\x04zip', Name='a.zip')\n"
      "a.add_header('Content-Disposition', 'attachment', filename=('iso-2022-jp', '', '報告.zip'))\n"
      "m.attach(a)\n"
      "t = m.as_bytes().replace(b'\\n', b'\\r\\n')\n"
      "t = t.replace(b'multipart/mixed; boundary=', b'multipart/mixed;\\r\\n\\tboundary=')\n"
      "sys.stdout.buffer.write(t)\n"
      "PY");
  // Python's replace changes nothing when it finds no match. This check proves that the boundary
  // parameter really was moved to a folded line, and that its value, which itself contains '=', is
  // quoted.
  ASSERT_NE(py.find("multipart/mixed;\r\n\tboundary=\"py=_bound.ary\""), std::string::npos) << py;

  // The field boundary holds the whole delimiter line, with the two leading hyphens that the
  // header parameter lacks.
  struct Mail {
    std::string name, bytes, boundary;
  } mails[] = {
      {"swaks.txt", swaks, "", },
      {"I3swaks.txt", swaks, ""},
      {"py.txt", py, "--py=_bound.ary"},
      {"I3py.txt", py, "--py=_bound.ary"},
  };
  {
    // The swaks boundary is read from the mail instead of being fixed here. The 10 is the length
    // of boundary=" up to and including the opening quote.
    const size_t b = swaks.find("boundary=\"") + 10;
    mails[0].boundary = mails[1].boundary = "--" + swaks.substr(b, swaks.find('"', b) - b);
  }
  for (const Mail& m : mails) {
    SCOPED_TRACE(m.name);
    Message("InBox", m.name, m.bytes);
    std::vector<std::string> body = {"Name=InBox," + m.name};
    int seen = 0;
    for (const std::string& l : Lines(m.bytes)) {
      // The && raises seen on delimiter lines alone. For py.txt the copy ends at the first one.
      // For I3py.txt the first delimiter is copied along with the text part, and the copy ends at
      // the second, ahead of the zip part.
      if (l == m.boundary && ++seen == (m.name.rfind("I3", 0) == 0 ? 2 : 1)) break;
      body.push_back(l);
    }
    // Without this check a wrongly read boundary would go unnoticed here, and the expected body
    // would be the whole mail with its attachment.
    ASSERT_EQ(seen, m.name.rfind("I3", 0) == 0 ? 2 : 1);
    ExpectCopy(Run(Request("MsgGet", {"BoxName=InBox", "FileName=" + m.name})), Reply("MsgGet", body));
  }
  // The same files read as text by the message view's reader.
  const korv::agentmsg::MessageText s = korv::agentmsg::ReadMessageText(swaks);
  EXPECT_EQ(s.Subject, "swaks mail");
  EXPECT_EQ(s.Body, "first part text");
  EXPECT_EQ(s.Attachments, std::vector<std::string>{"att.bin"});
  const korv::agentmsg::MessageText p = korv::agentmsg::ReadMessageText(py);
  EXPECT_EQ(p.Subject, "監視の報告");
  EXPECT_EQ(p.From, "py@example.org");
  // The ISO-2022-JP part comes back with LF line ends and without its final line break.
  EXPECT_EQ(p.Body, "本文の一行目\n二行目");
  // The attachment is reported by its name, here one given with its own character set, and its
  // content does not show up in the body.
  EXPECT_EQ(p.Attachments, std::vector<std::string>{"報告.zip"});
}

// Calls the line selection directly, without starting the program, so that each rule can be tried
// on a short text.
TEST_F(Wcagentmsg, MsgCopyBoundaryRules) {
  struct Case {
    const char* what;
    std::string name, text;
    // Counts from the top of the text, with header and blank line included. In the related mail
    // the header, the blank line and "pre" make 3, and the copy stops at "--a". In I3a.txt the
    // first "--q" and "text" are copied too, which makes 5. In I3b.txt "--q--" is no second
    // delimiter, so all 5 lines are copied.
    size_t lines;  // of the text's lines copied
  } cases[] = {
      {"plain text copied whole", "a.txt", "Content-Type: text/plain; charset=iso-2022-jp\r\n\r\n--x\r\nend\r\n", 4},
      {"upper-case parameter", "a.txt", "content-type: MULTIPART/related; BOUNDARY=a\r\n\r\npre\r\n--a\r\npart\r\n", 3},
      {"blanks around '=' not a parameter", "a.txt",
       "Content-Type: multipart/mixed; boundary = x\r\n\r\npre\r\n--x\r\n", 1},
      {"empty parts skipped", "a.txt", "Content-Type: multipart/mixed;; boundary=\"q\";  \r\n\r\n--q\r\n", 2},
      {"trailing blank does not match", "a.txt",
       "Content-Type: multipart/mixed; boundary=q\r\n\r\n--q \r\nx\r\n--q\r\nafter\r\n", 4},
      {"POP3 mail keeps its first part", "I3a.txt",
       "Content-Type: multipart/mixed; boundary=q\r\n\r\npre\r\n--q\r\ntext\r\n--q\r\natt\r\n", 5},
      {"closing delimiter is copied", "I3b.txt",
       "Content-Type: multipart/mixed; boundary=q\r\n\r\n--q\r\ntext\r\n--q--\r\n", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> all = Lines(c.text);
    // The expected value is a leading run of the text's own lines, so a line dropped from the
    // middle fails as well as a wrong end.
    EXPECT_EQ(korv::agentmsg::SelectCopiedLines(c.text, korv::agentmsg::IsPop3MessageName(c.name)),
              std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(c.lines)));
  }
}

TEST_F(Wcagentmsg, MsgGetCopiesEightBitTextUnchanged) {
  // The 8-bit UTF-8 text and the byte FF, which occurs in no valid UTF-8, would not survive a
  // conversion, although the rest of the reply is CP932.
  const std::string mail = "Subject: utf8\r\nContent-Type: text/plain; charset=utf-8\r\n"
                           "Content-Transfer-Encoding: 8bit\r\n\r\n\xe6\x9c\xac\xe6\x96\x87 \xff\r\n";
  Message("InBox", "u.txt", mail);
  const WebRun r = Run(Request("MsgGet", {"BoxName=InBox", "FileName=u.txt"}));
  std::vector<std::string> body = {"Name=InBox,u.txt"};
  for (const std::string& l : Lines(mail)) body.push_back(l);
  EXPECT_EQ(r.Reply(), Reply("MsgGet", body));
}

TEST_F(Wcagentmsg, MsgGetStopsAtTheReplyCap) {
  Message("InBox", "big.txt", "Subject: big\r\n\r\n12345678\r\n12345678\r\n");
  {
    TRegistryEx reg;
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Config", false));
    reg.WriteInteger("WebReplyMaxBytes", 26);  // the header lines and one body line
  }
  const WebRun r = Run(Request("MsgGet", {"BoxName=InBox", "FileName=big.txt"}));
  EXPECT_EQ(r.exitCode, 0);
  // The reply says where it was cut.
  EXPECT_EQ(r.Reply(), Reply("MsgGet", {"Name=InBox,big.txt", "Subject: big", "", "12345678",
                                        "KorvWBH-Error_102 Reply Truncated.big.txt"}));
  // The 3 lines are those taken from the message: subject, blank line and one body line.
  EXPECT_TRUE(r.Logged("返信の上限26バイトに達したため、3行を返します。ファイル名[" + Box("InBox").string() + "/big.txt]"));
}

// A name with a path, a link, another extension or ".." gets the same "not found" text as an
// absent file, even where the file exists. A blank FileName is reported as a missing parameter
// instead.
TEST_F(Wcagentmsg, MsgGetReadsNothingOutsideTheBox) {
  Message("OutBox", "x.txt", "Subject: out\r\n\r\n");
  Message("TempPOP3", "I3p.txt", "Subject: p\r\n\r\n");
  Message("InBox", "mail.dat", "Subject: d\r\n\r\n");
  WriteFileBytes(Install() / "secret.txt", "Subject: secret\r\n\r\n");
  fs::create_symlink(Install() / "secret.txt", Box("InBox") / "link.txt");
  // The log shows the requested name as sent, appended to the box path with a slash and with its
  // backslashes kept.
  const std::string inbox = Box("InBox").string();
  struct Case {
    std::string body, log;
  } cases[] = {
      {"FileName=..\\OutBox\\x.txt", "ファイルが見つかりません。ファイル名[" + inbox + "/..\\OutBox\\x.txt]"},
      {"FileName=../OutBox/x.txt", "ファイルが見つかりません。ファイル名[" + inbox + "/../OutBox/x.txt]"},
      {"FileName=C:\\x.txt", "ファイルが見つかりません。ファイル名[" + inbox + "/C:\\x.txt]"},
      {"FileName=link.txt", "ファイルが見つかりません。ファイル名[" + inbox + "/link.txt]"},
      {"FileName=mail.dat", "ファイルが見つかりません。ファイル名[" + inbox + "/mail.dat]"},
      {"FileName=..", "ファイルが見つかりません。ファイル名[" + inbox + "/..]"},
      {"FileName= ", "必要なパラメタ[BoxName & FileName]が指定されていません。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const WebRun r = Run(Request("MsgGet", {"BoxName=InBox", c.body}));
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(r.replies.empty());
    EXPECT_TRUE(r.Logged(c.log));
  }
  // The file exists, but its box is a receive folder, so the request fails as a listing of that
  // box does.
  const WebRun r = Run(Request("MsgGet", {"BoxName=TempPOP3", "FileName=I3p.txt"}));
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_TRUE(r.replies.empty());
}

// Each entry is answered on its own line and in the order sent, and a refused entry does not stop
// those after it.
TEST_F(Wcagentmsg, MsgDelDeletesOnlyTheNamedFiles) {
  for (const char* n : {"a.txt", "a b.txt", "keep.txt"}) Message("InBox", n, "Subject: x\r\n\r\n");
  Message("OutBox", "out.txt", "Subject: x\r\n\r\n");
  Message("TempPOP3", "I3p.txt", "Subject: x\r\n\r\n");
  WriteFileBytes(Install() / "outside.txt", "x");
  fs::create_symlink(Install() / "outside.txt", Box("InBox") / "link.txt");
  const std::string inbox = Box("InBox").string();
  std::set<std::string> before;  // what korvinit put there
  // Taken after the test's own files were added, so the set holds these as well as the files of
  // the new installation.
  for (const auto& e : fs::directory_iterator(Box("InBox"))) before.insert(e.path().filename().string());
  // The second a.txt is no longer found because the first entry deleted it. A name with a blank
  // needs quotes. EntryX and Entry9 are served although Count=9 would suggest the numbers 0 to 8,
  // while "entry7" in lower case gets no answer and keep.txt stays. Entry9 has three items and is
  // invalid.
  const WebRun r = Run(Request("MsgDel", {"[FileList]", "Count=9", "Entry0=InBox,a.txt", "Entry1=InBox,a.txt",
                                          "Entry2=InBox,a b.txt", "EntryX=InBox,\"a b.txt\"",
                                          "Entry4=NoSuchBox,x.txt", "Entry5=TempPOP3,I3p.txt",
                                          "Entry6=InBox,..\\OutBox\\out.txt", "entry7=InBox,keep.txt",
                                          "Entry8=InBox,link.txt", "Entry9=InBox,a.txt,b.txt"}));
  // Entries that could not be deleted are reported in the reply alone; the run still counts as
  // served.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.Reply(), Reply("MsgDel", {"File Deleted : InBox,a.txt", "File Not Found : InBox,a.txt",
                                         "Invalid Parameter : InBox,a b.txt", "File Deleted : InBox,\"a b.txt\"",
                                         Cp(std::string("Get Path Error : レジストリキー") + kBoxKey +
                                            "NoSuchBoxが開けません"),
                                         Cp(std::string("Get Path Error : レジストリキー") + kBoxKey +
                                            "TempPOP3が開けません"),
                                         "File Not Found : InBox,..\\OutBox\\out.txt",
                                         "File Not Found : InBox,link.txt", "Invalid Parameter : InBox,a.txt,b.txt"}));
  EXPECT_TRUE(r.Logged("ファイルを削除しました : " + inbox + "/a.txt"));
  std::set<std::string> left;
  for (const std::string& n : before)
    if (n != "a.txt" && n != "a b.txt") left.insert(n);
  std::set<std::string> now;
  for (const auto& e : fs::directory_iterator(Box("InBox"))) now.insert(e.path().filename().string());
  // Comparing the whole directory also reveals a file that was deleted or created without being
  // named in the reply.
  EXPECT_EQ(now, left);
  // The set left was derived from the earlier listing, so this line names the files outright and
  // would fail if they had never been there.
  EXPECT_TRUE(now.count("keep.txt") && now.count("link.txt") && !now.count("a.txt") && !now.count("a b.txt"));
  EXPECT_TRUE(fs::exists(Box("OutBox") / "out.txt"));
  EXPECT_TRUE(fs::exists(Box("TempPOP3") / "I3p.txt"));
  EXPECT_TRUE(fs::exists(Install() / "outside.txt"));

  // No [FileList]: the header alone.
  const WebRun none = Run(Request("MsgDel", {}));
  // A request without a list is served, not refused, and deletes nothing.
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.Reply(), Reply("MsgDel", {}));
}

TEST_F(Wcagentmsg, MsgDelRefusesAnEntryEndingInAComma) {
  // The comma at the end makes a third, empty item: refused, nothing deleted.
  Message("InBox", "a.txt", "Subject: x\r\n\r\n");
  Message("InBox", "b.txt", "Subject: x\r\n\r\n");
  const WebRun r = Run(Request("MsgDel", {"[FileList]", "Entry0=InBox,a.txt,", "Entry1=InBox,\"b.txt\","}));
  EXPECT_EQ(r.exitCode, 0);
  // The entry is echoed as it was sent, with its quotes and the last comma.
  EXPECT_EQ(r.Reply(), Reply("MsgDel", {"Invalid Parameter : InBox,a.txt,", "Invalid Parameter : InBox,\"b.txt\","}));
  EXPECT_TRUE(fs::exists(Box("InBox") / "a.txt"));
  EXPECT_TRUE(fs::exists(Box("InBox") / "b.txt"));
  EXPECT_FALSE(r.Logged("ファイルを削除しました : " + Box("InBox").string() + "/a.txt"));
}

}  // namespace
