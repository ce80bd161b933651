/*
 * Checks by table which names count as secret: case is ignored and a telling word may sit
 * anywhere, so "MYPWD" and even "keyboard" count, while "PW", "MASTER" or an empty name does not.
 */
#include "korv/secretname.h"

#include <gtest/gtest.h>

TEST(SecretName, Table) {
  struct Case { const char* name; bool secret; };
  const Case cases[] = {
      {"PASSWORD", true}, {"db_pass", true}, {"MYPWD", true}, {"client_secret", true},
      {"SLACK_TOKEN", true}, {"ServerConsumerKey", true}, {"ApiKey", true}, {"MasterId", true},
      {"AWS_CREDENTIALS", true}, {"Authorization", true}, {"OAUTH", true}, {"keyboard", true},
      {"PATH", false}, {"HOME", false}, {"ID", false}, {"LANG", false}, {"", false},
      {"PAS", false}, {"PW", false}, {"AUT", false}, {"MASTER", false}, {"ServerListID", false},
  };
  for (const Case& c : cases) EXPECT_EQ(korv::IsSecretName(c.name), c.secret) << c.name;
}
