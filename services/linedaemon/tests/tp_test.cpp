// Call-in on a TP1000 device: the caller list (exact numbers only), the
// caller's password and the administrator, the pending list, requests
// during a ring, on a serial line and over TCP (port 50000 in a private
// network namespace).
#include <net/if.h>
#include "korvrecords/textfield.h"
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "korv/sysroot.h"
#include "msglib.h"
#include "korv/test/nondefault.h"
#include "korv/test/tpsim.h"
#include "modem_fixture.h"
#include "tp_fixture.h"

namespace ldtest {
namespace {

class TpLineTest : public LineDaemonTest {
 protected:
  void SetUp() override {
    LineDaemonTest::SetUp();
    if (HasFatalFailure()) return;
    WriteTpInstallation(Install());
  }
  void TearDown() override {
    sim_.Stop();
    LineDaemonTest::TearDown();
  }

  static void Port(const std::string& section, int modemType, int connectType) {
    TpPort(section, modemType, connectType);
  }
  void StartSerial(const std::string& transcript) {
    Port("4", 2, 0);
    ASSERT_TRUE(korv::test::SerialPortAt(4, (inst_->Base() / "tp" / "tty").string()));
    ASSERT_TRUE(sim_.Start(inst_->Base() / "tp", transcript));
    Start("COM4", 1);
  }

  // A pending notification of net 0001 in the stack store; its number.
  int Pending(int* entryId) {
    const int n = KORAllocNotifyNumber();
    KorNotifyDateTime t{2026, 12, 0, 17, 9, 30, 0};
    KorNetGroup net{};
    std::snprintf(net.NetId, sizeof net.NetId, "0001");
    std::snprintf(net.GroupId, sizeof net.GroupId, "001");
    *entryId = 0;
    EXPECT_NE(KORSaveNotifyCoreInfo(n, entryId, &t, 0, 0, 0, 0, 0, 1, 0, 0, 0, &net, 0, 3), 0);
    return n;
  }
  // Answers a list request as the service does: the list file and the count.
  void AnswerList(KorvMrb m, int n, int entryId) {
    fs::create_directories(Install() / "service/Temp");
    if (n > 0) {
      korv::profile::WriteString((Install() / "service/Temp/Report1.ini").string(), std::to_string(n),
                                 "NstkEntryID", std::to_string(entryId));
    }
    m.mrb_rcode = n > 0 ? 1 : 0;
    m.mrb_nstkrealcnt = n > 0 ? 1 : 0;
    ASSERT_TRUE(Write(m));
  }
  bool ReadType(int type, KorvMrb& out, long ms = 60000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      KorvMrb m{};
      if (!Read(m, 1000)) continue;
      seen_.push_back(m.mrb_type);
      if (m.mrb_type == type) {
        out = m;
        return true;
      }
    }
    return false;
  }
  std::string Caller(const KorvMrb& m) const {
    return korv::records::FieldText(m.mrb_text.callin.caller);
  }
  std::string Reason(const KorvMrb& m) const {
    return korv::records::FieldText(m.mrb_text.callin.reason);
  }

  // The admitted caller's dialogue to its end: password, list, message,
  // confirmation, end report.
  void AdmittedDialogue(int n, int entryId) {
    KorvMrb m{};
    ASSERT_TRUE(ReadType(KORV_MRB_PASSWORD_NOTICE, m)) << Log();
    EXPECT_EQ(MrbText(m), "taro");
    ASSERT_TRUE(ReadType(KORV_MRB_STACKREQ, m)) << Log();
    EXPECT_EQ(m.mrb_flushmode, 1);
    EXPECT_EQ(korv::records::FieldText(m.mrb_flushsect), "1234");
    EXPECT_EQ(m.mrb_outcall, 2);
    AnswerList(m, n, entryId);
    ASSERT_TRUE(ReadType(KORV_MRB_CONFIRM, m)) << Log();
    EXPECT_EQ(m.mrb_nstkid, n);
    EXPECT_EQ(m.mrb_outcall, 2);
    EXPECT_EQ(MrbText(m), "taro");
    ASSERT_TRUE(ReadType(KORV_MRB_SCRIPTEND, m, 90000)) << Log();
    EXPECT_EQ(m.mrb_result, 0);
    EXPECT_EQ(m.mrb_outcall, 2);
    EXPECT_TRUE(Echo(m));
    EXPECT_TRUE(sim_.LogHas("< " + std::string(KorvMsgText(6011))));
    // The message was spoken with its variables and the word table applied.
    EXPECT_NE(sim_.Log().find("taroさん、サーバーが停止しました。"), std::string::npos) << sim_.Log();
  }

