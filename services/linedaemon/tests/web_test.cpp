// Web report requests through the real daemon without a line: the report
// reaches a stand-in web console host over TCP and is read back by
// Python's MIME parser.
#include <arpa/inet.h>
#include "korvrecords/textfield.h"
#include "korv/test/recordfields.h"
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "catcher.h"
#include "ld_fixture.h"

namespace ldtest {
namespace {

class WebTest : public LineDaemonTest {
 protected:
  void SetUp() override {
    LineDaemonTest::SetUp();
    fs::create_directories(Install() / "lib/group");
    fs::create_directories(Install() / "service/Temp");
    group_ = (Install() / "lib/group/group.001").string();
    EXPECT_TRUE(korv::test::OwnGroupValue(group_, "Settings", "Name", "g"));
    msg_ = Install() / "data/web.txt";
    WriteCp932(msg_, "SUB:Alarm ~notifynumber~\nline one\n\nline three\n");
    png_ = Install() / "data/shot.png";
    korv::test::WriteFileBytes(png_, std::string("\x89PNG\r\n\x1a\n-image-bytes-", 21));
  }
  void Position(const std::string& v) {
    SetString("Setting\\WebSvrPosition", "WebSvrPosition", v);
    SetString("Setting\\WebSvrPosition", "OwnWebPosition", "me#127.0.0.1:80");
  }
  KorvMrb NetBlock(int entry, int nstkid) {
    KorvMrb m = Block(KORV_MRB_WEB);
    m.mrb_ns_status = KORV_MRB_DEST_NET;
    (void)korv::records::SetFieldText(m.mrb_groupid, "001");
    (void)korv::records::SetFieldText(m.mrb_netid, "0001");
    m.mrb_entryno = entry;
    m.mrb_nstkid = nstkid;
    m.mrb_nstktime = static_cast<int32_t>(time(nullptr));
    return m;
  }
  KorvMrb Ask(const KorvMrb& m) {
    EXPECT_TRUE(Write(m));
    KorvMrb a{};
    EXPECT_TRUE(Read(a, 20000)) << Log();
    return a;
  }
  // Python's email package: headers, preamble lines, then each part's
  // disposition and decoded size.
  std::vector<std::string> Parse(const std::string& raw) {
    const fs::path f = Install() / "report.eml";
    korv::test::WriteFileBytes(f, raw);
    const fs::path py = Install() / "parse.py";
    korv::test::WriteFileBytes(py,
                               "import sys, email\n"
                               "m = email.message_from_bytes(open(sys.argv[1],'rb').read())\n"
                               "for k, v in m.items(): print('H', k + ':', v)\n"
                               "if m.is_multipart():\n"
                               "  for l in (m.preamble or '').splitlines(): print('P', l)\n"
                               "  for p in m.get_payload():\n"
                               "    print('A', p.get('Content-Disposition'), len(p.get_payload(decode=True)))\n"
                               "else:\n"
                               "  for l in m.get_payload().splitlines(): print('B', l)\n");
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(Install() / "parse.out", false);
    auto p = korv::Process::Spawn({korv::test::Python(), py.string(), f.string()}, o);
    EXPECT_TRUE(p);
    if (!p) return {};
    p->Wait(20000);
    std::vector<std::string> lines;
    std::istringstream in(ReadFileBytes(Install() / "parse.out"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  static bool Has(const std::vector<std::string>& v, const std::string& l) {
    return std::find(v.begin(), v.end(), l) != v.end();
  }

  std::string group_;
  fs::path msg_, png_;
};

TEST_F(WebTest, ReportWithImageIsAMimeMessageForTheConsoleHost) {
  Catcher host;
  Position("console1#127.0.0.1:" + std::to_string(host.Port()));
  // Message file, image file (kind 1), no remote attach, auto-read.
  EXPECT_TRUE(korv::test::OwnGroupValue(group_, "0001", "Entry0",
                                        "web,258,t," + msg_.string() + "," + png_.string() + ",1,0,0,,0,,1"));
  Start();
  KorvMrb a = Ask(NetBlock(0, 77));
  ASSERT_EQ(a.mrb_rcode, 0) << a.mrb_result << Log();
  ASSERT_TRUE(WaitFor([&] { return !host.Got().empty(); }));
  const std::string raw = host.Got()[0];
  auto mail = Parse(raw);
  EXPECT_TRUE(Has(mail, "H Subject: _%Korvane_WEBCONSOLE_ReportMessage")) << raw;
  EXPECT_TRUE(Has(mail, "H To: console1#127.0.0.1:" + std::to_string(host.Port())));
  EXPECT_TRUE(Has(mail, "H From: me#127.0.0.1:80"));
  EXPECT_TRUE(Has(mail, "H _%Korvane_WEBCONSOLE_NotifySeqNo: 77"));
  EXPECT_TRUE(Has(mail, "H _%Korvane_WEBCONSOLE_ReportAutoRead: TRUE"));
  EXPECT_TRUE(Has(mail, "P Subject:Alarm 77")) << raw;
  EXPECT_TRUE(Has(mail, "P line one"));
  EXPECT_TRUE(Has(mail, "A filetype=\"png\" 21")) << testing::PrintToString(mail);
  EXPECT_TRUE(fs::is_empty(Install() / "service/Temp"));
}

TEST_F(WebTest, RemoteImagesNoPositionAndFailures) {
  Catcher host;
  Position("127.0.0.1:" + std::to_string(host.Port()));
  EXPECT_TRUE(
      korv::test::OwnGroupValue(group_, "0001", "Entry0", "web,258,t," + msg_.string() + "," + png_.string() + ",1,1"));
  EXPECT_TRUE(
      korv::test::OwnGroupValue(group_, "0001", "Entry1", "web,258,t," + (Install() / "data/none.txt").string()));
  EXPECT_TRUE(korv::test::OwnGroupValue(group_, "0001", "Entry2", "taro,2"));
  Start();
  KorvMrb a = Ask(NetBlock(0, 1));
  ASSERT_EQ(a.mrb_rcode, 0) << Log();
  ASSERT_TRUE(WaitFor([&] { return !host.Got().empty(); }));
  auto mail = Parse(host.Got()[0]);
  EXPECT_TRUE(Has(mail, "H To: #127.0.0.1:" + std::to_string(host.Port()))) << testing::PrintToString(mail);
  EXPECT_TRUE(Has(mail, "H _%Korvane_WEBCONSOLE_RmtFileAttach: " + png_.string()));
  EXPECT_TRUE(Has(mail, "B line three"));

  EXPECT_EQ(Ask(NetBlock(1, 2)).mrb_result, 220);
  EXPECT_EQ(Ask(NetBlock(2, 3)).mrb_result, 213);
  // No web console host listening: the sender fails.
  Position("127.0.0.1:1");
  a = Ask(NetBlock(0, 4));
  EXPECT_EQ(a.mrb_rcode, -1);
  EXPECT_EQ(a.mrb_result, 209);
  EXPECT_EQ(a.mrb_detail, 1);
  // No position: the item fails for want of it, nothing is sent.
  Position("");
  a = Ask(NetBlock(0, 5));
  EXPECT_EQ(a.mrb_rcode, -1);
  EXPECT_EQ(a.mrb_result, KORV_MRB_RES_WEB_NOT_SET);
  EXPECT_EQ(host.Got().size(), 1u);
}

}  // namespace
}  // namespace ldtest
