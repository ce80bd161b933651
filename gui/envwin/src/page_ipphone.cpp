// The IP telephone page: calls through an ordered list of VoIP gateways or
// through CT boxes on the network, the SIP user agent's and CT box calls'
// detail settings, the wait after a completed call, and the speech settings
// program. The page writes its own registry values each time it is stored.
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstring>

#include "clibutil/errcode.h"
#include "clibutil/qu.h"
#include "ctboxlib.h"
#include "envwin_util.h"
#include "korv/envwin/envdlg.h"
#include "korv/envwin/ipphoneprop.h"
#include "korv/forms/dialogs.h"
#include "korv/registry.h"
#include "korvdat.h"

using namespace envwin;

namespace {

// Builds the page and passes its load, validate and store routines to SetPageRoutines. One tree,
// lvVgw, shows either the gateways or the CT boxes, and its row number is also the index into
// option_->VgwArray or option_->CtbArray, so rows and array must change together. Checking the
// other radio button clears and refills the tree, and loading uses that same path to switch modes.
// Changes to the two arrays go straight into option_, while the SIP values, the simultaneous
// count, the mode and the wait stay in members and widgets until the store routine writes them.
constexpr int kDevVoIP = 1, kDevCtbx = 2;
constexpr const char* kIpPhoneKey = "\\Setting\\IPPhone";
constexpr const char* kSipUaKey = "\\Setting\\IPPhone\\SipUA";
constexpr const char* kCtboxKey = "\\Setting\\IPPhone\\CTBOX";

std::string KeyPath(const char* sub) { return std::string(korv::reg::kProductRoot) + sub; }

// A DWORD value read on its own: the default when the key or value is not
// there or has another type.
int32_t ReadDword(const korv::reg::Key* key, const char* name, int32_t def) {
  uint32_t v = 0;
  // A null key is accepted, so the result of a failed OpenForRead can be passed straight in and
  // the value takes its default. The cast keeps the bits: 0xFFFFFFFF comes back as -1, and
  // StoreIpPhonePage casts the other way when it writes.
  if (key == nullptr || key->GetDword(name, v) != korv::reg::Status::Ok) return def;
  return static_cast<int32_t>(v);
}

std::unique_ptr<korv::reg::Key> OpenForRead(const char* sub) {
  std::unique_ptr<korv::reg::Key> key;
  if (korv::reg::Key::Open(KeyPath(sub), key) != korv::reg::Status::Ok) return nullptr;
  return key;
}

// The CT box library's listing, freed with the object.
struct BoxListing {
  QU_ARY* info = nullptr;
  int rc = 0;
  // The listing is loaded on construction, so callers test Ok() before they use Count() or At().
  BoxListing() { rc = KorCsb_Load(0, &info); }
  ~BoxListing() { KorCsb_Free_CTBOXInforamtion(info); }
  // E_NOT_FOUND counts as success: a network without boxes gives an empty list, not an error
  // message.
  bool Ok() const { return rc == E_OK || rc == E_NOT_FOUND; }
  int Count() const { return static_cast<int>(QU_Ary_GetCount(info)); }
  CTBOX_INFORMATION At(int i) const {
    CTBOX_INFORMATION b{};
    QU_Ary_GetAt(info, static_cast<size_t>(i), &b);
    return b;
  }
  void ShowFailure() const {
    ShowErrorMessage(U(rc == E_NOMEMORY ? "メモリ不足が発生しました" : "予期せぬエラーが発生しました"));
  }
};

}  // namespace

