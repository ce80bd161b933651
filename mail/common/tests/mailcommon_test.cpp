#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "korv/codec.h"
#include "korv/jis.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/mtapeers.h"
#include "korv/test/nondefault.h"
#include "korvmail/boxes.h"
#include "korvmail/mime.h"
#include "korvmail/msgfile.h"
#include "korvmail/tempfile.h"
#include "mimetext.h"

namespace fs = std::filesystem;
using namespace korv::mail;

namespace {

class MailCommon : public korv::test::KorvTest {};

TEST(MessageFile, HeaderBlockContinuationAndBody) {
  MessageFile m = ParseMessage("To: a@example.test\r\nSubject: one\r\n\ttwo\r\nx-korvane-sendretry: 2\r\n\r\nbody 1\r\nbody 2\r\n");
  ASSERT_EQ(m.headers.size(), 3u);
  ASSERT_TRUE(m.Find("subject"));
  EXPECT_EQ(m.Find("SUBJECT")->value, "one\ttwo");
  EXPECT_EQ(m.Find("Subject")->raw.size(), 2u);
  EXPECT_EQ(m.Find("X-Korvane-SendRetry")->value, "2");
  EXPECT_TRUE(m.hasBody);
  EXPECT_EQ(m.body, "body 1\r\nbody 2\r\n");
  EXPECT_EQ(m.Find("Cc"), nullptr);
}

TEST(MessageFile, NoEmptyLineIsAllHeaderAndLeadingEmptyLineIsAllBody) {
  MessageFile h = ParseMessage("To: a@example.test\nFrom: b@example.test\n");
  EXPECT_EQ(h.headers.size(), 2u);
  EXPECT_FALSE(h.hasBody);
  MessageFile b = ParseMessage("\r\nTo: not a header\r\n");
  EXPECT_TRUE(b.headers.empty());
  EXPECT_EQ(b.body, "To: not a header\r\n");
  EXPECT_EQ(SplitLines("a\r\nb\nc"), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(MailCommon, BoxesFromTheRegistry) {
  ASSERT_TRUE(MsgBoxPath());
  EXPECT_EQ(*MsgBoxPath(), (Install() / "mail").string());
  EXPECT_EQ(*BoxFolder("SendErrMail"), (Install() / "mail" / "SendErrMail").string());
  EXPECT_FALSE(BoxFolder("NoSuchBox"));
  ASSERT_TRUE(korv::test::RemoveDefaultValue("Mail\\Path\\MsgBoxFile\\SendErrMail", "FolderName"));
  EXPECT_FALSE(BoxFolder("SendErrMail"));
}

TEST_F(MailCommon, TempFilesAreUniqueAndTakeTheirExtension) {
  auto dir = TempFolder();
  ASSERT_TRUE(dir);
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    auto f = CreateTempFileWithExt(*dir, "MAR", ".txt");
    ASSERT_TRUE(f);
    EXPECT_EQ(fs::path(*f).extension(), ".txt");
    EXPECT_EQ(fs::path(*f).filename().string().substr(0, 3), "MAR");
    names.insert(*f);
  }
  EXPECT_EQ(names.size(), 50u);
  // No ".tmp" companions are left behind.
  for (const auto& e : fs::directory_iterator(*dir)) EXPECT_NE(e.path().extension(), ".tmp");
  auto t = CreateTempFileWithExt(*dir, "MAX", ".toolongext");
  ASSERT_TRUE(t);
  EXPECT_EQ(fs::path(*t).extension(), ".tmp");
  EXPECT_FALSE(CreateUniqueFile(*dir, "../x"));
}

TEST_F(MailCommon, DurableWriteReplacesWhole) {
  std::string p = (Install() / "temp" / "x.txt").string();
  fs::create_directories(Install() / "temp");
  ASSERT_TRUE(WriteFileDurable(p, "first"));
  ASSERT_TRUE(WriteFileDurable(p, "second"));
  EXPECT_EQ(*ReadWholeFile(p), "second");
  EXPECT_FALSE(ReadWholeFile(p + ".missing"));
}

}  // namespace

namespace {

// Attachment data: CRLF lines of at most 76 characters that Python's base64
// decodes back; the temporary file never stays behind.
TEST_F(MailCommon, Base64LinesOfAFileDecodeBackAndLeaveNoTempFile) {
  const fs::path temp = Install() / "enc", work = Install() / "work";
  fs::create_directories(temp);
  fs::create_directories(work);
  for (size_t size : {0, 1, 56, 57, 58, 4000}) {
    std::string data;
    for (size_t i = 0; i < size; ++i) data += static_cast<char>(i * 31 % 256);
    korv::test::WriteFileBytes(work / "in.bin", data);
    Base64Failure why = Base64Failure::TempFile;
    const auto lines = Base64FileLines((work / "in.bin").string(), temp.string(), "t64", &why);
    ASSERT_TRUE(lines) << size;
    EXPECT_EQ(why, Base64Failure::None);
    EXPECT_TRUE(fs::is_empty(temp)) << size;
    for (const auto& l : SplitLines(*lines)) EXPECT_LE(l.size(), 76u) << size;
    EXPECT_TRUE(lines->empty() || lines->ends_with("\r\n")) << size;
    size_t lf = 0, crlf = 0;
    for (size_t at = 0; (at = lines->find('\n', at)) != std::string::npos; ++at) ++lf;
    for (size_t at = 0; (at = lines->find("\r\n", at)) != std::string::npos; ++at) ++crlf;
    EXPECT_EQ(lf, crlf) << size;
    korv::test::WriteFileBytes(work / "in.b64", *lines);
    korv::SpawnOptions so;
    so.stdoutSpec = korv::StdioSpec::ToFile(work / "out.bin");
    // Strict: only CRLF line ends taken out, any other stray byte refused.
    auto dec = korv::Process::Spawn({"/usr/bin/python3", "-c",
                                     "import base64,sys\n"
                                     "d=open(sys.argv[1],'rb').read().split(b'\\r\\n')\n"
                                     "sys.stdout.buffer.write(base64.b64decode(b''.join(d),validate=True))\n",
                                     (work / "in.b64").string()},
                                    so);
    ASSERT_TRUE(dec);
    ASSERT_EQ(korv::test::EndCode(*dec, 10000), 0) << size;
    EXPECT_EQ(korv::test::ReadFileBytes(work / "out.bin"), data) << size;
  }
  Base64Failure why = Base64Failure::None;
  errno = 0;
  EXPECT_FALSE(Base64FileLines((work / "missing.bin").string(), temp.string(), "t64", &why));
  EXPECT_EQ(why, Base64Failure::Read);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(fs::is_empty(temp));
  EXPECT_FALSE(Base64FileLines((work / "in.bin").string(), (Install() / "no-such-folder").string(), "t64", &why));
  EXPECT_EQ(why, Base64Failure::TempFile);
  EXPECT_EQ(AttachmentHeaders("text/csv", "filename=\"a.csv\""),
            "Content-Type: text/csv\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"a.csv\"\r\n\r\n");
}

// The message view's reader on what python3's email package writes:
// quoted-printable UTF-8 inside multipart/alternative inside mixed, a
// Shift_JIS Base64 part, encoded words split over folded lines.
TEST(MessageText, NestedAndEncodedParts) {
  const auto run = korv::test::RunCapture({korv::test::Python(), "-c",
      "import sys\n"
      "from email.mime.multipart import MIMEMultipart\n"
      "from email.mime.text import MIMEText\n"
      "from email.mime.application import MIMEApplication\n"
      "from email.header import Header\n"
      "from email import charset\n"
      "charset.add_charset('utf-8', charset.SHORTEST, charset.QP, 'utf-8')\n"
      "alt = MIMEMultipart('alternative')\n"
      "alt.attach(MIMEText('温度が=上限を超えました。' * 4, 'plain', 'utf-8'))\n"
      "alt.attach(MIMEText('<p>html</p>', 'html'))\n"
      "m = MIMEMultipart()\n"
      "m['Subject'] = Header('サーバ監視の長い件名がここで折り返されても一続きに読めること', 'utf-8')\n"
      "m['From'] = Header('監視', 'iso-2022-jp').encode() + ' <mon@example.org>'\n"
      "m.attach(alt)\n"
      "m.attach(MIMEText('二つ目', 'plain', 'shift_jis'))\n"
      "a = MIMEApplication(b'x', Name='log.zip'); a.add_header('Content-Disposition', 'attachment', filename='log.zip')\n"
      "m.attach(a)\n"
      "sys.stdout.buffer.write(m.as_bytes().replace(b'\\n', b'\\r\\n'))\n"});
  ASSERT_EQ(run.code, 0) << run.output;
  const std::string& py = run.output;
  ASSERT_NE(py.find("quoted-printable"), std::string::npos) << py;
  const korv::agentmsg::MessageText t = korv::agentmsg::ReadMessageText(py);
  EXPECT_EQ(t.Subject, "サーバ監視の長い件名がここで折り返されても一続きに読めること");
  EXPECT_EQ(t.From, "監視 <mon@example.org>");
  std::string four;
  for (int i = 0; i < 4; ++i) four += "温度が=上限を超えました。";
  EXPECT_EQ(t.Body, four);
  EXPECT_EQ(t.Attachments, std::vector<std::string>{"log.zip"});
}

// A mail file naming an address CP932 cannot hold keeps it as written (no
// encoded word covers an address), a UTF-8 file; read as stored, or from a
// converted mail's UTF-8 after a byte-order mark, its texts come out whole,
// as do those of one CP932 holds.
TEST(MimeText, AMailStoredWholeAsUtf8IsReadWhole) {
  const std::string mail = "From: 監視 <kanshi@example.jp>\r\nTo: José <josé@localhost>\r\nSubject: 警報 café\r\n\r\n"
                           "本文 é\r\n";
  const std::string stored = korv::codec::MailFileBytes(mail);
  ASSERT_NE(stored.find("<josé@localhost>"), std::string::npos) << stored;
  for (const std::string& file : {stored, std::string(korv::codec::kUtf8Bom) + mail,
                                  korv::codec::MailFileBytes("To: 直接@example.jp\r\nSubject: 警報 café\r\n\r\n本文 é\r\n")}) {
    SCOPED_TRACE(file);
    const korv::agentmsg::MessageText t = korv::agentmsg::ReadMessageText(file);
    EXPECT_EQ(t.Subject, "警報 café");
    EXPECT_EQ(t.Body, "本文 é");
    EXPECT_TRUE(t.To == "José <josé@localhost>" || t.To == "直接@example.jp") << t.To;
  }
}

// A file name in the extended form without its charset, in the bytes a
// mailer of the old platform wrote, comes out as UTF-8 text too.
TEST(MimeText, AnExtendedNameWithoutItsCharsetIsReadAsTheHeaderText) {
  const std::string mail = "Subject: x\r\nContent-Type: application/octet-stream\r\n"
                           "Content-Disposition: attachment; filename*=" +
                           korv::codec::TextToCp932("報告書.txt") + "\r\n\r\nbody\r\n";
  const korv::agentmsg::MessageText t = korv::agentmsg::ReadMessageText(mail);
  EXPECT_EQ(t.Attachments, std::vector<std::string>{"報告書.txt"});
}


// Header lines folded to what SMTP carries: each line of the result within
// 998 octets, and Python's email reads back the text it was made from
// (folds at blanks unfold, ASCII encoded words join without a gap). A line
// within the bound, and a word of a structured field no fold shortens,
// come back as they are.
TEST(FoldHeaderLine, EveryLineWithinTheBoundAndTheTextReadBackWhole) {
  std::string words;
  for (int i = 0; i < 400; ++i) words += " disk" + std::to_string(i) + "=full";
  const std::string oneWord(20000, 'x');
  const std::string beyond = [] {
    std::string t;
    for (int i = 0; i < 300; ++i) t += "é 障害 a ";
    t.pop_back();
    return t;
  }();
  struct Case {
    const char* what;
    std::string line;
    bool unstructured;
    std::string read;  // what a reader finds as the value; empty: the line stays as it is
  };
  const std::vector<Case> cases = {
      {"a short line", "Subject: disk low", true, ""},
      {"many words", "Subject:" + words, true, words.substr(1)},
      {"one long word", "Subject: " + oneWord, true, oneWord},
      {"one long word after words", "Subject: alarm: " + oneWord + " end", true, "alarm: " + oneWord + " end"},
      {"characters beyond ASCII between words", "Subject: " + beyond, true, beyond},
      {"a structured field's words", "Comments-To:" + words, false, words.substr(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folded = FoldHeaderLine(c.line, c.unstructured);
    if (c.read.empty()) {
      EXPECT_EQ(folded, c.line);
      continue;
    }
    size_t at = 0, longest = 0;
    while (at <= folded.size()) {
      const size_t end = std::min(folded.find("\r\n", at), folded.size());
      longest = std::max(longest, end - at);
      // A line of encoded words keeps within 76 characters (RFC 2047 2).
      if (folded.substr(at, end - at).find("=?US-ASCII?Q?") != std::string::npos) EXPECT_LE(end - at, 76u);
      at = end + 2;
    }
    // Beyond ASCII the SMTP client makes encoded words of its own: the
    // line's UTF-8 stands for them here.
    EXPECT_LE(longest, 998u);
    EXPECT_NE(folded.find("\r\n "), std::string::npos) << "not folded";
    const std::string name = c.line.substr(0, c.line.find(':'));
    const auto run = korv::test::RunCapture(
        {korv::test::Python(), "-c",
         "import sys\nfrom email import policy\nfrom email.parser import BytesParser\n"
         "m = BytesParser(policy=policy.default).parsebytes(sys.argv[1].encode() + b'\\r\\n\\r\\nbody\\r\\n')\n"
         "sys.stdout.buffer.write(str(m[sys.argv[2]]).encode())\n",
         folded, name});
    ASSERT_EQ(run.code, 0) << run.output.substr(0, 2000);
    EXPECT_EQ(run.output, c.read);
  }
  // A structured field's word too long for a line stays whole.
  const std::string id = "Message-ID: <" + oneWord + "@example.test>";
  EXPECT_EQ(FoldHeaderLine(id, false), id);
  EXPECT_TRUE(IsUnstructuredField("subject"));
  EXPECT_TRUE(IsUnstructuredField("X-Alarm"));
  EXPECT_FALSE(IsUnstructuredField("To"));
  EXPECT_FALSE(IsUnstructuredField("X"));
}

}  // namespace
