// The host editor's small dialogs.
#include "korv/netmonset/hostdlgs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "hostlist.h"
#include "korv/forms/dialogs.h"
#include "korv/text.h"

namespace {

// Builds three small modal dialogs and the row sorting and text matching that go with them. Each
// dialog's exec first fills the controls from public fields, then centres the window and runs the
// Qt loop. The OK handlers copy the input back and accept, while Cancel rejects and leaves the
// caller's values as they were. The search dialog works on a host list owned by its caller, which
// has to outlive it, and writes the chosen host into that same structure.
QString U(const char* s) { return QString::fromUtf8(s); }
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

QPushButton* Button(const char* name, const char* text, QWidget* parent) {
  auto* b = new QPushButton(U(text), parent);
  b->setObjectName(name);
  return b;
}

// Cancel is connected here, but OK is left to the caller, because each dialog must store or check
// its input before it accepts.
QHBoxLayout* OkCancel(QDialog* d, QPushButton*& ok, QPushButton*& cancel, const char* okName = "btnOk") {
  auto* row = new QHBoxLayout;
  row->addStretch();
  ok = Button(okName, "OK", d);
  ok->setDefault(true);
  cancel = Button("btnCancel", "キャンセル", d);
  QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
  row->addWidget(ok);
  row->addWidget(cancel);
  return row;
}

// Search reads the choice by position: index 0 is an exact match, index 1 is a substring match.
// The two entries must keep this order.
QComboBox* MatchKind(const char* name, QWidget* parent) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  c->addItems({U("と一致する"), U("を含む")});
  return c;
}

}  // namespace

namespace netmonset {

// The rows are taken out and the same item objects are put back, so pointers to them stay valid.
// Between the two steps the list does not own them.
void SortRows(QTreeWidget* list, int column, bool ascending) {
  std::vector<QTreeWidgetItem*> rows;
  while (list->topLevelItemCount() > 0) rows.push_back(list->takeTopLevelItem(0));
  std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const int c = QString::localeAwareCompare(a->text(column), b->text(column));
    // Descending uses c > 0 and not the negation of c < 0: equal rows must compare false both
    // ways, as std::stable_sort requires a strict order.
    return ascending ? c < 0 : c > 0;
  });
  for (auto* r : rows) list->addTopLevelItem(r);
}

void ClickSort(QTreeWidget* list, int column, int& sortColumn, bool& ascending) {
  // Must be worked out before sortColumn is overwritten. With column 0 sorted ascending, a click
  // on 0 gives descending, and a following click on 2 gives ascending.
  ascending = column == sortColumn ? !ascending : true;
  sortColumn = column;
  // Lives until the end of the function, so it spans the sort.
  TKorvWaitCursor wait;
  SortRows(list, sortColumn, ascending);
}

// The explicit test for an empty text is needed because std::string::find reports an empty string
// as found at position 0.
bool Contains(const std::string& field, const std::string& text) {
  // Both are UTF-8: a match always starts on a character boundary.
  return !text.empty() && field.find(text) != std::string::npos;
}

}  // namespace netmonset

// ---------------------------------------------------------------------------

TfmHFilter::TfmHFilter(QWidget* owner) : QDialog(owner) {
  setObjectName("fmHFilter");
  setWindowTitle(U("フィルタの指定"));
  setProperty("HelpContext", 4054);
  auto* v = new QVBoxLayout(this);
  optFilterOff = new QRadioButton(U("全てのホストを表示"), this);
  optFilterOff->setObjectName("optFilterOff");
  optFilterOn = new QRadioButton(U("選択して表示"), this);
  optFilterOn->setObjectName("optFilterOn");
  edtFilter = new QLineEdit(this);
  edtFilter->setObjectName("edtFilter");
  lblContains = new QLabel(U("を含む"), this);
  v->addWidget(optFilterOff);
  v->addWidget(optFilterOn);
  auto* row = new QHBoxLayout;
  row->addSpacing(20);
  row->addWidget(edtFilter);
  row->addWidget(lblContains);
  v->addLayout(row);
  v->addLayout(OkCancel(this, btnOk, btnCancel));
  // The clicked signal comes from the user and not from setChecked, so FormShow has to call
  // OnFilterItem itself.
  connect(optFilterOff, &QRadioButton::clicked, this, [this] { OnFilterItem(); });
  connect(optFilterOn, &QRadioButton::clicked, this, [this] { OnFilterItem(); });
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
}

// The caller sets FilterOn and FilterText beforehand; they are loaded into the controls on every
// run, so one dialog object can be opened repeatedly.
int TfmHFilter::exec() {
  FormShow();
  CenterOnOwner(this);
  return QDialog::exec();
}

void TfmHFilter::FormShow() {
  (FilterOn ? optFilterOn : optFilterOff)->setChecked(true);
  edtFilter->setText(Q(FilterText));
  OnFilterItem();
}

