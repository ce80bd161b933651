// The notification actions: message files and the requests and queued commands.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "KvNotify.h"
#include "korv/filemode.h"
#include "cmdqueue.h"
#include "deskcmdqueue.h"
#include "dialreqlib.h"
#include "kobjlib.h"
#include "korv/cmdline.h"
#include "korv/codec.h"
#include "korv/codecreplace.h"
#include "korv/path.h"
#include "korv/text.h"
#include "korvmail/boxes.h"
#include "korvmail/msgfile.h"
#include "korvmail/tempfile.h"
#include "mact.h"
#include "wavplaylib.h"

namespace korv::mact {

namespace {

namespace fs = std::filesystem;


std::string SenderName(const std::string& from) {
  size_t lt = from.find('<');
  return lt == std::string::npos ? from : from.substr(0, lt);
}
std::string SenderAddr(const std::string& from) {
  size_t lt = from.find('<');
  if (lt == std::string::npos) return from;
  size_t gt = from.find('>', lt);
  std::string a = from.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1);
  return a.empty() ? "MailAddr_None" : a;
}

std::string Ext(const std::string& file) {
  std::string e = fs::path(file).extension().string();
  return e;
}

bool WriteText(const std::string& file, const std::string& bytes) { return mail::WriteFileDurable(file, bytes); }

// A copy of a message file under a new temporary name with its extension.
std::string CopyToTemp(const Ctx& c, const char* prefix, const std::string& src) {
  auto data = mail::ReadWholeFile(src);
  if (!data) {
    Dbg().Printf("Copy File Error. To[%s},From[%s],Code[%d]", "", src.c_str(), errno);
    return {};
  }
  std::string t = TempFile(c, prefix, Ext(src));
  if (t.empty()) return {};
  if (!WriteText(t, *data)) {
    Dbg().Printf("Copy File Error. To[%s},From[%s],Code[%d]", t.c_str(), src.c_str(), errno);
    std::remove(t.c_str());
    return {};
  }
  return t;
}

// The default message file of a kind (registry Setting\CustomFile\<kind>).
std::string DefaultFile(const Ctx& c, const char* kind) {
  auto v = mail::RegString(std::string("Setting\\CustomFile\\") + kind, "CustomFileName");
  if (!v || v->empty()) return {};
  std::string p = path::MapWindowsPath(*v);
  return p[0] == '/' ? p : path::Join(c.inst, p);
}

std::string InstFile(const Ctx& c, const std::string& name) {
  std::string p = path::MapWindowsPath(name);
  return p.empty() || p[0] == '/' ? p : path::Join(c.inst, p);
}

// Variables of a ".txt" or ".tp" message file replaced into a new "MAD" file.
std::string Convert(const Ctx& c, const std::string& file) {
  if (file.empty()) return file;
  const std::string ext = Ext(file);
  if (!text::EqualNoCase(ext, ".txt") && !text::EqualNoCase(ext, ".tp")) return file;
  auto data = mail::ReadWholeFile(file);
  if (!data) return {};
  std::string mailText;
  MailText(c.mail, mailText);
  std::string out;
  for (std::string line : mail::SplitLines(codec::TextFileToUtf8(*data))) {
    if (line.size() > 4094) line.resize(codec::CutUtf8(line, 4094));
    std::string r;
    size_t i = 0;
    while (i < line.size()) {
      auto at = [&](const char* v) { return line.compare(i, std::strlen(v), v) == 0; };
      if (at("~MailSenderName~")) r += SenderName(c.mail.from), i += 16;
      else if (at("~MailSenderAddr~")) r += SenderAddr(c.mail.from), i += 16;
      else if (at("~MailSubject~")) r += c.mail.subject, i += 13;
      else if (at("~ReceivedMail~") || at("~RecievedMail~")) r += "\r\n" + mailText, i += 14;
      else r += line[i++];
    }
    out += r + "\r\n";
  }
  std::string t = TempFile(c, "MAD", ext);
  if (t.empty() || !WriteText(t, codec::MessageFileText(out))) {
    Dbg().Printf("%s Converte Send Message Error", file.c_str());
    if (!t.empty()) std::remove(t.c_str());
    return {};
  }
  std::remove(file.c_str());
  return t;
}

// A message file of the text (UTF-8): every character kept; the medium
// that needs CP932 marks what it lacks.
std::string TextFile(const Ctx& c, const char* prefix, const std::string& ext, const std::string& utf8) {
  std::string t = TempFile(c, prefix, ext);
  if (t.empty() || !WriteText(t, codec::MessageFileText(utf8))) {
    Dbg().Put("Temp File Create Error");
    if (!t.empty()) std::remove(t.c_str());
    return {};
  }
  return t;
}

bool Required(const Ctx& c, const std::string& sec, const char* key) {
  if (HasKey(c.accountFile, sec, key) && !Str(c.accountFile, sec, key).empty()) return true;
  Dbg().Printf("Get Key Error Occured. Section = %s , Key = %s", sec.c_str(), key);
  return false;
}

bool Refused(const char* entry) {
  Dbg().Printf("%s Error Return. Code = %u", entry, KorvGetLastError());
  return false;
}

// Telephone-style message (type 0 file, 1 text, 3 default) into a file; "" for none.
bool TelMessage(const Ctx& c, int type, const std::string& msg, int useTp, const char* prefix, std::string& file) {
  file.clear();
  switch (type) {
    case 0:
      if (!msg.empty()) file = CopyToTemp(c, prefix, InstFile(c, msg));
      return msg.empty() || !file.empty();
    case 1:
      if (useTp == 1) file = TextFile(c, prefix, ".tp", msg + "\r\n");
      return useTp != 1 || !file.empty();
    case 3:
      if (useTp == 1) {
        std::string d = DefaultFile(c, "MmonTEL");
        auto data = d.empty() ? std::nullopt : mail::ReadWholeFile(d);
        if (!data) return false;
        file = TextFile(c, prefix, ".tp", codec::TextFileToUtf8(*data));
        return !file.empty();
      }
      return true;
    default:
      Dbg().Printf("%s Send Message Type Error", "Telephone");
      return false;
  }
}

bool BellMessage(const Ctx& c, int type, const std::string& msg, const char* prefix, std::string& file) {
  file.clear();
  std::string text;
  switch (type) {
    case 0:
      if (!msg.empty()) file = CopyToTemp(c, prefix, InstFile(c, msg));
      return msg.empty() || !file.empty();
    case 2: file = TextFile(c, prefix, ".txt", msg + "\r\n"); break;
    case 3:
      MailText(c.mail, text);
      file = TextFile(c, prefix, ".txt", text);
      break;
    case 4: file = TextFile(c, prefix, ".txt", c.mail.subject + "\r\n"); break;
    default:
      Dbg().Printf("%s Send Message Type Error", "SMS");
      return false;
  }
  return !file.empty();
}

bool CatcherMessage(const Ctx& c, int type, const std::string& msg, const char* prefix, std::string& file) {
  file.clear();
  if (type == 0) {
    std::string src = msg.empty() ? DefaultFile(c, "MmonCatcher") : InstFile(c, msg);
    if (src.empty()) return false;
    file = CopyToTemp(c, prefix, src);
  } else if (type == 1) {
    std::string text;
    MailText(c.mail, text);
    file = TextFile(c, prefix, ".txt", text);
  } else {
    return false;
  }
  return !file.empty();
}

}  // namespace

