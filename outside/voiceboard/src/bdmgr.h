// The board manager's configuration and the state it publishes, shared by
// BDMGRSvc (which writes the state) and the voice board libraries (which
// read it).
//
// Configuration <system root>/system/bdmgr.conf, one device a line:
//   box=<box ID 1-16>,<host>,<port>
//   card=<host>,<port>
// ('#' starts a comment). State <system root>/system/bdmgr.state, replaced
// in one step (temporary file, fsync, rename) after every pass:
//   box <id> <card type> <state> <online> <ip> <host> <port> <lines>
//   card <index> <host> <port> <channels> <online>
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korv::voiceboard {

struct DeviceAddress {
  bool box = true;
  int id = 0;  // box ID, or the card's index from 0
  std::string host;
  uint16_t port = 0;
};

struct BoxState {
  int id = 0;
  int cardType = 0;
  int state = 1;   // 4 ready
  int online = 0;
  std::string ip = "0.0.0.0";
  std::string host;
  uint16_t port = 0;
  int lines = 0;
};

struct CardState {
  int index = 0;
  std::string host;
  uint16_t port = 0;
  int channels = 0;
  int online = 0;
};

struct BoardState {
  std::vector<BoxState> boxes;  // ascending box ID
  std::vector<CardState> cards;
};

std::filesystem::path ConfigPath();
std::filesystem::path StatePath();

// Devices of the configuration; bad lines are skipped (reported in *bad).
std::vector<DeviceAddress> ReadConfig(const std::filesystem::path& file, std::vector<std::string>* bad = nullptr);
std::optional<BoardState> ReadState(const std::filesystem::path& file);
// False when it could not be stored.
bool WriteState(const std::filesystem::path& file, const BoardState& state);

// Where channel n (from 1) lies: a box or card, and the channel on it.
struct ChannelPlace {
  bool box = true;
  int index = 0;     // into boxes or cards
  int channel = 0;   // on that device, from 1
  int first = 0;     // global number of the device's first channel
};
std::optional<ChannelPlace> FindChannel(const BoardState& s, int channel);

// A TCP connection to a device: connect with a time-out; one request line,
// one answer line (for queries). Empty on failure.
int ConnectDevice(const std::string& host, uint16_t port, int timeoutMs);
std::string Request(const std::string& host, uint16_t port, const std::string& line, int timeoutMs);

}  // namespace korv::voiceboard
