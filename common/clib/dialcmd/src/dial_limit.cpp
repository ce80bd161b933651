/*
 * Works out which nets a request would reach and asks Korv_Dlim_Check whether the rule file lets
 * it go out. The nets come from the request's own net option or from the net lines of a
 * comma-separated file, and end up as one "group/net,group/net" list. PrepareDialLimit gathers
 * this in dialLimit_, and CheckDialLimit uses it, preparing first when ready is not set. Failures
 * travel as numeric result codes, with 0 for success.
 */
#include <cstdio>

#include "dialrulelib.h"
#include "korv/path.h"
#include "request_command.h"

namespace dialcmd {

// Appends to list and does not clear it, so repeated calls collect the nets of several lines. With
// 001 as the current group, a bare 12 adds "001/12" and an item for net 7 of group 002 adds
// "002/7". Items before a bad one have been added by the time 6 is returned.
int RequestCommand::ExpandNetList(const std::string& netText, std::string& list) {
  std::string current;
  if (!GetCurrentNetGroupId(current)) return 4;
  for (const std::string& item : SplitPlus(netText)) {
    if (item.size() > 8) return 6;
    std::string group, net;
    bool hasGroup = false;
    if (!SplitNetItem(item, group, net, hasGroup)) return 6;
    if (!hasGroup) group = current;
    auto add = [&](const std::string& n) {
      if (!list.empty()) list += ',';
      list += group + "/" + n;
    };
    if (net.find('*') == std::string::npos) {
      add(net);
    } else {
      std::vector<std::string> nets;
      // A pattern is matched against the nets of its own group only; one that matches none adds
      // nothing and is no error.
      if (!GetNetIdArray(group, nets)) return 4;
      for (const std::string& n : nets)
        if (MatchNetPattern(n, net)) add(n);
    }
  }
  return 0;
}

namespace {
// One field of a comma-separated line; quoted fields with doubled quotes.
// 0 a field, 1003 no more, 1004 malformed.
int NextField(const std::string& line, size_t& pos, std::string& field) {
  field.clear();
  // pos stands one past the last separator, so pos equal to the line size is still a field. "a,"
  // gives "a", then an empty field, then 1003, while "a" gives 1003 on the second call.
  if (pos > line.size()) return 1003;
  if (pos < line.size() && line[pos] == '"') {
    ++pos;
    for (;;) {
      if (pos >= line.size()) return 1004;
      if (line[pos] == '"') {
        // A doubled quote is one quote of the text: "a""b" in quotes reads as a"b.
        if (pos + 1 < line.size() && line[pos + 1] == '"') { field += '"'; pos += 2; continue; }
        ++pos;
        break;
      }
      field += line[pos++];
    }
    if (pos < line.size() && line[pos] != ',') return 1004;
    ++pos;
    return 0;
  }
  size_t end = line.find(',', pos);
  if (end == std::string::npos) end = line.size();
  field = line.substr(pos, end - pos);
  pos = end + 1;
  return 0;
}
}  // namespace

int RequestCommand::CollectNotifyInfoNets(const std::string& file, const RequestOptions& o,
                                          std::string& list) {
  FILE* f = std::fopen(file.c_str(), "r");
  if (!f) return 4;
  std::vector<std::string> keys;
  bool withKeys = o.Has(O_nik);
  if (withKeys) keys = SplitKeys(o.Val(O_nik));
  static const char* const kOtherMedia[] = {"tel", "tel1", "tel2", "tel3", "tel4", "IPphone",
                                            "IPphone1", "IPphone2", "IPphone3", "IPphone4", "sms",
                                            "mail", "mail1", "mail2", "mail3", "agent", "fax",
                                            "lamp", "lampD", "agentD"};
  int rc = 0;
  std::string line;
  int c;
  bool eof = false;
  int lineNo = 0;
  while (!eof) {
    ++lineNo;
    line.clear();
    while ((c = std::fgetc(f)) != EOF && c != '\n') line += static_cast<char>(c);
    // The last line may lack its line break: it is still handled, and the loop ends afterwards.
    if (c == EOF) {
      eof = true;
      if (std::ferror(f)) { rc = 80; break; }
      if (line.empty()) break;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.size() > 1023 || line[0] == ';') continue;
    size_t pos = 0;
    std::string first, second, netText;
    // A quote left open makes the line unreadable: the request is refused
    // rather than checked with a net missing.
    auto malformed = [&](int r) {
      if (r != 1004) return false;
      SysLog("nif file %s line %d: unterminated quote.", file.c_str(), lineNo);
      rc = 80;
      return true;
    };
    int r0 = NextField(line, pos, first);
    if (malformed(r0)) break;
    if (r0 != 0) continue;
    bool useSecond;
    // With keys the line must read key,net,nets. Without them both net,nets and key,net,nets
    // count, so a first field naming another medium has to be ruled out before it is taken for a
    // key.
    if (withKeys) {
      if (!MatchNotifyInfoKey(first, keys)) continue;
      useSecond = true;
    } else if (first == "net") {
      useSecond = false;
    } else {
      bool other = false;
      for (const char* m : kOtherMedia) other = other || first == m;
      if (other) continue;
      useSecond = true;
    }
    if (useSecond) {
      const int r2 = NextField(line, pos, second);
      if (malformed(r2)) break;
      if (r2 != 0 || second != "net") continue;
    }
    const int r3 = NextField(line, pos, netText);
    if (malformed(r3)) break;
    if (r3 != 0) continue;
    int r = ExpandNetList(netText, list);
    // A bad net costs only the rest of its line; other errors end the reading.
    if (r == 6) continue;
    if (r != 0) { rc = r; break; }
  }
  std::fclose(f);
  return rc;
}

int RequestCommand::PrepareDialLimit(const RequestOptions& o) {
  // Cleared first, so that after a failure CheckDialLimit prepares again rather than using
  // half-filled data.
  dialLimit_.ready = false;
  if (o.Has(O_nolimitation)) return 0;
  int rc = 0;
  std::string inst = InstallPath(&rc);
  if (inst.empty()) {
    SysLog("Failed to get the install pathname.(rc:%d)", rc);
    return 4;
  }
  dialLimit_.ruleFile = korv::path::Join(korv::path::Join(inst, "lib"), KORV_DLIM_FILE_NAME);
  dialLimit_.nets.clear();
  dialLimit_.haveNets = false;
  if (o.HasNet()) {
    std::string netText = o.Val(O_ni);
    // The separately given group goes to a single net only: group 002 and net 5 become "002/5". In
    // a joined list, items without a group take the current one.
    if (netText.find('+') == std::string::npos && o.groupGiven) netText = o.groupId + "/" + netText;
    if (int r = ExpandNetList(netText, dialLimit_.nets); r != 0) return r;
    dialLimit_.haveNets = true;
  } else if (o.Has(O_nif)) {
    std::string file = ExpandInstPath(o.Val(O_nif), inst);
    if (int r = CollectNotifyInfoNets(file, o, dialLimit_.nets); r != 0) return r;
    dialLimit_.haveNets = true;
  }
  dialLimit_.priority = o.Has(O_ap) ? ReadNumber(o.Val(O_ap)) : 3;
  dialLimit_.ready = true;
  return 0;
}

int RequestCommand::CheckDialLimit(const RequestOptions& o) {
  if (o.Has(O_nolimitation)) return 0;
  if (!dialLimit_.ready)
    if (int r = PrepareDialLimit(o); r != 0) return r;
  char* res = nullptr;
  // No net option passes null, but a list that came out empty passes an empty string.
  int r = Korv_Dlim_Check(dialLimit_.ruleFile.c_str(), dialLimit_.haveNets ? dialLimit_.nets.c_str() : nullptr,
                          o.Has(O_id) ? o.Val(O_id).c_str() : nullptr, dialLimit_.priority, nullptr, &res);
  // The object owns the result text and frees the former one before keeping a new one.
  if (res) {
    if (limitResult_) Korv_Dlim_Free_CheckResult(limitResult_);
    limitResult_ = res;
  }
  switch (r) {
    case 0: return 0;
    case 1: return 18;
    case 1001: return 80;
    case 1009: return 70;
    case 1011: return 17;
    default: return 4;
  }
}

}  // namespace dialcmd
