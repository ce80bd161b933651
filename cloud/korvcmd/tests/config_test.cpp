/*
 * Checks how LoadConfig turns INI text into the global settings: defaults, accepted ranges,
 * refused values and error texts. The settings are globals that outlive a load, so SetUp resets
 * them, and the table tests reset them again for each row to keep one row's result out of the
 * next.
 */
#include "korvcmd/config.h"

#include <gtest/gtest.h>

#include <sstream>

#include "korv/test/fixture.h"
#include "korvcmd/message.h"
#include "strcipher.h"

using namespace korvcmd;

namespace {
class CloudConfig : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ResetSettings();
    // The key in the INI text has to be enciphered, as LoadConfig deciphers it; the tests compare
    // against the plain text.
    ASSERT_EQ(korv::strcipher::Encode("consumer-secret", enciphered_), 0);
  }
  Status Load(const std::string& text, bool log = true) {
    std::istringstream in(text);
    return LoadConfig(in, log);
  }
  // The Auth section comes last in this text, so extra can either add keys to it or open a section
  // of its own.
  std::string Auth(const std::string& extra = "") const {
    return "[Auth]\nApiID=api1\nServerConsumerKey=" + enciphered_ + "\nServerListID=sl1\nServerListAuthKey=key.pem\n" + extra;
  }
  std::string enciphered_;
};
}  // namespace

TEST_F(CloudConfig, FullFileAndDefaults) {
  ASSERT_FALSE(Load(Auth()));
  EXPECT_EQ(LineWorksAPIKey, "api1");
  EXPECT_EQ(LineWorksConsumerKey, "consumer-secret");
  EXPECT_EQ(LineWorksServerListID, "sl1");
  EXPECT_EQ(LineWorksPrivateKeyFile, "key.pem");
  EXPECT_EQ(GetServerTokenURL, "https://auth.worksmobile.com/b/api1/server/token");
  EXPECT_EQ(PostMessageURL, "https://apis.worksmobile.com/r/api1/message/v1/bot/{BOTNO}/message/push");
  EXPECT_EQ(HTTPRequestTimeout, std::chrono::seconds(5));
  // An empty URL falls back to the default. In a given URL {API_ID} is filled in while loading,
  // whereas {BOTNO} stays in place.
  ASSERT_FALSE(Load(Auth("[URL]\nGetServerAccessTokenURL=\nSendMessageURL=https://h/{API_ID}/{BOTNO}?a=1\n")));
  EXPECT_EQ(GetServerTokenURL, "https://auth.worksmobile.com/b/api1/server/token");
  EXPECT_EQ(PostMessageURL, "https://h/api1/{BOTNO}?a=1");
}

TEST_F(CloudConfig, RequestTimeoutTable) {
  struct Case { const char* v; long long seconds; };
  // 3 and 61 are out of range and "ten" is no number, so these give the default of 5 seconds. 0 is
  // accepted although it is below 3.
  for (const Case& c : {Case{"3", 5}, Case{"61", 5}, Case{"-1", 5}, Case{"ten", 5}, Case{"0", 0}, Case{"60", 60}, Case{"5", 5}}) {
    ResetSettings();
    ASSERT_FALSE(Load(Auth() + "[Http]\nRequestTimeout=" + c.v + "\n"));
    EXPECT_EQ(HTTPRequestTimeout, std::chrono::seconds(c.seconds)) << c.v;
  }
}

TEST_F(CloudConfig, LogSettingsTable) {
  struct Case { const char* v; int64_t bytes; };
  // A bare number counts kilobytes: 100 is 100 * 1024 = 102400. 9999KB is still taken, while
  // 10000KB, zero, fractions and other units fall back to 524288, which is 512 * 1024.
  const Case cases[] = {{"100", 102400}, {"2 MB", 2097152}, {"2mb", 2097152}, {"9999KB", 10238976},
                        {"10000KB", 524288}, {"0KB", 524288}, {"1.5MB", 524288}, {"5k", 524288},
                        {"5 KB ", 524288}, {"5GB", 524288}};
  for (const Case& c : cases) {
    ResetSettings();
    ASSERT_FALSE(Load("[General]\nLogSizeLimit=" + std::string(c.v) + "\n" + Auth()));
    EXPECT_EQ(LogSizeLimit, c.bytes) << c.v;
  }
  ResetSettings();
  // With log set to false the General values are left unused, although they are valid.
  ASSERT_FALSE(Load("[General]\nLogSizeLimit=100\nLogPath=/srv/log\n" + Auth(), false));
  EXPECT_EQ(LogSizeLimit, 524288);
  EXPECT_EQ(LogPath, "");
  // A refused path does not fail the load; the setting just stays empty. "/srv/con/x" is refused
  // for its reserved middle element.
  for (const std::string& p : std::vector<std::string>{"C:", "/srv/con/x", std::string(261, 'a')}) {
    ResetSettings();
    ASSERT_FALSE(Load("[General]\nLogPath=" + p + "\nRoomConfPath=" + p + "\n" + Auth()));
    EXPECT_EQ(LogPath, "") << p;
    EXPECT_EQ(RoomConfPath, "") << p;
  }
}

TEST_F(CloudConfig, AuthErrorsNameTheKeyNotTheValue) {
  // The Http section asks for 60 seconds, yet the timeout stays 5, because a missing Auth section
  // ends the load before Http is applied.
  EXPECT_EQ(Load("[General]\n[Http]\nRequestTimeout=60\n")->text, "Auth section not found");
  EXPECT_EQ(HTTPRequestTimeout, std::chrono::seconds(5));
  EXPECT_EQ(Load("[Auth]\nApiID=a\n")->text, "ServerConsumerKey: not found key");
  EXPECT_EQ(Load("[Auth]\nApiID=a\nServerConsumerKey=" + enciphered_ + "\nServerListID=s\n")->text,
            "ServerListAuthKey: not found key");
  auto err = Load("[Auth]\nApiID=a\nServerConsumerKey=plain-secret-value\nServerListID=s\nServerListAuthKey=k.pem\n");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text, "ServerConsumerKey: cannot be deciphered");
  // "nul" is a reserved device name, so it is refused as a key file.
  EXPECT_EQ(Load("[Auth]\nApiID=a\nServerConsumerKey=" + enciphered_ + "\nServerListID=s\nServerListAuthKey=nul\n")->text,
            "ServerListAuthKey: syntax error");
  // A key that is present but empty passes the lookup and is caught by a later check, which names
  // the variable rather than the key.
  EXPECT_EQ(Load("[Auth]\nApiID=\nServerConsumerKey=" + enciphered_ + "\nServerListID=s\nServerListAuthKey=k.pem\n")->text,
            "LineWorksAPIKey is empty");
}
