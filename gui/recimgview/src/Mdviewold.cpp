/*
 * Builds a window that searches recorded pictures, previews the current one, deletes files and
 * writes the listed ones as an HTML page. FormShow loads two lists from folders named in the
 * registry, and a search turns the matching records into tree rows. A row carries a bare pointer
 * to its record, so replacing a list must be followed by a new search. Searches, deletions and
 * selection changes end in RowChanged, which refreshes counters, buttons and preview. A second
 * dialog edits the settings the page is built from.
 */
#include "korv/recimgview/Mdviewold.h"
#include "picturepane.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QCollator>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>
#include <cerrno>

#include "korv/forms/dialogs.h"
#include "korv/recimgview/mdvreport.h"
#include "korvdat.h"
#include "regkeyobj.h"

namespace {

constexpr char kTitle[] = "映像ﾛｸﾞﾋﾞｭｰｱ";

// Gets back the record pointer that btnSearchClick stored under UserRole. A null row gives null,
// which covers a tree without a current item.
TKorvMDVFile* RecordOf(QTreeWidgetItem* row) {
  return row ? static_cast<TKorvMDVFile*>(row->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

QDate DateOf(const std::chrono::year_month_day& d) {
  return QDate(int(d.year()), int(unsigned(d.month())), int(unsigned(d.day())));
}

// Splits seconds since midnight: 3725 gives 3725/3600 = 1, 62%60 = 2 and 3725%60 = 5, so 01:02:05.
// From 86400 on the hour reaches 24 and the QTime is invalid.
QTime TimeOf(std::chrono::seconds s) {
  const int v = int(s.count());
  return QTime(v / 3600, v / 60 % 60, v % 60);
}

// Rows ordered by the list's sort column and direction.
class Row : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  // Column 0 compares names as text; the date column compares the records themselves, so its order
  // does not hang on the text format. Both rows must carry a record there.
  bool operator<(const QTreeWidgetItem& other) const override {
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    if (column == 0) {
      static const QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseSensitive);
        return c;
      }();
      return collator.compare(text(0), other.text(0)) < 0;
    }
    const TKorvMDVFile* a = RecordOf(const_cast<Row*>(this));
    const TKorvMDVFile* b = RecordOf(const_cast<QTreeWidgetItem*>(&other));
    // Index settles records of the same date and second, so their order does not depend on the
    // order in which they were added.
    const auto ka = std::make_tuple(std::chrono::sys_days(a->RecordDate), a->RecordTime, a->Index);
    const auto kb = std::make_tuple(std::chrono::sys_days(b->RecordDate), b->RecordTime, b->Index);
    return ka < kb;
  }
};

std::string ReadFolder(TKorvRegistry& reg, const std::string& key) {
  RegKeyObjOpen(reg, key, false);
  std::string v = reg.Registry->ReadString("FolderPath");
  RegKeyObjClose(reg);
  return v;
}

}  // namespace

