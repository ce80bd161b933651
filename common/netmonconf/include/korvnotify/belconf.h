// The service-wide tunables: the keywords of the sections ROOT\Config and
// ROOT\Setting of the service INI file (the registry mirror), read by
// belconf4 into the CONFIG and SETTING records. Every field has a default;
// a missing file, section or keyword, or an invalid value, keeps it.
//
// Integer and word fields are signed 32-bit. Text fields are UTF-8 with a
// zero byte; their limits count the bytes of the stored CP932 form, and each
// array holds up to three UTF-8 bytes per stored byte. Field names are the
// keywords with '#' and ' ' written as '_'.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "logcore.h"

namespace korv::notify {

struct CONFIG {
  char marker[7];  // "CONFIG"
  int32_t dretrytime;
  char pbxdigit[19];
  char prefix[151];
  char suffix[151];
  int32_t filewatch;
  int32_t dtespeed;
  int32_t samplebit;
  int32_t ring1;
  int32_t ring2;
  char comport[151];
  int32_t modemlog;
  int32_t syslog;
  int32_t iobuffer;
  char beep[7];
  int32_t delayedtime;
  int32_t recorddev;
  int32_t playdev;
  int32_t telephonedev;
  char lcdon[16];
  char lcdoff[16];
  int32_t modemtime;
  int32_t modem_vbt;
  int32_t modem_vra;
  int32_t modem_vsp;
  int32_t modem_vss;
  char docomo[10];
  char telmes[10];
  int32_t readbyte;
  int32_t writebyte;
  int32_t deadtime;
  int32_t spacetime;
  int32_t deletebyte;
  char debug[19];
  int32_t bell_vra;
  int32_t bell_vrn;
  char modem_vts[61];
  int32_t messagedev;
  int32_t modemretry;
  char script[10];
  int32_t modem_vsd;
  int32_t record_vsd;
  int32_t dial_dletime;
  int32_t bell_dletime;
  int32_t ring_dletime;
  char vrxvtd[34];
  int32_t dialget;
  int32_t dlegetretry;
  char dletel[73];
  char dlebell[73];
  char dlevrx[73];
  char dlevtx[73];
  char dlering[73];
  int32_t connecttime;
  int32_t dialget_vsd;
  int32_t atdvcontime;
  int32_t file_making;
  int32_t file_delting;
  int32_t file_capacity;
  int32_t file_change;
  int32_t pc_ftpsleep;
  int32_t logsize_comm;
  int32_t pc_inputtime;
  int32_t pc_login_limit;
  int32_t pc_input_limit;
  int32_t pc_logsize;
  char pc_modemint[154];
  int32_t cmdsleep;
  char pc_linkdle[4];
  int32_t pc_connecttime;
  int32_t cmdexelimit;
  int32_t pc_uploadtime;
  int32_t pc_login_limittime;
  int32_t nifty_road;
  char nifty_uid[46];
  char nifty_pwd[55];
  int32_t nifty_script;
  int32_t nifty_logsize;
  char nifty_telprefix[22];
  int32_t nifty_telmax;
  int32_t CTS_control;
  int32_t tone_interval;
  int32_t FAX_max;
  int32_t ringtime;
  int32_t people_script;
  char people_uid[46];
  char people_pwd[46];
  int32_t pc_dialback;
  char superid[31];
  int32_t cmdreport;
  int32_t checking_time;
  char atputmode[22];
  int32_t linetype;
  int32_t portnotify;
  int32_t ring3;
  int32_t takeoff_notify;
  int32_t takeoff_mail;
  int32_t landing_none;
  int32_t landing_exist;
  char modemtype[97];
  int32_t delayed;
  int32_t niftyfax_time;
  int32_t dialback_time;
  int32_t file_logsize;
  char docomo2[10];
  int32_t pc_offsleep;
  int32_t gui_logsize;
  char flow_start[34];
  char flow_end_aiwa[34];
  char flow_end_omron[34];
  char flow_end_etc[34];
  int32_t pcputinterval;
  int32_t wtmsglog_size;
  int32_t novoicespeed;
  char prefix_callback[151];
  char suffix_callback[151];
  char prefix_nifty[151];
  char suffix_nifty[151];
  char mailport[151];
  int32_t main_logsize;
  char flow_end[34];
  char flow_start0[34];
  char flow_end0[34];
  int32_t noflowinterval;
  int32_t modeminterval;
  char beep_vts[61];
  char diffpath[97];
  char iconvsjis[49];
  char iconvujis[49];
  int32_t redialtime;
  int32_t maininterval;
  char langsjis[49];
  char langujis[49];
  char vrxend[4];
  int32_t recvcontime;
  int32_t deadtimevrx;
  char tcatch_eof[151];
  int32_t OVw_Monitoring;
  int32_t node_ovserve_ival;
  int32_t node_extract;
  int32_t ipsd_logsize;
  int32_t ping_dontroute;
  int32_t ping_wtime;
  int32_t ping_retry;
  int32_t WriteTimeoutMultiplier;
  int32_t WriteTimeoutConstant;
  int32_t ReConnectionCount;
  int32_t ReConnectionInterval;
  int32_t TpConnectTime;
  int32_t TpConnectResponceTime;
  int32_t ResponseWaitTime;
  int32_t TpRedial;
  int32_t takeoff_notify_nopasswrd;
  int32_t PokebellLineCutTime;
  char DialPulsLinePPS[4];
  char SpeakerMonitor[34];
  int32_t TpPasswdGuideMaxLen;
  char BellChkDTone[22];
  char PokeResetCmd[22];
  int32_t PokeRestartIval;
  int32_t Language;
  int32_t tp_WaitTime;
  int32_t tp_WaitNo;
  char tp_beep[31];
  int32_t DevMonResTime;
};

struct SETTING {
  int32_t DRetry;
  int32_t AnswerTime;
  int32_t VMRecordTime;
  int32_t AnswerNumber;
  int32_t DialTime;
  char Admin_Password[13];
  int32_t Notifytime;
  int32_t ReNotify;
  char Opening[1561];
  int32_t Modem_vrn;
  char VMailPassword[13];
  int32_t RepeatTime;
  char MasterID[34];
  int32_t Modem_s7;
  int32_t VMTelTime;
  int32_t ReDialMax;
  int32_t Notify;
  int32_t VMMaxBox;
  int32_t VMTelRetry;
  int32_t VMBellRetry;
  char Admin_User_Name[61];
  char VMBellMsg[6145];
  int32_t VMBellMsgType;
  char VMMailFile[1561];
  int32_t NotifyAdmin;
  int32_t NotifyAdminCycle;
  int32_t NotifyAdminType;
  char DefaultGroup[10];
  int32_t TpRepeatCount;
  int32_t TpRedaial;
  int32_t NoReqPass;
  int32_t TelRepeat;
  int32_t BellRepeat;
  int32_t UseNotify;
  char FAX_ModemCmd[151];
  int32_t NumberDisplay;
  int32_t CertifyMasterID;
  int32_t CertifyPassword;
  char OpeningCallin[1561];
  char OpeningCallout[1561];
  char ScriptPath_Callout[1561];
  char ScriptPath_Callin[1561];
  int32_t Script_Callout;
  int32_t Script_Callin;
  int32_t CertifyNumberID;
  int32_t CertifyNoNumberID;
  int32_t CertifyMasterID_NoNumberID;
  int32_t CertifyPassword_NoNumberID;
  int32_t LineBlockade;
  int32_t NotifyAdminMail;
  int32_t NotifyAdminCmd;
  char NotifyAdminCmdLine[3070];
  int32_t RepeatSignal;
  int32_t RepeatBoard;
  int32_t RepeatWeb;
  int32_t RepeatDeskTop;
  int32_t RepeatCommand;
  int32_t RepeatMail;
  int32_t RepeatAgent;
  int32_t RepeatFAX;
  int32_t RepeatTimeDirect;
  int32_t NetTelRepeat;
  int32_t NetSmsRepeat;
  int32_t NetIPTelRepeat;
  int32_t IPTelRepeat;
  char OpeningCalloutIP[1561];
};

// Which record a keyword fills.
enum BelconfTarget : int { kTargetConfig = 0, kTargetSetting = 1 };

// One entry of the keyword table.
enum class KwKind : int { Int = 1, Str = 2, Word = 3 };
enum class KwRule : int {
  None,
  SharedInt,  // integer, no length limit (the repeat keywords)
  Pbx,        // no blank, ',', '=', tab or line feed
  Suffix,     // "X" empties; else only digits, '#', '*'
  XEmpty,     // "X" empties
  Beep,       // digit first, or 'd'/'e' then a digit
  Debug,      // n flags replace the first n of six
  Word,       // one of the entry's words
  Language,   // 'J' or 'E', stored as the character code
  PulsePPS,   // 'P' or 'Q', anything else stores "P"
  ModemType,  // padded with '0' to 32 characters
  LogSize,    // integer of at least 1, no length limit
  NiftyRoad,  // accepted, never stored
  Pin4,       // enciphered; deciphered text of exactly 4 digits
  MasterId,   // enciphered; deciphered text of 4 to 11 characters
};
struct KwWord {
  const char* word;  // nullptr ends the list
  int32_t value;
};
struct KeywordEntry {
  const char* keyword;   // matched exactly, case counts
  KwKind kind;
  int target;            // BelconfTarget
  size_t offset;         // of the field in its record
  size_t size;           // bytes of the field
  int limit;             // most stored bytes accepted, -1 none
  bool exact;            // the value must have exactly `limit` bytes
  KwRule rule;
  const KwWord* words;   // Word rule only
  int32_t intDefault;
  const char* strDefault;
};

// The keyword table (230 entries) and a lookup by exact keyword.
const KeywordEntry* BelconfTable(size_t* count);
const KeywordEntry* BelconfFind(std::string_view keyword);

// A new CONFIG record with the marker and every default; nullptr when memory
// is short. The SETTING record likewise.
std::unique_ptr<CONFIG> belconf_defaults();
std::unique_ptr<SETTING> belconf_setting_defaults();

// Checks one value and stores it in the keyword's field of its own record:
// 0 accepted (and stored), -1 rejected (the field keeps its value), -2 the
// keyword is not in the table.
int belconf_apply(CONFIG& config, SETTING& setting, std::string_view keyword,
                  std::string_view value);

// The shared integer handler of the repeat keywords: converts the value and
// stores it in the entry's field of the record the selector names.
int belconf_set_int(const KeywordEntry& entry, CONFIG& config, SETTING& setting,
                    std::string_view value);

// Reads ROOT\Config, then ROOT\Setting, of the service INI file (named by
// regreadlib's KORGetServiceIniPathName) into two new records. 1 with both
// outputs set; 0 on failure (outputs untouched), logged to `log`. Keys that
// are not keywords are logged "belconf4:Keyword[%s] not support.".
int belconf4(std::unique_ptr<CONFIG>& config, std::unique_ptr<SETTING>& setting,
             KorvLogHandle log = nullptr);
// The same from a given INI file (for programs that keep their own copy).
int belconf4_file(const std::string& iniFile, std::unique_ptr<CONFIG>& config,
                  std::unique_ptr<SETTING>& setting, KorvLogHandle log = nullptr);

// Decimal conversion of the keyword reader: optional blanks and sign, then
// digits up to the first other character; no digits gives 0. False when the
// number does not fit 32 bits.
bool BelconfToInt(std::string_view text, int32_t& out);

// ---- product paths ---------------------------------------------------------

// Entries of the table of product paths, in table order.
enum class ProductPath : int {
  Install = 0,         // the installation folder itself
  ServiceTemp,         // service/Temp
  ReportFormat,        // service/Temp/Report%d.ini (printf format)
  ServiceIni,          // service/Korvsreg.ini
  UsntIni,             // service/Korvusnt.ini
  CmdDef,              // service/lib/Command/cmddef.ini
  CmdDef1,             // service/lib/Command/cmddef1.ini
  LineDaemon,          // program/linedaemon
  NetMonSvc,
  AgentSvc,
  ContactMonSvc,
  ProcMonSvc,
  FileMonSvc,
  MsgMonSvc,
  GpsMonSvc,
  DrvMonSvc,
  LinkMaker,
  MnCmdSvc,
  DevMonSvc,
  SvcMonSvc,
  TrapMonSvc,
  DiskMonSvc,
  PbDetect,
  Count
};
inline constexpr size_t kProductPathMax = 520;  // bytes of a full path

// Fills the table from the installation folder (regreadlib KORGetInstallPath):
// 1 done, 0 when the folder is not available (the table is left as it was)
// or a path would be longer than kProductPathMax.
int MakeInstallPaths();
// The full path of an entry; empty before MakeInstallPaths succeeded.
std::string InstallPathOf(ProductPath which);
// The relative name of an entry ("" for the installation folder).
const char* ProductPathName(ProductPath which);

}  // namespace korv::notify
