// The device monitor settings window.
#include "korv/devmongui/DevMonMain.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <charconv>
#include <exception>

#include "cascdat.h"
#include "iplib.h"
#include "dlghelp.h"
#include "korv/devmongui/DevMonDlgs.h"
#include "korv/devmongui/MServDlgs.h"
#include "korv/forms/calmain.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/updown.h"
#include "korv/mondlg/filedlg.h"
#include "korv/grppages/notifypages.h"
#include "korv/mondlg/qtext.h"
#include "korvdat.h"

using korv::mondlg::Q;
using korv::mondlg::S;

namespace {

const char* const kToRefused = "この製品では発信依頼先を指定できません。発信依頼先を空にして下さい";

struct KindInfo {
  const char* name;       // in the control names
  const char* tab;        // page caption
  const char* list;       // list view name
  const char* firstCol;   // its first column
  const char* calendar;   // calendar window caption after the product name
  const char* schedule;   // schedule dialog title
};
const KindInfo kInfo[4] = {
    {"Serv", "ｻｰﾋﾞｽ", "lvServiceList", "ｱﾄﾞﾚｽ", " - サービス監視カレンダー", "サービス監視"},
    {"PLamp", "ﾊﾟﾄﾗﾝﾌﾟ", "lvPLampMonList", "場所", " - パトランプ監視カレンダー", "パトランプ監視"},
    {"MServ", "ﾒｰﾙｻｰﾊﾞ", "lvMServMonList", "ﾒｰﾙｻｰﾊﾞ", " - メールサーバ監視カレンダー", "メールサーバ監視"},
    {"Modem", "ﾓﾃﾞﾑ機器", "lvModemMonList", "ﾎﾟｰﾄ名", " - モデム機器監視カレンダー", "モデム機器監視"},
};

QString U(const char* s) { return QString::fromUtf8(s); }
QString Name(const char* pre, int kind, const char* post) {
  return QString::fromUtf8(pre) + QString::fromUtf8(kInfo[kind].name) + QString::fromUtf8(post);
}

// The row of a list: it owns its copy of an entry.
class EntryRow : public QTreeWidgetItem {
 public:
  explicit EntryRow(std::unique_ptr<TKorvDevMonItem> e) : entry(std::move(e)) {}
  std::unique_ptr<TKorvDevMonItem> entry;
};

std::unique_ptr<TKorvDevMonItem> Copy(int kind, const TKorvDevMonItem& from) {
  switch (kind) {
    case kDevKindService:
      return std::make_unique<TKorvDevMonItemService>(dynamic_cast<const TKorvDevMonItemService&>(from));
    case kDevKindPlamp:
      return std::make_unique<TKorvDevMonItemPlamp>(dynamic_cast<const TKorvDevMonItemPlamp&>(from));
    case kDevKindMServ:
      return std::make_unique<TKorvDevMonItemMServ>(dynamic_cast<const TKorvDevMonItemMServ&>(from));
    default:
      return std::make_unique<TKorvDevMonItemModem>(dynamic_cast<const TKorvDevMonItemModem&>(from));
  }
}

// Runs a load that may raise; its message is shown and false returned.
template <class F>
bool Shown(F&& f) {
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
    return false;
  }
}

std::string CalenderFile(const std::string& name) { return KorvJoinPath(TKorvRegDat::GetCalenderDir(), name); }

}  // namespace

