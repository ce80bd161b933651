// One run of the request command: the command object and its operations.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "dialreqlib.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "kobjlib.h"
#include "logcore.h"
#include "options.h"
#include "svcctllib.h"

namespace dialcmd {

inline constexpr const char* kProductRootKey = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";
inline constexpr const char* kRequestLockName = "KorvaneKORDialRequestMutex";

// The request library entries, through which the command hands requests over
// (tests may replace them).
struct RequestLibrary {
  int (*net)(int32_t, int, const KorvRequestPair*) = KorvDialReqNet;
  int (*pager)(const char*, const char*, int, const KorvRequestPair*) = KorvDialReqPager;
  int (*agentNet)(const char*, int, const KorvRequestPair*) = KorvDialReqAgentNet;
  int (*agent)(const char*, int, const KorvRequestPair*) = KorvDialReqAgent;
  int (*tel)(const char*, int, const KorvRequestPair*) = KorvDialReqTel;
  int (*mail)(const char*, int, const KorvRequestPair*) = KorvDialReqMail;
  int (*host)(const char*, int, const KorvRequestPair*, int32_t, const char*) = KorvDialReqHost;
  int (*fax)(const char*, int, const KorvRequestPair*) = KorvDialReqFax;
  int (*hostAddr)(const char*, int, const KorvRequestPair*, int32_t, const char*) = KorvDialReqHostAddr;
  int (*canDelete)() = KorvDialReqCanDeleteFiles;
  int (*name)(const char*, int, int, int, const KorvRequestPair*) = KorvDialReqName;
  int (*nif)(const char*, int, const KorvRequestPair*) = KorvDialReqNif;
  int (*ipTel)(const char*, int, int, const KorvRequestPair*) = KorvDialReqIpTel;
  int (*ipTelList)(const char*, int, const KorvRequestPair*) = KorvDialReqIpTelList;
};

// Named values with storage for their texts.
class RequestPairs {
 public:
  void Add(const char* key, int32_t number) { items_.push_back({key, number, {}, false}); }
  void Add(const char* key, std::string text) { items_.push_back({key, 0, std::move(text), true}); }
  // The array handed to the library (valid until the next Add).
  const std::vector<KorvRequestPair>& View();
  int Count() const { return static_cast<int>(items_.size()); }

 private:
  struct Item {
    const char* key;
    int32_t number;
    std::string text;
    bool isText;
  };
  std::vector<Item> items_;
  std::vector<KorvRequestPair> view_;
};

// Slots of the request file table of a net request.
struct RequestFileTable {
  std::string fb, fv, fm, fc, ff, uf, fw, fi, fa, fs1, fs2, fdm, fdw, fdt, fdc;
  std::string fr[8];
  std::string fdp;
  int32_t envFlag = 0;
  std::string env, fim, fav;
};

class RequestCommand {
 public:
  RequestCommand();
  ~RequestCommand();
  RequestCommand(const RequestCommand&) = delete;
  RequestCommand& operator=(const RequestCommand&) = delete;

  // The whole run: args are the words after the program name, programPath the
  // word in front. Returns the exit code.
  int RunRequest(const std::string& programPath, const std::vector<std::string>& args,
                 const std::string& commandText);

  // From here until the run waits for the request lock, the settings are
  // read as one reading of the registry: each value read without a read
  // transaction and its locks of its own. Never held across the wait.
  void BeginSettingsReading() { settingsView_.emplace(); }

  RequestLibrary lib;

  // ---- pieces (public for the tests) ----
  int FinishRequest(RequestOptions& o);
  int MapRequestError(uint32_t error);
  // The running service does not hold the net of a request it stored: said on
  // standard error and in the system log, naming the group and the net.
  void SayNetNotHeld(const RequestOptions& o, const std::string& net, const std::string& recordGroup = {});
  void SysLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void CmdLogMessage(int number, ...);

