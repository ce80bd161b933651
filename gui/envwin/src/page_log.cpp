// The log page (log folder and the automatic deletion of each log), the
// customisation page (the product's own message and setting files, opened
// in the text editor) and the trigger command page.
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "envwin_util.h"
#include "korv/envdlg/cmddlg.h"
#include "korv/mondlg/showprog.h"
#include "korv/envwin/envdlg.h"
#include "korv/envwin/logprop.h"
#include "korv/forms/dialogs.h"
#include "korvdat.h"

using namespace envwin;

namespace {

// The file of a customisation entry: its name below the installation folder
// (stored with the old separators).
std::string CustomFilePath(const TKorvOptionCustomize& entry) {
  // Works on a copy, so the entry keeps its stored spelling. The separators are converted first
  // because the loop after it strips only '/': "\Msg\a.txt" becomes "/Msg/a.txt", then
  // "Msg/a.txt", and is joined to the folder with a single separator.
  std::string name = entry.CustomFileName;
  for (char& c : name)
    if (c == '\\') c = '/';
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
  return TKorvRegDat::GetInstallDir() + "/" + name;
}

}  // namespace

// A long path shortened for its label: the part up to the first separator,
// then ".../" in place of the leading folders, folder by folder, until it
// fits or only the file name is left.
QString ShortenCustomPath(const QString& path, int limit) {
  const qsizetype first = path.indexOf('/');
  // A path without a separator has no folder to drop and is returned whole, even when it is over
  // the limit.
  if (path.size() <= limit || first < 0) return path;
  const QString head = path.left(first + 1);
  QString rest = path.mid(first + 1);
  const QString dots = QStringLiteral(".../");
  // With limit 15, "/opt/app/conf/msg.txt" (21 characters) goes through "/.../app/conf/msg.txt"
  // (21) and "/.../conf/msg.txt" (17) to "/.../msg.txt" (12). A step need not shorten the text,
  // since ".../" can be as long as the folder it replaces or longer.
  while (head.size() + rest.size() > limit) {
    // The dots of the previous round are taken off before the search. Otherwise indexOf would find
    // their own separator, the same text would be rebuilt and the loop would never end.
    const QString tail = rest.startsWith(dots) ? rest.mid(dots.size()) : rest;
    const qsizetype cut = tail.indexOf('/');
    // Only the file name is left, so the result may still be longer than the limit.
    if (cut < 0) break;
    rest = dots + tail.mid(cut + 1);
  }
  return head + rest;
}

