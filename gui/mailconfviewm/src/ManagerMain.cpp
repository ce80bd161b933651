/*
 * Registers or logs in the manager and then lets him edit the viewer users in a modal dialog.
 * TfmMain::FormShow takes the lock, reads the environment and chooses between registration and
 * login; OnButton checks the input and opens TfmSetting through OpenSetting. Both windows work on
 * the one Env, which the dialog holds by reference. The dialog collects additions, password
 * changes and deletions in users_ and hands them to WriteUsers only in OnClose, so cancelling
 * drops them. Entry 0 of the user list is treated as the manager throughout.
 */
#include "korv/mailconfviewm/ManagerMain.h"

#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QThread>
#include <QVBoxLayout>

#include <fstream>

#include "korv/forms/dialogs.h"
#include "korv/forms/launch.h"
#include "korv/gui/frame.h"
#include "korv/mailconfvw/helpers.h"
#include "korv/process.h"
#include "korvdat.h"

namespace mcv = korv::mailconfvw;

namespace {

// These three convert between Qt text and UTF-8 bytes, so the std::string code below works on
// UTF-8.
QString U(const char* s) { return QString::fromUtf8(s); }
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Blanks and control characters off both ends.
std::string Trim(const std::string& s) {
  // Bytes are compared unsigned, as the bytes of Japanese UTF-8 text are 0x80 and above and would
  // count as negative where char is signed, and be cut off. Text of blanks alone gives an empty
  // string, which the callers refuse.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

// Names neither the manager nor a user may take. They are names of sections, and a user's settings
// are kept in a section under the user's own name.
bool Reserved(const std::string& name) { return name == mcv::kCommonSection || name == mcv::kDebugSection; }

// Shown in place of each password; the fixed length tells nothing about the real one.
const char* kMask = "********";

}  // namespace

// ---------------------------------------------------------------- TfmSetting

TfmSetting::TfmSetting(QWidget* owner, mcv::TKorvVwMngInfo& env) : QDialog(owner), env_(env) {
  setObjectName("TfmSetting");
  setWindowTitle(U("ﾒｰﾙ開封状況一覧ﾋﾞｭｰｱ - 運用設定"));
  auto* top = new QVBoxLayout(this);
  chkDoUserChk = new QCheckBox(U("利用者の認証を行う"), this);
  chkDoUserChk->setObjectName("chkDoUserChk");
  top->addWidget(chkDoUserChk);
  lvUser = new QTreeWidget(this);
  lvUser->setObjectName("lvUser");
  lvUser->setHeaderLabels({U("利用者名"), U("ﾊﾟｽﾜｰﾄﾞ"), U("備考")});
  lvUser->setRootIsDecorated(false);
  lvUser->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Rows must not be edited in place: OnChange finds a user by the text in column 0, which has to
  // stay equal to the LoginName in users_.
  lvUser->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvUser->setMinimumHeight(140);
  top->addWidget(lvUser);
  auto* grid = new QGridLayout;
  lbUserName = new QLabel(U("利用者名："), this);
  lbUserPass = new QLabel(U("ﾊﾟｽﾜｰﾄﾞ："), this);
  edtUserName = new QLineEdit(this);
  edtUserName->setObjectName("edtUserName");
  edtUserPass = new QLineEdit(this);
  edtUserPass->setObjectName("edtUserPass");
  edtUserPass->setEchoMode(QLineEdit::Password);
  edtUserPass->setStyleSheet("QLineEdit { lineedit-password-character: 42; }");  // "*"
  grid->addWidget(lbUserName, 0, 0);
  grid->addWidget(edtUserName, 0, 1);
  grid->addWidget(lbUserPass, 1, 0);
  grid->addWidget(edtUserPass, 1, 1);
  top->addLayout(grid);
  auto* row = new QHBoxLayout;
  btnLoadFile = new QPushButton(U("ﾌｧｲﾙを読み込む"), this);
  btnLoadFile->setObjectName("btnLoadFile");
  btnLoadFile->setToolTip(U("利用者名,利用者ﾊﾟｽﾜｰﾄﾞ(改行)\n利用者名,利用者ﾊﾟｽﾜｰﾄﾞ(改行)\n  :\n形式のﾌｧｲﾙから利用者情報を読み込みます"));
  btnAdd = new QPushButton(U("追加"), this);
  btnAdd->setObjectName("btnAdd");
  btnChange = new QPushButton(U("ﾊﾟｽﾜｰﾄﾞ変更"), this);
  btnChange->setObjectName("btnChange");
  btnDel = new QPushButton(U("削除"), this);
  btnDel->setObjectName("btnDel");
  for (auto* b : {btnLoadFile, btnAdd, btnChange, btnDel}) row->addWidget(b);
  top->addLayout(row);
  gbCacls = new QGroupBox(U("一般ﾕｰｻﾞ(Usersｸﾞﾙｰﾌﾟ)の利用設定"), this);
  auto* gl = new QVBoxLayout(gbCacls);
  for (const char* t : {"Windowsのﾛｰｶﾙﾕｰｻﾞｱｶｳﾝﾄで、Usersｸﾞﾙｰﾌﾟに属するﾕｰｻﾞ", "ｱｶｳﾝﾄでも、ﾒｰﾙ開封状況一覧ﾋﾞｭｰｱを操作する場合は、",
                        "ﾎﾞﾀﾝを押下します。", "利用設定には時間がかかる場合があります。"})
    gl->addWidget(new QLabel(U(t), gbCacls));
  btnCacls = new QPushButton(U("一般ﾕｰｻﾞ(Users）でﾒｰﾙ開封状況一覧ﾋﾞｭｰｱを利用する"), gbCacls);
  btnCacls->setObjectName("btnCacls");
  gl->addWidget(btnCacls);
  top->addWidget(gbCacls);
  auto* bottom = new QHBoxLayout;
  btnViewer = new QPushButton(U("保存してﾋﾞｭｰｱ起動"), this);
  btnViewer->setObjectName("btnViewer");
  btnViewer->setToolTip(U("管理者情報に基づき、ﾒｰﾙ開封状況一覧ﾋﾞｭｰを起動します"));
  btnOK = new QPushButton(U("保存して終了"), this);
  btnOK->setObjectName("btnOK");
  btnCancel = new QPushButton(U("ｷｬﾝｾﾙ"), this);
  btnCancel->setObjectName("btnCancel");
  bottom->addStretch();
  for (auto* b : {btnViewer, btnOK, btnCancel}) bottom->addWidget(b);
  top->addLayout(bottom);

  // clicked is not emitted by setChecked, so FormShow calls ApplyUserCheck itself after setting
  // the box.
  connect(chkDoUserChk, &QCheckBox::clicked, this, &TfmSetting::ApplyUserCheck);
  // Selecting a row copies its name for a password change or deletion. The password field is
  // emptied so that text typed for one user is not applied to another. When the selection becomes
  // empty the fields keep their text.
  connect(lvUser, &QTreeWidget::itemSelectionChanged, this, [this] {
    const auto sel = lvUser->selectedItems();
    if (sel.isEmpty()) return;
    edtUserName->setText(sel.front()->text(0));
    edtUserPass->clear();
  });
  connect(btnAdd, &QPushButton::clicked, this, &TfmSetting::OnAdd);
  connect(btnChange, &QPushButton::clicked, this, &TfmSetting::OnChange);
  connect(btnDel, &QPushButton::clicked, this, &TfmSetting::OnDelete);
  connect(btnLoadFile, &QPushButton::clicked, this, &TfmSetting::OnLoadFile);
  connect(btnCacls, &QPushButton::clicked, this, &TfmSetting::OnCacls);
  // The three buttons share one handler, which tells them apart by pointer; b is captured by value
  // because the loop variable is gone when the click comes.
  for (auto* b : {btnViewer, btnOK, btnCancel}) connect(b, &QPushButton::clicked, this, [this, b] { OnClose(b); });
  // The list is filled here, before exec shows the dialog; nothing else in this class calls
  // FormShow.
  FormShow();
}

TfmSetting::~TfmSetting() = default;

// Gives an empty path when no install folder is known; RunCaclsScript refuses that.
std::string TfmSetting::TemplatePath() const {
  if (env_.InstallFolder.empty()) return {};
  return KorvJoinPath(KorvJoinPath(env_.InstallFolder, "program"), "CACLS.bat");
}

// The row keeps its index into users_, because row positions and list indexes drift apart: after
// row 1 is deleted, the user with index 2 stands at position 1 but still carries 2. This holds
// only while entries are never taken out of users_, which is why OnDelete just marks them.
void TfmSetting::AddRow(int index) {
  const mcv::TKorvVwUserInfo* u = users_.Get(index);
  auto* item = new QTreeWidgetItem(lvUser, {Q(u->LoginName), U(kMask), index == 0 ? U("管理者") : QString()});
  item->setData(0, Qt::UserRole, index);
}

void TfmSetting::FormShow() {
  KorvSetApplicationTitle(windowTitle());
  chkDoUserChk->setChecked(env_.UseWay);
  env_.ReadUsers(users_);
  lvUser->clear();
  for (int i = 0; i < users_.Count(); ++i) AddRow(i);
  // The button is offered only when the folder script exists in the program folder.
  btnCacls->setEnabled(KorvFileExists(TemplatePath()));
  ApplyUserCheck();
}

// Only the user list and its editing controls follow the box. The closing buttons stay usable, and
// OnClose writes the users even when the check is off.
void TfmSetting::ApplyUserCheck() {
  const bool on = chkDoUserChk->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{lvUser, lbUserName, lbUserPass, edtUserName, edtUserPass,
                                                     btnLoadFile, btnAdd, btnChange, btnDel})
    w->setEnabled(on);
}

