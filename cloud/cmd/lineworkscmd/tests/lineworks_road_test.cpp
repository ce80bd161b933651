// lineworkscmd against the HTTPS stub of the tests, in a private network and
// mount namespace where the service host names resolve to 127.0.0.1 and the
// system CA bundle holds the test CA (the product has no trust setting).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "korv/test/fakeclock.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

const char* const kConsumer = "consumer-secret-XYZ";

class LineWorksRoad : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network and mount namespace";
    d_ = inst_->Base() / "lw";
    fs::create_directories(d_ / "V3" / "bin");
    fs::create_directories(d_ / "V3" / "etc");
    fs::create_directories(d_ / "out");
    fs::copy_file(korv::test::BuiltProgram("lineworkscmd"), d_ / "V3" / "bin" / "lineworkscmd");
    ASSERT_TRUE(ca_.Create(d_ / "ca"));
    ASSERT_TRUE(ca_.Issue("svc", "DNS:auth.worksmobile.com,DNS:apis.worksmobile.com", &cert_, &key_));
    const std::string k = (d_ / "bot.pem").string();
    ASSERT_EQ(std::system(("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + k +
                           " 2>/dev/null && openssl pkey -in " + k + " -pubout -out " + (d_ / "bot.pub").string())
                              .c_str()),
              0);
    fs::permissions(k, fs::perms(0600));
    std::string enc;
    ASSERT_EQ(korv::strcipher::Encode(kConsumer, enc), 0);
    Conf("lineworkscmd.conf", "api1", enc, "");
    Conf("tokerr.conf", "tokerr", enc, "");
    Conf("timeout.conf", "api1", enc, "[Http]\nRequestTimeout=5\n");
    ASSERT_TRUE(otherCa_.Create(d_ / "otherca"));
    ASSERT_TRUE(otherCa_.Issue("other", "DNS:otherca.test", &otherCert_, &otherKey_));
    Conf("otherca.conf", "api1", enc,
         "[URL]\nSendMessageURL=https://otherca.test:8443/r/{API_ID}/message/v1/bot/{BOTNO}/message/push\n");
    Conf("wronghost.conf", "api1", enc,
         "[URL]\nSendMessageURL=https://wronghost.test/r/{API_ID}/message/v1/bot/{BOTNO}/message/push\n");
  }
  void Conf(const std::string& name, const std::string& api, const std::string& enc, const std::string& extra) {
    WriteFileBytes(d_ / "V3" / "etc" / name, "[General]\nLogSizeLimit=100\n[Http]\nRequestTimeout=0\n[Auth]\nApiID=" +
                                                 api + "\nServerConsumerKey=" + enc +
                                                 "\nServerListID=sl1\nServerListAuthKey=" + (d_ / "bot.pem").string() +
                                                 "\n" + extra);
  }
  std::string Out(const std::string& name, const char* ext) { return ReadFileBytes(d_ / "out" / (name + ext)); }
  int Rc(const std::string& name) { return std::stoi(Out(name, ".rc")); }
  std::string PubLog() { return ReadFileBytes(Install() / "log" / "lineworkscmd.log"); }
  std::string DbgLog() { return ReadFileBytes(Install() / "log" / "lineworkscmddbg.log"); }

  fs::path d_, cert_, key_, otherCert_, otherKey_;
  korv::test::TestCa ca_, otherCa_;
};

}  // namespace

