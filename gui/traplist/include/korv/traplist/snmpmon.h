// The trap monitor list window: every group of SnmpMon.dat, the start of the
// group editor, copy, delete, the listing file, the kind-wide properties and
// the trap service checks at start and close.
#pragma once

#include <QString>

#include <memory>
#include <string>

#include "korv/mondlg/grouplist.h"
#include "korv/mondlg/srvrunstop.h"

class TKorvSnmpMonGrpList;

inline constexpr char kTrapListTitle[] = "SNMPﾄﾗｯﾌﾟ監視";
inline constexpr char kTrapGroupEditor[] = "trapgrped";

class TfmSnmpMon : public TfmMonGroupList {
  Q_OBJECT
 public:
  TfmSnmpMon();

  // Registry data and the trap service; false when the program must end
  // (the reason was shown).
  bool FormCreate() override;
  void btnMonPropClick() override;
  // Setting\Other\SnmpMon's OutputFileName as the save dialog proposes it.
  static std::string GetOutputFileName();

  TKorvSnmpMonGrpList* GroupList() const;
  bool PropertiesShown() const { return propsShown_; }

  // The trap service's control (the product service's by default).
  TKorvSrvcControl Control;

 protected:
  void KindSettings(TKorvMonKindSettings& settings) override;
  void done(int result) override;

 private:
  bool MayClose();

  bool propsShown_ = false;
};
