// The line daemon started without a line, its mail worker sending to a
// real SMTP sink (aiosmtpd): mail servers, a notification group with one
// net and its users. Used by the daemon's mail tests and by the programs
// that read what the mail worker stores.
#pragma once

#include <algorithm>
#include "korv/test/recordfields.h"
#include "korvrecords/textfield.h"
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "ld_fixture.h"

namespace ldtest {

using korv::test::PyReadMail;
using korv::test::SmtpSink;

// Lays out a mail configuration in a fresh installation, then lets a test play the service. SetUp
// leaves the daemon down, so a test can still alter settings through P before it calls Start. A
// block from NetBlock or DirectBlock then goes through Ask to the daemon, which mails to sink_,
// and Mail turns a stored message into tagged lines that Header and Has search.
class MailTest : public LineDaemonTest {
 protected:
  void SetUp() override {
    LineDaemonTest::SetUp();
    // Runs before network.dat is written, because SMTPPort there is the port this sink got.
    sink_ = SmtpSink::Start(Install() / "sink");
    ASSERT_TRUE(sink_);
    EXPECT_TRUE(korv::test::ChangeDefaultValue("Mail\\Setting", "ProcessLock", 0));
    fs::create_directories(Install() / "service/lib/Network");
    fs::create_directories(Install() / "service/Temp");
    net_ = (Install() / "service/lib/Network/network.dat").string();
    P(net_, "MailServer", "Use", "1");
    P(net_, "MailServer", "MServCount", "1");
    P(net_, "MServEntry_0", "SMTPServer", "127.0.0.1");
    P(net_, "MServEntry_0", "SMTPPort", std::to_string(sink_->Port()));
    P(net_, "MServEntry_0", "From", "Korvane");
    P(net_, "MServEntry_0", "Address", "korvane@example.test");
    P(net_, "MServEntry_0", "SMTPProtocol", "1");
    P(net_, "Mail_Confirm", "RecvMailAddrEntryCount", "1");
    // Tests that expect Disposition-Notification-To set ReplyAddr to this mailbox; an address not
    // listed here gets no such header.
    P(net_, "Mail_Confirm", "MailAddrEntry_0", "confirm@example.test,pop3,user");
    P(net_, "Mail_Confirm", "Web_DomainName", "mdn.example.test");
    fs::create_directories(Install() / "MCONF");
    const std::string users = (Install() / "lib/group/userlib.dat").string();
    fs::create_directories(Install() / "lib/group");
    EXPECT_TRUE(korv::test::OwnGroupValue(users, "taro", "MailAddress1", "taro@example.test"));
    // Slot 2 stays empty, so the expected To line proves that a gap does not end the address list.
    EXPECT_TRUE(korv::test::OwnGroupValue(users, "taro", "MailAddress3", "taro3@example.test"));
    EXPECT_TRUE(korv::test::OwnGroupValue(users, "taro", "Comment", "night operator"));
    EXPECT_TRUE(korv::test::OwnGroupValue(users, "jiro", "Telephone1", "0312345678"));
    group_ = (Install() / "lib/group/group.001").string();
    EXPECT_TRUE(korv::test::OwnGroupValue(group_, "Settings", "Name", "g"));
    // The number after the name is the medium, 2 for mail. Entry1 with 0 is refused with 213, and
    // Entry2 succeeds with nothing sent, as jiro has only a telephone.
    EXPECT_TRUE(korv::test::OwnGroupValue(group_, "0001", "Entry0", "taro,2"));
    EXPECT_TRUE(korv::test::OwnGroupValue(group_, "0001", "Entry1", "taro,0"));
    EXPECT_TRUE(korv::test::OwnGroupValue(group_, "0001", "Entry2", "jiro,2"));
    msg_ = Install() / "data/msg.txt";
    WriteCp932(msg_, "Sub: Alarm ~notifynumber~\n\nDisk full on ~ComputerName~.\n");
    EXPECT_TRUE(korv::test::OwnGroupValue(group_, "0001", "MailFile", msg_.string()));
  }
  static void P(const std::string& file, const std::string& sec, const std::string& key, const std::string& v) {
    korv::profile::WriteString(file, sec, key, v);
  }
  KorvMrb NetBlock(int entry, int nstkid) {
    KorvMrb m = Block(KORV_MRB_MAIL);
    m.mrb_ns_status = KORV_MRB_DEST_NET;
    (void)korv::records::SetFieldText(m.mrb_groupid, "001");
    (void)korv::records::SetFieldText(m.mrb_netid, "0001");
    m.mrb_id = 1;
    m.mrb_entryno = entry;
    m.mrb_nstkid = nstkid;
    // Becomes the mail's Date, so a test can backdate a request by overwriting it.
    m.mrb_nstktime = static_cast<int32_t>(time(nullptr));
    return m;
  }
  KorvMrb DirectBlock(const std::string& addr, int nstkid) {
    KorvMrb m = Block(KORV_MRB_MAIL);
    m.mrb_ns_status = KORV_MRB_DEST_DIRECT;
    m.mrb_direct = 1;
    m.mrb_dest.direct.Media = 2;
    (void)korv::records::SetFieldText(m.mrb_dest.direct.u.Mail.Addr, addr.c_str());
    m.mrb_nstkid = nstkid;
    m.mrb_nstktime = static_cast<int32_t>(time(nullptr));
    // Set wherever mrb_notifyinfo is filled; NetBlock leaves it 0, so a test adding attachments
    // there sets it itself.
    m.mrb_addinfo = 1;
    (void)korv::records::SetFieldText(m.mrb_notifyinfo.MailFile, msg_.c_str());
    return m;
  }
  // Suits requests answered at once; a confirmation that must wait uses Write and Read directly.
  // On a time-out the zeroed block comes back with mrb_rcode 0, but the test has already failed.
  KorvMrb Ask(const KorvMrb& m) {
    EXPECT_TRUE(Write(m));
    KorvMrb a{};
    EXPECT_TRUE(Read(a, 30000)) << Log();
    EXPECT_TRUE(Quiet(200)) << "answered once";
    return a;
  }
  static std::string Header(const std::vector<std::string>& mail, const std::string& name) {
    const std::string want = "H " + name + ": ";
    for (const auto& l : mail)
      if (l.rfind(want, 0) == 0) return l.substr(want.size());
    // Tells an absent header from an empty one, which gives "".
    return "<none>";
  }
  static bool Has(const std::vector<std::string>& mail, const std::string& text) {
    return std::any_of(mail.begin(), mail.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  // Counts from 1 over the sink's whole life, so a test's second mail is Mail(2); too few mails
  // give an empty list.
  std::vector<std::string> Mail(size_t n) {
    auto files = sink_->Messages(n);
    EXPECT_GE(files.size(), n);
    if (files.size() < n) return {};
    return PyReadMail(files[n - 1]);
  }

  std::unique_ptr<SmtpSink> sink_;
  std::string net_, group_;
  fs::path msg_;
};

}  // namespace ldtest
