// wcwebcheck run as the agent service runs it, on installations made by
// korvinit create; the stored addresses followed into the notice mail that
// the real notification service writes for the web console.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/test/mailpeers.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/webconsole.h"
#include "service_road.h"

namespace {

namespace fs = std::filesystem;
using korv::test::WebRun;

constexpr const char* kKey = "\\Setting\\WebSvrPosition";
constexpr const char* kDone = "Webサーバとの接続確認が完了しました";
constexpr const char* kFailed = "Webサーバとの接続確認が失敗しました";

std::string Request(const std::vector<std::string>& body, const std::string& code = "ConnectCheck") {
  return korv::test::WebRequestText({"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org",
                                     "To: korvane@example.org", "_%Korvane_WEBCONSOLE_REQUEST: " + code,
                                     "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_9",
                                     "_%Korvane_WEBCONSOLE_RECEIVE: r9.txt"},
                                    body);
}

// Each value as stored, bytes and all; "<none>" when absent.
std::vector<std::string> Positions() {
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + kKey, k) != korv::reg::Status::Ok) return {"<no key>"};
  std::vector<std::string> out;
  for (const char* name : {"WebSvrPosition", "OwnWebPosition"}) {
    korv::reg::Value v;
    if (k->Query(name, v) != korv::reg::Status::Ok) {
      out.push_back("<none>");
      continue;
    }
    out.push_back(std::string(v.data.begin(), v.data.end()));
  }
  return out;
}
std::string Z(const std::string& s) { return s + std::string(1, '\0'); }

class Wcwebcheck : public korv::test::ServiceRoad {
 protected:
  WebRun Run(const std::vector<std::string>& body, const std::string& code = "ConnectCheck") {
    return korv::test::RunWebProgram(Install(), "wcwebcheck", Request(body, code));
  }
};

TEST_F(Wcwebcheck, AddressesStoredAsReceivedOrRefused) {
  korv::reg::Key::DeleteTree(std::string(korv::reg::kProductRoot) + kKey);
  struct Row {
    std::vector<std::string> body;
    int exit;
    std::vector<std::string> stored;
    const char* line;
  };
  const std::string base1 = "console@example.org", base2 = "korvane@example.com";
  const std::string long257 = std::string(245, 'a') + "@example.org";  // 257 bytes
  const Row rows[] = {
      // A missing key is created by the first check.
      {{"WebAddr=" + base1, "ToAddr=" + base2}, 0, {Z(base1), Z(base2)}, kDone},
      {{"WebAddr=   ", "ToAddr=x@y.z"}, 255, {Z(base1), Z(base2)}, "パラメタが指定されていません"},
      {{"WebAddr=a@b.c"}, 255, {Z(base1), Z(base2)}, "パラメタが指定されていません"},
      {{"WebAddr=Web <web@example.org>", "ToAddr= station#10.0.0.5"}, 0,
       {Z("Web <web@example.org>"), Z(" station#10.0.0.5")}, kDone},
      {{"WebAddr=KORVWEBINF*0311112222", "ToAddr=監視 <own@example.org>"}, 0,
       {Z("KORVWEBINF*0311112222"), Z("監視 <own@example.org>")}, kDone},
      // What would change the notice mail's header or is no address at all.
      {{"WebAddr=a@b.c\x01x", "ToAddr=x@y.z"}, 255, {}, "パラメタが誤っています。パラメタ[WebAddr]"},
      {{"WebAddr=a@b.c", "ToAddr=x@y.z, Bcc: z@evil.example"}, 255, {}, "パラメタが誤っています。パラメタ[ToAddr]"},
      {{"WebAddr=just text", "ToAddr=x@y.z"}, 255, {}, "パラメタが誤っています。パラメタ[WebAddr]"},
      {{"WebAddr=" + long257, "ToAddr=x@y.z"}, 255, {}, "パラメタが誤っています。パラメタ[WebAddr]"},
      {{"WebAddr=" + long257.substr(1), "ToAddr=x@y.z"}, 0, {Z(long257.substr(1)), Z("x@y.z")}, kDone},
  };
  std::vector<std::string> last;
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.body));
    WebRun run = Run(r.body);
    EXPECT_EQ(run.exitCode, r.exit);
    EXPECT_TRUE(run.Logged(r.line)) << ::testing::PrintToString(run.logLines);
    EXPECT_EQ(run.logLines.back(), r.exit == 0 ? kDone : kFailed);
    EXPECT_FALSE(fs::exists(run.requestPath));
    // A refused address is answered with why; the test's OutBox is emptied again.
    if (r.exit != 0) {
      EXPECT_TRUE(run.RefusedWithReply(r.line)) << run.ReplyBody();
      for (const fs::path& reply : run.replies) fs::remove(reply);
    }
    EXPECT_TRUE(fs::is_empty(korv::test::WebOutBox(Install())));
    const std::vector<std::string> want = r.stored.empty() ? last : r.stored;
    EXPECT_EQ(Positions(), want);
    last = Positions();
  }
  // The code is not looked at.
  WebRun other = Run({"WebAddr=a@b.example", "ToAddr=c@d.example"}, "connectcheck");
  EXPECT_EQ(other.exitCode, 0);
  EXPECT_EQ(Positions(), (std::vector<std::string>{Z("a@b.example"), Z("c@d.example")}));
}

// The notification service's notice mail to the web console carries the
// stored addresses as its To: and From: lines: sent by the agent service
// that the notification service starts, received by aiosmtpd.
TEST_F(Wcwebcheck, NoticeMailOfTheServiceUsesTheStoredAddresses) {
  auto sink = korv::test::SmtpSink::Start(Install() / "sink");
  ASSERT_TRUE(sink);
  ASSERT_TRUE(korv::test::UseMailSink(Install(), sink->Port()));
  ASSERT_TRUE(korv::test::MailSentAs(Install(), "korvane@example.com"));
  ASSERT_TRUE(korv::test::ServiceCopyOf(Install(), "lib/Network/network.dat"));
  WebRun run = Run({"WebAddr=Web <web@example.org>", "ToAddr=korvane@example.com"});
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  Start();
  auto mails = sink->Messages(1, 60000);
  if (mails.empty()) {
    for (const char* f : {"agent.log", "agentdbg.log", "smtpsend.log", "SMTP_POP3.log"})
      std::cerr << f << ":\n" << korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log" / f)).substr(0, 3000);
  }
  ASSERT_EQ(mails.size(), 1u);
  const std::string m = korv::test::ReadFileBytes(mails[0]);
  EXPECT_NE(m.find("NoticeCount=0"), std::string::npos) << m;
  EXPECT_NE(m.find("\r\nTo: Web <web@example.org>\r\n"), std::string::npos) << m;
  EXPECT_NE(m.find("From: korvane@example.com\r\n"), std::string::npos) << m;
  const std::string env = korv::test::ReadFileBytes(fs::path(mails[0]).replace_extension(".env"));
  EXPECT_NE(env.find("web@example.org"), std::string::npos) << env;
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
