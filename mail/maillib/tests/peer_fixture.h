// Shared set-up of the peer tests: a fresh installation, the mail settings
// the clients read, a test CA that socklib trusts and a folder for peers.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "korvmail/boxes.h"
#include "logcore.h"
#include "socklib.h"
#include "strcipher.h"

class MailPeerTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    std::string tmpl = korv::test::TempTemplate("korvpeer.XXXXXX");
    // mkdtemp fills in the name in place and makes the folder with mode 0700, so the mode is
    // widened afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    peerDir_ = tmpl;
    ::chmod(peerDir_.c_str(), 0755);
    ASSERT_TRUE(ca_.Create(peerDir_ / "ca"));
    // Set without a socket, so it outlasts this test's connections; TearDown clears it before the
    // CA's folder is deleted.
    KS_Sock_SetOption(nullptr, KS_SOCK_OPT_CA_FILE, ca_.caCert.c_str());
    ASSERT_TRUE(korv::test::MailSendsUnlocked());
    korv::mail::SetRegDword("Mail\\Config", "ConnectTimeOut", 5000);
    korv::mail::SetRegDword("Mail\\Config", "IO_TimeOut", 10000);
  }
  void TearDown() override {
    KS_Sock_SetOption(nullptr, KS_SOCK_OPT_CA_FILE, nullptr);
    std::error_code ec;
    // The error_code form does not throw, so KorvTest::TearDown runs even if the folder cannot be
    // removed.
    std::filesystem::remove_all(peerDir_, ec);
    KorvTest::TearDown();
  }
  // Creates the key below the product root if needed. A failed ASSERT leaves only this function,
  // and the test goes on.
  static void SetString(const std::string& key, const char* value, const std::string& data) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + key, k), korv::reg::Status::Ok);
    k->SetString(value, data);
  }
  static std::string Cipher(const std::string& plain) {
    std::string out;
    EXPECT_EQ(korv::strcipher::Encode(plain, out), 0);
    return out;
  }
  // Holds the CA's files and the peers' folders, and is gone after TearDown.
  std::filesystem::path peerDir_;
  korv::test::TestCa ca_;
};
