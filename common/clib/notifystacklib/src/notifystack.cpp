// The notification stack library: numbering, core records, contents,
// status and mail files of the pending notifications.
#include "notifystacklib.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KvNotify.h"
#include "clibutil/errcode.h"
#include "clibutil/localsec.h"
#include "clibutil/qu.h"
#include "korv/codec.h"
#include "korv/filemode.h"
#include "korv/path.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/sysroot.h"
#include "korvdat.h"
#include "logcore.h"
#include "nstkfile.h"
#include "nstkstatus.h"
#include "nstkstore.h"
#include "strcipher.h"
#include "korv/localtime.h"

static_assert(sizeof(KorNotifyContents) == 20196, "contents record keeps its documented size");
static_assert(sizeof(KorNetGroup) == 16);
static_assert(sizeof(KorNotifyDateTime) == 14);

namespace {

using korv::nstk::LoadSection;
using korv::nstk::LoadStatus;
using korv::nstk::Section;
using korv::nstk::UpdateSection;

constexpr int kMaxNumber = 9999999;
constexpr const char* kNumberMutex = "VANTORA_SOFT_KORVANE_NSTKTIME_MUTEX";
constexpr const char* kRootIndex = "ROOTINDEX";

// ---- paths -------------------------------------------------------------------

// The installation folder; empty (errno ENOENT) when it is not set.
std::string Install() {
  std::string p = korv::reg::InstallPath();
  if (p.empty()) errno = ENOENT;
  return p;
}

std::string InfoFolder(const std::string& install) { return install + "/service/NoticeInfo"; }
std::string StatusFolder(const std::string& install) { return install + "/service/NoticeStatus"; }
std::string SequenceFile(const std::string& install) { return install + "/service/korvnstk.ini"; }

std::string InfoFile(const std::string& install, int n) {
  return InfoFolder(install) + "/ni" + std::to_string(n) + ".dat";
}
std::string MailFile(const std::string& install, int n) {
  return StatusFolder(install) + "/mm" + std::to_string(n) + ".dat";
}

// Resolves everything one per-notification call needs; false (nothing
// touched) for a bad number or an unknown installation folder.
struct Entry {
  std::string install;
  std::string section;
};
bool Open(int n, Entry& e) {
  if (n <= 0) {
    errno = EINVAL;
    return false;
  }
  e.install = Install();
  if (e.install.empty()) return false;
  e.section = std::to_string(n);
  return true;
}

// ---- texts of the records ------------------------------------------------------

// The records' text fields are read and written in their stored form
// (korvrecords/textfield.h); the files hold the texts through the UTF-8
// profile layer.
template <size_t N, size_t L>
std::string Txt(const korv::records::TextField<N, L>& field) {
  return korv::records::FieldText(field);
}

// A text into a record's field, cut at a character boundary to `limit`
// bytes of its stored form and to the field.
template <size_t N, size_t L>
void Put(korv::records::TextField<N, L>& dst, std::string_view text, size_t limit = L) {
  (void)korv::records::SetFieldText(dst, text, limit);
}

// A text into a caller's buffer of size bytes: UTF-8 cut at a character to
// limit bytes; always terminated.
void PutUtf8(char* dst, size_t size, std::string_view text, size_t limit) {
  const size_t len = korv::codec::CutUtf8(text, std::min(limit, size - 1));
  std::memcpy(dst, text.data(), len);
  dst[len] = '\0';
}

// A value into a caller's buffer in the records' stored form (CP932 while
// it holds the text, else UTF-8 after EF BB BF), cut at a character.
void PutStored(char* dst, size_t size, std::string_view text) { (void)korv::records::SetArrayText(dst, size, text); }

std::string Int(int v) { return std::to_string(v); }

// Enciphered form of a password; false when the cipher cannot be used (the
// password is then never stored in the clear).
bool Encipher(std::string_view plain, std::string& out) {
  out.clear();
  if (plain.empty()) return true;
  if (korv::strcipher::Encode(plain, out) != 0) {
    errno = EACCES;
    return false;
  }
  return true;
}

// A password that cannot be deciphered reads as empty.
std::string Decipher(const std::string& stored) {
  if (stored.empty()) return {};
  std::string plain;
  if (korv::strcipher::Decode(stored, plain) != 0) return {};
  return plain;
}

// ---- contents keys ----------------------------------------------------------------

const char* const kContentsKeys[] = {
    "BellMessage", "BellMessageType", "BellMessageTemp", "Voice", "VoiceType", "VoiceTemp",
    "MailFile", "MailFileTemp", "MailAtach", "MailAtachTemp", "FaxFile", "FaxFileTemp",
    "NotifyId", "NodeName", "CatchPass", "VMailBox", "NoNotifyId", "UserInfo", "UserInfoType",
    "VarUserName", "VarCmdNumber", "WebFile", "WebImageInfo", "WebImageType", "WebAutoRead",
    "WebImageLocate", "AffixFile", "BoardMsg1", "BoardMsgType1", "BoardMsg2", "BoardMsgType2",
    "DesktopMessengerFile", "DesktopWavFile", "DesktopTalkFile", "DesktopCaptureFile",
    "DesktopPlampMsgFile", "DesktopFrameFile1", "DesktopFrameFile2", "DesktopFrameFile3",
    "DesktopFrameFile4", "DesktopFrameFile5", "DesktopFrameFile6", "DesktopFrameFile7",
    "DesktopFrameFile8", "MailConfirm", "MailConfirmWeb", "MailConfirmAddr", "MailPriority",
    "NoToAddrMailHead", "NotUseSch", "UseDialcmdEnv", "DialcmdEnvFile", "ImMsgType", "ImMessage",
    "ArbitraryVarFile", "SpeakLang"};

// A relay destination's patrol lamp keys that the notification block holds
// too, as its table spells them.
std::string_view LampKey(int TKorvNotifyCmn::*member) { return KorvNotifyKey(member); }
std::string_view LampKey(bool TKorvNotifyCmn::*member) { return KorvNotifyKey(member); }
std::string_view LampKey(std::string TKorvNotifyCmn::*member) { return KorvNotifyKey(member); }

const std::vector<std::string_view>& DirectKeys() {
  using C = TKorvNotifyCmn;
  static const std::vector<std::string_view> keys = {
      "Media", "TelNumber", "TelType", "PokebellNumber", "PokebellCorp", "MailAddr", "FaxNumber",
      "MsgHarborLineNum", "MsgHarborNAddr", "Command", "RelayAction", LampKey(&C::RelayNo),
      LampKey(&C::PLampAutoOff), "PLampAutoOffInterval", LampKey(&C::PLampComNo), LampKey(&C::PLampRemote),
      LampKey(&C::PLampType), LampKey(&C::PLampAddr), LampKey(&C::PLampPass), LampKey(&C::PLampChannelNo),
      "PLampCorp", "PLampConvType", "Web", "IpTelLst"};
  return keys;
}

std::string FrameKey(int i) { return "DesktopFrameFile" + std::to_string(i + 1); }

// Texts of a request may hold line breaks (a message over several lines),
// which a profile line cannot: the contents are stored with "\" as "\\",
// CR as "\r" and LF as "\n", and the key below says so. A file without it
// (written before) is read as it stands.
constexpr const char* kEscapedKey = "TextEscapes";

std::string Escape(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (char ch : v) {
    switch (ch) {
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += ch;
    }
  }
  return out;
}

std::string Unescape(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    const char n = i + 1 < v.size() ? v[i + 1] : '\0';
    if (v[i] == '\\' && (n == '\\' || n == 'r' || n == 'n')) {
      out += n == 'r' ? '\r' : n == 'n' ? '\n' : '\\';
      ++i;
    } else {
      out += v[i];
    }
  }
  return out;
}

bool BuildContents(const KorNotifyContents& c, Section& s) {
  for (const char* k : kContentsKeys) s.Remove(k);
  s.Remove(kEscapedKey);
  auto text = [&](const char* key, std::string_view v) {
    if (!v.empty()) s.Set(key, std::string(v));
  };
  // A text that names files or is the message itself, with its type and,
  // for named files, whether they are temporary.
  auto typed = [&](const char* key, const char* typeKey, const char* tempKey, std::string_view v,
                   int type, int temp, bool quote) {
    if (v.empty()) return;
    s.Set(key, quote ? "\"" + std::string(v) + "\"" : std::string(v));
    s.Set(typeKey, Int(type));
    if (type == 0) s.Set(tempKey, Int(temp));
  };
  auto file = [&](const char* key, const char* tempKey, std::string_view v, int temp) {
    if (v.empty()) return;
    s.Set(key, std::string(v));
    s.Set(tempKey, Int(temp));
  };
  typed("BellMessage", "BellMessageType", "BellMessageTemp", Txt(c.BellMessage), c.BellMessageType,
        c.BellMessageTemp, true);
  typed("Voice", "VoiceType", "VoiceTemp", Txt(c.Voice), c.VoiceType, c.VoiceTemp, false);
  file("MailFile", "MailFileTemp", Txt(c.MailFile), c.MailFileTemp);
  file("MailAtach", "MailAtachTemp", Txt(c.MailAtach), c.MailAtachTemp);
  file("FaxFile", "FaxFileTemp", Txt(c.FaxFile), c.FaxFileTemp);
  text("NotifyId", Txt(c.NotifyId));
  text("NodeName", Txt(c.NodeName));
  std::string pass;
  if (!Encipher(Txt(c.CatchPass), pass)) return false;
  text("CatchPass", pass);
  if (c.VMailBox != -1) s.Set("VMailBox", Int(c.VMailBox));
  s.Set("NoNotifyId", Int(c.NoNotifyId));
  if (!Txt(c.UserInfo).empty()) {
    s.Set("UserInfo", std::string(Txt(c.UserInfo)));
    s.Set("UserInfoType", Int(c.UserInfoType));
  }
  text("VarUserName", Txt(c.VarUserName));
  text("VarCmdNumber", Txt(c.VarCmdNumber));
  text("WebFile", Txt(c.WebFile));
  if (!Txt(c.WebImageInfo).empty()) {
    s.Set("WebImageInfo", std::string(Txt(c.WebImageInfo)));
    s.Set("WebImageType", Int(c.WebImageType));
  }
  s.Set("WebAutoRead", Int(c.WebAutoRead));
  s.Set("WebImageLocate", Int(c.WebImageLocate));
  text("AffixFile", Txt(c.AffixFile));
  if (!Txt(c.BoardMsg1).empty()) {
    s.Set("BoardMsg1", std::string(Txt(c.BoardMsg1)));
    s.Set("BoardMsgType1", Int(c.BoardMsgType1));
  }
  if (!Txt(c.BoardMsg2).empty()) {
    s.Set("BoardMsg2", std::string(Txt(c.BoardMsg2)));
    s.Set("BoardMsgType2", Int(c.BoardMsgType2));
  }
  text("DesktopMessengerFile", Txt(c.DesktopMessengerFile));
  text("DesktopWavFile", Txt(c.DesktopWavFile));
  text("DesktopTalkFile", Txt(c.DesktopTalkFile));
  text("DesktopCaptureFile", Txt(c.DesktopCaptureFile));
  text("DesktopPlampMsgFile", Txt(c.DesktopPlampMsgFile));
  for (int i = 0; i < 8; ++i) text(FrameKey(i).c_str(), Txt(c.DesktopFrameFile[i]));
  s.Set("MailConfirm", Int(c.MailConfirm));
  s.Set("MailConfirmWeb", Int(c.MailConfirmWeb));
  s.Set("MailConfirmAddr", std::string(Txt(c.MailConfirmAddr)));
  s.Set("MailPriority", Int(c.MailPriority));
  s.Set("NoToAddrMailHead", Int(c.NoToAddrMailHead));
  s.Set("NotUseSch", Int(c.NotUseSch));
  s.Set("UseDialcmdEnv", Int(c.UseDialcmdEnv));
  if (c.UseDialcmdEnv) s.Set("DialcmdEnvFile", std::string(Txt(c.DialcmdEnvFile)));
  s.Set("ImMsgType", Int(c.ImMsgType));
  text("ImMessage", Txt(c.ImMessage));
  text("ArbitraryVarFile", Txt(c.ArbitraryVarFile));
  text("SpeakLang", Txt(c.SpeakLang));
  for (const char* k : kContentsKeys)
    if (const std::string* v = s.Find(k)) s.Set(k, Escape(*v));
  s.Set(kEscapedKey, "1");
  return true;
}

