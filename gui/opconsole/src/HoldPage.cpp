// The hold page: holding and releasing notifications by net, notify ID and
// medium in the hold file the notification service reads. Two sheets share
// the caption; one of them shows its tab at a time.
#include <QApplication>
#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>
#include <set>

#include "korv/forms/dialogs.h"
#include "korv/opconsole/HostEdit.h"
#include "korv/opconsole/NotifyIdDlg.h"
#include "korvdat.h"
#include "monhelper.h"
#include "opdata/NotifyHold.h"

using namespace korv::opconsole;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

constexpr const char* kAllText = "全て";
constexpr const char* kAllHeldText = "全て抑止中";

// The three tables run in parallel: index i means the same medium here, in kMediaCaptions and in
// kMediaNames, and also in the mediaH and mediaR boxes built from them. A new medium has to go
// into all three at the same place before the last entry, and kAllMedium has to move with it.
const TKorvHoldMedium kMedia[] = {TKorvHoldMedium::Tel,  TKorvHoldMedium::PBel,   TKorvHoldMedium::PLamp,
                                  TKorvHoldMedium::Commd, TKorvHoldMedium::Fax,   TKorvHoldMedium::Mail,
                                  TKorvHoldMedium::Agent, TKorvHoldMedium::Web,   TKorvHoldMedium::Board,
                                  TKorvHoldMedium::Desktop, TKorvHoldMedium::All};
const char* const kMediaCaptions[] = {"電話", "SMS", "ﾊﾟﾄﾗﾝﾌﾟ", "ｺﾏﾝﾄﾞ", "FAX", "ﾒｰﾙ", "ｴｰｼﾞｪﾝﾄ", "Web通知", "表示ﾎﾞｰﾄﾞ",
                                      "ﾃﾞｽｸﾄｯﾌﾟ", "全て"};
const char* const kMediaNames[] = {"chkMediaTel",  "chkMediaPbel",  "chkMediaPLamp", "chkMediaCmd",
                                   "chkMediaFax",  "chkMediaMail",  "chkMediaAgent", "chkMediaWeb",
                                   "chkMediaBoard", "chkMediaDesktop", "chkMediaAll"};
// Index of the "all" entry, which is the last one. Loops with i < kAllMedium walk the ten single
// media 0 to 9; loops with i <= kAllMedium take in "all" as well.
constexpr int kAllMedium = 10;

QLabel* Label(QWidget* parent, const char* name, const char* text) {
  auto* l = new QLabel(U(text), parent);
  l->setObjectName(name);
  return l;
}
QRadioButton* Radio(QWidget* parent, const char* name, const char* text) {
  auto* b = new QRadioButton(U(text), parent);
  b->setObjectName(name);
  return b;
}
// Gives a flat, read-only table with multiple selection. The custom context menu policy makes the
// list emit customContextMenuRequested, which BuildHoldPages needs to open its own menus.
QTreeWidget* List(QWidget* parent, const char* name, const QStringList& columns, const std::vector<int>& widths) {
  auto* l = new QTreeWidget(parent);
  l->setObjectName(name);
  l->setRootIsDecorated(false);
  l->setSelectionMode(QAbstractItemView::ExtendedSelection);
  l->setEditTriggers(QAbstractItemView::NoEditTriggers);
  l->setHeaderLabels(columns);
  for (size_t i = 0; i < widths.size(); ++i) l->setColumnWidth(static_cast<int>(i), widths[i]);
  l->setContextMenuPolicy(Qt::CustomContextMenu);
  return l;
}
// Creates the boxes in table order, so the position in the result is the medium index used with
// kMedia. The suffix keeps object names apart between the sheets, for example chkMediaTel_h and
// chkMediaTel_r.
std::vector<QCheckBox*> MediaBoxes(QWidget* parent, const char* suffix) {
  std::vector<QCheckBox*> out;
  for (int i = 0; i <= kAllMedium; ++i) {
    auto* b = new QCheckBox(U(kMediaCaptions[i]), parent);
    b->setObjectName(QString::fromUtf8(kMediaNames[i]) + suffix);
    out.push_back(b);
  }
  return out;
}
// "全て" above, the ten media below it in two columns (both views alike).
QGridLayout* MediaGrid(const std::vector<QCheckBox*>& boxes) {
  auto* g = new QGridLayout;
  g->setVerticalSpacing(2);
  g->addWidget(boxes[kAllMedium], 0, 0, 1, 2);
  // Fills row by row from row 1, since row 0 holds the "all" box: i = 0 lands in row 1, column 0,
  // i = 3 in row 2, column 1 and i = 9 in row 5, column 1.
  for (int i = 0; i < kAllMedium; ++i) g->addWidget(boxes[i], 1 + i / 2, i % 2);
  // Column 2 holds no widget; it takes the spare width so that the two columns of boxes stay
  // together on the left.
  g->setColumnStretch(2, 1);
  return g;
}
// Widgets side by side, the last ones pushed right after a stretch when
// stretchAt is given.
QHBoxLayout* Row(std::initializer_list<QWidget*> widgets, int stretchAt = -1) {
  auto* r = new QHBoxLayout;
  int n = 0;
  for (QWidget* w : widgets) {
    // The stretch goes in front of the widget with index stretchAt, so Row({btnToHold}, 0) pushes
    // the button to the right edge. From there on, layout indexes are one higher than widget
    // indexes.
    if (n++ == stretchAt) r->addStretch(1);
    r->addWidget(w);
  }
  // With the default of -1 no widget matches in the loop, and the stretch ends up behind the last
  // widget, which packs the row to the left. Layout indexes then equal widget indexes, as the
  // setStretch(1, 1) calls in BuildHoldPages expect.
  if (stretchAt < 0 || stretchAt >= n) r->addStretch(1);
  return r;
}

// Reads back the entry pointer that the fill methods store as a number under Qt::UserRole in
// column 0. A row without that data, such as the "全て抑止中" line, yields null, so callers have to
// test for it. The row does not own the entry.
TKorvNotifyHoldNetId* EntryOf(QTreeWidgetItem* item) {
  return reinterpret_cast<TKorvNotifyHoldNetId*>(item->data(0, Qt::UserRole).value<quintptr>());
}

// Compares byte by byte. The size test comes first because this form of std::equal reads as many
// bytes from b as a has, and the casts are needed because std::tolower is undefined for negative
// char values, which UTF-8 bytes can be.
bool SameNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

// A net text as the hold input takes it: a net ID, or net ID and group ID,
// with All allowed on either side.
bool IsValidHoldNetText(const std::string& text) {
  if (SameNoCase(text, "All")) return true;
  // Splits at the first slash only, so "0012/All" becomes "0012" and "All", and a second slash
  // would stay in the group part and be judged by IsValidGroupId. A text without a slash has to be
  // a plain net ID, the word All having been accepted above.
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return IsValidNetId(text);
  const std::string left = text.substr(0, slash), right = text.substr(slash + 1);
  return (IsValidNetId(left) || SameNoCase(left, "All")) && (IsValidGroupId(right) || SameNoCase(right, "All"));
}

// Compares the exact text, so "All" and "all" count as two different items, as do "0012" and
// "0012/All". It stops at the first repeat, when the set refuses the insertion.
bool HasDuplicates(const std::vector<std::string>& items) {
  std::set<std::string> seen;
  for (const auto& i : items)
    if (!seen.insert(i).second) return true;
  return false;
}

// Walks the list from top to bottom, so the comma text that the click handlers build follows the
// order of the rows on screen.
std::vector<QTreeWidgetItem*> SelectedRows(QTreeWidget* l) {
  std::vector<QTreeWidgetItem*> out;
  for (int i = 0; i < l->topLevelItemCount(); ++i)
    if (l->topLevelItem(i)->isSelected()) out.push_back(l->topLevelItem(i));
  return out;
}

}  // namespace

