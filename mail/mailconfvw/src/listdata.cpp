/*
 * Turns stored mail status records into display rows and answers what each list column shows.
 * ReadAllRows reads the record file in blocks and has SetRecord decode each record, renumbering
 * its status codes and converting its texts to UTF-8. ColumnText then picks a value by column
 * title; the group, net and user descriptions are fetched through TKorvVwNetUser only when first
 * asked for and are kept in the row. CompareFilterText holds the text comparison that the filter
 * conditions use.
 */
#include "korv/mailconfvw/listdata.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "korv/codec.h"
#include "korv/mailconfvw/netuser.h"
#include "korvdat.h"
#include "korvmailmon/match.h"

namespace korv::mailconfvw {

namespace {

// Record texts are stored as CP932 while CP932 holds them, else UTF-8 after a mark; in memory UTF-8.
std::string Field(const char* p, size_t width) { return korv::codec::StoredTextToUtf8(std::string(p, strnlen(p, width))); }


// A subject file name must stay a plain name inside MCONF/SUBJECT.
bool PlainName(const std::string& name) {
  // Refusing the dot names here, and separators and control characters below, keeps the path built
  // in SetRecord inside its folder.
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20) return false;
  return true;
}

}  // namespace

// OpenTime is initialised from SendTime, so SendTime must stay declared before it in the class.
TKorvVwListData::TKorvVwListData(uint32_t backColor, uint32_t charColor)
    : SendTime(static_cast<int32_t>(std::time(nullptr))),
      OpenTime(SendTime),
      BackColor(backColor),
      CharColor(charColor) {}

// Overwrites the row from the record, so a row can be reused. MemoLines is left as it was; only
// HasMemo tells whether the record has a memo.
void TKorvVwListData::SetRecord(const MailStatusRec& rec, const std::string& installFolder) {
  // The memo flag shares the ID's word, so it is split off to keep MailId the same with and
  // without a memo.
  MailId = rec.ID & ~MLCF_MEMO_FLAG;
  HasMemo = (rec.ID & MLCF_MEMO_FLAG) != 0;
  ReceptionNo = static_cast<uint32_t>(rec.AcceptID);
  // Renumbers the stored codes into the order SendStatusText and the filter expect: stored 3
  // becomes 1 and stored 1 becomes 4. Unknown codes become 5, which has no text.
  switch (rec.SendStatus) {
    case 0: SendStatus = 0; break;
    case 3: SendStatus = 1; break;
    case 2: SendStatus = 2; break;
    case 4: SendStatus = 3; break;
    case 1: SendStatus = 4; break;
    default: SendStatus = 5;
  }
  OpenStatus = rec.OpenStatus == 0 ? 0 : rec.OpenStatus == 1 ? 1 : 2;
  // Stored 1 to 3 become 0 to 2; anything else becomes 3, which has no text.
  OpenMeans = rec.OpenMeans == 1 ? 0 : rec.OpenMeans == 2 ? 1 : rec.OpenMeans == 3 ? 2 : 3;
  SubjectInFile = rec.SubjectKind != 0;
  const std::string subject(rec.Subject, strnlen(rec.Subject, sizeof rec.Subject));
  Subject.clear();
  if (!subject.empty()) {
    // Without a usable install folder the file name itself is shown as the subject. With one, a
    // name that is not plain or a file that cannot be opened leaves the subject empty.
    if (SubjectInFile && !installFolder.empty() && KorvDirExists(installFolder)) {
      if (PlainName(subject)) {
        if (std::FILE* f = std::fopen((installFolder + "/MCONF/SUBJECT/" + subject).c_str(), "rb")) {
          char buf[2048] = {};
          // Only the first line is used, and at most 2047 bytes of it.
          if (std::fgets(buf, sizeof buf, f)) Subject = korv::codec::TextFileToUtf8(buf);  // the line end stays part of the text
          std::fclose(f);
        }
      }
    } else {
      Subject = korv::codec::StoredTextToUtf8(subject);
    }
  }
  SendTime = static_cast<int32_t>(rec.SendTime);
  OpenTime = static_cast<int32_t>(rec.ConfirmTime);
  UserName = Field(rec.UserName, sizeof rec.UserName);
  char buf[16];
  // Zero means no group and gives an empty text; group 7 becomes "007", the form used in the group
  // file's name.
  if (rec.GroupID != 0) {
    std::snprintf(buf, sizeof buf, "%03d", rec.GroupID);
    GroupId = buf;
  } else {
    GroupId.clear();
  }
  if (rec.NetID != 0) {
    std::snprintf(buf, sizeof buf, "%04d", rec.NetID);
    NetId = buf;
  } else {
    NetId.clear();
  }
  // Here -1 means none, so a NotifyID of 0 is real and becomes "0000".
  if (rec.NotifyID != -1) {
    std::snprintf(buf, sizeof buf, "%04d", rec.NotifyID);
    NotifyId = buf;
  } else {
    NotifyId.clear();
  }
  ReplyAddress = Field(rec.ReplyAddr, sizeof rec.ReplyAddr);
  MailAddress = Field(rec.ToAddr, sizeof rec.ToAddr);
  ConfirmFrom = Field(rec.ConfirmAddr, sizeof rec.ConfirmAddr);
  // Tests the row's own codes, so it must come after they are set above; OpenMeans 1 is stored
  // code 2.
  if (!ConfirmFrom.empty() && OpenStatus == 1 && OpenMeans == 1) ConfirmFrom = "*** WEB ***";
  // Empty texts make ColumnText look them up again for the new record's IDs.
  GroupTitle.clear();
  NetComment.clear();
  UserComment.clear();
}

