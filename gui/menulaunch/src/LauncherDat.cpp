// The launcher definition file.
#include "korv/menulaunch/LauncherDat.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "korv/cmdline.h"
#include "korv/codec.h"

void TKorvLauncherDat::ParseLine(std::string_view line) {
  std::vector<std::string> f;
  size_t pos = 0;
  for (;;) {
    const size_t comma = line.find(',', pos);
    f.emplace_back(line.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    if (comma == std::string_view::npos || f.size() == 7) break;
    pos = comma + 1;
  }
  Caption = f[0];
  Level = f.size() > 1 ? KorvStrToInt(f[1]) : 0;
  Program = f.size() > 2 ? f[2] : "";
  Parameters = f.size() > 3 ? f[3] : "";
  WorkDir = f.size() > 4 ? f[4] : "";
  IconFile = f.size() > 5 ? f[5] : "";
  IconIndex = f.size() > 6 && !f[6].empty() ? KorvStrToInt(f[6]) : -1;
}

bool LauncherStartVector(const TKorvLauncherDat& d, const std::string& programDir, std::vector<std::string>& argv,
                         std::string& workDir) {
  if (d.Program.empty()) return false;
  const std::filesystem::path name(d.Program);
  // A plain name of the program folder only: no path leaves it.
  if (d.Program.find_first_of("/\\:") != std::string::npos || name.filename() != name || d.Program == "." ||
      d.Program == "..")
    return false;
  argv = {KorvJoinPath(programDir, d.Program)};
  for (auto& w : korv::SplitCommandWords(d.Parameters)) argv.push_back(std::move(w));
  workDir = d.WorkDir;
  return true;
}

void TKorvLauncherList::LoadFile() {
  const TKorvException missing("ランチャー定義ファイルありません");
  if (!KorvFileExists(fileName_)) throw missing;
  std::ifstream in(fileName_, std::ios::binary);
  if (!in) throw missing;
  std::ostringstream all;
  all << in.rdbuf();
  if (in.bad()) throw missing;
  // CP932, or UTF-8 (an operator's file may be UTF-8 without the mark).
  const std::string bytes = korv::codec::TextFileToUtf8(all.str());
  lines_.clear();
  std::string cur;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' || bytes[i] == '\n') {
      lines_.push_back(cur);
      cur.clear();
      if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      cur += bytes[i];
    }
  }
  if (!cur.empty()) lines_.push_back(cur);
  loaded_ = true;
}

void TKorvLauncherList::Parse() {
  if (!loaded_) LoadFile();
  for (const auto& raw : lines_) {
    size_t b = 0;
    while (b < raw.size() && static_cast<unsigned char>(raw[b]) <= ' ') ++b;
    const std::string_view line = std::string_view(raw).substr(b);
    if (line.empty() || line.front() == '#') continue;
    auto d = std::make_unique<TKorvLauncherDat>();
    d->ParseLine(line);
    Add(std::move(d));
  }
}