// Creates both sheets, the popup menus, the sort state and all signal connections, but loads no
// data: the group selectors and lists stay empty until the refresh methods fill them from hold_.
// Both tabs are added here; btnDispReleaseClick and btnDispHoldClick later switch which one is
// visible.
void TcHostEdit::BuildHoldPages() {
  // Hold view.
  stHold = new QWidget;
  stHold->setObjectName("stHold");
  PageControl1->addTab(stHold, U("発信の抑止と解除"));
  Label20 = Label(stHold, "Label20", "発信抑止設定");
  btnDispRelease = new QPushButton(U("発信抑止解除画面の表示"), stHold);
  btnDispRelease->setObjectName("btnDispRelease");
  grpNetId_h = new QGroupBox(stHold);
  grpNetId_h->setObjectName("grpNetId_h");
  lblCmt_NetId_h = Label(grpNetId_h, "lblCmt_NetId_h", "連絡網への発信を抑止する");
  optNetIdAll_h = Radio(grpNetId_h, "optNetIdAll_h", kAllText);
  optNetId_h = Radio(grpNetId_h, "optNetId_h", "連絡網IDを指定して抑止");
  // The explicit group makes exactly these two buttons exclude each other, independent of the pair
  // for notify IDs.
  auto* netGroup_h = new QButtonGroup(grpNetId_h);
  netGroup_h->addButton(optNetIdAll_h);
  netGroup_h->addButton(optNetId_h);
  // Set before the connections are made, and setChecked does not emit clicked in any case, so the
  // starting choice runs no handler.
  optNetId_h->setChecked(true);
  lbNetGrpId_h = Label(grpNetId_h, "lbNetGrpId_h", "連絡網ｸﾞﾙｰﾌﾟID");
  cmbNetGrpId_h = new QComboBox(grpNetId_h);
  cmbNetGrpId_h->setObjectName("cmbNetGrpId_h");
  cmbNetGrpId_h->setMinimumWidth(70);
  lblNetIdList_h = Label(grpNetId_h, "lblNetIdList_h", "発信抑止可能な連絡網一覧");
  lvNetId_h = List(grpNetId_h, "lvNetId_h", {U("連絡網ID"), U("連絡網ｸﾞﾙｰﾌﾟID")}, {100, 150});
  lvNetId_h->setMinimumSize(264, 100);
  lblNetId_h = Label(grpNetId_h, "lblNetId_h", "連絡網ID");
  edtNetId_h = new QLineEdit(grpNetId_h);
  edtNetId_h->setObjectName("edtNetId_h");
  lblCmt_NotifyId_h = Label(stHold, "lblCmt_NotifyId_h", "通知IDをもつ発信の抑止をする");
  optNotifyIdAll_h = Radio(stHold, "optNotifyIdAll_h", kAllText);
  optNotifyId_h = Radio(stHold, "optNotifyId_h", "通知IDを指定して抑止");
  auto* idGroup_h = new QButtonGroup(stHold);
  idGroup_h->addButton(optNotifyIdAll_h);
  idGroup_h->addButton(optNotifyId_h);
  optNotifyId_h->setChecked(true);
  btnAddNotifyId = new QPushButton(U("通知IDの指定"), stHold);
  btnAddNotifyId->setObjectName("btnAddNotifyId");
  edtNotifyId_h = new QLineEdit(stHold);
  edtNotifyId_h->setObjectName("edtNotifyId_h");
  lblCmt_Media_h = Label(stHold, "lblCmt_Media_h", "機器による発信の抑止をする");
  mediaH = MediaBoxes(stHold, "_h");
  btnToHold = new QPushButton(U("発信を抑止する"), stHold);
  btnToHold->setObjectName("btnToHold");
  // Starts disabled because nothing is chosen yet; UpdateHoldButton enables it once at least one
  // section holds a usable choice.
  btnToHold->setEnabled(false);
  pmnuNet_h = new QMenu(this);
  pmnuToHoldNet = pmnuNet_h->addAction(U("抑止する"));
  pmnuAllToHoldNet = pmnuNet_h->addAction(U("全て抑止する"));
  {
    auto* net = new QVBoxLayout(grpNetId_h);
    net->addWidget(lblCmt_NetId_h);
    net->addLayout(Row({optNetIdAll_h, optNetId_h}));
    net->addLayout(Row({lbNetGrpId_h, cmbNetGrpId_h}));
    net->addWidget(lblNetIdList_h);
    net->addWidget(lvNetId_h, 1);
    net->addLayout(Row({lblNetId_h, edtNetId_h}));
    auto* right = new QVBoxLayout;
    right->addWidget(lblCmt_NotifyId_h);
    right->addLayout(Row({optNotifyIdAll_h, optNotifyId_h}));
    auto* id = Row({btnAddNotifyId, edtNotifyId_h});
    // Index 1 is the line edit. It shares the spare width equally with the trailing stretch that
    // Row adds, which also has factor 1.
    id->setStretch(1, 1);
    right->addLayout(id);
    right->addSpacing(8);
    right->addWidget(lblCmt_Media_h);
    right->addLayout(MediaGrid(mediaH));
    right->addStretch(1);
    right->addLayout(Row({btnToHold}, 0));
    auto* page = new QGridLayout(stHold);
    page->addWidget(Label20, 0, 0);
    page->addLayout(Row({btnDispRelease}, 0), 0, 1);
    page->addWidget(grpNetId_h, 1, 0);
    page->addLayout(right, 1, 1);
    page->setRowStretch(1, 1);
  }

  // Release view.
  stRelease = new QWidget;
  stRelease->setObjectName("stRelease");
  PageControl1->addTab(stRelease, U("発信の抑止と解除"));
  Label21 = Label(stRelease, "Label21", "発信抑止の解除");
  btnDispHold = new QPushButton(U("発信抑止画面の表示"), stRelease);
  btnDispHold->setObjectName("btnDispHold");
  grpNetId_r = new QGroupBox(stRelease);
  grpNetId_r->setObjectName("grpNetId_r");
  lblCmt_NetId_r = Label(grpNetId_r, "lblCmt_NetId_r", "連絡網の発信抑止を解除する");
  optNetIdAll_r = Radio(grpNetId_r, "optNetIdAll_r", kAllText);
  optNetId_r = Radio(grpNetId_r, "optNetId_r", "連絡網IDを指定して解除");
  auto* netGroup_r = new QButtonGroup(grpNetId_r);
  netGroup_r->addButton(optNetIdAll_r);
  netGroup_r->addButton(optNetId_r);
  optNetId_r->setChecked(true);
  lbNetGrpId_r = Label(grpNetId_r, "lbNetGrpId_r", "連絡網ｸﾞﾙｰﾌﾟID");
  cmbNetGrpId_r = new QComboBox(grpNetId_r);
  cmbNetGrpId_r->setObjectName("cmbNetGrpId_r");
  cmbNetGrpId_r->setMinimumWidth(70);
  lblNetIdList_r = Label(grpNetId_r, "lblNetIdList_r", "発信抑止中の連絡網一覧");
  lvNetId_r = List(grpNetId_r, "lvNetId_r", {U("連絡網ID"), U("連絡網ｸﾞﾙｰﾌﾟ")}, {100, 150});
  lvNetId_r->setMinimumSize(264, 100);
  lblNetId_r = Label(grpNetId_r, "lblNetId_r", "連絡網ID");
  edtNetId_r = new QLineEdit(grpNetId_r);
  edtNetId_r->setObjectName("edtNetId_r");
  lblCmt_NotifyId_r = Label(stRelease, "lblCmt_NotifyId_r", "通知IDをもつ発信の抑止を解除する");
  optNotifyIdAll_r = Radio(stRelease, "optNotifyIdAll_r", kAllText);
  optNotifyId_r = Radio(stRelease, "optNotifyId_r", "通知IDを指定して解除");
  auto* idGroup_r = new QButtonGroup(stRelease);
  idGroup_r->addButton(optNotifyIdAll_r);
  idGroup_r->addButton(optNotifyId_r);
  optNotifyId_r->setChecked(true);
  lblNotifyIdList_r = Label(stRelease, "lblNotifyIdList_r", "発信抑止中の通知ID一覧");
  lvNotifyId_r = List(stRelease, "lvNotifyId_r", {U("通知ID")}, {100});
  lvNotifyId_r->setMinimumHeight(60);
  lblNotifyId_r = Label(stRelease, "lblNotifyId_r", "通知IDの指定");
  edtNotifyId_r = new QLineEdit(stRelease);
  edtNotifyId_r->setObjectName("edtNotifyId_r");
  lblCmt_Media_r = Label(stRelease, "lblCmt_Media_r", "機器による発信の抑止を解除");
  mediaR = MediaBoxes(stRelease, "_r");
  btnToRelease = new QPushButton(U("抑止を解除する"), stRelease);
  btnToRelease->setObjectName("btnToRelease");
  btnToRelease->setEnabled(false);
  {
    auto* net = new QVBoxLayout(grpNetId_r);
    net->addWidget(lblCmt_NetId_r);
    net->addLayout(Row({optNetIdAll_r, optNetId_r}));
    net->addLayout(Row({lbNetGrpId_r, cmbNetGrpId_r}));
    net->addWidget(lblNetIdList_r);
    net->addWidget(lvNetId_r, 1);
    net->addLayout(Row({lblNetId_r, edtNetId_r}));
    auto* right = new QVBoxLayout;
    right->addWidget(lblCmt_NotifyId_r);
    right->addLayout(Row({optNotifyIdAll_r, optNotifyId_r}));
    right->addWidget(lblNotifyIdList_r);
    right->addWidget(lvNotifyId_r, 1);
    auto* id = Row({lblNotifyId_r, edtNotifyId_r});
    id->setStretch(1, 1);
    right->addLayout(id);
    right->addSpacing(8);
    right->addWidget(lblCmt_Media_r);
    right->addLayout(MediaGrid(mediaR));
    right->addLayout(Row({btnToRelease}, 0));
    auto* page = new QGridLayout(stRelease);
    page->addWidget(Label21, 0, 0);
    page->addLayout(Row({btnDispHold}, 0), 0, 1);
    page->addWidget(grpNetId_r, 1, 0);
    page->addLayout(right, 1, 1);
    page->setRowStretch(1, 1);
  }
  pmnuNet_r = new QMenu(this);
  pmnuToReleaseNet = pmnuNet_r->addAction(U("抑止解除する"));
  pmnuAllToReleaseNet = pmnuNet_r->addAction(U("全て抑止解除する"));
  pmnuNotify_r = new QMenu(this);
  pnmuToReleaseId = pmnuNotify_r->addAction(U("抑止解除する"));
  pnmuAllToReleaseId = pmnuNotify_r->addAction(U("全て抑止解除する"));
  // Gives each list its starting order, column 0 ascending, which SortHoldList uses until a header
  // is clicked.
  for (QTreeWidget* l : {lvNetId_h, lvNetId_r, lvNotifyId_r}) holdSort_[l] = {0, true};
  holdSheet_ = stHold;

  connect(btnDispRelease, &QPushButton::clicked, this, [this] { btnDispReleaseClick(); });
  connect(btnDispHold, &QPushButton::clicked, this, [this] { btnDispHoldClick(); });
  // activated is emitted only when the user picks an entry. Filling the box from code therefore
  // does not start another reload.
  connect(cmbNetGrpId_h, &QComboBox::activated, this, [this] { cmbNetGrpId_hChange(); });
  connect(cmbNetGrpId_r, &QComboBox::activated, this, [this] { cmbNetGrpId_rChange(); });
  connect(optNetIdAll_h, &QRadioButton::clicked, this, [this] {
    // With a single group shown, selecting the rows makes the choice visible and marks them for
    // removal in HoldNets. With the all-groups entry, btnToHoldClick takes the HoldAll path, which
    // reads no selection.
    if (!ShowsAllGroups(cmbNetGrpId_h)) lvNetId_h->selectAll();
    // The controls have to be updated before the button, because UpdateHoldButton counts a choice
    // only if its widget is enabled. The other handlers keep the same order.
    UpdateNetIdHoldControls();
    UpdateHoldButton();
  });
  connect(optNetIdAll_r, &QRadioButton::clicked, this, [this] {
    // Here the selection carries the meaning: for a single group ReleaseNets is called with every
    // = false and releases just the selected rows, so "all" of one group works only because its
    // rows are selected.
    if (!ShowsAllGroups(cmbNetGrpId_r)) lvNetId_r->selectAll();
    UpdateNetIdReleaseControls();
    UpdateReleaseButton();
  });
  connect(optNetId_h, &QRadioButton::clicked, this, [this] { UpdateNetIdHoldControls(); UpdateHoldButton(); });
  connect(optNetId_r, &QRadioButton::clicked, this, [this] { UpdateNetIdReleaseControls(); UpdateReleaseButton(); });
  for (QRadioButton* b : {optNotifyIdAll_h, optNotifyId_h})
    connect(b, &QRadioButton::clicked, this, [this] { UpdateNotifyIdHoldControls(); UpdateHoldButton(); });
  for (QRadioButton* b : {optNotifyIdAll_r, optNotifyId_r})
    connect(b, &QRadioButton::clicked, this, [this] { UpdateNotifyIdReleaseControls(); UpdateReleaseButton(); });
  connect(mediaH[kAllMedium], &QCheckBox::clicked, this, [this] { UpdateMediaHoldControls(); UpdateHoldButton(); });
  connect(mediaR[kAllMedium], &QCheckBox::clicked, this, [this] { UpdateMediaReleaseControls(); UpdateReleaseButton(); });
  for (int i = 0; i < kAllMedium; ++i) {
    connect(mediaH[i], &QCheckBox::clicked, this, [this] { UpdateHoldButton(); });
    connect(mediaR[i], &QCheckBox::clicked, this, [this] { UpdateReleaseButton(); });
  }
  // textChanged also fires for text set from code, so the result of the notify ID dialog and the
  // clearing after a hold reach the button as well.
  connect(edtNotifyId_h, &QLineEdit::textChanged, this, [this] { UpdateHoldButton(); });
  connect(lvNetId_h, &QTreeWidget::itemClicked, this, [this] { lvNetId_hClick(); });
  connect(lvNetId_r, &QTreeWidget::itemClicked, this, [this] { lvNetId_rClick(); });
  connect(lvNotifyId_r, &QTreeWidget::itemClicked, this, [this] { lvNotifyId_rClick(); });
  // textEdited fires only for typing. The click handlers write the selection into these fields
  // with setText, and with textChanged that would run back into the handlers that rebuild the
  // selection.
  connect(edtNetId_h, &QLineEdit::textEdited, this, [this] { edtNetId_hChange(); });
  connect(edtNetId_r, &QLineEdit::textEdited, this, [this] { edtNetId_rChange(); });
  connect(edtNotifyId_r, &QLineEdit::textEdited, this, [this] { edtNotifyId_rChange(); });
  connect(btnToHold, &QPushButton::clicked, this, [this] { btnToHoldClick(); });
  connect(btnToRelease, &QPushButton::clicked, this, [this] { btnToReleaseClick(); });
  connect(btnAddNotifyId, &QPushButton::clicked, this, [this] { btnAddNotifyIdClick(); });
  connect(pmnuToHoldNet, &QAction::triggered, this, [this] { HoldNetsFromMenu(false); });
  connect(pmnuAllToHoldNet, &QAction::triggered, this, [this] { HoldNetsFromMenu(true); });
  connect(lvNetId_h, &QTreeWidget::itemDoubleClicked, this, [this] { HoldNetsFromMenu(false); });
  connect(pmnuToReleaseNet, &QAction::triggered, this, [this] { ReleaseNetsFromMenu(false); });
  connect(pmnuAllToReleaseNet, &QAction::triggered, this, [this] { ReleaseNetsFromMenu(true); });
  connect(lvNetId_r, &QTreeWidget::itemDoubleClicked, this, [this] { ReleaseNetsFromMenu(false); });
  connect(pnmuToReleaseId, &QAction::triggered, this, [this] { ReleaseNotifyIdsFromMenu(false); });
  connect(pnmuAllToReleaseId, &QAction::triggered, this, [this] { ReleaseNotifyIdsFromMenu(true); });
  connect(lvNotifyId_r, &QTreeWidget::itemDoubleClicked, this, [this] { ReleaseNotifyIdsFromMenu(false); });
  const std::pair<QTreeWidget*, std::pair<QMenu*, QAction*>> menus[] = {
      {lvNetId_h, {pmnuNet_h, pmnuToHoldNet}}, {lvNetId_r, {pmnuNet_r, pmnuToReleaseNet}},
      {lvNotifyId_r, {pmnuNotify_r, pnmuToReleaseId}}};
  for (const auto& [list, menu] : menus) {
    // Copied by name: clang 14 lets no lambda capture a structured binding.
    connect(list, &QWidget::customContextMenuRequested, this, [list = list, menu = menu](const QPoint& p) {
      menu.second->setEnabled(!list->selectedItems().isEmpty());
      // A scroll area such as the tree reports the position relative to its viewport, not to the
      // outer widget, so the viewport has to do the mapping or the menu would be off by the header
      // and frame.
      menu.first->popup(list->viewport()->mapToGlobal(p));
    });
    connect(list->header(), &QHeaderView::sectionClicked, this, [this, list = list](int c) { SortHoldList(list, c, true); });
  }
}

