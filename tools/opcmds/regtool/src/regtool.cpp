// regtool: opens the product's registry keys and folders to the accounts of
// regtool.ini. The registry is one database, so a key's rights are the
// account's ACL entries on that database; the folder list (rudEVORE.zod) is
// data, filled with the product's folders and applied here, never run.
// Exit: 0 done, 1 not run (no administrator, no settings), 2 something failed.
#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korv/front.h"
#include "korv/filemode.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/sysroot.h"
#include "korvhelpers/korvhelpers.h"
#include "korvhelpers/msgvar.h"
#include "korvhelpers/tempfile.h"
#include "regtool/settings.h"

using korv::helpers::CKorvRegKey;

namespace {

using korv::regtool::kKeyRead;
using korv::regtool::kKeyWrite;
using korv::regtool::Settings;

struct Folders {
  std::string bnm, msgbox, logdir, temp, korvane, program;
};

std::string Value(const char* key, const char* name) {
  CKorvRegKey k;
  k.Open(key);
  return k.GetString(name);
}

Folders ReadFolders() {
  Folders f;
  try {
    // The desktop agent's folders.
    const char* bnm = "SOFTWARE\\Vantora soft\\Korvane\\Consolier\\PathName";
    f.bnm = korv::path::MapWindowsPath(Value(bnm, "InstallPath"));
    f.temp = korv::path::Join(f.bnm, "Temp");
    f.msgbox = korv::path::MapWindowsPath(Value(bnm, "MsgBoxPath"));
    f.logdir = korv::path::MapWindowsPath(Value(bnm, "LogPath"));
  } catch (const std::exception&) {
  }
  try {
    f.korvane = korv::path::MapWindowsPath(Value("SOFTWARE\\Vantora soft\\Korvane\\Korvane\\0100\\PathName", "PATH00"));
  } catch (const std::exception&) {
  }
  // The folder it was started from: an installation's program folder holds
  // links into the build, and its own files lie beside the link.
  f.program = korv::InvokedExeDir().string();
  return f;
}

std::vector<std::string> SplitList(const std::string& s) {
  std::vector<std::string> out;
  std::string item;
  for (char c : s) {
    if (c == ',') {
      out.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  if (!item.empty()) out.push_back(item);
  return out;
}

std::string Existing(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (!a.empty() && std::filesystem::is_regular_file(a, ec)) return a;
  if (!b.empty() && std::filesystem::is_regular_file(b, ec)) return b;
  return {};
}

// Each argument is tried against the options in order; a value option takes
// the next argument, which is then tried against the later options too.
void ApplyCommandLine(int argc, char** argv, Settings& s) {
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    auto is = [&](const char* o) { return strcasecmp(a.c_str(), o) == 0; };
    auto take = [&]() -> bool {
      if (i + 1 >= argc) return false;
      a = argv[++i];
      return true;
    };
    if (is("-username") && take()) s.users = SplitList(a);
    if (is("-accessmask") && take()) s.mask = korv::regtool::MaskOf(a);
    if (is("-rootkey") && take()) s.roots = SplitList(a);
    if (is("-onlyroot")) s.onlyRoot = 1;
    if (is("-silentmode")) s.silent = 1;
  }
}

// Below a key: each sub-key's own descendants before the direct sub-keys.
void ListBelow(const std::string& key, std::vector<std::string>& out) {
  std::vector<std::string> subs;
  try {
    CKorvRegKey k;
    k.Open(key);
    k.EnumSubKeys(subs);
  } catch (const std::exception&) {
    return;
  }
  for (const auto& s : subs) ListBelow(key + "\\" + s, out);
  for (const auto& s : subs) out.push_back(key + "\\" + s);
}

bool KeyExists(const std::string& key) {
  try {
    CKorvRegKey k;
    k.Open(key);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// One entry for the account: its earlier explicit entries go, the new one is
// the only one, and the mask is recomputed so it takes effect.
bool GrantOn(acl_t& acl, uid_t uid, bool r, bool w, bool x) {
  acl_entry_t e;
  for (bool found = true; found;) {
    found = false;
    for (int id = ACL_FIRST_ENTRY; acl_get_entry(acl, id, &e) == 1; id = ACL_NEXT_ENTRY) {
      acl_tag_t tag;
      if (acl_get_tag_type(e, &tag) != 0) return false;
      if (tag != ACL_USER) continue;
      auto* q = static_cast<uid_t*>(acl_get_qualifier(e));
      const bool same = q && *q == uid;
      acl_free(q);
      if (!same) continue;
      if (acl_delete_entry(acl, e) != 0) return false;
      found = true;  // the walk starts again after a deletion
      break;
    }
  }
  acl_permset_t ps;
  if (acl_create_entry(&acl, &e) != 0 || acl_set_tag_type(e, ACL_USER) != 0 || acl_set_qualifier(e, &uid) != 0 ||
      acl_get_permset(e, &ps) != 0 || acl_clear_perms(ps) != 0)
    return false;
  if (r) acl_add_perm(ps, ACL_READ);
  if (w) acl_add_perm(ps, ACL_WRITE);
  if (x) acl_add_perm(ps, ACL_EXECUTE);
  return acl_set_permset(e, ps) == 0 && acl_calc_mask(&acl) == 0;
}

// The access ACL of an open file or folder (never a link), and the default
// ACL of a folder so that what is made in it later is open too. Set through
// the descriptor's name, as it is one of a path only (below).
bool GrantFd(int fd, bool dir, uid_t uid, bool r, bool w, bool x) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  acl_t acl = acl_get_file(self.c_str(), ACL_TYPE_ACCESS);
  if (!acl) return false;
  bool ok = GrantOn(acl, uid, r, w, dir ? (x || r) : x) && acl_set_file(self.c_str(), ACL_TYPE_ACCESS, acl) == 0;
  acl_free(acl);
  if (!ok || !dir) return ok;
  acl_t def = acl_get_file(self.c_str(), ACL_TYPE_DEFAULT);
  if (def && acl_entries(def) == 0) {
    acl_free(def);
    def = acl_get_file(self.c_str(), ACL_TYPE_ACCESS);  // base entries from the folder's own
  }
  if (!def) return false;
  ok = GrantOn(def, uid, r, w, x || r) && acl_set_file(self.c_str(), ACL_TYPE_DEFAULT, def) == 0;
  acl_free(def);
  return ok;
}

// A descriptor of the path only (O_PATH): closing one of an open file, as
// the registry's database and index are in this process, would drop every
// lock its SQLite connection holds on it, and another process, finding
// none, could empty the log or cut the index under that connection.
bool GrantPath(const std::string& path, uid_t uid, bool r, bool w, bool x) {
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  const bool ok = ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) &&
                  GrantFd(fd, S_ISDIR(st.st_mode), uid, r, w, x);
  ::close(fd);
  return ok;
}

// The folder and everything beneath it; links are not followed.
bool GrantTree(const std::string& path, uid_t uid, bool r, bool w, bool x) {
  if (!GrantPath(path, uid, r, w, x)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return true;  // a file: done
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  ::closedir(d);
  for (const auto& n : names) {
    struct stat st{};
    const std::string p = path + "/" + n;
    if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) ok = GrantTree(p, uid, r, w, x) && ok;
    else if (S_ISREG(st.st_mode)) ok = GrantPath(p, uid, r, w, false) && ok;
  }
  return ok;
}

bool Lookup(const std::string& name, uid_t& uid) {
  struct passwd pw{}, *res = nullptr;
  std::vector<char> buf(16384);
  if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &res) != 0 || !res) return false;
  uid = res->pw_uid;
  return true;
}

