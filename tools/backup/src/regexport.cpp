// The registry export files of a set. Each key goes through the platform's
// REGEDIT4 writer, so binary, expandable and multi-string values keep their
// types; a value the writer cannot carry fails the export instead of leaving
// a set without it. Stored passwords leave the installation only under the
// transfer key.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fnmatch.h>

#include "internal.h"  // dataimex: the import/export files' password form
#include "korv/registry.h"
#include "korvbackup/console.h"
#include "korvbackup/setformat.h"
#include "strcipher.h"

namespace korv::backup {

namespace {

constexpr const char* kVantora = "SOFTWARE\\Vantora soft\\Korvane";

// Registry values that the settings classes keep enciphered under the
// installation key: key below the main product's root (fnmatch pattern,
// compared without case) and value name.
struct SecretValue {
  const char* key;
  const char* value;
};
constexpr SecretValue kSecretValues[] = {
    {"Setting", "ProxyPass"},
    {"Setting", "MasterID"},
    {"Setting", "VMailPassword"},
    {"Setting\\NIFTY", "Password"},
    {"Setting\\MailChk", "Password"},
    {"Setting\\MailChk", "CmdPassword"},
    {"Setting\\IPPhone\\SipUA\\ServerInfo*", "Password"},
};

bool IsSecret(const std::string& keyPath, const std::string& name) {
  const std::string root = std::string("HKEY_LOCAL_MACHINE\\") + kVantora + "\\Korvane\\";
  if (keyPath.size() <= root.size() || strncasecmp(keyPath.c_str(), root.c_str(), root.size()) != 0) return false;
  const std::string rel = keyPath.substr(root.size());
  for (const auto& s : kSecretValues)
    if (::fnmatch(s.key, rel.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) == 0 && strcasecmp(s.value, name.c_str()) == 0)
      return true;
  return false;
}

// Rewrites each stored password of the export text (CP932, CR LF) from the
// installation key to the transfer key. False with why when one cannot be.
bool ReencipherSecrets(std::string& text, CBackupLog* log, std::string* why) {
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
      // Enciphered texts use only letters, digits, '-' and '_': a quoted
      // value with anything else is no stored password of ours.
      if (q != std::string::npos && line.compare(q + 1, 3, "=\"\"") != 0 && line.compare(q + 1, 2, "=\"") == 0 &&
          line.back() == '"' && IsSecret(key, line.substr(1, q - 1))) {
        const std::string name = line.substr(1, q - 1);
        const std::string stored = line.substr(q + 3, line.size() - q - 4);
        std::string plain, moved;
        if (korv::strcipher::Decode(stored, plain) != 0) {
          // Not enciphered under this installation's key (an older plain
          // value): the readers take it as it stands, and so does a restore.
          if (log) log->Debug("TransferKey : " + key + "\\" + name + " kept as stored");
        } else if (korv::exim::EncodeTransferPassword(plain, moved) != 0) {
          *why = key + "\\" + name + ": the password cannot be enciphered under the transfer key";
          return false;
        } else {
          line = line.substr(0, q + 3) + moved + "\"";
          if (log) log->Debug("TransferKey : " + key + "\\" + name);
        }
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

bool WriteNew(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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

// One key and its subtree as the REGEDIT4 writer gives it, passwords moved
// to the transfer key. 1 written, 0 the key does not exist, -1 failed (why).
int ExportKey(CConsoleRun& run, const std::string& keyPath, bool withHeader, std::string* text, std::string* why) {
  run.log->Debug("KorOutDataToRegFile() : " + keyPath);
  const std::string part = run.workFolder + "/part.reg";
  std::string err;
  const auto st = korv::reg::ExportReg("HKEY_LOCAL_MACHINE\\" + keyPath, part, &err);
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
  if (!ReencipherSecrets(body, run.log.get(), why)) {
    run.log->Debug("KorOutDataToRegFile()=FAILED : " + *why);
    return -1;
  }
  // The writer's header; a backup-mode file begins with the first key's line break.
  if (!withHeader && body.rfind("REGEDIT4\r\n", 0) == 0) body.erase(0, std::strlen("REGEDIT4\r\n"));
  *text += body;
  return 1;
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
  const std::string v = kVantora;
  run.regKeys = {v + "\\Consolier\\Setting", v + "\\Kinewatch\\Setting", v + "\\Korvane\\Mail\\Setting",
                 v + "\\Korvane\\Setting",   v + "\\Zoradozerez",        v,
                 v + "\\Korvane\\Mail\\Path"};
}

int KorCreateRegFile(CConsoleRun& run) {
  if (run.regKeys.size() < 7) FillRegistryKeyList(run);
  run.log->Debug("KorCreateRegFile()=Start");
  if (run.mode == Mode::Restore) {
    const CProductRecord& r = run.info.records.front();
    const std::string path = run.workFolder + "/" + r.regFileName;
    run.log->Debug("RegFile : " + path);
    std::string text, why;
    const int got = ExportKey(run, run.regKeys[5], true, &text, &why);
    if (got < 0 || !WriteNew(path, text + kSetMarker)) {
      run.log->Debug("KorCreateRegFile()=FAILED : " + why);
      return got < 0 ? 323 : 321;
    }
    run.importRegFile = run.workFolder + "/KorImport_" + run.stamp + ".reg";
    if (!WriteNew(run.importRegFile, text + kSetMarker)) {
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
    } else if (r.type == kMotionDetector) {
      keys.push_back({1, true});
    } else {
      keys.push_back({0, true});
      if (r.productId == "BNM") keys.insert(keys.end(), {{2, true}, {3, true}, {4, false}, {6, false}});
    }
    std::string text;
    for (const auto& [index, counts] : keys) {
      std::string why;
      const int got = ExportKey(run, run.regKeys[index], false, &text, &why);
      // A missing optional key is left out; a value the writer could not
      // carry fails the set whichever key holds it.
      if (got == 1 || (got == 0 && !counts)) continue;
      run.log->Debug("KorOutDataToRegFile()=FAILED");
      ProductTexts(run, r, 322);
      run.errorDetail += "\n：" + why;
      return 322;
    }
    if (!WriteNew(path, text + kSetMarker)) {
      run.log->Debug("fopen()=FAILED[GetLastError()=" + std::to_string(errno) + "] : " + path);
      ProductTexts(run, r, 321);
      return 321;
    }
  }
  return 0;
}

}  // namespace korv::backup