// Recognises the all-groups entry by its position, since FillGroupSelector appends it last, and
// not by its caption. The count test matters for a box not filled yet: there currentIndex() is -1
// and count() - 1 is also -1, which would otherwise look like a match.
bool TcHostEdit::ShowsAllGroups(QComboBox* box) const {
  return box->count() > 0 && box->currentIndex() == box->count() - 1;
}

// Keeps the caption "全て" from being handed on as if it were a group ID. Callers that must know
// whether all groups are meant ask ShowsAllGroups as well.
std::string TcHostEdit::ChosenGroup(QComboBox* box) const { return ShowsAllGroups(box) ? "" : S(box->currentText()); }

// Rebuilds the entries and tries to keep the given group chosen. With three IDs and the group
// found second, index 1 becomes current; if the group is no longer listed, index 3 does, which is
// the all-groups entry appended after them.
void TcHostEdit::FillGroupSelector(QComboBox* box, const std::string& group) {
  std::vector<std::string> ids;
  ListGroupIds(ids, "");
  // Clearing and refilling change the current index several times; the blocker keeps those steps
  // from being signalled.
  const QSignalBlocker quiet(box);
  box->clear();
  int at = -1;
  for (size_t i = 0; i < ids.size(); ++i) {
    box->addItem(Q(ids[i]));
    if (ids[i] == group && at < 0) at = static_cast<int>(i);
  }
  box->addItem(U(kAllText));
  box->setCurrentIndex(at >= 0 ? at : box->count() - 1);
}

