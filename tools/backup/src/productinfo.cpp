/*
 * Gathers what the registry says about each product on this machine and works out which folders of
 * its installation belong in a backup. LoadProductInfo makes one record per product type, and
 * LoadProductRecord reads the paths first and then has BuildFolders turn them into a folder list.
 * Names are looked up through ResolveNoCase, because the disk may spell them in another case.
 * SettingsFoldersLeftOut later walks the disk and compares it with that finished list, so it needs
 * a loaded record. A record with an empty productId stands for a product that is not installed,
 * and the later steps pass over it.
 */
#include "korvbackup/productinfo.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "iplib.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korvbackup/folderops.h"
#include "korvhelpers/korvhelpers.h"
#include "strlistlib.h"

namespace korv::backup {

using korv::helpers::CKorvRegException;
using korv::helpers::CKorvRegKey;

namespace {

constexpr const char* kBase = "SOFTWARE\\Vantora soft\\Korvane\\";

// A CKorvRegException from opening the key or reading the value becomes an empty string, so
// callers treat an unreadable value and an empty one alike.
std::string Read(const std::string& key, const char* value) {
  try {
    CKorvRegKey k;
    k.Open(key);
    return k.GetString(value);
  } catch (const CKorvRegException&) {
    return {};
  }
}

// Failure is reported apart from the number, since 0 is a valid value. On failure *out keeps what
// it held.
bool ReadDword(const std::string& key, const char* value, uint32_t* out) {
  try {
    CKorvRegKey k;
    k.Open(key);
    *out = k.GetDWord(value);
    return true;
  } catch (const CKorvRegException&) {
    return false;
  }
}

// stat follows links, so a link to a folder counts as a folder here. The tree walks below check
// again with lstat for that reason.
bool IsFolder(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Only ASCII letters change. Bytes from 0x80 up stay as they are, so UTF-8 names are not damaged
// and the length stays the same; ExpandPathVariables relies on that when it uses an offset from
// the lowered text in the original.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return c < 0x80 ? std::tolower(c) : c; });
  return s;
}

// Every folder below data/ (links never followed) that the fixed list
// does not name: what korvinit and the programs keep there comes back too.
void DataSubfolders(const std::string& folder, std::vector<std::string>* out, int depth = 0) {
  // The first call has depth 0, so folders down to nine levels below the starting one are listed
  // and deeper ones are not.
  if (depth > 8) return;
  std::vector<std::string> subs;
  ListSubfolders(folder, &subs);
  // readdir gives no fixed order; sorting makes the list the same from run to run. A parent is
  // added before its children.
  std::sort(subs.begin(), subs.end());
  for (const auto& s : subs) {
    struct stat st{};
    const std::string p = folder + "/" + s;
    // ListSubfolders also returns links to folders; lstat sees the link itself and drops it, which
    // keeps the walk inside the tree and out of loops.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    out->push_back(p);
    DataSubfolders(p, out, depth + 1);
  }
}

void BuildFolders(CProductRecord* r) {
  const std::string& I = r->installFolder;
  // A path that is not on disk comes back as spelled here, so an entry in the list need not exist.
  // Names with several spellings on disk are noted in r->ambiguous.
  auto at = [&](std::initializer_list<const char*> parts) {
    return ResolveNoCase(I, std::vector<std::string>(parts.begin(), parts.end()), &r->ambiguous);
  };
  r->folders.push_back(at({"program", "korvane.ini"}));
  const std::string lib = at({"LIB"});
  r->folders.push_back(lib);
  std::vector<std::string> subs;
  ListSubfolders(lib, &subs);
  // Only the direct subfolders of LIB are named, one entry each.
  for (const auto& s : subs) r->folders.push_back(lib + "/" + s);
  r->folders.push_back(at({"DATA", "TEMPLATE"}));
  // Other types end with the ini file, LIB and the templates; what follows applies to the main
  // product alone.
  if (r->type != kMainProduct) return;
  // Marks where the main product's own entries start. The entry just before it is DATA/TEMPLATE,
  // which is why fixedFrom - 1 is used below; adding a push between the two would break that.
  const size_t fixedFrom = r->folders.size();
  r->folders.push_back(at({"DATA", "SCRIPT", "SCRIPT2", "guidance"}));
  r->folders.push_back(at({"DATA"}));
  r->folders.push_back(at({"DATA", "MODEMINF"}));
  r->folders.push_back(at({"DATA", "SCRIPT", "SCRIPT0"}));
  r->folders.push_back(at({"DATA", "SCRIPT", "IpTelScript", "guidance"}));
  r->folders.push_back(at({"DATA", "SCRIPT", "IpTelScript2", "guidance"}));
  r->folders.push_back(at({"DATA", "SCRIPT", "SCRIPT2", "CALLIN"}));
  r->folders.push_back(at({"DATA", "SCRIPT", "SCRIPT2", "CALLOUT"}));
  r->folders.push_back(at({"DATA", "SCRIPT", "IpTelScript", "CALLOUT_IPTELDEFAULT"}));
  r->folders.push_back(at({"DATA", "SCRIPT", "IpTelScript2", "CALLOUT_IPTELDEFAULT"}));
  std::vector<std::string> more;
  DataSubfolders(at({"DATA"}), &more);
  // The fixed folders; all but the three whose top files alone are taken
  // come back with what lies beneath them.
  std::vector<std::pair<std::string, bool>> fixed = {{Lower(r->folders[fixedFrom - 1]), true}};
  for (size_t i = fixedFrom; i < r->folders.size(); ++i) {
    const std::string f = Lower(r->folders[i]);
    // DATA has to be among these: if it counted with all that lies beneath it, every folder found
    // by DataSubfolders would seem covered and none would be added.
    const bool topOnly = f == Lower(at({"DATA"})) || f == Lower(at({"DATA", "MODEMINF"})) ||
                         f == Lower(at({"DATA", "SCRIPT", "SCRIPT0"}));
    fixed.push_back({f, !topOnly});
  }
  for (const auto& m : more) {
    const std::string low = Lower(m);
    bool listed = false;
    // The added slash keeps the match on a whole folder name. With data/template fixed,
    // data/template/a is covered but data/template2 is not and gets added. A folder below
    // data/script/script0 is added too, because that entry covers only itself.
    for (const auto& [f, deep] : fixed) listed = listed || low == f || (deep && low.rfind(f + "/", 0) == 0);
    if (!listed) r->folders.push_back(m);
  }
  // The tray launcher keeps its schedules there on every edition.
  r->folders.push_back(at({"launcher"}));
  if (!r->msgboxFolder.empty()) {
    // The waiting box as the mail programs name it.
    std::string box = Read(std::string(kBase) + "Korvane\\Mail\\Path\\MsgBoxFile\\OutWaiting", "FolderName");
    if (box.empty()) box = "OutWaiting";
    // An absolute folder name stands as it is; a relative one lies below the box root.
    const std::string absolute = korv::path::MailBoxFolder("", box, "");
    r->folders.push_back(absolute.empty() ? ResolveNoCase(r->msgboxFolder, {box}, &r->ambiguous) : absolute);
  }
  r->folders.push_back(at({"V3", "etc"}));
}

}  // namespace

// Each part is tried as spelled, then looked for in its parent folder with case ignored. Exactly
// one match replaces the spelling; none or several leave it as given, so the result may name
// nothing on disk. With data/Template on disk, the parts DATA and TEMPLATE give
// base/data/Template.
std::string ResolveNoCase(const std::string& base, const std::vector<std::string>& parts,
                          std::vector<std::string>* ambiguous) {
  std::string path = base;
  for (const auto& part : parts) {
    std::string found = part;
    struct stat st{};
    if (::lstat((path + "/" + part).c_str(), &st) != 0) {
      std::vector<std::string> matches;
      if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d))
          if (strcasecmp(e->d_name, part.c_str()) == 0) matches.push_back(e->d_name);
        ::closedir(d);
      }
      // Sorting makes the joined text the same on every call. BuildFolders resolves DATA many
      // times, and the search below can then recognise an ambiguity it has already noted.
      std::sort(matches.begin(), matches.end());
      if (matches.size() == 1) {
        found = matches[0];
      } else if (matches.size() > 1 && ambiguous) {
        std::string names;
        for (const auto& m : matches) names += (names.empty() ? "" : ", ") + path + "/" + m;
        if (std::find(ambiguous->begin(), ambiguous->end(), names) == ambiguous->end()) ambiguous->push_back(names);
      }
    }
    path += "/" + found;
  }
  return path;
}

