#include "msgtools/peekboxes.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "iplib.h"
#include "korv/codec.h"
#include "korv/codecforms.h"
#include "korv/jis.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korv/text.h"
#include "korvmail/boxes.h"
#include "korvmail/msgfile.h"
#include "strlistlib.h"

namespace korv::msgpeek {

namespace fs = std::filesystem;

namespace {

constexpr size_t kValueMax = 512;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void LoadBranch(const std::string& keyPath, PeekBox& box) {
  std::unique_ptr<reg::Key> k;
  if (reg::Key::Open(keyPath, k) != reg::Status::Ok) return;
  for (const std::string& name : k->SubKeys()) {
    auto sub = std::make_unique<PeekBox>();
    sub->keyName = name.substr(0, kValueMax);
    LoadBranch(keyPath + "\\" + name, *sub);
    box.subBoxes.push_back(std::move(sub));
  }
}

}  // namespace

PeekOptions ParseOptions(const std::vector<std::string>& args) {
  PeekOptions o;
  for (const std::string& a : args) {
    if (a.size() < 2 || a[0] != '-') continue;
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(a[1])));
    if (c == 'a') o.showAllFiles = true;
    if (c == 'p') o.askRoot = true;
  }
  return o;
}

void LoadBoxTree(PeekRoot& root, const std::optional<std::string>& givenRoot) {
  if (givenRoot && !givenRoot->empty()) {
    root.root = path::MapWindowsPath(*givenRoot);
  } else if (auto p = mail::MsgBoxPath()) {
    root.root = *p;
  } else {
    root.error = "ﾎｰﾑﾊﾟｽの取得に失敗しました\ncode[2]";
    return;
  }
  const std::string viewKey = std::string(reg::kProductRoot) + "\\Mail\\MailView";
  std::unique_ptr<reg::Key> k;
  if (reg::Key::Open(viewKey, k) != reg::Status::Ok) {
    root.error = "ﾃﾞｨﾚｸﾄﾘ情報取得準備に失敗しました\ncode[2]";
    return;
  }
  for (const std::string& name : k->SubKeys()) {
    auto box = std::make_unique<PeekBox>();
    box->keyName = name.substr(0, kValueMax);
    LoadBranch(viewKey + "\\" + name, *box);
    root.boxes.push_back(std::move(box));
  }
}

std::string BoxPath(const std::string& root, const PeekBox& box) {
  std::string folder = path::MapWindowsPath(box.folderName);
  if (!folder.empty() && folder[0] == '/') return folder;
  return path::Join(root, folder);
}

namespace {

void ScanFolder(PeekBox& box, const std::string& root, bool showAll) {
  const std::string folder = BoxPath(root, box);
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  // One registry read per scan: the value is the same for all files of it.
  const int seekLines = ReadSeekLineCount();
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.' || it->is_directory(ec)) continue;
    if (!showAll && !(name.size() >= 3 && Lower(name.substr(name.size() - 3)) == "txt")) continue;
    PeekMessage m;
    if (ParseMessageFile(m, name, folder, seekLines)) box.messages.push_back(std::move(m));
  }
}

}  // namespace

bool LoadBox(PeekBox& box, const std::string& root, bool showAll) {
  std::string key = std::string(mail::kMsgBoxFileKey) + "\\" + box.keyName;
  auto folder = mail::RegString(key, "FolderName");
  auto show = mail::RegDword(key, "ShowWindow");
  if (!folder || !show) return false;
  box.folderName = folder->substr(0, kValueMax);
  box.shown = *show == 1;
  box.read = true;
  const size_t slash = box.folderName.find_last_of('\\');
  box.displayName = slash == std::string::npos ? box.folderName : box.folderName.substr(slash + 1);
  ScanFolder(box, root, showAll);
  for (auto& sub : box.subBoxes) LoadBox(*sub, root, showAll);
  return true;
}

void RescanBox(PeekBox& box, const std::string& root, bool showAll) {
  if (!box.read) return;
  ScanFolder(box, root, showAll);
  for (auto& sub : box.subBoxes) RescanBox(*sub, root, showAll);
}

void ClearBoxMessages(PeekBox& box, bool recursive) {
  box.messages.clear();
  if (recursive)
    for (auto& sub : box.subBoxes) ClearBoxMessages(*sub, true);
}

int ReadSeekLineCount() {
  auto v = mail::RegDword("Config", "SeekLineCount");
  return v ? static_cast<int>(*v) : 150;
}

