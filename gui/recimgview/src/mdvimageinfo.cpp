#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "korv/trustedlib.h"
#include "korv/recimgview/mdviewdat.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
namespace reg = korv::reg;

constexpr char kMaker[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane";
constexpr char kHistoryFailed[] = "参照履歴の更新に失敗しました。\n詳細：";
constexpr char kCipherFile[] = "libimagecipher.so";

std::string Product() { return std::string(reg::kProductRoot); }
std::string Detector() { return std::string(kMaker) + "\\Sentrova"; }

std::string ReadString(const std::string& key, const char* name) {
  std::unique_ptr<reg::Key> k;
  std::string v;
  if (reg::Key::Open(key, k) == reg::Status::Ok && k) k->GetString(name, v);
  return v;
}

bool Exists(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::exists(p, ec);
}

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

std::string PrivateFolder(const fs::path& dir) {
  if (dir.empty()) return "";
  std::error_code ec;
  fs::create_directories(dir, ec);
  struct stat st{};
  // Ours alone: a folder of someone else or a link is not used.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return "";
  ::chmod(dir.c_str(), 0700);
  return dir.string();
}

}  // namespace

std::string MDVPrivateTempDir() {
  const fs::path base = korv::UserSettingsDir();
  return base.empty() ? "" : PrivateFolder(base / "TempFiles");
}

std::string MDVPrivateWorkDir(const std::string& program) {
  const fs::path base = korv::UserSettingsDir();
  if (base.empty() || PrivateFolder(base / program).empty()) return "";
  return PrivateFolder(base / program / "temp");
}

TKorvMDVImageInfo::TKorvMDVImageInfo() {
  DetectorDir = ReadString(Detector() + "\\PathName", "InstallPath");
  DetectorInstalled = !DetectorDir.empty();
  ProductDir = ReadString(Product() + "\\0100\\PathName", "PATH00");
  ProductInstalled = !ProductDir.empty();
  if (ProductInstalled) {
    uint32_t classification = 1;
    std::unique_ptr<reg::Key> k;
    if (reg::Key::Open(Product() + "\\ProductsInfo", k) == reg::Status::Ok && k)
      if (k->GetDword("ProductClassification", classification) != reg::Status::Ok) classification = 1;
    ProductInstalled = classification == 1;
  }
  const fs::path windows = korv::SystemDir();
  if (!windows.empty()) {
    try {
      TKorvMemIniFile cfg((windows / "korvane.cfg").string());
      InstallRoot = cfg.ReadString("Common", "InstallRoot", "");
    } catch (const std::exception&) {
      InstallRoot.clear();
    }
    ConfigInstalled = !InstallRoot.empty();
    if (ConfigInstalled) {
      ConfigFile = (fs::path(InstallRoot) / "config.cfg").string();
      SettingsFile = (fs::path(InstallRoot) / "Imgview.dat").string();
    }
  }
  NothingInstalled = !DetectorInstalled && !ProductInstalled && !ConfigInstalled;
  if (DetectorInstalled)
    DataDir = (fs::path(DetectorDir) / "Data").string();
  else if (ProductInstalled)
    DataDir = (fs::path(ProductDir) / "data").string();
  // The page and its copies are the user's own.
  if (DetectorInstalled || ProductInstalled) TempDir = MDVPrivateWorkDir("recimgview");
  for (const auto& [dir, sub] : {std::pair{ProductDir, "program"}, {DetectorDir, "program"}, {InstallRoot, "bin"}}) {
    if (dir.empty()) continue;
    const std::string candidate = (fs::path(dir) / sub / "imagebrowse").string();
    if (Exists(candidate)) {
      ImageViewerPath = candidate;
      break;
    }
  }
}

TKorvMDVImageInfo::~TKorvMDVImageInfo() {
  if (cipher_) ::dlclose(cipher_);
}

std::string TKorvMDVImageInfo::SettingsKey() const {
  return (DetectorInstalled ? Detector() : Product()) + "\\Setting\\ImageViewer";
}

