// The in-memory picture an import/export context holds: users, user groups,
// network groups, networks with their notification items, calendars and
// schedules. Texts are UTF-8 in memory; their limits count the bytes of the
// stored (CP932) form and are kept by every reader and writer.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dataimex/dataimex.h"

namespace korv::exim {

// Result codes of this library beyond the shared utility numbering.
enum : int32_t {
  kOutputExists = 8979,
  // Saved in the installation's files, but the running service's copy of
  // them could not be renewed: it takes them at its next start.
  kServiceCopyFailed = 8994,
  kInstanceHeld = 8982,       // also: too many network groups
  kEmptyList = 8983,          // also: too many networks in one group
  kUserManOpen = 8984,
  kBackupRunning = 8985,
  kNoAdminRights = 8986,
  kAuthFailed = 8987,
  kTooManyGroups = 8988,
  kTooManyInGroup = 8989,
  kTooManyUsers = 8990,
  kAdminGroupChanged = 8991,
  kTwoAdmins = 8992,
  kNoAdmin = 8993,
  kGroupMissing = 8996,
  kUserNotInFile = 8997,
  kUserExists = 8998,
  kPasswordShared = 8999,
};

// Schedule media columns.
inline constexpr int kScheduleColumns = 13;

struct TelInfo {
  std::string szNumber;  // <= 256
  int32_t bIsIP = 0;
  int32_t bIsRusuden = 0;
  int32_t bIsAuth = 1;
};

struct UserInfo {
  std::string szName;  // <= 20
  int32_t bIsAdmin = 0;
  int32_t iGroupIndex = 0;
  std::string szComment;         // <= 50
  std::string szCallbackNumber;  // <= 256
  std::string szPassword;        // <= 7, plain
  int32_t calType = 0;
  std::string szCalRef;  // <= 20
  int32_t schType = 0;
  std::string szSchRef;  // <= 20
  std::array<TelInfo, 4> telInfo{};
  int32_t iTelRepeatCount = 1;
  std::string szTelLang;  // <= 7
  std::string szSmsNum;   // <= 256
  std::string szSmsMsg;   // <= 2048
  int32_t iSmsMsgType = 2;
  std::string szSmsCorp = "Docomo5";  // <= 64
  int32_t iSmsRepeatCount = 1;
  int32_t iRusudenIndex = 0;
  int32_t iRusudenWaitSec = 10;
  std::string szMail1, szMail2, szMail3;  // <= 256
  std::string szMailUser;                 // <= 64
  std::string szMailPassword;             // <= 64, as the user file holds it
  uint8_t bVMailUse = 1;
  uint8_t bVMailbox = 0, bVMSendTel = 0, bVMSendBell = 0, bVMSendMail = 0, bVMSendMsgHarbor = 0;
  std::string szFaxNumber;        // <= 256
  std::string szAgentAddr;        // <= 256
  std::string szAgentLineNumber;  // <= 256
  std::string szAgentPassword;    // <= 50, plain
  int32_t isLoaded = 0;
  int32_t isNew = 0;

