#include "korv/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <fstream>
#include <string_view>

#include "korv/codec.h"
#include "korv/filemode.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/sysroot.h"
#include "install_files.h"
#include "install_presets.h"
#include "korv_setup_data.h"

namespace korv::install {

namespace fs = std::filesystem;

const std::vector<std::string>& StandardFolders() {
  static const std::vector<std::string> folders = {
      "program",
      "lib",
      "lib/group",
      "lib/calender",
      "lib/schedule",
      "lib/NetMon",
      "lib/mailchk",
      "service",
      "service/lib",
      "service/lib/calender",
      "service/lib/schedule",
      "service/Temp",
      "log",
      "V3",
      "V3/bin",
      "V3/etc",
      "V3/var",
      "V3/var/log",
      "mail/InBox",
      "mail/InBox/attachmentfile",
      "mail/OutBox",
      "mail/OutWaiting",
      "mail/SendOutBox",
      "mail/SendErrorBox",
      "mail/TrashBox",
      "mail/TempPOP3",
      "mail/TempAgent",
      "mail/SendErrMail",
      "MCONF",
      "MCONF/SUBJECT",
      "MCONF/MEMO",
      "temp",
      "data/Template",
      "Image",
      "Image/Motion",
      "Image/Capture",
      "Image/Desktop",
      "Record",
  };
  return folders;
}

const std::vector<std::string>& ProgramFolders() {
  static const std::vector<std::string> folders = {"program", "V3/bin", "Consolier/Program"};
  return folders;
}

bool IsInProgramFolder(std::string_view rel) {
  for (std::string_view folder : ProgramFolders()) {
    if (rel.size() < folder.size()) continue;
    bool same = true;
    for (size_t i = 0; i < folder.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(rel[i])) == std::tolower(static_cast<unsigned char>(folder[i]));
    if (same && (rel.size() == folder.size() || rel[folder.size()] == '/')) return true;
  }
  return false;
}

namespace {

// The programs and libraries the services run: writable by their owner
// only, so no member of the group can put a program or library there (the
// viewers load libraries only from such a folder).
bool IsProgramFolder(std::string_view rel) {
  const auto& folders = ProgramFolders();
  return std::find(folders.begin(), folders.end(), rel) != folders.end();
}

std::unique_ptr<reg::Key> CreateKey(const std::string& path) {
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Create(path, key) != reg::Status::Ok || !key)
    throw std::runtime_error("cannot create registry key " + path);
  return key;
}

void SetStringIfMissing(reg::Key& key, const char* name, const std::string& value) {
  if (!key.HasValue(name)) key.SetString(name, value);
}

void SetDwordIfMissing(reg::Key& key, const char* name, uint32_t value) {
  if (!key.HasValue(name)) key.SetDword(name, value);
}

// The mail monitor's standard message files: what a filter without a file of
// its own sends. Catcher, TEL and FAX1 are also the agent's mail actions'
// defaults, which know only the sender, the subject and the text, so those
// three use no other variables. Catcher is the filters' mail text too.

constexpr PresetFile kMailMonPresets[] = {
    {"MmonCatcher", "MmonCatcher.txt", "メール監視 メール・エージェント通知文",
     "メール監視のメール・エージェント通知で通知文の指定がないときの通知文", kMailMonMailText},
    {"MmonMsnger", "MmonMsnger.txt", "メール監視 メッセンジャー通知文", "メール監視のメッセンジャー通知の通知文",
     "メール監視からの通知です。\n"
     "[~MailMonAccount~] 次のメールを受信しました。\n"
     "差出人: ~MailSenderName~ (~MailSenderAddr~)\n"
     "件名: ~MailSubject~\n"},
    {"MmonTEL", "MmonTEL.tp", "メール監視 電話通知文", "メール監視の電話通知で通知文の指定がないときの読み上げ文",
     "メール監視からの通知です。\n"
     "~MailSenderName~ から、件名 ~MailSubject~ のメールを受信しました。\n"},
    {"MmonFAX1", "MmonFAX1.txt", "メール監視 FAX通知文", "メール監視のFAX通知で通知文の指定がないときの通知文",
     "メール監視からの通知です。\n"
     "次のメールを受信しました。\n"
     "\n"
     "差出人: ~MailSenderName~\n"
     "アドレス: ~MailSenderAddr~\n"
     "件名: ~MailSubject~\n"
     "\n"
     "~ReceivedMail~\n"},
    {"MmonBoard", "MmonBoard.txt", "メール監視 表示ボード通知文",
     "メール監視の表示ボード通知で通知文の指定がないときの表示文", "メール受信 ~MailSubject~\n"},
    {"MmonSpeech", "MmonSpeech.txt", "メール監視 デスクトップ読み上げ通知文",
     "メール監視のデスクトップ読み上げ通知で通知文の指定がないときの読み上げ文",
     "メール監視からの通知です。\n"
     "~MailSenderName~ から、件名 ~MailSubject~ のメールを受信しました。\n"},
};
constexpr uint32_t kMailMonPresetIndex = 100;  // listed after the general entries, in this order

// The monitors' standard message files: what a notice without a file of its
// own sends, with each monitor's substitution words (the device monitor's
// observation is ~Observation~).
constexpr PresetFile kMonitorPresets[] = {
    {"DevmonMAIL", "DevmonMAIL.txt", "機器監視 通知文", "機器監視の通知で通知文の指定がないときの通知文",
     "Subject: 機器監視 ~Observation~\n\n機器監視からの通知です。\n~Observation~\n"},
    {"PowerMonMsg", "PowerMonMsg.txt", "電源監視 メール通知文", "電源監視のメール通知で通知文の指定がないときの通知文",
     "Subject: 電源監視 ~PowerMonName~ ~PowerMonStatus~\n\n"
     "電源監視からの通知です。\n~PowerMonName~ ~PowerMonStatus~\n~PowerMonDetectReason~\n処理: ~PowerMonAction~\n"},
    {"PowerMonMsgReport", "PowerMonMsgReport.txt", "電源監視 記録メール通知文", "電源監視の記録だけのグループのメール通知文",
     "Subject: 電源監視 記録 ~PowerMonGroupName~\n\n電源監視の記録です。\nグループ: ~PowerMonGroupName~\n"},
    {"PowerMonTel", "PowerMonTel.tp", "電源監視 電話通知文", "電源監視の電話通知で通知文の指定がないときの読み上げ文",
     "電源監視からの通知です。監視対象の状態が変わりました。\n"},
    {"PowerMonSpeech", "PowerMonSpeech.txt", "電源監視 デスクトップ読み上げ通知文",
     "電源監視のデスクトップ読み上げ通知で通知文の指定がないときの読み上げ文",
     "電源監視からの通知です。監視対象の状態が変わりました。\n"},
    {"PowerMonBoard", "PowerMonBoard.txt", "電源監視 表示ボード通知文", "電源監視の表示ボード通知で通知文の指定がないときの表示文",
     "電源監視 状態変化\n"},
    {"PowerMonFAX", "PowerMonFAX.txt", "電源監視 FAX通知文", "電源監視のFAX通知で通知文の指定がないときの通知文",
     "電源監視からの通知です。\n監視対象の状態が変わりました。\n"},
    {"PowerMonMsnger", "PowerMonMsnger.txt", "電源監視 メッセンジャー通知文", "電源監視のメッセンジャー通知の通知文",
     "電源監視からの通知です。監視対象の状態が変わりました。\n"},
    {"PowerMonMsgRbt", "PowerMonMsgRbt.txt", "電源監視 再起動メッセージ", "電源監視が再起動するときに表示するメッセージ",
     "Korvaneによる再起動です。\n"},
    {"PowerMonMsgShd", "PowerMonMsgShd.txt", "電源監視 シャットダウンメッセージ", "電源監視がシャットダウンするときに表示するメッセージ",
     "Korvaneによるシャットダウンです。\n"},
    {"WebSrvMonMsg", "WebSrvMonMsg.txt", "Webサービス監視 メール通知文", "Webサービス監視のメール通知で通知文の指定がないときの通知文",
     "Subject: Webサービス監視 ~WebSrvMonGroupName~ 監視条件に一致する通信\n\n"
     "Webサービス監視からの通知です。\n"
     "グループ ~WebSrvMonGroupName~ で監視条件( ~WebSrvMonWatchFilterString~ に ~WebSrvMonMatchFilterString~ を "
     "~WebSrvMonMatchFilterType~ )に一致する通信がありました。\n"
     "送信元: ~WebSrvMonDataFromIPAddress~:~WebSrvMonDataFromPort~\n"},
    {"WebSrvMonTel", "WebSrvMonTel.tp", "Webサービス監視 電話通知文", "Webサービス監視の電話通知で通知文の指定がないときの読み上げ文",
     "Webサービス監視からの通知です。\n"},
    {"WebSrvMonSpeech", "WebSrvMonSpeech.txt", "Webサービス監視 デスクトップ読み上げ通知文",
     "Webサービス監視のデスクトップ読み上げ通知で通知文の指定がないときの読み上げ文", "Webサービス監視からの通知です。\n"},
    {"WebSrvMonBoard", "WebSrvMonBoard.txt", "Webサービス監視 表示ボード通知文",
     "Webサービス監視の表示ボード通知で通知文の指定がないときの表示文", "Webサービス監視\n"},
    {"WebSrvMonFAX", "WebSrvMonFAX.txt", "Webサービス監視 FAX通知文", "Webサービス監視のFAX通知で通知文の指定がないときの通知文",
     "Webサービス監視からの通知です。\n"},
    {"WebSrvMonMsnger", "WebSrvMonMsnger.txt", "Webサービス監視 メッセンジャー通知文", "Webサービス監視のメッセンジャー通知の通知文",
     "Webサービス監視からの通知です。\n"},
    // The service monitor loads all six at its start: without them it ends.
    {"SrvcMonMsg", "SrvcMonMsg.txt", "サービス監視 メール通知文", "サービス監視のメール通知で通知文の指定がないときの通知文",
     "Subject: サービス監視 ~ServiceDisplayName~ ~ServiceStatus~\n\n"
     "サービス監視からの通知です。\nサービス ~ServiceDisplayName~ (~ServiceName~) の状態: ~ServiceStatus~\n"},
    {"SrvcMonTel", "SrvcMonTel.tp", "サービス監視 電話通知文", "サービス監視の電話通知で通知文の指定がないときの読み上げ文",
     "サービス監視からの通知です。~ServiceDisplayName~ の状態が変わりました。\n"},
    {"SrvcMonSpeech", "SrvcMonSpeech.txt", "サービス監視 デスクトップ読み上げ通知文",
     "サービス監視のデスクトップ読み上げ通知で通知文の指定がないときの読み上げ文",
     "サービス監視からの通知です。~ServiceDisplayName~ の状態が変わりました。\n"},
    {"SrvcMonBoard", "SrvcMonBoard.txt", "サービス監視 表示ボード通知文", "サービス監視の表示ボード通知で通知文の指定がないときの表示文",
     "サービス ~ServiceDisplayName~ ~ServiceStatus~\n"},
    {"SrvcMonFAX", "SrvcMonFAX.txt", "サービス監視 FAX通知文", "サービス監視のFAX通知で通知文の指定がないときの通知文",
     "サービス監視からの通知です。\nサービス ~ServiceDisplayName~ (~ServiceName~) の状態: ~ServiceStatus~\n"},
    {"SrvcMonMsnger", "SrvcMonMsnger.txt", "サービス監視 メッセンジャー通知文", "サービス監視のメッセンジャー通知の通知文",
     "サービス監視からの通知です。~ServiceDisplayName~ ~ServiceStatus~\n"},
    // A network monitor's host notice without a mail file of its own: the
    // host is its node.
    {"NetmonMAIL", "NetmonMAIL.txt", "ネットワーク監視 メール通知文",
     "ネットワーク監視のメール通知で通知文の指定がないときの通知文",
     "Subject: ネットワーク監視 ~node~\n\nネットワーク監視からの通知です。\nホスト ~node~ の状態が変わりました。\n"
     "通知番号: ~notifynumber~\n日時: ~date~ ~time~\nコンピュータ: ~ComputerName~\n"},
};
constexpr uint32_t kMonitorPresetIndex = 200;

// The motion monitor's message templates.
constexpr PresetFile kCameraPresets[] = {
    {"CameraMail", "CameraMail.txt", "カメラ映像監視 メール通知文", "カメラ映像監視のメール通知で通知文の指定がないときの通知文",
     "Subject: カメラ映像監視 ~CameraPosition~ 映像変化検出\n\n"
     "カメラ映像監視からの通知です。\n監視位置[~CameraPosition~]でカメラ映像変化を検出しました。\n"
     "コンピュータ：~ComputerName~\nカメラ：~CameraID~\n検出枠：~DetectFrameID~\n画像：~ImageFileName~\n"},
    {"CameraTel", "CameraTel.tp", "カメラ映像監視 電話通知文", "カメラ映像監視の電話通知で通知文の指定がないときの読み上げ文",
     "カメラ映像監視からの通知です。監視位置~CameraPosition~で映像の変化を検出しました。\n"},
    {"CameraAgent", "CameraAgent.txt", "カメラ映像監視 エージェント通知文",
     "カメラ映像監視のエージェント通知で通知文の指定がないときの通知文",
     "カメラ映像監視からの通知です。\n監視位置[~CameraPosition~]でカメラ映像変化を検出しました。\n"},
    {"CameraFAX1", "CameraFAX1.txt", "カメラ映像監視 FAX通知文", "カメラ映像監視のFAX通知の通知文",
     "カメラ映像監視からの通知です。\n監視位置[~CameraPosition~]でカメラ映像変化を検出しました。\n"},
    {"CameraFAX2", "CameraFAX2.txt", "カメラ映像監視 インターネットFAX通知文", "カメラ映像監視のインターネットFAX通知の通知文",
     "カメラ映像監視からの通知です。\n監視位置[~CameraPosition~]でカメラ映像変化を検出しました。\n"},
    {"CameraBrowser", "CameraBrowser.txt", "カメラ映像監視 ブラウザ通知文", "カメラ映像監視のブラウザ通知の通知文",
     "カメラ映像監視からの通知です。\n監視位置[~CameraPosition~]でカメラ映像変化を検出しました。\n"},
};
constexpr uint32_t kCameraPresetIndex = 300;

// Registers the preset entries under Setting\\CustomFile and writes their
// files into data/Template (and into service/data/Template, where programs
// that read the service's copy find them before the service first starts).
void CreatePresets(const std::string& root, const fs::path& installDir, const PresetFile* first, size_t count,
                   uint32_t index) {
  const fs::path folders[] = {installDir / "data" / "Template", installDir / "service" / "data" / "Template"};
  for (const PresetFile* p = first; p != first + count; ++p) {
    auto key = CreateKey(root + "\\Setting\\CustomFile\\" + p->key);
    const std::string name = std::string("data\\Template\\") + p->file;
    SetStringIfMissing(*key, "CustomFileName", name);
    SetStringIfMissing(*key, "DispName", p->dispName);
    SetStringIfMissing(*key, "Explanation", p->explanation);
    SetDwordIfMissing(*key, "Index", index++);
    SetDwordIfMissing(*key, "DirectOpen", 0);
    SetDwordIfMissing(*key, "ShowWindows", 1);
    // A file of the operator's own choosing stays as it is.
    std::string current;
    if (key->GetString("CustomFileName", current) == reg::Status::Ok && current == name)
      for (const fs::path& folder : folders) {
        EnsureDir(folder);
        WriteTextIfMissing(folder / p->file, p->text);
      }
  }
}

// The web service monitor's filter template: the targets webfilter
// evaluates, each between the tags that surround it in the captured data.
constexpr std::string_view kWebFilterTemplate =
    "# Webサービス監視 フィルタリング対象\n"
    "# 書式: 開始タグ~対象~終了タグ\n"
    "<httpcode>~errorcode~</httpcode>\n"
    "<title>~title~</title>\n"
    "<allmessage>~message~</allmessage>\n";

// The settings read data/Template's copy, webfilter the service's.
// The recorded image viewer's picture list page: it fills in the two marker lines.
void CreateImageListTemplate(const fs::path& installDir) {
  EnsureDir(installDir / "data");
  WriteTextIfMissing(installDir / "data" / "ImgLogList.html", kImgLogListHtml);
}

void CreateWebFilterTemplate(const fs::path& installDir) {
  for (const fs::path& folder : {installDir / "data" / "Template", installDir / "service" / "data" / "Template"}) {
    EnsureDir(folder);
    WriteTextIfMissing(folder / "webmonfil.dat", kWebFilterTemplate);
  }
}

// Writes an INI file (as the profile functions write it) unless it exists;
// the same bytes go to each of the files, the work copy and the service's.
void WriteIniIfMissing(std::initializer_list<fs::path> files, const std::vector<profile::Change>& changes) {
  for (const fs::path& file : files) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(file, ec))) continue;
    EnsureDir(file.parent_path());
    if (!profile::WriteBatch(file.string(), changes))
      throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
  }
}

