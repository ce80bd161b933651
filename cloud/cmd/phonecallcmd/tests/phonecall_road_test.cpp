// phonecallcmd against the Twilio Studio stand-in on loopback (cloud_stub.py).
#include "../../../tests/cloud_road.h"

using namespace cloudroad;

namespace {

const char* const kSid = "AC-SECRET-sid-0451";
const char* const kTok = "tw-SECRET-token-9931";

class PhoneRoad : public CloudRoad {
 protected:
  void SetUp() override {
    CloudRoad::SetUp();
    Prepare({"phonecallcmd"}, "studio.twilio.com");
    if (IsSkipped()) return;
    for (const char* flow : {"FWok", "FW401", "FWnomsg", "FWhugecode", "FW500", "FW500e", "FW201e", "FWstall"})
      Conf(std::string(flow) + ".conf", Twilio(flow, "+815011112222"));
    Conf("phonecallcmd.conf", "[General]\nLogSizeLimit=100\n[Http]\nRequestTimeout=0\n" + Twilio("FWok", "+815011112222"));
    Conf("timeout.conf", "[Http]\nRequestTimeout=5\n" + Twilio("FWstall", "+815011112222"));
    Conf("from.conf", Twilio("FWok", "05011112222"));
    Conf("nosid.conf", "[Twilio]\nToken=" + Enc(kTok) + "\n");
    Conf("badcipher.conf", "[Twilio]\nToken=" + Enc(kTok) + "\nAccountSid=" + std::string(kSid) +
                               "\nPhoneTrrigerURL=https://studio.twilio.com:8443/v2/Flows/FWok/Executions\n"
                               "FromPhoneNumber=+815011112222\n");
  }
  static std::string Twilio(const std::string& flow, const std::string& from) {
    return "[Twilio]\nToken=" + Enc(kTok) + "\nAccountSid=" + Enc(kSid) +
           "\nPhoneTrrigerURL=https://studio.twilio.com:8443/v2/Flows/" + flow + "/Executions\nFromPhoneNumber=" + from + "\n";
  }
};

}  // namespace

