// The library frame: start and end (one instance, refusal while backup or
// restore or the user management window runs, administrator rights, the
// product and capacity settings), contexts and their options, result
// mapping and the two log channels.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "internal.h"
#include "korvuser.h"
#include "netdat.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "logcore.h"
#include "xferlog.h"

namespace korv::exim {

// The one state of the process, created at first use. Nothing here locks its fields.
LibState& Lib() {
  static LibState state;
  return state;
}

int32_t Draw() {
  // A small linear congruential generator; only the seed and the range are fixed.
  uint32_t& s = Lib().rngState;
  // The product wraps at 32 bits by unsigned arithmetic. The result takes bits 16 to 30, giving 0
  // to 32767; a state of 1, for example, draws 16838.
  s = s * 1103515245u + 12345u;
  return static_cast<int32_t>((s >> 16) & 0x7FFF);
}

namespace {

constexpr size_t kLineMax = 4095;

std::string VFormat(const char* format, va_list args) {
  char buf[kLineMax + 1];
  std::vsnprintf(buf, sizeof buf, format, args);
  // vsnprintf cuts at a byte count, which may fall inside a character; CutUtf8 gives the length to
  // keep so that the line ends on a whole one.
  return std::string(buf, korv::codec::CutUtf8(buf, kLineMax));
}

void DebugLine(const std::string& line) {
  if (Lib().debugLog) LogPut_For_Korcalme(Lib().debugLog, line.c_str(), 1);
}

// text is a printf format, so the arguments passed to Public must fit the conversions of that row
// in number and type.
struct PublicMessage {
  int32_t number;
  char letter;
  const char* text;
};

// Searched by number, so the order of the rows does not matter. 3049 carries free text, which
// Warning and LeftOut format beforehand.
const PublicMessage kMessages[] = {
    {3000, 'I', "ユーザ情報のインポートを開始します。コマンド引数=[%s]"},
    {3001, 'I', "ユーザ情報のインポートに成功しました。"},
    {3002, 'E', "ユーザ情報のインポートを中止しました。%s"},
    {3003, 'E', "ユーザ情報のインポートに失敗しました。"},
    {3004, 'I', "連絡網情報のインポートを開始します。コマンド引数=[%s]"},
    {3005, 'I', "連絡網情報のインポートに成功しました。"},
    {3006, 'E', "連絡網情報のインポートを中止しました。%s"},
    {3007, 'E', "連絡網情報のインポートに失敗しました。"},
    {3012, 'I', "連絡網情報のエクスポートを開始します。コマンド引数=[%s]"},
    {3013, 'I', "連絡網情報のエクスポートに成功しました。"},
    {3014, 'E', "連絡網情報のエクスポートを中止しました。%s"},
    {3015, 'E', "連絡網情報のエクスポートに失敗しました。"},
    {3008, 'I', "ユーザ情報のエクスポートを開始します。コマンド引数=[%s]"},
    {3009, 'I', "ユーザ情報のエクスポートに成功しました。"},
    {3010, 'E', "ユーザ情報のエクスポートを中止しました。%s"},
    {3011, 'E', "ユーザ情報のエクスポートに失敗しました。"},
    {3016, 'I', "ユーザ情報の削除を開始します。コマンド引数=[%s]"},
    {3017, 'I', "ユーザ情報の削除に成功しました。"},
    {3018, 'E', "ユーザ情報の削除を中止しました。%s"},
    {3019, 'E', "ユーザ情報の削除に失敗しました。"},
    {3030, 'I', "ユーザ %s の情報を追加しました。"},
    {3031, 'I', "ユーザ %s の情報を削除しました。"},
    {3032, 'I', "ユーザ %s の情報を更新しました。"},
    {3033, 'I', "ユーザ %s の情報をエクスポートしました。"},
    {3034, 'I', "ユーザグループ %s の情報を追加しました。"},
    {3035, 'I', "ユーザグループ %s の情報を削除しました。"},
    {3037, 'I', "ユーザグループ %s の情報をエクスポートしました。"},
    {3038, 'I', "連絡網 %03d/%04d の情報を追加しました。"},
    {3039, 'I', "連絡網 %03d/%04d の情報を削除しました。"},
    {3040, 'I', "連絡網 %03d/%04d の情報を更新しました。"},
    {3041, 'I', "連絡網 %03d/%04d の定義を出力しました。"},
    {3042, 'I', "連絡網グループ %03d の情報を追加しました。"},
    {3043, 'I', "連絡網グループ %03d の情報を削除しました。"},
    {3044, 'I', "連絡網グループ %03d の情報を更新しました。"},
    {3045, 'I', "連絡網グループ %03d の定義を出力しました。"},
    {3049, 'W', "%s"},
};

void VPublic(int32_t number, va_list args) {
  const PublicMessage* m = nullptr;
  for (const auto& row : kMessages)
    if (row.number == number) {
      m = &row;
      break;
    }
  // A number that is not in the table is dropped without a trace, so a new message needs its row
  // here first.
  if (!m) return;
  char head[64];
  // Only the last four digits of the process id are shown: message 3031 from process 123456 starts
  // with "3031-I [3456] ".
  std::snprintf(head, sizeof head, "%d-%c [%04d] ", m->number, m->letter, static_cast<int>(::getpid() % 10000));
  std::string line = head + VFormat(m->text, args);
  // The text alone may already fill a line, so the limit is applied again with the head in front.
  line.resize(korv::codec::CutUtf8(line, kLineMax));
  // A caller that gave no public log still has its lines in the
  // import/export log the administration program shows.
  if (Lib().publicLog) LogPut(Lib().publicLog, line.c_str());
  else KORImExLogOut("%s", line.c_str());
  DebugLine(line);
}

// Registry errors in the numbering the debug lines show: 2 missing, 5 refused, 1 other.
uint32_t RegError(reg::Status st) {
  switch (st) {
    case reg::Status::Ok: return 0;
    case reg::Status::NotFound: return 2;
    case reg::Status::WrongType: return 0;
    default: return 1;
  }
}

int32_t ReadProductInfo(const reg::Key& root) {
  std::unique_ptr<reg::Key> info;
  if (reg::Key::Open(root.Path() + "\\ProductsInfo", info) != reg::Status::Ok) return 1007;
  std::string name, version;
  if (info->GetString("ProductName", name) != reg::Status::Ok) return 1007;
  name = name.substr(0, korv::codec::CutUtf8(name, 255));
  // Cleared first, because memcpy brings no terminating zero and a shorter name must not keep the
  // end of an earlier one.
  std::memset(Lib().product.productName, 0, sizeof Lib().product.productName);
  std::memcpy(Lib().product.productName, name.data(), name.size());
  if (info->GetString("VersionHist", version) != reg::Status::Ok || version.size() > 255) return 1007;
  int major = 0, minor = 0;
  char rev = 0;
  // All three parts are required. "3.12.B" gives major 3, minor 12 and revision 2; text after the
  // letter is ignored.
  if (std::sscanf(version.c_str(), "%d.%d.%c", &major, &minor, &rev) != 3) return 1007;
  // Both numbers are stored in one byte each, so larger ones are refused instead of being cut off.
  if (major < 0 || major > 255 || minor < 0 || minor > 255) return 1007;
  Lib().product.major = static_cast<uint8_t>(major);
  Lib().product.minor = static_cast<uint8_t>(minor);
  Lib().product.revision = (rev >= 'A' && rev <= 'Z') ? static_cast<uint8_t>(rev - 'A' + 1) : 0;
  return 0;
}

// A missing key, an empty path and one over 520 bytes in stored form all give 1000. installDir is
// set only once the path has passed these tests.
int32_t ReadInstallPath(const reg::Key& root) {
  std::unique_ptr<reg::Key> key;
  reg::Status st = reg::Key::Open(root.Path() + "\\0100\\PathName", key);
  std::string path;
  if (st == reg::Status::Ok) st = key->GetString("PATH00", path);
  if (st != reg::Status::Ok) return 1000;
  if (path.empty() || StoredSize(path) > 520) return 1000;
  Lib().installDir = path;
  return 0;
}

int32_t ReadLimits(const reg::Key& root) {
  std::unique_ptr<reg::Key> setting;
  reg::Status st = reg::Key::Open(root.Path() + "\\Setting", setting);
  if (st != reg::Status::Ok) {
    Debug("failed to open setting registry key. (code:%u)", RegError(st));
    // A missing key or value means a damaged installation (1007); any other registry error is
    // 1000.
    return st == reg::Status::NotFound ? 1007 : 1000;
  }
  struct Row {
    const char* name;
    uint32_t* target;
    const char* line;
  } rows[] = {
      {"$UserTotalMax", &Lib().limits.userTotal, "failed to read maximum total user number. (code:%u)"},
      {"$UserMax", &Lib().limits.userPerGroup, "failed to read maximum total number of users in each group. (code:%u)"},
      {"$UserGroupMax", &Lib().limits.userGroups, "failed to read maximum number of user groups. (code:%u)"},
      {"$NetGroupMax", &Lib().limits.netGroups, "failed to read maximum number of network groups. (code:%u)"},
      {"$NetIDMax", &Lib().limits.netsPerGroup,
       "failed to read maximum total number of networks in each group. (code:%u)"},
  };
  // Each value is read straight into Lib().limits, so after a failure the rows before it have
  // already been replaced.
  for (const Row& r : rows) {
    st = setting->GetDword(r.name, *r.target);
    if (st != reg::Status::Ok) {
      Debug(r.line, RegError(st));
      return st == reg::Status::NotFound ? 1007 : 1000;
    }
  }
  return 0;
}

// Takes the handle by reference and clears it, so a second call does nothing. The mutex must be
// owned by the caller; one that was merely opened has to be closed without a release.
void ReleaseAndClose(void*& handle) {
  if (!handle) return;
  KorvReleaseMutex(handle);
  KorvCloseHandle(handle);
  handle = nullptr;
}

// Create-or-open, then take without waiting: 0 taken, else the wait outcome.
uint32_t TakeMutex(const char* name, void*& handle, int32_t& rc) {
  // rc is set only when the mutex could not be created, so callers look at rc first and at the
  // wait outcome second. Whatever the outcome of the wait, the handle stays open and the caller
  // must close it.
  handle = KorvXPCreateMutex(nullptr, 0, name);
  if (!handle) {
    Debug("CreateMutex failed (LE:%u)", KorvGetLastError());
    rc = 1000;
    return KORV_WAIT_FAILED;
  }
  return KorvWaitForSingleObject(handle, 0);
}

}  // namespace

void Debug(const char* format, ...) {
  // A format starting with '#' is suppressed, and without a debug log the formatting is skipped
  // altogether.
  if (!format || !Lib().debugLog || format[0] == '#') return;
  va_list args;
  va_start(args, format);
  std::string line = VFormat(format, args);
  va_end(args);
  DebugLine(line);
}

void Public(int32_t number, ...) {
  va_list args;
  va_start(args, number);
  VPublic(number, args);
  va_end(args);
}

void Warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormat(format, args);
  va_end(args);
  // The finished text is passed as the argument of "%s", so a percent sign in it is not read as a
  // conversion again.
  Public(3049, text.c_str());
}

