// Host name alias list.
#include "hostalias.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "korv/codec.h"
#include "korv/path.h"

namespace {

const std::string kAliasKey = std::string(kKorvRootKey) + "\\Setting\\CustomFile\\AliasList";

std::string Formatted(const char* fmt, const std::string& inner) {
  std::string s(fmt);
  s.replace(s.find("%s"), 2, inner);
  return s;
}

}  // namespace

void TKorvHostNameAlias::SetFromCommaText(std::string_view text) {
  const std::vector<std::string> f = KorvSplitCommaText(text);
  HostName = f.size() > 0 ? f[0] : std::string();
  Alias = f.size() > 1 ? f[1] : std::string();
}

TKorvHostNameAliasList::TKorvHostNameAliasList() {
  try {
    TKorvRegDat reg;
    reg.Load();
    const std::string inst = TKorvRegDat::GetInstallDir();
    TRegistryEx r;
    std::string name;
    if (r.OpenKeyReadOnly(kAliasKey)) {
      if (r.ValueExists("CustomFileName")) name = r.ReadString("CustomFileName");
      r.CloseKey();
    }
    if (name.empty()) return;
    const std::string mapped = korv::path::MapWindowsPath(name);
    const std::string file = !mapped.empty() && mapped.front() == '/' ? mapped : korv::path::Join(inst, mapped);
    // The name comes from a setting any editor can change: it stays a file of
    // the installation.
    if (!korv::path::IsInside(inst, file)) throw TKorvException("不正なファイル名です: " + name);
    fileName_ = file;
  } catch (const TKorvException&) {
    throw;
  } catch (const std::exception& e) {
    throw TKorvException(Formatted("ホスト別名定義ファイル読み込み中、レジストリ値取得に失敗しました。詳細：%s", e.what()));
  }
}

void TKorvHostNameAliasList::Load() {
  // Only a name that is not there counts as no file; anything else there
  // that cannot be read is an error.
  struct stat st;
  if (fileName_.empty() || (::stat(fileName_.c_str(), &st) != 0 && errno == ENOENT)) return;
  try {
    const int fd = ::open(fileName_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EKorvError("ファイル " + fileName_ + " が開けません");
    // Other writers are kept out while the file is read.
    ::flock(fd, LOCK_SH);
    std::string bytes;
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
    const bool failed = n < 0;
    ::close(fd);
    if (failed) throw EKorvError("ファイル " + fileName_ + " が読めません");
    // UTF-8 (with or without its byte-order mark) or CP932.
    const std::string text = korv::codec::TextFileToUtf8(bytes);
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      pos = end == std::string::npos ? text.size() : end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      auto a = std::make_unique<TKorvHostNameAlias>();
      a->SetFromCommaText(line);
      Add(std::move(a));
    }
  } catch (const TKorvException&) {
    throw;
  } catch (const std::exception& e) {
    throw TKorvException(Formatted("ホスト別名定義ファイルの読み込みに失敗しました。詳細：%s", e.what()));
  }
}
