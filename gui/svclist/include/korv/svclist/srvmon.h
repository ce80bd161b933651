// The service monitor list window: every group of SrvMon.dat with its
// monitoring kind, the start of the group editor, copy, delete, the
// listing file and the kind-wide properties.
#pragma once

#include <QString>

#include <memory>
#include <string>

#include "korv/mondlg/grouplist.h"

class TKorvSrvmonGrpList;

inline constexpr char kSrvListTitle[] = "サービス監視";
inline constexpr char kSrvGroupEditor[] = "svcgrped";

// The service list's group copy dialog over folder (lib/SrvcMon).
std::unique_ptr<TfmMonCopy> MakeSrvmonCopy(QWidget* owner, const QString& sourceName, const std::string& folder);

class TfmSrvMon : public TfmMonGroupList {
  Q_OBJECT
 public:
  TfmSrvMon();

  // Setting\Other\SrvcMon's OutputFileName as the save dialog proposes it.
  static std::string GetOutputFileName();
  TKorvSrvmonGrpList* GroupList() const;

 protected:
  void KindSettings(TKorvMonKindSettings& settings) override;
};
