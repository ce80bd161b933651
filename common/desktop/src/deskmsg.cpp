#include "desktop/deskmsg.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "desktop/desklog.h"
#include "desktop/desktrashlist.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/sync.h"

namespace korv::desktop {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Named lock

TKorvSemaphore::TKorvSemaphore(std::string name, int limitSeconds, bool takeOver)
    : name_(std::move(name)), limit_(limitSeconds), takeOver_(takeOver) {}

TKorvSemaphore::~TKorvSemaphore() { Unlock(); }

bool TKorvSemaphore::Lock() {
  if (held_) return true;
  auto m = NamedMutex::Create(name_);
  if (!m) return false;
  const WaitResult r = m->Lock(static_cast<uint32_t>(limit_) * 1000u);
  if (r == WaitResult::Signaled || r == WaitResult::Abandoned) {
    held_ = std::move(m);
    return true;
  }
  if (r == WaitResult::Timeout && takeOver_) {
    // Each write still lands whole: the profile writer has its own lock.
    DtpDebugLog("%s: %s not free after %d s, going on", "TKorvSemaphore::Lock", name_.c_str(), limit_);
    return true;
  }
  return false;
}

void TKorvSemaphore::Unlock() {
  if (!held_) return;
  held_->Unlock();
  held_.reset();
}

// ---------------------------------------------------------------------------
// Guarded INI access

TKorvDtpIni::TKorvDtpIni(std::string path, const std::string& semaphoreName, bool lock) : path_(std::move(path)) {
  if (lock && !semaphoreName.empty()) sem_ = std::make_unique<TKorvSemaphore>(semaphoreName, 10, true);
}

template <class F>
auto TKorvDtpIni::Guarded(F&& f) -> decltype(f()) {
  const bool locked = sem_ && sem_->Lock();
  try {
    auto r = f();
    if (locked) sem_->Unlock();
    return r;
  } catch (...) {
    if (locked) sem_->Unlock();
    return decltype(f()){};
  }
}

std::string TKorvDtpIni::ReadString(const std::string& s, const std::string& k, const std::string& def) {
  return Guarded([&] { return profile::ReadString(path_, s, k, def); });
}
bool TKorvDtpIni::WriteString(const std::string& s, const std::string& k, const std::string& v) {
  return Guarded([&] { return profile::WriteString(path_, s, k, v); });
}
void TKorvDtpIni::ReadSection(const std::string& s, std::vector<std::string>& keys) {
  keys = Guarded([&] { return profile::KeyNames(path_, s); });
}
bool TKorvDtpIni::DeleteKey(const std::string& s, const std::string& k) {
  return Guarded([&] { return profile::DeleteKey(path_, s, k); });
}
int TKorvDtpIni::ReadInteger(const std::string& s, const std::string& k, int def) {
  return Guarded([&] { return static_cast<int>(profile::ReadInt(path_, s, k, def)); });
}
bool TKorvDtpIni::WriteInteger(const std::string& s, const std::string& k, int v) {
  return Guarded([&] { return profile::WriteString(path_, s, k, std::to_string(v)); });
}

// ---------------------------------------------------------------------------
// One message

namespace {
std::string IndexOf(const TKorvDeskTopMsgList* owner, const std::string& dataFile) {
  return owner ? owner->IndexPath() : (fs::path(dataFile).parent_path() / "RecvMsg.ini").string();
}
bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}
}  // namespace

TKorvDeskTopMsg::TKorvDeskTopMsg(const std::string& name, TKorvDeskTopMsgList* owner) : Owner(owner) {
  if (owner && !name.empty()) DataFilePath = owner->AttFilesDir() + "/" + name;
}

std::string TKorvDeskTopMsg::FileName() const { return fs::path(DataFilePath).filename().string(); }

