#include "korvbackup/options.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>

namespace korv::backup {

namespace {

bool Is(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return c < 0x80 ? std::tolower(c) : c; });
  return s;
}

bool FileExists(const std::string& p) {
  struct stat st{};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool HasSep(const std::string& s) { return s.find_first_of("\\/") != std::string::npos; }

std::string TF(bool b) { return b ? "TRUE" : "FALSE"; }

}  // namespace

std::string UnknownOptionWord(const std::vector<std::string>& a) {
  for (size_t i = 1; i < a.size(); ++i) {
    const std::string& w = a[i];
    if (w.empty() || w[0] != '-') continue;
    if (w == "-m" || w == "-M" || Is(w, "-ef") || Is(w, "-if") || Is(w, "-im")) {
      ++i;  // its value, whatever it looks like
      continue;
    }
    if (Is(w, "-ow") || Is(w, "-nd") || Is(w, "-ns") || Is(w, "-nvs") || Is(w, "-pyx")) continue;
    return w;
  }
  return {};
}

int ParseCommandLine(const std::vector<std::string>& a, CBackupOptions* o) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (Is(a[i], "-ow")) o->overwrite = true;
    else if (Is(a[i], "-nd")) o->openLog = false;
    else if (Is(a[i], "-ns")) o->makeShortcut = false;
    else if (Is(a[i], "-nvs")) o->fromNVS = true;
    else if (Is(a[i], "-pyx")) o->fromPYX = true;
    else if (Is(a[i], "-im") && i + 1 < a.size()) o->importKind = Is(a[i + 1], "net") ? 1 : Is(a[i + 1], "mail") ? 2 : 0;
  }
  int modes = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != "-m" && a[i] != "-M") continue;
    if (i + 1 >= a.size()) return modes == 0 ? 202 : 203;
    if (Is(a[i + 1], "backup") || Is(a[i + 1], "restore")) {
      o->mode = Is(a[i + 1], "backup") ? Mode::Backup : Mode::Restore;
      ++modes;
    } else {
      return modes == 0 ? 201 : 203;
    }
  }
  if (modes > 1) return 203;
  int ef = 0, inf = 0;
  std::string efFile, ifFile;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Is(a[i], "-ef")) {
      ++ef;
      if (i + 1 < a.size()) efFile = a[i + 1];
    } else if (Is(a[i], "-if")) {
      ++inf;
      if (i + 1 < a.size()) ifFile = a[i + 1];
    }
  }
  if (o->mode == Mode::Backup) {
    if (inf) return 205;
    if (ef > 1) return 206;
    if (ef == 1) {
      if (efFile.empty()) return 207;
      o->paramEF = true;
      o->setPath = efFile;
    }
  } else {
    if (ef) return 208;
    if (inf > 1) return 209;
    if (inf == 1) {
      if (ifFile.empty()) return 210;
      o->paramIF = true;
      o->setPath = ifFile;
    }
  }
  return 0;
}

void LogOptions(const CBackupOptions& o, CBackupLog* log) {
  log->Debug(o.mode == Mode::Backup ? "[Backup]" : "[Restore]");
  log->Debug("bOverWrite(-ow) = " + TF(o.overwrite));
  log->Debug("bOpenLog(-nd) = " + TF(o.openLog));
  log->Debug("bMakeShort(-ns) = " + TF(o.makeShortcut));
  log->Debug("bParamEF(-ef) = " + TF(o.paramEF));
  log->Debug("bParamIF(-if) = " + TF(o.paramIF));
  log->Debug("bNVS(-nvs) = " + TF(o.fromNVS));
  log->Debug("bPYX(-pyx) = " + TF(o.fromPYX));
  log->Debug("File(-ef/-if) = " + o.setPath);
  log->Debug("-im=" + std::to_string(o.importKind));
  log->Debug("");
}

int CheckParameter(CBackupOptions* o, CBackupLog* log, const SelectUi& ui) {
  log->Debug("CheckParameter()=Start");
  std::string& p = o->setPath;
  if (!p.empty()) {
    const size_t dot = p.find_last_of('.');
    if (dot == std::string::npos) {
      p += ".exp";
    } else {
      const std::string ext = p.substr(dot);
      if (Is(ext, ".exp")) {
      } else if (HasSep(ext)) {
        p += ".exp";
      } else {
        p = p.substr(0, dot) + ".exp";
      }
    }
  }
  if (o->mode == Mode::Backup) {
    if (o->paramEF) {
      if (Lower(p).find("restoretempbackup.exp") != std::string::npos) {
        log->Debug("File name is Reserved");
        return 212;
      }
      return 0;
    }
    return InFileSelect(o, log, ui);
  }
  if (FileExists(p)) return 0;
  if (o->paramIF) {
    log->Debug("File doesn't Exists : " + p);
    o->detail = p;
    return 211;
  }
  return InFileSelect(o, log, ui);
}

int InFileSelect(CBackupOptions* o, CBackupLog* log, const SelectUi& ui) {
  log->Debug("InFileSelect()=Start");
  const bool backup = o->mode == Mode::Backup;
  for (;;) {
    std::string p = ui.chooseFile ? ui.chooseFile(backup) : std::string();
    if (!p.empty() && Lower(p).find(".exp") == std::string::npos) {
      const size_t dot = p.find_last_of('.');
      if (dot != std::string::npos && !HasSep(p.substr(dot))) p = p.substr(0, dot);
      p += ".exp";
    }
    if (p.empty()) {
      log->Debug("Cancel or No selected file");
      return 222;
    }
    if (!backup) {
      if (FileExists(p)) {
        o->setPath = p;
        return 0;
      }
      log->Debug("File doesn't Exists : " + p);
      o->detail = p;
      return 221;
    }
    if (Lower(p).find("restoretempbackup.exp") != std::string::npos) {
      log->Debug("File name is Reserved : " + Lower(p));
      if (ui.stop) ui.stop("RestoreTempBackup.exp \nはファイル名として使用できません\n\n再度ファイル名を指定してください");
      continue;
    }
    if (FileExists(p)) {
      const int answer = ui.yesNoCancel ? ui.yesNoCancel(p + " \nは既に存在します。\n\n上書きしますか？") : -1;
      if (answer == 1) {
        log->Debug("OverWrite");
        o->setPath = p;
        return 0;
      }
      if (answer == 0) {
        log->Debug("Not OverWrite");
        continue;
      }
      log->Debug("Cancel");
      return 223;
    }
    o->setPath = p;
    return 0;
  }
}

}  // namespace korv::backup