// With click set, a second click on the current sort column reverses the direction and a click on
// another column starts ascending. Without it the stored order is applied again, which the fill
// methods use so that a refill keeps the order the user chose.
void TcHostEdit::SortHoldList(QTreeWidget* list, int column, bool click) {
  auto& [sortColumn, ascending] = holdSort_[list];
  if (click) {
    ascending = column == sortColumn ? !ascending : true;
    sortColumn = column;
  }
  const int c = sortColumn;
  const bool up = ascending;
  // Only the net lists have a second column, which breaks ties when sorting by net ID: the same
  // net in two groups is then ordered by group.
  const bool netList = list != lvNotifyId_r;
  // takeTopLevelItem detaches a row without deleting it, so the rows keep their texts and entry
  // pointers while they are out of the tree, and the same objects are added back below.
  std::vector<QTreeWidgetItem*> items;
  while (list->topLevelItemCount() > 0) items.push_back(list->takeTopLevelItem(0));
  std::stable_sort(items.begin(), items.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    int r = QString::localeAwareCompare(a->text(c), b->text(c));
    if (r == 0 && netList && c == 0) r = QString::localeAwareCompare(a->text(1), b->text(1));
    // Descending order tests r > 0 and not the negation of r < 0, because equal rows must compare
    // false both ways for std::stable_sort.
    return up ? r < 0 : r > 0;
  });
  for (auto* i : items) list->addTopLevelItem(i);
}

// Lists the nets that can still be held. If every net is held, or the shown group is held as a
// whole, the list stays empty, and UpdateNetIdHoldControls then greys out the net section.
void TcHostEdit::FillHoldableNetList() {
  lvNetId_h->clear();
  TKorvNotifyHoldNetIdInfo& nets = hold_->NetIds();
  if (nets.IsAllHeld()) return;
  const std::string shown = S(cmbNetGrpId_h->currentText());
  for (const auto& g : nets.heldGroups)
    if (SameNoCase(g, shown)) return;
  const bool all = ShowsAllGroups(cmbNetGrpId_h);
  for (int i = 0; i < nets.Count(); ++i) {
    TKorvNotifyHoldNetId* e = nets.Item(i);
    if (!all && e->GroupId() != shown) continue;
    // Entries that stand for a net in all groups, and nets already held, have nothing left to hold
    // here.
    if (e->noGroup || e->IsHeld()) continue;
    auto* item = new QTreeWidgetItem(lvNetId_h);
    item->setText(0, Q(e->netId));
    item->setText(1, Q(KorvCommaText(e->groupList)));
    // The row borrows the entry from hold_. HoldNets reads the pointer back through EntryOf, so a
    // row must not outlive its entry.
    item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(e)));
  }
  SortHoldList(lvNetId_h, 0, false);
}

// Shows what can be released. A hold on everything appears as one line without an entry pointer,
// and EntryOf returning null is how the later code recognises that line.
void TcHostEdit::FillHeldNetList() {
  lvNetId_r->clear();
  TKorvNotifyHoldNetIdInfo& nets = hold_->NetIds();
  if (nets.IsAllHeld()) {
    new QTreeWidgetItem(lvNetId_r, QStringList{U(kAllHeldText)});
    return;
  }
  const bool all = ShowsAllGroups(cmbNetGrpId_r);
  const std::string shown = S(cmbNetGrpId_r->currentText());
  for (int i = 0; i < nets.Count(); ++i) {
    TKorvNotifyHoldNetId* e = nets.Item(i);
    // An entry held across all groups is listed only under the all-groups choice, not under a
    // single group, since releasing it affects every group.
    if (!all && (e->GroupId() != shown || e->noGroup)) continue;
    if (!e->IsHeld()) continue;
    auto* item = new QTreeWidgetItem(lvNetId_r);
    // Wide holds show "全て" in the column they cover. The captions are for display only: HeldParts
    // and ReleaseNets look at the flags of the entry instead.
    item->setText(0, e->groupWide ? U(kAllText) : Q(e->netId));
    item->setText(1, e->noGroup ? U(kAllText) : Q(e->GroupId()));
    item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(e)));
  }
  SortHoldList(lvNetId_r, 0, false);
}

