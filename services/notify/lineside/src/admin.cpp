// The periodic administrator notice: direct entries to the administrator's
// mail addresses with a letter file, and/or a command line.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "internal.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korvnotify/belconf.h"
#include "korvnotify/netwalk.h"
#include "korvnotify/nstk.h"
#include "notifystacklib.h"

namespace korv::notify {

using namespace lineside_detail;

namespace {

std::string RegMirror(const DmState& st) {
  std::string p = Field(st.dm_regini, sizeof st.dm_regini);
  return p.empty() ? InstallPathOf(ProductPath::ServiceIni) : p;
}

std::string InstallDir(const DmState& st) {
  std::string p = Field(st.dm_instpath, sizeof st.dm_instpath);
  return p.empty() ? InstallPathOf(ProductPath::Install) : p;
}

// The administrator's mail addresses (all empty when the user is unknown).
std::array<std::string, 3> AdminMail(const DmState& st) {
  NetUser user;
  const std::string name = Field(st.setting->Admin_User_Name, sizeof st.setting->Admin_User_Name);
  std::array<std::string, 3> out;
  if (!name.empty() && GetNetUserProperty(name, user)) out = user.MailAddress;
  return out;
}

bool SmtpInUse(const DmState& st) {
  const std::string file = path::Join(InstallDir(st), "service/lib/Network/network.dat");
  return profile::ReadInt(file, "MailServer", "Use", 0) != 0;
}

// An address, path or command into a CP932 field exactly; false when CP932
// cannot hold it or it does not fit (the field left empty).
template <size_t N, size_t L>
bool PutField(records::TextField<N, L>& field, size_t, const std::string& utf8) {
  if (records::SetFieldName(field, utf8)) return true;
  field.clear();
  return false;
}

}  // namespace

void dmain_set_admin_notice_time(DmState& st, std::time_t t) {
  static const char* const fn = "dmain_set_admin_notice_time";
  SETTING& s = *st.setting;
  if (s.NotifyAdmin == 0) return;
  const std::time_t cycle = s.NotifyAdminCycle;
  switch (s.NotifyAdminType) {
    case 0: st.dm_next_admin_notice = t + cycle * 3600; break;
    case 1: st.dm_next_admin_notice = t + cycle * 86400; break;
    case 2: st.dm_next_admin_notice = t + cycle * 604800; break;
    case 3: {
      std::tm lt{};
      localtime_r(&t, &lt);
      lt.tm_mon += static_cast<int>(cycle);
      lt.tm_isdst = -1;
      st.dm_next_admin_notice = std::mktime(&lt);
      break;
    }
    case 8: st.dm_next_admin_notice = t + cycle * 60; break;
    case 9: st.dm_next_admin_notice = t + cycle; break;
    default:
      // No next time can be had: without this the notice would fire in
      // every pass of the main loop.
      LogPrintf(st.dm_log, "%s:NotifyAdminType=%d unknown. notice off.", fn, s.NotifyAdminType);
      s.NotifyAdmin = 0;
      break;
  }
}

void dmain_set_admin_notice_time(DmState& st) { dmain_set_admin_notice_time(st, std::time(nullptr)); }

static std::string LetterName(const DmState& st) {
  return profile::GetString(RegMirror(st), "ROOT\\Setting\\CustomFile\\LetterKeepAlive", "CustomFileName", "", 521)
      .text;
}

// Why the periodic notice's mail cannot go, or "" when it can.
static std::string MailHalfMissing(const DmState& st) {
  const std::string admin = Field(st.setting->Admin_User_Name, sizeof st.setting->Admin_User_Name);
  if (admin.empty()) return "管理者ユーザーが選ばれていません。";
  const auto mail = AdminMail(st);
  if (mail[0].empty() && mail[1].empty() && mail[2].empty())
    return "管理者ユーザー[" + admin + "]にメールアドレスが登録されていません。";
  const std::string letter = LetterName(st);
  if (letter.empty()) return "定期通知のメール文(LetterKeepAlive)が設定されていません。";
  const std::string file = path::Join(InstallDir(st), path::MapWindowsPath(letter));
  if (::access(file.c_str(), R_OK) != 0) return "定期通知のメール文[" + file + "]を読めません。";
  if (!SmtpInUse(st)) return "メールサーバーを使用しない設定です。";
  return {};
}

static void MailHalfOff(DmState& st, const std::string& why) {
  st.setting->NotifyAdminMail = 0;
  dmain_msg(st, 564, ("管理者へのメールによる定期通知を行いません。" + why).c_str());
}

void dmain_check_notify_admin(DmState& st) {
  static const char* const fn = "dmain_check_notify_admin";
  SETTING& s = *st.setting;
  if (s.NotifyAdmin != 0) {
    if (s.NotifyAdminMail != 0) {
      // Said once per start in the public log: nothing else tells the
      // operator why the administrator hears nothing. Without a mail
      // server only the mail part stops; the command needs none.
      const std::string why = MailHalfMissing(st);
      if (!SmtpInUse(st)) LogPrintf(st.dm_log, "%s:SMTP Not Use.", fn);
      if (!why.empty()) MailHalfOff(st, why);
    }
    if (s.NotifyAdminCmd != 0 && s.NotifyAdminCmdLine[0] == '\0') s.NotifyAdminCmd = 0;
    if (s.NotifyAdminMail == 0 && s.NotifyAdminCmd == 0) s.NotifyAdmin = 0;
  }
  if (s.NotifyAdmin != 0) dmain_set_admin_notice_time(st);
}

void dmain_notify_admin(DmState& st) {
  static const char* const fn = "dmain_notify_admin";
  SETTING& s = *st.setting;
  LogPrintf(st.dm_log, "%s:start.", fn);
  if (s.NotifyAdmin == 0) return;

  if (s.NotifyAdminMail != 0) {
    const auto mail = AdminMail(st);
    const std::string letter = LetterName(st);
    if (letter.empty()) {
      MailHalfOff(st, "定期通知のメール文(LetterKeepAlive)が設定されていません。");
    } else {
      const std::string file = path::Join(InstallDir(st), path::MapWindowsPath(letter));
      for (const std::string& addr : mail)
        if (!addr.empty()) dmain_notify_admin_sub(st, addr.c_str(), file.c_str(), KOR_MEDIA_MAIL);
    }
  }
  if (s.NotifyAdminCmd != 0) {
    if (s.NotifyAdminCmdLine[0] != '\0') dmain_notify_admin_sub(st, nullptr, nullptr, KOR_MEDIA_COMMAND);
    else s.NotifyAdminCmd = 0;
  }
  dmain_set_admin_notice_time(st);
}

void dmain_notify_admin_sub(DmState& st, const char* address, const char* file, int kind) {
  static const char* const fn = "dmain_notify_admin_sub";
  auto dest = std::make_unique<KorNotifyDirect>();
  auto contents = std::make_unique<KorNotifyContents>();
  dest->Media = kind;
  if (kind == KOR_MEDIA_MAIL) {
    LogPrintf(st.dm_log, "%s:start.Mail=[%s][%s]", fn, address ? address : "", file ? file : "");
    if (!PutField(dest->u.Mail.Addr, sizeof dest->u.Mail.Addr, address ? address : "") ||
        !PutField(contents->MailFile, sizeof contents->MailFile, file ? file : "")) {
      LogPrintf(st.dm_log, "%s:the address or the mail file does not fit its field: not notified.", fn);
      return;
    }
    contents->MailFileTemp = 0;
  } else {
    const std::string cmd = Field(st.setting->NotifyAdminCmdLine, sizeof st.setting->NotifyAdminCmdLine);
    LogPrintf(st.dm_log, "%s:start.Cmd=[%s]", fn, cmd.c_str());
    if (!PutField(dest->u.Command.Text, sizeof dest->u.Command.Text, cmd)) {
      LogPrintf(st.dm_log, "%s:the command does not fit its field: not run.", fn);
      return;
    }
  }

  NSTK* e = bel_NSTK_alloc(st, false);
  if (!e) {
    dmain_msg(st, 516, kind == KOR_MEDIA_MAIL && address ? address : "");
    return;
  }
  e->ns_notifyid = -1;
  e->ns_spectime = -1;
  e->ns_contents = 1;
  e->DirecNotify = 1;
  e->ns_value3 = 1;
  e->ns_value4 = 1;
  e->ns_status = kNsDirect;
  e->ns_delfiles = 0;
  e->ns_netno = 0;
  e->ap = 3;

  if (!KORSaveNotifyCoreInfo(e->NSTKID, &e->ns_seq, &e->nstktime, 1, 1, 1, 1, 0, kNsDirect, e->ns_parallel,
                             e->ns_value8, e->ns_parcount, nullptr, 0, 3))
    LogPrintf(st.dm_log, "%s:KORSaveNotifyCoreInfo() error.%d", fn, errno);
  if (!KORSaveNotifyDirectNumber(e->NSTKID, dest.get()))
    LogPrintf(st.dm_log, "%s:KORSaveNotifyDirectNumber() error.%d", fn, errno);
  if (!KORSaveNotifyAddInfo(e->NSTKID, contents.get()))
    LogPrintf(st.dm_log, "%s:KORSaveNotifyAddInfo() error.%d", fn, errno);

  InsertRequestByPriority(e, &st.dm_stack);
  ++st.dm_mnstkcnt;
}

}  // namespace korv::notify
