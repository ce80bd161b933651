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
// read, -2 the companies cannot be listed.
int bellfreewdtbl(BellCorpTable& table);
int fwdtbl_analize(BellCorpEntry& entry);

// Converts text (CP932; upper-cased and cleaned in place) into out for the
// company. bufSize: the caller's buffer size (0: none, the output grows as
// needed); *size gets the output length plus 1. continuation: the offset
// in text where the next part begins, std::string::npos when the whole
// text was converted. Results: 0, 1 unconvertible, 3 no room, 5 company
// unknown, 6 invalid kind.
int bellfreewd(std::string& text, std::string& out, size_t bufSize, size_t* size, bool endCode,
               const std::string& corp, const BellCorpTable& table, bool header, size_t* continuation);

}  // namespace korv::linedaemon
