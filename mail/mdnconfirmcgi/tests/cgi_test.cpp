/*
 * Checks the confirmation page at two levels: the text helpers by direct calls, and the built
 * program behind a lighttpd peer that curl talks to. The fixture installs templates that print
 * each tag as NAME=value, so a test finds a value by searching the page text. The server tests
 * store a record through the record library, request the page with its number, acceptance number
 * and key, and then read the record, the log or the statistics files back to see what the request
 * changed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <filesystem>

#include "cgi.h"
#include "korv/codec.h"
#include "korv/mailslot.h"
#include "korv/pipe.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "logcore.h"
#include "mailconflib.h"
#include "mdnlib.h"

namespace fs = std::filesystem;
using namespace korv::mdncgi;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

TEST(Query, DecodingAndFirstWins) {
  // The query packs the edge cases together: the second mdnid loses to 57, %2F and %2f decode
  // alike, flag has no '=' and gets an empty value, "=v" has no name and is dropped, and %zz and
  // the cut-off %4 are no escapes and stay as typed.
  auto q = ParseQuery("mdnid=57&accept=300&x=%2Fa%2fb+c&mdnid=58&flag&=v&bad=%zz%4");
  EXPECT_EQ(q["mdnid"], "57");
  EXPECT_EQ(q["accept"], "300");
  EXPECT_EQ(q["x"], "/a/b c");
  EXPECT_EQ(q["flag"], "");
  EXPECT_EQ(q["bad"], "%zz%4");
  // Asked with count(), because q[""] would itself create the entry.
  EXPECT_EQ(q.count(""), 0u);
  EXPECT_EQ(Decimal("300", 0x7FFFFFFF), 300u);
  EXPECT_FALSE(Decimal("-1", 0x7FFFFFFF));
  EXPECT_FALSE(Decimal(" 3", 0x7FFFFFFF));
  // This is 2 to the power 32, one more than max. It has ten digits, so it passes the length limit
  // and must fail on its value.
  EXPECT_FALSE(Decimal("4294967296", 0xFFFFFFFF));
  EXPECT_FALSE(Decimal("0x10", 0xFFFFFFFF));
  Request r = ReadRequest(ParseQuery("mdnid=57abc&accept=1"));
  EXPECT_FALSE(r.valid);
  EXPECT_EQ(ReadRequest(ParseQuery("request=DELETE")).request, 2);
  EXPECT_EQ(HtmlEscape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(TemplateFor(nullptr), "$mdnconfirmcgi_MailConfirm.html");
  EXPECT_EQ(TemplateFor("DoCoMo/2.0"), "$mdnconfirmcgi_MailConfirm_DoCoMo.html");
  EXPECT_EQ(TemplateFor("UP.Browser/6"), "$mdnconfirmcgi_MailConfirm_au_HDML.html");
  // Contains both marks, so the KDDI check has to win over the UP.Browser check; UP.Browser alone
  // gets the HDML page.
  EXPECT_EQ(TemplateFor("KDDI-XX UP.Browser/6"), "$mdnconfirmcgi_MailConfirm_au_WAP20.html");
  EXPECT_EQ(TemplateFor("J-PHONE/4.0"), "$mdnconfirmcgi_MailConfirm_vodafone.html");
  EXPECT_EQ(TemplateFor("Mozilla/5.0"), "$mdnconfirmcgi_MailConfirm.html");
  Tags t;
  t.text["A"] = "1";
  t.lines["L"] = {"x", "", "y"};
  // The empty line and the one that only held <#NONE> vanish, and a "<#" without its '>' stays as
  // text. The list tag breaks its line: pre, each non-empty value and post become lines of their
  // own.
  EXPECT_EQ(FillTemplate({"a=<#A>", "", "<#NONE>", "keep <# open", "pre<#L>post"}, t),
            (std::vector<std::string>{"a=1", "keep <# open", "pre", "x", "y", "post"}));
}

// Runs the CGI on this test's own system root, so the library calls made here and the program
// under the web server work on the same records.
class CgiPeer : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::RecordsOn("MailConfirm"));
    std::string page;
    // The name stays on the page when the value is empty, so a test can tell an empty tag from a
    // missing line.
    for (const char* tag : {"MCONF_MESSAGE", "MAIL_SUBJECT", "MAIL_SEND", "MAIL_USER", "MAIL_FROM", "MAIL_CONFIRM",
                            "MAIL_ID", "MAIL_ACCEPT_ID", "MAIL_SENDTIME", "MAIL_CONFIRMTIME", "MAIL_LASTCONFIRMTIME",
                            "AGENT_INFO", "REQUEST_ID", "REQUEST_ACCEPT"})
      page += std::string(tag) + "=<#" + tag + ">\r\n";
    page += "BODY:\r\n<#MAIL_MESSAGE_DATA>\r\n";
    ASSERT_TRUE(korv::test::OwnConfirmPage(Install(), "$mdnconfirmcgi_MailConfirm.html", page));
    ASSERT_TRUE(korv::test::OwnConfirmPage(Install(), "$mdnconfirmcgi_MailConfirm_DoCoMo.html", "DOCOMO <#REQUEST_ID>\r\n"));
    web_ = korv::test::LighttpdPeer::Start(Install().parent_path() / "web", "/korvane-mdn/mdnconfirmcgi.cgi",
                                          korv::test::BuiltProgram("mdnconfirmcgi"),
                                          {{"KORVANE_SYSROOT", SysRoot().string()}});
    ASSERT_TRUE(web_);
  }
  void TearDown() override {
    // Reverse order of SetUp: the server works in folders that the base class set up, so it goes
    // first.
    web_.reset();
    KorvTest::TearDown();
  }
  std::string Get(const std::string& query, const std::string& ua = "Mozilla/5.0") {
    return korv::codec::TextFromCp932(korv::test::Curl(Url() + "?" + query, {"-A", ua}));
  }
  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(web_->Port()) + "/korvane-mdn/mdnconfirmcgi.cgi";
  }
  // Stores a record that is not yet opened, since fields not named here are zero. It goes in with
  // ID 0; the number used afterwards is the one SetMailStatus leaves in r.ID.
  uint32_t NewRecord(std::string* key) {
    MailStatusRec r{};
    r.AcceptID = 300;
    r.SendTime = 1700000000;
    std::snprintf(r.UserName, sizeof r.UserName, "taro");
    std::snprintf(r.ToAddr, sizeof r.ToAddr, "taro@example.test,jiro@example.test");
    std::snprintf(r.ReplyAddr, sizeof r.ReplyAddr, "notify@korvane.test");
    std::snprintf(r.Subject, sizeof r.Subject, "%s", korv::codec::TextToCp932("<b>障害</b> & 通知").c_str());
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_EQ(SetMailStatus(&r), 1);
    char k[MLCF_KEY_HEX_SIZE];
    EXPECT_EQ(GetMailStatusKey(r.ID, k, sizeof k), 1);
    *key = k;
    return r.ID;
  }
  // Every statistics file of the installation, name and content.
  std::string Records() const {
    std::string all;
    std::error_code ec;
    // With ec a missing folder gives an empty text instead of an exception.
    for (const auto& e : fs::directory_iterator(Install() / "Record", ec))
      all += e.path().filename().string() + "\n" + ReadFileBytes(e.path());
    return all;
  }
  std::unique_ptr<korv::test::LighttpdPeer> web_;
};

TEST_F(CgiPeer, RightKeyConfirmsAndTellsEveryone) {
  std::string key;
  uint32_t id = NewRecord(&key);
  fs::create_directories(Install() / "SaveMail");
  WriteFileBytes(Install() / "SaveMail" / (std::to_string(id) + ".txt"), "Subject: x\r\n\r\nline <1>\r\nline 2\r\n");
  auto service = korv::PipeServer::Create(MDN_SERVICE_PIPE, 64);
  auto viewer = korv::MailslotServer::Create(MDN_VIEWER_MAILSLOT, 64);
  ASSERT_TRUE(service && viewer);
  MailConfNotice fromService{};
  // Get() blocks until the page is there, so another thread has to take the pipe connection
  // meanwhile. Both waits have a limit, so join() returns even when no notice comes; fromService
  // then stays zero and the checks on it fail.
  std::thread serviceSide([&] {
    if (auto c = service->Accept(20000)) {
      size_t got = 0;
      c->Recv(&fromService, sizeof fromService, &got, 5000);
    }
  });
  std::string page = Get("mdnid=" + std::to_string(id) + "&accept=300&key=" + key, "Agent <script>alert(1)</script>");
  serviceSide.join();
  EXPECT_NE(page.find("MCONF_MESSAGE=メールの開封を確認しました。"), std::string::npos) << page << web_->ErrorLog();
  EXPECT_NE(page.find("MAIL_SUBJECT=&lt;b&gt;障害&lt;/b&gt; &amp; 通知"), std::string::npos) << page;
  EXPECT_NE(page.find("AGENT_INFO=Agent &lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  // The record has two recipients; the page shows the first and "..." for the rest.
  EXPECT_NE(page.find("MAIL_SEND=taro@example.test,..."), std::string::npos);
  EXPECT_NE(page.find("MAIL_USER=taro"), std::string::npos);
  // 300 is 0x12c, shown as eight hexadecimal digits; the log line below has it in decimal.
  EXPECT_NE(page.find("REQUEST_ACCEPT=0000012c"), std::string::npos);
  EXPECT_NE(page.find("line &lt;1&gt;\nline 2\n"), std::string::npos);
  EXPECT_EQ(page.find("<#"), std::string::npos);

  MailStatusRec r{};
  r.ID = id;
  ASSERT_EQ(GetMailStatus(&r), 1);
  EXPECT_EQ(r.OpenStatus, 1);
  EXPECT_EQ(r.OpenMeans, MLCF_OPEN_BY_WEB);
  EXPECT_EQ(r.SendStatus, MLCF_SEND_SENT);
  EXPECT_GT(r.ConfirmTime, 0u);
  EXPECT_EQ(fromService.dwRequest, 1);
  EXPECT_EQ(fromService.dwID, static_cast<int32_t>(id));
  MailConfNotice n{};
  size_t got = 0;
  // The mailslot holds the message until it is read, so no second thread is needed here.
  ASSERT_EQ(viewer->Read(&n, sizeof n, &got, 5000), korv::PipeStatus::Ok);
  EXPECT_EQ(n.dwID, static_cast<int32_t>(id));
  std::string log = korv::codec::TextFromCp932(ReadFileBytes(korv::logcore::LogFilePath("MailConfirm")));
  EXPECT_NE(log.find("1501-I taro のメール開封をWEBにより確認しました。受付番号[300] メール識別番号[" + std::to_string(id) +
                     "] 送信日時["),
            std::string::npos)
      << log;
  size_t records = 0;
  for (const auto& e : fs::directory_iterator(Install() / "Record")) {
    std::string text = korv::codec::TextFromCp932(ReadFileBytes(e.path()));
    EXPECT_NE(text.find(",送信済\r\n"), std::string::npos) << text;
    ++records;
  }
  EXPECT_EQ(records, 1u);
}

// A link opened again (a reload, a forwarded mail, a replay) shows the
// confirmed page of the first confirmation and writes nothing new.
TEST_F(CgiPeer, ReplayedLinkConfirmsOnce) {
  std::string key;
  const uint32_t id = NewRecord(&key);
  const std::string query = "mdnid=" + std::to_string(id) + "&accept=300&key=" + key;
  const std::string first = Get(query);
  ASSERT_NE(first.find("MCONF_MESSAGE=メールの開封を確認しました。"), std::string::npos) << first << web_->ErrorLog();
  MailStatusRec r1{};
  r1.ID = id;
  ASSERT_EQ(GetMailStatus(&r1), 1);
  ASSERT_EQ(r1.OpenStatus, 1);
  // Gives "TAG=value" up to the line end, or "?" when the page lacks the tag.
  auto field = [](const std::string& page, const std::string& tag) {
    const size_t at = page.find(tag + "=");
    return at == std::string::npos ? std::string("?") : page.substr(at, page.find('\n', at) - at);
  };
  const std::string recordsAfterFirst = Records();
  ASSERT_FALSE(recordsAfterFirst.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new confirmation would move the time
  for (int i = 0; i < 2; ++i) {
    const std::string again = Get(query);
    EXPECT_NE(again.find("MCONF_MESSAGE=メールの開封を確認しました。"), std::string::npos) << again;
    EXPECT_NE(again.find("MAIL_USER=taro"), std::string::npos) << again;
    EXPECT_EQ(field(again, "MAIL_CONFIRMTIME"), field(first, "MAIL_CONFIRMTIME"));
    // The two tag names differ in length: "MAIL_LASTCONFIRMTIME=" has 21 characters and
    // "MAIL_CONFIRMTIME=" 17, so both sides are cut down to the bare time.
    EXPECT_EQ(field(again, "MAIL_LASTCONFIRMTIME").substr(21), field(first, "MAIL_CONFIRMTIME").substr(17));
  }
  MailStatusRec r2{};
  r2.ID = id;
  ASSERT_EQ(GetMailStatus(&r2), 1);
  EXPECT_EQ(std::memcmp(&r1, &r2, sizeof r1), 0);
  const std::string log = korv::codec::TextFromCp932(ReadFileBytes(korv::logcore::LogFilePath("MailConfirm")));
  size_t n1501 = 0;
  for (size_t at = log.find("1501-I"); at != std::string::npos; at = log.find("1501-I", at + 1)) ++n1501;
  EXPECT_EQ(n1501, 1u) << log;
  EXPECT_EQ(Records(), recordsAfterFirst);
}

TEST_F(CgiPeer, WrongKeyAcceptOrIdShowsNoRecord) {
  std::string key;
  uint32_t id = NewRecord(&key);
  std::string wrongKey = key;
  // The new character is still a hexadecimal digit, so the request fails on the key's value and
  // not on its form.
  wrongKey[0] = wrongKey[0] == 'a' ? 'b' : 'a';
  const std::string sid = std::to_string(id);
  // Five queries each spoil one part: key, acceptance number, record number, a key left out, a
  // number with a tail. The sixth is empty.
  for (const std::string& q : {"mdnid=" + sid + "&accept=300&key=" + wrongKey, "mdnid=" + sid + "&accept=301&key=" + key,
                               "mdnid=" + std::to_string(id + 1) + "&accept=300&key=" + key,
                               "mdnid=" + sid + "&accept=300", "mdnid=" + sid + "abc&accept=300&key=" + key,
                               std::string("")}) {
    SCOPED_TRACE(q);
    std::string page = Get(q, "<i>ua</i>");
    EXPECT_NE(page.find("MCONF_MESSAGE=メールの開封を確認できませんでした"), std::string::npos) << page;
    // The record's tags stay empty.
    EXPECT_NE(page.find("MAIL_SUBJECT=\nMAIL_SEND=\nMAIL_USER=\nMAIL_FROM=\n"), std::string::npos) << page;
    EXPECT_EQ(page.find("taro"), std::string::npos);
    EXPECT_NE(page.find("AGENT_INFO=&lt;i&gt;ua&lt;/i&gt;"), std::string::npos);
  }
  MailStatusRec r{};
  r.ID = id;
  ASSERT_EQ(GetMailStatus(&r), 1);
  EXPECT_EQ(r.OpenStatus, 0);
  // A mobile browser gets its own template; a body over 4 KiB is refused.
  EXPECT_EQ(Get("mdnid=9", "DoCoMo/2.0"), "DOCOMO 9\n");
  std::string big = "mdnid=1&accept=300&pad=" + std::string(5000, 'x');
  // The body has 23 + 5000 = 5023 bytes, over the limit of 4096. Its message is worded differently
  // from the one for a wrong key, so the search tells the two refusals apart.
  std::string page = korv::codec::TextFromCp932(korv::test::Curl(Url(), {"--data-binary", big}));
  EXPECT_NE(page.find("開封確認できませんでした"), std::string::npos) << page;
}

}  // namespace
