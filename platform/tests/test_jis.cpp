#include "korv/jis.h"

#include <gtest/gtest.h>

#include <string>

#include "korv/codec.h"
#include "korv/test/mtapeers.h"

namespace {

using namespace korv::codec;
std::string Sjis(const char* utf8) { return TextToCp932(utf8); }

// Header texts decode to exactly what was written, by Python's parser.
TEST(Jis, HeaderWordsDecodeToTheText) {
  const char* samples[] = {
      "abc 漢字",
      "件名 テスト subject",
      "テスト1 と 2",
      "監視 異常: disk C: 残り 5%",
      "山田 太郎 <yamada@example.jp>, 鈴木<suzuki@example.jp>",
      "ﾃｽﾄ 半角カナ",
      "とても長い件名とても長い件名とても長い件名とても長い件名とても長い件名とても長い件名 end",
      "二重  空白  と  text  mixed",
      "plain ascii only",
      "警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報警報",
  };
  std::string script = "import sys, email.header, email.policy, email.parser\n"
                       "p = email.parser.BytesParser(policy=email.policy.default)\n"
                       "for line in sys.stdin.buffer.read().split(b'\\n\\n'):\n"
                       "    if not line: continue\n"
                       "    m = p.parsebytes(b'Subject: ' + line + b'\\n\\n')\n"
                       "    print(repr(str(m['Subject'])), [type(d).__name__ for d in m['Subject'].defects])\n";
  std::string input, want;
  for (const char* s : samples) {
    std::string w = SjisToJis(Sjis(s), true);
    for (size_t at = 0; at < w.size();) {
      size_t sp = w.find_first_of(" \r\n", at);
      std::string word = w.substr(at, sp == std::string::npos ? std::string::npos : sp - at);
      EXPECT_LE(word.size(), 75u) << s;
      if (sp == std::string::npos) break;
      at = sp + 1;
    }
    // Folded lines: none longer than 76 characters, each going on with a blank.
    for (size_t at = 0, nl; (nl = w.find("\r\n", at)) != std::string::npos; at = nl + 2) {
      EXPECT_LE(nl - at, 76u) << s;
      EXPECT_EQ(w[nl + 2], ' ') << s;
    }
    for (char c : w) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << s;
    input += w + "\n\n";
    // half-width katakana travel widened
    std::string text = s == std::string("ﾃｽﾄ 半角カナ") ? "テスト 半角カナ" : s;
    std::string py = "'";
    for (char c : text) py += c == '\'' ? std::string("\\'") : std::string(1, c);
    want += py + "' []\n";
  }
  auto r = korv::test::RunCapture({korv::test::Python(), "-c", script}, 60000, input);
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(r.output, want);
  // our own reader gives back the text too
  EXPECT_EQ(DecodeEncodedWords(SjisToJis(Sjis("abc 漢字"), true)), Sjis("abc 漢字"));
  // and so does it for the folded words of a long text
  for (const char* s : samples) {
    const std::string text = s == std::string("ﾃｽﾄ 半角カナ") ? "テスト 半角カナ" : s;
    EXPECT_EQ(DecodeEncodedWords(SjisToJis(Sjis(s), true)), Sjis(text.c_str())) << s;
  }
}

TEST(Jis, HalfWidthKanaAreWidened) {
  // KA + voiced mark, HA + semi-voiced mark, U + voiced mark, a lone mark first.
  std::string out = SjisToJis("\xb6\xde\xca\xdf\xb3\xde", false);
  EXPECT_EQ(korv::codec::TextFrom(out, Codepage::Iso2022Jp), "ガパヴ");
  EXPECT_EQ(korv::codec::TextFrom(SjisToJis("\xde\xb1", false), Codepage::Iso2022Jp), "゛ア");
}

// The texts of the table every sender is tried with: each word of a header
// line decodes, by Python's parser, to exactly the text; a text ISO-2022-JP
// holds goes in ISO-2022-JP words, any other in UTF-8 ones, and every
// ISO-2022-JP word is read by glibc's iconv.
TEST(Jis, HeaderLinesCarryEveryCharacter) {
  std::string a260;
  for (int i = 0; i < 260; ++i) a260 += "あ";
  struct Case {
    std::string text, shown;  // shown: what a reader gets
    bool jis;
  };
  const std::vector<Case> cases = {
      {"髙橋 山﨑 ㈱ ① Ⅲ", "髙橋 山﨑 ㈱ ① Ⅲ", false},
      {"café 5 €", "café 5 €", false},
      {"disk 😀 hot", "disk 😀 hot", false},
      {"Prix 5 ¥", "Prix 5 ¥", false},
      {a260, a260, true},
      {"障害 ～ － ∥", "障害 〜 − ‖", true},  // CP932's spellings travel as JIS X 0208's
      {"ﾃｽﾄ 半角", "テスト 半角", true},
      {"監視 異常: disk C: 残り 5%", "監視 異常: disk C: 残り 5%", true},
      {"山田 <yamada@example.jp>, é <e@example.jp>", "山田 <yamada@example.jp>, é <e@example.jp>", false},
  };
  std::string script = "import sys, email.policy, email.parser\n"
                       "p = email.parser.BytesParser(policy=email.policy.default)\n"
                       "for line in sys.stdin.buffer.read().split(b'\\n\\n'):\n"
                       "    if not line: continue\n"
                       "    m = p.parsebytes(b'Subject: ' + line + b'\\n\\n')\n"
                       "    sys.stdout.buffer.write((repr(str(m['Subject'])) + ' ' + "
                       "str([type(d).__name__ for d in m['Subject'].defects]) + '\\n').encode())\n";
  std::string input, want, jisWords;
  for (const Case& c : cases) {
    const std::string w = EncodeHeaderLine(c.text);
    for (char ch : w) ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << c.text;
    for (size_t at = 0, nl; (nl = w.find("\r\n", at)) != std::string::npos; at = nl + 2) EXPECT_LE(nl - at, 76u);
    EXPECT_EQ(w.find("=?ISO-2022-JP?B?") != std::string::npos, c.jis) << w;
    EXPECT_EQ(w.find("=?UTF-8?B?") != std::string::npos, !c.jis) << w;
    for (size_t at = 0; (at = w.find("=?", at)) != std::string::npos;) {
      const size_t end = w.find("?=", at + 10);
      ASSERT_NE(end, std::string::npos);
      EXPECT_LE(end + 2 - at, 75u) << w;
      const size_t q = w.find("?B?", at) + 3;
      if (w.compare(at, 16, "=?ISO-2022-JP?B?") == 0) jisWords += *Base64Decode(w.substr(q, end - q)) + "\n";
      at = end + 2;
    }
    input += w + "\n\n";
    std::string py = "'";
    for (char ch : c.shown) py += ch == '\'' ? std::string("\\'") : std::string(1, ch);
    want += py + "' []\n";
  }
  auto r = korv::test::RunCapture({korv::test::Python(), "-c", script}, 60000, input);
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(r.output, want);
  auto iconv = korv::test::RunCapture({"iconv", "-f", "ISO-2022-JP", "-t", "UTF-8"}, 60000, jisWords);
  EXPECT_EQ(iconv.code, 0) << iconv.output;
  // ASCII stays as it is; a byte that is not UTF-8 becomes the substitute.
  EXPECT_EQ(EncodeHeaderLine("Subject: plain"), "Subject: plain");
  EXPECT_EQ(EncodeHeaderLine("x \xff"), "x =?ISO-2022-JP?B?" + Base64Encode("\x1b$B\x22\x2e\x1b(B") + "?=");
}

// Bodies: ISO-2022-JP when every line has that form, else UTF-8 in Base64
// with the part's Content-Type saying so; Python reads each as written and
// iconv reads every ISO-2022-JP body.
TEST(Jis, MailBodiesCarryEveryCharacter) {
  struct Case {
    std::vector<std::string> header, body;
    std::string charset;  // as Python reports it
  };
  const std::vector<Case> cases = {
      {{"Subject: 障害", "Content-Type: text/plain; charset=\"iso-2022-jp\""}, {"サーバが停止しました。", "", "end"}, "iso-2022-jp"},
      {{"Subject: 髙橋", "Content-Type: text/plain;", "\tcharset=\"iso-2022-jp\"; format=flowed"},
       {"髙橋 山﨑 ㈱ ① Ⅲ", "café 5 € 😀", ".dot"}, "utf-8"},
      {{"Subject: none"}, {"Müller"}, "utf-8"},
      {{"Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: 8bit"}, {"ascii only"}, "utf-8"},
  };
  for (const Case& c : cases) {
    MailBlock b{c.header, c.body};
    std::vector<std::string> wantHeader = c.header;
    const bool utf8 = EncodeMailBlock(b);
    EXPECT_EQ(utf8, c.charset == "utf-8");
    std::string mail = "From: a@example.test\r\nDate: Thu, 1 Jan 2026 00:00:00 +0900\r\nMessage-ID: <1@x>\r\n"
                       "MIME-Version: 1.0\r\n";
    for (const auto& h : b.header) mail += h + "\r\n";
    mail += "\r\n";
    std::string raw;
    for (const auto& l : b.body) {
      EXPECT_LE(l.size(), 76u);
      raw += l + "\n";
      mail += l + "\r\n";
    }
    for (char ch : mail) ASSERT_LT(static_cast<unsigned char>(ch), 0x80);
    const std::string script =
        "import sys, email.policy, email.parser\n"
        "m = email.parser.BytesParser(policy=email.policy.default).parsebytes(sys.stdin.buffer.read())\n"
        "d = [type(x).__name__ for x in m.defects]\n"
        "t = ''.join(l + '\\n' for l in m.get_content().splitlines())\n"
        "sys.stdout.buffer.write((m.get_content_charset() + ' ' + str(d) + '\\n' + t).encode())\n";
    auto r = korv::test::RunCapture({korv::test::Python(), "-c", script}, 60000, mail);
    ASSERT_EQ(r.code, 0) << r.output;
    std::string want = c.charset + " []\n";
    for (const auto& l : c.body) want += l + "\n";
    EXPECT_EQ(r.output, want) << mail;
    if (!utf8) {
      auto iconv = korv::test::RunCapture({"iconv", "-f", "ISO-2022-JP", "-t", "UTF-8"}, 60000, raw);
      EXPECT_EQ(iconv.code, 0) << iconv.output;
    }
  }
  // A part already encoded, or a preamble, is left as it stands.
  MailBlock attached{{"Content-Type: application/octet-stream", "Content-Transfer-Encoding: base64"}, {"QUJD"}};
  EXPECT_FALSE(EncodeMailBlock(attached));
  EXPECT_EQ(attached.body, std::vector<std::string>{"QUJD"});
  MailBlock top{{"Content-Type: multipart/mixed; boundary=\"b\""}, {"This is multi-part message.", "é"}};
  EXPECT_FALSE(EncodeMailBlock(top));
  EXPECT_EQ(top.body, (std::vector<std::string>{"This is multi-part message.", "é"}));
}

// ISO-2022-JP words and bodies never hold JIS row 13 (CP932's ㈱ ① Ⅲ) or
// the IBM extensions: the old Shift_JIS form gives the substitute there.
TEST(Jis, NoCellOutsideJisX0208) {
  int bad = 0;
  const std::string out = SjisToJis(Sjis("㈱①Ⅲ髙"), false, Sjis("〓"), [&](unsigned char, unsigned char) { ++bad; });
  EXPECT_EQ(bad, 4);
  EXPECT_EQ(korv::codec::TextFrom(out, Codepage::Iso2022Jp), "〓〓〓〓");
  EXPECT_FALSE(Utf8ToJis("①"));
  EXPECT_FALSE(Utf8ToJis("\x1b$B"));
  EXPECT_EQ(korv::codec::TextFrom(*Utf8ToJis("ｶﾞｲﾄﾞ 亜"), Codepage::Iso2022Jp), "ガイド 亜");
}

// Mail files: UTF-8 after the byte-order mark or when valid UTF-8, else
// CP932; what does not decode becomes the substitute, reported.
TEST(Jis, MailFilesReadInTheirCodePage) {
  EXPECT_EQ(MailFileText("\xEF\xBB\xBFSubject: café\r\n"), "Subject: café\r\n");
  EXPECT_EQ(MailFileText("Subject: 髙橋\r\n"), "Subject: 髙橋\r\n");
  EXPECT_EQ(MailFileText(Sjis("件名: 髙橋 ㈱\r\n")), "件名: 髙橋 ㈱\r\n");
  int bad = 0;
  EXPECT_EQ(MailFileText(Sjis("表") + "\x85\x40x", "#", [&](unsigned char, unsigned char) { ++bad; }), "表#x");
  EXPECT_EQ(bad, 1);
}

// What a Python script that reads the mail (as m, parsed by Python's email
// from its standard input) writes.
std::string PyRead(const std::string& mail, const std::string& parse, const std::string& script) {
  auto r = korv::test::RunCapture(
      {korv::test::Python(), "-c", "import sys, email.policy, email.parser\nm = " + parse + "\n" + script}, 60000, mail);
  EXPECT_EQ(r.code, 0) << r.output;
  return r.output;
}

// Each leaf part of a mail as Python's email reads it: "<Subject or ->|
// <type>|<content, lines joined>" a line.
std::string PyParts(const std::string& mail) {
  return PyRead(mail, "email.parser.BytesParser(policy=email.policy.default).parsebytes(sys.stdin.buffer.read())",
      "for p in m.walk():\n"
      "  if p.is_multipart(): continue\n"
      "  c = p.get_content()\n"
      "  c = c if isinstance(c, str) else c.decode()\n"
      "  sys.stdout.buffer.write((str(p.get('Subject', '-')) + '|' + p.get_content_type() + '|' + "
      "'\\n'.join(c.splitlines()) + '\\n').encode())\n");
}

// Stored mail files: CP932 where it holds the text (byte for byte what the
// CP932 form is), the wire form where it does not; read back and sent, each
// block arrives as written.
TEST(Jis, MailFilesStoreEveryCharacter) {
  // A mail CP932 holds is its CP932 form.
  const std::string plain = "To: a@example.test\r\nSubject: 障害 髙橋 ㈱\r\n\r\n本文 ①\r\n";
  EXPECT_EQ(MailFileBytes(plain), Sjis(plain.c_str()));
  EXPECT_EQ(MailFileBytes("To: a\nSubject: x\n\nbody"), "To: a\r\nSubject: x\r\n\r\nbody");
  // One that CP932 cannot hold: the header line as encoded words, the body
  // in Base64 under a Content-Type that says UTF-8.
  const std::string mail = "To: a@example.test\r\nSubject: café 5 €\r\n\r\nMüller 😀\r\n";
  const std::string stored = MailFileBytes(mail);
  for (char c : stored) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << stored;
  EXPECT_EQ(PyParts(stored), "café 5 €|text/plain|Müller 😀\n") << stored;
  // A multipart mail: only the part that needs it changes; the attachment
  // and the delimiters stay as they are.
  const std::string multi =
      "To: a@example.test\r\nSubject: 警報\r\nContent-Type: multipart/mixed;\r\n boundary=\"b1\"\r\n\r\n"
      "This is multi-part message.\r\n\r\n--b1\r\nContent-Type: text/plain; charset=iso-2022-jp\r\n\r\n"
      "rapport été\r\n--b1\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"x.bin\"\r\n\r\nQUJD\r\n--b1--\r\n";
  const std::string m2 = MailFileBytes(multi);
  EXPECT_EQ(MailFileText(m2).find("rapport"), std::string::npos);
  EXPECT_NE(m2.find(Sjis("Subject: 警報")), std::string::npos);
  EXPECT_NE(m2.find("\r\n--b1\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"),
            std::string::npos)
      << m2;
  EXPECT_NE(m2.find("filename=\"x.bin\"\r\n\r\nQUJD\r\n--b1--\r\n"), std::string::npos) << m2;
  EXPECT_EQ(PyParts(m2), "-|text/plain|rapport été\n-|application/octet-stream|ABC\n") << m2;
}

// A preamble (or a body encoded already) that CP932 cannot hold has no wire
// form of its own: the file goes to UTF-8, where it stays as written, every
// other line in its ASCII wire form; nothing is marked. Before, the preamble
// kept the mark 〓 for each character CP932 lacks.
TEST(Jis, APreambleCp932CannotHoldStaysWhole) {
  const std::string multi =
      "To: a@example.test\r\nSubject: 警報\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
      "前文 café 😀\r\n--b1\r\nContent-Type: text/plain\r\n\r\n本文 é\r\n--b1--\r\n";
  const std::string stored = MailFileBytes(multi);
  EXPECT_EQ(stored.find("〓"), std::string::npos) << stored;
  EXPECT_TRUE(IsValidUtf8(stored)) << stored;
  const std::string text = MailFileText(stored);
  EXPECT_NE(text.find("\r\n\r\n前文 café 😀\r\n--b1\r\n"), std::string::npos) << text;
  EXPECT_EQ(PyParts(stored), "-|text/plain|本文 é\n") << stored;
}

// The addresses of a mail's header as Python's email reads them, with the
// display names: "<name>|<address>" a line, each field's in turn. Read
// as UTF-8, as a mail under SMTPUTF8 is (RFC 6532).
std::string PyAddresses(const std::string& mail) {
  return PyRead(mail, "email.parser.Parser(policy=email.policy.default).parsestr(sys.stdin.buffer.read().decode('utf-8'))",
                "for f in ('From', 'To', 'Cc'):\n"
                "  for a in (m[f].addresses if m[f] else ()):\n"
                "    sys.stdout.buffer.write((a.display_name + '|' + a.addr_spec + '\\n').encode())\n");
}

// An encoded word never covers an address: in an address field only the
// display names are encoded, the address goes as written (under SMTPUTF8
// when it is beyond ASCII), both on the wire and in a stored mail file.
TEST(Jis, AddressesAreNeverEncodedWords) {
  struct Case {
    const char* line;
    const char* kept;  // what stands in the encoded line as written
  } cases[] = {
      {"To: José <josé@localhost>", " <josé@localhost>"},
      {"To: josé@localhost", "To: josé@localhost"},
      {"From: \"山田 太郎\" <yamada@example.jp>, 直接@example.jp", " <yamada@example.jp>, 直接@example.jp"},
      {"Cc: a@example.test,\r\n Müller <müller@example.test>", " <müller@example.test>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    MailBlock b;
    const std::string line = c.line;
    const size_t fold = line.find("\r\n");
    b.header.push_back(line.substr(0, fold));
    if (fold != std::string::npos) b.header.push_back(line.substr(fold + 2));
    b.body.push_back("x");
    EncodeMailBlock(b);
    std::string wire;
    for (const auto& h : b.header) wire += h + "\r\n";
    EXPECT_NE(wire.find(c.kept), std::string::npos) << wire;
    // No encoded word holds an '@'.
    for (size_t at = wire.find("=?"); at != std::string::npos;) {
      // "=?charset?X?text?=": its end is past the second '?' after the opening.
      const size_t end = wire.find("?=", wire.find('?', wire.find('?', at + 2) + 1) + 1);
      ASSERT_NE(end, std::string::npos) << wire;
      const auto word = DecodeEncodedWords(wire.substr(at, end + 2 - at));
      EXPECT_EQ(word.find('@'), std::string::npos) << wire;
      at = wire.find("=?", end + 2);
    }
  }
  // Free text is encoded whole, an '@' in it or not.
  bool inAddress = false;
  EXPECT_EQ(EncodeHeaderFieldLine("Subject: café@home", inAddress).find("café"), std::string::npos);
  EXPECT_FALSE(inAddress);

  // Stored: an address CP932 holds keeps the CP932 file; one it does not
  // stays as written and every other line goes in its ASCII wire form (a
  // UTF-8 file), read back and parsed as written.
  const std::string held = "To: 山田 <直接@example.jp>\r\nSubject: 警報\r\n\r\n本文\r\n";
  EXPECT_EQ(MailFileBytes(held), Sjis(held.c_str()));
  const std::string beyond = "From: 監視 <kanshi@example.jp>\r\nTo: José Müller <josé@localhost>\r\n"
                             "Subject: 警報 café\r\n\r\n本文 é\r\n";
  const std::string stored = MailFileBytes(beyond);
  EXPECT_TRUE(IsValidUtf8(stored)) << stored;
  EXPECT_EQ(MailFileText(stored), stored);
  for (size_t at = 0; at < stored.size();) {
    const size_t nl = std::min(stored.find("\r\n", at), stored.size());
    const std::string line = stored.substr(at, nl - at);
    if (line.rfind("To: ", 0) != 0)
      for (char ch : line) EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << line;
    at = nl + 2;
  }
  EXPECT_NE(stored.find(" <josé@localhost>\r\n"), std::string::npos) << stored;
  EXPECT_EQ(PyAddresses(stored), "監視|kanshi@example.jp\nJosé Müller|josé@localhost\n");
  EXPECT_EQ(PyParts(stored), "警報 café|text/plain|本文 é\n") << stored;
  // A display name alone beyond CP932: the file stays ASCII, the name encoded.
  const std::string named = MailFileBytes("To: José <jose@localhost>\r\n\r\nx\r\n");
  for (char ch : named) ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << named;
  EXPECT_NE(named.find(" <jose@localhost>"), std::string::npos) << named;
  EXPECT_EQ(PyAddresses(named), "José|jose@localhost\n");
}

// Words in UTF-8 (a reply to such a mail) read back as CP932, a character
// CP932 lacks as the mark; a character split between two words is whole.
TEST(Jis, Utf8WordsDecode) {
  EXPECT_EQ(DecodeEncodedWords("Re: " + EncodeHeaderLine("%1a2-k%café 髙橋")), Sjis("Re: %1a2-k%caf〓 髙橋"));
  const std::string split = "=?UTF-8?B?" + Base64Encode("caf\xC3") + "?= =?utf-8?b?" + Base64Encode("\xA9!") + "?=";
  EXPECT_EQ(DecodeEncodedWords(split), Sjis("caf〓!"));
}

// A received header decoded once to UTF-8 keeps every character a word
// holds: the system's own words, ISO-2022-JP with CP932's row 13 as Japanese
// mailers write it, Shift_JIS words, a character split between two words,
// raw CP932 around the words; a broken word ends the decoding, as before.
TEST(Jis, WordsDecodeWholeToUtf8) {
  const std::string text = "障害① café 20€ 😀 髙橋";
  EXPECT_EQ(DecodeEncodedWordsUtf8("Fw: " + EncodeHeaderLine(text)), "Fw: " + text);
  // ① is JIS 0x2D21 (CP932 0x8740), outside strict ISO-2022-JP.
  const std::string jis = "=?ISO-2022-JP?B?" + Base64Encode("\x1b$B>c32-!\x1b(B") + "?=";
  EXPECT_EQ(DecodeEncodedWordsUtf8("Subject " + jis), "Subject 障害①");
  EXPECT_EQ(DecodeEncodedWordsUtf8("=?shift_jis?B?" + Base64Encode(Sjis("表①")) + "?= x=y"), "表① x=y");
  const std::string split = "=?UTF-8?B?" + Base64Encode("caf\xC3") + "?= =?utf-8?b?" + Base64Encode("\xA9!") + "?=";
  EXPECT_EQ(DecodeEncodedWordsUtf8(split), "café!");
  // Q words, as mailers write short UTF-8 and Latin texts.
  EXPECT_EQ(DecodeEncodedWordsUtf8("=?utf-8?q?caf=C3=A9_20=E2=82=AC?= end"), "café 20€ end");
  EXPECT_EQ(DecodeEncodedWordsUtf8(Sjis("警報 ") + jis), "警報 障害①");
  EXPECT_EQ(DecodeEncodedWordsUtf8("déjà " + jis), "déjà 障害①");
  bool complete = true;
  EXPECT_EQ(DecodeEncodedWordsUtf8("a " + jis + " =?ISO-2022-JP?B?abc?= tail", &complete),
            "a 障害① =?ISO-2022-JP?B?abc?= tail");
  EXPECT_FALSE(complete);
}

TEST(Jis, UnconvertibleCharactersBecomeTheSubstitute) {
  int bad = 0;
  std::string out = SjisToJis("a\xf0\x40z", false, Sjis("〓"), [&](unsigned char, unsigned char) { ++bad; });
  EXPECT_EQ(bad, 1);
  EXPECT_EQ(korv::codec::TextFrom(out, Codepage::Iso2022Jp), "a〓z");
}

TEST(Jis, AgreesWithIconvBothWays) {
  const char* samples[] = {"日本語のメール本文です。", "ＡＢＣ１２３αβγ", "記号：「」『』〒※→", "混在 text と 英数字 123"};
  for (const char* s : samples) {
    std::string sjis = Sjis(s);
    std::string jis = SjisToJis(sjis, false);
    EXPECT_EQ(korv::codec::TextFrom(jis, Codepage::Iso2022Jp), s) << s;
    EXPECT_EQ(JisToSjis(korv::codec::TextTo(s, Codepage::Iso2022Jp)), sjis) << s;
  }
}

TEST(Jis, EncodedWordsDecodeAnyCaseAndStopAtBrokenOnes) {
  const std::string word = "=?iso-2022-jp?b?" + Base64Encode("\x1b$B4A;z\x1b(B") + "?=";
  EXPECT_EQ(DecodeEncodedWords("Re: " + word), "Re: " + Sjis("漢字"));
  EXPECT_EQ(DecodeEncodedWords("=?SHIFT_JIS?B?" + Base64Encode(Sjis("表")) + "?= x=y"), Sjis("表") + " x=y");
  bool complete = true;
  EXPECT_EQ(DecodeEncodedWords("a " + word + " =?ISO-2022-JP?B?abc?= tail", &complete),
            "a " + Sjis("漢字") + " =?ISO-2022-JP?B?abc?= tail");
  EXPECT_FALSE(complete);
  EXPECT_EQ(DecodeEncodedWords("=?ISO-2022-JP?B?QUJD"), "=?ISO-2022-JP?B?QUJD");
  EXPECT_FALSE(Base64Decode("abc"));
  EXPECT_EQ(*Base64Decode("YWJj"), "abc");
  EXPECT_EQ(Base64Encode(std::string("\0\xff", 2)), "AP8=");
}

}  // namespace