// The VoIP button is checked before any signal is connected, so building the page fills no rows;
// they first appear when the load routine runs.
void TfmEnvDlg::BuildIpPhonePage() {
  QWidget* sheet = Page(EnvPage::IPPhone);
  auto* layout = new QVBoxLayout(sheet);
  IPPhoneRadioGroup = new QGroupBox(U("IP電話発信方法の選択"), sheet);
  IPPhoneRadioGroup->setObjectName("IPPhoneRadioGroup");
  auto* rl = new QHBoxLayout(IPPhoneRadioGroup);
  optIPPhoneVoIP = new QRadioButton(U("VoIPゲートウェイ"), IPPhoneRadioGroup);
  optIPPhoneVoIP->setObjectName("optIPPhoneVoIP");
  optIPPhoneVoIP->setChecked(true);
  optIPPhoneCTBX = new QRadioButton(U("CTBXシリーズ"), IPPhoneRadioGroup);
  optIPPhoneCTBX->setObjectName("optIPPhoneCTBX");
  rl->addWidget(optIPPhoneVoIP);
  rl->addWidget(optIPPhoneCTBX);
  rl->addStretch();
  layout->addWidget(IPPhoneRadioGroup);

  grpIPPhone = new QGroupBox(U("VoIPｹﾞｰﾄｳｪｲ一覧(&L)"), sheet);
  grpIPPhone->setObjectName("grpIPPhone");
  auto* gl = new QHBoxLayout(grpIPPhone);
  lvVgw = MakeReportList(grpIPPhone, "lvVgw", {{"場所", 300}});
  gl->addWidget(lvVgw, 1);
  auto* bl = new QVBoxLayout;
  auto button = [&](QPushButton*& b, const char* name, const char* text) {
    b = new QPushButton(U(text), grpIPPhone);
    b->setObjectName(name);
    // Push buttons in a dialog are auto-default unless this is switched off, and Enter in an edit
    // could then press one of them.
    b->setAutoDefault(false);
    bl->addWidget(b);
  };
  button(btnVgwUp, "btnVgwUp", "↑");
  button(btnVgwDown, "btnVgwDown", "↓");
  button(btnVgwProp, "btnVgwProp", "ﾌﾟﾛﾊﾟﾃｨ(&P)...");
  button(btnVgwAdd, "btnVgwAdd", "追加(&N)...");
  button(btnVgwDel, "btnVgwDel", "削除(&D)");
  bl->addStretch();
  gl->addLayout(bl);
  layout->addWidget(grpIPPhone, 1);

  auto* details = new QHBoxLayout;
  btnSpeechSet = new QPushButton(U("テキスト音声変換の設定"), sheet);
  btnSpeechSet->setObjectName("btnSpeechSet");
  btnIPPhoneDetail = new QPushButton(U("IP電話通知の詳細設定"), sheet);
  btnIPPhoneDetail->setObjectName("btnIPPhoneDetail");
  btnCTBOXDetail = new QPushButton(U("CTBX通知の詳細設定"), sheet);
  btnCTBOXDetail->setObjectName("btnCTBOXDetail");
  for (QPushButton* b : {btnSpeechSet, btnIPPhoneDetail, btnCTBOXDetail}) {
    b->setAutoDefault(false);
    details->addWidget(b);
  }
  details->addStretch();
  layout->addLayout(details);
  auto* wait = new QHBoxLayout;
  wait->addWidget(new QLabel(U("通知間隔"), sheet));
  edtWaitForComplete = new QLineEdit(sheet);
  edtWaitForComplete->setObjectName("edtWaitForComplete");
  edtWaitForComplete->setFixedWidth(80);
  edtWaitForComplete->setText("0");
  wait->addWidget(edtWaitForComplete);
  wait->addWidget(new QLabel(U("ミリ秒"), sheet));
  wait->addStretch();
  layout->addLayout(wait);

  // A switch makes both buttons emit toggled, one with false and one with true. Acting on true
  // alone refills the list once per switch.
  for (QRadioButton* b : {optIPPhoneVoIP, optIPPhoneCTBX})
    connect(b, &QRadioButton::toggled, this, [this](bool on) {
      if (on) IPPhoneRadioGroupClick();
    });
  connect(lvVgw, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateVgwButtons(); });
  connect(lvVgw, &QTreeWidget::itemDoubleClicked, this, [this] { btnVgwPropClick(); });
  connect(btnVgwUp, &QPushButton::clicked, this, [this] { MoveVgw(-1); });
  connect(btnVgwDown, &QPushButton::clicked, this, [this] { MoveVgw(1); });
  connect(btnVgwProp, &QPushButton::clicked, this, [this] { btnVgwPropClick(); });
  connect(btnVgwAdd, &QPushButton::clicked, this, [this] { btnVgwAddClick(); });
  connect(btnVgwDel, &QPushButton::clicked, this, [this] { btnVgwDelClick(); });
  connect(btnSpeechSet, &QPushButton::clicked, this, [this] { btnSpeechSetClick(); });
  connect(btnIPPhoneDetail, &QPushButton::clicked, this, [this] {
    // The dialog gets the address of sipUa_, so what it changes is kept in the page and reaches
    // the registry only when the page is stored.
    TfmIPPhoneProp dlg(this, &sipUa_);
    dlg.exec();
  });
  connect(btnCTBOXDetail, &QPushButton::clicked, this, [this] {
    TfmCTBOXNotifyProp dlg(this, &simultaneousNum_);
    dlg.exec();
  });
  SetPageRoutines(EnvPage::IPPhone, {.load = [this] { LoadIpPhonePage(); },
                                     .validate = [this] { return CheckIpPhonePage(); },
                                     .store = [this] { StoreIpPhonePage(); }});
}

