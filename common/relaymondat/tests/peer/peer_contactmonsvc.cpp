// Settings saved by the contact-input data classes, followed into the real
// contactmonsvc: it listens on the Setting\RLMon port written by
// SaveSettings, in the connect mode written there, and runs the relay
// command of a unit saved by SaveToFile (copied into service/lib as the
// notification service copies lib) with the stored arguments as words.
#include <gtest/gtest.h>

#include "korvstore.h"
#include "RelayMonDat.h"
#include "contact_fixture.h"
#include "contactsim/contactsim.h"

namespace {

using namespace contacttest;
using contactsim::UnitSim;

class SavedSettings : public ContactTest {};

TEST_F(SavedSettings, ServiceListensWhereTheSettingsSayAndRunsTheSavedCommand) {
  TKorvStoreTurn turn(kRelayMonRecord);  // one writer: its loads and saves in one turn
  TKorvRegDat::Reset();
  const int port = korv::test::FreePort();
  struct Mode {
    int connectMode;
    bool listens;
  } modes[] = {{2, true}};
  for (const Mode& m : modes) {
    TKorvRelayMonList list;
    list.LoadSettings();
    list.ConnectMode = m.connectMode;
    list.Port = std::to_string(port);
    list.ExeParallel = true;
    list.MaxRelayNo = 16;
    list.MonIntervalTime = 2, list.MonIntervalUnit = 1;
    list.SaveSettings();

    const std::string folder = (Install() / "lib" / "inputchk").string();
    TKorvRelayMonItem unit(1, false, 0, folder);
    unit.IPAddress = "127.0.0.1";
    unit.Relay = "0";
    unit.SamplingTimer = 3;
    unit.ConvType = 2;  // plain lines, as the simulator speaks
    auto action = std::make_unique<TKorvRlMonRelayItem>();
    auto c = std::make_unique<TKorvRlMonCmdInfo>();
    c->Set(recorder_.string(), "on \"x -d /etc/f\" 日本語", "");
    action->Add(std::move(c));
    unit.Add(std::move(action));
    unit.SaveToFile(unit.FileKey.empty() ? "" : KorvJoinPath(folder, "RLM" + unit.FileKey + ".dat"));
    fs::remove_all(lib_);
    fs::copy(folder, lib_, fs::copy_options::recursive);
    fs::remove(Install() / "ran.txt");

    Start();
    EXPECT_TRUE(Has(DebugLog(), "Port         = " + std::to_string(port))) << DebugLog();
    EXPECT_TRUE(Has(DebugLog(), m.connectMode == 2 ? "Client-Mode" : "Demand-Mode")) << DebugLog();
    EXPECT_TRUE(Has(DebugLog(), "ExeParallel  = 1")) << DebugLog();
    EXPECT_TRUE(Has(DebugLog(), "RelayMaxNo   = 16")) << DebugLog();
    std::unique_ptr<UnitSim> sim;
    ASSERT_TRUE(WaitFor([&] { return (sim = UnitSim::Connect(contactsim::TextUnit(false), "127.0.0.1", port)) != nullptr; },
                        std::chrono::seconds(10)));
    ASSERT_TRUE(sim->WaitRequests("T3", 1, std::chrono::seconds(10)));
    ASSERT_TRUE(sim->Report(0, 0x0001));
    // The recorder writes the words as it gets them (UTF-8).
    ASSERT_TRUE(WaitHas([&] { return ReadFileBytes(Install() / "ran.txt"); }, "on x -d /etc/f 日本語\n")) << DebugLog();
    sim.reset();
    EXPECT_EQ(Stop(), 0);
    svc_.reset();
  }
}

}  // namespace