void TKorvDeskTopMsg::AnalyzeDataFile() {
  const std::string name = FileName();
  Confirmed = fs::path(name).extension().string() == ".tld";
  Section.clear();
  Date.clear();
  Time.clear();
  int count = 0;
  size_t third = std::string::npos, fourth = std::string::npos;
  for (size_t i = name.size(); i-- > 1;) {
    if (name[i] != '_') continue;
    ++count;
    if (count == 3) third = i;
    if (count == 4) {
      fourth = i;
      Time = name.substr(i + 1, third - i - 1);
    }
    if (count == 5) {
      Date = name.substr(i + 1, fourth - i - 1);
      Section = name.substr(0, i);
      break;
    }
  }
}

void TKorvDeskTopMsg::Load() {
  if (Loaded) return;
  try {
    LoadSettingsFile(DataFilePath);
  } catch (const std::exception& e) {
    DtpErrorLog("%s: Failure in loading %s", "TKorvDeskTopMsg::Load()", DataFilePath.c_str());
  }
  PlampMessageType = 1;
  ReadMsgType = 1;
  const std::string att = Owner ? Owner->AttFilesDir() : fs::path(DataFilePath).parent_path().string();
  // Attached files are plain names beneath AttFiles; any other name counts as absent.
  auto place = [&](std::string& name, const char* what) {
    if (name.empty()) return;
    if (!IsPlainAttachedName(name)) {
      DtpErrorLog("%s: %s is no plain file name(%s) in %s", "TKorvDeskTopMsg::Load()", what, name.c_str(),
                  DataFilePath.c_str());
      name.clear();
      return;
    }
    name = att + "/" + name;
  };
  for (int k = 0; k < Frames.Count(); ++k)
    if (Frames[k] && Frames[k]->FrameType == 1) place(Frames[k]->FrameImage, "Frame");
  place(PlampMessage, "PlampMessage");
  place(BmpFile, "BmpFile");
  if (WavFileType != 1) place(WavFile, "WavFile");
  place(ReadMsg, "ReadMsg");
  place(CaptureImage, "CaptureImage");
  AnalyzeDataFile();
  Loaded = true;
}

void TKorvDeskTopMsg::MsgConfirm() {
  if (Confirmed) return;
  const fs::path old(DataFilePath);
  const std::string oldName = old.filename().string();
  const std::string newName = old.stem().string() + ".tld";
  const std::string newPath = (old.parent_path() / newName).string();
  std::error_code ec;
  fs::rename(old, newPath, ec);
  if (ec && fs::exists(old)) throw TKorvException(kConfirmFailedText);
  if (!ec) {
    // Write through: the new name survives a power cut.
    FILE* dir = std::fopen(old.parent_path().c_str(), "r");
    if (dir) {
      ::fsync(fileno(dir));
      std::fclose(dir);
    }
  }
  // One change seen whole by every reader: old key out, new key in.
  bool ok = false;
  {
    TKorvSemaphore sem(kRecvIniLock, 10, true);
    sem.Lock();
    const std::vector<profile::Change> changes = {{Section, oldName, std::nullopt}, {Section, newName, "1"}};
    ok = profile::WriteBatch(IndexOf(Owner, DataFilePath), changes);
  }
  if (!ok) {
    DtpErrorLog("%s: %s", "TKorvDeskTopMsg::MsgConfirm()", kConfirmFailedText);
    throw TKorvException(kConfirmFailedText);
  }
  DtpRecvMsgLog(Section, newName, "1", "TKorvDeskTopMsg::MsgConfirm()");
  DataFilePath = newPath;
  if (Owner && Owner->UnconfirmedCount > 0) --Owner->UnconfirmedCount;
  Confirmed = true;
}

void TKorvDeskTopMsg::SetConfirmed() {
  if (Owner && Owner->UnconfirmedCount > 0) --Owner->UnconfirmedCount;
  DataFilePath = (fs::path(DataFilePath).parent_path() / (fs::path(DataFilePath).stem().string() + ".tld")).string();
  Confirmed = true;
}

