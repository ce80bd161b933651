// trapimport: options, export of the action lines, import through the shared
// trapd.conf writer.
#include "trapimport/trapimport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <stdexcept>

#include "korv/filemode.h"
#include "korv/codec.h"
#include "korvdat.h"
#include "trapdconf.h"

namespace korv::trapimport {

namespace {

namespace te = korv::trapevent;

constexpr const char* kOptionCaption = "ｵﾌﾟｼｮﾝｴﾗｰ";
constexpr const char* kInfoCaption = "お知らせ";
constexpr const char* kExportCaption = "ｴｷｽﾎﾟｰﾄｴﾗｰ";
constexpr const char* kImportCaption = "ｲﾝﾎﾟｰﾄｴﾗｰ";

std::string Fill(std::string form, const std::string& s) {
  if (const size_t at = form.find("%s"); at != std::string::npos) form.replace(at, 2, s);
  return form;
}
std::string Fill(std::string form, int code) {
  if (const size_t at = form.find("%d"); at != std::string::npos) form.replace(at, 2, std::to_string(code));
  return form;
}

int OptionError(const Shower& show, const std::string& text) {
  show({kOptionCaption, Icon::Warning, text + "\n" + kUsage});
  return kOptionError;
}

bool ReadAll(const std::string& path, std::string& bytes, int& error, bool& openFailed) {
  bytes.clear();
  openFailed = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    openFailed = true;
    return false;
  }
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool ReadFolder(const char* key, std::string& out, int& code) {
  TRegistryEx reg;
  if (!reg.OpenKeyReadOnly(key)) {
    code = 2;  // the key is not there
    return false;
  }
  try {
    if (!reg.ValueExists("PATH00")) {
      code = 2;
      return false;
    }
    std::string v = reg.ReadString("PATH00");
    if (korv::codec::Cp932Size(v) >= 520) {
      code = 234;  // more data than the value may hold
      return false;
    }
    out = std::move(v);
    return true;
  } catch (const std::exception&) {
    code = 13;  // not a text value
    return false;
  }
}

// The shared writer's messages in this program's wording.
Box ImportBox(te::MessageIcon icon, std::string text) {
  constexpr std::string_view kFailed = "ｲﾝﾎﾟｰﾄ失敗\n";
  Box box{kImportCaption, icon == te::MessageIcon::Warning ? Icon::Warning : Icon::Information, {}};
  const bool own = text.starts_with(kFailed);
  if (own) text.erase(0, kFailed.size());
  if (const std::string_view ex = "ﾌｧｲﾙ処理に例外発生しました"; text.starts_with(ex))
    text.replace(0, ex.size(), "一時ﾌｧｲﾙの書込みに失敗");
  if (own || text.starts_with("一時ﾌｧｲﾙの削除に失敗")) {
    if (const size_t at = text.find("\ncode="); at != std::string::npos) text.replace(at, 6, "\nExceptionNo=");
  }
  if (text.starts_with("一時ﾌｧｲﾙの削除に失敗")) box.caption.clear();
  box.text = std::move(text);
  return box;
}

}  // namespace

int ParseArgs(const std::vector<std::string>& args, Settings& s, const Shower& show) {
  if (args.size() < 5) return OptionError(show, "ｵﾌﾟｼｮﾝが足りません");
  bool haveImport = false, haveExport = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.empty() || a[0] != '-') return OptionError(show, "ｵﾌﾟｼｮﾝがありません");
    const char letter = a.size() > 1 ? static_cast<char>(a[1] | 0x20) : '\0';
    auto value = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
    switch (letter) {
      case 'f': s.confPath = value(); break;
      case 'i':
        s.exchangePath = value();
        haveImport = true;
        break;
      case 'e':
        s.exchangePath = value();
        haveExport = true;
        break;
      case 's': s.showDone = true; break;
      case 'x': s.addPath = false; break;
      default: return OptionError(show, Fill("ｵﾌﾟｼｮﾝ(-%s)は存在しません", a.substr(1)));
    }
  }
  if (haveImport == haveExport) return OptionError(show, "-i または -e のどちらか一つを指定してください");
  if (s.confPath.empty()) return OptionError(show, "confﾌｧｲﾙが指定されていません");
  s.import = haveImport;
  return kDone;
}

std::vector<ExportEvent> ExportEvents(const std::string& confBytes) {
  std::vector<ExportEvent> events;
  const std::vector<std::string> lines = te::SplitLines(confBytes);
  size_t i = 0;
  while (i < lines.size()) {
    if (!te::IsEventLine(lines[i])) {
      ++i;
      continue;
    }
    ExportEvent e{te::EventName(lines[i]), {}};
    std::array<bool, 4> seen{};
    // An event without "SDESC" ends at the next EVENT line, which is then
    // an event of its own rather than lost.
    for (++i; i < lines.size() && !te::IsEventLine(lines[i]); ++i) {
      if (lines[i] == "SDESC") break;
      // A blank or a tab after the word makes the keyword line; the first
      // one of each is the one the import rewrites.
      const std::string_view word = te::FirstWordOfLine(lines[i]);
      for (size_t k = 0; k < te::kActionWords.size(); ++k)
        if (word == te::kActionWords[k] && !seen[k]) {
          seen[k] = true;
          e.values[k] = std::string(te::KeywordValue(lines[i]));
        }
    }
    events.push_back(std::move(e));
  }
  return events;
}