// The user group file, with the one group whose users are in userlib.dat
// (the administrators' group), and the base calendar and schedule that the
// group editors copy and the services read: Sundays off, no medium held.
void CreateGroupFiles(const fs::path& installDir) {
  const std::string group = "標準のユーザグループ";
  WriteIniIfMissing({installDir / "lib/group/usergrp.dat", installDir / "service/lib/group/usergrp.dat"},
                    {{"$GroupProperty", "AdminGrp", group}, {group, "FileName", "userlib.dat"}});
  WriteIniIfMissing({installDir / "lib/calender/calgrp.000", installDir / "service/lib/calender/calgrp.000"},
                    {{"WeekDay", "WeekDay", "1,0,0,0,0,0,0"}});
  std::vector<profile::Change> schedule;
  std::string none = "0";
  for (int i = 1; i < 13; ++i) none += ",0";
  for (const char* day : {"ScheduleWeekDay", "ScheduleHoliDay"})
    for (int hour = 0; hour < 24; ++hour) schedule.push_back({day, std::to_string(hour), none});
  WriteIniIfMissing({installDir / "lib/schedule/schgrp.000", installDir / "service/lib/schedule/schgrp.000"},
                    schedule);
  // The message-ID rules' common part: the message monitor window reads a
  // missing NotifyType as 1 and msgidlib as 0, so both copies carry it.
  WriteIniIfMissing({installDir / "lib/MsgMon/korcalme.dat", installDir / "service/lib/MsgMon/korcalme.dat"},
                    {{"_$KorcalmeCmn", "NotifyType", "1"}});
}

