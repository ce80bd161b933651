#include "pop3core/dialogue.h"

#include <algorithm>

#include "korv/codec.h"
#include "korv/jis.h"
#include "md5lib.h"

namespace korv::pop3 {

namespace {

std::string FirstLine(std::string_view s) {
  size_t n = s.find_first_of("\r\n");
  return std::string(s.substr(0, n));
}

void Wipe(std::string& s) { std::fill(s.begin(), s.end(), '\0'); }

// The command a line is, for the cause of a failed reply; a secret line
// (the SASL response) is its mechanism's.
std::string VerbOf(std::string_view line, bool secret) {
  if (secret) return "AUTH XOAUTH2";
  std::string v(line.substr(0, std::min(line.find(' '), size_t{8})));
  for (char& ch : v)
    if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7e) ch = '?';
  return v;
}

// A server's reply as a person reads it in a log line: its text (UTF-8 when
// it is, else CP932, as a Japanese server writes it) cut at a character
// boundary to max bytes; a control byte shows as a blank.
std::string Printable(std::string_view s, size_t max) {
  size_t unread = 0;  // the server's own bytes: shown as U+FFFD, said by no log
  std::string text = korv::codec::TextFileToUtf8(s, &unread);
  text.resize(korv::codec::CutUtf8(text, max));
  for (char& ch : text)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
  return text;
}

}  // namespace

std::string ApopDigest(const std::string& stamp, const std::string& password) {
  char digest[KVMD5_DIGEST_TEXT_SIZE] = {};
  std::string text = stamp + password;
  const bool ok = KVMD5_MakeDigest_String(text.c_str(), digest);
  Wipe(text);
  return ok ? std::string(digest) : std::string();
}

std::string MaskedCommandLine(std::string_view command, std::string_view user, bool maskAll) {
  if (maskAll) return std::string("[S]: ") + kSecretMask;
  if (command.find("PASS") != std::string_view::npos) return std::string("[S]: PASS ") + kSecretMask;
  if (command.find("APOP") != std::string_view::npos)
    return "[S]: APOP " + std::string(user) + " " + kSecretMask;
  return "[S]: " + FirstLine(command);
}

std::string XOAuth2String(const std::string& user, const std::string& token) {
  std::string s = "user=" + user + '\x01' + "auth=Bearer " + token + '\x01' + '\x01';
  std::string out = korv::codec::Base64Encode(s);
  Wipe(s);
  return out;
}

Pop3Dialogue::Pop3Dialogue(SockOptions sock, DialogueOptions o) : o_(std::move(o)), sock_(std::move(sock)) {}

Pop3Dialogue::~Pop3Dialogue() { Close(); }

int Pop3Dialogue::ReadFailed() {
  readError_ = true;
  cause_ = sock_.Cause();
  return sock_.LastCode() ? sock_.LastCode() : kCodeCommunication;
}

int Pop3Dialogue::Open() {
  readError_ = false;
  retrAhead_ = 0;
  apopStamp_.clear();
  cause_.clear();
  if (sock_.Connect() != 0) {
    cause_ = sock_.Cause();
    return sock_.LastCode() ? sock_.LastCode() : kCodeUnexpected;
  }
  return 0;
}

int Pop3Dialogue::Handshake() {
  if (sock_.DoHandshake() != 0) {
    cause_ = sock_.Cause();
    return sock_.LastCode() ? sock_.LastCode() : kCodeUnexpected;
  }
  return 0;
}

int Pop3Dialogue::Greeting(std::string* line) {
  std::string g;
  const int rc = ReadStatusOf("the greeting", &g);
  if (line) *line = g;
  if (rc == 0) apopStamp_ = ApopStamp(g);
  return rc;
}

int Pop3Dialogue::StartTls(std::string* reply, bool* handshakeFailed) {
  if (handshakeFailed) *handshakeFailed = false;
  if (int rc = Command("STLS", reply); rc != 0) return rc;
  if (int rc = Handshake(); rc != 0) {
    if (handshakeFailed) *handshakeFailed = true;
    return rc;
  }
  return 0;
}

int Pop3Dialogue::UserPass(const std::string& password) {
  if (int rc = Command("USER " + o_.user); rc != 0) return rc;
  std::string line = "PASS " + password;
  const int rc = Command(line);
  Wipe(line);
  return rc;
}

int Pop3Dialogue::Apop(const std::string& password) {
  if (apopStamp_.empty()) return kCodeCommunication;
  const std::string digest = ApopDigest(apopStamp_, password);
  if (digest.empty()) return kCodeUnexpected;
  return Command("APOP " + o_.user + " " + digest);
}

int Pop3Dialogue::XOAuth2(const std::string& token) {
  std::string sasl = XOAuth2String(o_.user, token);
  if (sasl.empty()) {
    Debug("XOAuth2: failed to encode base64.");
    return kCodeUnexpected;
  }
  std::string reply;
  int rc = Command("AUTH XOAUTH2", &reply);
  if (rc == 0 || (!reply.empty() && reply[0] == '+')) rc = Command(sasl, nullptr, true);
  Wipe(sasl);
  return rc;
}

