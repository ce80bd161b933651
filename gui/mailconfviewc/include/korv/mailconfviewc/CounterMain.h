// The counter window: records per send and confirmation state for today,
// yesterday, the day before, everything older and in total, with
// percentages and bars, following the updater's notices; and its colour
// dialog.
#pragma once

#include <QButtonGroup>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <array>
#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korv/mailconfvw/counter.h"
#include "korv/mailconfvw/helpers.h"
#include "korv/mailconfvw/notices.h"

class TfmMain;

// One bar: the background panel with the bar inside it.
struct TKorvVcBar {
  QFrame* back = nullptr;
  QFrame* bar = nullptr;
  void Set(int widthPercent, uint32_t barColor, uint32_t backColor);
};

class TfmColorSetting : public QDialog {
  Q_OBJECT
 public:
  TfmColorSetting(TfmMain* owner, korv::mailconfvw::TMailVcCntInfo& info);

  void Prepare();  // the dialog's show: the working copy and the radios
  void ApplyRadio();
  void ListClicked();
  void ColorButton(QPushButton* button);
  void CloseButton(QPushButton* button);
  void ShowColors();
  const std::vector<korv::mailconfvw::TMailVcColor>& Working() const { return work_; }

  // The system colour dialog; tests answer it themselves.
  std::function<std::optional<uint32_t>(uint32_t current)> PickColor;

  QRadioButton *rbViewer, *rbIndividual;
  QGroupBox* gbItems;
  QTreeWidget* lvItem;
  QLabel *lbList, *lbBar;
  QPushButton *btnItemChar, *btnItemBack, *btnBarBar, *btnBarBack;
  QGroupBox* gbSample;
  std::array<TKorvVcBar, 8> Bars;
  QPushButton *btnOK, *btnCancel, *btnApply;

 protected:
  void showEvent(QShowEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  void KeepPosition();
  TfmMain* owner_;
  korv::mailconfvw::TMailVcCntInfo& info_;
  std::vector<korv::mailconfvw::TMailVcColor> work_;
};

class TfmMain : public QWidget, public korv::mailconfvw::IMailVwSink {
  Q_OBJECT
 public:
  explicit TfmMain(QWidget* parent = nullptr);
  ~TfmMain() override;

  // Start-up; false when the program ends now (the reason was shown).
  bool FormShow(const QStringList& args);
  bool DoUpdateAllCnt();
  void DoUpdateEachCnt();
  void DoUpdateBars();
  void StartTimerTick();
  void DayTimerTick();
  void Refresh();  // "更新" and F5

  // IMailVwSink, from the notice threads
  void DoUpdEchRecord() override;
  void DoUpdAllRecord() override;
  void EndProcess(bool failed, const std::string& text) override;

  // The clock of the day timer and the day blocks.
  std::function<time_t()> Now = [] { return std::time(nullptr); };

  korv::mailconfvw::TMailVcCntInfo Info;
  korv::mailconfvw::TKorvVwQue Queue;
  korv::mailconfvw::TKorvVGUILog DebugLog;
  std::string UserName;  // the operating-system user

  // Tabs in their order: four, three, yesterday, today, total.
  struct Page {
    QTreeWidget* list = nullptr;
    std::vector<TKorvVcBar> bars;  // seven states (and the usage on the total tab)
  };
  std::array<Page, 5> Pages;
  QTabWidget* pcMain;
  QProgressBar* pbProgress;
  QPushButton *btnColor, *btnUpdate, *btnClose;
  QTimer *tmStart, *tmDay;
  TfmColorSetting* ColorDialog = nullptr;
  bool Ended = false;

 signals:
  void End(int code);

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void FillLists();
  void Stop();
  const korv::mailconfvw::TMailVcCount& Block(int page) const;
  std::unique_ptr<korv::mailconfvw::TMailVcCounter> counter_;
  std::unique_ptr<korv::mailconfvw::TKorvVwCreateMutex> single_, viewers_, view_;
  std::unique_ptr<korv::mailconfvw::TMailVwNoticeThreads> threads_;
  std::string endEvent_, updateEvent_;
  std::atomic<bool> closing_{false};
  bool started_ = false;
};

// True when mailconflib and mailconfids in <folder>/program load from there
// and export what the counter calls.
bool LoadMailLibraries(const std::string& folder);
