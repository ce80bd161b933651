#include "korvmailmon/account.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "korv/path.h"
#include "korv/profile.h"
#include "korvmailmon/logs.h"
#include "korvmon/schedule.h"

namespace fs = std::filesystem;

namespace korv::mailmon {

namespace {

constexpr uint32_t kTextBuf = 2048;  // texts of at most 2,047 bytes

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> SplitUnderscore(std::string_view s) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    const size_t u = s.find('_', pos);
    out.emplace_back(s.substr(pos, u == std::string_view::npos ? std::string_view::npos : u - pos));
    if (u == std::string_view::npos) break;
    pos = u + 1;
  }
  return out;
}

std::string JoinUnderscore(const std::vector<std::string>& f, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to; ++i) {
    if (i > from) s += '_';
    s += f[i];
  }
  return s;
}

}  // namespace

RecvFileName ParseRecvFileName(std::string_view fileName) {
  RecvFileName r;
  const size_t slash = fileName.find_last_of('/');
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  const size_t dot = fileName.find_last_of('.');
  if (dot != std::string_view::npos) fileName = fileName.substr(0, dot);
  size_t digitFields = 0;
  if (fileName.substr(0, 3) == "ML_") {
    r.kind = RecvFileKind::Mta;
    digitFields = 8;
  } else if (fileName.substr(0, 3) == "MP_") {
    r.kind = RecvFileKind::Pop3;
    digitFields = 3;
  } else {
    return r;
  }
  const std::vector<std::string> f = SplitUnderscore(fileName);
  if (f.size() >= 2 + digitFields &&
      std::all_of(f.end() - static_cast<std::ptrdiff_t>(digitFields), f.end(), AllDigits)) {
    r.layout = true;
    r.hasAccount = true;
    r.account = JoinUnderscore(f, 1, f.size() - digitFields);
    r.fields.assign(f.end() - static_cast<std::ptrdiff_t>(digitFields), f.end());
    return r;
  }
  // Another layout: the account is the one field behind the prefix.
  if (f.size() >= 3) {
    r.hasAccount = true;
    r.account = f[1];
    r.fields.assign(f.begin() + 2, f.end());
  }
  return r;
}

CKorvMlMonGroup::CKorvMlMonGroup(std::string definitionPath) : DefinitionPath(std::move(definitionPath)) {}
CKorvMlMonGroup::~CKorvMlMonGroup() = default;

std::string CKorvMlMonGroup::DefinitionFolder() const { return fs::path(DefinitionPath).parent_path().string(); }

bool CKorvMlMonGroup::Load(const MailMonFilterLoader& loader) {
  static const char* const me = "CKorvMlMonGroup::Load";
  korv::profile::ReadScope scope;
  const std::string& f = DefinitionPath;
  bool readable = true;
  auto text = [&](const char* key, std::string& field) {
    auto r = korv::profile::GetString(f, std::string_view("Own"), std::string_view(key), field, kTextBuf);
    if (r.error) readable = false;
    field = std::move(r.text);
  };
  auto number = [&](const char* key, int& field) { field = korv::profile::ReadInt(f, "Own", key, field); };
  auto flag = [&](const char* key, bool& field) { field = korv::profile::ReadInt(f, "Own", key, field ? 1 : 0) != 0; };
  text("FileKey", FileKey);
  text("Account", Account);
  text("Comment", Comment);
  flag("MMonCal", MMonCal);
  text("MMonCalFile", MMonCalFile);
  flag("MMonSch", MMonSch);
  text("MMonSchFile", MMonSchFile);
  number("MonitorType", MonitorType);
  if (MonitorType != 1) MonitorType = 0;
  number("MailReceiveInterval", MailReceiveInterval);
  number("MailReceiveIntervalType", MailReceiveIntervalType);
  text("POP3AccountName", POP3AccountName);
  text("Password", Password);
  text("POP3address", POP3address);
  text("POP3PortNumber", POP3PortNumber);
  text("MailAddress", MailAddress);
  flag("DeleteServerMail", DeleteServerMail);
  flag("SaveReceivedMail", SaveReceivedMail);
  flag("Login_APOP", Login_APOP);
  if (!readable) {
    Dbg("%s: Fail in Read File. File[%s]", me, f.c_str());
    return false;
  }
  if (!loader) return true;

  try {
    DefaultFilter = loader(*this, std::string(kDefaultFilterSection));
  } catch (const std::exception& e) {
    Dbg("%s: Fail in Load Default Filter. ErrMsg[%s]", me, e.what());
  }
  for (const std::string& section : korv::profile::SectionNames(f)) {
    if (section.compare(0, 6, "Filter") != 0) continue;
    try {
      auto filter = loader(*this, section);
      if (!filter) continue;
      Filters.push_back(std::move(filter));
      FilterSections.push_back(section);
    } catch (const std::exception& e) {
      Dbg("%s: Fail in Load Filter. ErrMsg[%s]", me, e.what());
      break;
    }
  }
  return true;
}

