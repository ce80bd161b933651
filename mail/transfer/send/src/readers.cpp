// Sender-side reading and moving of transfer mail files, and the mail
// monitor's returns.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "korv/filemode.h"
#include "mailxfer/boxfile.h"
#include "mailxfer/sender.h"
#include "mailxfer/texts.h"

namespace korv::mxfer::send {

namespace fs = std::filesystem;

bool PieceReader::Next(std::string& piece, size_t max) {
  piece.clear();
  lineStart_ = nextStart_;
  int c;
  while (piece.size() < max && (c = std::fgetc(f_)) != EOF) {
    piece += static_cast<char>(c);
    if (c == '\n') break;
  }
  if (piece.empty()) return false;
  nextStart_ = piece.back() == '\n';
  return true;
}

namespace {

std::string Chomp(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

bool OpenMail(WorkerRecord& w) {
  w.openMail.reset(std::fopen(w.mailFile.c_str(), "rb"));
  return w.openMail != nullptr;
}

}  // namespace

bool IsMlMailFile(const std::string& path) { return BaseName(path).compare(0, 2, "ML") == 0; }

std::string EntryRecipient(const std::string& entry) { return entry.substr(0, entry.find(',')); }

std::string DomainOf(const std::string& address) {
  size_t at = address.rfind('@');
  if (at == std::string::npos) return {};
  std::string d = address.substr(at + 1);
  size_t e = d.find_first_of("> \r\n");
  if (e != std::string::npos) d.resize(e);
  return d;
}

int IsMailMonitorAddress(const WorkerRecord& w, const std::string& address) {
  for (const std::string& entry : w.settings->Context.MailMonAccounts) {
    size_t sp = entry.find(' ');
    if (sp == std::string::npos) continue;
    std::string account = entry.substr(0, sp);
    std::string pattern = entry.substr(sp + 1);
    size_t e = pattern.find(' ');
    if (e != std::string::npos) pattern.resize(e);
    if (TAddr(address, pattern, nullptr)) {
      LogPrintf(w.debugLog, "%s :Mail From Mailer.[%s]=[%s,%s]", "TChek", address.c_str(), account.c_str(),
                pattern.c_str());
      return 1;
    }
  }
  return 0;
}

std::unordered_set<std::string> EntryRecipients(const StringList& entries) {
  std::unordered_set<std::string> out;
  out.reserve(entries.size());
  for (const std::string& e : entries) out.insert(EntryRecipient(e));
  return out;
}

bool IsAllRcptSent(const StringList& recipients, const StringList& sent) {
  const auto done = EntryRecipients(sent);
  for (const std::string& r : recipients)
    if (!done.count(r)) return false;
  return true;
}

bool ExistsSendRcptToByDomain(const StringList& recipients, const StringList& sent, const std::string& domain) {
  const auto done = EntryRecipients(sent);
  for (const std::string& r : recipients)
    if (DomainOf(r) == domain && !done.count(r)) return true;
  return false;
}

bool ReadMailInfo(WorkerRecord& w, std::string& sender, StringList& list, std::string& msgId, int mode) {
  sender.clear();
  msgId.clear();
  list.clear();
  if (!OpenMail(w)) return false;
  PieceReader in(w.openMail.get());
  std::string piece;
  while (in.Next(piece, 1020)) {
    if (!in.AtLineStart()) continue;
    const std::string line = Chomp(piece);
    if (StartsNoCase(line, kFromDomain) || StartsNoCase(line, kFromIpAddr) || StartsNoCase(line, kDateKey) ||
        StartsNoCase(line, kMtaStart))
      continue;
    if (StartsNoCase(line, kMtaEnd) || StartsNoCase(line, kMtaErrorStart) || StartsNoCase(line, kMtaErrorEnd)) break;
    if (StartsNoCase(line, kMailFrom)) {
      if (sender.empty()) sender = line.substr(0, 1023);
    } else if (StartsNoCase(line, kRcptTo)) {
      if (mode == 0) {
        if (line.find('@') == std::string::npos) continue;
        const std::string d = DomainOf(line);
        if (std::find(list.begin(), list.end(), d) == list.end()) list.push_back(d);
      } else {
        const std::string a = ExtractMailAddress(line);
        if (a.empty() || IsMailMonitorAddress(w, a)) continue;
        list.push_back(a);
      }
    } else if (StartsNoCase(line, kMsgIdKey)) {
      msgId = line.substr(line.find('=') + 1, 255);
    }
  }
  w.openMail.reset();
  return !sender.empty() && !msgId.empty();
}

bool ReadMlMailInfo(WorkerRecord& w, std::string& sender, StringList& list, std::string& msgId, int mode) {
  sender.clear();
  msgId.clear();
  list.clear();
  if (!OpenMail(w)) return false;
  PieceReader in(w.openMail.get());
  std::string piece;
  bool inEnvelope = false, seenEnvelope = false, inAddr = false, seenMailFrom = false;
  while (in.Next(piece, 4103)) {
    if (!in.AtLineStart()) continue;
    const std::string line = Chomp(piece);
    if (StartsNoCase(line, kFromDomain) || StartsNoCase(line, kFromIpAddr) || StartsNoCase(line, kDateKey)) continue;
    if (StartsNoCase(line, kMtaStart)) {
      if (!seenEnvelope) inEnvelope = seenEnvelope = true;
      continue;
    }
    if (StartsNoCase(line, kMtaEnd)) {
      inEnvelope = false;
      continue;
    }
    if (StartsNoCase(line, kMtaErrorStart) || StartsNoCase(line, kMtaErrorEnd)) break;
    if (StartsNoCase(line, kMailFrom)) {
      if (!seenMailFrom && inEnvelope) sender = line.substr(0, 1023);
      seenMailFrom = true;
      continue;
    }
    if (inEnvelope && StartsNoCase(line, kMsgIdKey)) {
      msgId = line.substr(line.find('=') + 1, 255);
      continue;
    }
    if (StartsNoCase(line, kAddrBlockOpen)) {
      inAddr = true;
      continue;
    }
    if (StartsNoCase(line, kAddrBlockClose)) break;
    if (inAddr && StartsNoCase(line, kMailAddrKey)) {
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string a = line.substr(eq + 1);
      if (a.empty()) continue;
      if (mode == 0 || MwRecordAddSentAddr(w.mailFile, a, w.settings->Context, w.debugLog)) list.push_back(a);
    }
  }
  w.openMail.reset();
  return !sender.empty() && !msgId.empty();
}

bool CopyToNextBox(const WorkerRecord& w, const std::string& source, const std::string& target, const StringList& sent,
                   const StringList& transcript, const LogTarget* log) {
  static const char* const kTag = "TCopy";
  FILE* in = std::fopen(source.c_str(), "rb");
  if (in == nullptr) {
    LogPrintf(log, "%s :fopen() Failed. [%s]", kTag, source.c_str());
    return false;
  }
  int fd = korv::files::OpenOrCreate(target.c_str(), korv::files::Kind::File, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    std::fclose(in);
    LogPrintf(log, "%s :fopen() Failed. [%s]", kTag, target.c_str());
    return false;
  }
  std::string out;
  bool ok = true;
  auto flush = [&] {
    if (!out.empty()) ok = ::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size()) && ok;
    out.clear();
  };
  PieceReader r(in);
  std::string piece;
  const bool ml = IsMlMailFile(source);
  const auto done = EntryRecipients(sent);
  bool pastEnvelope = false;
  int starts = 0;
  while (r.Next(piece, 4095)) {
    if (!ml && r.AtLineStart()) {
      const std::string line = Chomp(piece);
      if (StartsNoCase(line, kMtaStart) && ++starts == 2) break;
      if (StartsNoCase(line, kMtaEnd)) pastEnvelope = true;
      if (!pastEnvelope && StartsNoCase(line, kRcptTo)) {
        const std::string a = ExtractMailAddress(line);
        if (done.count(a) || (!sent.empty() && IsMailMonitorAddress(w, a))) continue;
      }
    }
    out += piece;
    if (out.size() > 65536) flush();
  }
  std::fclose(in);
  if (!transcript.empty()) {
    if (!out.empty() && out.back() != '\n') out += "\n";
    out += std::string(kMtaErrorStart) + "\n";
    for (const std::string& t : transcript) out += t + "\n";
    out += std::string(kMtaErrorEnd) + "\n";
  }
  flush();
  ok = SyncFile(fd) && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(target.c_str());
    return false;
  }
  const std::string final = target.substr(0, target.size() - 4);  // without ".tmp"
  const bool renamed = DurableRename(target, final);
  LogPrintf(log, "%s :rename() RtnCode=%d. ErrCode=%d. [%s]->[%s]", kTag, renamed ? 0 : -1, renamed ? 0 : errno,
            target.c_str(), final.c_str());
  if (!renamed) ::unlink(target.c_str());
  return renamed;
}

