// A request's values go into its record whole, in the fields' stored form
// (korvrecords/textfield.h): a text longer than its field is cut at a
// character and named in Message.log; a name (a file, an address, a number,
// a user) that its field cannot carry is refused before the request is
// handed over, naming the option, the value and the reason.
#include <cctype>
#include <cerrno>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "envdata/mailconf.h"
#include "korv/front.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/storeguard.h"
#include "korvrecords/nrb.h"
#include "korvrecords/textfield.h"
#include "logcore.h"
#include "request_command.h"
#include "userinfolib.h"

namespace dialcmd {

namespace {

// The bytes a field of the request record holds, from the record itself.
#define KORV_LIMIT(T, member) std::remove_cvref_t<decltype(std::declval<T&>().member)>::kLimit

struct FieldOf {
  Opt option;
  size_t limit;
};

// Every option whose value is a name, and the field it goes into.
const std::vector<FieldOf>& NameFields() {
  static const std::vector<FieldOf> table = {
      {O_fb, KORV_LIMIT(KorNotifyContents, BellMessage)},     {O_fv, KORV_LIMIT(KorNotifyContents, Voice)},
      {O_fm, KORV_LIMIT(KorNotifyContents, MailFile)},        {O_fc, KORV_LIMIT(KorNotifyContents, MailAtach)},
      {O_ff, KORV_LIMIT(KorNotifyContents, FaxFile)},         {O_h, KORV_LIMIT(KorNotifyContents, NodeName)},
      {O_uf, KORV_LIMIT(KorNotifyContents, UserInfo)},        {O_fw, KORV_LIMIT(KorNotifyContents, WebFile)},
      {O_fi, KORV_LIMIT(KorNotifyContents, WebImageInfo)},    {O_fa, KORV_LIMIT(KorNotifyContents, AffixFile)},
      {O_fs1, KORV_LIMIT(KorNotifyContents, BoardMsg1)},      {O_fs2, KORV_LIMIT(KorNotifyContents, BoardMsg2)},
      {O_fdm, KORV_LIMIT(KorNotifyContents, DesktopMessengerFile)}, {O_fdw, KORV_LIMIT(KorNotifyContents, DesktopWavFile)},
      {O_fdt, KORV_LIMIT(KorNotifyContents, DesktopTalkFile)},      {O_fdc, KORV_LIMIT(KorNotifyContents, DesktopCaptureFile)},
      {O_fdp, KORV_LIMIT(KorNotifyContents, DesktopPlampMsgFile)},  {O_fr1, KORV_LIMIT(KorNotifyContents, DesktopFrameFile[0])},
      {O_fr2, KORV_LIMIT(KorNotifyContents, DesktopFrameFile[1])},  {O_fr3, KORV_LIMIT(KorNotifyContents, DesktopFrameFile[2])},
      {O_fr4, KORV_LIMIT(KorNotifyContents, DesktopFrameFile[3])},  {O_fr5, KORV_LIMIT(KorNotifyContents, DesktopFrameFile[4])},
      {O_fr6, KORV_LIMIT(KorNotifyContents, DesktopFrameFile[5])},  {O_fr7, KORV_LIMIT(KorNotifyContents, DesktopFrameFile[6])},
      {O_fr8, KORV_LIMIT(KorNotifyContents, DesktopFrameFile[7])},  {O_mde, KORV_LIMIT(KorNotifyContents, MailConfirmAddr)},
      {O_evf, KORV_LIMIT(KorNotifyContents, DialcmdEnvFile)}, {O_fim, KORV_LIMIT(KorNotifyContents, ImMessage)},
      {O_fav, KORV_LIMIT(KorNotifyContents, ArbitraryVarFile)}, {O_sl, KORV_LIMIT(KorNotifyContents, SpeakLang)},
      {O_b, KORV_LIMIT(KorNotifyDirect, u.Bell.Number)},    {O_bc, KORV_LIMIT(KorNotifyDirect, u.Bell.Corp)},
      {O_p, KORV_LIMIT(KorNotifyDirect, u.Tel.Number)},     {O_pi, KORV_LIMIT(KorNotifyDirect, u.Tel.Number)},
      {O_c, KORV_LIMIT(KorNotifyDirect, u.MsgHarbor.NAddr)}, {O_e, KORV_LIMIT(KorNotifyDirect, u.Mail.Addr)},
      {O_f, KORV_LIMIT(KorNotifyDirect, u.Fax.Number)},     {O_pil, KORV_LIMIT(KorNotifyDirect, u.IpTel.List)},
      {O_ih, KORV_LIMIT(KorvNrb, nrb_hostname)},    {O_ip, KORV_LIMIT(KorvNrb, nrb_hostname)},
      {O_nf, KORV_LIMIT(KorvNrb, nrb_filter)},
      {O_pn, KORV_LIMIT(KorvNrb, nrb_dest.indirect.UserId)},  {O_pn1, KORV_LIMIT(KorvNrb, nrb_dest.indirect.UserId)},
      {O_pn2, KORV_LIMIT(KorvNrb, nrb_dest.indirect.UserId)}, {O_pn3, KORV_LIMIT(KorvNrb, nrb_dest.indirect.UserId)},
      {O_pn4, KORV_LIMIT(KorvNrb, nrb_dest.indirect.UserId)}, {O_bn, KORV_LIMIT(KorvNrb, nrb_dest.indirect.UserId)},
      {O_en, KORV_LIMIT(KorvNrb, nrb_dest.indirect.UserId)},  {O_en1, KORV_LIMIT(KorvNrb, nrb_dest.indirect.UserId)},
      {O_en2, KORV_LIMIT(KorvNrb, nrb_dest.indirect.UserId)}, {O_en3, KORV_LIMIT(KorvNrb, nrb_dest.indirect.UserId)},
      {O_cn, KORV_LIMIT(KorvNrb, nrb_dest.indirect.UserId)},  {O_fn, KORV_LIMIT(KorvNrb, nrb_dest.indirect.UserId)},
      {O_dt, KORV_LIMIT(KorvNrb, nrb_dest.indirect.UserId)},
  };
  return table;
}

#undef KORV_LIMIT

}  // namespace

std::string RequestCommand::NameNotCarried(const RequestOptions& o, std::string& value) const {
  const auto& table = OptionTable();
  for (const FieldOf& f : NameFields()) {
    if (!o.Has(f.option)) continue;
    // -c NET:<name> carries the name behind its prefix.
    std::string v = o.Val(f.option);
    if (f.option == O_c && (v.compare(0, 4, "NET:") == 0 || v.compare(0, 4, "net:") == 0)) v = v.substr(4);
    const size_t stored = korv::records::FieldStoredSize(v);
    const bool utf8 = korv::codec::IsValidUtf8(v) && v.find('\0') == std::string::npos;
    if (utf8 && stored <= f.limit) continue;
    value = o.Val(f.option);
    const std::string option = table[f.option].name;
    if (!utf8) return option + ": UTF-8のテキストでなく、通知要求に入れられません [" + value + "]";
    return option + ": 通知要求の欄(" + std::to_string(f.limit) + "バイト)に収まりません(" + std::to_string(stored) +
           "バイト) [" + value + "]";
  }
  return {};
}

std::string RequestCommand::ConfirmNotCarried(const RequestOptions& o) const {
  if (!o.Has(O_mdn)) return {};
  std::string mode = o.Val(O_mdn);
  for (char& c : mode) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (mode != "on") return {};
  // A request per net of a list carries no confirmation at all.
  const std::string& ni = o.Val(O_ni);
  if (o.HasNet() && ni.find_first_of("*+") != std::string::npos)
    return "-mdn on: 複数の連絡網(-ni の一覧かパターン)への通知要求にはメールの確認を付けられません";
  if (!o.Has(O_mde) && !o.Has(O_mdw))
    return "-mdn on: 確認の返信先(-mde)かWebページでの確認(-mdw)を指定します";
  // What the line daemon reads: the running service's copy, else the file
  // the next start copies.
  const std::string inst = InstallPath();
  if (inst.empty()) return {};
  const std::string dat = korv::path::Join(
      inst, korv::startread::ServiceRuns() ? "service/lib/Network/network.dat" : "lib/Network/network.dat");
  if (o.Has(O_mde) && !KorvIsConfirmMailbox(dat, o.Val(O_mde)))
    return "-mde: メール確認の受信メールボックス(環境設定のメール開封確認)にない宛先です [" + o.Val(O_mde) + "]";
  if (o.Has(O_mdw) && korv::profile::GetString(dat, "Mail_Confirm", "Web_DomainName", "", 513).text.empty())
    return "-mdw: メール確認のWebドメイン名(環境設定のメール開封確認)が設定されていません";
  return {};
}

std::string RequestCommand::UnknownUser(const RequestOptions& o) const {
  static constexpr Opt kNames[] = {O_pn, O_pn1, O_pn2, O_pn3, O_pn4, O_bn, O_en,
                                   O_en1, O_en2, O_en3, O_fn, O_cn, O_dt};
  for (Opt opt : kNames) {
    if (!o.Has(opt)) continue;
    const std::string& name = o.Val(opt);
    auto user = std::make_unique<KorUserProperty>();
    errno = 0;
    // Only a user file that was read and lacks the name refuses: the
    // service decides when it cannot be read here.
    if (KORGetUserProperty(name.c_str(), user.get()) == 0 && errno == ESRCH)
      return std::string(OptionTable()[opt].name) + " [" + name + "]";
    return {};
  }
  return {};
}

void RequestCommand::SayRefused(const RequestOptions& o, const std::string& reason, bool messageLog) {
  korv::front::Because(reason);
  if (!messageLog) return;
  // A request a program handed over with a file it cannot take: its public line.
  KorvLogHandle log = LogOpen("Message", nullptr);
  if (!log) return;
  const std::string line = "通知要求(通知番号=" + std::to_string(o.notifyNumber) + ")を受け付けませんでした: " + reason;
  LogPut(log, line.c_str());
  LogClose(log);
}

void RequestCommand::LogCutTexts(const RequestOptions& o) {
  if (shapedCuts_.empty()) return;
  KorvLogHandle log = LogOpen("Message", nullptr);
  if (!log) return;
  for (const ShapedCut& c : shapedCuts_)
    LogPut(log, korv::records::FieldCutNotice(o.notifyNumber, c.option, c.limit).c_str());
  LogClose(log);
}

}  // namespace dialcmd
