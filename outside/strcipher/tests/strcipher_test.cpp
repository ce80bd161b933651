/*
 * Exercises the stored-password cipher through both its C++ functions and its C record and sized
 * forms, against real key files under SysRoot. Many tests encipher through EncodeOrFail, whose
 * first call on an empty root also makes the key, then decipher, alter or re-key the result and
 * look at the return code and the output. The key file is the state the steps share, so their
 * order matters: checks that deciphering makes no key must come before anything that enciphers.
 */
#include "strcipher.h"

#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "korv/test/fixture.h"

namespace {

using korv::test::KorvTest;

// The tests overwrite key files, and some expect none at the start, so they need a SysRoot that is
// shared neither with an installation nor with each other.
class StrCipherTest : public KorvTest {};

bool TextSafe(const std::string& s) {
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
// the caller goes on with an empty text.
std::string EncodeOrFail(const std::string& plain) {
  std::string out;
  EXPECT_EQ(korv::strcipher::Encode(plain, out), STRCIPHER_OK);
  return out;
}

// Even lengths n encipher to exactly 2n characters and odd ones to 2n+1: "ab" gets 1 check byte, 3
// bytes in all, 4 characters; "abc" gets 2, 5 bytes, 7 characters. The list needs both kinds. The
// texts of 63 bytes and more also make each half of the block longer than one 32-byte digest, so
// the round function has to run its counter.
const std::vector<std::string>& Passwords() {
  static const std::vector<std::string> list = {
      "a",
      "ab",
      "abc",
      "password",
      "パスワード日本語",                        // multi-byte UTF-8
      "with, comma; \"quotes\" = and\\backslash",  // INI and list delimiters
      std::string(63, 'x'),                        // the longest stored password field
      "0123456789012345678901234567890123456789012345678901234567890123456789",
      std::string(1000, 'z'),
  };
  return list;
}

// Looks through the objects mapped into this process, so asking does not itself load anything. The
// callback has no captures, as a C function pointer requires, and gets the result through data;
// returning 0 keeps the walk going.
bool CryptoLoaded() {
  int found = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name && std::strstr(info->dlpi_name, "libcrypto")) *static_cast<int*>(data) = 1;
        return 0;
      },
      &found);
  return found != 0;
}