namespace {
// Finds a user by exact name, passing over entries marked deleted (EditState 2). A name deleted in
// this dialog can therefore be added again; the list then holds the marked entry and the new one.
mcv::TKorvVwUserInfo* FindLive(mcv::TKorvVwUserList& list, const std::string& name) {
  for (auto& u : list)
    if (u->EditState != 2 && u->LoginName == name) return u.get();
  return nullptr;
}
}  // namespace

void TfmSetting::OnAdd() {
  const std::string name = Trim(S(edtUserName->text())), pass = Trim(S(edtUserPass->text()));
  if (name.empty()) {
    ShowErrorMessage(U("利用者を入力してください"));
    edtUserName->setFocus();
    return;
  }
  if (pass.empty()) {
    ShowErrorMessage(U("パスワードを入力してください"));
    edtUserPass->setFocus();
    return;
  }
  // Checked against users_ and not the rows, the same test LoadUsers uses for each imported line.
  if (FindLive(users_, name) != nullptr) {
    ShowErrorMessage(U("入力された利用者は既に登録済みです。\n再度、利用者を入力してください。"));
    edtUserName->setFocus();
    return;
  }
  if (Reserved(name)) {
    ShowErrorMessage(U("入力された利用者名は使用できません。再度、利用者を入力してください。"));
    edtUserName->setFocus();
    return;
  }
  auto u = std::make_unique<mcv::TKorvVwUserInfo>();
  u->LoginName = name;
  u->LoginPassword = pass;
  // EditState 1 marks an entry as added or changed, 2 as deleted; the marks go to WriteUsers with
  // the list.
  u->EditState = 1;
  users_.Add(std::move(u));
  // The new entry is the last one, so Count() - 1 is the index its row has to carry.
  AddRow(users_.Count() - 1);
}

