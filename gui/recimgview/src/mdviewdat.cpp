#include "korv/recimgview/mdviewdat.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "korvdat.h"
#include "korvstats/recordwriter.h"

namespace {

namespace fs = std::filesystem;

constexpr char kReadFailed[] = "ファイルの読み込みに失敗しました。\n詳細：";
constexpr char kLogFailed[] = "ログ情報の取得に失敗。\n詳細:";

std::string NoQuotes(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '"'), s.end());
  return s;
}

// The value of the leading decimal digits (0 when there are none).
int LeadingNumber(const std::string& s) {
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
    if (v > 0x7FFFFFFF) return 0x7FFFFFFF;
  }
  return static_cast<int>(v);
}

bool IsSep(char c) { return c == '/' || c == '\\'; }

// The text without its last separator-delimited part.
std::string WithoutLastPart(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && !IsSep(path[end - 1])) --end;
  return end > 0 ? path.substr(0, end - 1) : std::string();
}

std::vector<std::string> SplitAll(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

// Subfolders (or regular files) of a folder in the order the file system lists them.
std::vector<std::string> Entries(const std::string& folder, bool wantDirs) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  if (!d) throw std::runtime_error(folder + ": " + std::strerror(errno));
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st{};
      if (::lstat((folder + "/" + name).c_str(), &st) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    // Links are not followed: a picture is a plain file, a folder a real one.
    if (wantDirs ? type == DT_DIR : type == DT_REG) names.push_back(name);
  }
  ::closedir(d);
  return names;
}

template <typename F>
void Wrapped(const char* prefix, F&& body) {
  try {
    body();
  } catch (const TKorvException&) {
    throw;
  } catch (const std::exception& e) {
    throw TKorvException(std::string(prefix) + e.what());
  }
}

}  // namespace

int TKorvMDVFile::Parse(const std::string& text, const std::string& kind) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) {
    Path = text;
    Annotation.clear();
    BurstCount = 1;
  } else {
    Path = text.substr(0, comma);
    const std::string rest = text.substr(comma + 1);
    const size_t second = rest.find(',');
    if (second == std::string::npos) {
      Annotation = rest;
      BurstCount = 1;
    } else {
      Annotation = rest.substr(0, second);
      BurstCount = LeadingNumber(rest.substr(second + 1));
      if (BurstCount == 0) BurstCount = 1;
    }
  }
  size_t nameStart = text.size();
  while (nameStart > 0 && !IsSep(text[nameStart - 1])) --nameStart;
  const std::string fileName = text.substr(nameStart);
  const size_t dot = fileName.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : fileName.substr(dot);
  Encoded = ext.size() >= 2 && ext[1] == '$';
  std::vector<std::string> pieces;
  for (const std::string& p : SplitAll(dot == std::string::npos ? fileName : fileName.substr(0, dot), '_'))
    if (!p.empty()) pieces.push_back(p);
  if (pieces.empty() || (pieces[0] != "MO" && pieces[0] != "RD") || pieces[0] != kind) return -1;
  if (pieces.size() < 4) return -1;
  HostName = pieces[1];
  CameraName = pieces[2];
  PositionName = pieces[3];
  if (pieces.size() < 5) return -1;
  auto part = [](const std::string& s, size_t at, size_t n) { return at < s.size() ? LeadingNumber(s.substr(at, n)) : 0; };
  const std::string& d = pieces[4];
  const std::chrono::year_month_day date{std::chrono::year(part(d, 0, 4)), std::chrono::month(unsigned(part(d, 4, 2))),
                                         std::chrono::day(unsigned(part(d, 6, 2)))};
  if (!date.ok()) throw std::runtime_error("'" + d + "' is not a valid date");
  RecordDate = date;
  if (pieces.size() < 6) return -1;
  const std::string& t = pieces[5];
  const int h = part(t, 0, 2), m = part(t, 2, 2), s = part(t, 4, 2);
  if (h > 23 || m > 59 || s > 59) throw std::runtime_error("'" + t + "' is not a valid time");
  RecordTime = std::chrono::seconds(h * 3600 + m * 60 + s);
  if (pieces.size() < 8) return -1;
  Index = LeadingNumber(pieces[7]);
  return 0;
}

