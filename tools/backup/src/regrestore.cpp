// Registry side of a restore. Keys are always below HKEY_LOCAL_MACHINE.
#include "korvbackup/regrestore.h"

#include "korvbackup/fileplan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "korv/codec.h"
#include "korv/filemode.h"
#include "korv/registry.h"
#include "korv/secretname.h"
#include "korvbackup/console.h"

namespace korv::backup {

namespace {

using korv::reg::Key;
using korv::reg::Status;

constexpr const char* kHklm = "HKEY_LOCAL_MACHINE\\";

void Dbg(CBackupLog* log, const std::string& s) {
  if (log) log->Debug(s);
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}
bool SameNoCase(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }
bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

std::string NoLf(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}
bool IsKeyLine(const std::string& l) { return !l.empty() && l[0] == '['; }

// A commented value line in the debug log: key and value name, the data
// hidden when the name is a secret's.
void LogCommented(CBackupLog* log, const std::string& line) {
  const size_t start = line.find_first_not_of(';');
  const std::string name = start == std::string::npos ? std::string() : RegLineValueName(line.substr(start));
  const size_t eq = line.find('=');
  if (!name.empty() && korv::IsSecretName(name) && eq != std::string::npos)
    Dbg(log, NoLf(line.substr(0, eq + 1)) + "****");
  else
    Dbg(log, NoLf(line));
}

std::string HklmPath(const std::string& path) { return std::string(kHklm) + path; }

// The key path of an entry without its root part.
std::string BelowRoot(const std::string& name) {
  const size_t s = name.find('\\');
  return s == std::string::npos ? std::string() : name.substr(s + 1);
}

bool PathNamed(const std::string& name) {
  return name.find(":\\") != std::string::npos || name.find(":/") != std::string::npos || (!name.empty() && name[0] == '~');
}

// Deletes a subkey that holds nothing; false when it holds something.
bool DeleteEmptyKey(const std::string& parent, const std::string& name) {
  std::unique_ptr<Key> k;
  if (Key::Open(HklmPath(parent + "\\" + name), k) != Status::Ok) return false;
  if (!k->SubKeys().empty() || !k->ValueNames().empty()) return false;
  std::unique_ptr<Key> p;
  return Key::Open(HklmPath(parent), p) == Status::Ok && p->DeleteSubKey(name) == Status::Ok;
}

void DeleteOrdinaryValues(Key& k, CBackupLog* log) {
  for (const auto& n : k.ValueNames()) {
    if (PathNamed(n)) continue;
    Dbg(log, (k.DeleteValue(n) == Status::Ok ? "reg.DeleteValue()=SUCCESS : " : "reg.DeleteValue()=FAILED : ") + n);
  }
}

}  // namespace

std::vector<std::string> SplitItemTokens(const std::string& data) {
  std::vector<std::string> out;
  std::string rest = data;
  for (size_t c; (c = rest.find(',')) != std::string::npos;) {
    out.push_back(rest.substr(0, c));
    rest.erase(0, c + 1);
  }
  if (!rest.empty()) out.push_back(rest);
  return out;
}

void GetExcDelRegList(const CProductInfo& info, const CImportInfo& imported, CRestoreLists* lists, CBackupLog* log) {
  Dbg(log, "GetExcDelRegList()=Start");
  const std::pair<const char*, CRegItemList*> kinds[] = {{"ExcludeImportItem", &lists->exclusion},
                                                         {"DeleteRegItem", &lists->deletion},
                                                         {"NotNotifyPathItem", &lists->notNotify},
                                                         {"SetDefaultValueItem", &lists->defaults}};
  for (const auto& [keyName, list] : kinds) {
    for (const auto& r : info.records) {
      if (r.productId.empty() || r.type < kMainProduct || r.type > kDesktopAgent) continue;
      for (const auto& p : imported.products) {
        if (p.productId != r.productId || !p.restore) continue;
        std::unique_ptr<Key> k;
        if (Key::Open(HklmPath(ProductRoot(r.type) + "\\ProductsInfo\\" + keyName), k) != Status::Ok) continue;
        for (const auto& n : k->ValueNames()) {
          CRegItemEntry e;
          e.name = n;
          std::string data;
          const Status st = k->GetString(n, data);
          if (st != Status::Ok && st != Status::NotFound) break;
          e.tokens = SplitItemTokens(data);
          list->push_back(std::move(e));
        }
      }
    }
  }
  const std::pair<const char*, const CRegItemList*> heads[] = {{"[リストア除外一覧]", &lists->exclusion},
                                                               {"[削除レジストリ一覧]", &lists->deletion},
                                                               {"[★非表示レジストリ一覧]", &lists->notNotify},
                                                               {"[★初期化レジストリ一覧]", &lists->defaults}};
  for (const auto& [head, list] : heads) {
    Dbg(log, head);
    for (const auto& e : *list) {
      Dbg(log, e.name);
      for (const auto& t : e.tokens) Dbg(log, t);
    }
  }
  Dbg(log, "GetExcDelRegList()=SUCCESS");
}

std::string RegLineValueName(const std::string& line) {
  const size_t q = line.find('"');
  if (q == std::string::npos || IsKeyLine(line)) return {};
  for (size_t e = line.find('"', q + 1); e != std::string::npos; e = line.find('"', e + 1))
    if (e + 1 < line.size() && line[e + 1] == '=') return line.substr(q + 1, e - q - 1);
  return {};
}

void KorSetExclusiveIndex(RegLines& lines, CBackupLog* log) {
  Dbg(log, "KorSetExclusiveIndex()=Start");
  static const char* const prefixes[] = {"index", "dispname", "showlogviewer", "showwindows", "headerline"};
  std::string key;
  for (auto& l : lines) {
    if (IsKeyLine(l)) {
      key = l;
      continue;
    }
    const std::string n = Lower(RegLineValueName(l));
    for (const char* p : prefixes)
      if (StartsWith(n, p)) {
        l = ";" + l;
        Dbg(log, NoLf(key));
        LogCommented(log, l);
        break;
      }
  }
  Dbg(log, "KorSetExclusiveIndex()=End");
}

void KorSetExclusiveDoller(RegLines& lines, CBackupLog* log) {
  Dbg(log, "KorSetExclusiveDoller()=Start");
  bool keep = true;
  std::string prefix;
  for (auto& l : lines) {
    const std::string bare = NoLf(l);
    bool toStep3 = true;
    if (IsKeyLine(l) && !bare.empty() && bare.back() == ']') {
      if (!prefix.empty() && l.find(prefix) != std::string::npos) {
        toStep3 = true;
      } else {
        const std::string own = bare.substr(bare.find_last_of('\\') + 1);
        if (!own.empty() && own[0] == '$') {
          prefix = bare.substr(0, bare.find_last_of(']'));
          keep = false;
          l = ";" + l;
          LogCommented(log, l);
          continue;
        }
        keep = true;
        toStep3 = false;
      }
    }
    if (toStep3 && !keep) {
      l = ";" + l;
      LogCommented(log, l);
      continue;
    }
    if (!IsKeyLine(l) && l.size() > 1 && l[1] == '$') {
      l = ";" + l;
      LogCommented(log, l);
    }
  }
  Dbg(log, "KorSetExclusiveDoller()=End");
}

void KorSetExclusiveToQX(RegLines& lines, CBackupLog* log) {
  Dbg(log, "KorSetExclusiveToQX()=Start");
  static const char* const custom[] = {"MmonTEL", "MmonMAIL", "MmonCatcher", "MmonFAX1", "MmonFAX", "MmonMailRE", "MmonMailML"};
  const std::string base = "Vantora soft\\Korvane\\Korvane\\Setting\\";
  bool keep = true;
  for (auto& l : lines) {
    if (IsKeyLine(l)) {
      if (l.find(base + "Port\\") != std::string::npos) {
        keep = true;
      } else {
        bool hit = false;
        for (const char* c : custom)
          if (l.find(base + "CustomFile\\" + c) != std::string::npos) hit = true;
        keep = hit ? false : KorCheckRegData(l, "", log);
      }
    }
    if (!keep) {
      l = ";" + l;
      LogCommented(log, l);
    }
  }
  Dbg(log, "KorSetExclusiveToQX()=End");
}

void KorSetExclusiveRegData(RegLines& lines, const CRegItemList& exclusion, CBackupLog* log) {
  Dbg(log, "KorSetExclusiveRegData()=Start");
  for (const auto& e : exclusion) {
    const std::string mark = "[" + Lower(e.name) + "]";
    bool in = false;
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string& l = lines[i];
      if (Lower(l).find(mark) != std::string::npos) in = true;
      if (in) {
        bool hit = e.tokens.empty();
        if (!hit) {
          const std::string n = RegLineValueName(l[0] == ';' ? l.substr(l.find_first_not_of(';')) : l);
          for (const auto& t : e.tokens)
            if (!n.empty() && SameNoCase(n, t)) hit = true;
        }
        if (hit) {
          l = ";" + l;
          LogCommented(log, l);
        }
      }
      if (i + 1 < lines.size() && lines[i + 1].find('[') != std::string::npos) in = false;
    }
  }
  Dbg(log, "KorSetExclusiveRegData()=End");
}