bool ReadContents(const Section& stored, KorNotifyContents& c) {
  std::memset(&c, 0, sizeof c);
  Section s = stored;
  if (stored.Find(kEscapedKey))
    for (const char* k : kContentsKeys)
      if (const std::string* v = stored.Find(k)) s.Set(k, Unescape(*v));
  bool ok = true;
  // A text present without its type, or naming files without the temporary
  // flag, cannot be used.
  auto typed = [&](const char* key, const char* typeKey, const char* tempKey, auto& dst, int& type, int& temp) {
    Put(dst, s.String(key, ""));
    type = s.Int(typeKey, -1);
    temp = s.Int(tempKey, -1);
    if (!dst.empty() && (type == -1 || (type == 0 && temp == -1))) ok = false;
  };
  auto file = [&](const char* key, const char* tempKey, auto& dst, int& temp) {
    Put(dst, s.String(key, ""), 520);
    temp = s.Int(tempKey, -1);
    if (!dst.empty() && temp == -1) ok = false;
  };
  typed("BellMessage", "BellMessageType", "BellMessageTemp", c.BellMessage, c.BellMessageType, c.BellMessageTemp);
  typed("Voice", "VoiceType", "VoiceTemp", c.Voice, c.VoiceType, c.VoiceTemp);
  file("MailFile", "MailFileTemp", c.MailFile, c.MailFileTemp);
  file("MailAtach", "MailAtachTemp", c.MailAtach, c.MailAtachTemp);
  file("FaxFile", "FaxFileTemp", c.FaxFile, c.FaxFileTemp);
  Put(c.NotifyId, s.String("NotifyId", ""), 4);
  Put(c.NodeName, s.String("NodeName", ""), 256);
  Put(c.CatchPass, Decipher(s.String("CatchPass", "")), 100);
  c.VMailBox = s.Int("VMailBox", -1);
  c.NoNotifyId = s.Int("NoNotifyId", 0);
  Put(c.UserInfo, s.String("UserInfo", ""), 520);
  c.UserInfoType = s.Int("UserInfoType", 0);
  Put(c.VarUserName, s.String("VarUserName", ""), 20);
  Put(c.VarCmdNumber, s.String("VarCmdNumber", ""), 4);
  Put(c.WebFile, s.String("WebFile", ""), 520);
  Put(c.WebImageInfo, s.String("WebImageInfo", ""), 520);
  c.WebImageType = s.Int("WebImageType", 0);
  c.WebAutoRead = s.Int("WebAutoRead", 0);
  c.WebImageLocate = s.Int("WebImageLocate", 0);
  Put(c.AffixFile, s.String("AffixFile", ""), 520);
  Put(c.BoardMsg1, s.String("BoardMsg1", ""), 520);
  c.BoardMsgType1 = s.Int("BoardMsgType1", 0);
  Put(c.BoardMsg2, s.String("BoardMsg2", ""), 520);
  c.BoardMsgType2 = s.Int("BoardMsgType2", 0);
  Put(c.DesktopMessengerFile, s.String("DesktopMessengerFile", ""), 520);
  Put(c.DesktopWavFile, s.String("DesktopWavFile", ""), 520);
  Put(c.DesktopTalkFile, s.String("DesktopTalkFile", ""), 520);
  Put(c.DesktopCaptureFile, s.String("DesktopCaptureFile", ""), 520);
  Put(c.DesktopPlampMsgFile, s.String("DesktopPlampMsgFile", ""), 520);
  for (int i = 0; i < 8; ++i) Put(c.DesktopFrameFile[i], s.String(FrameKey(i), ""), 520);
  c.MailConfirm = s.Int("MailConfirm", 0);
  c.MailConfirmWeb = s.Int("MailConfirmWeb", 0);
  Put(c.MailConfirmAddr, s.String("MailConfirmAddr", ""), 512);
  c.MailPriority = s.Int("MailPriority", 0);
  c.NoToAddrMailHead = s.Int("NoToAddrMailHead", 0);
  c.NotUseSch = s.Int("NotUseSch", 0);
  c.UseDialcmdEnv = s.Int("UseDialcmdEnv", 0);
  if (c.UseDialcmdEnv) Put(c.DialcmdEnvFile, s.String("DialcmdEnvFile", ""), 520);
  Put(c.ImMessage, s.String("ImMessage", ""), 4096);
  c.ImMsgType = s.Int("ImMsgType", c.ImMessage.empty() ? 0 : 1);
  Put(c.ArbitraryVarFile, s.String("ArbitraryVarFile", ""), 520);
  Put(c.SpeakLang, s.String("SpeakLang", ""), 7);
  if (!ok) errno = EBADMSG;
  return ok;
}

// ---- direct destination --------------------------------------------------------------

// The pager carrier to store when the request gives none.
std::string DefaultCarrier(const std::string& install) {
  std::string corp = korv::profile::ReadString(install + "/service/Korvsreg.ini",
                                               "ROOT\\Setting\\PokeBell", "DefaultUse", "");
  return corp.empty() ? "NoSupport" : corp;
}

bool BuildDirect(const std::string& install, const KorNotifyDirect& d, Section& s) {
  for (std::string_view k : DirectKeys()) s.Remove(k);
  if (d.Media == KOR_MEDIA_NONE) return true;
  s.Set("Media", Int(d.Media));
  switch (d.Media) {
    case KOR_MEDIA_TEL:
      s.Set("TelNumber", std::string(Txt(d.u.Tel.Number)));
      s.Set("TelType", Int(d.u.Tel.TelType));
      break;
    case KOR_MEDIA_BELL: {
      s.Set("PokebellNumber", std::string(Txt(d.u.Bell.Number)));
      std::string corp(Txt(d.u.Bell.Corp));
      s.Set("PokebellCorp", corp.empty() ? DefaultCarrier(install) : corp);
      break;
    }
    case KOR_MEDIA_MAIL:
    case KOR_MEDIA_AGENTMAIL:
      s.Set("MailAddr", std::string(Txt(d.u.Mail.Addr)));
      break;
    case KOR_MEDIA_FAX:
      s.Set("FaxNumber", std::string(Txt(d.u.Fax.Number)));
      break;
    case KOR_MEDIA_MSGHARBOR:
      // Both keys are written even when empty: the reader needs both.
      s.Set("MsgHarborLineNum", Txt(d.u.MsgHarbor.LineNum));
      s.Set("MsgHarborNAddr", Txt(d.u.MsgHarbor.NAddr));
      break;
    case KOR_MEDIA_COMMAND:
      s.Set("Command", std::string(Txt(d.u.Command.Text)));
      break;
    case KOR_MEDIA_RELAY: {
      const auto& r = d.u.Relay;
      s.Set("RelayAction", Int(r.Action));
      using C = TKorvNotifyCmn;
      s.Set(LampKey(&C::RelayNo), std::string(Txt(r.RelayNo)));
      if (r.Action == 1) {
        s.Set(LampKey(&C::PLampAutoOff), Int(r.AutoOff));
        if (r.AutoOff) s.Set("PLampAutoOffInterval", Int(r.AutoOffInterval));
      }
      s.Set(LampKey(&C::PLampComNo), Int(r.ComNo));
      s.Set(LampKey(&C::PLampRemote), Int(r.Remote));
      s.Set(LampKey(&C::PLampType), Int(r.LampType));
      s.Set(LampKey(&C::PLampAddr), std::string(Txt(r.Addr)));
      std::string pass;
      if (!Encipher(Txt(r.Pass), pass)) return false;
      s.Set(LampKey(&C::PLampPass), pass);
      s.Set(LampKey(&C::PLampChannelNo), Int(r.ChannelNo));
      s.Set("PLampCorp", Int(r.Corp));
      s.Set("PLampConvType", Int(r.ConvType));
      break;
    }
    case KOR_MEDIA_WEB:
      // The web medium has no destination of its own: the key is kept empty.
      s.Set("Web", "");
      break;
    case KOR_MEDIA_IPTEL:
      s.Set("IpTelLst", std::string(Txt(d.u.IpTel.List)));
      break;
    default:
      break;
  }
  return true;
}

