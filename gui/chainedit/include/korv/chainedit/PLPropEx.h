// The patrol-lamp item dialog: title, model, how the lamp is reached, its
// location and credentials, COM port and converter channel, the item's own
// calendar and schedule, and a test of the lamp. It edits a working copy;
// the caller's item changes only on OK.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class TKorvNetItemPLanp;

// One run of a lamp command: the argument vector and what goes to its
// standard input (the ISA password, never on the command line).
struct TKorvLampCommand {
  std::vector<std::string> Argv;
  std::string Input;
};

// The test run of an item (allOff: the run that switches everything off
// again). A port after ':' that is no number raises.
TKorvLampCommand BuildLampTestCommand(const TKorvNetItemPLanp& item, bool allOff);
// The control method as one sentence: the summary, then whether it waits
// and when it switches off.
std::string ControlMethodText(const TKorvNetItemPLanp& item);
// Whether the automatic switch-off applies to what the item switches on.
bool AutoOffApplies(const TKorvNetItemPLanp& item);

class TfmPLPropEx : public QDialog {
  Q_OBJECT
 public:
  TfmPLPropEx(QWidget* owner, TKorvNetItemPLanp* item);
  ~TfmPLPropEx() override;

  void FormCreate();
  void StoreInput();
  void UpdateControls();
  bool CheckInput();
  bool IsRelayModel() const;
  void cbxTypeChange();
  void btnLocationBrowseClick();
  void btnSetMethodClick();
  void btnCalSetClick();
  void btnSchSetClick();
  void btnTestClick();
  void btnOkClick();

  std::string NetId;
  std::string GroupId;
  std::unique_ptr<TKorvNetItemPLanp> WorkItem;
  int RelayKind = 0;

  QLineEdit* edtTitle = nullptr;
  QComboBox* cbxType = nullptr;
  QRadioButton* optConnTypeLocal = nullptr;
  QRadioButton* optConnTypeNetwork = nullptr;
  QRadioButton* optConnTypeLine = nullptr;
  QRadioButton* optConnTypeConverter = nullptr;
  QComboBox* cbxComPort = nullptr;
  QComboBox* cbxChannel = nullptr;
  QLineEdit* edtLocation = nullptr;
  QPushButton* btnLocationBrowse = nullptr;
  QCheckBox* cbxUsesLocationFile = nullptr;
  QLineEdit* edtUserName = nullptr;
  QLineEdit* edtPassword = nullptr;
  QPlainTextEdit* memoCurrentMethod = nullptr;
  QPushButton* btnSetMethod = nullptr;
  QRadioButton* optNoCal = nullptr;
  QRadioButton* optDefCal = nullptr;
  QPushButton* btnCalSet = nullptr;
  QRadioButton* optNoSch = nullptr;
  QRadioButton* optDefSch = nullptr;
  QPushButton* btnSchSet = nullptr;
  QPushButton* btnTest = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  void Label(QWidget* control, QLabel* label);
  TKorvNetItemPLanp* item_;
  std::vector<std::pair<QWidget*, QLabel*>> labels_;
};