void TcHostEdit::FillHeldNotifyIdList() {
  lvNotifyId_r->clear();
  std::vector<std::string> ids;
  // Unlike in the net lists, the rows carry no pointer; the row text itself is the ID that
  // ReleaseNotifyIds hands back to the model.
  hold_->NotifyIds().GetHeldIds(ids);
  if (hold_->NotifyIds().IsAllHeld()) {
    new QTreeWidgetItem(lvNotifyId_r, QStringList{U(kAllHeldText)});
    return;
  }
  for (const auto& id : ids) new QTreeWidgetItem(lvNotifyId_r, QStringList{Q(id)});
}

// The order matters: the list is filtered by the group now current in the selector, the net
// controls depend on whether the list has rows, and the button depends on which controls are
// enabled.
void TcHostEdit::RefreshHoldView(const std::string& group) {
  FillGroupSelector(cmbNetGrpId_h, group);
  FillHoldableNetList();
  UpdateNetIdHoldControls();
  UpdateNotifyIdHoldControls();
  UpdateMediaHoldControls();
  UpdateHoldButton();
}

// Follows the same order as RefreshHoldView, with the list of held notify IDs filled before
// UpdateNotifyIdReleaseControls counts its rows.
void TcHostEdit::RefreshReleaseView(const std::string& group) {
  FillGroupSelector(cmbNetGrpId_r, group);
  FillHeldNetList();
  FillHeldNotifyIdList();
  UpdateNetIdReleaseControls();
  UpdateNotifyIdReleaseControls();
  UpdateMediaReleaseControls();
  UpdateReleaseButton();
}

// setChecked does not emit clicked, so none of the connected handlers run. The caller has to
// update the media controls and the buttons afterwards.
void TcHostEdit::ClearMediaChecks() {
  for (auto* b : mediaH) b->setChecked(false);
  for (auto* b : mediaR) b->setChecked(false);
}

void TcHostEdit::btnDispReleaseClick() {
  // Painting is off while the tabs are swapped and the lists refilled, so the steps in between are
  // not drawn. It has to be switched on again at the end.
  setUpdatesEnabled(false);
  // The new tab is shown and made current before the old one is hidden. Hiding the current tab
  // first would leave the tab widget to choose another page by itself.
  PageControl1->setTabVisible(PageControl1->indexOf(stRelease), true);
  PageControl1->setCurrentWidget(stRelease);
  PageControl1->setTabVisible(PageControl1->indexOf(stHold), false);
  // The choice has to be read before RefreshReleaseView, which clears and refills the selector and
  // then looks for this group again.
  const bool all = ShowsAllGroups(cmbNetGrpId_r);
  const std::string group = ChosenGroup(cmbNetGrpId_r);
  hold_->NetIds().Reload(group, all, true);
  hold_->NotifyIds().Reload();
  RefreshReleaseView(group);
  ClearMediaChecks();
  // The refresh above still saw the old check marks. With "all" ticked it had disabled the single
  // media, so the state is worked out again now that the marks are gone.
  UpdateNetIdReleaseControls();
  UpdateNotifyIdReleaseControls();
  UpdateMediaReleaseControls();
  UpdateReleaseButton();
  UpdateServiceStatus();
  holdSheet_ = stRelease;
  setUpdatesEnabled(true);
  update();
}

void TcHostEdit::btnDispHoldClick() {
  setUpdatesEnabled(false);
  PageControl1->setTabVisible(PageControl1->indexOf(stHold), true);
  PageControl1->setCurrentWidget(stHold);
  PageControl1->setTabVisible(PageControl1->indexOf(stRelease), false);
  const bool all = ShowsAllGroups(cmbNetGrpId_h);
  const std::string group = ChosenGroup(cmbNetGrpId_h);
  // The last argument of Reload is false for the hold sheet and true for the release sheet. Both
  // sheets work on the same hold_ data, so each switch loads what its own sheet shows.
  hold_->NetIds().Reload(group, all, false);
  hold_->NotifyIds().Reload();
  RefreshHoldView(group);
  ClearMediaChecks();
  UpdateNetIdHoldControls();
  UpdateNotifyIdHoldControls();
  UpdateMediaHoldControls();
  UpdateHoldButton();
  UpdateServiceStatus();
  holdSheet_ = stHold;
  setUpdatesEnabled(true);
  update();
}

void TcHostEdit::cmbNetGrpId_hChange() {
  TKorvWaitCursor wait;
  hold_->NetIds().Reload(ChosenGroup(cmbNetGrpId_h), ShowsAllGroups(cmbNetGrpId_h), false);
  FillHoldableNetList();
  // The refilled rows are new and unselected, so the selection that goes with "all" has to be made
  // again.
  if (optNetIdAll_h->isChecked()) lvNetId_h->selectAll();
  UpdateNetIdHoldControls();
  UpdateHoldButton();
}

void TcHostEdit::cmbNetGrpId_rChange() {
  TKorvWaitCursor wait;
  hold_->NetIds().Reload(ChosenGroup(cmbNetGrpId_r), ShowsAllGroups(cmbNetGrpId_r), true);
  FillHeldNetList();
  // Needed for more than display: with one group and "all" chosen, ReleaseNets works from the
  // selected rows and would find none after the refill.
  if (optNetIdAll_r->isChecked()) lvNetId_r->selectAll();
  UpdateNetIdReleaseControls();
  UpdateReleaseButton();
}

// Switches everything off first and then enables what the current state allows, so each early
// return leaves a complete state behind. With no rows even the caption is grey; with "all" chosen,
// the list and the field stay off and the user cannot change the selection.
void TcHostEdit::UpdateNetIdHoldControls() {
  for (QWidget* w : std::initializer_list<QWidget*>{optNetIdAll_h, optNetId_h, lblNetIdList_h, lvNetId_h, lblNetId_h, edtNetId_h})
    w->setEnabled(false);
  if (lvNetId_h->topLevelItemCount() == 0) {
    lblCmt_NetId_h->setEnabled(false);
    return;
  }
  for (QWidget* w : std::initializer_list<QWidget*>{lblCmt_NetId_h, optNetIdAll_h, optNetId_h}) w->setEnabled(true);
  if (optNetIdAll_h->isChecked()) return;
  for (QWidget* w : std::initializer_list<QWidget*>{lblNetIdList_h, lvNetId_h, lblNetId_h, edtNetId_h}) w->setEnabled(true);
}

void TcHostEdit::UpdateNetIdReleaseControls() {
  for (QWidget* w : std::initializer_list<QWidget*>{optNetIdAll_r, optNetId_r, lblNetIdList_r, lvNetId_r, lblNetId_r, edtNetId_r})
    w->setEnabled(false);
  if (lvNetId_r->topLevelItemCount() == 0) {
    lblCmt_NetId_r->setEnabled(false);
    return;
  }
  lblCmt_NetId_r->setEnabled(true);
  optNetIdAll_r->setEnabled(true);
  // A hold on every net can only be released as a whole here, so just the "all" option is offered
  // and picking single nets stays disabled.
  if (hold_->NetIds().IsAllHeld()) return;
  optNetId_r->setEnabled(true);
  if (optNetIdAll_r->isChecked()) return;
  for (QWidget* w : std::initializer_list<QWidget*>{lblNetIdList_r, lvNetId_r, lblNetId_r, edtNetId_r}) w->setEnabled(true);
}

