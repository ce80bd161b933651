// The key road on an installation korvinit made as root (the package's
// layout: keys the service account's, korvkey its set-user-ID copy): root
// works in the process, an operator of the group korvane through korvkey,
// with the same results; where korvkey cannot help, the operator's call
// says so, naming the account, and never carries a text it could not read.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "korv/process.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "strcipher.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kOperator = 64993;

class KeyRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || korv::KorvaneUid() < 0) GTEST_SKIP() << "needs root and the korvane account";
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    ::chmod(inst_->Base().c_str(), 0711);  // the accounts pass through the temporary base
    ASSERT_TRUE(korv::test::KorvinitCreate(inst_->Install()));
    ASSERT_EQ(korv::strcipher::Encode("secret-pw", stored_), 0);
    ASSERT_EQ(KorvStrCipherEnsureTransferKey(), 0);
  }
  fs::path Program() const { return inst_->Install() / "program" / "korvkey"; }
  // The probe as root, or as an operator (of the group korvane unless not).
  std::string Probe(const std::vector<std::string>& args, bool asOperator, bool member = true) {
    std::string cmd;
    if (asOperator)
      cmd = "setpriv --reuid=" + std::to_string(kOperator) + " --regid=65534 " +
            (member ? "--groups=" + std::to_string(korv::KorvaneGid()) : std::string("--clear-groups")) + " -- ";
    cmd += korv::test::BuiltProgram("keyroad_probe").string();
    for (const auto& a : args) cmd += " '" + a + "'";
    const std::string out = (inst_->Base() / "probe.out").string();
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(out);
    auto p = korv::Process::Spawn({"/bin/sh", "-c", cmd}, o);
    EXPECT_TRUE(p);
    if (!p) return {};
    EXPECT_EQ(korv::test::EndCode(*p, 30000), 0);
    std::string text = korv::test::ReadFileBytes(out);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::unique_ptr<korv::test::TempInstallation> inst_;
  std::string stored_;
};

TEST_F(KeyRoad, AnOperatorCarriesAndChecksThroughKorvkeyAsRootDoesInTheProcess) {
  struct stat st {};
  ASSERT_EQ(::stat(Program().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04750u);
  EXPECT_EQ(st.st_uid, static_cast<uid_t>(korv::KorvaneUid()));
  EXPECT_EQ(st.st_gid, static_cast<gid_t>(korv::KorvaneGid()));

  const std::string byRoot = Probe({"to", stored_}, false);
  ASSERT_EQ(byRoot.rfind("done 1 ~$~%~@~&", 0), 0u) << byRoot;
  const std::string marked = byRoot.substr(7);
  EXPECT_EQ(Probe({"to", stored_}, true), byRoot);  // the cipher is deterministic
  for (bool op : {false, true}) {
    SCOPED_TRACE(op ? "operator" : "root");
    EXPECT_EQ(Probe({"from", marked}, op), "done 1 " + stored_);
    EXPECT_EQ(Probe({"passes", stored_, "secret-pw"}, op), "yes");
    EXPECT_EQ(Probe({"passes", stored_, "secret-px"}, op), "no");
    // An older plain value, and a text of another transfer key, are not ours.
    EXPECT_EQ(Probe({"to", "plainpw"}, op), "notours");
    EXPECT_EQ(Probe({"from", "~$~%~@~&AAAAAAAAAAAA"}, op), "notours");
    // A typed password is stored as root stores it (korvkey enciphers for
    // the operator); nothing deciphers for the operator.
    EXPECT_EQ(Probe({"encode", "secret-pw"}, op), "stored " + stored_);
    EXPECT_EQ(Probe({"encode", "パス ワード"}, op), Probe({"encode", "パス ワード"}, false));
  }
  EXPECT_EQ(Probe({"decode", stored_}, false), "plain secret-pw");
  EXPECT_EQ(Probe({"decode", stored_}, true), "refused 1007");
}

// korvkey's own line: a request it cannot read, or a store of nothing, is
// answered "E bad request", and no answer carries a plain text.
TEST_F(KeyRoad, KorvkeyAnswersEachLineAndNeverWithAPassword) {
  const std::string in = (inst_->Base() / "korvkey.in").string(), out = (inst_->Base() / "korvkey.out").string();
  korv::test::WriteFileBytes(in, "C\nC \nC 7\nC 00\nC 7a\nX 1\nP " + stored_ + " zz\nC " +
                                     korv::strcipher::Hex("secret-pw") + "\nF " + stored_ + "\n");
  ::chmod(in.c_str(), 0644);
  const int fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  korv::SpawnOptions o;
  o.stdinSpec = korv::StdioSpec::FromFd(fd);
  o.stdoutSpec = korv::StdioSpec::ToFile(out);
  auto p = korv::Process::Spawn({"setpriv", "--reuid=" + std::to_string(kOperator), "--regid=65534",
                                 "--groups=" + std::to_string(korv::KorvaneGid()), "--", Program().string()},
                                o);
  ::close(fd);
  ASSERT_TRUE(p);
  EXPECT_EQ(korv::test::EndCode(*p, 30000), 0);
  EXPECT_EQ(korv::test::ReadFileBytes(out), "E bad request\nE bad request\nE bad request\nE bad request\nD 1 " +
                                                [] {
                                                  std::string z;
                                                  korv::strcipher::Encode("z", z);
                                                  return z;
                                                }() +
                                                "\nE bad request\nE bad request\nD 1 " + stored_ + "\nN\n");
}

// Where korvkey cannot help, nothing is carried: a key file others could
// have put there (group bits, as a member could leave one in the group's
// folder) is refused by korvkey, naming the file; an account outside the
// group, which may not run korvkey, and an installation without korvkey
// leave the operator's call unreachable, naming the account.
TEST_F(KeyRoad, WhereKorvkeyCannotHelpTheOperatorIsToldWhy) {
  const std::string name = "uid " + std::to_string(kOperator);
  const fs::path transfer = korv::strcipher::TransferKeyFile();
  ::chmod(transfer.c_str(), 0640);
  std::string out = Probe({"to", stored_}, true);
  EXPECT_EQ(out.rfind("failed korvkey: ", 0), 0u) << out;
  EXPECT_NE(out.find("transfer.key"), std::string::npos) << out;
  ::chmod(transfer.c_str(), 0600);

  out = Probe({"passes", stored_, "secret-pw"}, true, false);
  EXPECT_EQ(out.rfind("unreachable アカウント " + name, 0), 0u) << out;

  out = Probe({"encode", "secret-pw"}, true, false);
  EXPECT_EQ(out.rfind("refused アカウント " + name, 0), 0u) << out;

  fs::remove(Program());
  out = Probe({"to", stored_}, true);
  EXPECT_EQ(out.rfind("unreachable アカウント " + name, 0), 0u) << out;
  EXPECT_NE(out.find(Program().string()), std::string::npos) << out;
  out = Probe({"encode", "secret-pw"}, true);
  EXPECT_EQ(out.rfind("refused アカウント " + name, 0), 0u) << out;
  EXPECT_NE(out.find(Program().string()), std::string::npos) << out;
}

}  // namespace
