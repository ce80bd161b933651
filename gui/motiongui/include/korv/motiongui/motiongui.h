// motiongui: the motion detector settings. The window edits
// <install>/lib/mdetect/MDMonDat_1.dat (korvmotion's data classes): the
// camera, the nine day schedules as half-hour grids, the monitoring
// definitions on six pages, the camera positions (set up on the live
// camera), and starts and stops the motion detector service. Every change
// reaches the file in one batch: a definition with its day and the common
// section, never a part of them.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korv/sync.h"
#include "korvmotion/capture.h"
#include "korvmotion/evictrl.h"
#include "korvmotion/evireadcmd.h"
#include "korvmotion/mdmondat.h"
#include "motionsvcctl.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QMenu;
class QAction;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QStatusBar;
class QTabWidget;
class QTableWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TKorvOptionBellList;
class TKorvOptionBell;

// ---------------------------------------------------------------------------
// Helpers

// The service control entries (motionsvcctl's by default; tests may point
// them elsewhere only where no real service exists).
struct TKorvMDServiceControl {
  std::function<int(uint32_t*)> Start = KorvMDSrvcStart;
  std::function<int(KorvServiceStatus*, uint32_t*)> Stop = KorvMDSrvcStop;
  std::function<int(KorvServiceStatus*, uint32_t*)> GetStatus = KorvGetMDSrvcStatus;
};
QString ServiceErrorText(uint32_t code);
// Position names become parts of picture names: none of \ / : ; * ? " < > | _
bool IsValidPositionName(const std::string& name);
// A "+" list of at most max members, none empty after trimming.
bool IsPlusListValid(const std::string& text, int max = 3, bool allowEmptyMember = false);
int PlusListCount(const std::string& text);
// Labels with a mnemonic get the widget beside them in their layout as
// buddy, so that the mnemonic works and "&" is not shown.
void SetLabelBuddies(QWidget* root);
// The "%s,  %s" item of a capture driver.
QString DriverItemText(const CaptureDriverInfo& d);
// The stored driver among the found ones: the last that matches, or -1.
int FindCaptureDriver(const std::vector<CaptureDriverInfo>& drivers, const std::string& name,
                      const std::string& version);

// ---------------------------------------------------------------------------
// The live picture: frames of a capture source drawn at the preview rate.
class TKorvCapturePreview : public QLabel {
  Q_OBJECT
 public:
  explicit TKorvCapturePreview(QWidget* parent);
  ~TKorvCapturePreview() override;
  bool Connect(const CaptureDriverInfo& driver, std::string& error);
  void Disconnect();
  bool Connected() const { return source_ != nullptr; }
  void SetPreviewRate(int ms);
  void SetOverlay(bool on) { overlay_ = on; }
  bool Overlay() const { return overlay_; }
  int PreviewRate() const { return rate_; }
  // Grabs one frame now and draws it.
  bool GrabFrame();
  // The current frame as a 24-bit bitmap file, 0600.
  bool SaveFrameDib(const std::string& path, std::string& error);
  int FramesDrawn() const { return frames_; }

 private:
  std::unique_ptr<CaptureSource> source_;
  QTimer* timer_ = nullptr;
  int rate_ = 0;
  bool overlay_ = true;
  int frames_ = 0;
  std::string lastFrame_;  // BMP of the last frame
};

// The still picture of a capture test.
class TfmDispVidCap : public QDialog {
  Q_OBJECT
 public:
  TfmDispVidCap(QWidget* owner, std::string fileName);
  QLabel* imgVidCap = nullptr;
  QPushButton* btnClose = nullptr;
  std::string FileName;

 protected:
  void showEvent(QShowEvent* e) override;
};

// The camera line of one window: the reader thread, the pipe, the events
// and the command object of camera 1.
struct TKorvCameraLink {
  TKorvCameraLink(CKorvCOM* port, int camera, bool& ok, std::string& error);
  ~TKorvCameraLink();
  void Release();  // command object, reader, pipe and events; idempotent
  std::atomic<int> counter{0};
  int pipeFds[2] = {-1, -1};
  std::unique_ptr<korv::NamedEvent> dataEvent, endEvent;
  std::unique_ptr<TKorvEVIReadCmd> reader;
  std::unique_ptr<TKorvEVICtrl> cam;
};

