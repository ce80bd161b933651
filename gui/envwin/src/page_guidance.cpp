// The guidance pages of the telephone lines and of IP telephony: the
// guidance message files, their text, and the editor of one message.
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "envwin_util.h"
#include "korv/envwin/envdlg.h"
#include "korv/envwin/guideedit.h"

using namespace envwin;

namespace {

void BuildGuidancePage(QWidget* sheet, const char* listCaption, QTreeWidget*& list, const char* listName,
                       QTextEdit*& view, const char* viewName, QPushButton*& edit, const char* editName) {
  auto* layout = new QVBoxLayout(sheet);
  layout->addWidget(new QLabel(U(listCaption), sheet));
  list = MakeReportList(sheet, listName, {{"ｶﾞｲﾀﾞﾝｽ名称", 300}});
  layout->addWidget(list, 1);
  auto* viewRow = new QHBoxLayout;
  viewRow->addWidget(new QLabel(U("ﾒｯｾｰｼﾞﾋﾞｭｰ"), sheet));
  viewRow->addStretch();
  edit = new QPushButton(U("編集する"), sheet);
  edit->setObjectName(editName);
  edit->setAutoDefault(false);
  edit->setEnabled(false);
  viewRow->addWidget(edit);
  layout->addLayout(viewRow);
  view = new QTextEdit(sheet);
  view->setObjectName(viewName);
  view->setReadOnly(true);
  view->setFocusPolicy(Qt::NoFocus);
  view->setLineWrapMode(QTextEdit::NoWrap);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  layout->addWidget(view, 1);
}

// The selected entry's text into the view; no selection changes nothing.
void ShowSelected(QTreeWidget* list, QTextEdit* view, QPushButton* edit) {
  auto* entry = RowData<TKorvGuidance>(SelectedRow(list));
  if (entry == nullptr) return;
  SetEditLines(view, entry->Message.Strings);
  edit->setEnabled(true);
}

}  // namespace

void TfmEnvDlg::BuildGuidancePages() {
  BuildGuidancePage(Page(EnvPage::Guidance), "ｶﾞｲﾀﾞﾝｽ一覧", lvGuideList, "lvGuideList", redtView, "redtView",
                    btnEditGuide, "btnEditGuide");
  BuildGuidancePage(Page(EnvPage::GuidanceIP), "IP電話ｶﾞｲﾀﾞﾝｽ一覧", lvIPGuideList, "lvIPGuideList", redtIPView,
                    "redtIPView", btnEditGuideIP, "btnEditGuideIP");
  for (auto [list, view, edit] : {std::tuple{lvGuideList, redtView, btnEditGuide},
                                  std::tuple{lvIPGuideList, redtIPView, btnEditGuideIP}}) {
    // Copied by name: clang 14 lets no lambda capture a structured binding.
    const auto show = [list = list, view = view, edit = edit] { ShowSelected(list, view, edit); };
    connect(list, &QTreeWidget::itemSelectionChanged, this, show);
    connect(list, &QTreeWidget::itemClicked, this, show);
  }
  connect(btnEditGuide, &QPushButton::clicked, this, [this] { btnEditGuideClick(); });
  connect(lvGuideList, &QTreeWidget::itemDoubleClicked, this, [this] { btnEditGuideClick(); });
  connect(btnEditGuideIP, &QPushButton::clicked, this, [this] { btnEditGuideIPClick(); });
  connect(lvIPGuideList, &QTreeWidget::itemDoubleClicked, this, [this] { btnEditGuideIPClick(); });
  SetPageRoutines(EnvPage::Guidance,
                  {.load = [this] { LoadGuidanceList(lvGuideList, *option_->TelGuidance); }, .validate = {},
                   .store = [this] { StoreGuidanceList(lvGuideList, *option_->TelGuidance); }});
  SetPageRoutines(EnvPage::GuidanceIP,
                  {.load = [this] { LoadGuidanceList(lvIPGuideList, *option_->IpTelGuidance); }, .validate = {},
                   .store = [this] { StoreGuidanceList(lvIPGuideList, *option_->IpTelGuidance); }});
}

void TfmEnvDlg::LoadGuidanceList(QTreeWidget* list, TKorvGuidanceList& guidance) {
  list->setUpdatesEnabled(false);
  list->clear();
  for (int i = 0; i < guidance.Count(); ++i) {
    TKorvGuidance* entry = guidance.Get(i);
    auto* row = new QTreeWidgetItem(list);
    SetRowData(row, entry);
    row->setText(0, Q(entry->Title));
  }
  list->setUpdatesEnabled(true);
}

// The list takes the entries in the order of the rows.
void TfmEnvDlg::StoreGuidanceList(QTreeWidget* list, TKorvGuidanceList& guidance) {
  auto& items = guidance.Items();
  std::vector<std::unique_ptr<TKorvGuidance>> ordered;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    auto* entry = RowData<TKorvGuidance>(list->topLevelItem(i));
    auto it = std::find_if(items.begin(), items.end(), [&](const auto& p) { return p.get() == entry; });
    if (it == items.end()) continue;
    ordered.push_back(std::move(*it));
    items.erase(it);
  }
  // Entries without a row (none are expected) keep their place after the rest.
  for (auto& p : items) ordered.push_back(std::move(p));
  items = std::move(ordered);
}

void TfmEnvDlg::EditGuidance(QTreeWidget* list, QTextEdit* view) {
  auto* entry = RowData<TKorvGuidance>(SelectedRow(list));
  if (entry == nullptr) return;
  TfmGuideEdit dlg(this, entry);
  if (dlg.exec() != QDialog::Accepted) return;
  SetEditLines(view, entry->Message.Strings);
  entry->Changed = true;
}

void TfmEnvDlg::btnEditGuideClick() {
  EditGuidance(lvGuideList, redtView);
  btnEditGuide->setEnabled(SelectedRow(lvGuideList) != nullptr);
}

void TfmEnvDlg::btnEditGuideIPClick() {
  EditGuidance(lvIPGuideList, redtIPView);
  btnEditGuideIP->setEnabled(SelectedRow(lvIPGuideList) != nullptr);
}
