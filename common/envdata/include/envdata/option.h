// The root of the environment settings: the values of Setting (and one of
// Config), the operation mode of network.dat, and one object or list for
// every other page. The window constructs it, loads it once, edits the
// members and saves it any number of times.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "envdata/bell.h"
#include "envdata/ctline.h"
#include "envdata/custom.h"
#include "envdata/diallimit.h"
#include "envdata/gps.h"
#include "envdata/guidance.h"
#include "envdata/ipphone.h"
#include "envdata/loglist.h"
#include "envdata/mailconf.h"
#include "envdata/mailsrv.h"
#include "envdata/mdmon.h"
#include "envdata/modem.h"
#include "envdata/nifty.h"
#include "envdata/statis.h"
#include "envdata/syslog.h"
#include "envdata/envrecord.h"

class TKorvOption {
 public:
  // Defaults; creates the owned objects; reads nothing. The CT boxes come
  // from ctBoxes (none: no CT-box library).
  explicit TKorvOption(TKorvCtBoxSource* ctBoxes = nullptr);
  ~TKorvOption();
  TKorvOption(const TKorvOption&) = delete;
  TKorvOption& operator=(const TKorvOption&) = delete;

  // Raises TKorvException ("環境設定の読み込みに失敗しました\n詳細: ..." for
  // Setting; the owned objects word their own failures).
  void Load();
  // Raises TKorvException ("環境設定の書き込みに失敗しました\n詳細: ...").
  // Only after a complete Load; all or nothing: on failure the registry and
  // the files are as they were. Runs in the record's store turn: refused
  // while the environment window of another program is open, and when the
  // load was not made in the same turn (EKorvStoreOutsideTurn).
  void Save();
  // Whether the last Load read every part.
  bool Loaded() const { return loaded_; }
  TKorvLoadStamp Stamp;  // the turn of the last Load
  // TpRepeatCount as loaded: the speech settings share it, so a save writes
  // it only when it changed here (and then claims their window's lock).
  std::optional<int> LoadedTpRepeatCount;
  // The keys of network.dat shared with the agent settings, as loaded.
  std::optional<TKorvSharedNetworkKeys> LoadedNetwork;

  // ---- Setting
  std::string MasterID;  // as stored (enciphered)
  bool NotifyAdmin = false;
  bool NotifyAdminMail = false;
  bool NotifyAdminCmd = false;
  std::string NotifyAdminCmdLine;
  int NotifyAdminCycle = 1;
  int NotifyAdminType = 1;
  std::string ShowProgramName = "notepad.exe";
  bool PlayWavByMci = false;
  int AnswerNumber = 3;
  int AnswerTime = 10;
  int DialTime = 60;
  int DRetry = 3;
  int Modem_s7 = 60;
  int Modem_vrn = 99 - 127;  // the stored value minus 127
  int Notify = 5;
  int Notifytime = 2;
  std::string Opening;
  std::string OpeningCallout;
  std::string OpeningCallin;
  std::string OpeningCalloutIP;
  int ReDialMax = 5;
  int ReNotify = 5;
  int RepeatTime = 5;
  int RepeatTimeDirect = 1;
  int NotifyMaxCount = 0;
  bool ErrDialcmdNoSrvc = false;
  bool ErrDialcmdRunSrvc = false;
  int TpRedaial = 0;
  int TpRepeatCount = 0;
  bool NoReqPass = false;
  int TelRepeat = 5;
  int BellRepeat = 5;
  bool UseNotify = false;
  int RepeatSignal = 1;
  int RepeatBoard = 1;
  int RepeatWeb = 1;
  int RepeatDeskTop = 1;
  int RepeatMail = 2;
  int RepeatAgent = 1;
  int RepeatFAX = 2;
  bool CertifyNumberID = true;
  bool CertifyMasterID = false;
  bool CertifyPassword = false;
  bool CertifyNoNumberID = false;
  bool CertifyMasterID_NoNumberID = false;
  bool CertifyPassword_NoNumberID = true;
  bool LineBlockade = true;
  std::string VMailPassword;  // as stored (enciphered)
  int VMMaxBox = 20;
  int VMRecordTime = 60;
  int VMTelTime = 5;
  int VMTelRetry = 5;
  std::string VMBellMsg;
  int VMBellMsgType = 2;
  int VMBellRetry = 5;
  int VMBellTime = 5;
  std::string VMMailFile;
  std::string Proxy;
  std::string ProxyUser;
  std::string ProxyPass;  // in clear; enciphered in the registry

  // ---- derived and Config
  bool KeepOrder = false;
  bool HasNotifyMaxCountDefault = true;
  int NotifyMaxCountDefault = 0;

  // ---- network.dat
  bool UseStandby = false;
  std::string MainKorvAddr;
  bool UseParallel = false;
  std::string OwnAddr;
  std::string PortNo = "35000";

  // ---- owned objects
  TKorvVgwArray VgwArray;
  TKorvCtbArray CtbArray;
  std::unique_ptr<TKorvOptionModemList> ModemList;
  std::unique_ptr<TKorvOptionBellList> BellList;
  std::unique_ptr<TKorvOptionLogList> LogList;
  std::unique_ptr<TKorvOptionCusList> CusList;
  std::unique_ptr<TKorvOptionCmdList> CmdList;
  std::unique_ptr<TKorvMailSrvDat> MailSrvDat;
  std::unique_ptr<TKorvNiftyDat> NiftyDat;
  std::unique_ptr<TKorvDialLimit> DialLimit;
  std::unique_ptr<TKorvGuidanceList> TelGuidance;
  std::unique_ptr<TKorvGuidanceList> IpTelGuidance;
  std::unique_ptr<TKorvStatisList> StatisList;
  std::unique_ptr<TKorvMDMonEnvDat> MDMonEnvDat;
  std::unique_ptr<TKorvGpsReader> GpsReader;
  std::unique_ptr<TKorvCTCardChannelList> CTCardChannels;
  std::unique_ptr<TKorvMailConfirmList> MailConfirm;
  std::unique_ptr<TKorvSyslog> Syslog;
  // Whether the CT-box library initialised at the last load or save, and
  // why it could not list its boxes then (empty when it could).
  bool CtBoxAvailable = false;
  std::string CtBoxError;

 private:
  TKorvCtBoxSource* ctBoxes_;
  bool loaded_ = false;
  std::vector<std::string> FilesOfSave() const;
  void LoadSetting();
  void SaveSetting();
  void LoadNetwork();
  void SaveNetwork();
};

// The rule of the periodic notice to the administrator, as the general page
// of the settings window enforces it: on, it needs a cycle above 0 and a
// way (mail or command), and by command a command line. Returns the key at
// fault ("NotifyAdminCycle", "NotifyAdminMail", "NotifyAdminCmdLine") or an
// empty string.
std::string NotifyAdminFault(const TKorvOption& o);