std::unique_ptr<CKorvMlMonGroup> CKorvMlMonGroup::Copy() const {
  auto c = std::make_unique<CKorvMlMonGroup>(DefinitionPath);
  c->FileKey = FileKey;
  c->Account = Account;
  c->Comment = Comment;
  c->MMonCal = MMonCal;
  c->MMonCalFile = MMonCalFile;
  c->MMonSch = MMonSch;
  c->MMonSchFile = MMonSchFile;
  c->MonitorType = MonitorType;
  c->MailReceiveInterval = MailReceiveInterval;
  c->MailReceiveIntervalType = MailReceiveIntervalType;
  c->POP3AccountName = POP3AccountName;
  c->Password = Password;
  c->POP3address = POP3address;
  c->POP3PortNumber = POP3PortNumber;
  c->MailAddress = MailAddress;
  c->DeleteServerMail = DeleteServerMail;
  c->SaveReceivedMail = SaveReceivedMail;
  c->Login_APOP = Login_APOP;
  if (DefaultFilter) c->DefaultFilter = DefaultFilter->Clone(*c);
  for (const auto& f : Filters) c->Filters.push_back(f->Clone(*c));
  c->FilterSections = FilterSections;
  return c;
}

bool CKorvMlMonGroup::MatchesFileName(std::string_view fileName) const {
  const RecvFileName n = ParseRecvFileName(fileName);
  if (!n.hasAccount) return false;
  const RecvFileKind want = MonitorType == 1 ? RecvFileKind::Pop3 : RecvFileKind::Mta;
  return n.kind == want && n.account == Account;
}

bool CKorvMlMonGroup::IsNotifyTime(const std::tm& now, const std::string& installPath) const {
  if (!MMonSch || MMonSchFile.empty()) return true;
  const std::string folder = DefinitionFolder();
  const std::string schedule = korv::path::Join(folder, korv::path::MapWindowsPath(MMonSchFile));
  const std::string calendar =
      MMonCal ? korv::path::Join(folder, korv::path::MapWindowsPath(MMonCalFile))
              : korv::path::Join(korv::path::Join(installPath, "service/lib/calender"), "calgrp.000");
  return korv::mon::CheckSchedule(schedule, korv::mon::IsMonitorDay(calendar, now), now);
}

std::string CKorvMlMonGroup::MonitorKindText(int monitorType) { return monitorType == 1 ? "POP3" : "MTA"; }

MailMonAccountList LoadAllAccounts(const std::string& folder, const MailMonFilterLoader& loader) {
  MailMonAccountList list;
  std::error_code ec;
  std::vector<std::string> files;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() < 7 || name.compare(0, 3, "MAL") != 0) continue;
    std::string ext = name.substr(name.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    if (ext != ".dat" || !it->is_regular_file(ec)) continue;
    files.push_back(it->path().string());
  }
  for (const std::string& path : files) {
    auto account = std::make_unique<CKorvMlMonGroup>(path);
    account->Load(loader);
    list.push_back(std::move(account));
  }
  return list;
}

const CKorvMlMonGroup* FindAccountForFile(const MailMonAccountList& accounts, std::string_view fileName) {
  for (const auto& a : accounts)
    if (a->MatchesFileName(fileName)) return a.get();
  return nullptr;
}

}  // namespace korv::mailmon
