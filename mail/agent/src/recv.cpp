// Received messages (TempPOP3, TempAgent) and web-console requests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "korv/filemode.h"
#include "agent/agent.h"
#include "attachlib.h"
#include "cmdexlib.h"
#include "korv/codec.h"
#include "korv/folderwatch.h"
#include "korv/path.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "korvmail/boxes.h"
#include "korvmail/mime.h"
#include "korvmail/msgfile.h"
#include "korvmail/tempfile.h"
#include "maillib.h"

namespace korv::agent {

namespace fs = std::filesystem;

namespace {

bool StartsNoCase(const std::string& s, std::string_view p) {
  if (s.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(p[i]))) return false;
  return true;
}

std::vector<std::string> FileLines(const std::string& path, bool* ok) {
  std::vector<std::string> v;
  auto all = mail::ReadWholeFile(path);
  *ok = all.has_value();
  if (!all) return v;
  return mail::SplitLines(*all);
}

const char* const kWebRequest = "_%Korvane_WEBCONSOLE_Message";
const char* const kWebReply = "Re: _%Korvane_WEBCONSOLE_Message";
const char* const kWebCommand = "_%Korvane_WEBCONSOLE_ExeCommandMessage";
// The mail attachment library's delete request after a deposit: a request
// ("Protocol") under a subject of its own.
const char* const kFileGetRequest = "_%Korvane_FGCREQUEST_Message";

}  // namespace

bool IsWebConsoleSubject(const std::string& s) {
  return s == kWebRequest || s == kWebReply || s == kWebCommand || s == kFileGetRequest;
}

int RelayDecision(const Headers& h, int origin, int* senderKind) {
  *senderKind = 0;
  if (NetworkDat().empty()) return -1;
  const bool useMail = IniInt("MailServer", "Use", 0) == 1;
  if (OwnKind() != 2) return 0;
  const std::string dest = origin == 1 ? h.to : h.underTo;
  if (dest.empty()) return 0;
  const int d = AddressKind(dest);
  if (h.from.empty()) return 0;
  const int s = AddressKind(h.from);
  *senderKind = s;
  int r = d;
  if (s == d) r = -2;
  if ((s == 2 || s == 3) && d == 1 && !useMail) r = -4;
  if (r == 2 || r == 3) {
    const size_t m = dest.find(r == 2 ? '#' : '*');
    if (m == std::string::npos) return -4;
    const std::string rest = dest.substr(m + 1);
    if (rest.find('+') != std::string::npos) return r;
    std::string own = IniText("Own", r == 2 ? "Addr" : "Number");
    if (own.empty()) return -1;
    own = own.substr(0, own.find(':'));
    if (rest.compare(0, own.size(), own) == 0) return 0;
  }
  return r;
}