std::string TempFile(const Ctx& c, const char* prefix, const std::string& ext) {
  const std::string temp = path::Join(c.inst, "temp");
  std::error_code ec;
  ec = korv::files::MakeFolder(temp) ? std::error_code() : std::error_code(errno, std::generic_category());
  auto f = mail::CreateTempFileWithExt(temp, prefix, ext);
  if (!f) {
    Dbg().Put("Temp File Create Error");
    return {};
  }
  return *f;
}

bool MailText(const Mail& m, std::string& out) {
  out.clear();
  if (!m.multipart) {
    for (const auto& l : m.bodyLines) out += l + "\r\n";
    return true;
  }
  const std::string delim = "--" + m.boundary, closing = delim + "--";
  bool closed = false, inPartHeader = false, textPart = false;
  std::string part;
  for (const auto& l : m.bodyLines) {
    if (l == closing) {
      closed = true;
      break;
    }
    if (l == delim) {
      inPartHeader = true;
      textPart = false;
      continue;
    }
    if (inPartHeader) {
      if (l.empty()) inPartHeader = false;
      else if (text::StartsNoCase(l, "Content-Type: text/plain;")) textPart = true;
      continue;
    }
    if (textPart) part += l + "\r\n";
  }
  if (!closed) {
    Dbg().Put("End-Boundary Not Found");
    return false;
  }
  out = part;
  return true;
}