int Pop3Dialogue::Stat(long* count, long* size) {
  std::string reply;
  if (int rc = Command("STAT", &reply); rc != 0) return rc;
  return ParseStat(reply, count, size) ? 0 : kCodeCommunication;
}

int Pop3Dialogue::Uidl(std::vector<std::string>* lines) {
  if (int rc = Command("UIDL"); rc != 0) return rc;
  return ReadLines(lines);
}

int Pop3Dialogue::List(std::vector<std::string>* lines) {
  if (int rc = Command("LIST"); rc != 0) return rc;
  return ReadLines(lines);
}

int Pop3Dialogue::Top(int number) { return Command("TOP " + std::to_string(number) + " 0"); }

int Pop3Dialogue::Retr(int number) {
  if (number > 0 && retrAhead_ == number) {
    retrAhead_ = 0;
    return ReadStatusOf("RETR", nullptr);
  }
  return Command("RETR " + std::to_string(number));
}

int Pop3Dialogue::RetrAhead(int number) {
  Drain();
  if (int rc = Send("RETR " + std::to_string(number), false); rc != 0) return rc;
  retrAhead_ = number;
  return 0;
}

int Pop3Dialogue::Dele(int number) { return Command("DELE " + std::to_string(number)); }

int Pop3Dialogue::Rset() { return Command("RSET"); }

int Pop3Dialogue::Noop() { return Command("NOOP"); }

int Pop3Dialogue::Quit() {
  apopStamp_.clear();
  return Command("QUIT");
}

void Pop3Dialogue::Drain() {
  if (retrAhead_ == 0) return;
  retrAhead_ = 0;
  if (ReadStatusOf("RETR", nullptr) == 0) ReadLines(nullptr);
}

void Pop3Dialogue::Close() {
  retrAhead_ = 0;
  sock_.Shutdown();
}

int Pop3Dialogue::Send(const std::string& line, bool maskAll) {
  if (o_.refuseAfterReadError && readError_) {
    Debug(" SendPrtcl: RecvError has occured. So we will not send [" + FirstLine(line) + "]command.");
    return kCodeCommunication;
  }
  std::string wire = line + "\r\n";
  const int rc = sock_.SendData(wire);
  Wipe(wire);
  if (rc != 0) {
    cause_ = sock_.Cause() + " " + VerbOf(line, maskAll);
    return sock_.LastCode() ? sock_.LastCode() : kCodeCommunication;
  }
  lastVerb_ = VerbOf(line, maskAll);
  if (o_.sent) o_.sent(MaskedCommandLine(line, o_.user, maskAll));
  return 0;
}

int Pop3Dialogue::Command(const std::string& line, std::string* reply, bool maskAll) {
  Drain();
  if (int rc = Send(line, maskAll); rc != 0) return rc;
  return ReadStatusOf(lastVerb_, reply);
}

int Pop3Dialogue::ReadStatus(std::string* reply) { return ReadStatusOf(lastVerb_, reply); }

int Pop3Dialogue::ReadStatusOf(const std::string& what, std::string* reply) {
  std::string line;
  sock_.BeginReply(what);
  if (sock_.ReceiveLine(line) != 0) return ReadFailed();
  if (o_.received) o_.received(line);
  if (reply) *reply = line;
  if (line.compare(0, 3, "+OK") == 0) return 0;
  cause_ = "the server refused " + what + ": " + Printable(line, 160);
  return kCodeCommunication;
}

int Pop3Dialogue::ReadLines(const std::function<bool(std::string_view line)>& each) {
  std::string line;
  for (;;) {
    if (sock_.ReceiveLine(line) != 0) return ReadFailed();
    if (line == ".") return 0;
    if (!each(Unstuff(line))) return kCodeUnexpected;
  }
}

int Pop3Dialogue::ReadLines(std::vector<std::string>* lines) {
  if (!lines) return ReadBody([](const BodyPiece&) {}, kMailPieceBytes);
  return ReadLines([lines](std::string_view l) {
    lines->emplace_back(l);
    return true;
  });
}

int Pop3Dialogue::ReadBody(const std::function<void(const BodyPiece&)>& each, size_t pieceBytes, uint64_t maxBytes,
                           BodyResult* result) {
  BodyResult local;
  BodyResult& r = result ? *result : local;
  r = BodyResult{};
  std::string piece;
  bool atStart = true;  // the piece begins a line
  for (;;) {
    bool complete = false;
    if (sock_.ReceivePiece(piece, pieceBytes, &complete) != 0) return ReadFailed();
    if (atStart && complete && piece == ".") return 0;
    r.bytes += piece.size() + (complete ? 2 : 0);
    if (maxBytes && r.bytes > maxBytes) r.over = true;
    if (!r.over) {
      BodyPiece p;
      p.raw = piece;
      // The "." line ended the answer above: any other line's leading dot
      // is the transparency dot, however short the piece that carries it.
      p.text = piece;
      if (atStart && !piece.empty() && piece[0] == '.') p.text.remove_prefix(1);
      p.lineStart = atStart;
      p.complete = complete;
      each(p);
    }
    atStart = complete;
  }
}

}  // namespace korv::pop3
