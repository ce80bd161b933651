/*
 * Drives the picture viewer's main window, its statistics file chooser and its settings dialog. A
 * choice in cbxRefDir is loaded into info_ and becomes the machine tree; a camera node there fills
 * the file list, and the current row of that list is shown as a picture. Tree nodes and rows carry
 * plain pointers to objects held by info_'s lists, so rows must be cleared whenever those lists
 * are reloaded. FormShow creates info_ and has to run before the handlers that use it. The flags
 * showing_, reloading_, treeFilling_, selectingAll_ and replaying_ keep handlers from reacting to
 * changes the code itself makes.
 */
#include "korv/recimgview/Mdviewmain.h"
#include "picturepane.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCollator>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStatusBar>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <tuple>

#include "korv/forms/dialogs.h"
#include "korv/forms/openwith.h"
#include "korv/recimgview/loglist.h"
#include "korv/recimgview/mdvreport.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;

constexpr char kTitle[] = "録画ﾋﾞｭｰｱ";
constexpr char kMaker[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane";
// Set on rows of the file list: the row's TKorvMDVFile pointer as void*. The tree uses the two
// roles below instead.
constexpr int kRecordRole = Qt::UserRole;
constexpr int kListRole = Qt::UserRole + 1;
// Tells which type the void* under kListRole must be cast back to. The next role, Qt::UserRole +
// 3, is also taken: AddMachineNodes marks the remembered camera with it.
constexpr int kKindRole = Qt::UserRole + 2;  // 0 machine list, 1 machine, 2 camera

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Folder paths and the fixed entries of the folder box are compared through this, so two spellings
// that differ only in case count as one history entry.
bool SameText(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) == 0; }
bool SameText(const std::string& a, const std::string& b) { return SameText(Q(a), Q(b)); }

using korv::recimg::CopyPlain;
using korv::recimg::Exists;
using korv::recimg::FileNameOf;
using korv::recimg::RemoveFile;

// A picture that may be deleted or copied: a plain file (links not
// followed) whose name follows the picture grammar.
bool IsPictureFile(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  TKorvMDVFile probe;
  const std::string name = FileNameOf(path);
  // A name passes when Parse returns 0 for either kind. A name that makes Parse throw is refused
  // at once, without trying a remaining kind.
  for (const char* kind : {"MO", "RD"}) try {
      if (probe.Parse(name, kind) == 0) return true;
    } catch (const std::exception&) {
      return false;
    }
  return false;
}

QDate DateOf(const std::chrono::year_month_day& d) {
  return QDate(int(d.year()), int(unsigned(d.month())), int(unsigned(d.day())));
}
// Splits seconds since midnight: 3725 gives 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, so
// 01:02:05. A count of 86400 or more gives an invalid QTime.
QTime TimeOf(std::chrono::seconds s) {
  const int v = int(s.count());
  return QTime(v / 3600, v / 60 % 60, v % 60);
}
QString ShortDate(const TKorvMDVFile& f) { return DateOf(f.RecordDate).toString("yyyy/MM/dd"); }
QString LongTime(const TKorvMDVFile& f) { return TimeOf(f.RecordTime).toString("HH:mm:ss"); }

// A row of the file list, which knows its record and how to sort itself. Sorting goes by the sort
// column of the tree it sits in, so the same two rows compare differently once another header is
// clicked.
class Row : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  // The record belongs to the camera's Items, not to the row. A row whose record has been erased
  // must be removed before anything sorts or reads the list.
  TKorvMDVFile* Record() const { return static_cast<TKorvMDVFile*>(data(0, kRecordRole).value<void*>()); }
  bool operator<(const QTreeWidgetItem& other) const override {
    // An item outside a tree has no sort column and is compared by its position text.
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    if (column == 0) {
      // Built once and shared, because a sort calls this comparison many times.
      static const QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseSensitive);
        return c;
      }();
      return collator.compare(text(0), other.text(0)) < 0;
    }
    // Each column but the first sorts by time taken, the rate column included. Index decides
    // between pictures of the same second, which would otherwise have no order of their own.
    const TKorvMDVFile* a = Record();
    const TKorvMDVFile* b = static_cast<const Row&>(other).Record();
    return std::make_tuple(std::chrono::sys_days(a->RecordDate), a->RecordTime, a->Index) <
           std::make_tuple(std::chrono::sys_days(b->RecordDate), b->RecordTime, b->Index);
  }
};

// Reads one registry string, opening the key anew on each call. Through ok a caller can tell a
// failed read from a value that is really empty.
std::string ReadString(const std::string& key, const char* name, bool* ok = nullptr) {
  std::unique_ptr<korv::reg::Key> k;
  std::string v;
  const bool good = korv::reg::Key::Open(key, k) == korv::reg::Status::Ok && k &&
                    k->GetString(name, v) == korv::reg::Status::Ok;
  if (ok) *ok = good;
  return v;
}

// Runs in step with kRateValues: the combo box index is used directly as the index there, so index
// 2 stands for 100 and index 6 for 200. A new rate needs an entry in both arrays and a change to
// the limit 11 written out in TfmLogListEnv.
const char* const kRates[] = {"50 %", "75 %", "100 % （原寸表示）", "125 %", "150 %", "175 %",
                              "200 %", "225 %", "250 %", "275 %", "300 %"};
constexpr int kRateValues[] = {50, 75, 100, 125, 150, 175, 200, 225, 250, 275, 300};

}  // namespace

// ---------------------------------------------------------------------------

