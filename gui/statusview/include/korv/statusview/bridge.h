// The status viewer reaches a monitor kind's records only through a
// bridge: columns, record counts, cell texts, filtering and order. Reads
// happen between Lock and Unlock on the main window's thread; a bridge
// calls its update handler, never while holding its own lock, when its
// records or search conditions changed.
#pragma once
#include <cstdint>
#include <string>

class QWidget;

namespace korv::statusview {

using BridgeUpdateHandler = void (*)(uintptr_t user);

inline constexpr uint8_t kOptionShowStateAlways = 0;

class IBridge {
 public:
  virtual ~IBridge() = default;
  virtual std::string GetName() = 0;
  virtual int Start() = 0;
  virtual int Stop() = 0;
  virtual bool IsActive() = 0;
  virtual int GetColumnCount() = 0;
  virtual std::string GetColumnName(int column) = 0;
  virtual int GetRecordCount() = 0;
  virtual std::string GetCellText(unsigned record, int column) = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual void Freeze() = 0;
  virtual void Unfreeze() = 0;
  virtual bool IsFrozen() = 0;
  virtual QWidget* GetToolControl() = 0;
  virtual void EditFilter() = 0;
  virtual bool GetOption(uint8_t id) = 0;
  virtual void SetOption(uint8_t id, bool value) = 0;
  virtual void SetUpdateHandler(BridgeUpdateHandler handler, uintptr_t user) = 0;
  virtual std::string GetKeyword() = 0;
  virtual int SetKeyword(const char* text) = 0;
  virtual bool IsRecordShown(unsigned record) = 0;
  virtual int CompareRecords(int column, unsigned a, unsigned b) = 0;
};

// Three fixed columns and never a record: the bridge of a viewer started
// without a monitor to show. With no records there is nothing to lock, no
// filter or option to change and no update to report, so those calls do
// nothing.
class DummyBridge : public IBridge {
 public:
  std::string GetName() override { return "Dummy"; }
  int Start() override { return 0; }
  int Stop() override { return 0; }
  bool IsActive() override { return false; }
  int GetColumnCount() override { return 3; }
  std::string GetColumnName(int column) override;
  int GetRecordCount() override { return 0; }
  std::string GetCellText(unsigned, int) override { return {}; }
  void Lock() override {}
  void Unlock() override {}
  void Freeze() override { _frozen = true; }
  void Unfreeze() override;
  bool IsFrozen() override { return _frozen; }
  QWidget* GetToolControl() override { return nullptr; }
  void EditFilter() override {}
  bool GetOption(uint8_t) override { return false; }
  void SetOption(uint8_t, bool) override {}
  void SetUpdateHandler(BridgeUpdateHandler, uintptr_t) override {}
  std::string GetKeyword() override { return _keyword; }
  int SetKeyword(const char* text) override;
  bool IsRecordShown(unsigned) override { return true; }
  int CompareRecords(int, unsigned, unsigned) override { return 0; }

 private:
  bool _frozen = false;
  std::string _keyword;
};

}  // namespace korv::statusview
