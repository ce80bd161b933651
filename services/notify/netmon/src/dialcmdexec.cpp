#include "korvnotify/dialcmdexec.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common.h"
#include "korv/path.h"
#include "korvnotify/drecb.h"
#include "korvnotify/letter.h"
#include "korvnotify/netwalk.h"
#include "korvnotify/shellcmd.h"
#include "korvnotify/tempcopy.h"
#include "logcore.h"

namespace korv::notify::netmon {

namespace {

constexpr std::string_view kPrefix = "%dialcmd/";

// A net text for "-ni": a net ID or pattern ("12*"), "group/net" or a "+"
// form; never something that could read as an option.
bool TargetValid(const std::string& t) {
  if (t.empty() || t.size() > 32 || t[0] == '-') return false;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '/' ||
          c == '+' || c == '_' || c == '.' || c == '*'))
      return false;
  return true;
}

template <size_t N, size_t L>
void AddText(std::vector<std::string>& a, const char* option, const records::TextField<N, L>& field, size_t) {
  if (field.empty()) return;
  a.emplace_back(option);
  a.push_back(FieldUtf8(field));
}

#define KV_FIELD(c, name) (c).name, sizeof (c).name

std::string Target(const std::string& t, const NSTK* e) {
  if (e && e->ns_groupno != 0 && t.find_first_of("/+") == std::string::npos)
    return FieldRaw(e->ns_group, sizeof e->ns_group) + "/" + t;
  return t;
}

// Shared by the text and word forms once target and option are known.
int RunForEntry(DmState& st, const std::string& targetIn, const std::string* option, NSTK* e) {
  static const char* fn = "bel_exec_dialcmd_text";
  if (!TargetValid(targetIn)) {
    LogPrintf(st.dm_log, "%s:target net format error. [%s]", fn, Printable(targetIn).c_str());
    return 0;
  }
  const std::string target = Target(targetIn, e);
  std::unique_ptr<KorNotifyContents> c;
  if (e && e->ns_contents) {
    c = std::make_unique<KorNotifyContents>();
    if (!KORGetNotifyAddInfo(e->NSTKID, c.get())) {
      LogPrintf(st.dm_log, "%s:KORGetNotifyAddInfo(%d) error.%d", fn, e->NSTKID, errno);
      c.reset();
    }
  }
  const int value4 = e ? e->ns_value4 : 0;
  const int delfiles = e ? e->ns_delfiles : 0;
  const int ap = e ? e->ap : 3;
  if (bel_exec_dialcmd(st, target, value4, delfiles, ap, c.get(), option) && e)
    e->ns_keepfiles = 1;  // the content files are shared with the new request now
  return 0;
}

}  // namespace

std::vector<std::string> DialcmdArguments(const std::string& target, int value4, int delfiles, int ap,
                                          const KorNotifyContents* contents, const std::string* option) {
  std::vector<std::string> a = {"+nolimitation"};
  if (value4 != 0) a.emplace_back("-k");
  if (delfiles) a.emplace_back("-d");
  a.emplace_back("-ap");
  a.push_back(std::to_string(ap));
  a.emplace_back("-ni");
  a.push_back(target);
  if (contents) {
    const KorNotifyContents& c = *contents;
    if (!c.BellMessage.empty() && c.BellMessageTemp == 0) {
      AddText(a, c.BellMessageType == 0 ? "-fb" : "-m", KV_FIELD(c, BellMessage));
      if (c.BellMessageType == 1) a.emplace_back("-w");
    }
    if (!c.Voice.empty() && c.VoiceTemp == 0) AddText(a, c.VoiceType == 0 ? "-fv" : "-v", KV_FIELD(c, Voice));
    if (c.MailFileTemp == 0) AddText(a, "-fm", KV_FIELD(c, MailFile));
    if (c.MailAtachTemp == 0) AddText(a, "-fc", KV_FIELD(c, MailAtach));
    if (c.FaxFileTemp == 0) AddText(a, "-ff", KV_FIELD(c, FaxFile));
    AddText(a, "-id", KV_FIELD(c, NotifyId));
    AddText(a, "-h", KV_FIELD(c, NodeName));
    AddText(a, c.UserInfoType == 1 ? "-uf" : "-u", KV_FIELD(c, UserInfo));
    AddText(a, c.WebImageType == 0 ? "-i" : "-fi", KV_FIELD(c, WebImageInfo));
    AddText(a, "-fw", KV_FIELD(c, WebFile));
    AddText(a, "-fa", KV_FIELD(c, AffixFile));
    AddText(a, c.BoardMsgType1 == 1 ? "-fs1" : "-s1", KV_FIELD(c, BoardMsg1));
    AddText(a, c.BoardMsgType2 == 1 ? "-fs2" : "-s2", KV_FIELD(c, BoardMsg2));
    if (!c.DesktopCaptureFile.empty())
      AddText(a, "-fdc", KV_FIELD(c, DesktopCaptureFile));
    else
      a.emplace_back("-noi");
    AddText(a, "-fdt", KV_FIELD(c, DesktopTalkFile));
    AddText(a, "-fdw", KV_FIELD(c, DesktopWavFile));
    AddText(a, "-fdm", KV_FIELD(c, DesktopMessengerFile));
    AddText(a, "-fdp", KV_FIELD(c, DesktopPlampMsgFile));
    for (int i = 0; i < 8; ++i) {
      std::string opt = "-fr" + std::to_string(i + 1);
      AddText(a, opt.c_str(), c.DesktopFrameFile[i], sizeof c.DesktopFrameFile[i]);
    }
    if (c.MailConfirm == 1 || c.MailConfirm == 2) {
      a.emplace_back("-mdn");
      a.emplace_back(c.MailConfirm == 1 ? "on" : "off");
    }
    AddText(a, "-mde", KV_FIELD(c, MailConfirmAddr));
    if (c.MailPriority != 0) {
      a.emplace_back("-pri");
      a.push_back(std::to_string(c.MailPriority));
    }
    AddText(a, c.ImMsgType == 1 ? "-im" : "-fim", KV_FIELD(c, ImMessage));
    AddText(a, "+evf", KV_FIELD(c, DialcmdEnvFile));
    AddText(a, "-fav", KV_FIELD(c, ArbitraryVarFile));
    AddText(a, "-sl", KV_FIELD(c, SpeakLang));
  }
  if (option && !option->empty()) a.push_back(*option);
  return a;
}

