/*
 * Holds or releases monitored hosts by writing or deleting their keys in one profile file under
 * the installation folder. A control record, or a direct caller, passes through a common check of
 * folder and host text before the request splits into hold and release. A host text ending in a
 * star is expanded into matching names, which go back through the single-host functions, so each
 * match gets its own log message. The operator named in those messages is read from the control
 * record in the shared state, so it has to be set beforehand.
 */
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "korv/codec.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/text.h"
#include "korvnotify/cancel.h"
#include "korvnotify/netmondef.h"
#include "korvrecords/textfield.h"
#include "logcore.h"

namespace korv::notify {
namespace {

constexpr const char* kSection = "NetMonHold";

std::string Operator(const DmState& st) {
  const KorvCrb& c = st.dm_crb;
  return records::ArrayText(c.crb_operator);
}

bool EndsWithStar(std::string_view s) { return !s.empty() && s.back() == '*'; }

std::string DefinitionFile(const DmState& st, const char* name) {
  return path::Join(path::Join(st.dm_instpath, "service/lib/NetMon"), name);
}

// Holds every host of the list whose name begins with the prefix.
void dmain_netmon_genhold_sub(DmState& st, std::string_view prefix, const NetMonGroupList& list) {
  for (const auto& group : list)
    for (const NetMonHost& host : group->hosts)
      if (text::StartsNoCase(host.name, prefix)) dmain_netmon_hold(st, host.name);
}

}  // namespace

std::string NetmonHoldFile(const DmState& st) { return path::Join(st.dm_instpath, "service/netmon_hd.dat"); }

// For example, "web*" becomes the prefix "web", and a defined host "Web01" then comes back here
// and is stored as Web01=1.
void dmain_netmon_hold(DmState& st, std::string_view host) {
  if (EndsWithStar(host)) {
    dmain_netmon_genhold(st, host.substr(0, host.size() - 1));
    return;
  }
  // The result is not checked: the operator's request is logged either way.
  profile::WriteString(NetmonHoldFile(st), kSection, host, "1");
  // The view need not end in a zero byte, so a string copy is made for the message arguments.
  dmain_msg(st, 329, Operator(st).c_str(), std::string(host).c_str());
}

void dmain_netmon_genhold(DmState& st, std::string_view prefix) {
  for (const char* name : {"netmon_o.dat", "netmon_p.dat"}) {
    std::unique_ptr<NetMonGroupList> list = LoadNetMonDefinitions(DefinitionFile(st, name), st.dm_log);
    if (!list) continue;  // a file that cannot be loaded is skipped
    dmain_netmon_genhold_sub(st, prefix, *list);
  }
}

void dmain_netmon_release(DmState& st, std::string_view host) {
  if (EndsWithStar(host)) {
    dmain_netmon_genrelease(st, host.substr(0, host.size() - 1));
    return;
  }
  profile::DeleteKey(NetmonHoldFile(st), kSection, host);
  dmain_msg(st, 330, Operator(st).c_str(), std::string(host).c_str());
}

// Matches against the keys already in the hold file, not the definitions, so a held host that has
// since left the definitions can still be released.
void dmain_netmon_genrelease(DmState& st, std::string_view prefix) {
  const std::string file = NetmonHoldFile(st);
  for (const std::string& key : profile::KeyNames(file, kSection))
    if (text::StartsNoCase(key, prefix)) dmain_netmon_release(st, key);
}

void dmain_nethold(DmState& st, int hold, const char* key, const char* operatorName) {
  static const char* const kMe = "dmain_netmon_nethd";
  // This compares addresses, not text: when the caller passes the record's own operator field,
  // clearing it first would erase the name before the copy. Otherwise the name is cut to the field
  // size less one, keeping a final zero, and it stays replaced even if the request is refused
  // below.
  if (operatorName && operatorName != st.dm_crb.crb_operator) {
    std::memset(st.dm_crb.crb_operator, 0, sizeof st.dm_crb.crb_operator);
    std::memcpy(st.dm_crb.crb_operator, operatorName,
                strnlen(operatorName, sizeof st.dm_crb.crb_operator - 1));
  }
  if (st.dm_instpath[0] == '\0') {
    LogPrintf(st.dm_log, "%s:installation folder unknown.", kMe);
    return;
  }
  std::string host;
  // A host text that is no text of the records' forms, or that could reach
  // past its key line, is refused rather than written.
  if (!key || !*key || !records::ArrayName(key, KORV_CRB_KEY_SIZE, host) ||
      host.find_first_of("\r\n=[]") != std::string::npos) {
    LogPrintf(st.dm_log, "%s:invalid host text. kind=%d", kMe, hold);
    return;
  }
  if (hold)
    dmain_netmon_hold(st, host);
  else
    dmain_netmon_release(st, host);
}

void dmain_netmon_nethd(DmState& st) {
  dmain_nethold(st, st.dm_crb.crb_kind != 0, st.dm_crb.crb_key.text, st.dm_crb.crb_operator);
}

}  // namespace korv::notify
