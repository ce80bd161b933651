// The texts of the table through the daemon's writers, the real daemon
// without a line against an SMTP sink (aiosmtpd): the mail carries each
// whole (Python's email and glibc's iconv read it without fault); the
// mail-confirmation record (CP932, else UTF-8 after EF BB BF) shows each
// whole, inline or in its subject file, as the viewer reads it; the agent's
// OutBox mail goes whole when the agent's mail client sends it.
#include <gtest/gtest.h>
#include "korvrecords/textfield.h"

#include <cstring>
#include <filesystem>

#include "korv/codec.h"
#include "korv/mailconfvw/listdata.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "korv/test/peopletexts.h"
#include "logcore.h"
#include "mailconflib.h"
#include "smtpsendlib.h"
#include "mail_fixture.h"

namespace ldtest {
namespace {

using korv::test::PeopleText;
using korv::test::PeopleTexts;

// The table, and a subject long enough for the subject file that holds a
// character CP932 lacks.
std::vector<PeopleText> Rows() {
  std::vector<PeopleText> rows = PeopleTexts();
  rows.push_back({korv::test::Repeated("café ", 25) + "end", korv::test::Repeated("caf〓 ", 25) + "end"});
  return rows;
}

TEST_F(MailTest, EveryTextArrivesWholeAndItsRecordShowsItWhole) {
  P(group_, "0001", "UseMailConfirm", "1");
  P(group_, "0001", "ConfirmReply", "1");
  P(group_, "0001", "ReplyAddr", "confirm@example.test");
  Start();
  int n = 0;
  for (const PeopleText& t : Rows()) {
    SCOPED_TRACE(t.text.substr(0, 30));
    ++n;
    // A message file written on Linux: UTF-8.
    korv::test::WriteFileBytes(msg_, "Subject: " + t.text + "\n\n" + t.text + "\nend\n");
    KorvMrb a = Ask(NetBlock(0, 700 + n));
    ASSERT_EQ(a.mrb_rcode, 0) << MrbText(a) << Log();
    ASSERT_GT(a.mrb_mdnid, 0);
    const auto files = sink_->Messages(static_cast<size_t>(n));
    ASSERT_EQ(files.size(), static_cast<size_t>(n));
    EXPECT_EQ(korv::test::StrictMailFaults(files.back()), std::vector<std::string>{})
        << korv::test::ReadFileBytes(files.back());
    const auto mail = PyReadMail(files.back());
    const std::string subject = Header(mail, "Subject");
    EXPECT_EQ(subject.substr(subject.size() - std::min(subject.size(), t.text.size())), t.text) << subject;
    EXPECT_TRUE(Has(mail, "B " + t.text)) << testing::PrintToString(mail);
    EXPECT_FALSE(Has(mail, "?")) << testing::PrintToString(mail);

    // The record as the viewer lists it: whole, in the field or, beyond its
    // 100 bytes, in the subject file; a text CP932 holds in CP932, as ever.
    MailStatusRec rec;
    std::memset(&rec, 0, sizeof rec);
    rec.ID = static_cast<uint32_t>(a.mrb_mdnid);
    ASSERT_NE(GetMailStatus(&rec), 0);
    EXPECT_EQ(rec.SubjectKind != 0, korv::records::FieldStoredSize(t.text) > 100);
    std::string cp932;
    if (rec.SubjectKind == 0 && korv::codec::ExactToCp932(t.text, cp932)) {
      EXPECT_EQ(std::string(rec.Subject, strnlen(rec.Subject, sizeof rec.Subject)), cp932);
    }
    korv::mailconfvw::TKorvVwListData row(0, 0);
    row.SetRecord(rec, Install().string());
    std::string shown = row.Subject;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    EXPECT_EQ(shown, t.text);
  }
}

// A confirmation record's user name in the fields' one form (CP932, else
// UTF-8 after EF BB BF): whole, to the field's last byte, and no Message.log
// line about a cut (a user name is bounded to the field's 20 bytes already).
TEST_F(MailTest, AConfirmationRecordKeepsTheUserNameWhole) {
  const std::string users = (Install() / "lib/group/userlib.dat").string();
  const std::vector<std::string> names = {"José", "髙橋①", "Müller-Lüdensch"};  // the last: 20 bytes stored
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(korv::test::OwnGroupValue(users, names[i], "MailAddress1", "u" + std::to_string(i) + "@example.test"));
    EXPECT_TRUE(korv::test::OwnGroupValue(group_, "0002", "Entry" + std::to_string(i), names[i] + ",2"));
  }
  P(group_, "0002", "MailFile", msg_.string());
  P(group_, "0002", "UseMailConfirm", "1");
  P(group_, "0002", "ConfirmReply", "1");
  P(group_, "0002", "ReplyAddr", "confirm@example.test");
  Start();
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    KorvMrb m = NetBlock(static_cast<int>(i), 950 + static_cast<int>(i));
    (void)korv::records::SetFieldText(m.mrb_netid, "0002");
    KorvMrb a = Ask(m);
    ASSERT_EQ(a.mrb_rcode, 0) << MrbText(a) << Log();
    ASSERT_GT(a.mrb_mdnid, 0);
    MailStatusRec rec;
    std::memset(&rec, 0, sizeof rec);
    rec.ID = static_cast<uint32_t>(a.mrb_mdnid);
    ASSERT_NE(GetMailStatus(&rec), 0);
    EXPECT_EQ(korv::records::ArrayText(rec.UserName), names[i]);
  }
  EXPECT_EQ(korv::records::FieldStoredSize(names[2]), 20u);
  std::error_code ec;
  const fs::path log = korv::logcore::LogFilePath("Message");
  const std::string text = fs::exists(log, ec) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(log)) : "";
  EXPECT_EQ(text.find("のUserNameは"), std::string::npos) << text;
}