  std::string describe() const;
};

// A record with every text empty and every number 0 (the administrator
// placeholder of a load that found no section for it).
UserInfo EmptyUserInfo();

struct Calendar {
  std::array<int32_t, 7> dayOfWeek{1, 0, 0, 0, 0, 0, 0};  // Sunday first
  std::map<int32_t, int32_t> days;                      // yyyymmdd -> 0, 1 (2 kept)
  int32_t isImported = 0;
  std::string describe() const;
  bool operator==(const Calendar&) const = default;
};

struct Schedule {
  std::array<std::array<int32_t, kScheduleColumns>, 24> weekday{};
  std::array<std::array<int32_t, kScheduleColumns>, 24> holiday{};
  int32_t isImported = 0;
  std::string describe() const;
  bool operator==(const Schedule&) const = default;
};

enum MediaId : int32_t {
  kMediaTel = 0, kMediaSms = 1, kMediaMail = 2, kMediaFax = 3, kMediaUserCommand = 4, kMediaAgent = 5,
  kMediaNewDesktop = 6, kMediaSendAgent = 7,
  kMediaCommand = 256, kMediaPLamp = 257, kMediaWeb = 258, kMediaBoard = 259, kMediaDesktop = 260,
  kMediaMailConfirm = 261, kMediaMailGroup = 262, kMediaIpTelGroup = 263, kMediaSipIm = 264,
};
const char* MediaName(int32_t mediaId);

struct Notif {
  explicit Notif(int32_t id = -1) : mediaId(id) {}
  virtual ~Notif() = default;
  virtual int32_t getMediaId() const { return mediaId; }
  virtual std::string describe() const { return {}; }
  int32_t mediaId;
};

struct UserMediaNotif : Notif {
  explicit UserMediaNotif(int32_t id) : Notif(id) {}
  std::string UserName;  // <= 20
  std::string describe() const override;
};

// Calendar and schedule block shared by several kinds.
struct CalSchBlock {
  int32_t calType = 0;
  std::string calFileName;
  std::unique_ptr<Calendar> calendar;
  int32_t schType = 0;
  std::string schFileName;
  std::unique_ptr<Schedule> schedule;
};

struct CmdAction {
  int32_t doAction = 0;
  int32_t cmdType = 0;
  std::string commandLine;
};

struct CommandNotif : Notif {
  CommandNotif() : Notif(kMediaCommand) {}
  std::string comment, commandLine;
  int32_t legacyNumber = 0, lineFlag = 0, fileSeq = -1;
  int32_t waitEndTime = 60, waitEndTimeUnit = 0, rtnValueType = 0, rtnValueMin = 0, rtnValueMax = 1;
  std::array<CmdAction, 2> cmdAction{};
  std::string describe() const override;
};

struct PLampNotif : Notif, CalSchBlock {
  PLampNotif() : Notif(kMediaPLamp) {}
  std::string comment;
  int32_t action = 1, switchAll = 1;
  std::array<int32_t, 16> switches{};  // relays 1..16
  int32_t comPortNum = 0, isRemote = 0;
  std::string addr;  // <= 256
  int32_t addrType = 0;
  std::string user;
  std::string password;  // <= 256, plain
  int32_t autoOff = 0, autoOffWaitSec = 60;
  std::string portName;
  int32_t channelNum = 0, relayType = 0, remoteAddrType = 0;
  std::string NHLamp = "20000", NHBuzzer = "0";
  int32_t soundAction = 0, soundNo = 1, soundRepeat = 0;
  int32_t async = 0;
  std::string describe() const override;
};

struct WebNotif : Notif, CalSchBlock {
  WebNotif() : Notif(kMediaWeb) {}
  std::string comment, msgFilePath, mmInfo;
  int32_t mmInfoType = 1, mmInfoPlace = 0, autoRead = 0;
  std::string describe() const override;
};

struct DispBoardNotifOption {
  int32_t enabled = 1, msgType = 0;
  std::string msg;  // <= 520
  int32_t action = 1, autoOffWaitSec = 10, dispMethod = 0, backColorID = 0, scrolls = 1, decoration = 0,
          size = 0, fgColorID = 0;
  std::string describe() const;
};

struct DispBoardNotif : Notif, CalSchBlock {
  DispBoardNotif() : Notif(kMediaBoard) {}
  std::string comment;
  int32_t isRemote = 0, remoteType = 0, comPortNum = 0;
  std::string location, portNum, agentPassword, commandPassword;  // passwords plain
  int32_t channelNum = 0, async = 0;
  std::array<DispBoardNotifOption, 2> options{};
  std::string describe() const override;
};

struct DtopAddr {
  int32_t local = 0, allowCancel = 0;
  std::string addr;  // <= 256
};
struct DtpFrame {
  int32_t frameType = 0, red = 0, green = 0, blue = 0;
  std::string imageFile;
};

struct DesktopNotif : Notif, CalSchBlock {
  DesktopNotif() : Notif(kMediaDesktop) {}
  std::string comment;
  int32_t fileSeq = -1;
  std::vector<DtopAddr> addrs;
  std::string notifyPortNum = "39000";
  int32_t async = 0, usePatlamp = 0, action = -1, autoOff = 0, autoOffWaitSec = 60;
  std::vector<int32_t> frameNum;
  std::array<DtpFrame, 8> frame{};
  int32_t dtpUseBeep = 0, dtpBeepRepeat = 5;
  std::string dtpBeepPattern = "3000,30,0,100,2000,30";
  int32_t dtpUseMessage = 0, dtpMsgType = 0;
  std::string dtpMsg, dtpMsgColor = "0,0,0", dtpMsgBackColor = "255,255,255";
  int32_t useSound = 0;
  std::string soundFile;
  int32_t soundRepeat = 1;
  int32_t useRead = 0, readMsgType = 0;
  std::string readMsg;
  int32_t readRepeat = 1;
  int32_t useBeep = 0, beepRepeat = 5;
  std::string beepPattern = "3000,30,0,100,2000,30";
  std::string describe() const override;
};

struct MailConfirmNotif : Notif {
  MailConfirmNotif() : Notif(kMediaMailConfirm) {}
  std::string comment;
  int32_t waitConfirmTime = 1, confirmCondition = 0;
  std::vector<std::string> selectUsers;
  int32_t notAllUser = 0, confirmAction = 0, noConfirmAction = 0, notifyOthersNet = 0;
  std::vector<std::string> othersNetIDs;  // at most 5
  std::string message, userInfo;
  int32_t userInfoType = 0;
  std::string describe() const override;
};

struct MailGrpAddr {
  int32_t addrType = 0, userMailIndex = 0;
  std::string addr;
  int32_t useUserSchedule = 0;
};

struct MailGroupNotif : Notif, CalSchBlock {
  MailGroupNotif() : Notif(kMediaMailGroup) {}
  std::string comment;
  int32_t fileSeq = -1;
  std::vector<MailGrpAddr> addrsTo, addrsCc, addrsBcc, addrsReplyTo;
  std::string describe() const override;
};

struct ImAddr {
  std::string userName;
  std::array<int32_t, 4> useTel{};
  int32_t useUserSchedule = 0;
};

struct SipImNotif : Notif, CalSchBlock {
  SipImNotif() : Notif(kMediaSipIm) {}
  std::string comment;
  int32_t fileSeq = -1;
  int32_t imMessageType = 0;
  std::string imMessage;
  std::vector<ImAddr> imAddrs;
  std::string describe() const override;
};

// An entry line of a kind this library does not model (263, unknown codes):
// kept as read and written back unchanged, so a load and save never drops
// an item the services use.
struct RawNotif : Notif {
  RawNotif(int32_t id, std::string l) : Notif(id), line(std::move(l)) {}
  std::string line;
  std::string describe() const override { return MediaName(mediaId); }
};

struct Network {
  int32_t ngid = 0, nid = 0, isLoaded = 0, isInSystem = 0;
  std::string comment;  // <= 50
  int32_t reNotify = 1, allNotify = 0, noNotifyID = 1, noConfirm = 0, useTP = 0;
  std::string voice;  // <= 260
  int32_t voiceType = 0;
  std::string bellMsg;  // <= 260
  int32_t bellMsgType = 2;
  std::string mailFile, mailAttach, newDesktopMsgText;  // <= 260
  int32_t newDesktopSeverity = 4, newDesktopMsgNoWaitForCompletion = 0;
  int32_t calType = 0;
  std::unique_ptr<Calendar> calendar;
  int32_t calRefNID = 0;
  int32_t schType = 0;
  std::unique_ptr<Schedule> schedule;
  int32_t schRefNID = 0;
  std::string cmdInit, cmdUser, cmdEnd, cmdNotify, cmdNoNotify;
  int32_t useMailConfirm = 0, confirmReply = 0;
  std::string replyAddr;
  int32_t request_MDN = 0, replyRequestMsgType = 0;
  std::string replyRequestMsg;  // <= 520
  int32_t confirmWeb = 0, webRequestMsgType = 0;
  std::string webRequestMsg;  // <= 520
  std::vector<std::unique_ptr<Notif>> notif;
  std::string describe() const;
};

struct NetworkGroup {
  int32_t ngid = 0, isLoaded = 0, isInSystem = 0, isDefault = 0;
  std::string comment;  // <= 50
  int32_t calType = 0;
  std::unique_ptr<Calendar> calendar;
  int32_t calRefNGID = 0;
  int32_t schType = 0;
  std::unique_ptr<Schedule> schedule;
  int32_t schRefNGID = 0;
  std::map<int32_t, std::unique_ptr<Network>> nets;
  std::string describe() const;
};

}  // namespace korv::exim