// Adds to the reason text, separated by a blank, where Reason replaces it; several omissions can
// so be reported together. The log line is written even without a context.
void LeftOut(EximContext* ctx, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormat(format, args);
  va_end(args);
  Public(3049, text.c_str());
  if (!ctx) return;
  std::string& r = ctx->reasonText;
  if (!r.empty()) r += " ";
  r += text;
  r.resize(korv::codec::CutUtf8(r, 2047));
}

void Reason(EximContext* ctx, const char* format, ...) {
  if (!ctx) return;
  char buf[2048];
  va_list args;
  va_start(args, format);
  // Formatting goes to a local buffer first, so an argument may point into the old reason text
  // that is about to be replaced.
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  ctx->reasonText.assign(buf, korv::codec::CutUtf8(buf, sizeof buf - 1));
}

// The turns on the user and network stores are taken by constructing these objects, and are kept
// as long as this object lives. A busy store shows itself as an exception, which TakeTurns
// catches.
StoreTurns::StoreTurns() {
  turns_.push_back(std::make_unique<TKorvStoreTurn>(kUserRecord));
  turns_.push_back(std::make_unique<TKorvStoreTurn>(kNetRecord));
}

// An empty result means the record is claimed; otherwise it is the text saying who or what is in
// the way. The claim lasts until the StoreTurns object goes away.
std::string StoreTurns::Claim(const TKorvRecordKind& kind, const std::string& id) {
  try {
    turns_.push_back(std::make_unique<TKorvStoreTurn>(kind));
    turns_.back()->Claim(id);
  } catch (const EKorvRecordInUse& e) {
    return e.what();
  }
  return {};
}

