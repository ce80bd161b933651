// What the other readers of a site see of its nets, for comparing two
// installations after a move: the class library's net class and the
// services' group reader.
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "groupinfolib.h"
#include "korvdat.h"
#include "netdat.h"

namespace exim_test {

// Nets 0001 and 0002 of group 001 as the class library loads them.
inline std::map<std::string, std::string> NetsAsLibrarySees(const std::filesystem::path& inst) {
  TKorvRegDat::Reset();
  std::map<std::string, std::string> out;
  for (const char* id : {"0001", "0002"}) {
    TKorvNet net("001");
    net.Load((inst / "lib/group/group.001").string(), id);
    std::string s = net.Comment + "|" + std::to_string(net.ReNotify) + "|" + net.CalenderRef + "|" + net.CmdInit;
    for (int i = 0; i < net.Count(); ++i)
      s += "|" + net.Get(i)->GetKindName() + ":" + net.Get(i)->GetName() + ":" + net.Get(i)->GetSummary();
    out[id] = s;
  }
  return out;
}

// The same nets through the services' reader: properties and every entry.
inline std::vector<std::string> NetsAsServicesSee() {
  std::vector<std::string> out;
  for (const char* id : {"0001", "0002"}) {
    KorGroupProperty p{};
    p.Size = sizeof p;
    out.push_back(std::to_string(KORGetGroupProperty("001", id, &p)) + ":" + std::to_string(p.Count) + ":" +
                  std::to_string(p.ReNotify) + ":" + p.CalenderRef);
    for (int i = 0; i < p.Count; ++i) {
      KorGroupEntry e{};
      int ok = KORGetGroupEntryN("001", id, i, &e);
      out.push_back(std::to_string(ok) + ":" + std::to_string(e.Kind) + ":" + e.Dest);
    }
  }
  return out;
}

}  // namespace exim_test