TfmReport::TfmReport(QWidget* owner, TReptInfo& info) : QDialog(owner), info_(info) {
  // The dialog keeps a reference to the caller's info and hands its result back through
  // info_.FileName, so info has to outlive it.
  setObjectName("fmReport");
  setWindowTitle("統計情報ファイル選択");
  setFixedSize(360, 110);
  (new QLabel("統計情報ファイル一覧　：", this))->setGeometry(12, 10, 300, 18);
  cbxReport = new QComboBox(this);
  cbxReport->setObjectName("cbxReport");
  cbxReport->setGeometry(12, 32, 336, 24);
  if (info.FileList)
    for (const std::string& e : *info.FileList) {
      // An entry is a file name, a comma and its time, as LoadStatisticsFileList writes it. The
      // cut is at the first comma, and an entry without one is shown with nothing after the dash.
      const size_t comma = e.find(',');
      cbxReport->addItem(Q(e.substr(0, comma) + " - " + (comma == std::string::npos ? "" : e.substr(comma + 1))));
    }
  cbxReport->setCurrentIndex(cbxReport->count() > 0 ? 0 : -1);
  btnOK = new QPushButton("OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setGeometry(180, 72, 80, 26);
  btnCancel = new QPushButton("キャンセル", this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setGeometry(268, 72, 80, 26);
  connect(btnOK, &QPushButton::clicked, this, [this] {
    // The name is taken back out of the displayed text, so the separator here must stay the same
    // as the one used when the box was filled. An empty box gives an empty name.
    const std::string text = S(cbxReport->currentText());
    info_.FileName = text.substr(0, text.find(" - "));
    accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, [this] {
    // An empty name tells the caller that no statistics file was chosen, and it then makes no
    // working copy.
    info_.FileName.clear();
    reject();
  });
}

// ---------------------------------------------------------------------------

TfmMDView::TfmMDView(const std::vector<std::string>& args, QWidget* parent) : QDialog(parent) {
  setObjectName("fmMDView");
  setWindowTitle(kTitle);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  // The help button is hidden unless "-m" is among the arguments. Other arguments are ignored
  // here.
  for (const std::string& a : args)
    if (a == "-m") hideHelp_ = false;

  auto label = [](QWidget* owner, const char* text) { return new QLabel(text, owner); };
  // Picture source and machine tree.
  auto* source = new QGroupBox("画像保管場所(&I)", this);
  cbxRefDir = new QComboBox(source);
  cbxRefDir->setObjectName("cbxRefDir");
  cbxRefDir->setEditable(true);
  // Typed text is not added by the box itself. Its entries come from FillReferenceList, so the box
  // and the saved history stay alike.
  cbxRefDir->setInsertPolicy(QComboBox::NoInsert);
  cbxRefDir->setMinimumWidth(172);
  btnRefFolder = new QPushButton("_", source);
  btnRefFolder->setObjectName("btnRefFolder");
  btnRefFolder->setFixedWidth(28);  // "_" and its margins
  btnUpdateImage = new QPushButton("表示", source);
  btnUpdateImage->setObjectName("btnUpdateImage");
  btnDelRefHistory = new QPushButton("履歴の消去", source);
  btnDelRefHistory->setObjectName("btnDelRefHistory");
  lbRecord = label(source, "参照中の統計情報ファイル：");
  lbRecord->setObjectName("lbRecord");
  lbRecordFile = label(source, "");
  lbRecordFile->setObjectName("lbRecordFile");
  // These two labels appear when btnUpdateImageClick has taken up a statistics file and go away
  // again for a plain folder.
  lbRecord->hide();
  lbRecordFile->hide();
  tvMachineList = new QTreeWidget(source);
  tvMachineList->setObjectName("tvMachineList");
  tvMachineList->setHeaderHidden(true);
  tvMachineList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tvMachineList->setMinimumSize(214, 300);
  {
    auto* v = new QVBoxLayout(source);
    auto* dir = new QHBoxLayout;
    dir->addWidget(cbxRefDir, 1);
    dir->addWidget(btnRefFolder);
    v->addLayout(dir);
    auto* show = new QHBoxLayout;
    show->addWidget(btnUpdateImage);
    show->addWidget(btnDelRefHistory);
    v->addLayout(show);
    v->addWidget(lbRecord);
    v->addWidget(lbRecordFile);
    v->addWidget(tvMachineList, 1);
  }

  auto* search = new QGroupBox("検索ｵﾌﾟｼｮﾝ", this);
  chkSearchPos = new QCheckBox("場所(&P):", search);
  chkSearchPos->setObjectName("chkSearchPos");
  auto* posPanel = new QWidget(search);
  lbxCamPosList = new QListWidget(posPanel);
  lbxCamPosList->setObjectName("lbxCamPosList");
  // More than one position can be picked; FillFileList keeps the pictures that match one of them.
  lbxCamPosList->setSelectionMode(QAbstractItemView::MultiSelection);
  lbxCamPosList->setSortingEnabled(true);
  lbxCamPosList->setMinimumSize(184, 100);
  (new QVBoxLayout(posPanel))->addWidget(lbxCamPosList);
  posPanel->layout()->setContentsMargins(0, 0, 0, 0);
  chkSearchDate = new QCheckBox("日付(&Y):", search);
  chkSearchDate->setObjectName("chkSearchDate");
  auto* datePanel = new QWidget(search);
  QLabel* lFrom = label(datePanel, "開始(&S):");
  dtpFromDate = new QDateEdit(datePanel);
  dtpFromDate->setObjectName("dtpFromDate");
  SetBuddy(lFrom, dtpFromDate);
  dtpFromDate->setDisplayFormat("yyyy'年'M'月'd'日'");
  QLabel* lTo = label(datePanel, "終了(&E):");
  dtpToDate = new QDateEdit(datePanel);
  dtpToDate->setObjectName("dtpToDate");
  SetBuddy(lTo, dtpToDate);
  dtpToDate->setDisplayFormat("yyyy'年'M'月'd'日'");
  chkSearchTime = new QCheckBox("時刻(&T):", search);
  chkSearchTime->setObjectName("chkSearchTime");
  auto* timePanel = new QWidget(search);
  QLabel* lFromT = label(timePanel, "開始(&F):");
  dtpFromTime = new QTimeEdit(timePanel);
  dtpFromTime->setObjectName("dtpFromTime");
  SetBuddy(lFromT, dtpFromTime);
  dtpFromTime->setDisplayFormat("HH:mm:ss");
  QLabel* lToT = label(timePanel, "終了(&L):");
  dtpToTime = new QTimeEdit(timePanel);
  dtpToTime->setObjectName("dtpToTime");
  SetBuddy(lToT, dtpToTime);
  dtpToTime->setDisplayFormat("HH:mm:ss");
  for (auto [panel, from, fromEdit, to, toEdit] :
       {std::tuple<QWidget*, QLabel*, QWidget*, QLabel*, QWidget*>{datePanel, lFrom, dtpFromDate, lTo, dtpToDate},
        {timePanel, lFromT, dtpFromTime, lToT, dtpToTime}}) {
    auto* g = new QGridLayout(panel);
    g->setContentsMargins(4, 0, 0, 0);
    g->addWidget(from, 0, 0);
    g->addWidget(fromEdit, 0, 1);
    g->addWidget(to, 1, 0);
    g->addWidget(toEdit, 1, 1);
  }
  btnSearch = new QPushButton("検索開始(&K)", search);
  btnSearch->setObjectName("btnSearch");
  QLabel* lCount = label(search, "対象ﾌｧｲﾙ数:");
  lbSearchFileCnt = label(search, "0");
  lbSearchFileCnt->setObjectName("lbSearchFileCnt");
  {
    auto* v = new QVBoxLayout(search);
    v->addWidget(chkSearchPos);
    v->addWidget(posPanel, 1);
    v->addWidget(chkSearchDate);
    v->addWidget(datePanel);
    v->addWidget(chkSearchTime);
    v->addWidget(timePanel);
    v->addWidget(btnSearch);
    auto* count = new QHBoxLayout;
    count->addWidget(lCount);
    count->addWidget(lbSearchFileCnt, 1);
    v->addLayout(count);
    v->addStretch(1);
  }

  auto* list = new QGroupBox("画像一覧(&U):", this);
  lvFileList = new QTreeWidget(list);
  lvFileList->setObjectName("lvFileList");
  lvFileList->setRootIsDecorated(false);
  lvFileList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvFileList->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvFileList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvFileList->setHeaderLabels({"監視位置", "日時", "変化率"});
  lvFileList->setColumnWidth(0, 105);
  lvFileList->setColumnWidth(1, 130);
  lvFileList->setColumnWidth(2, 48);
  lvFileList->header()->setSectionsClickable(true);
  lvFileList->setContextMenuPolicy(Qt::CustomContextMenu);
  lvFileList->setMinimumSize(200, 300);
  // Lets eventFilter take the select-all key before the list does, so that it runs through
  // SelectAll.
  lvFileList->installEventFilter(this);
  auto counter = [&](const char* text, const char* name) {
    QLabel* l = label(list, text);
    l->setObjectName(name);
    return l;
  };
  lbFileNo = counter("0", "lbFileNo");
  lbSlash = counter("/", "lbSlash");
  lbFileTotal = counter("0", "lbFileTotal");
  lbFNo = counter("0", "lbFNo");
  lbFSlash = counter("/", "lbFSlash");
  lbFTotal = counter("0", "lbFTotal");
  auto tool = [&](const char* text, const char* hint, const char* name) {
    auto* b = new QToolButton(list);
    b->setObjectName(name);
    b->setText(text);
    b->setToolTip(hint);
    b->setMinimumWidth(44);
    return b;
  };
  btnToTop = tool("|<", "最初の画像を表示", "btnToTop");
  btnStopReplay = tool("■", "再生停止", "btnStopReplay");
  btnAutoReplay = tool("▶", "自動再生", "btnAutoReplay");
  btnToEnd = tool(">|", "最後の画像を表示", "btnToEnd");
  btnStopReplay->setCheckable(true);
  btnAutoReplay->setCheckable(true);
  replayGroup_ = new QButtonGroup(this);
  // In an exclusive group, checking one button releases the other. The replay code relies on this:
  // checking btnStopReplay is enough to let btnAutoReplay up.
  replayGroup_->setExclusive(true);
  replayGroup_->addButton(btnStopReplay);
  replayGroup_->addButton(btnAutoReplay);
  btnStopReplay->setChecked(true);
  btnLogList = new QPushButton("一覧表示", list);
  btnLogList->setObjectName("btnLogList");
  btnDelLog = new QPushButton("削除(&D)", list);
  btnDelLog->setObjectName("btnDelLog");
  {
    auto* v = new QVBoxLayout(list);
    v->addWidget(lvFileList, 1);
    // The counters: the picture shown of all, and of a burst when shown.
    auto* counters = new QGridLayout;
    counters->setVerticalSpacing(0);
    QLabel* const row[2][3] = {{lbFileNo, lbSlash, lbFileTotal}, {lbFNo, lbFSlash, lbFTotal}};
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c) counters->addWidget(row[r][c], r, c);
    counters->setColumnStretch(3, 1);
    v->addLayout(counters);
    auto* replay = new QHBoxLayout;
    for (QToolButton* b : {btnToTop, btnStopReplay, btnAutoReplay, btnToEnd}) replay->addWidget(b);
    replay->addStretch(1);
    v->addLayout(replay);
    auto* listButtons = new QHBoxLayout;
    listButtons->addWidget(btnLogList);
    listButtons->addWidget(btnDelLog);
    v->addLayout(listButtons);
  }

  imgCapFile = new QLabel(this);
  imgCapFile->setObjectName("imgCapFile");
  imgCapFile->setFixedSize(320, 243);
  // The pixmap is stretched to the label's fixed 320 by 243, whatever the proportions of the
  // picture.
  imgCapFile->setScaledContents(true);
  imgCapFile->installEventFilter(this);
  QLabel* lPos = label(this, "監視位置：");
  QLabel* lDate = label(this, "日付：");
  QLabel* lTime = label(this, "時刻：");
  lbPosVal = label(this, "");
  lbPosVal->setObjectName("lbPosVal");
  lbDateVal = label(this, "");
  lbDateVal->setObjectName("lbDateVal");
  lbTimeVal = label(this, "");
  lbTimeVal->setObjectName("lbTimeVal");
  for (QLabel* l : {lbPosVal, lbDateVal, lbTimeVal}) {
    // A long value is cut at the column's edge rather than widening the window.
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    l->setMinimumWidth(246);
  }
  btnListEnv = new QPushButton("表示設定", this);
  btnListEnv->setObjectName("btnListEnv");
  btnClose = new QPushButton("閉じる(&C)", this);
  btnClose->setObjectName("btnClose");
  btnMainHelp = new QPushButton("ヘルプ", this);
  btnMainHelp->setObjectName("btnMainHelp");
  stsBar = new QStatusBar(this);
  stsBar->setObjectName("stsBar");
  stsBar->setSizeGripEnabled(false);
  {
    QVBoxLayout* picture = korv::recimgview::PicturePane(imgCapFile, {{lPos, lbPosVal}, {lDate, lbDateVal}, {lTime, lbTimeVal}},
                                                         {btnListEnv, btnClose, btnMainHelp});
    auto* columns = new QHBoxLayout;
    columns->addWidget(source);
    columns->addWidget(search);
    columns->addWidget(list);
    columns->addLayout(picture);
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(4, 4, 4, 0);
    top->addLayout(columns, 1);
    top->addWidget(stsBar);
    // What shows now and then keeps its room; the window keeps the least
    // size its layout needs (the lists at their minimum).
    for (QWidget* w : std::initializer_list<QWidget*>{imgCapFile, lbRecord, lbRecordFile, lbFNo, lbFSlash, lbFTotal}) {
      QSizePolicy p = w->sizePolicy();
      p.setRetainSizeWhenHidden(true);
      w->setSizePolicy(p);
    }
    // The style and fonts must be applied before the size is asked for, because minimumSizeHint
    // depends on them and the window is then fixed at that size.
    ensurePolished();
    setFixedSize(minimumSizeHint());
  }

  pmFileList = new QMenu(this);
  pmFileList->setObjectName("pmFileList");
  miDelFile = pmFileList->addAction("削除(&D)", this, [this] { DeleteSelectedFiles(); });
  miCopyFile = pmFileList->addAction("フォルダへコピー(&C)", this, [this] { CopySelectedFiles(); });
  miOpenImgViewer = pmFileList->addAction("イメージビューで開く(&O)", this, [this] { OpenPicture(0); });
  miOpenOtherApp = pmFileList->addAction("指定アプリケーションで開く(&H)", this, [this] { OpenPicture(1); });
  connect(lvFileList, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // The entries are switched on or off just before the menu opens, as they depend on the
    // selection at that moment. The position comes in viewport coordinates, so it is mapped from
    // the viewport and not from the widget.
    pmFileListPopup();
    pmFileList->popup(lvFileList->viewport()->mapToGlobal(at));
  });

  // This signal also comes for each typed character. While FormShow runs it is ignored, because
  // FormShow sets the text and then calls cbxRefDirChange once itself.
  connect(cbxRefDir, &QComboBox::currentTextChanged, this, [this] {
    if (!showing_) cbxRefDirChange();
  });
  connect(btnRefFolder, &QPushButton::clicked, this, [this] { btnRefFolderClick(); });
  connect(btnUpdateImage, &QPushButton::clicked, this, [this] { btnUpdateImageClick(); });
  connect(btnDelRefHistory, &QPushButton::clicked, this, [this] { btnDelRefHistoryClick(); });
  connect(tvMachineList, &QTreeWidget::currentItemChanged, this, [this] { tvMachineListChange(); });
  connect(btnSearch, &QPushButton::clicked, this, [this] { btnSearchClick(); });
  connect(lvFileList->header(), &QHeaderView::sectionClicked, this, [this](int c) { lvFileListColumnClick(c); });
  // Both signals lead to the same handler, since a click may change the selection, the current row
  // or both. The handler itself drops the second report through shownRow_.
  connect(lvFileList, &QTreeWidget::itemSelectionChanged, this, [this] { lvFileListChange(); });
  connect(lvFileList, &QTreeWidget::currentItemChanged, this, [this] { lvFileListChange(); });
  connect(lvFileList, &QTreeWidget::itemDoubleClicked, this, [this] { OpenPicture(0); });
  connect(btnAutoReplay, &QToolButton::clicked, this, [this] { btnAutoReplayClick(); });
  connect(btnStopReplay, &QToolButton::clicked, this, [this] { btnStopReplayClick(); });
  connect(btnToTop, &QToolButton::clicked, this, [this] { btnToTopClick(); });
  connect(btnToEnd, &QToolButton::clicked, this, [this] { btnToEndClick(); });
  connect(btnLogList, &QPushButton::clicked, this, [this] { btnLogListClick(); });
  connect(btnDelLog, &QPushButton::clicked, this, [this] {
    DeleteSelectedFiles();
    lvFileList->setFocus();
  });
  connect(btnListEnv, &QPushButton::clicked, this, [this] { btnListEnvClick(); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnMainHelp, &QPushButton::clicked, this, [this] {
    if (!helpFile_.empty()) QDesktopServices::openUrl(QUrl::fromLocalFile(Q(helpFile_)));
  });
  // A panel can be used only while its box is ticked. The connection acts on a change, so the
  // starting state has to be forced, which FormShow does.
  for (auto [box, panel] : {std::pair{chkSearchPos, posPanel}, {chkSearchDate, datePanel}, {chkSearchTime, timePanel}}) {
    // Copied by name: clang 14 lets no lambda capture a structured binding.
    connect(box, &QCheckBox::toggled, this, [box = box, panel = panel] { SetControlsEnabled(panel, box->isChecked()); });
  }
}

// Clears up the pictures left in the work folder, the working copy of the statistics file and the
// copies listed in tempFiles_. info_ is null when FormShow never ran.
TfmMDView::~TfmMDView() {
  if (info_ && !info_->TempDir.empty()) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(info_->TempDir, ec)) {
      const std::string name = e.path().filename().string();
      // Matches names from "MDV" to ".jpg" with at least one character between them: 3 + 4 = 7, so
      // the name must be longer than 7. "MDV1.jpg" is removed and "MDV.jpg" stays. Other files in
      // the folder are left alone.
      if (name.rfind("MDV", 0) == 0 && name.size() > 7 && name.compare(name.size() - 4, 4, ".jpg") == 0)
        RemoveFile(e.path().string());
    }
  }
  if (!rept_.TempCopy.empty()) RemoveFile(rept_.TempCopy);
  for (const std::string& f : tempFiles_) RemoveFile(f);
}