// The log kinds of the programs' operation logs. File name and renewal are
// what the log writer uses for a kind it finds no key for.
struct LogKind {
  const char* id;
  const char* dispName;
  const char* fileName;
};
constexpr LogKind kLogKinds[] = {
    {"smain", "通知サービス", "smain.log"},
    {"Message", "通知メッセージ", "Message.log"},
    {"Dialcmd", "通知要求", "Dialcmd.log"},
    {"Command", "コマンド実行", "Command.log"},
    {"Fax", "FAX送信", "Fax.log"},
    {"pokeact", "ポケットベル通知", "pokeact.log"},
    {"pokemsg", "ポケットベルメッセージ", "pokemsg.log"},
    {"Agent", "メッセージエージェント", "agent.log"},
    {"MailAction", "メール監視", "MailAction.log"},
    {"MailFile", "メールファイル", "MailFile.log"},
    {"SMTP_POP3", "メール送受信", "SMTP_POP3.log"},
    {"RecvFile", "添付ファイル受信", "RecvFile.log"},
    {"Netmon", "ネットワーク監視", "Netmon.log"},
    {"DevMon", "機器監視", "DevMon.log"},
    {"PowerMon", "電源監視", "PowerMon.log"},
    {"PowerCmd", "電源制御コマンド", "PowerCmd.log"},
    {"Varazu", "接点監視", "Varazu.log"},
    {"Protocolhdr", "Webサービス監視 通信ヘッダ", "Protocolhdr.log"},
    {"RelayDrv", "パトランプ制御", "RelayDrv.log"},
    {"SipIMSend", "SIPインスタントメッセージ送信", "SipIMSend.log"},
    {"SyslogSend", "Syslog送信", "SyslogSend.log"},
    {"ImExLog", "設定のインポート・エクスポート", "ImExLog.log"},
    // The monitors' public logs: their numbered messages reach the message
    // monitor's ID rules only as lines of a log kind.
    {"DiskcapMon", "ディスク容量監視", "DiskcapMon.log"},
    {"MsgMon", "メッセージ監視", "MsgMon.log"},
    {"FlMon", "ファイル監視", "FlMon.log"},
    {"snmpMon", "SNMPトラップ監視", "snmpMon.log"},
    {"SrvcMon", "サービス監視", "SrvcMon.log"},
    {"Procmon", "プロセス監視", "Procmon.log"},
    {"Drvcmon", "ドライバ監視", "Drvcmon.log"},
};

// The statistics record kinds. Records stay off (as for a kind without a
// key) until the operator chooses a cycle. Their default folder is made with
// the installation: not every writer makes a missing folder.
struct RecordKind {
  const char* id;
  const char* dispName;
};
constexpr RecordKind kRecordKinds[] = {
    {"notify_Total", "通知（全体）"},       {"notify_Tel", "電話通知"},
    {"notify_Pager", "ポケットベル通知"},   {"notify_Mail", "メール通知"},
    {"notify_Fax", "FAX通知"},              {"notify_Agent", "エージェント通知"},
    {"notify_Desktop", "デスクトップ通知"}, {"notify_Command", "コマンド通知"},
    {"notify_Signal", "パトランプ通知"},    {"notify_Web", "Web通知"},
    {"notify_Board", "表示ボード通知"},     {"notify_SipIM", "SIPインスタントメッセージ通知"},
    {"Callin", "電話着信"},                 {"DialInput", "プッシュボタン入力"},
    {"Input", "通知要求受付"},              {"network", "ネットワーク監視"},
    {"EvlMon", "イベントログ監視"},         {"FileMon", "ファイル監視"},
    {"MsgMon", "メッセージ監視"},           {"Camera", "カメラ映像監視"},
    {"Process", "プロセス監視"},            {"Drvmon", "ドライバ監視"},
    {"SrvcMon", "サービス監視"},            {"snmpMon", "SNMP監視"},
    {"CallinMon", "着信監視"},              {"DiskcapMon1", "ディスク容量監視"},
    {"DiskcapMon2", "ディスク容量監視（記録）"}, {"MailConfirm", "メール確認"},
    {"MailConfirmErr", "メール確認エラー"}, {"DevMn_MailServer", "機器監視 メールサーバ"},
    {"DevMn_Modem", "機器監視 モデム"},     {"DevMn_PLamp", "機器監視 パトランプ"},
    {"DevMn_Service", "機器監視 サービス"}, {"MailMon", "メール監視"},
    {"PowerMon1", "電源監視"},              {"PowerMon2", "電源監視（記録）"},
};

// The occasions on which the service runs an operator's command.
struct TriggerCommand {
  const char* id;
  const char* dispName;
};
constexpr TriggerCommand kTriggerCommands[] = {
    {"SvcStart", "サービス開始時"},
    {"SvcStop", "サービス停止時"},
    {"ModemError", "モデムエラー発生時"},
    {"Phone", "電話通知時"},
};

// The pager services: dialled directly, through a service centre and by
// mail. The two dialled ones key messages in with the two-digit free-word
// table below (half-width kana, letters, digits and a few signs).
constexpr const char* kFreeWordFile = "lib\\PokeBell\\freeword.fwd";
constexpr const char* kFreeWordTable =
    "# two-digit free-word table: row digit, then the key 1-9, 0\n"
    "WN{@}\n"
    "F1{ｱｲｳｴｵABCDE}\n"
    "F2{ｶｷｸｹｺFGHIJ}\n"
    "F3{ｻｼｽｾｿKLMNO}\n"
    "F4{ﾀﾁﾂﾃﾄPQRST}\n"
    "F5{ﾅﾆﾇﾈﾉUVWXY}\n"
    "F6{ﾊﾋﾌﾍﾎZ?!-/}\n"
    "F7{ﾏﾐﾑﾒﾓ\\&@@@}\n"
    "F8{ﾔ(ﾕ)ﾖ*# @@}\n"
    "F9{ﾗﾘﾙﾚﾛ12345}\n"
    "F0{ﾜｦﾝﾞﾟ67890}\n";

void CreatePagerServices(const std::string& root, const fs::path& installDir) {
  struct Service {
    const char* name;
    const char* dispName;
    uint32_t mediaType;
  };
  constexpr Service kServices[] = {
      {"FreeWord", "ポケットベル（フリーワード）", 1},
      {"Center", "ポケットベル（センター経由）", 2},
      {"Internet", "インターネットメール", 3},
  };
  uint32_t index = 0;
  for (const Service& s : kServices) {
    auto key = CreateKey(root + "\\Setting\\PokeBell\\" + s.name);
    SetDwordIfMissing(*key, "MediaType", s.mediaType);
    SetStringIfMissing(*key, "DispName", s.dispName);
    SetDwordIfMissing(*key, "Index", index++);
    SetDwordIfMissing(*key, "PokebellType", 2);   // two digits per character
    SetDwordIfMissing(*key, "MaxMsgLenType", 1);  // counted in characters
    if (s.mediaType == 3) {
      SetStringIfMissing(*key, "CenterAddr", "");
      continue;
    }
    // The line daemon's waits where nothing is stored; 20 characters is
    // what a free-word pager shows (0 would let nothing through).
    SetStringIfMissing(*key, "Suffix", "");
    SetDwordIfMissing(*key, "WaitTime", 30);
    SetDwordIfMissing(*key, "MaxMessageLength", 20);
    SetDwordIfMissing(*key, "WaitPass", 5);
    SetStringIfMissing(*key, "FreeWordCodeFile", kFreeWordFile);
    if (s.mediaType == 2) {
      SetStringIfMissing(*key, "CenterNumber", "");
      SetDwordIfMissing(*key, "WaitNo", 30);
      SetStringIfMissing(*key, "PrefixDialNo", "");
      SetDwordIfMissing(*key, "PrefixDialWaitTime", 5);
    }
  }
  std::string rel = kFreeWordFile;
  for (char& c : rel)
    if (c == '\\') c = '/';
  EnsureDir((installDir / rel).parent_path());
  WriteTextIfMissing(installDir / rel, kFreeWordTable);
}

