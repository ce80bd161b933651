// The registry export files of a set. Each key goes through the platform's
// REGEDIT4 writer, so binary, expandable and multi-string values keep their
// types; a value the writer cannot carry fails the export instead of leaving
// a set without it. Stored passwords leave the installation only under the
// transfer key, carried by the key road (korv/keyroad.h): in the process
// for root and the service account, by korvkey for an operator. One that no
// program could carry is marked as such, never stored as it stands.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <fnmatch.h>

#include "korv/codec.h"
#include "korv/filemode.h"
#include "korv/keyroad.h"
#include "korv/secretplaces.h"
#include "korv/registry.h"
#include "korv/restorepending.h"
#include "korvbackup/console.h"
#include "korvbackup/setformat.h"
#include "strcipher.h"

namespace korv::backup {

namespace {

constexpr const char* kVantora = "SOFTWARE\\Vantora soft\\Korvane";

// The places of stored passwords: the one table of them (korv/secretplaces.h),
// which the web console's file commands mask by too.
using korv::secrets::Held;
const std::span<const korv::secrets::StoredPassword> kStoredPasswords = korv::secrets::Places();

// The mark of a password under the transfer key (the import/export files' form).
constexpr std::string_view kTransferMark = "~$~%~@~&";

bool Matches(const char* pattern, const std::string& text) {
  return ::fnmatch(pattern, text.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) == 0;
}

bool IsSecret(const std::string& keyPath, const std::string& name) {
  const std::string root = std::string("HKEY_LOCAL_MACHINE\\") + kVantora + "\\";
  if (keyPath.size() <= root.size() || strncasecmp(keyPath.c_str(), root.c_str(), root.size()) != 0) return false;
  const std::string rel = keyPath.substr(root.size());
  for (const auto& s : kStoredPasswords)
    if (s.held == Held::Registry && Matches(s.place, rel) && strcasecmp(s.name, name.c_str()) == 0) return true;
  return false;
}

// A value that no row names, taken for a stored password: a text of the
// cipher's letters that deciphers under the installation key into text
// without control characters. Seven letters and more (three plain bytes):
// the cipher's check then lets through one foreign text in 65,536, and the
// text test most of those too; shorter passwords travel at the rows'
// places and under names that say password (PasswordName), whatever their
// length.
// One carry of a stored text to the transfer key, asked once a run.
std::mutex g_carryMu;
std::map<std::string, korv::keyroad::Carried> g_carried;
// What no program could carry in this run, and why.
std::vector<std::string> g_notCarried;
std::string g_notCarriedWhy;

korv::keyroad::Carried Carry(const std::string& stored) {
  std::lock_guard<std::mutex> lk(g_carryMu);
  auto it = g_carried.find(stored);
  if (it != g_carried.end()) return it->second;
  korv::keyroad::Carried c = korv::keyroad::ToTransferKey(stored);
  if (c.outcome == korv::keyroad::Outcome::Unreachable && g_notCarriedWhy.empty()) g_notCarriedWhy = korv::keyroad::Why();
  return g_carried.emplace(stored, c).first->second;
}

bool CipherLetters(const std::string& value) {
  for (const unsigned char c : value)
    if (!std::isalnum(c) && c != '-' && c != '_') return false;
  return true;
}

bool LooksEnciphered(const std::string& value, size_t least = 7) {
  if (value.size() < least || !CipherLetters(value)) return false;
  const korv::keyroad::Carried c = Carry(value);
  return c.outcome == korv::keyroad::Outcome::Done && c.plainIsText;
}

bool PasswordName(const std::string& name) { return korv::secrets::PasswordName(name); }

bool Marked(std::string_view v) { return v.substr(0, kTransferMark.size()) == kTransferMark; }

// The mark of a password no program could carry: a restore takes it for
// one of another transfer key (lost, and said with a star).
constexpr std::string_view kNotCarried = "~$~%~@~&!";

// One stored password moved from the installation key to the transfer key.
// 1 moved (or, where no program could read the key, marked as not carried),
// 0 kept as stored (not enciphered under this installation's key: an older
// plain value, which the readers and a restore take as it stands).
int MoveToTransferKey(const std::string& stored, std::string* moved, const std::string& what) {
  if (stored.empty()) return 0;
  const korv::keyroad::Carried c = Carry(stored);
  if (c.outcome == korv::keyroad::Outcome::NotOurs) return 0;
  if (c.outcome == korv::keyroad::Outcome::Done) {
    *moved = c.text;
    return 1;
  }
  // The keys were reached, and one would not do: the set fails, said.
  if (c.outcome == korv::keyroad::Outcome::Failed) return -1;
  if (!CipherLetters(stored)) return 0;  // no cipher text: an older plain value
  *moved = std::string(kNotCarried);
  std::lock_guard<std::mutex> lk(g_carryMu);
  g_notCarried.push_back(what);
  return 1;
}

// The other way, for a restore: a transfer-key text deciphered and put
// under this installation's key. One that does not decipher (another or no
// transfer key) becomes empty and is reported lost; an unmarked value is
// an older plain one and stays. -1 when it cannot be enciphered here.
int MoveToOwnKey(const std::string& stored, std::string* moved, bool* lost, std::string* why) {
  if (stored.empty()) return 0;
  // Unmarked texts come back as they stand.
  if (!Marked(stored)) return 0;
  const korv::keyroad::Carried c = korv::keyroad::FromTransferKey(stored);
  if (c.outcome == korv::keyroad::Outcome::Unreachable || c.outcome == korv::keyroad::Outcome::Failed)
    *why = korv::keyroad::Why();
  if (c.outcome != korv::keyroad::Outcome::Done) {
    // Another or no transfer key, one the backup could not carry, or no
    // program here that may read the keys: lost, and said.
    moved->clear();
    *lost = true;
    return 1;
  }
  *moved = c.text;
  return 1;
}

// Which way a set's passwords go.
enum class Way { ToTransferKey, ToOwnKey };

// The byte ranges of the comma-text fields of value, as the class library's
// reader splits them; quoted fields (an enciphered text never is) left out.
std::vector<std::pair<size_t, size_t>> FieldRanges(const std::string& value) {
  std::vector<std::pair<size_t, size_t>> out;
  for (const auto& f : korv::secrets::CommaFields(value))
    out.push_back(f.quoted ? std::pair<size_t, size_t>{std::string::npos, std::string::npos} : std::pair{f.from, f.to});
  return out;
}

// The stored passwords of one value moved: at a row's place (field -1 the
// whole value, else that field) whatever their length; elsewhere the whole
// value, or else each comma field, that the way recognizes (enciphered
// under this installation's key, at any length under a name that says
// password (byName), or marked as the transfer key's). what names the
// value for the logs. 0 done, -1 one cannot be enciphered.
int MoveValue(std::string& value, bool atRow, int rowField, Way way, const std::string& what,
              std::vector<std::string>* lost, CBackupLog* log, bool byName = false) {
  auto recognized = [&](const std::string& v) {
    return way == Way::ToTransferKey ? LooksEnciphered(v, byName ? 1 : 7) : Marked(v);
  };
  auto move = [&](const std::string& stored, std::string* moved) {
    if (way == Way::ToTransferKey) return MoveToTransferKey(stored, moved, what);
    bool gone = false;
    std::string why;
    const int got = MoveToOwnKey(stored, moved, &gone, &why);
    if (gone && lost) lost->push_back(why.empty() ? what : what + "（" + why + "）");
    return got;
  };
  auto one = [&](size_t from, size_t to) {
    std::string moved;
    const int got = move(value.substr(from, to - from), &moved);
    if (got > 0) {
      value = value.substr(0, from) + moved + value.substr(to);
      if (log) log->Debug(std::string(way == Way::ToTransferKey ? "TransferKey" : "OwnKey") + " : " + what);
    }
    return got;
  };
  if (atRow && rowField < 0) return one(0, value.size()) < 0 ? -1 : 0;
  if (atRow) {
    const auto fields = FieldRanges(value);
    if (rowField < static_cast<int>(fields.size()) && fields[rowField].first != std::string::npos &&
        one(fields[rowField].first, fields[rowField].second) < 0)
      return -1;
    return 0;
  }
  if (recognized(value)) return one(0, value.size()) < 0 ? -1 : 0;
  const auto fields = FieldRanges(value);
  if (fields.size() < 2) return 0;
  // Back to front: a moved field changes the length of what follows it.
  for (size_t i = fields.size(); i-- > 0;) {
    const auto [from, to] = fields[i];
    if (from == std::string::npos || !recognized(value.substr(from, to - from))) continue;
    if (one(from, to) < 0) return -1;
  }
  return 0;
}

// A name of a stored text for the logs: the text is CP932, or UTF-8 after
// the byte-order mark.
std::string Shown(const std::string& stored, bool u8) { return u8 ? stored : korv::codec::StoredTextToUtf8(stored); }

// Rewrites each stored password of the export text (CR LF; CP932, or UTF-8
// after the byte-order mark) the way given. False with why when one cannot be.
bool ReencipherSecrets(std::string& text, CBackupLog* log, std::string* why, Way way, std::vector<std::string>* lost) {
  const bool u8 = korv::codec::IsUtf8Stored(text);
  std::string out, key;
  out.reserve(text.size() + 256);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    const size_t next = end == std::string::npos ? text.size() : end + 2;
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line[0] == '[' && line.back() == ']') key = line.substr(1, line.size() - 2);
    if (line.size() > 2 && line[0] == '"') {
      const size_t q = line.find('"', 1);
      // Only string values: "name"="data".
      if (q != std::string::npos && line.compare(q + 1, 3, "=\"\"") != 0 && line.compare(q + 1, 2, "=\"") == 0 &&
          line.back() == '"') {
        const std::string name = line.substr(1, q - 1);
        std::string value = line.substr(q + 3, line.size() - q - 4);
        const std::string before = value;
        if (MoveValue(value, way == Way::ToTransferKey && IsSecret(key, name), -1, way,
                      Shown(key + "\\" + name, u8), lost, log, PasswordName(name)) < 0) {
          *why = Shown(key + "\\" + name, u8) + "：パスワードを暗号化できません";
          return false;
        }
        if (value != before) line = line.substr(0, q + 3) + value + "\"";
      }
    }
    out += line;
    if (next > end) out += text.substr(end, next - end);
    pos = next;
  }
  text = std::move(out);
  return true;
}