std::string OpenStatusText(int code) {
  switch (code) {
    case 0: return std::string("未開封");
    case 1: return std::string("開封済");
    default: return {};
  }
}

std::string OpenMeansText(int code) {
  switch (code) {
    case 0: return std::string("返信");
    case 1: return "WEB";
    case 2: return std::string("手動");
    default: return {};
  }
}

// Takes the row's code, not the stored one; the text for code 1 belongs to stored code 3.
std::string SendStatusText(int code) {
  switch (code) {
    case 0: return std::string("送信中");
    case 1: return std::string("再送中");
    case 2: return std::string("送信エラー");
    case 3: return std::string("配送エラー");
    case 4: return std::string("送信済");
    default: return {};
  }
}

std::string FormatTime(int32_t t) {
  const time_t tt = t;
  struct tm lt {};
  // The stored seconds are shown in the machine's local time zone.
  localtime_r(&tt, &lt);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                lt.tm_hour, lt.tm_min, lt.tm_sec);
  return buf;
}

// Titles are matched by their exact text, so a heading changed elsewhere must be changed here too;
// an unknown title gives an empty text. The row is not const because the descriptions are filled
// in on demand.
std::string ColumnText(TKorvVwListData& row, const std::string& title, TKorvVwNetUser* netUser) {
  static const std::string kUser = std::string("宛先ﾕｰｻﾞ名"), kOpen = std::string("開封状況"), kMeans = std::string("開封手段"),
                           kOpenTime = std::string("開封日時"), kSend = std::string("送信状況"), kSendTime = std::string("送信日時"),
                           kSubject = std::string("件名"), kTo = std::string("宛先ﾒｰﾙｱﾄﾞﾚｽ"), kFrom = std::string("開封確認元ﾒｰﾙｱﾄﾞﾚｽ"),
                           kReply = std::string("返信用ﾒｰﾙｱﾄﾞﾚｽ"), kGroupText = std::string("連絡網ｸﾞﾙｰﾌﾟ説明"),
                           kNetText = std::string("連絡網説明"), kUserText = std::string("ﾕｰｻﾞ説明"), kMailId = std::string("ﾒｰﾙ識別番号"),
                           kRecept = std::string("受付番号"), kGroup = std::string("連絡網ｸﾞﾙｰﾌﾟID"), kNet = std::string("連絡網ID"),
                           kNotify = std::string("通知ID"), kMemo = std::string("備考");
  if (title == kUser) return row.UserName;
  if (title == kOpen) return OpenStatusText(row.OpenStatus);
  // Means and open time stay blank until the mail is opened.
  if (title == kMeans) return row.OpenStatus != 0 ? OpenMeansText(row.OpenMeans) : std::string();
  if (title == kOpenTime) return row.OpenStatus != 0 ? FormatTime(row.OpenTime) : std::string();
  if (title == kSend) return SendStatusText(row.SendStatus);
  if (title == kSendTime) return row.SendTime != 0 ? FormatTime(row.SendTime) : std::string();
  if (title == kSubject) return row.Subject;
  if (title == kTo) return row.MailAddress;
  if (title == kFrom) return row.ConfirmFrom;
  if (title == kReply) return row.ReplyAddress;
  if (title == kGroupText) {
    // An empty answer is asked for again at the next call, which is cheap because the net user
    // object caches blanks as well. Without that object the column stays blank.
    if (row.GroupTitle.empty() && netUser) row.GroupTitle = netUser->GroupTitle(row.GroupId);
    return row.GroupTitle;
  }
  if (title == kNetText) {
    if (row.NetComment.empty() && netUser) row.NetComment = netUser->NetComment(row.GroupId, row.NetId);
    return row.NetComment;
  }
  if (title == kUserText) {
    if (row.UserComment.empty() && netUser) row.UserComment = netUser->UserComment(row.UserName);
    return row.UserComment;
  }
  if (title == kMailId) return std::to_string(row.MailId);
  if (title == kRecept) return std::to_string(row.ReceptionNo);
  if (title == kGroup) return row.GroupId;
  if (title == kNet) return row.NetId;
  if (title == kNotify) return row.NotifyId;
  if (title == kMemo) {
    if (!row.HasMemo) return {};
    std::string out;
    // Memo lines are joined by one space to fit a single cell.
    for (const auto& l : row.MemoLines) out += (out.empty() ? "" : " ") + l;
    return out;
  }
  return {};
}

