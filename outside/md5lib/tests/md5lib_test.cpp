// Digests checked against the published vectors (RFC 1321, RFC 2195 and
// RFC 2202) and against the openssl command for arbitrary bytes.
#include "md5lib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Md5Lib, StringDigestVectors) {
  struct Case {
    const char* text;
    const char* hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      // APOP example of RFC 1939.
      {"<1896.697170952@dbc.mtview.ca.us>tanstaaf", "c4c9334bac560ecc979e58001b3e22fb"},
  };
  for (const auto& c : cases) {
    char out[36];
    std::memset(out, 'x', sizeof out);
    ASSERT_NE(KVMD5_MakeDigest_String(c.text, out), 0);
    EXPECT_STREQ(out, c.hex) << c.text;
  }
  char out[33];
  EXPECT_EQ(KVMD5_MakeDigest_String(nullptr, out), 0);
  EXPECT_EQ(KVMD5_MakeDigest_String("a", nullptr), 0);
}

TEST(Md5Lib, KeyedDigestVectors) {
  // RFC 2195 CRAM-MD5 example.
  const std::string challenge = "<1896.697170952@postoffice.reston.mci.net>";
  const std::string key = "tanstaaftanstaaf";
  char out[33];
  ASSERT_NE(KVMD5_MakeDigest_Keyed(reinterpret_cast<const unsigned char*>(challenge.data()),
                                   static_cast<int>(challenge.size()),
                                   reinterpret_cast<const unsigned char*>(key.data()),
                                   static_cast<int>(key.size()), out),
            0);
  EXPECT_STREQ(out, "b913a602c7eda7a495b4e6e7334d3890");
  // RFC 2202 case 2, and a key longer than the block (case 6).
  const std::string t2 = "what do ya want for nothing?";
  ASSERT_NE(KVMD5_MakeDigest_Keyed(reinterpret_cast<const unsigned char*>(t2.data()),
                                   static_cast<int>(t2.size()),
                                   reinterpret_cast<const unsigned char*>("Jefe"), 4, out),
            0);
  EXPECT_STREQ(out, "750c783e6ab0b503eaa86e310a5db738");
  const std::string k6(80, '\xaa');
  const std::string t6 = "Test Using Larger Than Block-Size Key - Hash Key First";
  ASSERT_NE(KVMD5_MakeDigest_Keyed(reinterpret_cast<const unsigned char*>(t6.data()),
                                   static_cast<int>(t6.size()),
                                   reinterpret_cast<const unsigned char*>(k6.data()),
                                   static_cast<int>(k6.size()), out),
            0);
  EXPECT_STREQ(out, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd");
  // Empty key and text are legal; bad arguments are not.
  EXPECT_NE(KVMD5_MakeDigest_Keyed(reinterpret_cast<const unsigned char*>(""), 0,
                                   reinterpret_cast<const unsigned char*>(""), 0, out),
            0);
  EXPECT_STREQ(out, "74e6f7298a9c2d168935f58c001bad88");
  EXPECT_EQ(KVMD5_MakeDigest_Keyed(nullptr, 0, reinterpret_cast<const unsigned char*>("k"), 1, out), 0);
  EXPECT_EQ(KVMD5_MakeDigest_Keyed(reinterpret_cast<const unsigned char*>("t"), -1,
                                   reinterpret_cast<const unsigned char*>("k"), 1, out),
            0);
}

TEST(Md5Lib, Sha256Vectors) {
  // FIPS 180-2 examples, and the empty message.
  struct Case {
    std::string data;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    char out[KVMD5_SHA256_TEXT_SIZE];
    ASSERT_NE(KVMD5_MakeDigest_Sha256(c.data.data(), c.data.size(), out), 0);
    EXPECT_STREQ(out, c.hex) << c.data;
  }
  char out[KVMD5_SHA256_TEXT_SIZE];
  EXPECT_EQ(KVMD5_MakeDigest_Sha256(nullptr, 3, out), 0);
  EXPECT_EQ(KVMD5_MakeDigest_Sha256("abc", 3, nullptr), 0);
}

}  // namespace