bool TKorvDeskTopMsg::MsgDelete() {
  Load();
  bool result = true;
  auto del = [&](const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return;
    const fs::path p(path);
    const int rc = korv::path::UnlinkBeneath(p.parent_path(), p.filename().string());
    if (rc == 0 || rc == ENOENT) {
      result = true;
      return;
    }
    result = KorDtpTrashFile(path.c_str(), 3) != 0;
    if (!result) DtpErrorLog("%s: Failure in deleting(%s)", "TKorvDeskTopMsg::MsgDelete", path.c_str());
  };
  del(PlampMessage);
  for (int k = 0; k < Frames.Count(); ++k)
    if (Frames[k] && Frames[k]->FrameType == 1 && Frames[k]->SendFrameImage != 1) del(Frames[k]->FrameImage);
  if (WavFileType != 1) del(WavFile);
  del(BmpFile);
  del(ReadMsg);
  del(CaptureImage);
  del(DataFilePath);
  TKorvDtpIni index(IndexOf(Owner, DataFilePath), kRecvIniLock, true);
  if (!index.DeleteKey(Section, FileName())) result = false;
  return result;
}

void TKorvDeskTopMsg::MsgDeleteCounted() {
  MsgDelete();
  if (!Owner) return;
  --Owner->MsgCount;
  if (!Confirmed && Owner->UnconfirmedCount > 0) --Owner->UnconfirmedCount;
}

void TKorvDeskTopMsg::DeleteDataFile() {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(DataFilePath, ec))) return;
  const fs::path p(DataFilePath);
  if (korv::path::UnlinkBeneath(p.parent_path(), p.filename().string()) != 0)
    DtpErrorLog("%s: Failure in deleting(%s)", "TKorvDeskTopMsg::DeleteDataFile", DataFilePath.c_str());
}

int TKorvDeskTopMsg::GetStringColor() const {
  return PlampMsgStringColor[0] + PlampMsgStringColor[1] * 256 + PlampMsgStringColor[2] * 65536;
}
int TKorvDeskTopMsg::GetBackColor() const {
  return PlampMsgBackColor[0] + PlampMsgBackColor[1] * 256 + PlampMsgBackColor[2] * 65536;
}

void TKorvDeskTopMsg::Assign(const ::TKorvNetItem& other) {
  TKorvNetItemDesktop::Assign(other);
  const auto* o = dynamic_cast<const TKorvDeskTopMsg*>(&other);
  if (!o || o == this) return;
  Loaded = o->Loaded;
  Confirmed = o->Confirmed;
  DataFilePath = o->DataFilePath;
  Section = o->Section;
  Date = o->Date;
  Time = o->Time;
  Owner = o->Owner;
}

// ---------------------------------------------------------------------------
// The list

TKorvDeskTopMsgList::TKorvDeskTopMsgList(std::string msgBoxDir)
    : attDir_(msgBoxDir + "/AttFiles"), indexPath_(attDir_ + "/RecvMsg.ini") {}

void TKorvDeskTopMsgList::Add(std::unique_ptr<TKorvDeskTopMsg> msg) {
  if (!msg) return;
  TKorvSemaphore sem(kMsgListLock, 10, true);
  sem.Lock();
  const bool unconfirmed = !msg->Confirmed;
  TKorvList::Add(std::move(msg));
  ++MsgCount;
  if (unconfirmed) ++UnconfirmedCount;
}

std::unique_ptr<TKorvDeskTopMsg> TKorvDeskTopMsgList::Remove(TKorvDeskTopMsg* msg) {
  TKorvSemaphore sem(kMsgListLock, 10, true);
  sem.Lock();
  for (int i = 0; i < Count(); ++i)
    if (Get(i) == msg) return Extract(i);
  return nullptr;
}