TEST_F(PhoneRoad, CallsRepliesReportsAndSecrets) {
  const std::string etc = (d_ / "V3" / "etc").string();
  auto prof = [&](const char* name) { return " -profile " + etc + "/" + name + ".conf"; };
  Run("python3 $STUB twilio $D/stub 8443 $CERT $KEY " + std::string(kSid) + " " + kTok + " > $D/stub.log 2>&1 &\nS=$!\n"
      "waitready $D/stub || exit 1\n"
      "printf '%%KORVT%% 停電 <&> {%%y}\\n' > $D/msg.txt\n"
      "printf '\\345\\215\\261\\n' | nkf -s > $D/sjis.txt\n"
      "export KORVT=ok-env\n"
      "run ok phonecallcmd tel notify -p 09012345678 -file $D/msg.txt -fenc Utf8\n"
      "run plus phonecallcmd TEL Notify -p +14155550100 -file $D/sjis.txt\n"
      "run r401 phonecallcmd tel notify -p 0312345678 -file $D/msg.txt -fenc utf8" + prof("FW401") + "\n"
      "run nomsg phonecallcmd tel notify -p 0312345678 -file $D/msg.txt" + prof("FWnomsg") + "\n"
      "run hugecode phonecallcmd tel notify -p 0312345678 -file $D/msg.txt" + prof("FWhugecode") + "\n"
      "run r500 phonecallcmd tel notify -p 0312345678 -file $D/msg.txt" + prof("FW500") + "\n"
      "run r500e phonecallcmd tel notify -p 0312345678 -file $D/msg.txt" + prof("FW500e") + "\n"
      "run r201e phonecallcmd tel notify -p 0312345678 -file $D/msg.txt" + prof("FW201e") + "\n"
      "run timeout phonecallcmd tel notify -p 0312345678 -file $D/msg.txt" + prof("timeout") + "\n"
      "run from phonecallcmd tel notify -p 0312345678 -file $D/msg.txt" + prof("from") + "\n"
      "run nosid phonecallcmd tel notify -p 0312345678 -file $D/msg.txt" + prof("nosid") + "\n"
      "run badcipher phonecallcmd tel notify -p 0312345678 -file $D/msg.txt" + prof("badcipher") + "\n"
      "run nofile phonecallcmd tel notify -p 0312345678 -file $D/none.txt\n"
      "run badp phonecallcmd tel notify -p 9012 -file $D/msg.txt\n"
      "run nop phonecallcmd tel notify -file $D/msg.txt\n"
      "run nofileopt phonecallcmd tel notify -p 0312345678\n"
      "run euc phonecallcmd tel notify -p 0312345678 -file $D/msg.txt -fenc EUC\n"
      "run helpnop phonecallcmd tel notify -h\n"
      "run none phonecallcmd\n"
      "run help phonecallcmd -h\n"
      "run telh phonecallcmd tel -h\n"
      "run tel phonecallcmd tel\n"
      "run call phonecallcmd tel call\n"
      "\"$BIN\"/phonecallcmd tel notify -p 0312345678 -file $D/msg.txt" + prof("FWstall") +
      " > $O/stall.out 2> $O/stall.err &\n"
      "P=$!; sleep 1.5; tr '\\0' ' ' < /proc/$P/cmdline > $O/stall.cmdline; kill -INT $P; wait $P; echo $? > $O/stall.rc\n"
      "kill $S\n");
  const std::string pub = Log("phonecallcmd.log");
  struct Case { const char* name; int rc; const char* pubLine; std::string err; };
  const std::string usage =
      "Usage: phonecallcmd tel notify -p phoneNumber -file FILENAME [ -fenc { SJIS | UTF8 } ] [ -profile PROFILENAME "
      "]\n\nOPTIONS:\n\t-p          Specify the destination phone number.\n\t-profile    If specified, phonecallcmd cmd "
      "used this profile.\n\t-file       Speciry message filename to send.\n\t-fenc       Specify the encoding of the "
      "file specified by the -file option. \n\t-h          Show usage message\n";
  const std::string top = "Usage: phonecallcmd COMMAND\n\nCOMMANDS:\n  tel  \ttel related commands.\n";
  const std::string tel = "Usage: phonecallcmd tel COMMAND\n\nCOMMANDS:\n  notify    Request to notify message to telephone.\n";
  const Case cases[] = {
      {"ok", 0, "|4042-I o,,電話,発信,+819012345678,,\n", ""},
      {"plus", 0, "|4042-I o,,電話,発信,+14155550100,,\n", ""},
      {"r401", 1, "|4044-E x,,電話,発信,+81312345678,Authenticate,\n", "Command error: Authenticate"},
      {"nomsg", 1, "|4044-E x,,電話,発信,+81312345678,Twilio error 21211,\n", "Command error: Twilio error 21211"},
      // A code no integer holds is no code to name.
      {"hugecode", 1, "|4044-E x,,電話,発信,+81312345678,refused by Twilio,\n", "Command error: refused by Twilio"},
      // Failed statuses without Twilio's own refusal are failed exchanges.
      {"r500", 2, "|4043-E x,,電話,発信,+81312345678,通信エラー,500 Internal Server Error\n",
       "Command error: 500 Internal Server Error"},
      {"r500e", 2, "", "Command error: 500 Internal Server Error"},
      {"r201e", 2, "|4043-E x,,電話,発信,+81312345678,通信エラー,201 Created\n", "Command error: 201 Created"},
      {"from", 1, "|4041-E x,,,,,設定ファイルエラー,\n", "Config error: FromPhoneNumber: Must be specify in E.164 format"},
      {"nosid", 1, "", "Config error: AccountSid: not found key"},
      {"badcipher", 1, "", "Config error: AccountSid: cannot be deciphered"},
      {"nofile", 1, "|4044-E x,,電話,発信,+81312345678,not found file: ", "Command error: not found file: " + (d_ / "none.txt").string()},
      {"badp", 1, "|4040-E x,,,,,引数エラー,\n",
       "Command line error: -p must be specify in E.164 format or japanese phone number format\n\n" + usage},
      {"nop", 1, "", "Command line error: -p: must be specified\n\n" + usage},
      {"nofileopt", 1, "", "Command line error: -file must be specified\n\n" + usage},
      {"euc", 1, "", "Command line error: -fenc invalid syntax\n\n" + usage},
      {"helpnop", 0, "", usage},
      {"none", 1, "", "Command line error: no subcommand specified\n\n" + top},
      {"help", 0, "", top},
      {"telh", 0, "", tel},
      {"tel", 1, "", "Command line error: no subcommand specified\n\n" + tel},
      {"call", 1, "", "Command line error: unknown subcommand: \"call\"\n\n" + tel},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rc(c.name), c.rc) << c.name << ": " << Out(c.name, ".err");
    if (*c.pubLine) {
      EXPECT_NE(pub.find(c.pubLine), std::string::npos) << c.name << "\n" << pub;
    }
    EXPECT_EQ(Out(c.name, ".err"), c.err) << c.name;
  }
  EXPECT_EQ(Out("ok", ".out"), "{\"ok\":true,\"phoneNumber\":\"09012345678\"}\n");
  EXPECT_EQ(Out("r401", ".out"), "");
  EXPECT_EQ(ReadFileBytes(d_ / "stub" / "bad.log"), "");
  const std::string req = ReadFileBytes(d_ / "stub" / "requests.log");
  const std::string year = Out("ok", ".out").empty() ? "" : std::to_string(1900 + [] {
    time_t t = time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm.tm_year;
  }());
  EXPECT_NE(req.find("{\"form\": {\"From\": \"+815011112222\", \"Parameters\": \"{\\\"say\\\":\\\"ok-env 停電 \\\\u003c\\\\u0026\\\\u003e " +
                     year + "\\\\n\\\"}\", \"To\": \"+819012345678\"}, \"path\": \"/v2/Flows/FWok/Executions\"}"),
            std::string::npos) << req;
  EXPECT_NE(req.find("\"Parameters\": \"{\\\"say\\\":\\\"危\\\\n\\\"}\", \"To\": \"+14155550100\"}"), std::string::npos);
  EXPECT_EQ(Rc("timeout"), 2);
  EXPECT_EQ(Out("timeout", ".err").rfind("Command error: Post \"https://studio.twilio.com:8443/v2/Flows/FWstall/Executions\": ", 0), 0u)
      << Out("timeout", ".err");
  // An interrupt during the call request.
  EXPECT_EQ(Rc("stall"), 2);
  const std::string dbg = Log("phonecallcmddbg.log");
  EXPECT_NE(dbg.find("|SIGNAL RECEIVED: interrupt(2)\n"), std::string::npos) << dbg;
  EXPECT_NE(dbg.find("|----- phonecallcmd.exe end. exitCode:2 -----"), std::string::npos);
  EXPECT_NE(dbg.find("|telnotify action ended normaly.\n"), std::string::npos);
  // Twilio's answer names the account; the logged copy does not.
  EXPECT_NE(dbg.find("|response: {\"sid\": \"FN1\", \"account_sid\": \"********\""), std::string::npos) << dbg;
  // SID and token in no log, output or command line while the request stalls.
  EXPECT_NE(Out("stall", ".cmdline").find("tel notify -p 0312345678"), std::string::npos);
  const std::string all = Everything();
  EXPECT_EQ(all.find(kSid), std::string::npos);
  EXPECT_EQ(all.find(kTok), std::string::npos);
}

// The log folder comes from the General section of the default file, read
// at start-up with its Twilio section; the verb's -profile does not move it.
TEST_F(PhoneRoad, LogFolderOfTheDefaultFile) {
  const fs::path other = d_ / "otherlog";
  Conf("phonecallcmd.conf", "[General]\nLogPath=" + other.string() + "\n" + Twilio("FWok", "+815011112222"));
  Conf("moved.conf", "[General]\nLogPath=" + (d_ / "nowhere").string() + "\n" + Twilio("FWok", "+815011112222"));
  Run("run x phonecallcmd tel notify -p 0312345678 -file $D/missing.txt -profile " + (d_ / "V3/etc/moved.conf").string() +
      "\n");
  EXPECT_EQ(Rc("x"), 1);
  EXPECT_FALSE(fs::exists(d_ / "nowhere"));
  EXPECT_NE(ReadFileBytes(other / "phonecallcmd.log").find("|4044-E x,,電話,発信,+81312345678,not found file: "),
            std::string::npos);
  EXPECT_NE(ReadFileBytes(other / "phonecallcmddbg.log").find("|----- phonecallcmd.exe end. exitCode:1 -----"),
            std::string::npos);
}