bool ReadAll(const std::string& path, std::string* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1 << 16];
  ssize_t n;
  out->clear();
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
  ::close(fd);
  return n == 0;
}

// Exports and work copies hold passwords: secrets by the installation's rule.
bool WriteNew(const std::string& path, const std::string& bytes) {
  const int fd = korv::files::OpenToRewrite(path, korv::files::Kind::Secret);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return ::fsync(fd) == 0 && ::close(fd) == 0;
}

// Rewrites the stored passwords of one data file's text (INI lines in
// CP932, or UTF-8 after the byte-order mark; CR LF or LF kept as they are)
// the way given; every other byte stays. A file with zero bytes is no text
// and stays whole. False with why when one cannot be moved.
bool ReencipherFileSecrets(const std::string& where, std::string& text, CBackupLog* log, std::string* why, Way way,
                           std::vector<std::string>* lost) {
  if (text.find('\0') != std::string::npos) return true;
  const bool u8 = korv::codec::IsUtf8Stored(text);
  std::string out, section;
  out.reserve(text.size() + 256);
  size_t pos = 0;
  if (u8) {
    out += korv::codec::kUtf8Bom;
    pos = korv::codec::kUtf8Bom.size();
  }
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    size_t body = end;
    if (body > pos && text[body - 1] == '\r') --body;
    std::string line = text.substr(pos, body - pos);
    if (!line.empty() && line[0] == '[') {
      // The last one: a CP932 trail byte may be ']'.
      const size_t close = line.rfind(']');
      if (close != std::string::npos) section = line.substr(1, close - 1);
    } else if (const size_t eq = line.find('='); eq != std::string::npos && eq > 0 && line[0] != ';') {
      const std::string key = line.substr(0, eq);
      std::string value = line.substr(eq + 1);
      // The logs take UTF-8.
      const std::string what = where + " [" + Shown(section, u8) + "] " + Shown(key, u8);
      bool atRow = false;
      if (way == Way::ToTransferKey)
        for (const auto& s : kStoredPasswords) {
          if (s.held != Held::File || !Matches(s.place, where) || !Matches(s.section, section) || !Matches(s.name, key))
            continue;
          atRow = true;
          if (MoveValue(value, true, s.field, way, what, lost, log) < 0) {
            *why = what + "：パスワードを暗号化できません";
            return false;
          }
        }
      if (!atRow && MoveValue(value, false, -1, way, what, lost, log, PasswordName(key)) < 0) {
        *why = what + "：パスワードを暗号化できません";
        return false;
      }
      line = key + "=" + value;
    }
    out += line;
    out.append(text, body, std::min(end + 1, text.size()) - body);
    pos = end + 1;
  }
  text = std::move(out);
  return true;
}