namespace {

// Lower case of ASCII and full-width Latin letters (UTF-8).
std::string LowerText(const std::string& u8) {
  std::string out;
  out.reserve(u8.size());
  for (size_t i = 0; i < u8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(u8[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c + 32);
    } else if (c == 0xEF && i + 2 < u8.size() && static_cast<unsigned char>(u8[i + 1]) == 0xBC &&
               static_cast<unsigned char>(u8[i + 2]) >= 0xA1 && static_cast<unsigned char>(u8[i + 2]) <= 0xBA) {
      // U+FF21..U+FF3A -> U+FF41..U+FF5A
      const unsigned cp = 0xFF21 + (static_cast<unsigned char>(u8[i + 2]) - 0xA1) + 0x20;
      // Full-width A, the bytes EF BC A1, gives cp 0xFF41 and comes out as EF BD 81: the middle
      // byte changes too, so adding 32 to the last byte would not do.
      out += static_cast<char>(0xEF);
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
      // Together with the loop's own step this skips all three bytes of the letter.
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Accepts only a text that is a number to its end: "12" passes, while "12a", an empty text and a
// value too big for long long fail.
bool ReadLong(const std::string& t, long long& v) {
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtoll(t.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0' && end != t.c_str();
}

}  // namespace

bool CompareFilterText(int way, bool caseSensitive, bool widthSensitive, const std::string& pattern,
                       const std::string& value) {
  // Numeric ways ignore padding, so "007" equals 7, and also the case and width settings. If
  // either side is not a number there is no match.
  if (way == 7 || way == 8) {
    long long p = 0, v = 0;
    if (!ReadLong(pattern, p) || !ReadLong(value, v)) return false;
    return way == 7 ? v >= p : v <= p;
  }
  // Compared as UTF-8, so a match can only begin on a whole character.
  std::string pt = pattern, vt = value;
  // LowerText also handles full-width letters, so ignoring case works even when width still
  // matters.
  if (!caseSensitive) {
    pt = LowerText(pt);
    vt = LowerText(vt);
  }
  if (!widthSensitive) {
    pt = korv::mailmon::ToHalfWidth(pt);
    vt = korv::mailmon::ToHalfWidth(vt);
  }
  const size_t at = vt.find(pt);
  // A position counted from 1, with 0 for not found. Pattern "bc" in "abcd" gives 2: way 1
  // (contains) holds, way 3 (begins with) does not.
  const size_t pos = at == std::string::npos ? 0 : at + 1;
  // The size test comes first, since the subtraction would wrap round for a value shorter than the
  // pattern.
  const bool ends = vt.size() >= pt.size() && vt.compare(vt.size() - pt.size(), pt.size(), pt) == 0;
  switch (way) {
    case 0: return vt == pt;
    case 1: return pos > 0;
    case 2: return pos == 0;
    case 3: return pos == 1;
    case 4: return pos != 1;
    case 5: return ends;
    case 6: return !ends;
    default: return false;
  }
}

std::string MemoFile(const std::string& installFolder, uint32_t mailId) {
  // Masking removes the flag bits, so the name is the same whether or not the caller stripped
  // them.
  return installFolder + "/MCONF/MEMO/MVM_" + std::to_string(mailId & MLCF_ID_MASK) + ".txt";
}

bool ReadAllRows(const std::string& recordsFile, const std::string& installFolder,
                 std::vector<std::unique_ptr<TKorvVwListData>>& rows, uint32_t backColor, uint32_t charColor) {
  rows.clear();
  // Conversion must come before the open so that the loop sees records of the current layout; if
  // it fails, rows stays empty.
  if (MailConfConvertV1toV2() == 0) return false;
  const int fd = ::open(recordsFile.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file counts as an empty list, not as an error.
  if (fd < 0) return errno == ENOENT;
  std::vector<char> buf(MLCF_REC_SIZE * 256);
  size_t have = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
    if (n < 0 && errno == EINTR) continue;
    // Rows decoded before the error stay in the list, so the caller must look at the result.
    if (n < 0) {
      ok = false;
      break;
    }
    have += static_cast<size_t>(n);
    size_t off = 0;
    for (; off + MLCF_REC_SIZE <= have; off += MLCF_REC_SIZE) {
      MailStatusRec rec;
      // Copying gives the record its proper alignment, which a position in a char buffer does not
      // promise.
      std::memcpy(&rec, buf.data() + off, sizeof rec);
      if ((rec.ID & MLCF_ID_MASK) == 0) continue;
      auto row = std::make_unique<TKorvVwListData>(backColor, charColor);
      row->SetRecord(rec, installFolder);
      rows.push_back(std::move(row));
    }
    // A read may end inside a record. After two and a half records, two become rows and the half
    // moves to the front for the next read to complete. Less than one record is ever kept, so the
    // buffer always has room.
    std::memmove(buf.data(), buf.data() + off, have - off);
    have -= off;
    // End of file is tested after decoding; a partial record left at the end is dropped.
    if (n == 0) break;
  }
  ::close(fd);
  return ok;
}

}  // namespace korv::mailconfvw
