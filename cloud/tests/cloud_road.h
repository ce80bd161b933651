// The road of a cloud command in a test: its own V3 folder (bin, etc, var)
// and a shell script run in a private network and mount namespace where the
// service host names resolve to 127.0.0.1 and the system CA bundle holds the
// test CA (the commands have no trust setting and fixed service hosts).
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "strcipher.h"

namespace cloudroad {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

inline std::string Enc(const std::string& plain) {
  std::string out;
  EXPECT_EQ(korv::strcipher::Encode(plain, out), 0);
  return out;
}

class CloudRoad : public korv::test::KorvTest {
 protected:
  // programs are copied into V3/bin; hosts get one certificate.
  void Prepare(const std::vector<std::string>& programs, const std::string& hosts) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network and mount namespace";
    d_ = inst_->Base() / "road";
    for (const char* sub : {"V3/bin", "V3/etc", "out", "stub"}) fs::create_directories(d_ / sub);
    for (const auto& p : programs) fs::copy_file(korv::test::BuiltProgram(p), d_ / "V3" / "bin" / p);
    ASSERT_TRUE(ca_.Create(d_ / "ca"));
    std::string san;
    hosts_ = hosts;
    for (size_t b = 0; b < hosts.size();) {
      size_t e = hosts.find(' ', b);
      if (e == std::string::npos) e = hosts.size();
      san += (san.empty() ? "DNS:" : ",DNS:") + hosts.substr(b, e - b);
      b = e + 1;
    }
    ASSERT_TRUE(ca_.Issue("svc", san, &cert_, &key_));
  }
  void Conf(const std::string& name, const std::string& text) { WriteFileBytes(d_ / "V3" / "etc" / name, text); }
  // Runs body with $D, $BIN (V3/bin), $O (out), $CERT, $KEY, $STUB (the stub
  // script) and run NAME WORDS... (stdout, stderr, exit code to $O/NAME.*).
  void Run(const std::string& body) {
    WriteFileBytes(d_ / "run.sh",
                   "set -u\nD=$1; BIN=$D/V3/bin; O=$D/out; CERT=" + cert_.string() + "; KEY=" + key_.string() +
                       "; STUB=" KORV_CLOUD_STUB "\n"
                       "ip link set lo up\n"
                       "echo '127.0.0.1 " + hosts_ + "' > $D/hosts\n"
                       "mount --bind $D/hosts /etc/hosts\n"
                       "mount --bind " + ca_.caCert.string() + " /etc/ssl/certs/ca-certificates.crt\n"
                       "waitready() { for i in $(seq 100); do [ -e $1/ready ] && return 0; sleep 0.1; done; return 1; }\n"
                       "run() { n=$1; shift; \"$BIN\"/\"$@\" > $O/$n.out 2> $O/$n.err < /dev/null; echo $? > $O/$n.rc; }\n" +
                       body);
    const std::string cmd = "timeout 200 unshare -n -m --propagation private sh " + (d_ / "run.sh").string() + " " +
                            d_.string() + " > " + (d_ / "run.log").string() + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadFileBytes(d_ / "run.log");
  }
  std::string Out(const std::string& name, const char* ext) { return ReadFileBytes(d_ / "out" / (name + ext)); }
  int Rc(const std::string& name) {
    const std::string t = Out(name, ".rc");
    return t.empty() ? -1 : std::stoi(t);
  }
  // The commands log into the installation's log folder, wherever they run from.
  std::string Log(const std::string& file) { return ReadFileBytes(Install() / "log" / file); }
  // Every output, log and command line the run left.
  std::string Everything() {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(d_ / "out")) all += ReadFileBytes(e.path());
    for (const auto& e : fs::recursive_directory_iterator(Install() / "log")) all += ReadFileBytes(e.path());
    return all + ReadFileBytes(d_ / "run.log");
  }

  fs::path d_, cert_, key_;
  std::string hosts_;
  korv::test::TestCa ca_;
};

}  // namespace cloudroad