// Builds the widgets, wires the signals, then reads the two folder paths. No pictures are read
// here: both lists stay null until FormShow.
TfmMDViewOld::TfmMDViewOld(QWidget* parent) : QDialog(parent) {
  setObjectName("fmMDView");
  setWindowTitle(kTitle);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);

  auto* search = new QGroupBox("検索ｵﾌﾟｼｮﾝ(&S)", this);
  auto* type = new QGroupBox("ﾛｸﾞ種別(&L):", search);
  cbxLogType = new QComboBox(type);
  cbxLogType->setObjectName("cbxLogType");
  // The order is fixed by CurrentList, which takes index 0 as the capture list and any other index
  // as the motion list; FormShow also selects index 1 by number.
  cbxLogType->addItems({"キャプチャー画像", "モーション検出画像"});
  (new QVBoxLayout(type))->addWidget(cbxLogType);
  chkSearchPos = new QCheckBox("監視位置(&P):", search);
  chkSearchPos->setObjectName("chkSearchPos");
  lbxCamPosList = new QListWidget(search);
  lbxCamPosList->setObjectName("lbxCamPosList");
  lbxCamPosList->setSelectionMode(QAbstractItemView::MultiSelection);
  lbxCamPosList->setSortingEnabled(true);
  lbxCamPosList->setMinimumSize(184, 90);
  chkSearchDate = new QCheckBox("日付(&D):", search);
  chkSearchDate->setObjectName("chkSearchDate");
  auto label = [](QWidget* owner, const char* text) { return new QLabel(text, owner); };
  QLabel* ldtpFromDate = label(search, "開始(&S):");
  dtpFromDate = new QDateEdit(search);
  dtpFromDate->setObjectName("dtpFromDate");
  SetBuddy(ldtpFromDate, dtpFromDate);
  dtpFromDate->setDisplayFormat("yyyy'年'M'月'd'日'");
  QLabel* ldtpToDate = label(search, "終了(&E):");
  dtpToDate = new QDateEdit(search);
  dtpToDate->setObjectName("dtpToDate");
  SetBuddy(ldtpToDate, dtpToDate);
  dtpToDate->setDisplayFormat("yyyy'年'M'月'd'日'");
  chkSearchTime = new QCheckBox("時刻(&T):", search);
  chkSearchTime->setObjectName("chkSearchTime");
  QLabel* ldtpFromTime = label(search, "開始(&F):");
  dtpFromTime = new QTimeEdit(search);
  dtpFromTime->setObjectName("dtpFromTime");
  SetBuddy(ldtpFromTime, dtpFromTime);
  dtpFromTime->setDisplayFormat("HH:mm:ss");
  QLabel* ldtpToTime = label(search, "終了(&T):");
  dtpToTime = new QTimeEdit(search);
  dtpToTime->setObjectName("dtpToTime");
  SetBuddy(ldtpToTime, dtpToTime);
  dtpToTime->setDisplayFormat("HH:mm:ss");
  btnSearch = new QPushButton("検索開始(&S)", search);
  btnSearch->setObjectName("btnSearch");
  QLabel* lCount = label(search, "対象ﾌｧｲﾙ数:");
  lbSearchFileCnt = new QLabel("0", search);
  lbSearchFileCnt->setObjectName("lbSearchFileCnt");
  {
    auto* v = new QVBoxLayout(search);
    v->addWidget(type);
    v->addWidget(chkSearchPos);
    v->addWidget(lbxCamPosList, 1);
    // Each check box with its pair of fields, indented below it.
    for (auto [check, from, fromEdit, to, toEdit] :
         {std::tuple<QCheckBox*, QLabel*, QWidget*, QLabel*, QWidget*>{chkSearchDate, ldtpFromDate, dtpFromDate,
                                                                      ldtpToDate, dtpToDate},
          {chkSearchTime, ldtpFromTime, dtpFromTime, ldtpToTime, dtpToTime}}) {
      v->addWidget(check);
      auto* g = new QGridLayout;
      g->setContentsMargins(8, 0, 0, 0);
      g->addWidget(from, 0, 0);
      g->addWidget(fromEdit, 0, 1);
      g->addWidget(to, 1, 0);
      g->addWidget(toEdit, 1, 1);
      v->addLayout(g);
    }
    v->addWidget(btnSearch);
    auto* count = new QHBoxLayout;
    count->addWidget(lCount);
    count->addWidget(lbSearchFileCnt, 1);
    v->addLayout(count);
  }

  auto* list = new QGroupBox("映像ﾛｸﾞ一覧(&L):", this);
  lvFileList = new QTreeWidget(list);
  lvFileList->setObjectName("lvFileList");
  lvFileList->setRootIsDecorated(false);
  lvFileList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvFileList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvFileList->setHeaderLabels({"監視位置", "日時"});
  lvFileList->setColumnWidth(0, 150);
  lvFileList->setColumnWidth(1, 150);
  lvFileList->header()->setSectionsClickable(true);
  lvFileList->setContextMenuPolicy(Qt::CustomContextMenu);
  lvFileList->setMinimumSize(304, 320);
  lbFileNo = new QLabel("", list);
  lbFileNo->setObjectName("lbFileNo");
  auto* slash = new QLabel("/", list);
  lbFileTotal = new QLabel("0", list);
  lbFileTotal->setObjectName("lbFileTotal");
  btnLogList = new QPushButton("一覧表示", list);
  btnLogList->setObjectName("btnLogList");
  btnDelLog = new QPushButton("削除(&D)", list);
  btnDelLog->setObjectName("btnDelLog");
  {
    auto* v = new QVBoxLayout(list);
    v->addWidget(lvFileList, 1);
    auto* counter = new QHBoxLayout;
    lbFileNo->setMinimumWidth(40);
    counter->addWidget(lbFileNo);
    counter->addWidget(slash);
    counter->addWidget(lbFileTotal, 1);
    v->addLayout(counter);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnLogList);
    buttons->addWidget(btnDelLog);
    v->addLayout(buttons);
  }

  imgCapFile = new QLabel(this);
  imgCapFile->setObjectName("imgCapFile");
  imgCapFile->setFixedSize(320, 240);
  imgCapFile->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QLabel* lPos = label(this, "監視位置：");
  QLabel* lDate = label(this, "日付：");
  QLabel* lTime = label(this, "時刻：");
  lbPosVal = new QLabel(this);
  lbPosVal->setObjectName("lbPosVal");
  lbDateVal = new QLabel(this);
  lbDateVal->setObjectName("lbDateVal");
  lbTimeVal = new QLabel(this);
  lbTimeVal->setObjectName("lbTimeVal");
  for (QLabel* l : {lbPosVal, lbDateVal, lbTimeVal}) {
    // A long value is cut at the column's edge rather than widening the window.
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    l->setMinimumWidth(250);
  }
  btnListEnv = new QPushButton("一覧表示設定", this);
  btnListEnv->setObjectName("btnListEnv");
  btnClose = new QPushButton("閉じる(&C)", this);
  btnClose->setObjectName("btnClose");
  {
    QVBoxLayout* picture = korv::recimgview::PicturePane(imgCapFile, {{lPos, lbPosVal}, {lDate, lbDateVal}, {lTime, lbTimeVal}},
                                                         {btnListEnv, btnClose});
    auto* top = new QHBoxLayout(this);
    top->setContentsMargins(6, 4, 6, 6);
    top->addWidget(search);
    top->addWidget(list, 1);
    top->addLayout(picture);
    // The picture keeps its room while none is shown; the window keeps the
    // least size its layout needs.
    QSizePolicy p = imgCapFile->sizePolicy();
    p.setRetainSizeWhenHidden(true);
    imgCapFile->setSizePolicy(p);
    // Style and fonts must be applied before the hint is read, or the fixed size could be computed
    // from other metrics.
    ensurePolished();
    setFixedSize(minimumSizeHint());
  }

  pmFileList = new QMenu(this);
  QAction* del = pmFileList->addAction("削除(&D)", this, [this] { DeleteSelectedFiles(); });
  connect(lvFileList, &QWidget::customContextMenuRequested, this, [this, del](const QPoint& at) {
    del->setEnabled(!lvFileList->selectedItems().isEmpty());
    pmFileList->popup(lvFileList->viewport()->mapToGlobal(at));
  });
  connect(cbxLogType, &QComboBox::currentIndexChanged, this, [this] { cbxLogTypeChange(); });
  connect(btnSearch, &QPushButton::clicked, this, [this] { btnSearchClick(); });
  connect(btnDelLog, &QPushButton::clicked, this, [this] {
    DeleteSelectedFiles();
    lvFileList->setFocus();
  });
  connect(btnLogList, &QPushButton::clicked, this, [this] { btnLogListClick(); });
  connect(btnListEnv, &QPushButton::clicked, this, [this] { btnListEnvClick(); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
  connect(lvFileList->header(), &QHeaderView::sectionClicked, this, [this](int c) { lvFileListColumnClick(c); });
  // Selection and current item can change apart from each other, so both signals lead to
  // RowChanged; one click may run it twice.
  connect(lvFileList, &QTreeWidget::itemSelectionChanged, this, [this] { RowChanged(); });
  connect(lvFileList, &QTreeWidget::currentItemChanged, this, [this] { RowChanged(); });
  for (auto [box, panel] : {std::pair<QCheckBox*, std::vector<QWidget*>>{chkSearchPos, {lbxCamPosList}},
                            {chkSearchDate, {dtpFromDate, dtpToDate}},
                            {chkSearchTime, {dtpFromTime, dtpToTime}}}) {
    // Copied by name: clang 14 lets no lambda capture a structured binding.
    auto apply = [box = box, panel = panel] {
      for (QWidget* w : panel) w->setEnabled(box->isChecked());
    };
    connect(box, &QCheckBox::toggled, this, apply);
    // toggled reports changes alone, so this first call is what disables the fields of the
    // unchecked boxes.
    apply();
  }

  auto reg = RegKeyObjCreate();
  const std::string key = std::string(kKorvRootKey) + "\\Camera\\Setting\\ImageLog";
  motionFolder_ = ReadFolder(*reg, key + "\\Motion");
  captureFolder_ = ReadFolder(*reg, key + "\\Capture");
  RegKeyObjDestroy(reg);
}

// Puts the window in its starting state. The search must come last: it reads the fields set here
// and replaces rows whose pointers belong to the lists just dropped.
void TfmMDViewOld::FormShow() {
  // Each list is read once: pictures taken later show after a restart.
  motion_ = std::make_unique<TKorvMDVFileList>(motionFolder_, "Motion", "MD");
  motion_->LoadFlat();
  capture_ = std::make_unique<TKorvMDVFileList>(captureFolder_, "Capture", "CP");
  capture_->LoadFlat();
  ClearPicture();
  const QDateTime now = QDateTime::currentDateTime();
  dtpToDate->setDate(now.date());
  // One calendar month back, with the day cut to the month's length: 31 March gives 28 or 29
  // February.
  dtpFromDate->setDate(now.date().addMonths(-1));
  dtpToTime->setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
  dtpFromTime->setTime(QTime(0, 0, 0));
  chkSearchPos->setChecked(false);
  chkSearchDate->setChecked(false);
  chkSearchTime->setChecked(false);
  {
    // Without the blocker a changed index would fill the positions twice. An index that is already
    // 1 sends no signal, so the explicit fill below is needed either way.
    const QSignalBlocker quiet(cbxLogType);
    cbxLogType->setCurrentIndex(1);
  }
  FillPositionList();
  btnSearchClick();
}

// Null until FormShow has run, so callers test the result. The window keeps ownership.
TKorvMDVFileList* TfmMDViewOld::CurrentList() const {
  return cbxLogType->currentIndex() == 0 ? capture_.get() : motion_.get();
}

// Lists each position name once. Names differing in case get separate entries, while
// btnSearchClick ignores case: with "Gate" and "gate" listed, selecting one finds both.
void TfmMDViewOld::FillPositionList() {
  lbxCamPosList->clear();
  TKorvMDVFileList* list = CurrentList();
  if (!list) return;
  std::vector<std::string> seen;
  for (const auto& f : list->Items)
    if (std::find(seen.begin(), seen.end(), f->PositionName) == seen.end()) {
      seen.push_back(f->PositionName);
      lbxCamPosList->addItem(QString::fromStdString(f->PositionName));
    }
}

void TfmMDViewOld::cbxLogTypeChange() { FillPositionList(); }

// Rebuilds the rows from the records that pass each checked filter. Limits are inclusive, and date
// and time are tested separately: 1 to 3 May with 08:00:00 to 09:00:00 finds that hour on each of
// the three days, not one long span. A start after its end finds nothing, as does a checked
// position box with nothing selected.
void TfmMDViewOld::btnSearchClick() {
  TKorvWaitCursor wait;
  TKorvMDVFileList* list = CurrentList();
  QStringList positions;
  if (chkSearchPos->isChecked())
    for (QListWidgetItem* i : lbxCamPosList->selectedItems()) positions << i->text();
  const QDate fromDate = dtpFromDate->date(), toDate = dtpToDate->date();
  const QTime fromTime = dtpFromTime->time(), toTime = dtpToTime->time();
  lvFileList->setUpdatesEnabled(false);
  {
    // Clearing would otherwise run RowChanged before the new rows exist; the call at the end does
    // it once for the finished list.
    const QSignalBlocker quiet(lvFileList);
    lvFileList->clear();
  }
  ClearPicture();
  if (list) {
    for (const auto& f : list->Items) {
      const QString pos = QString::fromStdString(f->PositionName);
      if (chkSearchPos->isChecked() && !positions.contains(pos, Qt::CaseInsensitive)) continue;
      const QDate d = DateOf(f->RecordDate);
      const QTime t = TimeOf(f->RecordTime);
      if (chkSearchDate->isChecked() && (d < fromDate || d > toDate)) continue;
      if (chkSearchTime->isChecked() && (t < fromTime || t > toTime)) continue;
      auto* row = new Row(QStringList{pos, d.toString("yyyy/MM/dd") + " - " + t.toString("HH:mm:ss")});
      // The row borrows the record, so it must be gone before the record is freed.
      row->setData(0, Qt::UserRole, QVariant::fromValue<void*>(f.get()));
      lvFileList->addTopLevelItem(row);
    }
  }
  // A search goes back to the position column but keeps the direction last chosen, so a descending
  // list stays descending.
  SortFileList(0);
  lvFileList->setUpdatesEnabled(true);
  lbSearchFileCnt->setText(QString::number(lvFileList->topLevelItemCount()));
  RowChanged();
}

void TfmMDViewOld::SortFileList(int column) {
  sortColumn_ = column;
  lvFileList->sortItems(column, sortAscending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TfmMDViewOld::lvFileListColumnClick(int column) {
  TKorvWaitCursor wait;
  // A new column starts ascending, a repeated one flips. After a search, which leaves column 0
  // current, clicking column 1 gives ascending and clicking it again descending.
  sortAscending_ = column != sortColumn_ ? true : !sortAscending_;
  SortFileList(column);
}

void TfmMDViewOld::ClearPicture() {
  imgCapFile->clear();
  imgCapFile->hide();
  lbPosVal->clear();
  lbDateVal->clear();
  lbTimeVal->clear();
}

void TfmMDViewOld::UpdateButtons() {
  lbFileTotal->setText(QString::number(lvFileList->topLevelItemCount()));
  btnLogList->setEnabled(lvFileList->topLevelItemCount() > 0);
  btnDelLog->setEnabled(!lvFileList->selectedItems().isEmpty());
}

// Previews the current row if it is also selected. The number is cleared first and set last, so it
// stays blank when there is no such row or the file cannot be read. The picture area is then left
// as it was; callers that need it empty use ClearPicture.
void TfmMDViewOld::RowChanged() {
  if (selectingAll_) return;
  lbFileNo->clear();
  UpdateButtons();
  QTreeWidgetItem* row = lvFileList->currentItem();
  TKorvMDVFile* f = RecordOf(row);
  if (!f || !row->isSelected()) return;
  QImage picture;
  // Loaded as JPEG whatever the name says.
  if (!picture.load(QString::fromStdString(f->Path), "JPEG")) {
    ShowErrorMessage(QString::fromStdString("画像を読み込めません: " + f->Path));
    return;
  }
  imgCapFile->setPixmap(QPixmap::fromImage(picture));
  imgCapFile->show();
  lbPosVal->setText(QString::fromStdString(f->PositionName));
  lbDateVal->setText(DateOf(f->RecordDate).toString("yyyy/MM/dd"));
  lbTimeVal->setText(TimeOf(f->RecordTime).toString("HH:mm:ss"));
  lbFileNo->setText(QString::number(lvFileList->indexOfTopLevelItem(row) + 1));
}

// Deletes each selected file, then its row, then its record, and stops at the first failure with
// earlier deletions kept. After full success the row that moved into the topmost gap becomes
// current: with rows 1 and 3 of 0 to 4 deleted, topmost is 1 and old row 2 is chosen.
void TfmMDViewOld::DeleteSelectedFiles() {
  TKorvMDVFileList* list = CurrentList();
  if (!list || lvFileList->selectedItems().isEmpty()) return;
  int topmost = -1;
  bool failed = false;
  {
    const QSignalBlocker quiet(lvFileList);
    // Runs from the bottom up so that removing a row does not shift those still to be visited. It
    // also leaves topmost at the smallest index deleted.
    for (int i = lvFileList->topLevelItemCount(); i-- > 0;) {
      QTreeWidgetItem* row = lvFileList->topLevelItem(i);
      if (!row->isSelected()) continue;
      TKorvMDVFile* f = RecordOf(row);
      // Only the listed picture itself: a plain file, never through a link.
      struct stat st{};
      if (::lstat(f->Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::unlink(f->Path.c_str()) != 0) {
        ShowWarningMessage(QString::fromStdString("ファイルの削除に失敗しました\n" + f->Path));
        failed = true;
        break;
      }
      // takeTopLevelItem hands the row to the caller, so it has to be deleted here, while the
      // record it points to still exists.
      delete lvFileList->takeTopLevelItem(i);
      auto& items = list->Items;
      items.erase(std::remove_if(items.begin(), items.end(), [f](const auto& p) { return p.get() == f; }), items.end());
      topmost = i;
    }
  }
  if (!failed) {
    const int rows = lvFileList->topLevelItemCount();
    lvFileList->clearSelection();
    if (rows == 0) {
      ClearPicture();
    } else {
      // If the bottom row was deleted, nothing moved up: of 3 rows with row 2 gone, topmost 2 is
      // not below the new count 2, so row 0 is taken.
      QTreeWidgetItem* next = lvFileList->topLevelItem(topmost >= 0 && topmost < rows ? topmost : 0);
      lvFileList->setCurrentItem(next);
      next->setSelected(true);
    }
  }
  lbSearchFileCnt->setText(QString::number(lvFileList->topLevelItemCount()));
  // After a failure no signal has reported the rows already removed, so the counters and buttons
  // are refreshed here.
  RowChanged();
}

// The flag holds RowChanged off during selectAll, so the change of selection does not load a
// picture again.
void TfmMDViewOld::SelectAll() {
  selectingAll_ = true;
  lvFileList->selectAll();
  selectingAll_ = false;
}

void TfmMDViewOld::keyPressEvent(QKeyEvent* e) {
  if (e->matches(QKeySequence::SelectAll) && lvFileList->hasFocus()) {
    SelectAll();
    return;
  }
  QDialog::keyPressEvent(e);
}

// ---------------------------------------------------------------------------
// The HTML picture list.

std::string TfmMDViewOld::MakeLogListLine(const TKorvMDVFile& f, int row, int browser) {
  // An empty result means a message has been shown, and btnLogListClick then gives up the page.
  // The entry points at the picture itself, with forward slashes, except for browser 1, where it
  // points at a copy by a relative address.
  std::string address = f.Path;
  if (browser == 1) {
    // This leaves an empty file under the new name; CopyPlain then renames the finished copy over
    // it.
    const std::string work = korv::recimg::CreateWorkImageName(workDir_, ".jpg", "MDV");
    if (work.empty()) return "";
    struct stat st{};
    if (::lstat(f.Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !korv::recimg::CopyPlain(f.Path, work)) {
      ShowWarningMessage(QString("ファイルのコピーに失敗しました。\nコード：%1").arg(errno));
      return "";
    }
    address = "../temp/" + korv::recimg::FileNameOf(work);
  } else {
    for (char& c : address)
      if (c == '\\') c = '/';
  }
  return MakeLogListEntry(row, address, f.PositionName, DateOf(f.RecordDate).toString("yyyy/MM/dd").toStdString(),
                          TimeOf(f.RecordTime).toString("HH:mm:ss").toStdString());
}

// Writes all listed rows in their current order, selected or not, and opens the page. The steps
// that can fail show their own message, so the early returns here are silent.
void TfmMDViewOld::btnLogListClick() {
  const int rows = lvFileList->topLevelItemCount();
  if (rows == 0) return;
  TKorvWaitCursor wait;
  if (workDir_.empty()) workDir_ = MDVPrivateWorkDir("recimgviewold");
  // Must come before the entries are made: later it would remove the copies this page refers to.
  korv::recimg::DeleteWorkImages(workDir_, false);
  const TKorvLogListValues v = LoadCameraLogListValues();
  std::string data;
  try {
    data = TKorvRegDat::GetInstallDir() + "/data";
  } catch (const std::exception&) {
    // No product folder: the template is not found, and the box says so.
  }
  std::vector<std::string> lines;
  if (!korv::recimg::ReadLogListTemplate(data, lines)) return;
  std::vector<std::string> entries;
  for (int i = 0; i < rows; ++i) {
    std::string e = MakeLogListLine(*RecordOf(lvFileList->topLevelItem(i)), i, v.browser);
    if (e.empty()) return;
    entries.push_back(std::move(e));
  }
  const std::string page = korv::recimg::SaveLogListPage(workDir_, lines, entries, v.layout);
  if (!page.empty()) korv::recimg::OpenLogListPage(page, v.browserExe, &lastStarted_);
}

void TfmMDViewOld::btnListEnvClick() {
  // The result is not needed, because the dialog stores the settings itself and btnLogListClick
  // loads them afresh each time.
  TfmLogListEnvOld dlg(this);
  dlg.exec();
}

// Values go from storage to values_ here, to the controls on first show, and back through values_
// to storage on OK. Cancel skips the way back.
TfmLogListEnvOld::TfmLogListEnvOld(QWidget* owner) : QDialog(owner) {
  setObjectName("fmLogListEnv");
  setWindowTitle("映像ﾛｸﾞ一覧の設定");
  setFixedSize(460, 272);
  groups.Build(this, "一覧表示の設定(&P):", "一覧表示で使用するﾌﾞﾗｳｻﾞの設定(&B):");
  btnOK = new QPushButton("設定", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnOK->setGeometry(280, 238, 80, 26);
  btnCancel = new QPushButton("ｷｬﾝｾﾙ", this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setGeometry(368, 238, 80, 26);
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  values_ = LoadCameraLogListValues();
}

void TfmLogListEnvOld::showEvent(QShowEvent* e) {
  // A dialog can be shown again after being hidden; filling the controls a second time would wipe
  // what the user has entered.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
  QDialog::showEvent(e);
}

void TfmLogListEnvOld::FormShow() { groups.Show(values_); }

void TfmLogListEnvOld::btnOKClick() {
  // Writes over the loaded values, so a member that Take does not set is saved as it was loaded.
  groups.Take(values_);
  // Kept open when the settings cannot be stored: nothing is lost unseen.
  if (!SaveCameraLogListValues(values_)) {
    ShowErrorMessage("映像ﾛｸﾞ一覧の設定を保存できませんでした");
    return;
  }
  accept();
}