// The mode is read from the text of the folder box at each call and is not stored, so it changes
// for every caller as soon as that text changes.
bool TfmMDView::StatisticsMode() const { return SameText(cbxRefDir->currentText().trimmed(), kMDVUseStatistics); }

bool TfmMDView::IsLocal(const std::string& text) const { return SameText(Q(text).trimmed(), kMDVLocalComputer); }

// True only for a folder that has at least one entry. An empty or unreadable one counts as absent,
// because its iterator equals the end iterator from the start.
bool TfmMDView::FolderExists(const std::string& path) const {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec) && fs::directory_iterator(path, ec) != fs::directory_iterator();
}

// Prepares a newly opened window: loads the settings, fills the folder box, picks the last place
// used when it can still be used, and loads it. The settings come first, since the folder list,
// the choice and the tree are all built from info_.
void TfmMDView::FormShow() {
  // While set, text changes in the folder box are not acted on and the last place used is not
  // saved over.
  showing_ = true;
  rept_.Restore = false;
  rept_.RestoreStep = 0;
  info_ = std::make_unique<TKorvMDVImageInfo>();
  info_->LoadLastReference();
  info_->LoadSettings();
  cipherTried_ = false;
  lbPosVal->clear();
  lbDateVal->clear();
  lbTimeVal->clear();
  const QDateTime now = QDateTime::currentDateTime();
  dtpToDate->setDate(now.date());
  dtpFromDate->setDate(now.date().addMonths(-1));
  // Built from hour, minute and second to drop the milliseconds of the present time.
  dtpToTime->setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
  dtpFromTime->setTime(QTime(0, 0, 0));
  // A box that is already clear reports nothing when cleared again. Ticking it first guarantees a
  // toggled signal, and that signal disables its panel.
  for (QCheckBox* box : {chkSearchPos, chkSearchDate, chkSearchTime}) {
    box->setChecked(true);
    box->setChecked(false);
  }
  ShowBurstCounters(false);
  // Must come before the choice below, because it also sets rept_.Usable, which decides whether
  // the statistics entry can be taken up again.
  FillReferenceList(true);
  if (cbxRefDir->count() > 0) {
    QString choice;
    const QString last = Q(info_->LastRefDir);
    if (!last.isEmpty()) {
      if (FolderExists(info_->LastRefDir)) choice = last;
      if (SameText(last, kMDVUseStatistics) && rept_.Usable) {
        choice = last;
        rept_.Restore = true;
        // The restore takes two runs of btnUpdateImageClick. The first, from cbxRefDirChange
        // below, lowers 2 to 1 and opens no file; the second, near the end of FormShow, finds 1,
        // loads the remembered file and ends the restore. Without this the chooser could appear at
        // startup.
        rept_.RestoreStep = 2;
        ShowBurstCounters(info_->ShowAllFiles);
      }
    }
    if (choice.isEmpty()) choice = cbxRefDir->itemText(0);
    // The local picture folder appears in the box under its fixed label, not as a path.
    if (SameText(choice, Q(info_->LocalImageDir))) choice = kMDVLocalComputer;
    cbxRefDir->setCurrentText(choice);
    cbxRefDirChange();
  }
  RebuildTree();
  if (!info_->DetectorInstalled && !info_->ProductInstalled) btnLogList->setEnabled(false);
  // From here on, loading saves the last place used, so the remembered camera has to be put aside
  // before the call below.
  showing_ = false;
  if (lvFileList->topLevelItemCount() == 0) RefreshCounters();
  // The second run completes a statistics restore. The camera (or the
  // statistics file) remembered before it stays chosen and remembered.
  const std::string kept = info_->LastRefCamera;
  if (cbxRefDir->count() > 0) btnUpdateImageClick();
  if (!kept.empty() && info_->LastRefCamera != kept) {
    info_->LastRefCamera = kept;
    // The tree is built again because btnUpdateImageClick built it while reloading_ was set, and
    // in that state no node is marked as the remembered camera. This time the node can be found,
    // selected and loaded.
    RebuildTree();
    info_->SaveLastReference();
  }
  tvMachineList->expandAll();
  helpFile_.clear();
  const std::string help = (fs::path(info_->DetectorDir) / "program" / "korvmdt.hlp").string();
  if (hideHelp_) {
    btnMainHelp->hide();  // the buttons close up to the right
  } else if (info_->DetectorDir.empty() || !Exists(help)) {
    btnMainHelp->setEnabled(false);
  } else {
    helpFile_ = help;
  }
}

// Refills the folder box from the history and adds the statistics entry when a statistics file can
// be used. Clearing the box also clears its edit text, so the text is put back; the blocker keeps
// both steps from running cbxRefDirChange.
void TfmMDView::FillReferenceList(bool reload) {
  const QSignalBlocker quiet(cbxRefDir);
  const QString text = cbxRefDir->currentText();
  cbxRefDir->clear();
  if (reload) info_->LoadFolderHistory();
  for (const std::string& f : info_->FolderHistory)
    cbxRefDir->addItem(SameText(f, info_->LocalImageDir) ? QString(kMDVLocalComputer) : Q(f));
  if (LoadStatisticsFileList()) cbxRefDir->addItem(kMDVUseStatistics);
  cbxRefDir->setCurrentText(text);
}

// Reads the statistics folder again and returns whether the statistics mode can be offered. It
// needs the registry value, at least one file and a private folder for the copy. If one is
// lacking, StatDir and FileList are emptied, so later code finds no half-filled state.
bool TfmMDView::LoadStatisticsFileList() {
  rept_.FileList = std::make_unique<std::vector<std::string>>();
  rept_.Usable = true;
  bool ok = false;
  const std::string folderPath = ReadString(std::string(kMaker) + "\\Sentrova\\Setting\\Record\\Camera", "FolderPath", &ok);
  if (!ok) rept_.Usable = false;
  if (rept_.Usable) {
    rept_.StatDir = ExpandFolderPath(folderPath);
    struct Entry {
      std::string name;
      fs::file_time_type time;
    };
    std::vector<Entry> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(rept_.StatDir, ec)) {
      const std::string name = e.path().filename().string();
      // Names without a dot are not listed.
      if (name.find('.') == std::string::npos) continue;
      // Has its own error code, so a file whose time cannot be read stays in the list and does not
      // disturb the listing's code.
      std::error_code tec;
      found.push_back({name, fs::last_write_time(e.path(), tec)});
    }
    // Newest first; equal times keep the listing's order.
    std::stable_sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.time > b.time; });
    for (const Entry& e : found) {
      // The file clock may count from another starting point than the system clock. The file's age
      // by its own clock is therefore applied to the system clock's present time: a file 60
      // seconds old becomes now minus 60 seconds.
      const auto sys = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
          e.time - fs::file_time_type::clock::now() + std::chrono::system_clock::now());
      const std::time_t t = std::chrono::system_clock::to_time_t(sys);
      std::tm tm{};
      ::localtime_r(&t, &tm);
      char when[80];
      std::snprintf(when, sizeof when, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                    tm.tm_hour, tm.tm_min, tm.tm_sec);
      // The comma is the separator that TfmReport and btnUpdateImageClick look for when they need
      // the name alone.
      rept_.FileList->push_back(e.name + "," + when);
    }
    if (rept_.FileList->empty()) rept_.Usable = false;
  }
  // The working copy of a statistics file is the user's own.
  rept_.CopyDir = MDVPrivateTempDir();
  if (rept_.CopyDir.empty()) rept_.Usable = false;
  if (!rept_.Usable) {
    rept_.StatDir.clear();
    rept_.FileList.reset();
  }
  return rept_.Usable;
}

// Replaces the two folder markers in a registry path by the install folders. With a product folder
// of /opt/p, "~KorvInstPath~/rec" becomes "/opt/p/rec". Each marker is replaced once at most, and
// after a product marker the detector marker is looked for only in the text that follows it.
std::string TfmMDView::ExpandFolderPath(const std::string& text) {
  // The folders are kept after the first successful read. One that came back empty is asked for
  // again at the next call.
  if (detectorFolder_.empty()) detectorFolder_ = ReadString(std::string(kMaker) + "\\Sentrova\\PathName", "InstallPath");
  if (productFolder_.empty()) productFolder_ = ReadString(std::string(korv::reg::kProductRoot) + "\\0100\\PathName", "PATH00");
  std::string result, rest = text;
  static const std::string product = "~KorvInstPath~", detector = "~SentrovaHomePath~";
  if (const size_t at = rest.find(product); at != std::string::npos) {
    result = rest.substr(0, at) + productFolder_;
    rest = rest.substr(at + product.size());
  }
  if (const size_t at = rest.find(detector); at != std::string::npos)
    rest = rest.substr(0, at) + detectorFolder_ + rest.substr(at + detector.size());
  return result + rest;
}

// Brings the buttons and labels in line with the text in the folder box. A plain folder is loaded
// only when the user asks for it, whereas the statistics entry is loaded right here.
void TfmMDView::cbxRefDirChange() {
  std::string path = S(cbxRefDir->currentText().trimmed());
  if (IsLocal(path)) {
    path = info_->LocalImageDir;
    lbRecord->hide();
    lbRecordFile->hide();
    ShowBurstCounters(false);
  }
  if (!StatisticsMode()) {
    lbRecord->hide();
    lbRecordFile->hide();
    btnRefFolder->setEnabled(true);
    ShowBurstCounters(false);
  } else {
    btnRefFolder->setEnabled(false);
    // This may open the file chooser. It also refreshes rept_.StatDir, so the path is taken after
    // it and not before.
    btnUpdateImageClick();
    path = rept_.StatDir;
    if (info_->ShowAllFiles) ShowBurstCounters(true);
  }
  btnUpdateImage->setEnabled(FolderExists(path));
  bool listed = false;
  for (int i = 0; i < cbxRefDir->count(); ++i) {
    const QString item = cbxRefDir->itemText(i);
    if (SameText(item, Q(path)) || (SameText(item, kMDVLocalComputer) && SameText(path, info_->LocalImageDir))) listed = true;
  }
  // These folders come from the installed programs and cannot be removed from the history. They
  // are compared exactly, while the search through the box above ignores case.
  const bool builtIn = (info_->DetectorInstalled && path == info_->DetectorImageDir) ||
                       (info_->ProductInstalled && path == info_->ProductImageDir) ||
                       (info_->ConfigInstalled && path == info_->ReceiptImgLogFileDir);
  btnDelRefHistory->setEnabled(listed && !builtIn);
  if (listed && !builtIn && lvFileList->topLevelItemCount() == 0) RefreshCounters();
}

