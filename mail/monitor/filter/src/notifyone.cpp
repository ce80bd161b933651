// The notify thread body: one received mail from the receive folder to its end.
#include "korv/filemode.h"
#include "korvmailmon/notifyone.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "korv/path.h"
#include "korvhelpers/korvhelpers.h"
#include "korvmailmon/actions.h"
#include "korvmailmon/logs.h"
#include "mailconvlib.h"
#include "mailnamelib.h"

namespace fs = std::filesystem;

namespace korv::mailmon {

std::tm LocalNow() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

bool Conv_Mail(const MailMonContext& ctx, const std::string& recvPath, bool save, std::string& convPath,
               std::string& correspondAddr) {
  static const char* op = "Conv_Mail";
  Dbg("%s: Start. SaveMail[%d], MailFile[%s]", op, save ? 1 : 0, recvPath.c_str());
  const std::string folder = ctx.BoxPath(ctx.TempPOP3Folder);
  // A box folder that is not there yet would fail every mail.
  std::error_code ec;
  ec = korv::files::MakeFolder(folder) ? std::error_code() : std::error_code(errno, std::generic_category());
  char name[1024] = {};
  const int rc = LF_CreateMailFileName(name, sizeof name, save ? "I3" : "ID", folder.c_str());
  if (rc != 0) {
    Dbg("%s: Fail in LF_CreateMailFileName(). Code[%d] Dir[%s]", op, rc, folder.c_str());
    return false;
  }
  char rcpt[1024] = {};
  if (!KVMLCV_Convert_Mail(recvPath.c_str(), name, rcpt)) {
    Dbg("%s: Fail in Converte Mail. Recv[%s], Conv[%s]", op, recvPath.c_str(), name);
    ::unlink(name);
    return false;
  }
  convPath = name;
  correspondAddr = std::string(rcpt).substr(0, 512);
  Dbg("%s: Success. MailMonAddr[%s], ConvMail[%s]", op, correspondAddr.c_str(), convPath.c_str());
  return true;
}

bool Move_MTAMail(const MailMonContext& ctx, const std::string& path, char status) {
  static const char* op = "Move_MTAMail";
  const std::string base = fs::path(path).stem().string();
  const size_t lastSep = base.rfind('_');
  const RecvFileName r = ParseRecvFileName(base);
  std::string box;
  if (r.hasAccount && !r.fields.empty()) {
    box = r.fields[0];
  } else {
    const helpers::CKorvTokenArray parts(base, '_');
    box = parts.At(2);
  }
  if (lastSep == std::string::npos || lastSep + 1 >= base.size() || !path::IsSafeFileName(box)) {
    Dbg("%s: Fail in Move Mail File. Code = %d, [%s] => [%s]", op, EINVAL, path.c_str(), "");
    return false;
  }
  std::string last = base.substr(lastSep + 1);
  last.back() = status;
  const std::string dir = path::Join(ctx.MsgBoxPath, "MTABox/RecvMail/" + box);
  std::error_code ec;
  ec = korv::files::MakeFolder(dir) ? std::error_code() : std::error_code(errno, std::generic_category());
  if (ec) {
    Dbg("%s: Fail in Make Dir. Code = %d, Dir[%s]", op, ec.value(), dir.c_str());
    return false;
  }
  const std::string target = path::Join(dir, base.substr(0, lastSep) + "_" + last + ".eml");
  if (std::rename(path.c_str(), target.c_str()) != 0) {
    Dbg("%s: Fail in Move Mail File. Code = %d, [%s] => [%s]", op, errno, path.c_str(), target.c_str());
    return false;
  }
  Dbg("%s: Move Mail File Success. [%s] => [%s]", op, path.c_str(), target.c_str());
  return true;
}

bool Move_MailFile(const MailMonContext& ctx, const std::string& path, const std::string& folder, int flags) {
  static const char* op = "Move_MailFile";
  std::string base = fs::path(path).stem().string();
  if (base.size() >= 2) base[1] = (flags & 2) ? '3' : 'D';
  const std::string dir = ctx.BoxPath(folder);
  std::error_code ec;
  ec = korv::files::MakeFolder(dir) ? std::error_code() : std::error_code(errno, std::generic_category());
  const std::string target = path::Join(dir, base + ".txt");
  if (std::rename(path.c_str(), target.c_str()) != 0) {
    Dbg("%s: Fail in Move Mail File. [%s] => [%s]", op, path.c_str(), target.c_str());
    return false;
  }
  Dbg("%s: Move Mail File Success. [%s] => [%s]", op, path.c_str(), target.c_str());
  return true;
}

std::unique_ptr<MailMonFilterBase> MailMonFilter::Clone(const CKorvMlMonGroup& owner) const {
  auto f = filter_->Clone();
  f->m_strAccount = owner.Account;
  f->m_strAccountComment = owner.Comment;
  f->m_nMonitorType = owner.MonitorType;
  return std::make_unique<MailMonFilter>(std::move(f));
}

CKorvMlMnFilter* FilterOf(const MailMonFilterBase* base) {
  const auto* f = dynamic_cast<const MailMonFilter*>(base);
  return f ? &f->Filter() : nullptr;
}

std::unique_ptr<MailMonFilterBase> MailMonLoadFilter(const CKorvMlMonGroup& account, const std::string& section,
                                                     const MailMonContext& ctx) {
  auto f = std::make_unique<CKorvMlMnFilter>(account.Account, account.Comment, account.MonitorType);
  if (!ctx.InstallPath.empty()) f->m_strInstallPath = ctx.InstallPath;
  f->MmonCatcher = ctx.MmonCatcher;
  f->MmonMsnger = ctx.MmonMsnger;
  f->MmonTEL = ctx.MmonTEL;
  f->MmonFAX1 = ctx.MmonFAX1;
  f->MmonBoard = ctx.MmonBoard;
  f->MmonSpeech = ctx.MmonSpeech;
  f->SetLogSink([](const std::string& line) { Dbg("%s", line.c_str()); });
  f->Load(helpers::CKorvProfile(account.DefinitionPath), section);
  return std::make_unique<MailMonFilter>(std::move(f));
}

int MailMonNotifyOne(MailMonNotifyParm& parm, MailMonContext& ctx) {
  static const char* op = "MailMonNotify_Thread";
  const CKorvMlMonGroup& acct = *parm.Account;
  const uint32_t seq = parm.SeqNo;
  Dbg("%s: Start. MailMon[%s], File[%s]", op, acct.Account.c_str(), parm.FileName.c_str());
  std::tm now = LocalNow();
  MsgPut(1802, seq, {acct.Account});
  const std::string recvPath = RecvPath(ctx, parm);
  std::string convPath, corr;
  int outcome = 0, flags = 0;
  if (!Conv_Mail(ctx, recvPath, acct.SaveReceivedMail, convPath, corr)) {
    MsgPut(1827, seq, {acct.Account});
    if (acct.IsMtaAccount()) Move_MTAMail(ctx, recvPath, '0');
    outcome = 1;
  } else {
    CKorvMlMnMail mail(convPath);
    const int read = mail.Load(ctx.MailCheckPassword);
    if (read != CKorvMlMnMail::kLoadOk) {
      if (read == CKorvMlMnMail::kLoadFailed) MsgPut(1827, seq, {acct.Account});
      if (read == CKorvMlMnMail::kLoadPasswordMismatch) MsgPut(1824, seq, {acct.Account, mail.Subject, mail.From});
      Dbg("%s: Fail in Read Recv Mail. Code = %d File[%s]", op, read, convPath.c_str());
      if (acct.IsMtaAccount()) Move_MTAMail(ctx, recvPath, '0');
      outcome = 1;
    } else {
      MsgPut(1803, seq, {acct.Account, mail.Subject, mail.From});
      if (!acct.IsNotifyTime(now, ctx.InstallPath)) {
        MsgPut(1805, seq, {acct.Account});
        WriteRecord({acct.Account, acct.MonitorKindText(), acct.MailAddress, std::string(kRecordSchedule), mail.From,
                     corr});
        if (acct.IsMtaAccount()) {
          Move_MTAMail(ctx, recvPath, '0');
          ::unlink(convPath.c_str());
        } else {
          Move_MailFile(ctx, convPath, ctx.TrashBoxFolder, 0);
        }
        convPath.clear();
      } else {
        const FilterMailView view = MakeFilterView(mail);
        CKorvMlMnFilter* chosen = nullptr;
        for (const auto& base : acct.Filters) {
          CKorvMlMnFilter* f = FilterOf(base.get());
          if (f && f->IsMatch(view)) {
            chosen = f;
            MsgPut(1808, seq, {acct.Account, f->FilterComment});
            break;
          }
        }
        if (!chosen) {
          MsgPut(1809, seq, {acct.Account});
          chosen = FilterOf(acct.DefaultFilter.get());
        }
        now = LocalNow();
        int relayDone = 0;
        if (chosen) Notify(*chosen, seq, mail, now, corr, relayDone, ctx);
        WriteRecord({acct.Account, acct.MonitorKindText(), acct.MailAddress,
                     RecordFilterField(chosen ? chosen->FilterComment : std::string()), mail.From, corr});
        const int save = chosen ? chosen->SaveReceivedMail : 2;
        const int del = chosen ? chosen->DeleteServerMail : 2;
        if (save == 1 || (save == 2 && acct.SaveReceivedMail)) flags |= 2;
        if (relayDone || del == 1 || (del == 2 && acct.DeleteServerMail)) flags |= 1;
        if (acct.IsMtaAccount()) Move_MTAMail(ctx, recvPath, (flags & 1) ? '1' : '0');
      }
    }
  }
  if (!convPath.empty()) Move_MailFile(ctx, convPath, outcome == 0 ? ctx.TempPOP3Folder : ctx.TrashBoxFolder, flags);
  if (::unlink(recvPath.c_str()) != 0 && errno != ENOENT)
    Dbg("%s: Fail in Delete File. Code = %d File[%s]", op, errno, recvPath.c_str());
  MsgPut(outcome == 0 ? 1806 : 1807, seq, {acct.Account});
  Dbg("%s: End of Thread. MailMon[%s]", op, acct.Account.c_str());
  return outcome;
}

}  // namespace korv::mailmon