// The database files of the registry; read-only entries for KEY_READ.
bool GrantRegistry(uid_t uid, uint32_t mask) {
  const std::string root = korv::SysRoot().string();
  const bool write = mask != kKeyRead;
  bool ok = true;
  for (const char* f : {"registry.db", "registry.db-wal", "registry.db-shm"}) {
    const std::string p = root + "/" + f;
    if (::access(p.c_str(), F_OK) != 0) {
      if (std::strcmp(f, "registry.db") == 0) ok = false;
      continue;
    }
    ok = GrantPath(p, uid, true, write, false) && ok;
  }
  return ok;
}

// Fills the folder list into a new file of the temporary folder and applies its lines.
bool ApplyFolderList(const std::string& list, const Folders& f, const std::vector<uid_t>& uids) {
  using korv::helpers::CKorvMsgVar;
  korv::helpers::CKorvMsgVarArray vars;
  vars.Add(std::make_unique<CKorvMsgVar>("%BNMroot%", f.bnm));
  vars.Add(std::make_unique<CKorvMsgVar>("%Msgbox%", f.msgbox));
  vars.Add(std::make_unique<CKorvMsgVar>("%LogDir%", f.logdir));
  vars.Add(std::make_unique<CKorvMsgVar>("%KorvaneRoot%", f.korvane));
  std::string copy;
  try {
    korv::files::MakeFolder(f.temp);
    copy = korv::helpers::WriteLinesToNewFile(vars, list, f.temp, nullptr, {}, ".bat", "kvr");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "regtool: %s\n", e.what());
    return false;
  }
  std::ifstream in(copy, std::ios::binary);
  std::string line;
  bool ok = true;
  while (std::getline(in, line)) {
    line = korv::codec::TextFileToUtf8(line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    if (comma == std::string::npos || comma == 0) {
      std::fprintf(stderr, "regtool: unreadable folder line: %s\n", line.c_str());
      ok = false;
      continue;
    }
    const std::string folder = korv::path::MapWindowsPath(line.substr(0, comma));
    const std::string rights = line.substr(comma + 1);
    // A variable left empty would name a folder that is not the product's.
    if (folder.empty() || folder.front() != '/' || folder.find('%') != std::string::npos) {
      std::fprintf(stderr, "regtool: folder not known: %s\n", line.c_str());
      ok = false;
      continue;
    }
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) continue;  // not made at this site
    const bool r = rights.find('r') != std::string::npos, w = rights.find('w') != std::string::npos,
               x = rights.find('x') != std::string::npos;
    for (uid_t uid : uids)
      if (!GrantTree(folder, uid, r, w, x)) {
        std::fprintf(stderr, "regtool: cannot set the rights of %s\n", folder.c_str());
        ok = false;
      }
  }
  in.close();
  ::unlink(copy.c_str());
  return ok;
}