  korv::test::TpSim sim_;
  std::vector<int> seen_;
};

// A listed caller is admitted (type 38), keys the password, hears the
// pending notification and confirms it.
TEST_F(TpLineTest, ListedCallerConfirmsPendingNotification) {
  ASSERT_TRUE(korv::usnt::Store("1234", {"taro", 1}));
  int entryId = 0;
  const int n = Pending(&entryId);
  EXPECT_TRUE(korv::test::RecordsOn("Callin"));
  StartSerial("keys 1234 1\n");
  sim_.Control("ring N03-1111-2222");
  KorvMrb m{};
  ASSERT_TRUE(ReadType(KORV_MRB_RING, m)) << Log();
  ASSERT_TRUE(ReadType(KORV_MRB_CALLIN, m)) << Log();
  EXPECT_EQ(m.mrb_rcode, 0);
  EXPECT_EQ(Caller(m), "0311112222");
  EXPECT_EQ(Reason(m), "taro");
  AdmittedDialogue(n, entryId);
  EXPECT_TRUE(sim_.LogHas("< " + std::string(KorvMsgText(6005))));
  // The password went to the device's input only, never to a log.
  EXPECT_FALSE(HoldsNumber(Log(), "1234"));
  // The call-in record of the statistics.
  std::string records;
  for (const auto& e : fs::recursive_directory_iterator(Install() / "Record"))
    if (e.is_regular_file()) records += e.path().string() + ":" + ReadFileBytes(e.path());
  EXPECT_NE(korv::codec::TextFromCp932(records).find("0311110000,0311112222,\"taro\",着信を受け付けました。"),
            std::string::npos)
      << korv::codec::TextFromCp932(records);
}

struct CallerCase {
  const char* name;
  const char* ring;
  int rcode;           // type 38
  const char* caller;  // its number text
  const char* reason;
};

void PrintTo(const CallerCase& c, std::ostream* os) { *os << c.name; }

class CallerTest : public TpLineTest, public ::testing::WithParamInterface<CallerCase> {};

// Only an exact listed number is admitted: a longer number that ends in a
// listed one, a withheld number and a public telephone are refused.
TEST_P(CallerTest, AdmissionTable) {
  const CallerCase& c = GetParam();
  StartSerial("keys 1234\n");
  sim_.Control(std::string("ring ") + c.ring);
  KorvMrb m{};
  ASSERT_TRUE(ReadType(KORV_MRB_CALLIN, m)) << Log();
  EXPECT_EQ(m.mrb_rcode, c.rcode);
  EXPECT_EQ(Caller(m), c.caller);
  EXPECT_EQ(Reason(m), c.reason);
  EXPECT_TRUE(sim_.LogHas("< " + std::string(KorvMsgText(c.rcode == 0 ? 6005 : 6006))));
}

INSTANTIATE_TEST_SUITE_P(
    Tp, CallerTest,
    ::testing::Values(CallerCase{"Listed", "N0311112222", 0, "0311112222", "taro"},
                      CallerCase{"LongerNumberSameEnding", "N810311112222", 1, "810311112222", ""},
                      CallerCase{"UnlistedNumber", "N0399998888", 1, "0399998888", ""},
                      CallerCase{"Withheld", "MP", 1, "", "MP"},
                      CallerCase{"PublicTelephone", "HC", 1, "", "HC"},
                      CallerCase{"RewrittenNumber", "20000312345678", 1, "0312345678", ""}),
    [](const ::testing::TestParamInfo<CallerCase>& i) { return std::string(i.param.name); });

// A request that arrives while a ring is in progress is answered once,
// refused, and the dialogue goes on.
TEST_F(TpLineTest, RequestDuringRingIsAnsweredOnce) {
  ASSERT_TRUE(korv::usnt::Store("1234", {"taro", 1}));
  StartSerial("keys 1234 1\n");
  sim_.Control("ring N0311112222");
  KorvMrb m{};
  ASSERT_TRUE(ReadType(KORV_MRB_RING, m)) << Log();
  KorvMrb req = ModemLineTest::NetCall(55);
  ASSERT_TRUE(Write(req));
  ASSERT_TRUE(ReadType(KORV_MRB_TEL, m)) << Log();
  EXPECT_EQ(m.mrb_rcode, -1);
  EXPECT_EQ(m.mrb_dialerr, 1);
  EXPECT_EQ(m.mrb_nstkid, 55);
  EXPECT_TRUE(Echo(m));
  ASSERT_TRUE(ReadType(KORV_MRB_STACKREQ, m)) << Log();
  AnswerList(m, 0, 0);
  ASSERT_TRUE(ReadType(KORV_MRB_SCRIPTEND, m, 90000)) << Log();
  EXPECT_TRUE(Echo(m));
  EXPECT_EQ(std::count(seen_.begin(), seen_.end(), KORV_MRB_TEL), 1);
}

// The administrator password gives the whole list.
TEST_F(TpLineTest, AdministratorPasswordGivesTheWholeList) {
  ASSERT_TRUE(korv::test::UseAdministrator("admin"));
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "CertifyNumberID", "0"));
  StartSerial("keys 2580\n");
  sim_.Control("ring N0311112222");
  KorvMrb m{};
  ASSERT_TRUE(ReadType(KORV_MRB_STACKREQ, m)) << Log();
  EXPECT_EQ(m.mrb_flushmode, 2);
  AnswerList(m, 0, 0);
  ASSERT_TRUE(ReadType(KORV_MRB_SCRIPTEND, m, 90000)) << Log();
  EXPECT_TRUE(Echo(m));
}

