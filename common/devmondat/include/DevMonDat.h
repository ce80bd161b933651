// The device monitor definition data: "DevMon.dat" with one section per
// device kind (watched services, patrol lamps, mail servers, modem ports),
// the kinds' calendars and schedules and the common ones. Qt-free: the
// settings program, its entry dialogs and their tests link it; devmonsvc
// reads the same file from the service copy.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cascdat.h"
#include "korvdat.h"
#include "korvstore.h"

inline constexpr std::string_view kDevMonFileName = "DevMon.dat";
inline constexpr std::string_view kDevMonCmnCalendarFile = "caldev.tca";
inline constexpr std::string_view kDevMonCmnScheduleFile = "schdev.tsh";
// The file as one record: its one writer is the settings program, which
// runs once (its instance lock), so the turn alone orders its saves.
inline constexpr TKorvRecordKind kDevMonRecord{50, "DevMon", "デバイス監視の設定", "", ""};
// devmonsvc reads at most this many bytes of an entry value.
inline constexpr size_t kDevMonEntryMax = 520;

// The entry text of one item: fields joined by commas, a field holding a
// character 0-32, a comma or a double quote quoted (inner quotes doubled),
// an empty field written as nothing.
std::string DevMonJoinEntry(const std::vector<std::string>& fields);
// The reverse; a comma at the very end gives one more, empty field.
std::vector<std::string> DevMonSplitEntry(std::string_view text);

// One watched item. SetEntryText raises TKorvException with the reading's
// text ("リストのインデックスが範囲を超えています (%d)", "'%s' は整数ではありません");
// fields missing from the text keep their values.
class TKorvDevMonItem {
 public:
  virtual ~TKorvDevMonItem() = default;
  virtual std::string GetEntryText() const = 0;
  virtual void SetEntryText(std::string_view text) = 0;
};

class TKorvDevMonItemService : public TKorvDevMonItem {
 public:
  std::string GetEntryText() const override;
  void SetEntryText(std::string_view text) override;
  void Assign(const TKorvDevMonItemService& o) { *this = o; }

  std::string Comment, Address, PortNo;
  std::string Password;  // enciphered form, as stored
  bool FirstNotify = false;
};

class TKorvDevMonItemPlamp : public TKorvDevMonItem {
 public:
  std::string GetEntryText() const override;
  void SetEntryText(std::string_view text) override;
  void Assign(const TKorvDevMonItemPlamp& o) { *this = o; }
  // The list caption: "COM%d", "標準のﾎﾟｰﾄ", the converter's address or " **ERROR** ".
  std::string GetLocationText() const;

  std::string Comment;
  int32_t PlampType = 0;  // 0 local lamp, 1 behind a network converter
  int32_t ComPort = 0;    // 0 the standard port, 1-16 COM1-COM16
  int32_t ChannelNo = 0;  // 0 none, 1-8
  std::string IPAddress, PortNo;
  int32_t ConverterType = 1, RelayType = 1, CheckRelayNo = 1;
  bool FirstNotify = false;
  std::string UserName;
  std::string Password;  // plain; enciphered only in the entry text
};

class TKorvDevMonItemMServ : public TKorvDevMonItem {
 public:
  std::string GetEntryText() const override;
  void SetEntryText(std::string_view text) override;
  void Assign(const TKorvDevMonItemMServ& o) { *this = o; }

  std::string Comment;
  bool FirstNotify = false;
  int32_t MServType = 1;  // 1 SMTP, 2 POP3
  std::string SMTPServerName;
  int32_t SMTPPortNo = 25;
  bool NeedCertification = false;  // POP before SMTP
  int32_t SMTPProtocol = 1;        // 1 SMTP, 2 SMTPS
  bool SMTPVerifyCert = true;
  std::string CertPOP3ServerName;
  int32_t CertPOP3PortNo = 110;
  std::string CertAccount, CertPassword;  // password enciphered
  std::string POP3ServerName;
  int32_t POP3PortNo = 110;
  std::string POP3Account, POP3Password;  // password enciphered
  int32_t POP3Protocol = 1;               // 1 POP3, 2 POP3S, 3 POP3+STLS
  bool POP3VerifyCert = true;
};

inline constexpr std::string_view kModemRegReadErrorPrefix = "モデム設定の読み込みに失敗しました\n詳細: ";

class TKorvDevMonItemModem : public TKorvDevMonItem {
 public:
  std::string GetEntryText() const override;
  void SetEntryText(std::string_view text) override;
  void Assign(const TKorvDevMonItemModem& o) { *this = o; }
  std::string GetPortText() const;
  std::string GetModemTypeText() const;
  std::string GetPortTypeText() const;
  // reg open on the port's subkey of Setting\Port; IsIPPort and ComPortNo
  // or IPAddress are the caller's. Raises kModemRegReadErrorPrefix + cause.
  void LoadFromRegistry(TRegistryEx& reg);
  // The identity the window matches its rows by.
  bool SamePort(const TKorvDevMonItemModem& o) const {
    return IsIPPort == o.IsIPPort && (IsIPPort ? IPAddress == o.IPAddress : ComPortNo == o.ComPortNo);
  }

  bool Monitored = false, FirstNotify = false;
  int32_t ComPortNo = 1;
  int32_t ModemType = 2;  // 0 voice, 1 data, 2 TP, 3 SMS, 4 TP2
  int32_t PortType = 1;   // 0 receiving, 1 calling, 2 both
  bool IsIPPort = false;
  std::string LineNumber, IPAddress;
};

struct TKorvDevMonKindSetting {
  int32_t MonitorInterval = 1, MonitorType = 1, MonitorCount = 5;
  bool FirstNotify = false;
  std::unique_ptr<TKorvList<TKorvDevMonItem>> Items;
  bool UseCalendar = false;
  std::unique_ptr<TKorvCalender> Calendar;
  std::string CalendarFile;
  bool UseSchedule = false;
  std::unique_ptr<TKorvMonSchedule> Schedule;
  std::string ScheduleFile;
  std::string AliveNetID, AliveNotifyID, AliveNotifyFile;
  int32_t AliveDtopFrame = 0;
  std::string AliveDtopImage, AliveTo;
  std::string DownNetID, DownNotifyID, DownNotifyFile;
  int32_t DownDtopFrame = 0;
  std::string DownDtopImage, DownTo;
};

enum TKorvDevMonKind { kDevKindService = 0, kDevKindPlamp = 1, kDevKindMServ = 2, kDevKindModem = 3 };

class TKorvDevMon {
 public:
  // folder: the device monitor folder (lib/DevMon of the installation when empty).
  explicit TKorvDevMon(std::string folder = {});
  // Raises TKorvException with the failing part's prefix and the cause.
  void Load();
  // The held calendars and schedules, then the four sections in one
  // replacement of the file: a failure leaves the file as it was.
  void Save();

  std::string Folder;
  std::unique_ptr<TKorvCalender> CmnCalendar;
  std::unique_ptr<TKorvMonSchedule> CmnSchedule;
  std::array<TKorvDevMonKindSetting, 4> Kinds;

  static const char* SectionName(int kind);
  static std::unique_ptr<TKorvDevMonItem> NewItem(int kind);

 private:
  void LoadCommon();
  void LoadKind(TKorvMemIniFile& ini, int kind);
  void SaveCommon();
  void SaveKind(TKorvMemIniFile& ini, int kind);
};