void ShowSummary(int argc, char** argv, const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return;
  QApplication app(argc, argv);
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8("結果一覧"), QString::fromStdString(text), QMessageBox::Ok);
  box.exec();
}

}  // namespace

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"regtool", "usage: regtool [-username <accounts>] [-accessmask <mask>] [-rootkey <keys>] [-onlyroot]\n"
    "               [-silentmode]\n"
    "Opens the product's registry and folders to the accounts of regtool.ini.\n"
    "Exit code 0 done, 1 not run (no administrator, no settings), 2 something\n"
    "failed.", 1})) return *end;
  if (::geteuid() != 0) {
    std::fprintf(stderr, "regtool: administrator rights are needed\n");
    korv::front::Told();
    return 1;
  }
  Settings s;
  const Folders f = ReadFolders();
  const std::string ini =
      Existing(korv::path::Join(f.program, "regtool.ini"),
               f.bnm.empty() ? std::string() : korv::path::Join(korv::path::Join(f.bnm, "Program"), "regtool.ini"));
  if (ini.empty()) {
    std::fprintf(stderr, "regtool: regtool.ini not found\n");
    korv::front::Told();
    return 1;
  }
  korv::regtool::ReadIni(ini, s);
  ApplyCommandLine(argc, argv, s);

  std::string summary = "★ ルートレジストリキー一覧 \n";
  std::vector<std::string> keys;
  for (const auto& root : s.roots) {
    summary += root + "\n";
    keys.push_back(root);
    if (s.onlyRoot == 0) ListBelow(root, keys);
  }
  summary += s.mask == kKeyRead    ? "★ 付与する権限：読み取り権限\n"
             : s.mask == kKeyWrite ? "★ 付与する権限：書き込み権限\n"
                                   : "★ 付与する権限：フルアクセス権限\n";
  summary += "★ ユーザ ごとの権限設定結果\n";
  bool allOk = true;
  std::vector<uid_t> uids;
  for (const auto& user : s.users) {
    uid_t uid = 0;
    bool ok = Lookup(user, uid);
    if (ok) uids.push_back(uid);
    for (const auto& key : keys) ok = ok && KeyExists(key);
    ok = ok && !keys.empty() && GrantRegistry(uid, s.mask);
    summary += "ユーザ " + user + " に対する権限設定：" + (ok ? "成功" : "失敗") + "\n";
    allOk = allOk && ok;
  }
  const std::string list = Existing(korv::path::Join(f.program, s.batch),
                                    f.bnm.empty() ? std::string()
                                                  : korv::path::Join(korv::path::Join(f.bnm, "Program"), s.batch));
  if (!list.empty() && !uids.empty()) allOk = ApplyFolderList(list, f, uids) && allOk;
  if (s.silent == 0) ShowSummary(argc, argv, summary);
  return allOk ? 0 : 2;
}