bool Telephone(Ctx& c, const std::string& sec) {
  const std::string& f = c.accountFile;
  if (Int(f, sec, "UseTel", 0) == 0) return true;
  if (!Required(c, sec, "TelNo")) return false;
  std::string file;
  if (!TelMessage(c, Int(f, sec, "TelMessageType", 0), Str(f, sec, "TelMessage"), Int(f, sec, "TelUseTp", 0), "MAT", file)) {
    Dbg().Printf("%s Send Message File Create Error", "Telephone");
    return false;
  }
  file = Convert(c, file);
  const std::string no = Str(f, sec, "TelNo");
  KorvRequestPair pairs[] = {{"Voice", 0, file.c_str()}, {"VoiceType", 0, nullptr}, {"DelFile", 1, nullptr}};
  if (!KorvDialReqTel(no.c_str(), 3, pairs)) return Refused("KORDialToTel");
  Pub("850-I : [%s] の電話に発信を行いました。", c.account.c_str());
  return true;
}

bool Sms(Ctx& c, const std::string& sec) {
  const std::string& f = c.accountFile;
  if (Int(f, sec, "UseBell", 0) == 0) return true;
  if (!Required(c, sec, "BellNo") || !Required(c, sec, "BellCorp")) return false;
  std::string file;
  if (!BellMessage(c, Int(f, sec, "BellMsgType", 3), Str(f, sec, "BellMessage"), "MAB", file)) return false;
  file = Convert(c, file);
  const std::string no = Str(f, sec, "BellNo"), corp = Str(f, sec, "BellCorp");
  KorvRequestPair pairs[] = {{"BellMessage", 0, file.c_str()}, {"BellMessageType", 0, nullptr}, {"DelFile", 1, nullptr}};
  if (!KorvDialReqPager(no.c_str(), corp.c_str(), 3, pairs)) return Refused("KORDialToBell");
  Pub("852-I : [%s] のSMSに発信を行いました。", c.account.c_str());
  return true;
}

bool Agent(Ctx& c, const std::string& sec) {
  const std::string& f = c.accountFile;
  if (Int(f, sec, "UseCatcher", 0) == 0) return true;
  const std::string addr = Str(f, sec, "CatcherAddress"), no = Str(f, sec, "CatcherNo");
  if (addr.empty() && no.empty()) {
    Dbg().Printf("Get Key Error Occured. Section = %s , Key = %s", sec.c_str(), "CatcherAddress");
    return false;
  }
  const int type = Int(f, sec, "CatcherType", 1);
  const std::string msg = Str(f, sec, "CatcherFile");
  for (int pass = 0; pass < 2; ++pass) {
    const std::string& dest = pass == 0 ? addr : no;
    if (dest.empty()) continue;
    std::string file;
    if (!CatcherMessage(c, type, msg, "MAC", file)) return false;
    file = Convert(c, file);
    // The agent password has no field in the request record: the line side uses its own.
    KorvRequestPair pairs[] = {{"MailAtach", 0, file.c_str()}, {"DelFile", 1, nullptr}};
    const int ok = pass == 0 ? KorvDialReqAgentNet(dest.c_str(), 2, pairs) : KorvDialReqAgent(dest.c_str(), 2, pairs);
    if (!ok) Refused(pass == 0 ? "KORDialToNCatch" : "KORDialToVUvavu");
  }
  Pub("854-I : [%s] のエージェントに発信を行いました。", c.account.c_str());
  return true;
}

