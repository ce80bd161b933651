// The bridge of the power monitor: its targets with their live states.
// A communication thread connects to powermonsvc's local socket
// "Korvane_statusview_PowerMon", reloads the targets on every connection
// and rereads a target's state record for every update message. The
// thread stops cooperatively: Stop asks it and waits at most 4 s (1000
// when it had not ended; the destructor then waits for it).
#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QPointer>

#include "korv/statusview/bridge.h"
#include "korv/viewdata/powertargets.h"
#include "korv/viewdata/powerview.h"

struct KorvLSock;

namespace korv::statusview {

class TPowerMonFilterForm;
class TPowerMonToolFrame;

class PowerMonBridge : public IBridge {
 public:
  explicit PowerMonBridge(QWidget* owner);
  ~PowerMonBridge() override;
  PowerMonBridge(const PowerMonBridge&) = delete;
  PowerMonBridge& operator=(const PowerMonBridge&) = delete;

  std::string GetName() override { return "PowerMon"; }
  int Start() override;
  int Stop() override;
  bool IsActive() override { return _connected; }
  int GetColumnCount() override { return kPowerMonColumnCount; }
  std::string GetColumnName(int column) override { return PowerMonColumnName(column); }
  int GetRecordCount() override { return static_cast<int>(CurrentTargets().size()); }
  std::string GetCellText(unsigned record, int column) override;
  void Lock() override { _lock.lock(); }
  void Unlock() override { _lock.unlock(); }
  void Freeze() override;
  void Unfreeze() override;
  bool IsFrozen() override { return _frozen; }
  QWidget* GetToolControl() override;
  void EditFilter() override;
  bool GetOption(uint8_t id) override { return id == kOptionShowStateAlways && _showStateAlways; }
  void SetOption(uint8_t id, bool value) override;
  void SetUpdateHandler(BridgeUpdateHandler handler, uintptr_t user) override;
  std::string GetKeyword() override { return _filter.keyword; }
  int SetKeyword(const char* text) override;
  bool IsRecordShown(unsigned record) override;
  int CompareRecords(int column, unsigned a, unsigned b) override;

  // The search conditions, read and set on the main window's thread.
  PowerMonFilterParam& Filter() { return _filter; }
  void NotifyUpdate();
  TPowerMonFilterForm* FilterForm() { return _filterForm.get(); }
  TPowerMonToolFrame* ToolFrame();
  // The live targets (under Lock).
  const std::vector<TargetInfo>& LiveTargets() const { return _targets; }

 private:
  const std::vector<TargetInfo>& CurrentTargets() const { return _frozen ? _snapshot : _targets; }
  bool StatesShown() { return _showStateAlways || IsActive(); }
  bool KeepRunning() const { return !_stopRequested; }
  bool WaitStop(int ms);
  static bool IsServiceRunning();
  int LoadConfig();
  void CommunicationThread();
  int ReceiveMessages(KorvLSock* socket);
  int OnUpdateMessage(const unsigned char* message);

  std::atomic<bool> _stopRequested{false};
  std::thread _thread;
  std::mutex _endMu;
  std::condition_variable _endCv;
  bool _threadEnded = true;
  QWidget* _owner;
  std::atomic<bool> _connected{false};
  std::string _installPath;
  std::vector<TargetInfo> _targets;
  std::vector<TargetInfo> _snapshot;
  std::unique_ptr<TPowerMonFilterForm> _filterForm;
  QPointer<TPowerMonToolFrame> _toolFrame;  // shown in the main window's tool panel
  std::mutex _lock;
  bool _frozen = false;
  std::atomic<bool> _showStateAlways{false};
  std::atomic<BridgeUpdateHandler> _updateHandler{nullptr};
  std::atomic<uintptr_t> _updateUser{0};
  PowerMonFilterParam _filter;
};

}  // namespace korv::statusview
