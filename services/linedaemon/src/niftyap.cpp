// Access points of the pager-mail service: the port's list, and the ones
// nearest to the daemon's own area number in order of preference.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <vector>

#include "korv/filemode.h"
#include "korv/path.h"
#include "linedaemon/letter.h"
#include "linedaemon/nifty.h"
#include "linedaemon/state.h"
#include "linedaemon/workers.h"

namespace korv::linedaemon {

namespace {

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Moves matching access points from list onto the end of out, counting
// down wanted; stops at 0.
template <typename Match>
void Take(AccessPointList& list, AccessPointList& out, int& wanted, Match match) {
  for (auto it = list.begin(); it != list.end() && wanted > 0;) {
    if (match(*it)) {
      auto next = std::next(it);
      out.splice(out.end(), list, it);
      --wanted;
      it = next;
    } else {
      ++it;
    }
  }
}

// Exact area matches.
void bel_nifty_teladdr_wk2(AccessPointList& list, AccessPointList& out, int& wanted, const std::string& key) {
  Take(list, out, wanted, [&](const AccessPoint& ap) { return ap.area == key; });
}

// Exact, then prefix matches, from the head.
void bel_nifty_teladdr_wk3(AccessPointList& list, AccessPointList& out, int& wanted, const std::string& t) {
  Take(list, out, wanted, [&](const AccessPoint& ap) { return ap.area == t; });
  Take(list, out, wanted, [&](const AccessPoint& ap) { return StartsWith(ap.area, t); });
}

// Prefix matches, scanning from the tail.
void bel_nifty_teladdr_wk4(AccessPointList& list, AccessPointList& out, int& wanted, const std::string& t) {
  std::vector<AccessPointList::iterator> hits;
  for (auto it = list.end(); it != list.begin() && static_cast<int>(hits.size()) < wanted;) {
    --it;
    if (StartsWith(it->area, t)) hits.push_back(it);
  }
  for (auto it : hits) {
    out.splice(out.end(), list, it);
    --wanted;
  }
}

// Nearest by the key's last digit, alternating upward and downward.
void bel_nifty_teladdr_wk1(AccessPointList& list, AccessPointList& out, int& wanted, const std::string& key) {
  if (key.empty()) return;
  const int d = key.back() - '0';
  if (d < 0 || d > 9) return;
  const std::string stem = key.substr(0, key.size() - 1);
  bel_nifty_teladdr_wk3(list, out, wanted, stem + static_cast<char>('0' + d));
  int up = d + 1, down = d - 1;
  while (!list.empty() && wanted > 0 && (down >= 0 || up <= 9)) {
    if (up <= 9) bel_nifty_teladdr_wk3(list, out, wanted, stem + static_cast<char>('0' + up++));
    if (down >= 0 && wanted > 0) bel_nifty_teladdr_wk4(list, out, wanted, stem + static_cast<char>('0' + down));
    --down;
  }
}

}  // namespace

bool ParseAccessPoint(const std::string& line, AccessPoint& ap) {
  std::istringstream in(line);
  std::string area, number, second, value;
  if (!(in >> area >> number >> second >> value)) return false;
  if (area.empty() || area[0] < '0' || area[0] > '9' || area.size() >= 8) return false;
  if (number.size() >= 16 || second.size() >= 16) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(value.c_str(), &end, 10);
  if (end == value.c_str() || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  for (char& c : number)
    if (c == 'P') c = ',';
  ap.area = area;
  ap.number = number;
  ap.second = second;
  ap.value = static_cast<int>(v);
  return true;
}

AccessPointList SelectAccessPoints(AccessPointList& list, int wanted, const std::string& ownArea) {
  AccessPointList out;
  std::string key = ownArea.empty() ? "0" : ownArea;
  bel_nifty_teladdr_wk2(list, out, wanted, key);
  while (!list.empty() && wanted > 0 && !key.empty()) {
    bel_nifty_teladdr_wk1(list, out, wanted, key);
    key.pop_back();
  }
  return out;
}

int bel_nifty_teladdr(int wanted, const std::string& ownArea, AccessPointList* result) {
  static const char* fn = "bel_nifty_teladdr";
  const std::string path = bel_letter_custom_files("").port;
  if (path.empty()) {
    Log("%s:access point list not set.", fn);
    return -1;
  }
  FILE* f = OpenNoFollow(path);
  if (!f) {
    Log("%s:fopen(%s) error. errno=%d", fn, path.c_str(), errno);
    return -1;
  }
  AccessPointList list;
  char buf[1024];
  try {
    while (std::fgets(buf, sizeof buf, f)) {
      AccessPoint ap;
      if (ParseAccessPoint(buf, ap)) list.push_back(ap);
    }
  } catch (const std::bad_alloc&) {
    std::fclose(f);
    return -2;
  }
  std::fclose(f);
  AccessPointList chosen = SelectAccessPoints(list, wanted, ownArea);
  if (chosen.empty()) return -1;
  if (result) {
    *result = std::move(chosen);
    return 0;
  }
  std::string text;
  for (const auto& ap : chosen)
    text += Fmt("%s %s %s %d\n", ap.area.c_str(), ap.number.c_str(), ap.second.c_str(), ap.value);
  const std::string out = korv::path::Join(TempFolder(), Fmt("nifadr%d.txt", Dm().dm_no));
  FILE* o = korv::files::OpenStream(out.c_str(), korv::files::Kind::File, "w");
  if (!o) {
    Log("%s:fopen(%s) error. errno=%d", fn, out.c_str(), errno);
    return -1;
  }
  const bool ok = std::fwrite(text.data(), 1, text.size(), o) == text.size();
  if (std::fclose(o) != 0 || !ok) return -1;
  return 0;
}

}  // namespace korv::linedaemon