bool EditRedirectSendMailFile(const std::string& path, const std::string& dest, int medium, int senderKind) {
  const std::string pw = medium == 0 ? std::string() : AgentPassword();
  // The mail keeps one form: CP932 while CP932 holds it (a mail that was
  // CP932), else UTF-8 after the mark; an address CP932 lacks is never marked.
  std::string reply;
  if (medium == 0) {
    reply = IniUtf8("MailServer", "Address");
  } else if (medium == 1) {
    std::string own = IniUtf8("Own", "Addr");
    const std::string port = IniUtf8("Common", "PortNo");
    if (own.find(':') == std::string::npos && IniInt("Common", "PortService", 0) == 0 && !port.empty())
      own += ":" + port;
    reply = HostName() + "#" + own;
  } else {
    reply = HostName() + "*" + IniUtf8("Own", "Number");
  }
  if (reply.empty() || reply.back() == '#' || reply.back() == '*') return false;
  const std::string bak = mail::ReplaceExtension(path, ".bak");
  if (::rename(path.c_str(), bak.c_str()) != 0) return false;
  const auto held = mail::ReadWholeFile(bak);
  bool ok = held.has_value();
  const int fd = ok ? korv::files::Create(path.c_str(), korv::files::Kind::File, O_WRONLY) : -1;
  if (fd < 0) {
    ::rename(bak.c_str(), path.c_str());
    return false;
  }
  const bool utf8 = codec::KeepsUtf8(*held);
  // A CP932 mail whose new values CP932 holds keeps its bytes line for line;
  // any other is edited as its text (the destination as its header holds
  // it, the password as the agent wire holds it).
  std::string cpReply;
  const bool asItStands = !utf8 && codec::ExactToCp932(reply, cpReply);
  const std::vector<std::string> lines =
      asItStands ? mail::SplitLines(*held) : mail::SplitLines(codec::ReadText(*held, codec::Origin::HandedIn, bak));
  const std::string to = asItStands ? dest : codec::PieceToUtf8(dest, utf8);
  const std::string password = asItStands ? pw : codec::PieceToUtf8(pw, false);
  const std::string& from = asItStands ? cpReply : reply;
  std::string text;
  bool body = false;
  for (const auto& l : lines) {
    if (!body && StartsNoCase(l, "_$To: ")) continue;
    if (!body && StartsNoCase(l, "To: ") && senderKind == 1) {
      text += "To: " + to + "\r\n";
      continue;
    }
    if (!body && StartsNoCase(l, "From: ")) {
      // a mail's sender name "host#address" is quoted for mail readers; agents read it as written
      text += medium == 0 ? "From: " + mail::DisplayName(l.substr(6)) : l;
      text += " <" + from + ">\r\n";
      continue;
    }
    text += l + "\r\n";
    if (!body && l.empty()) {
      body = true;
      // Agent routes carry the agent password; mail never does.
      if (!password.empty()) text += password + "\r\n";
    }
  }
  const std::string out = asItStands ? text : codec::StoredText(text, utf8);
  ok = ::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(path.c_str());
    ::rename(bak.c_str(), path.c_str());
    return false;
  }
  ::unlink(bak.c_str());
  return true;
}

namespace {

std::string SaveFileName(const RecvSettings& s) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char b[16];
  std::strftime(b, sizeof b, s.period == 0 ? "%Y%m%d" : s.period == 1 ? "%Y%m" : "%Y", &tm);
  return (fs::path(s.saveFolder) / (std::string(b) + "." + s.ext)).string();
}

bool AppendSaveFile(const std::string& path, const RecvSettings& s, const char* who) {
  const std::string target = SaveFileName(s);
  std::ofstream out;
  for (int i = 0; i < 10; ++i) {
    (void)korv::files::EnsureFile(target, korv::files::Kind::File);  // by the rule, not the umask
    out.open(target, std::ios::binary | std::ios::app);
    if (out) break;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  if (!out) {
    Dbg("%sFile Open Error : Code[%d],File[%s]", who, errno, target.c_str());
    return false;
  }
  bool ok = false;
  auto lines = FileLines(path, &ok);
  if (!ok) return false;
  size_t start = 0;
  if (s.noHeader == 1) {
    auto it = std::find(lines.begin(), lines.end(), std::string());
    if (it == lines.end()) Dbg("%sHeader-Info. None : %s", who, path.c_str());
    else start = static_cast<size_t>(it - lines.begin()) + 1;
  }
  for (size_t i = start; i < lines.size(); ++i) out << lines[i] << "\r\n";
  return static_cast<bool>(out.flush());
}

}  // namespace

