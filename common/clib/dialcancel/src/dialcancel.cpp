#include "korv/filemode.h"
#include "dialcancel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/pipe.h"
#include "korv/profile.h"
#include "korv/keyroad.h"
#include "korv/registry.h"
#include "korvusnt/usnt.h"
#include "md5lib.h"
#include "strcipher.h"

namespace korv::dialcancel {
namespace {

constexpr uint32_t kConnectTimeoutMs = 10000;
constexpr uint32_t kSendTimeoutMs = 10000;
constexpr uint32_t kPasswordRead = 260;

// The user file the running service reads, else the editors' copy.
std::string UserFile(const std::string& inst) {
  const std::string service = path::Join(inst, "service/lib/group/userlib.dat");
  std::error_code ec;
  if (std::filesystem::exists(service, ec)) return service;
  return path::Join(inst, "lib/group/userlib.dat");
}

// Reception users: found by their (enciphered) reception password.
bool ReceptionFilePasses(const std::string& user, const std::string& password) {
  usnt::ReceptionUser r;
  return usnt::Lookup(password, r) && r.userName == user;
}

// The same length and bytes, in time that depends on the length alone.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Names that would reach past a section header are no user's.
bool PlainUserName(const char* user) {
  for (const char* p = user; *p; ++p)
    if (*p == '[' || *p == ']' || *p == '\r' || *p == '\n') return false;
  return true;
}

}  // namespace

std::string UserFilePath(const std::string& install, bool serviceRunning) {
  if (install.empty()) return {};
  return path::Join(install, serviceRunning ? "service/lib/group/userlib.dat" : "lib/group/userlib.dat");
}

bool UserFilePasses(const std::string& userFile, const char* user, const char* password) {
  if (userFile.empty() || !user || !password || !*user || !*password || !PlainUserName(user)) return false;
  auto r = profile::GetString(userFile, std::string_view(user), std::string_view("Password"), "", kPasswordRead);
  if (r.text.empty()) return false;  // unknown user or no password: never passes
  // Checked by the key road: an operator's account may not read the key.
  return keyroad::Passes(r.text, password).value_or(false);
}

void WipeSecret(std::string& text) {
  ::explicit_bzero(text.data(), text.size());
  text.clear();
}

bool CheckOperator(const char* user, const char* password) {
  if (!user || !password || !*user || !*password || !PlainUserName(user)) return false;
  const std::string inst = reg::InstallPath();
  if (inst.empty()) return false;
  if (UserFilePasses(UserFile(inst), user, password)) return true;
  const std::string u(user), pw(password);
  bool plainPassword = true;
  for (char c : pw)
    if (c == '[' || c == ']' || c == '\r' || c == '\n') plainPassword = false;
  return plainPassword && ReceptionFilePasses(u, pw);
}

bool SetOperator(KorvCrb& crb, const char* user) {
  std::string stored;
  if (!codec::TryFromUtf8(user ? user : "", codec::Codepage::Cp932, stored)) return false;
  std::memset(crb.crb_operator, 0, sizeof crb.crb_operator);
  std::memcpy(crb.crb_operator, stored.data(), codec::CutCp932(stored, sizeof crb.crb_operator - 1));
  return true;
}

namespace {

std::string KeyFile(int32_t seqNo) {
  const std::string inst = reg::InstallPath();
  if (inst.empty() || seqNo < 1) return {};
  return path::Join(inst, "service/DesktopCancel/" + std::to_string(seqNo) + ".key");
}

// The digest that stands for a key: keyed by it, over the number and the
// user, so a key is worth nothing for another notification or name.
std::string KeyDigest(int32_t seqNo, const std::string& user, const std::string& key) {
  const std::string text = std::to_string(seqNo) + ":" + user;
  char out[KVMD5_DIGEST_TEXT_SIZE] = {};
  if (!KVMD5_MakeDigest_Keyed(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()),
                              reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()), out))
    return {};
  return out;
}

}  // namespace