namespace {

// The value of h when it is a "<name>:" line: blanks after the colon
// skipped, each continuation joined without its line end and the one blank
// that begins it; a comma ends it when asked. The value is read as a mail
// reader shows it: its encoded words decoded, cut to kValueMax bytes of its
// CP932 form at a character boundary.
bool HeaderValue(const mail::HeaderLine& h, std::string_view name, bool commaEnds, std::string& out) {
  // A line without a colon is all name.
  if (!text::EqualNoCase(h.name, name) || h.raw.empty() || h.raw[0].size() <= name.size()) return false;
  std::string v = h.raw[0].substr(name.size() + 1);
  v.erase(0, v.find_first_not_of(" \t"));
  for (size_t k = 1; k < h.raw.size(); ++k) v += h.raw[k].substr(1);
  if (commaEnds) v = v.substr(0, v.find(','));
  out = codec::HeadForCp932(codec::DecodeEncodedWordsUtf8(v), kValueMax);
  return true;
}

}  // namespace

void ScanHeader(PeekMessage& msg, const std::string& bytes, int seekLines) {
  // A zero byte ends the data as the file's reader sees it; the mail file's
  // own reader gives its text (CP932, or UTF-8).
  const std::string text = codec::MailFileText(std::string_view(bytes).substr(0, bytes.find('\0')), codec::kUnreadable);
  std::string_view t(text);
  // The first seekLines lines; a folded line keeps its continuations.
  size_t end = 0;
  auto nextLine = [&] {
    const size_t lf = t.find('\n', end);
    end = lf == std::string_view::npos ? t.size() : lf + 1;
  };
  for (int line = 0; line < seekLines && end < t.size(); ++line) nextLine();
  while (end < t.size() && (t[end] == ' ' || t[end] == '\t')) nextLine();
  t = t.substr(0, end);
  // The scan goes on past the empty line that ends the header: a body line
  // within the scanned lines may still give a value the header lacks.
  bool s = false, f = false, r = false;
  while (!t.empty() && !(s && f && r)) {
    const mail::MessageFile m = mail::ParseMessage(t);
    for (const auto& h : m.headers) {
      if (!s) s = HeaderValue(h, "Subject", false, msg.subject);
      if (!f) f = HeaderValue(h, "From", false, msg.sender);
      if (!r) r = HeaderValue(h, "To", true, msg.recipient);
    }
    if (!m.hasBody) break;
    t = t.substr(t.size() - m.body.size());
  }
  if (msg.subject.empty()) msg.subject = "無題";
  if (msg.sender.empty()) msg.sender = "なし";
  if (msg.recipient.empty()) msg.recipient = GetOwnAddress();
}

bool ParseMessageFile(PeekMessage& msg, const std::string& fileName, const std::string& folder) {
  return ParseMessageFile(msg, fileName, folder, ReadSeekLineCount());
}

bool ParseMessageFile(PeekMessage& msg, const std::string& fileName, const std::string& folder, int seekLines) {
  msg = PeekMessage{};
  msg.fileName = fileName;
  const size_t us = fileName.find('_');
  if (us == std::string::npos) return false;
  const std::string d = fileName.substr(us + 1);
  auto cut = [&](size_t at, size_t n) { return at < d.size() ? d.substr(at, n) : std::string(); };
  msg.date = cut(0, 4) + "/" + cut(4, 2) + "/" + cut(6, 2) + " " + cut(8, 2) + ":" + cut(10, 2) + ":" + cut(12, 2);
  auto text = mail::ReadWholeFile(path::Join(folder, fileName));
  if (!text) return false;
  msg.readable = true;
  const int n = seekLines;
  if (n > 0) {
    ScanHeader(msg, *text, n);
  } else {
    msg.subject = "無題";
    msg.sender = "なし";
    msg.recipient = GetOwnAddress();
  }
  return true;
}

std::string GetOwnAddress() {
  KORV_STRINGLIST* list = Korv_StringList();
  KorvIP_SOCK_Startup(0, nullptr);
  std::string result, fallback;
  char host[513] = {};
  if (list && ::gethostname(host, 512) == 0 && KorvIP_SOCK_GetIPAddrFromHost(host, list, 0, nullptr)) {
    for (const char* e = Korv_StringList_GetString(list, 0); e; e = Korv_StringList_NextString(list)) {
      const std::string a(e);
      if (a == "::1" || a == "127.0.0.1") {
        if (fallback.empty()) fallback = a;
        continue;
      }
      result = a;
      break;
    }
  }
  if (result.empty()) result = fallback;
  KorvIP_SOCK_Cleanup();
  if (list) Delete_Korv_StringList(list);
  return result;
}

}  // namespace korv::msgpeek