bool RecvMailExistCheckAndExec(int origin, const std::string& watched, const std::string& inbox,
                               const std::string& outbox, const std::string& trash, const RecvSettings& s) {
  const char* who = origin == 0 ? "[POP3] " : "[AGENT] ";
  for (const auto& path : TxtFiles(watched, false)) {
    if (TerminateRequested()) break;
    const std::string name = fs::path(path).filename().string();
    // A mail must carry the command password before anything reads it.
    int verdict = -1;
    if (origin == 0) verdict = CmdexCheckCmdPassword(path.c_str(), 1);
    auto h = ReadHeaders(path);
    if (!h) {
      if (MessageGone(path, "Received")) continue;
      Dbg("%sMail File Read Error : Code[%d] File[%s]", who, errno, path.c_str());
      return false;
    }
    if (IsWebConsoleSubject(h->subject)) {
      if (origin == 0 && verdict != 1) {
        // Web-console mails act only with the command password.
        Dbg("%sWeb Console Message Refused (%s). File[%s]", who,
            verdict == -1 ? "no command password set" : "wrong or missing password", path.c_str());
        if (!MoveInto(path, trash, true)) ::unlink(path.c_str());
        continue;
      }
      if (h->subject == kWebRequest || h->subject == kFileGetRequest) RequestDispatch(path, trash);
      else if (h->subject == kWebReply) ReplyHandOver(path);
      else if (!WebCommandRun(path, origin)) return false;
      continue;
    }
    Pub("804-I : %s 発信のメッセージ(メッセージID:%s)を受信しました。", U8(h->from).c_str(), U8(h->messageId).c_str());
    int sender = 0;
    const int r = RelayDecision(*h, origin, &sender);
    if (r == -1) {
      MoveInto(path, trash, true);
      Pub("817-E : メッセージファイルアクセスでエラーが発生しました。メッセージファイルを%sへ移動させました。(メッセージID:%s)",
          "ごみ箱", U8(h->messageId).c_str());
      AppendNote((fs::path(trash) / name).string(), "受信メッセージへのアクセスでエラーが発生しました。\r\n");
      return false;
    }
    if (r == -2 || r == -4) {
      AppendNote(path, "転送指定に誤りがありました。\r\n");
      MoveInto(path, trash, true);
      Pub("818-E : %s からの%sメッセージ(メッセージID:%s)の転送指定にエラーがありました。メッセージファイルを%sへ移動させました。",
          U8(h->from).c_str(), "受信", U8(h->messageId).c_str(), "ごみ箱");
      continue;
    }
    if (r >= 1) {
      const std::string dest = origin == 1 ? h->to : h->underTo;
      if (!EditRedirectSendMailFile(path, dest, r - 1, sender)) {
        AppendNote(path, "受信メッセージへのアクセスでエラーが発生しました。\r\n");
        MoveInto(path, trash, true);
        Pub("817-E : メッセージファイルアクセスでエラーが発生しました。メッセージファイルを%sへ移動させました。(メッセージID:%s)",
            "ごみ箱", U8(h->messageId).c_str());
        return false;
      }
      const std::string tmp = (fs::path(outbox) / fs::path(name).replace_extension(".tmp")).string();
      if (::rename(path.c_str(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), mail::ReplaceExtension(tmp, ".txt").c_str()) != 0) {
        Pub("819-E : メッセージファイルアクセスでエラーが発生しました。メッセージファイルを削除しました。(メッセージID:%s)",
            U8(h->messageId).c_str());
        if (fs::exists(path)) ChangeFileName(path);
        return false;
      }
      Pub("824-I : %s から %sへの%sメッセージを%sへ移動しました。(メッセージID:%s)", U8(h->from).c_str(),
          U8(dest).c_str(), "転送", "送信箱", U8(h->messageId).c_str());
      continue;
    }
    // For this agent.
    if (origin == 1) Save_Attachment(path.c_str());
    if (NetworkDat().empty()) return false;
    const int yomi = IniInt("Own", "DataRead", 0) == 1 ? 1 : 0;
    const int comEx = IniInt("Own", "AllowDataCommand", 0) == 1 ? 1 : 0;
    const int del = origin == 0 ? ExFileCommandChecked(path.c_str(), yomi, comEx, 1, 0, verdict)
                                : ExFileCommand(path.c_str(), yomi, comEx, 0, 0);
    const std::string from = U8(h->from), id = U8(h->messageId);
    auto failed = [&] {
      Pub("819-E : メッセージファイルアクセスでエラーが発生しました。メッセージファイルを削除しました。(メッセージID:%s)", id.c_str());
      Dbg("%sFile Access Error : Code[%d] File[%s]", who, errno, path.c_str());
      if (fs::exists(path)) ChangeFileName(path);
      return false;
    };
    if (del != 0 || name.compare(0, 2, "ID") == 0) {
      if (::unlink(path.c_str()) != 0) return failed();
      continue;
    }
    // Modes outside 1-4 act as 1 (the message would be found again by every scan).
    const int mode = s.mode >= 1 && s.mode <= 4 ? s.mode : 1;
    if (mode == 3 || mode == 4) {
      if (AppendSaveFile(path, s, who))
        Pub("805-I : %s からの%sメッセージを%sへ移動しました。(メッセージID:%s)", from.c_str(), "受信", "保存ファイル", id.c_str());
    }
    if (mode == 2 || mode == 3) {
      if (::unlink(path.c_str()) != 0) {
        if (mode == 3) {
          Dbg("%sFile Delete Error : Code[%d] File[%s]", who, errno, path.c_str());
          ChangeFileName(path);
          continue;
        }
        return failed();
      }
      if (mode == 2) Pub("805-I : %s からの%sメッセージを削除しました。(メッセージID:%s)", from.c_str(), "受信", id.c_str());
      continue;
    }
    if (!MoveInto(path, inbox, true)) return failed();
    Pub("805-I : %s からの%sメッセージを%sへ移動しました。(メッセージID:%s)", from.c_str(), "受信", "受信箱", id.c_str());
  }
  return true;
}

