// Numbered message texts: each takes exactly the values its callers pass
// (a wrong placeholder would make a log line read the wrong argument).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "msglib.h"

namespace {

// The conversions of a printf format in order: 'd' for integers, 's' for
// texts, '?' for anything else.
std::string Signature(const std::string& f) {
  std::string sig;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') continue;
    if (++i < f.size() && f[i] == '%') continue;
    while (i < f.size() && std::string("-+ #0123456789.").find(f[i]) != std::string::npos) ++i;
    while (i < f.size() && std::string("hlzjt").find(f[i]) != std::string::npos) ++i;
    if (i >= f.size()) return sig + "?";
    char c = f[i];
    sig += (c == 'd' || c == 'i' || c == 'u' || c == 'x') ? 'd' : c == 's' ? 's' : '?';
  }
  return sig;
}

std::map<int, std::string> Expected() {
  std::map<int, std::string> m;
  auto set = [&](std::initializer_list<int> nums, const char* sig) {
    for (int n : nums) m[n] = sig;
  };
  set({7, 8, 12, 21, 36, 37}, "s");
  set({34}, "");  // the operation commands' failed login
  set({30, 32}, "ds");
  set({54}, "dsd");
  set({44, 45, 48, 49}, "ds");  // mail sender run messages
  set({46, 47}, "dsss");
  set({204, 210, 211, 301, 305, 314, 315, 316, 317, 318, 319, 320, 321, 322, 327, 328}, "");
  set({209, 214, 215, 216, 325, 326, 331, 304, 323}, "s");
  set({300, 310, 324, 329, 330}, "ss");
  // The sequence file at start and what a start discards.
  set({332}, "ssds");
  set({333}, "sddd");
  set({334}, "ssd");
  set({335}, "ssd");
  set({336}, "ssd");
  set({337}, "sd");
  set({338, 339, 340, 341, 345}, "sss");
  set({342}, "ssss");
  set({343}, "s");
  set({344}, "ds");
  set({303}, "dsssss");
  set({500, 553, 554, 576, 581, 524, 537, 538, 542, 543, 547, 558, 559, 583}, "ds");
  set({501, 503, 517, 522, 533, 535, 550, 567, 568, 569, 570, 571, 582, 584, 586, 589, 525, 548},
      "dss");
  set({502, 508, 519, 523, 527, 528, 534, 536, 540, 572, 587, 590}, "dsss");
  set({518, 573, 520, 521, 526, 549, 574, 577, 585, 532}, "dss");
  set({529, 530, 531, 575, 578}, "ds");
  set({512, 513, 546, 612}, "d");
  set({506, 507, 560}, "dss");
  set({561}, "dsssss");
  set({562}, "dssss");
  set({563, 565, 579, 544}, "dsss");
  set({592}, "dss");
  set({566}, "dss");
  set({510, 613, 682, 690, 691, 692, 693}, "");
  set({515, 516, 539, 541, 564, 629, 680, 681}, "s");
  set({552}, "ss");
  set({580}, "ssss");
  set({545}, "ddddddd");
  set({588}, "dsd");
  set({591}, "ds");
  set({593, 594, 595, 596, 597}, "ds");
  set({598, 599}, "dsd");
  set({605}, "dss");  // an entry's contents gone or unreadable
  set({614}, "dsss");  // a failure answered again after a restart
  // Pager-mail service dialogue, pager reception, agent and mail confirmation.
  set({600, 601, 602, 607, 609}, "ss");
  set({603}, "ssdddddds");
  set({604, 610, 650}, "sd");
  set({606}, "sdds");
  set({608, 671}, "sss");
  set({611, 665, 666, 667, 669, 679}, "s");
  set({660, 661, 662, 664, 668, 677, 3096, 3097, 3098, 3201, 3700, 3701}, "");
  set({670, 672, 673, 674, 676, 678}, "ss");
  set({675}, "s?");
  for (int n = 2000; n <= 2044; ++n) m[n] = "";
  m[2030] = "d";
  m[2045] = "s";
  m[2046] = "s";
  m[2050] = "";  // a call picked up as our CANCEL left
  for (int n = 2051; n <= 2053; ++n) m[n] = "";  // why another net is not notified
  m[2055] = "ss";  // a recipient refused, with the server's reply
  m[2056] = "ss";  // a mail sent again under its Message-ID
  m[2057] = "sss";  // a recipient in doubt: its cause and the Message-ID it goes again under
  m[2058] = "ss";   // a server entry that failed before another took the mail
  m[2059] = "ss";   // a recipient beyond ASCII no server took (no SMTPUTF8)
  for (int n = 2070; n <= 2072; ++n) m[n] = "ss";  // a recipient without the mail: unreachable, our rule, failed
  m[2073] = "";   // a medium whose mail could not be sent
  m[2074] = "";   // an SMS by mail without a text
  m[2061] = "";   // the line stopped answering
  m[2062] = "s";  // the recording a modem call would play
  m[2063] = "";   // a desktop text too long to be sent
  for (int n = 2080; n <= 2086; ++n) m[n] = "";  // a medium not set up; what a SIP call met
  m[2087] = "";   // an item with no receiver set
  m[4000] = "d";
  for (int n = 4001; n <= 4020; ++n) m[n] = "";
  m[4016] = "ss";
  set({5010, 5011}, "ddd");
  for (int n = 5020; n <= 5026; ++n) m[n] = "";
  set({5001, 5002}, "");
  for (int n = 6000; n <= 6014; ++n) m[n] = "";
  set({7100, 7101}, "");
  // Network monitor: node manager database, host changes, state names.
  set({700}, "s");
  set({702}, "sss");
  set({716}, "sd");
  set({4100, 4101, 4102, 4103, 4104, 4105, 4110, 7001, 7002}, "");
  return m;
}

