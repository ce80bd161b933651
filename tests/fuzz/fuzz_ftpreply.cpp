// fuzz-libs: ftplib
// An FTP server's replies and data from arbitrary bytes, over loopback TCP
// in a network of the target's own (a passive reply may name any port: only
// the scripted data listener is there). The first byte picks the call
// (download in each transfer mode, with or without refusing an existing
// file, upload, remove, make or remove a folder; through a firewall login
// or not); the rest is the control connection's whole reply text, then the
// data connections' contents, each after the byte 0xff and "FTP". The control listener is
// on port 21, the data listener on 2000.
//
// A download writes only the file it names: nothing else appears beside it,
// and the links planted there (also under the name of the part file of
// "file.txt", the name of odd-sized inputs) are not followed and stay as
// they were.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "ftplib.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

struct Setup {
  bool privateNet = korv::fuzz::PrivateNetwork();
  std::unique_ptr<korv::fuzz::LoopbackServer> control, data;
  korv::fuzz::Outside outside{"ftp-outside"};
  fs::path dir, upload;
  Setup() {
    const fs::path top = korv::fuzz::Scratch() / "ftp";
    dir = top / "download";
    upload = top / "upload.txt";
    fs::create_directories(dir);
    korv::fuzz::WriteFile(upload, "line one\nline two\r\nlast");
    outside.PlantLink(dir / "beside.txt");
    outside.PlantLink(dir / "file.txt.ftppart");
    if (privateNet) {
      control = std::make_unique<korv::fuzz::LoopbackServer>(21);
      data = std::make_unique<korv::fuzz::LoopbackServer>(2000);
    }
  }
  void CheckBeside(const std::string& downloaded) const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    std::set<std::string> want{"beside.txt", "file.txt.ftppart"};
    if (!downloaded.empty()) want.insert(downloaded);
    KORV_FUZZ_CHECK(names == want);
    outside.Check();
    if (!downloaded.empty()) KORV_FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(dir / downloaded)));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (!setup.privateNet || size == 0) return 0;
  const auto pieces = korv::fuzz::Pieces(data + 1, size - 1, "\xff" "FTP");
  setup.control->Serve({pieces[0]});
  setup.data->Serve(std::vector<std::string>(pieces.begin() + 1, pieces.end()));

  FtpParam p{};
  std::snprintf(p.szHost, sizeof p.szHost, "127.0.0.1");
  std::snprintf(p.szUserID, sizeof p.szUserID, "korvane");
  std::snprintf(p.szPassword, sizeof p.szPassword, "ftp-secret");
  p.iPort = 0;
  if (data[0] & 0x80) {
    p.bUseFireWall = 1;
    std::snprintf(p.szFirewall, sizeof p.szFirewall, "127.0.0.1");
    p.iFirewallPort = 21;
    std::snprintf(p.szFWUserID, sizeof p.szFWUserID, "fwuser");
    std::snprintf(p.szFWPassword, sizeof p.szFWPassword, "fw-secret");
    p.iFireWallType = (data[0] >> 5) & 3;
  }
  FtpUdParam ud{};
  std::snprintf(ud.szLocalDir, sizeof ud.szLocalDir, "%s", setup.dir.c_str());
  // An odd input goes to the name whose part file name a link took.
  const std::string local = (size & 1) ? "file.txt" : "other.txt";
  std::snprintf(ud.szLocalFile, sizeof ud.szLocalFile, "%s", local.c_str());
  std::snprintf(ud.szRemoteDir, sizeof ud.szRemoteDir, "/pub");
  std::snprintf(ud.szRemoteFile, sizeof ud.szRemoteFile, "report.txt");
  ud.iTransMode = data[0] & 3;
  ud.bFailIfExists = (data[0] >> 2) & 1;
  int32_t rc = 0;
  switch ((data[0] >> 3) & 3) {
    case 0:
      rc = FtplibDownLoad(&p, &ud);
      break;
    case 1:
      std::snprintf(ud.szLocalDir, sizeof ud.szLocalDir, "%s", setup.upload.parent_path().c_str());
      std::snprintf(ud.szLocalFile, sizeof ud.szLocalFile, "upload.txt");
      rc = FtplibUpLoad(&p, &ud);
      break;
    case 2:
      rc = (data[0] & 4) ? FtplibMakeDir(&p, "/pub", "new") : FtplibRemoveFile(&p, "/pub", "old.txt");
      break;
    default:
      rc = FtplibRemoveDir(&p, "/pub", "old");
  }
  KORV_FUZZ_CHECK(rc == 0 || rc == 1);
  setup.control->Wait();
  setup.data->Wait();
  setup.CheckBeside(((data[0] >> 3) & 3) == 0 && rc == 1 ? local : "");
  std::error_code ec;
  fs::remove(setup.dir / local, ec);
  return 0;
}