bool RecvWatcher(int origin) {
  const char* box = origin == 0 ? "TempPOP3" : "TempAgent";
  RecvSettings s;
  auto reg = [&](const char* name, int def) { return static_cast<int>(RegInt("Mail\\Setting", name, def).value_or(def)); };
  s.mode = reg(origin == 0 ? "SaveRecvMail" : "CopyInBox", 1);
  s.period = reg(origin == 0 ? "SaveMailInterval" : "CopyInterval", 0);
  s.noHeader = reg(origin == 0 ? "NoSaveMAilHeader" : "NoSaveHeader", 0);
  s.ext = RegText("Mail\\Setting", origin == 0 ? "SaveMailExtention" : "MsgFileExtention").value_or("log");
  if (s.ext.empty() || s.ext.size() > 9) s.ext = "log";
  auto watched = mail::BoxFolder(box), inbox = mail::BoxFolder("InBox"), outbox = mail::BoxFolder("OutBox"),
       trash = mail::BoxFolder("TrashBox");
  auto waitSec = RegInt("mail\\Config", "WaitingForBox"), cycle = RegInt("mail\\Config", "FindCycleNumber");
  if (!watched || !inbox || !outbox || !trash || !waitSec || !cycle) return false;
  s.saveFolder = RegText("Mail\\Setting", "MsgFilePath").value_or(*inbox);
  if (s.saveFolder.empty()) s.saveFolder = *inbox;
  s.saveFolder = path::MapWindowsPath(s.saveFolder);
  Dbg("%s Watch[%s] InBox[%s] OutBox[%s] TrashBox[%s]", box, watched->c_str(), inbox->c_str(), outbox->c_str(), trash->c_str());
  auto scan = [&] { return RecvMailExistCheckAndExec(origin, *watched, *inbox, *outbox, *trash, s); };
  if (!scan()) return false;
  FolderWaiter waiter(*watched);
  uint32_t idle = 0;
  bool ok = true;
  for (;;) {
    const Wake w = waiter.Wait(*waitSec);
    if (w == Wake::Stop) break;
    if (w == Wake::Gone) {
      Dbg("%sDir Monitor Wait Error. Folder[%s]", box, watched->c_str());
      ok = false;
      break;
    }
    if (w == Wake::Change) {
      idle = 0;
      if (scan() && !scan()) {
        ok = false;
        break;
      }
      continue;
    }
    if (++idle >= *cycle) {
      idle = 0;
      if (!scan()) {
        ok = false;
        break;
      }
    }
  }
  Dbg("%sDir Monitor Ended!", box);
  return ok;
}