void KorSetExclusiveVoice(RegLines& lines, CBackupLog* log) {
  Dbg(log, "KorSetExclusiveVoice()=Start");
  const std::string root = Lower("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Zoradozerez]");
  bool in = false;
  for (auto& l : lines) {
    if (in && l.find('[') != std::string::npos) in = false;
    if (Lower(NoLf(l)) == root) in = true;
    if (in) {
      l = ";" + l;
      LogCommented(log, l);
    }
  }
  Dbg(log, "KorSetExclusiveVoice()=End");
}

void KorSetExclusiveOutsideRoots(RegLines& lines, CBackupLog* log) {
  Dbg(log, "KorSetExclusiveOutsideRoots()=Start");
  const auto roots = RestoreRegistryRoots();
  bool out = false;
  for (auto& l : lines) {
    if (IsKeyLine(l)) {
      const std::string bare = NoLf(l);
      const size_t close = bare.find_last_of(']');
      const std::string key = Lower(bare.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      out = true;
      for (const auto& r : roots) {
        const std::string full = Lower(HklmPath(r));
        if (key == full || StartsWith(key, full + "\\")) out = false;
      }
      // Names that climb out of a root are no key of it.
      if (key.find("\\..") != std::string::npos || key.find("\\\\") != std::string::npos) out = true;
    }
    if (out) {
      l = ";" + l;
      LogCommented(log, l);
    }
  }
  Dbg(log, "KorSetExclusiveOutsideRoots()=End");
}

bool KorCheckRegData(const std::string& keyLine, const std::string& nameField, CBackupLog* log) {
  Dbg(log, "KorCheckRegData()=Start");
  std::string key = keyLine.size() > 20 ? keyLine.substr(20) : std::string();
  const size_t close = key.find_last_of(']');
  if (close != std::string::npos) key.erase(close);
  std::string name;
  if (!nameField.empty()) {
    name = nameField.substr(1);
    const size_t q = name.find_last_of('"');
    if (q != std::string::npos) name.erase(q);
  }
  std::unique_ptr<Key> k;
  bool ok = Key::Open(HklmPath(key), k) == Status::Ok;
  std::string data;
  if (ok && !nameField.empty()) {
    korv::reg::Value v;
    ok = k->Query(name, v) == Status::Ok;
    if (ok) {
      data.assign(v.data.begin(), v.data.end());
      data = data.substr(0, data.find('\0'));
      ok = !data.empty();
    }
  }
  const std::string shown = korv::IsSecretName(name) ? "****" : data;
  Dbg(log, std::string(ok ? "KorCheckRegData()=TRUE : " : "KorCheckRegData()=FALSE : ") + key + "\"" + name + "\"=\"" +
               shown + "\"");
  return ok;
}

namespace {

bool Listed(const std::string& keyLine, const std::string& nameField, const CRegItemList& list, CBackupLog* log,
            const char* word) {
  const std::string bare = NoLf(keyLine);
  const std::string key = bare.size() >= 2 ? bare.substr(1, bare.size() - 2) : std::string();
  const std::string name = nameField.size() >= 3 ? nameField.substr(1, nameField.size() - 3) : std::string();
  bool found = false;
  for (const auto& e : list) {
    Dbg(log, "ChkRegKey = " + key + " : ExcRegKey = " + e.name);
    if (!SameNoCase(e.name, key)) continue;
    if (e.tokens.empty()) found = true;
    for (const auto& t : e.tokens) {
      Dbg(log, "ChkRegData = " + name + " : ExcRegData = " + t);
      if (SameNoCase(t, name)) found = true;
    }
  }
  Dbg(log, std::string(found ? "ChkRegKey exists in " : "ChkRegKey doesn't exists in ") + word);
  return found;
}

}  // namespace

bool KorCheckRegNotNotify(const std::string& keyLine, const std::string& nameField, const CRegItemList& list, CBackupLog* log) {
  Dbg(log, "KorCheckRegNotNotify()=Start");
  const bool r = Listed(keyLine, nameField, list, log, "NotNotifyRegKey");
  Dbg(log, "KorCheckRegNotNotify()=End");
  return r;
}

bool KorCheckRegDataExc(const std::string& keyLine, const std::string& nameField, const CRegItemList& list, CBackupLog* log) {
  Dbg(log, "KorCheckRegDataExc()=Start");
  const bool r = Listed(keyLine, nameField, list, log, "ExcRegKey");
  Dbg(log, "KorCheckRegDataExc()=End");
  return r;
}

bool KorDeleteKeys(const std::string& keyPath, CBackupLog* log) {
  Dbg(log, "KorDeleteKeys()=Start");
  std::unique_ptr<Key> k;
  if (Key::Open(HklmPath(keyPath), k) != Status::Ok) {
    Dbg(log, "reg.OpenKey()=FAILED : " + keyPath);
    return true;
  }
  Dbg(log, "reg.OpenKey()=SUCCESS : " + keyPath);
  const auto subs = k->SubKeys();
  DeleteOrdinaryValues(*k, log);
  for (const auto& s : subs) Dbg(log, KorDeleteKeys(keyPath + "\\" + s, log) ? "KorDeleteKeys()=SUCCESS" : "KorDeleteKeys()=FAILED");
  bool result = true;
  for (const auto& s : subs) {
    if (DeleteEmptyKey(keyPath, s)) {
      Dbg(log, "SHDeleteEmptyKey()=SUCCESS : " + s);
    } else {
      Dbg(log, "SHDeleteEmptyKey()=FAILED : [SHDeleteEmptyKey()=5]" + s);
      result = false;
    }
  }
  return result;
}

bool KorDeleteRegData(const CRegItemList& deletion, CBackupLog* log) {
  Dbg(log, "KorDeleteRegData()=Start");
  bool result = true;
  for (const auto& e : deletion) {
    const std::string path = BelowRoot(e.name);
    std::unique_ptr<Key> k;
    if (path.empty() || Key::Open(HklmPath(path), k) != Status::Ok) {
      Dbg(log, "reg.OpenKey()=FAILED : " + path);
      continue;
    }
    Dbg(log, "reg.OpenKey()=SUCCESS : " + path);
    if (!e.tokens.empty()) {
      for (const auto& t : e.tokens)
        if (k->HasValue(t) && k->DeleteValue(t) == Status::Ok) Dbg(log, "DeleteValue() : " + t);
      continue;
    }
    const auto subs = k->SubKeys();
    DeleteOrdinaryValues(*k, log);
    for (const auto& s : subs) Dbg(log, KorDeleteKeys(path + "\\" + s, log) ? "KorDeleteKeys()=SUCCESS" : "KorDeleteKeys()=FAILED");
    for (const auto& s : subs) {
      if (DeleteEmptyKey(path, s)) {
        Dbg(log, "SHDeleteEmptyKey()=SUCCESS : " + s);
      } else {
        Dbg(log, "SHDeleteEmptyKey()=FAILED[SHDeleteEmptyKey()=5] : " + s);
        result = false;
      }
    }
    k.reset();
    const size_t cut = path.find_last_of('\\');
    if (cut == std::string::npos) continue;
    const std::string own = path.substr(cut + 1);
    if (DeleteEmptyKey(path.substr(0, cut), own)) {
      Dbg(log, "SHDeleteEmptyKey()=SUCCESS : " + own);
    } else {
      Dbg(log, "SHDeleteEmptyKey()=FAILED[SHDeleteEmptyKey()=5] : " + own);
      result = false;
    }
  }
  Dbg(log, result ? "KorDeleteRegData()=SUCCESS" : "KorDeleteRegData()=FAILED");
  return result;
}

bool KorRestoreRegFile(const std::string& path, CBackupLog* log) {
  Dbg(log, "KorRestoreRegFile()=Start:" + path);
  if (path.empty()) {
    Dbg(log, "KorRestoreRegFile()=FAILED:");
    return false;
  }
  // Whatever is imported may touch the product roots only: a set is outside
  // input. Our files are CP932, or UTF-8 after its byte-order mark; a UTF-16
  // file is none of ours.
  {
    std::string raw;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char buf[65536];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) raw.append(buf, n);
      std::fclose(f);
    }
    const bool bom = raw.rfind("\xFF\xFE", 0) == 0 || raw.rfind("\xFE\xFF", 0) == 0;
    RegLines lines;
    const std::string text = korv::codec::StoredTextToUtf8(raw);
    for (size_t at = 0; at < text.size();) {
      const size_t nl = text.find('\n', at);
      lines.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at + 1));
      at = nl == std::string::npos ? text.size() : nl + 1;
    }
    const RegLines before = lines;
    KorSetExclusiveOutsideRoots(lines, nullptr);
    if (bom || lines != before) {
      for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] != before[i] && IsKeyLine(before[i])) Dbg(log, "Key outside the product roots : " + NoLf(before[i]));
      Dbg(log, "KorRestoreRegFile()=FAILED:" + path);
      return false;
    }
  }
  std::string why;
  const Status st = korv::reg::ImportReg(path, &why);
  if (st != Status::Ok) {
    Dbg(log, "WaitForSingleObject()=FAILED[GetExitCodeProcess()=" + std::to_string(static_cast<int>(st)) + "]");
    if (!why.empty()) Dbg(log, why);
    Dbg(log, "KorRestoreRegFile()=FAILED:" + path);
    return false;
  }
  Dbg(log, "WaitForSingleObject()=SUCCESS");
  Dbg(log, "KorRestoreRegFile()=SUCCESS:" + path);
  return true;
}