// The entries of the environment lists that the settings programs change
// but never create: log kinds, statistics kinds, trigger commands, pager
// services, the speech settings of the IP phones.
void CreateListDefaults(const std::string& root, const fs::path& installDir) {
  uint32_t index = 0;
  for (const LogKind& k : kLogKinds) {
    auto key = CreateKey(root + "\\Setting\\Log\\" + k.id);
    SetStringIfMissing(*key, "DispName", k.dispName);
    SetStringIfMissing(*key, "FileName", k.fileName);
    SetDwordIfMissing(*key, "RefreshType", 2);
    SetDwordIfMissing(*key, "RefreshCycle", 1);
    SetDwordIfMissing(*key, "MailToAdmin", 0);
    SetDwordIfMissing(*key, "ShowLogViewer", 1);
    SetDwordIfMissing(*key, "Index", index++);
  }
  index = 0;
  const std::string recordFolder = (installDir / "Record").string();
  for (const RecordKind& k : kRecordKinds) {
    auto key = CreateKey(root + "\\Setting\\Record\\" + k.id);
    SetStringIfMissing(*key, "DispName", k.dispName);
    SetDwordIfMissing(*key, "CycleType", 0);
    SetStringIfMissing(*key, "HeaderLine", "");
    SetStringIfMissing(*key, "PrefixName", std::string(k.id) + "_");
    SetStringIfMissing(*key, "FolderPath", recordFolder);
    SetStringIfMissing(*key, "FileExtention", "csv");
    SetDwordIfMissing(*key, "NumberType", 0);
    SetDwordIfMissing(*key, "index", index++);
    if (std::string_view(k.id).starts_with("notify_")) {
      SetDwordIfMissing(*key, "AllNotifyReport", 1);
      SetDwordIfMissing(*key, "AllNotifyReportEnabled", 1);
    }
  }
  index = 0;
  for (const TriggerCommand& c : kTriggerCommands) {
    auto key = CreateKey(root + "\\Setting\\Command\\" + c.id);
    SetStringIfMissing(*key, "DispName", c.dispName);
    SetStringIfMissing(*key, "Command", "");
    SetDwordIfMissing(*key, "Index", index++);
  }
  CreatePagerServices(root, installDir);

  // The speech software this build ships (espeak-ng behind the VoxCellar
  // family; 0 would mean none); the reading rule at its middle settings.
  auto voice = CreateKey(root + "\\Setting\\IPPhone\\MakeVoice");
  for (const char* text : {"VS_EnginePATH", "VS_UerDictionaryPath", "VS_UerEnDictionaryPath", "VS_UerZhDictionaryPath"})
    SetStringIfMissing(*voice, text, "");
  struct Dword {
    const char* name;
    uint32_t value;
  };
  constexpr Dword kVoice[] = {
      {"VS_EngineType", 2},     {"VS_UseLightVer", 0},     {"VS_UseOption", 1},      {"VS_UseTPVoiceSet", 1},
      {"VS_DictionaryUse", 0},  {"VS_SpeakerName", 0},     {"VS_Pitch", 5},          {"VS_Volume", 5},
      {"VS_Speed", 5},          {"VS_Intonation", 5},      {"VS_ReadNumberType", 1}, {"VS_ReadEnglishType", 1},
      {"VS_ReadDateType", 2},   {"VS_ReadTimeType", 2},    {"VS_ReadDayWType", 1},   {"VS_UnVoicingType", 1},
  };
  for (const Dword& d : kVoice) SetDwordIfMissing(*voice, d.name, d.value);
}

// The IP telephone service's default call-out script and its guidance, in the
// current layout (an old IpTelScript folder is what the notification service
// migrates); the service reads the folder and first BOX from Setting.
void CreateIpCalloutScript(const std::string& root, const fs::path& installDir) {
  const fs::path base = installDir / "data" / "SCRIPT" / "IpTelScript2";
  const fs::path boxes = base / "CALLOUT_IPTELDEFAULT";
  const fs::path guidance = base / "guidance";
  EnsureDir(boxes);
  EnsureDir(guidance);
  for (const ScriptFile& f : kIpCalloutBoxes) WriteTextIfMissing(boxes / f.file, f.text);
  for (const ScriptFile& f : kIpCalloutGuidance) WriteTextIfMissing(guidance / f.file, f.text);
  auto setting = CreateKey(root + "\\Setting");
  SetStringIfMissing(*setting, "ScriptPath_IPTelCallout", boxes.string());
  SetDwordIfMissing(*setting, "Script_IPTelCallout", kIpCalloutFirstBox);
}

// The modem set-up files and the voice modem's script in data/, which the
// service copies into service/data at each start and a restore keeps; the
// service's copy too, where the line daemon reads them before the service
// first starts.
void CreateModemSetup(const fs::path& installDir) {
  for (const fs::path& data : {installDir / "data", installDir / "service" / "data"}) {
    const fs::path modeminf = data / "modeminf";
    const fs::path script = data / "script" / "script1";
    EnsureDir(modeminf);
    EnsureDir(script);
    WriteTextIfMissing(modeminf / "modem.ini", kModemSetupCommon);
    WriteTextIfMissing(modeminf / "msetup.ini", kModemSetupIndex);
    for (const ScriptFile& f : kModemScriptBoxes) WriteTextIfMissing(script / f.file, f.text);
  }
}

// The environment settings every settings program and service reads as
// required, at their documented defaults: the general values of Setting and
// the keys of the lines, pagers, logs, @nifty, GPS, syslog and images.
void CreateEnvironmentDefaults(const std::string& root, const fs::path& installDir) {
  struct Dword {
    const char* name;
    uint32_t value;
  };
  auto setting = CreateKey(root + "\\Setting");
  for (const char* text : {"MasterID", "NotifyAdminCmdLine", "Opening", "OpeningCallout", "OpeningCallin",
                           "OpeningCalloutIP", "VMailPassword", "VMBellMsg", "VMMailFile", "Proxy", "ProxyUser",
                           "ProxyPass"})
    SetStringIfMissing(*setting, text, "");
  SetStringIfMissing(*setting, "ShowProgramName", "notepad.exe");
  SetStringIfMissing(*setting, "Admin User Name", "");  // no administrator chosen yet
  constexpr Dword kSetting[] = {
      {"NotifyAdmin", 0},      {"NotifyAdminMail", 0},   {"NotifyAdminCmd", 0},      {"NotifyAdminCycle", 1},
      {"NotifyAdminType", 1},  {"PlayWavByMci", 0},      {"AnswerNumber", 3},        {"AnswerTime", 10},
      {"DialTime", 60},        {"DRetry", 3},            {"Modem_s7", 60},           {"Modem_vrn", 99},
      {"Notify", 5},           {"Notifytime", 2},        {"ReDialMax", 5},           {"ReNotify", 5},
      {"RepeatTime", 5},       {"RepeatTimeDirect", 1},  {"NotifyMaxCount", 1},      {"ErrDialcmdNoSrvc", 0},
      {"ErrDialcmdRunSrvc", 0}, {"TpRedaial", 0},        {"TpRepeatCount", 0},       {"NoReqPass", 0},
      {"TelRepeat", 5},        {"BellRepeat", 5},        {"UseNotify", 0},           {"RepeatSignal", 1},
      {"RepeatBoard", 1},      {"RepeatWeb", 1},         {"RepeatDeskTop", 1},       {"RepeatMail", 2},
      {"RepeatAgent", 1},      {"RepeatFAX", 2},         {"CertifyNumberID", 1},     {"CertifyMasterID", 0},
      {"CertifyPassword", 0},  {"CertifyNoNumberID", 0}, {"CertifyMasterID_NoNumberID", 0},
      {"CertifyPassword_NoNumberID", 1}, {"LineBlockade", 1}, {"VMMaxBox", 20},  {"VMRecordTime", 60},
      {"VMTelTime", 5},        {"VMTelRetry", 5},        {"VMBellMsgType", 2},       {"VMBellRetry", 5},
      {"VMBellTime", 5},       {"MailRelayConcurrency", 20},
  };
  for (const Dword& d : kSetting) SetDwordIfMissing(*setting, d.name, d.value);

  auto port = CreateKey(root + "\\Setting\\Port");  // no line yet
  SetDwordIfMissing(*port, "MailPort", 0);
  SetDwordIfMissing(*port, "MaxPortNumber", 16);
  auto bell = CreateKey(root + "\\Setting\\PokeBell");
  // The settings window asks for a default service once there are services.
  SetStringIfMissing(*bell, "DefaultUse", "FreeWord");
  SetStringIfMissing(*bell, "PokebellDevice", "T");
  SetDwordIfMissing(*bell, "Separation", 1);
  auto log = CreateKey(root + "\\Setting\\Log");
  SetDwordIfMissing(*log, "MailCycleType", 1);
  SetDwordIfMissing(*log, "MailCycle", 1);
  SetStringIfMissing(*log, "LogFolder", (installDir / "log").string());
  SetDwordIfMissing(*log, "$MaxPrefixLength", 0);
  // The log folder as the lamp drivers and the desktop agent find it.
  std::string logFolder;
  log->GetString("LogFolder", logFolder);
  const std::string maker = root.substr(0, root.rfind('\\'));
  SetStringIfMissing(*CreateKey(maker + "\\LampKeeper"), "log file path", logFolder);
  SetStringIfMissing(*CreateKey(root + "\\LampKeeperNET"), "log file path", logFolder);
  auto agentPath = CreateKey(maker + "\\Consolier\\PathName");
  SetStringIfMissing(*agentPath, "LogPath", logFolder);
  CreateKey(root + "\\Setting\\CustomFile");

  // The dial-up mail account: not offered unless a site turns it on.
  auto nifty = CreateKey(root + "\\Setting\\NIFTY");
  for (const char* text : {"UserName", "Password", "AreaCode", "RoadName", "ModemCmd"})
    SetStringIfMissing(*nifty, text, "");
  SetDwordIfMissing(*nifty, "MaxAp", 1);
  SetDwordIfMissing(*nifty, "UseSendMail", 0);
  SetDwordIfMissing(*nifty, "niftyUsed", 0);
  CreateKey(root + "\\Setting\\NIFTY\\ROAD");

  SetDwordIfMissing(*CreateKey(root + "\\Setting\\GPSreader"), "GPSsuport", 0);
  auto ctLine = CreateKey(root + "\\Setting\\CTLine");  // no CT card found yet
  SetDwordIfMissing(*ctLine, "CTcardNumber", 0);
  SetDwordIfMissing(*ctLine, "ChannelNumber", 0);
  CreateKey(root + "\\Setting\\IPPhone\\SipUA");
  // The file monitor's exclusion templates: none until a site adds some.
  CreateKey(root + "\\Setting\\FileMon\\ExcludeFolder\\System");
  CreateKey(root + "\\Setting\\FileMon\\ExcludeFolder\\User");
  auto syslog = CreateKey(root + "\\Setting\\Syslog");
  SetDwordIfMissing(*syslog, "$SyslogEnabled", 2);
  SetDwordIfMissing(*syslog, "UseSyslog", 0);
  SetStringIfMissing(*syslog, "SendTo", "");
  SetDwordIfMissing(*syslog, "SendToType", 0);
  SetStringIfMissing(*syslog, "PortNo", "514");

  // Images of the motion detector and their folder.
  auto camera = CreateKey(root + "\\Camera\\Setting");
  SetDwordIfMissing(*camera, "CaptureCycle", 5);
  SetDwordIfMissing(*camera, "CaptureCycleType", 1);
  SetDwordIfMissing(*camera, "CaptureType", 1);
  auto imageLog = CreateKey(root + "\\Camera\\Setting\\ImageLog");
  SetStringIfMissing(*imageLog, "CaptureFolderPath", "");
  SetDwordIfMissing(*imageLog, "RefreshCycle", 5);
  SetDwordIfMissing(*camera, "EVILogOption", 1);
  // The motion monitor's picture folders: detections and captures.
  for (const char* kind : {"Motion", "Capture"}) {
    auto folder = CreateKey(root + "\\Camera\\Setting\\ImageLog\\" + kind);
    SetStringIfMissing(*folder, "FolderPath", (installDir / "Image" / kind).string());
    SetDwordIfMissing(*folder, "CycleType", 1);
    SetDwordIfMissing(*folder, "RefreshCycle", 1);
    std::string made;
    folder->GetString("FolderPath", made);
    if (!made.empty()) EnsureDir(fs::path(made));
  }
  auto images = CreateKey(root + "\\Setting\\ImageFiles");
  SetStringIfMissing(*images, "ImageDirectory", (installDir / "Image").string());
  SetDwordIfMissing(*images, "MotionCycleType", 1);
  SetDwordIfMissing(*images, "MotionRefreshCycle", 5);
  SetDwordIfMissing(*images, "CaptureCycleType", 1);
  SetDwordIfMissing(*images, "CaptureRefreshCycle", 5);
  std::string imageFolder;
  images->GetString("ImageDirectory", imageFolder);
  SetStringIfMissing(*agentPath, "ImagePath", imageFolder);
}