TEST_F(LineWorksRoad, RepliesExitCodesLogsAndSecrets) {
  const std::string bin = (d_ / "V3" / "bin" / "lineworkscmd").string();
  const std::string etc = (d_ / "V3" / "etc").string();
  std::string cases =
      "run ok member post -account u@x -bot 1 -i ID7 -- hello {ID}\n"
      "run r400 room post -roomID r9 -bot 2 -- x\n"
      "run r502 room post -roomID r9 -bot 3 -- x\n"
      "run r500 member post -account u@x -bot 4 -- x\n"
      "run tok member post -account u@x -bot 1 -profile " + etc + "/tokerr.conf -- x\n"
      "run host member post -account u@x -bot 1 -profile " + etc + "/wronghost.conf -- x\n"
      "run otherca member post -account u@x -bot 1 -profile " + etc + "/otherca.conf -- x\n"
      "run timeout member post -account u@x -bot 5 -profile " + etc + "/timeout.conf -- x\n"
      "run create room create -name Ops -bot 1 -accounts a,b\n"
      "run byname room post -room Ops -bot 1 -- hi\n"
      "run noname room post -room Nope -bot 1 -- hi\n"
      "printf '\\345\\215\\261 \\351\\232\\234\\n' | nkf -s > $D/sjis.txt\n"
      "run sjis member post -account sj@x -bot 1 -file $D/sjis.txt\n"
      // A moved clock that the test certificate still covers.
      "FT=$(env TZ=UTC date -d '+1 hour' '+%Y-%m-%d %H:%M:00')\n"
      "FC=\"LD_PRELOAD=" + std::string(korv::test::FakeClockLibrary()) + " FAKETIME_NO_CACHE=1\"\n"
      "env TZ=UTC $FC FAKETIME=\"@$FT\" date '+at %Y/%m/%d %H:%M' > $O/ft.expected\n"
      "env TZ=UTC $FC FAKETIME=\"@$FT\" \"$BIN\" member post -account ft@x -bot 1 -- 'at {%y/%m/%d %H:%M}'"
      " > $O/ft.out 2> $O/ft.err; echo $? > $O/ft.rc\n"
      "mkdir -p $D/px; chmod 777 $D/px\n"
      "printf 'Port 8888\\nListen 127.0.0.1\\nUser nobody\\nGroup nogroup\\nTimeout 30\\nLogLevel Connect\\n"
      "ConnectPort 443\\nAllow 127.0.0.1\\n' > $D/px/tinyproxy.conf\n"
      "tinyproxy -d -c $D/px/tinyproxy.conf > $D/px/out.log 2>&1 &\nT=$!\nsleep 1\n"
      "env https_proxy=http://127.0.0.1:8888 \"$BIN\" member post -account px@x -bot 1 -- via proxy"
      " > $O/px.out 2> $O/px.err; echo $? > $O/px.rc\nkill $T\n"
      "env https_proxy=http://127.0.0.1:1 \"$BIN\" member post -account px@x -bot 1 -- no proxy"
      " > $O/nopx.out 2> $O/nopx.err; echo $? > $O/nopx.rc\n"
      "\"$BIN\" room create -name A1 -bot 1 -accounts a > $O/c1.out 2> $O/c1.err &\nP1=$!\n"
      "\"$BIN\" room create -name B2 -bot 1 -accounts b > $O/c2.out 2> $O/c2.err &\nP2=$!\n"
      "wait $P1 $P2\n"
      "\"$BIN\" member post -account u@x -bot 5 -- stalled > $O/stall.out 2> $O/stall.err &\n"
      "P=$!; sleep 1.5; tr '\\0' ' ' < /proc/$P/cmdline > $O/stall.cmdline; kill -INT $P; wait $P; echo $? > $O/stall.rc\n"
      "sleep 5 | \"$BIN\" member post -account u@x -bot 1 > $O/stdin.out 2> $O/stdin.err &\n"
      "P=$!; sleep 1; kill -INT $P; wait $P; echo $? > $O/stdin.rc\n";
  WriteFileBytes(d_ / "run.sh",
                 "set -u\nD=$1; BIN=$2; O=$D/out\n"
                 "ip link set lo up\n"
                 "echo '127.0.0.1 auth.worksmobile.com apis.worksmobile.com wronghost.test otherca.test' > $D/hosts\n"
                 "mount --bind $D/hosts /etc/hosts\n"
                 "mount --bind " + ca_.caCert.string() + " /etc/ssl/certs/ca-certificates.crt\n"
                 "python3 " KORV_STUB " lineworks $D/stub 443 " + cert_.string() + " " + key_.string() + " $D/bot.pub " +
                     kConsumer + " > $D/stub.log 2>&1 &\nS=$!\n"
                 "for i in $(seq 100); do [ -e $D/stub/ready ] && break; sleep 0.1; done\n"
                 "mkdir -p $D/stub2; python3 " KORV_STUB " lineworks $D/stub2 8443 " + otherCert_.string() + " " +
                     otherKey_.string() + " $D/bot.pub " + kConsumer + " >> $D/stub.log 2>&1 &\nS2=$!\n"
                 "for i in $(seq 100); do [ -e $D/stub2/ready ] && break; sleep 0.1; done\n"
                 "run() { n=$1; shift; \"$BIN\" \"$@\" > $O/$n.out 2> $O/$n.err < /dev/null; echo $? > $O/$n.rc; }\n" +
                     cases + "kill $S $S2\n");
  fs::create_directories(d_ / "stub");
  const std::string cmd = "timeout 120 unshare -n -m --propagation private sh " + (d_ / "run.sh").string() + " " +
                          d_.string() + " " + bin;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadFileBytes(d_ / "stub.log");

  const std::string pub = PubLog();
  struct Case { const char* name; int rc; const char* pubLine; const char* err; };
  const Case cases2[] = {
      {"ok", 0, "|4005-I o,ID7,メンバー,投稿,u@x,,\n", ""},
      {"r400", 1, "|4007-E x,,トークルーム,投稿,r9,bad request,\n", "Command error: bad request"},
      {"r502", 2, "|4006-E x,,トークルーム,投稿,r9,通信エラー,502 Bad Gateway\n", "Command error: 502 Bad Gateway"},
      {"r500", 2, "|4006-E x,,メンバー,投稿,u@x,通信エラー,500 Internal Server Error\n", "Command error: 500 Internal Server Error"},
      {"tok", 1, "|4007-E x,,メンバー,投稿,u@x,invalid: detail: expired,\n", "Command error: invalid: detail: expired"},
      {"byname", 0, "|4005-I o,,トークルーム,投稿,Ops,,\n", ""},
      {"noname", 1, "|4007-E x,,トークルーム,投稿,Nope,unexpected error,\n", "Command error: unexpected error"},
  };
  for (const Case& c : cases2) {
    EXPECT_EQ(Rc(c.name), c.rc) << c.name << ": " << Out(c.name, ".err");
    EXPECT_NE(pub.find(c.pubLine), std::string::npos) << c.name << "\n" << pub;
    EXPECT_EQ(Out(c.name, ".err"), c.err) << c.name;
  }
  // A Shift-JIS message file made by nkf, and date variables under a moved clock.
  EXPECT_EQ(Rc("sjis"), 0) << Out("sjis", ".err");
  EXPECT_EQ(Rc("ft"), 0) << Out("ft", ".err");
  // Through a real CONNECT proxy, which sees no secret.
  EXPECT_EQ(Rc("px"), 0) << Out("px", ".err");
  EXPECT_EQ(Rc("nopx"), 2) << Out("nopx", ".err");  // the proxy is really used
  const std::string proxyLog = ReadFileBytes(d_ / "px" / "out.log");  // -d: the log goes to stdout
  EXPECT_NE(proxyLog.find("auth.worksmobile.com:443"), std::string::npos) << proxyLog;
  EXPECT_NE(proxyLog.find("apis.worksmobile.com:443"), std::string::npos) << proxyLog;
  EXPECT_EQ(proxyLog.find(kConsumer), std::string::npos);
  EXPECT_EQ(proxyLog.find("srv-token-1"), std::string::npos);

  // Another host's certificate: a communication failure, nothing delivered.
  EXPECT_EQ(Rc("host"), 2);
  EXPECT_NE(Out("host", ".err").find("Command error: "), std::string::npos);
  // A stalling server under the configured time limit.
  EXPECT_EQ(Rc("timeout"), 2);
  EXPECT_NE(Out("timeout", ".err").find("Command error: Post \"https://apis.worksmobile.com/r/api1/message/v1/bot/5/message/push\": "),
            std::string::npos) << Out("timeout", ".err");

  // A certificate from another CA: the same, and the other server gets nothing.
  EXPECT_EQ(Rc("otherca"), 2);
  EXPECT_NE(Out("otherca", ".err").find("certificate"), std::string::npos) << Out("otherca", ".err");
  EXPECT_EQ(ReadFileBytes(d_ / "stub2" / "lineworks.log"), "");
  EXPECT_TRUE(fs::exists(d_ / "stub2" / "ready"));
  const std::string stubLog = ReadFileBytes(d_ / "stub" / "lineworks.log");
  EXPECT_EQ(stubLog.find("wronghost"), std::string::npos);
  EXPECT_NE(stubLog.find("{\"accountId\":\"u@x\",\"content\":{\"text\":\"hello ID7\",\"type\":\"text\"}}"), std::string::npos)
      << stubLog;
  EXPECT_NE(stubLog.find("{\"accountId\":\"sj@x\",\"content\":{\"text\":\"危 障\\n\",\"type\":\"text\"}}"),
            std::string::npos) << stubLog;
  std::string ft = Out("ft", ".expected");
  ft.pop_back();
  EXPECT_NE(stubLog.find("\"text\":\"" + ft + "\""), std::string::npos) << ft << "\n" << stubLog;
  EXPECT_NE(stubLog.find("{\"accountId\":\"px@x\",\"content\":{\"text\":\"via proxy\""), std::string::npos);
  EXPECT_EQ(ReadFileBytes(d_ / "stub" / "bad.log"), "");

  // Room creation and two concurrent creations keep every room.
  EXPECT_EQ(Rc("create"), 0);
  EXPECT_TRUE(std::regex_search(pub, std::regex(R"(\|4002-I o,,トークルーム,作成,Ops,R\d+,\n)"))) << pub;
  const std::string rooms = ReadFileBytes(d_ / "V3" / "etc" / "room.conf");
  EXPECT_TRUE(std::regex_match(rooms, std::regex("\\[Room\\]\r\nA1=R\\d+\r\nB2=R\\d+\r\nOps=R\\d+\r\n"))) << rooms;
  EXPECT_NE(stubLog.find("{\"accountIds\":[\"a\",\"b\"],\"title\":\"Ops\"}"), std::string::npos);

  // Interrupts: during a stalled exchange, and during the wait for stdin.
  EXPECT_EQ(Rc("stall"), 2);
  EXPECT_EQ(Rc("stdin"), 1) << Out("stdin", ".err");
  EXPECT_EQ(Out("stdin", ".err"), "Command error: unexpected error");
  const std::string dbg = DbgLog();
  EXPECT_NE(dbg.find("|SIGNAL RECEIVED: interrupt(2)\n"), std::string::npos);
  EXPECT_NE(dbg.find("context canceled"), std::string::npos);

  // The consumer key and the key path are in no log, output or command line.
  std::string everything = pub + dbg + Out("stall", ".cmdline");
  for (const auto& e : fs::directory_iterator(d_ / "out")) everything += ReadFileBytes(e.path());
  EXPECT_EQ(everything.find(kConsumer), std::string::npos);
  EXPECT_EQ(everything.find("bot.pem"), std::string::npos);
  EXPECT_NE(Out("stall", ".cmdline").find("member post"), std::string::npos);
}