bool TfmEnvDlg::CtbxMode() const { return optIPPhoneCTBX->isChecked(); }

void TfmEnvDlg::LoadIpPhonePage() {
  const auto phone = OpenForRead(kIpPhoneKey);
  edtWaitForComplete->setText(QString::number(ReadDword(phone.get(), "WaitForCallComplete", 500)));
  const auto sip = OpenForRead(kSipUaKey);
  for (int i = 0; i < TKorvSipUaValues::Count; ++i)
    sipUa_.v[i] = ReadDword(sip.get(), TKorvSipUaValues::kNames[i], TKorvSipUaValues::kDefaults[i]);
  sipUa_.ApplyRangeRules();
  // Without the CT box library the CT box mode is closed: its button is disabled, the stored
  // DevType is not read and the page falls back to VoIP.
  ctboxReady_ = KorCsb_Init(nullptr) == 0;
  if (!ctboxReady_) {
    optIPPhoneCTBX->setEnabled(false);
    // setChecked on a button that is already checked emits no toggled signal, so the list is
    // filled directly in that case. Otherwise the signal runs IPPhoneRadioGroupClick, which does
    // the filling. The same test is made below for the stored mode.
    if (optIPPhoneVoIP->isChecked())
      FillVgwList();
    else
      optIPPhoneVoIP->setChecked(true);
  } else {
    const bool ctbx = ReadDword(phone.get(), "DevType", kDevVoIP) == kDevCtbx;
    // The temporary key lives until the end of the full expression, so the pointer from get() is
    // valid during the read.
    simultaneousNum_ = ReadDword(OpenForRead(kCtboxKey).get(), "SimultaneousNum", 0);
    QRadioButton* want = ctbx ? optIPPhoneCTBX : optIPPhoneVoIP;
    if (want->isChecked())
      ctbx ? FillCtbxList() : FillVgwList();
    else
      want->setChecked(true);
  }
  UpdateVgwButtons();
}

// The tree is cleared before the fill method asks for the selection, so a switch selects the first
// row, if there is one, and does not carry over the index from the other mode.
void TfmEnvDlg::IPPhoneRadioGroupClick() {
  lvVgw->setUpdatesEnabled(false);
  lvVgw->clear();
  if (CtbxMode()) {
    grpIPPhone->setTitle(U("CTBX一覧(&L)"));
    lvVgw->setColumnCount(2);
    lvVgw->setHeaderLabels({"ID", U("機種名")});
    lvVgw->setColumnWidth(0, 80);
    FillCtbxList();
  } else {
    grpIPPhone->setTitle(U("VoIPｹﾞｰﾄｳｪｲ一覧(&L)"));
    lvVgw->setColumnCount(1);
    lvVgw->setHeaderLabels({U("場所")});
    FillVgwList();
  }
  // The fill methods turn updates on again themselves, but FillCtbxList returns before that point
  // when the listing fails. Without this line the tree would then stay frozen.
  lvVgw->setUpdatesEnabled(true);
  UpdateVgwButtons();
}

// An index outside the list selects nothing. This covers the empty list, for which the fill
// methods still ask for row 0.
void TfmEnvDlg::RestoreVgwSelection(int index) {
  if (index >= 0 && index < lvVgw->topLevelItemCount()) SelectRow(lvVgw, lvVgw->topLevelItem(index));
}

