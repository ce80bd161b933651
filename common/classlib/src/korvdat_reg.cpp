// Registry storage and installation data.
#include <map>
#include <unistd.h>

#include <mutex>

#include "korv/codec.h"
#include "korv/codecforms.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korv/storeguard.h"
#include "korv/sysroot.h"
#include "korvdat.h"

namespace {

std::string Quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

std::string SubKey(std::string_view tail) { return std::string(kKorvRootKey) + "\\" + std::string(tail); }

}  // namespace

// ---------------------------------------------------------------------------
// TRegistryEx

TRegistryEx::TRegistryEx() = default;
TRegistryEx::~TRegistryEx() = default;

std::string TRegistryEx::FullPath(std::string_view key) const {
  bool absolute = !key.empty() && key.front() == '\\';
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  std::string base = root_;
  // A relative path continues the open key, as the platform class did.
  if (!absolute && key_ && !currentPath_.empty()) base += "\\" + currentPath_;
  if (key.empty()) return base;
  return base + "\\" + std::string(key);
}

bool TRegistryEx::OpenKey(std::string_view key, bool canCreate) {
  std::string full = FullPath(key);
  std::unique_ptr<korv::reg::Key> k;
  korv::reg::Status st =
      canCreate ? korv::reg::Key::Create(full, k) : korv::reg::Key::Open(full, k);
  if (st != korv::reg::Status::Ok || !k) return false;
  key_ = std::move(k);
  currentPath_ = full.size() > root_.size() ? full.substr(root_.size() + 1) : std::string();
  readOnly_ = false;
  return true;
}

bool TRegistryEx::OpenKeyReadOnly(std::string_view key) {
  if (!OpenKey(key, false)) return false;
  readOnly_ = true;
  return true;
}

void TRegistryEx::CloseKey() {
  key_.reset();
  currentPath_.clear();
  readOnly_ = false;
}

bool TRegistryEx::KeyExists(std::string_view key) const {
  return korv::reg::Key::Exists(FullPath(key));
}

bool TRegistryEx::DeleteKey(std::string_view key) {
  return korv::reg::Key::DeleteTree(FullPath(key)) == korv::reg::Status::Ok;
}

korv::reg::Key& TRegistryEx::Open() const {
  if (!key_) throw ERegistryException("No registry key is open");
  return *key_;
}

bool TRegistryEx::ValueExists(std::string_view name) const {
  return key_ && key_->HasValue(name);
}

std::string TRegistryEx::ReadString(std::string_view name) const {
  std::string out;
  switch (Open().GetString(name, out)) {
    case korv::reg::Status::Ok: return out;
    case korv::reg::Status::NotFound: return std::string();
    case korv::reg::Status::WrongType: throw ERegistryException("Invalid data type for " + Quoted(name));
    default: throw ERegistryException("Failed to get data for " + Quoted(name));
  }
}

int TRegistryEx::ReadInteger(std::string_view name) const {
  uint32_t v = 0;
  switch (Open().GetDword(name, v)) {
    case korv::reg::Status::Ok: return static_cast<int>(v);
    case korv::reg::Status::WrongType: throw ERegistryException("Invalid data type for " + Quoted(name));
    default: throw ERegistryException("Failed to get data for " + Quoted(name));
  }
}

std::vector<uint8_t> TRegistryEx::ReadBinaryData(std::string_view name) const {
  std::vector<uint8_t> out;
  switch (Open().GetBinary(name, out)) {
    case korv::reg::Status::Ok: return out;
    case korv::reg::Status::WrongType: throw ERegistryException("Invalid data type for " + Quoted(name));
    default: throw ERegistryException("Failed to get data for " + Quoted(name));
  }
}

std::vector<std::string> TRegistryEx::ReadMultiString(std::string_view name) const {
  std::vector<std::string> out;
  switch (Open().GetMultiString(name, out)) {
    case korv::reg::Status::Ok: return out;
    case korv::reg::Status::WrongType: throw ERegistryException("Invalid data type for " + Quoted(name));
    default: throw ERegistryException("Failed to get data for " + Quoted(name));
  }
}

namespace {
void CheckSet(korv::reg::Status st, std::string_view name) {
  if (st == korv::reg::Status::Refused)
    throw ERegistryException("Failed to set data for " + Quoted(name) + "\n" + korv::pending::LastRefusal());
  if (st != korv::reg::Status::Ok) throw ERegistryException("Failed to set data for " + Quoted(name));
}
}  // namespace

void TRegistryEx::WriteString(std::string_view name, std::string_view value) {
  if (readOnly_) CheckSet(korv::reg::Status::BadArg, name);
  CheckSet(Open().SetString(name, value, korv::reg::Type::Sz), name);
}