int bel_exec_dialcmd(DmState& st, const std::string& target, int value4, int delfiles, int ap,
                     const KorNotifyContents* contents, const std::string* option) {
  static const char* fn = "bel_exec_dialcmd";
  if (!TargetValid(target)) {
    LogPrintf(st.dm_log, "%s:target net format error. [%s]", fn, Printable(target).c_str());
    return 0;
  }
  std::vector<std::string> argv = {path::Join(InstallFolder(st), "program/dialcmd.exe")};
  std::vector<std::string> rest = DialcmdArguments(target, value4, delfiles, ap, contents, option);
  argv.insert(argv.end(), rest.begin(), rest.end());
  int status = 0;
  return bel_shell_exec3(st, {}, argv, &status, false, CommandName{"", "通知要求コマンド(dialcmd " + target + ")"}) ? 1 : 0;
}

int bel_exec_dialcmd_text(DmState& st, const std::string& text, NSTK* e) {
  if (text.compare(0, kPrefix.size(), kPrefix) != 0) return 0;
  std::string rest = text.substr(kPrefix.size());
  size_t blank = rest.find_last_of(' ');
  if (blank == std::string::npos) return RunForEntry(st, rest, nullptr, e);
  std::string option = rest.substr(0, blank);
  return RunForEntry(st, rest.substr(blank + 1), &option, e);
}

int bel_exec_dialcmd_words(DmState& st, const std::vector<std::string>& words, NSTK* e) {
  if (words.empty() || words[0].compare(0, kPrefix.size(), kPrefix) != 0) return 0;
  std::vector<std::string> w = words;
  w[0].erase(0, kPrefix.size());
  if (w[0].empty()) w.erase(w.begin());
  if (w.empty()) return 0;
  if (w.size() == 1) return RunForEntry(st, w[0], nullptr, e);
  std::string option;
  for (size_t i = 0; i + 1 < w.size(); ++i) option += (i ? " " : "") + w[i];
  return RunForEntry(st, w.back(), &option, e);
}

