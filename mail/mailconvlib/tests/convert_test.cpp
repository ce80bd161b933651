// mailconvlib against independent producers: mails built by Python's email
// package (and its cp932 codec, as Japanese mailers write ISO-2022-JP),
// expected Shift_JIS text made by the iconv program.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "mailconv/convert.h"
#include "mailconvlib.h"

namespace korv::mailconv {
namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

const char* kJp = "障害通知: サーバー停止";
const std::string kMark(codec::kCp932Replacement);
const std::string kBody = "本文の一行目です。\n二行目 ｶﾀｶﾅ と \n";

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

class MailConvTest : public korv::test::KorvTest {
 protected:
  // Shift_JIS (CP932) of a UTF-8 text, by the iconv program.
  std::string Sjis(const std::string& utf8) {
    fs::path f = SysRoot() / "iconv-in.txt";
    WriteFileBytes(f, utf8);
    return Shell("iconv -f UTF-8 -t CP932 '" + f.string() + "'");
  }
  fs::path Make(const std::string& kind) {
    fs::path f = SysRoot() / (kind + ".eml");
    Shell("/usr/bin/python3 '" KORV_MAILCONV_TESTS "/mkmail.py' " + kind + " '" + f.string() + "'");
    EXPECT_TRUE(fs::exists(f)) << kind;
    return f;
  }
  std::string Convert(const fs::path& in, std::string* recipient = nullptr) {
    fs::path out = SysRoot() / "out.txt";
    char rcpt[1024] = "unchanged";
    EXPECT_EQ(KVMLCV_Convert_Mail(in.c_str(), out.c_str(), rcpt), 1);
    if (recipient) *recipient = rcpt;
    return ReadFileBytes(out);
  }
  static void OldMode(bool on) {
    std::unique_ptr<reg::Key> k;
    reg::Key::Create(std::string(reg::kProductRoot) + "\\Setting\\MailChk", k);
    k->SetDword("ConvMailMode", on ? 1 : 0);
  }
};

TEST_F(MailConvTest, IsoSubjectBecomesOneShiftJisLine) {
  std::string out = Convert(Make("subject-jis"));
  EXPECT_NE(out.find("Subject: " + Sjis(kJp) + "\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("From: a@example.jp\r\n"), std::string::npos);
  // an ASCII text part: charset rewritten, encoding 7bit, folded after ';'
  EXPECT_NE(out.find("Content-Type: text/plain;\r\n charset=\"iso-2022-jp\"\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Content-transfer-encoding: 7bit\r\n"), std::string::npos);
}

TEST_F(MailConvTest, QWordsAndFoldedWordsInBothModes) {
  std::string out = Convert(Make("subject-utf8q"));
  EXPECT_NE(out.find("Subject: a b" + Sjis("障害") + "\r\n"), std::string::npos) << out;

  // two words folded after a trailing blank: current mode joins them,
  // the old mode keeps the blank
  const std::string w1 = "=?ISO-2022-JP?B?GyRCPmMzMhsoQg==?=";  // 障害
  const std::string w2 = "=?ISO-2022-JP?B?GyRCRExDThsoQg==?=";  // 通知
  fs::path in = SysRoot() / "fold.eml";
  WriteFileBytes(in, "Subject: " + w1 + " \r\n " + w2 + "\r\nX-Note: x\r\n\tcontinued\r\n\r\nbody\r\n");
  std::string current = Convert(in);
  EXPECT_NE(current.find("Subject: " + Sjis("障害通知") + "\r\n"), std::string::npos) << current;
  EXPECT_NE(current.find("X-Note: x continued\r\n"), std::string::npos);
  OldMode(true);
  std::string old = Convert(in);
  EXPECT_NE(old.find("Subject: " + Sjis("障害 通知") + "\r\n"), std::string::npos) << old;
  EXPECT_NE(old.find("X-Note: x\r\n\tcontinued\r\n"), std::string::npos) << old;
  OldMode(false);
}

TEST_F(MailConvTest, Utf8BodiesBecomeShiftJis) {
  const std::string text = kBody;
  std::string out = Convert(Make("body-utf8-base64"));
  EXPECT_NE(out.find(Sjis(text)), std::string::npos) << out;
  EXPECT_NE(out.find("charset=\"iso-2022-jp\""), std::string::npos);
  EXPECT_NE(out.find("Content-transfer-encoding: 7bit"), std::string::npos);
  EXPECT_EQ(out.find("base64"), std::string::npos);

  std::string qp = Convert(Make("body-utf8-qp"));
  std::string want = Sjis(text + text + text);
  // quoted-printable lines end in CR LF once decoded
  std::string got;
  size_t at = qp.find("\r\n\r\n");
  ASSERT_NE(at, std::string::npos);
  for (char c : qp.substr(at + 4))
    if (c != '\r') got += c;
  EXPECT_EQ(got.substr(0, want.size()), want);
}

// What CP932 lacks keeps the whole converted mail in UTF-8 after a
// byte-order mark: encoded words, 8bit and Base64 bodies, Latin-1; CP932's
// own rows in ISO-2022-JP as Japanese mailers send them stay CP932, read
// whole; other parts' bytes stay as they came in either form.
TEST_F(MailConvTest, EveryCharacterOfTheMailIsKept) {
  const std::string bom(codec::kUtf8Bom);
  std::string out = Convert(Make("utf8-8bit"));
  ASSERT_EQ(out.substr(0, 3), bom) << out;
  EXPECT_NE(out.find("\r\nSubject: alarm café 20€ 😀\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\r\nFrom: José <jose@example.jp>\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\r\n\r\nRéseau coupé à 20€ 😀\r\n障害①\r\n"), std::string::npos) << out;
  EXPECT_TRUE(codec::IsValidUtf8(out.substr(3))) << out;

  out = Convert(Make("jis-ext"));
  EXPECT_NE(out.substr(0, 3), bom);
  EXPECT_EQ(codec::StoredTextToUtf8(out).find(kMark), std::string::npos) << out;
  EXPECT_NE(out.find("Subject: " + Sjis("障害①㈱ 髙橋") + "\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find(Sjis("サーバー障害① Ⅲ号機 5㎝") + "\r\n"), std::string::npos) << out;

  out = Convert(Make("latin1-qp"));
  ASSERT_EQ(out.substr(0, 3), bom) << out;
  EXPECT_NE(out.find("Réseau coupé\r\n"), std::string::npos) << out;

  out = Convert(Make("utf8-attach"));
  ASSERT_EQ(out.substr(0, 3), bom) << out;
  EXPECT_NE(out.find("Subject: café\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("coupé\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\xff\xfe\x82 8bit bytes\r\n"), std::string::npos) << out;

  // raw header text: UTF-8 as it came, CP932 as old mailers wrote it
  fs::path raw = SysRoot() / "raw.eml";
  WriteFileBytes(raw, "Subject: caf\xC3\xA9 =?ISO-2022-JP?B?GyRCLSEbKEI=?=\r\nX-Old: " + Sjis("障害") +
                          "\r\n\r\nbody\r\n");
  out = Convert(raw);
  EXPECT_NE(out.find("Subject: café ①\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("X-Old: 障害\r\n"), std::string::npos) << out;
}

TEST_F(MailConvTest, MultipartKeepsAttachmentsAndConvertsText) {
  fs::path in = Make("multipart");
  std::string src = ReadFileBytes(in);
  std::string out = Convert(in);
  EXPECT_NE(out.find(Sjis("本文の一行目です。") + "\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find(Sjis("二行目 カタカナ と ") + "\r\n"), std::string::npos);
  // the attachment's Base64 lines stand as they came
  size_t b = src.find("AAECAwQF");
  ASSERT_NE(b, std::string::npos);
  std::string block = src.substr(b, src.find("\r\n\r\n", b) - b);
  EXPECT_NE(out.find(block), std::string::npos);
  EXPECT_NE(out.find("Content-Disposition: attachment;\r\n filename=\"data.bin\"\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Subject: " + Sjis(kJp)), std::string::npos);
}

TEST_F(MailConvTest, MarkerBlockEndsTheOutputAndNamesTheRecipient) {
  fs::path in = SysRoot() / "ML_acct_25_0_1_2_3_4_0_0.txt";
  WriteFileBytes(in,
                 "Subject: hello\r\n\r\n..dot\r\n.\r\nlast\r\n"
                 "!!<----- {D8C33B98-67D6-4a19-8EA6-B6FC56CA7E08} ----->!!\n"
                 "MAIL_ADDR=watch@example.jp\n"
                 "##<----- {D8C33B98-67D6-4a19-8EA6-B6FC56CA7E08} ----->##\n");
  std::string rcpt;
  std::string out = Convert(in, &rcpt);
  EXPECT_EQ(rcpt, "watch@example.jp");
  EXPECT_EQ(out.find("D8C33B98"), std::string::npos);
  EXPECT_NE(out.find(".dot\r\n.\r\nlast\r\n"), std::string::npos) << out;

  fs::path plain = SysRoot() / "plain.eml";
  WriteFileBytes(plain, "Subject: x\r\n\r\nbody\r\n");
  Convert(plain, &rcpt);
  EXPECT_EQ(rcpt, "unchanged");

  // A mail of header fields only (an alarm with its subject alone): the
  // block right after them ends the header and still names the recipient,
  // in both header modes.
  for (bool old : {false, true}) {
    SCOPED_TRACE(old ? "old mode" : "current mode");
    OldMode(old);
    fs::path headers = SysRoot() / "MP_acct_20260101_000000000_00001.txt";
    WriteFileBytes(headers,
                   "From: alarm@example.jp\r\nSubject: disk full\r\n"
                   "!!<----- {D8C33B98-67D6-4a19-8EA6-B6FC56CA7E08} ----->!!\r\n"
                   "MAIL_ADDR=watch@example.jp\r\n"
                   "##<----- {D8C33B98-67D6-4a19-8EA6-B6FC56CA7E08} ----->##\r\n");
    rcpt.clear();
    out = Convert(headers, &rcpt);
    EXPECT_EQ(rcpt, "watch@example.jp");
    EXPECT_EQ(out, "From: alarm@example.jp\r\nSubject: disk full\r\n\r\n");
  }
}

TEST_F(MailConvTest, AFileThatComesLateIsStillConverted) {
  fs::path in = SysRoot() / "late.eml";
  fs::path tmp = SysRoot() / "late.tmp";
  WriteFileBytes(tmp, "Subject: late\r\n\r\nbody\r\n");
  std::thread mover([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    fs::rename(tmp, in);
  });
  std::string out = Convert(in);
  mover.join();
  EXPECT_NE(out.find("Subject: late"), std::string::npos);
  fs::path out2 = SysRoot() / "o.txt";
  EXPECT_EQ(KVMLCV_Convert_Mail((SysRoot() / "never.eml").c_str(), out2.c_str(), nullptr), 0);
}

// The decoders log through a named mutex: a root of their own.
class MailConvDecoders : public korv::test::KorvTest {};

TEST_F(MailConvDecoders, Table) {
  std::string out;
  EXPECT_TRUE(DecodeBase64Text("YWJj", out));
  EXPECT_EQ(out, "abc");
  EXPECT_TRUE(DecodeBase64Text("YQ==", out));
  EXPECT_EQ(out, "a");
  EXPECT_FALSE(DecodeBase64Text("YWJ", out));
  EXPECT_FALSE(DecodeBase64Text("Y!Jj", out));
  EXPECT_EQ(DecodeQEncoding("a_b=41=4"), "a bA=4");
  bool soft = false;
  EXPECT_EQ(DecodeQuotedPrintableLine("x=3Dy=", soft), "x=y");
  EXPECT_TRUE(soft);
  EXPECT_EQ(DecodeQuotedPrintableLine("x=", soft), "x");
  // undecodable word: the rest stays
  EXPECT_EQ(ConvHeaderData("a =?utf-8?B?YWJ?= b"), "a =?utf-8?B?YWJ?= b");
  EXPECT_EQ(ConvHeaderData("a =?utf-8?B?YWJj b"), "a =?utf-8?B?YWJj b");
  EXPECT_EQ(ConvHeaderData("x =?iso-8859-1?Q?a?= y"), "x =?iso-8859-1?Q?a?= y");
  // half-width katakana of JIS X 0201, CP932's row 13, a pair that is no character
  EXPECT_EQ(ConvJisToUtf8("a\x1b(I\x31\x1b(Bb"), "aｱb");
  EXPECT_EQ(ConvJisToUtf8("\x1b$B\x2d\x21\x1b(B"), "①");
  EXPECT_EQ(ConvJisToUtf8("\x1b$B\x7e\x7e\x1b(B"), kMark);
}

TEST_F(MailConvDecoders, DeepNestingDoesNotExhaustTheStack) {
  std::string mail = "Content-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n";
  for (int i = 1; i < 5000; ++i)
    mail += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=\"b" + std::to_string(i) +
            "\"\r\n\r\n";
  mail += "text\r\n";
  FILE* in = ::fmemopen(mail.data(), mail.size(), "rb");
  char* buf = nullptr;
  size_t size = 0;
  FILE* out = ::open_memstream(&buf, &size);
  ConvertMail(in, out, HeaderMode::Current);
  std::fclose(in);
  std::fclose(out);
  EXPECT_GT(size, 0u);
  std::free(buf);
}

}  // namespace
}  // namespace korv::mailconv