  // dial restriction: what the check asks about (the rule file, the nets,
  // the priority) read from the settings, then the check itself; the
  // second alone does both. Each gives a result code.
  int PrepareDialLimit(const RequestOptions& o);
  int CheckDialLimit(const RequestOptions& o);
  int ExpandNetList(const std::string& netText, std::string& list);
  int CollectNotifyInfoNets(const std::string& file, const RequestOptions& o, std::string& list);
  // service state
  bool CheckServiceState(const RequestOptions& o);
  // The service's state; the status record read, when `out` is given.
  int GetKorvServiceStatus(KorvServiceStatus* out = nullptr);
  int WaitWhileStartPending();
  // groups and nets
  bool GetCurrentNetGroupId(std::string& group);
  bool GetNetIdArray(const std::string& group, std::vector<std::string>& nets);
  bool RequestNetList(RequestOptions& o);
  bool RequestWildcardNets(RequestOptions& o, bool cleanUp);
  // message files
  bool CheckMessagePaths(const RequestOptions& o);
  uint32_t CheckMessageFiles(const RequestOptions& o);
  void DeleteMessageFiles(const RequestOptions& o);
  void DeleteFileList(const std::string& list);
  // Whether the request goes to another installation as a request mail.
  bool Relays(const RequestOptions& o) const;
  // The first file name the service would refuse for its folder rule (it
  // uses only files of the temp folders), of those the local road hands
  // over as they are; empty when there is none. netList: one request per
  // net of a list, which hands over copies of some files.
  std::string FirstNameOutsideServiceFolders(const RequestOptions& o, bool netList) const;
  void SaveVoiceText(const RequestOptions& o);
  // per-net requests
  int RequestNet(const std::string& net, RequestOptions& o);
  int BuildNetRequestPairs(const std::string& net, const RequestOptions& o,
                           const RequestFileTable& table, RequestPairs& pairs);
  bool PrepareNetFileTable(const RequestOptions& o, RequestFileTable& table);
  bool MakeTempCopies(const std::string& list, std::string& slot);
  bool MakeTempCopy(const std::string& source, std::string& copy);
  void DeleteNetFileCopies(const RequestFileTable& table);
  // notify-information and environment files
  bool PrintNotifyInfoFile(const RequestOptions& o, std::string& copyPath);
  void DeleteNotifyInfoFile(const RequestOptions& o);
  bool WriteEnvironmentFile(const RequestOptions& o, std::string& path);
  // The first name (a file, an address, a number, a user) whose field of
  // the request cannot carry it whole: the option, the value and why, for
  // a person ("" when every one fits); value gets the value.
  std::string NameNotCarried(const RequestOptions& o, std::string& value) const;
  // The first user a name option names that the user file does not hold:
  // the option and the name ("" when each is there, or the file cannot be read).
  std::string UnknownUser(const RequestOptions& o) const;
  // A mail confirmation (-mdn on) the installation would drop: the option
  // and why, for a person ("" when the line daemon can track it).
  std::string ConfirmNotCarried(const RequestOptions& o) const;
  // A request refused before it was handed over: the reason on the terminal,
  // and in Message.log with messageLog.
  void SayRefused(const RequestOptions& o, const std::string& reason, bool messageLog);
  // One Message.log line for each text the shaping cut to its bytes.
  void LogCutTexts(const RequestOptions& o);
  // relay road
  int SendRequestMail(RequestOptions& o);
  bool BuildMailDestination(std::string& toLine, const std::string& networkDat,
                            const RequestOptions& o);
  bool ResolveAgentSection(const std::string& networkDat, const char* section, std::string& toLine);
  bool CheckToOperand(const RequestOptions& o, const std::string& ownAddr, const std::string& ownNumber);
  bool WriteRequestBlock(const RequestOptions& o, const std::string& leading, std::string& out);
  bool AttachTextFiles(const std::string& list, std::string& out, std::string& refs);
  bool AttachBinaryFiles(const std::string& list, std::string& out, std::string& refs);
  bool WriteAttachmentBlock(const std::string& path, std::string& out, std::string& blockName, bool textWay);

  int32_t result = 0;
  int attachmentCounter = 0;
  uint32_t productModel = 0;

 private:
  struct DeferredLine {
    KorvLogHandle log;
    std::string text;
  };
  // Lines of the steps run before the request lock, written at their step.
  void WriteDeferred(std::vector<DeferredLine>& lines);
  std::vector<DeferredLine>* deferTo_ = nullptr;

  void BuildLocalPairs(const RequestOptions& o, RequestPairs& pairs);
  bool HandOver(RequestOptions& o, RequestPairs& pairs, bool& handedOver);

  // Set when a request is refused for a file outside the service's folders:
  // its clean-up then deletes only files inside them (the refused file was
  // never the request's to use).
  bool deleteServiceFilesOnly_ = false;
  // Texts the shaping cut to their bytes.
  std::vector<ShapedCut> shapedCuts_;
  // Why the request was refused before the request lock (said at its step).
  struct {
    std::string reason;
    bool messageLog = false;
  } refusal_;
  // The file CheckMessageFiles found missing.
  std::string missingFile_;
  // The machine's request lock; nobody asks whether it existed before.
  std::unique_ptr<korv::NamedMutex> lock_;
  std::optional<korv::reg::ReadView> settingsView_;
  KorvLogHandle cmdLog_ = nullptr;
  // The request's log message, read before the request lock.
  struct {
    int number = -1;
    bool loaded = false;
    std::string format;
  } acceptedMessage_;
  KorvLogHandle sysLog_ = nullptr;
  char* limitResult_ = nullptr;
  struct {
    bool ready = false;
    std::string ruleFile, nets;
    bool haveNets = false;
    int priority = 3;
  } dialLimit_;
};

// Writes one line of the debug log under its own mutex.
void WriteDebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Expands "~KorvInstPath~" in text.
std::string ExpandInstPath(const std::string& text, const std::string& installPath);
// name with "." + code put in front of its last "." (appended without one);
// unchanged for "" and "ja". 0, or 1010 when longer than 520 bytes.
int MakeLanguageVariantName(const std::string& code, const std::string& name, std::string& out);
// The installation folder, or "" (code in *error).
std::string InstallPath(int* error = nullptr);
// A sub-folder of parent whose name matches without regard to case; made when missing.
std::string ResolveFolder(const std::string& parent, const std::string& name);
// Parses a -nt time text: seconds since 1970, or -1.
int32_t ParseNotifyTime(const std::string& text);
int32_t ParseRelativeNotifyTime(const std::string& text);
int32_t ParseAbsoluteNotifyTime(const std::string& text);
// The extension of a path: from the last "." of its last component, or "".
std::string Extension(const std::string& path);
// Splits a "+"-joined list; empty parts are kept when keepEmpty.
std::vector<std::string> SplitPlus(const std::string& list, bool keepEmpty = false);

}  // namespace dialcmd
