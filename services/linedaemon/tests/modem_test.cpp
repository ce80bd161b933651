// A voice modem line with the modem simulator: set-up, call-out with the
// voice dialogue, retries, failures, call-in, start voice and the line's
// status file.
#include <csignal>
#include "korvrecords/textfield.h"
#include <regex>

#include "korv/test/nondefault.h"
#include "modem_fixture.h"
#include "pager_settings.h"

namespace ldtest {
namespace {

class ModemTest : public ModemLineTest {};

// The dialogue of a call-out: dial, greeting, password, message, the
// confirming digit (type 4), then the end report (type 10).
TEST_F(ModemTest, CallOutPasswordAndConfirmingDigit) {
  StartLine("dial VCON\nkeys 1234 1\n");
  ASSERT_TRUE(Write(NetCall(77)));
  KorvMrb m{};
  ASSERT_TRUE(ReadType(KORV_MRB_CONFIRM, m)) << Log();
  EXPECT_EQ(m.mrb_nstkid, 77);
  EXPECT_EQ(m.mrb_outcall, 1);
  EXPECT_EQ(MrbText(m), "taro");
  ASSERT_TRUE(ReadType(KORV_MRB_SCRIPTEND, m)) << Log();
  EXPECT_EQ(m.mrb_rcode, 0);
  EXPECT_EQ(m.mrb_result, 0);
  EXPECT_EQ(m.mrb_outcall, 1);
  EXPECT_EQ(m.mrb_nstkid, 77);
  EXPECT_TRUE(Echo(m, 0));
  EXPECT_TRUE(sim_.LogHas("dial T0311112222 -> VCON"));
  EXPECT_TRUE(sim_.LogHas("keys 1234"));
  // Password digits never reach the daemon's log.
  EXPECT_FALSE(HoldsNumber(Log(), "1234"));
  EXPECT_TRUE(LogHas("Modem Status.[Use]"));
  EXPECT_TRUE(WaitFor([&] { return ModemStatus("Status") == "0"; })) << ModemStatus("Status");
  // The line is armed again for calls.
  EXPECT_TRUE(sim_.LogHas("< ATHS30=0#CLS=8#BDR=16#VTD=FF,FF,FFS0=2#VLS=0"));
}

TEST_F(ModemTest, WrongPasswordEndsWithPasswordError) {
  StartLine("keys 9999\n");
  ASSERT_TRUE(Write(NetCall(78)));
  KorvMrb m{};
  ASSERT_TRUE(ReadType(KORV_MRB_SCRIPTEND, m)) << Log();
  EXPECT_EQ(m.mrb_result, 101);
  EXPECT_EQ(m.mrb_nstkid, 78);
  EXPECT_TRUE(Echo(m));
  EXPECT_EQ(std::count(seen_.begin(), seen_.end(), KORV_MRB_CONFIRM), 0);
}

// Connected, but nobody keys anything: the input times out.
TEST_F(ModemTest, NoInputEndsWithTimeOut) {
  StartLine("keys -\n");
  ASSERT_TRUE(Write(NetCall(79)));
  KorvMrb m{};
  ASSERT_TRUE(ReadType(KORV_MRB_SCRIPTEND, m)) << Log();
  EXPECT_EQ(m.mrb_result, 101);  // a password not given is a password error
  EXPECT_TRUE(Echo(m));
}

struct DialCase {
  const char* name;
  const char* dials;    // "UP": the call-out's connected answer
  const char* keyword;  // a call value of the test's own, "name value", may be empty
  int dialsWanted;
  int result;           // -1: connected (end report), else the error reply's result
  bool pager = false;   // the pager's call-out, else the voice call-out
};

void PrintTo(const DialCase& c, std::ostream* os) { *os << c.name; }

class DialTest : public ModemLineTest, public ::testing::WithParamInterface<DialCase> {};

// Busy and DELAYED are dialled again with their own counters; the last
// result ends a dial that runs out of tries. The voice and the pager
// call-out redial by one rule; the pager's connected call keys its message
// as one more dial.
TEST_P(DialTest, RetriesAndResults) {
  const DialCase& c = GetParam();
  if (*c.keyword) {
    std::string k(c.keyword);
    ASSERT_TRUE(korv::test::PhoneCallValue(k.substr(0, k.find(' ')), k.substr(k.find(' ') + 1))) << k;
  }
  std::string dials = c.dials;
  for (size_t at; (at = dials.find("UP")) != std::string::npos;) dials.replace(at, 2, c.pager ? "OK" : "VCON");
  if (c.pager) PagerSettings(Install());
  StartLine("dial " + dials + "\nkeys 1234 1\n");
  ASSERT_TRUE(Write(c.pager ? PagerCall("0312345678", "acme", 1, "1") : NetCall(80)));
  KorvMrb m{};
  if (c.pager) {
    ASSERT_TRUE(ReadType(KORV_MRB_BELL, m, 120000)) << Log();
    EXPECT_EQ(m.mrb_rcode, c.result < 0 ? 0 : -1) << Log();
    if (c.result >= 0) EXPECT_EQ(m.mrb_result, c.result);
  } else if (c.result < 0) {
    ASSERT_TRUE(ReadType(KORV_MRB_SCRIPTEND, m, 120000)) << Log();
    EXPECT_EQ(m.mrb_result, 0);
  } else {
    ASSERT_TRUE(ReadType(KORV_MRB_TEL, m, 120000)) << Log();
    EXPECT_EQ(m.mrb_rcode, -1);
    EXPECT_EQ(m.mrb_result, c.result);
    EXPECT_EQ(m.mrb_dialerr, 0);
  }
  if (c.result >= 0) EXPECT_NE(MrbText(m).find("ATD abnormal ended."), std::string::npos);
  EXPECT_TRUE(Echo(m));
  const std::string log = sim_.Log();
  int dialled = 0;
  for (size_t at = log.find("! dial "); at != std::string::npos; at = log.find("! dial ", at + 1)) ++dialled;
  EXPECT_EQ(dialled, c.dialsWanted + (c.pager && c.result < 0 ? 1 : 0)) << log;
}

std::vector<DialCase> DialCases(bool pager) {
  std::vector<DialCase> cases = {{"BusyThenConnected", "BUSY BUSY UP", "", 3, -1},
                                 {"BusyFourTimes", "BUSY", "", 4, 7},
                                 {"DelayedFourTimes", "DELAYED", "", 4, 29},
                                 {"DelayedResetsBusyCount", "BUSY BUSY BUSY DELAYED BUSY BUSY UP", "", 7, -1},
                                 {"NoRetryWithoutDRetry", "BUSY", "DRetry 0", 1, 7},
                                 {"NoAnswer", "\"NO ANSWER\"", "", 1, 8},
                                 {"NoCarrier", "\"NO CARRIER\"", "", 1, 3}};
  for (DialCase& c : cases) c.pager = pager;
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Modem, DialTest, ::testing::ValuesIn(DialCases(false)),
                         [](const ::testing::TestParamInfo<DialCase>& i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(Pager, DialTest, ::testing::ValuesIn(DialCases(true)),
                         [](const ::testing::TestParamInfo<DialCase>& i) { return std::string(i.param.name); });

// A modem that stops answering at the end of a call is reset by force and
// reported (type 22) after ten tries; the call still gets its answer.
TEST_F(ModemTest, ForcedHangUpRecoveryReportsTheModem) {
  Keyword("modemtime", "1");
  StartLine("dial \"NO ANSWER\"\nreply ATHS30=0 none\n");
  ASSERT_TRUE(Write(NetCall(81)));
  KorvMrb m{};
  ASSERT_TRUE(ReadType(KORV_MRB_MODEM_GIVEUP, m, 120000)) << Log();
  EXPECT_EQ(m.mrb_rcode, 0);
  ASSERT_TRUE(ReadType(KORV_MRB_TEL, m, 60000)) << Log();
  EXPECT_EQ(m.mrb_result, 8);
  EXPECT_TRUE(Echo(m));
  const std::string log = sim_.Log();
  int tries = 0;
  for (size_t at = log.find("< ATHS30=0"); at != std::string::npos; at = log.find("< ATHS30=0", at + 1)) ++tries;
  EXPECT_EQ(tries, 11);  // the command, then ten forced tries
}

// The line disappears: the service is told (type 98) and the daemon ends.
TEST_F(ModemTest, LostLineIsReportedAndEndsTheDaemon) {
  StartLine();
  sim_.Control("exit");
  KorvMrb m{};
  ASSERT_TRUE(ReadType(KORV_MRB_LINE_FAILED, m, 60000)) << Log();
  EXPECT_NE(ExitCode(), -1);
  EXPECT_TRUE(WaitFor([&] { return ModemStatus("Status") == "2" && ModemStatus("ErrorCode") == "2"; }));
}

// A line that gives nothing but errors is reported once (type 35) and no
// longer watched; requests are still served.
TEST_F(ModemTest, TwelveErrorsInOneSecondMuteTheLine) {
  // Replies must come at once from here on (the port's own set-up section,
  // applied last): a byte without its line end is an error at once.
  ASSERT_TRUE(korv::test::OwnModemPortSetup(Install(), 3, {"modemtime,0"}));
  StartLine("reply AT#CLS=8S30=0 none\nreply =AT#VLS=0 none\n");
  sim_.Control("babble 400 10");
  KorvMrb m{};
  ASSERT_TRUE(ReadType(KORV_MRB_MODEM_BADRESULTS, m, 60000)) << Log();
  EXPECT_TRUE(LogHas("bel_modem_getrc error count over!!"));
  KorvMrb req = Block(50);
  ASSERT_TRUE(Write(req));
  ASSERT_TRUE(ReadType(50, m));
  EXPECT_EQ(m.mrb_result, 218);
  EXPECT_EQ(std::count(seen_.begin(), seen_.end(), KORV_MRB_MODEM_BADRESULTS), 1);
}

// Set-up: reset, the common section, the maker's section (its keyword
// applied, its voice-only line sent, the data-only line not, its marked
// command's output in the modem log), then the port's section.
TEST_F(ModemTest, SetUpFilesByMakerAndModel) {
  // A site's index: its own modem by maker and model.
  ASSERT_TRUE(korv::test::OwnModemSetupIndex(
      Install(), "[modem setup index]\nEntryCount=2\nEntry0=Vantora,VM-56,48,setmodem_vm56\n"
                 "Entry1=Other,X,122,setmodem_other\n"
                 "[setmodem_vm56]\nCONFIGCount=1\nCONFIG0=iobuffer,4\nATCount=3\nAT0=+AT#VSM=129\n"
                 "AT1=-ATS7=30\nAT2=@AT#VSM?\n"
                 "[setmodem_novoice]\nATCount=1\nAT0=AT&K3\n"
                 "[setmodem_com3]\nATCount=1\nAT0=ATS10=20\n"));
  StartModem("reply AT#VSM? 129,\"CL1\"\\nOK\n", "maker Vantora\nmodel VM-56\n");
  Start("COM3", 1);
  const std::string log = sim_.Log();
  const std::vector<std::string> order = {"< ATZ", "< ATE0V1", "< ATL2", "< ATM1", "< AT#MFR?", "< AT#MDL?",
                                          "< AT#VSM=129", "< AT#VSM?", "< ATS10=20"};
  size_t at = 0;
  for (const auto& step : order) {
    at = log.find(step, at);
    ASSERT_NE(at, std::string::npos) << step << "\n" << log;
  }
  EXPECT_EQ(log.find("< ATS7=30"), std::string::npos);
  EXPECT_TRUE(LogHas("bel_modem_getsetupfile:Find.[Vantora,VM-56,48,setmodem_vm56]"));
  const std::string modemLog = ReadFileBytes(Install() / "log" / "modem1_1.log");
  EXPECT_NE(modemLog.find("129,\"CL1\""), std::string::npos) << modemLog;
}

// The installed set-up files: a modem of the standard voice kind gets its
// section and voice; one that names a maker and model the index does not
// know runs without voice, and its start report says so.
TEST_F(ModemTest, InstalledIndexRunsTheStandardKindWithVoiceAndAnUnknownOneWithout) {
  StartModem();
  Start("COM3", 1);
  EXPECT_TRUE(LogHas("bel_modem_getsetupfile:Find.[,,48,setmodem_voice]"));
  EXPECT_TRUE(LogHas("bel_modem_setup(setmodem_voice):Normal ended."));
  EXPECT_TRUE(sim_.LogHas("< AT#CLS=?"));
  EXPECT_EQ(Log().find("set brate="), std::string::npos);
  proc_->Kill(SIGKILL);
  proc_->Wait(5000);
  KORClosePipe(pipe_);
  pipe_ = -1;
  sim_.Stop();

  ASSERT_TRUE(sim_.Start(inst_->Base() / "modem2", "maker Acme\nmodel Z1\n"));
  ASSERT_TRUE(korv::test::SerialPortAt(3, (inst_->Base() / "modem2" / "tty").string()));
  Start("COM3", 1, false);
  KorvMrb m{};
  ASSERT_TRUE(Read(m, 60000)) << Log();
  EXPECT_EQ(m.mrb_type, KORV_MRB_SETUP);
  EXPECT_EQ(m.mrb_rcode, 0);
  EXPECT_EQ(m.mrb_detail, KORV_MRB_SETUP_NOVOICE);
  EXPECT_TRUE(LogHas("bel_modem_getsetupfile:Maker=[Acme] Model=[Z1]"));
  EXPECT_TRUE(LogHas("set brate=(19200)"));
  EXPECT_TRUE(LogHas("bel_modem_setup(setmodem_novoice):Normal ended."));
  EXPECT_EQ(sim_.Log().find("< AT#CLS=?"), std::string::npos);
}

// A modem that does not answer its reset: the daemon closes its port and
// opens it again at once, twice; each open finds the port free (the close
// let go of the descriptor and its lock), and the third reset is answered.
TEST_F(ModemTest, AResetClosesAndReopensThePortAtOnce) {
  Keyword("modemtime", "1");
  Keyword("modemretry", "3");  // three resets before the daemon gives up (two by default)
  StartModem("reply =ATZ none|none|OK\n");
  Start("COM3", 1, false);
  KorvMrb m{};
  ASSERT_TRUE(Read(m, 60000)) << Log();
  EXPECT_EQ(m.mrb_type, KORV_MRB_SETUP);
  EXPECT_EQ(m.mrb_rcode, 0) << Log();
  const std::string log = Log();
  for (const char* line : {"bel_modem_init:tty re-open started.", "bel_modem_init:MODEM connect retry start. count=1.",
                           "bel_modem_init:MODEM connect retry start. count=2.", "bel_modem_init:Normal ended."})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("open(\\\\.\\COM3) error"), std::string::npos) << log;
  EXPECT_EQ(log.find("open retry."), std::string::npos) << log;
  const std::string sim = sim_.Log();
  size_t resets = 0;
  for (size_t at = sim.find("< ATZ\n"); at != std::string::npos; at = sim.find("< ATZ\n", at + 1)) ++resets;
  EXPECT_EQ(resets, 3u) << sim;
}

struct SetupFailCase {
  const char* name;
  const char* transcript;
  int exitCode;
};

void PrintTo(const SetupFailCase& c, std::ostream* os) { *os << c.name; }

class SetupFailTest : public ModemLineTest, public ::testing::WithParamInterface<SetupFailCase> {};

// A modem that cannot be set up ends the daemon with its exit code,
// reported as type 24 with that code.
TEST_P(SetupFailTest, ReportsSetupFailed) {
  Keyword("modemtime", "1");
  StartModem(GetParam().transcript);
  Start("COM3", 1, false);
  KorvMrb m{};
  ASSERT_TRUE(Read(m, 60000)) << Log();
  EXPECT_EQ(m.mrb_type, KORV_MRB_SETUP);
  EXPECT_EQ(m.mrb_rcode, GetParam().exitCode);
  EXPECT_NE(MrbText(m).find("setup failed."), std::string::npos);
  EXPECT_EQ(ExitCode(60000), GetParam().exitCode);
  EXPECT_TRUE(WaitFor([&] { return ModemStatus("Status") == "2" && ModemStatus("ErrorCode") == "1"; }));
}

INSTANTIATE_TEST_SUITE_P(
    Modem, SetupFailTest,
    ::testing::Values(SetupFailCase{"SilentModem", "reply ATZ none\nreply ATE0 none\n", 12},
                      SetupFailCase{"CommandRefused", "reply ATE0V1 CONNECT\n", 12}),
    [](const ::testing::TestParamInfo<SetupFailCase>& i) { return std::string(i.param.name); });

// The line check: "ERROR" to "AT" is Down with the answer; "OK" Active again.
TEST_F(ModemTest, ModemStatusFollowsTheLineCheck) {
  StartLine("reply =AT ERROR|OK\n");
  ASSERT_TRUE(Write(Block(50)));  // a request runs the check at once
  KorvMrb m{};
  ASSERT_TRUE(ReadType(50, m));
  // Readers take the status file's mutex; here the values are awaited.
  EXPECT_TRUE(WaitFor([&] {
    return ModemStatus("Status") == "2" && ModemStatus("ErrorCode") == "4" && ModemStatus("ResponseData") == "ERROR";
  })) << Log();
  ASSERT_TRUE(Write(Block(50)));
  ASSERT_TRUE(ReadType(50, m));
  EXPECT_TRUE(WaitFor([&] { return ModemStatus("Status") == "0" && ModemStatus("ErrorCode") == "0"; }));
  EXPECT_TRUE(LogHas("Modem Status.[Down] Code=[4] Data=[ERROR]"));
  EXPECT_TRUE(LogHas("Modem Status.[Active]"));
}

// A call-in: the modem answers after its rings, the ring is reported and
// the requests that meet it are refused once each; the caller gives a
// reception password, hears the pending notification and confirms it.
TEST_F(ModemTest, CallInWithReceptionPasswordAndPendingList) {
  ASSERT_TRUE(korv::usnt::Store("4711", {"taro", 1}));
  int entryId = 0;
  const int n = Pending(&entryId);
  StartLine("keys 4711 1\n");
  sim_.Control("ring 4 300");
  KorvMrb m{};
  ASSERT_TRUE(ReadType(KORV_MRB_RING, m)) << Log();
  // As the service does: one request at a time, each answer echoed.
  KorvMrb agent = Block(KORV_MRB_AGENT);
  agent.mrb_nstkid = 61;
  for (const KorvMrb& req : {NetCall(60), agent}) {
    ASSERT_TRUE(Write(req));
    ASSERT_TRUE(Read(m)) << Log();
    EXPECT_EQ(m.mrb_type, req.mrb_type);
    EXPECT_EQ(m.mrb_nstkid, req.mrb_nstkid);
    EXPECT_EQ(m.mrb_rcode, -1);
    EXPECT_EQ(m.mrb_result, 9);
    EXPECT_EQ(m.mrb_dialerr, 1);
    EXPECT_TRUE(Echo(m, 1));
  }
  KorvMrb filled = Block(KORV_MRB_STACK_FILLED);
  filled.mrb_nstkrealcnt = 1;
  ASSERT_TRUE(Write(filled));
  ASSERT_TRUE(ReadType(KORV_MRB_PASSWORD_NOTICE, m)) << Log();
  EXPECT_EQ(MrbText(m), "taro");
  ASSERT_TRUE(ReadType(KORV_MRB_STACKREQ, m)) << Log();
  EXPECT_EQ(m.mrb_flushmode, 1);
  EXPECT_EQ(korv::records::FieldText(m.mrb_flushsect), "4711");
  EXPECT_EQ(m.mrb_outcall, 2);
  AnswerList(m, n, entryId);
  ASSERT_TRUE(ReadType(KORV_MRB_CONFIRM, m)) << Log();
  EXPECT_EQ(m.mrb_nstkid, n);
  EXPECT_EQ(m.mrb_outcall, 2);
  ASSERT_TRUE(ReadType(KORV_MRB_SCRIPTEND, m)) << Log();
  EXPECT_EQ(m.mrb_result, 0);
  EXPECT_EQ(m.mrb_outcall, 2);
  EXPECT_TRUE(Echo(m));
  // No request was answered a second time; the box with pending
  // notifications ran.
  EXPECT_EQ(std::count(seen_.begin(), seen_.end(), KORV_MRB_TEL), 0);
  EXPECT_EQ(std::count(seen_.begin(), seen_.end(), KORV_MRB_AGENT), 0);
  EXPECT_TRUE(LogHas("*** BOX9 started. ***"));
  EXPECT_TRUE(sim_.LogHas("! ring 2"));
  EXPECT_EQ(sim_.Log().find("! ring 3"), std::string::npos);
  EXPECT_FALSE(korv::test::HoldsNumber(Log(), "4711"));
}

struct PasswordCase {
  const char* name;
  const char* keys;
  bool admin;        // the administrator user is set
  int listMode;      // the list request's mode, 0 none
  int result;        // of the end report
};

void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

class PasswordTest : public ModemLineTest, public ::testing::WithParamInterface<PasswordCase> {};

// Who the caller is by the password: a reception user, the administrator,
// the mail box; without an administrator the same digits are nobody's.
TEST_P(PasswordTest, CallInPasswords) {
  const PasswordCase& c = GetParam();
  ASSERT_TRUE(korv::usnt::Store("4711", {"taro", 1}));
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "VMailPassword", Cipher("3690")));
  if (c.admin) {
    ASSERT_TRUE(korv::test::UseAdministrator("admin"));
  }
  StartLine(std::string("keys ") + c.keys + "\n");
  sim_.Control("ring 2 300");
  KorvMrb m{};
  ASSERT_TRUE(ReadType(KORV_MRB_RING, m)) << Log();
  if (c.listMode) {
    ASSERT_TRUE(ReadType(KORV_MRB_STACKREQ, m)) << Log();
    EXPECT_EQ(m.mrb_flushmode, c.listMode);
    AnswerList(m, 0, 0);
  }
  ASSERT_TRUE(ReadType(KORV_MRB_SCRIPTEND, m)) << Log();
  EXPECT_EQ(m.mrb_result, c.result);
  EXPECT_TRUE(Echo(m));
  if (!c.listMode) {
    EXPECT_EQ(std::count(seen_.begin(), seen_.end(), KORV_MRB_STACKREQ), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modem, PasswordTest,
    ::testing::Values(PasswordCase{"Reception", "4711", false, 1, 0},
                      PasswordCase{"Administrator", "2580", true, 2, 0},
                      PasswordCase{"MailBox", "3690", false, 0, 0},
                      PasswordCase{"NoAdministratorNoEntry", "2580", false, 0, 101},
                      PasswordCase{"Wrong", "1111", true, 0, 101}),
    [](const ::testing::TestParamInfo<PasswordCase>& i) { return std::string(i.param.name); });

// Start voice plays the announcement and resets the modem's voice mode.
TEST_F(ModemTest, StartVoicePlaysTheAnnouncement) {
  StartLine();
  ASSERT_TRUE(Write(Block(KORV_MRB_VOICE_START)));
  KorvMrb m{};
  ASSERT_TRUE(ReadType(KORV_MRB_VOICE_START, m)) << Log();
  EXPECT_EQ(m.mrb_rcode, 0);
  EXPECT_EQ(m.mrb_result, 0);
  EXPECT_TRUE(sim_.LogHas("! voice 300 bytes ETX"));
  EXPECT_TRUE(sim_.LogHas("< ATH#CLS=8#BDR=16S30=0"));
}

// An orderly stop that lands in a call's clean-up: the stop takes the line
// from the call, resets the modem with replies of its own and ends in time.
struct StopCase {
  const char* name;
  const char* transcript;
  int cleanupCommands;  // hang-up commands seen before the stop comes
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopInCleanUp : public ModemTest, public ::testing::WithParamInterface<StopCase> {
 protected:
  // The log from the first line holding what on.
  static std::string From(const std::string& log, const std::string& what) {
    const size_t at = log.find(what);
    return at == std::string::npos ? std::string() : log.substr(at);
  }
  // The lines of the thread that wrote the first line holding what, from it on.
  static std::string ThreadFrom(const std::string& log, const std::string& what) {
    const size_t at = log.find(what);
    if (at == std::string::npos) return {};
    const size_t begin = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
    std::smatch m;
    const std::string first = log.substr(begin, at - begin);
    if (!std::regex_search(first, m, std::regex("\\[TID=\\d+\\]"))) return {};
    std::string out;
    size_t b = begin;
    for (size_t e; (e = log.find('\n', b)) != std::string::npos; b = e + 1)
      if (log.substr(b, e - b).find(m.str()) != std::string::npos) out += log.substr(b, e - b + 1);
    return out;
  }
  // Whether the texts come in this order.
  static bool InOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const auto& p : parts) {
      at = text.find(p, at);
      if (at == std::string::npos) return false;
      at += p.size();
    }
    return true;
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_P(StopInCleanUp, EndsInTimeWithTheModemReset) {
  const StopCase& c = GetParam();
  StartLine(c.transcript);
  ASSERT_TRUE(Write(NetCall(91)));
  if (c.cleanupCommands == 0) {
    // The call fails; its answer and the count echo; the main loop then
    // checks the line, arms it and watches it with the pipe.
    KorvMrb m{};
    ASSERT_TRUE(ReadType(KORV_MRB_TEL, m, 60000)) << Log();
    EXPECT_EQ(m.mrb_result, 29);
    ASSERT_TRUE(Echo(m));
    ASSERT_TRUE(WaitFor([&] { return Count(sim_.Log(), "< AT#CLS=8S30=0") >= 2; })) << sim_.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  } else {
    // The modem no longer answers the hang-up: the call is in its forced
    // recovery, waiting for a reply on the line or cycling DTR.
    ASSERT_TRUE(WaitFor([&] { return Count(sim_.Log(), "< ATHS30=0") >= static_cast<size_t>(c.cleanupCommands); },
                        std::chrono::seconds(60)))
        << sim_.Log() << Log();
  }
  // As the service stops its daemons: the stop event, then the interrupt.
  const auto start = std::chrono::steady_clock::now();
  SetStop();
  ASSERT_EQ(::kill(proc_->Pid(), SIGINT), 0);
  const int code = ExitCode(60000);
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  ASSERT_NE(code, -1) << "the stop did not end within 60 s\n" << Log() << sim_.Log();
  std::cout << "stop ended after " << took.count() << " s" << std::endl;
  // Each reset command got its own reply, read by the stop alone.
  const std::string stop = ThreadFrom(Log(), "mdmn_term:started.");
  ASSERT_FALSE(stop.empty()) << Log();
  EXPECT_TRUE(InOrder(stop, {"ATH#CLS=0#CLS=8S0=0", "[OK]", "AT#VLS=2", "[VCON]", "ATHS0=0", "[OK]",
                             "main process ended."}))
      << stop;
  EXPECT_EQ(stop.find("select timeout"), std::string::npos) << stop;
  // No other thread read the line once the stop had it.
  const std::string after = From(Log(), "mdmn_term:started.");
  EXPECT_EQ(after.find("modem ready"), std::string::npos) << after;
  EXPECT_EQ(after.find("getrc_receiver"), std::string::npos) << after;
  EXPECT_EQ(stop.find("Invalid code"), std::string::npos) << stop;
  // The modem saw the reset and nothing of the call after it.
  const std::string modem = From(sim_.Log(), "< ATH#CLS=0#CLS=8S0=0");
  ASSERT_FALSE(modem.empty()) << sim_.Log();
  EXPECT_EQ(modem.find("< ATHS30=0"), std::string::npos) << modem;
  EXPECT_TRUE(InOrder(modem, {"< AT#VLS=2", "> VCON", "< ATHS0=0", "> OK"})) << modem;
}

INSTANTIATE_TEST_SUITE_P(
    Modem, StopInCleanUp,
    ::testing::Values(StopCase{"AfterAFailedCall", "dial DELAYED\n", 0},
                      StopCase{"InTheForcedHangUp", "dial \"NO ANSWER\"\nreply ATHS30=0 none\n", 3},
                      StopCase{"AtTheForcedHangUpsStart", "dial \"NO ANSWER\"\nreply ATHS30=0 none\n", 1}),
    [](const ::testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace ldtest
