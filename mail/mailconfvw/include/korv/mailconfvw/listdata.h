// One row of the mail confirmation list, built from one record of the
// records file, with its status words and column texts.
#pragma once
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "mailconflib.h"

namespace korv::mailconfvw {

class TKorvVwListData {
 public:
  TKorvVwListData(uint32_t backColor, uint32_t charColor);
  ~TKorvVwListData() = default;

  // installFolder locates subject files (MCONF/SUBJECT).
  void SetRecord(const MailStatusRec& rec, const std::string& installFolder);

  uint32_t MailId = 0;
  uint32_t ReceptionNo = 0;
  int16_t SendStatus = 0;
  int16_t OpenStatus = 0;
  int16_t OpenMeans = 2;
  int16_t SubjectInFile = 0;
  int32_t SendTime;
  int32_t OpenTime;
  std::string UserName, GroupId, NetId, NotifyId, ReplyAddress, MailAddress, ConfirmFrom, Subject;
  std::string GroupTitle, NetComment, UserComment;
  bool FilterHit = false;
  uint32_t BackColor;
  uint32_t CharColor;
  bool HasMemo = false;
  std::vector<std::string> MemoLines;
};

std::string OpenStatusText(int code);
std::string OpenMeansText(int code);
std::string SendStatusText(int code);

// Local time "%04d/%02d/%02d %02d:%02d:%02d".
std::string FormatTime(int32_t t);

class TKorvVwNetUser;
// The text of the column titled title (CP932 titles as in the column
// settings); descriptions are looked up through netUser when given and not
// looked up yet. "備考" gives the memo lines joined by blanks.
std::string ColumnText(TKorvVwListData& row, const std::string& titleCp932, TKorvVwNetUser* netUser = nullptr);

// The text conditions of the record filter: way 0 equal, 1 contains, 2 does
// not contain, 3 starts with, 4 does not start with, 5 ends with, 6 does not
// end with, 7 value >= pattern, 8 value <= pattern (decimal integers; a text
// that is no integer never matches).
bool CompareFilterText(int way, bool caseSensitive, bool widthSensitive, const std::string& pattern,
                       const std::string& value);

// The memo file of a record: <install>/MCONF/MEMO/MVM_<id>.txt.
std::string MemoFile(const std::string& installFolder, uint32_t mailId);

// Reads the whole records file into rows (free slots skipped), after
// bringing it to the current layout with MailConfConvertV1toV2. False when
// the conversion fails or the file cannot be read (a missing file gives no
// rows and true).
bool ReadAllRows(const std::string& recordsFile, const std::string& installFolder,
                 std::vector<std::unique_ptr<TKorvVwListData>>& rows, uint32_t backColor = 0xFFFFFF,
                 uint32_t charColor = 0);

}  // namespace korv::mailconfvw
