// The reply message file built in memory.
#include "korvmsgfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "korv/codec.h"
#include "korv/path.h"
#include "korv/text.h"
#include "korvdat.h"
#include "korvfilewrite.h"
#include "korv/storeguard.h"

namespace {
std::string& RenamedAfterSave() {
  static std::string path;
  return path;
}
}  // namespace

TKorvMemMsgFile::TKorvMemMsgFile(std::string path) : path_(std::move(path)) {
  // The frame's reply under the name it reserved is this process's own
  // until the rename: no other process knows that name, so no named lock
  // (whose object file would be a new one for every reply).
  if (!RenamedAfterSave().empty() && RenamedAfterSave() == path_) return;
  lock_ = std::make_unique<TKorvMutex>("KorvaneMemoryMsgClassMutex" + korv::path::ObjectNameFromPath(path_));
  lock_->Lock();
}

TKorvMemMsgFile::~TKorvMemMsgFile() = default;  // the mutex releases its hold

void TKorvMemMsgFile::WriteString(std::string_view section, std::string_view key,
                                  std::string_view text) {
  std::string line(key);
  line += '=';
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    line += '"';
    line += text;
    line += '"';
  } else {
    line += text;
  }
  AddToSection(section, line);
}

void TKorvMemMsgFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  AddToSection(section, std::string(key) + "=" + std::to_string(value));
}

void TKorvMemMsgFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  AddToSection(section, std::string(key) + "=" + (value ? "1" : "0"));
}

void TKorvMemMsgFile::AddToSection(std::string_view section, std::string_view line) {
  const std::string header = "[" + std::string(section) + "]";
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (korv::text::EqualNoCase(lines_[i], header)) {
      lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::string(line));
      kinds_.insert(kinds_.begin() + static_cast<std::ptrdiff_t>(i) + 1, kConverted);
      return;
    }
  }
  AddLine(header);
  AddLine(line);
}

void TKorvMemMsgFile::AddLine(std::string_view line) {
  try {
    lines_.emplace_back(line);
    kinds_.push_back(kConverted);
  } catch (const std::exception& e) {
    throw TKorvException(std::string("メッセージデータの出力に失敗しました。詳細：") + e.what());
  }
}

void TKorvMemMsgFile::AddStoredLine(std::string_view bytes) {
  try {
    lines_.emplace_back(bytes);
    kinds_.push_back(kStored);
  } catch (const std::exception& e) {
    throw TKorvException(std::string("メッセージデータの出力に失敗しました。詳細：") + e.what());
  }
}

void TKorvMemMsgFile::AddStoredText(std::string&& bytes) {
  if (bytes.empty()) return;
  try {
    lines_.push_back(std::move(bytes));
    kinds_.push_back(kStoredText);
  } catch (const std::exception& e) {
    throw TKorvException(std::string("メッセージデータの出力に失敗しました。詳細：") + e.what());
  }
}

void TKorvMemMsgFile::SetRenamedAfterSave(std::string path) { RenamedAfterSave() = std::move(path); }

void TKorvMemMsgFile::Save() {
  const std::string prefix = "メッセージファイル(" + path_ + ")への書き込みに失敗しました。詳細：";
  // The file is written from the lines in pieces: stored bytes as they
  // stand, only the converted lines copied (into converted, which never
  // grows past its reserve, so the pieces stay valid).
  //
  // The file is CP932 while CP932 holds every line written here as itself;
  // otherwise the whole file is UTF-8 (a file name CP932 lacks is sent as
  // it is, never as another name), the stored lines read as UTF-8 where
  // they are, else as CP932. Message files are read either way.
  size_t toConvert = 0;
  for (size_t i = 0; i < lines_.size(); ++i) toConvert += i >= kinds_.size() || kinds_[i] == kConverted;
  std::vector<std::string> converted;
  bool utf8 = false;
  for (size_t i = 0; i < lines_.size() && !utf8; ++i)
    if ((i >= kinds_.size() || kinds_[i] == kConverted) && !korv::codec::FitsCp932(lines_[i])) utf8 = true;
  converted.reserve(utf8 ? lines_.size() : toConvert);
  std::vector<std::string_view> pieces;
  pieces.reserve(lines_.size() * 2);
  for (size_t i = 0; i < lines_.size(); ++i) {
    const unsigned char kind = i < kinds_.size() ? kinds_[i] : kConverted;
    if (utf8) {
      converted.push_back(kind == kConverted ? lines_[i] : korv::codec::TextFileToUtf8(lines_[i]));
      pieces.push_back(converted.back());
    } else if (kind == kConverted) {
      std::string cp;
      korv::codec::ExactToCp932(lines_[i], cp);
      converted.push_back(std::move(cp));
      pieces.push_back(converted.back());
    } else {
      pieces.push_back(lines_[i]);
    }
    if (kind != kStoredText) pieces.push_back("\r\n");
  }
  // A reply the frame renames afterwards is its own until then: written in
  // place under its reserved name (no temporary file and rename of ours).
  const bool renamedLater = !RenamedAfterSave().empty() && RenamedAfterSave() == path_;
  const auto r = renamedLater ? korv::files::WriteFileInPlace(path_, pieces)
                              : korv::files::ReplaceFileDurably(path_, pieces);
  if (r.createFailed) throw EFOpenError("Cannot create file \"" + path_ + "\". " + std::strerror(r.err));
  if (!r) throw TKorvException(prefix + korv::pending::ErrorText(r.err));
}

namespace {

bool BlankOnly(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t') return false;
  return true;
}

}  // namespace

std::string TKorvMemMsgFile::GetOwnAddress() {
  try {
    const std::string path = TKorvRegDat::GetServiceDataDir() + "/Network/network.dat";
    TKorvMemIniFile f(path);
    const std::string addr = f.ReadString("Own", "Addr", "");
    const std::string number = f.ReadString("Own", "Number", "");
    const std::string from = f.ReadString("MailServer", "From", "");
    const std::string address = f.ReadString("MailServer", "Address", "");
    const std::string marker(kKorvWebInfoMarker);
    if (!BlankOnly(addr)) return marker + "#" + addr;
    if (!BlankOnly(number)) return marker + "*" + number;
    if (!BlankOnly(address)) {
      if (!BlankOnly(from)) return "\"" + from + "\"<" + address + ">";
      return "<" + address + ">";
    }
    return marker;
  } catch (const TKorvException&) {
    throw;
  } catch (const std::exception& e) {
    throw TKorvException(std::string("自局情報の取得に失敗しました.詳細: ") + e.what());
  }
}

void TKorvMemMsgFile::WriteHeader(const TKorvRequestHeader& request, std::string_view sender) {
  const std::string from = BlankOnly(sender) ? GetOwnAddress() : std::string(sender);
  lines_.clear();
  kinds_.clear();
  AddLine("Subject: " + request.Subject);
  AddLine("From: " + from);
  AddLine("To: " + request.From);
  AddLine("_%Korvane_WEBCONSOLE_REQUEST: " + request.Request);
  AddLine("_%Korvane_WEBCONSOLE_EVENT: " + request.Event);
  AddLine("_%Korvane_WEBCONSOLE_RECEIVE: " + request.Receive);
  AddLine("");
}
