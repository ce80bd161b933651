// The relay road: the request as a request mail in the OutBox.
//
// Values that come from outside are encoded so that no value can add a line,
// an option or a marker to the mail (the receiving side decodes them):
//  - option values (bare and quoted forms), the password and the -uz text:
//    "\" -> "\\", '"' -> "\"", LF -> "\n", CR -> "\r", any other byte below
//    0x20 and 0x7F -> "\xHH" (two upper-case hex digits);
//  - text attachment lines: a line that begins with "\" or "_$" gets one "\"
//    in front (the receiver drops one leading "\" of every content line);
//  - block names take a file's extension only when it is "." and 1-16
//    letters, digits, "_" or "-"; otherwise the name has no extension.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "korv/filemode.h"
#include "base64lib.h"
#include "cstrlib.h"
#include "envdata/network.h"
#include "iplib.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/storeguard.h"
#include "mailnamelib.h"
#include "regreadlib.h"
#include "request_command.h"
#include "strcipher.h"

namespace dialcmd {

std::string EncodeMailValue(std::string_view v) {
  std::string out;
  for (unsigned char c : v) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

namespace {

// Adds text (UTF-8) to the mail, every LF as CR LF. The mail is written
// whole once made: CP932 while CP932 holds it exactly, else UTF-8, as the
// receiving side reads a mail without a charset.
bool Put(std::string& mail, std::string_view utf8) {
  mail.reserve(mail.size() + utf8.size() + 8);
  for (char c : utf8) {
    if (c == '\n') mail += '\r';
    mail += c;
  }
  return true;
}

bool HasControl(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

std::string SafeExtension(const std::string& path) {
  std::string ext = Extension(path);
  if (ext.size() < 2 || ext.size() > 17) return {};
  for (size_t i = 1; i < ext.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(ext[i]);
    if (!std::isalnum(c) && c != '_' && c != '-') return {};
  }
  return ext;
}

std::string NetworkDatPath(const std::string& inst) {
  return korv::path::Join(
      korv::path::Join(korv::path::Join(korv::path::Join(inst, "service"), "lib"), "Network"),
      "network.dat");
}

}  // namespace

bool RequestCommand::WriteAttachmentBlock(const std::string& path, std::string& out, std::string& blockName,
                                          bool textWay) {
  char name[64];
  std::snprintf(name, sizeof name, textWay ? "CMEXF%d%s" : "CMEXBF%d%s", attachmentCounter,
                SafeExtension(path).c_str());
  blockName = name;
  ++attachmentCounter;
  std::string bytes;
  {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) {
      SysLog("File Open Error -- File[%s],Code[%d]", path.c_str(), errno);
      return false;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> hold(in, std::fclose);
    char buf[8192];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) bytes.append(buf, n);
    if (std::ferror(in)) {
      SysLog("File Open Error -- File[%s],Code[%d]", path.c_str(), errno);
      return false;
    }
  }
  // The file's text (UTF-8 or CP932, as an operator writes it) goes whole.
  const std::string text = korv::codec::TextFileToUtf8(bytes);
  if (!Put(out, std::string("_$dialcmd_attachfile[") + name + "]\n")) {
    SysLog("File Output Error -- Code[%d]\n", errno);
    return false;
  }
  bool lineStart = true;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    std::string chunk;
    if (end != std::string::npos && end - at < 4094) {
      chunk = text.substr(at, end - at);
      if (!chunk.empty() && chunk.back() == '\r') chunk.pop_back();  // text mode: CR LF is a line end
      at = end + 1;
    } else {
      // A long line goes in pieces, never cutting a character in two.
      const size_t piece = std::max<size_t>(1, korv::codec::CutUtf8(std::string_view(text).substr(at), 4094));
      chunk = text.substr(at, piece);
      at += piece;
      if (at < text.size() && text[at] == '\n' && !chunk.empty() && chunk.back() == '\r') chunk.pop_back();
      if (at < text.size() && text[at] == '\n') ++at;
    }
    chunk += '\n';
    for (size_t p = 0; (p = chunk.find('~', p)) != std::string::npos; ++p) {
      if (chunk.compare(p, 5, "~id1~") == 0 || chunk.compare(p, 5, "~id2~") == 0) {
        chunk[p] = '^';
        chunk[p + 4] = '^';
      }
    }
    std::string line;
    if (textWay && lineStart && (chunk[0] == '\\' || chunk.compare(0, 2, "_$") == 0)) line = "\\";
    line += chunk;
    lineStart = true;
    Put(out, line);
  }
  if (!Put(out, "_$dialcmd_attachfile_EOD\n")) {
    SysLog("File Output Error -- Code[%d]", errno);
    return false;
  }
  return true;
}

bool RequestCommand::AttachTextFiles(const std::string& list, std::string& out, std::string& refs) {
  refs.clear();
  for (const std::string& file : SplitPlus(list)) {
    std::string name;
    if (!WriteAttachmentBlock(file, out, name, true)) return false;
    if (!refs.empty()) refs += '+';
    refs += "%" + name + "%";
  }
  return refs.size() <= 523;
}

bool RequestCommand::AttachBinaryFiles(const std::string& list, std::string& out, std::string& refs) {
  std::string inst = InstallPath();
  if (inst.empty()) {
    SysLog("Get Install Path Error.[%d]", errno);
    return false;
  }
  refs.clear();
  for (const std::string& file : SplitPlus(list)) {
    std::string tmp = korv::path::Join(ResolveFolder(inst, "Temp"),
                                       "TDW" + std::to_string(getpid()) + SafeExtension(file));
    if (!FileEncodeBase64(file.c_str(), tmp.c_str())) {
      SysLog("Base64 Encode Error.[%s->%s][%d]", file.c_str(), tmp.c_str(), errno);
      ::unlink(tmp.c_str());
      return false;
    }
    std::string name;
    bool ok = WriteAttachmentBlock(tmp, out, name, false);
    ::unlink(tmp.c_str());
    if (!ok) return false;
    if (!refs.empty()) refs += '+';
    refs += "%" + name + "%";
  }
  return refs.size() <= 523;
}

bool RequestCommand::WriteRequestBlock(const RequestOptions& o, const std::string& leading, std::string& out) {
  if (!leading.empty() && !Put(out, leading)) return false;
  std::vector<std::string> lines;
  auto bare = [&](const char* name, const std::string& v) { lines.push_back(std::string(name) + " " + EncodeMailValue(v)); };
  auto quoted = [&](const char* name, const std::string& v) {
    lines.push_back(std::string(name) + " \"" + EncodeMailValue(v) + "\"");
  };
  auto none = [&](const char* name) { lines.push_back(name); };
  auto ref = [&](const char* name, const std::string& files, bool text) {
    std::string refs;
    if (!(text ? AttachTextFiles(files, out, refs) : AttachBinaryFiles(files, out, refs))) return false;
    lines.push_back(std::string(name) + " " + refs);
    return true;
  };
  auto has = [&](Opt x) { return o.Has(x); };
  if (has(O_nolimitation)) none("+nolimitation");
  if (has(O_b)) bare("-b", o.Val(O_b));
  if (has(O_bc)) bare("-bc", o.Val(O_bc));
  if (has(O_p)) bare("-p", o.Val(O_p));
  if (has(O_pi)) bare("-pi", o.Val(O_pi));
  if (has(O_pil)) bare("-pil", o.Val(O_pil));
  if (has(O_c)) bare("-c", o.Val(O_c));
  if (has(O_e)) bare("-e", o.Val(O_e));
  if (has(O_f)) bare("-f", o.Val(O_f));
  if (has(O_ih)) bare("-ih", o.Val(O_ih));
  if (has(O_ip)) bare("-ip", o.Val(O_ip));
  for (auto [opt, name] : {std::pair{O_pn, "-pn"}, {O_pn1, "-pn1"}, {O_pn2, "-pn2"}, {O_pn3, "-pn3"}, {O_pn4, "-pn4"}})
    if (has(opt)) { bare(name, o.Val(O_pn)); break; }
  if (has(O_bn)) bare("-bn", o.Val(O_pn));
  for (auto [opt, name] : {std::pair{O_en, "-en"}, {O_en1, "-en1"}, {O_en2, "-en2"}, {O_en3, "-en3"}})
    if (has(opt)) { bare(name, o.Val(O_pn)); break; }
  if (has(O_cn)) bare("-cn", o.Val(O_pn));
  if (has(O_fn)) bare("-fn", o.Val(O_pn));
  if (has(O_m)) quoted("-m", o.Val(O_m));
  if (has(O_w)) none("-w");
  if (has(O_fb) && !ref("-fb", o.Val(O_fb), true)) return false;
  if (has(O_v)) quoted("-v", o.Val(O_v));
  if (has(O_fv)) {
    const std::string& v = o.Val(O_fv);
    size_t dot = v.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : v.substr(dot);
    if (dot == std::string::npos || ext == ".voi") quoted("-fv", v);
    else if (!ref("-fv", v, ext != ".wav")) return false;
  }
  for (auto [opt, name] : {std::pair{O_fm, "-fm"}, {O_fc, "-fc"}, {O_ff, "-ff"}, {O_uf, "-uf"}, {O_fw, "-fw"}})
    if (has(opt) && !ref(name, o.Val(opt), true)) return false;
  if (has(O_fi)) {
    const std::string& v = o.Val(O_fi);
    size_t dot = v.rfind('.');
    bool text = dot != std::string::npos && v.substr(dot) == ".txt";
    if (!ref("-fi", v, text)) return false;
  }
  if (has(O_fa) && !ref("-fa", o.Val(O_fa), false)) return false;
  if (has(O_k)) none("-k");
  if (has(O_id)) bare("-id", o.Val(O_id));
  if (has(O_h)) quoted("-h", o.Val(O_h));
  if (has(O_d)) none("-d");
  if (has(O_u)) quoted("-u", o.Val(O_u));
  if (has(O_i)) quoted("-i", o.Val(O_i));
  if (has(O_mc)) bare("-mc", o.Val(O_mc));
  if (has(O_nf)) quoted("-nf", o.Val(O_nf));
  if (has(O_np)) bare("-np", o.Val(O_np));
  if (has(O_rd)) none("-rd");
  if (has(O_s1)) quoted("-s1", o.Val(O_s1));
  if (has(O_s2)) quoted("-s2", o.Val(O_s2));
  for (auto [opt, name, text] : {std::tuple{O_fs1, "-fs1", true}, {O_fs2, "-fs2", true}, {O_fdm, "-fdm", true},
                                 {O_fdw, "-fdw", false}, {O_fdt, "-fdt", true}, {O_fdc, "-fdc", false},
                                 {O_fdp, "-fdp", true}})
    if (has(opt) && !ref(name, o.Val(opt), text)) return false;
  for (int k = 0; k < 8; ++k) {
    Opt opt = static_cast<Opt>(O_fr1 + k);
    std::string name = "-fr" + std::to_string(k + 1);
    if (has(opt) && !ref(name.c_str(), o.Val(opt), false)) return false;
  }
  if (has(O_noi)) none("-noi");
  if (has(O_mdn)) bare("-mdn", o.Val(O_mdn));
  if (has(O_mde)) bare("-mde", o.Val(O_mde));
  if (has(O_mdw)) none("-mdw");
  if (has(O_pri)) bare("-pri", o.Val(O_pri));
  if (has(O_nif)) {
    if (!ref("-nif", ExpandInstPath(o.Val(O_nif), InstallPath()), true)) return false;
    none("-nfd");
  }
  if (has(O_nik)) bare("-nik", o.Val(O_nik));
  if (has(O_mm)) none("-mm");
  if (has(O_nosch)) none("-nosch");
  if (has(O_ev) && !ref("+evf", o.envFileName, true)) return false;
  if (has(O_im)) quoted("-im", o.Val(O_im));
  if (has(O_fim) && !ref("-fim", o.Val(O_fim), true)) return false;
  if (has(O_fav) && !ref("-fav", o.Val(O_fav), true)) return false;
  if (has(O_ap)) bare("-ap", o.Val(O_ap));
  if (has(O_nt)) quoted("-nt", o.Val(O_nt));
  if (has(O_sl)) bare("-sl", o.Val(O_sl));
  if (o.HasNet()) bare("-ni", o.groupGiven ? o.groupId + "/" + o.Val(O_ni) : o.Val(O_ni));
  if (has(O_uz)) bare("-uz", o.Val(O_u));
  if (has(O_dt)) bare("-dt", o.Val(O_pn));

  size_t total = 0;
  for (const auto& l : lines) total += l.size() + 1;
  if (total > 8191) return false;  // the block would not fit its buffer
  if (!Put(out, "_$dialcmd\n")) return false;
  for (const auto& l : lines)
    if (!Put(out, l + "\n")) return false;
  return Put(out, "_$dialcmd_EOD\n");
}

bool RequestCommand::CheckToOperand(const RequestOptions& o, const std::string& ownAddr,
                                    const std::string& ownNumber) {
  const std::string& to = o.Val(O_to);
  size_t hash = to.find('#');
  size_t star = to.find('*');
  // A destination with a line break could add header lines to the mail.
  if ((hash == std::string::npos && star == std::string::npos) || HasControl(to)) {
    SysLog("-to Operand Error.-- Addr or Line No Invalid.[%s]", EncodeMailValue(to).c_str());
    return false;
  }
  if (hash != std::string::npos) {
    if (to.substr(hash + 1) == ownAddr) {
      SysLog("-to Operand Error.-- Same Own Addr[%s]", to.c_str());
      return false;
    }
  } else if (to.substr(star + 1) == ownNumber) {
    SysLog("-to Operand Error.-- Same Own Line[%s]", to.c_str());
    return false;
  }
  return true;
}

bool RequestCommand::ResolveAgentSection(const std::string& dat, const char* section, std::string& toLine) {
  if (korv::profile::ReadInt(dat, section, "UseAgent", 0) == 0) return false;
  int count = korv::profile::ReadInt(dat, section, "Count", 0);
  if (count <= 0) return false;
  std::string netList, lineList, mailList;
  int nNet = 0, nLine = 0, nMail = 0;
  for (int i = 0; i < count; ++i) {
    std::string entry = korv::profile::ReadString(dat, section, "Entry" + std::to_string(i), "");
    if (entry.empty()) return false;
    CStrList* fields = CStrSplit(entry.c_str(), ',');
    if (!fields) return false;
    const char* loc = CStrGetItem(fields, 0);
    const char* kind = CStrGetItem(fields, 1);
    std::string location = loc ? loc : "";
    char k = kind ? kind[0] : '\0';
    CStrFree(fields);
    if (HasControl(location)) continue;
    if (k == '0') { netList += location + "+"; ++nNet; }
    else if (k == '1') { lineList += location + "+"; ++nLine; }
    else if (k == '2') { mailList += location + "+"; ++nMail; }
  }
  auto first = [](const std::string& list) { return list.substr(0, list.find('+')); };
  if (!netList.empty()) netList.pop_back();
  if (nNet >= 2) toLine = "To: anywhere#" + netList + "\n";
  else if (nNet == 1) toLine = "To: Korvane#" + netList + "\n";
  else if (nMail > 0) toLine = "To: " + first(mailList) + "\n";
  else if (nLine > 0) toLine = "To: Korvane*" + first(lineList) + "\n";
  else return false;  // nothing usable: the chain goes on
  return toLine.size() <= 2031;
}

bool RequestCommand::BuildMailDestination(std::string& toLine, const std::string& dat, const RequestOptions& o) {
  toLine.clear();
  if (o.Has(O_to)) {
    toLine = "To: " + o.Val(O_to) + "\n";
    return true;
  }
  auto has = [&](std::initializer_list<Opt> xs) {
    for (Opt x : xs) if (o.Has(x)) return true;
    return false;
  };
  enum Mode { EachFail, LastFail };
  std::vector<const char*> chain;
  const char* tag;
  Mode mode = EachFail;
  if (has({O_c, O_cn})) { chain = {"KorvaneAgent", "KorvaneManager"}; tag = "AGENT: Sender Info None -- %s"; }
  else if (o.HasNet()) { chain = {"KorvaneManager"}; tag = "NET: Sender Info None -- %s"; }
  else if (has({O_b, O_bn})) { chain = {"Pokebell", "KorvaneManager"}; tag = "PBELL: Sender Info None -- %s"; }
  else if (has({O_p, O_pn, O_pn1, O_pn2, O_pn3, O_pn4})) {
    chain = {"TriggerPhone", "VoiceModem", "FaxModem", "KorvaneManager"};
    if (o.Has(O_fv)) {
      const std::string& v = o.Val(O_fv);
      size_t dot = v.rfind('.');
      if (dot == std::string::npos || v.substr(dot) != ".tp") chain.erase(chain.begin());
    }
    tag = "TEL: Sender Info None -- %s";
  } else if (has({O_f, O_fn})) { chain = {"SendFax", "KorvaneManager"}; tag = "FAX: Sender Info None -- %s"; mode = LastFail; }
  else if (has({O_e, O_en, O_en1, O_en2, O_en3})) { chain = {"SendMail", "KorvaneManager"}; tag = "MAIL: Sender Info None -- %s"; mode = LastFail; }
  else if (has({O_pi, O_pil})) { chain = {"IPPhone", "KorvaneManager"}; tag = "MAIL: Sender Info None -- %s"; mode = LastFail; }
  else { chain = {"KorvaneManager"}; tag = "OTHER: Sender(Manager) Info None -- %s"; }
  for (size_t i = 0; i < chain.size(); ++i) {
    if (ResolveAgentSection(dat, chain[i], toLine)) return true;
    if (mode == EachFail || i + 1 == chain.size()) SysLog(tag, chain[i]);
  }
  return false;
}

int RequestCommand::SendRequestMail(RequestOptions& o) {
  attachmentCounter = 0;
  int rc = 0;
  std::string inst = InstallPath(&rc);
  if (inst.empty()) {
    SysLog("Get Install Path Error -- Code[%d]", rc);
    return 4;
  }
  if (const std::string why = korv::pending::StoreRefusal(inst); !why.empty()) return SysLog("%s", why.c_str()), 4;
  const std::string dat = NetworkDatPath(inst);
  if (uint32_t r = CheckMessageFiles(o); r != 0) return static_cast<int>(r);

  // Sender
  std::string ownAddr = CutText(korv::profile::ReadString(dat, "Own", "Addr", ""), 1024);
  std::string ownNumber = CutText(korv::profile::ReadString(dat, "Own", "Number", ""), 255);
  if ((ownAddr.empty() && ownNumber.empty()) || HasControl(ownAddr) || HasControl(ownNumber)) {
    SysLog("Own Info None -- Addr & Numbber");
    return 4;
  }
  if (!KorvIP_SOCK_Startup(0, nullptr)) {
    SysLog("WSAStartup() error. Code(%d)", static_cast<int>(KorvGetLastError()));
    SysLog("Own Info None -- Addr & Numbber");
    return 4;
  }
  char host[512] = "";
  std::string computer = "KorvaneAgent";
  if (gethostname(host, sizeof host - 1) == 0 && host[0] && !HasControl(host)) computer = CutText(host, 256);
  else SysLog("Get MyComputerName Error Occured.");
  KorvIP_SOCK_Cleanup();

  // Agent settings
  const std::string port = std::to_string(KorvAgentPort(dat));
  std::string passwordLine;
  std::string plain;
  KorvAgentPassword(dat, plain);  // a password that does not decipher is sent as none
  if (!plain.empty()) passwordLine = EncodeMailValue(CutText(plain, 49)) + "\n";
  if (o.Has(O_to) && !CheckToOperand(o, ownAddr, ownNumber)) return 4;
  std::string toLine;
  if (!BuildMailDestination(toLine, dat, o)) return 4;

  // OutBox file name
  std::string fileName;
  {
    const std::string key = std::string(kProductRootKey) + "\\mail\\Path\\MsgBoxFile\\OutBox";
    std::unique_ptr<korv::reg::Key> k;
    std::string folder;
    auto st = korv::reg::Key::Open("HKEY_LOCAL_MACHINE\\" + key, k);
    if (st != korv::reg::Status::Ok) {
      SysLog("Registry Open Error -- Key[%s],Code[%d]", key.c_str(), 2);
      SysLog("Create Temp File Error.");
      return 4;
    }
    if (k->GetString("FolderName", folder) != korv::reg::Status::Ok || folder.size() > 520) {
      SysLog("Registry Query Error -- Key[%s],Code[%d]", key.c_str(), 2);
      SysLog("Create Temp File Error.");
      return 4;
    }
    char buf[520];
    LF_CreateMailFileName(buf, sizeof buf, "O9", folder.c_str());
    fileName = buf;
    if (fileName.empty()) {
      SysLog("Create Temp File Error.");
      return 4;
    }
  }

  // Write
  bool written = false;
  if (FILE* f = korv::files::OpenStream(fileName.c_str(), korv::files::Kind::File, "wb")) {
    ::fchmod(fileno(f), 0660);
    auto outputError = [&]() {
      SysLog("File Output Error -- %s", fileName.c_str());
      result = 4;
    };
    std::string from = "From: " + computer;
    if (!ownAddr.empty()) from += "#" + ownAddr;
    else if (!ownNumber.empty()) from += "*" + ownNumber;
    std::string subject = "Subject: _!dialcmd Request from " + (ownAddr.empty() ? ownNumber : ownAddr);
    bool ok = true;
    // Port rule for a network destination.
    std::string dest = toLine.substr(4, toLine.size() - 5);
    if (dest.find('#') != std::string::npos) {
      size_t colon = dest.rfind(':');
      if (colon != std::string::npos) {
        if (colon + 1 == dest.size()) {
          SysLog("Invalid Header To -- %s", toLine.c_str());
          ok = false;
        }
      } else if (!port.empty()) {
        toLine = "To: " + dest + ":" + port + "\n";
      }
    }
    std::string mail;
    ok = ok && Put(mail, from + "\n") && Put(mail, toLine) && Put(mail, subject + "\n") && Put(mail, "\n");
    if (!ok) outputError();
    else if (!Put(mail, "_$Received_FileDelete\n")) { ok = false; outputError(); }
    else if (!WriteRequestBlock(o, passwordLine, mail)) { ok = false; outputError(); }
    if (ok) {
      const std::string stored = korv::codec::MessageFileText(mail);
      if (std::fwrite(stored.data(), 1, stored.size(), f) != stored.size()) { ok = false; outputError(); }
    }
    if (std::fclose(f) != 0 && ok) { ok = false; outputError(); }
    written = ok;
  } else {
    SysLog("File Open Error -- %s", fileName.c_str());
  }
  if (!written) {
    SysLog("Create Send File Error.");
    ::unlink(fileName.c_str());
    return 4;
  }
  std::string finalName = fileName.substr(0, fileName.rfind('.')) + ".txt";
  if (::rename(fileName.c_str(), finalName.c_str()) != 0) {
    SysLog("MoveFile Error -- File[%s],Code[%d]", finalName.c_str(), errno);
    return 4;
  }
  DeleteMessageFiles(o);
  if (o.Has(O_nif) && o.Has(O_nfd)) DeleteNotifyInfoFile(o);
  return 0;
}

}  // namespace dialcmd