bool ReadDirect(const Section& s, KorNotifyDirect& d) {
  std::memset(&d, 0, sizeof d);
  d.Media = s.Int("Media", -1);
  // A required key that is absent fails the read.
  auto need = [&](const char* key, std::string& out) {
    auto t = s.Text(key);
    if (!t) return false;
    out = *t;
    return true;
  };
  std::string a, b;
  bool ok = true;
  switch (d.Media) {
    case KOR_MEDIA_TEL:
      ok = need("TelNumber", a);
      Put(d.u.Tel.Number, a, 256);
      d.u.Tel.TelType = s.Int("TelType", 1);
      break;
    case KOR_MEDIA_BELL:
      ok = need("PokebellNumber", a);
      Put(d.u.Bell.Number, a, 256);
      b = s.String("PokebellCorp", "");
      Put(d.u.Bell.Corp, b.empty() ? "NoSupport" : b, 64);
      break;
    case KOR_MEDIA_MAIL:
    case KOR_MEDIA_AGENTMAIL:
      ok = need("MailAddr", a);
      Put(d.u.Mail.Addr, a, 512);
      break;
    case KOR_MEDIA_FAX:
      ok = need("FaxNumber", a);
      Put(d.u.Fax.Number, a, 256);
      break;
    case KOR_MEDIA_MSGHARBOR:
      ok = need("MsgHarborLineNum", a) && need("MsgHarborNAddr", b);
      Put(d.u.MsgHarbor.LineNum, a, 256);
      Put(d.u.MsgHarbor.NAddr, b, 256);
      break;
    case KOR_MEDIA_COMMAND:
      ok = need("Command", a);
      Put(d.u.Command.Text, a, 1023);
      break;
    case KOR_MEDIA_WEB:
      ok = need("Web", a);
      Put(d.u.Command.Text, a, 1023);
      break;
    case KOR_MEDIA_IPTEL:
      ok = need("IpTelLst", a);
      Put(d.u.IpTel.List, a, 520);
      break;
    case KOR_MEDIA_RELAY: {
      auto& r = d.u.Relay;
      auto action = s.Text("RelayAction");
      if (!action || action->empty()) {
        errno = EINVAL;
        return false;
      }
      r.Action = s.Int("RelayAction", 0);
      using C = TKorvNotifyCmn;
      Put(r.RelayNo, s.String(LampKey(&C::RelayNo), "1"), 63);
      if (r.Action == 1) {
        r.AutoOff = s.Int(LampKey(&C::PLampAutoOff), 0);
        if (r.AutoOff) r.AutoOffInterval = s.Int("PLampAutoOffInterval", 60);
      }
      r.ComNo = s.Int(LampKey(&C::PLampComNo), 0);
      r.Remote = s.Int(LampKey(&C::PLampRemote), 0);
      r.LampType = s.Int(LampKey(&C::PLampType), 0);
      Put(r.Addr, s.String(LampKey(&C::PLampAddr), ""), 256);
      Put(r.Pass, Decipher(s.String(LampKey(&C::PLampPass), "")), 50);
      r.ChannelNo = s.Int(LampKey(&C::PLampChannelNo), 0);
      r.Corp = s.Int("PLampCorp", 0);
      r.ConvType = s.Int("PLampConvType", 0);
      break;
    }
    default:
      break;
  }
  if (!ok) errno = ENOENT;
  return ok;
}

// ---- helpers for one file of an entry ------------------------------------------------

// Reads the entry's section of a file; a missing file reads as empty.
bool Load(const std::string& file, const std::string& section, Section& s) {
  return LoadSection(file, section, s, true) != LoadStatus::Error;
}

// An entry file removed by name.
int Remove(const std::string& file) {
  korv::nstk::ForgetKept(file);
  return ::unlink(file.c_str());
}

bool Update(const std::string& folder, const std::string& file, const std::string& section,
            const std::function<bool(Section&)>& change) {
  korv::nstk::KeepSparesIn(folder);  // entry files: made from spares when kept
  if (UpdateSection(file, section, change, true)) return true;
  // The folder is made when a write finds it missing, not looked at before
  // every write of every entry.
  if (errno != ENOENT) return false;
  korv::nstk::EnsureFolder(folder);
  return UpdateSection(file, section, change, true);
}

// ---- content file deletion --------------------------------------------------------------

// Deletes each file of a "+" list that lies inside the installation folder.
void DeleteList(const std::string& install, std::string_view list, bool languages = false) {
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t plus = list.find('+', pos);
    std::string_view name = list.substr(pos, plus == std::string_view::npos ? std::string_view::npos : plus - pos);
    pos = plus == std::string_view::npos ? list.size() + 1 : plus + 1;
    if (name.empty()) continue;
    std::string mapped = korv::path::MapWindowsPath(name);
    std::filesystem::path p(mapped);
    if (p.is_relative()) p = std::filesystem::path(install) / p;
    std::vector<std::string> forms{p.string()};
    if (languages) {
      for (const char* lang : {"en", "zh"}) {
        char out[QU_LANGFILE_MAX + 1] = {};
        if (MakeLanguageFileName(lang, mapped.c_str(), out) == E_OK) {
          std::filesystem::path q(out);
          if (q.is_relative()) q = std::filesystem::path(install) / q;
          forms.push_back(q.string());
        }
      }
    }
    for (const std::string& f : forms) {
      // Names come from requests: never delete outside the installation.
      if (!korv::path::IsInside(install, f)) continue;
      if (::unlink(f.c_str()) != 0) continue;
      // A copy kept in a folder of its own below the temp folder (so that
      // it keeps its name) takes the folder with it once it is empty.
      const std::filesystem::path folder = std::filesystem::path(f).lexically_normal().parent_path();
      if (folder.parent_path() == (std::filesystem::path(install) / "temp").lexically_normal()) ::rmdir(folder.c_str());
    }
  }
}

// Deletes every regular file of a folder whose name matches the pattern
// (null: every file) but `keep`; false when the listing fails.
bool DeleteFilesIn(const std::string& folder, const char* pattern, const std::string& keep = {}) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return errno == ENOENT;
  errno = 0;
  bool ok = true;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (pattern && ::fnmatch(pattern, e->d_name, FNM_PERIOD) != 0) continue;
    const std::string f = folder + "/" + e->d_name;
    if (f == keep) continue;
    struct stat st;
    if (::lstat(f.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) Remove(f);
    errno = 0;
  }
  if (errno != 0) ok = false;
  ::closedir(d);
  return ok;
}

// ---- numbering ---------------------------------------------------------------------------

// Numbers this process reserved from the sequence file (KORSetNotifyNumberReserve).
struct Reserve {
  std::mutex mu;
  int count = 1;
  std::string install;
  int next = 0;   // the next to give, 0 when none is left
  int last = 0;   // the last of the block
  int given = 0;  // the last given out
};
Reserve g_reserve;
std::atomic<int> g_sharedReserve{1};

// The block shared by the processes of one boot (KORSetNotifyNumberSharedReserve).
// `last` and `next` form one 64-bit word (last in its low half), so that a
// number is taken with one compare-and-swap on the mapped file.
struct SharedBlock {
  char magic[8];
  char boot[40];
  // Low half: the last of the block (the sequence file's value when the
  // block was taken); high half: the next to give.
  uint64_t word;
};
static_assert(offsetof(SharedBlock, word) == 48 && sizeof(SharedBlock) == 56);
constexpr char kSharedMagic[8] = {'K', 'N', 'S', 'R', 'E', 'S', '1', '\0'};
constexpr size_t kSharedBytes = 4096;

const std::string& BootId() {
  static const std::string id = [] {
    std::string v;
    if (FILE* f = std::fopen("/proc/sys/kernel/random/boot_id", "re")) {
      char buf[64] = {};
      if (std::fgets(buf, sizeof buf, f)) v = buf;
      std::fclose(f);
    }
    while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
    return v;
  }();
  return id;
}

std::string SharedBlockFile(const std::string& install) { return install + "/service/korvnstk.res"; }
std::atomic<void (*)(int)> g_deleteHook{nullptr};

uint64_t BlockWord(int32_t last, int32_t next) {
  return static_cast<uint32_t>(last) | (static_cast<uint64_t>(static_cast<uint32_t>(next)) << 32);
}
int32_t WordLast(uint64_t w) { return static_cast<int32_t>(static_cast<uint32_t>(w)); }
int32_t WordNext(uint64_t w) { return static_cast<int32_t>(static_cast<uint32_t>(w >> 32)); }

