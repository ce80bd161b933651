// The environment options root.
#include "envdata/option.h"

#include "envcommon.h"
#include "envdata/network.h"

using namespace envdata_detail;

namespace {
constexpr std::string_view kReadError = "環境設定の読み込みに失敗しました";
constexpr std::string_view kWriteError = "環境設定の書き込みに失敗しました";
}  // namespace

TKorvOption::TKorvOption(TKorvCtBoxSource* ctBoxes)
    : CtbArray(ctBoxes),
      ModemList(std::make_unique<TKorvOptionModemList>()),
      BellList(std::make_unique<TKorvOptionBellList>()),
      LogList(std::make_unique<TKorvOptionLogList>()),
      CusList(std::make_unique<TKorvOptionCusList>()),
      CmdList(std::make_unique<TKorvOptionCmdList>()),
      MailSrvDat(std::make_unique<TKorvMailSrvDat>()),
      NiftyDat(std::make_unique<TKorvNiftyDat>()),
      DialLimit(std::make_unique<TKorvDialLimit>()),
      TelGuidance(std::make_unique<TKorvGuidanceList>()),
      IpTelGuidance(std::make_unique<TKorvGuidanceList>()),
      StatisList(std::make_unique<TKorvStatisList>()),
      MDMonEnvDat(std::make_unique<TKorvMDMonEnvDat>()),
      GpsReader(std::make_unique<TKorvGpsReader>()),
      CTCardChannels(std::make_unique<TKorvCTCardChannelList>()),
      MailConfirm(std::make_unique<TKorvMailConfirmList>()),
      Syslog(std::make_unique<TKorvSyslog>()),
      ctBoxes_(ctBoxes) {}

TKorvOption::~TKorvOption() = default;

void TKorvOption::LoadSetting() {
  {
    TKorvRegistry config;
    OpenKeyOrRaise(config, RootKey("Config"), false, kReadError);
    Optional([&] {
      HasNotifyMaxCountDefault = config.Registry->ValueExists("NotifyMaxCountDefault");
      NotifyMaxCountDefault = config.Registry->ReadInteger("NotifyMaxCountDefault");
    });
  }
  TKorvRegistry reg;
  OpenKeyOrRaise(reg, RootKey("Setting"), false, kReadError);
  Guard(kReadError, [&] {
    TRegistryEx& r = *reg.Registry;
    // Required values name themselves when they fail; an optional group
    // ends at its first failure either way.
    auto i = [&](std::string_view n, int& v) { return [&r, n, &v] { v = RequiredInteger(r, n); }; };
    auto b = [&](std::string_view n, bool& v) { return [&r, n, &v] { v = RequiredBool(r, n); }; };
    auto s = [&](std::string_view n, std::string& v) { return [&r, n, &v] { v = r.ReadString(n); }; };
    s("MasterID", MasterID)();
    b("NotifyAdmin", NotifyAdmin)();
    OptionalGroup({b("NotifyAdminMail", NotifyAdminMail), b("NotifyAdminCmd", NotifyAdminCmd),
                   s("NotifyAdminCmdLine", NotifyAdminCmdLine)});
    i("NotifyAdminCycle", NotifyAdminCycle)();
    i("NotifyAdminType", NotifyAdminType)();
    s("ShowProgramName", ShowProgramName)();
    OptionalGroup({b("PlayWavByMci", PlayWavByMci)});
    i("AnswerNumber", AnswerNumber)();
    i("AnswerTime", AnswerTime)();
    i("DialTime", DialTime)();
    i("DRetry", DRetry)();
    i("Modem_s7", Modem_s7)();
    Modem_vrn = RequiredInteger(r, "Modem_vrn") - 127;
    i("Notify", Notify)();
    i("Notifytime", Notifytime)();
    s("Opening", Opening)();
    s("OpeningCallout", OpeningCallout)();
    s("OpeningCallin", OpeningCallin)();
    s("OpeningCalloutIP", OpeningCalloutIP)();
    i("ReDialMax", ReDialMax)();
    i("ReNotify", ReNotify)();
    i("RepeatTime", RepeatTime)();
    OptionalGroup({i("RepeatTimeDirect", RepeatTimeDirect)});
    OptionalGroup({[&] {
      NotifyMaxCount = r.ReadInteger("NotifyMaxCount");
      KeepOrder = NotifyMaxCount == 1;
    }});
    if (!HasNotifyMaxCountDefault) KeepOrder = true;
    OptionalGroup({b("ErrDialcmdNoSrvc", ErrDialcmdNoSrvc), b("ErrDialcmdRunSrvc", ErrDialcmdRunSrvc),
                   i("TpRedaial", TpRedaial), i("TpRepeatCount", TpRepeatCount), b("NoReqPass", NoReqPass),
                   i("TelRepeat", TelRepeat), i("BellRepeat", BellRepeat), b("UseNotify", UseNotify)});
    OptionalGroup({i("RepeatSignal", RepeatSignal), i("RepeatBoard", RepeatBoard), i("RepeatWeb", RepeatWeb),
                   i("RepeatDeskTop", RepeatDeskTop), i("RepeatMail", RepeatMail), i("RepeatAgent", RepeatAgent),
                   i("RepeatFAX", RepeatFAX)});
    OptionalGroup({b("CertifyNumberID", CertifyNumberID), b("CertifyMasterID", CertifyMasterID),
                   b("CertifyPassword", CertifyPassword), b("CertifyNoNumberID", CertifyNoNumberID),
                   b("CertifyMasterID_NoNumberID", CertifyMasterID_NoNumberID),
                   b("CertifyPassword_NoNumberID", CertifyPassword_NoNumberID)});
    OptionalGroup({b("LineBlockade", LineBlockade)});
    s("VMailPassword", VMailPassword)();
    i("VMMaxBox", VMMaxBox)();
    i("VMRecordTime", VMRecordTime)();
    i("VMTelTime", VMTelTime)();
    i("VMTelRetry", VMTelRetry)();
    s("VMBellMsg", VMBellMsg)();
    i("VMBellMsgType", VMBellMsgType)();
    i("VMBellRetry", VMBellRetry)();
    i("VMBellTime", VMBellTime)();
    s("VMMailFile", VMMailFile)();
    s("Proxy", Proxy)();
    s("ProxyUser", ProxyUser)();
    ProxyPass = DecipherSecret(r.ReadString("ProxyPass"));
  });
  LoadedTpRepeatCount = TpRepeatCount;
}