int TKorvMDVFile::ParseFlat(const std::string& path, const std::string& kind) {
  Path = path;
  Annotation.clear();
  BurstCount = 1;
  Encoded = false;
  size_t nameStart = path.size();
  while (nameStart > 0 && !IsSep(path[nameStart - 1])) --nameStart;
  std::string name = path.substr(nameStart);
  if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  const std::vector<std::string> f = SplitAll(name, '_');
  if (f.empty() || (f[0] != "MD" && f[0] != "CP") || f[0] != kind) return -1;
  if (f.size() < 8) return -1;
  for (size_t i = 1; i < 8; ++i)
    if (f[i].empty()) return -1;
  auto number = [](const std::string& s) {
    size_t used = 0;
    const int v = std::stoi(s, &used);  // throws on no number or overflow
    if (used != s.size()) throw std::invalid_argument("'" + s + "' is not a valid integer value");
    return v;
  };
  HostName = f[1];
  CameraName = std::to_string(number(f[2]));
  PositionName = f[3];
  const std::string& d = f[4];
  auto part = [](const std::string& s, size_t at, size_t n) { return at < s.size() ? LeadingNumber(s.substr(at, n)) : 0; };
  const std::chrono::year_month_day date{std::chrono::year(part(d, 0, 4)), std::chrono::month(unsigned(part(d, 4, 2))),
                                         std::chrono::day(unsigned(part(d, 6, 2)))};
  if (d.size() != 8 || !date.ok()) throw std::runtime_error("'" + d + "' is not a valid date");
  RecordDate = date;
  const std::string& t = f[5];
  const int h = part(t, 0, 2), m = part(t, 2, 2), sec = part(t, 4, 2);
  if (t.size() != 6 || h > 23 || m > 59 || sec > 59) throw std::runtime_error("'" + t + "' is not a valid time");
  RecordTime = std::chrono::seconds(h * 3600 + m * 60 + sec);
  Index = number(f[7]);
  return 0;
}

void TKorvMDVFileList::LoadFlat() {
  Items.clear();
  Wrapped(kLogFailed, [&] {
    for (const std::string& name : ::Entries(FolderPath, false)) {
      if (name.size() < 4 || name.compare(name.size() - 4, 4, ".jpg") != 0) continue;
      auto f = std::make_unique<TKorvMDVFile>();
      if (f->ParseFlat(FolderPath + "/" + name, Kind) == 0) Items.push_back(std::move(f));
    }
  });
}

TKorvMDVFileList::TKorvMDVFileList(std::string folder, std::string name, std::string kind)
    : FolderPath(std::move(folder)), Kind(std::move(kind)), Name(NoQuotes(std::move(name))) {}

void TKorvMDVFileList::AddEntry(const std::string& path, const std::string& annotation, const std::string& count) {
  Entries.push_back(NoQuotes(path) + "," + annotation + "," + count);
}

int TKorvMDVFileList::EntryCount(const std::string& entry) {
  const size_t first = entry.find(',');
  const size_t second = first == std::string::npos ? first : entry.find(',', first + 1);
  if (second == std::string::npos) return 1;
  const int v = LeadingNumber(entry.substr(second + 1));
  return v == 0 ? 1 : v;
}

int TKorvMDVFileList::FirstSequence(const std::string& entry) {
  std::vector<std::string> pieces = SplitAll(entry, '_');
  if (pieces.size() < 8) throw std::runtime_error("'" + entry + "' has fewer than eight pieces");
  std::string& last = pieces.back();
  if (const size_t dot = last.find('.'); dot != std::string::npos) last.resize(dot);
  return LeadingNumber(pieces[6]) - LeadingNumber(pieces[7]) + 1;
}

std::string TKorvMDVFileList::BurstName(const std::string& entry, int j, int sequence) {
  const size_t comma = entry.find(',');
  std::string head = entry.substr(0, comma);
  for (int i = 0; i < 2; ++i)
    if (const size_t u = head.rfind('_'); u != std::string::npos) head.resize(u);
  char seq[16], idx[16];
  std::snprintf(seq, sizeof seq, "%07d", sequence);
  std::snprintf(idx, sizeof idx, j <= 9 ? "0%d" : "%d", j);
  return head + "_" + seq + "_" + idx + ".jpg," + (comma == std::string::npos ? "" : entry.substr(comma + 1));
}