// ---------------------------------------------------------------------------
class TfmMDDetail : public QDialog {
  Q_OBJECT
 public:
  TfmMDDetail(QWidget* owner, TKorvCaminf* position, TKorvEVICtrl* cam);
  static QString YLevelText(int pos);
  static QString HueLevelText(int pos);
  static QString SizeItemText(int index);
  static QString TimeItemText(int index, bool dispTime);
  void FormShow();
  void btnResetMDClick();
  void btnSetDetailClick();
  void OnRefreshModeClick();

  QRadioButton *optRefreshMode1, *optRefreshMode2, *optRefreshMode3;
  QSlider *trkYLevel, *trkHueLevel;
  QLineEdit *edtYLevel, *edtHueLevel;
  QComboBox *cbxSize, *cbxRefreshTime, *cbxDispTime;
  QLabel* lblRefreshTime;
  QSpinBox *udZoomCapCnt, *udZoomCapInterval;
  QCheckBox* chkCapZoomChange;
  QPushButton *btnSetDetail, *btnCancel, *btnResetMD;
  TKorvCaminf* Position;

 protected:
  void showEvent(QShowEvent* e) override;
};

// ---------------------------------------------------------------------------
class TfmMDMonEVI : public QDialog {
  Q_OBJECT
 public:
  TfmMDMonEVI(QWidget* owner, std::string driverVersion, std::string driverName, int camera, CKorvCOM* port,
              TKorvCaminf* position);
  ~TfmMDMonEVI() override;
  bool FormCreate();
  void FormShow();
  void OnPanTiltDown(QPushButton* b);
  void OnPanTiltUp(QPushButton* b);
  void btnPosHomeClick();
  void OnZoomDown(QPushButton* b);
  void OnZoomUp(QPushButton* b);
  void OnBackLightClick();
  void OnFrameClick();
  void chkDispDateClick();
  void chkDispTimeClick();
  void btnCapTestClick();
  void btnMDDetailClick();
  void btnSetPosClick();
  void btnCancelClick();
  void SetCameraControlsEnabled(bool on);
  void ShowPanTilt();
  void ShowZoom();

  QLineEdit *edtName, *edtComment, *edtPanPos, *edtTiltPos, *edtZoomPos;
  TKorvCapturePreview* pnlVidCap;
  QGroupBox *gbxPos, *gbxZoom, *gbxBackLight, *gbxFrame, *gbxDisp;
  QPushButton *btnPosUp, *btnPosDown, *btnPosLeft, *btnPosRight, *btnPosHome;
  QSpinBox* udSpeed;
  QPushButton *btnZoomTele, *btnZoomWide;
  QRadioButton *optBackLightOn, *optBackLightOff, *optFrame1, *optFrame2, *optFrame12;
  QCheckBox *chkDispDate, *chkDispTime;
  QPushButton *btnCapTest, *btnMDDetail, *btnSetPos, *btnCancel;
  QStatusBar* stbStatus;
  // Tests answer the capture test's file question: the path to save, or
  // empty for a cancel. Default: a file dialog.
  std::function<std::string(const std::string& proposed)> AskBitmapFile;
  // The capture test's private folder (0700), removed with the window.
  std::string TempFolder;

  bool held[6] = {};
  std::string DriverName, DriverVersion;
  int Camera;
  CKorvCOM* Port;
  TKorvCaminf* Position;
  std::unique_ptr<TKorvCameraLink> link;
  bool CameraUsable = false;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void Warn(const char* prefix);
  int Held(QPushButton* b) const;
  void ReleaseAll(bool mdOff);
  bool shown_ = false;
};

// ---------------------------------------------------------------------------
class TfmMDMonDispPos : public QDialog {
  Q_OBJECT
 public:
  TfmMDMonDispPos(QWidget* owner, bool overlay, std::string driverVersion, std::string driverName, int camera,
                  CKorvCOM* port, std::vector<TKorvCaminf>* positions);
  ~TfmMDMonDispPos() override;
  bool FormCreate();
  void FormShow();
  bool ShowPosition();
  void EnableNavigation(bool on);
  void btnBackClick();
  void btnNextClick();
  void cbxPosNameChange(int index);
  void btnAutoClick();
  void timIntervalTimer();
  void btnCloseClick();