void TKorvOption::SaveSetting() {
  TKorvRegistry reg;
  OpenKeyOrRaise(reg, RootKey("Setting"), true, kWriteError);
  Guard(kWriteError, [&] {
    TRegistryEx& r = *reg.Registry;
    r.WriteStringValue("MasterID", MasterID);
    r.WriteBool("NotifyAdmin", NotifyAdmin);
    r.WriteBool("NotifyAdminMail", NotifyAdminMail);
    r.WriteBool("NotifyAdminCmd", NotifyAdminCmd);
    r.WriteStringValue("NotifyAdminCmdLine", NotifyAdminCmdLine);
    r.WriteInteger("NotifyAdminCycle", NotifyAdminCycle);
    r.WriteInteger("NotifyAdminType", NotifyAdminType);
    r.WriteStringValue("ShowProgramName", ShowProgramName);
    r.WriteBool("PlayWavByMci", PlayWavByMci);
    r.WriteStringValue("Proxy", Proxy);
    r.WriteStringValue("ProxyUser", ProxyUser);
    r.WriteStringValue("ProxyPass", EncipherSecret(ProxyPass));
    r.WriteInteger("AnswerNumber", AnswerNumber);
    r.WriteInteger("AnswerTime", AnswerTime);
    r.WriteInteger("DialTime", DialTime);
    r.WriteInteger("DRetry", DRetry);
    r.WriteInteger("Modem_s7", Modem_s7);
    r.WriteInteger("Modem_vrn", Modem_vrn + 127);
    r.WriteInteger("Notify", Notify);
    r.WriteInteger("Notifytime", Notifytime);
    r.WriteStringValue("Opening", Opening);
    r.WriteStringValue("OpeningCallout", OpeningCallout);
    r.WriteStringValue("OpeningCallin", OpeningCallin);
    r.WriteStringValue("OpeningCalloutIP", OpeningCalloutIP);
    r.WriteInteger("ReDialMax", ReDialMax);
    r.WriteInteger("ReNotify", ReNotify);
    r.WriteInteger("RepeatTime", RepeatTime);
    r.WriteInteger("RepeatTimeDirect", RepeatTimeDirect);
    r.WriteInteger("NotifyMaxCount", !KeepOrder && HasNotifyMaxCountDefault ? NotifyMaxCountDefault : 1);
    r.WriteBool("ErrDialcmdNoSrvc", ErrDialcmdNoSrvc);
    r.WriteBool("ErrDialcmdRunSrvc", ErrDialcmdRunSrvc);
    r.WriteInteger("TpRedaial", TpRedaial);
    if (!LoadedTpRepeatCount || *LoadedTpRepeatCount != TpRepeatCount) {
      TKorvSaveTurn speech(kSpeechRecord, "");
      r.WriteInteger("TpRepeatCount", TpRepeatCount);
    }
    r.WriteBool("NoReqPass", NoReqPass);
    r.WriteInteger("TelRepeat", TelRepeat);
    r.WriteInteger("BellRepeat", BellRepeat);
    r.WriteBool("UseNotify", UseNotify);
    r.WriteInteger("RepeatSignal", RepeatSignal);
    r.WriteInteger("RepeatBoard", RepeatBoard);
    r.WriteInteger("RepeatWeb", RepeatWeb);
    r.WriteInteger("RepeatDeskTop", RepeatDeskTop);
    r.WriteInteger("RepeatMail", RepeatMail);
    r.WriteInteger("RepeatAgent", RepeatAgent);
    r.WriteInteger("RepeatFAX", RepeatFAX);
    r.WriteBool("CertifyNumberID", CertifyNumberID);
    r.WriteBool("CertifyMasterID", CertifyMasterID);
    r.WriteBool("CertifyPassword", CertifyPassword);
    r.WriteBool("CertifyNoNumberID", CertifyNoNumberID);
    r.WriteBool("CertifyMasterID_NoNumberID", CertifyMasterID_NoNumberID);
    r.WriteBool("CertifyPassword_NoNumberID", CertifyPassword_NoNumberID);
    r.WriteBool("LineBlockade", LineBlockade);
    r.WriteStringValue("VMailPassword", VMailPassword);
    r.WriteInteger("VMMaxBox", VMMaxBox);
    r.WriteInteger("VMRecordTime", VMRecordTime);
    r.WriteInteger("VMTelTime", VMTelTime);
    r.WriteInteger("VMTelRetry", VMTelRetry);
    r.WriteStringValue("VMBellMsg", VMBellMsg);
    r.WriteInteger("VMBellMsgType", VMBellMsgType);
    r.WriteInteger("VMBellRetry", VMBellRetry);
    r.WriteInteger("VMBellTime", VMBellTime);
    r.WriteStringValue("VMMailFile", VMMailFile);
  });
}

