// Pager code conversion: the pager company table and the conversion of a
// text (CP932 bytes) into the digit string of one company.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korv::linedaemon {

struct BellCorpEntry {
  std::string BellCorp;
  int32_t PokebellType = 0;
  int32_t MediaType = 1;
  int32_t WaitTime = 30;
  int32_t WaitNo = 30;
  int32_t WaitPass = 5;
  std::string Suffix;
  std::string MailMessage;
  std::string FreeWordCodeFile;
  std::string CenterNumber;
  std::string CenterAddr;
  char matrix[10][10] = {};             // 0: an empty cell
  std::vector<std::pair<char, std::string>> codes;  // up to 30 function codes
  std::string WS, WE;
  int32_t MaxMessageLength = 0;
  std::string PrefixDialNo;
  int32_t PrefixDialWaitTime = 5;
  int16_t MaxMsgLenType = 0;
};

using BellCorpTable = std::vector<BellCorpEntry>;

// The daemon's table.
BellCorpTable& BellCorps();

// Builds the table from the settings file: 0, -1 a code file could not be
// read (failed: its path), -2 the companies cannot be listed.
int bellfreewdtbl(BellCorpTable& table, std::string* failed = nullptr);
int fwdtbl_analize(BellCorpEntry& entry);

// Converts text (CP932; upper-cased and cleaned in place) into out for the
// company. bufSize: the caller's buffer size (0: none, the output grows as
// needed); *size gets the output length plus 1. continuation: the offset
// in text where the next part begins, std::string::npos when the whole
// text was converted. Results: 0, 1 unconvertible, 3 no room, 5 company
// unknown, 6 invalid kind.
int bellfreewd(std::string& text, std::string& out, size_t bufSize, size_t* size, bool endCode,
               const std::string& corp, const BellCorpTable& table, bool header, size_t* continuation);

// ---- pager call-out --------------------------------------------------------------

// Carries out the pager request in dm_mrb: 0 after the success answer (or
// after an internet message was handed on), -1 after an error answer.
int mdmn_bell();
// Sends one digit string to the connected pager (modem or TP1000 device);
// 0, or -1 after the pager error answer.
int mdmn_bell_sendmsg(bool modem, const std::string& digits);
// A pager message by mail to the company's internet service (media 3 and
// 4): answers the request on the pipe itself. 0, or -1 after an error answer.
int mdmn_bell_inet(const BellCorpEntry& entry, const std::string& pager, int kind, const std::string& message,
                   const std::string& header);
// The mail file of an internet pager message in service/Temp; empty with
// result 219 or 220 when it cannot be made.
std::string BellInetMail(const BellCorpEntry& entry, const std::string& pager, int kind, const std::string& message,
                         const std::string& header, int& result);
// The pager error answer; kind 2: code is the answer of the pager wait.
// 0, or -1 when the answer was not read (dm_fatal set).
int mdmn_bell_errp(int code, int kind);

// ---- pager message files and keyed read-back -----------------------------------------

// Message file list ("+"-joined) to a pager code file of the company:
// 1 and converted=false for a ready ".bel" file (path = the list), 1 and
// converted=true with the path of a new code file, 0 when the list cannot
// be used.
int FwordToBellFile(const std::string& list, std::string& path, bool& converted, BellCorpEntry& entry,
                    bool header);
// Writes every listed file, expanded, into out: 1, or 0 with dm_mderr set.
int FWordToSendText(const std::string& list, const std::string& out);
// Sends the next message of a code file in parts from offset; cont tells
// whether a further message remains (offset then points behind its "."
// line). 0, or -1 after the pager error answer.
int mdmn_bell_file(int ch, const BellCorpEntry& entry, const std::string& header, const std::string& path,
                   bool& cont, long& offset, bool converted);
// Decodes pager-style keys into text (at most 100 characters) and writes
// the spoken read-back: 0 clean, -1 some input invalid or cut, -2 nothing.
int bellcomch(const std::string& keyed, std::string& out);
// The read-back voice file of this daemon.
std::string BellReadBackFile();
// Appends a voice file to the open descriptor.
void bellcomvadd(int fd, const std::string& voiceFile);

}  // namespace korv::linedaemon
