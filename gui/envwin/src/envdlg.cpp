// The frame of the environment settings window: data loading, the page
// switch rule, the save sequence and the check that follows a save.
#include "korv/envwin/envdlg.h"
#include "korv/envwin/proxy.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <exception>

#include "ctboxsettings.h"
#include "logcore.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/launch.h"
#include "korv/forms/servicenote.h"
#include "korv/forms/tabrows.h"
#include "korvdat.h"

namespace {

struct PageInfo {
  const char* caption;
  const char* sheet;
  bool validates;
  bool stores;
};

// Tab captions, sheet names, and what leaving the page runs.
constexpr std::array<PageInfo, kEnvPageCount> kPages = {{
    {"全般", "stGeneral", true, true},
    {"電話・回線", "stTel", true, true},
    {"SMS", "stBell", true, true},
    {"発信方法", "stNet", true, true},
    {"Eﾒｰﾙ", "stEMail", true, true},
    {"ﾛｸﾞ", "stLog", true, true},
    {"ｶｽﾀﾏｲｽﾞ", "stCustom", false, false},
    {"ﾄﾘｶﾞｰｺﾏﾝﾄﾞ", "stCommand", false, false},
    {"@nifty", "stNifty", false, true},
    {"音声ﾒｰﾙ", "stVMail", true, true},
    {"発信制限", "stDialLimit", true, true},
    {"ｶﾞｲﾀﾞﾝｽ", "stGuidance", false, true},
    {"統計情報", "stStatis", false, false},
    {"録画場所", "stMDMon", false, true},
    {"GPSﾚｼｰﾊﾞ", "stGPSReader", true, true},
    {"運用形態", "stMode", true, true},
    {"CTｶｰﾄﾞ", "stCtCard", false, true},
    {"ﾒｰﾙ開封確認", "stMailConfirm", true, true},
    {"Syslog", "stSyslog", true, true},
    {"IP電話", "stIPPhone", true, true},
    {"IP電話ｶﾞｲﾀﾞﾝｽ", "stGuidanceIP", false, true},
}};

// The order in which the pages are filled at start.
constexpr std::array<EnvPage, kEnvPageCount> kLoadOrder = {
    EnvPage::General,   EnvPage::Tel,        EnvPage::Bell,    EnvPage::Net,       EnvPage::VMail,
    EnvPage::Log,       EnvPage::Custom,     EnvPage::Command, EnvPage::EMail,     EnvPage::Nifty,
    EnvPage::DialLimit, EnvPage::Guidance,   EnvPage::GuidanceIP, EnvPage::Statis, EnvPage::MDMon,
    EnvPage::GPSReader, EnvPage::Mode,       EnvPage::CtCard,  EnvPage::MailConfirm, EnvPage::Syslog,
    EnvPage::IPPhone};

constexpr int kServiceStopped = 1;

constexpr const char* kNotSavedText =
    "読み込めなかった設定があるため、この画面からは保存できません。"
    "読み込めなかった値を直してから開き直してください。";

QString Utf8(const std::string& s) { return QString::fromUtf8(s.c_str(), static_cast<int>(s.size())); }

// The text of a failure: a data-class failure says it all; anything else
// gets the step's own heading.
std::string FailureText(const std::exception& e, const char* heading) {
  if (dynamic_cast<const TKorvException*>(&e) != nullptr) return e.what();
  return std::string(heading) + "\n詳細: " + e.what();
}

int Index(EnvPage page) { return static_cast<int>(page); }

}  // namespace

EnvPage StartPageOf(const std::string& argument) {
  std::string a = argument;
  std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return std::tolower(c); });
  if (a == "/t") return EnvPage::Tel;
  if (a == "/n") return EnvPage::Net;
  if (a == "/v") return EnvPage::VMail;
  if (a == "/l") return EnvPage::Log;
  if (a == "/c") return EnvPage::Custom;
  return EnvPage::General;
}

TfmEnvDlg::TfmEnvDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("fmEnvDlg");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  Launch = [](const std::vector<std::string>& argv) { return KorvLaunchDetached(argv); };
  BuildPages();
}

TfmEnvDlg::~TfmEnvDlg() { destroying_ = true; }