// One key and its subtree as the REGEDIT4 writer gives it, passwords moved
// to the transfer key, appended to text without a byte-order mark: utf8
// says the part is UTF-8 (forced, or because CP932 cannot hold it), else it
// is CP932. 1 written, 0 the key does not exist, -1 failed (why).
int ExportKey(CConsoleRun& run, const std::string& keyPath, bool withHeader, bool forceUtf8, std::string* text,
              bool* utf8, std::string* why) {
  run.log->Debug("KorOutDataToRegFile() : " + keyPath);
  const std::string part = run.workFolder + "/part.reg";
  std::string err;
  const auto st = korv::reg::ExportReg("HKEY_LOCAL_MACHINE\\" + keyPath, part, &err, forceUtf8);
  if (st == korv::reg::Status::NotFound) {
    ::unlink(part.c_str());
    *why = "no key " + keyPath;
    return 0;
  }
  std::string body;
  const bool read = st == korv::reg::Status::Ok && ReadAll(part, &body);
  ::unlink(part.c_str());
  if (!read) {
    *why = err.empty() ? "cannot export " + keyPath : err;
    run.log->Debug("KorOutDataToRegFile()=FAILED : " + *why);
    return -1;
  }
  if (!ReencipherSecrets(body, run.log.get(), why, Way::ToTransferKey, nullptr)) {
    run.log->Debug("KorOutDataToRegFile()=FAILED : " + *why);
    return -1;
  }
  *utf8 = korv::codec::IsUtf8Stored(body);
  if (*utf8) body.erase(0, korv::codec::kUtf8Bom.size());
  // The writer's header (a UTF-8 export is a version 5.00 file); a
  // backup-mode file begins with the first key's line break.
  for (const char* header : {"REGEDIT4\r\n", "Windows Registry Editor Version 5.00\r\n"})
    if (!withHeader && body.rfind(header, 0) == 0) body.erase(0, std::strlen(header));
  *text += body;
  return 1;
}

