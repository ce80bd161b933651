// The POP3 client: sessions over the POP3 core, receive files in the
// TempPOP3 box and the hand-over of each new mail to the mail action library.
#include "pop3.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "conn.h"
#include "internal.h"
#include "md5lib.h"
#include "korv/codec.h"
#include "korv/jis.h"
#include "korv/sync.h"
#include "korv/text.h"
#include "korvmail/boxes.h"
#include "korvmail/msgfile.h"
#include "korvmail/tempfile.h"
#include "mimetext.h"
#include "mailnamelib.h"
#include "pop3core/dialogue.h"
#include "strcipher.h"

#define ML_EXPORT extern "C" __attribute__((visibility("default")))

namespace korv::maillib {

namespace {

bool ReadDword(const char* fn, const char* key, const char* value, uint32_t& out) {
  auto v = Dword(key, value);
  if (!v) {
    ProtoLog().Printf("%s: Fail in Read Registory. Code = %d Key = %s - %s", fn, ENOENT, key, value);
    return false;
  }
  out = *v;
  return true;
}

using korv::pop3::Pop3Dialogue;

// Library codes of the connection in their POP3 form.
uint32_t Pop3Form(uint32_t e) { return (e >= ML_E_RESOLVE && e <= ML_E_REFUSED) ? e + 5 : e; }

// A result of the POP3 core as the library's code: a refused or unreadable
// reply (or a line past the bound) is the protocol's, the rest the socket's.
uint32_t LibCode(int rc) {
  if (rc == 0) return 0;
  if (rc == korv::pop3::kCodeCommunication) return ML_E_PROTOCOL;
  return MapSockCode(rc);
}

std::unique_ptr<Pop3Dialogue> NewDialogue(const POP3_INFO& info) {
  korv::pop3::SockOptions s;
  // The connection's own codes, the resolver's included.
  s.build = korv::pop3::Build::Mdn;
  s.host = info.server;
  s.port = info.port;
  s.connectTimeoutMs = static_cast<int>(Dword("Mail\\Config", "ConnectTimeOut").value_or(60000));
  s.recvTimeoutMs = static_cast<int>(Dword("Mail\\Config", "IO_TimeOut").value_or(60000));
  // TLS may start at STLS; the certificate must name the server as the settings name it.
  s.tls = true;
  s.verify = true;
  s.ipv6 = true;
  s.logLine = [](const std::string& l) { ProtoLog().Put(l); };
  korv::pop3::DialogueOptions d;
  d.user = info.user ? info.user : "";
  d.sent = [](const std::string& l) { ProtoLog().Put(l); };
  d.received = [](const std::string& l) { ProtoLog().Printf("[R]: %s", l.c_str()); };
  return std::make_unique<Pop3Dialogue>(std::move(s), std::move(d));
}

using MailActionFn = int (*)(const char*, const char*, const char*);

// MailAction of the mail action library, found by name next to this library.
MailActionFn LoadMailAction() {
  static MailActionFn fn = [] () -> MailActionFn {
    Dl_info info{};
    void* h = nullptr;
    if (::dladdr(reinterpret_cast<void*>(&LoadMailAction), &info) && info.dli_fname) {
      std::string dir = std::filesystem::path(info.dli_fname).parent_path().string();
      h = ::dlopen((dir + "/libmailactlib.so").c_str(), RTLD_NOW);
    }
    if (!h) h = ::dlopen("libmailactlib.so", RTLD_NOW);
    if (!h) return nullptr;
    return reinterpret_cast<MailActionFn>(::dlsym(h, "MailAction"));
  }();
  return fn;
}

std::string Sha256Hex(const std::string& data) {
  char hex[KVMD5_SHA256_TEXT_SIZE];
  return KVMD5_MakeDigest_Sha256(data.data(), data.size(), hex) ? std::string(hex) : std::string();
}

// Writes the retrieved message into the receive file, converted to the stored form.
bool Retrieve(Pop3Dialogue& c, int number, FILE* out, uint32_t* error) {
  int rc = c.Retr(number);
  if (rc == 0) {
    RetrConverter conv;
    rc = c.ReadLines([&](std::string_view line) {
      conv.Add(std::string(line));
      return true;
    });
    // The whole message decides its form: written once it is all there.
    if (rc == 0) {
      const std::string stored = conv.Stored();
      if (std::fwrite(stored.data(), 1, stored.size(), out) != stored.size()) rc = korv::pop3::kCodeUnexpected;
    }
  }
  if (rc != 0) {
    *error = rc == korv::pop3::kCodeUnexpected ? ML_E_OTHER : LibCode(rc);
    return false;
  }
  if (std::fflush(out) != 0) {
    *error = ML_E_OTHER;
    return false;
  }
  return true;
}

// Removes the first line that begins with the password; false when there is none.
bool CheckAndDropPasswordLine(const std::string& file, const std::string& password, bool* found) {
  *found = false;
  auto text = mail::ReadWholeFile(file);
  if (!text) return false;
  std::string out;
  size_t pos = 0;
  while (pos < text->size()) {
    size_t lf = text->find('\n', pos);
    size_t end = lf == std::string::npos ? text->size() : lf + 1;
    std::string_view line(text->data() + pos, end - pos);
    if (!*found && line.size() >= password.size()) {
      // Constant time over the password's length.
      unsigned char diff = 0;
      for (size_t i = 0; i < password.size(); ++i)
        diff |= static_cast<unsigned char>(line[i] ^ password[i]);
      if (diff == 0) {
        *found = true;
        pos = end;
        continue;
      }
    }
    out.append(line);
    pos = end;
  }
  if (!*found) return true;
  const std::string bak = file + ".bak";
  if (!mail::WriteFileDurable(bak, out)) return false;
  return ::rename(bak.c_str(), file.c_str()) == 0;
}

}  // namespace

namespace {

// The value of a parameter (charset=, boundary=) of a structured header.
std::string ParamOf(std::string_view value, std::string_view name) {
  for (size_t i = 0; i + name.size() < value.size(); ++i) {
    if (!text::StartsNoCase(value.substr(i), name) || value[i + name.size()] != '=') continue;
    if (i > 0 && value[i - 1] != ';' && value[i - 1] != ' ' && value[i - 1] != '\t') continue;
    size_t b = i + name.size() + 1;
    if (b < value.size() && value[b] == '"') {
      const size_t e = value.find('"', b + 1);
      return std::string(value.substr(b + 1, e == std::string_view::npos ? std::string_view::npos : e - b - 1));
    }
    size_t e = b;
    while (e < value.size() && value[e] != ';' && value[e] != ' ' && value[e] != '\t') ++e;
    return std::string(value.substr(b, e - b));
  }
  return {};
}

std::string Lowered(std::string_view s) {
  std::string o;
  for (char c : s) o += text::AsciiLower(c);
  return o;
}

std::string TrimBlanks(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

void RetrConverter::Decoded(std::string text) {
  std::string cp;
  if (!utf8_ && !codec::TryFromUtf8(text, codec::Codepage::Cp932, cp)) utf8_ = true;
  lines_.push_back({std::move(text), Kind::Text});
}

void RetrConverter::HeaderLine(std::string line) {
  const bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
  if (!continuation) {
    field_ = Field::Other;
    if (text::StartsNoCase(line, "Content-Type:")) field_ = Field::Type;
    else if (text::StartsNoCase(line, "Content-Transfer-Encoding:")) field_ = Field::Encoding;
  }
  // The field's value (unfolded, bounded) and where its lines stand.
  const auto keep = [&](std::string& value, size_t& first, size_t& count, size_t nameLength, size_t bound) {
    if (!continuation) {
      value.clear();
      first = lines_.size();
      count = 0;
    }
    if (value.size() < bound) value += continuation ? line : line.substr(nameLength);
    ++count;
  };
  if (field_ == Field::Type) keep(block_.type, block_.typeLine, block_.typeLines, 13, 8192);
  else if (field_ == Field::Encoding) keep(block_.encoding, block_.encodingLine, block_.encodingLines, 26, 256);
  Decoded(codec::DecodeEncodedWordsUtf8(line));
}

// The header of the mail or of a part has ended: how its body is read.
void RetrConverter::HeaderEnded(bool top) {
  const std::string type = Lowered(TrimBlanks(std::string_view(block_.type).substr(0, block_.type.find(';'))));
  if (top && text::StartsNoCase(type, "multipart/")) {
    const std::string b = ParamOf(block_.type, "boundary");
    if (!b.empty()) delimiter_ = "--" + b;
  }
  const std::string enc = Lowered(TrimBlanks(block_.encoding));
  const bool text = type.empty() || text::StartsNoCase(type, "text/");
  // A text body in a transfer encoding is stored as its text, once decoded:
  // readers of the file (the web-console programs, the agent) read lines.
  decoding_ = text && (enc == "base64" || enc == "quoted-printable") && !text::StartsNoCase(type, "multipart/");
  pending_.clear();
}

// The body lines of a text block in a transfer encoding, decoded by its
// charset into text lines; its header then names what the file holds.
void RetrConverter::FlushPending() {
  if (!decoding_) return;
  decoding_ = false;
  std::string joined;
  for (const std::string& l : pending_) joined += l + "\r\n";
  const std::string enc = Lowered(TrimBlanks(block_.encoding));
  std::string bytes = agentmsg::TransferDecoded(joined, enc);
  if (enc == "base64" && bytes == joined) {
    // Not base64 after all: the lines stay as they came.
    for (std::string& l : pending_) lines_.push_back({std::move(l), Kind::Raw});
    pending_.clear();
    return;
  }
  pending_.clear();
  const std::string text = agentmsg::DeclaredText(bytes, ParamOf(block_.type, "charset"));
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      Decoded(std::move(cur));
      cur.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) Decoded(std::move(cur));
  for (size_t k = 0; k < block_.encodingLines; ++k)
    lines_[block_.encodingLine + k] = k == 0 ? Kept{"Content-Transfer-Encoding: 8bit", Kind::Text} : Kept{"", Kind::Drop};
  if (block_.typeLines > 0) {
    lines_[block_.typeLine] = {TrimBlanks(block_.type), Kind::Charset};
    for (size_t k = 1; k < block_.typeLines; ++k) lines_[block_.typeLine + k] = {"", Kind::Drop};
  }
}

void RetrConverter::Add(std::string line) {
  if (inTopHeader_ || inPartHeader_) {
    if (!line.empty()) return HeaderLine(std::move(line));
    const bool top = inTopHeader_;
    inTopHeader_ = inPartHeader_ = false;
    lines_.push_back({line, Kind::Raw});
    HeaderEnded(top);
    return;
  }
  if (delimiter_.size() > 2 && line.compare(0, delimiter_.size(), delimiter_) == 0) {
    FlushPending();
    if (line == delimiter_) {
      inPartHeader_ = true;
      block_ = Block{};
      field_ = Field::Other;
    }
    lines_.push_back({std::move(line), Kind::Raw});
    return;
  }
  if (decoding_) {
    pending_.push_back(std::move(line));
    return;
  }
  if (line.find('\x1b') != std::string::npos) {
    Decoded(codec::TextFromMailJis(line));
  } else {
    // 8-bit UTF-8 (RFC 6152) is kept as UTF-8.
    if (!utf8_ && !std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
        codec::IsValidUtf8(line))
      utf8_ = true;
    lines_.push_back({std::move(line), Kind::Raw});
  }
}

// A decoded block's Content-Type header with the charset the file holds.
std::string RetrConverter::TypeLine(const std::string& value, std::string_view charset) {
  std::string v = value;
  const size_t at = Lowered(v).find("charset=");
  if (at == std::string::npos) return "Content-Type: " + v + "; charset=" + std::string(charset);
  size_t e = at + 8;
  if (e < v.size() && v[e] == '"') {
    e = v.find('"', e + 1);
    e = e == std::string::npos ? v.size() : e + 1;
  } else {
    while (e < v.size() && v[e] != ';' && v[e] != ' ' && v[e] != '\t') ++e;
  }
  v.replace(at + 8, e - at - 8, charset);
  return "Content-Type: " + v;
}

// Every line as UTF-8 (a raw line that is no UTF-8 was written in CP932).
std::string RetrConverter::Utf8Text(std::string_view charset) const {
  std::string text;
  for (const Kept& k : lines_) {
    if (k.kind == Kind::Drop) continue;
    if (k.kind == Kind::Charset) text += TypeLine(k.text, charset);
    else if (k.kind == Kind::Raw && !codec::IsValidUtf8(k.text)) text += codec::PieceToUtf8(k.text, false);
    else text += k.text;
    text += "\r\n";
  }
  return text;
}

std::string RetrConverter::Stored() {
  FlushPending();
  if (utf8_) {
    // Written by the one writer: CP932 after all when CP932 holds the whole
    // text, else UTF-8 after the byte-order mark; a decoded block names it.
    std::string text = Utf8Text("Shift_JIS");
    if (codec::FitsCp932(text)) return codec::StoredText(text);
    return codec::StoredText(Utf8Text("UTF-8"));
  }
  // CP932 holds every text line: raw lines stay the bytes that came.
  std::string out;
  for (const Kept& k : lines_) {
    if (k.kind == Kind::Drop) continue;
    std::string cp;
    if (k.kind == Kind::Raw) out += k.text;
    else if (codec::TryFromUtf8(k.kind == Kind::Charset ? TypeLine(k.text, "Shift_JIS") : k.text,
                                codec::Codepage::Cp932, cp))
      out += cp;
    out += "\r\n";
  }
  return out;
}

std::string ReceiveFileMessageId(const std::string& file, size_t maxLen) {
  auto text = mail::ReadWholeFile(file);
  if (!text) return {};
  mail::MessageFile m = mail::ParseMessage(*text);
  if (const auto* h = m.Find("Message-ID")) {
    std::string v = h->value;
    size_t b = v.find_first_not_of(" \t");
    v = b == std::string::npos ? std::string() : v.substr(b);
    if (!v.empty()) return v.substr(0, maxLen);
  }
  // A message without a Message-ID is known by the digest of its text.
  return "SHA256:" + Sha256Hex(*text);
}

bool ReadPop3Settings(Pop3Settings& s, const char* fn) {
  if (!ReadDword(fn, "Mail\\Setting", "ProcessLock", s.processLock)) return false;
  auto box = mail::BoxFolder("TempPOP3");
  if (!box) {
    ProtoLog().Printf("%s: Fail in Read Registory. Code = %d Key = %s - %s", fn, ENOENT,
                      "Mail\\Path\\MsgBoxFile\\TempPOP3", "FolderName");
    return false;
  }
  s.recvFolder = *box;
  auto pw = String("Setting\\MailChk", "Password");
  if (!pw) {
    ProtoLog().Printf("%s: Fail in Read Registory. Code = %d Key = %s - %s", fn, ENOENT, "Setting\\MailChk", "Password");
    return false;
  }
  s.password.clear();
  if (!pw->empty() && korv::strcipher::Decode(*pw, s.password) != 0) {
    ProtoLog().Printf("%s: Fail in Decode Password. Key = %s - %s", fn, "Setting\\MailChk", "Password");
    return false;
  }
  auto root = mail::MsgBoxPath();
  if (!root) {
    ProtoLog().Printf("%s: Fail in Read Registory. Code = %d Key = %s - %s", fn, ENOENT, "Mail\\Path", "MsgBoxPath");
    return false;
  }
  s.msgBoxPath = *root;
  if (!ReadDword(fn, "Mail\\Setting", "ServerDeleteCycleType", s.deleteType) ||
      !ReadDword(fn, "Mail\\Setting", "ServerDeleteCycleTimes", s.deleteTimes) ||
      !ReadDword(fn, "Mail\\Setting", "RefreshMsgIDType", s.refreshType) ||
      !ReadDword(fn, "Mail\\Setting", "RefreshMsgIDTimes", s.refreshTimes))
    return false;
  s.plainLogin = Dword("Mail\\Setting", "POP3PlainLogin").value_or(0) == 1;
  return true;
}

}  // namespace korv::maillib

using namespace korv::maillib;

ML_EXPORT int POP3_Open(POP3_INFO* info) {
  static const char* fn = "POP3_Open";
  if (!info || !info->server) return 0;
  info->error = 0;
  auto c = NewDialogue(*info);
  auto fail = [&](uint32_t e) {
    info->error = Pop3Form(e ? e : ML_E_OTHER);
    c->Close();
    return 0;
  };
  if (int rc = c->Open(); rc != 0) return fail(LibCode(rc));
  if (int rc = c->Greeting(); rc != 0) return fail(LibCode(rc));
  // Credentials travel inside TLS only, unless the installation allows plain login.
  std::string reply;
  bool handshakeFailed = false;
  if (int rc = c->StartTls(&reply, &handshakeFailed); rc == 0) {
    ProtoLog().Printf("%s: <<< SSL Start. [%s] >>>", fn, info->server);
  } else if (handshakeFailed) {
    ProtoLog().Printf("%s: Failed to Handshake. [%s]", fn, info->server);
    return fail(ML_E_TLS);
  } else {
    if (rc != korv::pop3::kCodeCommunication || reply.compare(0, 4, "-ERR") != 0) return fail(LibCode(rc));
    const bool plain = korv::maillib::Dword("Mail\\Setting", "POP3PlainLogin").value_or(0) == 1;
    if (!plain) {
      ProtoLog().Printf("%s: Server STLS Option not support. Login refused. [%s]", fn, info->server);
      return fail(ML_E_TLS);
    }
    ProtoLog().Printf("%s: Server STLS Option not support. Plain login allowed by POP3PlainLogin. [%s]", fn, info->server);
  }
  if (int rc = c->UserPass(info->password ? info->password : ""); rc != 0)
    return fail(rc == korv::pop3::kCodeCommunication ? ML_E_LOGIN : LibCode(rc));
  info->connection = c.release();
  return 1;
}

ML_EXPORT int POP3_Close(POP3_INFO* info) {
  if (!info || !info->connection) {
    if (info) info->error = ML_E_OTHER;
    return 0;
  }
  std::unique_ptr<Pop3Dialogue> c(static_cast<Pop3Dialogue*>(info->connection));
  info->connection = nullptr;
  c->Quit();
  c->Close();
  return 1;
}

ML_EXPORT int POP3_RecvCheck(POP3_INFO* info) {
  if (!info || !info->connection) return 0;
  auto* c = static_cast<Pop3Dialogue*>(info->connection);
  long count = 0, size = 0;
  if (c->Stat(&count, &size) != 0) return 0;
  info->msgCount = static_cast<int>(count);
  info->mailboxSize = static_cast<int>(size);
  return 1;
}

ML_EXPORT int POP3_Recv(POP3_INFO* info, int deleteFlag, int keepFlag, int nameKind, int recvOnly) {
  static const char* fn = "POP3_Recv";
  if (!info || !info->connection) return 0;
  auto* c = static_cast<Pop3Dialogue*>(info->connection);
  info->recvFile[0] = '\0';
  Pop3Settings s;
  if (!ReadPop3Settings(s, "iPOP3_GetRegInfo")) return 0;
  std::unique_ptr<korv::NamedMutex> lock;
  if (s.processLock) {
    lock = korv::NamedMutex::Create("Korvane Agent Recv-MailMutex 0", false);
    if (!lock) {
      ProtoLog().Printf("%s: Fail in CreateMutex(). Code = %d", fn, errno);
      return 0;
    }
    korv::WaitResult r = lock->Lock(korv::kInfinite);
    if (r != korv::WaitResult::Signaled && r != korv::WaitResult::Abandoned) {
      ProtoLog().Printf("%s: Fail in WaitForSingleObject(). Code = %d", fn, errno);
      return 0;
    }
  }
  struct Release {
    korv::NamedMutex* m;
    ~Release() {
      if (m) m->Unlock();
    }
  } release{lock.get()};

  char path[POP3_TABLE_SLOT];
  int rc = LF_CreateMailFileName(path, sizeof path, nameKind ? "I3" : "ID", s.recvFolder.c_str());
  if (rc != 0) {
    ProtoLog().Printf("%s: Fail in Create Mail Recv File. Code[%d] File[%s]", "iPOP3_MakeReceiveFile", rc, path);
    info->error = ML_E_OTHER;
    return 0;
  }
  std::string file = path;
  auto dropFile = [&]() {
    ::unlink(file.c_str());
    info->recvFile[0] = '\0';
  };
  FILE* out = std::fopen(file.c_str(), "wbe");
  if (!out) {
    ProtoLog().Printf("%s: Fail in Create Mail Recv File. Code[%d] File[%s]", "iPOP3_MakeReceiveFile", errno, path);
    dropFile();
    info->error = ML_E_OTHER;
    return 0;
  }
  uint32_t error = ML_E_OTHER;
  bool got = Retrieve(*c, info->currentMsg, out, &error);
  got = std::fclose(out) == 0 && got;
  if (!got) {
    info->error = Pop3Form(error);
    dropFile();
    return 0;
  }
  std::snprintf(info->recvFile, sizeof info->recvFile, "%s", file.c_str());
  if (recvOnly) return 1;

  bool sendDele = false;
  std::string msgId = ReceiveFileMessageId(file, 259);
  const int known = msgId.empty() ? -1
                                  : ExistMessageIdCheck(msgId, info->user ? info->user : "", deleteFlag != 0, s, NowDate());
  switch (known) {
    case 0: {
      if (!s.password.empty() && keepFlag) {
        bool found = false;
        bool ok = CheckAndDropPasswordLine(file, s.password, &found);
        if (!found || !ok) {
          if (!found) ProtoLog().Printf("%s: Recv File is Password Error! File Deleted: %s", "iPOP3_PassWordCheck", path);
          else ProtoLog().Printf("%s: Fail in Delete Password Line. [%s]", "iPOP3_DeleteOneLine", path);
          dropFile();
          return 0;
        }
      }
      if (MailActionFn action = LoadMailAction()) {
        action(info->accountName ? info->accountName : "", info->accountKey ? info->accountKey : "", file.c_str());
      } else {
        ProtoLog().Printf("%s: MailAction not available. File[%s]", fn, path);
      }
      if (!keepFlag) dropFile();
      sendDele = deleteFlag != 0;
      break;
    }
    case 1:
      dropFile();
      break;
    case 2:
      dropFile();
      sendDele = true;
      break;
    default:
      ProtoLog().Printf("%s: Check MessageID Error.", "iPOP3_GetMsgId");
      dropFile();
      return 1;
  }
  if (sendDele) {
    if (int rc = c->Dele(info->currentMsg); rc != 0) {
      info->error = Pop3Form(LibCode(rc));
      if (info->recvFile[0]) dropFile();
      return 0;
    }
  }
  if (info->recvFile[0]) {
    std::string txt = korv::mail::ReplaceExtension(file, ".txt");
    if (::rename(file.c_str(), txt.c_str()) != 0) {
      ProtoLog().Printf("%s: Fail in Rename File. Code = %d [%s] => [%s]", fn, errno, file.c_str(), txt.c_str());
      dropFile();
      return 0;
    }
    std::snprintf(info->recvFile, sizeof info->recvFile, "%s", txt.c_str());
  }
  return 1;
}

ML_EXPORT int POP3_OpenRecvClose(POP3_INFO* info, int deleteFlag, int keepFlag, int nameKind, char** table) {
  static const char* fn = "POP3_OpenRecvClose";
  if (!info || !table) return 0;
  *table = nullptr;
  if (!POP3_Open(info)) return 0;
  Pop3Settings s;
  std::unique_ptr<korv::NamedMutex> lock;
  bool ok = ReadPop3Settings(s, "iPOP3_GetRegInfo");
  if (ok && s.processLock) {
    lock = korv::NamedMutex::Create("Korvane Agent OpenRecv-MailMutex 0", false);
    if (!lock) ok = false;
    else lock->Lock(korv::kInfinite);
  }
  int counted = 0;
  if (ok) ok = POP3_RecvCheck(info) != 0;
  if (ok && info->msgCount > 0) {
    *table = static_cast<char*>(std::calloc(static_cast<size_t>(info->msgCount), POP3_TABLE_SLOT));
    if (!*table) {
      ProtoLog().Printf("%s: Fail in Allocate RecvFile Table(). Code = %d", fn, errno);
      ok = false;
    }
    const int total = info->msgCount;
    for (int n = 1; ok && n <= total; ++n) {
      info->currentMsg = n;
      if (!POP3_Recv(info, deleteFlag, keepFlag, nameKind, 0)) {
        ok = false;
        break;
      }
      if (info->recvFile[0]) {
        std::snprintf(*table + counted * POP3_TABLE_SLOT, POP3_TABLE_SLOT, "%.520s", info->recvFile);
        ++counted;
      } else if (!keepFlag) {
        ++counted;
      }
    }
  }
  if (lock) lock->Unlock();
  if (!POP3_Close(info)) ok = false;
  if (ok) info->msgCount = counted;
  // a failure of a local step (settings, lock, memory) carries a code too
  if (!ok && info->error == 0) info->error = ML_E_OTHER;
  return ok ? 1 : 0;
}