// The settings that services and command programs read as required at
// their start or first request, at the defaults the settings windows show.
void CreateServiceDefaults(const std::string& root, const fs::path& installDir) {
  // Mail sending and the mail monitor's common values: the substitute of a
  // character the mail code cannot carry, the copies kept, the watch.
  auto mailSetting = CreateKey(root + "\\Mail\\Setting");
  SetStringIfMissing(*mailSetting, "SubstitutionsChar", "〓");
  SetDwordIfMissing(*mailSetting, "SaveSendMail", 1);
  SetDwordIfMissing(*mailSetting, "SaveRecvMail", 1);
  SetDwordIfMissing(*mailSetting, "SaveMailInterval", 0);
  SetDwordIfMissing(*mailSetting, "NoSaveMAilHeader", 0);
  SetStringIfMissing(*mailSetting, "SaveMailExtention", "log");
  // No command runs by mail until a site allows it; no passwords yet.
  auto mailChk = CreateKey(root + "\\Setting\\MailChk");
  SetDwordIfMissing(*mailChk, "IntervalTime", 10);
  SetDwordIfMissing(*mailChk, "AllowCommand", 0);
  SetStringIfMissing(*mailChk, "Password", "");
  SetStringIfMissing(*mailChk, "CmdPassword", "");

  // The contact input monitor's common values; its port is a service name
  // of the product's list in the system root.
  auto relay = CreateKey(root + "\\Setting\\RLMon");
  SetDwordIfMissing(*relay, "MaxRelayNo", 4);
  SetDwordIfMissing(*relay, "ConnectMode", 2);
  SetStringIfMissing(*relay, "Port", "kor_rmon");
  SetDwordIfMissing(*relay, "ConvType", 1);
  SetDwordIfMissing(*relay, "InputType", 0);
  SetDwordIfMissing(*relay, "IntervalTime", 180);
  SetDwordIfMissing(*relay, "ResTimeout", 1);
  SetDwordIfMissing(*relay, "SendRRetry", 3);
  SetDwordIfMissing(*relay, "ExeParallel", 1);
  SetDwordIfMissing(*relay, "MonIntervalTime", 1);
  SetDwordIfMissing(*relay, "MonIntervalUnit", 1);
  MakeSysRoot();
  WriteTextIfMissing(SysRoot() / "services", kServiceNames);

  // The voice of the TP lines and its word file (no words yet).
  const std::string maker = root.substr(0, root.rfind('\\'));
  auto talk = CreateKey(maker + "\\Zoradozerez");
  struct Dword {
    const char* name;
    uint32_t value;
  };
  // (The repeat count of the TP reading is Setting\TpRepeatCount.)
  constexpr Dword kTalk[] = {{"VoiceType", 0}, {"Tone", 4},   {"Volume", 7},         {"Speed", 4},
                             {"Accent", 1},    {"RuleForNumeral", 0}, {"UnvoicedVowel", 0}};
  for (const Dword& d : kTalk) SetDwordIfMissing(*talk, d.name, d.value);
  EnsureDir(SystemDir());
  WriteTextIfMissing(SystemDir() / "speechtalk.wrd", "[DeleteWord]\n[ChangeWord]\n");

  // The patrol-lamp commands are the installation's own: the paths the
  // testers, the trap event editor, the command mails, the line daemon and
  // the command runner take them from (korv::dev::SignalProgramFolder).
  auto other = CreateKey(root + "\\Setting\\Other");
  const std::string programs = (installDir / "program").string();
  SetStringIfMissing(*other, "LampmancmdPath", programs);
  SetStringIfMissing(*other, "NetlampcmdPath", programs);
  SetStringIfMissing(*CreateKey(maker + "\\LampKeeper\\0100\\PathName"), "PATH00", programs);
  SetStringIfMissing(*CreateKey(root + "\\LampKeeperNET\\0100\\PathName"), "PATH00", programs);
  // The patrol-lamp libraries' own values at their defaults (each run read
  // them and logged every missing one): contact 1, switched on, one blink;
  // the serial lamp on COM1, the network one's host still to be named; the
  // network library's settings file in the system folder.
  SetStringIfMissing(*other, "NetlampdrvPath", SystemDir().string());
  for (const std::string& lamp : {maker + "\\LampKeeper", root + "\\LampKeeperNET"}) {
    auto key = CreateKey(lamp);
    SetDwordIfMissing(*key, "relay number", 1);
    SetDwordIfMissing(*key, "mode", 1);
    SetDwordIfMissing(*key, "replay", 1);
    // No command or sound at the end of a run until a site names one.
    for (const char* text : {"command path1", "command path2", "command path3", "hasshin tentou command",
                             "hasshin shoutou command", "hasshin error command", "sound path1", "sound path2",
                             "sound path3"})
      SetStringIfMissing(*key, text, "");
  }
  auto serialLamp = CreateKey(maker + "\\LampKeeper");
  SetDwordIfMissing(*serialLamp, "port", 1);
  // The last-used selector channel (none yet) and relay maker of each library.
  for (const char* lib : {"lknet", "lkman"}) {
    SetDwordIfMissing(*serialLamp, (std::string("Channel_") + lib).c_str(), 0xFFFFFFFFu);
    SetDwordIfMissing(*serialLamp, (std::string("CurrentRelayCorp_") + lib).c_str(), 1);
  }
  auto netLamp = CreateKey(root + "\\LampKeeperNET");
  SetStringIfMissing(*netLamp, "IPaddress", "defaulthost");
  SetDwordIfMissing(*netLamp, "PortNumber", 0xFFFFFFFFu);  // no port yet: the services list's
  SetDwordIfMissing(*netLamp, "CurrentConverterCorp", 1);
  auto lampSetting = CreateKey(root + "\\Setting");
  SetDwordIfMissing(*lampSetting, "RelayCorp", 1);
  SetDwordIfMissing(*lampSetting, "ConverterCorp", 1);

  // The line daemon's command pool and its command log; the file monitor's
  // deletions and shortcuts (the protocol command reads them).
  auto commands = CreateKey(root + "\\Setting\\ExeCmd\\CommandExecution");
  SetDwordIfMissing(*commands, "MnCmdMaxProcessCount", 50);
  SetDwordIfMissing(*commands, "CommandLogOut", 1);
  auto fileMon = CreateKey(root + "\\Setting\\FileMon");
  SetDwordIfMissing(*fileMon, "KeepTrashBox", 0);
  SetDwordIfMissing(*fileMon, "MakeShortcutWaitTime", 15);

  // The alive check of the device monitor (the service's copy) and of a
  // standby service (the work copy).
  for (const fs::path& folder : {installDir / "data" / "Template", installDir / "service" / "data" / "Template"}) {
    EnsureDir(folder);
    WriteTextIfMissing(folder / "$alivechk.txt", kAliveCheck);
  }
  // The commands sent to an agent, by its port and by mail.
  WriteTextIfMissing(installDir / "data" / "Template" / "$execagnt.txt", kAgentCommandTemplate);
  WriteTextIfMissing(installDir / "data" / "Template" / "$execmail.txt", kMailCommandTemplate);
  // The confirmation pages of the mail confirmation link.
  for (const ConfirmPage& page : kConfirmPages)
    WriteTextIfMissing(installDir / "data" / "Template" / page.file, page.text);
  // What the log collection packs.
  WriteTextIfMissing(installDir / "data" / "logflist.txt", kLogFileList);
}
}  // namespace