std::unique_ptr<TKorvDeskTopMsg> TKorvDeskTopMsgList::RemoveCounted(TKorvDeskTopMsg* msg) {
  auto m = Remove(msg);
  if (!m) return m;
  if (!m->Confirmed && UnconfirmedCount > 0) --UnconfirmedCount;
  --MsgCount;
  return m;
}

namespace {
// Names of the index in a buffer grown by the file's size until they fit.
std::vector<std::string> GrowingNames(const std::string& file, std::optional<std::string_view> section,
                                      uint32_t size) {
  const uint32_t step = std::max<uint32_t>(size, 64);
  for (uint32_t buf = step;; buf += step) {
    TKorvSemaphore sem(kRecvIniLock, 10, true);
    sem.Lock();
    profile::NameList l = profile::GetNames(file, section, buf);
    if (!l.cut) return l.names;
  }
}
}  // namespace

void TKorvDeskTopMsgList::LoadAll() {
  FreeAll();
  MsgCount = 0;
  UnconfirmedCount = 0;
  std::error_code ec;
  const auto size = fs::file_size(indexPath_, ec);
  if (ec || size == 0) return;
  for (const auto& section : GrowingNames(indexPath_, std::nullopt, static_cast<uint32_t>(size)))
    LoadSection(section, static_cast<uint32_t>(size));
}

void TKorvDeskTopMsgList::LoadSection(const std::string& section, uint32_t size) {
  for (const auto& key : GrowingNames(indexPath_, section, size)) {
    if (!IsPlainAttachedName(key)) {
      DtpDebugLog("%s: format error?(%s) and (%s)", "TKorvDeskTopMsgList::LoadFileNameList", key.c_str(), "");
      continue;
    }
    auto msg = std::make_unique<TKorvDeskTopMsg>(key, this);
    try {
      msg->AnalyzeDataFile();
    } catch (const std::exception& e) {
      DtpDebugLog("%s:AnalyzeDataFile Error(pszKey=%s)(%s)", "TKorvDeskTopMsgList::LoadFileNameList", key.c_str(),
                  e.what());
    }
    if (!SameNoCase(section, msg->Section)) {
      DtpDebugLog("%s: format error?(%s) and (%s)", "TKorvDeskTopMsgList::LoadFileNameList", key.c_str(),
                  msg->Section.c_str());
      continue;
    }
    Add(std::move(msg));
  }
}

void TKorvDeskTopMsgList::LoadFileNameList(const TKorvDeskTopEnv& env) {
  const char* r = "TKorvDeskTopMsgList::LoadFileNameList";
  try {
    LoadAll();
  } catch (const std::exception& e) {
    DtpDebugLog("%s: LoadAll Error(%s)", r, e.what());
  }
  try {
    SortMsgList();
  } catch (const std::exception& e) {
    DtpDebugLog("%s: SortMsgList Error(%s)", r, e.what());
  }
  try {
    Filter_ByConfirm(env);
  } catch (const std::exception& e) {
    DtpDebugLog("%s: Filter_ByConfirm Error(%s)", r, e.what());
  }
  if (env.Display.SpecifyRange && env.Display.DayCntRangeType == 3) try {
      Filter_ByCount(env.Display.Latest, 1);
    } catch (const std::exception& e) {
      DtpDebugLog("%s: Filter_ByCount Error(%s)", r, e.what());
    }
}

namespace {
long long Number(const std::string& s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); }))
    throw EConvertError("'" + s + "' is not a valid integer value");
  return std::stoll(s);
}
}  // namespace

int TKorvDeskTopMsgList::CompareMsg(const TKorvDeskTopMsg* a, const TKorvDeskTopMsg* b) {
  if (!a || !b) return 0;
  const long long da = Number(a->Date), db = Number(b->Date);
  if (da != db) return da < db ? -1 : 1;
  const long long ta = Number(a->Time), tb = Number(b->Time);
  return ta < tb ? -1 : (ta > tb ? 1 : 0);
}