void TcHostEdit::UpdateNotifyIdHoldControls() {
  // There is no list of holdable notify IDs to count, so the model is asked. Once all are held,
  // the whole section goes grey.
  const bool allHeld = hold_->NotifyIds().IsAllHeld();
  lblCmt_NotifyId_h->setEnabled(!allHeld);
  for (QWidget* w : std::initializer_list<QWidget*>{optNotifyIdAll_h, optNotifyId_h, btnAddNotifyId, edtNotifyId_h})
    w->setEnabled(false);
  if (allHeld) return;
  optNotifyIdAll_h->setEnabled(true);
  optNotifyId_h->setEnabled(true);
  if (optNotifyIdAll_h->isChecked()) return;
  if (optNotifyId_h->isChecked()) {
    btnAddNotifyId->setEnabled(true);
    edtNotifyId_h->setEnabled(true);
  }
}

void TcHostEdit::UpdateNotifyIdReleaseControls() {
  for (QWidget* w : std::initializer_list<QWidget*>{optNotifyIdAll_r, optNotifyId_r, lblNotifyIdList_r, lvNotifyId_r,
                                                    lblNotifyId_r, edtNotifyId_r})
    w->setEnabled(false);
  if (lvNotifyId_r->topLevelItemCount() == 0) {
    lblCmt_NotifyId_r->setEnabled(false);
    return;
  }
  lblCmt_NotifyId_r->setEnabled(true);
  optNotifyIdAll_r->setEnabled(true);
  // As with the nets, a hold on all notify IDs leaves only the "all" option. The list still has
  // its one "全て抑止中" row at this point, so the row count alone does not tell the cases apart.
  if (hold_->NotifyIds().IsAllHeld()) return;
  optNotifyId_r->setEnabled(true);
  if (optNotifyIdAll_r->isChecked()) return;
  for (QWidget* w : std::initializer_list<QWidget*>{lblNotifyIdList_r, lvNotifyId_r, lblNotifyId_r, edtNotifyId_r})
    w->setEnabled(true);
}

void TcHostEdit::UpdateMediaHoldControls() {
  TKorvNotifyHoldMedia& m = hold_->Media();
  const bool all = m.IsHeld(TKorvHoldMedium::All);
  bool full = true;
  std::vector<bool> held(kAllMedium);
  // The assignment stands left of && so that it runs for each medium. With the operands swapped,
  // the first medium not held would stop the evaluation and leave the later held[] values false,
  // and boxes of media already held would be enabled.
  for (int i = 0; i < kAllMedium; ++i) full = (held[i] = m.IsHeld(kMedia[i])) && full;
  // The section is open while something is left to hold. With nine of the ten media held it stays
  // open and just the tenth box and "all" can be ticked; with all ten held it closes even if the
  // "all" hold itself is not set.
  const bool open = !all && !full;
  lblCmt_Media_h->setEnabled(open);
  if (!open) {
    for (auto* b : mediaH) b->setEnabled(false);
    return;
  }
  mediaH[kAllMedium]->setEnabled(true);
  for (int i = 0; i < kAllMedium; ++i) mediaH[i]->setEnabled(!mediaH[kAllMedium]->isChecked() && !held[i]);
}

void TcHostEdit::UpdateMediaReleaseControls() {
  TKorvNotifyHoldMedia& m = hold_->Media();
  const bool open = !m.IsEmpty();
  lblCmt_Media_r->setEnabled(open);
  if (!open) {
    for (auto* b : mediaR) b->setEnabled(false);
    return;
  }
  std::vector<bool> held(kAllMedium + 1);
  bool any = false;
  // Again the assignment is the left operand, so held[] is filled to the end although any is
  // already true after the first hit.
  for (int i = 0; i <= kAllMedium; ++i) any = (held[i] = m.IsHeld(kMedia[i])) || any;
  mediaR[kAllMedium]->setEnabled(any);
  // Single media can be released only while no hold on "all" is set and "all" is not ticked. With
  // kMedia[kAllMedium] held, the ten boxes are off and the "all" box is the one way to release.
  const bool boxesOff = held[kAllMedium] || (mediaR[kAllMedium]->isEnabled() && mediaR[kAllMedium]->isChecked());
  for (int i = 0; i < kAllMedium; ++i) mediaR[i]->setEnabled(!boxesOff && held[i]);
}

namespace {
// A checked option counts only while it is enabled, since each pair keeps one button checked even
// when its section is grey. The option for single IDs also needs text in its field: "by ID" with
// an empty field chooses nothing.
bool Chosen(QRadioButton* all, QRadioButton* some, QLineEdit* edit) {
  return (all->isEnabled() && all->isChecked()) || (some->isEnabled() && some->isChecked() && !edit->text().isEmpty());
}
bool MediaChosen(const std::vector<QCheckBox*>& boxes) {
  for (auto* b : boxes)
    if (b->isEnabled() && b->isChecked()) return true;
  return false;
}
}  // namespace

// One usable choice in any of the three sections is enough; the other two may stay empty.
void TcHostEdit::UpdateHoldButton() {
  btnToHold->setEnabled(Chosen(optNetIdAll_h, optNetId_h, edtNetId_h) ||
                        Chosen(optNotifyIdAll_h, optNotifyId_h, edtNotifyId_h) || MediaChosen(mediaH));
}

void TcHostEdit::UpdateReleaseButton() {
  btnToRelease->setEnabled(Chosen(optNetIdAll_r, optNetId_r, edtNetId_r) ||
                           Chosen(optNotifyIdAll_r, optNotifyId_r, edtNotifyId_r) || MediaChosen(mediaR));
}

// Carries the selection over into the field. With one group shown, a row gives just its net ID;
// with all groups shown the group is appended, as in "0012/G1", because the same net ID can appear
// under several groups.
void TcHostEdit::lvNetId_hClick() {
  const bool all = ShowsAllGroups(cmbNetGrpId_h);
  std::vector<std::string> items;
  for (auto* item : SelectedRows(lvNetId_h))
    items.push_back(all ? S(item->text(0)) + "/" + S(item->text(1)) : S(item->text(0)));
  const QSignalBlocker quiet(edtNetId_h);
  edtNetId_h->setText(Q(KorvCommaText(items)));
  UpdateHoldButton();
}

// The reverse of lvNetId_hClick: typed text is turned into a selection. HoldNets goes by the
// selected rows and not by the field, so this step is what makes typing take effect.
void TcHostEdit::edtNetId_hChange() {
  const auto typed = KorvSplitCommaText(S(edtNetId_h->text()));
  for (int i = 0; i < lvNetId_h->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvNetId_h->topLevelItem(i);
    const std::string net = S(item->text(0)), withGroup = net + "/" + S(item->text(1));
    bool on = false;
    // An item without a slash matches on the net ID alone, so with all groups shown "0012" selects
    // that net in each group listed, while "0012/G1" selects only the row whose group column reads
    // G1.
    for (const auto& t : typed) on = on || (t.find('/') == std::string::npos ? t == net : t == withGroup);
    item->setSelected(on);
  }
  UpdateHoldButton();
}

namespace {
// The net and group parts of a held-net row ("全て抑止中" has no entry).
std::pair<std::string, std::string> HeldParts(QTreeWidgetItem* item) {
  TKorvNotifyHoldNetId* e = EntryOf(item);
  if (!e) return {"All", "All"};
  // A hold on a whole group G1 becomes "All" and "G1", and a hold on net 0012 in all groups
  // becomes "0012" and "All". This is the spelling that IsValidHoldNetText accepts, unlike the
  // "全て" shown in the row.
  return {e->groupWide ? "All" : e->netId, e->noGroup ? "All" : e->GroupId()};
}
}  // namespace

void TcHostEdit::lvNetId_rClick() {
  const bool all = ShowsAllGroups(cmbNetGrpId_r);
  std::vector<std::string> items;
  for (auto* item : SelectedRows(lvNetId_r)) {
    // Takes the parts from the entry because the cells of wide holds show captions. Under a single
    // group the net part alone is enough, so a whole-group hold appears as "All".
    const auto [net, group] = HeldParts(item);
    items.push_back(all ? net + "/" + group : net);
  }
  const QSignalBlocker quiet(edtNetId_r);
  edtNetId_r->setText(Q(KorvCommaText(items)));
  UpdateReleaseButton();
}

