// The history's timestamps: what reads as a time, what is refused and why,
// and the text output of messages whose ts is no time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "korvslack/conversation.h"

namespace {

using std::chrono::nanoseconds;

TEST(SlackTs, DigitsAPointAndUpToSixDigitsMatchedWhole) {
  struct Case {
    const char* ts;
    long long nanos;  // since the epoch; -1: refused
    const char* error;
  } cases[] = {
      {"1700000200.000216", 1700000200000216000LL, nullptr},
      {"1700000200.5", 1700000200005000000LL, nullptr},  // one digit: 5 milliseconds
      {"1700000200.123", 1700000200123000000LL, nullptr},
      {"1700000200.1234", 1700000200001234000LL, nullptr},  // four: 1234 microseconds
      {"1700000200", 1700000200000000000LL, nullptr},
      {"1700000200.", 1700000200000000000LL, nullptr},
      {"0", 0, nullptr},
      {"9223372036.854775", 9223372036854775000LL, nullptr},  // the clock's last microsecond
      {"1700000300.123456789", -1, "ts invalid syntax(nil)"},
      {"1.1234567", -1, "ts invalid syntax(nil)"},
      {"12x1700000000.5", -1, "ts invalid syntax(nil)"},
      {"1700000000.5 ", -1, "ts invalid syntax(nil)"},
      {" 1700000000.5", -1, "ts invalid syntax(nil)"},
      {"1700000000.5.1", -1, "ts invalid syntax(nil)"},
      {"-1", -1, "ts invalid syntax(nil)"},
      {".5", -1, "ts invalid syntax(nil)"},
      {"", -1, "ts invalid syntax(nil)"},
      {"no digits", -1, "ts invalid syntax(nil)"},
      {"9300000000.1", -1, "ts out of range"},
      {"9223372036.854776", -1, "ts out of range"},
      {"9223372037", -1, "ts out of range"},
      {"99999999999999999999999999999999", -1, "ts out of range"},
  };
  for (const Case& c : cases) {
    auto [t, err] = korvslack::parseTs(c.ts);
    if (c.nanos < 0) {
      ASSERT_TRUE(err) << c.ts;
      EXPECT_EQ(err->text, c.error) << c.ts;
    } else {
      ASSERT_FALSE(err) << c.ts << ": " << err->text;
      EXPECT_EQ(std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count(), c.nanos) << c.ts;
    }
  }
}

TEST(SlackTs, AMessageWhoseTsIsNoTimeIsWrittenWithoutItsDate) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  korvslack::History h;
  korvslack::MessageThread far;
  far.User = "taro";
  far.Text = "far";
  far.Ts = "9300000000.1";
  korvslack::ThreadReply reply;
  reply.User = "hanako";
  reply.Text = "fine";
  reply.Ts = "1700000000.5";
  far.Replies.push_back(reply);
  korvslack::MessageThread junk;
  junk.User = "jiro";
  junk.Text = "junk";
  junk.Ts = "x" + std::string(200, '7');
  h.Messages = {far, junk};
  std::ostringstream out;
  std::vector<std::string> logged;
  EXPECT_FALSE(h.Text(out, [&](const std::string& l) { logged.push_back(l); }));
  EXPECT_EQ(out.str(), "<taro> wrote\nfar\n\n    <hanako> 2023/11/14 22:13:20 wrote\n    fine\n\n<jiro> wrote\njunk\n\n");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], "ts out of range (ts \"9300000000.1\" of taro): message written without its date");
  // A long ts is named by its first 64 bytes only.
  EXPECT_EQ(logged[1], "ts invalid syntax(nil) (ts \"x" + std::string(63, '7') + "\" of jiro): message written without its date");
  // Without a log the output is the same.
  std::ostringstream quiet;
  EXPECT_FALSE(h.Text(quiet));
  EXPECT_EQ(quiet.str(), out.str());
}

// A Slack that answers each method with one fixed body.
class FixedSlack final : public korvslack::Client {
 public:
  explicit FixedSlack(std::map<std::string, std::string> bodies) : bodies_(std::move(bodies)) {}
  korvslack::Result GetRequest(const std::string& url, const korvcmd::Params&) override { return Answer(url); }
  korvslack::Result PostMulitpartRequest(const std::string& url, const korvcmd::Params&, const std::string&) override {
    return Answer(url);
  }
  korvslack::Result PostRequest(const std::string& url, const korvcmd::Params&) override { return Answer(url); }

 private:
  korvslack::Result Answer(const std::string& url) {
    const auto it = bodies_.find(url.substr(url.rfind('/') + 1));
    return {it == bodies_.end() ? "{\"ok\":true}" : it->second, std::nullopt};
  }
  std::map<std::string, std::string> bodies_;
};

// A reaction's count is a whole number a long long holds; any other number
// refuses the history as another type would.
TEST(SlackHistory, ReactionCounts) {
  struct Case { const char* count; long long want; };  // -1: refused
  const Case cases[] = {{"2", 2}, {"0", 0}, {"9223372036854775807", -1}, {"1e300", -1}, {"-1e300", -1}, {"1.5", -1}};
  for (const Case& c : cases) {
    FixedSlack slack({{"users.list", "{\"ok\":true,\"members\":[]}"},
                      {"conversations.history", std::string("{\"ok\":true,\"messages\":[{\"type\":\"message\",\"user\":\"U1\","
                                                            "\"text\":\"hi\",\"ts\":\"1700000000.5\",\"reactions\":[{\"name\":\"eyes\","
                                                            "\"users\":[],\"count\":") + c.count + "}]}]}"},
                      {"conversations.replies", "{\"ok\":true,\"messages\":[]}"}});
    korvslack::History h;
    const korvslack::Status s = h.Get(slack, "C1", "", "");
    if (c.want < 0) {
      ASSERT_TRUE(s) << c.count;
      EXPECT_EQ(s->text, "history unmarshaling: cannot unmarshal member \"count\" into a number") << c.count;
    } else {
      ASSERT_FALSE(s) << c.count << ": " << s->text;
      ASSERT_EQ(h.Messages.size(), 1u);
      ASSERT_EQ(h.Messages[0].Reactions.size(), 1u);
      EXPECT_EQ(h.Messages[0].Reactions[0].Count, c.want);
    }
  }
}

}  // namespace
