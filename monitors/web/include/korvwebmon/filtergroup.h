// webfilter at run time: one thread per monitor group watches the receive
// folder for the group's files; each file is read by a file thread of its
// own (at most 64 per group), record by record, and every matching packet
// inside the group's monitoring time is notified along the group's media.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvmon/monitorgroup.h"
#include "korvwebmon/filter.h"
#include "korvwebmon/webcommon.h"

namespace korv::webmon {

inline constexpr int kMaxFileThreads = 64;

// The custom message files of the web service monitor.
mon::CustomFileKeys WebCustomKeys();

// A group's notification settings and the notification of one match.
class WebNotifyGroup : public mon::CMonitorGroup {
 public:
  explicit WebNotifyGroup(std::string id = {});
  void ReadNotifySettings(const helpers::CKorvProfile& ini) override;
  void LogPrintf(const char* format, va_list args) override;
  void LogCommandResult(bool success, const std::string& command) override;

  // Reads the media keys of the section.
  void Load(const helpers::CKorvProfile& ini, const std::string& section);
  // A copy of another group's settings.
  void CopyFrom(const WebNotifyGroup& from);
  // The message variables of a match (packet and match may be null).
  void SetVariables(const WebGroupDef& g, const MatchRecord* match, const PacketData* packet);
  // Net, mail, patrol lamp, commands, messenger, each reported.
  void Notify(const WebGroupDef& g, const MatchRecord& match, const PacketData& packet);

  const std::string& Id() const { return id_; }
  void SetId(std::string id) { id_ = std::move(id); }

 private:
  std::string id_;
};

// The group's settings to the settings log, one line per setting (the
// lamp's password masked).
void LogOutPktMonGroupInfo(const char* me, const WebGroupDef& g, const WebNotifyGroup& n);

class WebFilterGroup {
 public:
  WebFilterGroup(const MainInfo& info, std::string section);
  ~WebFilterGroup();
  // The group thread's body; its result code (0 normal end).
  int Run();
  // Reads one group file (the file thread's body).
  void FilterFile(const std::string& path, WebNotifyGroup& notify);

  const WebGroupDef& Def() const { return def_; }
  const WebNotifyGroup& Settings() const { return notify_; }

 private:
  const MainInfo& info_;
  std::string section_;
  std::string me_;  // "TMGrp[<section>]"
  WebGroupDef def_;
  WebNotifyGroup notify_;
  std::string calendar_, schedule_;
  std::vector<std::unique_ptr<Thread>> files_;
  std::vector<std::unique_ptr<WebNotifyGroup>> copies_;
};

// webfilter's preparation and start.
void FilterPrepare(MainInfo& info);
int FilterStart(MainInfo& info, std::vector<std::unique_ptr<WebFilterGroup>>& groups, ThreadSlots& threads);

}  // namespace korv::webmon
