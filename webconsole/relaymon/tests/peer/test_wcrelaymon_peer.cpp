// What RMSet stores, followed into the real contactmonsvc fed by the unit
// simulator: the relay command of the unit runs with the stored arguments
// as separate words.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "korvstore.h"
#include "RelayMonDat.h"
#include "contact_fixture.h"
#include "contactsim/contactsim.h"
#include "korv/test/webconsole.h"

namespace {

using namespace contacttest;
using contactsim::UnitSim;

class RMSetPeer : public ContactTest {};

TEST_F(RMSetPeer, TheServiceRunsTheStoredCommandAsWords) {
  TKorvRegDat::Reset();
  const int port = korv::test::FreePort();
  {
    TKorvStoreTurn turn(kRelayMonRecord);  // loaded and saved as one writer
    TKorvRelayMonList list;
    list.LoadSettings();
    list.ConnectMode = 2;
    list.Port = std::to_string(port);
    list.MaxRelayNo = 16;
    list.MonIntervalTime = 2, list.MonIntervalUnit = 1;
    list.SaveSettings();
  }

  // The unit as the settings window made it (the line form the simulator
  // speaks), without actions; the web console gives it its command.
  const std::string folder = (Install() / "lib" / "inputchk").string();
  TKorvRelayMonItem unit(1, false, 0, folder);
  unit.IPAddress = "127.0.0.1";
  unit.SamplingTimer = 3;
  unit.ConvType = 2;
  unit.SaveToFile("");

  const fs::path words = Install() / "words.sh";
  korv::test::WriteFileBytes(words, "#!/bin/sh\nprintf '%s|' \"$@\" >> \"" + (Install() / "ran.txt").string() + "\"\n");
  ::chmod(words.c_str(), 0755);
  const auto run = korv::test::RunWebProgram(
      Install(), "wcrelaymon",
      korv::test::WebRequestText({"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org",
                                  "_%Korvane_WEBCONSOLE_REQUEST: RMSet",
                                  "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7",
                                  "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt"},
                                 {"[Common]", "IPAddress=127.0.0.1", "Comment=web", "[Relay00-ON]", "Count=1",
                                  "Command1=\"\"" + words.string() + "\" on \"x -d /etc/f\" 日本語\"",
                                  "Comment1=c"}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  // The service reads the copy the notification service makes of lib.
  fs::remove_all(lib_);
  fs::copy(folder, lib_, fs::copy_options::recursive);
  fs::remove(Install() / "ran.txt");

  Start();
  std::unique_ptr<UnitSim> sim;
  ASSERT_TRUE(WaitFor([&] { return (sim = UnitSim::Connect(contactsim::TextUnit(false), "127.0.0.1", port)) != nullptr; },
                      std::chrono::seconds(10)));
  ASSERT_TRUE(sim->WaitRequests("T3", 1, std::chrono::seconds(10)));
  ASSERT_TRUE(sim->Report(0, 0x0001));
  ASSERT_TRUE(WaitHas([&] { return ReadFileBytes(Install() / "ran.txt"); }, "on|x -d /etc/f|日本語|")) << DebugLog();
  sim.reset();
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
