// The ISA patrol-lamp command: its command line, the validation that turns
// options and stored settings into one device job, and the device commands
// of that job.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace isalamp {

// LampKeeperISA settings (the password deciphered).
struct Settings {
  std::string address, user, password;
  uint32_t mode = 0, relay = 0;
  uint32_t timeout = 0, retryCount = 0, retryInterval = 0;
  std::string rshCommand;
};

struct OptionRecord {
  std::string action, relay, pattern;
  bool hasPattern = false;
  bool stored = false;  // -y 0
  std::string address, user, password, autoOff, expect, commandFile, callId;
  bool passwordFromStdin = false;  // -p -
  std::string tooLong;            // the first option whose value was too long
};

enum class Verb { Setup, Init, Options };
// Every argument from argv[0] on is compared with the option names.
Verb ParseCommandLine(const std::vector<std::string>& argv, OptionRecord& o);

enum class Mode { Invalid, OnList, OnAll, OffList, OffAll, BlinkList, BlinkAll, Pattern, KeepAlive };

struct Job {
  Mode mode = Mode::Invalid;
  std::string pattern = "00000000";  // outputs 1-8: '0', '1' on, '2' blink
  std::string address, user, password;
  int autoOff = 0;
  std::string result;  // argument error text, "TimeOut" or the device's answer
  bool argumentError = false;
  int expectLit = 0;
  std::string commandFile;
  std::string callId = "-";
};

// False with job.result set when the options are wrong.
bool Validate(const OptionRecord& o, const Settings& s, Job& job);

// The device verbs of the job in order (without login and password), at
// most ten: "RLY2 TurnOff", "RLY2 TurnOn -t 30", "ACOP 11111111", ...
std::vector<std::string> DeviceCommands(const Job& job);

// The name of the mode in the relay-driver line.
const char* ModeName(const Job& job);

// True for a host or user token that may go to the remote shell: not
// empty, no leading '-', no blank or control character.
bool SafeToken(const std::string& text);

}  // namespace isalamp
