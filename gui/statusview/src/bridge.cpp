// The empty bridge and the power monitor bridge.
#include "korv/statusview/bridge.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "korv/statusview/dialogs.h"
#include "korv/statusview/powermonbridge.h"
#include "korv/viewdata/statusdbg.h"
#include "localsock.h"
#include "svcctllib.h"

namespace korv::statusview {

std::string DummyBridge::GetColumnName(int column) {
  return column >= 0 && column < 3 ? "Column " + std::to_string(column + 1) : std::string();
}

void DummyBridge::Unfreeze() {
  if (!_frozen) AssertionFailed("_IsLocked", "DummyBridge", __LINE__);
  _frozen = false;
}

int DummyBridge::SetKeyword(const char* text) {
  if (!text) return 9001;
  _keyword = text;
  return 0;
}

namespace {
constexpr const char* kServerName = "Korvane_statusview_PowerMon";
}

PowerMonBridge::PowerMonBridge(QWidget* owner) : _owner(owner) {}

PowerMonBridge::~PowerMonBridge() {
  _stopRequested = true;
  _endCv.notify_all();
  if (_thread.joinable()) _thread.join();
  if (_toolFrame) delete _toolFrame.data();
}

TPowerMonToolFrame* PowerMonBridge::ToolFrame() { return _toolFrame.data(); }
QWidget* PowerMonBridge::GetToolControl() { return _toolFrame.data(); }

bool PowerMonBridge::WaitStop(int ms) {
  std::unique_lock lk(_endMu);
  return _endCv.wait_for(lk, std::chrono::milliseconds(ms), [this] { return _stopRequested.load(); });
}

int PowerMonBridge::Start() {
  _filterForm = std::make_unique<TPowerMonFilterForm>(_owner, this);
  _toolFrame = new TPowerMonToolFrame(_owner, this);
  _stopRequested = false;
  {
    std::lock_guard lk(_endMu);
    _threadEnded = false;
  }
  try {
    _thread = std::thread([this] {
      CommunicationThread();
      std::lock_guard lk(_endMu);
      _threadEnded = true;
      _endCv.notify_all();
    });
  } catch (const std::system_error& e) {
    _threadEnded = true;
    DbgPrintf("failed to create communication thread. (errno:%d)", e.code().value());
    DbgPrintf("failed to start up %s bridge module. (code:%d)", "PowerMon", 1000);
    return 1000;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  while (!IsActive() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!IsActive()) {
    DbgPrintf("%s service seems to be not active. loading config.", "PowerMon");
    LoadConfig();
  }
  DbgPrintf("%s bridge module started", "PowerMon");
  return 0;
}

int PowerMonBridge::Stop() {
  _stopRequested = true;
  int result = 0;
  {
    std::unique_lock lk(_endMu);
    _endCv.notify_all();
    if (!_endCv.wait_for(lk, std::chrono::milliseconds(4000), [this] { return _threadEnded; })) {
      // Never killed: it ends at its next look at the stop flag, and the
      // destructor waits for that.
      DbgPrintf("wait process timed out. communication thread is still ending.");
      result = 1000;
    }
  }
  if (result == 0 && _thread.joinable()) _thread.join();
  _filterForm.reset();
  if (_toolFrame) delete _toolFrame.data();
  DbgPrintf("%s bridge module ended", "PowerMon");
  return result;
}

std::string PowerMonBridge::GetCellText(unsigned record, int column) {
  const auto& list = CurrentTargets();
  if (record >= list.size() || column < 0 || column >= kPowerMonColumnCount) return {};
  return PowerMonCellText(list[record], column, StatesShown());
}

void PowerMonBridge::Freeze() {
  _frozen = true;
  _snapshot = _targets;
}

void PowerMonBridge::Unfreeze() {
  _frozen = false;
  _snapshot.clear();
}

void PowerMonBridge::EditFilter() {
  if (!_filterForm) return;
  _filterForm->SetFilter(_filter);
  if (_filterForm->exec() == QDialog::Accepted) {
    _filterForm->GetFilter(_filter);
    NotifyUpdate();
  }
  if (_toolFrame) _toolFrame->SyncButtons();
}

void PowerMonBridge::SetOption(uint8_t id, bool value) {
  if (id == kOptionShowStateAlways) _showStateAlways = value;
}

void PowerMonBridge::SetUpdateHandler(BridgeUpdateHandler handler, uintptr_t user) {
  _updateUser = user;
  _updateHandler = handler;
}

int PowerMonBridge::SetKeyword(const char* text) {
  if (!text) return 9001;
  _filter.keyword = text;
  return 0;
}

bool PowerMonBridge::IsRecordShown(unsigned record) {
  const auto& list = CurrentTargets();
  if (record >= list.size()) return false;
  return PowerMonTargetShown(list[record], _filter, StatesShown());
}

int PowerMonBridge::CompareRecords(int column, unsigned a, unsigned b) {
  const auto& list = CurrentTargets();
  if (a >= list.size() || b >= list.size()) return 0;
  return ComparePowerMonTargets(column, list[a], list[b]);
}

void PowerMonBridge::NotifyUpdate() {
  if (BridgeUpdateHandler h = _updateHandler.load()) h(_updateUser.load());
}

bool PowerMonBridge::IsServiceRunning() {
  KorvServiceStatus st{};
  uint32_t error = 0;
  return KorvGetSrvcStatus(&st, &error) != 0 && st.dwCurrentState == KORV_SERVICE_RUNNING;
}

int PowerMonBridge::LoadConfig() {
  std::lock_guard lk(_lock);
  return korv::statusview::LoadConfig(_targets, _installPath);
}

void PowerMonBridge::CommunicationThread() {
  DbgPrintf("begin communication thread.");
  int code = 0;
  while (KeepRunning()) {
    int created = 0;
    KorvLSock* sock = Korv_LSock_Create(1, &created);
    if (!sock) {
      DbgPrintf("failed to create local socket (code:%d)", created);
      code = created;
      break;
    }
    const int rc = Korv_LSock_Connect(sock, kServerName);
    if (rc != 0) {
      // No server socket, or the file of one that has gone: the service's
      // power monitor is not running.
      if (rc != 1003 && rc != 2001) {
        DbgPrintf("failed to connect to server. (code:%d)", rc);
        DbgPrintLastError(Korv_LSock_GetSysError(sock));
      }
      bool cleared = false;
      {
        std::unique_lock lk(_lock);
        if (!_targets.empty()) {
          lk.unlock();
          if (IsServiceRunning()) {
            lk.lock();
            _targets.clear();
            cleared = true;
          }
        }
      }
      if (cleared) {
        NotifyUpdate();
        DbgPrintf("cleared loaded target info.");
      }
      code = rc;
      WaitStop(500);
    } else {
      _connected = true;
      DbgPrintf("connected to server.");
      const int lrc = LoadConfig();
      if (lrc != 0) {
        DbgPrintf("failed to load config... retrying (code:%d)", lrc);
        code = lrc;
        WaitStop(500);
      } else {
        NotifyUpdate();
        code = ReceiveMessages(sock);
      }
    }
    _connected = false;
    Korv_LSock_Close(sock);
  }
  if (!KeepRunning()) code = 0;
  DbgPrintf("end communication thread. (code:%d)", code);
}

int PowerMonBridge::ReceiveMessages(KorvLSock* sock) {
  unsigned char buf[1024];
  while (KeepRunning()) {
    uint32_t bytes = 0;
    int rc = Korv_LSock_Peek(sock, &bytes);
    if (rc != 0) {
      if (rc == 2000)
        DbgPrintf("disconnected from server.");
      else
        DbgPrintf("failed to receive message from server. (code:%d)", rc);
      return rc;
    }
    if (bytes == 0) {
      pollfd p{Korv_LSock_GetFd(sock), POLLIN, 0};
      ::poll(&p, 1, 250);
      continue;
    }
    uint32_t length = 0;
    rc = Korv_LSock_RecvTimed(sock, buf, sizeof buf, &length, 250);
    if (rc == 1006) continue;
    if (rc != 0) {
      if (rc == 2000)
        DbgPrintf("disconnected from server.");
      else
        DbgPrintf("failed to receive message from server. (code:%d)", rc);
      return rc;
    }
    if (length == 8 && buf[0] == 0) {
      OnUpdateMessage(buf);
    } else {
      std::string hex;
      for (uint32_t i = 0; i < length && i < 16; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, " %02x", buf[i]);
        hex += b;
      }
      DbgPrintf("received an unknown message;%s", hex.c_str());
    }
  }
  return 0;
}

int PowerMonBridge::OnUpdateMessage(const unsigned char* m) {
  const int gid = m[4] | (m[5] << 8);
  const int tid = m[6] | (m[7] << 8);
  std::string install;
  {
    std::lock_guard lk(_lock);
    install = _installPath;
  }
  PowerMonStateRecord r;
  const int rc = ReadStateRecords(install, gid, tid, tid, &r);
  if (rc != 0) {
    DbgPrintf("failed to load state record. (code:%d)", rc);
    return rc;
  }
  if (r.gid != gid || r.tid != tid) {
    DbgPrintf("UPDATE(%04d, %02d)... ignored; no such record was found in file", r.gid, r.tid);
  } else {
    std::lock_guard lk(_lock);
    TargetInfo* found = nullptr;
    for (TargetInfo& t : _targets)
      if (t.gid == gid && t.tid == tid) {
        found = &t;
        break;
      }
    if (!found) {
      DbgPrintf("UPDATE(%04d, %02d)... ignored; no such target found", gid, tid);
    } else {
      ApplyStateRecord(r, *found);
      DbgPrintf("UPDATE(%04d, %02d)=>{state:%d@%llx, usage:%d, lastOp:%d@%llx}", gid, tid, r.state,
                static_cast<unsigned long long>(r.stateTime), r.usage, r.opResult,
                static_cast<unsigned long long>(r.opTime));
    }
  }
  NotifyUpdate();
  return 0;
}

}  // namespace korv::statusview
