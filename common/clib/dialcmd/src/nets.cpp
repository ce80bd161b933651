/*
 * Spreads one request over several nets, given as a "+"-list or as a pattern with wildcards.
 * RequestNetList puts each item of the list into the options in turn and sends it through
 * RequestNet, or through RequestWildcardNets, which matches the pattern against the nets of a
 * group file. Failures gather in result, where 3 and 23 let the remaining nets go ahead and other
 * codes stop the run.
 */
#include <algorithm>
#include <cctype>
#include <memory>

#include "korv/path.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "request_command.h"

namespace dialcmd {

// Reads at most three characters, so "0025" becomes "002", and an empty value keeps the default
// "001". On false, group also holds "001", so the return value has to be checked.
bool RequestCommand::GetCurrentNetGroupId(std::string& group) {
  group = "001";
  const std::string key = std::string(kProductRootKey) + "\\Config";
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open("HKEY_LOCAL_MACHINE\\" + key, k) != korv::reg::Status::Ok) {
    SysLog("%s: Registry Open Error -- Key[%s],Code[%d]", "GetCurrentNetGroupId", key.c_str(), 2);
    return false;
  }
  std::string value;
  auto st = k->GetString("CurrentGroupID", value);
  if (st != korv::reg::Status::Ok) {
    SysLog("%s: Registry Query Error -- Key[%s],Code[%d]", "GetCurrentNetGroupId", "CurrentGroupID",
           st == korv::reg::Status::NotFound ? 2 : 13);
    return false;
  }
  value = value.substr(0, 3);
  if (!value.empty()) group = value;
  return true;
}

bool RequestCommand::GetNetIdArray(const std::string& group, std::vector<std::string>& nets) {
  nets.clear();
  int rc = 0;
  std::string inst = InstallPath(&rc);
  if (inst.empty()) {
    SysLog("%s:KORGetInstallPath() Error.(%d)", "GetNetIdArray", rc);
    return false;
  }
  std::string file = korv::path::Join(korv::path::Join(korv::path::Join(inst, "lib"), "group"),
                                      "group." + group);
  for (const std::string& s : korv::profile::SectionNames(file)) {
    // Only section names of exactly four digits are nets: "0012" is taken, "12" is not.
    if (s.size() == 4 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); }))
      nets.push_back(s);
  }
  std::sort(nets.begin(), nets.end());
  return true;
}

bool RequestCommand::RequestNetList(RequestOptions& o) {
  result = 0;
  const std::string whole = o.Val(O_ni);
  // The whole list is checked before anything is sent, so a malformed item gives result 6 with no
  // net requested.
  for (const std::string& item : SplitPlus(whole)) {
    std::string g, n;
    bool hg;
    if (!SplitNetItem(item, g, n, hg)) {
      result = 6;
      return false;
    }
  }
  for (const std::string& item : SplitPlus(whole)) {
    std::string g, n;
    bool hg = false;
    SplitNetItem(item, g, n, hg);
    o.groupGiven = hg ? 1 : 0;
    o.groupId = g;
    o.value[O_ni] = n;
    // A net the service lacks, like a service that did not take one,
    // leaves the others of the list to go.
    if (n.find('*') != std::string::npos) {
      // Passing false keeps the message files, which later items of the list still need.
      if (!RequestWildcardNets(o, false) && result != 3 && result != 23) break;
    } else if (RequestNet(n, o) == 0) {
      MapRequestError(KorvGetLastError());
      if (result != 3 && result != 23) break;
    }
  }
  // The loop overwrote O_ni and the group fields, so the caller gets its list back, with the group
  // cleared.
  o.value[O_ni] = whole;
  o.groupGiven = 0;
  o.groupId.clear();
  // Any failure leaves result set, and the message files are then not deleted.
  if (result == 0) {
    DeleteMessageFiles(o);
    return true;
  }
  return false;
}

// With cleanUp the message files are deleted even when a net failed or no group was found. A
// pattern that matches no net sends nothing and returns true.
bool RequestCommand::RequestWildcardNets(RequestOptions& o, bool cleanUp) {
  std::string group;
  bool ok = true;
  if (o.groupGiven) {
    group = o.groupId;
  } else if (!GetCurrentNetGroupId(group)) {
    result = 4;
    ok = false;
  }
  std::vector<std::string> nets;
  if (ok && !GetNetIdArray(group, nets)) {
    result = 4;
    ok = false;
  }
  if (ok) {
    const std::string pattern = o.Val(O_ni);
    for (const std::string& net : nets) {
      if (!MatchNetPattern(net, pattern)) continue;
      if (RequestNet(net, o) == 0) {
        ok = false;
        MapRequestError(KorvGetLastError());
        if (result != 3 && result != 23) break;
      }
    }
  }
  if (cleanUp) DeleteMessageFiles(o);
  return ok;
}

}  // namespace dialcmd