  QComboBox* cbxPosName;
  TKorvCapturePreview* pnlVidCap;
  QPushButton *btnBack, *btnNext, *btnAuto, *btnClose;
  QSpinBox* udInterval;
  QLabel* lbInterval;
  QStatusBar* stbStatus;
  QTimer* timInterval;
  bool Overlay;
  std::string DriverName, DriverVersion;
  int Camera;
  CKorvCOM* Port;
  std::vector<TKorvCaminf>* Positions;
  int Current = 0, TourStart = 0;
  std::unique_ptr<TKorvCameraLink> link;
  bool EndRequested = false;  // the program is asked to end

 protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void reject() override;

 private:
  void Release();
  void Step();
  bool shown_ = false;
};

class TfmMDCopyPos : public QDialog {
  Q_OBJECT
 public:
  TfmMDCopyPos(QWidget* owner, const std::vector<TKorvCaminf>* existing, const TKorvCaminf* source);
  void btnOKClick();
  QLineEdit *edtBeforePosName, *edtBeforePosComment, *edtAfterPosName, *edtAfterPosComment;
  QPushButton *btnOK, *btnCancel;
  const std::vector<TKorvCaminf>* Existing;
  const TKorvCaminf* Source;
  std::unique_ptr<TKorvCaminf> NewPosition;
};

class TfmMDMonMail : public QDialog {
  Q_OBJECT
 public:
  TfmMDMonMail(QWidget* owner, TKorvMDMonMail* entry);
  void btnMailSetClick();
  void btnMailFileClick();
  QLineEdit *edtMailAddr, *edtMailFile;
  QPushButton *btnMailFile, *btnMailSet, *btnCancel;
  QCheckBox* chkAffixMail;
  TKorvMDMonMail* Entry;
};

class TfmMDExCmd : public QDialog {
  Q_OBJECT
 public:
  explicit TfmMDExCmd(QWidget* owner);
  void btnOKClick();
  void btnCmdNameClick();
  QLineEdit* edtCmdName;
  QPushButton *btnCmdName, *btnOK, *btnCancel;
  std::string CmdName;

 protected:
  void showEvent(QShowEvent* e) override;
};

// ---------------------------------------------------------------------------
class TfmMDSStart : public QDialog {
  Q_OBJECT
 public:
  explicit TfmMDSStart(QWidget* owner, TKorvMDServiceControl control = {});
  bool Execute();
  void TimerTimer();
  QTimer* Timer;
  KorvServiceStatus ss{};
  bool Pending = false;
  TKorvMDServiceControl Control;
};

class TfmMDSStop : public QDialog {
  Q_OBJECT
 public:
  explicit TfmMDSStop(QWidget* owner, TKorvMDServiceControl control = {});
  bool Execute();
  void TimerTimer();
  QTimer* Timer;
  KorvServiceStatus ss{};
  bool Pending = true;
  TKorvMDServiceControl Control;
};

// ---------------------------------------------------------------------------
class TfmMDMonMain : public QWidget {
  Q_OBJECT
 public:
  enum class ServiceState { Stopped, Running, Unavailable };
  explicit TfmMDMonMain(QWidget* parent = nullptr);
  ~TfmMDMonMain() override;

  // Start-up: installation, pager services, the definition file. False:
  // the program ends with ExitCode() (the reason was shown).
  bool FormCreate();
  // Camera information, service state, the weekday. False: no capture
  // driver (shown); the program ends.
  bool FormShow();
  int ExitCode() const { return exitCode_; }
  std::string FilePath() const;

  // service
  void btnStartMonClick();
  void btnStopMonClick();
  void RefreshServiceState();
  void ApplyServiceState();
  // close
  void btnCloseClick();
  void RemoveUnusedSections();
  bool IsSectionUsed(const std::string& section) const;

  // grid and definitions
  void btnSchDayClick(int day);
  void sgdTimeTableClick();
  void sgdTimeTableDblClick();
  void pmTimeTablePopup();
  void mnDeleteClick();
  void mnCopyClick();
  void mnPasteClick();
  void btnSetClick();
  void btnCancelClick();
  void ShowDefinition();
  bool CheckActivePage();
  bool CheckPage(QWidget* page);
  void SelectRows(int first, int last);  // 1..48
  TKorvMDMonSchTime* RowEntry(int row) const { return rows_[row]; }
  void StoreCameraInfo();

