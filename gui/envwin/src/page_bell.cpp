// The SMS page: the installed pager services with their dialogs, the device
// that dials them and message splitting. The page's check is the frame's
// default-pager rule.
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "envwin_util.h"
#include "korv/envwin/bpcenter.h"
#include "korv/envwin/bpinet.h"
#include "korv/envwin/bpnorm.h"
#include "korv/envwin/envdlg.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/columns.h"

using namespace envwin;

namespace {
// Used both when the list is filled and when it is refreshed after a dialog, so the two show the
// same wording.
QString DefaultText(const TKorvOptionBell* bell) { return U(bell->IsDefault ? "はい" : "いいえ"); }
}  // namespace

void TfmEnvDlg::BuildBellPage() {
  QWidget* sheet = Page(EnvPage::Bell);
  auto* layout = new QVBoxLayout(sheet);
  auto* label = new QLabel(U("SMS一覧(&B):"), sheet);
  layout->addWidget(label);
  auto* row = new QHBoxLayout;
  // The column order is fixed by position: LoadBellPage fills 0 to 2 and OnBellProp rewrites
  // column 1. A moved column has to be changed in both.
  lvBellList = MakeReportList(sheet, "lvBellList", {{"SMSの種類", 150}, {"標準", 55}, {"送信方法", 130}});
  SetBuddy(label, lvBellList);
  row->addWidget(lvBellList, 1);
  btnBellProp = new QPushButton(U("プロパティ(&P)..."), sheet);
  btnBellProp->setObjectName("btnBellProp");
  btnBellProp->setAutoDefault(false);
  // Nothing is selected yet. The selection handler below enables the button once a row is.
  btnBellProp->setEnabled(false);
  row->addWidget(btnBellProp, 0, Qt::AlignTop);
  layout->addLayout(row, 1);

  auto* grp = new QGroupBox(U("発信に使用するﾓﾃﾞﾑ"), sheet);
  auto* gl = new QHBoxLayout(grp);
  optUseTp = new QRadioButton(U("ﾄﾘｶﾞﾌｫﾝを使用"), grp);
  optUseTp->setObjectName("optUseTp");
  optUseModem = new QRadioButton(U("ﾓﾃﾞﾑを使用"), grp);
  optUseModem->setObjectName("optUseModem");
  // Radio buttons with the same parent exclude each other, so checking one is enough, here and in
  // LoadBellPage.
  optUseTp->setChecked(true);
  gl->addWidget(optUseTp);
  gl->addWidget(optUseModem);
  gl->addStretch();
  layout->addWidget(grp);
  chkSeparate = new QCheckBox(U("ﾒｯｾｰｼﾞが長いときは分割して送信する"), sheet);
  chkSeparate->setObjectName("chkSeparate");
  layout->addWidget(chkSeparate);

  connect(lvBellList, &QTreeWidget::itemSelectionChanged, this,
          [this] { btnBellProp->setEnabled(SelectedRow(lvBellList) != nullptr); });
  connect(lvBellList, &QTreeWidget::itemDoubleClicked, this, [this] { OnBellProp(); });
  connect(btnBellProp, &QPushButton::clicked, this, [this] { OnBellProp(); });

  // The check is the frame's default-pager rule (ValidateActivePage).
  SetPageRoutines(EnvPage::Bell, {.load = [this] { LoadBellPage(); }, .validate = {},
                                  .store = [this] { StoreBellPage(); }});
}

void TfmEnvDlg::LoadBellPage() {
  // option_ and its BellList must exist before the page is loaded or stored; neither method tests
  // for them. Any device letter other than 'M' selects the first radio button, and the next store
  // then writes 'T'.
  const TKorvOptionBellList& bells = *option_->BellList;
  (bells.PokebellDevice == 'M' ? optUseModem : optUseTp)->setChecked(true);
  chkSeparate->setChecked(bells.Separation);
  lvBellList->clear();
  for (const auto& bell : bells.Items()) {
    if (!bell) continue;
    auto* row = new QTreeWidgetItem(lvBellList);
    // The row keeps a plain pointer while the list in the settings owns the bell. If bells are
    // removed or replaced there, this list has to be filled again before its rows are used.
    SetRowData(row, bell.get());
    row->setText(0, Q(bell->DispName));
    row->setText(1, DefaultText(bell.get()));
    row->setText(2, Q(bell->KindText()));
  }
  korv::forms::FitColumns(lvBellList);
  // Clearing the list dropped the selection, so the button's state is worked out afresh.
  btnBellProp->setEnabled(SelectedRow(lvBellList) != nullptr);
}

// Writes back only the two settings edited on the page itself. The property dialogs are given the
// bell objects directly, so there is nothing to collect from the rows.
void TfmEnvDlg::StoreBellPage() {
  TKorvOptionBellList& bells = *option_->BellList;
  bells.PokebellDevice = optUseModem->isChecked() ? 'M' : 'T';
  bells.Separation = chkSeparate->isChecked();
}

void TfmEnvDlg::OnBellProp() {
  QTreeWidgetItem* row = SelectedRow(lvBellList);
  auto* bell = RowData<TKorvOptionBell>(row);
  if (bell == nullptr) return;
  int result = QDialog::Rejected;
  // MediaType chooses the dialog and the cast confirms that the object really has the matching
  // class. On a mismatch or an unknown type, result stays Rejected and the method ends without
  // touching the list.
  switch (bell->MediaType) {
    case 1:
      if (auto* norm = dynamic_cast<TKorvOptionBellNorm*>(bell)) result = TfmBPropNorm(this, norm).exec();
      break;
    case 2:
      if (auto* center = dynamic_cast<TKorvOptionBellCenter*>(bell)) result = TfmBPropCenter(this, center).exec();
      break;
    case 3:
    // Types 3 and 4 share one class and one dialog.
    case 4:
      if (auto* inet = dynamic_cast<TKorvOptionBellInet*>(bell)) result = TfmBPropInet(this, inet).exec();
      break;
    default:
      break;
  }
  if (result != QDialog::Accepted) return;
  // The default mark is read again for every row, not just the edited one, so that a change to
  // another bell's mark shows as well. The other columns keep their text from the load.
  for (int i = 0; i < lvBellList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* r = lvBellList->topLevelItem(i);
    r->setText(1, DefaultText(RowData<TKorvOptionBell>(r)));
  }
}
