// The relay rule as a function of client, authentication and recipient.
#include <gtest/gtest.h>

#include "smtprecv/receiver.h"

namespace korv::mxfer::recv {
namespace {

TEST(RelayPolicy, ClientRecipientAndAuthentication) {
  RelayPolicy p("127.0.0.0/8,::1/128, 192.0.2.128/25, 2001:db8:1::/48, bogus/99, 10.1.2.3",
                "Relay.Example.JP", {"watch *@watch.example.jp", "one info@example.jp"});
  EXPECT_EQ(p.Rejected().size(), 1u);
  struct Case {
    const char* client;
    bool auth;
    const char* rcpt;
    bool allowed;
  } cases[] = {
      {"127.0.0.1", false, "a@anywhere.example.com", true},
      {"127.255.0.9", false, "a@anywhere.example.com", true},
      {"::1", false, "a@anywhere.example.com", true},
      {"::ffff:127.0.0.1", false, "a@anywhere.example.com", true},
      {"192.0.2.200", false, "a@anywhere.example.com", true},
      {"192.0.2.100", false, "a@anywhere.example.com", false},
      {"2001:db8:1:ff::5", false, "a@anywhere.example.com", true},
      {"2001:db8:2::5", false, "a@anywhere.example.com", false},
      {"10.1.2.3", false, "a@anywhere.example.com", true},
      {"10.1.2.4", false, "a@anywhere.example.com", false},
      {"198.51.100.1", false, "a@anywhere.example.com", false},
      {"198.51.100.1", true, "a@anywhere.example.com", true},
      {"198.51.100.1", false, "x@relay.example.jp", true},
      {"198.51.100.1", false, "x@sub.relay.example.jp", false},
      {"198.51.100.1", false, "Someone@Watch.Example.JP", true},
      {"198.51.100.1", false, "INFO@example.jp", true},
      {"198.51.100.1", false, "other@example.jp", false},
      {"not an address", false, "a@anywhere.example.com", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(p.Allowed(c.client, c.auth, c.rcpt), c.allowed) << c.client << " " << c.rcpt;
  // the default networks: this machine only
  RelayPolicy d("127.0.0.0/8,::1/128", "", {});
  EXPECT_TRUE(d.Allowed("127.0.0.1", false, "a@b.example"));
  EXPECT_FALSE(d.Allowed("192.0.2.1", false, "a@b.example"));
}

}  // namespace
}  // namespace korv::mxfer::recv