void TfmSetting::OnChange() {
  const std::string name = Trim(S(edtUserName->text())), pass = Trim(S(edtUserPass->text()));
  if (name.empty()) {
    ShowErrorMessage(U("利用者を入力してください"));
    edtUserName->setFocus();
    return;
  }
  if (pass.empty()) {
    ShowErrorMessage(U("パスワードを入力してください"));
    edtUserPass->setFocus();
    return;
  }
  // The typed name decides, not the selected row, so a user can be changed without being selected.
  // Deleted users have no row and are not found.
  QTreeWidgetItem* row = nullptr;
  for (int i = 0; i < lvUser->topLevelItemCount(); ++i)
    if (S(lvUser->topLevelItem(i)->text(0)) == name) {
      row = lvUser->topLevelItem(i);
      break;
    }
  if (row == nullptr) {
    ShowErrorMessage(U("入力された利用者は登録されていません。\n再度、利用者を入力してください。"));
    return;
  }
  // Row 0 is the manager, whose password also opens this program, so the change has to be
  // confirmed.
  if (lvUser->indexOfTopLevelItem(row) == 0 && !ShowConfirmMessage(U("管理者のパスワードを変更しますか？"), false)) return;
  mcv::TKorvVwUserInfo* u = users_.Get(row->data(0, Qt::UserRole).toInt());
  mcv::WipeText(u->NewPassword);
  // The new password is kept beside LoginPassword, not over it; OnClose prefers NewPassword when
  // it is not empty.
  u->NewPassword = pass;
  u->EditState = 1;
}