// The shared block's file, mapped; null when it cannot be.
class SharedBlockMap {
 public:
  // create: made when missing (else null then).
  static std::unique_ptr<SharedBlockMap> Open(const std::string& install, bool create) {
    const int fd = create ? korv::files::OpenOrCreate(SharedBlockFile(install), korv::files::Kind::File,
                                                      O_RDWR | O_CLOEXEC | O_NOFOLLOW)
                          : ::open(SharedBlockFile(install).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    struct stat st {};
    bool ok = korv::files::FstatNoTimes(fd, &st) == 0 && S_ISREG(st.st_mode);
    // Grown to its page before it is mapped (and never shrunk), so that
    // every access is inside the file.
    if (ok && st.st_size < static_cast<off_t>(kSharedBytes)) {
      korv::nstk::ShareFile(fd);
      ok = ::ftruncate(fd, kSharedBytes) == 0;
    }
    void* map = ok ? ::mmap(nullptr, kSharedBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (map == MAP_FAILED) return nullptr;
    return std::unique_ptr<SharedBlockMap>(new SharedBlockMap(static_cast<SharedBlock*>(map)));
  }
  ~SharedBlockMap() { ::munmap(b_, kSharedBytes); }
  SharedBlockMap(const SharedBlockMap&) = delete;
  SharedBlockMap& operator=(const SharedBlockMap&) = delete;

  std::atomic_ref<uint64_t> Word() { return std::atomic_ref<uint64_t>(b_->word); }
  // Taken in this boot (a crash of the machine loses the unsynced state).
  bool OfThisBoot() const {
    return std::memcmp(b_->magic, kSharedMagic, sizeof b_->magic) == 0 &&
           std::strncmp(b_->boot, BootId().c_str(), sizeof b_->boot) == 0;
  }
  // The next number of the block; 0 when it has none left. *lastOut: the
  // block's last number when this one was taken.
  int Take(int32_t* lastOut = nullptr) {
    uint64_t w = Word().load(std::memory_order_acquire);
    // The word is read first: a block begun meanwhile changes it, and the
    // swap below then fails.
    if (!OfThisBoot()) return 0;
    for (;;) {
      const int32_t last = WordLast(w), next = WordNext(w);
      if (next <= 0 || next > last) return 0;
      if (Word().compare_exchange_weak(w, BlockWord(last, next + 1), std::memory_order_acq_rel)) {
        if (lastOut) *lastOut = last;
        return next;
      }
    }
  }
  // With the numbering mutex held, the sequence file moved on from last to
  // to: the block ending at last ends at to (it may have run out meanwhile;
  // its next number is then last + 1).
  void Extend(int32_t last, int32_t to) {
    uint64_t w = Word().load(std::memory_order_acquire);
    while (WordLast(w) == last &&
           !Word().compare_exchange_weak(w, BlockWord(to, WordNext(w)), std::memory_order_acq_rel)) {
    }
  }
  // With the numbering mutex held: the block first..last of this boot.
  void Begin(int first, int last) {
    Word().store(0, std::memory_order_seq_cst);  // nobody takes from it while it changes
    std::atomic_thread_fence(std::memory_order_seq_cst);
    std::memcpy(b_->magic, kSharedMagic, sizeof b_->magic);
    std::memset(b_->boot, 0, sizeof b_->boot);
    std::snprintf(b_->boot, sizeof b_->boot, "%s", BootId().c_str());
    Word().store(BlockWord(last, first + 1), std::memory_order_release);
  }
  // With the numbering mutex held: numbers were taken from the sequence
  // file past the block, which is left (so numbers keep their order).
  void Leave() { Word().store(0, std::memory_order_release); }

 private:
  explicit SharedBlockMap(SharedBlock* b) : b_(b) {}
  SharedBlock* b_;
};

// What a requester prepares before its request lock
// (KORSetNotifyNumberSharedReserve) for the installation it was made for:
// the numbering mutex and the shared block mapped, so that a number is one
// step on the mapped block and the mutex is taken once per block.
struct Prepared {
  std::mutex mu;
  std::string install;
  std::atomic<pid_t> pid{0};  // a forked child prepares again
  std::unique_ptr<korv::NamedMutex> mutex;
  std::unique_ptr<SharedBlockMap> block;
};
Prepared g_prepared;
// The prepared block while it is the one to use (null otherwise): read
// without a lock by every number taken.
std::atomic<SharedBlockMap*> g_preparedBlock{nullptr};

// g_prepared.mu held, g_prepared.pid this process: makes the numbering
// mutex and the shared block of install ready (nothing when install is
// empty: no installation yet).
void PrepareLocked(const std::string& install) {
  g_preparedBlock.store(nullptr);
  g_prepared.block.reset();
  g_prepared.mutex.reset();
  g_prepared.install.clear();
  if (install.empty()) return;
  korv::nstk::EnsureFolder(install + "/service");
  g_prepared.mutex = korv::NamedMutex::Create(kNumberMutex);
  if (!g_prepared.mutex) return;
  if (!BootId().empty()) g_prepared.block = SharedBlockMap::Open(install, true);
  g_prepared.install = install;
  g_preparedBlock.store(g_prepared.block.get(), std::memory_order_release);
}

// Runs fn with the numbering mutex held; false when the mutex cannot be had.
bool WithNumberMutex(korv::NamedMutex* prepared, const std::function<void()>& fn) {
  std::unique_ptr<korv::NamedMutex> own;
  korv::NamedMutex* m = prepared;
  if (!m) {
    own = korv::NamedMutex::Create(kNumberMutex);
    m = own.get();
  }
  if (!m) return false;
  const korv::WaitResult r = m->Lock(korv::kInfinite);
  if (r != korv::WaitResult::Signaled && r != korv::WaitResult::Abandoned) return false;
  fn();
  m->Unlock();
  return true;
}
bool WithNumberMutex(const std::function<void()>& fn) { return WithNumberMutex(nullptr, fn); }

bool ReadSequence(const std::string& file, int& seq, int& format) {
  Section s;
  if (LoadSection(file, kRootIndex, s) == LoadStatus::Error) return false;
  seq = s.Int("Sequence", 0);
  format = s.Int("FormatType", 0);
  return true;
}

// ---- a sequence file that cannot be read as it should ----------------------

// The later of two numbers as they are given out (1 to kMaxNumber, then 1
// again); 0 is none.
int32_t Later(int32_t a, int32_t b) {
  if (a <= 0) return b;
  if (b <= 0) return a;
  const int64_t ahead = (static_cast<int64_t>(a) - b + kMaxNumber) % kMaxNumber;
  return ahead < kMaxNumber / 2 ? a : b;
}

// The last given of numbers in use: they lie in one stretch of the circle of
// numbers, so the widest gap between neighbours is what was never given, and
// the number before it the last one. 0 when there are none.
int32_t LastOf(std::vector<int32_t> numbers) {
  numbers.erase(std::remove_if(numbers.begin(), numbers.end(), [](int32_t n) { return n <= 0 || n > kMaxNumber; }),
                numbers.end());
  if (numbers.empty()) return 0;
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  size_t last = numbers.size() - 1;  // the gap across the wrap, from the last to the first
  int64_t widest = static_cast<int64_t>(numbers.front()) + kMaxNumber - numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (const int64_t gap = static_cast<int64_t>(numbers[i + 1]) - numbers[i]; gap > widest) {
      widest = gap;
      last = i;
    }
  return numbers[last];
}

// The last number every taker wrote to the sequence file, kept beside the
// shared block (not synced: a killed process loses nothing of the page
// cache, and a crash of the machine leaves the synced sequence file): what
// numbering goes on from when the sequence file is lost or emptied.
constexpr off_t kHighWaterAt = 64;
constexpr char kHighWaterMagic[8] = {'K', 'N', 'S', 'L', 'A', 'S', 'T', '1'};
struct HighWater {
  char magic[8];
  int32_t last;
  int32_t check;  // ~last: a torn write does not count
};
static_assert(sizeof(HighWater) == 16);

// With the numbering mutex held.
void NoteLastNumber(const std::string& install, int32_t last) {
  const int fd = korv::files::OpenOrCreate(SharedBlockFile(install), korv::files::Kind::File,
                                           O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  HighWater w{};
  std::memcpy(w.magic, kHighWaterMagic, sizeof w.magic);
  w.last = last;
  w.check = ~last;
  (void)!::pwrite(fd, &w, sizeof w, kHighWaterAt);
  ::close(fd);
}

int32_t NotedLastNumber(const std::string& install) {
  const int fd = ::open(SharedBlockFile(install).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  HighWater w{};
  const bool ok = ::pread(fd, &w, sizeof w, kHighWaterAt) == static_cast<ssize_t>(sizeof w) &&
                  std::memcmp(w.magic, kHighWaterMagic, sizeof w.magic) == 0 && w.check == ~w.last;
  ::close(fd);
  return ok && w.last > 0 && w.last <= kMaxNumber ? w.last : 0;
}

// Every number the stack store holds an entry of.
std::vector<int32_t> StoredNumbers() {
  std::vector<int32_t> out;
  int32_t cursor = 0;
  NstkRecord r{};
  while (KvnNstkBaseReadSequential(&cursor, &r))
    if (r.EntryId != 0) out.push_back(r.Number);
  return out;
}

// A Sequence value as the file should hold it: digits only, 0 to kMaxNumber.
std::optional<int> SequenceValue(const Section& s) {
  const auto t = s.Text("Sequence");
  if (!t || t->empty() || t->size() > 9 || !std::all_of(t->begin(), t->end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int v = std::atoi(t->c_str());
  if (v > kMaxNumber) return std::nullopt;
  return v;
}

// What the sequence file is, read without a change (numbering mutex held).
struct SequenceState {
  int state = NSTK_SEQ_CURRENT;
  int err = 0;        // why it could not be read
  int sequence = 0;   // its Sequence (current and old layouts)
  int rebuiltBy = 0;  // a taker of numbers made it anew: what it found then
};
SequenceState ReadSequenceState(const std::string& file) {
  SequenceState r;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    r.err = errno;
    r.state = errno == ENOENT ? NSTK_SEQ_MISSING : NSTK_SEQ_UNREADABLE;
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    r.state = NSTK_SEQ_NOT_A_FILE;
    return r;
  }
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    r.err = errno;
    r.state = NSTK_SEQ_UNREADABLE;
    return r;
  }
  std::string bytes;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.err = errno;
      r.state = NSTK_SEQ_UNREADABLE;
      ::close(fd);
      return r;
    }
    if (n == 0 || bytes.size() > (1u << 20)) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; })) {
    r.state = NSTK_SEQ_EMPTY;
    return r;
  }
  Section s;
  if (LoadSection(file, kRootIndex, s) != LoadStatus::Ok) {
    r.err = errno;
    r.state = NSTK_SEQ_UNPARSEABLE;
    return r;
  }
  const auto seq = SequenceValue(s);
  if (!seq) {
    r.state = NSTK_SEQ_UNPARSEABLE;
    return r;
  }
  r.sequence = *seq;
  r.state = s.Text("FormatType") && s.Int("FormatType", 0) == 2 ? NSTK_SEQ_CURRENT : NSTK_SEQ_OLD_LAYOUT;
  r.rebuiltBy = s.Int("Rebuilt", 0);
  return r;
}

int LoadCore(const Entry& e, int n, int entryId, NstkRecord& rec) {
  std::memset(&rec, 0, sizeof rec);
  rec.EntryId = entryId;
  if (!korv::nstk::store::Get(e.install, rec)) return 0;
  if (rec.Size != NSTK_RECORD_SIZE || rec.Number != n) {
    errno = ENOENT;
    return 0;
  }
  return 1;
}

// A shared block holds this many reserves' worth of numbers, and is made
// longer while a whole reserve is left: the sequence file's synced write
// takes several milliseconds on a busy disk, and requesters that find the
// block run out all wait for it.
constexpr int kSharedBlockReserves = 4;
int SharedBlockLength(int reserve) { return reserve > 1 ? reserve * kSharedBlockReserves : reserve; }

// The taker of the number a reserve before the block's end makes the
// shared block longer: the others go on taking numbers while the sequence
// file is written and synced. Nothing is done when the block was made
// longer or replaced meanwhile, or numbers were taken from the file past it.
void ExtendSharedBlock(int32_t last) {
  const int want = SharedBlockLength(g_sharedReserve.load());
  if (want <= 1 || last > kMaxNumber - want) return;  // a block never crosses the wrap
  std::lock_guard<std::mutex> prep(g_prepared.mu);
  if (g_prepared.pid != korv::OwnPid() || !g_prepared.mutex || !g_prepared.block) return;
  SharedBlockMap* block = g_prepared.block.get();
  const std::string file = SequenceFile(g_prepared.install);
  (void)WithNumberMutex(g_prepared.mutex.get(), [&] {
    if (!block->OfThisBoot() || WordLast(block->Word().load(std::memory_order_acquire)) != last) return;
    bool moved = false;
    const bool durable = korv::nstk::WritesDurable();
    korv::nstk::SetWritesDurable(true);
    const bool ok = UpdateSection(file, kRootIndex, [&](Section& s) {
      if (s.Int("Sequence", 0) != last) return false;
      s.Set("Sequence", Int(last + want));
      moved = true;
      return true;
    });
    korv::nstk::SetWritesDurable(durable);
    if (ok && moved) {
      NoteLastNumber(g_prepared.install, last + want);
      block->Extend(last, last + want);
    }
  });
}

using korv::nstk::AsideName;


}  // namespace

