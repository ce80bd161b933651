// The environment settings in web-console replies and requests.
#include "envreply.h"

#include <tuple>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <variant>

#include "dialrulelib.h"
#include "korv/path.h"
#include "korv/text.h"
#include "webcore/frame.h"
#include "webcore/rules.h"

namespace wcenv {

using korv::webcore::IsCommandText;
using korv::webcore::IsStorableText;

namespace {

constexpr std::string_view kReadError = "環境設定の読み込みに失敗しました。詳細: ";
// A default no request value can hold: tells an absent key from an empty one.
constexpr std::string_view kAbsent = "\x01\x02";
constexpr size_t kTextMax = 260;
constexpr size_t kCommandMax = 1024;
constexpr std::string_view kProductRoot = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";

// The request's value refused, its key named (and why, where a rule says it).
[[noreturn]] void Refuse(std::string_view section, std::string_view key, std::string_view fault = {}) {
  korv::webcore::RefuseValue(std::string(kReadError) + "[" + std::string(section) + "] " + std::string(key) +
                             (fault.empty() ? std::string() : ": " + std::string(fault)));
}

struct Reader {
  TKorvMemIniFile& ini;
  std::string section;

  std::optional<std::string> Raw(std::string_view key) {
    std::string v = ini.ReadString(section, key, kAbsent);
    if (v == kAbsent) return std::nullopt;
    return v;
  }
  bool Int(std::string_view key, int& field, int lo = INT32_MIN, int hi = INT32_MAX) {
    auto v = Raw(key);
    if (!v) return false;
    int n = 0;
    if (v->size() > 11 || !KorvTryStrToInt(*v, n) || n < lo || n > hi) Refuse(section, key);
    field = n;
    return true;
  }
  void Bool(std::string_view key, bool& field) {
    int n = field ? 1 : 0;
    if (Int(key, n)) field = n != 0;
  }
  bool Text(std::string_view key, std::string& field, size_t max = kTextMax) {
    auto v = Raw(key);
    if (!v) return false;
    if (const std::string f = korv::webcore::TextFault(*v, max); !f.empty()) Refuse(section, key, f);
    field = *v;
    return true;
  }
  void Command(std::string_view key, std::string& field) {
    std::string v = field;
    if (Text(key, v, kCommandMax) && !IsCommandText(v)) Refuse(section, key);
    field = v;
  }
};

// ---- the general options ----

enum class Kind { Int, Bool, Text, Command };
struct Field {
  const char* section;
  const char* key;
  Kind kind;
  std::variant<int TKorvOption::*, bool TKorvOption::*, std::string TKorvOption::*> member;
  int lo = INT32_MIN, hi = INT32_MAX;
};

// Message order. MasterID, NotifyAdminCmdLine, Modem_vrn and VMailPassword
// have rules of their own and are handled around this table.
const std::vector<Field>& Fields() {
  static const std::vector<Field> f = {
      {"Common", "NotifyAdmin", Kind::Bool, &TKorvOption::NotifyAdmin},
      {"Common", "NotifyAdminMail", Kind::Bool, &TKorvOption::NotifyAdminMail},
      {"Common", "NotifyAdminCmd", Kind::Bool, &TKorvOption::NotifyAdminCmd},
      {"Common", "NotifyAdminCmdLine", Kind::Command, &TKorvOption::NotifyAdminCmdLine},
      {"Common", "NotifyAdminCycle", Kind::Int, &TKorvOption::NotifyAdminCycle, 1, 9999},
      {"Common", "NotifyAdminType", Kind::Int, &TKorvOption::NotifyAdminType, 0, 3},
      {"Common", "ShowProgramName", Kind::Command, &TKorvOption::ShowProgramName},
      {"Common", "ErrDialcmdNoSrvc", Kind::Bool, &TKorvOption::ErrDialcmdNoSrvc},
      {"Common", "ErrDialcmdRunSrvc", Kind::Bool, &TKorvOption::ErrDialcmdRunSrvc},
      {"ComDetail", "AnswerNumber", Kind::Int, &TKorvOption::AnswerNumber, 0, 99},
      {"ComDetail", "AnswerTime", Kind::Int, &TKorvOption::AnswerTime, 0, 9999},
      {"ComDetail", "DialTime", Kind::Int, &TKorvOption::DialTime, 0, 9999},
      {"ComDetail", "DRetry", Kind::Int, &TKorvOption::DRetry, 0, 99},
      {"ComDetail", "Modem_s7", Kind::Int, &TKorvOption::Modem_s7, 0, 255},
      {"ComDetail", "Modem_vrn", Kind::Int, &TKorvOption::Modem_vrn},
      {"ComDetail", "ReDialMax", Kind::Int, &TKorvOption::ReDialMax, 0, 99},
      {"ComDetail", "TpRedaial", Kind::Int, &TKorvOption::TpRedaial, 0, 99},
      {"ComDetail", "TpRepeatCount", Kind::Int, &TKorvOption::TpRepeatCount, 0, 99},
      {"ComDetail", "NoReqPass", Kind::Bool, &TKorvOption::NoReqPass},
      {"ComDetail", "TelRepeat", Kind::Int, &TKorvOption::TelRepeat, 0, 99},
      {"ComDetail", "BellRepeat", Kind::Int, &TKorvOption::BellRepeat, 0, 99},
      {"ComDetail", "CertifyNumberID", Kind::Bool, &TKorvOption::CertifyNumberID},
      {"ComDetail", "CertifyMasterID", Kind::Bool, &TKorvOption::CertifyMasterID},
      {"ComDetail", "CertifyPassword", Kind::Bool, &TKorvOption::CertifyPassword},
      {"ComDetail", "CertifyNoNumberID", Kind::Bool, &TKorvOption::CertifyNoNumberID},
      {"ComDetail", "CertifyMasterID_NoNumberID", Kind::Bool, &TKorvOption::CertifyMasterID_NoNumberID},
      {"ComDetail", "CertifyPassword_NoNumberID", Kind::Bool, &TKorvOption::CertifyPassword_NoNumberID},
      {"ComDetail", "LineBlockade", Kind::Bool, &TKorvOption::LineBlockade},
      {"Net", "Notify", Kind::Int, &TKorvOption::Notify, 0, 9999},
      {"Net", "Notifytime", Kind::Int, &TKorvOption::Notifytime, 0, 9999},
      {"Net", "Opening", Kind::Text, &TKorvOption::Opening},
      {"Net", "OpeningCallout", Kind::Text, &TKorvOption::OpeningCallout},
      {"Net", "OpeningCallin", Kind::Text, &TKorvOption::OpeningCallin},
      {"Net", "ReNotify", Kind::Int, &TKorvOption::ReNotify, 0, 9999},
      {"Net", "RepeatTime", Kind::Int, &TKorvOption::RepeatTime, 0, 9999},
      {"Net", "UseNotify", Kind::Bool, &TKorvOption::UseNotify},
      {"VMail", "VMMaxBox", Kind::Int, &TKorvOption::VMMaxBox, 0, 9999},
      {"VMail", "VMRecordTime", Kind::Int, &TKorvOption::VMRecordTime, 0, 9999},
      {"VMail", "VMTelTime", Kind::Int, &TKorvOption::VMTelTime, 0, 9999},
      {"VMail", "VMTelRetry", Kind::Int, &TKorvOption::VMTelRetry, 0, 99},
      {"VMail", "VMBellMsg", Kind::Text, &TKorvOption::VMBellMsg},
      {"VMail", "VMBellMsgType", Kind::Int, &TKorvOption::VMBellMsgType, 0, 2},
      {"VMail", "VMBellRetry", Kind::Int, &TKorvOption::VMBellRetry, 0, 99},
      {"VMail", "VMBellTime", Kind::Int, &TKorvOption::VMBellTime, 0, 9999},
      {"VMail", "VMMailFile", Kind::Text, &TKorvOption::VMMailFile},
  };
  return f;
}

void WriteGeneral(TKorvOption& o, TKorvMemMsgFile& reply) {
  // The connection ID goes out masked: a reply is a mail.
  reply.WriteString("Common", "MasterID", o.MasterID.empty() ? "" : kMask);
  for (const Field& f : Fields()) {
    if (std::string_view(f.key) == "Modem_vrn") {
      reply.WriteInteger(f.section, f.key, o.Modem_vrn + 127);
      continue;
    }
    switch (f.kind) {
      case Kind::Int: reply.WriteInteger(f.section, f.key, o.*std::get<int TKorvOption::*>(f.member)); break;
      case Kind::Bool: reply.WriteBool(f.section, f.key, o.*std::get<bool TKorvOption::*>(f.member)); break;
      case Kind::Text:
      case Kind::Command: {
        std::string v = o.*std::get<std::string TKorvOption::*>(f.member);
        // A quoted command line keeps its quotes through the reply's rule.
        if (std::string_view(f.key) == "NotifyAdminCmdLine" && v.size() >= 2 && v.front() == '"' && v.back() == '"')
          v = "\"" + v + "\"";
        reply.WriteString(f.section, f.key, v);
        break;
      }
    }
  }
  // VMailPassword is not replied: the stored form is a secret too.
}

void ReadGeneral(TKorvOption& o, TKorvMemIniFile& ini) {
  {
    Reader r{ini, "Common"};
    if (auto v = r.Raw("MasterID"); v && *v != kMask) {
      if (const std::string f = korv::webcore::TextFault(*v, 64); !f.empty()) Refuse("Common", "MasterID", f);
      o.MasterID = v->empty() ? std::string() : TKorvCrypt().Encode(*v);
    }
  }
  for (const Field& f : Fields()) {
    Reader r{ini, f.section};
    if (std::string_view(f.key) == "Modem_vrn") {
      int carried = o.Modem_vrn + 127;
      if (r.Int(f.key, carried, 0, 255)) o.Modem_vrn = carried - 127;
      continue;
    }
    switch (f.kind) {
      case Kind::Int: r.Int(f.key, o.*std::get<int TKorvOption::*>(f.member), f.lo, f.hi); break;
      case Kind::Bool: r.Bool(f.key, o.*std::get<bool TKorvOption::*>(f.member)); break;
      case Kind::Text: r.Text(f.key, o.*std::get<std::string TKorvOption::*>(f.member)); break;
      case Kind::Command: r.Command(f.key, o.*std::get<std::string TKorvOption::*>(f.member)); break;
    }
  }
  // What the settings window would refuse is not stored either: it could
  // not save the settings afterwards.
  if (const std::string key = NotifyAdminFault(o); !key.empty()) Refuse("Common", key);
}

// ---- lines ----

std::string PortName(const TKorvOptionModem& m) { return "COM" + std::to_string(m.PortNumber); }

void WriteLines(TKorvOptionModemList& list, TKorvMemMsgFile& reply) {
  list.RenumberPriorities();
  const TKorvOptionModem* mail = list.GetCurrent();
  if (mail && !mail->IsLanTp2()) reply.WriteString("Modem", "MailPort", PortName(*mail));
  else reply.WriteInteger("Modem", "MailPort", 0);
  for (int i = 0; i < list.Count(); ++i) {
    TKorvOptionModem* m = list.Get(i);
    if (!m || m->IsLanTp2()) continue;  // not in the web console's vocabulary
    const std::string s = "Modem-" + PortName(*m);
    reply.WriteInteger(s, "LineType", m->LineType);
    reply.WriteInteger(s, "PortType", m->PortType);
    reply.WriteString(s, "PbxDigit", m->PbxDigit);
    reply.WriteInteger(s, "DTESpeed", m->DTESpeed);
    reply.WriteString(s, "Prefix", m->Prefix);
    reply.WriteString(s, "LineNumber", m->LineNumber);
    reply.WriteInteger(s, "ModemType", m->ModemType);
    reply.WriteInteger(s, "Volume", m->Volume);
    reply.WriteBool(s, "SpeakerOff", m->SpeakerOff);
    reply.WriteInteger(s, "Priorty", m->Priorty);
    reply.WriteBool(s, "VoiceMonitor", m->VoiceMonitor);
    reply.WriteBool(s, "ModemChange", m->ModemChange);
    reply.WriteInteger(s, "RecvType", m->RecvType);
    reply.WriteBool(s, "NumberDisplay", m->NumberDisplay);
  }
}

// "COM<1-256>" without leading zeros; 0 otherwise.
int ComNumber(std::string_view name) {
  if (name.size() < 4 || name.size() > 6 || name.substr(0, 3) != "COM" || name[3] == '0') return 0;
  int n = 0;
  for (char c : name.substr(3)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 256 ? n : 0;
}

void ReadLines(TKorvOptionModemList& list, TKorvMemIniFile& ini, const std::vector<std::string>& sections) {
  std::vector<std::string> lineSections;
  for (const std::string& s : sections) {
    if (s.rfind("Modem-COM", 0) == 0) {
      if (!ComNumber(std::string_view(s).substr(6))) Refuse(s, "");
      lineSections.push_back(s);
    }
  }
  Reader modem{ini, "Modem"};
  int mailPort = 0;
  const bool hasMailPort = modem.Int("MailPort", mailPort, 0, 256);
  if (lineSections.empty()) {
    if (hasMailPort) {
      TKorvOptionModem* m = list.FindByLineNumber(mailPort);
      if (mailPort && !m) Refuse("Modem", "MailPort");
      list.SetCurrent(m);
    }
    return;
  }
  // The request's lines are the whole list of COM lines, each read over the
  // stored line of its port (or a new line's defaults).
  std::vector<std::unique_ptr<TKorvOptionModem>> next;
  std::map<int, bool> seen;
  for (const std::string& s : lineSections) {
    const int port = ComNumber(std::string_view(s).substr(6));
    if (seen[port]) Refuse(s, "");
    seen[port] = true;
    auto m = std::make_unique<TKorvOptionModem>(&list);
    if (const TKorvOptionModem* old = list.FindByLineNumber(port)) {
      *m = *old;
      m->Owner = &list;
    } else {
      m->PortType = 2;
      m->DTESpeed = 19200;
      m->ModemType = 1;
      m->VoiceMonitor = false;
      m->ModemChange = true;
      m->RecvType = 1;
    }
    m->PortNumber = port;
    Reader r{ini, s};
    r.Int("LineType", m->LineType, 0, 1);
    r.Int("PortType", m->PortType, 0, 2);
    r.Text("PbxDigit", m->PbxDigit, 32);
    r.Int("DTESpeed", m->DTESpeed, 300, 921600);
    r.Text("Prefix", m->Prefix, 128);
    r.Text("LineNumber", m->LineNumber, 32);
    r.Int("ModemType", m->ModemType, 0, 4);
    r.Int("Volume", m->Volume, 0, 3);
    r.Bool("SpeakerOff", m->SpeakerOff);
    r.Int("Priorty", m->Priorty, 0, 9999);
    r.Bool("VoiceMonitor", m->VoiceMonitor);
    r.Bool("ModemChange", m->ModemChange);
    r.Int("RecvType", m->RecvType, 0, 1);
    r.Bool("NumberDisplay", m->NumberDisplay);
    next.push_back(std::move(m));
  }
  // LAN lines are not carried by requests: they stay as stored.
  std::vector<std::unique_ptr<TKorvOptionModem>> kept;
  for (auto& p : list.Items())
    if (p && p->IsLanTp2()) kept.push_back(std::move(p));
  std::stable_sort(next.begin(), next.end(), [](const auto& a, const auto& b) { return a->Priorty < b->Priorty; });
  list.SetCurrent(nullptr);
  list.Items().clear();
  for (auto& p : next) list.Items().push_back(std::move(p));
  for (auto& p : kept) list.Items().push_back(std::move(p));
  TKorvOptionModem* mail = mailPort ? list.FindByLineNumber(mailPort) : nullptr;
  if (mailPort && !mail) Refuse("Modem", "MailPort");
  list.SetCurrent(mail);
  list.RenumberPriorities();
}

// ---- statistics kinds ----

void WriteStatisKind(TKorvStatis& k, TKorvMemMsgFile& reply, const std::vector<std::string>* files) {
  const std::string s = "Statis-" + k.Kind();
  reply.WriteString(s, "DispName", k.DispName);
  reply.WriteInteger(s, "CycleType", k.CycleType);
  reply.WriteString(s, "FileExtention", k.FileExtention);
  reply.WriteString(s, "HeaderLine", k.HeaderLine);
  reply.WriteString(s, "PrefixName", k.PrefixName);
  reply.WriteString(s, "FolderPath", ExpandFolder(k.FolderPath));
  reply.WriteInteger(s, "NumberType", k.NumberType);
  reply.WriteInteger(s, "Index", k.Index);
  reply.WriteBool(s, "ExtentionKey", k.CanSetExtension());
  reply.WriteBool(s, "NumTypeKey", k.CanQuoteNumbers());
  if (!files) return;
  for (size_t i = 0; i < files->size(); ++i) reply.WriteString(s, "Entry" + std::to_string(i), (*files)[i]);
  reply.WriteInteger(s, "Count", static_cast<int>(files->size()));
}

std::vector<TKorvStatis*> ShownKinds(TKorvStatisList& list) {
  list.SortByIndex();
  std::vector<TKorvStatis*> out;
  for (int i = 0; i < list.Count(); ++i)
    if (TKorvStatis* k = list.Get(i); k && !IsSplitFolderKind(*k)) out.push_back(k);
  return out;
}

void WriteStatis(TKorvStatisList& list, TKorvMemMsgFile& reply) {
  const auto kinds = ShownKinds(list);
  for (TKorvStatis* k : kinds) WriteStatisKind(*k, reply, nullptr);
  if (kinds.empty()) reply.AddLine("KorvWBH-Error\tRecord Not Found");
}

// An absolute folder beneath the installation folder, with no ".." and no
// link on the way (a missing tail is allowed: the services make it).
bool FolderAllowed(const std::string& folder) {
  if (folder.empty() || folder.front() != '/') return false;
  for (const auto& part : std::filesystem::path(folder))
    if (part == "..") return false;
  const std::string install = TKorvRegDat::GetInstallDir();
  auto rel = korv::path::RelativeBeneath(install, folder);
  if (!rel || rel->empty()) return false;
  const int fd = korv::path::OpenBeneath(install, *rel, O_PATH | O_DIRECTORY);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  if (errno != ENOENT) return false;
  // The part that exists must be reached without a link.
  std::filesystem::path p(*rel);
  while (p.has_parent_path() && !p.parent_path().empty()) {
    p = p.parent_path();
    const int pfd = korv::path::OpenBeneath(install, p.string(), O_PATH | O_DIRECTORY);
    if (pfd >= 0) {
      ::close(pfd);
      return true;
    }
    if (errno != ENOENT) return false;
  }
  return true;
}

void ReadStatis(TKorvStatisList& list, TKorvMemIniFile& ini, const std::vector<std::string>& sections) {
  for (const std::string& s : sections) {
    if (s.rfind("Statis-", 0) != 0) continue;
    const std::string name = s.substr(7);
    TKorvStatis* k = nullptr;
    for (int i = 0; i < list.Count(); ++i)
      if (TKorvStatis* c = list.Get(i); c && c->Kind() == name) k = c;
    // A request changes existing kinds only.
    if (!k) Refuse(s, "");
    Reader r{ini, s};
    r.Text("DispName", k->DispName, 64);
    r.Int("CycleType", k->CycleType, 0, 3);
    r.Text("FileExtention", k->FileExtention, 16);
    r.Text("HeaderLine", k->HeaderLine, 1024);
    std::string prefix = k->PrefixName;
    if (r.Text("PrefixName", prefix, 64) && prefix.find_first_of("/\\") != std::string::npos) Refuse(s, "PrefixName");
    k->PrefixName = prefix;
    if (auto v = r.Raw("FolderPath"); v && *v != k->FolderPath && *v != ExpandFolder(k->FolderPath)) {
      if (!IsStorableText(*v, kTextMax) || !FolderAllowed(*v)) Refuse(s, "FolderPath");
      k->FolderPath = *v;
    }
    r.Int("NumberType", k->NumberType, 0, 1);
  }
}

// ---- customisation files and trigger commands ----

void WriteCustom(TKorvOptionCusList& list, TKorvMemMsgFile& reply) {
  for (int i = 0; i < list.Count(); ++i) {
    const TKorvOptionCustomize* c = list.Get(i);
    if (!c || !c->ShowWindows) continue;
    reply.WriteString("CustomFile-" + c->Key, "DispName", c->DispName);
    reply.WriteString("CustomFile-" + c->Key, "CustomFileName", c->CustomFileName);
  }
}

void WriteCommands(TKorvOptionCmdList& list, TKorvMemMsgFile& reply) {
  for (int i = 0; i < list.Count(); ++i) {
    const TKorvOptionCmd* c = list.Get(i);
    if (!c) continue;
    const std::string s = "Command-" + c->Key;
    reply.WriteString(s, "DispName", c->DispName);
    reply.WriteString(s, "Command", c->Command);
    reply.WriteInteger(s, "Index", c->Index);
  }
}

// Only the command line of an existing occasion changes; it is stored, and
// run later by the service as an argument vector, never here.
void ReadCommands(TKorvOptionCmdList& list, TKorvMemIniFile& ini, const std::vector<std::string>& sections) {
  for (const std::string& s : sections) {
    if (s.rfind("Command-", 0) != 0) continue;
    const std::string name = s.substr(8);
    TKorvOptionCmd* c = nullptr;
    for (int i = 0; i < list.Count(); ++i)
      if (TKorvOptionCmd* x = list.Get(i); x && x->Key == name) c = x;
    if (!c) Refuse(s, "");
    Reader{ini, s}.Command("Command", c->Command);
  }
}

// ---- logs ----

void WriteLogs(TKorvOptionLogList& list, TKorvMemMsgFile& reply) {
  reply.WriteInteger("Log", "MailCycleType", list.MailCycleType);
  reply.WriteInteger("Log", "MailCycle", list.MailCycle);
  reply.WriteString("Log", "LogFolder", list.LogFolder);
  for (int i = 0; i < list.Count(); ++i) {
    const TKorvOptionLog* l = list.Get(i);
    if (!l) continue;
    const std::string s = "Log-" + l->Ident;
    reply.WriteString(s, "DispName", l->DispName);
    reply.WriteInteger(s, "RefreshType", l->RefreshType);
    reply.WriteInteger(s, "RefreshCycle", l->RefreshCycle);
    reply.WriteBool(s, "MailToAdmin", l->MailToAdmin);
    reply.WriteString(s, "FileName", l->FileName);
    reply.WriteBool(s, "ShowLogViewer", l->ShowLogViewer != 0);
  }
}

// The renewal settings of existing log kinds; names, files and the viewer
// flag are the installation's.
// No program of the system mails logs to the administrator: the mailing
// cycle and each kind's MailToAdmin are shown as stored, and a request that
// changes one is refused by name rather than answered as set.
[[noreturn]] void RefuseUnused(std::string_view section, std::string_view key) {
  korv::webcore::RefuseValue(std::string(kReadError) + "[" + std::string(section) + "] " + std::string(key) +
                       "はこのシステムでは使用されないため、登録しません");
}

void ReadLogs(TKorvOptionLogList& list, TKorvMemIniFile& ini, const std::vector<std::string>& sections) {
  Reader log{ini, "Log"};
  for (auto [key, field, lo, hi] : {std::tuple{"MailCycleType", &list.MailCycleType, 0, 1},
                                     std::tuple{"MailCycle", &list.MailCycle, 1, 9999}}) {
    int v = *field;
    if (log.Int(key, v, lo, hi) && v != *field) RefuseUnused("Log", key);
  }
  if (auto v = log.Raw("LogFolder"); v && *v != list.LogFolder) {
    if (!IsStorableText(*v, kTextMax) || !FolderAllowed(*v)) Refuse("Log", "LogFolder");
    list.LogFolder = *v;
  }
  for (const std::string& s : sections) {
    if (s.rfind("Log-", 0) != 0) continue;
    const std::string name = s.substr(4);
    TKorvOptionLog* l = nullptr;
    for (int i = 0; i < list.Count(); ++i)
      if (TKorvOptionLog* x = list.Get(i); x && x->Ident == name) l = x;
    if (!l) Refuse(s, "");
    Reader r{ini, s};
    r.Int("RefreshType", l->RefreshType, 0, 4);
    r.Int("RefreshCycle", l->RefreshCycle, 1, 999999);
    bool mail = l->MailToAdmin;
    r.Bool("MailToAdmin", mail);
    if (mail != l->MailToAdmin) RefuseUnused(s, "MailToAdmin");
  }
}

// ---- mail servers and mail confirmation ----

// The web console shows and edits the first server only; the others, the
// accounts, passwords and dial-up settings never go out.
void WriteMail(TKorvMailSrvDat& list, TKorvMemMsgFile& reply) {
  TKorvMailSrvEntry fresh;
  const TKorvMailSrvEntry* e = list.Count() > 0 && list.Get(0) ? list.Get(0) : &fresh;
  reply.WriteString("E-Mail", "SMTPServer", e->SMTPServer);
  reply.WriteInteger("E-Mail", "SMTPPort", e->SMTPPort);
  reply.WriteString("E-Mail", "From", e->From);
  reply.WriteString("E-Mail", "Address", e->Address);
  reply.WriteString("E-Mail", "Return", e->Return);
  reply.WriteString("E-Mail", "POP3Server", e->POP3Server);
  reply.WriteInteger("E-Mail", "POP3Port", e->POP3Port);
  reply.WriteBool("E-Mail", "Use", list.Use);
  reply.WriteString("E-Mail", "KorvMailAddr", list.AdminMailAddress);
}

// Section E-Mail carried: it is the first server, and only the keys it
// names change. The same SMTP server keeps everything else; another one
// keeps the other carried values too, but starts from the defaults for what
// the request cannot carry (protocol, certificate check, authentication,
// accounts, passwords, dial-up: they belonged to the other server); an entry
// left incomplete (a named SMTPServer, From or Address made empty) removes
// the first server.
void ReadMail(TKorvMailSrvDat& list, TKorvMemIniFile& ini, const std::vector<std::string>& sections) {
  if (std::find(sections.begin(), sections.end(), "E-Mail") == sections.end()) return;
  Reader r{ini, "E-Mail"};
  TKorvMailSrvEntry* first = list.Count() > 0 ? list.Get(0) : nullptr;
  std::string server = first ? first->SMTPServer : std::string();
  r.Text("SMTPServer", server, 128);
  const bool other = !first || server != first->SMTPServer;
  auto next = std::make_unique<TKorvMailSrvEntry>();
  if (first && other) {
    next->SMTPPort = first->SMTPPort;
    next->From = first->From;
    next->Address = first->Address;
    next->Return = first->Return;
    next->POP3Server = first->POP3Server;
    next->POP3Port = first->POP3Port;
  }
  TKorvMailSrvEntry& e = other ? *next : *first;
  e.SMTPServer = server;
  r.Int("SMTPPort", e.SMTPPort, 1, 65535);
  r.Text("From", e.From, 128);
  r.Text("Address", e.Address, 128);
  r.Text("Return", e.Return, 128);
  r.Text("POP3Server", e.POP3Server, 128);
  r.Int("POP3Port", e.POP3Port, 1, 65535);
  // Use follows whether a server is left, as the file has always said.
  bool use = list.Use;
  r.Bool("Use", use);
  r.Text("KorvMailAddr", list.AdminMailAddress, 128);
  struct UseFromCount {
    TKorvMailSrvDat& l;
    ~UseFromCount() { l.Use = l.Count() > 0; }
  } useFromCount{list};
  auto& items = list.Items();
  if (!e.IsComplete()) {
    if (first) items.erase(items.begin());
    return;
  }
  if (!other) return;
  if (first) items.erase(items.begin());
  items.insert(items.begin(), std::move(next));
}

void WriteMailConfirm(TKorvMailConfirmList& list, TKorvMemMsgFile& reply) {
  const char* s = "MailConfirm";
  reply.WriteBool(s, "AutoDeleteMConfRec", list.AutoDeleteMConfRec);
  reply.WriteInteger(s, "AutoDeleteMConfRec_Number", list.AutoDeleteNumber);
  reply.WriteInteger(s, "AutoDeleteMConfRec_Interval", list.AutoDeleteInterval);
  reply.WriteInteger(s, "AutoDeleteMConfRec_Type", list.AutoDeleteType);
  reply.WriteInteger(s, "ReplyRequestMsgType", list.ReplyRequestMsgType);
  reply.WriteString(s, "ReplyRequestMsg", list.ReplyRequestMsg);
  reply.WriteString(s, "Web_DomainName", list.WebDomainName);
  reply.WriteInteger(s, "WebRequestMsgType", list.WebRequestMsgType);
  reply.WriteString(s, "WebRequestMsg", list.WebRequestMsg);
  reply.WriteString(s, "Web_SaveMailDir", list.WebSaveMailDir);
  int n = 0;
  for (int i = 0; i < list.Count(); ++i) {
    const TKorvMailConfirmEntry* e = list.Get(i);
    if (!e) continue;
    // The mailbox password stays out of the mail.
    const std::vector<std::string> f = {e->MailAddress, e->Pop3Server, e->Pop3Account, "",
                                        std::to_string(e->Pop3Port), e->DeleteOtherMail ? "1" : "0",
                                        std::to_string(e->Interval), e->ResendErrorMail ? "1" : "0",
                                        std::to_string(e->ResendKind), std::to_string(e->ResendCount),
                                        std::to_string(e->ResendInterval)};
    reply.WriteString(s, "MailAddrEntry_" + std::to_string(n++), KorvCommaText(f));
  }
  reply.WriteInteger(s, "RecvMailAddrEntryCount", n);
}

// ---- pager services and the pager-mail network service ----

// A service name as a registry subkey may carry it.
bool IsPlainName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == '.') return false;
  return IsStorableText(name, 64);
}

void ReadBells(TKorvOptionBellList& list, TKorvMemIniFile& ini, const std::vector<std::string>& sections) {
  for (const std::string& s : sections) {
    if (s.rfind("PokeBell-", 0) != 0) continue;
    const std::string name = s.substr(9);
    if (!IsPlainName(name)) Refuse(s, "");
    TKorvOptionBell* b = nullptr;
    for (int i = 0; i < list.Count(); ++i)
      if (TKorvOptionBell* x = list.Get(i); x && x->Name == name) b = x;
    // A service is set up with its kind in the settings window; a request
    // changes the values of one that exists.
    if (!b) Refuse(s, "");
    Reader r{ini, s};
    int media = b->MediaType;
    if (r.Int("MediaType", media) && media != b->MediaType) Refuse(s, "MediaType");
    if (auto* n = dynamic_cast<TKorvOptionBellNorm*>(b)) {
      r.Text("Suffix", n->Suffix, 32);
      r.Int("WaitTime", n->WaitTime, 0, 999);
      r.Int("MaxMessageLength", n->MaxMessageLength, 0, 9999);
      r.Int("WaitPass", n->WaitPass, 0, 999);
    }
    if (auto* c = dynamic_cast<TKorvOptionBellCenter*>(b)) {
      r.Text("CenterNumber", c->CenterNumber, 32);
      r.Int("WaitNo", c->WaitNo, 0, 999);
      r.Text("PrefixDialNo", c->PrefixDialNo, 32);
      r.Int("PrefixDialWaitTime", c->PrefixDialWaitTime, 0, 999);
    }
    if (auto* i = dynamic_cast<TKorvOptionBellInet*>(b)) r.Text("CenterAddr", i->CenterAddr, 128);
  }
  Reader r{ini, "PokeBell"};
  if (auto v = r.Raw("DefaultUse")) {
    TKorvOptionBell* def = nullptr;
    for (int i = 0; i < list.Count(); ++i)
      if (TKorvOptionBell* x = list.Get(i); x && x->Name == *v) def = x;
    if (!v->empty() && !def) Refuse("PokeBell", "DefaultUse");
    list.SetCurrent(def);
  }
  if (auto v = r.Raw("PokebellDevice")) {
    if (const std::string f = korv::webcore::TextFault(*v, 8); !f.empty()) Refuse("PokeBell", "PokebellDevice", f);
    list.PokebellDevice = !v->empty() && (*v)[0] == 'M' ? 'M' : 'T';
  }
  r.Bool("Separation", list.Separation);
}

std::string RoadValue(const std::string& name, const char* value) {
  TRegistryEx reg;
  if (!reg.OpenKeyReadOnly(std::string(kProductRoot) + "\\Setting\\NIFTY\\ROAD\\" + name)) return "";
  try {
    if (std::string_view(value) == "ID") return std::to_string(reg.ReadInteger(value));
    return reg.ReadString(value);
  } catch (const std::exception&) {
    return std::string_view(value) == "ID" ? "0" : "";
  }
}

void WriteNifty(TKorvNiftyDat& n, TKorvMemMsgFile& reply) {
  reply.WriteBool("NIFTY", "niftyUsed", n.niftyUsed);
  if (!n.niftyUsed) return;
  reply.WriteString("NIFTY", "UserName", n.UserName);
  reply.WriteString("NIFTY", "Password", n.Password.empty() ? "" : kMask);
  reply.WriteString("NIFTY", "AreaCode", n.AreaCode);
  reply.WriteInteger("NIFTY", "MaxAp", n.MaxAp);
  reply.WriteString("NIFTY", "RoadName", n.RoadName);
  reply.WriteString("NIFTY", "ModemCmd", n.ModemCmd);
  reply.WriteBool("NIFTY", "UseSendMail", n.UseSendMail);
  for (int i = 0; i < n.Count(); ++i) {
    const TKorvRoadDat* road = n.Get(i);
    if (!road) continue;
    const std::string s = "NIFTY-ROAD-" + road->Name;
    reply.WriteString(s, "DispName", road->DispName);
    reply.WriteString(s, "CustomFile", road->CustomFile);
    reply.WriteString(s, "NIFTYscript", RoadValue(road->Name, "NIFTYscript"));
    reply.WriteInteger(s, "Index", road->Index);
    reply.WriteString(s, "ID", RoadValue(road->Name, "ID"));
  }
}

void ReadNifty(TKorvNiftyDat& n, TKorvMemIniFile& ini) {
  Reader r{ini, "NIFTY"};
  int used = n.niftyUsed ? 1 : 0;
  r.Int("niftyUsed", used);
  // A request that switches the service off changes nothing.
  if (used == 0) return;
  r.Text("UserName", n.UserName, 64);
  if (auto v = r.Raw("Password"); v && !v->empty() && *v != kMask) {
    if (const std::string f = korv::webcore::TextFault(*v, 64); !f.empty()) Refuse("NIFTY", "Password", f);
    n.Password = TKorvCrypt().Encode(*v);
  }
  r.Text("AreaCode", n.AreaCode, 16);
  r.Int("MaxAp", n.MaxAp, 0, 99);
  r.Text("RoadName", n.RoadName, 64);
  r.Text("ModemCmd", n.ModemCmd, 128);
  r.Bool("UseSendMail", n.UseSendMail);
}

// ---- dial restriction ----
//
// The web console speaks the older layout (a method, a window, all IDs or a
// list of ID ranges); the rule file holds rules. A rule of the shape the
// older layout can say is shown and changed through it; any other rule
// (nodes, net items, a window or count of its own) stays as it is. The
// number of an entry is the rule's limit ID.

struct DlimShape {
  bool expressible = false;
  bool all = false;   // no ID: every notification together
  std::string first;  // "NNNN"
  std::string last;   // "NNNN" or empty
};

bool IsFourDigits(std::string_view s) {
  return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

DlimShape ShapeOf(const KorvDlimRule* r) {
  DlimShape d;
  auto text = [](const char* t) { return std::string(t ? t : ""); };
  if (!text(Korv_DlimRule_GetNid(r)).empty() || !text(Korv_DlimRule_GetNode(r)).empty()) return d;
  if (Korv_DlimRule_GetCondSecond(r) != -1 || Korv_DlimRule_GetCondCount(r) != -1 || Korv_DlimRule_GetMeth(r) != -1)
    return d;
  int32_t ap[KORV_DLIM_AP_COUNT];
  if (Korv_DlimRule_GetAp(r, ap) != 0) return d;
  for (int32_t a : ap)
    if (a != 1) return d;
  const std::string id = text(Korv_DlimRule_GetNotifyID(r));
  if (id.empty()) {
    d.expressible = d.all = true;
    return d;
  }
  const size_t dash = id.find('-');
  d.first = id.substr(0, dash);
  if (dash != std::string::npos) d.last = id.substr(dash + 1);
  d.expressible = IsFourDigits(d.first) && (dash == std::string::npos || IsFourDigits(d.last));
  return d;
}

std::vector<std::pair<KorvDlimRule*, DlimShape>> ExpressibleRules(KorvDlim* set) {
  std::vector<std::pair<KorvDlimRule*, DlimShape>> out;
  for (int i = 0; i < Korv_Dlim_Get_Rule_Count(set); ++i) {
    KorvDlimRule* r = nullptr;
    if (Korv_Dlim_Get_RuleByEntry(set, i, &r) != 0 || !r) continue;
    if (DlimShape d = ShapeOf(r); d.expressible) out.emplace_back(r, d);
  }
  return out;
}

void WriteDialLimit(TKorvDialLimit& dl, TKorvMemMsgFile& reply) {
  KorvDlim* set = dl.Handle();
  const auto rules = set ? ExpressibleRules(set) : decltype(ExpressibleRules(set)){};
  bool all = false, allIds = false;
  std::vector<std::string> entries;
  for (const auto& [r, d] : rules) {
    if (d.all) all = true;
    else if (d.first == "0000" && d.last == "9999") allIds = true;
    else {
      const char* comment = Korv_DlimRule_GetComment(r);
      entries.push_back(KorvCommaText({d.first, d.last, std::to_string(Korv_DlimRule_GetLid(r)), comment ? comment : ""}));
    }
  }
  const int method = all ? 2 : (allIds || !entries.empty()) ? 3 : 1;
  reply.WriteInteger("DialLimit", "Method", method);
  reply.WriteInteger("DialLimit", "Second", set ? Korv_Dlim_GetCondSecond(set) : 2);
  reply.WriteBool("DialLimit", "AllId", allIds);
  reply.WriteInteger("DialLimit", "Count", static_cast<int>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) reply.WriteString("DialLimit", "Entry" + std::to_string(i), entries[i]);
}

struct WantedRule {
  std::string id;  // "", "NNNN", "NNNN-MMMM"
  std::string comment;
  int lid = -1;
};

// Keeps the stored rule (and its history) when it says the same; else a
// changed or new rule, whose history starts empty.
void PutRule(KorvDlim* set, const WantedRule& w, std::vector<KorvDlimRule*>& unused) {
  KorvDlimRule* old = nullptr;
  if (w.lid >= 0) {
    auto it = std::find_if(unused.begin(), unused.end(), [&](KorvDlimRule* r) { return Korv_DlimRule_GetLid(r) == w.lid; });
    if (it != unused.end()) {
      old = *it;
      unused.erase(it);
    }
  }
  if (!old) {
    // Another rule of the same IDs keeps its history too.
    auto it = std::find_if(unused.begin(), unused.end(), [&](KorvDlimRule* r) {
      const char* id = Korv_DlimRule_GetNotifyID(r);
      return w.id == (id ? id : "");
    });
    if (it != unused.end()) {
      old = *it;
      unused.erase(it);
    }
  }
  if (old) {
    const char* id = Korv_DlimRule_GetNotifyID(old);
    if (w.id != (id ? id : "")) {
      Korv_DlimRule_SetNotifyID(old, w.id.c_str());
      Korv_DlimRule_Update(old);
    }
    Korv_DlimRule_SetComment(old, w.comment.c_str());
    return;
  }
  KorvDlimRule* r = Korv_DlimRule_Create();
  if (!r) throw TKorvException(std::string(kReadError) + "DialLimit");
  Korv_DlimRule_SetNotifyID(r, w.id.c_str());
  Korv_DlimRule_SetComment(r, w.comment.c_str());
  if (Korv_Dlim_Add_Rule(set, r) != 0) {
    Korv_DlimRule_Free(r);
    Refuse("DialLimit", "Count");
  }
}

void ReadDialLimit(TKorvDialLimit& dl, TKorvMemIniFile& ini, const std::vector<std::string>& sections) {
  if (std::find(sections.begin(), sections.end(), "DialLimit") == sections.end()) return;
  KorvDlim* set = dl.Handle();
  if (!set) Refuse("DialLimit", "");
  Reader r{ini, "DialLimit"};
  int method = 1, second = Korv_Dlim_GetCondSecond(set), count = 0;
  r.Int("Method", method, 1, 3);
  r.Int("Second", second, 1, 86400);
  bool allId = false;
  r.Bool("AllId", allId);
  r.Int("Count", count, 0, 10000);
  std::vector<WantedRule> wanted;
  if (method == 2) wanted.push_back({"", "", -1});
  if (method == 3 && allId) wanted.push_back({"0000-9999", "", -1});
  if (method == 3 && !allId) {
    for (int n = 0; n < count; ++n) {
      const std::string key = "Entry" + std::to_string(n);
      std::string text;
      r.Text(key, text, 512);
      const std::vector<std::string> f = KorvSplitCommaText(text);
      WantedRule w;
      const std::string first = f.size() > 0 ? f[0] : "", last = f.size() > 1 ? f[1] : "";
      if (!first.empty() && !IsFourDigits(first)) Refuse("DialLimit", key);
      if (!last.empty() && !IsFourDigits(last)) Refuse("DialLimit", key);
      if (f.size() > 2 && !f[2].empty() && (!KorvTryStrToInt(f[2], w.lid) || w.lid < 0 || w.lid > 9999))
        Refuse("DialLimit", key);
      if (f.size() > 3) w.comment = f[3];
      if (const std::string f = korv::webcore::TextFault(w.comment, 256); !f.empty()) Refuse("DialLimit", key, f);
      if (first.empty() && last.empty()) continue;  // an empty entry limits nothing
      w.id = first.empty() ? last : last.empty() ? first : first + "-" + last;
      wanted.push_back(w);
    }
  }
  if (Korv_Dlim_SetCondSecond(set, second) != 0) Refuse("DialLimit", "Second");
  std::vector<KorvDlimRule*> unused;
  for (const auto& [rule, shape] : ExpressibleRules(set)) unused.push_back(rule);
  for (const WantedRule& w : wanted) PutRule(set, w, unused);
  for (KorvDlimRule* gone : unused) Korv_Dlim_Delete_Rule(set, Korv_DlimRule_GetLid(gone));
}

}  // namespace

bool IsSplitFolderKind(const TKorvStatis& kind) {
  TRegistryEx reg;
  if (!reg.OpenKeyReadOnly(kind.KeyPath)) return false;
  try {
    return reg.ValueExists("SplitFolder") && reg.ReadInteger("SplitFolder") != 0;
  } catch (const std::exception&) {
    return false;
  }
}

std::string ExpandFolder(const std::string& folder) {
  static constexpr std::string_view var = "~KorvInstPath~";
  const std::string install = TKorvRegDat::GetInstallDir();
  std::string out;
  size_t pos = 0;
  for (size_t at; (at = folder.find(var, pos)) != std::string::npos; pos = at + var.size())
    out += folder.substr(pos, at - pos) + install;
  out += folder.substr(pos);
  // The installation folder is joined with "/", as every path of ours.
  std::replace(out.begin() + std::min(out.size(), install.size()), out.end(), '\\', '/');
  return out;
}

std::vector<std::string> ListRecordFiles(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> out;
  const std::string install = TKorvRegDat::GetInstallDir();
  auto rel = korv::path::RelativeBeneath(install, folder);
  if (!rel) return out;
  const int fd = korv::path::OpenBeneath(install, *rel, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return out;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return out;
  }
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (name.size() >= prefix.size() && korv::text::EqualNoCase(name.substr(0, prefix.size()), prefix))
      out.push_back(name);
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

void WriteOptionToReply(TKorvOption& option, TKorvMemMsgFile& reply) {
  WriteGeneral(option, reply);
  WriteLines(*option.ModemList, reply);
  option.BellList->WriteToIni(reply);
  WriteMail(*option.MailSrvDat, reply);
  WriteLogs(*option.LogList, reply);
  WriteCustom(*option.CusList, reply);
  WriteCommands(*option.CmdList, reply);
  WriteNifty(*option.NiftyDat, reply);
  WriteDialLimit(*option.DialLimit, reply);
  WriteStatis(*option.StatisList, reply);
  WriteMailConfirm(*option.MailConfirm, reply);
}

void ReadOptionFromRequest(TKorvOption& option, TKorvMemIniFile& request) {
  std::vector<std::string> sections;
  request.ReadSections(sections);
  ReadGeneral(option, request);
  ReadLines(*option.ModemList, request, sections);
  ReadBells(*option.BellList, request, sections);
  ReadMail(*option.MailSrvDat, request, sections);
  ReadLogs(*option.LogList, request, sections);
  ReadCommands(*option.CmdList, request, sections);
  ReadNifty(*option.NiftyDat, request);
  ReadDialLimit(*option.DialLimit, request, sections);
  ReadStatis(*option.StatisList, request, sections);
}

void WriteStatisFilesToReply(TKorvMemMsgFile& reply) {
  TKorvStatisList list;
  list.Load();
  bool any = false;
  for (TKorvStatis* k : ShownKinds(list)) {
    if (k->CycleType == 0) continue;
    const auto files = ListRecordFiles(ExpandFolder(k->FolderPath), k->PrefixName);
    if (files.empty()) continue;
    WriteStatisKind(*k, reply, &files);
    any = true;
  }
  if (!any) reply.AddLine("KorvWBH-Error\tRecord Not Found");
}

}  // namespace wcenv