void TRegistryEx::WriteExpandString(std::string_view name, std::string_view value) {
  if (readOnly_) CheckSet(korv::reg::Status::BadArg, name);
  CheckSet(Open().SetString(name, value, korv::reg::Type::ExpandSz), name);
}

void TRegistryEx::WriteInteger(std::string_view name, int value) {
  if (readOnly_) CheckSet(korv::reg::Status::BadArg, name);
  CheckSet(Open().SetDword(name, static_cast<uint32_t>(value)), name);
}

void TRegistryEx::WriteBinaryData(std::string_view name, const std::vector<uint8_t>& data) {
  if (readOnly_) CheckSet(korv::reg::Status::BadArg, name);
  CheckSet(Open().SetBinary(name, data), name);
}

void TRegistryEx::WriteStringValue(std::string_view name, std::string_view value) {
  if (readOnly_) CheckSet(korv::reg::Status::BadArg, name);
  korv::reg::Value v;
  v.type = korv::reg::Type::Sz;
  v.data.assign(value.begin(), value.end());
  v.data.push_back(0);  // the stored data ends with its zero byte
  CheckSet(Open().Set(name, v), name);
}

bool TRegistryEx::DeleteValue(std::string_view name) {
  if (readOnly_) return false;
  return Open().DeleteValue(name) == korv::reg::Status::Ok;
}

std::vector<std::string> TRegistryEx::GetValueNames() const {
  return key_ ? key_->ValueNames() : std::vector<std::string>{};
}

std::vector<std::string> TRegistryEx::GetKeyNames() const {
  return key_ ? key_->SubKeys() : std::vector<std::string>{};
}

// ---------------------------------------------------------------------------
// TKorvRegistry

TKorvRegistry::TKorvRegistry() : Registry(std::make_unique<TRegistryEx>()) {}

TKorvRegistry::~TKorvRegistry() { CloseKey(); }

void TKorvRegistry::OpenKey(std::string_view key, bool canCreate) {
  CloseKey();
  if (!Registry->OpenKey(key, canCreate)) {
    open_ = false;
    throw TKorvException(KorvKeyOpenErrorText(key));
  }
  open_ = true;
}

void TKorvRegistry::OpenKeyReadOnly(std::string_view key) {
  CloseKey();
  if (!Registry->OpenKeyReadOnly(key)) {
    open_ = false;
    throw TKorvException(KorvKeyOpenErrorText(key));
  }
  open_ = true;
}

void TKorvRegistry::CloseKey() {
  if (open_) Registry->CloseKey();
  open_ = false;
}

// ---------------------------------------------------------------------------
// TKorvMax

void TKorvMax::Load() {
  try {
    TRegistryEx reg;
    if (!reg.OpenKeyReadOnly(SubKey("Setting"))) return;
    auto one = [&](std::string_view name, int& field) {
      try {
        field = reg.ReadInteger(name);
      } catch (const std::exception&) {
        // missing or not an integer: the field keeps its value
      }
    };
    one("$UserMax", UserMax);
    one("$UserGroupMax", UserGroupMax);
    one("$NetIDMax", NetIDMax);
    one("$NetGroupMax", NetGroupMax);
    one("$UserTotalMax", UserTotalMax);
    one("POP3MonGroupMax", POP3MonGroupMax);
  } catch (const std::exception&) {
  }
}

// ---------------------------------------------------------------------------
// TKorvRegDat: one set of installation data per process.

namespace {

struct InstallData {
  bool loaded = false;
  std::string install;
  int productModel = 1;
  int productClassification = 1;
  int consolierUsed = 0;
  int consolierUsedBak = 0;
  std::string productName, versionNumber, copyright, kinewatch;
  std::string versionHist, installDateHist;
  std::string msgBoxPath;
  std::map<std::string, std::string> boxFolders;  // box name -> FolderName
};

std::mutex g_dataMutex;
InstallData g_data;

template <class T, class F>
T Get(F f) {
  std::lock_guard<std::mutex> lk(g_dataMutex);
  return f(g_data);
}

std::string Folder(std::string_view tail) {
  std::string dir = TKorvRegDat::GetInstallDir();
  return korv::path::Join(dir, tail);
}

}  // namespace

TKorvRegDat::TKorvRegDat() {
  if (IsLoaded()) return;
  max_ = std::make_unique<TKorvMax>();
  Load();
}

TKorvRegDat::~TKorvRegDat() = default;

void TKorvRegDat::Reset() {
  std::lock_guard<std::mutex> lk(g_dataMutex);
  g_data = InstallData{};
}

bool TKorvRegDat::IsLoaded() {
  return Get<bool>([](const InstallData& d) { return d.loaded; });
}

