// logbrowse's window TfmLogView: the record logs of the installation by
// kind (each with its previous generation) and any one log file dropped on
// the window, the lines as date and content, kept current while the
// services append, and searched by words with AND, OR or Not OR.
#pragma once

#include <QAbstractTableModel>
#include <QMainWindow>
#include <QTimer>

#include <memory>
#include <string>

#include "envdata/loglist.h"
#include "korv/viewdata/logline.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;
class QTreeView;
class TKorvRegDat;
class TfmLogView;

// The virtual list: a row's texts are made when the row is drawn.
class TLogLineModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TLogLineModel(TfmLogView* owner);
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;
  // The row count in one step; the rows kept are drawn again.
  void SetRowCount(int rows);

 private:
  TfmLogView* owner_;
  int rows_ = 0;
};

class TfmLogView : public QMainWindow {
  Q_OBJECT
 public:
  TfmLogView();
  ~TfmLogView() override;

  bool Ended() const { return ended_; }
  int ExitCode() const { return exitCode_; }

  // Event handlers and operations.
  void FormShow();
  void OnLogSelect();
  void edtFilterChange();
  void FilterTimerTimer();
  void cbxOpeChange();
  // The menu entries' checks have toggled when these run.
  void OnAutoScroll(QObject* sender);
  void btnAutoUpdateClick();
  void OnAutoUpdate();
  void OnReLoad();
  void mnuLogIntervalClick(QAction* sender);
  void mnuDispOnlyExistClick();
  void mnuFindClick();
  void mnuOperation(QAction* sender);
  void mnuCopyClick();
  void OnDetail();
  void lvLogViewChange();
  // Paths dropped on the window (local files only).
  void OnDropFiles(const QStringList& paths);

  void BuildLogTypeList(bool kindsOnly);
  void RefreshLogTypes();
  void LoadLogFile(bool update);
  void ApplyFilter();
  void InvalidateListView();
  void ListViewScroll(int row);
  void UpdateSbarItemCount();
  static QString GetDispName(const std::string& path);
  // The row's date and content as shown.
  void RowTexts(int row, QString& date, QString& content) const;
  // Rows the list shows at once.
  int VisibleRows() const;
  int TopRow() const;

  // The status bar: single text, or the two panels.
  bool StatusIsSingleText() const;
  QString StatusText() const;
  QString PanelText(int panel) const;

  ::TKorvOptionLogList FLogKinds;
  korv::logview::LogLineStore FStore;
  korv::logview::LogLineFilter FFilter;
  int FSearchOperation = 0;
  std::string FDropFile;
  int FUpdateInterval = 1;

  QWidget* pnlToolbar;
  QComboBox* cbxLogType;
  QToolButton* btnAutoScroll;
  QToolButton* btnAutoUpdate;
  QLineEdit* edtFilter;
  QComboBox* cbxOpe;
  QTreeView* lvLogView;
  TLogLineModel* lvModel;
  QLabel* sbarText;
  QLabel* sbarPanel0;
  QLabel* sbarPanel1;
  QAction* mnuExit;
  QAction* mnuCopy;
  QAction* mnuDetail;
  QAction* mnuReLoad;
  QAction* mnuInterval1;
  QAction* mnuInterval5;
  QAction* mnuInterval10;
  QAction* mnuIntervalNone;
  QAction* mnuAutoScroll;
  QAction* mnuDispOnlyExist;
  QAction* mnuFind;
  QAction* mnuAnd;
  QAction* mnuOr;
  QAction* mnuNotOr;
  QMenu* popMenu;
  QAction* popDetail;
  QTimer* Timer1;
  QTimer* FilterTimer;

 protected:
  void showEvent(QShowEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  const ::TKorvOptionLog* Chosen() const;
  void ChooseItem(int index);
  void SetSingleText(const QString& text);
  void SetPanels();
  void ScrollByUser();
  void EndProgram(int code);

  std::unique_ptr<TKorvRegDat> regDat_;
  bool shown_ = false;
  bool ended_ = false;
  int exitCode_ = 0;
};