std::string ExchangeBytes(const std::vector<ExportEvent>& events) {
  std::vector<std::string> order;
  std::map<std::string, const ExportEvent*> last;
  for (const auto& e : events) {
    if (!last.count(e.name)) order.push_back(e.name);
    last[e.name] = &e;
  }
  std::string out;
  for (const std::string& name : order) {
    out += "[" + name + "]\r\n";
    for (size_t k = 0; k < te::kActionWords.size(); ++k)
      out += std::string(te::kActionWords[k]) + "=" + last[name]->values[k] + "\r\n";
  }
  return out;
}

Folders ReadFolders(const Shower& show) {
  Folders f;
  int code = 0;
  const std::string root(kKorvRootKey);
  if (!ReadFolder((root + "\\0100\\PathName").c_str(), f.install, code))
    show({kInfoCaption, Icon::Information,
          Fill(code == 2 ? "ﾚｼﾞｽﾄﾘのｵｰﾌﾟﾝに失敗code=%d\ndialcmd,exeの自動フルパス付加は行われません"
                         : "ﾚｼﾞｽﾄﾘの読込みに失敗code=%d\ndialcmd,exeの自動フルパス付加は行われません",
               code)});
  if (!ReadFolder("SOFTWARE\\Vantora Soft\\Korvane\\LampKeeper\\0100\\PathName", f.lamp, code))
    show({kInfoCaption, Icon::Information,
          Fill(code == 2 ? "ﾚｼﾞｽﾄﾘのｵｰﾌﾟﾝに失敗code=%d\nlampmancmdの自動ﾌﾙﾊﾟｽ付加は行われません"
                         : "ﾚｼﾞｽﾄﾘの読込みに失敗code=%d\nlampmancmdの自動ﾌﾙﾊﾟｽ付加は行われません",
               code)});
  return f;
}

int Export(const Settings& s, const Shower& show) {
  std::string bytes;
  int error = 0;
  bool openFailed = false;
  if (!ReadAll(s.confPath, bytes, error, openFailed)) {
    const char* form = openFailed ? "%sのｵｰﾌﾟﾝに失敗\nExceptionNo=%d" : "%sの読込みに失敗\nExceptionNo=%d";
    show({kExportCaption, Icon::Warning, Fill(Fill(form, s.confPath), te::FileErrorCause(error))});
    return kFileError;
  }
  const std::string out = ExchangeBytes(ExportEvents(bytes));
  if (::unlink(s.exchangePath.c_str()) != 0 && errno != ENOENT) error = errno;
  const int fd = korv::files::Create(s.exchangePath, korv::files::Kind::File);
  if (fd < 0) {
    show({kExportCaption, Icon::Warning, Fill(Fill("%sのｵｰﾌﾟﾝに失敗\ncode=%d", s.exchangePath), errno)});
    return kFileError;
  }
  std::string_view rest = out;
  error = 0;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    show({kExportCaption, Icon::Warning, Fill(Fill("%sの書込みに失敗\ncode=%d", s.exchangePath), error)});
    return kFileError;
  }
  return kDone;
}

int Import(const Settings& s, const Folders& folders, const Shower& show, std::function<std::time_t()> now) {
  te::CTrapeventedDoc doc([&](te::MessageIcon icon, const std::string& text) { show(ImportBox(icon, text)); });
  doc.trapdConfPath = doc.trapdConfShownPath = s.confPath;
  doc.exportPath = s.exchangePath;
  doc.missingKeyRemoves = true;
  if (!folders.install.empty()) {
    doc.paths.programFolder = KorvJoinPath(folders.install, "program");
    doc.paths.programPrefix = te::CommandPrefix(doc.paths.programFolder);
  }
  doc.paths.lampPrefix = te::CommandPrefix(folders.lamp);
  doc.now = std::move(now);
  try {
    return doc.ImportFile([&] { return s.addPath; }) ? kDone : kFileError;
  } catch (const std::exception&) {
    // The writer removes its temporary file before anything escapes it.
    show({kImportCaption, Icon::Warning, "一時ﾌｧｲﾙの書込み中に例外発生"});
    return kUnexpected;
  }
}

int Run(const std::vector<std::string>& args, const Shower& show) {
  Settings s;
  if (const int rc = ParseArgs(args, s, show); rc != kDone) return rc;
  const Folders folders = ReadFolders(show);
  const int rc = s.import ? Import(s, folders, show) : Export(s, show);
  if (rc == kDone && s.showDone) show({kInfoCaption, Icon::Information, s.import ? "ｲﾝﾎﾟｰﾄ完了" : "ｴｷｽﾎﾟｰﾄ完了"});
  return rc;
}

}  // namespace korv::trapimport