// Builds three pages, each in a block of its own so that names such as sheet and row can be used
// again. The customisation and command pages register no store routine: the first changes no
// settings, and the second writes into option_ when its dialog is accepted.
void TfmEnvDlg::BuildLogPages() {
  // ---- log
  {
    QWidget* sheet = Page(EnvPage::Log);
    auto* layout = new QVBoxLayout(sheet);
    auto* folder = new QHBoxLayout;
    auto* label = new QLabel(U("ﾛｸﾞ作成ﾌｫﾙﾀﾞ(&F):"), sheet);
    edtLogFolder = new QLineEdit(sheet);
    edtLogFolder->setObjectName("edtLogFolder");
    edtLogFolder->setMaxLength(260);
    SetBuddy(label, edtLogFolder);
    btnLogFolderBrw = new QPushButton(U("..."), sheet);
    btnLogFolderBrw->setObjectName("btnLogFolderBrw");
    btnLogFolderBrw->setAutoDefault(false);
    btnLogFolderBrw->setFixedWidth(28);
    folder->addWidget(label);
    folder->addWidget(edtLogFolder, 1);
    folder->addWidget(btnLogFolderBrw);
    layout->addLayout(folder);
    auto* listLabel = new QLabel(U("ﾛｸﾞ一覧(&L):"), sheet);
    layout->addWidget(listLabel);
    auto* row = new QHBoxLayout;
    lvLogFile = MakeReportList(sheet, "lvLogFile", {{"ﾛｸﾞの種類", 200}, {"自動的に削除", 125}});
    SetBuddy(listLabel, lvLogFile);
    row->addWidget(lvLogFile, 1);
    btnLogFileProp = new QPushButton(U("ﾌﾟﾛﾊﾟﾃｨ(&P)..."), sheet);
    btnLogFileProp->setObjectName("btnLogFileProp");
    btnLogFileProp->setAutoDefault(false);
    btnLogFileProp->setEnabled(false);
    row->addWidget(btnLogFileProp, 0, Qt::AlignTop);
    layout->addLayout(row, 1);
    connect(lvLogFile, &QTreeWidget::itemSelectionChanged, this,
            [this] { btnLogFileProp->setEnabled(SelectedRow(lvLogFile) != nullptr); });
    connect(lvLogFile, &QTreeWidget::itemDoubleClicked, this, [this] { OnLogItem(); });
    connect(btnLogFileProp, &QPushButton::clicked, this, [this] { OnLogItem(); });
    // The browse button calls this through the member at the time of the click, so a replaced hook
    // takes effect. An empty result means the dialog was cancelled, and the edit then keeps its
    // text.
    ChooseFolder = [this](const QString& start) {
      TfmFolder dlg(this);
      dlg.setDirectory(start);
      return dlg.exec() == QDialog::Accepted ? Q(dlg.GetDirectory()) : QString();
    };
    connect(btnLogFolderBrw, &QPushButton::clicked, this, [this] {
      const QString dir = ChooseFolder(edtLogFolder->text());
      if (!dir.isEmpty()) edtLogFolder->setText(dir);
    });
    SetPageRoutines(EnvPage::Log, {.load = [this] { LoadLogPage(); },
                                   .validate = [this] { return ValidateLogPage(); },
                                   .store = [this] { StoreLogPage(); }});
  }
  // ---- customisation
  {
    QWidget* sheet = Page(EnvPage::Custom);
    auto* layout = new QVBoxLayout(sheet);
    auto* label = new QLabel(U("ｶｽﾀﾏｲｽﾞ一覧(&L):"), sheet);
    layout->addWidget(label);
    auto* row = new QHBoxLayout;
    lbxCustom = new QListWidget(sheet);
    lbxCustom->setObjectName("lbxCustom");
    SetBuddy(label, lbxCustom);
    row->addWidget(lbxCustom, 1);
    btnCustomEdit = new QPushButton(U("ｴﾃﾞｨﾀで開く(&O)..."), sheet);
    btnCustomEdit->setObjectName("btnCustomEdit");
    btnCustomEdit->setAutoDefault(false);
    btnCustomEdit->setEnabled(false);
    row->addWidget(btnCustomEdit, 0, Qt::AlignTop);
    layout->addLayout(row, 1);
    lbCustomFileExp = new QLabel(sheet);
    lbCustomFileExp->setObjectName("lbCustomFileExp");
    lbCustomFile = new QLabel(sheet);
    lbCustomFile->setObjectName("lbCustomFile");
    lbCustomFileExp->setVisible(false);
    lbCustomFile->setVisible(false);
    layout->addWidget(lbCustomFileExp);
    layout->addWidget(lbCustomFile);
    // Both signals are needed: moving with the keyboard changes the current row without a click,
    // and clicking the row that is already current does not change it.
    connect(lbxCustom, &QListWidget::itemClicked, this, [this] { lbxCustomClick(); });
    connect(lbxCustom, &QListWidget::currentRowChanged, this, [this] { lbxCustomClick(); });
    connect(lbxCustom, &QListWidget::itemDoubleClicked, this, [this] { OnCustomEdit(); });
    connect(btnCustomEdit, &QPushButton::clicked, this, [this] { OnCustomEdit(); });
    // The button is otherwise set only by lbxCustomClick, so the editor setting is tested again
    // when the page comes to the front. This can only disable the button; enabling it takes a
    // selection in the list.
    connect(Pages(), &QTabWidget::currentChanged, this, [this](int index) {
      if (index == static_cast<int>(EnvPage::Custom) && option_ && option_->ShowProgramName.empty())
        btnCustomEdit->setEnabled(false);
    });
    // Used for entries marked DirectOpen, and also handed to the show program rule in
    // OpenInTextEditor.
    OpenDocument = [](const std::string& file) { return QDesktopServices::openUrl(QUrl::fromLocalFile(Q(file))); };
    SetPageRoutines(EnvPage::Custom, {.load = [this] { LoadCustomPage(); }, .validate = {}, .store = {}});
  }
  // ---- trigger commands
  {
    QWidget* sheet = Page(EnvPage::Command);
    auto* layout = new QVBoxLayout(sheet);
    auto* label = new QLabel(U("ｺﾏﾝﾄﾞ一覧(&C):"), sheet);
    layout->addWidget(label);
    auto* row = new QHBoxLayout;
    lvCommand = MakeReportList(sheet, "lvCommand", {{"実行する契機", 180}, {"ｺﾏﾝﾄﾞ", 180}});
    SetBuddy(label, lvCommand);
    row->addWidget(lvCommand, 1);
    btnCmdProp = new QPushButton(U("ﾌﾟﾛﾊﾟﾃｨ(&P)..."), sheet);
    btnCmdProp->setObjectName("btnCmdProp");
    btnCmdProp->setAutoDefault(false);
    btnCmdProp->setEnabled(false);
    row->addWidget(btnCmdProp, 0, Qt::AlignTop);
    layout->addLayout(row, 1);
    connect(lvCommand, &QTreeWidget::itemSelectionChanged, this,
            [this] { btnCmdProp->setEnabled(SelectedRow(lvCommand) != nullptr); });
    connect(lvCommand, &QTreeWidget::itemDoubleClicked, this, [this] { OnCommandItem(); });
    connect(btnCmdProp, &QPushButton::clicked, this, [this] { OnCommandItem(); });
    SetPageRoutines(EnvPage::Command, {.load = [this] { LoadCommandPage(); }, .validate = {}, .store = {}});
  }
}