void TKorvOption::LoadNetwork() {
  Optional([&] {
    TKorvMemIniFile ini(KorvNetworkDatPath());
    UseStandby = ini.ReadBool("Common", "UseStandby", UseStandby);
    MainKorvAddr = ini.ReadString("Common", "MainKorvAddr", MainKorvAddr);
    UseParallel = ini.ReadBool("Common", "UseParallel", UseParallel);
    OwnAddr = ini.ReadString("Own", "Addr", OwnAddr);
    PortNo = ini.ReadString("Common", "PortNo", PortNo);
  });
  LoadedNetwork = TKorvSharedNetworkKeys{UseStandby, MainKorvAddr, UseParallel, OwnAddr, PortNo};
}

void TKorvOption::SaveNetwork() {
  Guard(kWriteError, [&] {
    const std::string file = KorvNetworkDatPath();
    KorvForceDirectories(TKorvRegDat::GetNetworkDir());
    TKorvMemIniFile ini(file);
    const TKorvSharedNetworkKeys now{UseStandby, MainKorvAddr, UseParallel, OwnAddr, PortNo};
    if (LoadedNetwork && *LoadedNetwork == now) return;
    TKorvSaveTurn agent(kAgentRecord, "");
    ini.BeginUpdate();
    ini.WriteBool("Common", "UseStandby", UseStandby);
    ini.WriteString("Common", "MainKorvAddr", MainKorvAddr);
    ini.WriteBool("Common", "UseParallel", UseParallel);
    ini.WriteString("Own", "Addr", OwnAddr);
    ini.WriteString("Common", "PortNo", PortNo);
    ini.UpdateFile();
    LoadedNetwork = now;
  });
}

