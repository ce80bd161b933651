// Forward and relay of a received mail, and the local mail server check.
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "korv/filemode.h"
#include "envdata/mailsrv.h"
#include "iplib.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korvhelpers/tempfile.h"
#include "korvmailmon/actions.h"
#include "korvmailmon/logs.h"
#include "korvmailmon/match.h"
#include "korvmon/reqqueue.h"
#include "korvmon/schedule.h"
#include "strlistlib.h"

namespace korv::mailmon {

namespace {

struct StringList {
  KORV_STRINGLIST* p = Korv_StringList();
  ~StringList() {
    if (p) Delete_Korv_StringList(p);
  }
  std::vector<std::string> Items() const {
    std::vector<std::string> out;
    for (int i = 0; p && i < Korv_StringList_Count(p); ++i) out.emplace_back(Korv_StringList_GetString(p, i));
    return out;
  }
};

}  // namespace

std::optional<std::vector<std::string>> AnalyseFwdAddr(CKorvMlMnFilter& f, int kind, const std::string& text,
                                                       const std::string& correspondAddr) {
  static const char* op = "AnalyseFwdAddr";
  std::vector<std::string> list;
  if (kind == 1) {
    helpers::CKorvStdioFile in;
    try {
      in.Open(path::MapWindowsPath(text));
      // An operator's file: UTF-8 when it is UTF-8, else CP932, as a whole.
      std::string line, all;
      while (in.ReadString(line)) all += line + "\n";
      const std::string decoded = codec::TextFileToUtf8(all);
      for (size_t pos = 0; pos < decoded.size();) {
        const size_t nl = decoded.find('\n', pos);
        list.push_back(decoded.substr(pos, nl - pos));
        pos = nl + 1;
      }
    } catch (const helpers::CKorvFileException& e) {
      f.Log("%s: Fail in Check Forward Addr. Exception[%s]", op, e.ErrorText().c_str());
      return std::nullopt;
    }
  } else {
    const helpers::CKorvTokenArray t(text, ',');
    list.assign(t.begin(), t.end());
  }
  if (kind != 0 && kind != 1) return list;
  for (size_t i = list.size(); i-- > 0;) {
    if (ContainsNoCase(list[i], f.MailAddress)) {
      f.Log("%s: Forward-To is Monitoring Addr. Forward-To[%s], Mon[%s]", op, list[i].c_str(), f.MailAddress.c_str());
      list.erase(list.begin() + static_cast<long>(i));
    } else if (ContainsNoCase(list[i], correspondAddr)) {
      f.Log("%s: Forward-To is MailMon Corresponding Addr. Forward-To[%s], Mon[%s]", op, list[i].c_str(),
            correspondAddr.c_str());
      list.erase(list.begin() + static_cast<long>(i));
    }
  }
  return list;
}

bool Check_MailServerInfo(const std::string& installPath) {
  static const char* op = "Check_MailServerInfo";
  TKorvMailSrvDat servers;
  try {
    servers.LoadServers(path::Join(installPath, "service/lib/Network/network.dat"));
  } catch (const std::exception& e) {
    Dbg("%s: Fail in Read Network Setting. [%s]", op, e.what());
    return false;
  }
  char host[257] = {};
  if (::gethostname(host, sizeof host - 1) != 0) {
    Dbg("%s: Fail in gethostname(). Code = %d", op, errno);
    return false;
  }
  Dbg("%s: Own Host Name = %s", op, host);
  StringList own;
  if (!own.p) {
    Dbg("%s: Fail in Korv_StringList( OwnIPAddr ). Code = %d", op, errno);
    return false;
  }
  if (!KorvIP_SOCK_GetIPAddrFromHost(host, own.p, 0, nullptr)) {
    Dbg("%s: Fail in KorvIP_SOCK_GetIPAddrFromHost( %s ). Code = %d", op, host,
        static_cast<int>(KorvGetLastError()));
    return false;
  }
  const std::vector<std::string> mine = own.Items();
  for (int i = 0; i < servers.Count(); ++i) {
    const TKorvMailSrvEntry* e = servers.Get(i);
    if (!e || e->SMTPServer.empty()) continue;
    StringList addrs;
    if (!addrs.p) {
      Dbg("%s: Fail in Korv_StringList( MServIPAddr ). Code = %d", op, errno);
      return false;
    }
    if (!KorvIP_SOCK_GetIPAddrFromHost(e->SMTPServer.c_str(), addrs.p, 0, nullptr)) {
      Dbg("%s: Fail in KorvIP_SOCK_GetIPAddrFromHost( %s ). Code = %d", op, e->SMTPServer.c_str(),
          static_cast<int>(KorvGetLastError()));
      return false;
    }
    for (const std::string& a : addrs.Items()) {
      bool local = a == "127.0.0.1" || a == "::1";
      for (const std::string& m : mine) local = local || a == m;
      if (local) {
        Dbg("%s: Find Localhost Mail Server. [%s/%s]", op, e->SMTPServer.c_str(), a.c_str());
        return true;
      }
    }
  }
  return false;
}

bool MailMonCheckLocalMailServer(MailMonContext& ctx) {
  const bool local = Check_MailServerInfo(ctx.InstallPath);
  ctx.LocalMailServer = local;
  return local;
}

int ToForwardMail(CKorvMlMnFilter& f, const CKorvMlMnMail& mail, const std::tm& now,
                  const std::string& correspondAddr, int& relayDone, MailMonContext& ctx) {
  static const char* op = "ToForwardMail";
  relayDone = 0;
  f.Log("%s: Start Forward-Mail. Filter[%s], Mail[%s]", op, f.FilterComment.c_str(), mail.Subject.c_str());
  const bool workday = mon::IsMonitorDay(CalendarPath(f), now);
  const char* day = workday ? "Weekday" : "Holiday";
  const bool on = workday ? f.MailFwWeek : f.MailFwHoliday;
  const int kind = workday ? f.FwAddrTypeWeek : f.FwAddrTypeHoliday;
  const std::string& targets = workday ? f.MailFwAddr : f.FwAddrHoliday;
  const MailFwConfirm& confirm = workday ? f.ConfirmWeek : f.ConfirmHoliday;
  if (!on) {
    f.Log("%s: Forward Mail Not Execute. Check[%s]", op, day);
    return kForwardNotDone;
  }
  if (kind < 0 || kind > 4) {
    f.Log("%s: Forward Mail Not Execute. Forward-Type(%d) Unknown.", op, kind);
    return kForwardNotDone;
  }
  if (kind != 4 && targets.empty()) {
    f.Log("%s: Forward Mail Not Execute. Forward-Addr(%s) None.", op, day);
    return kForwardNotDone;
  }
  if (kind == 4 && f.m_nMonitorType == 1) {
    f.Log("%s: Transmit Mail Not Execute. POP3 Monitor.", op);
    return kForwardNotDone;
  }
  if (f.MailFwSchedule && !f.MailFwSchFile.empty() &&
      !mon::CheckSchedule(MailChkPath(f, f.MailFwSchFile), workday, now)) {
    f.Log("%s: Forward Mail Not Execute. Check[Forward Schedule]", op);
    return kForwardSchedule;
  }
  std::vector<std::string> list;
  if (kind != 4) {
    auto got = AnalyseFwdAddr(f, kind, targets, correspondAddr);
    if (!got) return kForwardFailed;
    if (got->empty()) {
      f.Log("%s: Forward Addr None. FwdAddr-Count = %d", op, 0);
      return kForwardNotDone;
    }
    list = std::move(*got);
  } else {
    if (!ctx.LocalMailServer) ctx.LocalMailServer = Check_MailServerInfo(ctx.InstallPath);
    if (ctx.LocalMailServer) {
      f.Log("%s: Transmit Mail Not Execute. Local MailServer.", op);
      return kForwardLocalServer;
    }
    // The envelope address becomes one argument of the request command.
    if (!IsPlainAddrSpec(correspondAddr)) {
      f.Log("%s: Transmit Mail Not Execute. Not a Mail Addr[%s]", op, correspondAddr.c_str());
      return kForwardFailed;
    }
  }
  std::error_code ec;
  ec = korv::files::MakeFolder(f.TempFolder()) ? std::error_code() : std::error_code(errno, std::generic_category());
  std::string mailFile, listFile;
  auto fail = [&] {
    if (!mailFile.empty()) ::unlink(mailFile.c_str());
    if (!listFile.empty()) ::unlink(listFile.c_str());
    return kForwardFailed;
  };
  try {
    mailFile = helpers::CreateUniqueTempFile(f.TempFolder(), {}, ".txt", "MAF");
  } catch (const helpers::CKorvFileException&) {
    f.Log("%s: Fail in Create Forward Mail Temp File.", op);
    return kForwardFailed;
  }
  ForwardMailOptions o;
  o.targetPath = mailFile;
  o.addresses = kind <= 1 ? &list : nullptr;
  o.informationBlock = kind != 4 && f.ToInformation;
  o.keepAddresses = kind == 4;
  o.subjectPrefix = f.MailFwTitlePrefix;
  o.fromAddress = f.MailFwFromAddr;
  o.replyToAddress = f.MailFwReplyToAddr;
  o.priorityMode = f.MailFwPriorityType;
  o.priorityLevel = f.MailFwPriorityLevel;
  if (!mail.CreateForwardMail(o)) {
    f.Log("%s: Fail in Create Forward Mail. File[%s]", op, mailFile.c_str());
    return fail();
  }
  std::vector<std::string> argv = {f.ProgramFile("dialcmd"), "+nolimitation"};
  if (kind != 4) {
    try {
      listFile = helpers::CreateUniqueTempFile(f.TempFolder(), {}, ".txt", "MAI");
    } catch (const helpers::CKorvFileException&) {
      f.Log("%s: Fail in Create -nif File.", op);
      return fail();
    }
    const char* form = kind == 2 ? "mail,!" : kind == 3 ? "net," : "mail,";
    std::string text;
    for (const std::string& t : list) text += form + t + "\n";
    try {
      helpers::WriteMessageFile(listFile, text);
    } catch (const helpers::CKorvFileException& e) {
      f.Log("%s: Fail in Make -nif File. Error[%s] File[%s]", op, e.ErrorText().substr(0, 511).c_str(),
            listFile.c_str());
      return fail();
    }
    const std::string name = std::filesystem::path(listFile).filename().string();
    argv.insert(argv.end(), {"+mailmon_forwardmail", "-nif", "~KorvInstPath~/temp/" + name, "-fm", mailFile, "-d",
                             "-nfd"});
    if (kind <= 1) argv.push_back("-mm");
  } else {
    argv.insert(argv.end(), {"+mailmon_intermediary", "-e", correspondAddr, "-fm", mailFile, "-d", "-mm"});
    if (confirm.UseMailConfirm) {
      std::vector<std::string> opts;
      if (confirm.ConfirmReply && !confirm.ReplyAddr.empty()) opts.insert(opts.end(), {"-mde", confirm.ReplyAddr});
      if (confirm.ConfirmWeb) opts.push_back("-mdw");
      if (!opts.empty()) {
        argv.insert(argv.end(), {"-mdn", "on"});
        argv.insert(argv.end(), opts.begin(), opts.end());
      }
    }
  }
  const std::string shown = mon::DisplayCommand(argv);
  if (const std::string why = mon::RequestRefusal(argv); !why.empty()) {
    f.Log("%s: dialcmd Refuses The Request. %s Cmd[%s]", op, why.c_str(), shown.c_str());
    return fail();
  }
  if (mon::QueueCommand("Dialcmd", argv, 0)) {
    f.Log("%s: dialcmd Entry Success. Cmd[%s]", op, shown.c_str());
    if (kind == 4) relayDone = 1;
    return kForwardDone;
  }
  f.Log("%s: dialcmd Entry Error. Code[%d] Cmd[%s]", op, errno, shown.c_str());
  return fail();
}

}  // namespace korv::mailmon
