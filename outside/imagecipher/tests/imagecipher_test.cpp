// The image cipher: files round-trip, hold no clear text, refuse changes and
// other keys, and report a too small buffer with the size needed.
#include "imagecipher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "korv/test/fixture.h"

namespace {

// Both the enciphered files and imagecipher.key live under SysRoot() of the fixture, so a test can
// look at, swap or delete the key as a plain file.
class ImageCipherTest : public korv::test::KorvTest {};

TEST_F(ImageCipherTest, RoundTripWithNameRuleAndPrivateModes) {
  const std::string path = (SysRoot() / "account.dat").string();
  // 16 bytes long, so the decode further down must ask for 17.
  const std::string secret = "operator,\"pa,ss\"";
  char written[KORV_IMGCIPHER_PATH_MAX] = {};
  KORV_IMGCIPHER_RESULT r{};
  ASSERT_EQ(KorvEncode_MemToFile(secret.data(), secret.size(), path.c_str(), written, 0, 0, &r), 0);
  // The encode picks the final name itself and reports it in written: the '$' goes in front of the
  // extension.
  EXPECT_EQ(std::string(written), (SysRoot() / "account.$dat").string());
  EXPECT_FALSE(std::filesystem::exists(path));
  struct stat st {};
  ASSERT_EQ(::stat(written, &st), 0);
  // The mask drops the file type bits of st_mode, so only the permissions are compared.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing here writes a key beforehand; the first encode makes it.
  ASSERT_EQ(::stat((SysRoot() / "imagecipher.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string bytes = korv::test::ReadFileBytes(written);
  EXPECT_EQ(bytes.find("operator"), std::string::npos);
  EXPECT_EQ(bytes.find("pa,ss"), std::string::npos);

  // Too small a buffer: 13 with the size needed (data and its zero byte).
  char small[4];
  // size works both ways: the capacity goes in, the size needed comes out.
  uint32_t size = sizeof small;
  EXPECT_EQ(KorvDecode_FileToMem(written, small, &size, 0, &r), 13);
  EXPECT_EQ(size, secret.size() + 1);
  // size still holds 17 from the refused call. The 0x7f filling shows that the decode itself
  // writes the closing zero byte.
  std::string out(size, '\x7f');
  ASSERT_EQ(KorvDecode_FileToMem(written, out.data(), &size, 0, &r), 0);
  EXPECT_EQ(out, secret + '\0');
}

TEST_F(ImageCipherTest, RefusesMissingChangedAndForeignFiles) {
  char buf[64];
  uint32_t size = sizeof buf;
  KORV_IMGCIPHER_RESULT r{};
  const std::string missing = (SysRoot() / "none.$dat").string();
  EXPECT_EQ(KorvDecode_FileToMem(missing.c_str(), buf, &size, 0, &r), 5);  // no file (and no key yet)
  // With a file in place and still no key the answer moves from 5 to 1, so a missing file is
  // reported ahead of a missing key.
  korv::test::WriteFileBytes(missing, "KIC1 something");
  EXPECT_EQ(KorvDecode_FileToMem(missing.c_str(), buf, &size, 0, &r), 1);  // no key
  std::filesystem::remove(missing);
  char written[KORV_IMGCIPHER_PATH_MAX];
  const std::string path = (SysRoot() / "a.dat").string();
  // This encode creates the key, so the 5 on the next line comes from the missing file alone.
  ASSERT_EQ(KorvEncode_MemToFile("x", 1, path.c_str(), written, 0, 0, &r), 0);
  EXPECT_EQ(KorvDecode_FileToMem(missing.c_str(), buf, &size, 0, &r), 5);

  std::string bytes = korv::test::ReadFileBytes(written);
  // One flipped bit in the last byte must be enough for the decode to refuse the file.
  bytes[bytes.size() - 1] ^= 1;
  korv::test::WriteFileBytes(written, bytes);
  size = sizeof buf;
  EXPECT_EQ(KorvDecode_FileToMem(written, buf, &size, 0, &r), 14);
  korv::test::WriteFileBytes(written, "plain text, never enciphered");
  EXPECT_EQ(KorvDecode_FileToMem(written, buf, &size, 0, &r), 14);

  // Enciphered afresh, because the file was just overwritten with plain text and would give 14
  // under the right key too.
  ASSERT_EQ(KorvEncode_MemToFile("x", 1, path.c_str(), written, 0, 0, &r), 0);
  // 32 bytes are accepted as a key, so the refusal comes from the content (14). The five bytes of
  // "short" are refused as a key (2).
  korv::test::WriteFileBytes(SysRoot() / "imagecipher.key", std::string(32, 'k'));  // another key
  size = sizeof buf;
  EXPECT_EQ(KorvDecode_FileToMem(written, buf, &size, 0, &r), 14);
  korv::test::WriteFileBytes(SysRoot() / "imagecipher.key", "short");
  EXPECT_EQ(KorvDecode_FileToMem(written, buf, &size, 0, &r), 2);
  const std::string noFolder = (SysRoot() / "no" / "x.dat").string();
  // The unusable key has to go first, so that 7 can only come from the folder that does not exist.
  std::filesystem::remove(SysRoot() / "imagecipher.key");
  EXPECT_EQ(KorvEncode_MemToFile("x", 1, noFolder.c_str(), written, 0, 0, &r), 7);
}

}  // namespace

namespace {

// A picture enciphered from its file comes back as a private plain file of
// the user's TempFiles folder, found by its name without the '$'.
TEST_F(ImageCipherTest, PicturesFileToFileIntoThePrivateTempFolder) {
  // The configuration folder is set beside the system root, which keeps the decoded picture inside
  // the test's own folders.
  const std::filesystem::path home = SysRoot().parent_path() / "config";
  ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  const std::string picture(2000, '\xd8');
  const std::string plain = (SysRoot() / "MO_cam.jpg").string();
  korv::test::WriteFileBytes(plain, picture);
  char written[KORV_IMGCIPHER_PATH_MAX] = {};
  char errorText[1024] = {};
  // Here the caller passes a name that already has its '$', and it comes back unchanged.
  const std::string enciphered = (SysRoot() / "MO_cam.$jpg").string();
  ASSERT_EQ(KorvEncode_FileToFile(plain.c_str(), enciphered.c_str(), written, 0, 0,
                                  reinterpret_cast<KORV_IMGCIPHER_RESULT*>(errorText)),
            0);
  EXPECT_EQ(std::string(written), enciphered);
  // The picture is one byte repeated 2000 times, so a run of 64 of them in the output would be
  // clear text.
  EXPECT_EQ(korv::test::ReadFileBytes(enciphered).find(picture.substr(0, 64)), std::string::npos);

  char name[521] = {};
  ASSERT_EQ(KorvDecode_FileToFile(enciphered.c_str(), name, 0, 0, reinterpret_cast<KORV_IMGCIPHER_RESULT*>(errorText)), 0);
  EXPECT_EQ(std::string(name), (home / "korvane" / "TempFiles" / "MO_cam.jpg").string());
  EXPECT_EQ(korv::test::ReadFileBytes(name), picture);
  struct stat st {};
  ASSERT_EQ(::stat(name, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((home / "korvane" / "TempFiles").c_str(), &st), 0);
  // A folder needs the execute bit to be entered, hence 0700 against 0600 for the file.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A plain file is no enciphered file; a missing one is not found.
  char again[521] = {};
  KORV_IMGCIPHER_RESULT r{};
  EXPECT_EQ(KorvDecode_FileToFile(plain.c_str(), again, 0, 0, &r), 14);
  // A refused decode leaves the name empty, so no caller can take it for a result.
  EXPECT_EQ(again[0], 0);
  EXPECT_EQ(KorvEncode_FileToFile((SysRoot() / "none.jpg").c_str(), enciphered.c_str(), written, 0, 0, &r), 5);
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
