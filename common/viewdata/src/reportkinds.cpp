// The statistics report viewer's kinds, tree and file lists.
#include "korv/viewdata/reportkinds.h"

#include <dirent.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "envdata/statis.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korvdat.h"

namespace korv::reportview {

namespace {

namespace fs = std::filesystem;

std::string Hklm(std::string_view sub) { return "HKEY_LOCAL_MACHINE\\" + std::string(sub); }

// A missing key and a missing value both come back as an empty string, so callers cannot tell them
// from a value that is really empty.
std::string ReadText(const std::string& key, const char* value) {
  std::unique_ptr<reg::Key> k;
  std::string out;
  if (reg::Key::Open(Hklm(key), k) != reg::Status::Ok) return {};
  if (k->GetString(value, out) != reg::Status::Ok) return {};
  return out;
}

// Any failure, whether on opening or while listing, counts as "no subkeys", which makes
// ReadKindSettings add nothing.
std::vector<std::string> SubKeyNames(const std::string& key) {
  std::unique_ptr<reg::Key> k;
  if (reg::Key::Open(Hklm(key), k) != reg::Status::Ok) return {};
  try {
    return k->SubKeys();
  } catch (const std::exception&) {
    return {};
  }
}

// Appends one kind for each subkey that loads, in the order the registry lists them;
// CheckAndSortKinds sets the final order later. The source number is kept in each kind because
// BuildReportTree splits the roots by it.
void ReadKindSettings(const std::string& root, int source, const ViewerPaths& paths, std::vector<TReptInfo>& out) {
  const std::string key = root + "\\Setting\\Record";
  for (const std::string& name : SubKeyNames(key)) {
    TKorvStatis s(key + "\\" + name);
    try {
      s.Load();
    } catch (const std::exception&) {
      continue;  // a key that cannot be opened is skipped
    }
    TReptInfo r;
    r.Prefix = s.PrefixName;
    r.DispName = s.DispName;
    // Expanded once here, so the later folder listings and file patterns work on a path that is
    // already mapped.
    r.Folder = ExpandPathVariables(s.FolderPath, paths);
    r.CycleType = s.CycleType;
    r.Index = s.Index;
    r.SplitFolder = s.SplitFolder != 0;
    r.Source = source;
    r.IncPrefix = s.IncPrefixName != 0;
    r.Visible = s.Visible != 0;
    out.push_back(std::move(r));
  }
}

struct Entry {
  // The bare name without its folder; callers join the two themselves.
  std::string name;
  bool dir = false;
  bool hidden = false;
};

// Returns "." and ".." along with the rest, so callers must filter them. An unreadable folder
// gives an empty list, and ok is the way to tell that from a folder that was read.
std::vector<Entry> ListFolder(const std::string& folder, bool* ok = nullptr) {
  std::vector<Entry> out;
  DIR* d = ::opendir(folder.c_str());
  if (ok) *ok = d != nullptr;
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    Entry x{e->d_name, false, e->d_name[0] == '.'};
    struct stat st{};
    // stat follows links, so a link to a folder counts as a folder. An entry that cannot be
    // examined stays in the list as a non-folder.
    if (::stat(path::Join(folder, x.name).c_str(), &st) == 0) x.dir = S_ISDIR(st.st_mode);
    out.push_back(std::move(x));
  }
  ::closedir(d);
  // Directory order is arbitrary here; name order keeps views stable.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

// FNM_PERIOD is not set, so a leading dot is matched by "*" and hidden names can match.
bool Matches(const std::string& glob, const std::string& name) {
  // Windows name matching: case does not count, "*.*" needs a dot.
  return ::fnmatch(glob.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

// True when the two strings are equal apart from case; a longer string that merely holds the other
// does not count.
bool ContainsNoCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

std::string FileTimeText(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Adds one kind below root. Nodes form the visible tree while tree.Entries is a flat list, and
// each node keeps the index of its entry there.
void AddKindNodes(ReportTree& tree, ReptNode& root, int rootPos, const TReptInfo& k, bool motion) {
  ReptNode node;
  node.Text = k.DispName;
  // The index must be read just before the matching push_back, since it is the slot that push_back
  // is about to fill.
  node.Entry = static_cast<int>(tree.Entries.size());
  tree.Entries.push_back({k.Prefix, MakeFilePattern(k.Folder, k.Prefix, k.IncPrefix), k.DispName, k.CycleType,
                          rootPos, motion ? 1 : 0});
  // The node is attached at the end of this method, so this is the position it will get. Child
  // entries store it as their parent, which holds as long as nothing else is added to
  // root.Children in between.
  const int kindPos = static_cast<int>(root.Children.size());
  // Split kinds get one child for each visible subfolder, one level deep.
  if (k.SplitFolder) {
    for (const Entry& e : ListFolder(k.Folder)) {
      if (!e.dir || e.hidden || e.name == "." || e.name == "..") continue;
      const std::string sub = path::Join(k.Folder, e.name);
      // Subfolders with nothing in them besides "." and ".." get no node.
      bool any = false;
      for (const Entry& f : ListFolder(sub))
        if (f.name != "." && f.name != "..") any = true;
      if (!any) continue;
      ReptNode child;
      child.Text = e.name;
      child.Entry = static_cast<int>(tree.Entries.size());
      tree.Entries.push_back(
          {k.Prefix, MakeFilePattern(sub, k.Prefix, k.IncPrefix), e.name, k.CycleType, kindPos, motion ? 1 : 0});
      node.Children.push_back(std::move(child));
    }
  }
  // Moved in last because the children are added to the local node first.
  root.Children.push_back(std::move(node));
}

}  // namespace

// Values that cannot be read stay empty. TempDir is filled in only when the temp folder already
// exists below the install folder.
ViewerPaths ReadViewerPaths() {
  ViewerPaths p;
  const std::string product(kKorvRootKey);
  p.InstallDir = ReadText(product + "\\0100\\PathName", "PATH00");
  p.MotionDir = ReadText(std::string(kMotionRoot) + "\\PathName", "InstallPath");
  p.EditorProgram = ReadText(product + "\\Setting", "ShowProgramName");
  if (!p.InstallDir.empty()) {
    const std::string temp = path::Join(p.InstallDir, "temp");
    // With an error code, is_directory reports a failure as false instead of throwing.
    std::error_code ec;
    if (fs::is_directory(temp, ec)) p.TempDir = temp;
  }
  return p;
}

// With InstallDir "/opt/k", "~KorvInstPath~/log" becomes "/opt/k/log". Values without a variable
// still pass through MapWindowsPath, so the result is in mapped form either way.
std::string ExpandPathVariables(const std::string& value, const ViewerPaths& paths) {
  static const std::string kInst = "~KorvInstPath~", kMotion = "~CamwatchHomePath~";
  std::string v = value, result = value;
  bool found = false;
  if (size_t p = v.find(kInst); p != std::string::npos) {
    result = v.substr(0, p) + paths.InstallDir + v.substr(p + kInst.size());
    v = v.substr(p + kInst.size());
    found = true;
  }
  if (size_t p = v.find(kMotion); p != std::string::npos) {
    result = v.substr(0, p) + paths.MotionDir + v.substr(p + kMotion.size());
    found = true;
  }
  if (!found) result = value;
  return path::MapWindowsPath(result);
}

std::string MakeFilePattern(const std::string& folder, const std::string& prefix, bool incPrefix) {
  return folder + "/" + (incPrefix ? "*" : "") + prefix + "*.*";
}

std::vector<TReptInfo> ReadReportKinds(const ViewerPaths& paths) {
  std::vector<TReptInfo> kinds;
  ReadKindSettings(std::string(kKorvRootKey), 0, paths, kinds);
  // The motion detector's kinds only where it is installed.
  if (reg::Key::Exists(Hklm(kMotionRoot))) ReadKindSettings(kMotionRoot, 1, paths, kinds);
  CheckAndSortKinds(kinds);
  return kinds;
}

// Works in place in two passes: the first clears the cycle type of kinds with nothing to show, the
// second sorts by Index with the -1 entries at the end.
void CheckAndSortKinds(std::vector<TReptInfo>& kinds) {
  for (auto it = kinds.rbegin(); it != kinds.rend(); ++it) {
    if (it->CycleType == 0) continue;
    bool ok = false;
    bool files = false;
    // Names of one or two characters are not counted, which also keeps "." and ".." from making an
    // empty folder look filled.
    for (const Entry& e : ListFolder(it->Folder, &ok))
      if (e.name.size() > 2 && Matches("*.*", e.name)) files = true;
    // Cycle type 0 thus also covers a folder that is unreadable or holds no name with a dot. The
    // kind itself stays in the list.
    if (!ok || !files) it->CycleType = 0;
  }
  // Selection sort from the back: each round puts the largest Index of the range 0 to p at p.
  // Indexes 3, -1, 1, 2 become 3, 2, 1, -1 in the first round and 1, 2, 3, -1 in the second.
  for (int p = static_cast<int>(kinds.size()) - 1; p >= 1; --p) {
    int k = kinds[static_cast<size_t>(p)].Index;
    if (k == -1) continue;
    int t = p;
    for (int q = p - 1; q >= 0; --q) {
      const int e = kinds[static_cast<size_t>(q)].Index;
      // An entry without an order outranks any number for the last place, so the search stops at
      // the first one found.
      if (e == -1) {
        t = q;
        break;
      }
      if (k < e) {
        k = e;
        t = q;
      }
    }
    if (t != p) std::swap(kinds[static_cast<size_t>(p)], kinds[static_cast<size_t>(t)]);
  }
}

ReportTree BuildReportTree(const std::vector<TReptInfo>& kinds, const ViewerPaths& paths) {
  ReportTree tree;
  // Kinds that are not visible count here too, so they can affect how the other source's root is
  // labelled.
  const bool hasProduct = std::any_of(kinds.begin(), kinds.end(), [](const TReptInfo& k) { return k.Source == 0; });
  const bool hasMotion = std::any_of(kinds.begin(), kinds.end(), [](const TReptInfo& k) { return k.Source == 1; });
  const bool both = hasProduct && hasMotion;
  // Returns a position rather than a reference because a later push_back may move the elements of
  // tree.Roots.
  auto addRoot = [&](const std::string& alias, const char* entryName, const std::string& folder, int source) {
    ReptNode root;
    root.Text = both ? (alias.empty() ? "統計情報" : alias) : "統計情報";
    root.Entry = static_cast<int>(tree.Entries.size());
    // A root entry has no prefix and cycle type 0; its parent position -1 tells it from kind
    // entries, whose parent is 0 or more.
    tree.Entries.push_back({"", folder, both ? entryName : "統計情報", 0, -1, source});
    tree.Roots.push_back(std::move(root));
    return static_cast<int>(tree.Roots.size()) - 1;
  };
  const std::string productAlias =
      hasProduct ? ReadText(std::string(kKorvRootKey) + "\\ProductsInfo", "AliasProductName") : "";
  const std::string motionAlias =
      hasMotion ? ReadText(std::string(kMotionRoot) + "\\ProductsInfo", "AliasProductName") : "";
  int root = -1;
  for (const TReptInfo& k : kinds) {
    if (k.Source != 0 || !k.Visible) continue;
    // The root is made at the first kind that is shown, so a source with none leaves no empty root
    // behind.
    if (root < 0) root = addRoot(productAlias, "Korvane統計情報", paths.InstallDir, 0);
    AddKindNodes(tree, tree.Roots[static_cast<size_t>(root)], root, k, false);
  }
  // Must be reset, or the kinds of source 1 would be hung below the root of source 0.
  root = -1;
  for (const TReptInfo& k : kinds) {
    if (k.Source != 1) continue;
    if (root < 0) root = addRoot(motionAlias, "CWH統計情報", paths.MotionDir, 1);
    AddKindNodes(tree, tree.Roots[static_cast<size_t>(root)], root, k, true);
  }
  return tree;
}

// A short prefix also catches files of another kind: "Callin*.*" matches "CallinMon1.log", which
// is turned away here. The prefix is compared without case, the file name with case.
bool IsKindFile(const std::string& name, const std::string& prefix) {
  if (ContainsNoCase(prefix, "Callin")) return name.find("CallinMon") == std::string::npos;
  if (ContainsNoCase(prefix, "File")) return name.find("DelFile") == std::string::npos;
  return true;
}

// Keeps the trailing slash. For "/d/Mail*.*" it returns "/d/", so its length is also where the
// file part starts; a pattern without a slash gives an empty string.
std::string PatternFolder(const std::string& pattern) {
  const size_t p = pattern.rfind('/');
  return p == std::string::npos ? std::string() : pattern.substr(0, p + 1);
}

// Files come out in name order, as ListFolder sorts them, and Newest names the one with the latest
// stamp.
ReportListing ListReportFiles(const std::string& pattern, const std::string& prefix) {
  ReportListing out;
  const std::string folder = PatternFolder(pattern);
  const std::string glob = pattern.substr(folder.size());
  std::time_t newest = 0;
  for (const Entry& e : ListFolder(folder.empty() ? "." : folder)) {
    if (e.name == "." || e.name == ".." || e.name.find('.') == std::string::npos) continue;
    if (!Matches(glob, e.name) || !IsKindFile(e.name, prefix)) continue;
    struct stat st{};
    // A file that vanished after the folder was read is left out.
    if (::stat((folder + e.name).c_str(), &st) != 0) continue;
    ReportFile f;
    f.Name = e.name;
    // Rounds down to an even second, so 1001 becomes 1000. The comparison for Newest uses this
    // value, so files written at 1000 and 1001 count as equally new.
    f.Stamp = st.st_mtime - (st.st_mtime % 2);
    f.DateText = FileTimeText(f.Stamp);
    const uint32_t size = static_cast<uint32_t>(st.st_size);
    char buf[32];
    // Rounds up to whole KB: 1024 bytes show as 1, 1025 as 2, and an empty file as 0.
    std::snprintf(buf, sizeof buf, "%6u KB", size / 1024 + (size % 1024 ? 1 : 0));
    f.SizeText = buf;
    // The strict comparison keeps the first name when stamps are equal. The empty test lets the
    // first file win whatever its stamp is.
    if (out.Files.empty() || f.Stamp > newest) {
      newest = f.Stamp;
      out.Newest = f.Name;
    }
    out.Files.push_back(std::move(f));
  }
  return out;
}

// Puts an underscore and 14 digits of local time before the extension, so the copy keeps its file
// type.
std::string MakeStampedCopyName(const std::string& path, std::time_t when) {
  std::tm tm{};
  ::localtime_r(&when, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "_%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a folder name. For "/a.b/log" the stamp therefore goes
  // to the very end.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + buf;
  return path.substr(0, dot) + buf + path.substr(dot);
}

// Drops leading folders until at most 50 bytes remain. A rest of 60 bytes whose first folder has
// 14 loses 15 with the slash, and the remaining 45 are shown after "/.../".
std::string ShortenForDisplay(const std::string& path) {
  // The kept head is the root "/" (the drive of the original form).
  if (path.empty() || path[0] != '/') return path;
  std::string rest = path.substr(1);
  bool cut = false;
  while (rest.size() > 50) {
    const size_t s = rest.find('/');
    // The last name is kept whole even when it is longer than the limit.
    if (s == std::string::npos) break;
    rest = rest.substr(s + 1);
    cut = true;
  }
  return "/" + std::string(cut ? ".../" : "") + rest;
}

}  // namespace korv::reportview
