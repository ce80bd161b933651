// The web service monitor list window: every group of websrvmon.dat, the
// start of the group editor, copy, delete, the kind-wide properties, at
// most 60 groups, and the common values written back on every selection.
#pragma once

#include <QString>

#include <memory>
#include <string>

#include "korv/mondlg/grouplist.h"

class TKorvWebSrvmonGrpList;

inline constexpr char kWebListTitle[] = "Webサービス監視";
inline constexpr char kWebGroupEditor[] = "webgrped";

// The web service list's group copy dialog over folder (lib/WebSrvMon).
std::unique_ptr<TfmMonCopy> MakePktmonCopy(QWidget* owner, const QString& sourceName, const std::string& folder);

class TfmPktMon : public TfmMonGroupList {
  Q_OBJECT
 public:
  TfmPktMon();

  // True once showing found no template and ended the window.
  bool Failed() const { return failed_; }
  void UpdateButtons() override;
  void pmGrpListPopup();
  void btnPropGrpClick() override;
  void btnCloseClick() override;

  TKorvWebSrvmonGrpList* GroupList() const;

 protected:
  bool ListOpened() override;
  void KindSettings(TKorvMonKindSettings& settings) override;
  // Every change of the selection writes the common values back.
  void SelectionChanged() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SaveCommonSettings();

  bool failed_ = false;
};
