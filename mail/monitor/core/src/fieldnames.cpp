#include "korvmailmon/fieldnames.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "korv/codec.h"
#include "korv/path.h"
#include "korvhelpers/korvhelpers.h"
#include "korvmail/msgfile.h"
#include "korvmailmon/logs.h"

namespace korv::mailmon {

void GetFieldValueFromString(std::string_view text, MailFieldNames& names) {
  size_t pos = 0;
  for (;;) {
    const size_t start = text.find(kFieldVarStart, pos);
    if (start == std::string_view::npos) return;
    const size_t nameAt = start + kFieldVarStart.size();
    const size_t close = text.find('~', nameAt);
    if (close == std::string_view::npos) return;
    const std::string_view name = text.substr(nameAt, close - nameAt);
    if (!name.empty() && name.size() <= kFieldNameMax &&
        std::find(names.begin(), names.end(), name) == names.end())
      names.emplace_back(name);
    pos = close + 1;
  }
}

void CreateFieldValueFromNotifyFile(const std::string& fileName, MailFieldNames& names,
                                    const MailFieldExpander& expand) {
  static const char* const me = "CreateFieldValueFromNotifyFile";
  const std::string path = korv::path::MapWindowsPath(expand ? expand(fileName) : fileName);
  errno = 0;
  const auto data = korv::mail::ReadWholeFile(path);
  if (!data) {
    Dbg("%s: Fail in Open File. ErrMsg[%s], File[%s]", me, std::strerror(errno), path.c_str());
    return;
  }
  // An operator's file: UTF-8 when it is, else CP932.
  for (const std::string& line : korv::mail::SplitLines(korv::codec::TextFileToUtf8(*data)))
    if (!line.empty()) GetFieldValueFromString(line, names);
}

std::string FieldCommandLine(const std::string& entry, const MailFieldExpander& expand) {
  const korv::helpers::CKorvTokenArray fields(entry, ',');
  auto ex = [&](const std::string& s) { return expand ? expand(s) : s; };
  std::string line = ex(fields.At(0));
  if (line.empty() || line[0] != '"') line = "\"" + line + "\"";
  if (fields.size() > 1) line += " " + ex(fields.At(1));
  return line;
}

void CollectFieldNamesFirst(const MailFieldSettings& s, MailFieldNames& names, const MailFieldExpander& expand) {
  auto file = [&](const std::string& f) {
    if (!f.empty()) CreateFieldValueFromNotifyFile(f, names, expand);
  };
  auto text = [&](const std::string& t) { GetFieldValueFromString(t, names); };
  if (s.UseNet) {
    if (!s.NetUserInfo.empty()) {
      if (s.NetUserInfoType == 1) file(s.NetUserInfo);
      else text(s.NetUserInfo);
    }
    if (!s.UseNetSetting) {
      file(s.NetTelMsg);
      if (s.NetBellMsgType == 0) file(s.NetBellMsg);
      else text(s.NetBellMsg);
      file(s.NetMessage);
      if (s.NetBoardMsgType == 1) file(s.NetBoardMsg);
      else text(s.NetBoardMsg);
      file(s.NetFaxMsg);
      file(s.NetDtopReadMessage);
    }
  }
  if (s.UseMail)
    for (const auto& m : s.MailEntries) file(m);
  if (s.UseCommand)
    for (const auto& c : s.CommandEntries) text(FieldCommandLine(c, expand));
  if (s.MailReturn) {
    if (s.MailRetWeek) file(s.MailRetFile);
    if (s.MailRetHoliday) file(s.RetFileHoliday);
  }
}

void CollectFieldNamesSecond(const MailFieldSettings& s, MailFieldNames& names) {
  auto text = [&](const std::string& t) { GetFieldValueFromString(t, names); };
  if (s.UseNet) {
    if (!s.NetUserInfo.empty() && s.NetUserInfoType == 1) text(s.NetUserInfo);
    if (!s.UseNetSetting) {
      text(s.NetTelMsg);
      if (s.NetBellMsgType == 0) text(s.NetBellMsg);
      text(s.NetMessage);
      if (s.NetBoardMsgType == 1) text(s.NetBoardMsg);
      text(s.NetFaxMsg);
      text(s.NetDtopWavFile);
      text(s.NetDtopReadMessage);
      for (const auto& f : s.NetDtopFrame) text(f);
    }
  }
  if (s.UseMail)
    for (const auto& m : s.MailEntries) text(m);
  if (s.MailReturn) {
    if (s.MailRetWeek) text(s.MailRetFile);
    if (s.MailRetHoliday) text(s.RetFileHoliday);
  }
}

}  // namespace korv::mailmon