StoreTurns& TurnsOf(EximContext* ctx) {
  // If the constructor throws, ctx->turns stays empty, so a later call tries again.
  if (!ctx->turns) ctx->turns = std::make_shared<StoreTurns>();
  return *ctx->turns;
}

int32_t TakeTurns(EximContext* ctx) {
  try {
    TurnsOf(ctx);
  } catch (const EKorvStoreBusy& e) {
    Debug("%s", e.what());
    Reason(ctx, "%s", e.what());
    return kStoreBusy;
  }
  return 0;
}

// False covers both a busy store and a record in use. The reason is already set then, so callers
// just return their code.
bool ClaimForSave(EximContext* ctx, const TKorvRecordKind& kind, const std::string& id) {
  if (TakeTurns(ctx)) return false;
  const std::string why = TurnsOf(ctx).Claim(kind, id);
  if (why.empty()) return true;
  Debug("%s", why.c_str());
  Reason(ctx, "%s", why.c_str());
  return false;
}

// Known codes pass unchanged, 1018 becomes 8983, and the rest, such as 1100, collapse to 9000.
int32_t MapUtilResult(int32_t code) {
  if ((code >= 0 && code <= 3) || (code >= 1000 && code <= 1017) || code == 1019 || (code >= 9001 && code <= 9004))
    return code;
  if (code == 1018) return 8983;
  return 9000;
}