void TKorvDeskTopMsgList::SortMsgList() {
  DtpDebugLog("%s: Start", "TKorvDeskTopMsgList::SortMsgList");
  // Sort a copy of the order so that a failed comparison leaves the list as it was.
  std::vector<std::unique_ptr<TKorvDeskTopMsg>> items;
  for (int i = Count(); i-- > 0;) items.insert(items.begin(), Extract(i));
  try {
    std::vector<std::unique_ptr<TKorvDeskTopMsg>> sorted;
    std::vector<TKorvDeskTopMsg*> order;
    for (auto& m : items) order.push_back(m.get());
    std::stable_sort(order.begin(), order.end(),
                     [](const TKorvDeskTopMsg* a, const TKorvDeskTopMsg* b) { return CompareMsg(a, b) < 0; });
    for (auto* p : order)
      for (auto& m : items)
        if (m.get() == p) {
          TKorvList::Add(std::move(m));
          break;
        }
  } catch (...) {
    for (auto& m : items)
      if (m) TKorvList::Add(std::move(m));
    throw;
  }
  DtpDebugLog("%s: End", "TKorvDeskTopMsgList::SortMsgList");
}

void TKorvDeskTopMsgList::Filter_ByConfirm(const TKorvDeskTopEnv& env) {
  const bool showConf = env.Display.DispConfMsg, showNoConf = env.Display.DispNoConfMsg;
  if (showConf && showNoConf) return;
  for (int i = Count(); i-- > 0;) {
    TKorvDeskTopMsg* m = Get(i);
    if (m && ((m->Confirmed && !showConf) || (!m->Confirmed && !showNoConf))) Delete(i);
  }
}

void TKorvDeskTopMsgList::Filter_ByCount(int endNo, int startNo) {
  const int n = Count();
  DtpDebugLog("%s: Start(iEndMsgNo=%d, iStartMsgNo=%d, CurCount=%d)", "TKorvDeskTopMsgList::Filter_ByCount", endNo,
              startNo, n);
  for (int i = n - 1; i >= n - startNo + 1 && i >= 0; --i) Delete(i);
  for (int i = n - endNo - 1; i >= 0; --i)
    if (i < Count()) Delete(i);
  DtpDebugLog("%s: End", "TKorvDeskTopMsgList::Filter_ByCount");
}

void TKorvDeskTopMsgList::RemoveAllMsg(int flags, const TKorvDeskTopMsg* ref, const std::function<bool()>& stop) {
  DtpDebugLog("%s: Start(Count=%d)", "TKorvDeskTopMsgList::RemoveAllMsg", Count());
  for (int i = Count(); i-- > 0;) {
    if (stop && stop()) {
      DtpDebugLog("%s: End Deskconsole", "TKorvDeskTopMsgList::RemoveAllMsg");
      return;
    }
    TKorvDeskTopMsg* m = Get(i);
    if (!m) continue;
    if ((flags & 2) && !m->Confirmed) continue;
    if ((flags & 1) && CompareMsg(m, ref) > 0) continue;
    m->MsgDeleteCounted();
    Remove(m);
  }
  DtpDebugLog("%s: End", "TKorvDeskTopMsgList::RemoveAllMsg");
}

void TKorvDeskTopMsgList::ConfirmAllMsg(const std::function<bool()>& stop) {
  DtpDebugLog("%s: Start(Count=%d)", "TKorvDeskTopMsgList::ConfirmAllMsg", Count());
  for (int i = 0; i < Count(); ++i) {
    if (stop && stop()) {
      DtpDebugLog("%s: End Deskconsole", "TKorvDeskTopMsgList::ConfirmAllMsg");
      return;
    }
    TKorvDeskTopMsg* m = Get(i);
    if (m && !m->Confirmed) m->MsgConfirm();
  }
  DtpDebugLog("%s: End", "TKorvDeskTopMsgList::ConfirmAllMsg");
}

}  // namespace korv::desktop
