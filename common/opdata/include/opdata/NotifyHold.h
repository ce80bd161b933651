// The notification hold file lib/kvnnthld.ini as the operation console
// edits it: held media, notify IDs and nets. The notification service reads
// the same file at every notification (korvnotify/nothold.h).
//
// Every operation opens the file through its own TKorvMemIniFile and so
// holds the file's mutex only while it runs: other programs on the file are
// never kept waiting by an open window. Reads that the console takes "as
// first read" (the held notify IDs, the net list's All flag, a net entry's
// held state) come from a copy taken at the first such read after the part
// was made or reloaded.
//
// Reads never raise: an error reads as not held or empty. Writes raise
// TKorvException ("発信抑止設定に失敗しました" or "発信抑止の解除に失敗しました"
// followed by the cause; a TKorvException of the layers below passes as it is).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvdat.h"
#include "korvstore.h"

// The holds of notifications (lib/kvnnthld.ini) and of the device
// monitor's call-outs (Service\DevMon\Inhibit): one record whose writers
// (the operation console, suspendcmd) change one value at a time and keep
// no copy to save later, so they take its turn and no window lock.
inline constexpr TKorvRecordKind kHoldRecord{90, "Hold", "通知と監視の保留", "", ""};

inline constexpr std::string_view kNotifyHoldFileName = "kvnnthld.ini";
inline constexpr std::string_view kNotifyHoldSetFailed = "発信抑止設定に失敗しました";
inline constexpr std::string_view kNotifyHoldReleaseFailed = "発信抑止の解除に失敗しました";

// The media the console holds; All stands for every medium.
enum class TKorvHoldMedium { Tel, PBel, PLamp, Commd, Fax, Mail, Agent, Web, Board, Desktop, All };
// The key of a medium in section Media.
const char* NotifyHoldMediumKey(TKorvHoldMedium medium);

// The file as one read saw it (sections and keys in file order).
class TKorvNotifyHoldCopy {
 public:
  explicit TKorvNotifyHoldCopy(std::string path) : path_(std::move(path)) {}
  void Forget() { loaded_ = false; sections_.clear(); }
  std::vector<std::string> Keys(std::string_view section);
  // nullopt when the key is absent.
  std::optional<std::string> Value(std::string_view section, std::string_view key);

 private:
  void Load();
  std::string path_;
  bool loaded_ = false;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>, std::less<>> sections_;
};

class TKorvNotifyHoldMedia {
 public:
  explicit TKorvNotifyHoldMedia(std::string path) : path_(std::move(path)) {}
  bool IsHeld(TKorvHoldMedium medium) const;
  void Hold(TKorvHoldMedium medium);
  // All has no release of its own (ReleaseAll): nothing happens for it.
  void Release(TKorvHoldMedium medium);
  void ReleaseAll();
  bool IsEmpty() const;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

class TKorvNotifyHoldNotifyIdInfo {
 public:
  explicit TKorvNotifyHoldNotifyIdInfo(std::string path) : path_(path), copy_(std::move(path)) {}
  // The held IDs of the file as first read (All and keys not true left out).
  void GetHeldIds(std::vector<std::string>& list);
  bool IsAllHeld() const;
  bool IsHeld(std::string_view notifyId) const;
  void Hold(std::string_view notifyId);
  void HoldAll();
  void Release(std::string_view notifyId);
  void ReleaseAll();
  void Reload() { copy_.Forget(); }

 private:
  std::string path_;
  TKorvNotifyHoldCopy copy_;
};

// One line of the net list: a key of section NetId, a registered net of a
// group file, or both merged.
class TKorvNotifyHoldNetId {
 public:
  explicit TKorvNotifyHoldNetId(std::string path) : path_(std::move(path)) {}
  virtual ~TKorvNotifyHoldNetId() = default;
  // Held in the file as this entry first read it.
  bool IsHeld();
  std::string GroupId() const { return groupList.empty() ? std::string() : groupList.front(); }
  // The NetId key this entry stands for.
  std::string Key() const;

  bool held = false;
  bool registered = false;
  std::string netId;
  bool groupWide = false;
  std::vector<std::string> groupList;
  bool noGroup = false;

 private:
  std::string path_;
  std::optional<bool> firstRead_;
};

class TKorvNotifyHoldNetIdInfo : public TKorvList<TKorvNotifyHoldNetId> {
 public:
  explicit TKorvNotifyHoldNetIdInfo(std::string path) : path_(path), copy_(std::move(path)) {}
  void Load(std::string_view group, bool allGroups, bool heldOnly);
  void Reload(std::string_view group, bool allGroups, bool heldOnly);
  TKorvNotifyHoldNetId* Item(int index) const { return index >= 0 && index < Count() ? Get(index) : nullptr; }
  // "net" or "net/group": the registered flag of the first entry that matches.
  bool IsRegistered(std::string_view text) const;
  bool IsAllHeld() const;
  bool IsKeyHeld(std::string_view key) const;
  void HoldKey(std::string_view key);
  void HoldAll();
  void ReleaseKey(std::string_view key);
  void ReleaseAll();
  // Errors end these silently.
  void ReleaseGroup(std::string_view groupId);
  void ReleaseNetInAllGroups(std::string_view netId);

  bool allHeld = false;
  std::vector<std::string> heldGroups;

 private:
  std::string path_;
  TKorvNotifyHoldCopy copy_;
};

// Net IDs ascending, then group IDs descending (both without case).
int CompareNetIdEntries(const TKorvNotifyHoldNetId& a, const TKorvNotifyHoldNetId& b);

// The group IDs (three characters after "group.") of the plain files of a
// group folder, in the order the folder lists them; an empty folder name
// means the installation's lib/group. Errors leave the list empty.
void ListGroupIds(std::vector<std::string>& list, const std::string& folder);

class TKorvNotifyHold {
 public:
  // Raises TKorvException when the installation data cannot be read.
  TKorvNotifyHold();
  ~TKorvNotifyHold();
  TKorvNotifyHold(const TKorvNotifyHold&) = delete;
  TKorvNotifyHold& operator=(const TKorvNotifyHold&) = delete;

  // A file without _$NotifyHoldCommon/NewFormat is of an older version: it
  // is kept as kvnnthld.ini.bak (logged), then replaced by a file holding
  // only the marker. A file that cannot be saved or deleted stays in use.
  void EnsureNewFormat();

  const std::string& Path() const { return path_; }
  TKorvNotifyHoldMedia& Media() { return *media_; }
  TKorvNotifyHoldNetIdInfo& NetIds() { return *netIds_; }
  TKorvNotifyHoldNotifyIdInfo& NotifyIds() { return *notifyIds_; }

 private:
  std::string path_;
  std::unique_ptr<TKorvNotifyHoldMedia> media_;
  std::unique_ptr<TKorvNotifyHoldNetIdInfo> netIds_;
  std::unique_ptr<TKorvNotifyHoldNotifyIdInfo> notifyIds_;
};

// Test hook: the pause between two deletes of an old-format file (100 ms).
void SetNotifyHoldDeletePauseForTest(int milliseconds);