void TKorvRegDat::Load() {
  korv::reg::ReadView view;  // one reading of the installation data
  KorvWrapFailure(kKorvRegReadErrorPrefix, [&] {
    TKorvRegistry reg;
    reg.OpenKeyReadOnly(SubKey("0100\\PathName"));
    std::string install = reg.Registry->ReadString("PATH00");
    {
      std::lock_guard<std::mutex> lk(g_dataMutex);
      g_data.install = install;
    }
    reg.CloseKey();

    reg.OpenKeyReadOnly(SubKey("ProductsInfo"));
    TRegistryEx& r = *reg.Registry;
    auto set = [](auto InstallData::*field, auto value) {
      std::lock_guard<std::mutex> lk(g_dataMutex);
      g_data.*field = value;
    };
    set(&InstallData::productModel, r.ReadInteger("ProductModel"));
    if (r.ValueExists("ProductClassification"))
      set(&InstallData::productClassification, r.ReadInteger("ProductClassification"));
    if (r.ValueExists("ConsolierUsed")) {
      set(&InstallData::consolierUsed, r.ReadInteger("ConsolierUsed"));
      if (r.ValueExists("ConsolierUsedBak"))
        set(&InstallData::consolierUsedBak, r.ReadInteger("ConsolierUsedBak"));
    }
    set(&InstallData::productName, r.ReadString("ProductName"));
    set(&InstallData::versionNumber, r.ReadString("VersionNumber"));
    set(&InstallData::copyright, r.ReadString("Copyright"));
    set(&InstallData::versionHist, r.ReadString("VersionHist"));
    set(&InstallData::installDateHist, r.ReadString("InstallDateHist"));
  });

  // The mail boxes: only the programs that write mail use them, so an
  // installation without them still loads (every folder then reads empty).
  try {
    TRegistryEx k;
    std::string root;
    if (k.OpenKeyReadOnly(SubKey("Mail\\Path"))) root = k.ReadString("MsgBoxPath");
    std::map<std::string, std::string> boxes;
    for (const char* box : kKorvMailBoxes) {
      TRegistryEx b;
      if (b.OpenKeyReadOnly(SubKey(std::string("Mail\\Path\\MsgBoxFile\\") + box)))
        boxes[box] = b.ReadString("FolderName");
    }
    std::lock_guard<std::mutex> lk(g_dataMutex);
    g_data.msgBoxPath = root;
    g_data.boxFolders = std::move(boxes);
  } catch (const std::exception&) {
    // a missing text value reads as empty
  }

  try {
    TRegistryEx k;
    if (k.OpenKeyReadOnly(kKorvKinewatchKey)) {
      std::string path = k.ReadString("InstallPath");
      std::lock_guard<std::mutex> lk(g_dataMutex);
      g_data.kinewatch = path;
    }
  } catch (const std::exception&) {
    // the motion detector is optional
  }

  if (!max_) max_ = std::make_unique<TKorvMax>();
  max_->Load();

  std::lock_guard<std::mutex> lk(g_dataMutex);
  g_data.loaded = true;
}

std::string TKorvRegDat::GetInstallDir() {
  if (!IsLoaded()) {
    TKorvRegDat load;
  }
  std::string dir = Get<std::string>([](const InstallData& d) { return d.install; });
  // Without it every data path would land at the file system's root.
  if (dir.empty()) throw TKorvException("インストールフォルダがレジストリに登録されていません");
  return dir;
}

std::string TKorvRegDat::GetMsgBoxPath() {
  if (!IsLoaded()) {
    TKorvRegDat load;
  }
  return Get<std::string>([](const InstallData& d) { return d.msgBoxPath; });
}

std::string TKorvRegDat::GetBoxFolderName(std::string_view box) {
  if (!IsLoaded()) {
    TKorvRegDat load;
  }
  return Get<std::string>([&](const InstallData& d) {
    auto it = d.boxFolders.find(std::string(box));
    return it == d.boxFolders.end() ? std::string() : it->second;
  });
}

std::string TKorvRegDat::GetBoxDir(std::string_view box) {
  std::string name = korv::path::MapWindowsPath(GetBoxFolderName(box));
  if (name.empty()) return "";
  if (name.front() == '/') return name;
  const std::string root = korv::path::MapWindowsPath(GetMsgBoxPath());
  if (root.empty()) return "";
  return korv::path::Join(root, name);
}

std::string TKorvRegDat::GetVersionHist() {
  return Get<std::string>([](const InstallData& d) { return d.versionHist; });
}

std::string TKorvRegDat::GetInstallDateHist() {
  return Get<std::string>([](const InstallData& d) { return d.installDateHist; });
}