// The parts of one file in one form: CP932 while every part is, else all
// of them exported again in UTF-8 (hex texts are CP932 in the one and
// UTF-16LE in the other, so parts of both forms cannot be joined). A set's
// registry file in UTF-8 holds version 5.00 text.
std::string SetFileBytes(const std::string& text, bool utf8) {
  return utf8 ? std::string(korv::codec::kUtf8Bom) + text : text;
}

bool OneOf(const std::string& id, std::initializer_list<const char*> ids) {
  for (const char* i : ids)
    if (id == i) return true;
  return false;
}

void ProductTexts(CConsoleRun& run, const CProductRecord& r, int code) {
  if (run.mode == Mode::Backup) run.log->Result(r.productName + ResultText(code, run.mode), 1);
  run.errorDetail = r.productName + ResultDetailText(code, run.mode);
  run.resultOverride = r.productName + ResultText(code, run.mode);
}

}  // namespace

void FillRegistryKeyList(CConsoleRun& run) {
  run.regKeys = korv::pending::RegistryRoots();
  // Beside the seven: every other key a program of the main product reads
  // its settings from (the command mail keyword, the patrol lamp, the
  // camera, the language and the current group). Only paths and the
  // product's identity stay behind (PathName, ProductsInfo, the box folders).
  const std::string v = kVantora;
  for (const char* k : {"\\Korvane\\Mail\\Config", "\\Korvane\\LampKeeperNET", "\\LampKeeper", "\\Korvane\\Camera",
                        "\\Korvane\\Config"})
    run.regKeys.push_back(v + k);
}