void WriteTextIfMissing(const fs::path& file, std::string_view utf8) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(file, ec))) return;
  std::string crlf;
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const std::string text = codec::StoredText(crlf);
  const fs::path tmp = file.string() + ".new" + std::to_string(::getpid());
  ::unlink(tmp.c_str());  // left by a run of ours that died
  int fd = files::Create(tmp, files::Kind::File);
  if (fd < 0) throw std::runtime_error("cannot create " + tmp.string() + ": " + std::strerror(errno));
  int err = 0;
  for (size_t done = 0; done < text.size() && !err;) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n == 0 || errno != EINTR)
      err = n == 0 ? EIO : errno;
  }
  if (!err && ::fsync(fd) != 0) err = errno;
  ::close(fd);
  if (err == 0 && ::link(tmp.c_str(), file.c_str()) != 0 && errno != EEXIST) {
    const int linkErr = errno;
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot create " + file.string() + ": " + std::strerror(linkErr));
  }
  ::unlink(tmp.c_str());
  if (err != 0) throw std::runtime_error("cannot write " + tmp.string() + ": " + std::strerror(err));
}


void RenewInstalledFiles(const fs::path& installDir) { CreateModemSetup(installDir); }

const std::vector<std::string>& MutexNamesThatStay() {
  static const std::vector<std::string> names{
      // Every request command: its turn, its debug log, the number block.
      "KorvaneKORDialRequestMutex", "Korvane_dialcmd_DebugLog_Mutex", "VANTORA_SOFT_KORVANE_NSTKTIME_MUTEX",
      // Every start of the service: its single instance, the mail
      // confirmations' index, the send schedule's file, the IP telephone
      // library's logs; and the exclusion of backup and restore.
      "KorvaneServiceInstanceMutex", "KorvaneMailConfirmFileIdxMutex", "KorAgent SendWait ManagementDataFile Mutex",
      "Korvane_sipimlib_debug_log", "KorvaneMutexForKorSipImPublicLog", "Korvane_BackupRestore",
      // Every mail sent: the Message-ID counter.
      "Korvane MsgId Counter Mutex 0"};
  return names;
}

void MakeMutexFilesThatStay() {
  for (const std::string& name : MutexNamesThatStay())
    if (!NamedMutex::MakeFileThatStays(name))
      throw std::runtime_error("cannot make the file of mutex " + name + ": " + std::strerror(errno));
}

