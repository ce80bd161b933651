// The motion monitor definition file MDMonDat_<n>.dat (INI form, CP932 on
// disk) and its data classes: the common section and day schedules
// (TKorvMDMonSchList / Day / Time), the monitoring definitions
// (TKorvMDMonGroup) with their camera positions (TKorvCaminf) and mail
// destinations (TKorvMDMonMail), and the camera settings of the registry
// with the group calendar (TKorvMDMonSetting).
//
// Loads raise on a comma text with too few fields or a text where a number
// belongs (the objects read so far stay in their lists); a scalar key that
// is no number keeps its default.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KvNotify.h"
#include "cascdat.h"
#include "korvdat.h"
#include "korvstore.h"

class TKorvEVICtrl;

inline constexpr char kMDMonCommonSection[] = "_MDMonCommon";
// The motion detector's definitions file changes in one turn at a time,
// taken before the file (a window's batch of saves holds it throughout).
inline constexpr TKorvRecordKind kMDMonRecord{99, "MDMon", "動体検知監視の設定", "", ""};

class TKorvMDMonSchTime {
 public:
  TKorvMDMonSchTime() = default;
  explicit TKorvMDMonSchTime(std::string timeKey) : TimeKey(std::move(timeKey)) {}
  virtual ~TKorvMDMonSchTime() = default;
  // <kind>,<section>,<detect>,EOD; at least three fields.
  void FromCommaText(const std::string& text);
  std::string ToCommaText() const;
  void Assign(const TKorvMDMonSchTime& o) { *this = o; }

  std::string TimeKey;      // HHMM
  std::string SectionName;  // the definition of this half hour
  int16_t MonType = 0;      // copy of its MDMonType
  bool Detect = false;      // copy of its UseMDMonitor
};

class TKorvMDMonSchDay : public TKorvList<TKorvMDMonSchTime> {
 public:
  TKorvMDMonSchDay() = default;  // a new day: the caller sets DayKey
  explicit TKorvMDMonSchDay(const std::string& sectionName);
  void Load(const std::string& filePath);
  // A day without entries leaves no section.
  void Save(const std::string& filePath);
  // Row label "HH:MM".
  TKorvMDMonSchTime* FindTime(const std::string& rowLabel) const;
  TKorvMDMonSchTime* FindTimeKey(const std::string& timeKey) const;
  void DeleteTime(const std::string& timeKey);

  std::string SectionName;
  std::string DayKey;
};

class TKorvMDMonSchList : public TKorvList<TKorvMDMonSchDay> {
 public:
  explicit TKorvMDMonSchList(std::string filePath) : FileName(std::move(filePath)) {}
  void Load();
  void SaveCommonSettings();
  TKorvMDMonSchDay* FindDay(const std::string& dayKey) const;

  std::string FileName;
  int SerialPortNo = 1;
  int CameraType = 1;
  int EVICameraNo = 1;
  std::string CapDriverName;
  std::string CapDriverVersion;
  bool OptOverlay = true;
  // The camera's network address (key NetworkCameraAddress of section
  // Camera): the name under which its call-outs are held. Read only.
  std::string NetworkCameraAddress;
};

class TKorvCaminf {
 public:
  TKorvCaminf() = default;
  virtual ~TKorvCaminf() = default;
  // 16, 17 or 18 fields.
  void FromCommaText(const std::string& text);
  std::string ToCommaText() const;
  void Assign(const TKorvCaminf& o) { *this = o; }
  // Camera operations; false at once without a camera.
  bool MoveCamera(TKorvEVICtrl* cam) const;
  bool ReadFromCamera(TKorvEVICtrl* cam);
  bool ApplyMDSettings(TKorvEVICtrl* cam) const;

  std::string Name;
  std::string Comment;
  int16_t Pan = 0, Tilt = 0, Zoom = 0;
  bool BackLight = false;
  int DetectFrame = 1;
  bool DateDisplay = true;
  bool TimeDisplay = true;
  int YLevel = 2;
  int HueLevel = 15;
  int SizeLevel = 0;
  int DispTimeLevel = 3;
  int RefreshMode = 0;
  int RefreshTimeLevel = 1;
  int CaptureCount = 1;
  int CaptureInterval = 1;
  bool ZoomChange = false;
};