// ---- log

void TfmEnvDlg::LoadLogPage() {
  const TKorvOptionLogList& logs = *option_->LogList;
  edtLogFolder->setText(Q(logs.LogFolder));
  lvLogFile->clear();
  for (const auto& log : logs.Items()) {
    // Hidden logs are skipped, so a row number is not an index into the list. That is why each row
    // carries a pointer to its log.
    if (!log || log->ShowLogViewer == 0) continue;
    auto* row = new QTreeWidgetItem(lvLogFile);
    // The row holds a plain pointer and owns nothing. The log objects in option_ must outlive the
    // rows, so the page has to be loaded again if the list is replaced.
    SetRowData(row, log.get());
    row->setText(0, Q(log->DispName));
    row->setText(1, Q(log->GetRefreshText()));
  }
  btnLogFileProp->setEnabled(SelectedRow(lvLogFile) != nullptr);
}

// Trimming serves only to reject a blank entry. The folder is looked up exactly as typed, and
// StoreLogPage saves that same text.
bool TfmEnvDlg::ValidateLogPage() {
  const QString folder = edtLogFolder->text();
  if (!folder.trimmed().isEmpty() && QFileInfo(folder).isDir()) return true;
  edtLogFolder->setFocus();
  ShowWarningMessage(U("ログ作成フォルダが見つかりません"));
  return false;
}

void TfmEnvDlg::StoreLogPage() { option_->LogList->LogFolder = S(edtLogFolder->text()); }

// The dialog gets the log object itself, so an accepted change is in option_ at once and does not
// wait for StoreLogPage. Only the deletion text of the row needs refreshing.
void TfmEnvDlg::OnLogItem() {
  QTreeWidgetItem* row = SelectedRow(lvLogFile);
  auto* log = RowData<TKorvOptionLog>(row);
  if (log == nullptr) return;
  TfmLogProp dlg(this, log);
  if (dlg.exec() == QDialog::Accepted) row->setText(1, Q(log->GetRefreshText()));
}

// ---- customisation

void TfmEnvDlg::LoadCustomPage() {
  TKorvOptionCusList& list = *option_->CusList;
  // This sorts the list held in option_ itself, not a copy, so the new order remains after the
  // page is loaded.
  list.SortByIndex();
  lbxCustom->clear();
  for (const auto& entry : list.Items()) {
    if (!entry || !entry->ShowWindows) continue;
    auto* item = new QListWidgetItem(Q(entry->DispName), lbxCustom);
    // The address of the entry is kept as an integer in the item's user data, and SelectedCustom
    // casts it back. The type must be quintptr in both places, and the entry must live as long as
    // the item.
    item->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(entry.get())));
  }
}