std::string OtherNetRefusal(const DmState& st, const NSTK* e, const std::string& entry) {
  std::string group, net = entry;
  const size_t slash = entry.find('/');
  if (slash != std::string::npos) {
    group = entry.substr(0, slash);
    net = entry.substr(slash + 1);
    if (!isValidGroupId(group.c_str())) return MessageText(2051);
  } else {
    group = e && e->ns_groupno != 0 ? FieldRaw(e->ns_group, sizeof e->ns_group) : std::string(st.dm_groupid);
  }
  auto digits = [](const std::string& t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const bool pattern = !net.empty() && net.back() == '*';
  const std::string prefix = pattern ? net.substr(0, net.size() - 1) : net;
  if (!digits(prefix) || (pattern ? prefix.size() > 3 : (prefix.size() != 4 || prefix == "0000" || prefix == "9999")))
    return MessageText(2051);
  if (!KORGroupExists(group.c_str())) return MessageText(2052);
  // A net of its own is checked by the service when the request comes in
  // (and refused with the request's number); a pattern that matches no net
  // would make no request at all.
  if (!pattern) return {};
  int32_t length = 0;
  if (!KOREnumGroupId(group.c_str(), nullptr, &length) || length <= 0) return MessageText(2053);
  std::string names(static_cast<size_t>(length) + 2, '\0');
  int32_t got = static_cast<int32_t>(names.size());
  KOREnumGroupId(group.c_str(), names.data(), &got);
  for (const char* p = names.c_str(); *p; p += std::strlen(p) + 1) {
    const std::string id(p);
    if (id.size() == 4 && digits(id) && id.compare(0, prefix.size(), prefix) == 0) return {};
  }
  return MessageText(2053);
}

int bel_notify_net_list(DmState& st, const KorGrpMailConfirm& item, NSTK* e) {
  static const char* fn = "bel_notify_net_list";
  if (!e) return 0;
  const std::string list = FieldRaw(item.NotifyNetID, sizeof item.NotifyNetID);
  const std::string message = FieldRaw(item.Message, sizeof item.Message);
  const std::string itemUser = FieldRaw(item.UserInfo, sizeof item.UserInfo);
  const std::string idText = MakeNotifyIdText(st, e);
  size_t i = 0;
  while (i < list.size()) {
    size_t j = list.find(',', i);
    if (j == std::string::npos) j = list.size();
    std::string net = list.substr(i, j - i);
    i = j + 1;
    // The editor keeps the list as typed.
    net.erase(0, net.find_first_not_of(" \t"));
    net.erase(net.find_last_not_of(" \t") + 1);
    if (net.empty()) continue;
    // Each net of the list is either handed on or refused, in the public log.
    if (const std::string why = OtherNetRefusal(st, e, net); !why.empty()) {
      dmain_msg(st, 544, e->NSTKID, idText.c_str(), Printable(net).c_str(), why.c_str());
      continue;
    }
    dmain_msg(st, 592, e->NSTKID, idText.c_str(), net.c_str());

    auto c = std::make_unique<KorNotifyContents>();
    std::memset(c.get(), 0, sizeof *c);
    bool withContents = false;
    if (e->ns_contents) {
      if (CopyTempAddInfoOfEntry(e->NSTKID, *c, st.dm_log))
        withContents = true;
      else
        LogPrintf(st.dm_log, "%s:CopyTempAddInfoOfEntry(%d) error.%d", fn, e->NSTKID, errno);
    }
    if (!message.empty()) {
      for (const std::string& f : {FieldUtf8(c->MailFile), FieldUtf8(c->MailAtach), FieldUtf8(c->WebFile),
                                   FieldUtf8(c->DesktopPlampMsgFile)})
        if (!f.empty()) bel_NSTK_delete_file_sub(st, f);
      std::string copy;
      if (CopyTempFile(message.c_str(), copy, st.dm_log)) {
        PutUtf8(c->MailFile, sizeof c->MailFile, copy);
        PutUtf8(c->MailAtach, sizeof c->MailAtach, copy);
        PutUtf8(c->WebFile, sizeof c->WebFile, copy);
        PutUtf8(c->DesktopPlampMsgFile, sizeof c->DesktopPlampMsgFile, copy);
        // Made for the new request, which deletes them: passed on.
        c->MailFileTemp = c->MailAtachTemp = 0;
      } else {
        LogPrintf(st.dm_log, "%s:CopyTempFile(%s) error.", fn, Printable(message).c_str());
        c->MailFile.clear();
        c->MailAtach.clear();
        c->WebFile.clear();
        c->DesktopPlampMsgFile.clear();
      }
      withContents = true;
    }
    TextOrigin origin = TextOrigin::Request;
    if (!itemUser.empty()) {
      if (c->UserInfoType == 1 && !c->UserInfo.empty())
        bel_NSTK_delete_file_sub(st, FieldRaw(c->UserInfo, sizeof c->UserInfo));
      c->UserInfo.clear();
      c->UserInfoType = item.UserInfoType;
      if (item.UserInfoType == 1) {
        std::string copy;
        if (CopyTempFile(itemUser.c_str(), copy, st.dm_log)) PutUtf8(c->UserInfo, sizeof c->UserInfo, copy);
      } else {
        PutUtf8(c->UserInfo, sizeof c->UserInfo, itemUser);
      }
      origin = TextOrigin::Admin;
      withContents = true;
    }
    if (!c->UserInfo.empty()) {
      std::string out;
      if (ExpandUserInfoForNet(st, *e, *c, out, origin)) {
        if (c->UserInfoType == 1) bel_NSTK_delete_file_sub(st, FieldRaw(c->UserInfo, sizeof c->UserInfo));
        PutUtf8(c->UserInfo, sizeof c->UserInfo, out);
      } else {
        LogPrintf(st.dm_log, "%s:ExpandUserInfoForNet() error.", fn);
      }
    }
    // A net without its group is one of the entry's group, as the item's own net is.
    if (!bel_exec_dialcmd(st, Target(net, e), e->ns_value4, 1, e->ap, withContents ? c.get() : nullptr, nullptr)) {
      // Nobody else will delete the copies made for this request.
      if (withContents) KORDeleteAddInfoFile2(1, c.get());
    }
  }
  return 0;
}

}  // namespace korv::notify::netmon