// Groups system errors into the result codes: a full disk, for instance, is an I/O error (1009)
// and a read-only file system a refusal (1011). Unlisted ones become 1000.
int32_t MapErrno(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT:
    case ENOTDIR: return 1005;
    case EACCES:
    case EPERM:
    case EROFS: return 1011;
    case ENOMEM: return 1001;
    case EIO:
    case ENOSPC:
    case EDQUOT: return 1009;
    case EBADF: return 9002;
    case ENAMETOOLONG: return 1002;
    default: return 1000;
  }
}

const char* ResultName(int32_t code) {
  switch (code) {
    case 1: return "E_EOF";
    case 2: return "E_TRUNCATED";
    case 3: return "E_DATABROKEN";
    case 1000: return "E_UNEXPECTED_ERROR";
    case 1001: return "E_NOMEMORY";
    case 1002: return "E_BUF_NOT_ENOUGH";
    case 1003: return "E_NOT_FOUND";
    case 1004: return "E_BADFORMAT";
    case 1005: return "E_FILE_NOT_FOUND";
    case 1006: return "E_TIMEOUT";
    case 1007: return "E_BAD_ENV";
    case 1008: return "E_NOTSUPPORTED";
    case 1009: return "E_IOERROR";
    case 1010: return "E_PATH_TOO_LONG";
    case 1011: return "E_ACCESS_DENIED";
    case 1012: return "E_ADDRESS_IN_USE";
    case 1013: return "E_HOST_NOT_REACHABLE";
    case 1014: return "E_CONN_REFUSED";
    case 1015: return "E_OUT_OF_RANGE";
    case 1016: return "E_TERMINATED";
    case 1017: return "E_BAD_DATA";
    case 1018: return "E_BAD_ARGS";
    case 1019: return "E_NO_DATA";
    case 1100: return "E_NOT_SUPPORTED_STATUSCODE";
    case 1101: return "E_NOT_SUPPORTED_AUTH";
    case 1103: return "E_NOT_SUPPORTED_REQUESTTYPE";
    case 1200: return "E_COMM_ERROR";
    case 1201: return "E_NAME_RESOLVE_ERROR";
    case 1202: return "E_BIND_ERROR";
    case 1203: return "E_CONN_TIMEOUT";
    case 1204: return "E_LOGIN_REFUSED";
    case 1205: return "E_DISCONNECTED";
    case 9000: return "E_INTERNAL_ERROR";
    case 9001: return "E_NULL_ARGS";
    case 9002: return "E_INVALID_ARGS";
    case 9003: return "E_INVALID_OPERATION";
    case 9004: return "E_INVALID_ADDRESS";
    default: return "UNKNOWN_ERROR";
  }
}