bool StoreCancelKey(int32_t seqNo, const std::string& user, const std::string& key, int32_t stackTime) {
  const std::string file = KeyFile(seqNo);
  const std::string digest = KeyDigest(seqNo, user, key);
  if (file.empty() || digest.empty() || user.empty() || key.empty()) return false;
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::path(file).parent_path();
  ec = korv::files::MakeFolder(dir) ? std::error_code() : std::error_code(errno, std::generic_category());
  ::chmod(dir.c_str(), 0700);
  const int fd = korv::files::OpenOrCreate(file.c_str(), korv::files::Kind::Secret, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // Several workers may store keys of one notification at once.
  if (::flock(fd, LOCK_EX) != 0) {
    ::close(fd);
    return false;
  }
  // The first line names the notification by its stack time: keys of an
  // earlier notification that had the same number are void and go.
  const std::string head = "T" + std::to_string(stackTime) + "\n";
  std::string first(head.size(), '\0');
  const ssize_t n = ::pread(fd, first.data(), first.size(), 0);
  bool ok = true;
  if (n != static_cast<ssize_t>(head.size()) || first != head)
    ok = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size());
  const std::string line = digest + "\n";
  ok = ok && ::lseek(fd, 0, SEEK_END) >= 0 &&
       ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

void DropCancelKeys(int32_t seqNo) {
  const std::string file = KeyFile(seqNo);
  if (!file.empty()) ::unlink(file.c_str());
}

bool CancelKeyPasses(int32_t seqNo, const char* user, const char* key) {
  if (!user || !key || !*user || !*key) return false;
  const std::string file = KeyFile(seqNo);
  if (file.empty()) return false;
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0 && all.size() < (1u << 20);) all.append(buf, n);
  ::close(fd);
  const std::string want = KeyDigest(seqNo, user, key);
  if (want.empty()) return false;
  bool found = false;
  size_t at = 0;
  while (at < all.size()) {
    size_t nl = all.find('\n', at);
    if (nl == std::string::npos) nl = all.size();
    found |= SameText(all.substr(at, nl - at), want);
    at = nl + 1;
  }
  return found;
}

bool SendCrb(const KorvCrb& crb) {
  PipeError err;
  auto conn = PipeConnect(KORV_CRB_PIPE_NAME, kConnectTimeoutMs, &err, KORV_CRB_SIZE);
  if (!conn) return false;
  return conn->Send(&crb, sizeof crb, kSendTimeoutMs) == PipeStatus::Ok;
}

}  // namespace korv::dialcancel

namespace {

using namespace korv::dialcancel;

int Finish(uint32_t err) {
  KorvSetLastError(err);
  return err == 0 ? 1 : 0;
}

// A UTF-8 text into a CP932 field of limit bytes and its zero.
bool SetText(char* field, size_t limit, const char* utf8) {
  std::string stored;
  if (!utf8 || !korv::codec::TryFromUtf8(utf8, korv::codec::Codepage::Cp932, stored)) return false;
  if (stored.size() > limit || stored.find('\0') != std::string::npos) return false;
  std::memcpy(field, stored.data(), stored.size());
  field[stored.size()] = '\0';
  return true;
}

bool IsGroupId(const char* g) {
  if (std::strlen(g) != 3) return false;
  for (int i = 0; i < 3; ++i)
    if (g[i] < '0' || g[i] > '9') return false;
  const int v = (g[0] - '0') * 100 + (g[1] - '0') * 10 + (g[2] - '0');
  return v >= 1 && v <= 998;
}

// The request is checked before the operator, so that a malformed request
// says so whoever sends it.
// keySeq: the sequence number whose desktop cancel key also passes (0: none).
int Send(KorvCrb& crb, bool wellFormed, const char* user, const char* password, int32_t keySeq = 0) {
  crb.crb_mode = KORV_CRB_MODE_CANCEL;
  if (!wellFormed) return Finish(KORV_DIALCANCEL_E_BADREQ);
  const bool allowed = CheckOperator(user, password) || (keySeq > 0 && CancelKeyPasses(keySeq, user, password));
  if (!allowed || !SetOperator(crb, user)) return Finish(KORV_DIALCANCEL_E_OPERATOR);
  if (!SendCrb(crb)) return Finish(KORV_DIALCANCEL_E_NOSERVICE);
  // The notification is cancelled: no key of it is worth keeping.
  if (keySeq > 0) DropCancelKeys(keySeq);
  return Finish(0);
}

}  // namespace

extern "C" int KORCancelOfNetId(int32_t netId, const char* user, const char* password,
                                const char* group) {
  KorvCrb crb{};
  crb.crb_kind = KORV_CRB_CANCEL_NET;
  crb.crb_key.num.number = netId;
  bool ok = netId >= 1 && netId <= 9998;
  if (group && *group) ok = ok && IsGroupId(group) && SetText(crb.crb_key.num.crb_group, 3, group);
  return Send(crb, ok, user, password);
}

extern "C" int KORCancelOfNotifyId(const char* notifyId, const char* user, const char* password) {
  KorvCrb crb{};
  crb.crb_kind = KORV_CRB_CANCEL_NOTIFYID;
  const bool ok = SetText(crb.crb_key.text, KORV_CRB_KEY_SIZE - 1, notifyId);
  return Send(crb, ok, user, password);
}

extern "C" int KORCancelAll(const char* user, const char* password, int32_t kind) {
  KorvCrb crb{};
  crb.crb_kind = kind;
  return Send(crb, kind == 1 || kind == 4, user, password);
}

extern "C" int KORCancelOfSequenceNo(int32_t seqNo, const char* user, const char* password) {
  KorvCrb crb{};
  crb.crb_kind = KORV_CRB_CANCEL_NUMBER;
  crb.crb_key.num.number = seqNo;
  const bool ok = seqNo >= 1 && seqNo <= 9999999;
  return Send(crb, ok, user, password, ok ? seqNo : 0);
}