// Loads the place named in the folder box and rebuilds the tree with an empty picture list. In
// statistics mode it first settles which statistics file to use and works on a copy of it.
void TfmMDView::btnUpdateImageClick() {
  std::string path = S(cbxRefDir->currentText().trimmed());
  const bool statistics = StatisticsMode();
  if (IsLocal(path))
    path = info_->LocalImageDir;
  else if (statistics)
    path = rept_.StatDir;
  if (!FolderExists(path)) {
    ShowWarningMessage("指定されたﾌｫﾙﾀﾞは存在しません");
    cbxRefDir->setFocus();
    lbRecord->hide();
    lbRecordFile->hide();
    ShowBurstCounters(false);
    return;
  }
  TKorvWaitCursor wait;
  // The list is read afresh, so files added or removed since the box was filled are taken into
  // account.
  if (statistics) {
    LoadStatisticsFileList();
    // Copies the chosen file to the private folder. Afterwards TempCopy and SourceFile are either
    // both set or both empty, also when the copy fails.
    auto copyChosen = [&] {
      if (rept_.CopyDir.empty() || rept_.FileName.empty()) {
        rept_.TempCopy.clear();
        rept_.SourceFile.clear();
        return;
      }
      rept_.TempCopy = (fs::path(rept_.CopyDir) / rept_.FileName).string();
      rept_.SourceFile = (fs::path(rept_.StatDir) / rept_.FileName).string();
      if (!CopyPlain(rept_.SourceFile, rept_.TempCopy)) {
        rept_.TempCopy.clear();
        rept_.SourceFile.clear();
      }
    };
    // First of the two restore runs started by FormShow: it only counts down and leaves the choice
    // of file to the second.
    if (rept_.Restore && rept_.RestoreStep == 2) {
      rept_.RestoreStep = 1;
    } else if (rept_.Restore && rept_.RestoreStep == 1) {
      rept_.Restore = false;
      rept_.RestoreStep = 0;
      // In statistics mode LastRefCamera holds the path of a statistics file, as stored by
      // tvMachineListChange, so its file name can be used as the choice.
      const std::string remembered = info_->LastRefCamera;
      if (Exists(remembered) && !rept_.StatDir.empty()) {
        rept_.FileName = FileNameOf(remembered);
        copyChosen();
      } else {
        rept_.TempCopy.clear();
        rept_.SourceFile.clear();
      }
    } else {
      // A single file is taken without asking. With several, the dialog writes the choice into
      // rept_.FileName, which stays empty after its cancel button.
      if (rept_.FileList && rept_.FileList->size() == 1) {
        rept_.FileName = rept_.FileList->front().substr(0, rept_.FileList->front().find(','));
      } else if (rept_.FileList) {
        TfmReport dlg(this, rept_);
        dlg.exec();
      }
      // The previous copy goes before TempCopy is overwritten, since its path would be lost
      // afterwards.
      if (!rept_.TempCopy.empty()) RemoveFile(rept_.TempCopy);
      // A name from the chooser stays inside the statistics folder.
      if (rept_.FileName.find('/') != std::string::npos || rept_.FileName == ".." ) rept_.FileName.clear();
      copyChosen();
    }
    lbRecord->show();
    lbRecordFile->setText(Q(rept_.FileName));
    lbRecordFile->show();
    if (info_->ShowAllFiles) ShowBurstCounters(true);
  } else {
    lbRecord->hide();
    lbRecordFile->hide();
    ShowBurstCounters(false);
  }
  // Keeps the remembered camera unmarked while the tree is rebuilt. Otherwise RebuildTree would
  // load that camera and ClearDisplay would wipe its rows straight away. Both ways out of this
  // part must clear the flag, or the tree would stop reacting.
  reloading_ = true;
  try {
    info_->LoadImages(path, rept_.TempCopy, statistics);
  } catch (const std::exception& e) {
    reloading_ = false;
    ShowErrorMessage(QString::fromUtf8(e.what()));
    throw;
  }
  RebuildTree();
  // The rows still point at records of what was loaded before, so they are dropped here before
  // anything reads them.
  ClearDisplay();
  if (!statistics) {
    // A folder shown for the first time joins the saved history, and the box is refilled to offer
    // it. The comparison ignores case, so another spelling of a known folder is not added.
    const bool known = std::any_of(info_->FolderHistory.begin(), info_->FolderHistory.end(),
                                   [&](const std::string& f) { return SameText(f, path); });
    if (!known) {
      info_->FolderHistory.push_back(path);
      info_->SaveFolderHistory();
      FillReferenceList(true);
    }
  }
  // Not during startup, where saving would overwrite the very place being restored. A new place
  // has no chosen camera yet, so the old one is forgotten.
  if (!showing_) {
    info_->LastRefDir = statistics ? std::string(kMDVUseStatistics) : path;
    info_->LastRefCamera.clear();
    info_->SaveLastReference();
  }
  reloading_ = false;
}

// Rebuilds the machine tree from the two lists in info_ and opens the remembered camera if a node
// carries the mark. The tree's signals are blocked, so selecting the node does not load it;
// LoadCamera is called for that.
void TfmMDView::RebuildTree() {
  const QSignalBlocker quiet(tvMachineList);
  tvMachineList->clear();
  AddMachineNodes(nullptr, nullptr, nullptr, &info_->MonitoredList);
  AddMachineNodes(nullptr, nullptr, nullptr, &info_->RecordedList);
  QTreeWidgetItem* chosen = nullptr;
  // The first marked camera in tree order wins, so one that occurs in both lists is chosen in the
  // monitored list.
  for (QTreeWidgetItemIterator it(tvMachineList); *it; ++it)
    if ((*it)->data(0, kKindRole).toInt() == 2 && (*it)->data(0, Qt::UserRole + 3).toBool()) {
      chosen = *it;
      break;
    }
  if (chosen) {
    for (QTreeWidgetItem* p = chosen->parent(); p; p = p->parent()) p->setExpanded(true);
    tvMachineList->setCurrentItem(chosen);
    chosen->setSelected(true);
    LoadCamera(static_cast<TKorvMDVFileList*>(chosen->data(0, kListRole).value<void*>()));
  }
}

// Adds one node and, through recursion, what lies below it: a list adds its machines, a machine
// its cameras. Each call passes exactly one of camera, machine and list and null for the others; a
// null parent makes a top-level node.
void TfmMDView::AddMachineNodes(QTreeWidgetItem* parent, TKorvMDVFileList* camera, TKorvMDVMachine* machine,
                                TKorvMDVMachineList* list) {
  // The pointer loses its type here, so kind must match what is passed: 0 for a list, 1 for a
  // machine, 2 for a camera.
  auto node = [&](const std::string& name, void* data, int kind) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvMachineList);
    item->setText(0, Q(name));
    item->setData(0, kListRole, QVariant::fromValue(data));
    item->setData(0, kKindRole, kind);
    return item;
  };
  if (list) {
    QTreeWidgetItem* n = node(list->GetName(), list, 0);
    for (auto& m : list->Items) AddMachineNodes(n, nullptr, m.get(), nullptr);
  } else if (machine) {
    QTreeWidgetItem* n = node(machine->GetName(), machine, 1);
    for (auto& c : machine->Items) AddMachineNodes(n, c.get(), nullptr, nullptr);
  } else if (camera) {
    QTreeWidgetItem* n = node(camera->GetName(), camera, 2);
    // Marks the camera to open again, provided the setting asks for it, its folder still has
    // content and no reload is going on. RebuildTree looks for this mark.
    const bool remembered = SameText(camera->FolderPath, info_->LastRefCamera) && !reloading_ &&
                            FolderExists(camera->FolderPath) && info_->DispLastRefCamera;
    n->setData(0, Qt::UserRole + 3, remembered);
  }
}

// Null when nothing is selected or the node is a list or a machine. The kind must be checked
// before the cast, because the three kinds hold pointers to different types.
TKorvMDVFileList* TfmMDView::SelectedCamera() const {
  QTreeWidgetItem* n = tvMachineList->currentItem();
  if (!n || n->data(0, kKindRole).toInt() != 2) return nullptr;
  return static_cast<TKorvMDVFileList*>(n->data(0, kListRole).value<void*>());
}

// Null for a row number outside the list. The cast relies on FillFileList, which puts nothing but
// Row objects into it.
TKorvMDVFile* TfmMDView::RecordOf(int row) const {
  auto* r = static_cast<Row*>(lvFileList->topLevelItem(row));
  return r ? r->Record() : nullptr;
}

// Follows the node chosen in the tree: a camera is loaded and remembered, any other node empties
// the display.
void TfmMDView::tvMachineListChange() {
  ShowBurstCounters(StatisticsMode() && info_->ShowAllFiles);
  if (reloading_) return;
  TKorvMDVFileList* camera = SelectedCamera();
  if (!camera) {
    ClearDisplay();
    return;
  }
  LoadCamera(camera);
  if (!showing_) {
    // Statistics mode remembers the statistics file, a plain folder the camera's own folder. The
    // restore in btnUpdateImageClick and the mark set in AddMachineNodes read the value in the
    // same sense.
    if (StatisticsMode()) {
      info_->LastRefDir = kMDVUseStatistics;
      info_->LastRefCamera = (fs::path(rept_.StatDir) / rept_.FileName).string();
    } else {
      info_->LastRefDir = IsLocal(S(cbxRefDir->currentText())) ? info_->LocalImageDir : S(cbxRefDir->currentText().trimmed());
      info_->LastRefCamera = camera->FolderPath;
    }
    info_->SaveLastReference();
  }
  if (lvFileList->topLevelItemCount() == 0) RefreshCounters();
}

// Loads a camera's records and fills the position list, the search range and the file list from
// them. The order matters, since FillFileList reads the fields set by the two steps before it.
void TfmMDView::LoadCamera(TKorvMDVFileList* camera) {
  // Makes FillFileList pass over the position filter. The position list has just been refilled
  // with nothing selected, so with the position box ticked the filter would hide every picture.
  treeFilling_ = true;
  // The library is bound when a camera is first needed, and once only, even if that fails. The
  // other places that decode check the same flag.
  if (!cipherTried_) {
    cipherTried_ = true;
    info_->BindCipherLibrary();
  }
  const bool statistics = StatisticsMode();
  try {
    camera->Load(statistics, statistics && info_->ShowAllFiles, info_->CipherAvailable());
  } catch (...) {
    treeFilling_ = false;
    throw;
  }
  FillPositionList(camera);
  // A range the user is filtering with is kept when another camera is chosen. Otherwise the fields
  // follow the new camera's pictures.
  if (!chkSearchDate->isChecked() && !chkSearchTime->isChecked()) SetSearchRangeFromFiles(camera);
  FillFileList(camera);
  treeFilling_ = false;
}

// Lists each position name once. Names are compared exactly here, while the filter in FillFileList
// ignores case.
void TfmMDView::FillPositionList(TKorvMDVFileList* camera) {
  lbxCamPosList->clear();
  std::vector<std::string> seen;
  for (const auto& f : camera->Items)
    if (std::find(seen.begin(), seen.end(), f->PositionName) == seen.end()) {
      seen.push_back(f->PositionName);
      lbxCamPosList->addItem(Q(f->PositionName));
    }
}

void TfmMDView::SetSearchRangeFromFiles(TKorvMDVFileList* camera) {
  // Without pictures there is no smallest or largest element to read, so the fields stay as they
  // are.
  if (camera->Items.empty()) return;
  // Dates and times are measured apart, so the limits may come from different pictures. Pictures
  // at 18:00 on the 1st and 09:00 on the 2nd give the 1st to the 2nd, and 09:00 to 18:00.
  auto [dmin, dmax] = std::minmax_element(camera->Items.begin(), camera->Items.end(), [](const auto& a, const auto& b) {
    return std::chrono::sys_days(a->RecordDate) < std::chrono::sys_days(b->RecordDate);
  });
  auto [tmin, tmax] = std::minmax_element(camera->Items.begin(), camera->Items.end(),
                                          [](const auto& a, const auto& b) { return a->RecordTime < b->RecordTime; });
  dtpFromDate->setDate(DateOf((*dmin)->RecordDate));
  dtpToDate->setDate(DateOf((*dmax)->RecordDate));
  dtpFromTime->setTime(TimeOf((*tmin)->RecordTime));
  dtpToTime->setTime(TimeOf((*tmax)->RecordTime));
}

