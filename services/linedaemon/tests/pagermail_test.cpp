// An internet pager through the daemon without a line: the mail reaches a
// real SMTP sink (aiosmtpd) addressed to the company's service and is read
// back by Python's email package.
#include <gtest/gtest.h>
#include "korvrecords/textfield.h"

#include <cstring>

#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "ld_fixture.h"

namespace ldtest {
namespace {

using korv::test::PyReadMail;
using korv::test::SmtpSink;

// Fixture for pagers reached by mail: SetUp starts the SMTP sink and writes settings that point at
// it, the test then calls Start(), sends requests with Ask() and reads what the sink stored.
class PagerMailTest : public LineDaemonTest {
 protected:
  void SetUp() override {
    LineDaemonTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the set-up would go on over a half-made installation.
    if (HasFatalFailure()) return;
    // The sink comes first because its port goes into SMTPPort below.
    sink_ = SmtpSink::Start(Install() / "sink");
    ASSERT_TRUE(sink_);
    const std::string net = (Install() / "service/lib/Network/network.dat").string();
    fs::create_directories(Install() / "service/lib/Network");
    fs::create_directories(Install() / "service/Temp");
    P(net, "MailServer", "Use", "1");
    P(net, "MailServer", "MServCount", "1");
    P(net, "MServEntry_0", "SMTPServer", "127.0.0.1");
    P(net, "MServEntry_0", "SMTPPort", std::to_string(sink_->Port()));
    P(net, "MServEntry_0", "From", "Korvane");
    P(net, "MServEntry_0", "Address", "korvane@example.test");
    P(net, "MServEntry_0", "SMTPProtocol", "1");
    // The two companies differ only in MediaType, so the different placing of the key in their
    // mails comes from that value alone.
    for (auto [name, media] : {std::pair{"mailpage", 3}, {"subjpage", 4}}) {
      EXPECT_TRUE(korv::test::OwnPagerCompanyValue(name, "PokebellType", 2));
      EXPECT_TRUE(korv::test::OwnPagerCompanyValue(name, "MaxMessageLength", 100));
      EXPECT_TRUE(korv::test::OwnPagerCompanyValue(name, "MediaType", static_cast<uint32_t>(media)));
      EXPECT_TRUE(korv::test::OwnPagerCompanyValue(name, "CenterAddr", "@pager.example.test"));
      EXPECT_TRUE(korv::test::OwnPagerCompanyValue(name, "FreeWordCodeFile", "lib\\free.fwd"));
    }
    WriteCp932(Install() / "lib/free.fwd", "F1{ABCDEFGHIJ}\n");
  }
  static void P(const std::string& file, const std::string& sec, const std::string& key, const std::string& v) {
    korv::profile::WriteString(file, sec, key, v);
  }
  // dest is "<number>[:<key>]". With kind 1 or 2 the text itself is the message; with kind 0 it
  // names a message file.
  static KorvMrb Pager(const std::string& dest, const std::string& corp, int kind, const std::string& text) {
    KorvMrb m = Block(KORV_MRB_BELL);
    m.mrb_direct = 1;
    m.mrb_ns_status = KORV_MRB_DEST_DIRECT;
    m.mrb_dest.direct.Media = KOR_MEDIA_BELL;
    (void)korv::records::SetFieldText(m.mrb_dest.direct.u.Bell.Number, dest.c_str());
    (void)korv::records::SetFieldText(m.mrb_dest.direct.u.Bell.Corp, corp.c_str());
    m.mrb_addinfo = 1;
    m.mrb_notifyinfo.BellMessageType = kind;
    (void)korv::records::SetFieldText(m.mrb_notifyinfo.BellMessage, text.c_str());
    m.mrb_nstkid = 3;
    m.mrb_nstktime = static_cast<int32_t>(std::time(nullptr));
    return m;
  }
  // The checks here are EXPECT because a gtest ASSERT cannot be used in a function that returns a
  // value. If the read fails, a may still be all zeros and its mrb_rcode would look like success;
  // the failed EXPECT is what marks the test.
  KorvMrb Ask(const KorvMrb& m) {
    EXPECT_TRUE(Write(m));
    KorvMrb a{};
    EXPECT_TRUE(Read(a, 30000)) << Log();
    EXPECT_TRUE(Quiet(200)) << "answered once";
    return a;
  }
  // Returns the line when the mail holds exactly that line, otherwise the whole mail, so a failing
  // EXPECT_EQ prints everything that arrived.
  static std::string Has(const std::vector<std::string>& mail, const std::string& line) {
    for (const auto& l : mail)
      if (l == line) return l;
    std::string all;
    for (const auto& l : mail) all += l + "\n";
    return all;
  }
  std::unique_ptr<SmtpSink> sink_;
};

TEST_F(PagerMailTest, MailToThePagerService) {
  Start();
  KorvMrb a = Ask(Pager("090-1111-2222:55", "mailpage", 1, "12345"));
  EXPECT_EQ(a.mrb_rcode, 0) << Log();
  EXPECT_EQ(MrbText(a), "mdmn_bell:ATD normal ended.");
  auto files = sink_->Messages(1);
  ASSERT_EQ(files.size(), 1u);
  auto mail = PyReadMail(files[0]);
  // Medium 3 drops the hyphens and joins the key to the number: 090-1111-2222:55 becomes
  // 09011112222_55.
  EXPECT_EQ(Has(mail, "H To: 09011112222_55@pager.example.test"), "H To: 09011112222_55@pager.example.test");
  EXPECT_EQ(Has(mail, "B 12345"), "B 12345");

  // Medium 4: the key goes into the subject.
  a = Ask(Pager("09011112222:55", "subjpage", 2, "DISK FULL"));
  EXPECT_EQ(a.mrb_rcode, 0) << Log();
  files = sink_->Messages(2);
  // The sink's list is cumulative: the first mail is still in it, so this one is files[1].
  ASSERT_EQ(files.size(), 2u);
  mail = PyReadMail(files[1]);
  EXPECT_EQ(Has(mail, "H To: 09011112222.0@pager.example.test"), "H To: 09011112222.0@pager.example.test");
  EXPECT_EQ(Has(mail, "H Subject: #55"), "H Subject: #55");
  EXPECT_EQ(Has(mail, "B DISK FULL"), "B DISK FULL");

  // A missing message file is answered with its result.
  a = Ask(Pager("0901", "mailpage", 0, "msg\\gone.txt"));
  EXPECT_EQ(a.mrb_rcode, -1);
  EXPECT_EQ(a.mrb_result, 220);
}

}  // namespace
}  // namespace ldtest