namespace korv::exim {
class StoreTurns;
}

// The context the caller owns (fields in their documented order).
struct EximContext {
  std::map<std::string, korv::exim::UserInfo> users;  // byte order
  std::vector<std::string> userGroupNames;
  std::vector<int32_t> createdGroupIndexes;
  std::map<std::string, korv::exim::Calendar> userCalendars;
  std::map<std::string, korv::exim::Calendar> netCalendars;  // "%03d" or "%03d/%04d"
  std::map<int32_t, std::unique_ptr<korv::exim::NetworkGroup>> networkGroups;
  korv::exim::Calendar systemCalendar;
  std::map<std::string, korv::exim::Schedule> userSchedules;
  std::map<std::string, korv::exim::Schedule> netSchedules;
  korv::exim::Schedule systemSchedule;
  std::vector<std::string> regroupedUserNames;
  std::vector<int16_t> passwordUseCounts = std::vector<int16_t>(10000, 0);
  korv::exim::UserInfo* adminUser = nullptr;
  int32_t overwriteMode = 0;
  std::string authCode;  // 0..4 bytes
  int32_t authCodeGiven = 0;
  std::string reasonText;  // at most 2047 bytes
  int32_t selImportGroups = 0, selAllGroups = 0;
  std::vector<int32_t> selGroupIds;
  int32_t selAllNets = 0;
  std::vector<int32_t> selNetIds;
  int32_t netGroupsOnly = 0;
  int32_t purgeRemains = 0;
  // The administrator's user group as loaded from the system: an import may
  // replace the record adminUser refers to.
  int32_t adminGroupIndexAtLoad = -1;
  // The store turns of the users and the nets, held from the first load
  // from the system to the context's end, so that no other writer changes
  // what this context loaded before it saves (korvstore.h).
  std::shared_ptr<korv::exim::StoreTurns> turns;
};