void TfmEnvDlg::BuildPages() {
  auto* layout = new QVBoxLayout(this);
  pages_ = new QTabWidget(this);
  pages_->setObjectName("Pages");
  for (int i = 0; i < kEnvPageCount; ++i) {
    auto* sheet = new QWidget(pages_);
    sheet->setObjectName(kPages[i].sheet);
    pageWidgets_[i] = sheet;
    pages_->addTab(sheet, QString::fromUtf8(kPages[i].caption));
  }
  layout->addWidget(pages_);
  // More tabs than one row of the screen holds: rows, each text whole.
  korv::forms::WrapTabsInRows(pages_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOk = new QPushButton(QStringLiteral("OK"), this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnOk->setAutoDefault(true);
  btnCancel = new QPushButton(QString::fromUtf8("キャンセル"), this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setAutoDefault(false);
  btnA = new QPushButton(QString::fromUtf8("適用(&A)"), this);
  btnA->setObjectName("btnA");
  btnA->setAutoDefault(false);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  buttons->addWidget(btnA);
  layout->addLayout(buttons);
  connect(btnOk, &QPushButton::clicked, this, &TfmEnvDlg::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfmEnvDlg::btnCancelClick);
  connect(btnA, &QPushButton::clicked, this, &TfmEnvDlg::btnAClick);
  connect(pages_, &QTabWidget::currentChanged, this, &TfmEnvDlg::OnPageChanged);
  BuildGeneralPage();
  BuildTelPage();
  BuildBellPage();
  BuildNetPage();
  BuildEMailPage();
  BuildNiftyPage();
  BuildLogPages();
  BuildDialLimitPage();
  BuildMailConfirmPage();
  BuildStatisPages();
  BuildGuidancePages();
  BuildVMailPage();
  BuildModePages();
  BuildSyslogPage();
  BuildCtCardPage();
  BuildIpPhonePage();
  OpenProxyDialog = [this] {
    TfmProxy dlg(this, option_.get());
    dlg.exec();
  };
  btnProxy->setVisible(true);
}

void TfmEnvDlg::SetPageRoutines(EnvPage page, PageRoutines routines) { routines_[Index(page)] = std::move(routines); }

QWidget* TfmEnvDlg::Page(EnvPage page) const { return pageWidgets_[Index(page)]; }

EnvPage TfmEnvDlg::ActivePage() const { return static_cast<EnvPage>(pages_->currentIndex()); }

bool TfmEnvDlg::IsTabVisible(EnvPage page) const { return pages_->isTabVisible(Index(page)); }

bool TfmEnvDlg::PageValidates(EnvPage page) { return kPages[Index(page)].validates; }
bool TfmEnvDlg::PageStores(EnvPage page) { return kPages[Index(page)].stores; }

// A page shown although its tab is hidden (the voice mail page on "/v").
void TfmEnvDlg::ShowPage(EnvPage page) {
  switching_ = true;
  pages_->setCurrentIndex(Index(page));
  if (pages_->currentIndex() != Index(page)) {
    // A hidden tab cannot become current through the tab bar: show its sheet.
    const bool blocked = pages_->blockSignals(true);
    pages_->tabBar()->setTabVisible(Index(page), true);
    pages_->setCurrentIndex(Index(page));
    pages_->tabBar()->setTabVisible(Index(page), false);
    pages_->setCurrentIndex(Index(page));
    pages_->blockSignals(blocked);
  }
  shownIndex_ = pages_->currentIndex();
  switching_ = false;
}

bool TfmEnvDlg::FormCreate() {
  try {
    // The CT-box library's lines (a machine without a box says so there).
    static korv::logcore::Log ctboxLog("System", "envwindbg.log");
    editLock_ = std::make_unique<TKorvEditLock>(kEnvRecord, "");
    if (!editLock_->Lock()) {
      ShowErrorMessage(Utf8(KorvRecordInUseText(kEnvRecord, "")));
      return false;
    }
    option_ = std::make_unique<TKorvOption>(&korv::ctbox::SettingsSource(ctboxLog.Handle()));
    TKorvCrypt crypt;  // makes sure the string cipher is there before any password is read
    try {
      option_->Load();
    } catch (const std::exception& e) {
      // The window still shows what was read, but a save would write the
      // parts never read back with defaults: it is refused until a clean load.
      ShowErrorMessage(Utf8(FailureText(e, "環境設定の読み込みに失敗しました") + "\n\n" + kNotSavedText));
    }
    if (!option_->CtBoxError.empty()) ShowErrorMessage(Utf8(option_->CtBoxError));
    if (option_->CTCardChannels && !option_->CTCardChannels->LibraryError.empty())
      TKorvGUILog("System", "envwindbg.log", "envwin").Write("%s", option_->CTCardChannels->LibraryError.c_str());
    try {
      security_ = std::make_unique<TKorvSecurityInfo>();
      if (!security_->LibraryError.empty())
        TKorvGUILog("System", "envwindbg.log", "envwin").Write("%s", security_->LibraryError.c_str());
      security_->Load();
    } catch (const std::exception& e) {
      ShowErrorMessage(Utf8(e.what()));
    }
    try {
      calender_.LoadFromFile(TKorvRegDat::GetCalenderDir() + "/calgrp.000");
    } catch (const std::exception&) {
      calender_.Assign(TKorvCalender());
      calender_.WeekDayOff[0] = true;
    }
    try {
      schedule_.LoadFromFile(TKorvRegDat::GetScheduleDir() + "/schgrp.000");
    } catch (const std::exception&) {
      schedule_.Assign(TKorvSchedule());
    }
    const QString title = Utf8(TKorvRegDat::GetProductName()) + QString::fromUtf8(" - 環境設定");
    setWindowTitle(title);
    KorvSetApplicationTitle(title);
    ShowPage(EnvPage::General);
    lastErrDialcmd_ = option_->ErrDialcmdNoSrvc;
    for (EnvPage page : kLoadOrder)
      if (routines_[Index(page)].load) routines_[Index(page)].load();
    ApplyTabVisibility();
    return true;
  } catch (const std::exception& e) {
    const std::string text = e.what();
    ShowErrorMessage(Utf8(text.empty() ? "予期せぬエラーが発生しました" : text));
  } catch (...) {
    ShowErrorMessage(QString::fromUtf8("予期せぬエラーが発生しました"));
  }
  return false;
}

void TfmEnvDlg::ApplyTabVisibility() {
  for (int i = 0; i < kEnvPageCount; ++i) pages_->setTabVisible(i, true);
  pages_->setTabVisible(Index(EnvPage::VMail), false);
  const TKorvCTCardChannelList* ct = option_ ? option_->CTCardChannels.get() : nullptr;
  pages_->setTabVisible(Index(EnvPage::CtCard), ct != nullptr && ct->LibrariesLoaded() && ct->Count() > 0);
  const bool nifty = option_ && option_->NiftyDat && option_->NiftyDat->niftyUsed;
  pages_->setTabVisible(Index(EnvPage::Nifty), nifty);
  pages_->setTabVisible(Index(EnvPage::GPSReader), GpsSupported());
  pages_->setTabVisible(Index(EnvPage::Syslog), SyslogShown());
  korv::forms::SyncTabRows(pages_);
}

bool TfmEnvDlg::ValidateActivePage() {
  const EnvPage page = ActivePage();
  if (page == EnvPage::Bell) return CheckDefaultPager();
  if (!PageValidates(page) || !routines_[Index(page)].validate) return true;
  return routines_[Index(page)].validate();
}

void TfmEnvDlg::StoreActivePage() {
  const EnvPage page = ActivePage();
  if (PageStores(page) && routines_[Index(page)].store) routines_[Index(page)].store();
}

// The tab widget has no "changing" event: the switch is taken back, the page
// being left is checked while it is still the current one (so its message
// and focus land on it), and only then made again.
void TfmEnvDlg::OnPageChanged(int index) {
  if (switching_ || index == shownIndex_ || index < 0) return;
  // The tab widget's own keys (Ctrl+Tab, Ctrl+PgDn and their reverse) step
  // onto hidden tabs too: a hidden page is passed over in the direction of
  // travel, and when no other page is visible the change is taken back.
  if (!pages_->isTabVisible(index)) {
    const int n = kEnvPageCount;
    const int from = shownIndex_ < 0 ? 0 : shownIndex_;
    const int step = ((index - from + n) % n) <= n / 2 ? 1 : -1;
    int next = index;
    do next = (next + step + n) % n;
    while (next != from && !pages_->isTabVisible(next));
    if (next == from) {
      const bool blocked = pages_->blockSignals(true);
      pages_->setCurrentIndex(from);
      pages_->blockSignals(blocked);
      return;
    }
    index = next;
  }
  switching_ = true;
  const bool blocked = pages_->blockSignals(true);
  pages_->setCurrentIndex(shownIndex_);
  pages_->blockSignals(blocked);
  if (ValidateActivePage()) {
    StoreActivePage();
    pages_->blockSignals(true);
    pages_->setCurrentIndex(index);
    pages_->blockSignals(blocked);
    shownIndex_ = pages_->currentIndex();
  }
  switching_ = false;
}

bool TfmEnvDlg::CheckDefaultPager() {
  if (!option_ || !option_->BellList) return true;
  TKorvOptionBellList& bells = *option_->BellList;
  if (bells.Count() == 0) return true;
  if (bells.Count() == 1) {
    bells.SetCurrent(bells.Get(0));
    if (SettingsLoaded()) bells.SaveDefault();
    return true;
  }
  if (bells.GetCurrent() != nullptr) return true;
  ShowWarningMessage(QString::fromUtf8("標準で使用するSMSを指定してください"));
  ShowPage(EnvPage::Bell);
  lvBellList->setFocus();
  return false;
}

bool TfmEnvDlg::SettingsLoaded() const { return option_ && option_->Loaded(); }

bool TfmEnvDlg::ValidateBeforeSave() { return ValidateActivePage() && CheckDefaultPager(); }

bool TfmEnvDlg::SaveSettings() {
  TKorvWaitCursor wait;
  if (!SettingsLoaded()) {
    ShowErrorMessage(Utf8(std::string("環境設定の読み込みに失敗したため保存しません。\n") + kNotSavedText));
    return false;
  }
  if (!ValidateBeforeSave()) return false;
  StoreActivePage();
  std::vector<std::string> failures;
  try {
    option_->Save();
    if (!option_->CtBoxError.empty()) ShowErrorMessage(Utf8(option_->CtBoxError));  // the rest was saved
  } catch (const std::exception& e) {
    failures.push_back(FailureText(e, "環境設定の書き込みに失敗しました"));
  }
  try {
    SaveCalenderFile(calender_, "calgrp.000", TKorvRegDat::GetCalenderDir(), TKorvRegDat::GetServiceCalenderDir());
  } catch (const std::exception& e) {
    failures.push_back(e.what());
  }
  try {
    SaveScheduleFile(schedule_, "schgrp.000", TKorvRegDat::GetScheduleDir(), TKorvRegDat::GetServiceScheduleDir());
  } catch (const std::exception& e) {
    failures.push_back(e.what());
  }
  try {
    if (security_) security_->Save();
  } catch (const std::exception& e) {
    failures.push_back(e.what());
  }
  if (failures.empty()) {
    if (const std::string why = PeriodicMailMissing(); !why.empty())
      ShowWarningMessage(Utf8("管理者へのメールによる定期通知は行われません。" + why));
    // The service takes its environment at its start.
    korv::forms::TellServiceWaits({}, QueryService);
    return true;
  }
  std::string text;
  for (const std::string& f : failures) text += (text.empty() ? "" : "\n\n") + f;
  ShowErrorMessage(Utf8(text));
  return false;
}

void TfmEnvDlg::AfterSaveServiceCheck() {
  KorvServiceStatus status{};
  uint32_t error = 0;
  if (!QueryService || QueryService(&status, &error) == 0) return;
  if (status.dwCurrentState != kServiceStopped || lastErrDialcmd_) return;
  if (option_->ErrDialcmdNoSrvc && !option_->ErrDialcmdRunSrvc) StartCancelCommand();
}

void TfmEnvDlg::StartCancelCommand() {
  if (Launch) Launch({TKorvRegDat::GetProgramDir() + "/cancelcmd", "-admin"});
}

void TfmEnvDlg::btnOkClick() {
  if (!SaveSettings()) return;
  AfterSaveServiceCheck();
  closing_ = true;
  accept();
}

void TfmEnvDlg::btnAClick() {
  if (!SaveSettings()) return;
  AfterSaveServiceCheck();
  lastErrDialcmd_ = option_->ErrDialcmdNoSrvc;
}

void TfmEnvDlg::btnCancelClick() { reject(); }

// Cancel, Esc and the title-bar close: only the default pager is written.
void TfmEnvDlg::reject() {
  if (!CheckDefaultPager()) return;
  if (SettingsLoaded() && option_->BellList) option_->BellList->SaveDefault();
  QDialog::reject();
}

void TfmEnvDlg::closeEvent(QCloseEvent* event) { QDialog::closeEvent(event); }