// A recipient's address CP932 lacks is an address like any other to the
// confirmation record: the record is made and holds it whole, so a reply
// from that address can confirm the mail.
TEST_F(MailTest, AConfirmationRecordHoldsAnAddressCp932Lacks) {
  const std::string users = (Install() / "lib/group/userlib.dat").string();
  const std::string address = "josé-😀@example.test";
  EXPECT_TRUE(korv::test::OwnGroupValue(users, "jose", "MailAddress1", address));
  EXPECT_TRUE(korv::test::OwnGroupValue(group_, "0002", "Entry0", "jose,2"));
  P(group_, "0002", "MailFile", msg_.string());
  P(group_, "0002", "UseMailConfirm", "1");
  P(group_, "0002", "ConfirmReply", "1");
  P(group_, "0002", "ReplyAddr", "confirm@example.test");
  Start();
  KorvMrb m = NetBlock(0, 960);
  (void)korv::records::SetFieldText(m.mrb_netid, "0002");
  KorvMrb a = Ask(m);
  ASSERT_EQ(a.mrb_rcode, 0) << MrbText(a) << Log();
  ASSERT_GT(a.mrb_mdnid, 0) << Log();
  MailStatusRec rec;
  std::memset(&rec, 0, sizeof rec);
  rec.ID = static_cast<uint32_t>(a.mrb_mdnid);
  ASSERT_NE(GetMailStatus(&rec), 0);
  EXPECT_NE(korv::records::ArrayText(rec.ToAddr).find(address), std::string::npos)
      << korv::records::ArrayText(rec.ToAddr);
  EXPECT_EQ(korv::records::ArrayText(rec.ReplyAddr), "confirm@example.test");
}

// The agent's OutBox mail keeps every character: the agent's mail client
// sends it, and the sink gets each text whole.
TEST_F(MailTest, AnAgentMailKeepsEveryCharacter) {
  const fs::path box = Install() / "msgbox";
  fs::create_directories(box / "OutBox");
  // Non-default: the mail boxes below the test's installation.
  EXPECT_TRUE(korv::test::ChangeDefaultValue("Mail\\Path", "MsgBoxPath", box.string()));
  EXPECT_TRUE(korv::test::ChangeDefaultValue("Mail\\Path\\MsgBoxFile\\OutBox", "FolderName", "OutBox"));
  Start();
  int n = 0;
  for (const PeopleText& t : PeopleTexts()) {
    SCOPED_TRACE(t.text.substr(0, 30));
    ++n;
    korv::test::WriteFileBytes(msg_, "Subject: " + t.text + "\n\n" + t.text + "\n");
    KorvMrb m = NetBlock(0, 800 + n);
    m.mrb_type = KORV_MRB_AGENT;
    m.mrb_addinfo = 1;
    (void)korv::records::SetFieldText(m.mrb_notifyinfo.MailFile, msg_.c_str());
    ASSERT_EQ(Ask(m).mrb_rcode, 0) << Log();
    std::vector<fs::path> mails;
    for (const auto& e : fs::directory_iterator(box / "OutBox")) mails.push_back(e.path());
    ASSERT_EQ(mails.size(), 1u);
    // A text CP932 holds is stored in CP932, as the agent has always read it.
    const std::string stored = korv::test::ReadFileBytes(mails[0]);
    std::string cp932;
    if (korv::codec::ExactToCp932(t.text, cp932)) EXPECT_NE(stored.find(cp932), std::string::npos);
    // The agent's send: the mail client with the entry's sender added.
    SmtpMailRequest req{};
    req.port = 25;
    const std::string file = mails[0].string();
    req.mailFile = file.c_str();
    SmtpSendRequest head{&req, 0, 0, 0};
    korv::smtpsend::EachSend each;
    ASSERT_NE(korv::smtpsend::MailSendEach(&head, each), 0) << head.result1 << "-" << head.result2;
    fs::remove(mails[0]);
    const auto files = sink_->Messages(static_cast<size_t>(n));
    ASSERT_EQ(files.size(), static_cast<size_t>(n));
    EXPECT_EQ(korv::test::StrictMailFaults(files.back()), std::vector<std::string>{})
        << korv::test::ReadFileBytes(files.back());
    const auto mail = PyReadMail(files.back());
    EXPECT_EQ(Header(mail, "Subject"), t.text);
    EXPECT_TRUE(Has(mail, "B " + t.text)) << testing::PrintToString(mail);
  }
}

}  // namespace
}  // namespace ldtest
