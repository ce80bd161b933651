// The desktop agent switch: turns the desktop message console on or off for
// this computer in the product's ProductsInfo and starts or ends it.
#pragma once

#include <QDialog>

#include <string>

class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

// The instance lock and receiver of the switch.
inline constexpr char kDtpUseInstanceName[] = "Mutex_For_Korvane_KvDtpUse_window";
// The product's own names for the in-use pair, as the rest of the product reads them.
inline constexpr char kAgentUsedValue[] = "ConsolierUsed";
inline constexpr char kAgentUsedBakValue[] = "ConsolierUsedBak";

struct DtpProductsInfo {
  bool used = false;
  bool usedBak = false;
  std::string versionHist, versionNumber, productName;
};

// Reads in order; the first failure ends the reading, the rest stays empty.
DtpProductsInfo ReadDtpProductsInfo();
// The switch is offered for an agent in use or switched off here, on any
// product version but 07.00.0.
bool MayOfferSwitch(const DtpProductsInfo& info);

class TfmDtpUse : public QDialog {
  Q_OBJECT
 public:
  explicit TfmDtpUse(QWidget* parent = nullptr);
  // Reads the product data and fills the form; false (after the warning
  // box) when the product does not allow the switch.
  bool FormCreate();

  QRadioButton* optUse = nullptr;
  QRadioButton* optNoUse = nullptr;
  QGroupBox* grpUse = nullptr;
  QLabel* lbCurrent = nullptr;
  QLabel* lbProductName = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

  void btnOkClick();
  void btnCancelClick();

 private:
  DtpProductsInfo info_;
};
