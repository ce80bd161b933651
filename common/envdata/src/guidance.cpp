// Guidance message files.
#include "envdata/guidance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "envcommon.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/text.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReadError = "ガイダンスファイルの読み込みに失敗しました。\n詳細:";
constexpr std::string_view kWriteError = "ガイダンスファイルの書き込みに失敗しました。\n詳細:";

// Holds the named mutex for one access.
class Hold {
 public:
  explicit Hold(const std::string& name) : m_(name) { m_.Lock(); }

 private:
  TKorvMutex m_;
};

}  // namespace

TKorvGuidance::TKorvGuidance(std::string fileName)
    : FileName(std::move(fileName)), MutexName("KorvaneFileMutex" + korv::path::ObjectNameFromPath(FileName)) {}

void TKorvGuidance::ParseLines(const std::vector<std::string>& lines) {
  Comments.Strings.clear();
  Message.Strings.clear();
  Title.clear();
  bool inMessage = false;
  for (const std::string& l : lines) {
    if (!l.empty() && l[0] == '#') {
      Comments.Strings.push_back(l.substr(1));
    } else if (!l.empty() && l[0] == '$') {
      Title = l.substr(1);
      inMessage = true;
    } else if (inMessage) {
      Message.Strings.push_back(l);
    }
  }
}

std::vector<std::string> TKorvGuidance::BuildLines() const {
  std::vector<std::string> lines;
  for (const auto& c : Comments.Strings) lines.push_back("#" + c);
  lines.push_back("$" + Title);
  for (const auto& m : Message.Strings) lines.push_back(m);
  return lines;
}

void TKorvGuidance::Load() {
  korv::profile::FileLines f;
  {
    Hold hold(MutexName);
    f = korv::profile::ReadLines(FileName);
  }
  if (f.status != korv::profile::LoadStatus::Ok) {
    const int err = f.status == korv::profile::LoadStatus::Missing ? ENOENT : f.error;
    throw TKorvException(std::string(kReadError) + "Cannot open file \"" + FileName + "\". " + std::strerror(err));
  }
  ParseLines(f.lines);
}

void TKorvGuidance::Save() {
  if (!Changed) return;
  std::string text;
  for (const auto& l : BuildLines()) {
    text += l;
    text += "\r\n";
  }
  const std::string bytes = korv::codec::StoredText(text);
  Hold hold(MutexName);
  try {
    envdata_detail::ReplaceFile(FileName, bytes);
  } catch (const EFOpenError&) {
    throw;  // the file cannot be created: the platform's file error
  } catch (const std::exception& e) {
    throw TKorvException(std::string(kWriteError) + e.what());
  }
  Changed = false;
}

void TKorvGuidanceList::Load(int kind) {
  std::string install;
  try {
    TKorvRegDat regdat;
    install = TKorvRegDat::GetInstallDir();
  } catch (const std::exception& e) {
    throw TKorvException(std::string("レジストリの読み込みでエラーが発生しました。\n詳細：") + e.what());
  }
  auto folder = [&](std::string_view script) {
    return KorvJoinPath(KorvJoinPath(KorvJoinPath(KorvJoinPath(install, "data"), "SCRIPT"), script), "guidance");
  };
  if (kind == 1) {
    Folder = folder("IpTelScript");
    if (!KorvDirExists(Folder)) Folder = folder("IpTelScript2");
  } else {
    Folder = folder("SCRIPT2");
  }
  FreeAll();
  KorvWrapFailure(kReadError, [&] {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.size() < 4 || !korv::text::EqualNoCase(std::string_view(name).substr(name.size() - 4), ".txt"))
        continue;
      if (!it->is_regular_file(ec)) continue;
      const std::string full = it->path().string();
      // Language variants by their file name (a folder name may hold ".en" too).
      if (kind == 1 && (name.find(".en") != std::string::npos || name.find(".zh") != std::string::npos ||
                        name.find(".ko") != std::string::npos))
        continue;
      files.push_back(full);
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      auto g = std::make_unique<TKorvGuidance>(f);
      g->Load();
      Add(std::move(g));
    }
  });
}

void TKorvGuidanceList::SaveAll() {
  for (const auto& g : items_)
    if (g) g->Save();
}

TKorvGuidance* GetListItemOrNull(const TKorvGuidanceList& list, int index) {
  if (index < 0 || index >= list.Count()) return nullptr;
  return list.Get(index);
}
