#include "korvcabinet/tools.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>

#include "korvcabinet/cabinet.h"
#include "korvcabinet/folders.h"
#include "korvstats/korvlogfile.h"
#include "strcipher.h"

namespace korv::cabinet {

namespace {

constexpr size_t kMaxLine = 4094;

bool LowerEndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Reads the list; each line cut at its first CR or LF. False when a line is
// longer than the tool reads.
bool ReadLines(std::ifstream& in, std::vector<std::string>* lines) {
  std::string line;
  while (std::getline(in, line)) {
    const size_t cr = line.find('\r');
    if (cr != std::string::npos) line.resize(cr);
    if (line.size() > kMaxLine) return false;
    lines->push_back(line);
  }
  return true;
}

// Starts the cabinet; false (logged) when the compressor cannot be set up.
bool CreateCabinet(Compressor& cab, CKorvLogFile& log) {
  if (cab.Create()) return true;
  log.Printf("FCICreate() failed: code %d [%s]\n", cab.ErrorCode(), fci_error_name(cab.ErrorCode()));
  return false;
}

// The lines of the list of files to pack; false (logged) when it cannot be read.
bool ReadFileList(const std::string& listPath, CKorvLogFile& log, std::vector<std::string>* lines) {
  std::ifstream in(listPath, std::ios::binary);
  if (listPath.empty() || !in) {
    log.Printf("FileList Open Error. code[%d] File[%s]", errno ? errno : ENOENT, listPath.c_str());
    return false;
  }
  if (!ReadLines(in, lines)) {
    log.Printf("FileList Line Too Long. File[%s]", listPath.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool SplitCabinetPath(const std::string& path, std::string* folder, std::string* name) {
  const size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return false;
  const std::string dir = path.substr(0, cut + 1);
  const std::string file = path.substr(cut + 1);
  const size_t dot = file.find_last_of('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == file.size()) return false;
  *folder = dir;
  *name = file;
  return true;
}

int RunCabTool(const std::vector<std::string>& args) {
  CKorvLogFile log("System", "cabtool.log", false);
  log.Printf("---------- Start Compress File ----------");
  log.Printf("Start Get Path.");
  const FolderTable table = ReadFolderTable(&log, TempVariant::CabTool);

  std::string cabPath, listPath, destPath, stagedPath, cmdline;
  bool fci = false, fdi = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    cmdline += a + " ";
    auto next = [&]() { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (a == "-l") listPath = next();
    else if (a == "-c") cabPath = next();
    else if (a == "-fci") fci = true;
    else if (a == "-fdi") fdi = true;
    else if (a == "-f") destPath = next();
    else if (a == "-s") stagedPath = next();
  }
  log.Printf("Command Line : %s", cmdline.c_str());
  if (fdi && !fci) {
    log.Printf("Param. ( -fdi )");
    return Decompress_CabFile(cabPath, destPath, listPath, &log);
  }
  if (!fci && !fdi) {
    log.Printf("Param Error. ( !-fci && !-fdi )");
    return -1;
  }
  if (fci && fdi) {
    log.Printf("Param Error. ( -fci && -fdi )");
    return -1;
  }
  log.Printf("Param. ( -fci )");

  std::string folder, name;
  if (!SplitCabinetPath(cabPath, &folder, &name)) return -1;
  log.Printf("strCabPath = %s", folder.c_str());
  log.Printf("szPathBuf = %s", folder.c_str());
  log.Printf("strCabName = %s", name.c_str());
  ProgressTotals totals;
  CabParameters params;
  set_cab_parameters(&params, name, folder);
  Compressor cab(params, TempVariant::CabTool, &log, &totals);
  if (!CreateCabinet(cab, log)) return -1;

  std::vector<std::string> lines;
  if (!ReadFileList(listPath, log, &lines)) return -1;
  // Staged copies: a listed file that has one is read from it and stored
  // under its own name (the backup console moves passwords this way).
  std::map<std::pair<dev_t, ino_t>, std::string> staged;
  if (!stagedPath.empty()) {
    std::vector<std::string> pairs;
    if (!ReadFileList(stagedPath, log, &pairs) || pairs.size() % 2 != 0) {
      log.Printf("Staged List Error. File[%s]", stagedPath.c_str());
      return -1;
    }
    for (size_t i = 0; i < pairs.size(); i += 2) {
      struct stat st{};
      if (::lstat(pairs[i].c_str(), &st) != 0) {
        log.Printf("Staged File Error. code[%d] File[%s]", errno, pairs[i].c_str());
        return -1;
      }
      staged[{st.st_dev, st.st_ino}] = pairs[i + 1];
    }
  }
  std::set<std::pair<dev_t, ino_t>> used;
  const std::string exclusion = table.install.empty() ? std::string() : table.install + "/data/Template/webmonfil.dat";
  bool allAdded = true;
  for (const auto& line : lines) {
    if (!line.empty() && line[0] == '#') continue;
    ListEntry entry;
    if (ResolveListLine(line, table, TempVariant::CabTool, &entry) == LineKind::Skip) continue;
    for (const auto& m : FindMatches(entry.source)) {
      if (!exclusion.empty() && strcasecmp(exclusion.c_str(), m.path.c_str()) == 0) {
        log.Printf("Not FCIAddFile(). [%s]", exclusion.c_str());
        continue;
      }
      std::string source = m.path;
      if (!staged.empty()) {
        struct stat st{};
        if (::lstat(m.path.c_str(), &st) == 0) {
          const auto it = staged.find({st.st_dev, st.st_ino});
          if (it != staged.end()) {
            source = it->second;
            used.insert(it->first);
          }
        }
      }
      if (!cab.AddFile(source, StoredName(entry, m.name))) {
        log.Printf("FCIAddFile() failed: code %d [%s]\n", cab.ErrorCode(), fci_error_name(cab.ErrorCode()));
        // A set that lacks a listed file is no backup: no cabinet is made.
        allAdded = false;
      }
    }
  }
  // A staged copy that was not stored would leave its file out of the set.
  if (used.size() != staged.size()) {
    log.Printf("Staged File Not Listed. File[%s]", stagedPath.c_str());
    allAdded = false;
  }
  if (!allAdded) return -1;
  if (!cab.Flush()) {
    log.Printf("FCIFlushCabinet() failed: code %d [%s]\n", cab.ErrorCode(), fci_error_name(cab.ErrorCode()));
    return -1;
  }
  return 0;
}

int RunLogCollect(const std::vector<std::string>& args) {
  CKorvLogFile log("System", "logcollect.log", false);
  log.Printf("---------- Start Compress File ----------");
  const FolderTable table = ReadFolderTable(&log, TempVariant::LogCollect);
  std::string cabPath, listPath;
  for (size_t i = 1; i < args.size(); ++i) {
    auto next = [&]() { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (args[i] == "-l") listPath = next();
    else if (args[i] == "-c") cabPath = next();
  }
  std::string folder, name;
  if (!SplitCabinetPath(cabPath, &folder, &name)) return -1;
  ProgressTotals totals;
  CabParameters params;
  set_cab_parameters(&params, name, folder);
  Compressor cab(params, TempVariant::LogCollect, &log, &totals);
  if (!CreateCabinet(cab, log)) return -1;
  std::vector<std::string> lines;
  if (!ReadFileList(listPath, log, &lines)) return -1;
  // The key files of the system root never leave the machine.
  std::vector<std::pair<dev_t, ino_t>> keys;
  for (const auto& k : {korv::strcipher::KeyFile(), korv::strcipher::TransferKeyFile()}) {
    struct stat st{};
    if (::stat(k.c_str(), &st) == 0) keys.emplace_back(st.st_dev, st.st_ino);
  }
  bool collectAll = false;
  // A file two lines name (the agent's log folder may be the service's) is
  // packed once: the cabinet refuses a name it holds, and no archive is made.
  std::set<std::pair<dev_t, ino_t>> packed;
  for (const auto& line : lines) {
    if (!line.empty() && line[0] == '#') continue;
    if (line.compare(0, 8, "?Record=") == 0) {
      if (strcasecmp(line.c_str() + 8, "All") == 0) collectAll = true;
      continue;
    }
    // The collection window's directives and commands: not files.
    if (!line.empty() && (line[0] == '?' || line[0] == '&')) continue;
    ListEntry entry;
    if (ResolveListLine(line, table, TempVariant::LogCollect, &entry) == LineKind::Skip) continue;
    if (collectAll) entry.prefix.clear();
    std::vector<Match> taken;
    const auto matches = FindMatches(entry.source);
    if (entry.prefix.empty()) {
      for (const auto& m : matches) {
        const std::string low = Lower(m.name);
        const size_t dot = low.find('.');
        const bool noExt = dot == std::string::npos || low.back() == '.';
        if (noExt && (low.rfind("syslog", 0) == 0 || low.rfind("bnmsyslog", 0) == 0)) continue;
        taken.push_back(m);
      }
    } else {
      const std::string lowPrefix = Lower(entry.prefix);
      const char* exclude = lowPrefix == "callin" ? "CallinMon"
                            : lowPrefix == "mconf" ? "MConf_Err"
                            : lowPrefix == "file"  ? "DelFile"
                                                   : nullptr;
      const Match* best = nullptr;
      for (const auto& m : matches) {
        if (m.name.find(entry.prefix) == std::string::npos) continue;
        if (exclude && m.name.find(exclude) != std::string::npos) continue;
        if (!best || m.created > best->created) best = &m;
      }
      if (best) taken.push_back(*best);
    }
    for (const auto& m : taken) {
      struct stat st{};
      if (::stat(m.path.c_str(), &st) != 0) continue;
      bool isKey = false;
      for (const auto& k : keys)
        if (k.first == st.st_dev && k.second == st.st_ino) isKey = true;
      if (isKey || !packed.insert({st.st_dev, st.st_ino}).second) continue;
      std::string stored = StoredName(entry, m.name);
      if (LowerEndsWith(stored, ".bat") || LowerEndsWith(stored, ".dll")) stored += ".dat";
      if (!cab.AddFile(m.path, stored))
        log.Printf("FCIAddFile() failed: code %d [%s]\n", cab.ErrorCode(), fci_error_name(cab.ErrorCode()));
    }
  }
  if (!cab.Flush()) {
    log.Printf("FCIFlushCabinet() failed: code %d [%s]\n", cab.ErrorCode(), fci_error_name(cab.ErrorCode()));
    return -1;
  }
  return 0;
}

}  // namespace korv::cabinet