bool Fax(Ctx& c, const std::string& sec) {
  const std::string& f = c.accountFile;
  if (Int(f, sec, "UseFax", 0) == 0) return true;
  if (!Required(c, sec, "FaxNo")) return false;
  const std::string no = Str(f, sec, "FaxNo");
  std::string file;
  if (Int(f, sec, "FaxType", 1) == 0) {
    std::string src = Str(f, sec, "FaxFile");
    if (src.empty()) {
      bool nifty = !no.empty() && no[0] == 'F';
      for (const char* k : {"UserName", "Password", "AreaCode", "RoadName"}) {
        auto v = mail::RegString("Setting\\NIFTY", k);
        nifty = nifty && v && !v->empty();
      }
      src = DefaultFile(c, nifty ? "MmonFAX" : "MmonFAX1");
    } else {
      src = InstFile(c, src);
    }
    if (!src.empty()) file = CopyToTemp(c, "MAF", src);
  } else {
    std::string text;
    MailText(c.mail, text);
    file = TextFile(c, "MAF", ".txt", text);
  }
  if (file.empty()) return false;
  file = Convert(c, file);
  KorvRequestPair pairs[] = {{"FaxFile", 0, file.c_str()}, {"DelFile", 1, nullptr}};
  if (!KorvDialReqFax(no.c_str(), 2, pairs)) return Refused("KORDialToFax");
  Pub("856-I : [%s] のＦＡＸに発信を行いました。", c.account.c_str());
  return true;
}

bool Net(Ctx& c, const std::string& sec) {
  const std::string& f = c.accountFile;
  using C = TKorvNotifyCmn;
  if (Int(f, sec, KorvNotifyKey(&C::UseNet), 0) == 0) return true;
  const int netId = Int(f, sec, "NetID", 0);
  if (netId == 0) {
    Dbg().Printf("Get Key Error Occured. Section = %s , Key = %s", sec.c_str(), "NetID");
    return false;
  }
  std::vector<std::string> keep;  // option texts live until the call
  std::vector<KorvRequestPair> pairs;
  keep.reserve(8);
  bool converted = false;
  std::string tel, bell, agent, mailf;
  if (TelMessage(c, Int(f, sec, "NetTelMsgType", 3), Str(f, sec, KorvNotifyKey(&C::NetTelMsg)), Int(f, sec, "NetTelUseTp", 0), "MAT", tel)) {
    tel = Convert(c, tel);
    converted |= !tel.empty();
    keep.push_back(tel);
    pairs.push_back({"Voice", 0, keep.back().c_str()});
    pairs.push_back({"VoiceType", 0, nullptr});
  } else {
    Dbg().Put("Net telephone part left out.");
  }
  if (BellMessage(c, Int(f, sec, KorvNotifyKey(&C::NetBellMsgType), 3), Str(f, sec, KorvNotifyKey(&C::NetBellMsg)), "MAB",
                  bell)) {
    bell = Convert(c, bell);
    converted |= !bell.empty();
    keep.push_back(bell);
    pairs.push_back({"BellMessage", 0, keep.back().c_str()});
    pairs.push_back({"BellMessageType", 0, nullptr});
  } else {
    Dbg().Put("Net pager part left out.");
  }
  if (CatcherMessage(c, Int(f, sec, "NetCatchType", 1), Str(f, sec, "NetCatchFile"), "MAC", agent)) {
    agent = Convert(c, agent);
    converted |= !agent.empty();
    keep.push_back(agent);
    pairs.push_back({"MailAtach", 0, keep.back().c_str()});
  } else {
    Dbg().Put("Net agent part left out.");
  }
  {
    const int type = Int(f, sec, "NetMailType", 1);
    if (type == 0) {
      const std::string named = Str(f, sec, "NetMailFile");
      const std::string src = named.empty() ? DefaultFile(c, "MmonMAIL") : InstFile(c, named);
      if (!src.empty()) mailf = CopyToTemp(c, "MAM", src);
    } else if (type == 1) {
      const std::string src = DefaultFile(c, "MmonMailML");
      auto data = src.empty() ? std::nullopt : mail::ReadWholeFile(src);
      if (data) mailf = TextFile(c, "MAM", ".txt", codec::TextFileToUtf8(*data));
    }
    if (!mailf.empty()) {
      mailf = Convert(c, mailf);
      converted = true;
      keep.push_back(mailf);
      pairs.push_back({"MailFile", 0, keep.back().c_str()});
    } else {
      Dbg().Put("Net mail part left out.");
    }
  }
  pairs.push_back({"DelFile", converted ? 1 : 0, nullptr});
  if (!KorvDialReqNet(netId, static_cast<int>(pairs.size()), pairs.data())) return Refused("KORDialToNetId");
  Pub("862-I : [%s] の連絡網に発信を行いました。", c.account.c_str());
  return true;
}

