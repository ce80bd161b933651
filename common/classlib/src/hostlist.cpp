// Host list and segment files of the network monitor.
#include "hostlist.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "hostlistlib.h"
#include "korv/codec.h"
#include "korv/filemode.h"
#include "korv/text.h"

namespace {

// The file's lines (line ends dropped); false when it does not exist. A
// host list is UTF-8 (with or without its byte-order mark) or CP932.
bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
  if (!KorvFileExists(path)) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) throw EKorvError("ファイル " + path + " が開けません");
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::istringstream in(korv::codec::TextFileToUtf8(bytes));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return true;
}

}  // namespace

void TKorvSegment::SetCommaText(std::string_view text) {
  const std::vector<std::string> f = KorvSplitCommaText(text);
  for (size_t k = 0; k < f.size() && k < Texts.size(); ++k) Texts[k] = f[k];
}

TKorvSegmentList::TKorvSegmentList() {
  KorvWrapFailure(kSegmentReadErrorPrefix, [&] {
    TKorvRegDat reg;
    fileName_ = KorvJoinPath(TKorvRegDat::GetNetMonDir(), "Segment.dat");
  });
}

void TKorvSegmentList::Load() {
  FreeAll();
  KorvWrapFailure(kSegmentReadErrorPrefix, [&] {
    std::vector<std::string> lines;
    if (!ReadLines(fileName_, lines)) return;
    for (const auto& l : lines) {
      auto s = std::make_unique<TKorvSegment>();
      s->SetCommaText(l);
      Add(std::move(s));
    }
  });
}

TKorvSegment* TKorvSegmentList::GetItem(int index) const {
  return index >= 0 && index < Count() ? Get(index) : nullptr;
}

void TKorvNMonItem::SetFromHostLine(std::string_view text) {
  const std::vector<std::string> f = KorvSplitCommaText(text);
  if (f.size() > 0) HostName = f[0];
  if (f.size() > 1) IPAddress = f[1];
  for (size_t k = 2; k < f.size() && k < 8; ++k) HostFields[k - 2] = f[k];
}

void LoadHostListFile(TKorvNMonItemList& list, const std::string& path, bool skipSegments) {
  list.FreeAll();
  std::vector<std::string> lines;
  try {
    if (!ReadLines(path, lines)) return;
  } catch (const std::exception&) {
    throw TKorvException("ファイル " + path + " のフォーマットが不正です");
  }
  for (const auto& l : lines) {
    auto item = std::make_unique<TKorvNMonItem>();
    try {
      item->SetFromHostLine(l);
    } catch (const std::exception&) {
      throw TKorvException("ファイル " + path + " のフォーマットが不正です");
    }
    list.Add(std::move(item));
  }
  if (!skipSegments) AssignSegmentNames(list);
}

void AssignSegmentNames(TKorvNMonItemList& list) {
  TKorvSegmentList segments;
  segments.Load();
  for (const auto& item : list) {
    if (!item) continue;
    for (const auto& seg : segments) {
      if (!seg || !korv::text::EqualNoCase(seg->Texts[0], item->SegmentKey())) continue;
      item->SegmentName = seg->Texts[2].empty() ? seg->Texts[1] : seg->Texts[2];
      break;
    }
  }
}

void SaveNetMonListViaTemp(TKorvNMonItemList& list, const std::string& source, const std::string& target,
                           int fetchMode, void* owner) {
  std::string temp;
  try {
    TKorvRegDat reg;
    std::string pattern = KorvJoinPath(TKorvRegDat::GetNetMonDir(), "nwmXXXXXX");
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp");
    ::close(fd);
    temp = pattern;
  } catch (const std::exception&) {
    throw TKorvException("一時ファイルの作成に失敗しました");
  }
  auto dropTemp = [&] { (void)korv::files::Remove(temp); };
  try {
    if (!GetHostList(owner, source.empty() ? nullptr : source.c_str(), temp.c_str(), fetchMode)) {
      list.FreeAll();
      dropTemp();
      return;
    }
    LoadHostListFile(list, temp, fetchMode != 0);
    // Replaced by the rule of modes: a copy would take the temporary file's 0600.
    std::ifstream in(temp, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.bad()) (void)korv::files::Replace(target, bytes, korv::files::Kind::File);
  } catch (...) {
    list.FreeAll();
    dropTemp();
    throw;
  }
  dropTemp();
}