bool KorSetDefValRegData(const CRegItemList& defaults, CBackupLog* log) {
  Dbg(log, "KorSetDefValRegData()=Start");
  for (const auto& e : defaults) {
    if (e.tokens.empty()) continue;
    const std::string path = BelowRoot(e.name);
    std::unique_ptr<Key> k;
    if (path.empty() || Key::Open(HklmPath(path), k) != Status::Ok) {
      Dbg(log, "reg.OpenKey()=FAILED : " + path);
      continue;
    }
    Dbg(log, "reg.OpenKey()=SUCCESS : " + path);
    char buf[1024];
    for (const auto& t : e.tokens) {
      const size_t p = t.find('%'), q = t.find_last_of('%');
      if (p == std::string::npos || p == 0 || q <= p + 1) {
        std::snprintf(buf, sizeof buf, "×SetDefault() : [%s][Value Incorrect.]", t.c_str());
        Dbg(log, buf);
        continue;
      }
      const std::string name = t.substr(0, p), text = t.substr(p + 1, q - p - 1);
      const int n = std::atoi(text.c_str());
      if (n == 0 && text != "0") {
        std::snprintf(buf, sizeof buf, "×SetDefault() : [%s][%d(%s)][atoi() Failed.]", name.c_str(), n, text.c_str());
        Dbg(log, buf);
        continue;
      }
      if (k->SetDword(name, static_cast<uint32_t>(n)) != Status::Ok) {
        std::snprintf(buf, sizeof buf, "×SetDefault() : [%s][%d(%s)][ErrCode=%d]", name.c_str(), n, text.c_str(), 5);
        Dbg(log, buf);
        break;
      }
      std::snprintf(buf, sizeof buf, "○SetDefault() : [%s][%d(%s)]", name.c_str(), n, text.c_str());
      Dbg(log, buf);
    }
  }
  Dbg(log, "KorSetDefValRegData()=SUCCESS");
  return true;
}