void TfmSetting::OnDelete() {
  const auto sel = lvUser->selectedItems();
  if (sel.isEmpty()) return;
  QTreeWidgetItem* row = sel.front();
  // The manager's row can't be deleted: OnClose starts the viewer as user 0, and the marks in
  // AddRow and OnChange rely on the manager being first.
  if (lvUser->indexOfTopLevelItem(row) == 0) {
    ShowErrorMessage(U("管理者の登録情報は削除できません。"));
    return;
  }
  // The entry is only marked and stays in users_, so the indexes held by the other rows remain
  // right. Deleting the item takes it out of the tree.
  users_.Get(row->data(0, Qt::UserRole).toInt())->EditState = 2;
  delete row;
}

void TfmSetting::OnLoadFile() {
  // A preset ChosenFile skips the dialog. A cancelled dialog returns an empty name, and nothing is
  // loaded.
  std::string file = ChosenFile;
  if (file.empty())
    file = S(QFileDialog::getOpenFileName(this, QString(), QString(), U("*.txt (*.txt);;*.* (*)")));
  if (!file.empty()) LoadUsers(file);
}

// Adds the users of the file to the list without a message for lines it skips or a file it can't
// open. Nothing is saved until OnClose.
void TfmSetting::LoadUsers(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Lines as the text reader hands them: at most 2047 bytes a piece.
  size_t from = 0;
  while (from < data.size()) {
    size_t lf = data.find('\n', from);
    size_t end = lf == std::string::npos ? data.size() : lf;
    // An overlong line is cut and each piece is parsed as a line of its own: 5000 bytes become
    // pieces of 2047, 2047 and 906. Clearing lf makes the next piece start at end, without
    // skipping a byte as after a line feed.
    if (end - from > 2047) {
      end = from + 2047;
      lf = std::string::npos;
    }
    std::string line = data.substr(from, end - from);
    from = lf == std::string::npos ? end : lf + 1;
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    // Only the first comma separates, so "a,b,c" gives the name "a" and the password "b,c". Trim
    // also takes off the carriage return of a CRLF line.
    const std::string name = Trim(line.substr(0, comma)), pass = Trim(line.substr(comma + 1));
    // Users added by earlier lines are already in users_, so of two lines with the same name the
    // first wins, and existing users keep their password.
    if (name.empty() || pass.empty() || FindLive(users_, name) != nullptr || Reserved(name)) continue;
    auto u = std::make_unique<mcv::TKorvVwUserInfo>();
    u->LoginName = name;
    u->LoginPassword = pass;
    u->EditState = 1;
    users_.Add(std::move(u));
    AddRow(users_.Count() - 1);
  }
}

void TfmSetting::OnClose(QPushButton* button) {
  // Leaves before anything is written; the edits vanish with the dialog's users_.
  if (button == btnCancel) {
    reject();
    return;
  }
  env_.UseWay = chkDoUserChk->isChecked();
  env_.WriteUsers(users_);
  if (button == btnViewer) {
    const std::string viewer = env_.InstallFolder.empty()
                                   ? std::string()
                                   : mcv::UnquotedProgram(mcv::QuotedProgram(KorvJoinPath(env_.InstallFolder, "program"),
                                                                             "mailconfview.exe"));
    bool started = false;
    // Entry 0 is read below for the manager's login, so an empty list starts no viewer.
    if (!viewer.empty() && users_.Count() > 0) {
      if (env_.UseWay) {
        const mcv::TKorvVwUserInfo* m = users_.Get(0);
        // A password changed in this dialog is the one just handed to WriteUsers, so it goes
        // before the old one. It is passed on standard input, as arguments can be read by other
        // users of the machine.
        const std::string enciphered =
            TKorvCrypt().Encode(m->NewPassword.empty() ? m->LoginPassword : m->NewPassword);
        started = KorvLaunchDetachedWithInput({viewer, "-u", m->LoginName, "-p", mcv::kPasswordOnInput}, enciphered + "\n");
      } else {
        started = KorvLaunchDetached({viewer});
      }
    }
    // The users have been handed over for writing by now, so a viewer that fails to start only
    // brings this message and the dialog still closes.
    if (!started) ShowErrorMessage(U("メール開封状況一覧ビューアの起動に失敗しました。"));
  }
  accept();
}