  // general page
  void LoadCommonPage();
  void StoreCommonPage();
  void cbxCameraTypeChange();
  void chkMDMonClick();
  void chkMonTypeCapClick();
  void OnPosTypeClick();
  void OnCircuitTypeClick();
  void UpdatePositionButtons();
  bool EditPosition(TKorvCaminf* position);
  void btnAddPosClick();
  void lvPosListDblClick();
  void btnDelPosClick();
  void btnUpPosClick();
  void btnDownPosClick();
  void MovePosition(int delta);
  void mnCopyPosClick();
  void btnDispPosClick();
  void cbxSelCamPosDropDown();

  // telephone and pager
  void LoadTelBellPage();
  void StoreTelBellPage();
  bool CheckTelBellPage();
  void chkUseTelClick();
  void chkUseBellClick();
  void btnTelMsgFileClick();
  void btnBellMsgFileClick();
  // mail and agent
  void LoadMailAgentPage();
  void StoreMailAgentPage();
  bool CheckMailAgentPage();
  void chkUseMailClick();
  void UpdateMailButtons();
  bool EditMailEntry(TKorvMDMonMail* entry);
  void btnAddMailClick();
  void btnPropMailClick();
  void btnDelMailClick();
  void chkUseAgentClick();
  void btnAgentFileClick();
  // net
  void LoadNetPage();
  void StoreNetPage();
  bool CheckNetPage();
  void chkUseNetClick();
  void btnNetFileClick(QLineEdit* edit, int kind);
  void btnNetImgFileClick();
  // lamp
  void LoadLampPage();
  void StoreLampPage();
  bool CheckLampPage();
  void chkUsePLampClick();
  void OnPLampSwitchClick();
  void chkRelayAllClick();
  void btnRelayTypeClick();
  void chkPLampRemoteClick();
  void OnPLampRemoteTypeClick();
  // fax, commands, browser
  void LoadOtherPage();
  void StoreOtherPage();
  bool CheckOtherPage();
  void chkUseFaxClick();
  void chkUseExCmdClick();
  void UpdateCommandButtons();
  std::string EditCommandLine(const std::string& text);
  void btnCmdAddClick();
  void btnCmdPropClick();
  void btnCmdDelClick();
  void chkUseWebClick();
  void chkImgUseCapClick();
  void OnWebImgClick();
  void btnWebFileClick();
  void btnWebImgFileClick();

  // camera information
  QComboBox *cbxCameraType, *cbxComNo, *cbxCapDriver;
  QLabel* lblComNo;
  QRadioButton *optPreview, *optOverlay;
  // schedule
  QPushButton* btnSchDay[9];
  QTableWidget* sgdTimeTable;
  QMenu* pmTimeTable;
  QAction *mnDelete, *mnCopy, *mnPaste;
  // definition box
  QTabWidget* Page;
  QWidget* pnlButtons;
  QPushButton *btnSet, *btnCancel;
  QWidget *tabCommon, *tabTelBell, *tabMailAgent, *tabNet, *tabLamp, *tabOther;
  // bottom
  QPushButton *btnStartMon, *btnStopMon, *btnClose;