void CreateDefault(const fs::path& installDir) {
  // Folders that were there before (a package's, the account's home) join the rule too.
  // The one maker of the system root.
  if (!MakeSysRoot()) throw std::runtime_error("cannot make the system root " + SysRoot().string());
  for (const fs::path& top : {SysRoot(), installDir}) {
    EnsureDir(top);
    (void)files::AdoptFolder(top);
  }
  for (const auto& f : StandardFolders())
    if (IsProgramFolder(f))
      files::MakeProgramFolder(installDir / f);
    else
      EnsureDir(installDir / f);

  const std::string root(reg::kProductRoot);
  auto pathName = CreateKey(root + "\\0100\\PathName");
  SetStringIfMissing(*pathName, "PATH00", installDir.string());

  auto info = CreateKey(root + "\\ProductsInfo");
  SetDwordIfMissing(*info, "ProductModel", 1);
  SetDwordIfMissing(*info, "ProductClassification", 1);
  // The desktop agent installed but switched off here: its switch offers to use it.
  SetDwordIfMissing(*info, "ConsolierUsed", 0);
  SetDwordIfMissing(*info, "ConsolierUsedBak", 1);
  SetStringIfMissing(*info, "ProductName", "Korvane");
  // The backup console finds the installed product by its identifier.
  SetStringIfMissing(*info, "ProductID", "QXse");
  SetStringIfMissing(*info, "VersionNumber", "1.0");
  // "NN.NN.L": read as "%d.%d.%c" and by character position alike.
  SetStringIfMissing(*info, "VersionHist", "01.00.A");
  SetStringIfMissing(*info, "Copyright", "Copyright (C) Korvane developers");

  auto mail = CreateKey(root + "\\Mail");
  for (const char* box : {"InBox", "OutBox", "OutWaiting", "SendOutBox", "SendErrorBox", "TrashBox",
                          "TempPOP3", "TempAgent"})
    SetStringIfMissing(*mail, box, (installDir / "mail" / box).string());
  // The mail boxes as the mail programs find them: a root and one folder name per box.
  auto mailPath = CreateKey(root + "\\Mail\\Path");
  SetStringIfMissing(*mailPath, "MsgBoxPath", (installDir / "mail").string());
  for (const char* box : {"InBox", "OutBox", "OutWaiting", "SendOutBox", "SendErrorBox", "TrashBox",
                          "TempPOP3", "TempAgent", "SendErrMail"}) {
    auto boxKey = CreateKey(root + "\\Mail\\Path\\MsgBoxFile\\" + box);
    SetStringIfMissing(*boxKey, "FolderName", box);
    const std::string_view name = box;
    const bool work = name == "TempPOP3" || name == "TempAgent" || name == "SendErrMail";
    SetDwordIfMissing(*boxKey, "ShowWindow", work ? 0 : 1);
  }
  // The tree in which the message view shows the boxes the operator reads.
  for (const char* box : {"InBox", "OutBox", "OutWaiting", "SendOutBox", "SendErrorBox", "TrashBox"})
    CreateKey(root + "\\Mail\\MailView\\" + box);
  // The temporary receive folder: the SMTP receiver and the POP3 service put
  // the mails of watched accounts there and the mail monitor takes them.
  auto tempMail = CreateKey(root + "\\Mail\\Path\\MsgBoxFile\\TempMail");
  SetStringIfMissing(*tempMail, "FolderName", "一時受信\\MAIL");
  std::string tempMailName;
  if (tempMail->GetString("FolderName", tempMailName) == reg::Status::Ok && !tempMailName.empty()) {
    std::string rel = tempMailName;
    for (char& c : rel)
      if (c == '\\') c = '/';
    EnsureDir(installDir / "mail" / rel);
  }

  // The mail transfer (SMTP receiver and relay) under the product: its own
  // folder for its settings files; boxes and logs are the product's.
  const std::string transferRoot = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\MailTransfer";
  auto transferPath = CreateKey(transferRoot + "\\PathName");
  SetStringIfMissing(*transferPath, "InstallFolder", (installDir / "MailTransfer").string());
  SetStringIfMissing(*transferPath, "MsgBoxPath", (installDir / "mail").string());
  auto transferLog = CreateKey(transferRoot + "\\Setting\\Log");
  SetStringIfMissing(*transferLog, "LogFolder", (installDir / "log").string());
  std::string transferFolder;
  if (transferPath->GetString("InstallFolder", transferFolder) == reg::Status::Ok && !transferFolder.empty()) {
    EnsureDir(fs::path(transferFolder) / "Lib" / "MTAMon");
    EnsureDir(fs::path(transferFolder) / "Data");
  }

  // The agent service's timing: supervision (ms), folder waits (s) and rounds.
  auto mailConfig = CreateKey(root + "\\mail\\Config");
  SetDwordIfMissing(*mailConfig, "WaitForTerminationCheck", 1000);
  SetDwordIfMissing(*mailConfig, "WaitingForBox", 10);
  SetDwordIfMissing(*mailConfig, "FindCycleNumber", 6);
  SetDwordIfMissing(*mailConfig, "WaitTimeForOutWaitingBox", 10);
  SetDwordIfMissing(*mailConfig, "OutWaitingBoxLookUpTimes", 30);
  SetDwordIfMissing(*mailConfig, "OutWaitingBoxLookUpNumber", 120);
  // The command line of a command mail, as the senders write it; the
  // permission file still decides whether one runs.
  SetStringIfMissing(*mailConfig, "CommandString", "_$Command_Execution");

  // One mail sender at a time through the SMTP client.
  auto mailSetting = CreateKey(root + "\\Mail\\Setting");
  SetDwordIfMissing(*mailSetting, "ProcessLock", 1);
  // The message agent keeps copies of sent and received messages by default.
  SetDwordIfMissing(*mailSetting, "CopySendOutBox", 1);
  SetDwordIfMissing(*mailSetting, "CopyInBox", 1);
  // The POP3 client's periods (type 0: never): mail stays on the server and
  // the message-ID history is kept until a site sets a period.
  for (const char* name : {"ServerDeleteCycleType", "ServerDeleteCycleTimes", "RefreshMsgIDType", "RefreshMsgIDTimes"})
    SetDwordIfMissing(*mailSetting, name, 0);
  // The agent functions are listed below this key (none on a new site).
  CreateKey(root + "\\Setting\\Agent");

  auto setting = CreateKey(root + "\\Setting");
  SetStringIfMissing(*setting, "DefaultGroup", "001");  // the service needs a default notification group
  // Capacity limits of the edition: users in all and per user group, user
  // groups, network groups, networks per network group.
  SetDwordIfMissing(*setting, "$UserTotalMax", 300);
  SetDwordIfMissing(*setting, "$UserMax", 300);
  SetDwordIfMissing(*setting, "$UserGroupMax", 1);
  SetDwordIfMissing(*setting, "$NetGroupMax", 998);
  SetDwordIfMissing(*setting, "$NetIDMax", 9998);
  CreateEnvironmentDefaults(root, installDir);
  // The call-me settings: all three switches off and an empty message list,
  // which the web console's list answers and its set replaces.
  auto other = CreateKey(root + "\\Setting\\Other");
  for (const char* n : {"CallmeByMail", "CallmeByWAV", "CallmeByCmd"}) SetDwordIfMissing(*other, n, 0);
  // The mail monitor's POP3 client keeps no larger mail (read once, named and
  // recorded as handled): 256 MiB.
  SetDwordIfMissing(*CreateKey(root + "\\Setting\\Other\\MlMon"), "MaxMailSize", 256u << 20);
  EnsureDir(installDir / "data");
  WriteTextIfMissing(installDir / "data" / "korcalme.txt", "");
  auto netmon = CreateKey(root + "\\Setting\\NetMon");
  // Ping, polled, as the settings window stores its PING choice: the node
  // manager that kind 0 watches through is not part of this product.
  SetDwordIfMissing(*netmon, "NetMonType", 1);
  SetDwordIfMissing(*netmon, "NetMonAction", 0);
  SetDwordIfMissing(*netmon, "NetMonIvalTime", 180);
  SetDwordIfMissing(*netmon, "NetMonTimeOut", 3);
  SetStringIfMissing(*netmon, "NetMonOVW_DLLpath", "");
  SetDwordIfMissing(*netmon, "NetMonCalType", 0);
  SetDwordIfMissing(*netmon, "NetMonSchType", 0);
  // A board item cannot be made without this key; the line values give a
  // new item what it would have without them (black, green, scrolling).
  auto board = CreateKey(root + "\\Setting\\DisplayBoard");
  SetDwordIfMissing(*board, "BoardModel", 2);
  for (const char* n : {"#1", "#2"}) {
    const std::string line(n);
    SetDwordIfMissing(*board, ("DisplayMode1" + line).c_str(), 0);
    SetDwordIfMissing(*board, ("DisplayMode2" + line).c_str(), 0);
    SetDwordIfMissing(*board, ("ZoomRate" + line).c_str(), 0);
    SetDwordIfMissing(*board, ("BgColor" + line).c_str(), 'B');
    SetDwordIfMissing(*board, ("FontColor" + line).c_str(), 'G');
    SetDwordIfMissing(*board, ("Scroll" + line).c_str(), 1);
  }
  // The product language (Japanese texts); programs that need it refuse
  // their common settings while it is missing (the message-ID rules).
  auto config = CreateKey(root + "\\Config");
  SetStringIfMissing(*config, "Language", "J");
  // The current group, as the service writes it at its start: the request
  // command takes a net without a group from it, also before the service
  // has ever run.
  SetStringIfMissing(*config, "CurrentGroupID", "001");
  // The web-console programs read their debug switch here and refuse every
  // request while the key is missing.
  auto debugSettings = CreateKey(root + "\\Config\\DebugSettings");
  SetDwordIfMissing(*debugSettings, "WebInfoError", 0);
  // The file monitor reads its exclusions and the user's folders here.
  CreateKey(root + "\\Setting\\FileMon");
  CreatePresets(root, installDir, std::begin(kMailMonPresets), std::size(kMailMonPresets), kMailMonPresetIndex);
  CreatePresets(root, installDir, std::begin(kMonitorPresets), std::size(kMonitorPresets), kMonitorPresetIndex);
  CreatePresets(root, installDir, std::begin(kCameraPresets), std::size(kCameraPresets), kCameraPresetIndex);
  CreatePresets(root, installDir, std::begin(kDriverPresets), std::size(kDriverPresets), kDriverPresetIndex);
  CreatePresets(root, installDir, std::begin(kProcessPresets), std::size(kProcessPresets), kProcessPresetIndex);
  CreatePresets(root, installDir, std::begin(kMessagePresets), std::size(kMessagePresets), kMessagePresetIndex);
  CreatePresets(root, installDir, std::begin(kFilePresets), std::size(kFilePresets), kFilePresetIndex);
  CreatePresets(root, installDir, std::begin(kDiskPresets), std::size(kDiskPresets), kDiskPresetIndex);
  CreatePresets(root, installDir, std::begin(kTrapPresets), std::size(kTrapPresets), kTrapPresetIndex);
  CreatePresets(root, installDir, std::begin(kMailNetPresets), std::size(kMailNetPresets), kMailNetPresetIndex);
  CreatePresets(root, installDir, std::begin(kReplyPresets), std::size(kReplyPresets), kReplyPresetIndex);
  CreatePresets(root, installDir, std::begin(kLetterPresets), std::size(kLetterPresets), kLetterPresetIndex);
  CreateServiceDefaults(root, installDir);
  CreateListDefaults(root, installDir);
  CreateGroupFiles(installDir);
  CreateWebFilterTemplate(installDir);
  CreateImageListTemplate(installDir);
  CreateIpCalloutScript(root, installDir);
  CreateModemSetup(installDir);
  WriteLauncherDefinition(installDir);
  MakeMutexFilesThatStay();
}

// The first run's example settings, each file only when it is missing: mail
// to a local SMTP sink (127.0.0.1:2525) and net 0001 of group 001 mailing
// the user "demo", so a test notification can be watched arriving.
void CreateExampleSettings(const fs::path& inst) {
  static const std::string port = std::to_string(kDemoSmtpPort);
  const char* const kDemoSmtpPortText = port.c_str();
  struct Entry {
    const char* section;
    const char* key;
    const char* value;
  };
  auto put = [](const fs::path& file, std::initializer_list<Entry> values) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(file, ec))) return;
    EnsureDir(file.parent_path());
    for (const Entry& e : values)
      if (!profile::WriteString(file.string(), e.section, e.key, e.value))
        throw std::runtime_error("cannot write " + file.string());
  };
  // The operation mode first, in the order the settings window writes it,
  // so its saves keep the file's order.
  put(inst / "lib/Network/network.dat", {{"Common", "UseStandby", "0"},
                                          {"Common", "MainKorvAddr", ""},
                                          {"Common", "UseParallel", "0"},
                                          {"Common", "PortNo", "35000"},
                                          {"Own", "Addr", ""},
                                          {"MailServer", "Use", "1"},
                                          {"MailServer", "MServCount", "1"},
                                          {"MServEntry_0", "SMTPServer", kDemoSmtpServer},
                                          {"MServEntry_0", "SMTPPort", kDemoSmtpPortText},
                                          {"MServEntry_0", "From", kDemoMailFrom},
                                          {"MServEntry_0", "Address", kDemoMailAddress},
                                          {"MServEntry_0", "SMTPProtocol", "1"}});
  put(inst / "lib/group/userlib.dat", {{"demo", "Comment", "test notifications"},
                                       {"demo", "MailAddress1", "demo@localhost"}});
  put(inst / "lib/group/group.001", {{"Settings", "Title", "demo"},
                                        {"0001", "Comment", "demo net"},
                                        {"0001", "Count", "1"},
                                        {"0001", "Entry0", "demo,2"}});
}

