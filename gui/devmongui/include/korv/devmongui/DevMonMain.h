// The device monitor settings window: the common calendar and schedule, and
// one page per watched kind (services, patrol lamps, mail servers, modem
// ports) over TKorvDevMon. Rows own copies of the data's entries; the data
// changes only when "OK" or "適用" store the pages, and is saved in one go.
#pragma once
#include "dialcmdline.h"

#include <QDialog>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "DevMonDat.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TKorvEditUpDown;

inline constexpr char kDevMonTitle[] = "機器監視の設定";
inline constexpr char kDevMonInstance[] = "Korvane_DevMon_Mutex";

// The controls of one watched kind's page.
struct TKorvDevMonKindPage {
  int Kind = 0;
  QWidget* tab = nullptr;
  QLineEdit* edtMonInterval = nullptr;
  TKorvEditUpDown* udMonInterval = nullptr;
  QRadioButton* optMonSequential = nullptr;
  QRadioButton* optMonParallel = nullptr;
  QLabel* lbMonParallelCount = nullptr;
  QLineEdit* edtMonParallelCount = nullptr;
  TKorvEditUpDown* udMonParallelCount = nullptr;
  QCheckBox* chkFirstNotify = nullptr;
  QTreeWidget* list = nullptr;
  QPushButton* btnAdd = nullptr;  // modem: "更新"
  QPushButton* btnProp = nullptr;
  QPushButton* btnDel = nullptr;  // none on the modem page
  QPushButton* btnUp = nullptr;
  QPushButton* btnDown = nullptr;
  QRadioButton* optCalNone = nullptr;
  QRadioButton* optCalSet = nullptr;
  QPushButton* btnCalSet = nullptr;
  QRadioButton* optSchNone = nullptr;
  QRadioButton* optSchSet = nullptr;
  QPushButton* btnSchSet = nullptr;
  QTabWidget* pageNotify = nullptr;
  // [0] "稼動検出時", [1] "非稼動検出時"
  std::array<QWidget*, 2> tabNotify{};
  std::array<QLineEdit*, 2> edtNetID{}, edtNotifyID{}, edtNotifyFile{}, edtDtopImage{}, edtTo{};
  std::array<QPushButton*, 2> btnNotifyFile{}, btnDtopImage{};
  std::array<QComboBox*, 2> cbxDtopFrame{};
};

class TfmDevMonMain : public QDialog {
  Q_OBJECT
 public:
  // folder: the device monitor folder (the installation's when empty).
  explicit TfmDevMonMain(std::string folder = {});
  ~TfmDevMonMain() override;

  // Reads the product data, the IP mode and the device monitor data; a
  // failure is shown and gives false (the program ends with ExitCode()).
  bool FormCreate();
  int ExitCode() const { return exitCode_; }

  void LoadPage(int kind);
  void StorePage(int kind);
  // The active page's check (warning, focus, false on a fault).
  bool CheckPage(QWidget* page);
  bool CheckNotifyPage(int kind, int sub);
  // False, with the first target box shown and named, when the product
  // model takes no request target.
  bool CheckTargets();
  // Model 1 refuses a request that names another installation.
  bool ToOffered() const { return korv::dialcmdline::TargetOffered(productModel_); }
  // "OK" (close) and "適用"; false when a check or the save failed.
  bool OnSetAndCloseClick(bool close);

  void btnCmnCalendarClick();
  void btnCmnScheduleClick();
  void btnCalSetClick(int kind);
  void btnSchSetClick(int kind);
  void btnAddClick(int kind);
  void btnPropClick(int kind);
  void btnDelClick(int kind);
  void MoveRow(int kind, int by);
  void btnReloadModemClick();
  void ChooseFile(QLineEdit* edit, bool image);
  void UpdateControls(int kind);

  // The installation's modem ports from Setting\Port, in registry order.
  // Raises TKorvException when a port's values cannot be read.
  static std::vector<std::unique_ptr<TKorvDevMonItemModem>> ReadPortModems();

  // The entry a row owns.
  TKorvDevMonItem* RowEntry(int kind, int row) const;

  TKorvDevMon& Data() { return *data_; }
  bool IPv6() const { return ipv6_; }

  QTabWidget* pageMain = nullptr;
  QWidget* tabCommon = nullptr;
  QPushButton* btnCmnCalendar = nullptr;
  QPushButton* btnCmnSchedule = nullptr;
  std::array<TKorvDevMonKindPage, 4> Pages;
  QPushButton* btnOK = nullptr;
  QPushButton* btnApply = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  void BuildCommon();
  void BuildKind(int kind);
  void SetRowTexts(int kind, QTreeWidgetItem* row);
  QTreeWidgetItem* AddRow(int kind, std::unique_ptr<TKorvDevMonItem> entry);

  std::unique_ptr<TKorvDevMon> data_;
  std::string productName_;
  bool ipv6_ = false;
  int productModel_ = 1;
  int exitCode_ = 0;
};
