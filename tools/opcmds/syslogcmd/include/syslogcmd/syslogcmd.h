// syslogcmd: sends one syslog message (the BSD layout: "<PRI>Mmm dd
// hh:mm:ss HOST TAG" + tag end + message, or a prepared text unchanged) to
// one or more syslog servers over UDP or TCP, logs each send and ends.
//
// Exit codes: 0 raw text sent to every destination, 1 syslog form sent to
// every destination, or facility/severity invalid, or no message source; 2
// the local host name or its address is not available; 3 the message is
// empty; 4 the socket layer could not be started; 5 a -pt value that is no
// port number; 6 the send failed for some destinations but not all, 7 it
// failed for every destination (either form; each failure is in the logs).
//
// Texts inside are UTF-8 (arguments as given). A message file (-mf) is a
// product text file: CP932 unless it is valid UTF-8. A raw file (-rmf) is
// sent as its bytes. Over TCP the line goes without a line end or length
// prefix; the receiver ends the message at the connection's end.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace korv::syslogcmd {

inline constexpr size_t kTextMax = 4095;   // -to, -ms, -rms, -dst, -pc as taken
inline constexpr size_t kNameMax = 520;    // -ls, -mf, -rmf
inline constexpr size_t kLineMax = 1023;   // message and line on the wire
inline constexpr size_t kHostFieldMax = 100;
inline constexpr size_t kTagFieldMax = 32;
inline constexpr size_t kDestHostMax = 1024;  // NI_MAXHOST less its terminator

// kBadPort: a -pt value that is no port number; nothing is sent.
enum ExitCode {
  kRawSent = 0,
  kSyslogSent = 1,
  kNoHost = 2,
  kEmpty = 3,
  kNoNetwork = 4,
  kBadPort = 5,
  kSomeFailed = 6,
  kAllFailed = 7
};

struct Settings {
  std::string to, listFile;
  int port = 514;
  std::string badPort;  // the last -pt value that is no port number 1-65535
  bool tcp = false;
  bool useAddress = false;  // -ip
  std::string ms, mf, rms, rmf;
  std::string dst, pc;
  int facility = -1, severity = -1;
  int tagEnd = 0;
  int deleteMode = -1;
  int lineFeedMode = 0;
  bool logForm = true;  // false after -log
};

// Registry defaults under <root>\Setting\Other\SysLogSetting; missing or
// unreadable values keep what is in s.
void ReadRegistry(Settings& s);
// True when <root>\Setting\Log\SyslogSend has ShowLogViewer non-zero.
bool PublicLogOn();

// Applies the arguments (the program's path first) in order. cmdline, when
// given, gets every argument followed by one blank, cut at 4,095 bytes.
void ParseArgs(const std::vector<std::string>& args, Settings& s, std::string* cmdline = nullptr);

// The leading decimal number with an optional sign (0 without digits),
// saturated to the int range.
long long LeadingNumber(std::string_view text);
// "0".."max" written exactly (no leading zeros, no sign), else -1.
int ExactDecimal(std::string_view text, int max);

struct Destination {
  std::string host;
  int port = 514;
  bool operator==(const Destination&) const = default;
};
// -to tokens, then the list file's lines, else "localhost".
std::vector<Destination> BuildDestinations(const Settings& s);

// Line-feed mode 0 (CR LF, CR, LF each become one blank), 1 (text up to the
// first line end) or 2 (unchanged), cut to kLineMax bytes at a character.
std::string ConvertLineFeeds(std::string_view text, int mode);

// "Mmm dd hh:mm:ss" with English month names and a blank before a single-digit day.
std::string Timestamp(const std::tm& t);
// One syslog-form line, at most kLineMax bytes (the message is cut).
std::string BuildLine(int facility, int severity, const std::tm& t, std::string_view host, std::string_view tag,
                      int tagEnd, std::string_view message);

// Cuts at most max bytes, never inside a character: UTF-8 when the text is
// valid UTF-8, else CP932.
std::string CutText(std::string_view text, size_t max);

// The whole run; the process's exit code.
int Run(const std::vector<std::string>& args);

}  // namespace korv::syslogcmd
