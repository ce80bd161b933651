#include "korv/front.h"
#include "korv/filemode.h"
#include "mailmonsvc/service.h"

#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <system_error>
#include <vector>

#include "iplib.h"
#include "korv/folderwatch.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korvhelpers/korvhelpers.h"
#include "korvmailmon/logs.h"
#include "korvmailmon/parsedmail.h"
#include "mailconvlib.h"
#include "strcipher.h"

namespace fs = std::filesystem;

namespace korv::mailmon::svc {

struct Service::Slot {
  std::thread thread;
  std::atomic<bool> done{false};
  int exitCode = 0;
};

namespace {

constexpr const char* kDefTempPOP3 = "一時受信\\POP3";
constexpr const char* kDefOutBox = "送信箱";
constexpr const char* kDefTempMail = "一時受信\\MAIL";
constexpr const char* kDefTrashBox = "ごみ箱";

// The system's error code of a registry status.
int RegCode(korv::reg::Status st) {
  switch (st) {
    case korv::reg::Status::Ok: return 0;
    case korv::reg::Status::NotFound: return 2;
    case korv::reg::Status::WrongType: return 13;
    case korv::reg::Status::BadArg: return 87;
    case korv::reg::Status::Io: return 1009;
  }
  return 1009;
}

std::string RootKey(std::string_view sub) { return std::string(korv::reg::kProductRoot) + "\\" + std::string(sub); }

// Reads a string value below the product root. A missing value (or key,
// when allowMissingKey) gives def when one is given.
// The required value whose absence ended the start (named in the end line).
std::string& MissingValue() {
  static std::string name;
  return name;
}

bool ReadValue(const char* me, std::string_view sub, std::string_view name, const char* def, std::string& out,
               bool allowMissingKey = false) {
  std::unique_ptr<korv::reg::Key> key;
  korv::reg::Status st = korv::reg::Key::Open(RootKey(sub), key);
  if (st == korv::reg::Status::Ok) {
    st = key->GetString(name, out);
    if (st == korv::reg::Status::Ok) return true;
    if (st == korv::reg::Status::NotFound && def) {
      out = def;
      return true;
    }
  } else if (st == korv::reg::Status::NotFound && def && allowMissingKey) {
    out = def;
    return true;
  }
  Dbg("%s: Fail in Read Registry. Key=[%s] Code=%d", me, std::string(sub).c_str(), RegCode(st));
  MissingValue() = std::string(sub) + "\\" + std::string(name);
  return false;
}

uint32_t TickCount() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

bool EndsWithTxt(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".txt";
}

std::string WithExtension(const std::string& name, const char* ext) {
  const size_t dot = name.find_last_of('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + ext;
}

}  // namespace

Service::Service() {
  endedFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Service::~Service() {
  Wait_NotifyThread(std::chrono::milliseconds::max());
  if (endedFd_ >= 0) ::close(endedFd_);
}

bool Service::CreateEvents() {
  static const char* const me = "MAILMONSVC_Main";
  stop_ = korv::NamedEvent::Create(kStopEventName, true, false);
  if (!stop_) {
    Dbg("%s: Fail in Create End Event(%s). Code = %d", me, kStopEventName, errno);
    return false;
  }
  kill_ = korv::NamedEvent::Create(kKillEventName, true, false);
  if (!kill_) {
    Dbg("%s: Fail in Create End Event(%s). Code = %d", me, kKillEventName, errno);
    return false;
  }
  ctx_.StopEvent = stop_.get();
  ctx_.KillEvent = kill_.get();
  return true;
}

bool Service::LoadCommonInfo() {
  static const char* const me = "LoadCommonInfo";
  std::string v;
  if (!ReadValue(me, "0100\\PathName", "PATH00", nullptr, v)) return false;
  ctx_.InstallPath = korv::path::MapWindowsPath(v);
  if (!ReadValue(me, "Mail\\Path", "MsgBoxPath", nullptr, v)) return false;
  ctx_.MsgBoxPath = korv::path::MapWindowsPath(v);
  while (ctx_.MsgBoxPath.size() > 1 && ctx_.MsgBoxPath.back() == '/') ctx_.MsgBoxPath.pop_back();
  struct Box {
    const char* name;
    const char* def;
    std::string* field;
  } boxes[] = {{"TempPOP3", kDefTempPOP3, &ctx_.TempPOP3Folder},
               {"OutBox", kDefOutBox, &ctx_.OutBoxFolder},
               {"TempMail", kDefTempMail, &ctx_.TempMailFolder},
               {"TrashBox", kDefTrashBox, &ctx_.TrashBoxFolder}};
  for (const Box& b : boxes) {
    if (!ReadValue(me, std::string("Mail\\Path\\MsgBoxFile\\") + b.name, "FolderName", b.def, v, true)) return false;
    *b.field = korv::path::MapWindowsPath(v);
    if (b.field == &ctx_.TempMailFolder) ctx_.RecvFolder = ctx_.BoxPath(ctx_.TempMailFolder);
  }
  if (!ReadValue(me, "Setting\\MailChk", "Password", "", v, true)) return false;
  ctx_.MailCheckPassword.clear();
  if (!v.empty()) {
    const int rc = korv::strcipher::Decode(v, ctx_.MailCheckPassword);
    if (rc != 0) {
      // Without it every mail would pass unchecked: the service does not start.
      Dbg("%s: Fail in DecodeStr(Password). Key=[%s] Code=%d", me, "Setting\\MailChk", rc);
      return false;
    }
  }
  Dbg("%s: InstallPath[%s], MsgBoxPath[%s], RecvFolder[%s], TrashBox[%s], TempPOP3[%s], MailChkPassword[%s]", me,
      ctx_.InstallPath.c_str(), ctx_.MsgBoxPath.c_str(), ctx_.RecvFolder.c_str(), ctx_.TrashBoxFolder.c_str(),
      ctx_.TempPOP3Folder.c_str(), ctx_.MailCheckPassword.empty() ? "" : "********");
  return true;
}

bool Service::LoadStdFileInfo() {
  static const char* const me = "LoadStdFileInfo";
  struct File {
    const char* name;
    std::string* field;
  } files[] = {{"MmonCatcher", &ctx_.MmonCatcher}, {"MmonMsnger", &ctx_.MmonMsnger}, {"MmonTEL", &ctx_.MmonTEL},
               {"MmonFAX1", &ctx_.MmonFAX1},       {"MmonBoard", &ctx_.MmonBoard},   {"MmonSpeech", &ctx_.MmonSpeech}};
  for (const File& f : files) {
    std::string v;
    if (!ReadValue(me, std::string("Setting\\CustomFile\\") + f.name, "CustomFileName", nullptr, v)) return false;
    *f.field = korv::path::Join(ctx_.InstallPath, korv::path::MapWindowsPath(v));
  }
  return true;
}

void Service::LoadAccounts(const MailMonFilterLoader& loader) {
  accounts_ = LoadAllAccounts(korv::path::Join(ctx_.InstallPath, "service/lib/mailchk"), loader);
  for (const auto& a : accounts_)
    Dbg("%s: Account[%s] Type[%s] Filters[%zu] File[%s]", "LoadAccounts", a->Account.c_str(),
        a->MonitorKindText().c_str(), a->Filters.size(), a->DefinitionPath.c_str());
}

uint32_t Service::NextSeqNo() {
  static const char* const me = "CheckFile";
  const std::string sub = "Mail\\Setting";
  korv::reg::Status st;
  {
    korv::reg::Transaction tx;
    st = tx.Begun();
    std::unique_ptr<korv::reg::Key> key;
    if (st == korv::reg::Status::Ok) st = korv::reg::Key::Create(RootKey(sub), key);
    uint32_t n = 0;
    if (st == korv::reg::Status::Ok) {
      st = key->GetDword("MailMon_SeqNo", n);
      if (st == korv::reg::Status::NotFound) {
        n = 0;
        st = korv::reg::Status::Ok;
      }
    }
    if (st == korv::reg::Status::Ok) {
      n = n + 1 > kSeqNoMax ? 1 : n + 1;
      st = key->SetDword("MailMon_SeqNo", n);
    }
    if (st == korv::reg::Status::Ok) st = tx.Commit();
    if (st == korv::reg::Status::Ok) return n;
  }
  Dbg("%s: Fail in Update Registry. Key=[%s] Code=%d", me, sub.c_str(), RegCode(st));
  return TickCount() % 1000000u;
}

// A converted mail still named .tmp in the TempPOP3 box belongs to a notify
// thread that was cut off. Other programs write there under the same name
// pattern (kind, time, writer's pid, counter), so only files whose writer is
// gone are removed.
static bool IsStaleConvFile(const std::string& name) {
  if (name.size() < 2 + 14 + 7 || (name.compare(0, 2, "ID") != 0 && name.compare(0, 2, "I3") != 0) ||
      !name.ends_with(".tmp"))
    return false;
  for (size_t i = 2; i < 16; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  if (name[16] != '_') return false;
  size_t i = 17;
  long pid = 0;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < (1L << 30); ++i) pid = pid * 10 + (name[i] - '0');
  if (i == 17 || i >= name.size() || name[i] != '_' || pid <= 0) return false;
  if (pid == ::getpid()) return true;  // nothing of this run is there yet
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void Service::RecoverWorkFiles() {
  static const char* const me = "RecoverWorkFiles";
  std::error_code ec;
  if (!ctx_.TempPOP3Folder.empty()) {
    const std::string temp = ctx_.BoxPath(ctx_.TempPOP3Folder);
    for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::error_code fe;
      if (!IsStaleConvFile(name) || !it->is_regular_file(fe)) continue;
      if (fs::remove(it->path(), fe)) Dbg("%s: Stale Work File Removed. [%s]", me, it->path().c_str());
      else Dbg("%s: Fail in Delete File. Code = %d, File[%s]", me, fe.value(), it->path().c_str());
    }
    ec.clear();
  }
  std::vector<std::string> names;
  for (fs::directory_iterator it(ctx_.RecvFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bak") == 0 && ParseRecvFileName(name).kind != RecvFileKind::Invalid)
      names.push_back(name);
  }
  for (const std::string& bak : names) {
    const std::string from = korv::path::Join(ctx_.RecvFolder, bak);
    const std::string to = korv::path::Join(ctx_.RecvFolder, WithExtension(bak, ".txt"));
    if (fs::exists(to, ec)) continue;
    if (::rename(from.c_str(), to.c_str()) == 0) {
      Dbg("%s: Work File of an Earlier Run Taken Again. [%s] => [%s]", me, from.c_str(), to.c_str());
    } else {
      Dbg("%s: Fail in Rename Mail File. Code = %d, [%s] => [%s]", me, errno, from.c_str(), to.c_str());
    }
  }
}

int Service::CheckFile() {
  static const char* const me = "CheckFile";
  std::error_code ec;
  std::vector<std::string> names;
  fs::directory_iterator it(ctx_.RecvFolder, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory)
      Dbg("%s: FindFirstFile(%s) error.(%d)", me, (ctx_.RecvFolder + "/*.txt").c_str(), ec.value());
    return 0;
  }
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (EndsWithTxt(name) && it->is_regular_file(ec)) names.push_back(name);
  }
  if (ec) Dbg("%s: FindNextFile(%s) error.(%d)", me, (ctx_.RecvFolder + "/*.txt").c_str(), ec.value());
  // Oldest names first where the writers put a time in them; a fixed order otherwise.
  std::sort(names.begin(), names.end());
  auto events = [&]() -> int {
    if (stop_ && stop_->IsSet()) {
      Dbg("%s: End Event Signaled.", me);
      return 1;
    }
    if (kill_ && kill_->IsSet()) {
      Dbg("%s: End Request Event Signaled.", me);
      return 2;
    }
    return 0;
  };
  if (int e = events()) return e;
  for (const std::string& name : names) {
    if (int e = events()) return e;
    const RecvFileName parsed = ParseRecvFileName(name);
    if (parsed.kind == RecvFileKind::Mta) {
      Dbg("%s: Find MTA-RecvMail. File[%s]", me, name.c_str());
    } else if (parsed.kind == RecvFileKind::Pop3) {
      Dbg("%s: Find POP3-RecvMail. File[%s]", me, name.c_str());
    } else {
      Dbg("%s: Find Invalid File. Move to Trash. File[%s]", me, name.c_str());
      MoveToTrash(0, name);
      continue;
    }
    const uint32_t seq = NextSeqNo();
    if (const CKorvMlMonGroup* account = FindAccountForFile(accounts_, name)) {
      Execute_Notify(seq, *account, name);
    } else {
      MoveToTrash(seq, name);
    }
  }
  return events();
}

int Service::ReapSlots() {
  int free = -1;
  for (size_t i = 0; i < slots_.size(); ++i) {
    auto& s = slots_[i];
    if (s && s->done.load()) {
      if (s->thread.joinable()) s->thread.join();
      s.reset();
    }
    if (!s && free < 0) free = static_cast<int>(i);
  }
  return free;
}

size_t Service::RunningThreads() const {
  size_t n = 0;
  for (const auto& s : slots_)
    if (s && !s->done.load()) ++n;
  return n;
}

void Service::StartThread(size_t slot, std::unique_ptr<MailMonNotifyParm> parm) {
  auto s = std::make_unique<Slot>();
  Slot* raw = s.get();
  std::promise<int> tid;
  auto tidFuture = tid.get_future();
  const std::string account = parm->Account->Account, file = parm->FileName;
  raw->thread = std::thread([this, raw, p = std::move(parm), tid = std::move(tid)]() mutable {
    tid.set_value(static_cast<int>(::syscall(SYS_gettid)));
    int rc = 1;
    try {
      rc = body_ ? body_(*p, ctx_) : 1;
    } catch (const std::exception& e) {
      Dbg("%s: Exception in Notify-Thread. [%s] Mail[%s]", "MailMonNotify_Thread", e.what(), p->FileName.c_str());
    }
    p.reset();
    raw->exitCode = rc;
    raw->done.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(endedFd_, &one, sizeof one);
  });
  slots_[slot] = std::move(s);
  Dbg("%s: Begin Thread Success. ID[%d] MonGrp[%s] Mail[%s]", "Execute_Notify", tidFuture.get(), account.c_str(),
      file.c_str());
}

int Service::Execute_Notify(uint32_t seqNo, const CKorvMlMonGroup& account, const std::string& fileName) {
  static const char* const me = "Execute_Notify";
  int slot = ReapSlots();
  while (slot < 0) {
    korv::FdWaitable ended(endedFd_);
    std::vector<korv::Waitable*> objs;
    if (stop_) objs.push_back(stop_.get());
    if (kill_) objs.push_back(kill_.get());
    objs.push_back(&ended);
    size_t index = 0;
    const korv::WaitResult w = korv::WaitAny(objs, korv::kInfinite, &index);
    if (w == korv::WaitResult::Failed) {
      Dbg("%s: Fail in WaitForMultipleObjects().(%d)", me, errno);
      return -1;
    }
    if (objs[index] == stop_.get() || objs[index] == kill_.get()) {
      Dbg("%s: End Event Signaled.", me);
      return 1;
    }
    uint64_t count = 0;
    [[maybe_unused]] ssize_t r = ::read(endedFd_, &count, sizeof count);
    slot = ReapSlots();
  }
  const std::string from = korv::path::Join(ctx_.RecvFolder, fileName);
  const std::string bak = WithExtension(fileName, ".bak");
  const std::string to = korv::path::Join(ctx_.RecvFolder, bak);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    Dbg("%s: Fail in Rename Mail File. Code = %d, [%s] => [%s]", me, errno, from.c_str(), to.c_str());
    return -1;
  }
  auto parm = std::make_unique<MailMonNotifyParm>();
  parm->SeqNo = seqNo;
  parm->Account = account.Copy();
  parm->FileName = bak;
  try {
    StartThread(static_cast<size_t>(slot), std::move(parm));
  } catch (const std::system_error& e) {
    Dbg("%s: Fail in Begin Thread(%d). MonGrp[%s] Mail[%s]", me, e.code().value(), account.Account.c_str(),
        bak.c_str());
    return -1;
  }
  return 0;
}

size_t Service::Wait_NotifyThread(std::chrono::milliseconds bound) {
  static const char* const me = "Wait_NotifyThread";
  const bool logged = bound != std::chrono::milliseconds::max();
  if (logged) Dbg("%s: Start.", me);
  const auto deadline = bound == std::chrono::milliseconds::max()
                            ? std::chrono::steady_clock::time_point::max()
                            : std::chrono::steady_clock::now() + bound;
  for (;;) {
    ReapSlots();
    const size_t running = RunningThreads();
    if (running == 0) {
      if (logged) {
        Dbg("%s: All Notify-Thread Exists.", me);
        Dbg("%s: End. Rtn = %d", me, 1);
      }
      return 0;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      Dbg("%s: Notify-Thread Still Running. Count = %zu", me, running);
      return running;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    korv::FdWaitable ended(endedFd_);
    korv::Waitable* objs[] = {&ended};
    size_t index = 0;
    const uint32_t wait = static_cast<uint32_t>(std::min<long long>(left, 1000));
    if (korv::WaitAny(objs, wait, &index) == korv::WaitResult::Failed) {
      Dbg("%s: Fail in WaitForMultipleObjects().(%d)", me, errno);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    uint64_t count = 0;
    [[maybe_unused]] ssize_t r = ::read(endedFd_, &count, sizeof count);
  }
}

void Service::MoveToTrash(uint32_t seqNo, const std::string& fileName) {
  static const char* const me = "MoveToTrash";
  const std::string recv = korv::path::Join(ctx_.RecvFolder, fileName);
  const std::string trashFolder = ctx_.BoxPath(ctx_.TrashBoxFolder);
  const std::string conv = korv::path::Join(trashFolder, fileName);
  std::error_code ec;
  ec = korv::files::MakeFolder(trashFolder) ? std::error_code() : std::error_code(errno, std::generic_category());
  char address[1024] = {0};
  if (KVMLCV_Convert_Mail(recv.c_str(), conv.c_str(), address)) {
    CKorvMlMnMail mail(conv);
    mail.Load("");
    MsgPut(1825, seqNo, {mail.Subject, mail.From});
  } else {
    Dbg("%s: Fail in Converte Mail. Recv[%s], Conv[%s]", me, recv.c_str(), conv.c_str());
    MsgPut(1826, seqNo);
  }
  if (::unlink(recv.c_str()) != 0) Dbg("%s: Fail in Delete File. Code = %d, File[%s]", me, errno, recv.c_str());
}

int Service::MonitorRecvMailDir() {
  static const char* const me = "MonitorRecvMailDir";
  int err = 0;
  // The receivers make it too; made here so that a fresh installation does
  // not end the service at once.
  std::error_code ec;
  ec = korv::files::MakeFolder(ctx_.RecvFolder) ? std::error_code() : std::error_code(errno, std::generic_category());
  std::unique_ptr<korv::FolderWatch> watch = korv::FolderWatch::Create(ctx_.RecvFolder, &err);
  if (!watch) {
    Dbg("%s: Fail in FindFirstChangeNotification(). Code = %d, Folder = %s", me, err, ctx_.RecvFolder.c_str());
    return 1;
  }
  auto scan = [&]() -> int {
    const int r = CheckFile();
    if (r == 1) return 0;
    if (r == 2) return 2;
    return -1;  // go on
  };
  if (int r = scan(); r >= 0) return r;
  for (;;) {
    korv::Waitable* objs[] = {stop_.get(), kill_.get(), watch.get()};
    size_t index = 0;
    const korv::WaitResult w = korv::WaitAny(objs, kRescanMs, &index);
    if (w == korv::WaitResult::Timeout) {
      if (int r = scan(); r >= 0) return r;
      continue;
    }
    if (w == korv::WaitResult::Failed) {
      Dbg("%s: Fail in WaitForMultipleObjects(). Code = %d", me, errno);
      return 1;
    }
    if (index == 0) {
      Dbg("%s: End Event Signaled.", me);
      return 0;
    }
    if (index == 1) {
      Dbg("%s: End Request Event Signaled.", me);
      return 2;
    }
    if (int r = scan(); r >= 0) return r;
    if (!watch->Rearm()) {
      Dbg("%s: Fail in FindNextChangeNotification(). Code = %d", me, ENOENT);
      return 1;
    }
  }
}

int Service::Main() {
  static const char* const me = "MAILMONSVC_Main";
  OpenDebugLog();
  Dbg("********************** MAILMONSVC START **********************");
  MsgPut(1800);
  int code = 1;
  bool sockets = false;
  if (CreateEvents() && LoadCommonInfo()) {
    if (KorvIP_SOCK_Startup(0, nullptr) != 1) {
      Dbg("%s: Fail in KorvIP_SOCK_Startup(). Code = %d", me, errno);
    } else {
      sockets = true;
      ctx_.LocalMailServer = MailMonCheckLocalMailServer(ctx_);
      if (LoadStdFileInfo()) {
        LoadAccounts([this](const CKorvMlMonGroup& a, const std::string& section) {
          return MailMonLoadFilter(a, section, ctx_);
        });
        RecoverWorkFiles();
        code = MonitorRecvMailDir();
        if (code == 2) MsgPut(1829);
      }
    }
  }
  const size_t left = Wait_NotifyThread();
  if (sockets) KorvIP_SOCK_Cleanup();
  // The operator reads the message log: it names what the start lacked.
  if (MissingValue().empty())
    MsgPut(1801);
  else
    MsgPutNote(1801, korv::helpers::MissingValueNote(MissingValue()));
  Dbg("%s: End of MailMon Process. Code = %d", me, code);
  Dbg("********************** MAILMONSVC END **********************");
  if (left) {
    // Threads still at a mail own state of this object: end the process here.
    CloseDebugLog();
    korv::front::Ended(code);
    std::_Exit(code);
  }
  stop_.reset();
  ctx_.StopEvent = nullptr;
  accounts_.clear();
  CloseDebugLog();
  return code;
}

int MailMonSvcMain() {
  // Console events never end the service: only its two events do.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);
  std::signal(SIGQUIT, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  Service service;
  service.SetNotifyBody([](MailMonNotifyParm& parm, MailMonContext& ctx) { return MailMonNotifyOne(parm, ctx); });
  return service.Main();
}

}  // namespace korv::mailmon::svc
