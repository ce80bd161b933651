/*
 * Keeps one process-wide copy of the agent's registry settings and hands it out through static
 * getters, so a TKorvDtopRegDat object made just to call Load serves the whole process. Load reads
 * once and then does nothing until Reset clears the copy, while LoadReadOnly rereads the two
 * product values on each call and leaves the loaded flag alone. Before a load the stored strings
 * are empty and the classification is 0.
 */
#include "desktop/dtopregdat.h"

#include <mutex>

#include "korvdat.h"
#include "regkeyobj.h"

namespace korv::desktop {

namespace {
struct Data {
  std::mutex lock;
  std::string install, msgBox, log, image, alias;
  int classification = 0;
  bool loaded = false;
};
Data& D() {
  static Data d;
  return d;
}
std::string Key(std::string_view sub) { return std::string(kAgentKey) + "\\" + std::string(sub); }
}  // namespace

TKorvDtopRegDat::TKorvDtopRegDat() {
  auto& d = D();
  std::lock_guard g(d.lock);
  if (!d.loaded) d.install.clear();
}

void TKorvDtopRegDat::Load() {
  auto& d = D();
  std::lock_guard g(d.lock);
  if (d.loaded) return;
  KorvWrapFailure(kKorvRegReadErrorPrefix, [&] {
    TKorvRegistry reg;
    reg.OpenKey(Key("PathName"), false);
    d.install = reg.Registry->ReadString("InstallPath");
    // An absent or unreadable MsgBoxPath falls back to a folder under the install path: /opt/k
    // gives /opt/k/MsgBox.
    if (reg.Registry->ValueExists("MsgBoxPath")) {
      try {
        d.msgBox = reg.Registry->ReadString("MsgBoxPath");
      } catch (const std::exception&) {
        d.msgBox = d.install + "/MsgBox";
      }
    } else {
      d.msgBox = d.install + "/MsgBox";
    }
    // LogPath, ImagePath and AliasProductName are optional: a failed read keeps the value held
    // before.
    try {
      d.log = reg.Registry->ReadString("LogPath");
    } catch (const std::exception&) {
    }
    try {
      d.image = reg.Registry->ReadString("ImagePath");
    } catch (const std::exception&) {
    }
    reg.CloseKey();
    reg.OpenKey(Key("ProductsInfo"), true);
    try {
      d.alias = reg.Registry->ReadString("AliasProductName");
    } catch (const std::exception&) {
    }
    reg.CloseKey();
    // Set last, so an exception on the way here leaves it false and the next Load reads again.
    d.loaded = true;
  });
}

void TKorvDtopRegDat::LoadReadOnly() {
  auto& d = D();
  std::lock_guard g(d.lock);
  TRegistryEx reg;
  // Without the key both values stay as they were.
  if (!reg.OpenKeyReadOnly(Key("ProductsInfo"))) return;
  try {
    d.alias = reg.ReadString("AliasProductName");
  } catch (const std::exception&) {
  }
  try {
    d.classification = reg.ReadInteger("ProductClassification");
  } catch (const std::exception&) {
  }
}

std::string TKorvDtopRegDat::GetInstallDir() { return D().install; }
std::string TKorvDtopRegDat::GetMsgBoxDir() { return D().msgBox; }
std::string TKorvDtopRegDat::GetLogDir() { return D().log; }
std::string TKorvDtopRegDat::GetImageDir() { return D().image; }
std::string TKorvDtopRegDat::GetAliasProductName() { return D().alias; }
int TKorvDtopRegDat::GetProductClassification() { return D().classification; }
bool TKorvDtopRegDat::IsLoaded() { return D().loaded; }
std::string TKorvDtopRegDat::GetProgramDir() { return D().install + "/Program"; }

void TKorvDtopRegDat::Reset() {
  auto& d = D();
  std::lock_guard g(d.lock);
  d.install.clear();
  d.msgBox.clear();
  d.log.clear();
  d.image.clear();
  d.alias.clear();
  d.classification = 0;
  d.loaded = false;
}

}  // namespace korv::desktop
