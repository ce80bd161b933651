// Querying, starting and stopping units through the systemd stand-in.
#include <signal.h>

#include <cstdlib>

#include "korv/test/fixture.h"
#include "korv/test/systemdbus.h"
#include "korv/unitctl.h"

using korv::unit::State;

class UnitCtl : public korv::test::KorvTest {};

TEST_F(UnitCtl, Names) {
  EXPECT_EQ(korv::unit::UnitName("BDMGRSvc"), "BDMGRSvc.service");
  EXPECT_EQ(korv::unit::UnitName("korvane.service"), "korvane.service");
  EXPECT_EQ(korv::unit::UnitName("x.timer"), "x.timer");
  EXPECT_STREQ(korv::unit::StateName(State::Activating), "activating");
}

TEST_F(UnitCtl, QueryStartStop) {
  auto bus = korv::test::StartSystemdBus(SysRoot() / "bus");
  ASSERT_TRUE(bus);
  EXPECT_EQ(korv::unit::Query("nosuch").state, State::NotFound);
  auto st = korv::unit::Start("nosuch");
  EXPECT_EQ(st.state, State::NotFound);
  EXPECT_EQ(st.errorName, "org.freedesktop.systemd1.NoSuchUnit");

  bus->AddUnit("sleeper.service", "[Service]\nType=simple\nExecStart=/bin/sleep 30\n");
  EXPECT_EQ(korv::unit::Query("sleeper").state, State::Inactive);
  st = korv::unit::Start("sleeper");
  ASSERT_EQ(st.state, State::Active) << st.errorMessage;
  EXPECT_EQ(st.subState, "running");
  ASSERT_GT(st.mainPid, 0);
  const pid_t pid = st.mainPid;
  EXPECT_EQ(::kill(pid, 0), 0);
  st = korv::unit::Stop("sleeper");
  EXPECT_EQ(st.state, State::Inactive);
  EXPECT_EQ(st.activeState, "inactive");
  EXPECT_TRUE(korv::test::WaitFor([&] { return ::kill(pid, 0) != 0; }));

  // A program that ends at once with an error leaves the unit failed.
  bus->AddUnit("broken.service", "[Service]\nExecStart=/bin/false\n");
  korv::unit::Start("broken");
  EXPECT_TRUE(korv::test::WaitFor([] { return korv::unit::Query("broken").activeState == "failed"; }));
  EXPECT_EQ(korv::unit::Query("broken").state, State::Inactive);
}

TEST_F(UnitCtl, NoBus) {
  ::setenv("KORVANE_SYSTEMD_BUS", ("unix:path=" + (SysRoot() / "nobus").string()).c_str(), 1);
  const auto st = korv::unit::Query("x");
  ::unsetenv("KORVANE_SYSTEMD_BUS");
  EXPECT_EQ(st.state, State::Unknown);
  EXPECT_NE(st.error, 0);
}
