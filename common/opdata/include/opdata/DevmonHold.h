// The device monitor's items as the operation console holds them: which
// items DevMon.dat watches, their last state from DevMon_Status.dat, and
// their manual inhibit values (Service\DevMon\Inhibit\<kind>, REG_DWORD 3),
// which the device monitor reads before it notifies. Holding an item stops
// only its notifications, not its checks.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "korvdat.h"

class TKorvDevmonHoldItem {
 public:
  virtual ~TKorvDevmonHoldItem() = default;
  // Write or delete the item's inhibit value; registry errors are ignored
  // (Held then keeps its value).
  virtual void Hold() = 0;
  virtual void Release() = 0;
  virtual std::string StateText() const;
  virtual std::string TimeText() const;
  // The item's value name under its kind's inhibit key, and its status key.
  virtual std::string InhibitName() const = 0;
  virtual std::string StatusKey() const { return InhibitName(); }

  bool Held = false;
  int32_t State = -1;
  int32_t Detail = 0;
  std::tm StateTime{};
  bool HasStatus = true;

 protected:
  void WriteInhibit(std::string_view kindKey, bool hold);
};

class TKorvDevmonHoldService : public TKorvDevmonHoldItem {
 public:
  void FromEntry(std::string_view text);
  void Hold() override { WriteInhibit("Service", true); }
  void Release() override { WriteInhibit("Service", false); }
  std::string InhibitName() const override { return Address + "_" + Port; }
  std::string Address, Port, Description;
};

class TKorvDevmonHoldPLamp : public TKorvDevmonHoldItem {
 public:
  void FromEntry(std::string_view text);
  void Hold() override { WriteInhibit("Plamp", true); }
  void Release() override { WriteInhibit("Plamp", false); }
  std::string InhibitName() const override;
  int32_t ComPort = 0;
  std::string Place;
  int32_t Connection = 0;  // 0 a lamp on a COM port, 1 behind a converter
  int32_t Channel = 0;
  std::string Description;
  int32_t ConverterType = 1;
};

class TKorvDevmonHoldMServList;

class TKorvDevmonHoldMServ : public TKorvDevmonHoldItem {
 public:
  explicit TKorvDevmonHoldMServ(TKorvDevmonHoldMServList* owner = nullptr) : Owner(owner) {}
  void FromEntry(std::string_view text);
  void Hold() override { WriteInhibit("MServ", true); }
  void Release() override { WriteInhibit("MServ", false); }
  std::string StateText() const override;
  std::string InhibitName() const override { return (ServerKind == 2 ? "P_" : "S_") + Server; }
  std::string StatusKey() const override;
  TKorvDevmonHoldMServList* Owner;
  std::string Server;
  int32_t ServerKind = 1;  // 1 SMTP, 2 POP3
  std::string Description;
  std::string Account;
};

class TKorvDevmonHoldModem : public TKorvDevmonHoldItem {
 public:
  void FromEntry(std::string_view text);
  void Hold() override { WriteInhibit("Modem", true); }
  void Release() override { WriteInhibit("Modem", false); }
  std::string StateText() const override;
  std::string InhibitName() const override { return PortName; }
  std::string PortName;
  int32_t ModemKind = 2;
  int32_t Direction = 1;
  std::string LineNumber;
};

template <class T>
class TKorvDevmonHoldCmn : public TKorvList<T> {};

class TKorvDevmonHoldServiceList : public TKorvDevmonHoldCmn<TKorvDevmonHoldService> {};
class TKorvDevmonHoldPLampList : public TKorvDevmonHoldCmn<TKorvDevmonHoldPLamp> {};
class TKorvDevmonHoldMServList : public TKorvDevmonHoldCmn<TKorvDevmonHoldMServ> {
 public:
  bool NotMonitored = false;
};
class TKorvDevmonHoldModemList : public TKorvDevmonHoldCmn<TKorvDevmonHoldModem> {};

// <install>/service/lib/DevMon/DevMon.dat while the product service runs or
// starts, else <install>/lib/DevMon/DevMon.dat.
std::string GetDevmonDefinitionPath();
std::string GetDevmonStatusPath();

// One kind: free, load from the definition, sort, inhibits, states. Load and
// state errors raise (TKorvException) with the items read so far kept.
void ReloadDevmonHoldServices(TKorvDevmonHoldServiceList& list);
void ReloadDevmonHoldPLamps(TKorvDevmonHoldPLampList& list);
void ReloadDevmonHoldMailServers(TKorvDevmonHoldMServList& list);
void ReloadDevmonHoldModems(TKorvDevmonHoldModemList& list);

class TKorvDevmonHold {
 public:
  TKorvDevmonHold();
  // All four kinds (an error of one kind is ignored), then DefaultKind.
  void Load();
  void SaveDefaultKind(int32_t kind);

  int32_t DefaultKind = 1;  // 1 service, 2 patrol lamp, 3 mail server, 4 modem
  std::unique_ptr<TKorvDevmonHoldServiceList> Services;
  std::unique_ptr<TKorvDevmonHoldPLampList> PLamps;
  std::unique_ptr<TKorvDevmonHoldMServList> MailServers;
  std::unique_ptr<TKorvDevmonHoldModemList> Modems;
};
