#include "request_command.h"

#include <unistd.h>
#include <sys/syscall.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "dialrulelib.h"
#include "korv/codec.h"
#include "korvrecords/textfield.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "line_check.h"
#include "msglib.h"
#include "notifystacklib.h"

namespace dialcmd {

namespace {

std::string VFormat(const char* format, va_list args) {
  char buf[8192];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(buf, sizeof buf, format, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, args);
  big.resize(static_cast<size_t>(n));
  return big;
}

int RegErrorCode(korv::reg::Status st) {
  switch (st) {
    case korv::reg::Status::NotFound: return 2;
    case korv::reg::Status::WrongType: return 13;
    case korv::reg::Status::BadArg: return 87;
    default: return 1021;
  }
}

}  // namespace

const std::vector<KorvRequestPair>& RequestPairs::View() {
  view_.clear();
  for (const Item& it : items_)
    view_.push_back({it.key, it.number, it.isText ? it.text.c_str() : nullptr});
  return view_;
}

RequestCommand::RequestCommand() = default;

RequestCommand::~RequestCommand() {
  if (limitResult_) Korv_Dlim_Free_CheckResult(limitResult_);
  if (cmdLog_) LogClose(cmdLog_);
  if (sysLog_) LogClose(sysLog_);
}

void RequestCommand::SysLog(const char* format, ...) {
  if (!sysLog_) return;
  va_list args;
  va_start(args, format);
  std::string line = VFormat(format, args);
  va_end(args);
  if (deferTo_) {
    deferTo_->push_back({sysLog_, std::move(line)});
    return;
  }
  LogPut(sysLog_, line.c_str());
}

void RequestCommand::WriteDeferred(std::vector<DeferredLine>& lines) {
  for (const DeferredLine& l : lines) LogPut(l.log, l.text.c_str());
  lines.clear();
}

void RequestCommand::CmdLogMessage(int number, ...) {
  if (!cmdLog_) return;
  char format[1024];
  const char* text = format;
  if (number == acceptedMessage_.number) {
    // Loaded before the request lock.
    if (!acceptedMessage_.loaded) return;
    text = acceptedMessage_.format.c_str();
  } else if (KorvMsgLoad(number, format, sizeof format) == 0) {
    return;
  }
  va_list args;
  va_start(args, number);
  std::string line = VFormat(text, args);
  va_end(args);
  if (deferTo_) {
    deferTo_->push_back({cmdLog_, std::move(line)});
    return;
  }
  LogPut(cmdLog_, line.c_str());
}

void RequestCommand::SayNetNotHeld(const RequestOptions& o, const std::string& net, const std::string& recordGroup) {
  std::string group = !recordGroup.empty() ? recordGroup : o.groupGiven ? o.groupId : std::string();
  if (group.empty()) GetCurrentNetGroupId(group);
  const std::string text = "実行中のサービスは連絡網 " + group + "/" + net +
                           " を持っていないため、この通知要求は通知されません。連絡網はサービスの次の開始から使えます";
  std::fprintf(stderr, "dialcmd: %s\n", text.c_str());
  SysLog("%s", text.c_str());
}

int RequestCommand::MapRequestError(uint32_t error) {
  switch (error) {
    case 0x20000001u: result = 7; break;
    case 0x20000002u: result = 3; break;
    case 0x20000003u: result = 19; break;
    case 0x20000004u: result = 20; break;
    case 0x20000005u: result = 21; break;
    case 0x20000006u: result = 22; break;
    case 0x20000008u: result = 23; break;
    case 0x20000009u: result = 24; break;
    default:
      SysLog("boy_rcchg(%d) others error.", static_cast<int>(error));
      result = 4;
  }
  return result;
}

int RequestCommand::FinishRequest(RequestOptions& o) {
  int message = 21, exitCode = 1;
  bool cleanUp = true;
  switch (result) {
    case 3: message = 7; cleanUp = lib.canDelete() != 0; break;
    case 6: message = 12; break;
    case 7: case 16: message = 8; break;
    case 18: message = 36; break;
    case 19: message = 0; cleanUp = false; exitCode = 2; break;
    case 20: message = 0; cleanUp = false; exitCode = 5; break;
    case 21: message = 0; cleanUp = false; exitCode = 3; break;
    case 22: message = 0; cleanUp = false; exitCode = 4; break;
    // Stored, but dropped by the running service: no file of it is used.
    case 23: message = 12; exitCode = 6; break;
    // The service runs but could not start what carries its requests.
    case 24: message = 7; break;
    default: break;
  }
  if (message != 0)
    CmdLogMessage(message, result == 18 && limitResult_ ? limitResult_
                           : result == 24                 ? "メールなどを通知する回線デーモンを開始できませんでした。理由は Message.log にあります"
                                                          : "0");
  if (cleanUp) {
    DeleteMessageFiles(o);
    if (o.Has(O_nif) && o.Has(O_nfd)) DeleteNotifyInfoFile(o);
  }
  return exitCode;
}

void RequestCommand::BuildLocalPairs(const RequestOptions& o, RequestPairs& p) {
  p.Add("NotifyNumber", o.notifyNumber);
  if (o.Has(O_m)) { p.Add("BellMessage", o.Val(O_m)); p.Add("BellMessageType", o.Has(O_w) ? 1 : 2); }
  if (o.Has(O_fb)) { p.Add("BellMessage", o.Val(O_fb)); p.Add("BellMessageType", 0); }
  if (o.Has(O_v)) { p.Add("Voice", o.Val(O_v)); p.Add("VoiceType", 1); }
  if (o.Has(O_fv)) { p.Add("Voice", o.Val(O_fv)); p.Add("VoiceType", 0); }
  if (o.Has(O_fm)) p.Add("MailFile", o.Val(O_fm));
  if (o.Has(O_fc)) p.Add("MailAtach", o.Val(O_fc));
  if (o.Has(O_ff)) p.Add("FaxFile", o.Val(O_ff));
  if (o.Has(O_k)) p.Add("SendOnly", 1);
  if (o.Has(O_id)) p.Add("NotifyId", o.Val(O_id));
  if (o.Has(O_h)) p.Add("NodeName", o.Val(O_h));
  if (o.Has(O_d)) p.Add("DelFile", 1);
  if (o.Has(O_u) || o.Has(O_uz)) { p.Add("UserInfoType", 0); p.Add("UserInfo", o.Val(O_u)); }
  if (o.Has(O_uf)) { p.Add("UserInfoType", 1); p.Add("UserInfo", o.Val(O_uf)); }
  if (o.Has(O_fw)) p.Add("WebFile", o.Val(O_fw));
  if (o.Has(O_i)) { p.Add("WebImageType", 0); p.Add("WebImageInfo", o.Val(O_i)); }
  if (o.Has(O_fi)) { p.Add("WebImageType", 1); p.Add("WebImageInfo", o.Val(O_fi)); }
  if (o.Has(O_fa)) p.Add("AffixFile", o.Val(O_fa));
  if (o.Has(O_s1)) { p.Add("BoardMsgType1", 0); p.Add("BoardMsg1", o.Val(O_s1)); }
  if (o.Has(O_fs1)) { p.Add("BoardMsgType1", 1); p.Add("BoardMsg1", o.Val(O_fs1)); }
  if (o.Has(O_s2)) { p.Add("BoardMsgType2", 0); p.Add("BoardMsg2", o.Val(O_s2)); }
  if (o.Has(O_fs2)) { p.Add("BoardMsgType2", 1); p.Add("BoardMsg2", o.Val(O_fs2)); }
  if (o.Has(O_fdm)) p.Add("DesktopMessengerFile", o.Val(O_fdm));
  if (o.Has(O_fdw)) p.Add("DesktopWAVFile", o.Val(O_fdw));
  if (o.Has(O_fdt)) p.Add("DesktopTalkMsgFile", o.Val(O_fdt));
  if (o.Has(O_fdc)) p.Add("DesktopCaptureFile", o.Val(O_fdc));
  if (o.Has(O_fdp)) p.Add("DesktopPlampMsgFile", o.Val(O_fdp));
  static const char* const kFrameKeys[8] = {"DesktopFrameFile1", "DesktopFrameFile2",
                                            "DesktopFrameFile3", "DesktopFrameFile4",
                                            "DesktopFrameFile5", "DesktopFrameFile6",
                                            "DesktopFrameFile7", "DesktopFrameFile8"};
  for (int k = 0; k < 8; ++k) {
    Opt opt = static_cast<Opt>(O_fr1 + k);
    if (o.Has(opt)) {
      p.Add(kFrameKeys[k], o.Val(opt));
      SysLog("Add Dialcmd Args. %s = %s", kFrameKeys[k], o.Val(opt).c_str());
    }
  }
  if (o.Has(O_np)) p.Add("NetParallel", ReadNumber(o.Val(O_np)));
  if (o.Has(O_rd)) p.Add("NetRandom", 1);
  if (o.Has(O_mc)) p.Add("MaxNotifyToTel", ReadNumber(o.Val(O_mc)));
  if (o.groupGiven) p.Add("NetGrpId", o.groupId);
  if (o.Has(O_mdn)) {
    std::string v = o.Val(O_mdn);
    p.Add("MailConfirm", (v.size() == 2 && (v[1] == 'n' || v[1] == 'N')) ? 1 : 2);
  }
  if (o.Has(O_mdw)) p.Add("MailConfirmWeb", 1);
  if (o.Has(O_mde)) p.Add("MailConfirmAddr", o.Val(O_mde));
  if (o.Has(O_pri)) p.Add("MailPriority", ReadNumber(o.Val(O_pri)));
  if (o.Has(O_mm)) p.Add("NoToAddrMailHead", 1);
  if (o.Has(O_nosch)) p.Add("NotUseSch", 1);
  if (o.Has(O_ev)) { p.Add("UseDialcmdEnv", 1); p.Add("DialcmdEnvFile", o.envFileName); }
  if (o.Has(O_im)) { p.Add("ImMessageType", 1); p.Add("ImMessage", o.Val(O_im)); }
  if (o.Has(O_fim)) { p.Add("ImMessageType", 0); p.Add("ImMessage", o.Val(O_fim)); }
  if (o.Has(O_fav)) p.Add("ArbitraryVarFile", o.Val(O_fav));
  if (o.Has(O_nt)) {
    int32_t t = ParseNotifyTime(o.Val(O_nt));
    if (t != -1) p.Add("NotifySpecifyTime", t);
  }
  if (o.Has(O_ap)) p.Add("NotifyPriorty", ReadNumber(o.Val(O_ap)));
  if (o.Has(O_sl)) p.Add("SpeakLang", o.Val(O_sl));
}

// Hands the single request to the first entry that applies. handedOver tells
// whether the entry answered non-zero; false return = a step failed before.
bool RequestCommand::HandOver(RequestOptions& o, RequestPairs& pairs, bool& handedOver) {
  const auto& v = pairs.View();
  const int n = static_cast<int>(v.size());
  const KorvRequestPair* pp = v.data();
  int ok = 0;
  auto cstr = [&](Opt x) { return o.Val(x).c_str(); };
  int32_t netId = o.HasNet() ? ReadNumber(o.Val(O_ni)) : -1;
  const char* extra = o.Has(O_nf) ? cstr(O_nf) : nullptr;
  if (o.HasNet() && !o.Has(O_ih) && !o.Has(O_ip)) {
    ok = lib.net(netId, n, pp);
    if (ok == 0 && KorvGetLastError() == 0x20000008u) {
      const uint32_t err = KorvGetLastError();
      SayNetNotHeld(o, o.Val(O_ni));
      KorvSetLastError(err);
    }
  } else if (o.Has(O_b)) {
    ok = lib.pager(cstr(O_b), o.Has(O_bc) ? cstr(O_bc) : nullptr, n, pp);
  } else if (o.Has(O_p)) {
    ok = lib.tel(cstr(O_p), n, pp);
  } else if (o.Has(O_pi)) {
    ok = lib.ipTel(cstr(O_pi), 2, n, pp);
  } else if (o.Has(O_c)) {
    const std::string& c = o.Val(O_c);
    if (c.compare(0, 4, "NET:") == 0 || c.compare(0, 4, "net:") == 0)
      ok = lib.agentNet(c.c_str() + 4, n, pp);
    else
      ok = lib.agent(c.c_str(), n, pp);
  } else if (o.Has(O_ih)) {
    ok = lib.host(cstr(O_ih), n, pp, netId, extra);
  } else if (o.Has(O_ip)) {
    ok = lib.hostAddr(cstr(O_ip), n, pp, netId, extra);
  } else if (o.Has(O_e)) {
    ok = lib.mail(cstr(O_e), n, pp);
  } else if (o.Has(O_f)) {
    ok = lib.fax(cstr(O_f), n, pp);
  } else {
    struct NameOpt { Opt opt; int medium; int slot; };
    static const NameOpt kNames[] = {
        {O_pn, 0, -1}, {O_pn1, 0, 0}, {O_pn2, 0, 1}, {O_pn3, 0, 2}, {O_pn4, 0, 3},
        {O_bn, 1, -1}, {O_en, 2, -1}, {O_en1, 2, 0}, {O_en2, 2, 1}, {O_en3, 2, 2},
        {O_fn, 3, -1}, {O_cn, 5, -1}, {O_dt, 6, -1}};
    const NameOpt* found = nullptr;
    for (const auto& no : kNames)
      if (o.Has(no.opt)) { found = &no; break; }
    if (found) {
      ok = lib.name(cstr(O_pn), found->medium, found->slot, n, pp);
    } else if (o.Has(O_nif)) {
      std::string copy;
      if (!PrintNotifyInfoFile(o, copy)) return false;
      ok = lib.nif(copy.c_str(), n, pp);
      if (ok && o.Has(O_nfd)) DeleteNotifyInfoFile(o);
      // A copy the service never got would stay in the temp folder for good.
      if (!ok && lib.canDelete()) ::unlink(copy.c_str());
    } else if (o.Has(O_pil)) {
      ok = lib.ipTelList(cstr(O_pil), n, pp);
    } else {
      KorvSetLastError(0x20000001u);
    }
  }
  handedOver = ok != 0;
  return true;
}

int RequestCommand::RunRequest(const std::string& programPath, const std::vector<std::string>& args,
                               const std::string& commandText) {
  RequestOptions o;
  std::vector<std::string> words = args;  // -uz words as stored
  int exitCode = 0;
  auto finish = [&]() { exitCode = FinishRequest(o); };

  KorvDialReqDeferReceipts(1);
  // The request lock's handle is made first and kept for the whole run, so
  // that the lock's file stays while any request of the machine runs: each
  // new file costs an inode made and freed, which many runs at once wait
  // for each other on. The lock is still taken at its step below.
  lock_ = korv::NamedMutex::Create(kRequestLockName);
  // The product model is read before the request lock: the first registry
  // read of a run opens the registry, the longest step of a run, and needs no
  // lock. Its outcome is reported at its place below.
  const std::string productsKey = std::string(kProductRootKey) + "\\ProductsInfo";
  korv::reg::Status modelOpen = korv::reg::Status::Ok, modelRead = korv::reg::Status::Ok;
  {
    std::unique_ptr<korv::reg::Key> k;
    modelOpen = korv::reg::Key::Open("HKEY_LOCAL_MACHINE\\" + productsKey, k);
    if (modelOpen == korv::reg::Status::Ok) modelRead = k->GetDword("ProductModel", productModel);
  }
  // The logs read their settings when opened: also before the lock.
  sysLog_ = LogOpen("System", "dial.log");
  cmdLog_ = LogOpen("Dialcmd", nullptr);
  // So is the text of the message that logs the request: reading the
  // message file, and loading the converter its line is written with (the
  // first conversion of a run loads it).
  if (cmdLog_) {
    // Its file too (the descriptor, the writers' shared state, the watch):
    // under the lock the request's line is then one write.
    (void)LogOpenFileNow(cmdLog_);
    char format[1024];
    acceptedMessage_.number = 32;
    acceptedMessage_.loaded = KorvMsgLoad(32, format, sizeof format) != 0;
    if (acceptedMessage_.loaded) acceptedMessage_.format = format;
  }
  // Connecting to the service too: while this command waits for its turn,
  // the service takes the connection, and the turn only sends the record.
  // A relay product sends mail instead and needs none.
  if (modelOpen == korv::reg::Status::Ok && modelRead == korv::reg::Status::Ok && productModel != 3)
    (void)KorvDialReqConnectAhead();

  // The steps that depend only on this command's line and settings run
  // before the request lock, which the machine's requests pass one at a
  // time: the scan and checks of the line, the environment snapshot and the
  // shaping of the values. Their log lines and results are kept and given
  // at their own step under the lock, after the number and its message.
  std::vector<DeferredLine> checkLines, envLines;
  int stoppedAt = 0;  // the step that failed before the lock; 0: none
  int earlyResult = 0;
  bool serviceUp = false;
  bool envMade = false;
  {
    deferTo_ = &checkLines;
    std::string scanError;
    const bool scanned = ScanCommandLine(args, programPath, o, &scanError) == kResultOk;
    std::string why;  // the refusal, for the terminal
    bool publicRefusal = false;  // a name the request cannot carry: Message.log names it too
    if (!scanned) {
      SysLog("%s\n", scanError.c_str());
      const size_t dashes = scanError.rfind("-- ");
      const std::string word = dashes == std::string::npos ? std::string() : "-" + scanError.substr(dashes + 3);
      why = word + (scanError.find("requires an argument") != std::string::npos ? ": オプションに値がありません"
                                                                              : ": dialcmdにないオプションです");
      stoppedAt = 6, earlyResult = 7;
    } else if (modelOpen != korv::reg::Status::Ok) {
      SysLog("Registry Open Error -- Key[%s],Code[%d]", productsKey.c_str(), RegErrorCode(modelOpen));
      stoppedAt = 7, earlyResult = 4;
    } else if (modelRead != korv::reg::Status::Ok) {
      SysLog("Registry Query Error -- Key[%s],Code[%d]", productsKey.c_str(), RegErrorCode(modelRead));
      stoppedAt = 7, earlyResult = 4;
    } else if (const std::string net = o.Val(O_ni); SplitNetSpec(o) != kResultOk) {
      why = "-ni " + net + ": 連絡網は [グループID/]連絡網ID で指定します(グループ001から998、連絡網0001から9998か、"
                           "数字の後に*を一つ付けた形、いくつかを+でつなげた形)";
      stoppedAt = 8, earlyResult = 6;
    } else if (int r = CheckConsistency(o, productModel, &why); r != 0) {
      stoppedAt = 9, earlyResult = r;
    } else if (const std::string opt = AddressWithLineBreak(o); !opt.empty()) {
      SysLog("Option Value Error -- %s holds a line break.", opt.c_str());
      why = opt + ": 値に改行があります";
      stoppedAt = 9, earlyResult = 7;
    } else if (const std::string bad = UnsafeFileName(o); !bad.empty()) {
      why = FileOptionOf(o, bad) + ": " + UnsafeFileReason(bad) + " [" + bad + "]";
      // A name too long for the request: the program that handed it over hears of it there too.
      publicRefusal = korv::records::FieldStoredSize(bad) > 520;
      stoppedAt = 10, earlyResult = 7;
    } else if (std::string value; !(why = NameNotCarried(o, value)).empty()) {
      publicRefusal = true;
      stoppedAt = 10, earlyResult = 7;
    } else if (!Relays(o)) {
      // What the service would refuse after this command has answered is
      // refused here, while the caller still hears of it.
      const std::string& ni = o.Val(O_ni);
      const bool netList = o.HasNet() && ni.find_first_of("*+") != std::string::npos;
      if (const std::string outside = FileOutsideServiceFolders(o, netList); !outside.empty()) {
        SysLog("File Not In Temp Folder. [%s]", outside.c_str());
        why = FileOptionOf(o, outside) + ": 通知要求のファイルはインストールフォルダのtempかservice/temp(" + InstallPath() +
              "/temp)に置きます [" + outside + "]";
        deleteServiceFilesOnly_ = true;
        stoppedAt = 10, earlyResult = 7;
      } else if (CheckMessageFiles(o) != 0) {
        why = missingFile_.empty() ? std::string("ファイルがありません")
                                   : FileOptionOf(o, missingFile_) + ": ファイルがありません [" + missingFile_ + "]";
        stoppedAt = 10, earlyResult = 7;
      } else if (const std::string user = UnknownUser(o); !user.empty()) {
        why = user + ": このユーザーはいません";
        stoppedAt = 10, earlyResult = 7;
      } else if (!(why = ConfirmNotCarried(o)).empty()) {
        SysLog("Option Value Error -- %s", why.c_str());
        // A monitor's request too: its public line says why no confirmation goes.
        publicRefusal = true;
        stoppedAt = 10, earlyResult = 7;
      }
    }
    if (!why.empty()) refusal_ = {why, publicRefusal};
    // What the restriction check asks about comes from the settings alone;
    // only the check itself (which records the request) waits for the lock.
    if (stoppedAt == 0)
      if (int lr = PrepareDialLimit(o); lr != 0) stoppedAt = 11, earlyResult = lr;
    if (stoppedAt == 0) {
      // A running service is seen now, without a line; any other state is
      // checked at its step, as it may start the service.
      std::vector<DeferredLine> probe;
      deferTo_ = &probe;
      const int state = GetKorvServiceStatus();
      serviceUp = state == 2 || state == 4;
      deferTo_ = &envLines;
      result = 0;
      if (o.Has(O_evf)) {
        if (o.Val(O_evf).size() > 520) stoppedAt = 13, earlyResult = 7;
      } else if (o.Has(O_ev)) {
        std::string path;
        if (WriteEnvironmentFile(o, path)) {
          o.envFileName = path;
          envMade = true;
        } else {
          stoppedAt = 13, earlyResult = result;
        }
      }
      if (stoppedAt == 0) ShapeValues(o, words, &shapedCuts_);
    }
    deferTo_ = nullptr;
    result = 0;
  }
  // A snapshot made ahead for a run that stops before its step.
  auto dropEarlyEnv = [&] {
    if (!envMade) return;
    ::unlink(o.envFileName.c_str());
    o.envFileName.clear();
    envMade = false;
  };

  // Without the lock the run has not begun: no log, no file of the line
  // touched, the exit code alone.
  auto noLock = [&] {
    for (KorvLogHandle* l : {&sysLog_, &cmdLog_})
      if (*l) {
        LogClose(*l);
        *l = nullptr;
      }
    dropEarlyEnv();
    result = 4;
    RequestOptions none;
    exitCode = FinishRequest(none);
  };
  // An open reading would keep the registry's log from being cut back for
  // as long as the lock is waited for.
  settingsView_.reset();
  // The service's answer to the connection made ahead is read now, not
  // while the machine's other requests wait for this one's turn.
  if (modelOpen == korv::reg::Status::Ok && modelRead == korv::reg::Status::Ok && productModel != 3 && stoppedAt == 0)
    (void)KorvDialReqReadyAhead();
  do {
    if (!lock_) { noLock(); break; }
    const korv::WaitResult w = lock_->Lock();
    if (w != korv::WaitResult::Signaled && w != korv::WaitResult::Abandoned) {
      lock_.reset();
      noLock();
      break;
    }
    o.notifyNumber = KORAllocNotifyNumber();
    CmdLogMessage(32, o.notifyNumber, commandText.c_str());
    WriteDeferred(checkLines);
    if (!refusal_.reason.empty()) SayRefused(o, refusal_.reason, refusal_.messageLog);
    if (stoppedAt != 0 && stoppedAt <= 11) { result = earlyResult; finish(); break; }
    LogCutTexts(o);
    if (int r = CheckDialLimit(o); r != 0) { dropEarlyEnv(); result = r; finish(); break; }
    if (!serviceUp && !CheckServiceState(o)) { dropEarlyEnv(); finish(); break; }
    WriteDeferred(envLines);
    if (stoppedAt == 13) { result = earlyResult; finish(); break; }
    result = 0;

    const bool relay = Relays(o);
    if (relay) {
      int r = SendRequestMail(o);
      if (r == 0) { exitCode = 0; break; }
      MapRequestError(static_cast<uint32_t>(r));
      finish();
      break;
    }
    if (o.Has(O_fv)) SaveVoiceText(o);

    const std::string& ni = o.Val(O_ni);
    if (o.HasNet() && (ni.find('*') != std::string::npos || ni.find('+') != std::string::npos)) {
      if (o.Has(O_np) && ReadNumber(o.Val(O_np)) == 2) o.given[O_np] = 0;
      bool ok = ni.find('+') != std::string::npos ? RequestNetList(o) : RequestWildcardNets(o, true);
      if (ok) { exitCode = 0; break; }
      finish();
      break;
    }

    RequestPairs pairs;
    BuildLocalPairs(o, pairs);
    const bool np2 = o.Has(O_np) && ReadNumber(o.Val(O_np)) == 2;
    if (np2) lock_->Unlock();
    bool handedOver = false;
    bool stepOk = HandOver(o, pairs, handedOver);
    uint32_t lastError = KorvGetLastError();
    if (np2) {
      const korv::WaitResult w2 = lock_->Lock();
      if (w2 != korv::WaitResult::Signaled && w2 != korv::WaitResult::Abandoned) {
        lock_.reset();
        result = 4;
        finish();
        break;
      }
    }
    if (!stepOk) { finish(); break; }
    if (handedOver) { exitCode = 0; break; }
    MapRequestError(lastError);
    finish();
  } while (false);

  if (limitResult_) {
    Korv_Dlim_Free_CheckResult(limitResult_);
    limitResult_ = nullptr;
  }
  if (lock_) {
    lock_->Unlock();
    lock_.reset();
  }
  // Requests still pass the lock one at a time; the wait until the service has
  // the last one on disk needs no lock, and so the next command's record can
  // join the same sync.
  const bool stored = KorvDialReqAwaitReceipts() != 0;
  KorvDialReqDeferReceipts(0);
  if (!stored && exitCode == 0) {
    MapRequestError(KorvGetLastError());
    exitCode = FinishRequest(o);
  }
  // Stored, but for a net the running service does not hold: each is named.
  bool notHeld = false;
  char group[8] = "";
  int32_t net = 0;
  while (KorvDialReqTakeNotHeld(group, sizeof group, &net)) {
    char id[16];
    std::snprintf(id, sizeof id, "%04d", static_cast<int>(net));
    SayNetNotHeld(o, id, group);
    notHeld = true;
  }
  if (notHeld && exitCode == 0) {
    result = 23;
    exitCode = FinishRequest(o);
  }
  if (cmdLog_) { LogClose(cmdLog_); cmdLog_ = nullptr; }
  if (sysLog_) { LogClose(sysLog_); sysLog_ = nullptr; }
  return exitCode;
}

void WriteDebugLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = VFormat(format, args);
  va_end(args);
  // The line's buffer holds 2047 bytes of the stored text; never cut a
  // character in two.
  line = CutText(line, 2047);
  // Opening reads the log's settings from the registry and opens its file:
  // done before the mutex, which concurrent commands pass one at a time,
  // so that it guards the writing of the line alone. Once for the run's
  // lines (its start and its end), not again for each.
  static KorvLogHandle log = nullptr;
  static pid_t openedBy = 0;
  if (!log || openedBy != korv::OwnPid()) {
    log = LogOpen("System", "dialcmd_dbg.log");
    openedBy = korv::OwnPid();
    if (!log) return;
    // Its file as well, so that under the mutex the line is one write.
    (void)LogOpenFileNow(log);
  }
  // The mutex's handle is kept for the process's lines: its file then
  // stays while any run writes, and is not made anew for each line.
  static std::unique_ptr<korv::NamedMutex> mutex;
  if (!mutex) mutex = korv::NamedMutex::Create("Korvane_dialcmd_DebugLog_Mutex");
  if (mutex) {
    const korv::WaitResult w = mutex->Lock();
    if (w == korv::WaitResult::Signaled || w == korv::WaitResult::Abandoned) {
      LogPut(log, line.c_str());
      mutex->Unlock();
    }
  }
}

}  // namespace dialcmd