// Without an administrator nobody is one: the same digits are a wrong
// password, and the call ends without a list.
TEST_F(TpLineTest, NoAdministratorWithoutAdministratorPassword) {
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "CertifyNumberID", "0"));
  StartSerial("keys 2580\n");
  sim_.Control("ring N0311112222");
  KorvMrb m{};
  ASSERT_TRUE(ReadType(KORV_MRB_SCRIPTEND, m, 90000)) << Log();
  EXPECT_EQ(m.mrb_result, 112);
  EXPECT_TRUE(Echo(m));
  EXPECT_EQ(std::count(seen_.begin(), seen_.end(), KORV_MRB_STACKREQ), 0);
}

// With the password check off an unlisted caller gets an empty list, never
// the administrator's.
TEST_F(TpLineTest, UnlistedCallerWithoutPasswordCheckGetsNoList) {
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "CertifyPassword", "0"));
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "CertifyPassword_NoNumberID", "0"));
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "CertifyNumberID", "0"));
  StartSerial("");
  sim_.Control("ring N0399998888");
  KorvMrb m{};
  ASSERT_TRUE(ReadType(KORV_MRB_CALLIN, m)) << Log();
  EXPECT_EQ(m.mrb_rcode, 0);  // caller-ID checks off: admitted
  ASSERT_TRUE(ReadType(KORV_MRB_SCRIPTEND, m, 90000)) << Log();
  EXPECT_TRUE(Echo(m));
  EXPECT_EQ(std::count(seen_.begin(), seen_.end(), KORV_MRB_STACKREQ), 0);
}

// The device reached over TCP, port 50000, in a network namespace of its own.
class TpTcpTest : public TpLineTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << errno;
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
    ASSERT_EQ(::ioctl(s, SIOCGIFFLAGS, &ifr), 0);
    ifr.ifr_flags |= IFF_UP;
    ASSERT_EQ(::ioctl(s, SIOCSIFFLAGS, &ifr), 0);
    ::close(s);
    TpLineTest::SetUp();
  }
};

TEST_F(TpTcpTest, CallInOverTcp) {
  ASSERT_TRUE(korv::usnt::Store("1234", {"taro", 1}));
  int entryId = 0;
  const int n = Pending(&entryId);
  Port("IP4_127.0.0.1", 4, 1);
  ASSERT_TRUE(sim_.Start(inst_->Base() / "tp", "keys 1234 1\n", 50000));
  Start("IP4_127.0.0.1", 1);
  EXPECT_TRUE(sim_.LogHas("! connected"));
  sim_.Control("ring N0311112222");
  KorvMrb m{};
  ASSERT_TRUE(ReadType(KORV_MRB_CALLIN, m)) << Log();
  EXPECT_EQ(m.mrb_rcode, 0);
  AdmittedDialogue(n, entryId);
}

// A TCP device that goes away is opened again and initialised.
TEST_F(TpTcpTest, LostTcpDeviceIsConnectedAgain) {
  Port("IP4_127.0.0.1", 4, 1);
  ASSERT_TRUE(sim_.Start(inst_->Base() / "tp", "", 50000));
  Start("IP4_127.0.0.1", 1);
  sim_.Control("drop");
  ASSERT_TRUE(sim_.LogHas("! drop"));
  EXPECT_TRUE(WaitFor([&] {
    const std::string log = sim_.Log();
    const size_t drop = log.find("! drop");
    return log.find("> GOOD1", drop) != std::string::npos;
  }, std::chrono::seconds(60))) << sim_.Log() << Log();
  // Down while it was gone, active again once it answers.
  EXPECT_TRUE(LogHas("Modem Status.[Down] Code=[2]"));
  const std::string status = (Install() / "service/DevMon_ModemInfo.dat").string();
  EXPECT_TRUE(WaitFor([&] { return korv::profile::ReadString(status, "IP4_127.0.0.1", "Status", "") == "0"; }));
}

}  // namespace
}  // namespace ldtest
