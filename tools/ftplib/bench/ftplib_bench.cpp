// Benchmark: 64 MiB down and up through ftplib and through curl against the
// same loopback vsftpd in one run; prints both rates and their ratio.
//   ftplib_bench [MiB]   (run as root: vsftpd serves an anonymous folder)
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "ftplib.h"
#include "korv/process.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
// Uses the steady clock, so a change of the system time can't distort a measured rate.
double Secs(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

// Fills a fixed-size field of the ftplib structures. Clearing it first and copying at most n - 1
// characters keeps the terminating zero; a longer string is cut.
void Copy(char* field, size_t n, const std::string& s) {
  std::memset(field, 0, n);
  std::strncpy(field, s.c_str(), n - 1);
}

// Runs curl without a progress display but with error messages, in passive mode. Returns its exit
// code, or -1 if it couldn't start, ran over ten minutes or didn't exit normally. The measured
// time includes starting the process, which the ftplib calls don't have.
int Curl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"curl", "-s", "-S", "--ftp-pasv"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto p = korv::Process::Spawn(argv);
  auto st = p ? p->Wait(600000) : std::nullopt;
  return st && st->Exited() ? st->code : -1;
}
}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  korv::test::TempInstallation inst;
  const fs::path base = inst.Base();
  const fs::path root = base / "anon";
  const fs::path pub = root / "pub";
  const fs::path local = base / "local";
  fs::create_directories(pub);
  fs::create_directories(local);
  fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // vsftpd refuses an anonymous root that its user can write to, so the root is only readable for
  // others, and uploads go to the open pub folder below it.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(pub, fs::perms::all);
  {
    std::ofstream out(pub / "big.bin", std::ios::binary);
    // The fixed seed makes the file the same in every run.
    std::mt19937_64 rng(1);
    // 131072 words of 8 bytes are 1 MiB, so the loop writes one block for each MiB asked for.
    std::vector<uint64_t> block(1 << 17);
    for (size_t i = 0; i < mib; ++i) {
      for (auto& v : block) v = rng();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  ::chmod((pub / "big.bin").c_str(), 0644);
  const int port = korv::test::FreePort();
  const fs::path conf = base / "vsftpd.conf";
  // The temporary stream is closed at the end of this statement, so the settings are complete on
  // disk before the server starts. background=NO keeps vsftpd in the spawned process, the one that
  // is terminated at the end.
  std::ofstream(conf) << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << port
                      << "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=YES\n"
                         "anon_upload_enable=YES\nanon_other_write_enable=YES\nno_anon_password=YES\n"
                         "anon_umask=022\nanon_root="
                      << root.string()
                      << "\nseccomp_sandbox=NO\nsecure_chroot_dir=/var/run/vsftpd/empty\n"
                         "xferlog_enable=NO\nanon_max_rate=0\n";
  auto server = korv::Process::Spawn({"/usr/sbin/vsftpd", conf.string()});
  if (!server) return 1;
  // Gives the server time to start listening before the first transfer.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  FtpParam p{};
  Copy(p.szHost, sizeof p.szHost, "127.0.0.1");
  p.iPort = port;
  Copy(p.szUserID, sizeof p.szUserID, "anonymous");
  // Builds a fresh, zeroed parameter block for one transfer between the local folder and /pub,
  // which is the pub folder below anon_root.
  auto ud = [&](const std::string& lf, const std::string& rf) {
    FtpUdParam u{};
    Copy(u.szLocalDir, sizeof u.szLocalDir, local.string());
    Copy(u.szLocalFile, sizeof u.szLocalFile, lf);
    Copy(u.szRemoteDir, sizeof u.szRemoteDir, "/pub");
    Copy(u.szRemoteFile, sizeof u.szRemoteFile, rf);
    u.iTransMode = 1;
    return u;
  };
  const double size = static_cast<double>(mib);
  const std::string url = "ftp://127.0.0.1:" + std::to_string(port) + "/pub/";

  auto t = Clock::now();
  FtpUdParam u = ud("lib.bin", "big.bin");
  const int down = FtplibDownLoad(&p, &u);
  const double libDown = Secs(t);
  t = Clock::now();
  const int cdown = Curl({"-o", (local / "curl.bin").string(), url + "big.bin"});
  const double curlDown = Secs(t);
  t = Clock::now();
  // Sends back the file that the ftplib download wrote, just as curl later sends its own, so the
  // downloads must come first.
  u = ud("lib.bin", "libup.bin");
  const int up = FtplibUpLoad(&p, &u);
  const double libUp = Secs(t);
  t = Clock::now();
  const int cup = Curl({"-T", (local / "curl.bin").string(), url + "curlup.bin"});
  const double curlUp = Secs(t);

  // Compares sizes only, not contents, and only for the ftplib files; the curl transfers are
  // judged by exit code.
  const bool same = fs::file_size(local / "lib.bin") == fs::file_size(pub / "big.bin") &&
                    fs::file_size(pub / "libup.bin") == fs::file_size(pub / "big.bin");
  // The ratio is curl's time over ftplib's, so above 1 means ftplib was faster. With 64 MiB in 0.5
  // s against 0.4 s for curl, the rates are 128 and 160 MiB/s and the ratio is 0.80.
  std::printf("%zu MiB  down: ftplib %.1f MiB/s, curl %.1f MiB/s, ratio %.2f\n", mib, size / libDown,
              size / curlDown, curlDown / libDown);
  std::printf("%zu MiB  up:   ftplib %.1f MiB/s, curl %.1f MiB/s, ratio %.2f\n", mib, size / libUp, size / curlUp,
              curlUp / libUp);
  std::printf("results: ftplib down %d up %d, curl down %d up %d, sizes %s\n", down, up, cdown, cup,
              same ? "equal" : "DIFFER");
  server->Terminate(5000, SIGTERM);
  // ftplib reports success as 1 and curl as 0. The speeds don't affect the exit code.
  return down == 1 && up == 1 && cdown == 0 && cup == 0 && same ? 0 : 1;
}