int KorCreateRegFile(CConsoleRun& run) {
  if (run.regKeys.size() < 12) FillRegistryKeyList(run);
  run.log->Debug("KorCreateRegFile()=Start");
  if (run.mode == Mode::Restore) {
    const CProductRecord& r = run.info.records.front();
    const std::string path = run.workFolder + "/" + r.regFileName;
    run.log->Debug("RegFile : " + path);
    std::string text, why;
    bool utf8 = false;
    const int got = ExportKey(run, run.regKeys[5], true, false, &text, &utf8, &why);
    const std::string bytes = SetFileBytes(text + kSetMarker, utf8);
    if (got < 0 || !WriteNew(path, bytes)) {
      run.log->Debug("KorCreateRegFile()=FAILED : " + why);
      return got < 0 ? 323 : 321;
    }
    run.importRegFile = run.workFolder + "/KorImport_" + run.stamp + ".reg";
    if (!WriteNew(run.importRegFile, bytes)) {
      run.log->Debug("CopyFile()=FAILED : " + path + " -> " + run.importRegFile);
      return 323;
    }
    return 0;
  }
  for (const auto& r : run.info.records) {
    if (r.productId.empty()) continue;
    const std::string path = run.workFolder + "/" + r.regFileName;
    run.log->Debug("RegFile : " + path);
    // Keys by index into the key list, each with whether its failure counts.
    std::vector<std::pair<int, bool>> keys;
    if (r.type == kMainProduct) {
      if (!OneOf(r.productId, {"UZR", "GRKs", "GRKc", "pQXLN"})) keys.push_back({0, false});
      keys.push_back({2, true});
      keys.push_back({3, true});
      if (!OneOf(r.productId, {"GRKs", "GRKc", "pQXLN"})) {
        keys.push_back({4, false});
        keys.push_back({6, false});
      }
      for (int extra = 7; extra < static_cast<int>(run.regKeys.size()); ++extra) keys.push_back({extra, false});
    } else if (r.type == kMotionDetector) {
      keys.push_back({1, true});
    } else {
      keys.push_back({0, true});
      if (r.productId == "BNM") keys.insert(keys.end(), {{2, true}, {3, true}, {4, false}, {6, false}});
    }
    std::string text;
    bool forceUtf8 = false;
    for (size_t k = 0; k < keys.size(); ++k) {
      const auto [index, counts] = keys[k];
      std::string why;
      bool utf8 = false;
      const int got = ExportKey(run, run.regKeys[index], false, forceUtf8, &text, &utf8, &why);
      if (got == 1 && utf8 && !forceUtf8) {
        // One part needs UTF-8: the whole file is written in it.
        run.log->Debug("KorOutDataToRegFile() : UTF-8 : " + run.regKeys[index]);
        forceUtf8 = true;
        text.clear();
        k = static_cast<size_t>(-1);
        continue;
      }
      // A missing optional key is left out; a value the writer could not
      // carry fails the set whichever key holds it.
      if (got == 1 || (got == 0 && !counts)) continue;
      run.log->Debug("KorOutDataToRegFile()=FAILED");
      ProductTexts(run, r, 322);
      run.errorDetail += "\n：" + why;
      return 322;
    }
    if (!WriteNew(path, SetFileBytes(text + kSetMarker, forceUtf8))) {
      run.log->Debug("fopen()=FAILED[GetLastError()=" + std::to_string(errno) + "] : " + path);
      ProductTexts(run, r, 321);
      return 321;
    }
  }
  return 0;
}