void WriteLauncherDefinition(const fs::path& installDir) {
  std::vector<std::string> built;
  for (const fs::path& b : BuiltPrograms()) {
    std::error_code ec;
    if (fs::exists(b, ec)) built.push_back(b.filename().string());
  }
  auto isBuilt = [&](std::string_view name) { return std::find(built.begin(), built.end(), name) != built.end(); };
  std::string text = std::string(kLauncherMark) + "\n";
  std::string folder;
  for (const LauncherEntry& e : kLauncherEntries) {
    if (*e.program == '\0') {
      folder = std::string(e.caption) + ",0\n";
      continue;
    }
    if (!isBuilt(e.program)) continue;
    text += folder;  // a folder only above an entry
    folder.clear();
    text += std::string(e.caption) + ",1," + e.program;
    if (*e.parameters != '\0') text += std::string(",") + e.parameters;
    text += "\n";
  }
  const fs::path file = installDir / "program" / "kvnlauncher.csv";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(file, ec))) {
    std::ifstream in(file, std::ios::binary);
    std::string first;
    std::getline(in, first);
    if (!first.empty() && first.back() == '\r') first.pop_back();
    if (codec::StoredTextToUtf8(first) != kLauncherMark) return;  // the operator's own
  }
  // Renewed under a temporary name and renamed over: never a moment without
  // it. The program folder's own data: its owner's, readable by all (0644).
  const fs::path tmp = installDir / "program" / (".kvnlauncher.csv.renew" + std::to_string(::getpid()));
  fs::remove(tmp, ec);
  // CP932 while it holds every path (an installation folder named café
  // makes it UTF-8 after its byte-order mark).
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string bytes = codec::StoredText(crlf);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.flush();
    if (!out) ec = std::make_error_code(std::errc::io_error);
  }
  if (!ec) fs::permissions(tmp, fs::perms(0644), ec);
  if (!ec) fs::rename(tmp, file, ec);
  if (ec) {
    fs::remove(tmp, ec);
    throw std::runtime_error("cannot write " + file.string() + ": " + ec.message());
  }
}

std::vector<fs::path> BuiltPrograms() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // The build's list names its files absolutely; the installed tree's
  // relative to its bin folder, wherever the tree was installed.
  const fs::path here = exe.parent_path();
  std::ifstream in(here / "korvane-programs.lst");
  std::vector<fs::path> out;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const fs::path p(line);
    out.push_back(p.is_absolute() ? p : (here / p).lexically_normal());
  }
  return out;
}

namespace {
// The cloud commands find their etc and var/log beside their own folder, so
// they live in V3/bin (the folder the backup carries holds V3/etc).
bool IsCloudCommand(const std::string& name) {
  return name == "lineworkscmd" || name == "envresolve" || name == "slackcmd" || name == "phonecallcmd";
}

std::vector<std::string> LinkInto(const fs::path& folder, bool cloudOnly);
}  // namespace

bool LinkOne(const fs::path& built, const fs::path& name);

// Set-up scripts shipped beside the programs are copied, not linked: they run
// with administrator rights, so the installation holds its own copy (0755;
// 0644 for the data such a program reads).
namespace {
void PlaceScript(const fs::path& installDir, const char* name, std::vector<std::string>& failed,
                 fs::perms mode = fs::perms(0755)) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !fs::exists(exe.parent_path() / name, ec)) return;
  const fs::path to = installDir / "program" / name;
  const fs::path tmp = installDir / "program" / ("." + std::string(name) + ".copy" + std::to_string(::getpid()));
  fs::remove(tmp, ec);
  fs::copy_file(exe.parent_path() / name, tmp, ec);
  if (!ec) fs::permissions(tmp, mode, ec);
  if (!ec) fs::rename(tmp, to, ec);
  if (ec) {
    fs::remove(tmp, ec);
    failed.push_back(name);
  }
}
}  // namespace

// korvkey, the key road's program, is the service account's set-user-ID
// copy (korvane:korvane 4750): the members of the group run it, and it reads
// the keys for them (korv/keyroad.h). Made by root only, anew at every link;
// elsewhere it stays a link and runs as its caller.
namespace {
void PlaceKeyHelper(const fs::path& installDir, std::vector<std::string>& failed) {
  const long uid = KorvaneUid(), gid = KorvaneGid();
  if (::geteuid() != 0 || uid < 0 || gid < 0) return;
  for (const fs::path& built : BuiltPrograms()) {
    std::error_code ec;
    if (built.filename() != kKeyHelper || !fs::exists(built, ec)) continue;
    const fs::path to = installDir / "program" / kKeyHelper;
    const fs::path tmp = installDir / "program" / ("." + std::string(kKeyHelper) + ".copy" + std::to_string(::getpid()));
    fs::remove(tmp, ec);
    fs::copy_file(built, tmp, ec);
    if (!ec && (::chown(tmp.c_str(), uid_t(uid), gid_t(gid)) != 0 || ::chmod(tmp.c_str(), kKeyHelperMode) != 0))
      ec = std::error_code(errno, std::generic_category());
    if (!ec) fs::rename(tmp, to, ec);
    if (ec) {
      fs::remove(tmp, ec);
      failed.push_back(kKeyHelper);
    }
  }
}
}  // namespace

std::vector<std::string> LinkPrograms(const fs::path& installDir) {
  std::vector<std::string> failed = LinkInto(installDir / "program", false);
  PlaceKeyHelper(installDir, failed);
  PlaceScript(installDir, "CACLS.bat", failed);
  // regtool's folder list, which it applies as root.
  PlaceScript(installDir, "rudEVORE.zod", failed, fs::perms(0644));
  for (const std::string& f : LinkInto(installDir / "V3" / "bin", true)) failed.push_back(f);
  WriteLauncherDefinition(installDir);
  return failed;
}

std::vector<std::string> LinkVoiceBoardLayer() {
  std::vector<std::string> failed;
  for (const auto& [name, library] : VoiceBoardLayer())
    for (const fs::path& built : BuiltPrograms()) {
      std::error_code ec;
      if (built.filename() != library || !fs::exists(built, ec)) continue;
      if (!LinkOne(built, SystemDir() / name)) failed.push_back(name);
      break;
    }
  return failed;
}

const std::vector<std::pair<std::string, std::string>>& VoiceBoardLayer() {
  static const std::vector<std::pair<std::string, std::string>> layer = {{"voiceboard.dll", "libvoiceboard.so"},
                                                                         {"voiceboardutil.dll", "libvoiceboardutil.so"}};
  return layer;
}

namespace {
std::vector<std::string> LinkInto(const fs::path& folder, bool cloudOnly) {
  files::MakeProgramFolder(folder);
  std::vector<std::string> failed;
  for (const fs::path& built : BuiltPrograms()) {
    std::error_code ec;
    if (cloudOnly && !IsCloudCommand(built.filename().string())) continue;
    if (!fs::exists(built, ec)) continue;  // not built in this tree
    if (!LinkOne(built, folder / built.filename())) failed.push_back(built.filename().string());
  }
  return failed;
}
}  // namespace

bool LinkOne(const fs::path& built, const fs::path& name) {
  std::error_code ec;
  const auto st = fs::symlink_status(name, ec);
  if (fs::exists(st) && !fs::is_symlink(st)) return true;  // a copy of the operator's own
  if (fs::is_symlink(st) && fs::read_symlink(name, ec) == built) return true;
  // Made under a temporary name and renamed over: never a moment without it.
  const fs::path folder = name.parent_path();
  const fs::path tmp = folder / ("." + name.filename().string() + ".link" + std::to_string(::getpid()));
  fs::remove(tmp, ec);
  fs::create_symlink(built, tmp, ec);
  if (!ec) fs::rename(tmp, name, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

std::vector<std::string> LinkProgramsAs(const fs::path& folder,
                                        const std::vector<std::pair<std::string, std::string>>& names) {
  files::MakeProgramFolder(folder);
  std::vector<std::string> failed;
  const std::vector<fs::path> built = BuiltPrograms();
  for (const auto& [name, program] : names)
    for (const fs::path& b : built) {
      std::error_code ec;
      if (b.filename() != program || !fs::exists(b, ec)) continue;
      if (!LinkOne(b, folder / name)) failed.push_back(name);
      break;
    }
  return failed;
}

std::vector<std::string> MissingPrograms(const fs::path& installDir) {
  std::vector<std::string> missing;
  for (const fs::path& built : BuiltPrograms()) {
    std::error_code ec;
    if (!fs::exists(installDir / "program" / built.filename(), ec)) missing.push_back(built.filename().string());
  }
  return missing;
}

}  // namespace korv::install
