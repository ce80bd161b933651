// What passes between the contact-input monitor and an input unit, without
// any I/O: the 6-byte frame header, the text protocol's poll replies and
// spontaneous report lines, the binary protocol's messages, and the comma
// texts of the unit files and the state file.
//
// A report record is a letter ("Z" a report the unit sent by itself, "I" a
// reply to a read request) followed by 1 or 4 hexadecimal digits; input n
// (1 to 16) is ON when bit n-1 of that value is set.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korv::contact {

// Results of the link layer (a count > 0 is bytes moved).
enum LinkResult : int {
  kLinkClosed = 0,        // the peer closed the connection (or reset it)
  kLinkError = -1,        // other error; the link keeps the system error
  kLinkWaitFailed = -2,   // a wait failed (serial)
  kLinkStopped = -3,      // the service is stopping
  kLinkSendFailed = -11,  // send failure
  kLinkTimeout = -12,     // nothing within the time-out
  kLinkBadHeader = -13,   // a control frame that is neither empty nor closing
  kLinkRecvTooLong = -21, // announced frame longer than kMaxFrameData
  kLinkSendTooLong = -22, // data to send longer than kMaxFrameData
  kLinkCloseFrame = -5,   // closing frame received
};

inline constexpr size_t kFrameHeader = 6;
inline constexpr size_t kMaxFrameData = 1494;

// The frame of data (header + data); nullopt when data is too long.
std::optional<std::string> MakeFrame(std::string_view data);

// What a received header says.
struct FrameHeader {
  enum Kind { kData, kEmpty, kClose, kBad, kTooLong } kind = kBad;
  size_t length = 0;  // kData: bytes that follow
};
FrameHeader ParseFrameHeader(std::span<const uint8_t, kFrameHeader> header);

// The value of a report record ("Z0F", "I00A5"): nullopt unless it is a
// letter followed by 1 or 4 hexadecimal digits.
std::optional<uint16_t> RecordValue(std::string_view record);

// One report taken out of the received bytes.
struct Report {
  int channel = 0;     // 0 without a channel digit, else digit + 1
  std::string record;  // "Z..." or "I..."
};

// The report lines a unit sends on a report connection: an optional
// decimal digit (the channel is digit + 1), "Z", 1 or 4 hexadecimal digits,
// CR LF. Characters are taken across reads; an invalid character or line
// drops the rest of that read.
class ReportScanner {
 public:
  struct Result {
    std::vector<Report> reports;
    // The texts of "Invalid Responce [...]" lines, one per dropped read rest.
    std::vector<std::string> invalid;
  };
  Result Feed(std::string_view data);
  void Reset();

 private:
  std::string collected_;
  int digit_ = -1;
};

// The replies to a read request ("R") of the polled text protocol: CR and
// LF between records are skipped, a record starts at "I" or "Z" and takes
// exactly recordLength characters, also across reads.
class PollReplyScanner {
 public:
  explicit PollReplyScanner(size_t recordLength) : length_(recordLength) {}
  struct Result {
    std::vector<std::string> records;  // complete records in order
    bool answered = false;             // an "I" record came
    std::vector<std::string> invalid;  // rests of reads that were dropped
  };
  Result Feed(std::string_view data);

 private:
  size_t length_;
  std::string partial_;
};

// The record length after a status reply: 2 after "G4" or "G3", else 5.
size_t RecordLengthForStatus(std::string_view statusReply);

// Binary protocol ("SYSMEX-RA" input units): status byte, length byte N,
// N data bytes.
inline constexpr uint8_t kBinLast = 0x60;
inline constexpr uint8_t kBinMore = 0x90;
inline constexpr uint8_t kBinSwitchRequest[3] = {0x30, 0x01, 0x00};
// Results of one binary exchange beside 0 (a usable reply).
enum BinResult : int {
  kBinOk = 0,
  kBinShortSend = 1000,  // also: a short read that is neither time-out nor close
  kBinTimeout = 1001,
  kBinClosed = 1002,
  kBinTooLong = 1003,    // length byte above 1
  kBinBadReply = 1004,   // length byte 0, or a status other than 0x60/0x90
};
// The check of a received head (status, length).
BinResult CheckBinaryHead(uint8_t status, uint8_t length);
// The report record of a reply's data byte: "I00" + two hex digits.
std::string BinaryRecord(uint8_t data);

// Comma texts: items joined by commas; an item holding a comma, a blank or
// a double quote goes inside double quotes with its quotes doubled.
std::string JoinCommaText(const std::vector<std::string>& items);
// The reverse: leading blanks skipped, an unquoted item ends at a blank or
// a comma, a quoted item may hold commas and doubled quotes.
std::vector<std::string> SplitCommaText(std::string_view text);

}  // namespace korv::contact
