// The links against the table-driven unit: TCP to a listening unit, framed
// and plain, and a serial line on a pty pair.
#include <gtest/gtest.h>

#include <chrono>

#include "contactsim/contactsim.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvcontact/link.h"

namespace {

using namespace korv::contact;
using contactsim::UnitSim;

class Links : public korv::test::KorvTest {};

TEST_F(Links, TcpPlainAndFramedExchanges) {
  for (bool framed : {false, true}) {
    auto t = contactsim::TextUnit(framed);
    auto sim = UnitSim::Listen(t);
    ASSERT_TRUE(sim);
    sim->SetInputs(0, 0x00A5);
    TcpLink link;
    link.SetFraming(framed);
    ASSERT_TRUE(link.Connect("127.0.0.1", sim->Port(), 5000)) << link.LastError();
    EXPECT_FALSE(link.Blocking());
    link.SetTimeoutSeconds(2);
    ASSERT_EQ(link.SendAll("S"), framed ? 7 : 1);
    std::string reply;
    ASSERT_GT(link.Recv(reply), 0);
    EXPECT_EQ(reply, "G0\r\n");
    ASSERT_GT(link.SendAll("R"), 0);
    ASSERT_GT(link.Recv(reply), 0);
    EXPECT_EQ(reply, "I00A5\r\n");
    EXPECT_EQ(sim->Requests(), (std::vector<std::string>{"S", "R"}));
  }
}

TEST_F(Links, FramedReceiveSkipsEmptyFramesAndRefusesWhatDoesNotFit) {
  struct Case {
    std::string bytes;
    int result;
    std::string data;
  };
  const std::string empty(6, '\0');
  const Case cases[] = {
      {empty + std::string("\0\0\0\0\0\3Z0F", 9), 3, "Z0F"},
      {std::string("\0\0\x08\x01\0\0", 6), kLinkCloseFrame, ""},
      {std::string("\0\0\x07\x01\0\0", 6), kLinkBadHeader, ""},
      {std::string("\0\0\0\0\x05\xD7", 6), kLinkRecvTooLong, ""},
  };
  for (const Case& c : cases) {
    auto t = contactsim::TextUnit(true);
    t.replies["S"] = c.bytes;
    t.framed = false;  // the reply goes out as it stands
    auto sim = UnitSim::Listen(t);
    ASSERT_TRUE(sim);
    TcpLink link;
    link.SetFraming(true);
    ASSERT_TRUE(link.Connect("127.0.0.1", sim->Port(), 5000));
    link.SetTimeoutSeconds(2);
    ASSERT_EQ(link.SendAll("S"), 7);
    std::string data;
    EXPECT_EQ(link.Recv(data), c.result);
    EXPECT_EQ(data, c.data);
  }
  TcpLink link;
  link.SetFraming(true);
  EXPECT_EQ(link.SendAll(std::string(1495, 'x')), kLinkSendTooLong);
}

TEST_F(Links, TcpTimeOutCloseAndRefusedConnect) {
  auto sim = UnitSim::Listen(contactsim::TextUnit(false));
  ASSERT_TRUE(sim);
  sim->SetSilent(true);
  TcpLink link;
  ASSERT_TRUE(link.Connect("127.0.0.1", sim->Port(), 5000));
  link.SetTimeoutSeconds(1);
  ASSERT_EQ(link.SendAll("R"), 1);
  std::string data;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(link.Recv(data), kLinkTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  ASSERT_TRUE(sim->WaitRequests("R", 1, std::chrono::seconds(5)));
  sim->CloseConnection();
  EXPECT_EQ(link.Recv(data), kLinkClosed);
  // Nobody listens on the port any more once the unit is gone.
  const int port = sim->Port();
  sim.reset();
  TcpLink refused;
  EXPECT_FALSE(refused.Connect("127.0.0.1", port, 5000));
  EXPECT_EQ(refused.LastError(), ECONNREFUSED);
}

TEST_F(Links, SerialLineRulesOnAPty) {
  auto t = contactsim::TextUnit(false);
  t.replies["S"] = "G4\r\n";
  t.replies["R"] = "\r\nx\r\nIF\r\nab\r\n";
  auto sim = UnitSim::OnPty(t);
  ASSERT_TRUE(sim);
  ASSERT_TRUE(korv::test::SerialPortAt(3, sim->SlavePath()));
  SerialLink link;
  ASSERT_TRUE(link.Open(3)) << link.LastError();
  link.SetTimeoutSeconds(1);
  ASSERT_EQ(link.Send("S"), 1);
  std::string data;
  ASSERT_EQ(link.Read(2, data), 2);
  EXPECT_EQ(data, "G4");
  ASSERT_EQ(link.Send("R"), 1);
  // "\r\n" left from the status and the short lines are dropped; a line of
  // 3 bytes comes back with its line end; the count cuts a longer one.
  ASSERT_GT(link.Read(1495, data), 0);
  EXPECT_EQ(data, "IF\r\n");
  ASSERT_EQ(link.Read(2, data), 2);
  EXPECT_EQ(data, "ab");
  // Nothing more: a time-out clears the port both ways.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(link.Read(5, data), kLinkTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  ASSERT_TRUE(sim->SendRaw("Z1\r\n"));
  ASSERT_GT(link.Read(1495, data), 0);
  EXPECT_EQ(data, "Z1\r\n");
  EXPECT_EQ(sim->Requests(), (std::vector<std::string>{"S", "R"}));
}

}  // namespace