bool TfmSetting::RunCaclsScript() {
  const std::string script = TemplatePath();
  // It runs with administrator rights: only a script that nobody but root
  // can have changed.
  struct stat st {};
  // lstat does not follow links, so a symbolic link is refused even if it points to a regular
  // file. Mode 0755 passes, 0775 is refused for its group write bit.
  if (script.empty() || ::lstat(script.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return false;
  korv::SpawnOptions opt;
  opt.stdinSpec = korv::StdioSpec::Null();
  opt.stdoutSpec = korv::StdioSpec::Null();
  opt.stderrSpec = korv::StdioSpec::Null();
  // The script gets the three folders by position: install, message box, log.
  auto p = korv::Process::Spawn({script, env_.InstallFolder, env_.MsgBoxFolder, env_.LogFolder}, opt);
  if (!p) return false;
  for (;;) {
    // Waits in slices of 50 ms and handles events in between, so the window keeps painting during
    // a long run. A script ended by a signal counts as failed, like an exit code other than 0.
    if (auto status = p->Wait(50)) return status->Exited() && status->code == 0;
    QApplication::processEvents();
  }
}

void TfmSetting::OnCacls() {
  if (!ShowConfirmMessage(U("一般ユーザ(Users）で利用する設定を行います。\nよろしいですか？"), false)) return;
  // RunCaclsScript handles events while it waits; an enabled button could be clicked again and
  // start a second run inside the first.
  btnCacls->setEnabled(false);
  if (RunCaclsScript())
    ShowInfoMessage(U("一般ユーザ(Users）で利用する設定を行いました。"));
  else
    ShowErrorMessage(U("一般ユーザ(Users）で利用する設定ができませんでした。"));
  btnCacls->setEnabled(true);
}

// ------------------------------------------------------------------- TfmMain

TfmMain::TfmMain(QWidget* parent) : QWidget(parent) {
  setObjectName("TfmMain");
  auto* top = new QVBoxLayout(this);
  lbMsg = new QLabel(this);
  lbMsg->setObjectName("lbMsg");
  top->addWidget(lbMsg);
  auto* grid = new QGridLayout;
  edtName = new QLineEdit(this);
  edtName->setObjectName("edtName");
  edtPassword = new QLineEdit(this);
  edtPassword->setObjectName("edtPassword");
  edtPassword->setEchoMode(QLineEdit::Password);
  edtPassword->setStyleSheet("QLineEdit { lineedit-password-character: 42; }");  // "*"
  grid->addWidget(new QLabel(U("管理者名："), this), 0, 0);
  grid->addWidget(edtName, 0, 1);
  grid->addWidget(new QLabel(U("ﾊﾟｽﾜｰﾄﾞ："), this), 1, 0);
  grid->addWidget(edtPassword, 1, 1);
  top->addLayout(grid);
  auto* row = new QHBoxLayout;
  btnOK = new QPushButton(U("OK"), this);
  btnOK->setObjectName("btnOK");
  btnCancel = new QPushButton(U("ｷｬﾝｾﾙ"), this);
  btnCancel->setObjectName("btnCancel");
  row->addStretch();
  row->addWidget(btnOK);
  row->addWidget(btnCancel);
  top->addLayout(row);
  btnOK->setDefault(true);
  connect(btnOK, &QPushButton::clicked, this, [this] { OnButton(btnOK); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { OnButton(btnCancel); });
}

TfmMain::~TfmMain() {
  mcv::WipeText(argPassword_);
}

// Failed starts, the cancel button and the end of the administration window come here. Ended is
// set before End is emitted, so a receiver already finds it true.
void TfmMain::Finish() {
  Ended = true;
  close();
  emit End();
}

bool TfmMain::FormShow(const QStringList& args, int passwordInput) {
  KorvSetApplicationTitle(U("ﾒｰﾙ開封状況一覧ﾋﾞｭｰｱ - 管理画面"));
  // Held in a member, not a local, so that the lock object lives as long as the window.
  mutex_ = std::make_unique<mcv::TKorvVwCreateMutex>(0, 0, kManagerMutex, 5000);
  if (!mutex_->Lock()) {
    ShowErrorMessage(U("メール開封状況一覧ビューア - 管理画面は起動中です"));
    Finish();
    return false;
  }
  std::string handed;
  // Looks at neighbouring pairs without skipping values, so "-u -p x" takes "-p" as the user and
  // also "x" as the -p value. A last argument without a value is ignored, and of repeated switches
  // the last one counts.
  for (int i = 0; i + 1 < args.size(); ++i) {
    if (args[i + 1].isEmpty()) continue;
    if (args[i] == "-u") argUser_ = S(args[i + 1]);
    if (args[i] == "-p") handed = S(args[i + 1]);
  }
  // Only the hand-over on standard input logs in; a password given in the
  // argument vector is seen by every user of the machine and is ignored.
  mcv::WipeText(argPassword_);
  if (handed == mcv::kPasswordOnInput) {
    std::string enciphered = mcv::ReadHandedPassword(passwordInput);
    if (!enciphered.empty()) argPassword_ = TKorvCrypt().Decode(enciphered);
    mcv::WipeText(enciphered);
  }
  // Env has to be read before HasNoManager and the comparison with the handed-over login below.
  if (!Env.ReadEnvironment()) {
    ShowErrorMessage(U("Korvane製品がインストールされていません"));
    Finish();
    return false;
  }
  Registration = Env.HasNoManager();
  if (Registration) {
    setWindowTitle(U("ﾒｰﾙ開封状況一覧ﾋﾞｭｰｱ - 管理者登録"));
    btnOK->setText(U("登録"));
    lbMsg->setText(U("ﾒｰﾙ開封状況一覧ﾋﾞｭｰｱの管理者を登録してください"));
  } else {
    setWindowTitle(U("ﾒｰﾙ開封状況一覧ﾋﾞｭｰｱ - 管理者ﾛｸﾞｲﾝ"));
    btnOK->setText(U("OK"));
    lbMsg->setText(U("ﾒｰﾙ開封状況一覧ﾋﾞｭｰｱの管理者情報を入力してください"));
    // A matching hand-over only fills in the fields; OK still has to be pressed, and OnButton
    // checks them again. A wrong or incomplete one leaves the fields empty without a message.
    if (!argUser_.empty() && argUser_ == Env.ManagerName && !argPassword_.empty() && argPassword_ == Env.ManagerPassword) {
      edtName->setText(Q(argUser_));
      edtPassword->setText(Q(argPassword_));
    }
  }
  KorvSetApplicationTitle(windowTitle());
  show();
  // Checked after show(), so the message appears with the window already open, and Finish closes
  // it.
  if (!korv::gui::HasAdminRights()) {
    ShowErrorMessage(U("メール開封状況一覧ビューア管理画面を操作するには、\n管理者権限が必要です。"));
    Finish();
    return false;
  }
  return true;
}

void TfmMain::OnButton(QPushButton* button) {
  // Cancel is recognised by its label, so the text here and in the constructor have to stay the
  // same.
  if (button->text() == U("ｷｬﾝｾﾙ")) {
    Finish();
    return;
  }
  std::string name = Trim(S(edtName->text())), pass = Trim(S(edtPassword->text()));
  if (name.empty()) {
    ShowErrorMessage(U("利用者を入力してください"));
    edtName->setFocus();
    return;
  }
  if (pass.empty()) {
    ShowErrorMessage(U("パスワードを入力してください"));
    edtPassword->setFocus();
    return;
  }
  if (Registration) {
    if (Reserved(name)) {
      ShowErrorMessage(U("入力された利用者名は使用できません。再度、利用者を入力してください。"));
      edtName->setFocus();
      return;
    }
    // One asterisk stands for each character, not each byte: two kana are 6 bytes in UTF-8 but
    // give 2. Passing both texts to a single arg call keeps a "%2" inside the name from being
    // replaced.
    const QString question = U("管理者名：%1\nパスワード：%2\n\n管理者を新規作成しますか？")
                                 .arg(Q(name), QString(QString::fromStdString(pass).size(), QChar('*')));
    if (!ShowConfirmMessage(question, true)) return;
    Env.ManagerName = name;
    mcv::WipeText(Env.ManagerPassword);
    Env.ManagerPassword = pass;
    // Comes before OpenSetting, whose dialog reads the user list afresh and takes its first entry
    // for the manager.
    Env.WriteManager();
  } else if (name != Env.ManagerName || pass != Env.ManagerPassword) {
    ShowErrorMessage(U("入力情報が誤っています。\n再度入力してください。"));
    edtName->setFocus();
    return;
  }
  mcv::WipeText(pass);
  OpenSetting();
}

// exec returns when the dialog is closed by whichever button, and the program then ends; there is
// no way back to the login window.
void TfmMain::OpenSetting() {
  TfmSetting setting(this, Env);
  hide();
  setting.exec();
  Finish();
}