TfmDevMonMain::TfmDevMonMain(std::string folder) : data_(std::make_unique<TKorvDevMon>(std::move(folder))) {
  setObjectName("fmDevMonMain");
  setWindowTitle(U("機器稼動監視の設定"));
  auto* top = new QVBoxLayout(this);
  pageMain = new QTabWidget(this);
  pageMain->setObjectName("pageMain");
  top->addWidget(pageMain);
  BuildCommon();
  for (int k = 0; k < 4; ++k) BuildKind(k);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOK = new QPushButton(U("OK"), this);
  btnOK->setObjectName("btnOK");
  btnCancel = new QPushButton(U("キャンセル"), this);
  btnCancel->setObjectName("btnCancel");
  btnApply = new QPushButton(U("適用(&A)"), this);
  btnApply->setObjectName("btnApply");
  btnOK->setDefault(true);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  buttons->addWidget(btnApply);
  top->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, [this] { OnSetAndCloseClick(true); });
  connect(btnApply, &QPushButton::clicked, this, [this] { OnSetAndCloseClick(false); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  InstallPageChangeCheck(pageMain, [this](QWidget* leaving) { return CheckPage(leaving); });
}

TfmDevMonMain::~TfmDevMonMain() = default;

void TfmDevMonMain::BuildCommon() {
  tabCommon = new QWidget;
  tabCommon->setObjectName("tabCommon");
  auto* l = new QVBoxLayout(tabCommon);
  auto* box = new QGroupBox(U("機器稼動監視の共通設定"), tabCommon);
  auto* bl = new QVBoxLayout(box);
  btnCmnCalendar = new QPushButton(U("機器稼動監視 ｶﾚﾝﾀﾞｰ(&C)..."), box);
  btnCmnCalendar->setObjectName("btnCmnCalendar");
  btnCmnSchedule = new QPushButton(U("機器稼動監視 ｽｹｼﾞｭｰﾙ(&S)..."), box);
  btnCmnSchedule->setObjectName("btnCmnSchedule");
  bl->addWidget(btnCmnCalendar);
  bl->addWidget(btnCmnSchedule);
  l->addWidget(box);
  l->addStretch();
  pageMain->addTab(tabCommon, U("全般"));
  connect(btnCmnCalendar, &QPushButton::clicked, this, &TfmDevMonMain::btnCmnCalendarClick);
  connect(btnCmnSchedule, &QPushButton::clicked, this, &TfmDevMonMain::btnCmnScheduleClick);
}

void TfmDevMonMain::BuildKind(int kind) {
  TKorvDevMonKindPage& p = Pages[kind];
  p.Kind = kind;
  const KindInfo& ki = kInfo[kind];
  p.tab = new QWidget;
  p.tab->setObjectName(Name("tab", kind, ""));
  auto* grid = new QGridLayout(p.tab);

  // Interval, monitoring type, parallel count, first notify.
  auto* mon = new QGroupBox(U("監視方法"), p.tab);
  auto* ml = new QGridLayout(mon);
  p.edtMonInterval = new QLineEdit(mon);
  p.edtMonInterval->setObjectName(Name("edt", kind, "MonInterval"));
  ml->addWidget(BuddyLabel(U("監視間隔(&I):"), p.edtMonInterval, mon), 0, 0);
  p.udMonInterval = new TKorvEditUpDown(p.edtMonInterval, Name("ud", kind, "MonInterval").toUtf8().constData(), 1, 100);
  ml->addWidget(p.edtMonInterval, 0, 1);
  ml->addWidget(p.udMonInterval, 0, 2);
  ml->addWidget(new QLabel(U("分"), mon), 0, 3);
  auto* type = new QButtonGroup(p.tab);
  p.optMonSequential = new QRadioButton(U("順次(&Q)"), mon);
  p.optMonSequential->setObjectName(Name("opt", kind, "MonSequential"));
  p.optMonParallel = new QRadioButton(U("同時(&P)"), mon);
  p.optMonParallel->setObjectName(Name("opt", kind, "MonParallel"));
  type->addButton(p.optMonSequential, 1);
  type->addButton(p.optMonParallel, 2);
  ml->addWidget(p.optMonSequential, 1, 0);
  ml->addWidget(p.optMonParallel, 1, 1);
  p.lbMonParallelCount = new QLabel(U("同時監視数(&N):"), mon);
  p.edtMonParallelCount = new QLineEdit(mon);
  p.edtMonParallelCount->setObjectName(Name("edt", kind, "MonParallelCount"));
  p.udMonParallelCount =
      new TKorvEditUpDown(p.edtMonParallelCount, Name("ud", kind, "MonParallelCount").toUtf8().constData(), 1, 10);
  SetBuddy(p.lbMonParallelCount, p.edtMonParallelCount);
  ml->addWidget(p.lbMonParallelCount, 2, 0);
  ml->addWidget(p.edtMonParallelCount, 2, 1);
  ml->addWidget(p.udMonParallelCount, 2, 2);
  p.chkFirstNotify = new QCheckBox(U("監視開始時の稼動状態を通知する"), mon);
  p.chkFirstNotify->setObjectName(Name("chk", kind, "FirstNotify"));
  ml->addWidget(p.chkFirstNotify, 3, 0, 1, 4);
  grid->addWidget(mon, 0, 0);

  // Calendar and schedule choice.
  auto* cs = new QGroupBox(U("ｶﾚﾝﾀﾞｰとｽｹｼﾞｭｰﾙ"), p.tab);
  auto* cl = new QGridLayout(cs);
  auto* calBox = new QWidget(cs);
  auto* calL = new QHBoxLayout(calBox);
  calL->setContentsMargins(0, 0, 0, 0);
  p.optCalNone = new QRadioButton(U("指定しない"), calBox);
  p.optCalNone->setObjectName(Name("opt", kind, "CalNone"));
  p.optCalSet = new QRadioButton(U("個別に指定"), calBox);
  p.optCalSet->setObjectName(Name("opt", kind, "CalSet"));
  p.btnCalSet = new QPushButton(U("設定..."), calBox);
  p.btnCalSet->setObjectName(Name("btn", kind, "CalSet"));
  calL->addWidget(p.optCalNone);
  calL->addWidget(p.optCalSet);
  calL->addWidget(p.btnCalSet);
  auto* schBox = new QWidget(cs);
  auto* schL = new QHBoxLayout(schBox);
  schL->setContentsMargins(0, 0, 0, 0);
  p.optSchNone = new QRadioButton(U("指定しない"), schBox);
  p.optSchNone->setObjectName(Name("opt", kind, "SchNone"));
  p.optSchSet = new QRadioButton(U("個別に指定"), schBox);
  p.optSchSet->setObjectName(Name("opt", kind, "SchSet"));
  p.btnSchSet = new QPushButton(U("設定..."), schBox);
  p.btnSchSet->setObjectName(Name("btn", kind, "SchSet"));
  schL->addWidget(p.optSchNone);
  schL->addWidget(p.optSchSet);
  schL->addWidget(p.btnSchSet);
  cl->addWidget(new QLabel(U("ｶﾚﾝﾀﾞｰ:"), cs), 0, 0);
  cl->addWidget(calBox, 0, 1);
  cl->addWidget(new QLabel(U("ｽｹｼﾞｭｰﾙ:"), cs), 1, 0);
  cl->addWidget(schBox, 1, 1);
  grid->addWidget(cs, 0, 1);

  // The entries.
  p.list = new QTreeWidget(p.tab);
  p.list->setObjectName(ki.list);
  p.list->setRootIsDecorated(false);
  p.list->setSelectionBehavior(QAbstractItemView::SelectRows);
  if (kind == kDevKindModem) {
    p.list->setHeaderLabels({U(ki.firstCol), U("種類"), U("送受信"), U("電話回線番号")});
    p.list->setSelectionMode(QAbstractItemView::SingleSelection);
  } else {
    p.list->setHeaderLabels({U(ki.firstCol), U("説明")});
    p.list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  }
  grid->addWidget(p.list, 1, 0, 1, 2);
  auto* lb = new QHBoxLayout;
  auto button = [&](const char* pre, const char* post, const char* text) {
    auto* b = new QPushButton(U(text), p.tab);
    b->setObjectName(Name(pre, kind, post));
    lb->addWidget(b);
    return b;
  };
  if (kind == kDevKindModem) {
    p.btnAdd = new QPushButton(U("更新(&R)"), p.tab);
    p.btnAdd->setObjectName("btnReloadModem");
    lb->addWidget(p.btnAdd);
    p.btnProp = button("btnProp", "", "設定(&E)...");
  } else {
    p.btnAdd = button("btnAdd", "", "追加(&D)...");
    p.btnProp = button("btnProp", "", "設定(&E)...");
    p.btnDel = button("btnDel", "", "削除(&L)");
  }
  p.btnUp = button("btnUp", "", "↑");
  p.btnDown = button("btnDown", "", "↓");
  lb->addStretch();
  grid->addLayout(lb, 2, 0, 1, 2);

  // The notification of a change of state: alive and down.
  p.pageNotify = new QTabWidget(p.tab);
  p.pageNotify->setObjectName(Name("page", kind, "Notify"));
  const char* const side[2] = {"Alive", "Down"};
  const char* const caption[2] = {"稼動検出時", "非稼動検出時"};
  QStringList frames{QString()};
  for (int i = 1; i <= 8; ++i) frames << U("ﾌﾚｰﾑ-") + QString::number(i);
  for (int s = 0; s < 2; ++s) {
    auto* t = new QWidget;
    t->setObjectName(Name("tab", kind, side[s]));
    p.tabNotify[s] = t;
    auto* g = new QGridLayout(t);
    auto edit = [&](const char* field) {
      auto* e = new QLineEdit(t);
      e->setObjectName(Name("edt", kind, (std::string(side[s]) + field).c_str()));
      return e;
    };
    p.edtNetID[s] = edit("NetID");
    p.edtNotifyID[s] = edit("NotifyID");
    p.edtNotifyFile[s] = edit("NotifyFile");
    p.edtDtopImage[s] = edit("DtopImage");
    p.edtTo[s] = edit("To");
    p.btnNotifyFile[s] = new QPushButton(U("..."), t);
    p.btnNotifyFile[s]->setObjectName(Name("btn", kind, (std::string(side[s]) + "NotifyFile").c_str()));
    p.btnDtopImage[s] = new QPushButton(U("..."), t);
    p.btnDtopImage[s]->setObjectName(Name("btn", kind, (std::string(side[s]) + "DtopImage").c_str()));
    p.cbxDtopFrame[s] = new QComboBox(t);
    p.cbxDtopFrame[s]->setObjectName(Name("cbx", kind, (std::string(side[s]) + "DtopFrame").c_str()));
    p.cbxDtopFrame[s]->addItems(frames);
    g->addWidget(new QLabel(U("連絡網ID:"), t), 0, 0);
    g->addWidget(p.edtNetID[s], 0, 1);
    g->addWidget(new QLabel(U("通知ID:"), t), 0, 2);
    g->addWidget(p.edtNotifyID[s], 0, 3);
    g->addWidget(new QLabel(U("通知文ﾌｧｲﾙ:"), t), 1, 0);
    g->addWidget(p.edtNotifyFile[s], 1, 1, 1, 3);
    g->addWidget(p.btnNotifyFile[s], 1, 4);
    g->addWidget(new QLabel(U("ﾃﾞｽｸﾄｯﾌﾟ ﾊﾟﾄﾗﾝﾌﾟ:"), t), 2, 0);
    g->addWidget(p.cbxDtopFrame[s], 2, 1);
    g->addWidget(new QLabel(U("画像:"), t), 2, 2);
    g->addWidget(p.edtDtopImage[s], 2, 3);
    g->addWidget(p.btnDtopImage[s], 2, 4);
    g->addWidget(new QLabel(U("発信依頼先:"), t), 3, 0);
    g->addWidget(p.edtTo[s], 3, 1, 1, 3);
    p.pageNotify->addTab(t, U(caption[s]));
    connect(p.btnNotifyFile[s], &QPushButton::clicked, this, [this, &p, s] { ChooseFile(p.edtNotifyFile[s], false); });
    connect(p.btnDtopImage[s], &QPushButton::clicked, this, [this, &p, s] { ChooseFile(p.edtDtopImage[s], true); });
  }
  grid->addWidget(p.pageNotify, 3, 0, 1, 2);
  pageMain->addTab(p.tab, U(ki.tab));

  connect(type, &QButtonGroup::idClicked, this, [this, kind] { UpdateControls(kind); });
  connect(p.optCalNone, &QRadioButton::toggled, this, [this, kind] { UpdateControls(kind); });
  connect(p.optCalSet, &QRadioButton::toggled, this, [this, kind] { UpdateControls(kind); });
  connect(p.optSchNone, &QRadioButton::toggled, this, [this, kind] { UpdateControls(kind); });
  connect(p.optSchSet, &QRadioButton::toggled, this, [this, kind] { UpdateControls(kind); });
  connect(p.btnCalSet, &QPushButton::clicked, this, [this, kind] { btnCalSetClick(kind); });
  connect(p.btnSchSet, &QPushButton::clicked, this, [this, kind] { btnSchSetClick(kind); });
  connect(p.list, &QTreeWidget::itemSelectionChanged, this, [this, kind] { UpdateControls(kind); });
  connect(p.list, &QTreeWidget::itemDoubleClicked, this, [this, kind] { btnPropClick(kind); });
  if (kind == kDevKindModem)
    connect(p.btnAdd, &QPushButton::clicked, this, &TfmDevMonMain::btnReloadModemClick);
  else
    connect(p.btnAdd, &QPushButton::clicked, this, [this, kind] { btnAddClick(kind); });
  connect(p.btnProp, &QPushButton::clicked, this, [this, kind] { btnPropClick(kind); });
  if (p.btnDel) connect(p.btnDel, &QPushButton::clicked, this, [this, kind] { btnDelClick(kind); });
  connect(p.btnUp, &QPushButton::clicked, this, [this, kind] { MoveRow(kind, -1); });
  connect(p.btnDown, &QPushButton::clicked, this, [this, kind] { MoveRow(kind, 1); });
  InstallPageChangeCheck(p.pageNotify, [this, kind](QWidget* leaving) {
    const auto& tabs = Pages[kind].tabNotify;
    return CheckNotifyPage(kind, leaving == tabs[1] ? 1 : 0);
  });
}

bool TfmDevMonMain::FormCreate() {
  exitCode_ = 1;
  if (!Shown([&] {
        TKorvRegDat reg;
        reg.Load();
        productName_ = TKorvRegDat::GetProductName();
        productModel_ = TKorvRegDat::GetProductModel();
      }))
    return false;
  ipv6_ = KorvIP_IsIPvSix() != 0;
  if (!Shown([&] { data_->Load(); })) return false;
  exitCode_ = 0;
  for (int k = 0; k < 4; ++k) LoadPage(k);
  pageMain->setCurrentWidget(tabCommon);
  return true;
}

void TfmDevMonMain::LoadPage(int kind) {
  TKorvDevMonKindPage& p = Pages[kind];
  const TKorvDevMonKindSetting& k = data_->Kinds[kind];
  p.udMonInterval->SetPosition(k.MonitorInterval);
  p.edtMonInterval->setText(QString::number(k.MonitorInterval));
  auto* type = p.optMonSequential->group();
  type->setExclusive(false);
  p.optMonSequential->setChecked(k.MonitorType == 1);
  p.optMonParallel->setChecked(k.MonitorType == 2);
  type->setExclusive(true);
  p.udMonParallelCount->SetPosition(k.MonitorCount);
  p.edtMonParallelCount->setText(QString::number(k.MonitorCount));
  p.chkFirstNotify->setChecked(k.FirstNotify);
  p.list->clear();
  for (int i = 0; i < k.Items->Count(); ++i) {
    QTreeWidgetItem* row = AddRow(kind, Copy(kind, *k.Items->Get(i)));
    if (kind == kDevKindModem)
      row->setCheckState(0, static_cast<TKorvDevMonItemModem*>(k.Items->Get(i))->Monitored ? Qt::Checked
                                                                                             : Qt::Unchecked);
  }
  (k.UseCalendar ? p.optCalSet : p.optCalNone)->setChecked(true);
  (k.UseSchedule ? p.optSchSet : p.optSchNone)->setChecked(true);
  const std::array<const std::string*, 2> net{&k.AliveNetID, &k.DownNetID}, id{&k.AliveNotifyID, &k.DownNotifyID},
      file{&k.AliveNotifyFile, &k.DownNotifyFile}, image{&k.AliveDtopImage, &k.DownDtopImage},
      to{&k.AliveTo, &k.DownTo};
  const std::array<int, 2> frame{k.AliveDtopFrame, k.DownDtopFrame};
  for (int s = 0; s < 2; ++s) {
    p.edtNetID[s]->setText(Q(*net[s]));
    p.edtNotifyID[s]->setText(Q(*id[s]));
    p.edtNotifyFile[s]->setText(Q(*file[s]));
    p.cbxDtopFrame[s]->setCurrentIndex(frame[s] >= 0 && frame[s] <= 8 ? frame[s] : -1);
    p.edtDtopImage[s]->setText(Q(*image[s]));
    p.edtTo[s]->setText(Q(*to[s]));
    // A model that relays nothing has no target to offer; a loaded one stays
    // editable so it can be cleared, and OK refuses it.
    const bool offered = ToOffered() || !p.edtTo[s]->text().isEmpty();
    p.edtTo[s]->setEnabled(offered);
    p.edtTo[s]->setToolTip(ToOffered() ? QString() : U(kToRefused));
  }
  p.pageNotify->setCurrentIndex(0);
  UpdateControls(kind);
  if (kind == kDevKindModem && p.list->topLevelItemCount() == 0) btnReloadModemClick();
}

void TfmDevMonMain::StorePage(int kind) {
  TKorvDevMonKindPage& p = Pages[kind];
  TKorvDevMonKindSetting& k = data_->Kinds[kind];
  // The checks passed on the shown page; the others hold what was loaded
  // or typed and checked when they were left.
  bool ok = false;
  int v = p.edtMonInterval->text().trimmed().toInt(&ok);
  if (ok) k.MonitorInterval = v;
  if (p.optMonSequential->isChecked()) k.MonitorType = 1;
  if (p.optMonParallel->isChecked()) k.MonitorType = 2;
  v = p.edtMonParallelCount->text().trimmed().toInt(&ok);
  if (ok) k.MonitorCount = v;
  k.FirstNotify = p.chkFirstNotify->isChecked();
  k.Items->FreeAll();
  for (int i = 0; i < p.list->topLevelItemCount(); ++i) {
    auto* row = static_cast<EntryRow*>(p.list->topLevelItem(i));
    auto e = Copy(kind, *row->entry);
    if (kind == kDevKindModem) static_cast<TKorvDevMonItemModem*>(e.get())->Monitored = row->checkState(0) == Qt::Checked;
    k.Items->Add(std::move(e));
  }
  k.UseCalendar = p.optCalSet->isChecked();
  k.UseSchedule = p.optSchSet->isChecked();
  const std::array<std::string*, 2> net{&k.AliveNetID, &k.DownNetID}, id{&k.AliveNotifyID, &k.DownNotifyID},
      file{&k.AliveNotifyFile, &k.DownNotifyFile}, image{&k.AliveDtopImage, &k.DownDtopImage},
      to{&k.AliveTo, &k.DownTo};
  const std::array<int32_t*, 2> frame{&k.AliveDtopFrame, &k.DownDtopFrame};
  for (int s = 0; s < 2; ++s) {
    *net[s] = S(p.edtNetID[s]->text());
    *id[s] = S(p.edtNotifyID[s]->text());
    *file[s] = S(p.edtNotifyFile[s]->text());
    if (p.cbxDtopFrame[s]->currentIndex() >= 0) *frame[s] = p.cbxDtopFrame[s]->currentIndex();
    *image[s] = S(p.edtDtopImage[s]->text());
    *to[s] = S(p.edtTo[s]->text());
  }
}

void TfmDevMonMain::UpdateControls(int kind) {
  TKorvDevMonKindPage& p = Pages[kind];
  const bool parallel = p.optMonParallel->isChecked();
  p.lbMonParallelCount->setEnabled(parallel);
  p.edtMonParallelCount->setEnabled(parallel);
  p.udMonParallelCount->setEnabled(parallel);
  p.btnCalSet->setEnabled(p.optCalSet->isChecked());
  p.btnSchSet->setEnabled(p.optSchSet->isChecked());
  QTreeWidgetItem* cur = p.list->selectedItems().isEmpty() ? nullptr : p.list->currentItem();
  if (cur && !cur->isSelected()) cur = p.list->selectedItems().first();
  const int row = cur ? p.list->indexOfTopLevelItem(cur) : -1;
  p.btnProp->setEnabled(row >= 0);
  if (p.btnDel) p.btnDel->setEnabled(row >= 0);
  p.btnUp->setEnabled(row > 0);
  p.btnDown->setEnabled(row >= 0 && row < p.list->topLevelItemCount() - 1);
  p.btnAdd->setEnabled(true);
}

bool TfmDevMonMain::CheckNotifyPage(int kind, int sub) {
  return CheckModemNotifyPage(Pages[kind].edtNetID[sub], Pages[kind].edtNotifyID[sub]);
}

bool TfmDevMonMain::CheckPage(QWidget* page) {
  for (TKorvDevMonKindPage& p : Pages) {
    if (p.tab != page) continue;
    if (!CheckIntegerRange(p.edtMonInterval, 1, 100, "監視間隔には %d - %d の値を指定して下さい")) return false;
    if (p.edtMonParallelCount->isEnabled() &&
        !CheckIntegerRange(p.edtMonParallelCount, 1, 10, "同時監視数には %d - %d の値を指定して下さい"))
      return false;
    return CheckNotifyPage(p.Kind, p.pageNotify->currentIndex() == 1 ? 1 : 0);
  }
  return true;
}

bool TfmDevMonMain::CheckTargets() {
  if (ToOffered()) return true;
  for (TKorvDevMonKindPage& p : Pages)
    for (int s = 0; s < 2; ++s) {
      if (p.edtTo[s]->text().trimmed().isEmpty()) continue;
      pageMain->setCurrentWidget(p.tab);
      p.pageNotify->setCurrentIndex(s);
      p.edtTo[s]->setEnabled(true);
      return devmondlg::Refuse(p.edtTo[s], kToRefused);
    }
  return true;
}

bool TfmDevMonMain::OnSetAndCloseClick(bool close) {
  if (!CheckPage(pageMain->currentWidget())) return false;
  // dialcmd refuses a whole request that names a target on this model.
  if (!CheckTargets()) return false;
  for (int k = 0; k < 4; ++k) StorePage(k);
  // A failed save keeps the window and its edits, so they can be saved again.
  if (!Shown([&] { data_->Save(); })) return false;
  if (close) accept();
  return true;
}

TKorvDevMonItem* TfmDevMonMain::RowEntry(int kind, int row) const {
  auto* item = static_cast<EntryRow*>(Pages[kind].list->topLevelItem(row));
  return item ? item->entry.get() : nullptr;
}

void TfmDevMonMain::SetRowTexts(int kind, QTreeWidgetItem* row) {
  TKorvDevMonItem* e = static_cast<EntryRow*>(row)->entry.get();
  switch (kind) {
    case kDevKindService: {
      auto* s = static_cast<TKorvDevMonItemService*>(e);
      row->setText(0, Q(s->Address));
      row->setText(1, Q(s->Comment));
      break;
    }
    case kDevKindPlamp: {
      auto* l = static_cast<TKorvDevMonItemPlamp*>(e);
      row->setText(0, Q(l->GetLocationText()));
      row->setText(1, Q(l->Comment));
      break;
    }
    case kDevKindMServ: {
      auto* m = static_cast<TKorvDevMonItemMServ*>(e);
      row->setText(0, Q(m->MServType == 2 ? m->POP3ServerName : m->SMTPServerName));
      row->setText(1, Q(m->Comment));
      break;
    }
    default: {
      auto* m = static_cast<TKorvDevMonItemModem*>(e);
      row->setText(0, Q(m->GetPortText()));
      row->setText(1, Q(m->GetModemTypeText()));
      row->setText(2, Q(m->GetPortTypeText()));
      row->setText(3, Q(m->LineNumber));
      break;
    }
  }
}

QTreeWidgetItem* TfmDevMonMain::AddRow(int kind, std::unique_ptr<TKorvDevMonItem> entry) {
  auto* row = new EntryRow(std::move(entry));
  if (kind == kDevKindModem) row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
  SetRowTexts(kind, row);
  Pages[kind].list->addTopLevelItem(row);
  return row;
}

void TfmDevMonMain::btnAddClick(int kind) {
  std::unique_ptr<TKorvDevMonItem> e = TKorvDevMon::NewItem(kind);
  int r = QDialog::Rejected;
  if (kind == kDevKindService) {
    TfmServiceEntryDlg d(this, *static_cast<TKorvDevMonItemService*>(e.get()));
    r = d.exec();
  } else if (kind == kDevKindPlamp) {
    TfmPlampEntryDlg d(this, *static_cast<TKorvDevMonItemPlamp*>(e.get()));
    r = d.exec();
  } else if (kind == kDevKindMServ) {
    TKorvMServOthers others;
    for (int i = 0; i < Pages[kind].list->topLevelItemCount(); ++i)
      others.push_back(static_cast<const TKorvDevMonItemMServ*>(RowEntry(kind, i)));
    TfmMServEntryDlg d(this, others, *static_cast<TKorvDevMonItemMServ*>(e.get()), ipv6_);
    r = d.exec();
  } else {
    return;
  }
  if (r != QDialog::Accepted) return;
  QTreeWidgetItem* row = AddRow(kind, std::move(e));
  Pages[kind].list->setCurrentItem(row);
  UpdateControls(kind);
}

void TfmDevMonMain::btnPropClick(int kind) {
  TKorvDevMonKindPage& p = Pages[kind];
  QList<QTreeWidgetItem*> sel = p.list->selectedItems();
  if (sel.isEmpty()) return;
  QTreeWidgetItem* row = sel.contains(p.list->currentItem()) ? p.list->currentItem() : sel.first();
  TKorvDevMonItem* e = static_cast<EntryRow*>(row)->entry.get();
  int r = QDialog::Rejected;
  if (kind == kDevKindService) {
    TfmServiceEntryDlg d(this, *static_cast<TKorvDevMonItemService*>(e));
    r = d.exec();
  } else if (kind == kDevKindPlamp) {
    TfmPlampEntryDlg d(this, *static_cast<TKorvDevMonItemPlamp*>(e));
    r = d.exec();
  } else if (kind == kDevKindMServ) {
    TKorvMServOthers others;
    for (int i = 0; i < p.list->topLevelItemCount(); ++i)
      if (p.list->topLevelItem(i) != row) others.push_back(static_cast<const TKorvDevMonItemMServ*>(RowEntry(kind, i)));
    TfmMServEntryDlg d(this, others, *static_cast<TKorvDevMonItemMServ*>(e), ipv6_);
    r = d.exec();
  } else {
    TfmModemEntry d(this, *static_cast<TKorvDevMonItemModem*>(e));
    d.exec();
    p.list->setFocus();
    return;
  }
  if (r == QDialog::Accepted) SetRowTexts(kind, row);
}

void TfmDevMonMain::btnDelClick(int kind) {
  TKorvDevMonKindPage& p = Pages[kind];
  for (QTreeWidgetItem* row : p.list->selectedItems()) delete row;  // frees its entry
  UpdateControls(kind);
}

void TfmDevMonMain::MoveRow(int kind, int by) {
  TKorvDevMonKindPage& p = Pages[kind];
  QList<QTreeWidgetItem*> sel = p.list->selectedItems();
  if (sel.isEmpty()) return;
  QTreeWidgetItem* row = sel.contains(p.list->currentItem()) ? p.list->currentItem() : sel.first();
  const int from = p.list->indexOfTopLevelItem(row);
  const int to = from + by;
  if (to < 0 || to >= p.list->topLevelItemCount()) return;
  p.list->takeTopLevelItem(from);  // the row keeps its texts, entry and check box
  p.list->insertTopLevelItem(to, row);
  p.list->clearSelection();
  p.list->setCurrentItem(row);
  row->setSelected(true);
  p.list->setFocus();
  UpdateControls(kind);
}

std::vector<std::unique_ptr<TKorvDevMonItemModem>> TfmDevMonMain::ReadPortModems() {
  std::vector<std::unique_ptr<TKorvDevMonItemModem>> ports;
  const std::string root = std::string(kKorvRootKey) + "\\Setting\\Port";
  std::vector<std::string> names;
  {
    TRegistryEx reg;
    if (!reg.OpenKeyReadOnly(root)) return ports;
    names = reg.GetKeyNames();
  }
  for (const std::string& name : names) {
    auto m = std::make_unique<TKorvDevMonItemModem>();
    if (name.rfind("IP4_", 0) == 0) {
      m->IsIPPort = true;
      m->IPAddress = name.substr(4);
    } else {
      int n = 0;
      const char* end = name.data() + name.size();
      const auto [ptr, ec] = std::from_chars(name.data(), end, n);
      if (name.empty() || ec != std::errc() || ptr != end || n < 1 || name[0] == '+' || name[0] == '-') continue;
      m->ComPortNo = n;
    }
    TRegistryEx reg;
    if (!reg.OpenKeyReadOnly(root + "\\" + name)) continue;  // gone since the listing
    m->LoadFromRegistry(reg);
    ports.push_back(std::move(m));
  }
  return ports;
}

void TfmDevMonMain::btnReloadModemClick() {
  TKorvDevMonKindPage& p = Pages[kDevKindModem];
  std::vector<std::unique_ptr<TKorvDevMonItemModem>> ports;
  // A port that cannot be read leaves the rows as they were.
  if (!Shown([&] { ports = ReadPortModems(); })) return;
  std::vector<bool> matched(ports.size(), false);
  for (int i = p.list->topLevelItemCount() - 1; i >= 0; --i) {
    auto* row = static_cast<EntryRow*>(p.list->topLevelItem(i));
    auto* e = static_cast<TKorvDevMonItemModem*>(row->entry.get());
    size_t j = 0;
    while (j < ports.size() && !e->SamePort(*ports[j])) ++j;
    if (j == ports.size()) {
      delete row;
      continue;
    }
    matched[j] = true;
    // The line's settings are the port's; the first-notify choice made in
    // the modem dialog stays with the row.
    e->ModemType = ports[j]->ModemType;
    e->PortType = ports[j]->PortType;
    e->LineNumber = ports[j]->LineNumber;
    SetRowTexts(kDevKindModem, row);
  }
  for (size_t j = 0; j < ports.size(); ++j)
    if (!matched[j]) AddRow(kDevKindModem, std::move(ports[j]))->setCheckState(0, Qt::Unchecked);
  UpdateControls(kDevKindModem);
}

void TfmDevMonMain::ChooseFile(QLineEdit* edit, bool image) {
  TKorvOpenDlg d(this);
  d.SetSingleSelection();
  if (image) {
    d.setWindowTitle(U("画像ﾌｧｲﾙの選択"));
    d.SetFilter("ビットマップ (*.bmp)|*.bmp|JPEG イメージファイル (*.jpg)|*.jpg");
    d.setDefaultSuffix("bmp");
  } else {
    d.setWindowTitle(U("通知文ﾌｧｲﾙの選択"));
    d.SetFilter("ﾃｷｽﾄﾌｧｲﾙ (*.txt)|*.txt|TPﾌｧｲﾙ (*.tp)|*.tp");
    d.setDefaultSuffix("txt");
  }
  if (!edit->text().isEmpty()) d.selectFile(edit->text());
  if (d.Execute() && !d.Files().empty()) edit->setText(Q(d.Files().front()));
}

void TfmDevMonMain::btnCmnCalendarClick() {
  if (!data_->CmnCalendar) {
    auto c = std::make_unique<TKorvCalender>();
    if (!Shown([&] { c->LoadFromFile(CalenderFile("calgrp.000")); })) return;
    data_->CmnCalendar = std::move(c);
  }
  TfmCalMain d(this, data_->CmnCalendar.get());
  d.setWindowTitle(Q(productName_) + U(" - 機器稼動監視カレンダー"));
  d.exec();
}

void TfmDevMonMain::btnCmnScheduleClick() {
  if (!data_->CmnSchedule) data_->CmnSchedule = std::make_unique<TKorvMonSchedule>();
  TfmMonSchDlg d(this, U("機器稼動監視"), data_->CmnSchedule.get());
  d.exec();
}

void TfmDevMonMain::btnCalSetClick(int kind) {
  TKorvDevMonKindSetting& k = data_->Kinds[kind];
  if (!k.Calendar) {
    auto c = std::make_unique<TKorvCalender>();
    const bool loaded = Shown([&] {
      if (!k.CalendarFile.empty()) {
        c->LoadFromFile(KorvJoinPath(data_->Folder, k.CalendarFile));
      } else if (data_->CmnCalendar) {
        c->Assign(*data_->CmnCalendar);
      } else {
        const std::string dev = KorvJoinPath(data_->Folder, kDevMonCmnCalendarFile);
        c->LoadFromFile(KorvFileExists(dev) ? dev : CalenderFile("calgrp.000"));
      }
    });
    if (!loaded) return;
    k.Calendar = std::move(c);
  }
  TfmCalMain d(this, k.Calendar.get());
  d.setWindowTitle(Q(productName_) + U(kInfo[kind].calendar));
  d.exec();
}

void TfmDevMonMain::btnSchSetClick(int kind) {
  TKorvDevMonKindSetting& k = data_->Kinds[kind];
  if (!k.Schedule) {
    auto s = std::make_unique<TKorvMonSchedule>();
    const bool loaded = Shown([&] {
      if (data_->CmnSchedule) {
        s->Assign(*data_->CmnSchedule);
      } else {
        const std::string dev = KorvJoinPath(data_->Folder, kDevMonCmnScheduleFile);
        if (KorvFileExists(dev)) s->LoadFromFile(dev);
      }
    });
    if (!loaded) return;
    k.Schedule = std::move(s);
  }
  TfmMonSchDlg d(this, U(kInfo[kind].schedule), k.Schedule.get());
  d.exec();
}