void TcHostEdit::edtNetId_rChange() {
  const auto typed = KorvSplitCommaText(S(edtNetId_r->text()));
  for (int i = 0; i < lvNetId_r->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvNetId_r->topLevelItem(i);
    if (!EntryOf(item)) {  // the line of every net held is no entry
      item->setSelected(false);
      continue;
    }
    const auto [net, group] = HeldParts(item);
    bool on = false;
    // Case is ignored here so that "all" typed in any spelling finds the wide holds. Without a
    // slash only the net part is compared, with one both parts are.
    for (const auto& t : typed) on = on || SameNoCase(t, t.find('/') == std::string::npos ? net : net + "/" + group);
    item->setSelected(on);
  }
  UpdateReleaseButton();
}

void TcHostEdit::lvNotifyId_rClick() {
  std::vector<std::string> items;
  for (auto* item : SelectedRows(lvNotifyId_r)) items.push_back(S(item->text(0)));
  const QSignalBlocker quiet(edtNotifyId_r);
  edtNotifyId_r->setText(Q(KorvCommaText(items)));
  UpdateReleaseButton();
}

void TcHostEdit::edtNotifyId_rChange() {
  const auto typed = KorvSplitCommaText(S(edtNotifyId_r->text()));
  for (int i = 0; i < lvNotifyId_r->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvNotifyId_r->topLevelItem(i);
    // Exact match on the ID. setSelected does not emit itemClicked, so the field is not rewritten
    // while the user is typing.
    item->setSelected(std::find(typed.begin(), typed.end(), S(item->text(0))) != typed.end());
  }
  UpdateReleaseButton();
}

// Checks the format of each item before looking for repeats, and shows one message for the first
// problem found. A text that splits into no items passes.
bool TcHostEdit::CheckNotifyIdList(const std::string& text) {
  const auto items = KorvSplitCommaText(text);
  for (const auto& i : items)
    if (!IsFourDigitText(i)) {
      ShowWarningMessage(U("不正な通知ID指定があります。\n通知IDは0000 - 9999 の半角数字４桁で指定してください。"));
      return false;
    }
  if (HasDuplicates(items)) {
    ShowWarningMessage(U("同一の通知IDを複数指定することはできません"));
    return false;
  }
  return true;
}

bool TcHostEdit::CheckNetIdList(const std::string& text) {
  const auto items = KorvSplitCommaText(text);
  for (const auto& i : items)
    if (!IsValidHoldNetText(i)) {
      ShowWarningMessage(U("不正な連絡網ID指定があります。\n連絡網IDは0001 - 9998 の半角数字４桁で指定してください。"));
      return false;
    }
  // Repeats are found by text, so "0012" and "0012/G1" may stand side by side even though both can
  // lead to the same row.
  if (HasDuplicates(items)) {
    ShowWarningMessage(U("同一の連絡網IDを複数指定することはできません"));
    return false;
  }
  return true;
}

bool TcHostEdit::CheckHoldInput() {
  // A section is checked only when its "by ID" option is enabled and chosen; text left in the
  // field of a greyed section does not block the others.
  if (optNotifyId_h->isEnabled() && optNotifyId_h->isChecked() && !CheckNotifyIdList(S(edtNotifyId_h->text())))
    return false;
  if (optNetId_h->isEnabled() && optNetId_h->isChecked()) {
    if (!CheckNetIdList(S(edtNetId_h->text()))) return false;
    // Runs after the format check, so IsRegistered is asked only about well-formed items. The
    // first unregistered one is named in the message, and nothing has been changed yet.
    for (const auto& net : KorvSplitCommaText(S(edtNetId_h->text())))
      if (!hold_->NetIds().IsRegistered(net)) {
        ShowWarningMessage(U("連絡網%1は登録されていないので抑止設定できません").arg(Q(net)));
        return false;
      }
  }
  return true;
}

// Checks only form and repeats. Registration is not tested, because ReleaseNets works from
// selected rows, which come from the held entries.
bool TcHostEdit::CheckReleaseInput() {
  if (optNotifyId_r->isEnabled() && optNotifyId_r->isChecked() && !CheckNotifyIdList(S(edtNotifyId_r->text())))
    return false;
  if (optNetId_r->isEnabled() && optNetId_r->isChecked() && !CheckNetIdList(S(edtNetId_r->text()))) return false;
  return true;
}

void TcHostEdit::HoldCheckedMedia() {
  TKorvNotifyHoldMedia& m = hold_->Media();
  if (mediaH[kAllMedium]->isEnabled() && mediaH[kAllMedium]->isChecked()) m.Hold(TKorvHoldMedium::All);
  // Skips disabled boxes. With "all" ticked, UpdateMediaHoldControls has disabled the single ones,
  // so old check marks under it add no separate holds.
  for (int i = 0; i < kAllMedium; ++i)
    if (mediaH[i]->isEnabled() && mediaH[i]->isChecked()) m.Hold(kMedia[i]);
  // A hold changes what both sheets may offer: the medium can no longer be held and can now be
  // released.
  UpdateMediaHoldControls();
  UpdateMediaReleaseControls();
}