// ---- web console ----

std::optional<std::string> RequestProgram(const std::string& code) {
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> t;
    const std::pair<const char*, std::vector<const char*>> rows[] = {
        {"wcuser", {"UList", "UCList", "USList", "UEntry", "UDelete"}},
        {"wcnet", {"NList", "NCList", "NSList", "NEntry", "NDel", "NCopy", "NCMList", "NSMList"}},
        {"wcnetgroup", {"GList", "GCList", "GSList", "GEntry"}},
        {"wclog", {"LogView"}},
        {"wcagentmsg", {"MsgViewL", "MsgGet", "MsgDel"}},
        {"wcenv", {"SCList", "SSList", "SysEnv", "SysEnvSet", "SysEnvSta"}},
        {"wcsysinfo", {"VRInf"}},
        {"wcnetmon", {"NMList", "NMSet", "NMHost", "NMCList", "NMSList", "NMHList", "NMReloadHost", "NMDelete", "NMCopy",
                      "NMPropertySet"}},
        {"wcmailmon", {"MMList", "MMCList", "MMSList", "MMSet"}},
        {"wccallme", {"CalMeList", "CalMeSet"}},
        {"wcspeech", {"TalkList", "SpeechSet"}},
        {"wcagent", {"AgentList", "AgentSet", "ExCmdList", "ExCmdSet"}},
        {"wcrelaymon", {"RMList", "RMSet"}},
        {"wcfileio", {"GetFile", "PutFile"}},
        {"wcwebcheck", {"ConnectCheck"}},
        {"wcnotifystat", {"NstkGet"}},
        {"wcmachine", {"SYInfo"}},
        {"wclogfile", {"GetDatf"}},
        {"wcvolume", {"VolList", "FileList"}},
        {"wcfilein", {"ReadFile"}},
        {"protocolcmd", {"Protocol"}},
        {"wcnotifyinfo", {"GetNstkInfo"}},
    };
    for (const auto& [prog, codes] : rows)
      for (const char* c : codes) t[c] = prog;
    return t;
  }();
  auto it = table.find(code);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

namespace {

struct WebHeaders {
  std::string code, event, receive;
  bool complete = false;  // an empty line ended the header
  bool tooLong = false;
  std::vector<std::string> body;
};

WebHeaders ReadWebHeaders(const std::string& path) {
  WebHeaders w;
  bool ok = false;
  auto lines = FileLines(path, &ok);
  size_t i = 0;
  for (; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.empty()) {
      w.complete = true;
      ++i;
      break;
    }
    auto take = [&](const char* name, std::string& out, size_t limit) {
      const size_t n = std::strlen(name);
      if (l.compare(0, n, name) != 0) return false;
      out = l.substr(n);
      if (out.size() > limit) w.tooLong = true;
      return true;
    };
    if (take("_%Korvane_WEBCONSOLE_REQUEST: ", w.code, 16) && w.tooLong) {
      Dbg("Request Error : %s", U8(w.code).c_str());
      w.code.clear();
      return w;
    }
    take("_%Korvane_WEBCONSOLE_EVENT: ", w.event, 260);
    take("_%Korvane_WEBCONSOLE_RECEIVE: ", w.receive, 260);
  }
  if (!w.complete) Dbg("File Format Error : Find EOF");
  for (; i < lines.size(); ++i) w.body.push_back(lines[i]);
  return w;
}

void ToTrash(const std::string& path, const std::string& trash) {
  if (!MoveInto(path, trash, true)) {
    Dbg("MoveFile Error! : Code[%d] [%s] -> [%s]", errno, path.c_str(), trash.c_str());
    ::unlink(path.c_str());
  }
}

}  // namespace