namespace {

bool IsRegular(const std::string& p, struct stat* st) { return ::lstat(p.c_str(), st) == 0 && S_ISREG(st->st_mode); }


}  // namespace

int KorStageFilePasswords(CConsoleRun& run, std::string* listPath, std::string* why) {
  listPath->clear();
  std::vector<std::string> files;
  for (const auto& r : run.info.records) {
    if (r.productId.empty() || r.type == kDesktopAgent) continue;
    for (const auto& f : r.folders) {
      // Waiting mails are no settings: their text goes as it is.
      if (!r.msgboxFolder.empty() && f.compare(0, r.msgboxFolder.size() + 1, r.msgboxFolder + "/") == 0) continue;
      struct stat st{};
      if (IsRegular(f, &st)) {
        files.push_back(f);
        continue;
      }
      DIR* d = ::opendir(f.c_str());
      if (!d) continue;
      while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") files.push_back(f + "/" + n);
      }
      ::closedir(d);
    }
  }
  std::set<std::pair<dev_t, ino_t>> seen;
  std::string list;
  int count = 0;
  const std::string staged = run.workFolder + "/" + kStagedFolderName;
  for (const auto& path : files) {
    struct stat st{};
    // The cabinet tool stores no link: neither is one read here.
    if (!IsRegular(path, &st) || !seen.insert({st.st_dev, st.st_ino}).second) continue;
    const std::string where = korv::secrets::Where(path);
    std::string text;
    if (!ReadAll(path, &text)) {
      *why = path + ": " + std::strerror(errno);
      return -1;
    }
    const std::string before = text;
    if (!ReencipherFileSecrets(where, text, run.log.get(), why, Way::ToTransferKey, nullptr)) return -1;
    if (text == before) continue;
    if (count == 0 && ::mkdir(staged.c_str(), 0700) != 0 && errno != EEXIST) {
      *why = staged + ": " + std::strerror(errno);
      return -1;
    }
    const std::string copy = staged + "/" + std::to_string(++count);
    // The copy carries the file's mode and times, which the set records.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (!WriteNew(copy, text) || ::chmod(copy.c_str(), st.st_mode & 07777) != 0 ||
        ::utimensat(AT_FDCWD, copy.c_str(), times, 0) != 0) {
      *why = copy + ": " + std::strerror(errno);
      return -1;
    }
    list += path + "\n" + copy + "\n";
  }
  if (count == 0) return 0;
  *listPath = run.workFolder + "/" + kStagedListName;
  if (!WriteNew(*listPath, list)) {
    *why = *listPath + ": " + std::strerror(errno);
    return -1;
  }
  return 0;
}

void KorDeleteStagedFiles(CConsoleRun& run) {
  const std::string staged = run.workFolder + "/" + kStagedFolderName;
  if (DIR* d = ::opendir(staged.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") ::unlink((staged + "/" + n).c_str());
    }
    ::closedir(d);
    ::rmdir(staged.c_str());
  }
  ::unlink((run.workFolder + "/" + kStagedListName).c_str());
}

std::vector<std::string> KorNotCarriedSecrets(std::string* why) {
  std::lock_guard<std::mutex> lk(g_carryMu);
  if (why) *why = g_notCarriedWhy;
  return g_notCarried;
}

bool KorTakeOverSecrets(std::string& text, std::vector<std::string>* lost, CBackupLog* log, std::string* why) {
  return ReencipherSecrets(text, log, why, Way::ToOwnKey, lost);
}

bool KorTakeOverFileSecrets(const std::string& where, std::string& text, std::vector<std::string>* lost, CBackupLog* log,
                            std::string* why) {
  return ReencipherFileSecrets(where, text, log, why, Way::ToOwnKey, lost);
}

}  // namespace korv::backup