void TKorvMDVFileList::Load(bool fromStatistics, bool showAll, bool cipherAvailable) {
  Items.clear();
  if (fromStatistics) {
    for (const std::string& entry : Entries) {
      if (!showAll) {
        auto f = std::make_unique<TKorvMDVFile>();
        f->EntryText = entry;
        f->Parse(entry, "MO");
        Items.push_back(std::move(f));
        continue;
      }
      const int count = EntryCount(entry);
      int sequence = FirstSequence(entry);
      for (int j = 1; j <= count; ++j) {
        auto f = std::make_unique<TKorvMDVFile>();
        f->EntryText = entry;
        if (count == 1) {
          f->Parse(entry, "MO");
        } else {
          f->Parse(BurstName(entry, j, sequence), "MO");
          ++sequence;
        }
        Items.push_back(std::move(f));
      }
    }
    return;
  }
  Wrapped(kLogFailed, [&] {
    for (const std::string& name : ::Entries(FolderPath, false)) {
      if (name.size() < 3 || name.compare(name.size() - 3, 3, "jpg") != 0 || name.find('.') == std::string::npos)
        continue;
      auto f = std::make_unique<TKorvMDVFile>();
      if (f->Parse(FolderPath + "/" + name, Kind) != 0) continue;
      const std::string ext = name.substr(name.rfind('.'));
      if (ext == ".jpg" || (ext == ".$jpg" && cipherAvailable)) Items.push_back(std::move(f));
    }
  });
}

TKorvMDVMachine::TKorvMDVMachine(std::string folder, std::string name, std::string kind)
    : FolderPath(std::move(folder)), Kind(std::move(kind)), Name(NoQuotes(std::move(name))) {}

void TKorvMDVMachine::Load() {
  Items.clear();
  Wrapped(kReadFailed, [&] {
    for (const std::string& name : Entries(FolderPath, true))
      Items.push_back(std::make_unique<TKorvMDVFileList>(FolderPath + "/" + name, name, Kind));
  });
}

void TKorvMDVMachine::AddEntry(const std::string& camera, const std::string& path, const std::string& annotation,
                               const std::string& count) {
  for (auto& set : Items)
    if (set->Name.find(camera) != std::string::npos) {
      set->AddEntry(path, annotation, count);
      return;
    }
  auto set = std::make_unique<TKorvMDVFileList>(NoQuotes(WithoutLastPart(path)), camera, "MO");
  set->AddEntry(path, annotation, count);
  Items.push_back(std::move(set));
}

void TKorvMDVMachineList::Load(const std::string& path, bool fromStatistics) {
  Items.clear();
  if (!fromStatistics) {
    Wrapped(kReadFailed, [&] {
      for (const std::string& name : Entries(path, true)) {
        auto m = std::make_unique<TKorvMDVMachine>(path + "/" + name, name, Kind);
        m->Load();
        Items.push_back(std::move(m));
      }
    });
    return;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return;
  // Each record in its own form (CP932, else UTF-8 after EF BB BF): the
  // writers append to one file.
  std::istringstream in(korv::stats::RecordFileText(
      std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>())));
  std::vector<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f = SplitAll(line, ',');
    if (!f.empty() && f.back().empty()) f.pop_back();
    if (f.size() < 10 || f[0].find("日付") != std::string::npos) continue;
    for (std::string& field : f)
      if (!field.empty() && field.back() == '\r') field.pop_back();
    const std::string count = f.size() >= 11 ? f[10] : "1";
    const std::string machine = NoQuotes(f[6]), camera = NoQuotes(f[2]);
    const bool known = std::any_of(names.begin(), names.end(),
                                   [&](const std::string& n) { return f[7].find(n) != std::string::npos; });
    if (!known) {
      std::string folder = WithoutLastPart(WithoutLastPart(f[7]));
      if (!folder.empty() && folder[0] == '"') folder.erase(0, 1);
      auto m = std::make_unique<TKorvMDVMachine>(folder, machine, "MD");
      m->AddEntry(camera, f[7], f[8], count);
      Items.push_back(std::move(m));
      names.push_back(machine);
      continue;
    }
    for (auto& m : Items)
      if (m->Name.find(machine) != std::string::npos) {
        m->AddEntry(camera, f[7], f[8], count);
        break;
      }
  }
  std::error_code ec;
  for (size_t i = Items.size(); i-- > 0;)
    if (!fs::exists(Items[i]->FolderPath, ec)) Items.erase(Items.begin() + long(i));
  for (auto& m : Items)
    for (size_t i = m->Items.size(); i-- > 0;)
      if (!fs::exists(m->Items[i]->FolderPath, ec)) m->Items.erase(m->Items.begin() + long(i));
}
