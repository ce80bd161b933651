// Creates the default installation (first run, with example mail settings)
// and shows what it holds.
//   korvinit create <installation folder>
//   korvinit link   (puts the programs listed beside korvinit, built or
//                    installed, into the program folder and the desktop
//                    agent's program folder again, and the voice board
//                    layer into the system folder; writes again the
//                    installed files a restore may lack)
//   korvinit show
// While a restore that was broken off is still to be put back, show names
// it and create refuses (it would add its defaults to the mix).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "korv/filemode.h"
#include "korv/front.h"
#include "korv/install.h"
#include "korv/install_desktop.h"
#include "korv/mailconfvw/env.h"
#include "korv/registry.h"
#include "korv/restorepending.h"
#include "korv/sysroot.h"
#include "korvrecords/textfield.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using namespace korv;

static std::string Show(const reg::Value& v) {
  switch (v.type) {
    case reg::Type::Dword: {
      uint32_t d = 0;
      if (v.data.size() >= 4) std::memcpy(&d, v.data.data(), 4);
      return "dword " + std::to_string(d);
    }
    case reg::Type::Sz:
    case reg::Type::ExpandSz: {
      std::string s(v.data.begin(), v.data.end());
      while (!s.empty() && s.back() == '\0') s.pop_back();
      return "\"" + s + "\"";
    }
    default:
      return std::to_string(v.data.size()) + " byte(s)";
  }
}

static void ShowKey(const std::string& path, int depth) {
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Open(path, key) != reg::Status::Ok) return;
  std::string indent(static_cast<size_t>(depth) * 2, ' ');
  std::cout << indent << "[" << path << "]\n";
  for (const auto& name : key->ValueNames()) {
    reg::Value v;
    if (key->Query(name, v) == reg::Status::Ok)
      std::cout << indent << "  " << (name.empty() ? "@" : name) << " = " << Show(v) << "\n";
  }
  for (const auto& sub : key->SubKeys()) ShowKey(path + "\\" + sub, depth + 1);
}

// Room the installation's own names below its folder take in a request's
// file field ("/service/temp/DCPxxxxxx/" and a file's name): a folder
// whose stored form leaves less would make requests whose files no field
// can carry.
constexpr size_t kRequestNameRoom = 200;
constexpr size_t kRequestFileField = 520;

// Why a request could not name the files of an installation in this folder
// ("" when it can): the folder's path is no UTF-8, or too long for the
// request's file field with the room its own names take.
static std::string FolderRefusal(const std::string& folder) {
  if (!korv::codec::IsValidUtf8(folder))
    return "the folder's path " + folder + " is no UTF-8 text: a request's file field cannot carry the paths below it";
  const size_t stored = korv::records::FieldStoredSize(folder);
  if (stored + kRequestNameRoom > kRequestFileField)
    return "the folder's path " + folder + " takes " + std::to_string(stored) + " bytes in a request's file field of " +
           std::to_string(kRequestFileField) + ", which leaves less than the " + std::to_string(kRequestNameRoom) +
           " bytes the installation's own folder and file names below it need; choose a shorter folder (at most " +
           std::to_string(kRequestFileField - kRequestNameRoom) + " bytes as a request stores it)";
  return {};
}

