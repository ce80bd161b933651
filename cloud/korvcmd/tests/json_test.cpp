/*
 * Checks the JSON, encoding and token helpers against exact expected text. The token test writes a
 * signed token's parts to a temporary directory and lets the openssl command line verify and
 * decode them, so it needs that program on the path. A fixed clock makes the token's times
 * predictable.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>

#include "korv/test/fixture.h"
#include "korvcmd/http.h"

using namespace korvcmd;

TEST(CloudJson, SortedCompactEscaped) {
  Json o(cJSON_CreateObject());
  cJSON* content = cJSON_AddObjectToObject(o.get(), "content");
  cJSON_AddStringToObject(content, "type", "text");
  cJSON_AddStringToObject(content, "text", "a<b>&c\xE2\x80\xA8\xE2\x80\xA9 \xFF 日本 \"q\"\n");
  cJSON_AddStringToObject(o.get(), "accountId", "u@x");
  // accountId was added last but is written first, since keys are sorted at both levels.
  EXPECT_EQ(EncodeJson(o.get()),
            "{\"accountId\":\"u@x\",\"content\":{\"text\":\"a\\u003cb\\u003e\\u0026c\\u2028\\u2029 \xEF\xBF\xBD 日本 "
            "\\\"q\\\"\\n\",\"type\":\"text\"}}");
  Json a(cJSON_CreateObject());
  // Array items keep their order, and the empty one and the leading blank survive.
  const char* ids[] = {"a", "", " b"};
  cJSON_AddItemToObject(a.get(), "accountIds", cJSON_CreateStringArray(ids, 3));
  cJSON_AddStringToObject(a.get(), "title", "R");
  EXPECT_EQ(EncodeJson(a.get()), "{\"accountIds\":[\"a\",\"\",\" b\"],\"title\":\"R\"}");
}

TEST(CloudJson, ReplyAnalysisTable) {
  struct Case { const char* body; const char* error; bool lineApi; };
  // An error may sit as JSON inside the message text; its inner message, "no bot", is then the one
  // reported. Braces that hold no JSON leave the whole message as it is. An empty body, or an
  // object with neither code nor message, counts as success.
  const Case cases[] = {
      {"{}", nullptr, false},
      {"", nullptr, false},
      {"{\"code\":\"E1\",\"message\":\"bad request\"}", "bad request", true},
      {"{\"code\":5,\"message\":\"x\"}", "response unmarshaling: member of another type", false},
      {"not json", "response unmarshaling: invalid JSON", false},
      {"{\"message\":\"failed {\\\"code\\\":1,\\\"message\\\":\\\"no bot\\\"} here\"}", "no bot", true},
      {"{\"message\":\"odd {braces} here\"}", "odd {braces} here", true},
      {"{\"other\":1}", nullptr, false},
  };
  for (const Case& c : cases) {
    const std::string body = c.body;
    Status s = AnalyzeResponse(&body);
    if (!c.error) {
      EXPECT_FALSE(s) << c.body;
      continue;
    }
    ASSERT_TRUE(s) << c.body;
    EXPECT_EQ(s->text, c.error) << c.body;
    EXPECT_EQ(s->Find(korv::cloud::ErrKind::LineAPI) != nullptr, c.lineApi) << c.body;
  }
  EXPECT_EQ(AnalyzeResponse(nullptr)->text, "response body is nil");
  // With two objects in the text, the message of the first is taken.
  EXPECT_EQ(analyzeErrorMessage("x {\"message\":\"a\"}\n{\"message\":\"b\"}"), "a");
}

TEST(CloudJson, HelpersOfTheExchange) {
  EXPECT_EQ(CanonicalHeaderKey("consumerKey"), "Consumerkey");
  EXPECT_EQ(CanonicalHeaderKey("content-type"), "Content-Type");
  // 0xFB 0xFF splits into the six-bit values 62, 63 and 60, which are '-', '_' and '8' in the URL
  // alphabet; no '=' is added.
  EXPECT_EQ(Base64Url("\xFB\xFF"), "-_8");
  EXPECT_EQ(Base64Url("abcd"), "YWJjZA");
  EXPECT_EQ(FormEncode("a b+c/=:"), "a+b%2Bc%2F%3D%3A");
  // Query and fragment are dropped, so a key passed in the query stays out of the log.
  EXPECT_EQ(UrlForLog("https://h/p?key=secret#f"), "https://h/p");
}

namespace {
// Pins the time the token is built from: iat is 1700000000 and exp is 3600 seconds later,
// 1700003600.
struct FixedNow : korv::cloud::Nower {
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::from_time_t(1700000000);
  }
};
std::string Sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0 ? "ok" : "fail"; }
// Turns base64url back into the padded form that openssl reads: '-' and '_' are swapped back, and
// a text of 6 characters gets two '=' to reach a multiple of 4.
std::string FromB64Url(std::string s) {
  for (char& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (s.size() % 4) s += '=';
  return s;
}
}  // namespace

// The token is checked by openssl itself against the public key.
TEST(CloudJwt, SignedTokenVerifiesAndKeyFormsAreChecked) {
  korv::test::TempInstallation t(false);
  const std::string d = t.Base().string();
  ASSERT_EQ(Sh("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + d + "/k8.pem 2>/dev/null"), "ok");
  ASSERT_EQ(Sh("openssl pkey -in " + d + "/k8.pem -pubout -out " + d + "/pub.pem"), "ok");
  auto [jwt, err] = GetJWT("sl1", d + "/k8.pem", FixedNow());
  ASSERT_FALSE(err) << err->text;
  // A token is header.claims.signature. The signature covers everything before the last dot, so
  // that part is written out exactly as it stands, still encoded.
  const size_t dot1 = jwt.find('.'), dot2 = jwt.rfind('.');
  EXPECT_EQ(jwt.find('='), std::string::npos);
  korv::test::WriteFileBytes(d + "/signing.txt", jwt.substr(0, dot2));
  korv::test::WriteFileBytes(d + "/sig.b64", FromB64Url(jwt.substr(dot2 + 1)));
  korv::test::WriteFileBytes(d + "/claims.b64", FromB64Url(jwt.substr(dot1 + 1, dot2 - dot1 - 1)));
  korv::test::WriteFileBytes(d + "/head.b64", FromB64Url(jwt.substr(0, dot1)));
  ASSERT_EQ(Sh("openssl base64 -d -A -in " + d + "/sig.b64 -out " + d + "/sig.bin"), "ok");
  EXPECT_EQ(Sh("openssl dgst -sha256 -verify " + d + "/pub.pem -signature " + d + "/sig.bin " + d +
                "/signing.txt >/dev/null"), "ok");
  ASSERT_EQ(Sh("openssl base64 -d -A -in " + d + "/claims.b64 -out " + d + "/claims.json"), "ok");
  ASSERT_EQ(Sh("openssl base64 -d -A -in " + d + "/head.b64 -out " + d + "/head.json"), "ok");
  // Comparing whole texts also fixes the key order and the absence of blanks.
  EXPECT_EQ(korv::test::ReadFileBytes(d + "/claims.json"), "{\"exp\":1700003600,\"iat\":1700000000,\"iss\":\"sl1\"}");
  EXPECT_EQ(korv::test::ReadFileBytes(d + "/head.json"), "{\"alg\":\"RS256\",\"typ\":\"JWT\"}");

  // Writes the same key in the traditional RSA form, which GetJWT is expected to refuse while
  // parsing. The second command is tried if the first fails.
  ASSERT_EQ(Sh("openssl pkey -in " + d + "/k8.pem -traditional -out " + d + "/k1.pem 2>/dev/null || "
                "openssl rsa -in " + d + "/k8.pem -traditional -out " + d + "/k1.pem 2>/dev/null"), "ok");
  ASSERT_EQ(Sh("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + d + "/ec.pem"), "ok");
  korv::test::WriteFileBytes(d + "/none.pem", "no pem here");
  // rfind with position 0 tests for a prefix, because the rest of the message depends on the cause
  // reported underneath.
  EXPECT_EQ(GetJWT("s", d + "/k1.pem", FixedNow()).second->text.rfind("parsing private key: ", 0), 0u);
  // An EC key can be parsed, so it gets as far as the check for the key type.
  EXPECT_EQ(GetJWT("s", d + "/ec.pem", FixedNow()).second->text, "not RSA private key");
  EXPECT_EQ(GetJWT("s", d + "/none.pem", FixedNow()).second->text, "privateKey cannot decode");
  EXPECT_EQ(GetJWT("s", d + "/missing.pem", FixedNow()).second->text.rfind("reading private key file: ", 0), 0u);
}

TEST(CloudJson, WholeNumbersALongLongHolds) {
  struct Case { const char* json; std::optional<long long> want; };
  // The lowest value is -2^63, which a double holds exactly. The highest, 2^63 - 1, is rounded up
  // to 2^63 and no longer fits. 2.5e23 is whole but too large, and 1e999 overflows to infinity.
  const Case cases[] = {
      {"21211", 21211},
      {"-9223372036854775808", std::numeric_limits<long long>::min()},
      {"9223372036854775807", std::nullopt},  // read as 2^63
      {"2.5e23", std::nullopt},
      {"-1e300", std::nullopt},
      {"1e999", std::nullopt},
      {"1.5", std::nullopt},
      {"\"5\"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    Json v(cJSON_Parse(c.json));
    // Makes sure the text was parsed, so that an empty result comes from WholeNumber and not from
    // bad JSON.
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(WholeNumber(v.get()), c.want) << c.json;
  }
}