// Programs that link the cipher but never use it do not pay for loading the
// crypto library at each start.
TEST_F(StrCipherTest, CryptoLibraryIsLoadedAtTheFirstUseOnly) {
  // A plain fork would inherit a library that an earlier test had loaded. The exit code tells
  // which step failed: 2 loaded too early, 3 enciphering, 4 deciphering, 5 not loaded even after
  // use.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, whatever ran before
  EXPECT_EXIT(
      {
        if (CryptoLoaded()) std::_Exit(2);
        std::string out;
        if (korv::strcipher::Encode("secret", out) != STRCIPHER_OK) std::_Exit(3);
        std::string back;
        if (korv::strcipher::Decode(out, back) != STRCIPHER_OK || back != "secret") std::_Exit(4);
        std::_Exit(CryptoLoaded() ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(StrCipherTest, RoundTripsThroughTheCallersBuffers) {
  for (const std::string& plain : Passwords()) {
    SCOPED_TRACE(plain);
    std::string enc = EncodeOrFail(plain);
    EXPECT_TRUE(TextSafe(enc)) << enc;
    // Twice the length, or one more: it fits 2n+2 with its zero byte, and
    // deciphering never needs more than half of it.
    EXPECT_GE(enc.size(), 2 * plain.size());
    EXPECT_LE(enc.size(), 2 * plain.size() + 1);

    // C record form with exactly the buffer the callers allocate, guarded.
    const size_t encSize = 2 * plain.size() + 2;
    // The 16 extra '#' bytes catch a write past the end: '#' is neither in the cipher's alphabet
    // nor a zero byte.
    std::vector<char> out(encSize + 16, '#');
    std::memset(out.data(), 0, encSize);
    KorvStrCipherArgs args{plain.c_str(), out.data()};
    EXPECT_NE(EncodeStr(&args), 0);
    EXPECT_EQ(std::string(out.data()), enc);
    for (size_t i = encSize; i < out.size(); ++i) ASSERT_EQ(out[i], '#');

    // The same size DecodeStr works out for itself from the text. For "a" the 3 characters give 3
    // / 2 + 1 = 2, just the letter and its zero byte.
    const size_t decSize = enc.size() / 2 + 1;
    std::vector<char> back(decSize + 16, '#');
    KorvStrCipherArgs dargs{enc.c_str(), back.data()};
    EXPECT_NE(DecodeStr(&dargs), 0);
    EXPECT_EQ(std::string(back.data()), plain);
    for (size_t i = decSize; i < back.size(); ++i) ASSERT_EQ(back[i], '#');

    std::string plainBack;
    EXPECT_EQ(korv::strcipher::Decode(enc, plainBack), STRCIPHER_OK);
    EXPECT_EQ(plainBack, plain);
  }
}

TEST_F(StrCipherTest, EmptyTextStaysEmpty) {
  EXPECT_EQ(EncodeOrFail(""), "");
  // Two bytes is what EncodeStrBufferSize gives for length 0. The record forms take a null src as
  // an empty text, while a null dst or record makes them return 0.
  char out[2] = {'#', '#'};
  KorvStrCipherArgs args{"", out};
  EXPECT_NE(EncodeStr(&args), 0);
  EXPECT_EQ(out[0], '\0');
  KorvStrCipherArgs nullSrc{nullptr, out};
  EXPECT_NE(DecodeStr(&nullSrc), 0);
  EXPECT_EQ(out[0], '\0');
  // Filled beforehand to show that an empty input clears the output instead of leaving it alone.
  std::string plain = "x";
  EXPECT_EQ(korv::strcipher::Decode("", plain), STRCIPHER_OK);
  EXPECT_EQ(plain, "");
}

TEST_F(StrCipherTest, SameTextSameResultInEveryProcessEvenWhenTheyMakeTheKeyTogether) {
  ASSERT_FALSE(std::filesystem::exists(korv::strcipher::KeyFile()));
  // Several processes encipher at once on a root without a key: they must
  // end up agreeing on one key.
  const std::string plain = "同じパスワード";
  std::vector<korv::test::Child> children;
  std::vector<std::filesystem::path> outs;
  for (int i = 0; i < 6; ++i) {
    outs.push_back(SysRoot() / ("out" + std::to_string(i)));
    auto out = outs.back();
    children.push_back(korv::test::ForkChild([plain, out] {
      std::string enc;
      if (korv::strcipher::Encode(plain, enc) != STRCIPHER_OK) return 1;
      korv::test::WriteFileBytes(out, enc);
      return 0;
    }));
  }
  // A process that loses the race finds the key already linked, counts that as success and reads
  // the file again, dropping the key it made itself. Without that second read the results could
  // differ.
  for (auto& c : children) ASSERT_EQ(korv::test::WaitChild(c), 0);
  std::set<std::string> results;
  for (auto& o : outs) results.insert(korv::test::ReadFileBytes(o));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(EncodeOrFail(plain), *results.begin());
  EXPECT_EQ(EncodeOrFail(plain), EncodeOrFail(plain));
  EXPECT_NE(EncodeOrFail("password1"), EncodeOrFail("password2"));
  // No temporary key files are left behind.
  for (auto& e : std::filesystem::directory_iterator(SysRoot()))
    EXPECT_EQ(e.path().filename().string().find("strcipher.key.tmp"), std::string::npos);
}

TEST_F(StrCipherTest, KeyFileIsPrivateAndMadeOnFirstUse) {
  const auto key = korv::strcipher::KeyFile();
  EXPECT_EQ(key, SysRoot() / "strcipher.key");
  // Deciphering never creates a key: there is nothing it could decipher.
  std::string out;
  // 16 characters decode to 12 bytes, which fits 8 plain bytes and 4 check bytes. The text so
  // passes the length checks and gets as far as the missing key; a malformed one would return
  // STRCIPHER_E_BAD_DATA earlier.
  EXPECT_EQ(korv::strcipher::Decode("AAAAAAAAAAAAAAAA", out), STRCIPHER_E_BAD_ENV);
  EXPECT_FALSE(std::filesystem::exists(key));

  EXPECT_EQ(KorvStrCipherEnsureKey(), STRCIPHER_OK);
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 64);
  const std::string bytes = korv::test::ReadFileBytes(key);
  EXPECT_EQ(KorvStrCipherEnsureKey(), STRCIPHER_OK);  // kept, not replaced
  EXPECT_EQ(korv::test::ReadFileBytes(key), bytes);
}

TEST_F(StrCipherTest, AlteredTextsAreRefused) {
  // The result is 24 bytes in 32 characters with no unused bits, so each altered text decodes to a
  // full block and it is the zero check that has to refuse it.
  const std::string plain = "secret-password!";  // 16 bytes: an 8-byte check
  const std::string enc = EncodeOrFail(plain);
  static const char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // Every single-character change.
  for (size_t i = 0; i < enc.size(); ++i) {
    // Steps of 7 try ten of the 64 symbols at each position, indexes 0, 7 and so on to 63.
    for (size_t k = 0; k < 64; k += 7) {
      std::string bad = enc;
      if (bad[i] == alphabet[k]) continue;
      bad[i] = alphabet[k];
      std::string out = "unchanged";
      int rc = korv::strcipher::Decode(bad, out);
      ASSERT_EQ(rc, STRCIPHER_E_BAD_DATA) << "position " << i << " -> " << alphabet[k];
      ASSERT_EQ(out, "");
    }
  }
  // These fail at different stages. 33 characters is a length base64 cannot have; 34 give 25
  // bytes, which no plain length produces (16 gives 24, 17 gives 26); the 40 hex digits give a
  // valid 30-byte block and fail only at the check.
  const std::vector<std::string> malformed = {
      enc.substr(0, enc.size() - 1),  // cut short
      enc.substr(1),                  // first character lost
      enc + "A",                      // one more
      enc + "AA",
      enc.substr(0, 10) + "=" + enc.substr(11),  // characters outside the alphabet
      enc.substr(0, 10) + "+" + enc.substr(11),
      enc.substr(0, 10) + " " + enc.substr(11),
      "A",                                         // length no base64 text can have
      plain,                                       // never enciphered
      "0123456789abcdef0123456789abcdef01234567",  // another cipher's hex text
  };
  for (const auto& bad : malformed) {
    std::string out = "unchanged";
    EXPECT_NE(korv::strcipher::Decode(bad, out), STRCIPHER_OK) << bad;
    EXPECT_EQ(out, "") << bad;
    // The C form leaves an empty text too.
    std::vector<char> buf(bad.size() + 1, '#');
    KorvStrCipherArgs args{bad.c_str(), buf.data()};
    EXPECT_EQ(DecodeStr(&args), 0) << bad;
    EXPECT_EQ(buf[0], '\0');
  }
}

TEST_F(StrCipherTest, NonCanonicalSpellingIsRefused) {
  // 3 plain bytes give a 5-byte block, 7 characters whose last one carries
  // two unused bits: setting them must not give a second valid spelling.
  const std::string enc = EncodeOrFail("abc");
  ASSERT_EQ(enc.size(), 7u);
  static const char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // The encoder leaves the two unused bits zero, so last is a multiple of 4 and | 1 moves to the
  // next symbol, for example I (8) to J (9).
  int last = int(std::strchr(alphabet, enc.back()) - alphabet);
  std::string bad = enc;
  bad.back() = alphabet[last | 1];
  if (bad != enc) {
    std::string out;
    EXPECT_EQ(korv::strcipher::Decode(bad, out), STRCIPHER_E_BAD_DATA);
  }
}

TEST_F(StrCipherTest, AnotherKeyCannotDecipher) {
  // 32 plain bytes carry 16 check bytes, so a wrong key has no realistic chance of deciphering
  // them all to zero.
  const std::string plain = "a password of thirty-two bytes!!";
  const std::string enc = EncodeOrFail(plain);
  const auto key = korv::strcipher::KeyFile();
  const std::string original = korv::test::ReadFileBytes(key);

  std::string other = original;
  other[0] = char(other[0] ^ 0x01);  // one bit of the key
  korv::test::WriteFileBytes(key, other);
  std::string out;
  EXPECT_EQ(korv::strcipher::Decode(enc, out), STRCIPHER_E_BAD_DATA);
  EXPECT_EQ(out, "");
  EXPECT_NE(EncodeOrFail(plain), enc);

  // Works without a restart because the key is read from its file on each call and not cached.
  korv::test::WriteFileBytes(key, original);
  EXPECT_EQ(korv::strcipher::Decode(enc, out), STRCIPHER_OK);
  EXPECT_EQ(out, plain);
}

TEST_F(StrCipherTest, DamagedKeyFileIsReportedNotReplaced) {
  const auto key = korv::strcipher::KeyFile();
  // A wrong size gives STRCIPHER_E_BAD_ENV and not the "no file" result, the one case in which a
  // key is created. Replacing a damaged key would make the texts stored under it undecipherable.
  korv::test::WriteFileBytes(key, "too short");
  std::string out;
  EXPECT_EQ(korv::strcipher::Encode("pw", out), STRCIPHER_E_BAD_ENV);
  EXPECT_EQ(out, "");
  EXPECT_EQ(korv::test::ReadFileBytes(key), "too short");
  char buf[8] = "#######";
  KorvStrCipherArgs args{"pw", buf};
  EXPECT_EQ(EncodeStr(&args), 0);
  EXPECT_EQ(buf[0], '\0');
}

TEST_F(StrCipherTest, SizedFormsReportShortBuffers) {
  const std::string plain = "password";
  const std::string enc = EncodeOrFail(plain);
  std::vector<char> buf(enc.size() + 1);
  EXPECT_EQ(EncodeStrEx(plain.c_str(), buf.data(), buf.size()), STRCIPHER_OK);
  EXPECT_EQ(std::string(buf.data()), enc);
  // enc.size() has room for the 16 characters but not for the zero byte, so nothing is copied but
  // an empty text.
  EXPECT_EQ(EncodeStrEx(plain.c_str(), buf.data(), enc.size()), STRCIPHER_E_BUF_NOT_ENOUGH);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_GE(EncodeStrBufferSize(plain.size()), enc.size() + 1);

  std::vector<char> plainBuf(plain.size() + 1);
  EXPECT_EQ(DecodeStrEx(enc.c_str(), plainBuf.data(), plainBuf.size()), STRCIPHER_OK);
  EXPECT_EQ(std::string(plainBuf.data()), plain);
  EXPECT_EQ(DecodeStrEx(enc.c_str(), plainBuf.data(), plain.size()), STRCIPHER_E_BUF_NOT_ENOUGH);
  EXPECT_EQ(plainBuf[0], '\0');

  EXPECT_EQ(EncodeStrEx(nullptr, buf.data(), buf.size()), STRCIPHER_E_NULL_ARGS);
  EXPECT_EQ(DecodeStr(nullptr), 0);
  std::string out;
  // The explicit length keeps the zero byte in the string. Such a text is refused before
  // enciphering, since deciphering treats a zero byte among the plain bytes as damage.
  EXPECT_EQ(korv::strcipher::Encode(std::string("a\0b", 3), out), STRCIPHER_E_INVALID_ARGS);
}

}  // namespace

TEST_F(StrCipherTest, TransferKeyIsSeparateFromTheInstallationKey) {
  namespace sc = korv::strcipher;
  EXPECT_EQ(sc::TransferKeyFile(), SysRoot() / "transfer.key");
  std::string out;
  EXPECT_EQ(sc::DecodeWithKey(sc::TransferKeyFile(), "AAAAAAAAAAAAAAAA", out), STRCIPHER_E_BAD_ENV);
  EXPECT_FALSE(std::filesystem::exists(sc::TransferKeyFile()));
  ASSERT_EQ(KorvStrCipherEnsureTransferKey(), STRCIPHER_OK);
  struct stat st {};
  ASSERT_EQ(::stat(sc::TransferKeyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string moved, local;
  ASSERT_EQ(sc::EncodeWithKey(sc::TransferKeyFile(), "1234", moved), STRCIPHER_OK);
  ASSERT_EQ(sc::Encode("1234", local), STRCIPHER_OK);
  EXPECT_NE(moved, local);
  // Each text deciphers under its own key only.
  EXPECT_EQ(sc::DecodeWithKey(sc::TransferKeyFile(), moved, out), STRCIPHER_OK);
  EXPECT_EQ(out, "1234");
  // The stored text does not say which key made it; a mix-up shows only through the check.
  EXPECT_EQ(sc::Decode(moved, out), STRCIPHER_E_BAD_DATA);
  EXPECT_EQ(sc::DecodeWithKey(sc::TransferKeyFile(), local, out), STRCIPHER_E_BAD_DATA);
  // Encode above has already made this key, so the call just confirms it.
  EXPECT_EQ(KorvStrCipherEnsureKey(), STRCIPHER_OK);
  EXPECT_NE(korv::test::ReadFileBytes(sc::KeyFile()), korv::test::ReadFileBytes(sc::TransferKeyFile()));
}