namespace {
const TKorvOptionCustomize* SelectedCustom(const QListWidget* list) {
  const QListWidgetItem* item = list->currentItem();
  // A list widget can have a current item that is not selected; this counts as no choice, and
  // callers get null.
  if (item == nullptr || !item->isSelected()) return nullptr;
  return reinterpret_cast<const TKorvOptionCustomize*>(item->data(Qt::UserRole).value<quintptr>());
}
}  // namespace

// The entry must not be null. The clipboard gets the full path while the label shows the shortened
// one, so each call replaces what the user had copied before.
void TfmEnvDlg::ShowCustomEntry(const TKorvOptionCustomize* entry) {
  const QString path = Q(CustomFilePath(*entry));
  QGuiApplication::clipboard()->setText(path);
  lbCustomFile->setText(ShortenCustomPath(path, 60));
  lbCustomFileExp->setText(Q(entry->Explanation).left(60));
  lbCustomFile->setVisible(true);
  lbCustomFileExp->setVisible(true);
}

void TfmEnvDlg::lbxCustomClick() {
  const TKorvOptionCustomize* entry = SelectedCustom(lbxCustom);
  // An entry can be opened only when a show program is set. Without one, the button is disabled
  // and both labels are hidden even though a row is selected.
  if (entry != nullptr && !option_->ShowProgramName.empty()) {
    btnCustomEdit->setEnabled(true);
    ShowCustomEntry(entry);
    return;
  }
  btnCustomEdit->setEnabled(false);
  lbCustomFile->setVisible(false);
  lbCustomFileExp->setVisible(false);
}

// Reached from the button and from a double click, so the selection is checked here and not left
// to the button state.
void TfmEnvDlg::OnCustomEdit() {
  const TKorvOptionCustomize* entry = SelectedCustom(lbxCustom);
  if (entry == nullptr) {
    lbCustomFile->setVisible(false);
    return;
  }
  const std::string file = CustomFilePath(*entry);
  // DirectOpen entries go to the document hook without involving the configured editor. An unset
  // hook gives the same warning as a failed open.
  if (entry->DirectOpen) {
    if (!OpenDocument || !OpenDocument(file)) ShowWarningMessage(U("%1 の起動に失敗しました").arg(Q(file)));
  } else {
    OpenInTextEditor(file);
  }
  // The labels and the clipboard are refreshed whether or not the file could be opened.
  ShowCustomEntry(entry);
}

bool TfmEnvDlg::OpenInTextEditor(const std::string& file) {
  const std::string editor = option_->ShowProgramName;
  // The hooks stand unset only until the form is made; never fall back to
  // the defaults of the rule for them.
  const KorvShowLaunch launch = Launch ? KorvShowLaunch(Launch) : KorvShowLaunch([](const auto&) { return false; });
  // As with launch above, an unset hook is replaced by one that reports failure for whatever it is
  // given.
  const KorvShowOpen open = OpenDocument ? KorvShowOpen(OpenDocument) : KorvShowOpen([](const auto&) { return false; });
  if (OpenWithShowProgram(editor, file, launch, open)) return true;
  ShowWarningMessage(U("%1 の起動に失敗しました").arg(Q(editor)));
  return false;
}

// ---- trigger commands

void TfmEnvDlg::LoadCommandPage() {
  lvCommand->clear();
  for (const auto& cmd : option_->CmdList->Items()) {
    // Null entries get no row. The other rows carry a pointer into option_->CmdList, so
    // OnCommandItem needs no index.
    if (!cmd) continue;
    auto* row = new QTreeWidgetItem(lvCommand);
    SetRowData(row, cmd.get());
    row->setText(0, Q(cmd->DispName));
    row->setText(1, Q(cmd->Command));
  }
  btnCmdProp->setEnabled(SelectedRow(lvCommand) != nullptr);
}

void TfmEnvDlg::OnCommandItem() {
  QTreeWidgetItem* row = SelectedRow(lvCommand);
  auto* cmd = RowData<TKorvOptionCmd>(row);
  if (cmd == nullptr) return;
  // The dialog works on copies of the name and the command line, and only the command line is
  // copied back. Cancel therefore leaves the entry as it was.
  TfmCmdDlg dlg(this);
  dlg.TriggerName = cmd->DispName;
  dlg.CommandLine = cmd->Command;
  if (dlg.exec() != QDialog::Accepted) return;
  cmd->Command = dlg.CommandLine;
  row->setText(1, Q(cmd->Command));
}