// The selection is read before clear() wipes it. No selection is a negative index, which max turns
// into 0, so the first row is chosen; if row 2 was selected, row 2 is chosen again after the
// refill.
void TfmEnvDlg::FillVgwList() {
  const int index = std::max(SelectedIndex(lvVgw), 0);
  lvVgw->setUpdatesEnabled(false);
  lvVgw->clear();
  TKorvVgwArray& gateways = option_->VgwArray;
  for (int i = 0; i < gateways.GetCount(); ++i) new QTreeWidgetItem(lvVgw, QStringList{Q(gateways.At(i).ServerAddr)});
  lvVgw->setUpdatesEnabled(true);
  RestoreVgwSelection(index);
}

void TfmEnvDlg::FillCtbxList() {
  const int index = std::max(SelectedIndex(lvVgw), 0);
  BoxListing boxes;
  // On a failed listing the method leaves before it touches the rows or the entries in option_.
  if (!boxes.Ok()) return boxes.ShowFailure();
  TKorvCtbArray& entries = option_->CtbArray;
  // One entry per listed box, however many were loaded.
  if (entries.GetCount() < boxes.Count()) entries.SetCount(boxes.Count());
  lvVgw->setUpdatesEnabled(false);
  lvVgw->clear();
  for (int i = 0; i < boxes.Count(); ++i) {
    const CTBOX_INFORMATION b = boxes.At(i);
    TKorvCtb& entry = entries.At(i);
    // Filling the list also refreshes type and address in option_, matched by position in the
    // listing. Only the low 16 bits of the card type are stored, so 0x10002 becomes 2, while the
    // product name is looked up with the full value.
    entry.Type = static_cast<uint16_t>(b.cardType & 0xffff);
    // strnlen stops at the end of the field, so an address that fills it without a terminating
    // zero is not read past its end.
    entry.IPAddress = std::string(b.ipAddress, strnlen(b.ipAddress, sizeof b.ipAddress));
    new QTreeWidgetItem(lvVgw, QStringList{QString::number(b.boxId), Q(CtBoxProductName(b.cardType))});
  }
  lvVgw->setUpdatesEnabled(true);
  RestoreVgwSelection(index);
}

// Has to run after each change of selection, row order or mode. With three rows, row 0 can only
// move down (0 < 2) and row 2 only up.
void TfmEnvDlg::UpdateVgwButtons() {
  const int index = SelectedIndex(lvVgw);
  const bool selected = index >= 0;
  btnVgwProp->setEnabled(selected);
  btnVgwDel->setEnabled(selected);
  btnVgwUp->setEnabled(selected && index > 0);
  btnVgwDown->setEnabled(selected && index < lvVgw->topLevelItemCount() - 1);
  const bool ctbx = CtbxMode();
  // The rows of this mode come from the library's listing, so they cannot be added, deleted or
  // reordered here. This overrides the states set above and must follow them; the properties
  // button keeps its state.
  if (ctbx)
    for (QPushButton* b : {btnVgwAdd, btnVgwDel, btnVgwUp, btnVgwDown, btnIPPhoneDetail}) b->setEnabled(false);
  else {
    btnVgwAdd->setEnabled(true);
    btnIPPhoneDetail->setEnabled(true);
  }
  btnCTBOXDetail->setEnabled(ctbx);
}

// Moves one gateway in the array and its row in the tree to the same place. For A B C with row 2
// and step -1, C is taken out and put in at 1, giving A C B.
void TfmEnvDlg::MoveVgw(int step) {
  if (CtbxMode()) return;
  const int index = SelectedIndex(lvVgw);
  const int to = index + step;
  if (index < 0 || to < 0 || to >= lvVgw->topLevelItemCount()) return;
  TKorvVgwArray& gateways = option_->VgwArray;
  // A copy by value, because the element is deleted from the array before it is inserted again.
  const TKorvVgw copy = gateways.At(index);
  gateways.Delete(index);
  gateways.Insert(to, copy);
  // takeTopLevelItem hands the item over without deleting it, so the same row can be put back.
  QTreeWidgetItem* row = lvVgw->takeTopLevelItem(index);
  lvVgw->insertTopLevelItem(to, row);
  lvVgw->setFocus();
  SelectRow(lvVgw, row);
  UpdateVgwButtons();
}

