// The environment settings window: one tabbed window over the settings root,
// the system calendar and schedule and the image security account. Every
// value is loaded once at start and edited in memory page by page; OK and
// Apply write them all. Each page supplies a load, a check and a store
// routine; leaving a page checks it (and refuses to leave on failure) and
// stores it.
#pragma once

#include <QDialog>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cascdat.h"
#include "envdata/option.h"
#include "envdata/security.h"
#include "svcctllib.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QCloseEvent;

// The pages in the order of their tabs.
enum class EnvPage : int {
  General = 0,
  Tel,
  Bell,
  Net,
  EMail,
  Log,
  Custom,
  Command,
  Nifty,
  VMail,
  DialLimit,
  Guidance,
  Statis,
  MDMon,
  GPSReader,
  Mode,
  CtCard,
  MailConfirm,
  Syslog,
  IPPhone,
  GuidanceIP,
};
inline constexpr int kEnvPageCount = 21;

// The page that a start argument opens first ("/t", "/n", "/v", "/l", "/c";
// letter case ignored); anything else opens the General page.
EnvPage StartPageOf(const std::string& argument);

class TfmEnvDlg : public QDialog {
  Q_OBJECT
 public:
  // The routines of one page; an empty routine is skipped (an empty check
  // passes).
  struct PageRoutines {
    std::function<void()> load;
    std::function<bool()> validate;
    std::function<void()> store;
  };

  explicit TfmEnvDlg(QWidget* parent = nullptr);
  ~TfmEnvDlg() override;

  // Creates and loads the data and fills every page. A failure that leaves
  // nothing to edit has been shown; the program must end (false).
  bool FormCreate();

  // Frame operations.
  bool ValidateActivePage();
  void StoreActivePage();
  bool CheckDefaultPager();
  bool ValidateBeforeSave();
  // Writes everything. Every step runs; false when a check refused or any
  // step failed (the failures are shown together).
  bool SaveSettings();
  void AfterSaveServiceCheck();
  void StartCancelCommand();
  void ApplyTabVisibility();

  void ShowPage(EnvPage page);
  EnvPage ActivePage() const;
  QWidget* Page(EnvPage page) const;
  QTabWidget* Pages() const { return pages_; }
  bool IsTabVisible(EnvPage page) const;
  // The second half's pages plug their routines in here before FormCreate.
  void SetPageRoutines(EnvPage page, PageRoutines routines);

  TKorvOption& Option() { return *option_; }
  TKorvCalender& Calender() { return calender_; }
  TKorvSchedule& Schedule() { return schedule_; }
  TKorvSecurityInfo* SecurityInfo() { return security_.get(); }
  bool LastAppliedErrDialcmd() const { return lastErrDialcmd_; }
  bool Destroying() const { return destroying_; }

  // Replaceable for tests: the service state query and the program starter.
  std::function<int(KorvServiceStatus*, uint32_t*)> QueryService = KorvGetSrvcStatus;
  std::function<bool(const std::vector<std::string>&)> Launch;

  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnA = nullptr;

  // General page.
  QGroupBox* grpDialcmd = nullptr;
  QCheckBox* chkErrDialcmd = nullptr;
  QCheckBox* chkErrDialcmdRun = nullptr;
  QGroupBox* grpScreen = nullptr;
  QCheckBox* chkNotifyAdmin = nullptr;
  QLineEdit* edtNotifyAdmin = nullptr;
  QSpinBox* udRefresh = nullptr;  // the up-down beside the cycle edit
  QLabel* lblEvery = nullptr;
  QComboBox* cbxNotiryAdmin = nullptr;
  QGroupBox* grpRegNotify = nullptr;
  QCheckBox* chkByMail = nullptr;
  QCheckBox* chkByCmd = nullptr;
  QLabel* lblExeCmd = nullptr;
  QLineEdit* edtExeCmd = nullptr;
  QPushButton* btnExeCmd = nullptr;
  QLineEdit* edtTextEdit = nullptr;
  QPushButton* btnBrwTextEdit = nullptr;
  QCheckBox* chkPlayWavByMci = nullptr;
  QGroupBox* grpSchedule = nullptr;
  QPushButton* btnSysCarender = nullptr;
  QPushButton* btnSysSchdule = nullptr;
  QPushButton* btnProxy = nullptr;
  // The proxy dialog, plugged in with the pages of the second half; the
  // button shows only when it is there.
  std::function<void()> OpenProxyDialog;
  // The file chooser of the two browse buttons (title, start path) -> path or
  // empty; replaceable for tests.
  std::function<QString(const QString&, const QString&)> ChooseProgramFile;

 public slots:
  void btnOkClick();
  void btnAClick();
  void btnCancelClick();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void BuildPages();
  void BuildGeneralPage();
  void LoadGeneralPage();
  bool ValidateGeneralPage();
  void StoreGeneralPage();
  void ApplyNotifyAdminRule();
  void ApplyExeCmdRule();
  void OnPageChanged(int index);
  // Which of check and store run when the page is left.
  static bool PageValidates(EnvPage page);
  static bool PageStores(EnvPage page);

  QTabWidget* pages_ = nullptr;
  std::array<QWidget*, kEnvPageCount> pageWidgets_{};
  std::array<PageRoutines, kEnvPageCount> routines_{};
  int shownIndex_ = 0;
  bool switching_ = false;
  bool closing_ = false;

  std::unique_ptr<TKorvOption> option_;
  TKorvCalender calender_;
  TKorvSchedule schedule_;
  std::unique_ptr<TKorvSecurityInfo> security_;
  bool lastErrDialcmd_ = false;
  bool destroying_ = false;
};