// Only enables or disables the field; a text typed earlier stays in it when the filter is switched
// off.
void TfmHFilter::OnFilterItem() {
  const bool on = optFilterOn->isChecked();
  edtFilter->setEnabled(on);
  lblContains->setEnabled(on);
}

void TfmHFilter::btnOkClick() {
  FilterOn = optFilterOn->isChecked();
  // Stored even when the filter is off, so the text is there again at the next opening. Callers
  // must look at FilterOn and not at whether the text is empty.
  FilterText = S(edtFilter->text());
  accept();
}

// ---------------------------------------------------------------------------

TfmHostName::TfmHostName(QWidget* owner) : QDialog(owner) {
  setObjectName("fmHostName");
  setWindowTitle(U("ホスト名の指定"));
  auto* v = new QVBoxLayout(this);
  auto* label = new QLabel(U("ﾎｽﾄ名(&H):"), this);
  edtHostName = new QLineEdit(this);
  edtHostName->setObjectName("edtHostName");
  // Counts QString characters; the UTF-8 string handed back can be longer in bytes.
  edtHostName->setMaxLength(256);
  SetBuddy(label, edtHostName);
  v->addWidget(label);
  v->addWidget(edtHostName);
  v->addLayout(OkCancel(this, btnOk, btnCancel));
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
}

int TfmHostName::exec() {
  FormShow();
  CenterOnOwner(this);
  return QDialog::exec();
}

void TfmHostName::FormShow() { edtHostName->setText(Q(HostName)); }

void TfmHostName::btnOkClick() {
  // The check is made on the trimmed name, and that is also what is stored. If nothing is left,
  // the dialog stays open and HostName keeps its old value.
  const std::string name = korv::text::TrimControls(S(edtHostName->text()));
  if (name.empty()) {
    ShowWarningMessage(U("ホスト名を指定して下さい"));
    return;
  }
  HostName = name;
  accept();
}

// ---------------------------------------------------------------------------