std::string ReceivedMailName(const std::string& path) {
  std::vector<std::string> f = NameFields(BaseName(path));
  if (IsMlMailFile(path)) {
    while (f.size() < 10) f.emplace_back();
    return f[4] + "_" + f[5] + "_" + f[6] + "_" + f[7] + "_" + f[8] + ".eml";
  }
  while (f.size() < 5) f.emplace_back();
  return f[0] + "_" + f[1] + "_" + f[2] + "_" + f[3] + "_" + f[4] + ".eml";
}

namespace {

void DeleteLogged(const std::string& path, const LogTarget* log, const char* tag) {
  if (::unlink(path.c_str()) == 0) {
    LogPrintf(log, "%s :DeleteFile() Success.[%s]", tag, path.c_str());
  } else {
    LogPrintf(log, "%s :DeleteFile() Failed. ErrCode=%d. [%s]", tag, errno, path.c_str());
  }
}

// A backup copy up to the trailer blocks, never over an existing one.
void BackupUpToMarkers(const std::string& source, const std::string& target, const char* tag, const LogTarget* log) {
  std::error_code ec;
  if (fs::exists(target, ec)) {
    LogPrintf(log, "%s :Already Exists.[%s]", tag, target.c_str());
    return;
  }
  CopyUpToMarkers(source, target, tag, log);
}

}  // namespace