  // general
  QLineEdit* edtComment;
  QCheckBox *chkMDMon, *chkMonTypeCap, *chkMonTypeNotify;
  QWidget* pnlCapCycle;
  QSpinBox* udCapCycle;
  QComboBox* cbxCapCycleType;
  QRadioButton *optPosStatic, *optPosCircuit, *optAutoCircuit, *optManualCircuit;
  QWidget *pnlStatic, *pnlCircuit;
  QComboBox *cbxSelCamPos, *cbxIntervalType;
  QSpinBox* udCircuitInterval;
  QGroupBox* gbxPosition;
  QTreeWidget* lvPosList;
  QPushButton *btnAddPos, *btnDelPos, *btnUpPos, *btnDownPos, *btnDispPos;
  QMenu* pmPosList;
  QAction* mnCopyPos;
  // telephone, pager
  QCheckBox *chkUseTel, *chkUseBell;
  QWidget *pnlTel, *pnlBell;
  QLineEdit *edtTelNo, *edtTelMsg, *edtBellNo, *edtBellMsg;
  QRadioButton *optTelMsgFile, *optTelMsgStr, *optBellMsgFile, *optBellMsgFWord, *optBellMsgCode;
  QPushButton *btnTelMsgFile, *btnBellMsgFile;
  QComboBox* cbxBellType;
  // mail, agent
  QCheckBox *chkUseMail, *chkUseAgent, *chkAffixAgent;
  QWidget *pnlMail, *pnlAgent;
  QTreeWidget* lvMailList;
  QPushButton *btnAddMail, *btnPropMail, *btnDelMail, *btnAgentFile;
  QLineEdit *edtAgentAddr, *edtAgentLine, *edtAgentFile;
  // net
  QCheckBox *chkUseNet, *chkNetAffixCap, *chkNetUseCapImg;
  QWidget* pnlNet;
  QLineEdit *edtNetID, *edtNetTelMsg, *edtNetBellMsg, *edtNetMailFile, *edtNetAgentFile, *edtNetImgFile, *edtNotifyID;
  QRadioButton *optNetTelMsgFile, *optNetTelMsgStr, *optNetBellMsgFile, *optNetBellMsgFWord, *optNetBellMsgCode;
  QPushButton *btnNetTelMsgFile, *btnNetBellMsgFile, *btnNetMailFile, *btnNetAgentFile, *btnNetImgFile;
  // lamp
  QCheckBox *chkUsePLamp, *chkAutoOff, *chkRelayAll, *chkRelay[16], *chkPLampRemote;
  QWidget *pnlLamp, *pnlRelay, *pnlRemote;
  QRadioButton *optPLampOn, *optPLampOff, *optPLampOnOff, *optPLRemoteNet, *optPLRemoteLine, *optPLRemoteConv;
  QSpinBox* udAutoOffInterval;
  QLineEdit *edtAutoOffInterval, *edtPLRemoteAddr, *edtPLRemotePass;
  QPushButton* btnRelayType;
  QComboBox *cbxPortName, *cbxChannelNo;
  QLabel *lblPortName, *lblPLRemotePass;
  // other
  QCheckBox *chkUseFax, *chkUseExCmd, *chkUseWeb, *chkImgUseCap;
  QWidget *pnlFax, *pnlCmd, *pnlWeb, *pnlWebLocate, *pnlWebType;
  QLineEdit *edtFaxNo, *edtWebFile, *edtWebImgFile;
  QTreeWidget* lvCmdList;
  QPushButton *btnCmdProp, *btnCmdAdd, *btnCmdDel, *btnWebFile, *btnWebImgFile;
  QRadioButton *optWebImgLocal, *optWebImgServer, *optWebImgStr, *optWebImgFile;
  QLabel *lblWebImgFile, *lblWebLocate, *lblWebType;

  // state
  ServiceState State = ServiceState::Stopped;
  std::unique_ptr<TKorvMDMonSchList> SchList;
  std::unique_ptr<TKorvMDMonGroup> Group;      // the open definition
  std::unique_ptr<TKorvMDMonGroup> CopyGroup;  // the copied definition
  TKorvMDMonSchDay* Day = nullptr;
  std::unique_ptr<TKorvMDMonSchDay> NewDay;  // a day not yet in the list
  int FirstRow = 1, LastRow = 1;
  std::unique_ptr<TKorvOptionBellList> BellList;
  std::unique_ptr<CKorvCOM> Com;
  bool ListOrder = false;
  std::vector<CaptureDriverInfo> Drivers;
  int HelpContext = 587;
  std::string InstallPath;
  TKorvMDServiceControl Control;
  // Ends the program (QApplication::exit by default).
  std::function<void(int)> EndProgram;

 private:
  void BuildCameraBox(QWidget* box);
  void BuildSchedule(QWidget* box);
  void BuildCommonPage();
  void BuildTelBellPage();
  void BuildMailAgentPage();
  void BuildNetPage();
  void BuildLampPage();
  void BuildOtherPage();
  void HidePages();
  void LinkRows(TKorvMDMonGroup& group);
  bool SaveBatch(const std::function<void()>& body, bool fatal);
  void Fatal(const QString& text);
  bool OpenComPort();
  void SetMailItem(QTreeWidgetItem* item, const TKorvMDMonMail& m);
  int dayIndex_ = 0;
  TKorvMDMonSchTime* rows_[49] = {};
  int exitCode_ = 0;
  bool bellFilled_ = false;
  bool portFilled_ = false;
  bool bypassCheck_ = false;
};