bool PatrolLamp(Ctx& c, const std::string& sec) {
  // The filter's lamp keys, through the notification block's table.
  using C = TKorvNotifyCmn;
  const auto& keys = KorvNotifyKeys();
  C b;
  b.PLampOn = 0;
  TKorvProfileKeyReader in(c.accountFile, sec);
  KorvReadNotifyKeys(in, b,
                     {&keys.Of(&C::UsePLamp), &keys.Of(&C::PLampOn), &keys.Of(&C::PLampAutoOff),
                      &keys.Of(&C::PLampInterval), &keys.Of(&C::RelayNo), &keys.Of(&C::PLampComNo),
                      &keys.Of(&C::PLampRemote), &keys.Of(&C::PLampType), &keys.Of(&C::PLampAddr),
                      &keys.Of(&C::PLampPass), &keys.Of(&C::PLampChannelNo), &keys.Of(&C::PLampRelayCorp)});
  if (!b.UsePLamp) return true;
  auto n = [](int v) { return std::to_string(v); };
  const std::string on = n(b.PLampOn), autoOff = n(b.PLampAutoOff), iv = n(b.PLampInterval), relay = b.RelayNo,
                    com = n(b.PLampComNo), remote = n(b.PLampRemote), type = n(b.PLampType), addr = b.PLampAddr,
                    pass = b.PLampPass, ch = n(b.PLampChannelNo), corp = n(b.PLampRelayCorp);
  Dbg().Printf("PatrolLamp: On[%s] Addr[%s] Pass[%s]", on.c_str(), addr.c_str(), mail::kSecretMask);
  if (!KorvDialReqPLamp(on.c_str(), autoOff.c_str(), iv.c_str(), relay.c_str(), com.c_str(), remote.c_str(),
                        type.c_str(), addr.c_str(), pass.c_str(), ch.c_str(), corp.c_str()))
    return Refused("KORDialToPLamp");
  Pub("860-I : [%s] のパトランプへの発信を行いました。", c.account.c_str());
  return true;
}