// Reads the camera again and applies the search options. It does not go through LoadCamera,
// because that would refill the position list and so lose the positions the user has picked.
void TfmMDView::btnSearchClick() {
  TKorvMDVFileList* camera = SelectedCamera();
  if (!camera) return;
  const bool statistics = StatisticsMode();
  camera->Load(statistics, statistics && info_->ShowAllFiles, info_->CipherAvailable());
  FillFileList(camera);
}

// Builds the rows for those records of the camera that pass the ticked filters, newest first. Each
// row points at its record, so the list has to be filled again after each load of the camera.
void TfmMDView::FillFileList(TKorvMDVFileList* camera) {
  TKorvWaitCursor wait;
  const bool statistics = StatisticsMode();
  ShowBurstCounters(statistics && info_->ShowAllFiles);
  tvMachineList->setFocus();
  QStringList positions;
  if (chkSearchPos->isChecked())
    for (QListWidgetItem* i : lbxCamPosList->selectedItems()) positions << i->text();
  const QDate fromDate = dtpFromDate->date(), toDate = dtpToDate->date();
  // Record times are whole seconds. A hidden fraction in the field, such as 10:00:00.5, would shut
  // out a picture taken at 10:00:00.
  const QTime fromTime = QTime(dtpFromTime->time().hour(), dtpFromTime->time().minute(), dtpFromTime->time().second());
  const QTime toTime = QTime(dtpToTime->time().hour(), dtpToTime->time().minute(), dtpToTime->time().second());
  lvFileList->setUpdatesEnabled(false);
  {
    const QSignalBlocker quiet(lvFileList);
    lvFileList->clear();
    // The row it pointed to was deleted by the clear above, and lvFileListChange would otherwise
    // follow a dead pointer.
    shownRow_ = nullptr;
    for (const auto& f : camera->Items) {
      const QString pos = Q(f->PositionName);
      // In a search with this box ticked and no position selected, nothing passes.
      if (chkSearchPos->isChecked() && !treeFilling_ && !positions.contains(pos, Qt::CaseInsensitive)) continue;
      const QDate d = DateOf(f->RecordDate);
      const QTime t = TimeOf(f->RecordTime);
      // Both limits are included. Date and time are tested apart, so the 1st to the 3rd with 09:00
      // to 10:00 means that hour on each of the three days. A start later than the end matches
      // nothing.
      if (chkSearchDate->isChecked() && (d < fromDate || d > toDate)) continue;
      if (chkSearchTime->isChecked() && (t < fromTime || t > toTime)) continue;
      QStringList cols{pos, d.toString("yyyy/MM/dd") + " - " + t.toString("HH:mm:ss")};
      if (statistics) cols << Q(f->Annotation);
      auto* row = new Row(cols);
      row->setData(0, kRecordRole, QVariant::fromValue<void*>(f.get()));
      lvFileList->addTopLevelItem(row);
    }
    // Also makes 0 the remembered sort column, on which the two calls at the end of this method
    // depend.
    SortFileList(0);
  }
  lvFileList->setUpdatesEnabled(true);
  if (lvFileList->topLevelItemCount() == 0) {
    btnLogList->setEnabled(false);
    ShowStatus(kMDVNoPictures);
  } else {
    btnLogList->setEnabled(ShowLinkEnabled());
  }
  btnDelLog->setEnabled(!lvFileList->selectedItems().isEmpty() && !replaying_);
  SetRowCounts();
  // Newest first after every search.
  lvFileListColumnClick(1);
  lvFileListColumnClick(1);
}

// The HTML list needs one of the two programs to be installed and a last used folder that does not
// begin with two backslashes or two slashes, as network paths do.
bool TfmMDView::ShowLinkEnabled() const {
  return (info_->DetectorInstalled || info_->ProductInstalled) && !Q(info_->LastRefDir).trimmed().startsWith("\\\\") &&
         !Q(info_->LastRefDir).trimmed().startsWith("//");
}

void TfmMDView::SetRowCounts() {
  const QString n = QString::number(lvFileList->topLevelItemCount());
  lbSearchFileCnt->setText(n);
  lbFileTotal->setText(n);
  // isVisibleTo is asked in place of isVisible, because this also runs before the window itself is
  // on the screen.
  if (lbFTotal->isVisibleTo(this)) lbFTotal->setText(n);
}