void TKorvMDVImageInfo::LoadSettings() {
  imagebrowsePer = 200;
  if (!UsesRegistry()) {
    try {
      TKorvMemIniFile ini(SettingsFile);
      const char* s = "ImageViewer";
      LogListWidth = ini.ReadInteger(s, "LogListWidth", LogListWidth);
      LogListRectCnt = ini.ReadInteger(s, "LogListRectCnt", LogListRectCnt);
      LogListDispCnt = ini.ReadInteger(s, "LogListDispCnt", LogListDispCnt);
      LogListBrowser = ini.ReadInteger(s, "LogListBrowser", LogListBrowser);
      LogListBrowserExe = ini.ReadString(s, "LogListBrowserExe", LogListBrowserExe);
      AutoReplayInterval = ini.ReadInteger(s, "AutoReplayInterval", AutoReplayInterval);
      DispLastRefCamera = ini.ReadBool(s, "DispLastRefCamera", DispLastRefCamera);
      ShowAllFiles = ini.ReadBool(s, "ShowAllFiles", false);
      imagebrowsePer = ini.ReadInteger(s, "imagebrowsePer", imagebrowsePer);
      imagebrowseAllUse = ini.ReadBool(s, "imagebrowseAllUse", false);
    } catch (const std::exception&) {
    }
    return;
  }
  std::unique_ptr<reg::Key> k;
  if (reg::Key::Open(SettingsKey(), k) != reg::Status::Ok || !k) return;
  auto integer = [&](const char* name, int& field) {
    uint32_t v = 0;
    if (k->GetDword(name, v) != reg::Status::Ok) return false;
    field = static_cast<int>(v);
    return true;
  };
  // The first value that is missing ends the reading; the rest keep theirs.
  int allUse = 0;
  bool allUseRead = false;
  [&] {
    if (!integer("LogListWidth", LogListWidth) || !integer("LogListRectCnt", LogListRectCnt) ||
        !integer("LogListDispCnt", LogListDispCnt) || !integer("LogListBrowser", LogListBrowser))
      return;
    std::string exe;
    k->GetString("LogListBrowserExe", exe);
    LogListBrowserExe = exe;
    if (!integer("AutoReplayInterval", AutoReplayInterval) || !integer("imagebrowsePer", imagebrowsePer)) return;
    allUseRead = integer("imagebrowseAllUse", allUse);
    if (!allUseRead) return;
    int flag = 0;
    ShowAllFiles = integer("ShowAllFiles", flag) && flag != 0;
    if (integer("DispLastRefCamera", flag)) DispLastRefCamera = flag != 0;
  }();
  imagebrowseAllUse = allUseRead && allUse != 0;
}

void TKorvMDVImageInfo::SaveSettings() {
  if (!UsesRegistry()) {
    try {
      TKorvMemIniFile ini(SettingsFile);
      const char* s = "ImageViewer";
      ini.BeginUpdate();
      ini.WriteInteger(s, "LogListWidth", LogListWidth);
      ini.WriteInteger(s, "LogListRectCnt", LogListRectCnt);
      ini.WriteInteger(s, "LogListDispCnt", LogListDispCnt);
      ini.WriteInteger(s, "LogListBrowser", LogListBrowser);
      ini.WriteString(s, "LogListBrowserExe", LogListBrowserExe);
      ini.WriteInteger(s, "AutoReplayInterval", AutoReplayInterval);
      ini.WriteBool(s, "DispLastRefCamera", DispLastRefCamera);
      ini.WriteBool(s, "ShowAllFiles", ShowAllFiles);
      ini.WriteInteger(s, "imagebrowsePer", imagebrowsePer);
      ini.WriteBool(s, "imagebrowseAllUse", imagebrowseAllUse);
      ini.UpdateFile();
    } catch (const std::exception&) {
    }
    return;
  }
  std::unique_ptr<reg::Key> k;
  if (reg::Key::Create(SettingsKey(), k) != reg::Status::Ok || !k) return;
  const std::pair<const char*, int> values[] = {
      {"LogListWidth", LogListWidth}, {"LogListRectCnt", LogListRectCnt}, {"LogListDispCnt", LogListDispCnt},
      {"LogListBrowser", LogListBrowser}};
  for (const auto& [name, v] : values)
    if (k->SetDword(name, uint32_t(v)) != reg::Status::Ok) return;
  if (k->SetString("LogListBrowserExe", LogListBrowserExe) != reg::Status::Ok) return;
  const std::pair<const char*, int> rest[] = {{"AutoReplayInterval", AutoReplayInterval},
                                              {"DispLastRefCamera", DispLastRefCamera ? 1 : 0},
                                              {"ShowAllFiles", ShowAllFiles ? 1 : 0},
                                              {"imagebrowseAllUse", imagebrowseAllUse ? 1 : 0},
                                              {"imagebrowsePer", imagebrowsePer}};
  for (const auto& [name, v] : rest)
    if (k->SetDword(name, uint32_t(v)) != reg::Status::Ok) return;
}

