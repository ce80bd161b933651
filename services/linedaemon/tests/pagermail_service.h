// Starts the pager-mail service stand-in (pagermail_service.py) and the
// settings of an installation that reaches it: user, enciphered password,
// area code, access points of port 3 and the service script.
#pragma once
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "modem_fixture.h"

namespace ldtest {

constexpr const char* kServicePassword = "s3cret!Pw";

class PagerMailService {
 public:
  ~PagerMailService() {
    if (proc_ && proc_->IsRunning()) {
      proc_->Kill(SIGTERM);
      proc_->Wait(5000);
    }
  }
  // Listens on a free loopback port; mail goes on to smtpPort. false when
  // it does not come up (the reason in Output()).
  bool Start(const std::filesystem::path& dir, int smtpPort, const std::vector<std::string>& extra = {}) {
    dir_ = dir;
    std::filesystem::create_directories(dir);
    const auto portFile = dir / "service.port";
    std::vector<std::string> argv = {"python3",  SERVICE_PY, "--port-file", portFile.string(), "--record",
                                     dir.string(), "--smtp",   std::to_string(smtpPort),        "--user",
                                     "korvuser"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    korv::SpawnOptions opt;
    opt.env = {{"PMSERVICE_PASSWORD", kServicePassword}};
    opt.stdoutSpec = korv::StdioSpec::ToFile(dir / "service.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(dir / "service.out", true);
    korv::SpawnError err;
    proc_ = korv::Process::Spawn(argv, opt, &err);
    if (!proc_) return false;
    if (!korv::test::WaitFor([&] { return std::filesystem::exists(portFile); }, std::chrono::seconds(20)))
      return false;
    port_ = std::stoi(korv::test::ReadFileBytes(portFile));
    return true;
  }
  int Port() const { return port_; }
  std::string Output() const { return korv::test::ReadFileBytes(dir_ / "service.out"); }
  // What the n-th call did (1-based).
  std::string Session(int n) const {
    return korv::test::ReadFileBytes(dir_ / ("session" + std::to_string(n) + ".log"));
  }
  std::filesystem::path Dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<korv::Process> proc_;
  int port_ = 0;
};

// The service's dialogue as an installation writes it.
inline const char* kServiceScript =
    "# pager-mail service: log in, hand the letter over, log out\n"
    "-endline \\CR\\LF\n"
    "-loging 603\n"
    "-error_exit fail\n"
    "-find 20 \"ID:\"\n"
    "-write \\uid\n"
    "-find 10 \"Password:\"\n"
    "-write \\pwd\n"
    "-find 10 \"LOGIN OK\"\n"
    "-if nofax mail\n"
    "-write FAX\n"
    "-find 10 \"LETTER>\"\n"
    "-putmail \\file\n"
    "-goto sent\n"
    ": mail\n"
    "-write MAIL\n"
    "-find 10 \"LETTER>\"\n"
    "-putmail \\file\n"
    ":sent\n"
    "-write \".\"\n"
    "-find 30 \"送信完了\"\n"
    "-checkpoint\n"
    "-write BYE\n"
    "-find 10 \"さようなら\"\n"
    "-loging 606\n"
    "-bye\n"
    ":fail\n"
    "-loging 606\n"
    "-bye\n";

// The service settings of an installation with port 3: the user, the
// password (enciphered), area 03, two access points (03 and 04 nearest;
// 045 not needed), the script and the fax cover sheet.
inline void WritePagerMailSettings(const std::filesystem::path& install) {
  using T = LineDaemonTest;
  EXPECT_TRUE(korv::test::PagerServiceAccount("korvuser", Cipher(kServicePassword), "03", 2, "standard"));
  EXPECT_TRUE(korv::test::OwnPagerRoad("standard", "data\\nifty\\main.scr", 4));
  T::SetString("Setting\\Port\\3", "CustomFile", "NiftyAp");
  T::SetString("Setting\\CustomFile\\NiftyAp", "CustomFileName", "data\\nifty\\ap.txt");
  T::SetString("Setting\\CustomFile\\FaxCoverSheet", "CustomFileName", "data\\nifty\\cover.txt");
  T::WriteCp932(install / "service/data/nifty/ap.txt",
                "045 0450001111 YOKOHAMA 1\n04 04P22223333 TAMA 2\n03 0312340000 TOKYO 3\n");
  T::WriteCp932(install / "service/data/nifty/main.scr", kServiceScript);
  T::WriteCp932(install / "service/data/nifty/cover.txt", "送付状 ~date~\n差出人 監視センター\n");
}

}  // namespace ldtest