void RequestDispatch(const std::string& path, const std::string& trash) {
  WebHeaders w = ReadWebHeaders(path);
  if (w.complete && w.code.empty() && !w.tooLong) Dbg("Request Error : Request Code None");
  auto prog = w.code.empty() ? std::nullopt : RequestProgram(w.code);
  if (!w.code.empty() && !prog) Dbg("Request Error : Invalid Code [%s]", U8(w.code).c_str());
  if (!prog || !w.complete) return ToTrash(path, trash);
  auto inst = mail::InstallFolder();
  if (!inst) {
    Dbg("Get Install Path Error");
    return;
  }
  std::string moved;
  if (!MoveInto(path, *inst + "/temp", true, &moved)) return ToTrash(path, trash);
  // Exactly [program, request file]; no shell, no further word.
  const std::vector<std::string> argv{*inst + "/program/" + *prog, moved};
  Dbg("Create Process : CmdLine[\"%s\" \"%s\"]", argv[0].c_str(), argv[1].c_str());
  SpawnOptions o;
  o.stdoutSpec = StdioSpec::Null();
  o.stderrSpec = StdioSpec::Null();
  SpawnError e;
  auto p = Process::Spawn(argv, o, &e);
  if (!p) {
    Dbg("Create Process Error! : Code[%d]", e.code);
    return;
  }
  p->Detach();
}

void ReplyHandOver(const std::string& path) {
  WebHeaders w = ReadWebHeaders(path);
  auto done = [&] {
    if (::unlink(path.c_str()) != 0) Dbg("File Delete Error : Code[%d], File[%s]", errno, path.c_str());
  };
  if (w.tooLong || !w.complete) return done();
  if (w.event.empty()) {
    Dbg("Request Error : Event Code None");
    return done();
  }
  if (w.receive.empty()) {
    Dbg("Request Error : Recieve File None");
    return done();
  }
  // A bare file name in temp, and only a web console's own event.
  bool plain = w.receive.front() != '.';
  for (char c : w.receive) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-');
  bool ownEvent = w.event.rfind("KorvaneWebConsole_", 0) == 0 && w.event.size() > 18;
  for (char c : w.event) ownEvent = ownEvent && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.');
  if (!plain || !ownEvent) {
    Dbg("Request Error : Refused Reply Target. Event[%s] File[%s]", U8(w.event).c_str(), U8(w.receive).c_str());
    return done();
  }
  auto inst = mail::InstallFolder();
  if (!inst) return done();
  const std::string target = *inst + "/temp/" + w.receive;
  const int fd = korv::files::Create(target.c_str(), korv::files::Kind::File, O_WRONLY);
  if (fd < 0) {
    Dbg("File Open Error : Code[%d], File[%s]", errno, target.c_str());
    return done();
  }
  std::string text;
  for (const auto& l : w.body) text += l + "\r\n";
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!ok) {
    Dbg("File Put Error : Code[%d], File[%s]", errno, target.c_str());
    ::unlink(target.c_str());
    return done();
  }
  auto ev = NamedEvent::Open(w.event);
  if (!ev || !ev->Set()) {
    Dbg("Event Open Error : Event[%s]", w.event.c_str());
    ::unlink(target.c_str());
  }
  done();
}

bool WebCommandRun(const std::string& path, int origin) {
  if (NetworkDat().empty()) {
    Dbg("Get File Path Error(Network.dat)");
    return false;
  }
  const int allow = IniInt("Own", "AllowDataCommand", 0) == 1 ? 1 : 0;
  if (origin == 0) ExFileCommandChecked(path.c_str(), 0, allow, 1, 1, 1);
  else ExFileCommand(path.c_str(), 0, allow, 0, 1);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    auto h = ReadHeaders(path);
    Pub("819-E : メッセージファイルアクセスでエラーが発生しました。メッセージファイルを削除しました。(メッセージID:%s)",
        h ? U8(h->messageId).c_str() : "");
    ChangeFileName(path);
    return false;
  }
  return true;
}

}  // namespace korv::agent