std::vector<std::string> RestoreRegistryRoots() {
  CConsoleRun run;
  FillRegistryKeyList(run);
  return run.regKeys;
}

bool SaveRegistrySnapshot(const std::string& path, CBackupLog* log) { return korv::pending::SaveRegistrySnapshot(path, log); }
bool RestoreRegistrySnapshot(const std::string& path, CBackupLog* log) {
  return korv::pending::RestoreRegistrySnapshot(path, log);
}

}  // namespace korv::backup

namespace korv::backup {

std::string PendingFolder(const CProductInfo& info) {
  for (const auto& r : info.records)
    if (r.type == kMainProduct && !r.installFolder.empty()) return korv::pending::PendingFolderOf(r.installFolder);
  return {};
}

bool KorRollBackPendingRestore(const std::string& pendingFolder, CBackupLog* log, korv::pending::Settled* how) {
  return korv::pending::RollBackPendingRestore(pendingFolder, log, how);
}

bool KorBeginRegistryPhase(const std::string& pendingFolder, CBackupLog* log) {
  return korv::pending::BeginRegistryPhase(pendingFolder, log);
}

int KorImportRegistry(const CRestoreLists& lists, const std::vector<std::string>& files, size_t* failed, CBackupLog* log) {
  korv::reg::Transaction tx;
  if (tx.Begun() != Status::Ok) {
    *failed = 0;
    return 482;
  }
  KorDeleteRegData(lists.deletion, log);
  KorSetDefValRegData(lists.defaults, log);
  for (size_t i = 0; i < files.size(); ++i) {
    if (!KorRestoreRegFile(files[i], log)) {
      *failed = i;
      return 482;  // the open transaction is dropped: nothing of it stays
    }
  }
  if (tx.Commit() != Status::Ok) {
    *failed = files.empty() ? 0 : files.size() - 1;
    return 482;
  }
  return 0;
}

bool KorRecoverRegistry(const std::string& pendingFolder, CBackupLog* log) {
  return korv::pending::RecoverRegistry(pendingFolder, log);
}

bool KorEndRegistryPhase(const std::string& pendingFolder, CBackupLog* log) {
  return korv::pending::EndPending(pendingFolder, log);
}

}  // namespace korv::backup