TfmSearchHost::TfmSearchHost(QWidget* owner, TNetMonHostList* list) : QDialog(owner), list_(list) {
  setObjectName("fmSearchHost");
  setWindowTitle(U("監視するホストの検索"));
  auto* v = new QVBoxLayout(this);
  auto* box = new QGroupBox(U("検索条件"), this);
  auto* g = new QGridLayout(box);
  edtHostName = new QLineEdit(box);
  edtHostName->setObjectName("edtHostName");
  cmbHostName = MatchKind("cmbHostName", box);
  edtIPAddr = new QLineEdit(box);
  edtIPAddr->setObjectName("edtIPAddr");
  cmbIPAddr = MatchKind("cmbIPAddr", box);
  cmbSegmentList = new QComboBox(box);
  cmbSegmentList->setObjectName("cmbSegmentList");
  // Editable, so a segment can be typed that is not in the list; the search uses the current text
  // and not the index.
  cmbSegmentList->setEditable(true);
  cmbSegment = MatchKind("cmbSegment", box);
  lblSegment = new QLabel(U("ｾｸﾞﾒﾝﾄ名"), box);
  lblCondition = new QLabel(U("上記条件の"), box);
  cmbCondition = new QComboBox(box);
  cmbCondition->setObjectName("cmbCondition");
  cmbCondition->addItems({U("全てを満たす"), U("いずれかを満たす")});
  g->addWidget(new QLabel(U("ﾎｽﾄ名"), box), 0, 0);
  g->addWidget(edtHostName, 0, 1);
  g->addWidget(cmbHostName, 0, 2);
  g->addWidget(new QLabel(U("IPｱﾄﾞﾚｽ"), box), 1, 0);
  g->addWidget(edtIPAddr, 1, 1);
  g->addWidget(cmbIPAddr, 1, 2);
  g->addWidget(lblSegment, 2, 0);
  g->addWidget(cmbSegmentList, 2, 1);
  g->addWidget(cmbSegment, 2, 2);
  g->addWidget(lblCondition, 3, 0);
  g->addWidget(cmbCondition, 3, 1);
  v->addWidget(box);
  btnSearch = Button("btnSearch", "検索", this);
  v->addWidget(btnSearch, 0, Qt::AlignRight);
  v->addWidget(new QLabel(U("条件に一致したﾎｽﾄ一覧"), this));
  lvHostList = new QTreeWidget(this);
  lvHostList->setObjectName("lvHostList");
  lvHostList->setRootIsDecorated(false);
  lvHostList->setHeaderLabels({U("ﾎｽﾄ名"), U("IPｱﾄﾞﾚｽ"), U("ｾｸﾞﾒﾝﾄ名")});
  lvHostList->setSelectionMode(QAbstractItemView::SingleSelection);
  lvHostList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvHostList->header()->setSectionsClickable(true);
  v->addWidget(lvHostList);
  v->addLayout(OkCancel(this, btnOK, btnCancel, "btnOK"));

  // Every change of a search field re-evaluates whether a search is possible; for the combo box,
  // currentTextChanged covers both typing and picking.
  connect(edtHostName, &QLineEdit::textChanged, this, [this] { UpdateControls(); });
  connect(edtIPAddr, &QLineEdit::textChanged, this, [this] { UpdateControls(); });
  connect(cmbSegmentList, &QComboBox::currentTextChanged, this, [this] { UpdateControls(); });
  connect(btnSearch, &QPushButton::clicked, this, [this] { Search(); });
  connect(lvHostList->header(), &QHeaderView::sectionClicked, this,
          [this](int c) { netmonset::ClickSort(lvHostList, c, sortColumn_, ascending_); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
}

// An exception while the form is filled is shown, and the dialog opens all the same, so hosts can
// still be searched by name or address.
int TfmSearchHost::exec() {
  try {
    FormShow();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
  CenterInWorkArea(this);
  return QDialog::exec();
}

void TfmSearchHost::FormShow() {
  cmbHostName->setCurrentIndex(0);
  cmbIPAddr->setCurrentIndex(0);
  cmbSegment->setCurrentIndex(0);
  cmbCondition->setCurrentIndex(0);
  // Loaded before UpdateControls, which reads the combo box's current text.
  LoadSegmentList();
  lvHostList->setSelectionBehavior(QAbstractItemView::SelectRows);
  UpdateControls();
}

void TfmSearchHost::LoadSegmentList() {
  TKorvSegmentList segments;
  segments.Load();
  cmbSegmentList->clear();
  // The blank first entry becomes the current one, so no segment is searched for until the user
  // picks or types one.
  cmbSegmentList->addItem(QString());
  for (const auto& s : segments) cmbSegmentList->addItem(Q(s->Texts[2]));
}

// IsOKind must be set before exec, as it decides whether the segment controls are usable.
void TfmSearchHost::UpdateControls() {
  lblSegment->setEnabled(IsOKind);
  cmbSegmentList->setEnabled(IsOKind);
  cmbSegment->setEnabled(IsOKind);
  // Text made up of blanks alone does not enable the button.
  const bool any = !edtHostName->text().trimmed().isEmpty() || !edtIPAddr->text().trimmed().isEmpty() ||
                   !cmbSegmentList->currentText().trimmed().isEmpty();
  lblCondition->setEnabled(any);
  cmbCondition->setEnabled(any);
  btnSearch->setEnabled(any);
}

void TfmSearchHost::Search() {
  // Cleared before anything else, so a search without a match leaves an empty list and not the
  // previous result.
  lvHostList->clear();
  struct Criterion {
    std::string text;
    bool contains;
    // A pointer to the member to compare, so one loop can test name, address and segment alike.
    const std::string TKorvNMonItem::*field;
  };
  std::vector<Criterion> taking;
  auto add = [&](const QString& text, QComboBox* kind, const std::string TKorvNMonItem::*field) {
    if (!text.isEmpty()) taking.push_back({S(text), kind->currentIndex() == 1, field});
  };
  add(edtHostName->text(), cmbHostName, &TKorvNMonItem::HostName);
  add(edtIPAddr->text(), cmbIPAddr, &TKorvNMonItem::IPAddress);
  // The other kind has no segments to search by.
  if (IsOKind) add(cmbSegmentList->currentText(), cmbSegment, &TKorvNMonItem::SegmentName);
  // Without this, the "all" case would compare 0 with 0 and list every host.
  if (taking.empty()) return;
  const bool all = cmbCondition->currentIndex() == 0;
  for (const auto& h : list_->Hosts) {
    int matched = 0;
    for (const auto& c : taking) {
      const std::string& f = (*h).*c.field;
      // The exact match goes through EqualNoCase, whereas the substring match is case-sensitive.
      if (c.contains ? netmonset::Contains(f, c.text) : korv::text::EqualNoCase(f, c.text)) ++matched;
    }
    // With two criteria of which one matches, "all" compares 1 with 2 and drops the host, while
    // "any" sees 1 > 0 and lists it.
    const bool pass = all ? matched == static_cast<int>(taking.size()) : matched > 0;
    if (!pass) continue;
    // The constructor appends the row to the list, which then owns it. btnOKClick reads columns 0
    // and 1 back, so the order must stay name, address, segment.
    new QTreeWidgetItem(lvHostList, {Q(h->HostName), Q(h->IPAddress), Q(h->SegmentName)});
  }
}

// OK without a selected row also accepts and hands back an empty name and address, which the
// caller has to expect.
void TfmSearchHost::btnOKClick() {
  const QList<QTreeWidgetItem*> sel = lvHostList->selectedItems();
  list_->HostName = sel.isEmpty() ? std::string() : S(sel.front()->text(0));
  list_->IPAddress = sel.isEmpty() ? std::string() : S(sel.front()->text(1));
  accept();
}