class TKorvMDMonMail {
 public:
  TKorvMDMonMail() = default;
  virtual ~TKorvMDMonMail() = default;
  void FromCommaText(const std::string& text);
  std::string ToCommaText() const;
  void Assign(const TKorvMDMonMail& o) { *this = o; }

  std::string Address;  // up to three joined by '+'
  std::string File;     // up to three joined by '+'
  bool Attach = false;
};

class TKorvMDMonSetting {
 public:
  TKorvMDMonSetting() = default;
  virtual ~TKorvMDMonSetting() = default;
  // Reads the camera settings and the group calendar; a registry failure of
  // the folders or custom files raises TKorvException behind the registry
  // prefix, with what was read kept.
  void Load(const std::string& installFolder);

  std::unique_ptr<TKorvCalender> Calender;
  std::string MotionFolder;
  int MotionCycleType = 1;
  int MotionRefreshCycle = 1;
  std::string CaptureFolder;
  int CaptureCycleTypeFolder = 1;
  int CaptureRefreshCycle = 1;
  std::string ImageLogFolder;  // ImageLog\CaptureFolderPath
  int ImageLogRefreshCycle = 5;
  std::string CustomMail, CustomTel, CustomAgent, CustomFax1, CustomFax2, CustomBrowser;
  int CaptureType = 1;
  int CaptureCycle = 1;
  int CaptureCycleType = 1;
  bool EVILogOption = true;
};

class TKorvMDMonGroup : public TKorvList<TKorvCaminf> {
 public:
  // Defaults; the capture wait interval from the camera settings (1 and 1
  // when they cannot be read).
  explicit TKorvMDMonGroup(std::string filePath);
  void Load(const std::string& sectionName);
  // A definition without a section name gets a free one 0000..9998.
  void Save();
  void Assign(const TKorvMDMonGroup& other);

  std::string FileName;
  std::string StartTime, EndTime;  // hh:mm, set by the monitor
  std::string SectionName;

  std::string Comment;
  bool UseMDMonitor = true;
  int MDMonType = 1;
  int CameraMove = 0;
  std::string StaticCameraPosition;
  int CircuitType = 1;
  int CircuitIntervalTime = 1;
  int CircuitIntervalType = 1;
  int CaptureWaitCycle = 1;
  int CaptureWaitCycleType = 1;
  bool UseTel = false;
  std::string TelNo, TelMessage;
  int TelMessageType = 0;
  bool UseBell = false;
  std::string BellNo, BellMessage;
  int BellMsgType = 2;
  std::string BellCorp;
  bool UseMail = false;
  bool UseCatcher = false;
  std::string CatcherAddress, CatcherNo, CatcherPassword, CatcherFile;
  bool AgentAffixCapture = false;
  bool UseNet = false;
  std::string NetID, NetTelMsg;
  int NetTelMsgType = 0;
  std::string NetBellMsg;
  int NetBellMsgType = 2;
  std::string NetMailFile, NetCatchFile;
  bool NetUseAffixCapture = false;
  std::string NetWebImageFile;
  bool NetWebAffixCapture = false;
  std::string NetNotifyID;
  bool UseFax = false;
  std::string FaxNo;
  bool UseCommand = false;
  bool UsePLamp = false;
  int PLampOn = 1;
  bool PLampAutoOff = false;
  int PLampInterval = 60;
  std::string RelayNo = "0";
  int PLampComNo = 0;
  int PLampChannelNo = 0;
  int PLampRelayCorp = 1;
  bool PLampRemote = false;
  std::string PLampAddr;
  int PLampType = 0;
  std::string PLampPass;
  bool UseWeb = false;
  std::string WebFile;
  bool WebAutoRead = false;
  bool WebAffixCapture = true;
  int WebImageLocate = 0;
  int WebImageType = 0;
  std::string WebImageFile;

  TKorvList<TKorvMDMonMail> MailList;
  std::vector<std::string> CmdList;
  // The keys a test added to the notification block's table.
  TKorvNotifyAddedKeys NotifyAdded;

 private:
  void CopySettings(const TKorvMDMonGroup& o);
};
