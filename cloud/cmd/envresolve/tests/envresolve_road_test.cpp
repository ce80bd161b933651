// envresolve then slackcmd on a message file in CP932 (a template written
// by a Japanese editor, made here by nkf): envresolve puts values from
// Linux (é € 😀 髙 ① and Japanese) into it, and slackcmd, without -fenc,
// posts its text to the Slack Web API stand-in (cloud_stub.py); Python's
// json reads what the stand-in received. Before, envresolve spliced the
// UTF-8 values into the CP932 file and slackcmd posted mojibake.
#include <gtest/gtest.h>

#include <string>

#include "../../../tests/cloud_road.h"

using namespace cloudroad;

namespace {

const char* const kToken = "xoxb-SECRET-envresolve-5";

class EnvresolveRoad : public CloudRoad {
 protected:
  void SetUp() override {
    CloudRoad::SetUp();
    Prepare({"envresolve", "slackcmd"}, "slack.com");
    if (IsSkipped()) return;
    Conf("slackcmd.conf", "[General]\nLogSizeLimit=100\n[Http]\nRequestTimeout=0\n[Auth]\nToken=" + Enc(kToken) + "\n");
  }
};

TEST_F(EnvresolveRoad, ValuesFromLinuxInACp932FileArePostedWhole) {
  const std::string host = "serveur-é€😀";
  std::string japanese;
  for (int i = 0; i < 60; ++i) japanese += "障";
  const std::string value = "é € 😀 髙 ① " + japanese;
  WriteFileBytes(d_ / "tmpl.txt", "監視 %HOST%: %WHAT% 以上\n");
  Run("nkf -s --ic=UTF-8 $D/tmpl.txt > $D/msg.txt\n"
      "python3 $STUB slack $D/stub 443 $CERT $KEY " + std::string(kToken) + " > $D/stub.log 2>&1 &\nS=$!\n"
      "waitready $D/stub || exit 1\n"
      "run resolve envresolve -file $D/msg.txt -var 'HOST=" + host + ",WHAT=" + value + "'\n"
      "run post slackcmd channel post -name general -file $D/msg.txt\n"
      "kill $S\n"
      "python3 -c 'import json,sys\n"
      "for l in open(sys.argv[1], encoding=\"utf-8\"):\n"
      "    r = json.loads(l)\n"
      "    if r[\"path\"] == \"/api/chat.postMessage\": sys.stdout.write(r[\"body\"][\"text\"])' $D/stub/requests.log"
      " > $O/posted.txt\n");
  EXPECT_EQ(Rc("resolve"), 0) << Out("resolve", ".err");
  EXPECT_EQ(Rc("post"), 0) << Out("post", ".err");
  EXPECT_EQ(Out("posted", ".txt"), "監視 " + host + ": " + value + " 以上\n") << Everything();
  // The file is in the stored form: UTF-8 after the byte-order mark, as a
  // whole (no CP932 bytes left beside the values).
  const std::string stored = ReadFileBytes(d_ / "msg.txt");
  EXPECT_EQ(stored, "\xEF\xBB\xBF監視 " + host + ": " + value + " 以上\n");
}

// A file whose values CP932 holds stays in CP932, as the template was.
TEST_F(EnvresolveRoad, AFileCp932HoldsStaysCp932) {
  WriteFileBytes(d_ / "tmpl.txt", "監視 %HOST%\n");
  Run("nkf -s --ic=UTF-8 $D/tmpl.txt > $D/msg.txt\n"
      "run resolve envresolve -file $D/msg.txt -var 'HOST=髙①サーバ'\n"
      "nkf -w --ic=CP932 $D/msg.txt > $O/back.txt\n");
  EXPECT_EQ(Rc("resolve"), 0) << Out("resolve", ".err");
  EXPECT_EQ(Out("back", ".txt"), "監視 髙①サーバ\n");
  EXPECT_NE(ReadFileBytes(d_ / "msg.txt").rfind("\xEF\xBB\xBF", 0), 0u);
}

}  // namespace
