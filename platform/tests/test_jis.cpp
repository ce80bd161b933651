#include "korv/jis.h"

#include <gtest/gtest.h>

#include <string>

#include "korv/codec.h"
#include "korv/test/mtapeers.h"

namespace {

using namespace korv::codec;
std::string Sjis(const char* utf8) { return Utf8ToCp932(utf8); }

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
  EXPECT_EQ(korv::codec::ToUtf8(out, Codepage::Iso2022Jp), "ガパヴ");
  EXPECT_EQ(korv::codec::ToUtf8(SjisToJis("\xde\xb1", false), Codepage::Iso2022Jp), "゛ア");
}

TEST(Jis, UnconvertibleCharactersBecomeTheSubstitute) {
  int bad = 0;
  std::string out = SjisToJis("a\xf0\x40z", false, Sjis("〓"), [&](unsigned char, unsigned char) { ++bad; });
  EXPECT_EQ(bad, 1);
  EXPECT_EQ(korv::codec::ToUtf8(out, Codepage::Iso2022Jp), "a〓z");
}

TEST(Jis, AgreesWithIconvBothWays) {
  const char* samples[] = {"日本語のメール本文です。", "ＡＢＣ１２３αβγ", "記号：「」『』〒※→", "混在 text と 英数字 123"};
  for (const char* s : samples) {
    std::string sjis = Sjis(s);
    std::string jis = SjisToJis(sjis, false);
    EXPECT_EQ(korv::codec::ToUtf8(jis, Codepage::Iso2022Jp), s) << s;
    EXPECT_EQ(JisToSjis(korv::codec::FromUtf8(s, Codepage::Iso2022Jp)), sjis) << s;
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