void TKorvMDVImageInfo::LoadFolderHistory() {
  FolderHistory.clear();
  auto builtIn = [&](std::string& field, std::string value) {
    field = std::move(value);
    if (field.empty()) return;
    FolderHistory.push_back(field);
    if (LocalImageDir.empty()) LocalImageDir = field;
  };
  if (DetectorInstalled) builtIn(DetectorImageDir, ReadString(Detector() + "\\PathName", "ImageDirectory"));
  if (ProductInstalled) builtIn(ProductImageDir, ReadString(Product() + "\\Setting\\ImageFiles", "ImageDirectory"));
  if (ConfigInstalled) {
    std::string dir;
    try {
      TKorvMemIniFile cfg(ConfigFile);
      std::vector<std::string> sections;
      cfg.ReadSections(sections);
      for (const std::string& s : sections)
        if (SameText(s, "Path")) {
          dir = cfg.ReadString(s, "ReceiptImgLogFileDir", "");
          break;
        }
    } catch (const std::exception&) {
    }
    builtIn(ReceiptImgLogFileDir, dir);
  }
  if (UsesRegistry()) {
    std::unique_ptr<reg::Key> k;
    if (reg::Key::Open(SettingsKey() + "\\Folder", k) == reg::Status::Ok && k)
      for (const std::string& name : k->ValueNames()) {
        std::string v;
        if (k->GetString(name, v) != reg::Status::Ok) break;
        FolderHistory.push_back(v);
      }
  } else {
    try {
      TKorvMemIniFile ini(SettingsFile);
      std::vector<std::string> keys;
      ini.ReadSection("ImageFolder", keys);
      for (const std::string& key : keys) FolderHistory.push_back(ini.ReadString("ImageFolder", key, ""));
    } catch (const std::exception&) {
    }
  }
  for (size_t i = FolderHistory.size(); i-- > 1;)
    for (size_t j = 0; j < i; ++j)
      if (SameText(FolderHistory[j], FolderHistory[i])) {
        FolderHistory.erase(FolderHistory.begin() + long(i));
        break;
      }
}

void TKorvMDVImageInfo::SaveFolderHistory() {
  try {
    if (UsesRegistry()) {
      std::unique_ptr<reg::Key> k;
      const std::string key = SettingsKey() + "\\Folder";
      if (reg::Key::Create(key, k) != reg::Status::Ok || !k) throw std::runtime_error(key + " cannot be opened");
      for (const std::string& name : k->ValueNames())
        if (k->DeleteValue(name) != reg::Status::Ok) throw std::runtime_error(name + " cannot be deleted");
      int n = 0;
      for (const std::string& f : FolderHistory) {
        if (SameText(f, DetectorImageDir) || SameText(f, ProductImageDir) || SameText(f, ReceiptImgLogFileDir)) continue;
        const std::string name = "Folder" + std::to_string(n++);
        if (k->SetString(name, f) != reg::Status::Ok) throw std::runtime_error(name + " cannot be written");
      }
      return;
    }
    TKorvMemIniFile ini(SettingsFile);
    ini.BeginUpdate();
    ini.EraseSection("ImageFolder");
    for (size_t i = 0; i < FolderHistory.size(); ++i)
      ini.WriteString("ImageFolder", "Folder" + std::to_string(i), FolderHistory[i]);
    ini.UpdateFile();
  } catch (const TKorvException&) {
    throw;
  } catch (const std::exception& e) {
    throw TKorvException(std::string(kHistoryFailed) + e.what());
  }
}

void TKorvMDVImageInfo::LoadLastReference() {
  if (UsesRegistry()) {
    std::unique_ptr<reg::Key> k;
    if (reg::Key::Open(SettingsKey() + "\\LastReference", k) != reg::Status::Ok || !k) return;
    std::string dir, camera;
    k->GetString("LastRefDir", dir);
    k->GetString("LastRefCamera", camera);
    LastRefDir = dir;
    LastRefCamera = camera;
    return;
  }
  try {
    TKorvMemIniFile ini(SettingsFile);
    LastRefDir = ini.ReadString("LastReference", "LastRefDir", LastRefDir);
    LastRefCamera = ini.ReadString("LastReference", "LastRefCamera", LastRefCamera);
  } catch (const std::exception&) {
  }
}