void TcHostEdit::HoldChosenNotifyIds() {
  TKorvNotifyHoldNotifyIdInfo& ids = hold_->NotifyIds();
  if (optNotifyIdAll_h->isChecked()) {
    ids.HoldAll();
    // The single "全て抑止中" line replaces the listed IDs, matching what FillHeldNotifyIdList shows
    // for the same state.
    lvNotifyId_r->clear();
    new QTreeWidgetItem(lvNotifyId_r, QStringList{U(kAllHeldText)});
  } else {
    for (const auto& id : KorvSplitCommaText(S(edtNotifyId_h->text()))) {
      ids.Hold(id);
      // Holding an ID that is already held must not add a second row for it.
      if (lvNotifyId_r->findItems(Q(id), Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty())
        new QTreeWidgetItem(lvNotifyId_r, QStringList{Q(id)});
    }
  }
  edtNotifyId_h->clear();
  UpdateNotifyIdHoldControls();
  UpdateNotifyIdReleaseControls();
}

// Three cases: every holds all nets of all groups, wholeGroup holds the group shown in the
// selector with one key, and with neither set the selected rows are held one by one.
// btnToHoldClick sets wholeGroup only when a single group is shown, so the selector text is a real
// group ID then.
void TcHostEdit::HoldNets(bool every, bool wholeGroup) {
  TKorvNotifyHoldNetIdInfo& nets = hold_->NetIds();
  if (every) {
    nets.HoldAll();
    lvNetId_h->clear();
    lvNetId_r->clear();
    new QTreeWidgetItem(lvNetId_r, QStringList{U(kAllHeldText)});
  } else {
    const std::string g = S(cmbNetGrpId_h->currentText());
    // Goes from the last row up, so that deleting a row does not shift the ones still to be
    // visited.
    for (int i = lvNetId_h->topLevelItemCount() - 1; i >= 0; --i) {
      QTreeWidgetItem* item = lvNetId_h->topLevelItem(i);
      TKorvNotifyHoldNetId* e = EntryOf(item);
      if (item->isSelected()) {
        item->setSelected(false);
        // The key puts the group first, "G1/0012", the other way round from the field text
        // "0012/G1". Under wholeGroup no key per net is set, as the one key after the loop covers
        // them.
        if (!wholeGroup && e) nets.HoldKey(e->GroupId() + "/" + e->netId);
        delete item;
      } else if (wholeGroup && e && e->GroupId() == g) {
        delete item;
      }
    }
    if (wholeGroup) nets.HoldKey(g + "/All");
  }
  edtNetId_h->clear();
  // Deleting the last row can leave the list empty, in which case this greys out the net section.
  UpdateNetIdHoldControls();
  UpdateNetIdReleaseControls();
}

void TcHostEdit::ReleaseCheckedMedia() {
  TKorvNotifyHoldMedia& m = hold_->Media();
  if (mediaR[kAllMedium]->isEnabled() && mediaR[kAllMedium]->isChecked()) m.ReleaseAll();
  for (int i = 0; i < kAllMedium; ++i)
    if (mediaR[i]->isEnabled() && mediaR[i]->isChecked()) m.Release(kMedia[i]);
  UpdateMediaHoldControls();
  UpdateMediaReleaseControls();
}

// With every set, the whole hold is dropped; otherwise the selected rows are released by their
// text, from the bottom up because rows are deleted on the way.
void TcHostEdit::ReleaseNotifyIds(bool every) {
  TKorvNotifyHoldNotifyIdInfo& ids = hold_->NotifyIds();
  if (every) {
    ids.ReleaseAll();
    lvNotifyId_r->clear();
  } else {
    for (int i = lvNotifyId_r->topLevelItemCount() - 1; i >= 0; --i) {
      QTreeWidgetItem* item = lvNotifyId_r->topLevelItem(i);
      if (!item->isSelected()) continue;
      ids.Release(S(item->text(0)));
      delete item;
    }
  }
  edtNotifyId_r->clear();
  UpdateNotifyIdReleaseControls();
  UpdateNotifyIdHoldControls();
}

// With every set, all net holds go and the hold sheet's list is filled again. Otherwise only
// selected rows count, and the scope of each release comes from the entry behind the row.
void TcHostEdit::ReleaseNets(bool every) {
  TKorvNotifyHoldNetIdInfo& nets = hold_->NetIds();
  if (every) {
    nets.ReleaseAll();
    lvNetId_r->clear();
    FillHoldableNetList();
  } else {
    for (int i = lvNetId_r->topLevelItemCount() - 1; i >= 0; --i) {
      QTreeWidgetItem* item = lvNetId_r->topLevelItem(i);
      if (!item->isSelected()) continue;
      item->setSelected(false);
      // The pointer is stored in the row, so it has to be read before the row is deleted.
      TKorvNotifyHoldNetId* e = EntryOf(item);
      if (!e) {
        // The line of every net held: releasing it releases that hold.
        nets.ReleaseKey("All");
        delete item;
        continue;
      }
      // The wide holds are tested first, since each needs its own call: a group hold is released
      // by group, a hold across all groups by net ID, and just the remaining case uses the
      // "group/net" key, for example "G1/0012".
      if (e->groupWide) nets.ReleaseGroup(e->GroupId());
      else if (e->noGroup) nets.ReleaseNetInAllGroups(e->netId);
      else nets.ReleaseKey(e->GroupId() + "/" + e->netId);
      delete item;
      const int at = nets.IndexOf(e);
      if (at >= 0) nets.Delete(at);
    }
  }
  edtNetId_r->clear();
  UpdateNetIdReleaseControls();
  UpdateNetIdHoldControls();
}

void TcHostEdit::btnToHoldClick() {
  // Nothing in hold_ changes until the operator check, the input check and the confirmation have
  // all passed, in that order, so the user is asked to confirm only input that can be applied.
  if (!CheckOperator(edtUserName->text(), edtPassWord->text())) return;
  if (!CheckHoldInput()) return;
  if (!ShowConfirmMessage(U("発信抑止の設定をしてもいいですか？"), false)) return;
  try {
    HoldCheckedMedia();
    HoldChosenNotifyIds();
    // With "all" and the all-groups entry every net is held. With "all" and one group this becomes
    // HoldNets(false, true), a group hold, and with "by ID" HoldNets(false, false), which holds
    // the selected rows.
    if (optNetIdAll_h->isChecked() && ShowsAllGroups(cmbNetGrpId_h)) HoldNets(true, false);
    else HoldNets(false, optNetIdAll_h->isChecked());
  } catch (const TKorvException& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()));
    return;
  } catch (const std::exception& e) {
    ShowWarningMessage(U("発信抑止設定に失敗しました") + QString::fromUtf8(e.what()));
    return;
  }
  // The steps above have refreshed their own controls; the buttons come last because they depend
  // on all three sections.
  UpdateHoldButton();
  UpdateReleaseButton();
}

void TcHostEdit::btnToReleaseClick() {
  if (!CheckOperator(edtUserName->text(), edtPassWord->text())) return;
  if (!CheckReleaseInput()) return;
  if (!ShowConfirmMessage(U("発信抑止の解除をしてもいいですか？"), false)) return;
  try {
    ReleaseCheckedMedia();
    ReleaseNotifyIds(optNotifyIdAll_r->isChecked());
    // "All" with one group shown arrives here as false. The rows of that group were selected when
    // the option was clicked or the group changed, so they are released row by row.
    ReleaseNets(optNetIdAll_r->isChecked() && ShowsAllGroups(cmbNetGrpId_r));
  } catch (const TKorvException& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()));
    return;
  } catch (const std::exception& e) {
    ShowWarningMessage(U("発信抑止の解除に失敗しました") + QString::fromUtf8(e.what()));
    return;
  }
  UpdateReleaseButton();
  UpdateHoldButton();
}

// Also runs on a double click. It skips CheckHoldInput because it acts on selected rows and not on
// the typed text, and it leaves media and notify IDs alone.
void TcHostEdit::HoldNetsFromMenu(bool all) {
  if (lvNetId_h->selectedItems().isEmpty()) return;
  if (!CheckOperator(edtUserName->text(), edtPassWord->text())) return;
  if (!ShowConfirmMessage(all ? U("連絡網全てについて発信抑止の設定をしてもいいですか？")
                              : U("選択された連絡網について発信抑止の設定をしてもいいですか？"),
                          false))
    return;
  // With all set this holds the nets of all groups, even if the selector shows just one. It never
  // sets a whole-group hold.
  HoldNets(all, false);
  UpdateHoldButton();
  UpdateReleaseButton();
}

void TcHostEdit::ReleaseNetsFromMenu(bool all) {
  if (lvNetId_r->selectedItems().isEmpty()) return;
  if (!CheckOperator(edtUserName->text(), edtPassWord->text())) return;
  if (!ShowConfirmMessage(all ? U("連絡網全てについて抑止解除の設定をしてもいいですか？")
                              : U("選択された連絡網について抑止解除してもいいですか？"),
                          false))
    return;
  // As in the hold menu, all means the nets of all groups and not only those of the group shown.
  ReleaseNets(all);
  UpdateHoldButton();
  UpdateReleaseButton();
}

void TcHostEdit::ReleaseNotifyIdsFromMenu(bool all) {
  if (lvNotifyId_r->selectedItems().isEmpty()) return;
  if (!CheckOperator(edtUserName->text(), edtPassWord->text())) return;
  if (!ShowConfirmMessage(all ? U("通知IDをもつ発信全てについて抑止解除の設定をしてもいいですか？")
                              : U("選択された通知IDをもつ発信の抑止解除の設定をしてもいいですか？"),
                          false))
    return;
  ReleaseNotifyIds(all);
  UpdateHoldButton();
  UpdateReleaseButton();
}

// The dialog starts from the IDs already typed. The field is rewritten only on Accepted, so
// cancelling keeps the old text, and the textChanged signal then refreshes the hold button.
void TcHostEdit::btnAddNotifyIdClick() {
  std::vector<std::string> list = KorvSplitCommaText(S(edtNotifyId_h->text()));
  TfmNotifyIdDlg dlg(this, list);
  if (dlg.exec() == QDialog::Accepted) edtNotifyId_h->setText(Q(KorvCommaText(list)));
}