namespace {

// Folders of the installation that hold no settings: its programs, logs and
// temporary files, the copies the service makes of the settings, the mail
// boxes, the records and the pictures.
bool HoldsNoSettings(const std::string& rel) {
  // These are paths relative to the installation folder, so "log" means the one at the top and not
  // a log folder deeper down.
  static const char* const kNone[] = {"program", "log", "temp", "service", "mail", "Record", "Image", "MCONF",
                                      "V3/bin", "V3/var", "MailTransfer/Data", "Consolier/Program",
                                      "Consolier/Log", "Consolier/Temp", "Consolier/Image", "Consolier/MsgBox"};
  for (const char* n : kNone) {
    const size_t len = std::strlen(n);
    // The name must end there or go on with a slash: "log/a" matches, "logs" does not. Equal first
    // len characters also mean that rel is at least that long, so rel[len] can be read.
    if (strncasecmp(rel.c_str(), n, len) == 0 && (rel.size() == len || rel[len] == '/')) return true;
  }
  // What a restore left beside a folder it put back.
  return rel.size() > 5 && rel.compare(rel.size() - 5, 5, "_Back") == 0;
}

// Looks at regular files directly in the folder. One that holds only subfolders gives false, and
// so does one that cannot be opened.
bool HoldsFiles(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return false;
  bool any = false;
  while (dirent* e = ::readdir(d)) {
    struct stat st{};
    if (::lstat((folder + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) any = true;
  }
  ::closedir(d);
  return any;
}

void FindLeftOut(const std::string& install, const std::string& rel, const std::set<std::string>& held,
                 std::vector<std::string>* out, int depth) {
  // Returning here cuts off the whole branch, so nothing below a folder without settings is
  // reported. An empty rel is the installation folder itself, which is walked but not reported.
  if (depth > 8 || (!rel.empty() && HoldsNoSettings(rel))) return;
  const std::string folder = rel.empty() ? install : install + "/" + rel;
  if (!rel.empty() && !held.count(Lower(folder)) && HoldsFiles(folder)) out->push_back(folder);
  std::vector<std::string> subs;
  ListSubfolders(folder, &subs);
  std::sort(subs.begin(), subs.end());
  for (const auto& s : subs) {
    struct stat st{};
    const std::string sub = rel.empty() ? s : rel + "/" + s;
    if (::lstat((install + "/" + sub).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) FindLeftOut(install, sub, held, out, depth + 1);
  }
}

}  // namespace

// The desktop agent is left out because LoadProductRecord builds no folder list for it, so there
// would be nothing to compare with. Both sides are lowered, so a difference in case alone does not
// make a folder look left out.
std::vector<std::string> SettingsFoldersLeftOut(const CProductRecord& record) {
  std::vector<std::string> out;
  if (record.productId.empty() || record.installFolder.empty() || record.type == kDesktopAgent) return out;
  std::set<std::string> held;
  for (const auto& f : record.folders) held.insert(Lower(f));
  FindLeftOut(record.installFolder, "", held, &out, 0);
  return out;
}

// The type is used directly as an index, so it must be 0, 1 or 2, and the order of the names must
// match the product type values.
std::string ProductRoot(int type) {
  static const char* const names[] = {"Korvane", "Kinewatch", "Consolier"};
  return std::string(kBase) + names[type];
}

// Adds to the list without clearing it, in the order readdir gives. A folder that cannot be opened
// adds nothing.
void ListSubfolders(const std::string& folder, std::vector<std::string>* list) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    if (IsFolder(folder + "/" + n)) list->push_back(n);
  }
  ::closedir(d);
}

// The caller sets type and stamp first. Type 0 with stamp S gives the file name
// KorExportKOR_S.reg.
void LoadProductRecord(CProductRecord* r) {
  static const char* const codes[] = {"KOR", "SWT", "BNM"};
  const std::string root = ProductRoot(r->type);
  r->regFileName = std::string("KorExport") + codes[r->type] + "_" + r->stamp + ".reg";
  r->infoKey = root + "\\ProductsInfo";
  if (r->type == kMainProduct) {
    r->installFolder = Read(root + "\\0100\\PathName", "PATH00");
    r->logFolder = Read(root + "\\Setting\\Log", "LogFolder");
    r->msgboxFolder = Read(root + "\\Mail\\Path", "MsgBoxPath");
  } else {
    r->installFolder = Read(root + "\\PathName", "InstallPath");
    r->logFolder = Read(root + "\\PathName", r->type == kMotionDetector ? "LogDirectory" : "LogPath");
    // A motion detector has no message box folder, so its field is left as it was.
    if (r->type == kDesktopAgent) r->msgboxFolder = Read(root + "\\PathName", "MsgBoxPath");
  }
  r->productId = Read(r->infoKey, "ProductID");
  r->versionHist = Read(r->infoKey, "VersionHist");
  r->productName = Read(r->infoKey, "ProductName");
  if (r->type == kMainProduct) {
    uint32_t v = 0;
    // An unreadable value counts as "0" here, while for the backup value below it gives an empty
    // text, which keeps "not there" apart from a stored 0.
    r->agentUsed = ReadDword(r->infoKey, kAgentUsedValue, &v) ? std::to_string(v) : "0";
    r->agentUsedBak = ReadDword(r->infoKey, kAgentUsedBakValue, &v) ? std::to_string(v) : "";
  }
  // Comes last because BuildFolders needs the type, the installation folder and the message box
  // folder.
  if (r->type != kDesktopAgent && !r->installFolder.empty()) BuildFolders(r);
}

// A record is made for every type, installed or not, and all of them carry the same stamp.
void LoadProductInfo(CProductInfo* info, const std::string& stamp) {
  info->records.clear();
  for (int t = kMainProduct; t <= kDesktopAgent; ++t) {
    CProductRecord r;
    r.type = t;
    r.stamp = stamp;
    LoadProductRecord(&r);
    info->records.push_back(std::move(r));
  }
  info->hasAddresses = false;
  info->addresses.clear();
  KORV_STRINGLIST* list = Korv_StringList();
  if (!list) return;
  if (KorvIP_SOCK_Startup(0, nullptr)) {
    // The buffer starts as zeros and gethostname gets one byte less, so a name cut short still
    // ends in a zero.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) info->machineName = host;
    if (KorvIP_SOCK_GetIPAddrFromHost(host, list, 0, nullptr)) {
      info->hasAddresses = true;
      for (int i = 0; i < Korv_StringList_Count(list); ++i)
        info->addresses.push_back(Korv_StringList_GetString(list, i));
    }
    // Cleanup belongs to a successful startup only, while the list is deleted on both paths.
    KorvIP_SOCK_Cleanup();
  }
  Delete_Korv_StringList(list);
}

bool AnyProductInstalled(const CProductInfo& info) {
  for (const auto& r : info.records)
    if (!r.productId.empty()) return true;
  return false;
}

void LogProductInfo(const CProductInfo& info, CBackupLog* log) {
  for (const auto& r : info.records) {
    log->Debug("▼Machine Installed Product Info");
    log->Debug("ProductID      : " + r.productId);
    log->Debug("strInstPath    : " + r.installFolder);
    log->Debug("strLogPath     : " + r.logFolder);
    log->Debug("strMsgboxPath  : " + r.msgboxFolder);
    log->Debug("strProductName : " + r.productName);
    log->Debug("strVersionHist : " + r.versionHist);
    log->Debug("strRegFileName : " + r.regFileName);
    log->Debug("iProductType   : " + std::to_string(r.type));
    log->Debug("strBNMUsed     : " + r.agentUsed);
    log->Debug("strBNMBack     : " + r.agentUsedBak);
  }
  log->Debug("MachineName : " + info.machineName);
  // A lookup that worked but returned no address prints neither this line nor one below.
  if (!info.hasAddresses) log->Debug("IPAddress : Get Failed.");
  for (const auto& a : info.addresses) log->Debug("IPAddress : " + a);
}

// Replaces one variable, the first of the table that occurs in the path, in any case. With the
// main product in /opt/k, "%KorvaneRoot%\Sets\a.dat" becomes "/opt/k/Sets/a.dat". If that product
// has no installation folder, the variable stays in the text.
std::string ExpandPathVariables(const CProductInfo& info, const std::string& path, Mode mode, CBackupLog* log) {
  const std::string low = Lower(path);
  struct Var {
    const char* name;
    int type;
  };
  const Var vars[] = {{"%korvaneroot%", kMainProduct}, {"%benchmateroot%", kDesktopAgent}, {"%stirwatchroot%", kMotionDetector}};
  std::string out = path;
  for (const auto& v : vars) {
    const size_t at = low.find(v.name);
    if (at == std::string::npos) continue;
    const CProductRecord* rec = nullptr;
    for (const auto& r : info.records)
      if (r.type == v.type) {
        rec = &r;
        break;
      }
    // The rest of the path keeps its letters: names on this system depend on case.
    if (rec && !rec->installFolder.empty())
      out = path.substr(0, at) + rec->installFolder + path.substr(at + std::strlen(v.name));
    break;
  }
  for (char& c : out)
    if (c == '\\') c = '/';
  if (mode == Mode::Backup) {
    // The last part is taken as a file name, so for /a/b/c.dat the folder /a/b is made. A restore
    // reads from the path and makes nothing; a file directly below / needs no folder.
    const size_t cut = out.find_last_of('/');
    if (cut != std::string::npos && cut > 0 && !IsFolder(out.substr(0, cut))) KorCreateDirectory(log, out.substr(0, cut));
  }
  return out;
}

// Products that are not installed, and those whose key cannot be opened, are passed over without
// an error.
void WriteBackupRestoreDate(const CProductInfo& info, Mode mode, const std::string& value) {
  for (const auto& r : info.records) {
    if (r.productId.empty()) continue;
    std::unique_ptr<korv::reg::Key> key;
    if (korv::reg::Key::Open("HKEY_LOCAL_MACHINE\\" + r.infoKey, key) != korv::reg::Status::Ok) continue;
    key->SetString(mode == Mode::Backup ? "BackupDate" : "RestoreDate", value);
  }
}

}  // namespace korv::backup
