// The forward mail file: built from converted mails, read back through the
// iconv program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "csvread.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korvmail/jis.h"
#include "korvmailmon/parsedmail.h"
#include "mailmon_test_util.h"

namespace korv::mailmon {
namespace {

namespace fs = std::filesystem;

class ForwardMailTest : public korv::test::KorvTest {
 protected:
  // Runs the raw mail through the real conversion first, so the tests see the lines that
  // CKorvMlMnMail gets from a converted file. A failed load is reported, but the object is
  // returned all the same.
  CKorvMlMnMail Load(const std::string& raw, korv::mailconv::HeaderMode mode = korv::mailconv::HeaderMode::Current) {
    CKorvMlMnMail m(test::ConvertRaw(SysRoot(), "m" + std::to_string(n_++), raw, mode).string());
    EXPECT_EQ(m.Load(""), 0);
    return m;
  }
  // The written file's lines (CR LF required).
  std::vector<std::string> Write(const CKorvMlMnMail& m, ForwardMailOptions o) {
    // The options come in by value, so the target path set here does not reach the caller's copy,
    // which can be used again for the next mail.
    o.targetPath = (SysRoot() / ("fw" + std::to_string(n_++) + ".txt")).string();
    EXPECT_TRUE(m.CreateForwardMail(o));
    const auto text = korvstats_test::DecodeCp932WithIconv(o.targetPath);
    EXPECT_TRUE(text.has_value());
    std::vector<std::string> lines;
    size_t pos = 0;
    // The expectation above does not end the function, so the loop itself has to cope with a file
    // that could not be decoded.
    while (text && pos < text->size()) {
      const size_t e = text->find("\r\n", pos);
      EXPECT_NE(e, std::string::npos) << "every line ends with CR LF";
      // Without this stop, a last line lacking CR LF would make the position arithmetic run on
      // npos. For "a\r\n\r\nb\r\n" the result is "a", "", "b", with no extra empty entry at the
      // end.
      if (e == std::string::npos) break;
      lines.push_back(text->substr(pos, e - pos));
      pos = e + 2;
    }
    return lines;
  }
  // Shared by Load and Write, so no file name comes up twice within a test.
  int n_ = 0;
};

constexpr auto kOld = korv::mailconv::HeaderMode::Old;

// Holds one of each header the forward options touch: a folded To, Cc, Bcc, an encoded Subject,
// both priority headers and a Reply-To. The conversion decodes the subject, so expected lines show
// it as plain text.
const std::string kMail =
    "Received: from x by y\nFrom: Sender <s@example.jp>\nTo: w@example.jp,\n\tother@example.jp\n"
    "Cc: c@example.jp\nBcc: hidden@example.jp\nSubject: =?ISO-2022-JP?B?" +
    korv::mail::Base64Encode(korv::codec::TextTo("障害", korv::codec::Codepage::Iso2022Jp)) +
    "?=\nX-Priority: 5\nX-MSMail-Priority: Low\nReply-To: r@example.jp\n\nbody line\n";

TEST_F(ForwardMailTest, ForwardToThreeAddressesRewritesTheRecipients) {
  const std::vector<std::string> to{"a@example.jp", "b@example.jp", "c2@example.jp"};
  ForwardMailOptions o;
  // Only the address of the vector is stored; it must live until the file has been written.
  o.addresses = &to;
  o.subjectPrefix = "Fw:";
  o.fromAddress = "monitor@example.jp";
  o.priorityMode = 0;
  // the received To and its folded line (old conversion mode) go, Cc and Bcc too
  for (auto mode : {korv::mailconv::HeaderMode::Current, kOld}) {
    CKorvMlMnMail m = Load(kMail, mode);
    // With priorityMode 0 both priority lines disappear. The new To puts each address on its own
    // tab-indented line, and the prefix is separated from the subject by a blank.
    EXPECT_EQ(Write(m, o), (std::vector<std::string>{"Received: from x by y", "From: monitor@example.jp",
                                                      "To: a@example.jp,", "\tb@example.jp,", "\tc2@example.jp",
                                                      "Reply-To: r@example.jp", "Subject: Fw: 障害", "", "body line"}));
  }
}

TEST_F(ForwardMailTest, RelayKeepingAddressesReproducesTheHeader) {
  for (auto mode : {korv::mailconv::HeaderMode::Current, kOld}) {
    CKorvMlMnMail m = Load(kMail, mode);
    ForwardMailOptions o;
    o.keepAddresses = true;
    o.priorityMode = 1;
    // Compared with the converted lines and not with kMail, because the conversion has already
    // decoded the subject. The old mode's folded To line must survive as a line of its own.
    EXPECT_EQ(Write(m, o), m.Lines);
  }
}

TEST_F(ForwardMailTest, AddedLinesStandBeforeTheEmptyLine) {
  CKorvMlMnMail m = Load("Subject: s\nX-Priority: 1\nX-MSMail-Priority: High\nX-Priority: 4\n\nb\n");
  const std::vector<std::string> to{"a@example.jp"};
  ForwardMailOptions o;
  o.addresses = &to;
  o.fromAddress = "f@example.jp";
  o.replyToAddress = "rt@example.jp";
  o.priorityMode = 2;
  // The level sets both headers: 2 gives "High" in X-MSMail-Priority, and 4 in the second half
  // gives "Low".
  o.priorityLevel = 2;
  // one pair where the first priority line stood; the others dropped
  EXPECT_EQ(Write(m, o), (std::vector<std::string>{"X-Priority: 2", "X-MSMail-Priority: High", "Subject: s",
                                                    "To: a@example.jp", "From: f@example.jp",
                                                    "Reply-To: rt@example.jp", "", "b"}));
  // a mail without priority lines gets them at the end of the header
  CKorvMlMnMail plain = Load("Subject: s\n\nb\n");
  // With no address list and empty From and Reply-To, no such header is added, leaving the
  // priority pair as the only new lines.
  o.addresses = nullptr;
  o.fromAddress.clear();
  o.replyToAddress.clear();
  o.priorityLevel = 4;
  EXPECT_EQ(Write(plain, o),
            (std::vector<std::string>{"Subject: s", "X-Priority: 4", "X-MSMail-Priority: Low", "", "b"}));
}

TEST_F(ForwardMailTest, FoldedReplyToStaysWholeWhenNotReplaced) {
  CKorvMlMnMail m = Load("Subject: s\nReply-To: one@example.jp,\n two@example.jp\n\nb\n", kOld);
  ForwardMailOptions o;
  o.keepAddresses = true;
  EXPECT_EQ(Write(m, o), (std::vector<std::string>{"Reply-To: one@example.jp,", " two@example.jp", "Subject: s", "",
                                                    "b"}));
}

TEST_F(ForwardMailTest, InformationBlockAtTheTopOfTheText) {
  const std::vector<std::string> to{"a@example.jp"};
  ForwardMailOptions o;
  o.addresses = &to;
  o.informationBlock = true;
  // The block repeats the received sender and recipients, folded To line included, and ends with
  // an empty line that separates it from the text.
  const std::vector<std::string> block{std::string(kInfoStartLine), "From: s@example.jp", "To: w@example.jp,",
                                       "\tx@example.jp", "Cc: c@example.jp", std::string(kInfoEndLine), ""};
  const std::string head = "From: s@example.jp\nTo: w@example.jp,\n\tx@example.jp\nCc: c@example.jp\nSubject: s\n";
  // plain mail: first lines of the body
  auto plain = Write(Load(head + "\nfirst\n", kOld), o);
  // The first empty line ends the header, so the body begins one entry later.
  auto at = std::find(plain.begin(), plain.end(), "") + 1;
  // Makes sure enough lines are left before a range of the block's length is built from the
  // iterator.
  ASSERT_LE(at + static_cast<long>(block.size()), plain.end());
  EXPECT_EQ(std::vector<std::string>(at, at + static_cast<long>(block.size())), block);
  EXPECT_EQ(plain.back(), "first");
  // multipart: behind the header of the first text/plain part, an
  // attachment part before it
  auto mp = Write(Load(head + "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"B\"\n\n"
                              "--B\nContent-Type: application/octet-stream\n\nAAAA\n"
                              "--B\nContent-Type: text/plain\n\ntext one\n--B--\n",
                       kOld),
                  o);
  auto part = std::find_if(mp.begin(), mp.end(), [](const std::string& l) { return StartsNoCase(l, "Content-Type: text/plain"); });
  ASSERT_NE(part, mp.end());
  // Searched from the part's own Content-Type line, so this is the empty line that ends the part
  // header, not the one that ends the mail header.
  auto body = std::find(part, mp.end(), "") + 1;
  ASSERT_LE(body + static_cast<long>(block.size()), mp.end());
  EXPECT_EQ(std::vector<std::string>(body, body + static_cast<long>(block.size())), block);
  EXPECT_EQ(*(body + static_cast<long>(block.size())), "text one");
  // The block must be inserted only once: not also at the top of the mail body or in the
  // application/octet-stream part.
  EXPECT_EQ(std::count(mp.begin(), mp.end(), std::string(kInfoStartLine)), 1);
}

// Calls CreateForwardMail directly, since Write sets its own path and expects success. Missing
// parent folders are not created; the result is false.
TEST_F(ForwardMailTest, UnwritableTargetFails) {
  CKorvMlMnMail m = Load(kMail);
  ForwardMailOptions o;
  o.targetPath = (SysRoot() / "no" / "such" / "dir" / "f.txt").string();
  EXPECT_FALSE(m.CreateForwardMail(o));
}

}  // namespace
}  // namespace korv::mailmon