// Any column from 0 up becomes the remembered one. A negative number sorts again by the column in
// use.
void TfmMDView::SortFileList(int column) {
  if (column >= 0) sortColumn_ = column;
  lvFileList->sortItems(sortColumn_, sortAscending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TfmMDView::lvFileListColumnClick(int column) {
  TKorvWaitCursor wait;
  // A new column starts ascending, and a second click on the same one reverses it. This must be
  // worked out before SortFileList stores the new column.
  sortAscending_ = column != sortColumn_ ? true : !sortAscending_;
  const QSignalBlocker quiet(lvFileList);
  SortFileList(column);
}

// Moves the selected pictures to the trash together with their records and rows, then makes a
// neighbouring row current. It stops at the first file that fails; rows handled before that are
// already gone.
void TfmMDView::DeleteSelectedFiles() {
  TKorvMDVFileList* camera = SelectedCamera();
  if (!camera || lvFileList->selectedItems().isEmpty()) return;
  QTreeWidgetItem* next = nullptr;
  {
    const QSignalBlocker quiet(lvFileList);
    // Runs from the bottom up, so that taking a row out does not shift the ones still to be looked
    // at.
    for (int i = lvFileList->topLevelItemCount(); i-- > 0;) {
      QTreeWidgetItem* row = lvFileList->topLevelItem(i);
      if (!row->isSelected()) continue;
      TKorvMDVFile* f = static_cast<Row*>(row)->Record();
      if (!IsPictureFile(f->Path) || !KorvMoveToTrash(f->Path)) {
        ShowWarningMessage(Q("ファイルの削除に失敗しました\n" + f->Path));
        RefreshCounters();
        return;
      }
      auto& items = camera->Items;
      // This frees the record, so f must not be used below this line, and the row that points to
      // it is deleted a few lines further on.
      items.erase(std::remove_if(items.begin(), items.end(), [f](const auto& p) { return p.get() == f; }), items.end());
      // Ends up as the row just below the topmost deleted one. With rows 1 and 2 of 0 to 4
      // selected, it is row 3 both times. It is null when the bottom row goes, and then the last
      // row left is taken.
      next = lvFileList->topLevelItem(i + 1);
      if (row == shownRow_) shownRow_ = nullptr;
      delete lvFileList->takeTopLevelItem(i);
    }
    lvFileList->clearSelection();
    const int rows = lvFileList->topLevelItemCount();
    if (rows == 0) {
      ClearDisplay();
    } else {
      lvFileList->setCurrentItem(next ? next : lvFileList->topLevelItem(rows - 1));
    }
  }
  if (lvFileList->currentItem()) lvFileList->currentItem()->setSelected(true);
  RefreshCounters();
}

// Selects the whole list without lvFileListChange loading a picture for it. As that handler
// returns early, the delete button is updated here.
void TfmMDView::SelectAll() {
  selectingAll_ = true;
  lvFileList->selectAll();
  selectingAll_ = false;
  btnDelLog->setEnabled(!lvFileList->selectedItems().isEmpty() && !replaying_);
}

void TfmMDView::pmFileListPopup() {
  // Everything starts disabled, so a menu opened with nothing selected offers no action.
  for (QAction* a : pmFileList->actions()) a->setEnabled(false);
  if (lvFileList->selectedItems().isEmpty()) return;
  miDelFile->setEnabled(true);
  miOpenOtherApp->setEnabled(true);
  miCopyFile->setEnabled(true);
  miOpenImgViewer->setEnabled(Exists(info_->ImageViewerPath));
}

// Empties the picture, its labels, the position list and the file list together. The list's
// signals are blocked, so lvFileListChange does not run in between.
void TfmMDView::ClearDisplay() {
  currentPicture_.clear();
  imgCapFile->clear();
  imgCapFile->hide();
  lbPosVal->clear();
  lbDateVal->clear();
  lbTimeVal->clear();
  lbxCamPosList->clear();
  {
    const QSignalBlocker quiet(lvFileList);
    lvFileList->clear();
    shownRow_ = nullptr;
  }
  lbSearchFileCnt->setText("0");
  lbFileTotal->setText("0");
  if (lbFTotal->isVisibleTo(this)) lbFTotal->setText("0");
  btnLogList->setEnabled(false);
  btnDelLog->setEnabled(false);
  stsBar->clearMessage();
}

// Brings the counters in line with the number of rows, and on an empty list also switches off what
// needs a row. It loads nothing, so it can follow any removal of rows.
void TfmMDView::RefreshCounters() {
  const int rows = lvFileList->topLevelItemCount();
  if (rows == 0) {
    lvFileList->setCurrentItem(nullptr);
    btnDelLog->setEnabled(false);
    btnLogList->setEnabled(false);
    lbxCamPosList->clear();
    imgCapFile->hide();
  }
  // When whole bursts are shown in statistics mode, lbFileTotal holds the size of the burst, as
  // set by lvFileListChange, and the row count must not overwrite it.
  if (!(info_->ShowAllFiles && SameText(info_->LastRefDir, kMDVUseStatistics)))
    lbFileTotal->setText(QString::number(rows));
  lbSearchFileCnt->setText(QString::number(rows));
  if (lbFTotal->isVisibleTo(this)) lbFTotal->setText(QString::number(rows));
}

// Shows or hides the second line of counters. When it is shown, it counts the rows, and the first
// line is left for the place within a burst.
void TfmMDView::ShowBurstCounters(bool on) {
  for (QLabel* l : {lbFNo, lbFSlash, lbFTotal}) l->setVisible(on);
  if (on) {
    QTreeWidgetItem* cur = lvFileList->currentItem();
    lbFNo->setText(cur ? QString::number(lvFileList->indexOfTopLevelItem(cur) + 1) : "0");
    if (!cur) lbFileNo->setText("0");
    lbFTotal->setText(QString::number(lvFileList->topLevelItemCount()));
  }
}

// Cuts a path down to its file name, so callers pass the whole path of a picture.
void TfmMDView::ShowStatus(const std::string& text) { stsBar->showMessage(Q(FileNameOf(text))); }

void TfmMDView::btnRefFolderClick() {
  const std::string start = IsLocal(S(cbxRefDir->currentText())) ? info_->LocalImageDir : S(cbxRefDir->currentText());
  TfmFolder dlg(this);
  dlg.setWindowTitle("フォルダを選択してください");
  dlg.setDirectory(Q(start));
  if (dlg.exec() != QDialog::Accepted) return;
  const std::string chosen = dlg.GetDirectory();
  if (chosen.empty()) return;
  {
    // The change is reported once by the direct call below, which also runs when the chosen folder
    // is the one already in the box.
    const QSignalBlocker quiet(cbxRefDir);
    cbxRefDir->setCurrentText(SameText(chosen, info_->LocalImageDir) ? QString(kMDVLocalComputer) : Q(chosen));
  }
  cbxRefDirChange();
}

// Takes the folder in the box out of the saved history after a question; the pictures themselves
// are not touched. The final cbxRefDirChange works out again which buttons apply.
void TfmMDView::btnDelRefHistoryClick() {
  const QString text = cbxRefDir->currentText().trimmed();
  const std::string path = IsLocal(S(text)) ? info_->LocalImageDir : S(text);
  auto it = std::find_if(info_->FolderHistory.begin(), info_->FolderHistory.end(),
                         [&](const std::string& f) { return SameText(f, path); });
  if (it == info_->FolderHistory.end()) return;
  if (!ShowConfirmMessage(text + " を履歴から消去してもよろしいですか？", false)) return;
  info_->FolderHistory.erase(it);
  info_->SaveFolderHistory();
  FillReferenceList(true);
  cbxRefDirChange();
}

void TfmMDView::keyPressEvent(QKeyEvent* e) {
  if (e->modifiers() == Qt::AltModifier && e->key() == Qt::Key_I && cbxRefDir->isEnabled()) {
    cbxRefDir->setFocus();
    return;
  }
  if (e->modifiers() == Qt::AltModifier && e->key() == Qt::Key_U && lvFileList->isEnabled()) {
    lvFileList->setFocus();
    return;
  }
  QDialog::keyPressEvent(e);
}

bool TfmMDView::eventFilter(QObject* watched, QEvent* e) {
  // Returning true keeps the key from the list, whose own select-all would run without the
  // selectingAll_ flag.
  if (watched == lvFileList && e->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(e)->matches(QKeySequence::SelectAll)) {
    SelectAll();
    return true;
  }
  if (watched == imgCapFile && e->type() == QEvent::MouseButtonDblClick) {
    OpenPicture(0);
    return true;
  }
  return QDialog::eventFilter(watched, e);
}

// ---------------------------------------------------------------------------
// Showing, replay and the file operations.

void TfmMDView::RemoveRow(int row) {
  // Takes a row off the list but leaves its record in the camera's Items. shownRow_ is cleared
  // when it was this row, because it would then point at a deleted object.
  const QSignalBlocker quiet(lvFileList);
  if (lvFileList->topLevelItem(row) == shownRow_) shownRow_ = nullptr;
  delete lvFileList->takeTopLevelItem(row);
}

// Shows the current row: its picture, position, date, time and counters. In statistics mode it
// first drops rows whose file no longer exists, so the row shown may differ from the one clicked.
void TfmMDView::lvFileListChange() {
  if (selectingAll_) return;
  // Selection and current row report one change one after the other.
  if (shownRow_ && lvFileList->currentItem() == shownRow_ && shownRow_->isSelected()) {
    btnDelLog->setEnabled(!replaying_);
    return;
  }
  TKorvWaitCursor wait;
  const bool statistics = StatisticsMode();
  const int rows = lvFileList->topLevelItemCount();
  btnLogList->setEnabled(rows > 0 && ShowLinkEnabled());
  btnDelLog->setEnabled(!lvFileList->selectedItems().isEmpty() && !replaying_);
  lbFileTotal->setText(QString::number(rows));
  lbFileNo->clear();
  if (lbFNo->isVisibleTo(this)) lbFNo->clear();
  QTreeWidgetItem* item = lvFileList->currentItem();
  // The current row can be unselected, for instance after a click with Ctrl held. The numbers and
  // the status line are then cleared, while the picture shown last stays.
  if (!item || !item->isSelected()) {
    shownRow_ = nullptr;
    stsBar->clearMessage();
    return;
  }
  int index = lvFileList->indexOfTopLevelItem(item);
  if (statistics) {
    // After a removal the next row has moved up to the same index, so index changes only when the
    // bottom row went. With 5 rows and index 4 missing, 4 rows remain and the search goes on at
    // index 3.
    while (index >= 0 && !Exists(RecordOf(index)->Path)) {
      RemoveRow(index);
      if (lvFileList->topLevelItemCount() == 0) {
        RefreshCounters();
        ShowStatus(kMDVNoPictures);
        return;
      }
      if (index >= lvFileList->topLevelItemCount()) index = lvFileList->topLevelItemCount() - 1;
    }
    const QSignalBlocker quiet(lvFileList);
    // The row found may not be the one that was current, so it is made current and selected with
    // signals blocked, which keeps this handler from being entered again.
    lvFileList->setCurrentItem(lvFileList->topLevelItem(index));
    lvFileList->topLevelItem(index)->setSelected(true);
    SetRowCounts();
  }
  TKorvMDVFile* f = RecordOf(index);
  shownRow_ = lvFileList->topLevelItem(index);
  // The extension with its dot, or an empty string when the path has no dot.
  const std::string ext = f->Path.substr(std::min(f->Path.size(), f->Path.rfind('.') == std::string::npos ? f->Path.size() : f->Path.rfind('.')));
  if (ext == ".jpg") {
    f->Encoded = false;
    if (!statistics || Exists(f->Path)) {
      currentPicture_ = f->Path;
      QImage picture;
      if (picture.load(Q(f->Path), "JPEG"))
        imgCapFile->setPixmap(QPixmap::fromImage(picture));
      else
        ShowErrorMessage(Q("画像を読み込めません: " + f->Path));
      // With this setting on, the image viewer is started for each picture shown, which includes
      // each step of an automatic replay.
      if (info_->imagebrowseAllUse) OpenPicture(0);
    }
  } else if (ext == ".$jpg") {
    f->Encoded = true;
    if (!cipherTried_) {
      cipherTried_ = true;
      info_->BindCipherLibrary();
    }
    if (info_->CipherAvailable()) {
      // Deciphered into memory only: no plain copy lies on disk.
      std::string plain;
      QImage picture;
      // Set before decoding, so a picture that fails to decode is still the one named here.
      currentPicture_ = f->Path;
      if (info_->DecodeToMemory(f->Path, plain) &&
          picture.loadFromData(reinterpret_cast<const uchar*>(plain.data()), int(plain.size()), "JPEG")) {
        imgCapFile->setPixmap(QPixmap::fromImage(picture));
        if (info_->imagebrowseAllUse) OpenPicture(0);
      } else {
        ShowWarningMessage("ファイルの形式が不正です");
      }
    }
  }
  imgCapFile->show();
  lbPosVal->setText(Q(f->PositionName));
  lbDateVal->setText(ShortDate(*f));
  lbTimeVal->setText(LongTime(*f));
  // The first line of counters normally gives the row and the number of rows. With whole bursts
  // shown it gives the place within the burst, and the second line takes over the rows.
  if (!(info_->ShowAllFiles && SameText(info_->LastRefDir, kMDVUseStatistics))) {
    lbFileNo->setText(QString::number(index + 1));
  } else {
    if (f->BurstCount == 1) {
      lbFileTotal->setText("1");
      lbFileNo->setText("1");
    } else {
      auto [position, existing] = GetBurstPosition(f->Path, f->BurstCount);
      // The star marks a picture whose own path occurs in its EntryText.
      lbFileNo->setText((f->EntryText.find(f->Path) != std::string::npos ? "*" : "") + QString::number(position));
      lbFileTotal->setText(QString::number(existing));
    }
    lbFNo->setText(QString::number(index + 1));
    lbFTotal->setText(QString::number(lvFileList->topLevelItemCount()));
  }
  ShowStatus(f->Path);
}

// Works out which picture of a burst this is, counting files that exist. For
// a_b_c_d_e_f_0000012_03.jpg and a count of 5, number is 12 and index 3, so the burst starts at 12
// - 3 + 1 = 10 and files 0000010_01 to 0000014_05 are tried. If just the first is missing, the
// result is place 2 of 4.
std::pair<int, int> TfmMDView::GetBurstPosition(const std::string& path, int count) const {
  std::string name = FileNameOf(path);
  // Drops the six leading fields of the name, each up to its underscore, so that the number and
  // the index remain. A shorter name ends the loop early.
  for (int i = 0; i < 6; ++i) {
    const size_t u = name.find('_');
    if (u == std::string::npos) break;
    name.erase(0, u + 1);
  }
  const size_t u = name.find('_');
  const int number = std::atoi(name.substr(0, u).c_str());
  const int index = u == std::string::npos ? 0 : std::atoi(name.substr(u + 1, name.find('.', u) - u - 1).c_str());
  std::string base = path;
  // Cuts the last two fields off the whole path, folder included. What is left is the part the
  // burst's names have in common.
  for (int i = 0; i < 2; ++i)
    if (const size_t at = base.rfind('_'); at != std::string::npos) base.resize(at);
  const int first = number - index + 1;
  int position = 0, existing = 0;
  for (int i = 1; i <= count; ++i) {
    char tail[48];
    // The index has two digits up to 99 and three from 100 on, and the names must be built the
    // same way to be found.
    std::snprintf(tail, sizeof tail, i < 100 ? "_%07d_%02d.jpg" : "_%07d_%03d.jpg", first + i - 1, i);
    const std::string candidate = base + tail;
    if (Exists(candidate)) {
      ++existing;
      // Here existing already counts this file, so it is its place, starting from 1. position
      // stays 0 when path is not among the names tried.
      if (SameText(candidate, path)) position = existing;
    }
  }
  return {position, existing};
}

// Waits up to ms milliseconds in an event loop of its own, so buttons still work meanwhile. Their
// handlers can remove rows or move the current one, so the caller has to look at the list again
// afterwards.
void TfmMDView::WaitReplay(int ms) {
  // Input is taken during the wait, so a stop ends the replay at once.
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  QTimer poll;
  connect(&poll, &QTimer::timeout, &loop, [&] {
    if (stopRequested_ || topRequested_ || endRequested_) loop.quit();
  });
  timer.start(ms);
  // The request flags are looked at every 20 ms, so a click on stop, top or end cuts a long wait
  // short.
  poll.start(20);
  loop.exec();
}

// Steps through the list from the current row to the last, showing each picture for the set
// interval. The method stays active for the whole replay and takes input in between; the other
// replay buttons end it by setting flags.
void TfmMDView::btnAutoReplayClick() {
  const bool statistics = StatisticsMode();
  auto stop = [this] { btnStopReplay->setChecked(true); };
  if (lvFileList->topLevelItemCount() == 0) {
    stop();
    RefreshCounters();
    ShowStatus(kMDVNoPictures);
    return;
  }
  int start = lvFileList->currentItem() ? lvFileList->indexOfTopLevelItem(lvFileList->currentItem()) : -1;
  // On the last row there is nothing left to play, so the button is released again.
  if (start == lvFileList->topLevelItemCount() - 1) {
    stop();
    return;
  }
  if (statistics) {
    if (start < 0) start = 0;
    // Clears missing files from the start row down before the replay begins, going from the bottom
    // so that the indexes stay right.
    for (int i = lvFileList->topLevelItemCount(); i-- > start;)
      if (!Exists(RecordOf(i)->Path)) RemoveRow(i);
    SetRowCounts();
    if (lvFileList->topLevelItemCount() == 0) {
      ShowStatus(kMDVNoPictures);
      RefreshCounters();
      stop();
      return;
    }
    // The start row and everything below it were missing, so nothing is left to play from there.
    if (start >= lvFileList->topLevelItemCount()) {
      stop();
      return;
    }
  }
  replaying_ = true;
  btnAutoReplay->setChecked(true);
  if (start < 0) start = 0;
  // The three states are kept to be put back at the end, because a button that was off before the
  // replay must not come on through it.
  const bool update = btnUpdateImage->isEnabled(), tree = tvMachineList->isEnabled(), search = btnSearch->isEnabled();
  for (QWidget* w : std::initializer_list<QWidget*>{btnUpdateImage, tvMachineList, btnSearch, btnDelLog}) w->setEnabled(false);
  {
    const QSignalBlocker quiet(lvFileList);
    lvFileList->clearSelection();
    shownRow_ = nullptr;
  }
  // The top, end and stop buttons set these flags outside a replay too, so an old request would
  // end this one at its first step.
  stopRequested_ = topRequested_ = endRequested_ = false;
  // The setting is in seconds: 3 gives 3000 ms. 0 stands for half a second, which the settings
  // dialog shows as 0.5.
  const int wait = info_->AutoReplayInterval > 0 ? info_->AutoReplayInterval * 1000 : 500;
  QTreeWidgetItem* previous = nullptr;
  // The loop header does not step on: when a missing file's row is removed, the next row takes the
  // same index and must be looked at too.
  for (int i = start; i < lvFileList->topLevelItemCount();) {
    lvFileList->setFocus();
    // The earlier row may have been deleted during the wait. It is looked up in the list by its
    // address and used only if it is still there.
    if (previous && lvFileList->indexOfTopLevelItem(previous) >= 0) previous->setSelected(false);
    if (statistics && !Exists(RecordOf(i)->Path)) {
      RemoveRow(i);
      continue;
    }
    QTreeWidgetItem* row = lvFileList->topLevelItem(i);
    lvFileList->scrollToItem(row);
    {
      const QSignalBlocker quiet(lvFileList);
      lvFileList->setCurrentItem(row);
    }
    row->setSelected(true);
    previous = row;
    ShowStatus(RecordOf(i)->Path);
    // Lets the new picture appear and takes waiting clicks before the wait begins.
    QCoreApplication::processEvents();
    if (stopRequested_ || topRequested_ || endRequested_) break;
    WaitReplay(wait);
    QCoreApplication::processEvents();
    // Leaves before the index moves on. After a top or end request the row chosen by that button's
    // handler stays current.
    if (stopRequested_ || topRequested_ || endRequested_) break;
    ++i;
  }
  stop();
  // Must be cleared before the delete button is set, since other handlers keep that button off
  // while it is set.
  replaying_ = false;
  btnUpdateImage->setEnabled(update);
  tvMachineList->setEnabled(tree);
  btnSearch->setEnabled(search);
  btnDelLog->setEnabled(!lvFileList->selectedItems().isEmpty());
}

// Only sets the flag and releases the replay button; the loop in btnAutoReplayClick ends when it
// next looks at the flag.
void TfmMDView::btnStopReplayClick() {
  stopRequested_ = true;
  btnStopReplay->setChecked(true);
  lvFileList->setFocus();
}

// Ends a running replay and shows the first picture. In statistics mode rows with missing files
// are taken off the top until one is found that exists or the list is empty.
void TfmMDView::btnToTopClick() {
  topRequested_ = true;
  const bool statistics = StatisticsMode();
  if (statistics)
    while (lvFileList->topLevelItemCount() > 0 && !Exists(RecordOf(0)->Path)) {
      RemoveRow(0);
      SetRowCounts();
      if (lvFileList->topLevelItemCount() == 0) {
        RefreshCounters();
        ShowStatus(kMDVNoPictures);
      }
    }
  if (lvFileList->topLevelItemCount() == 0) {
    ShowStatus(kMDVNoPictures);
  } else {
    lvFileList->clearSelection();
    QTreeWidgetItem* row = lvFileList->topLevelItem(0);
    lvFileList->setCurrentItem(row);
    row->setSelected(true);
    lvFileList->scrollToItem(row);
    ShowStatus(RecordOf(0)->Path);
  }
  lvFileList->setFocus();
}

// Counterpart of btnToTopClick for the other end: missing files are taken off the bottom, then the
// last row left is shown.
void TfmMDView::btnToEndClick() {
  endRequested_ = true;
  if (StatisticsMode())
    while (lvFileList->topLevelItemCount() > 0 && !Exists(RecordOf(lvFileList->topLevelItemCount() - 1)->Path)) {
      RemoveRow(lvFileList->topLevelItemCount() - 1);
      SetRowCounts();
      if (lvFileList->topLevelItemCount() == 0) {
        RefreshCounters();
        ShowStatus(kMDVNoPictures);
      }
    }
  const int rows = lvFileList->topLevelItemCount();
  if (rows == 0) {
    ShowStatus(kMDVNoPictures);
  } else {
    lvFileList->clearSelection();
    QTreeWidgetItem* row = lvFileList->topLevelItem(rows - 1);
    lvFileList->setCurrentItem(row);
    row->setSelected(true);
    lvFileList->scrollToItem(row);
    ShowStatus(RecordOf(rows - 1)->Path);
  }
  lvFileList->setFocus();
}

// Finds or makes a file that another program can open. A plain picture is used where it lies. One
// whose extension starts with '$' is decoded next to the original and then copied to the target
// folder. On success viewable holds the path.
bool TfmMDView::MakeViewableCopy(const std::string& path, int target, std::string& viewable) {
  viewable.clear();
  if (!Exists(path)) return false;
  const std::string name = FileNameOf(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 >= name.size() || name[dot + 1] != '$') {
    viewable = path;
    return true;
  }
  // Leaves out the '$' after the dot, so "x.$jpg" becomes "x.jpg" in the same folder.
  std::string decoded = path.substr(0, path.size() - name.size()) + name.substr(0, dot + 1) + name.substr(dot + 2);
  bool madeHere = false;
  // A decoded picture that already lies there is used as it is. madeHere records whether this call
  // made it, because only then may it be removed again.
  if (!IsPictureFile(decoded)) {
    if (!cipherTried_) {
      cipherTried_ = true;
      info_->BindCipherLibrary();
    }
    if (!info_->DecodeToFile(path, decoded)) return false;
    madeHere = true;
  }
  // Target 0 is the private folder, made anew if none is known yet, and 1 is the work folder.
  // Another number gives no folder, and the call fails.
  const std::string folder = target == 0 ? rept_.CopyDir.empty() ? MDVPrivateTempDir() : rept_.CopyDir
                             : target == 1 ? info_->TempDir
                                           : std::string();
  if (folder.empty()) return false;
  const std::string copy = (fs::path(folder) / FileNameOf(decoded)).string();
  if (SameText(copy, decoded)) {
    viewable = decoded;
    return true;
  }
  if (CopyPlain(decoded, copy)) {
    // The decoded file was only a step on the way. If it cannot be removed now, it is noted in
    // tempFiles_, so DeleteTempFiles or the destructor tries again.
    if (madeHere && !RemoveFile(decoded)) tempFiles_.push_back(decoded);
    tempFiles_.push_back(copy);
    viewable = copy;
    return true;
  }
  if (Exists(copy)) {
    viewable = copy;
    return true;
  }
  if (madeHere && !RemoveFile(decoded)) tempFiles_.push_back(decoded);
  return false;
}

bool TfmMDView::StartProgram(const std::vector<std::string>& argv) {
  lastStarted_ = argv;
  return KorvStartDetached(argv);
}

// Opens one picture outside this window: mode 1 lets the user choose the program, any other mode
// uses the image viewer. Selected rows come first; with none selected, the picture on display is
// used.
void TfmMDView::OpenPicture(int mode) {
  TKorvMDVFile temporary;
  const TKorvMDVFile* f = nullptr;
  const QList<QTreeWidgetItem*> selected = lvFileList->selectedItems();
  if (!selected.isEmpty()) {
    if (!SelectedCamera()) return;
    // Despite the name this is the highest index, so of several selected rows the one furthest
    // down the list is opened.
    int lowest = -1;
    for (QTreeWidgetItem* r : selected) lowest = std::max(lowest, lvFileList->indexOfTopLevelItem(r));
    f = RecordOf(lowest);
  } else {
    if (!imgCapFile->isVisible() || imgCapFile->pixmap().isNull() || !Exists(currentPicture_)) return;
    // A stand-by record for the picture on display. Just Path and Encoded are filled in, the two
    // fields read below.
    temporary.Path = currentPicture_;
    const std::string name = FileNameOf(currentPicture_);
    const size_t dot = name.rfind('.');
    temporary.Encoded = dot != std::string::npos && dot + 1 < name.size() && name[dot + 1] == '$';
    f = &temporary;
  }
  std::string viewable;
  if (!MakeViewableCopy(f->Path, 0, viewable)) {
    ShowWarningMessage(Q("ファイルのオープンに失敗しました\n\n" + f->Path));
    RefreshCounters();
    return;
  }
  // Stays true when no image viewer is found, so in that case nothing opens and no warning
  // appears.
  bool started = true;
  if (mode == 1) {
    lastStarted_ = {"open-with", viewable};
    started = KorvOpenWith(this, viewable);
  } else if (Exists(info_->ImageViewerPath)) {
    std::vector<std::string> argv{info_->ImageViewerPath, "-f", viewable, "-m", "recimgview", "-o", "1", "-n",
                                  std::to_string(info_->imagebrowsePer)};
    if (f->Encoded) argv.push_back("-d");
    started = StartProgram(argv);
  }
  if (!started) ShowWarningMessage(Q("ファイルのオープンに失敗しました\n\n" + f->Path));
  RefreshCounters();
}

// Copies the selected pictures to a folder the user picks, encoded ones in decoded form. It stops
// at the first failure and then reports how many were copied and which file failed.
void TfmMDView::CopySelectedFiles() {
  if (lvFileList->selectedItems().isEmpty() || !SelectedCamera()) return;
  TfmFolder dlg(this);
  if (dlg.exec() != QDialog::Accepted) return;
  const std::string folder = dlg.GetDirectory();
  int count = 0;
  std::string failed;
  for (int i = lvFileList->topLevelItemCount(); i-- > 0 && failed.empty();) {
    if (!lvFileList->topLevelItem(i)->isSelected()) continue;
    TKorvMDVFile* f = RecordOf(i);
    // A file that has disappeared is passed over without a message and is not counted.
    if (!Exists(f->Path)) continue;
    if (!IsPictureFile(f->Path)) {
      failed = f->Path;
      break;
    }
    std::string source = f->Path;
    if (f->Encoded) {
      if (!cipherTried_) {
        cipherTried_ = true;
        info_->BindCipherLibrary();
      }
      if (!info_->DecodeToFile(f->Path, source)) {
        failed = f->Path;
        break;
      }
    }
    const std::string destination = (fs::path(folder) / FileNameOf(source)).string();
    std::error_code ec;
    // When the picture already lies in the chosen folder it counts as copied, because copying a
    // file onto itself must not be tried. A destination that does not exist yet makes equivalent
    // return false.
    const bool same = SameText(source, destination) || fs::equivalent(source, destination, ec);
    if (!same && !CopyPlain(source, destination)) {
      if (f->Encoded) RemoveFile(source);
      failed = f->Path;
      break;
    }
    ++count;
    // The decoded file was needed for the copying alone. When it is itself the file in the chosen
    // folder, it is the result and stays.
    if (f->Encoded && !same) RemoveFile(source);
  }
  if (failed.empty()) {
    ShowInfoMessage(QString("ファイルをコピーしました\nファイル数：%1").arg(count));
  } else {
    ShowWarningMessage(QString("ファイルのコピーに失敗しました\n\nコピーしたファイル数     ：%1\nコピーに失敗したファイル：%2")
                           .arg(count)
                           .arg(Q(failed)));
  }
}

// ---------------------------------------------------------------------------
// The HTML picture list.

void TfmMDView::DeleteTempFiles() {
  // Files that are still there but cannot be removed stay on the list for the next attempt. Files
  // that are already gone are simply forgotten.
  std::vector<std::string> kept;
  for (const std::string& f : tempFiles_)
    if (Exists(f) && !RemoveFile(f)) kept.push_back(f);
  tempFiles_ = std::move(kept);
}

std::string TfmMDView::CreateWorkImageName(const std::string& ext, const std::string& prefix) {
  return korv::recimg::CreateWorkImageName(info_->TempDir, ext, prefix);
}

// Makes the script line for one picture and sees to it that the browser can reach the file. An
// empty result means failure, and the caller then gives up the whole page.
std::string TfmMDView::MakeLogListLine(const TKorvMDVFile& f, int row, int browser) {
  std::string address;
  bool ok = false;
  // For browser 1 the pictures are put in the work folder and addressed relative to the page.
  // Otherwise the address is the full path returned by MakeViewableCopy.
  if (browser != 1) {
    ok = MakeViewableCopy(f.Path, 0, address);
  } else {
    const std::string name = FileNameOf(f.Path);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot + 1 < name.size() && name[dot + 1] == '$') {
      std::string copy;
      ok = MakeViewableCopy(f.Path, 1, copy);
      address = "../temp/" + FileNameOf(copy);
    } else {
      const std::string work = CreateWorkImageName(".jpg", "MDV");
      if (work.empty()) return "";
      ok = IsPictureFile(f.Path) && CopyPlain(f.Path, work);
      address = "../temp/" + FileNameOf(work);
    }
  }
  if (!ok) {
    ShowWarningMessage(QString("ファイルのコピーに失敗しました。\nコード：%1").arg(errno));
    return "";
  }
  return MakeLogListEntry(row, address, f.PositionName, S(ShortDate(f)), S(LongTime(f)));
}

// Builds the HTML list from the rows in their present order and opens it in the browser. The steps
// run in sequence, and one that fails ends the method before a browser is started.
void TfmMDView::btnLogListClick() {
  if (!info_->DetectorInstalled && !info_->ProductInstalled) return;
  TKorvWaitCursor wait;
  // Leftovers of the previous page are removed before the loop below makes new copies.
  korv::recimg::DeleteWorkImages(info_->TempDir, true);
  DeleteTempFiles();
  if (StatisticsMode()) {
    for (int i = lvFileList->topLevelItemCount(); i-- > 0;)
      if (!Exists(RecordOf(i)->Path)) RemoveRow(i);
    if (!info_->ShowAllFiles) lbFileTotal->setText(QString::number(lvFileList->topLevelItemCount()));
    lbSearchFileCnt->setText(QString::number(lvFileList->topLevelItemCount()));
    if (lvFileList->topLevelItemCount() == 0) {
      RefreshCounters();
      ShowStatus(kMDVNoPictures);
      return;
    }
  }
  std::vector<std::string> lines;
  if (!korv::recimg::ReadLogListTemplate(info_->DataDir, lines)) return;
  std::vector<std::string> entries;
  for (int i = 0; i < lvFileList->topLevelItemCount(); ++i) {
    // The row number becomes the index of the script array. Skipping a failed row would leave a
    // gap there, so one failure ends the page.
    std::string e = MakeLogListLine(*RecordOf(i), i, info_->LogListBrowser);
    if (e.empty()) {
      RefreshCounters();
      return;
    }
    entries.push_back(std::move(e));
  }
  const std::string page = korv::recimg::SaveLogListPage(
      info_->TempDir, lines, entries, {info_->LogListWidth, info_->LogListRectCnt, info_->LogListDispCnt});
  if (page.empty()) return;
  korv::recimg::OpenLogListPage(page, info_->LogListBrowserExe, &lastStarted_);
  RefreshCounters();
}

void TfmMDView::btnListEnvClick() {
  // The dialog works on info_ itself, so changed settings are in force as soon as it closes.
  TfmLogListEnv dlg(this, hideHelp_, StatisticsMode(), info_.get());
  dlg.exec();
}

// ---------------------------------------------------------------------------

TfmLogListEnv::TfmLogListEnv(QWidget* owner, bool hideHelp, bool statisticsMode, TKorvMDVImageInfo* info)
    : QDialog(owner), info_(info), statisticsMode_(statisticsMode), hideHelp_(hideHelp) {
  setObjectName("fmLogListEnv");
  setWindowTitle("映像ﾛｸﾞ一覧の設定");
  setFixedSize(460, 470);
  // The list and browser controls are created by groups_. The members set below are just second
  // names for them, so they must not be used before Build.
  groups_.Build(this, "一覧表示の設定(&D)", "一覧表示で使用するﾌﾞﾗｳｻﾞの設定(&B)");
  grpList = groups_.grpList;
  grpBrowser = groups_.grpBrowser;
  trkWidth = groups_.trkWidth;
  trkRect = groups_.trkRect;
  trkDisp = groups_.trkDisp;
  edtWidth = groups_.edtWidth;
  edtRect = groups_.edtRect;
  edtDisp = groups_.edtDisp;
  edtBrowserPath = groups_.edtBrowserPath;
  optIE = groups_.optIE;
  optNS = groups_.optNS;
  btnSelPath = groups_.btnSelPath;

  grpViewer = new QGroupBox("イメージビューの設定(&V)", this);
  grpViewer->setGeometry(8, 234, 444, 80);
  cbxIVRate = new QComboBox(grpViewer);
  cbxIVRate->setObjectName("cbxIVRate");
  BuddyLabel("イメージビューで開く画像の倍率(&P)　:", cbxIVRate, grpViewer)->setGeometry(8, 22, 220, 20);
  for (const char* r : kRates) cbxIVRate->addItem(r);
  cbxIVRate->setGeometry(230, 20, 200, 24);
  chkIVAllUse = new QCheckBox("画像は全てイメージビューで開く(&O)", grpViewer);
  chkIVAllUse->setObjectName("chkIVAllUse");
  chkIVAllUse->setGeometry(8, 50, 300, 20);

  grpReplay = new QGroupBox("自動再生の設定(&T)", this);
  grpReplay->setGeometry(8, 318, 444, 56);
  trkSpeed = korv::recimg::MakeTrackBar(grpReplay, 0, 10, 1, 20, "trkSpeed");
  BuddyLabel("再生間隔(&S):", trkSpeed, grpReplay)->setGeometry(8, 22, 100, 20);
  edtInterval = korv::recimg::MakeValueEdit(grpReplay, 20, "edtInterval");
  edtInterval->setGeometry(380, 20, 36, 22);
  (new QLabel("秒", grpReplay))->setGeometry(420, 22, 20, 20);

  chkShowFollow = new QCheckBox("連続画像を全て表示する(&C)", this);
  chkShowFollow->setObjectName("chkShowFollow");
  chkShowFollow->setGeometry(16, 382, 300, 20);
  chkDispCamera = new QCheckBox("起動時、前回表示していたカメラ画像情報を表示する", this);
  chkDispCamera->setObjectName("chkDispCamera");
  chkDispCamera->setGeometry(16, 404, 400, 20);
  chkDispCamera->hide();

  btnOK = new QPushButton("設定", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnOK->setGeometry(192, 434, 80, 26);
  btnCancel = new QPushButton("ｷｬﾝｾﾙ", this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setGeometry(280, 434, 80, 26);
  btnSubHelp = new QPushButton("ヘルプ", this);
  btnSubHelp->setObjectName("btnSubHelp");
  btnSubHelp->setGeometry(368, 434, 80, 26);

  // The lowest setting stands for half a second, not for no wait, as btnAutoReplayClick also takes
  // it.
  connect(trkSpeed, &QSlider::valueChanged, this,
          [this](int v) { edtInterval->setText(v == 0 ? QString("0.5") : QString::number(v)); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  // FormCreate.
  if (!Exists(info_->ImageViewerPath)) {
    // Without the image viewer program its settings have no effect, so the group cannot be
    // changed.
    grpViewer->setEnabled(false);
    cbxIVRate->setEnabled(false);
    chkIVAllUse->setEnabled(false);
  }
  chkShowFollow->setChecked(info_->ShowAllFiles);
  // Whole bursts exist only in statistics mode. Elsewhere the box shows the setting but cannot
  // change it, and btnOKClick does not store it.
  if (!statisticsMode_) chkShowFollow->setEnabled(false);
}

// Loads the controls at the first showing only. A later show event must not overwrite what the
// user has already changed.
void TfmLogListEnv::showEvent(QShowEvent* e) {
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
  QDialog::showEvent(e);
}

void TfmLogListEnv::FormShow() {
  groups_.Show({{info_->LogListWidth, info_->LogListRectCnt, info_->LogListDispCnt},
                info_->LogListBrowser,
                info_->LogListBrowserExe});
  trkSpeed->setValue(info_->AutoReplayInterval);
  // The slider reports only a change of value. When it already stands at the stored value, the
  // text would stay unset without this line.
  edtInterval->setText(trkSpeed->value() == 0 ? QString("0.5") : QString::number(trkSpeed->value()));
  chkDispCamera->setChecked(true);
  // The same condition as ShowLinkEnabled in the main window: where no page can be made, its
  // settings are closed too.
  const bool page = (info_->DetectorInstalled || info_->ProductInstalled) &&
                    !Q(info_->LastRefDir).trimmed().startsWith("\\\\") && !Q(info_->LastRefDir).trimmed().startsWith("//");
  SetControlsEnabled(grpList, page);
  SetControlsEnabled(grpBrowser, page);
  chkIVAllUse->setChecked(info_->imagebrowseAllUse);
  // Index 6 stands for 200 and is used when the stored rate is not one of the eleven. A stored 150
  // is found at index 4.
  int rate = 6;
  for (int i = 0; i < 11; ++i)
    if (kRateValues[i] == info_->imagebrowsePer) rate = i;
  cbxIVRate->setCurrentIndex(rate);
  if (hideHelp_) {
    btnSubHelp->hide();
    // The two buttons move up to fill the gap. OK has to take the cancel button's place before
    // that button moves on to the place of the help button.
    btnOK->move(btnCancel->pos());
    btnCancel->move(btnSubHelp->pos());
  } else {
    btnSubHelp->setEnabled(false);  // no help file on this platform's viewer
  }
}

// Copies the controls into info_ and saves them. The handlers in this dialog write nothing to
// info_ before this, so cancelling keeps the old settings.
void TfmLogListEnv::btnOKClick() {
  TKorvLogListValues v{{}, info_->LogListBrowser, {}};
  groups_.Take(v);
  info_->LogListWidth = v.layout.width;
  info_->LogListRectCnt = v.layout.rectCnt;
  info_->LogListDispCnt = v.layout.dispCnt;
  info_->LogListBrowserExe = v.browserExe;
  info_->LogListBrowser = v.browser;
  info_->AutoReplayInterval = trkSpeed->value();
  // The box for this setting is hidden, so the value stored is fixed.
  info_->DispLastRefCamera = true;
  info_->imagebrowseAllUse = chkIVAllUse->isChecked();
  const int i = cbxIVRate->currentIndex();
  // With no entry selected the index is -1, and the rate falls back to 200, the same default as in
  // FormShow.
  info_->imagebrowsePer = i >= 0 && i < 11 ? kRateValues[i] : 200;
  if (statisticsMode_) info_->ShowAllFiles = chkShowFollow->isChecked();
  info_->SaveSettings();
  accept();
}

void TfmLogListEnv::keyPressEvent(QKeyEvent* e) {
  // Alt+B and Alt+V are the letters marked in the two group titles. A disabled group is passed
  // over, and the key then goes to the dialog's normal handling.
  if (e->modifiers() == Qt::AltModifier && e->key() == Qt::Key_B && optIE->isEnabled()) {
    optIE->setFocus();
    return;
  }
  if (e->modifiers() == Qt::AltModifier && e->key() == Qt::Key_V && cbxIVRate->isEnabled()) {
    cbxIVRate->setFocus();
    return;
  }
  QDialog::keyPressEvent(e);
}