void TKorvOption::Load() {
  loaded_ = false;
  Stamp.Take(kEnvRecord, "");
  LoadSetting();
  ModemList->Load();
  BellList->Load();
  LogList->Load();
  LogList->SortByIndex();
  CusList->Load();
  CmdList->Load();
  MailSrvDat->Load();
  NiftyDat->Load();
  DialLimit->Load();
  TelGuidance->Load(0);
  IpTelGuidance->Load(1);
  StatisList->Load();
  StatisList->SortByIndex();
  MDMonEnvDat->Load();
  GpsReader->Load();
  LoadNetwork();
  CTCardChannels->Load();
  MailConfirm->Load();
  Syslog->Load();
  VgwArray.Load();
  CtBoxAvailable = ctBoxes_ && ctBoxes_->Available();
  CtBoxError.clear();
  // The boxes the library cannot list are told to the operator; the rest
  // of the settings stay loaded and savable.
  if (CtBoxAvailable) try {
      CtbArray.Load();
    } catch (const ECtBoxListing& e) {
      CtBoxError = e.what();
    }
  loaded_ = true;
}

std::vector<std::string> TKorvOption::FilesOfSave() const {
  std::vector<std::string> files = {KorvNetworkDatPath(), MailConfirm->FileName, DialLimit->RuleFile()};
  for (const TKorvGuidanceList* list : {TelGuidance.get(), IpTelGuidance.get()})
    for (int n = 0; n < list->Count(); ++n)
      if (const TKorvGuidance* g = list->Get(n)) files.push_back(g->FileName);
  return files;
}

// A save writes every part, so it runs only on a complete load: a part that
// was never read would be written back with defaults. All or nothing: the
// registry in one scope, the files put back when any step fails.
void TKorvOption::Save() {
  if (!loaded_)
    Raise(kWriteError, "設定の読み込みが完了していないため保存しません。読み込めなかった値を直してから開き直してください");
  TKorvSaveTurn turn(kEnvRecord, "", &Stamp);
  RegistrySave tx(kWriteError);
  FileSnapshot files(FilesOfSave());
  SaveSetting();
  ModemList->Save();
  BellList->Save();
  LogList->Save();
  CmdList->Save();
  MailSrvDat->Save();
  NiftyDat->Save();
  DialLimit->Save();
  TelGuidance->SaveAll();
  IpTelGuidance->SaveAll();
  StatisList->Save();
  MDMonEnvDat->Save();
  GpsReader->Save();
  SaveNetwork();
  CTCardChannels->Save();
  MailConfirm->Save();
  Syslog->Save();
  VgwArray.Save();
  CtBoxAvailable = ctBoxes_ && ctBoxes_->Available();
  CtBoxError.clear();
  if (CtBoxAvailable) try {
      CtbArray.Save();
    } catch (const ECtBoxListing& e) {
      CtBoxError = e.what();  // the boxes' keys as they were; the rest is saved
    }
  tx.Commit();
  files.Keep();
  LoadedTpRepeatCount = TpRepeatCount;
}

std::string NotifyAdminFault(const TKorvOption& o) {
  if (!o.NotifyAdmin) return {};
  if (o.NotifyAdminCycle <= 0) return "NotifyAdminCycle";
  if (!o.NotifyAdminMail && !o.NotifyAdminCmd) return "NotifyAdminMail";
  if (o.NotifyAdminCmd && o.NotifyAdminCmdLine.find_first_not_of(" \t") == std::string::npos) return "NotifyAdminCmdLine";
  return {};
}