bool Command(Ctx& c, const std::string& sec) {
  const std::string& f = c.accountFile;
  if (Int(f, sec, KorvNotifyKey(&TKorvNotifyCmn::UseCommand), 0) == 0) return true;
  const std::string command = Str(f, sec, "Command");
  // Words first: a value from the mail stays inside the word it replaces.
  std::vector<std::string> words = SplitCommandWords(command);
  if (words.empty()) return false;
  std::string mailText;
  MailText(c.mail, mailText);
  for (auto& w : words) {
    std::string r;
    size_t i = 0;
    while (i < w.size()) {
      auto at = [&](const char* v) { return w.compare(i, std::strlen(v), v) == 0; };
      if (at("~MailSenderName~")) r += SenderName(c.mail.from), i += 16;
      else if (at("~MailSenderAddr~")) r += SenderAddr(c.mail.from), i += 16;
      else if (at("~MailSubject~")) r += c.mail.subject, i += 13;
      else if (at("~ReceivedMail1~")) {
        std::string t = TextFile(c, "MAE", ".tp", mailText);
        if (t.empty()) return false;
        r += t, i += 15;
      } else if (at("~ReceivedMail~") || at("~RecievedMail~")) {
        std::string t = TextFile(c, "MAE", ".txt", mailText);
        if (t.empty()) return false;
        r += t, i += 14;
      } else {
        r += w[i++];
      }
    }
    w = r;
  }
  std::vector<const char*> argv;
  for (const auto& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  if (!DeskCmd_MakeCommandExecuteFile("CommandExecution", argv.data(), 1) &&
      !MkCmd_MakeCommandExecuteFile("CommandExecution", argv.data(), 1, 0)) {
    Dbg().Printf("%s Error Return. Code = %d", "MkCmd_MakeCommandExecuteFile", errno);
    return false;
  }
  Pub("858-I : [%s] のコマンドを実行しました。", c.account.c_str());
  return true;
}

bool Sound(Ctx& c, const std::string& sec) {
  const std::string& f = c.accountFile;
  if (Int(f, sec, "UseSound", 0) == 0) return true;
  if (Int(c.noticeIni, c.account, "Sound", 1) == 0) {
    Dbg().Printf("[%s] %s Notify Inhibit", c.account.c_str(), "Sound");
    return true;
  }
  if (!Required(c, sec, "Sound")) return false;
  const std::string file = InstFile(c, Str(f, sec, "Sound"));
  const int r = LampSend_PlayFile(file.c_str(), 0);
  switch (r) {
    case 0: Pub("870-I : [%s] のＷＡＶファイルを再生しました。", c.account.c_str()); return true;
    case 21: Dbg().Put("Play Sound System Error"); break;
    case 40: Dbg().Put("Sound Bord Not Found"); break;
    case 41: Dbg().Put("Play Sound Failed"); break;
    case 42: Dbg().Printf("Wav File Not Found. Fname[%s]", file.c_str()); break;
    case 43: Dbg().Printf("Not Sound File. File[%s]", file.c_str()); break;
    default: break;
  }
  return false;
}

bool ReadAloud(Ctx& c, const std::string& sec) {
  if (Int(c.accountFile, sec, "ReadMail", 0) == 0) return true;
  if (Int(c.noticeIni, c.account, "Reading", 1) == 0) {
    Dbg().Printf("[%s] %s Notify Inhibit", c.account.c_str(), "Reading");
    return true;
  }
  std::string text;
  MailText(c.mail, text);
  std::string file = TextFile(c, "MAV", ".txt", text);
  if (file.empty()) return false;
  const std::string program = path::Join(c.inst, "program/speechcmd");
  const char* argv[] = {program.c_str(), "-f", file.c_str(), "-m", "speech", "--force-delete", nullptr};
  if (!KorvDialReqCommand(argv)) {
    if (KorvDialReqCanDeleteFiles()) std::remove(file.c_str());
    return Refused("KORDialToComnd");
  }
  Pub("868-I : [%s] のメールを読み上げました。", c.account.c_str());
  return true;
}

}  // namespace korv::mact