constexpr char kUsage[] =
    "usage: korvinit create <installation folder> | korvinit link | korvinit show\n"
    "create: makes the system root (KORVANE_SYSROOT, default /var/lib/korvane) and the\n"
    "        default installation in the folder; link: puts the built programs into\n"
    "        the installation again; show: what the installation holds.\n";

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {.name = "korvinit", .usage = kUsage, .needsInstallation = false}))
    return *end;
  if (argc >= 3 && std::strcmp(argv[1], "create") == 0) {
    // Made by root (a package's set-up): the service account's, which runs on it.
    if (::geteuid() == 0)
      if (const long uid = KorvaneUid(); uid >= 0) files::HandOverTo(uid);
    for (const std::string& inst : {fs::absolute(argv[2]).string(), reg::InstallPath()}) {
      if (!pending::IsPending(inst)) continue;
      std::cerr << "korvinit: a restore was broken off (" << pending::PendingFolderOf(inst)
                << "); start the service or restore again to put the installation back first\n";
      return 1;
    }
    if (const std::string why = FolderRefusal(fs::absolute(argv[2]).lexically_normal().string()); !why.empty()) {
      std::cerr << "korvinit: " << why << "\n";
      return 1;
    }
    try {
      install::CreateDefault(fs::absolute(argv[2]));
      install::CreateExampleSettings(fs::absolute(argv[2]));
      for (const std::string& name : install::CreateDesktopAgent(fs::absolute(argv[2])))
        std::cerr << "korvinit: cannot link " << name << " into the desktop agent's program folder\n";
      // Export files carry passwords under this key; the administrator copies
      // it to the installations that exchange files.
      if (KorvStrCipherEnsureTransferKey() != 0) throw std::runtime_error("cannot make the transfer key");
      // The installation key is made here too, as the service account's: a
      // program of an operator, who may not make it, takes it as it is.
      if (KorvStrCipherEnsureKey() != 0) throw std::runtime_error("cannot make the installation key");
      for (const std::string& name : install::LinkPrograms(fs::absolute(argv[2])))
        std::cerr << "korvinit: cannot link " << name << " into the program folder\n";
    } catch (const std::exception& e) {
      std::cerr << "korvinit: " << e.what() << "\n";
      return 1;
    }
    std::cout << "installation ready: " << reg::InstallPath() << "\n";
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "link") == 0) {
    // Part of the set-up: a folder it makes as root is the account's too.
    if (::geteuid() == 0)
      if (const long uid = KorvaneUid(); uid >= 0) files::HandOverTo(uid);
    const std::string inst = reg::InstallPath();
    if (inst.empty()) {
      korv::front::Refuse(korv::front::NoInstallationText());
      return 1;
    }
    // Files of the installation that a restore may have left out.
    bool renewed = true;
    try {
      install::RenewInstalledFiles(inst);
    } catch (const std::exception& e) {
      std::cerr << "korvinit: " << e.what() << "\n";
      renewed = false;
    }
    // The viewer user file of an earlier build into the data folder.
    if (!mailconfvw::MoveOldUserFile(inst))
      std::cerr << "korvinit: cannot move the viewer user file into " << inst << "/data\n";
    const auto failed = install::LinkPrograms(inst);
    for (const std::string& name : failed) std::cerr << "korvinit: cannot link " << name << " into the program folder\n";
    // The desktop agent's programs, where the installation has the agent.
    std::error_code ec;
    std::vector<std::string> agentFailed;
    const fs::path agent = install::InstalledDesktopAgentDir();
    if (!agent.empty() && fs::is_directory(agent / "Program", ec))
      agentFailed = install::LinkDesktopAgentPrograms(agent);
    for (const std::string& name : agentFailed)
      std::cerr << "korvinit: cannot link " << name << " into the desktop agent's program folder\n";
    const auto layer = install::LinkVoiceBoardLayer();
    for (const std::string& name : layer) std::cerr << "korvinit: cannot link " << name << " into the system folder\n";
    return renewed && failed.empty() && agentFailed.empty() && layer.empty() ? 0 : 1;
  }
  if (argc >= 2 && std::strcmp(argv[1], "show") == 0) {
    std::cout << "system root: " << SysRoot().string() << "\n";
    std::string inst = reg::InstallPath();
    if (inst.empty()) {
      std::cout << "no installation\n";
      korv::front::Refuse(korv::front::NoInstallationText());
      return 1;
    }
    std::cout << "installation folder: " << inst << "\n";
    // A broken-off restore: its registry and files are a mix until the
    // service's next start or the next restore puts them back.
    if (pending::IsPending(inst))
      std::cout << "restore pending: " << pending::PendingFolderOf(inst)
                << " (a restore was broken off; the service's next start or the next restore puts the installation back)\n";
    std::cout << "\nregistry:\n";
    ShowKey(std::string(reg::kProductRoot), 1);
    std::cout << "\nfolders:\n";
    for (const auto& f : install::StandardFolders()) {
      std::error_code ec;
      bool ok = fs::is_directory(fs::path(inst) / f, ec);
      std::cout << "  " << f << (ok ? "" : "  (missing)") << "\n";
    }
    const auto missing = install::MissingPrograms(inst);
    std::cout << "\nprogram folder: " << install::BuiltPrograms().size() - missing.size() << " of "
              << install::BuiltPrograms().size() << " built program(s)\n";
    for (const auto& m : missing) std::cout << "  " << m << "  (missing)\n";
    return 0;
  }
  std::cerr << kUsage;
  korv::front::Told();
  return 2;
}