// An empty sub gives the product root itself, without a trailing backslash.
std::string RootKey(std::string_view sub) {
  std::string k(reg::kProductRoot);
  if (!sub.empty()) k.append("\\").append(sub);
  return k;
}

}  // namespace korv::exim

using namespace korv::exim;

extern "C" {

// Has to be called before Korv_Exim_Init if the lines written during the start are to reach the
// debug log. The handles are only stored here.
void Korv_Exim_SetLogHandles(void* debugLog, void* publicLog) {
  Lib().debugLog = debugLog;
  Lib().publicLog = publicLog;
}

// Bit 1 of flags also takes the import mutex, bit 2 also refuses to start while the user window is
// open; 3 asks for both. On any error Korv_Exim_Term releases what had been taken.
int32_t Korv_Exim_Init(int32_t flags) {
  LibState& L = Lib();
  L.rngState = static_cast<uint32_t>(std::time(nullptr)) ^ static_cast<uint32_t>(::getpid());
  Debug("============================================================");
  Debug("dataimex initializing...");
  int32_t rc = 0;
  // The steps run in a lambda so that each early return still reaches the common clean-up after
  // it.
  [&] {
    uint32_t wait = TakeMutex("KorvaneMutex_dataimex_instance", L.instanceMutex, rc);
    if (rc) return;
    if (wait != KORV_WAIT_OBJECT_0) {
      // An abandoned mutex is taken all the same: it is released again by
      // Korv_Exim_Term below, so the next start succeeds.
      Debug("dataimex module instance already exists. (code:0x%X)", wait);
      // A mutex held by someone else is closed and cleared here, because Korv_Exim_Term would
      // otherwise release one this process does not own. An abandoned one is owned and is left for
      // it.
      if (wait != KORV_WAIT_ABANDONED) {
        KorvCloseHandle(L.instanceMutex);
        L.instanceMutex = nullptr;
      }
      rc = kInstanceHeld;
      return;
    }
    if (flags & 1) {
      wait = TakeMutex("Korvane_BackupRestore_ImportCmd", L.importMutex, rc);
      if (rc) return;
      if (wait != KORV_WAIT_OBJECT_0) {
        Debug("Backup/Restore command is running.");
        if (wait != KORV_WAIT_ABANDONED) {
          KorvCloseHandle(L.importMutex);
          L.importMutex = nullptr;
        }
        rc = kBackupRunning;
        return;
      }
    }
    if (flags & 2) {
      // The user window holds the users' edit lock while it is open.
      if (TKorvStoreTurn::InUse(kUserRecord, "")) {
        Debug("User management window is opening.");
        rc = kUserManOpen;
        return;
      }
    }
    if (!korv::HasAdminRights()) {
      Debug("Executing user has no administrator priviledge.");
      rc = kNoAdminRights;
      return;
    }
    std::unique_ptr<korv::reg::Key> root;
    if (korv::reg::Key::Open(korv::reg::kProductRoot, root) != korv::reg::Status::Ok) {
      Debug("failed to open registry root key. (LE:%d)", 2);
      // The caller may look at the last error as well, so it is set to match the logged value.
      KorvSetLastError(2);
      rc = 1000;
      return;
    }
    if ((rc = ReadProductInfo(*root)) != 0) {
      Debug("failed to get product information. (code:%d)", rc);
      return;
    }
    if ((rc = ReadInstallPath(*root)) != 0) {
      Debug("failed to get product installation path. (code:%d)", rc);
      return;
    }
    // The folders must be known before RecoverJournal, which searches them for leftover temporary
    // files and finds the journal through installDir.
    const fs::path lib = fs::path(L.installDir) / "lib";
    L.groupDir = lib / "group";
    L.calendarDir = lib / "calender";
    L.scheduleDir = lib / "schedule";
    if ((rc = ReadLimits(*root)) != 0) return;
    // Formats for numbered keys: index 3 gives "Telephone3".
    L.telKeyPattern = "Telephone%d";
    L.ipKeyPattern = "IsIPphone%d";
    L.certifyKeyPattern = "CertifyTel%d";
    L.answerKeyPattern = "TelAnswerIndex%d";
    // A save cut short by a crash is put back before anything reads the files.
    if ((rc = RecoverJournal()) != 0) Debug("failed to roll back an interrupted save. (code:%d)", rc);
  }();
  if (rc != 0) Korv_Exim_Term();
  return rc;
}

// Releases in the reverse order of taking. Handles that were not taken are null, so it may be
// called after a failed start or twice.
void Korv_Exim_Term(void) {
  ReleaseAndClose(Lib().importMutex);
  ReleaseAndClose(Lib().instanceMutex);
}

EximContext* Korv_Exim_Create(int32_t* result) {
  // The nothrow form gives null instead of an exception, which must not cross the C interface; the
  // result is then 1001.
  EximContext* ctx = new (std::nothrow) EximContext();
  if (result) *result = ctx ? 0 : 1001;
  return ctx;
}

void Korv_Exim_Free(EximContext* context) {
  if (!context) return;
  // The groups are destroyed while the rest of the context still exists. Deleting the context also
  // gives up its share of the store turns.
  context->networkGroups.clear();
  delete context;
}

void Korv_Exim_SetOverwriteMode(EximContext* context, int32_t flag) {
  if (context) context->overwriteMode = flag;
}

void Korv_Exim_SetImportsNetGroupOnly(EximContext* context, int32_t flag) {
  if (context) context->netGroupsOnly = flag;
}

void Korv_Exim_SetPurgeRemains(EximContext* context, int32_t flag) {
  if (!context) return;
  context->purgeRemains = flag;
  // Purging implies overwriting. Switching purging off again does not reset the overwrite mode.
  if (flag) context->overwriteMode = 1;
}

int32_t Korv_Exim_SetAuthInfo(EximContext* context, const char* code) {
  if (!context) return 9001;
  // Once an administrator user is set in the context, the code can no longer be changed or cleared
  // (9003).
  if (context->adminUser) return 9003;
  if (!code) {
    context->authCode.clear();
    context->authCodeGiven = 0;
    return 0;
  }
  if (std::strlen(code) != 4) return 9002;
  context->authCode = code;
  context->authCodeGiven = 1;
  return 0;
}

const KorvEximProductInfo* Korv_Exim_GetProductInfo(void) { return &Lib().product; }

const char* Korv_Exim_GetReasonPhrase(EximContext* context) {
  // The pointer leads into the context and is valid only until the reason text changes or the
  // context is freed.
  return context ? context->reasonText.c_str() : nullptr;
}

void Korv_Exim_LogDebug(const char* format, ...) {
  if (!format || !Lib().debugLog || format[0] == '#') return;
  va_list args;
  va_start(args, format);
  std::string line = VFormat(format, args);
  va_end(args);
  DebugLine(line);
}

void Korv_Exim_LogPublic(int32_t number, ...) {
  va_list args;
  va_start(args, number);
  VPublic(number, args);
  va_end(args);
}

}  // extern "C"