void TfmEnvDlg::btnVgwPropClick() {
  const int index = SelectedIndex(lvVgw);
  if (index < 0) return;
  if (!CtbxMode()) {
    TfmVgwProp dlg(this, &option_->VgwArray.At(index));
    if (dlg.exec() == QDialog::Accepted) FillVgwList();
    return;
  }
  BoxListing boxes;
  if (!boxes.Ok()) return boxes.ShowFailure();
  // The boxes were listed again just now, and there may be fewer than when the rows were made, so
  // the row number is checked against both the listing and the array.
  if (index >= boxes.Count() || index >= option_->CtbArray.GetCount()) return;
  TfmCtbProp dlg(this, &option_->CtbArray.At(index), boxes.At(index));
  if (dlg.exec() == QDialog::Accepted) FillCtbxList();
}

void TfmEnvDlg::btnVgwAddClick() {
  if (CtbxMode()) return;
  // The gateway is a local until OK, so Cancel leaves the array untouched. It is added at the end
  // of the order, and the refill keeps the earlier selection.
  TKorvVgw gateway;
  TfmVgwProp dlg(this, &gateway);
  if (dlg.exec() != QDialog::Accepted) return;
  option_->VgwArray.Insert(option_->VgwArray.GetCount(), gateway);
  FillVgwList();
  UpdateVgwButtons();
}

void TfmEnvDlg::btnVgwDelClick() {
  if (CtbxMode()) return;
  const int index = SelectedIndex(lvVgw);
  if (index < 0) return;
  QTreeWidgetItem* row = lvVgw->topLevelItem(index);
  if (!ShowConfirmMessage(U("%1のVoIPゲートウェイ設定を削除してよろしいですか?").arg(row->text(0)), false)) return;
  delete row;
  option_->VgwArray.Delete(index);
  const int count = lvVgw->topLevelItemCount();
  // The row that followed the deleted one is selected, or the new last row. With four rows,
  // deleting row 1 leaves three and min(1, 2) selects row 1 again.
  SelectRow(lvVgw, count == 0 ? nullptr : lvVgw->topLevelItem(std::min(index, count - 1)));
  UpdateVgwButtons();
}

void TfmEnvDlg::btnSpeechSetClick() {
  // A Launch hook that is not set is reported like a program that failed to start.
  const std::string program = TKorvRegDat::GetProgramDir() + "/speechset";
  if (!Launch || !Launch({program}))
    ShowWarningMessage(U("%1 の起動に失敗しました").arg(U("テキスト音声変換の設定ダイアログ")));
}

bool TfmEnvDlg::CheckIpPhonePage() {
  return CheckIntegerRange(edtWaitForComplete, 0, 5000, "通知間隔は0から5000の範囲で指定してください");
}

// Each value is written on its own; the ones that could not be are shown.
void TfmEnvDlg::StoreIpPhonePage() {
  std::vector<std::string> failed;
  auto write = [&](const char* sub, const char* name, int32_t value) {
    // SetDword is tried only when the key could be created. Either failure records the full path
    // of the value, and the remaining values are still written.
    std::unique_ptr<korv::reg::Key> key;
    if (korv::reg::Key::Create(KeyPath(sub), key) != korv::reg::Status::Ok ||
        key->SetDword(name, static_cast<uint32_t>(value)) != korv::reg::Status::Ok)
      failed.push_back(KeyPath(sub) + "\\" + name);
  };
  for (int i = 0; i < TKorvSipUaValues::Count; ++i) write(kSipUaKey, TKorvSipUaValues::kNames[i], sipUa_.v[i]);
  if (KorCsb_Init(nullptr) == 0) write(kCtboxKey, "SimultaneousNum", simultaneousNum_);
  write(kIpPhoneKey, "DevType", CtbxMode() ? kDevCtbx : kDevVoIP);
  // toInt gives 0 for text that is not a number, so CheckIpPhonePage has to accept the text before
  // this runs.
  write(kIpPhoneKey, "WaitForCallComplete", edtWaitForComplete->text().trimmed().toInt());
  if (failed.empty()) return;
  std::string text = "IP電話設定の書き込みに失敗しました\n詳細:";
  for (const std::string& f : failed) text += "\n" + f;
  ShowErrorMessage(Q(text));
}
