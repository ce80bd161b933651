// The parsed received mail, read from files made by the real conversion
// library out of received mails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korvmail/jis.h"
#include "korvmailmon/logs.h"
#include "korvmailmon/parsedmail.h"
#include "mailmon_test_util.h"

namespace korv::mailmon {
namespace {

namespace fs = std::filesystem;
using test::ConvertRaw;

// Builds an encoded header word: the text is converted to ISO-2022-JP first and then put into
// Base64, so the charset named in the word matches its bytes.
std::string JisWord(const std::string& utf8) {
  return "=?ISO-2022-JP?B?" + korv::mail::Base64Encode(korv::codec::TextTo(utf8, korv::codec::Codepage::Iso2022Jp)) +
         "?=";
}
std::string Utf8Word(const std::string& utf8) { return "=?UTF-8?B?" + korv::mail::Base64Encode(utf8) + "?="; }

class ParsedMailTest : public korv::test::KorvTest {
 protected:
  // Callers that pass no result pointer expect a successful load, and that is checked here. Those
  // that do pass one get the value unchecked and must test it themselves.
  CKorvMlMnMail Parse(const std::string& raw, std::string_view password = {}, int* result = nullptr,
                      korv::mailconv::HeaderMode mode = korv::mailconv::HeaderMode::Current) {
    const fs::path f = ConvertRaw(SysRoot(), "m" + std::to_string(n_++), raw, mode);
    CKorvMlMnMail m(f.string());
    const int r = m.Load(password);
    if (result) *result = r;
    else EXPECT_EQ(r, 0);
    return m;
  }
  static std::vector<std::string> Body(const CKorvMlMnMail& m) {
    std::vector<std::string> v;
    EXPECT_TRUE(m.GetMailBodyArray(&v));
    return v;
  }
  // Numbers the files, so a test can parse several mails without one replacing another.
  int n_ = 0;
};

// The name is whatever stands before "<", trailing blank included. If nothing stands there, or
// there are no brackets, the address serves as the name. A "<" that is never closed keeps the name
// but gives the fixed text "MailAddr_None" as address.
TEST_F(ParsedMailTest, SenderNameAndAddressFromTheFromValue) {
  struct Case {
    const char* from;
    const char* name;
    const char* addr;
  } cases[] = {
      {"Taro Yamada <taro@example.jp>", "Taro Yamada ", "taro@example.jp"},
      {"<only@example.jp>", "only@example.jp", "only@example.jp"},
      {"bare@example.jp", "bare@example.jp", "bare@example.jp"},
      {"Broken <open@example.jp", "Broken ", "MailAddr_None"},
  };
  for (const auto& c : cases) {
    CKorvMlMnMail m = Parse(std::string("From: ") + c.from + "\nSubject: s\n\nbody\n");
    EXPECT_EQ(m.From, c.from);
    EXPECT_EQ(m.SenderName, c.name) << c.from;
    EXPECT_EQ(m.SenderAddr, c.addr) << c.from;
  }
}

// The subject mixes two encodings over a folded line, so each word has to be decoded by its own
// charset before the pieces are joined.
TEST_F(ParsedMailTest, EncodedWordsAndFoldedHeadersArriveAsText) {
  const std::string raw = "From: " + JisWord("監視太郎") + " <kanshi@example.jp>\n"
                          "Subject: " + JisWord("障害通知") + "\n\t" + Utf8Word("サーバー停止") + "\n"
                          "To: a@example.jp,\n b@example.jp\n"
                          "Cc: c@example.jp\nDate: Fri, 18 Dec 2026 07:00:00 +0900\n"
                          "Message-ID: <id1@example.jp>\nX-Mailer: tester 1.0\n"
                          "Disposition-Notification-To: kanshi@example.jp\n"
                          "MIME-Version: 1.0\nContent-Type: text/plain; charset=ISO-2022-JP\n"
                          "Content-Transfer-Encoding: 7bit\n\n" +
                          korv::codec::TextTo("本文です。\n二行目\n", korv::codec::Codepage::Iso2022Jp);
  CKorvMlMnMail m = Parse(raw);
  EXPECT_EQ(m.Subject, "障害通知サーバー停止");  // folded line joined without a blank
  EXPECT_EQ(m.SenderName, "監視太郎 ");
  EXPECT_EQ(m.SenderAddr, "kanshi@example.jp");
  EXPECT_EQ(m.To, "a@example.jp, b@example.jp");  // joined by the conversion
  EXPECT_EQ(m.Cc, "c@example.jp");
  EXPECT_EQ(m.MessageId, "<id1@example.jp>");
  EXPECT_EQ(m.XMailer, "tester 1.0");
  EXPECT_EQ(m.Date, "Fri, 18 Dec 2026 07:00:00 +0900");
  EXPECT_TRUE(m.DispositionNotificationRequested);
  EXPECT_FALSE(m.DeliveryStatus);
  // The array keeps the line structure, whereas the single string below runs the lines together
  // with nothing between them.
  EXPECT_EQ(Body(m), (std::vector<std::string>{"本文です。", "二行目"}));
  std::string stream;
  ASSERT_TRUE(m.GetMailBody(&stream));
  EXPECT_EQ(stream, "本文です。二行目");
}

TEST_F(ParsedMailTest, FoldedLinesOfTheOldHeaderModeAndRepeatedHeaders) {
  // the old conversion mode keeps folded lines as lines of their own
  CKorvMlMnMail m = Parse("From: first@example.jp\nX-Other: v\n\tcontinued\nFrom: second@example.jp\n"
                          "To: a@example.jp,\n\tb@example.jp\nSubject: s\n\nb\n",
                          {}, nullptr, korv::mailconv::HeaderMode::Old);
  EXPECT_EQ(m.From, "second@example.jp");  // the last one
  EXPECT_EQ(m.To, "a@example.jp,b@example.jp");  // joined without a blank
  std::vector<std::string> head;
  ASSERT_TRUE(m.GetMailHeaderArray(&head));
  // Folded lines are counted singly here: five headers plus two continuation lines make seven. The
  // joined To value above exists only in the field, not in the stored lines.
  EXPECT_EQ(head.size(), 7u);
  EXPECT_EQ(head[2], "\tcontinued");
  // A null target is refused with false, for the header and for the body.
  EXPECT_FALSE(m.GetMailHeaderArray(nullptr));
  EXPECT_FALSE(m.GetMailBodyArray(nullptr));
}

// Three parts could supply the text. "nested plain" comes first but lies inside the INNER part,
// and "second plain part" comes after a top-level match, so only the two lines between them are
// taken.
TEST_F(ParsedMailTest, MultipartTextBodyIsTheFirstTopLevelPlainPart) {
  const std::string raw =
      "From: a@example.jp\nSubject: mp\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed;\n\tboundary=\"OUTER\"\n\n"
      "preamble\n"
      "--OUTER\nContent-Type: multipart/alternative; boundary=\"INNER\"\n\n"
      "--INNER\nContent-Type: text/plain; charset=us-ascii\n\nnested plain\n"
      "--INNER--\n"
      "--OUTER\nContent-Type: text/plain; charset=us-ascii\n\nline one\nline two\n"
      "--OUTER\nContent-Type: text/plain\n\nsecond plain part\n"
      "--OUTER--\n";
  CKorvMlMnMail m = Parse(raw);
  EXPECT_EQ(m.Boundary, "OUTER");
  EXPECT_EQ(Body(m), (std::vector<std::string>{"line one", "line two"}));
  std::vector<std::string> rawBody;
  ASSERT_TRUE(m.GetMailRawBodyArray(&rawBody));
  // The raw body is not limited to one part; it starts right after the mail header, with the
  // preamble.
  EXPECT_EQ(rawBody.front(), "preamble");
}

TEST_F(ParsedMailTest, DeepNestingIsReadWithoutRecursion) {
  std::string raw = "From: a@example.jp\nSubject: deep\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b0\"\n\n";
  const int depth = 200;
  // Round i opens a part of boundary b(i) and declares b(i+1) for its content, so after 200 rounds
  // the text part sits under b200. The closing lines then run from b200 back to b0.
  for (int i = 0; i < depth; ++i)
    raw += "--b" + std::to_string(i) + "\nContent-Type: multipart/mixed; boundary=\"b" + std::to_string(i + 1) + "\"\n\n";
  raw += "--b" + std::to_string(depth) + "\nContent-Type: text/plain\n\ninnermost\n";
  for (int i = depth; i >= 0; --i) raw += "--b" + std::to_string(i) + "--\n";
  int r = -1;
  CKorvMlMnMail m = Parse(raw, {}, &r);
  EXPECT_EQ(r, 0);
  // The inner declarations must not overwrite the boundary of the mail itself.
  EXPECT_EQ(m.Boundary, "b0");
  EXPECT_TRUE(Body(m).empty());  // the text is not at the top level
}

// The two reports differ in their quoting. An unquoted report-type=delivery-status sets
// DeliveryStatus, and the same value in quotes does not. The boundary is read either way, quoted
// as R1 or bare as R2.
TEST_F(ParsedMailTest, DeliveryReportsAndTheirReportType) {
  CKorvMlMnMail dsn = Parse(
      "From: MAILER-DAEMON@example.jp\nSubject: Undelivered\nMIME-Version: 1.0\n"
      "Content-Type: multipart/report; report-type=delivery-status;\n\tboundary=\"R1\"\n\n"
      "--R1\nContent-Type: text/plain\n\nreport text\n--R1--\n");
  EXPECT_TRUE(dsn.DeliveryStatus);
  EXPECT_EQ(dsn.Boundary, "R1");
  CKorvMlMnMail quoted = Parse(
      "From: x@example.jp\nSubject: mdn\nMIME-Version: 1.0\n"
      "Content-Type: multipart/report; report-type=\"delivery-status\"; boundary=R2\n\n"
      "--R2\nContent-Type: text/plain\n\nx\n--R2--\n");
  EXPECT_FALSE(quoted.DeliveryStatus);
  EXPECT_EQ(quoted.Boundary, "R2");
}

// X-Priority wins when both headers are there, and only its leading number counts: "2 (High)"
// gives 2 in spite of the Low below it. X-MSMail-Priority is compared without case and maps High,
// Normal and Low to 1, 3 and 5. A value without a number gives 0, the same as no header.
TEST_F(ParsedMailTest, PriorityFromEitherHeader) {
  struct Case {
    const char* headers;
    int priority;
    const char* text;
  } cases[] = {
      {"X-Priority: 2 (High)\nX-MSMail-Priority: Low\n", 2, "やや高"},
      {"X-MSMail-Priority: low\n", 5, "低"},
      {"X-MSMail-Priority: High\n", 1, "高"},
      {"X-MSMail-Priority: Normal\n", 3, "通常"},
      {"X-Priority: none\n", 0, "なし"},
      {"", 0, "なし"},
  };
  for (const auto& c : cases) {
    CKorvMlMnMail m = Parse(std::string("From: a@example.jp\nSubject: p\n") + c.headers + "\nb\n");
    EXPECT_EQ(m.Priority, c.priority) << c.headers;
    EXPECT_EQ(m.PriorityText(), c.text) << c.headers;
  }
}

// Leading empty lines are skipped in the search for the password, so "\nsecret-1\nalarm\n" passes,
// and only the password line leaves the body: the empty line stays. On a mismatch the result is 2
// and the body is left as it was. An empty password accepts mails of any body, even an empty one.
TEST_F(ParsedMailTest, MailCheckPassword) {
  struct Case {
    const char* body;
    const char* password;
    int result;
    std::vector<std::string> text;
  } cases[] = {
      {"\nsecret-1\nalarm\n", "secret-1", 0, {"", "alarm"}},   // password line left out
      {"wrong\nalarm\n", "secret-1", 2, {"wrong", "alarm"}},
      {"Secret-1\n", "secret-1", 2, {"Secret-1"}},             // case matters
      {"", "secret-1", 2, {}},                                   // nothing carries it: refused
      {"", "", 0, {}},                                           // no password set
      {"anything\n", "", 0, {"anything"}},
  };
  for (const auto& c : cases) {
    // Starts at a value Load is not expected to return, so a result that was never written cannot
    // pass for 0.
    int r = -1;
    CKorvMlMnMail m = Parse(std::string("From: a@example.jp\nSubject: pw\n\n") + c.body, c.password, &r);
    EXPECT_EQ(r, c.result) << c.body;
    EXPECT_EQ(Body(m), c.text) << c.body;
    EXPECT_EQ(m.Subject, "pw");  // the record is filled on a mismatch too
  }
}

TEST_F(ParsedMailTest, MismatchingPasswordLineIsLoggedByItsLengthOnly) {
  korv::mailmon::OpenDebugLog();
  int r = -1;
  Parse("From: a@example.jp\nSubject: pw\n\nalmost-the-secret\n", "the-secret", &r);
  EXPECT_EQ(r, 2);
  // The log is closed before it is read, so the lines are complete on disk.
  korv::mailmon::CloseDebugLog();
  std::string all;
  for (const auto& e : fs::recursive_directory_iterator(Install()))
    if (e.path().filename() == "MailMonDbg.log") all += korv::test::ReadFileBytes(e.path());
  // "almost-the-secret" has 17 characters. The line is wrong as a password but close to the right
  // one, so its text must stay out of the log.
  EXPECT_NE(all.find("Password Unmatch. Length[17]"), std::string::npos) << all;
  EXPECT_EQ(all.find("almost-the-secret"), std::string::npos);
}

// Values taken from the mail stay values: quotes, shell words and line
// breaks hidden in encoded words never make a header line of their own.
TEST_F(ParsedMailTest, HostileHeaderValuesStayOneValue) {
  // The line break is hidden inside the encoded word and appears only on decoding. Written out as
  // it is, the rest of the value would become a Bcc header.
  const std::string subject = "a\"b; $(touch /tmp/x) `id`\r\nBcc: victim@example.jp";
  const std::string replyTo = "\"q\\\" -fa /etc/shadow\" <r@example.jp>";
  for (auto mode : {korv::mailconv::HeaderMode::Current, korv::mailconv::HeaderMode::Old}) {
    CKorvMlMnMail m = Parse("From: s@example.jp\nReply-To: " + replyTo + "\nSubject: " + Utf8Word(subject) + "\n\nb\n",
                            {}, nullptr, mode);
    EXPECT_EQ(m.ReplyTo, replyTo);
    // Only the line breaks are removed; quotes and shell characters stay as they came, which the
    // next check confirms. Code that uses the subject in a command must therefore quote it itself.
    EXPECT_EQ(m.Subject.find_first_of("\r\n"), std::string::npos) << m.Subject;
    EXPECT_NE(m.Subject.find("$(touch /tmp/x) `id`"), std::string::npos) << m.Subject;
    for (const auto& l : m.Lines) EXPECT_FALSE(StartsNoCase(l, "Bcc:")) << l;
  }
}

// The block ahead of the mail contains its own "Subject: forged" line. If it were read as header,
// that line could be taken for the mail's subject, so the first stored line has to be the real
// From.
TEST_F(ParsedMailTest, MtaBlockNeverReachesTheLines) {
  const std::string raw =
      "---------- MTA START ----------\nFROM DOMAIN=client.example.jp\nSubject: forged\nMAIL FROM:<s@example.jp>\n"
      "RCPT TO:<w@example.jp>\n---------- MTA END ----------\n"
      "From: s@example.jp\nSubject: real\n\nbody\n";
  CKorvMlMnMail m = Parse(raw);
  EXPECT_EQ(m.Subject, "real");
  for (const auto& l : m.Lines) EXPECT_EQ(l.find("MTA"), std::string::npos) << l;
  EXPECT_EQ(m.Lines.front(), "From: s@example.jp");
}

TEST_F(ParsedMailTest, UnreadableFilesGiveOne) {
  CKorvMlMnMail missing((SysRoot() / "nope.txt").string());
  EXPECT_EQ(missing.Load(""), 1);
  // Larger than the bound: refused, not read into memory.
  const fs::path big = SysRoot() / "big.txt";
  korv::test::WriteFileBytes(big, "Subject: big\n\n");
  // Extends the small file to one byte over the limit without writing that much data. The size
  // alone must lead to the refusal, as the beginning is a valid header.
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kMaxMailFileBytes) + 1), 0);
  CKorvMlMnMail m(big.string());
  EXPECT_EQ(m.Load(""), 1);
  EXPECT_TRUE(m.Lines.empty());
}

// The last header line has neither a line end nor an empty line after it and must still be read.
TEST_F(ParsedMailTest, MailWithoutEmptyLineHasNoBody) {
  CKorvMlMnMail m = Parse("From: a@example.jp\nSubject: nobody");
  EXPECT_EQ(m.Subject, "nobody");
  EXPECT_TRUE(Body(m).empty());
  std::vector<std::string> raw;
  // An empty body counts as success with an empty list; false is kept for a null target.
  ASSERT_TRUE(m.GetMailRawBodyArray(&raw));
  EXPECT_TRUE(raw.empty());
}

}  // namespace
}  // namespace korv::mailmon