extern "C" {

// ---- numbering -------------------------------------------------------------------------

int KORAllocNotifyNumber(void) {
  // A requester that made ready for the shared block (before its request
  // lock) takes its numbers from the installation it made ready for: one
  // step on the mapped block, the mutex and the sequence file once per block.
  if (const int shared = g_sharedReserve.load(); shared > 1) {
    if (SharedBlockMap* block = g_preparedBlock.load(std::memory_order_acquire);
        block && g_prepared.pid == korv::OwnPid()) {
      int32_t last = 0;
      if (const int n = block->Take(&last); n > 0) {
        if (last - n == shared) ExtendSharedBlock(last);
        return n;
      }
    }
  }
  std::string install;
  bool readyLate = false;
  if (g_sharedReserve.load() > 1) {
    std::lock_guard<std::mutex> g(g_prepared.mu);
    if (g_prepared.pid == korv::OwnPid()) {
      install = g_prepared.install;
      readyLate = install.empty();
    }
  }
  if (install.empty()) install = Install();
  if (install.empty()) return -1;
  if (readyLate) {
    // Made ready before its installation existed: made ready now, once,
    // and this number and every later one taken as from the start.
    bool ready = false;
    {
      std::lock_guard<std::mutex> g(g_prepared.mu);
      if (g_prepared.pid == korv::OwnPid() && g_prepared.install.empty()) PrepareLocked(install);
      ready = g_prepared.install == install;
    }
    if (ready) return KORAllocNotifyNumber();
  }
  std::lock_guard<std::mutex> local(g_reserve.mu);
  if (g_reserve.next != 0 && g_reserve.next <= g_reserve.last && g_reserve.install == install) {
    g_reserve.given = g_reserve.next;
    return g_reserve.next++;
  }
  const int shared = g_reserve.count > 1 ? 1 : g_sharedReserve.load();
  int want = g_reserve.count > 1 ? g_reserve.count : SharedBlockLength(shared);
  const std::string file = SequenceFile(install);
  int first = -1, last = -1;
  bool fromShared = false;
  // Made ahead for this installation: used (and kept for the next number).
  std::unique_lock<std::mutex> prep(g_prepared.mu);
  const bool usePrepared =
      shared > 1 && g_prepared.install == install && g_prepared.mutex && g_prepared.pid == korv::OwnPid();
  if (!usePrepared) prep.unlock();
  const bool held = WithNumberMutex(usePrepared ? g_prepared.mutex.get() : nullptr, [&] {
    if (!usePrepared) korv::nstk::EnsureFolder(install + "/service");
    std::unique_ptr<SharedBlockMap> own;
    SharedBlockMap* block = usePrepared ? g_prepared.block.get() : nullptr;
    if (!block && !BootId().empty()) {
      // Without a shared reserve only to leave a block others use.
      own = SharedBlockMap::Open(install, shared > 1);
      block = own.get();
    }
    if (shared > 1 && block && !BootId().empty()) {
      // Another process may have begun a block while this one waited.
      if (const int n = block->Take(); n > 0) {
        first = last = n;
        fromShared = true;
        return;
      }
    } else if (shared > 1) {
      block = nullptr;  // no shared state: one number at a time
    }
    if (shared > 1 && !block && g_reserve.count <= 1) want = 1;
    struct stat was {};
    const bool existed = ::lstat(file.c_str(), &was) == 0;
    // The sequence always goes to disk synced: a number must never be
    // given out twice, whatever the process's other writes do.
    const bool durable = korv::nstk::WritesDurable();
    korv::nstk::SetWritesDurable(true);
    const bool ok = UpdateSection(file, kRootIndex, [&](Section& s) {
      int seq = 0;
      if (const auto v = SequenceValue(s)) {
        // A file cut or put back behind the numbers given never gives one again.
        seq = Later(*v, NotedLastNumber(install));
      } else {
        // Lost, emptied or spoilt: numbering goes on after the last number
        // known, never from 1 again over numbers still in use.
        seq = LastOf(StoredNumbers());
        seq = Later(seq, NotedLastNumber(install));
        if (seq > 0) s.Set("Rebuilt", Int(s.Empty() ? (existed ? NSTK_SEQ_EMPTY : NSTK_SEQ_MISSING) : NSTK_SEQ_UNPARSEABLE));
        if (!s.Text("FormatType")) s.Set("FormatType", Int(2));
      }
      first = seq < kMaxNumber ? seq + 1 : 1;
      // A block never crosses the wrap: the next one starts again at 1.
      last = std::min<long long>(static_cast<long long>(first) + want - 1, kMaxNumber);
      s.Set("Sequence", Int(last));
      return true;
    });
    korv::nstk::SetWritesDurable(durable);
    if (!ok) {
      first = last = -1;
      return;
    }
    NoteLastNumber(install, last);
    if (!block) return;
    if (shared > 1 && !BootId().empty()) {
      // Not synced: a killed process loses nothing of the page cache, and
      // after a crash of the machine the boot no longer matches.
      block->Begin(first, last);
      fromShared = true;
    } else {
      block->Leave();
    }
  });
  if (!held || first < 0) return -1;
  if (fromShared) return first;
  g_reserve.install = install;
  g_reserve.next = first + 1;
  g_reserve.last = last;
  g_reserve.given = first;
  if (g_reserve.next > g_reserve.last) g_reserve.next = 0;
  return first;
}

void KORSetNotifyNumberReserve(int count) {
  std::lock_guard<std::mutex> local(g_reserve.mu);
  g_reserve.count = count > 1 ? count : 1;
  if (g_reserve.count == 1) g_reserve.next = 0;
}

void KORSetNotifyNumberSharedReserve(int count) {
  g_sharedReserve.store(count > 1 ? count : 1);
  // A requester sets this before its request lock: the installation is
  // looked up now, so that opening the registry is not done under the lock,
  // and what taking a number needs is made ready.
  if (count <= 1) return;
  const std::string install = Install();
  std::lock_guard<std::mutex> g(g_prepared.mu);
  if (g_prepared.install == install && g_prepared.mutex && g_prepared.pid == korv::OwnPid()) return;
  g_preparedBlock.store(nullptr);
  if (g_prepared.pid == korv::OwnPid()) {
    g_prepared.block.reset();
    g_prepared.mutex.reset();
  } else {
    // A forked child: the parent's objects are left as they are.
    (void)g_prepared.block.release();
    (void)g_prepared.mutex.release();
  }
  g_prepared.install.clear();
  g_prepared.pid = korv::OwnPid();
  // Without an installation yet, the first number taken once there is one
  // makes it ready.
  PrepareLocked(install);
}

void KORSetNotifyStackSync(int durable) { korv::nstk::SetWritesDurable(durable != 0); }

int KORSyncNotifyStackWrites(int maxByName) {
  if (!korv::nstk::SyncWritten(maxByName > 0 ? static_cast<size_t>(maxByName) : 0)) return 0;
  // The status store written anew where it has grown far past what it holds.
  korv::nstk::status::TidyAll();
  return 1;
}

void KORSetNotifyStackCache(int files) { korv::nstk::SetEntryCache(files > 0 ? static_cast<size_t>(files) : 0); }

void KORSetNotifyStackSpareFiles(int perFolder) {
  korv::nstk::SetSpareFiles(perFolder > 0 ? static_cast<size_t>(perFolder) : 0);
}

void KORSetDeleteNotifyHook(void (*hook)(int n)) { g_deleteHook.store(hook); }

int KORGetCurrentNotifyNumber(void) {
  const std::string install = Install();
  if (install.empty()) return -1;
  {
    // A process that reserves blocks knows better than the file.
    std::lock_guard<std::mutex> local(g_reserve.mu);
    if (g_reserve.count > 1 && g_reserve.given > 0 && g_reserve.install == install) return g_reserve.given;
  }
  int result = -1;
  const bool held = WithNumberMutex([&] {
    int seq = 0, format = 0;
    if (!ReadSequence(SequenceFile(install), seq, format)) return;
    result = seq;
    // A shared block still in use: its last number given out.
    if (g_sharedReserve.load() <= 1) return;
    const int fd = ::open(SharedBlockFile(install).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    SharedBlock b{};
    if (::pread(fd, &b, sizeof b, 0) == static_cast<ssize_t>(sizeof b) &&
        std::memcmp(b.magic, kSharedMagic, sizeof b.magic) == 0 &&
        std::strncmp(b.boot, BootId().c_str(), sizeof b.boot) == 0 && WordLast(b.word) == seq &&
        WordNext(b.word) > 1 && WordNext(b.word) - 1 <= seq)
      result = WordNext(b.word) - 1;
    ::close(fd);
  });
  return held ? result : -1;
}

// ---- core record -------------------------------------------------------------------------

namespace {

// The new core records of this thread's batch (KORBeginNotifyCoreBatch),
// stored together at its end.
struct PendingCore {
  std::string install;
  NstkRecord rec;
  int* entryId;
};
thread_local int t_coreBatchDepth = 0;
thread_local std::vector<PendingCore> t_pendingCores;

}  // namespace

void KORBeginNotifyCoreBatch(void) { ++t_coreBatchDepth; }

int KOREndNotifyCoreBatch(void) {
  if (t_coreBatchDepth <= 0) return 0;
  if (--t_coreBatchDepth > 0) return 0;
  std::vector<PendingCore> pending;
  pending.swap(t_pendingCores);
  int failed = 0;
  // One store call (one hold of its lock) per installation, in their order.
  for (size_t i = 0; i < pending.size();) {
    size_t j = i;
    std::vector<NstkRecord*> recs;
    while (j < pending.size() && pending[j].install == pending[i].install) recs.push_back(&pending[j++].rec);
    const bool ok = korv::nstk::store::PutNew(pending[i].install, recs.data(), recs.size());
    const int err = errno;
    for (size_t k = i; k < j; ++k) {
      if (pending[k].rec.EntryId != 0)
        *pending[k].entryId = pending[k].rec.EntryId;
      else
        ++failed;
    }
    if (!ok) errno = err;
    i = j;
  }
  return failed;
}

int KORNotifyCorePending(int n) {
  for (const PendingCore& p : t_pendingCores)
    if (p.rec.Number == n) return 1;
  return 0;
}

int KORSaveNotifyCoreInfo(int n, int* entryId, const KorNotifyDateTime* time, int value1, int value2,
                          int value3, int value4, int value5, int value6, int value7, int value8,
                          int value9, const KorNetGroup* net, int value10, int value11) {
  Entry e;
  if (!Open(n, e)) return 0;
  if (!entryId || !time) {
    errno = EINVAL;
    return 0;
  }
  // One per entry made: the zone file is looked at once a second.
  const time_t t = LocalSeconds(time->wYear, time->wMonth, time->wDay, time->wHour, time->wMinute, time->wSecond, -1);
  if (t == static_cast<time_t>(-1) || t < 0 || t > static_cast<time_t>(UINT32_MAX)) {
    errno = EINVAL;
    return 0;
  }
  NstkRecord rec{};
  rec.Size = NSTK_RECORD_SIZE;
  rec.EntryId = *entryId;
  rec.Number = n;
  rec.Time = static_cast<uint32_t>(t);
  rec.Value1 = value1;
  rec.Value2 = value2;
  rec.Value3 = value3;
  rec.Value4 = value4;
  rec.Value5 = value5;
  rec.Value6 = value6;
  rec.Value7 = value7;
  rec.Value8 = value8;
  rec.Value9 = value9;
  if (net) {
    std::memcpy(rec.NetId, net->NetId, sizeof rec.NetId - 1);
    std::memcpy(rec.GroupId, net->GroupId, sizeof rec.GroupId - 1);
    // Keep each text's own end: bytes after its terminator stay zero.
    for (size_t i = ::strnlen(rec.NetId, sizeof rec.NetId); i < sizeof rec.NetId; ++i) rec.NetId[i] = 0;
    for (size_t i = ::strnlen(rec.GroupId, sizeof rec.GroupId); i < sizeof rec.GroupId; ++i) rec.GroupId[i] = 0;
    rec.GroupNo = net->GroupNo;
  }
  rec.Value10 = value10;
  rec.Value11 = value11;
  if (rec.EntryId == 0 && t_coreBatchDepth > 0) {
    // Stored with the batch's others at its end; *entryId is set then.
    t_pendingCores.push_back(PendingCore{std::move(e.install), rec, entryId});
    return 1;
  }
  if (!korv::nstk::store::Put(e.install, rec)) return 0;
  *entryId = rec.EntryId;
  return 1;
}

int KORGetNotifyCoreInfo(int n, int entryId, KorNotifyDateTime* time, int* value1, int* value2,
                         int* value3, int* value4, int* value5, int* value6, int* value7, int* value8,
                         int* value9, KorNetGroup* net, int* value10, int* value11) {
  Entry e;
  if (!Open(n, e)) return 0;
  NstkRecord rec;
  if (!LoadCore(e, n, entryId, rec)) return 0;
  if (time) {
    const time_t t = static_cast<time_t>(rec.Time);
    struct tm tm {};
    korv::LocalTime(t, tm);
    time->wYear = static_cast<uint16_t>(tm.tm_year + 1900);
    time->wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
    time->wDay = static_cast<uint16_t>(tm.tm_mday);
    time->wHour = static_cast<uint16_t>(tm.tm_hour);
    time->wMinute = static_cast<uint16_t>(tm.tm_min);
    time->wSecond = static_cast<uint16_t>(tm.tm_sec);
  }
  const std::pair<int*, int32_t> outs[] = {{value1, rec.Value1}, {value2, rec.Value2}, {value3, rec.Value3},
                                           {value4, rec.Value4}, {value5, rec.Value5}, {value6, rec.Value6},
                                           {value7, rec.Value7}, {value8, rec.Value8}, {value9, rec.Value9},
                                           {value10, rec.Value10}, {value11, rec.Value11}};
  for (const auto& [p, v] : outs)
    if (p) *p = v;
  if (net) {
    std::memset(net, 0, sizeof *net);
    std::memcpy(net->NetId, rec.NetId, sizeof net->NetId - 1);
    std::memcpy(net->GroupId, rec.GroupId, sizeof net->GroupId - 1);
    net->GroupNo = rec.GroupNo;
  }
  return 1;
}

int KORSetNotifyInfoCoreStatus(int n, int entryId, int status) {
  Entry e;
  if (!Open(n, e)) return 0;
  NstkRecord rec;
  if (!LoadCore(e, n, entryId, rec)) return 1;
  rec.Value6 = status;
  return korv::nstk::store::Put(e.install, rec) ? 1 : 0;
}

// ---- contents file -------------------------------------------------------------------------

int KORSaveNotifyAddInfo(int n, const KorNotifyContents* contents) {
  Entry e;
  if (!Open(n, e)) return 0;
  if (!contents) {
    errno = EINVAL;
    return 0;
  }
  return Update(InfoFolder(e.install), InfoFile(e.install, n), e.section,
                [&](Section& s) { return BuildContents(*contents, s); })
             ? 1
             : 0;
}

int KORGetNotifyAddInfo(int n, KorNotifyContents* contents) {
  if (!contents) {
    errno = EINVAL;
    return 0;
  }
  std::memset(contents, 0, sizeof *contents);
  Entry e;
  if (!Open(n, e)) return 0;
  Section s;
  if (!Load(InfoFile(e.install, n), e.section, s)) return 0;
  // An entry whose contents were never stored (a stop between its parts)
  // has none: read as empty, its mail would go with the net's letter in
  // place of the request's own text.
  bool stored = s.Find(kEscapedKey) != nullptr;
  for (const char* k : kContentsKeys) stored = stored || s.Find(k) != nullptr;
  if (!stored) {
    errno = ENOENT;
    return 0;
  }
  return ReadContents(s, *contents) ? 1 : 0;
}

int KORSaveNotifyDirectNumber(int n, const KorNotifyDirect* direct) {
  Entry e;
  if (!Open(n, e)) return 0;
  if (!direct) {
    errno = EINVAL;
    return 0;
  }
  return Update(InfoFolder(e.install), InfoFile(e.install, n), e.section,
                [&](Section& s) { return BuildDirect(e.install, *direct, s); })
             ? 1
             : 0;
}

int KORGetNotifyDirectNumber(int n, KorNotifyDirect* direct) {
  if (!direct) {
    errno = EINVAL;
    return 0;
  }
  std::memset(direct, 0, sizeof *direct);
  Entry e;
  if (!Open(n, e)) return 0;
  Section s;
  if (!Load(InfoFile(e.install, n), e.section, s)) return 0;
  return ReadDirect(s, *direct) ? 1 : 0;
}

int KORSaveNotifyHostInfo(int n, int hostSpecified, int addrSpecified, const char* hostName) {
  Entry e;
  if (!Open(n, e)) return 0;
  std::string host = korv::records::FieldHead(hostName ? hostName : "", 256);
  return Update(InfoFolder(e.install), InfoFile(e.install, n), e.section,
                [&](Section& s) {
                  s.Set("SpecHostName", Int(hostSpecified));
                  s.Set("SpecIPAddr", Int(addrSpecified));
                  s.Set("HostName", host);
                  return true;
                })
             ? 1
             : 0;
}

int KORGetNotifyHostInfo(int n, int* hostSpecified, int* addrSpecified, char* hostName) {
  if (hostName) hostName[0] = '\0';
  Entry e;
  if (!Open(n, e)) return 0;
  Section s;
  if (!Load(InfoFile(e.install, n), e.section, s)) return 0;
  if (hostSpecified) *hostSpecified = s.Int("SpecHostName", 0);
  if (addrSpecified) *addrSpecified = s.Int("SpecIPAddr", 0);
  if (hostName) PutUtf8(hostName, 257, s.String("HostName", ""), 256);
  return 1;
}

int KORSaveHostInfoFromNmon(int n, const char* hostName) {
  Entry e;
  if (!Open(n, e)) return 0;
  if (!hostName || !*hostName) return 1;
  std::string host = korv::records::FieldHead(hostName, 256);
  return Update(InfoFolder(e.install), InfoFile(e.install, n), e.section,
                [&](Section& s) {
                  s.Set("NotificationFromNMon", "1");
                  s.Set("HostNameFromNMon", host);
                  return true;
                })
             ? 1
             : 0;
}

int KORGetHostInfoFromNmon(int n, char* hostName) {
  if (hostName) hostName[0] = '\0';
  Entry e;
  if (!Open(n, e)) return 0;
  Section s;
  if (!Load(InfoFile(e.install, n), e.section, s)) return 0;
  if (hostName) PutUtf8(hostName, 257, s.String("HostNameFromNMon", ""), 256);
  return 1;
}

int isNotifyFromNmon(int n) {
  Entry e;
  if (!Open(n, e)) return 0;
  Section s;
  if (!Load(InfoFile(e.install, n), e.section, s)) return 0;
  return s.Int("NotificationFromNMon", 0);
}

int KORSaveNotifyIndirectInfo(int n, const KorNotifyIndirect* indirect) {
  Entry e;
  if (!Open(n, e)) return 0;
  if (!indirect) {
    errno = EINVAL;
    return 0;
  }
  return Update(InfoFolder(e.install), InfoFile(e.install, n), e.section,
                [&](Section& s) {
                  s.Set("IndirectUser", std::string(Txt(indirect->UserId)));
                  s.Set("IndirectMedia", Int(indirect->Media));
                  s.Set("IndirectMediaIndex", Int(indirect->MediaIndex));
                  return true;
                })
             ? 1
             : 0;
}

int KORGetNotifyIndirectInfo(int n, KorNotifyIndirect* indirect) {
  if (!indirect) {
    errno = EINVAL;
    return 0;
  }
  std::memset(indirect, 0, sizeof *indirect);
  Entry e;
  if (!Open(n, e)) return 0;
  Section s;
  if (!Load(InfoFile(e.install, n), e.section, s)) return 0;
  Put(indirect->UserId, s.String("IndirectUser", ""), 20);
  indirect->Media = s.Int("IndirectMedia", -1);
  indirect->MediaIndex = s.Int("IndirectMediaIndex", -1);
  return 1;
}

int KORSaveNotifyTimeInfo(int n, const time_t* when) {
  Entry e;
  if (!Open(n, e)) return 0;
  std::string text;
  if (when) {
    struct tm tm {};
    if (!::localtime_r(when, &tm)) {
      errno = EINVAL;
      return 0;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    text = buf;
  }
  return Update(InfoFolder(e.install), InfoFile(e.install, n), e.section,
                [&](Section& s) {
                  if (when)
                    s.Set("NotifySpecifyTime", text);
                  else
                    s.Remove("NotifySpecifyTime");
                  return true;
                })
             ? 1
             : 0;
}

int KORGetNotifyTimeInfo(int n, time_t* when) {
  if (!when) {
    errno = EINVAL;
    return 0;
  }
  *when = -1;
  Entry e;
  if (!Open(n, e)) return 0;
  Section s;
  if (!Load(InfoFile(e.install, n), e.section, s)) return 0;
  auto t = s.Text("NotifySpecifyTime");
  if (!t) return 1;
  const std::string& v = *t;
  if (v.size() < 14) {
    errno = EBADMSG;
    return 0;
  }
  for (size_t i = 0; i < 14; ++i)
    if (v[i] < '0' || v[i] > '9') {
      errno = EBADMSG;
      return 0;
    }
  auto num = [&](size_t from, size_t len) { return std::stoi(v.substr(from, len)); };
  struct tm tm {};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(4, 2) - 1;
  tm.tm_mday = num(6, 2);
  tm.tm_hour = num(8, 2);
  tm.tm_min = num(10, 2);
  tm.tm_sec = num(12, 2);
  tm.tm_isdst = -1;
  const time_t r = ::mktime(&tm);
  if (r == static_cast<time_t>(-1)) {
    errno = EBADMSG;
    return 0;
  }
  *when = r;
  return 1;
}

// ---- status file ---------------------------------------------------------------------------

int KORSaveNotifyDirectStatus(int n, const KorNotifyDirectStatus* status) {
  Entry e;
  if (!Open(n, e)) return 0;
  if (!status) {
    errno = EINVAL;
    return 0;
  }
  return korv::nstk::status::Update(e.install, n,
                                    [&](Section& s) {
                                      s.Set("Retry", Int(status->Retry));
                                      s.Set("MediaIndex", Int(status->MediaIndex));
                                      return true;
                                    })
             ? 1
             : 0;
}

int KORGetNotifyDirectStatus(int n, KorNotifyDirectStatus* status) {
  if (!status) {
    errno = EINVAL;
    return 0;
  }
  std::memset(status, 0, sizeof *status);
  Entry e;
  if (!Open(n, e)) return 0;
  Section s;
  if (korv::nstk::status::Load(e.install, n, s) == LoadStatus::Error) return 0;
  status->Retry = s.Int("Retry", 0);
  status->MediaIndex = s.Int("MediaIndex", 0);
  return 1;
}

namespace {

void SetNetStatus(Section& s, const KorNotifyNetStatus& status) {
  s.Set("EntryNo", Int(status.EntryNo));
  s.Set("MediaIndex", Int(status.MediaIndex));
  s.Set("NetRetry", Int(status.NetRetry));
  s.Set("Retry", Int(status.Retry));
}

// Comma text, so that a destination holding a comma or a blank reads back whole.
std::string EndMark(const char* destination, int kind, int state) {
  return KorvCommaText({destination, Int(kind), Int(state)});
}

// An item's end mark, with the net status too when withStatus: one write
// of the status file.
int WriteEnd(int n, const KorNotifyNetStatus* status, bool withStatus, const char* destination, int index, int kind,
             int state) {
  Entry e;
  if (!Open(n, e)) return 0;
  if ((withStatus && !status) || !destination || index < 0) {
    errno = EINVAL;
    return 0;
  }
  const std::string mark = EndMark(destination, kind, state);
  return korv::nstk::status::Update(e.install, n,
                                    [&](Section& s) {
                                      s.Set("Entry" + std::to_string(index), mark);
                                      if (withStatus) SetNetStatus(s, *status);
                                      return true;
                                    })
             ? 1
             : 0;
}

}  // namespace

int KORSaveNotifyNetStatus(int n, const KorNotifyNetStatus* status) {
  Entry e;
  if (!Open(n, e)) return 0;
  if (!status) {
    errno = EINVAL;
    return 0;
  }
  return korv::nstk::status::Update(e.install, n,
                                    [&](Section& s) {
                                      SetNetStatus(s, *status);
                                      return true;
                                    })
             ? 1
             : 0;
}

int KORGetNotifyNetStatus(int n, KorNotifyNetStatus* status) {
  if (!status) {
    errno = EINVAL;
    return 0;
  }
  std::memset(status, 0, sizeof *status);
  Entry e;
  if (!Open(n, e)) return 0;
  Section s;
  if (korv::nstk::status::Load(e.install, n, s) == LoadStatus::Error) return 0;
  status->EntryNo = s.Int("EntryNo", 0);
  status->MediaIndex = s.Int("MediaIndex", 0);
  status->NetRetry = s.Int("NetRetry", 0);
  status->Retry = s.Int("Retry", 0);
  return 1;
}

int KORSetNotifyend(int n, const char* destination, int index, int kind, int state) {
  return WriteEnd(n, nullptr, false, destination, index, kind, state);
}

int KORSaveNotifyNetStatusEnd(int n, const KorNotifyNetStatus* status, const char* destination, int index,
                              int kind, int state) {
  return WriteEnd(n, status, true, destination, index, kind, state);
}

int isNotifyend(int n, const char* destination, int index, int mode, int* state, int count) {
  if (state) *state = 1;
  Entry e;
  if (!Open(n, e)) return 0;
  if (!state || !destination) {
    errno = EINVAL;
    return 0;
  }
  Section s;
  if (korv::nstk::status::Load(e.install, n, s) == LoadStatus::Error) return 0;
  struct Mark {
    std::string dest;
    int kind = 0, state = 0;
  };
  // 1 read, 0 absent, -1 malformed.
  auto read = [&](int i, Mark& m) {
    auto t = s.Text("Entry" + std::to_string(i));
    if (!t) return 0;
    std::vector<std::string> f = KorvSplitCommaText(*t);
    if (f.size() < 3) return -1;
    m.dest = f[0];
    if (!KorvTryStrToInt(f[1], m.kind) || !KorvTryStrToInt(f[2], m.state)) return -1;
    return 1;
  };
  Mark m;
  if (mode == 1) {
    for (int j = 0; j < count; ++j) {
      const int r = read(j, m);
      if (r < 0) {
        errno = EBADMSG;
        return 0;
      }
      if (r == 0) continue;  // a destination not reached yet has no mark
      if (m.dest == destination && m.kind == 0) {
        *state = m.state;
        if (m.state == 0) return 1;
        *state = 1;
        break;
      }
    }
  }
  const int r = read(index, m);
  if (r == 0) return 1;
  if (r < 0) {
    errno = EBADMSG;
    return 0;
  }
  if (mode != 1 || m.state == 4 || m.state == 5) *state = m.state;
  return 1;
}

int KORSaveNotifyNetInfo(int, void*) { return 1; }
int KORGetNotifyNetInfo(int, void*) { return 1; }
void SetlNetGroupID(void*, void*, void*) {}

// ---- mail counters ----------------------------------------------------------------------------

int KORSetMailInfo(int n, const char* name, int value) {
  Entry e;
  if (!Open(n, e)) return 0;
  const std::string key = name && *name ? name : "UnKnown";
  return Update(StatusFolder(e.install), MailFile(e.install, n), e.section,
                [&](Section& s) {
                  s.Set(key, Int(value));
                  return true;
                })
             ? 1
             : 0;
}

int KORGetMailInfo(int n, const char* name, int* value) {
  if (!value) {
    errno = EINVAL;
    return 0;
  }
  *value = 0;
  Entry e;
  if (!Open(n, e)) return 0;
  Section s;
  if (!Load(MailFile(e.install, n), e.section, s)) return 0;
  *value = s.Int(name && *name ? name : "UnKnown", 0);
  return 1;
}

// ---- net group ------------------------------------------------------------------------------------

int isEqualNetGroup(const KorNetGroup* net, const char* groupId) {
  if (!net) return 0;
  const std::string mine(net->GroupId, ::strnlen(net->GroupId, sizeof net->GroupId));
  if (mine.empty() || net->GroupNo != 0) return 1;
  return groupId && mine == groupId ? 1 : 0;
}

// ---- deletion ----------------------------------------------------------------------------------

int KORDeleteNotifyInfo(int n, int entryId) {
  Entry e;
  if (!Open(n, e)) return 0;
  // A record still waiting for its batch's end is never stored.
  std::erase_if(t_pendingCores, [&](const PendingCore& p) { return p.rec.Number == n && p.install == e.install; });
  // The owner hears of the end while the entry is still stored: a process
  // killed in between finds the entry at its next start, never a request
  // whose entry is gone and that it would make (and send) again.
  if (auto hook = g_deleteHook.load()) hook(n);
  const bool ok = korv::nstk::store::Delete(e.install, entryId);
  const int err = errno;
  Remove(InfoFile(e.install, n));
  (void)korv::nstk::status::Remove(e.install, n);
  Remove(MailFile(e.install, n));
  errno = err;
  return ok ? 1 : 0;
}

int KORDeleteNotifyendInfo(int n, int) {
  Entry e;
  if (!Open(n, e)) return 0;
  return korv::nstk::status::Remove(e.install, n) ? 1 : 0;
}

int KORKeepNotifyendInfo(const int* numbers, int count) {
  const std::string install = Install();
  if (install.empty()) return 0;
  std::vector<int> keep;
  if (numbers && count > 0) keep.assign(numbers, numbers + count);
  return korv::nstk::status::RemoveAllBut(install, &keep) ? 1 : 0;
}

int KORGetNotifyStatusValue(int n, const char* key, char* value, int size) {
  if (value && size > 0) value[0] = '\0';
  Entry e;
  if (!Open(n, e)) return 0;
  if (!key || !value || size <= 0) {
    errno = EINVAL;
    return 0;
  }
  Section s;
  if (korv::nstk::status::Load(e.install, n, s) != LoadStatus::Ok) return 0;
  const std::optional<std::string> v = s.Text(key);
  if (!v) return 0;
  PutStored(value, static_cast<size_t>(size), *v);
  return 1;
}

int KORDeleteAddInfoFile2(int selector, const KorNotifyContents* c) {
  if (!c) return 1;
  const std::string install = Install();
  if (install.empty()) return 1;
  if (selector) {
    if (c->BellMessageType == 0) DeleteList(install, Txt(c->BellMessage));
    if (c->VoiceType == 0) DeleteList(install, Txt(c->Voice), true);
    DeleteList(install, Txt(c->MailFile));
    DeleteList(install, Txt(c->MailAtach));
    DeleteList(install, Txt(c->FaxFile));
    if (c->UserInfoType == 1) DeleteList(install, Txt(c->UserInfo));
    DeleteList(install, Txt(c->WebFile));
    if (c->WebImageType == 1 || c->WebImageType == 2) DeleteList(install, Txt(c->WebImageInfo));
    if (c->BoardMsgType1 == 1) DeleteList(install, Txt(c->BoardMsg1));
    if (c->BoardMsgType2 == 1) DeleteList(install, Txt(c->BoardMsg2));
    DeleteList(install, Txt(c->AffixFile));
    DeleteList(install, Txt(c->DesktopMessengerFile));
    DeleteList(install, Txt(c->DesktopWavFile));
    DeleteList(install, Txt(c->DesktopTalkFile));
    DeleteList(install, Txt(c->DesktopPlampMsgFile));
    for (const auto& frame : c->DesktopFrameFile) DeleteList(install, Txt(frame));
    if (c->ImMsgType == 0) DeleteList(install, Txt(c->ImMessage));
    DeleteList(install, Txt(c->ArbitraryVarFile));
  }
  DeleteList(install, Txt(c->DesktopCaptureFile));
  DeleteList(install, Txt(c->DialcmdEnvFile));
  return 1;
}

int KORDeleteAddInfoFile(int n, int entryId) {
  Entry e;
  if (!Open(n, e)) return 0;
  NstkRecord rec;
  if (!LoadCore(e, n, entryId, rec)) return 0;
  if (rec.Value1 == 0) return 1;
  KorNotifyContents c;
  if (!KORGetNotifyAddInfo(n, &c)) return 1;  // unreadable names are never guessed at
  return KORDeleteAddInfoFile2(rec.Value5, &c);
}

int KORDeleteAllNotifyendInfo(int all) {
  const std::string install = Install();
  if (install.empty()) return 0;
  // The store stays, emptied (the processes that keep it open then see the
  // empty one); any status files left of an earlier installation go.
  const bool emptied = korv::nstk::status::RemoveAllBut(install, nullptr);
  return DeleteFilesIn(StatusFolder(install), all ? nullptr : "ns*.dat", korv::nstk::status::StoreFile(install)) &&
                 emptied
             ? 1
             : 0;
}

int KORDeleteAllNotifyInfo(void) {
  const std::string install = Install();
  if (install.empty()) return 0;
  if (!korv::nstk::store::Clear(install)) return 0;
  DeleteFilesIn(InfoFolder(install), nullptr);
  return KORDeleteAllNotifyendInfo(1);
}

// ---- sequence file ---------------------------------------------------------------------------------

int SaveInvalidNstkFile(void) {
  const std::string install = Install();
  if (install.empty()) return 0;
  const std::string source = SequenceFile(install);
  const std::string target = AsideName(install, 0);
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return 0;
  int out = korv::files::Create(target.c_str(), korv::files::Kind::File, O_WRONLY);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    errno = err;
    return 0;
  }
  korv::nstk::ShareFile(out);
  bool ok = true;
  char buf[8192];
  for (;;) {
    ssize_t r = ::read(in, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ok = r == 0;
      break;
    }
    for (ssize_t off = 0; off < r;) {
      ssize_t w = ::write(out, buf + off, static_cast<size_t>(r - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        ok = false;
        break;
      }
      off += w;
    }
    if (!ok) break;
  }
  if (ok && ::fsync(out) != 0) ok = false;
  ::close(in);
  if (::close(out) != 0) ok = false;
  if (!ok) ::unlink(target.c_str());
  return ok ? 1 : 0;
}

int ConvertNSTKFILE_OldToNewType(int* converted) {
  const std::string install = Install();
  if (install.empty()) return -1;
  const std::string file = SequenceFile(install);
  bool rewritten = false;
  WithNumberMutex([&] {
    int seq = 0, format = 0;
    if (!ReadSequence(file, seq, format) || format == 2) return;
    korv::nstk::EnsureFolder(install + "/service");
    // The new file replaces the old one in one rename: Sequence is never lost.
    QU_INI* doc = QU_Ini_Create();
    if (!doc) return;
    if (QU_Ini_SetIntEx(doc, kRootIndex, "Sequence", seq) == E_OK &&
        QU_Ini_SaveToFile(doc, file.c_str()) == E_OK)
      rewritten = true;
    QU_Ini_Free(doc);
  });
  if (rewritten) {
    if (converted) *converted = 1;
    AddAllAccessToAllUser(file.c_str(), nullptr);
  }
  return 1;
}

int KORSetNotifySequenceFormat(int formatType) {
  const std::string install = Install();
  if (install.empty()) return 0;
  const std::string file = SequenceFile(install);
  bool ok = false;
  const bool held = WithNumberMutex([&] {
    korv::nstk::EnsureFolder(install + "/service");
    // Synced like the sequence itself: the next number is read from this file.
    const bool durable = korv::nstk::WritesDurable();
    korv::nstk::SetWritesDurable(true);
    ok = UpdateSection(file, kRootIndex, [&](Section& s) {
      s.Set("FormatType", Int(formatType));
      return true;
    });
    korv::nstk::SetWritesDurable(durable);
  });
  return held && ok ? 1 : 0;
}

int KORRepairNotifySequence(const int32_t* known, int count, int currentLayout, KorSequenceRepair* out) {
  if (!out || (count > 0 && !known)) {
    errno = EINVAL;
    return 0;
  }
  std::memset(out, 0, sizeof *out);
  const std::string install = Install();
  if (install.empty()) return 0;
  const std::string file = SequenceFile(install);
  bool ok = false;
  int err = 0;
  const bool held = WithNumberMutex([&] {
    korv::nstk::EnsureFolder(install + "/service");
    SequenceState found = ReadSequenceState(file);
    // A missing FormatType line is an old layout only where nothing of the
    // current layout stands: else the file was cut short.
    const bool cutShort = found.state == NSTK_SEQ_OLD_LAYOUT && currentLayout != 0;
    if (cutShort) found.state = NSTK_SEQ_NO_FORMAT;
    out->found = found.state;
    out->error = found.err;
    out->before = found.sequence;
    out->rebuiltBy = found.rebuiltBy;
    std::vector<int32_t> numbers = StoredNumbers();
    if (count > 0) numbers.insert(numbers.end(), known, known + count);
    out->known = LastOf(numbers);
    int32_t last = Later(out->known, NotedLastNumber(install));
    if (found.state == NSTK_SEQ_OLD_LAYOUT) {
      // Read as it stands: the discard of an old layout converts it.
      out->sequence = found.sequence;
      ok = true;
      return;
    }
    const bool durable = korv::nstk::WritesDurable();
    korv::nstk::SetWritesDurable(true);
    if (found.state == NSTK_SEQ_CURRENT || found.state == NSTK_SEQ_NO_FORMAT) {
      last = Later(last, found.sequence);
      out->sequence = last;
      if (last != found.sequence || found.rebuiltBy != 0 || found.state == NSTK_SEQ_NO_FORMAT)
        ok = UpdateSection(file, kRootIndex, [&](Section& sec) {
          sec.Set("Sequence", Int(last));
          sec.Set("FormatType", Int(2));
          sec.Remove("Rebuilt");
          return true;
        });
      else
        ok = true;
    } else {
      // What stands in its place is kept aside for whoever looks into why;
      // an empty file holds nothing to keep.
      if (found.state != NSTK_SEQ_MISSING && found.state != NSTK_SEQ_EMPTY) {
        std::string aside;
        bool moved = false;
        for (int i = 0; i < 100 && !moved; ++i) {
          aside = AsideName(install, i);
          moved = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0;
          if (!moved && errno != EEXIST) break;
        }
        if (!moved) {
          err = errno;
          korv::nstk::SetWritesDurable(durable);
          return;
        }
        std::snprintf(out->aside, sizeof out->aside, "%s", aside.c_str());
      } else if (found.state == NSTK_SEQ_EMPTY && ::unlink(file.c_str()) != 0 && errno != ENOENT) {
        err = errno;
        korv::nstk::SetWritesDurable(durable);
        return;
      }
      out->sequence = last;
      ok = UpdateSection(file, kRootIndex, [&](Section& sec) {
        sec.Set("Sequence", Int(last));
        sec.Set("FormatType", Int(2));
        return true;
      });
    }
    if (!ok) err = errno;
    korv::nstk::SetWritesDurable(durable);
    if (ok) NoteLastNumber(install, last);
  });
  if (held && ok) {
    AddAllAccessToAllUser(file.c_str(), nullptr);
    return 1;
  }
  if (err != 0) errno = err;
  return 0;
}

int KORRepairNotifyStatusStore(KorStatusStoreRepair* out) {
  if (!out) {
    errno = EINVAL;
    return 0;
  }
  std::memset(out, 0, sizeof *out);
  const std::string install = Install();
  if (install.empty()) return 0;
  int err = 0;
  out->found = korv::nstk::status::Examine(install, err);
  out->error = err;
  if (out->found == NSTK_STORE_OK) return 1;
  korv::nstk::status::Forget(install);
  const std::string file = korv::nstk::status::StoreFile(install);
  if (out->found == NSTK_STORE_EMPTY) {
    // Nothing in it to keep.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return 0;
    return 1;
  }
  for (int i = 0; i < 100; ++i) {
    const std::string aside = AsideName(install, i, "nsstore.dat");
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      std::snprintf(out->aside, sizeof out->aside, "%s", aside.c_str());
      return 1;
    }
    if (errno != EEXIST) return 0;
  }
  return 0;
}

int KORRepairNotifyStackStore(KorStackStoreRepair* out) {
  if (!out) {
    errno = EINVAL;
    return 0;
  }
  std::memset(out, 0, sizeof *out);
  const std::string install = Install();
  if (install.empty()) return 0;
  korv::nstk::store::RepairResult r;
  const bool ok = korv::nstk::store::Repair(install, r);
  out->found = r.found;
  out->copyFound = r.copyFound;
  out->error = r.error;
  out->restored = r.restored;
  out->lost = r.lost;
  out->records = r.records;
  out->copyMade = r.copyMade ? 1 : 0;
  std::snprintf(out->aside, sizeof out->aside, "%s", r.aside.c_str());
  return ok ? 1 : 0;
}

int AddAllAccessToAllUser(const char* path, void* log) {
  static const char* const kFunc = "AddAllAccessToAllUser";
  LogPrintf(log, "%s: start.", kFunc);
  int code = E_OK;
  struct stat st;
  if (!path || ::stat(path, &st) != 0) {
    LogPrintf(log, "%s: Failed to GetNamedSecurityInfo.(LE:%d)\n", kFunc, path ? errno : EINVAL);
    code = E_UNEXPECTED;
  } else {
    const long korvGid = korv::KorvaneGid();
    const gid_t gid = korvGid >= 0 ? static_cast<gid_t>(korvGid) : st.st_gid;
    const mode_t need = S_IRGRP | S_IWGRP | (S_ISDIR(st.st_mode) ? S_IXGRP : 0);
    if (st.st_gid != gid && ::chown(path, static_cast<uid_t>(-1), gid) != 0) {
      LogPrintf(log, "%s: Failed to SetNamedSecurityInfo.(LE:%d)\n", kFunc, errno);
      code = E_UNEXPECTED;
    } else if ((st.st_mode & need) != need && ::chmod(path, (st.st_mode & 07777) | need) != 0) {
      LogPrintf(log, "%s: Failed to SetNamedSecurityInfo.(LE:%d)\n", kFunc, errno);
      code = E_UNEXPECTED;
    }
  }
  LogPrintf(log, "%s: ended.(code:%d=%s)", kFunc, code, KorvGetErrorName(code));
  return code;
}

// ---- stack store ---------------------------------------------------------------------------------

int KvnNstkBaseReadSequential(int32_t* cursor, NstkRecord* record) {
  if (!cursor || !record) {
    errno = EINVAL;
    return 0;
  }
  const std::string install = Install();
  if (install.empty()) return 0;
  return korv::nstk::store::ReadNext(install, *cursor, *record) ? 1 : 0;
}

}  // extern "C"
