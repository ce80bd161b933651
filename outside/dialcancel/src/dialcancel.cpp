#include "dialcancel.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/pipe.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korvusnt/usnt.h"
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

bool UserFilePasses(const std::string& inst, const std::string& user, const std::string& password) {
  const std::string file = UserFile(inst);
  auto r = profile::GetString(file, user, std::string_view("Password"), "", kPasswordRead);
  if (r.text.empty()) return false;  // unknown user or no password: never passes
  std::vector<char> plain(r.text.size() / 2 + 2, '\0');
  if (DecodeStrEx(r.text.c_str(), plain.data(), plain.size()) != STRCIPHER_OK) return false;
  const bool same = password == plain.data();
  std::memset(plain.data(), 0, plain.size());
  return same;
}

// Reception users: found by their (enciphered) reception password.
bool ReceptionFilePasses(const std::string& user, const std::string& password) {
  usnt::ReceptionUser r;
  return usnt::Lookup(password, r) && r.userName == user;
}

}  // namespace

bool CheckOperator(const char* user, const char* password) {
  if (!user || !password || !*user || !*password) return false;
  const std::string inst = reg::InstallPath();
  if (inst.empty()) return false;
  // Names that would reach past a section header are no user's.
  for (const char* p = user; *p; ++p)
    if (*p == '[' || *p == ']' || *p == '\r' || *p == '\n') return false;
  const std::string u(user), pw(password);
  if (UserFilePasses(inst, u, pw)) return true;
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
int Send(KorvCrb& crb, bool wellFormed, const char* user, const char* password) {
  crb.crb_mode = KORV_CRB_MODE_CANCEL;
  if (!wellFormed) return Finish(KORV_DIALCANCEL_E_BADREQ);
  if (!CheckOperator(user, password) || !SetOperator(crb, user))
    return Finish(KORV_DIALCANCEL_E_OPERATOR);
  return Finish(SendCrb(crb) ? 0 : KORV_DIALCANCEL_E_NOSERVICE);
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
  return Send(crb, seqNo >= 1 && seqNo <= 9999999, user, password);
}
