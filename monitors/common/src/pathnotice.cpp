#include "korvmon/pathnotice.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "korvhelpers/msgformat.h"
#include "korvmon/safeio.h"
#include "logcore.h"

namespace korv::mon {

namespace {

bool FolderThere(const std::string& path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  struct stat st {};
  return parent.empty() || (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

}  // namespace

std::string FileFault(const std::string& path, int err) {
  switch (err) {
    case 0: return {};
    case ENOENT: return FolderThere(path) ? "ファイルがありません" : "フォルダがありません";
    case ENOTDIR: return "パスの途中がフォルダではありません";
    case EACCES: case EPERM: return "読む権限がありません";
    case ELOOP: return "リンクのファイルはたどりません";
    case EINVAL: case EISDIR: return "通常のファイルではありません";
    default: return std::string("開けません: ") + std::strerror(err);
  }
}

std::string FolderFault(const std::string& folder, int err) {
  switch (err) {
    case 0: return {};
    case ENOENT: return "フォルダがありません";
    case ENOTDIR: return "フォルダではありません";
    case ELOOP: return "リンクのフォルダはたどりません";
    case EACCES: case EPERM: return "フォルダを読む権限がありません";
    default: return std::string("フォルダを開けません: ") + std::strerror(err);
  }
}

void PutServiceMessage(const std::string& monitor, const std::string& publicLine) {
  const size_t blank = publicLine.find(' ');
  const std::string line = blank == std::string::npos
                               ? monitor + ": " + publicLine
                               : publicLine.substr(0, blank) + " " + monitor + ": " + publicLine.substr(blank + 1);
  KorvLogHandle log = LogOpen("Message", nullptr);
  if (!log) return;
  LogPut(log, line.c_str());
  LogClose(log);
}

void PutMessageLogAndService(::CKorvLogFile& log, const std::string& monitor, const StringTable& table, int id,
                             const std::vector<std::string>& inserts) {
  PutMessageLog(log, table, id, inserts);
  auto it = table.find(id);
  if (it != table.end()) PutServiceMessage(monitor, LogText(helpers::FormatInserts(it->second, inserts)));
}

bool PathNotice::Changed(const std::string& why) {
  if (why == said_) return false;
  said_ = why;
  return !why.empty();
}

}  // namespace korv::mon
