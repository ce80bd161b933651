// The CT card page: the channels of the CT voice boards, which of them the
// product uses, the properties of one channel, and the renewal of the list
// from the boards.
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QGroupBox>

#include "envwin_util.h"
#include "korv/envdlg/CTCardDlg.h"
#include "korv/envwin/envdlg.h"
#include "korv/forms/dialogs.h"

using namespace envwin;

namespace {

// Ctrl+A on the list selects every line, as the button does.
class SelectAllFilter : public QObject {
 public:
  // As a child of parent the filter is deleted together with it, so the caller need not keep the
  // pointer.
  SelectAllFilter(QObject* parent, std::function<void()> act) : QObject(parent), act_(std::move(act)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      // The modifiers must be exactly Ctrl; Ctrl+Shift+A goes on to the list. Returning true below
      // swallows the key, so the list does not also run its own select-all.
      if (key->key() == Qt::Key_A && key->modifiers() == Qt::ControlModifier) {
        act_();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> act_;
};

}  // namespace

void TfmEnvDlg::BuildCtCardPage() {
  QWidget* sheet = Page(EnvPage::CtCard);
  auto* layout = new QVBoxLayout(sheet);
  grpLineList = new QGroupBox(U("回線一覧(&L)"), sheet);
  grpLineList->setObjectName("grpLineList");
  auto* gl = new QHBoxLayout(grpLineList);
  lvLineList = MakeReportList(grpLineList, "lvLineList", {{"回線ID", 100}, {"電話回線番号", 200}});
  gl->addWidget(lvLineList, 1);
  auto* bl = new QVBoxLayout;
  // Buttons appear in the order of the calls. Auto-default is switched off because Enter in a
  // QDialog could otherwise press one of them.
  auto button = [&](QPushButton*& b, const char* name, const char* text) {
    b = new QPushButton(U(text), grpLineList);
    b->setObjectName(name);
    b->setAutoDefault(false);
    bl->addWidget(b);
  };
  button(btnAllLineSel, "btnAllLineSel", "全て選択");
  button(btnAllRemoveSel, "btnAllRemoveSel", "全て解除");
  button(btnLineRenew, "btnLineRenew", "更新");
  button(btnLineProp, "btnLineProp", "ﾌﾟﾛﾊﾟﾃｨ");
  bl->addStretch();
  gl->addLayout(bl);
  layout->addWidget(grpLineList, 1);

  // itemChanged reports any change of a row, a new text as well as a new check mark. The handler
  // has to work out which of them matters.
  connect(lvLineList, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* row) { lvLineListChange(row); });
  connect(lvLineList, &QTreeWidget::itemSelectionChanged, this, [this] {
    // The list may still signal a selection change while the dialog is being torn down; the flag
    // keeps the handler off the buttons then.
    if (!destroying_) UpdateLineButtons();
  });
  connect(lvLineList, &QTreeWidget::itemDoubleClicked, this, [this] { btnLinePropClick(); });
  connect(btnAllLineSel, &QPushButton::clicked, this, [this] { btnAllLineSelClick(); });
  connect(btnAllRemoveSel, &QPushButton::clicked, this, [this] { btnAllRemoveSelClick(); });
  connect(btnLineRenew, &QPushButton::clicked, this, [this] { btnLineRenewClick(); });
  connect(btnLineProp, &QPushButton::clicked, this, [this] { btnLinePropClick(); });
  // The handler may open property dialogs, which take the focus, so it is given back to the list
  // afterwards.
  lvLineList->installEventFilter(new SelectAllFilter(lvLineList, [this] {
    btnAllLineSelClick();
    lvLineList->setFocus();
  }));
  UpdateLineButtons();
  SetPageRoutines(EnvPage::CtCard, {.load = [this] { LoadLinePage(); }, .validate = {},
                                    .store = [this] { StoreLinePage(); }});
}

void TfmEnvDlg::LoadLinePage() {
  // Filling a row raises itemChanged. Without this flag, an enabled channel that is not yet Stored
  // would open its property dialog in the middle of loading. It must stay set until the last row
  // is done.
  loadingLines_ = true;
  lvLineList->setUpdatesEnabled(false);
  lvLineList->clear();
  if (option_ && option_->CTCardChannels) {
    const TKorvCTCardChannelList& channels = *option_->CTCardChannels;
    for (int i = 0; i < channels.Count(); ++i) {
      TKorvCTCardChannel* ch = channels.Get(i);
      auto* row = new QTreeWidgetItem(lvLineList);
      // The channel is attached before the texts and the check mark, so that the change handler
      // finds it. The row only points to the channel, which remains in the settings.
      SetRowData(row, ch);
      row->setText(0, Q(ch->ID));
      row->setText(1, Q(ch->LineNumber));
      row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
      row->setCheckState(0, ch->Enable ? Qt::Checked : Qt::Unchecked);
    }
  }
  lvLineList->setUpdatesEnabled(true);
  loadingLines_ = false;
  UpdateLineButtons();
}

// Checking a line for the first time asks for its properties. Clearing a line, or checking one
// whose channel is already Stored, only refreshes the buttons.
void TfmEnvDlg::lvLineListChange(QTreeWidgetItem* row) {
  if (destroying_) return;
  auto* ch = RowData<TKorvCTCardChannel>(row);
  if (!loadingLines_ && row != nullptr && ch != nullptr && row->checkState(0) == Qt::Checked && !ch->Stored)
    EditLineProperties(row);
  UpdateLineButtons();
}

void TfmEnvDlg::UpdateLineButtons() {
  const bool rows = lvLineList->topLevelItemCount() > 0;
  btnAllLineSel->setEnabled(rows);
  btnAllRemoveSel->setEnabled(rows);
  // The properties belong to one channel, so the button needs exactly one selected row. The check
  // marks play no part in this.
  btnLineProp->setEnabled(lvLineList->selectedItems().size() == 1);
}

void TfmEnvDlg::EditLineProperties(QTreeWidgetItem* row) {
  auto* ch = RowData<TKorvCTCardChannel>(row);
  if (ch == nullptr) return;
  // Must be set before the dialog and the setText below. The new text raises itemChanged again for
  // a checked row, and a channel not yet Stored would open a second dialog. A cancelled dialog
  // counts too: the line does not ask again when it is next checked.
  ch->Stored = true;
  TfmCTCardDlg dlg(ch, this);
  if (dlg.exec() == QDialog::Accepted) row->setText(1, Q(ch->LineNumber));
}

void TfmEnvDlg::btnLinePropClick() {
  if (QTreeWidgetItem* row = SelectedRow(lvLineList)) EditLineProperties(row);
}

void TfmEnvDlg::btnAllLineSelClick() {
  // Sets the check marks, not the selection. Each line that is not Stored opens its property
  // dialog on the way, one after the other.
  for (int i = 0; i < lvLineList->topLevelItemCount(); ++i) lvLineList->topLevelItem(i)->setCheckState(0, Qt::Checked);
}

// Opens no dialogs, because the change handler reacts only to rows that become checked.
void TfmEnvDlg::btnAllRemoveSelClick() {
  for (int i = 0; i < lvLineList->topLevelItemCount(); ++i)
    lvLineList->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
}

void TfmEnvDlg::btnLineRenewClick() {
  int count = 0;
  {
    // The probe exists only to ask for the channel count and is destroyed at the end of this
    // block, before the settings' own list is synchronised.
    TKorvCTCardChannelList probe;
    count = probe.GetChannelCount();
  }
  // Only the number of channels is compared. With 8 rows and a count of 8 the click ends here,
  // without a question.
  if (count == lvLineList->topLevelItemCount()) return;
  if (!ShowConfirmMessage(U("回線情報を更新します。よろしいですか？"), false)) return;
  try {
    option_->CTCardChannels->SyncWithBoard();
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
  }
  // Runs after a failed synchronisation as well. The rows point to channels the call may have
  // changed, so they are rebuilt from whatever the list now holds.
  LoadLinePage();
}

// The check mark reaches the channel's Enable only here. The line number needs no storing, since
// the property dialog works on the channel itself.
void TfmEnvDlg::StoreLinePage() {
  for (int i = 0; i < lvLineList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = lvLineList->topLevelItem(i);
    if (auto* ch = RowData<TKorvCTCardChannel>(row)) ch->Enable = row->checkState(0) == Qt::Checked;
  }
}