std::string TKorvRegDat::GetProgramDir() { return Folder("program"); }
std::string TKorvRegDat::GetLibDir() { return Folder("lib"); }
std::string TKorvRegDat::GetGroupDir() { return Folder("lib/group"); }
std::string TKorvRegDat::GetCalenderDir() { return Folder("lib/calender"); }
std::string TKorvRegDat::GetScheduleDir() { return Folder("lib/schedule"); }
std::string TKorvRegDat::GetNetMonDir() { return Folder("lib/NetMon"); }
std::string TKorvRegDat::GetMailChkDir() { return Folder("lib/mailchk"); }
std::string TKorvRegDat::GetNetworkDir() { return Folder("lib/Network"); }
std::string TKorvRegDat::GetDiskcapMonDir() { return Folder("lib/DiskcapMon"); }
std::string TKorvRegDat::GetSnmpMonDir() { return Folder("lib/SnmpMon"); }
std::string TKorvRegDat::GetServiceCalenderDir() { return Folder("service/lib/calender"); }
std::string TKorvRegDat::GetServiceScheduleDir() { return Folder("service/lib/schedule"); }
std::string TKorvRegDat::GetServiceGroupDir() { return Folder("service/lib/group"); }

int TKorvRegDat::GetProductModel() {
  return Get<int>([](const InstallData& d) { return d.productModel; });
}
int TKorvRegDat::GetProductClassification() {
  return Get<int>([](const InstallData& d) { return d.productClassification; });
}
int TKorvRegDat::GetConsolierUsed() {
  return Get<int>([](const InstallData& d) { return d.consolierUsed; });
}
int TKorvRegDat::GetConsolierUsedBak() {
  return Get<int>([](const InstallData& d) { return d.consolierUsedBak; });
}
std::string TKorvRegDat::GetProductName() {
  return Get<std::string>([](const InstallData& d) { return d.productName; });
}
std::string TKorvRegDat::GetVersionNumber() {
  return Get<std::string>([](const InstallData& d) { return d.versionNumber; });
}
std::string TKorvRegDat::GetCopyright() {
  return Get<std::string>([](const InstallData& d) { return d.copyright; });
}
std::string TKorvRegDat::GetKinewatchPath() {
  return Get<std::string>([](const InstallData& d) { return d.kinewatch; });
}

// ---------------------------------------------------------------------------
// Free functions

bool HasAdminRights() { return korv::HasAdminRights(); }

std::string ReadAdminUserName() {
  TKorvRegistry reg;
  reg.OpenKeyReadOnly(SubKey("Setting"));
  try {
    return reg.Registry->ReadString("Admin User Name");
  } catch (const std::exception& e) {
    throw TKorvException(e.what());
  }
}

// The store layer's one rule (its run lock), however the service was started.
bool KorvServiceRunning() { return korv::startread::ServiceRuns(); }

int ReadConverterCorp() {
  int v = 0;
  try {
    TRegistryEx r;
    if (!r.OpenKeyReadOnly(SubKey("Setting"))) return 1;
    v = r.ReadInteger("ConverterCorp");
  } catch (const std::exception&) {
    return 1;
  }
  if (v >= 1 && v <= 3) return v;
  try {
    TRegistryEx w;
    if (w.OpenKey(SubKey("Setting"), true)) w.WriteInteger("ConverterCorp", 1);
  } catch (const std::exception&) {
  }
  return 1;
}

bool ReadErrDialcmdRunSrvc() {
  try {
    TRegistryEx r;
    if (!r.OpenKeyReadOnly(SubKey("Setting"))) return false;
    if (!r.ValueExists("ErrDialcmdRunSrvc")) return false;
    return r.ReadBool("ErrDialcmdRunSrvc");
  } catch (const std::exception&) {
    return false;
  }
}

bool ReadProductName(std::string& name) {
  name.clear();
  try {
    TRegistryEx r;
    if (r.OpenKeyReadOnly(SubKey("ProductsInfo")))
      name = korv::codec::HeadForCp932(r.ReadString("ProductName"), 520);
  } catch (const std::exception&) {
    name.clear();
  }
  return !name.empty();
}

namespace {
bool NonEmptyString(std::string_view key, std::string_view value) {
  try {
    TRegistryEx r;
    if (!r.OpenKeyReadOnly(key)) return false;
    return !r.ReadString(value).empty();
  } catch (const std::exception&) {
    return false;
  }
}
}  // namespace

bool IsSecuritySuiteInstalled() {
  return NonEmptyString("SOFTWARE\\VANTORA SOFT\\QELOS-VX\\Bulwarkin", "Current Version") &&
         NonEmptyString("SOFTWARE\\VANTORA SOFT\\QELOS-VX\\Tallyfold", "Current Version");
}

bool IsSecuritySuiteClientInstalled() {
  return NonEmptyString("SOFTWARE\\VANTORA SOFT\\QELOS-ORBIT\\Client", "Install Directory");
}