void TKorvMDVImageInfo::SaveLastReference() {
  try {
    if (UsesRegistry()) {
      std::unique_ptr<reg::Key> k;
      if (reg::Key::Create(SettingsKey() + "\\LastReference", k) != reg::Status::Ok || !k) return;
      k->SetString("LastRefDir", LastRefDir);
      k->SetString("LastRefCamera", LastRefCamera);
      return;
    }
    TKorvMemIniFile ini(SettingsFile);
    ini.BeginUpdate();
    ini.WriteString("LastReference", "LastRefDir", LastRefDir);
    ini.WriteString("LastReference", "LastRefCamera", LastRefCamera);
    ini.UpdateFile();
  } catch (const std::exception&) {
  }
}

std::string TKorvMDVImageInfo::GetImageDirectory() const {
  if (DetectorInstalled) return ReadString(Detector() + "\\PathName", "ImageDirectory");
  if (!ProductInstalled && ConfigInstalled) {
    try {
      TKorvMemIniFile cfg(ConfigFile);
      std::vector<std::string> sections;
      cfg.ReadSections(sections);
      for (const std::string& s : sections)
        if (SameText(s, "Path")) return cfg.ReadString(s, "ReceiptImgLogFileDir", "");
    } catch (const std::exception&) {
    }
    return "";
  }
  return ReadString(Product() + "\\Setting\\ImageFiles", "ImageDirectory");
}

void TKorvMDVImageInfo::LoadImages(const std::string& folder, const std::string& statisticsFile, bool fromStatistics) {
  if (fromStatistics) {
    MonitoredList.Items.clear();
    MonitoredList.Load(statisticsFile, true);
    RecordedList.Items.clear();
    return;
  }
  // A picture folder may hold one kind only.
  for (auto [list, sub] : {std::pair{&MonitoredList, "/Motion"}, {&RecordedList, "/Capture"}}) {
    std::error_code ec;
    if (fs::is_directory(folder + sub, ec))
      list->Load(folder + sub, false);
    else
      list->Items.clear();
  }
}

bool TKorvMDVImageInfo::BindCipherLibrary() {
  if (bindTried_) return bound_;
  bindTried_ = true;
  std::vector<std::string> folders;
  if (DetectorInstalled) folders.push_back((fs::path(DetectorDir) / "program").string());
  if (ProductInstalled) folders.push_back((fs::path(ProductDir) / "program").string());
  if (ConfigInstalled) folders.push_back((fs::path(InstallRoot) / "bin").string());
  std::string folder;
  for (const std::string& f : folders)
    if (Exists((fs::path(f) / kCipherFile).string())) {
      folder = f;
      break;
    }
  if (folder.empty()) {
    folder = ReadString(std::string(kMaker) + "\\SentrovaBastira", "InstallDirectoryPath");
    if (folder.empty() || !Exists((fs::path(folder) / kCipherFile).string())) return false;
  }
  std::string why;
  cipher_ = korv::LoadTrustedLibrary(fs::path(folder) / kCipherFile, &why);
  if (!cipher_) return false;
  for (const char* name : {"KorvEncode_FileToFile", "KorvEncode_MemToFile"})
    if (!::dlsym(cipher_, name)) return false;
  auto file = reinterpret_cast<DecodeFileFn>(::dlsym(cipher_, "KorvDecode_FileToFile"));
  auto mem = reinterpret_cast<DecodeMemFn>(::dlsym(cipher_, "KorvDecode_FileToMem"));
  if (!file || !mem) return false;
  decodeFileToFile_ = file;
  decodeFileToMem_ = mem;
  bound_ = true;
  return true;
}

bool TKorvMDVImageInfo::DecodeToMemory(const std::string& path, std::string& out) const {
  if (!decodeFileToMem_) return false;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size > 0x7FFFFFF0u) return false;
  std::string buf(size_t(size) + 1, '\0');
  uint32_t n = uint32_t(buf.size());
  char result[1024] = {};
  // The deciphered picture is never longer than the enciphered file.
  if (decodeFileToMem_(path.c_str(), buf.data(), &n, 0, result) != 0) return false;
  if (n > 0 && n <= buf.size() && buf[n - 1] == '\0') --n;
  buf.resize(std::min<size_t>(n, size_t(size)));
  out = std::move(buf);
  return true;
}

bool TKorvMDVImageInfo::DecodeToFile(const std::string& path, std::string& plainPath) const {
  if (!decodeFileToFile_) return false;
  char name[521] = {};
  char result[1024] = {};
  if (decodeFileToFile_(path.c_str(), name, 0, 0, result) != 0) return false;
  plainPath = name;
  return !plainPath.empty();
}
