// The stand-ins' configuration: <KORVANE_SYSROOT>/voiceboard-sim.ini, lines
//   cards=<board count>
//   channels=<channel count of board 0>[,<board 1>...]
//   box=<id>,<card type>,<IPv4 address>,<online 0|1>
#pragma once
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace voiceboard_sim {

struct Box {
  int id = 0;
  int type = 0;
  std::string ip;
  int online = 0;
};

struct Config {
  int cards = 0;
  std::vector<int> channels;
  std::vector<Box> boxes;
};

// Reads the file afresh on each call, so an edit shows at the next one. An unset variable or a
// file that does not open gives zero boards and empty lists.
inline Config Read() {
  Config c;
  const char* root = std::getenv("KORVANE_SYSROOT");
  if (!root) return c;
  std::ifstream in(std::string(root) + "/voiceboard-sim.ini");
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    std::stringstream v(line.substr(eq + 1));
    std::string part;
    std::vector<std::string> parts;
    while (std::getline(v, part, ',')) parts.push_back(part);
    if (key == "cards" && !parts.empty()) c.cards = std::atoi(parts[0].c_str());
    // The position is the board number, so an empty field still takes its place: "30,,60" gives
    // 30, 0, 60.
    if (key == "channels")
      for (const auto& p : parts) c.channels.push_back(std::atoi(p.c_str()));
    // A box needs exactly four fields; with three or five the line is dropped whole, so no
    // half-filled box appears.
    if (key == "box" && parts.size() == 4)
      c.boxes.push_back({std::atoi(parts[0].c_str()), std::atoi(parts[1].c_str()), parts[2],
                         std::atoi(parts[3].c_str())});
  }
  return c;
}

}  // namespace voiceboard_sim