void FinishMailFile(const std::string& source, const MailTransferContext& ctx, bool backup, bool& mwFlag,
                    const std::string& backupFolder, const LogTarget* log) {
  static const char* const kTag = "TSmtp";
  if (IsMlMailFile(source)) {
    if (backup) BackupUpToMarkers(source, JoinPath(backupFolder, ReceivedMailName(source)), kTag, log);
    DeleteLogged(source, log, kTag);
    if (mwFlag) {
      MwRecordEndSending(source, ctx, log);
      mwFlag = false;
    }
    return;
  }
  if (backup) CopyThenRename(source, JoinPath(backupFolder, BaseName(source) + ".eml"), kTag, log);
  DeleteLogged(source, log, kTag);
}

bool CheckReturnFromMw(const std::string& path, const MailTransferContext& ctx, bool backupByMWatch,
                       const std::string& backupFolder, bool& mwFlag, const LogTarget* publicLog,
                       const LogTarget* debugLog) {
  static const char* const kTag = "TMRtn";
  if (!IsMlMailFile(path)) return true;
  std::vector<std::string> f = NameFields(BaseName(path));
  while (f.size() < 10) f.emplace_back();
  for (auto& field : f)
    if (field.size() > 255) field.resize(255);
  const std::string& verdict = f[9];
  const bool multi = verdict == "00" || verdict == "01";
  const int parts = multi ? MwRecordReadInt(path, "PartialCnt", 0, ctx) : 0;
  const bool drop = verdict == "1" || verdict == "01";
  if (!drop) {
    MwRecordBeginSending(path, ctx, debugLog);
    mwFlag = true;
  } else {
    MwRecordCountReturn(path, ctx, debugLog);
    if (backupByMWatch) {
      const std::string stem = f[4] + "_" + f[5] + "_" + f[6] + "_" + f[7] + "_0";
      BackupUpToMarkers(path, JoinPath(backupFolder, stem + ".eml"), kTag, debugLog);
    }
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
      LogPrintf(debugLog, "%s :fopen() Failed. ErrCode=%d. [%s]", kTag, errno, path.c_str());
    } else {
      std::string sender, msgId, watched, piece;
      bool inEnvelope = false, inAddr = false;
      PieceReader r(in);
      while (r.Next(piece, 4103)) {
        if (!r.AtLineStart()) continue;
        const std::string line = Chomp(piece);
        if (StartsNoCase(line, kMtaStart) && sender.empty() && msgId.empty()) {
          inEnvelope = true;
        } else if (StartsNoCase(line, kMtaEnd)) {
          inEnvelope = false;
        } else if (inEnvelope && StartsNoCase(line, kMailFrom)) {
          sender = ExtractMailAddress(line);
        } else if (inEnvelope && StartsNoCase(line, kMsgIdKey)) {
          msgId = line.substr(line.find('=') + 1);
        } else if (StartsNoCase(line, kAddrBlockOpen)) {
          inAddr = true;
        } else if (StartsNoCase(line, kAddrBlockClose)) {
          break;
        } else if (inAddr && StartsNoCase(line, kMailAddrKey) && line.find('=') != std::string::npos) {
          watched = line.substr(line.find('=') + 1);
        }
      }
      std::fclose(in);
      LogPrintf(publicLog, "1950-I △,%s,%s,%s", watched.c_str(), sender.c_str(), msgId.c_str());
    }
    DeleteLogged(path, debugLog, kTag);
  }
  if (multi && parts > 1) {
    const std::string folder = FolderOf(path);
    std::string stem;
    for (size_t i = 0; i < 8; ++i) stem += f[i] + "_";
    for (int k = 1; k < parts; ++k) {
      const std::string from = JoinPath(folder, stem + std::to_string(k) + "_00.tmp");
      const std::string to = JoinPath(folder, stem + std::to_string(k) + (drop ? "_01.eml" : "_00.eml"));
      const bool ok = DurableRename(from, to);
      LogPrintf(debugLog, "%s :rename() RtnCode=%d. ErrCode=%d. [%s]->[%s]", kTag, ok ? 0 : -1, ok ? 0 : errno,
                from.c_str(), to.c_str());
    }
  }
  return !drop;
}

}  // namespace korv::mxfer::send