TEST(Messages, EveryTextTakesTheValuesItsCallersPass) {
  auto expected = Expected();
  int present = 0;
  for (int n = 0; n < 10000; ++n) {
    const char* t = KorvMsgText(n);
    auto it = expected.find(n);
    if (!t) continue;
    ++present;
    ASSERT_NE(it, expected.end()) << "text " << n << " has no known caller signature";
    EXPECT_EQ(Signature(t), it->second) << n << ": " << t;
  }
  EXPECT_GT(present, 150);
}

TEST(Messages, NumbersThatCallersUseHaveTexts) {
  // Texts the request command and the service cannot do without.
  for (int n : {7, 8, 12, 21, 30, 32, 36, 54, 300, 301, 303, 304, 305, 500, 503, 508, 526, 527,
                554, 580, 581, 2000, 2027, 2030, 2044, 4000, 4001, 4002, 4003, 4004, 4005, 4006,
                4007, 4008, 4009, 4010, 4011, 4012, 4013, 4014, 4015, 4016, 4017, 5010, 5026})
    EXPECT_NE(KorvMsgText(n), nullptr) << n;
  for (int n = 4001; n <= 4016; ++n) EXPECT_NE(KorvMsgText(n), nullptr) << n;
}

TEST(Messages, LoadCopiesCutsAtACharacterAndAnswersUnknownNumbersEmpty) {
  char buf[64];
  EXPECT_EQ(KorvMsgLoad(4008, buf, sizeof buf), 6);  // 電話: two 3-byte characters
  EXPECT_STREQ(buf, "電話");
  EXPECT_EQ(KorvMsgLoad(4008, buf, 5), 3);
  EXPECT_STREQ(buf, "電");
  EXPECT_EQ(KorvMsgLoad(4008, buf, 3), 0);
  EXPECT_STREQ(buf, "");
  std::strcpy(buf, "stale");
  EXPECT_EQ(KorvMsgLoad(3, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(KorvMsgText(-1), nullptr);
  EXPECT_EQ(KorvMsgLoad(4008, nullptr, 10), 0);
  EXPECT_EQ(KorvMsgLoad(4008, buf, 0), 0);
}

}  // namespace
