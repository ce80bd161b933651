// Command mails whose file headers name files beyond ASCII, on their road:
// Python's email package builds each mail, a private dovecot holds it, the
// mail library's POP3 client stores it in TempPOP3 as the agent receives
// it, and the entry acts on the stored file as the agent calls it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cmdexlib.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "logcore.h"
#include "maillib.h"
#include "socklib.h"
#include "strcipher.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

constexpr const char* kPassword = "Cmd#Pass1";

class CmdexMailRoad : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    fs::create_directories(Install() / "program");
    fs::create_directories(Install() / "temp");
    fs::create_directories(Install() / "service/lib/Network");
    deposit_ = Install() / "deposit";
    fs::create_directories(deposit_);
    korv::profile::WriteString((Install() / "service/lib/Network/network.dat").string(), "DepositoryServer",
                               "RootDepositFolder", deposit_.string());
    // The headers a mail may carry: none by default, these two here.
    const std::string ini = (Install() / "program/korvane.ini").string();
    for (const char* s : {"_$Encode_File", "_$Decode_File", "_$SaveFile_Filename"})
      korv::profile::WriteString(ini, s, "AllowMailProtocolHeader", "1");
    ASSERT_TRUE(korv::test::MailCommandsAllowed());
    std::string enc;
    ASSERT_EQ(korv::strcipher::Encode(kPassword, enc), 0);
    ASSERT_TRUE(korv::test::MailCommandPassword(enc));
    ASSERT_TRUE(korv::test::MailSendsUnlocked());

    char tmpl[] = "/tmp/korvcmdexmail.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    peer_ = tmpl;
    ::chmod(peer_.c_str(), 0755);  // dovecot's users reach its files
    ASSERT_TRUE(ca_.Create(peer_ / "ca"));
    KS_Sock_SetOption(nullptr, KS_SOCK_OPT_CA_FILE, ca_.caCert.c_str());
    korv::test::DovecotPeer::Options o;
    o.users = {{"agent", "pw-agent"}};
    dovecot_ = korv::test::DovecotPeer::Start(peer_ / "dovecot", ca_, o);
    ASSERT_TRUE(dovecot_);
  }
  void TearDown() override {
    dovecot_.reset();
    KS_Sock_SetOption(nullptr, KS_SOCK_OPT_CA_FILE, nullptr);
    std::error_code ec;
    if (!peer_.empty()) fs::remove_all(peer_, ec);
    KorvTest::TearDown();
  }
  void Deliver(const std::string& kind) {
    const fs::path eml = peer_ / (kind + ".eml");
    korv::SpawnError err;
    auto py = korv::Process::Spawn({korv::test::Python(), KORV_CMDEX_TESTS "/command_mails.py", kind, eml.string(),
                                    deposit_.string(), kPassword},
                                   {}, &err);
    ASSERT_TRUE(py) << err.Message();
    ASSERT_EQ(korv::test::EndCode(*py, 60000), 0) << kind;
    ASSERT_TRUE(dovecot_->Deliver("agent", ReadFileBytes(eml))) << kind;
  }
  // The n-th mail of the box as the agent's POP3 client stores it, handed
  // over under its ".txt" name as the receiving service does.
  std::string Fetch(int n) {
    POP3_INFO info{};
    info.server = "127.0.0.1";
    info.port = dovecot_->Pop3Port();
    info.accountKey = "agent";
    info.accountName = "agent";
    info.user = "agent";
    info.password = "pw-agent";
    EXPECT_TRUE(POP3_Open(&info)) << std::hex << info.error;
    EXPECT_TRUE(POP3_RecvCheck(&info));
    info.currentMsg = n;
    EXPECT_TRUE(POP3_Recv(&info, 0, 0, 0, 1)) << std::hex << info.error;
    POP3_Close(&info);
    if (!info.recvFile[0]) return {};
    const std::string txt = fs::path(info.recvFile).replace_extension(".txt").string();
    fs::rename(info.recvFile, txt);
    return txt;
  }
  std::string Protocol() {
    const fs::path p = korv::logcore::LogFilePath("Protocolhdr", "Prctlhdr.log");
    std::error_code ec;
    return fs::exists(p, ec) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
  }

  fs::path deposit_, peer_;
  korv::test::TestCa ca_;
  std::unique_ptr<korv::test::DovecotPeer> dovecot_;
};

// A UTF-8 mail enciphers données/é.txt into out/out5😀.enc and deciphers it
// into back/retour-é.txt; a Japanese mailer's ISO-2022-JP mail saves itself
// as 保存/障害①.txt. Every file is made under its own name, and no name of
// the deposit folder holds the mark.
TEST_F(CmdexMailRoad, FileHeadersNameFilesExactly) {
  fs::create_directories(deposit_ / "données");
  WriteFileBytes(deposit_ / "données" / "é.txt", "texte é 😀 secret");
  Deliver("utf8-8bit");
  Deliver("jis");
  for (int n : {1, 2}) {
    const std::string file = Fetch(n);
    ASSERT_FALSE(file.empty());
    SCOPED_TRACE(korv::codec::TextFileToUtf8(ReadFileBytes(file)));
    EXPECT_EQ(ExFileCommand(file.c_str(), 0, 0, 1, 0), 0);
  }
  const fs::path enc = deposit_ / "out" / "out5😀.enc";
  ASSERT_TRUE(fs::exists(enc)) << Protocol();
  std::string plain;
  EXPECT_EQ(korv::strcipher::Decode(ReadFileBytes(enc), plain), 0);
  EXPECT_EQ(plain, "texte é 😀 secret");
  EXPECT_EQ(ReadFileBytes(deposit_ / "back" / "retour-é.txt"), "texte é 😀 secret") << Protocol();
  const fs::path saved = deposit_ / "保存" / "障害①.txt";
  ASSERT_TRUE(fs::exists(saved)) << Protocol();
  EXPECT_NE(ReadFileBytes(saved).find("_$SaveFile_Filename["), std::string::npos);
  for (const auto& e : fs::recursive_directory_iterator(deposit_))
    EXPECT_EQ(e.path().string().find("\xE3\x80\x93"), std::string::npos) << e.path();
  const std::string log = Protocol();
  EXPECT_EQ(log.find("ｴﾗｰ"), std::string::npos) << log;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

}  // namespace
