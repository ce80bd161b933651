// The trap event editor: start, the two panes, the menu commands and their
// dialogs, the editor start and the settings kept in the registry.
#include "korv/trapevented/trapevented.h"

#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>

#include <cerrno>
#include <filesystem>

#include "korv/codec.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/showprog.h"
#include "korvdat.h"

namespace {

using korv::trapevent::MessageIcon;

// fromStdString and toStdString work in UTF-8. Bytes taken from trapd.conf may be CP932 and pass
// through TextFileToUtf8 before they reach Q.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Plain replacement, not printf: a placeholder the chosen overload does not know stays in the
// text, and nothing checks the form against the arguments.
QString Fmt(const char* form, const QString& s) { return QString::fromUtf8(form).replace("%s", s); }
QString Fmt(const char* form, int code) { return QString::fromUtf8(form).replace("%d", QString::number(code)); }
QString Fmt(const char* form, const QString& s, int code) {
  return QString::fromUtf8(form).replace("%s", s).replace("%d", QString::number(code));
}

// A message box of the program: OK (or OK and Cancel), the caption the
// program's name unless another is given. True on OK.
bool Box(QMessageBox::Icon icon, const QString& text, const QString& caption = {}, bool withCancel = false) {
  // The active window becomes the parent, so a message raised from an open dialog lies over that
  // dialog and not only over the main window. With no active window, as in StartDocument before
  // the frame is shown, the box stands alone.
  QMessageBox box(icon, caption.isEmpty() ? QString::fromUtf8(kTrapEventedTitle) : caption, text,
                  QMessageBox::NoButton, QApplication::activeWindow());
  QPushButton* ok = box.addButton(QMessageBox::Ok);
  ok->setObjectName("btnOK");
  if (withCancel) box.addButton(QMessageBox::Cancel)->setObjectName("btnCancel");
  box.setDefaultButton(ok);
  box.exec();
  // Escape or closing the box counts as Cancel when that button is there. With OK as the only
  // button Qt takes it as OK, so the result tells something only for boxes with Cancel.
  return box.clickedButton() == ok;
}

// The callback by which the document and CheckFileExists show their messages, so neither needs to
// know about windows. An icon other than Warning is shown as Information.
void Report(MessageIcon icon, const std::string& text) {
  Box(icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::Information, Q(text));
}

const std::string kRoot(kKorvRootKey);

// A text value of at most 519 bytes; false when missing or longer.
bool ReadText(TRegistryEx& reg, std::string_view name, std::string& out) {
  // On every false return `out` keeps its former content. StartDocument relies on this: it passes
  // one string again and again and uses it only after true.
  try {
    if (!reg.ValueExists(name)) return false;
    std::string v = reg.ReadString(name);
    // The limit counts CP932 bytes, not the bytes of the UTF-8 string: 200 kanji take 600 bytes in
    // UTF-8 but 400 in CP932, and are accepted.
    if (korv::codec::Cp932Size(v) >= 520) return false;
    out = std::move(v);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A labelled line edit with its "..." button in a row, wide enough for a
// path of the usual length.
QLineEdit* PathRow(QDialog* dlg, QVBoxLayout* layout, const char* editName, const char* caption, QPushButton** browse) {
  // The new button is handed back through `browse` because each dialog connects its own file
  // choice to it. The buddy link lets the "&" letter of the caption move the focus into the edit.
  auto* label = new QLabel(QString::fromUtf8(caption), dlg);
  auto* row = new QHBoxLayout;
  auto* edit = new QLineEdit(dlg);
  edit->setObjectName(editName);
  edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QChar(u'x')) * 56);
  label->setBuddy(edit);
  *browse = new QPushButton("...", dlg);
  (*browse)->setObjectName("btnBrowse");
  // The stretch of 1 gives the edit all the extra width when the dialog grows; the button keeps
  // its size.
  row->addWidget(edit, 1);
  row->addWidget(*browse);
  layout->addWidget(label);
  layout->addLayout(row);
  return edit;
}

// Goes in last, after the dialog's own rows, so that the buttons stand at the bottom.
void OkCancel(QDialog* dlg, QVBoxLayout* layout) {
  auto* buttons = new QDialogButtonBox(dlg);
  QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  ok->setObjectName("btnOK");
  ok->setDefault(true);
  buttons->addButton("ｷｬﾝｾﾙ", QDialogButtonBox::RejectRole)->setObjectName("btnCancel");
  // accept is virtual and is also dispatched through this member pointer. CTrapdPathDlg::accept
  // and CExportFileDlg::accept therefore run their checks first, and the dialog stays open until
  // one of them calls QDialog::accept.
  QObject::connect(buttons, &QDialogButtonBox::accepted, dlg, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
  layout->addWidget(buttons);
}

// Gives an empty string when the choice is cancelled; the callers then leave the text of their
// edit as it was.
QString OpenFile(QWidget* owner, const QString& title, const QString& filter, const QString& suffix, bool existing,
                 const QString& start) {
  QFileDialog dlg(owner, title, start);
  dlg.setNameFilter(filter);
  // Added to a name typed without an extension: "events" becomes "events.txt" in the export
  // dialog. An empty suffix, as for the editor, adds nothing.
  dlg.setDefaultSuffix(suffix);
  // AnyFile lets the user name a file that is not there yet, which an export needs. The import
  // shares that dialog, so CExportFileDlg::accept checks there that the file exists.
  dlg.setFileMode(existing ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  if (!start.isEmpty()) dlg.selectFile(start);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
  return dlg.selectedFiles().front();
}

}  // namespace

// ---------------------------------------------------------------------------

bool CFullPathSetting::Read() {
  // Set before anything is read, so a missing key, a missing value or a failed read all mean that
  // the path is added. The registry holds the opposite sense: 0 gives true here, any other number
  // false.
  noPath_ = false;
  TRegistryEx reg;
  if (reg.OpenKeyReadOnly(kRoot + "\\Setting")) {
    try {
      if (reg.ValueExists("EventConfviewFullPath")) noPath_ = reg.ReadInteger("EventConfviewFullPath") == 0;
    } catch (const std::exception&) {
    }
  }
  return noPath_;
}

bool CFullPathSetting::Toggle() {
  // Starts from the kept choice and not from the registry. Call Read first, or a change made by
  // another program meanwhile is flipped wrongly.
  const bool next = !noPath_;
  TRegistryEx reg;
  try {
    // Thrown only to reach the handler below, so that a key that does not open and a failed write
    // give the same message.
    if (!reg.OpenKey(kRoot + "\\Setting", false)) throw std::runtime_error("key");
    reg.WriteInteger("EventConfviewFullPath", next ? 0 : 1);
  } catch (const std::exception&) {
    Box(QMessageBox::Information, QString::fromUtf8("ﾊﾟｽ付加情報の保存に失敗しました"));
    return false;
  }
  // Changed only after the write succeeded, so NoPath() goes on matching the registry when Toggle
  // fails.
  noPath_ = next;
  return true;
}

// ---------------------------------------------------------------------------
// Dialogs

CTrapdPathDlg::CTrapdPathDlg(QWidget* owner, bool changeMode, const QString& path) : QDialog(owner) {
  setObjectName("CTrapdPathDlg");
  setWindowTitle(QString::fromUtf8(changeMode ? "trapd.confのパス変更" : "trapd.confのパス設定"));
  auto* layout = new QVBoxLayout(this);
  QPushButton* browse = nullptr;
  edtPath_ = PathRow(this, layout, "edtPath", "trapd.confのパス(&P):", &browse);
  edtPath_->setText(path);
  OkCancel(this, layout);
  // The dialog is the context object of the connection, so the lambda cannot run after the dialog
  // is gone. The same holds for the browse buttons of the other dialogs.
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString f = OpenFile(this, QString::fromUtf8("ｲﾝﾎﾟｰﾄﾌｧｲﾙの選択"), "ConfFiles (*.conf);;AllFiles (*)", "conf",
                               true, edtPath_->text());
    if (!f.isEmpty()) edtPath_->setText(f);
  });
}

QString CTrapdPathDlg::Path() const { return edtPath_->text(); }

// Each refusal returns without calling the base class, which leaves the dialog open with the typed
// text for another try. CheckFileExists shows its own message through Report.
void CTrapdPathDlg::accept() {
  if (edtPath_->text().isEmpty()) {
    Box(QMessageBox::Warning, QString::fromUtf8("ﾌｧｲﾙ名を入力してください"), QString::fromUtf8("再入力"));
    return;
  }
  if (!korv::trapevent::CheckFileExists(S(edtPath_->text()), Report)) return;
  QDialog::accept();
}

CExportFileDlg::CExportFileDlg(QWidget* owner, bool importMode, const QString& path)
    : QDialog(owner), import_(importMode) {
  setObjectName("CExportFileDlg");
  setWindowTitle(QString::fromUtf8(importMode ? "ｲﾝﾎﾟｰﾄﾌｧｲﾙの指定" : "ｴｷｽﾎﾟｰﾄﾌｧｲﾙの指定"));
  auto* layout = new QVBoxLayout(this);
  QPushButton* browse = nullptr;
  edtPath_ = PathRow(this, layout, "edtPath", importMode ? "ｲﾝﾎﾟｰﾄするﾌｧｲﾙ(&F):" : "ｴｷｽﾎﾟｰﾄするﾌｧｲﾙ(&F):", &browse);
  edtPath_->setText(path);
  OkCancel(this, layout);
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString f = OpenFile(this, QString::fromUtf8(import_ ? "ｲﾝﾎﾟｰﾄ用ﾌｧｲﾙの選択" : "ｴｷｽﾎﾟｰﾄ用ﾌｧｲﾙの選択"),
                               "TextFiles (*.txt);;AllFiles (*)", "txt", false, edtPath_->text());
    if (!f.isEmpty()) edtPath_->setText(f);
  });
}

QString CExportFileDlg::Path() const { return edtPath_->text(); }

void CExportFileDlg::accept() {
  const QString path = edtPath_->text();
  if (path.isEmpty()) {
    Box(QMessageBox::Warning, QString::fromUtf8("ﾌｧｲﾙ名を入力してください"), QString::fromUtf8("再入力"));
    return;
  }
  // Opening for reading is the test for existence and leaves the content alone. An import is
  // content with a file that opens; an export asks before overwriting it, and Cancel returns to
  // the dialog.
  FILE* f = std::fopen(path.toUtf8().constData(), "rb");
  if (f) {
    std::fclose(f);
    if (!import_ && !Box(QMessageBox::Warning, Fmt("%sは存在します\n上書きしますか？", path), QString::fromUtf8("確認"),
                         true))
      return;
    QDialog::accept();
    return;
  }
  // errno belongs to the fopen above, so no other call may come between the two.
  const int cause = korv::trapevent::FileErrorCause(errno);
  // Causes 2 and 3 are treated as "not there": fine for an export, which will write the file, but
  // a refusal for an import. Other causes end in the message with the code below, in both modes.
  if (cause == 2 || cause == 3) {
    if (!import_) {
      QDialog::accept();
      return;
    }
    Box(QMessageBox::Warning, Fmt("%sは存在しません", path));
    return;
  }
  Box(QMessageBox::Warning, Fmt("%sは開けません\ncode=%d", path, cause), QString::fromUtf8("再入力"));
}

CExportFilterDlg::CExportFilterDlg(QWidget* owner, const std::array<bool, 4>& filter) : QDialog(owner) {
  setObjectName("CExportFilterDlg");
  setWindowTitle(QString::fromUtf8("ｴｷｽﾎﾟｰﾄ時のﾌｨﾙﾀ設定"));
  auto* layout = new QVBoxLayout(this);
  // Box k stands for kActionWords[k], so the filter array must keep the order of that table.
  // Filter() reads the boxes back by the same index.
  for (size_t k = 0; k < boxes_.size(); ++k) {
    // The size is passed along because the word is not assumed to end with a null byte.
    boxes_[k] = new QCheckBox(QString::fromUtf8(korv::trapevent::kActionWords[k].data(),
                                                static_cast<int>(korv::trapevent::kActionWords[k].size())),
                              this);
    // The name is built from the word itself, for example "chkNODES".
    boxes_[k]->setObjectName("chk" + boxes_[k]->text());
    boxes_[k]->setChecked(filter[k]);
    layout->addWidget(boxes_[k]);
  }
  OkCancel(this, layout);
}

std::array<bool, 4> CExportFilterDlg::Filter() const {
  std::array<bool, 4> f{};
  for (size_t k = 0; k < f.size(); ++k) f[k] = boxes_[k]->isChecked();
  return f;
}

CEditorDlg::CEditorDlg(QWidget* owner, const QString& program) : QDialog(owner) {
  setObjectName("CEditorDlg");
  setWindowTitle(QString::fromUtf8("ｴｷｽﾎﾟｰﾄ結果出力ｴﾃﾞｨﾀの指定"));
  auto* layout = new QVBoxLayout(this);
  QPushButton* browse = nullptr;
  edtProgram_ = PathRow(this, layout, "edtProgram", "ｴｷｽﾎﾟｰﾄ結果を開くｴﾃﾞｨﾀ(&E):", &browse);
  // Set before setText, so a longer stored program is cut as well. This counts characters; the
  // limit in CP932 bytes is checked when the settings are saved.
  edtProgram_->setMaxLength(520);
  edtProgram_->setText(program);
  OkCancel(this, layout);
  // This dialog has no accept of its own: a bare program name such as notepad.exe is taken as
  // typed, without a look for the file.
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString f = OpenFile(this, QString::fromUtf8("ｴﾃﾞｨﾀの選択"), "ExeFiles (*.exe);;AllFiles (*)", "", true,
                               edtProgram_->text());
    if (!f.isEmpty()) edtProgram_->setText(f);
  });
}

QString CEditorDlg::Program() const { return edtProgram_->text(); }

// ---------------------------------------------------------------------------
// The main window

CMainFrame::CMainFrame() : doc_(Report) {
  setObjectName("CMainFrame");
  auto* split = new QSplitter(Qt::Horizontal, this);
  lvEvents_ = new QListWidget(split);
  lvEvents_->setObjectName("CkoreventListView");
  // Several events can be chosen for one export. OnItemChanged has to cope with selections of none
  // or many.
  lvEvents_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // FillList adds the items already sorted, and the list must keep that order.
  lvEvents_->setSortingEnabled(false);
  edtEvent_ = new QPlainTextEdit(split);
  edtEvent_->setObjectName("CkoreventEditView");
  edtEvent_->setReadOnly(true);
  QFont font(QString::fromUtf8("MSPゴシック"), 10);
  edtEvent_->setFont(font);
  split->addWidget(lvEvents_);
  split->addWidget(edtEvent_);
  split->setSizes({200, 400});
  setCentralWidget(split);
  resize(600, 500);
  // The first call creates the status bar, where the tips of the menu entries appear.
  statusBar();

  // Makes one command and names it after its number, so 32772 becomes "id32772", the name
  // ActionById looks for. Without a menu the action is attached to the window itself; otherwise
  // its shortcut would have no widget to work from.
  auto add = [this](QMenu* menu, const char* text, const char* key, int id, const char* tip, auto slot) {
    auto* a = new QAction(QString::fromUtf8(text), this);
    if (key) a->setShortcut(QKeySequence(QString::fromUtf8(key)));
    a->setObjectName("id" + QString::number(id));
    if (tip) a->setStatusTip(QString::fromUtf8(tip));
    connect(a, &QAction::triggered, this, slot);
    if (menu) menu->addAction(a);
    else addAction(a);
    return a;
  };
  QMenu* file = menuBar()->addMenu(QString::fromUtf8("ﾌｧｲﾙ(&F)"));
  actImport_ = add(file, "ｲﾝﾎﾟｰﾄ", "Ctrl+I", 32771, "すべてのｲﾍﾞﾝﾄをｲﾝﾎﾟｰﾄします", &CMainFrame::OnImport);
  actExport_ = add(file, "ｴｷｽﾎﾟｰﾄ", "Ctrl+E", 32772, "選択されたｲﾍﾞﾝﾄをｴｷｽﾎﾟｰﾄします", &CMainFrame::OnExport);
  file->addSeparator();
  actExit_ = add(file, "ｱﾌﾟﾘｹｰｼｮﾝの終了(&X)", nullptr, 57665, "ｱﾌﾟﾘｹｰｼｮﾝを終了します", &QWidget::close);
  QMenu* set = menuBar()->addMenu(QString::fromUtf8("設定(&S)"));
  actFilter_ = add(set, "ﾌｨﾙﾀﾘﾝｸﾞ", "Ctrl+F", 32779, "ｴｷｽﾎﾟｰﾄする項目を選択します", &CMainFrame::OnExportFilter);
  actEditor_ = add(set, "ｴﾃﾞｨﾀの設定", "Ctrl+R", 32780, "ｴｷｽﾎﾟｰﾄした結果を見るｴﾃﾞｨﾀを設定します",
                   &CMainFrame::OnEditorSetting);
  actPath_ = add(set, "trap.confのﾊﾟｽ変更", "Ctrl+M", 32781, ".confを変更します", &CMainFrame::OnChangeTrapdPath);
  actFullPath_ = add(set, "Korvaneのﾊﾟｽは付加しない", "Ctrl+P", 32782, nullptr, &CMainFrame::OnToggleFullPath);
  // Qt flips the mark of a checkable action before the slot runs. OnToggleFullPath therefore sets
  // it again from the kept choice.
  actFullPath_->setCheckable(true);
  actSelectAll_ = add(nullptr, nullptr, "Ctrl+A", 32773, nullptr, &CMainFrame::OnSelectAll);
  actSelectAll_->setShortcutContext(Qt::WindowShortcut);
  // The check mark follows the registry, also when another program changed it.
  connect(set, &QMenu::aboutToShow, this, [this] { actFullPath_->setChecked(fullPath.Read()); });

  connect(lvEvents_, &QListWidget::itemSelectionChanged, this, &CMainFrame::OnItemChanged);
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // Only the two panes change the flag. When the focus goes to a menu, a dialog or nowhere, the
    // last pane still counts, so the commands of the list stay usable from the menu.
    if (now == lvEvents_) leftActive_ = true;
    else if (now == edtEvent_) leftActive_ = false;
    UpdateLeftPaneActions();
  });
  // No focus change has come yet, so the actions are set once from the initial state, in which the
  // list counts as active.
  UpdateLeftPaneActions();
}

// Null when no action carries the number.
QAction* CMainFrame::ActionById(int id) const { return findChild<QAction*>("id" + QString::number(id)); }

// Export, select-all and the path change belong to the list pane. Their slots test leftActive_
// again, so a direct call obeys the same rule.
void CMainFrame::UpdateLeftPaneActions() {
  for (QAction* a : {actExport_, actSelectAll_, actPath_}) a->setEnabled(leftActive_);
}

bool CMainFrame::StartDocument(const QStringList& arguments) {
  // The order matters: a path found under Setting replaces the one from Setting\Other, and a path
  // missing there leaves it. The editor differs, as it goes back to notepad.exe for each key that
  // opens.
  for (const char* key : {"\\Setting\\Other", "\\Setting"}) {
    TRegistryEx reg;
    if (!reg.OpenKeyReadOnly(kRoot + key)) continue;
    std::string v;
    // Both paths start equal. The option -i changes only trapdConfPath, so after a wrong -i the
    // path dialog still offers the path from the registry.
    if (ReadText(reg, "TrapdFile", v)) doc_.trapdConfPath = doc_.trapdConfShownPath = v;
    if (ReadText(reg, "ExportFile", v)) doc_.exportPath = v;
    editorProgram = "notepad.exe";
    if (ReadText(reg, "EventEditor", v)) editorProgram = v;
  }
  // Options come in pairs after the program name: with "-i a.conf -f b.txt" the loop sees -i at 1
  // and -f at 3. Options override the registry because they are read after it.
  for (int i = 1; i < arguments.size(); i += 2) {
    const QString opt = arguments[i];
    if (!opt.startsWith('-')) {
      Box(QMessageBox::NoIcon, QString::fromUtf8("ｵﾌﾟｼｮﾝが抜けています"));
      return false;
    }
    // Only the first letter after the dash counts, in either case, so "-I" and "-import" both act
    // as -i. A lone "-" gives a null character and ends as an unknown option.
    const QChar letter = opt.size() > 1 ? opt[1].toLower() : QChar();
    if (letter != 'i' && letter != 'f') {
      Box(QMessageBox::NoIcon, QString::fromUtf8("そのようなｵﾌﾟｼｮﾝはありません"));
      return false;
    }
    // An option without a value after it sets nothing.
    if (i + 1 >= arguments.size()) break;
    (letter == 'i' ? doc_.trapdConfPath : doc_.exportPath) = S(arguments[i + 1]);
  }
  // Each start begins with the first action word alone; the filter is not among the settings saved
  // on close.
  doc_.exportFilter = {true, false, false, false};
  {
    TRegistryEx reg;
    std::string install;
    // A missing installation path does not stop the start. The message asks for full paths in
    // commands, and programFolder and programPrefix stay unset here.
    if (reg.OpenKeyReadOnly(kRoot + "\\0100\\PathName") && ReadText(reg, "PATH00", install) && !install.empty()) {
      doc_.paths.programFolder = KorvJoinPath(install, "program");
      doc_.paths.programPrefix = korv::trapevent::CommandPrefix(doc_.paths.programFolder);
    } else {
      Box(QMessageBox::Information,
          Fmt("ﾌﾟﾛｸﾞﾗﾑﾙｰﾄの読み込み失敗code=%d\ndialcmd.exeはﾌﾙﾊﾟｽで指定してください", 2));
    }
  }
  {
    TRegistryEx reg;
    std::string lamp;
    // Same handling as above, but the prefix comes from the stored folder itself, without a
    // "program" folder below it.
    if (reg.OpenKeyReadOnly("SOFTWARE\\Vantora Soft\\Korvane\\LampKeeper\\0100\\PathName") &&
        ReadText(reg, "PATH00", lamp) && !lamp.empty()) {
      doc_.paths.lampPrefix = korv::trapevent::CommandPrefix(lamp);
    } else {
      Box(QMessageBox::Information,
          Fmt("ﾗﾝﾌﾟｷｰﾊﾟｰのｲﾝｽﾄｰﾙﾊﾟｽの読込み失敗code=%d\nlampmancmd.exeはﾌﾙﾊﾟｽで指定してください", 2));
    }
  }
  // With no path at all the dialog opens at once. With a path that fails the check, the message of
  // CheckFileExists comes first.
  if (doc_.trapdConfPath.empty() || !korv::trapevent::CheckFileExists(doc_.trapdConfPath, Report)) {
    CTrapdPathDlg dlg(this, false, Q(doc_.trapdConfShownPath));
    if (dlg.exec() != QDialog::Accepted) return false;
    doc_.trapdConfPath = S(dlg.Path());
  }
  // Must come before FillList, which takes the names from the document.
  if (!doc_.LoadEventNames(doc_.trapdConfPath)) return false;
  FillList();
  return true;
}

namespace {

// An event's name as trapd.conf holds it (CP932, or UTF-8 as an editor on
// Linux writes it), kept beside the text the list shows.
constexpr int kRawName = Qt::UserRole;

// Gives back the exact bytes of the name. The document is asked with these, not with the shown
// text, since a converted name need not match the bytes in the file.
std::string RawName(const QListWidgetItem* item) {
  const QByteArray b = item->data(kRawName).toByteArray();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

}  // namespace

void CMainFrame::FillList() {
  // Clearing and selecting would otherwise run OnItemChanged on a half-built list. As the signal
  // is held back, the current event and the text pane are set by hand below.
  const QSignalBlocker block(lvEvents_);
  lvEvents_->clear();
  std::vector<std::pair<QString, std::string>> names;
  for (const std::string& n : doc_.EventNames()) names.emplace_back(Q(korv::codec::TextFileToUtf8(n)), n);
  // Orders by the shown text and, where two texts are equal, by the raw bytes: linkDown comes
  // before linkUp whatever their order in trapd.conf.
  std::sort(names.begin(), names.end());
  for (const auto& [shown, raw] : names) {
    auto* item = new QListWidgetItem(shown, lvEvents_);
    item->setData(kRawName, QByteArray(raw.data(), static_cast<qsizetype>(raw.size())));
  }
  if (lvEvents_->count() > 0) {
    lvEvents_->item(0)->setSelected(true);
    // Moves the keyboard position to the first row; NoUpdate leaves the selection made just above
    // as it is.
    lvEvents_->setCurrentRow(0, QItemSelectionModel::NoUpdate);
    doc_.SetCurrentEvent(RawName(lvEvents_->item(0)));
  }
  Refresh();
}

void CMainFrame::Refresh() {
  // Asks the document for the text each time, so the same call serves a new selection and a
  // finished import.
  edtEvent_->setPlainText(Q(korv::codec::TextFileToUtf8(doc_.GetEventText())));
  UpdateTitle();
}

void CMainFrame::UpdateTitle() {
  setWindowTitle(Q(korv::codec::TextFileToUtf8(doc_.CurrentEvent())) + " - " + Q(doc_.trapdConfPath));
}

void CMainFrame::OnItemChanged() {
  const QList<QListWidgetItem*> selected = lvEvents_->selectedItems();
  // With none or several chosen there is no single event to show, so the pane and the title keep
  // the last one.
  if (selected.size() != 1) return;
  doc_.SetCurrentEvent(RawName(selected.front()));
  Refresh();
}

void CMainFrame::OnSelectAll() {
  if (!leftActive_) return;
  lvEvents_->selectAll();
}

bool CMainFrame::AskExportFile(bool importMode) {
  CExportFileDlg dlg(this, importMode, Q(doc_.exportPath));
  if (dlg.exec() != QDialog::Accepted) return false;
  std::string name = S(dlg.Path());
  // A bare name is placed in the current folder: "a.txt" in /home/u becomes /home/u/a.txt. The
  // path is kept for later starts, which may run in another folder. A name with a slash is taken
  // as it is.
  if (name.find('/') == std::string::npos) {
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) {
      Box(QMessageBox::Warning, Fmt("ｶﾚﾝﾄﾃﾞｨﾚｸﾄﾘの取得に失敗\ncode=%d", errno));
      return false;
    }
    name = KorvJoinPath(cwd, name);
  }
  // Export and import share this path, so an import offers the file of the last export. On a
  // cancel or an error the former path stays.
  doc_.exportPath = name;
  return true;
}

void CMainFrame::OnExport() {
  if (!leftActive_) return;
  if (!AskExportFile(false)) return;
  {
    TKorvWaitCursor wait;
    // Goes over the whole list, not just the selection: an event that is not chosen is taken out
    // of the export file, so nothing of it is left from an earlier export. The first failure ends
    // the export without the completion message and without the editor.
    for (int i = 0; i < lvEvents_->count(); ++i) {
      QListWidgetItem* item = lvEvents_->item(i);
      const std::string name = RawName(item);
      const bool ok = item->isSelected() ? doc_.ExportEvent(name) : doc_.RemoveExportedEvent(name);
      if (!ok) return;
    }
  }
  Box(QMessageBox::Information, QString::fromUtf8("ｴｷｽﾎﾟｰﾄ完了"), QString::fromUtf8("ﾒｯｾｰｼﾞ"));
  RunEditor();
}

void CMainFrame::RunEditor() {
  // The export file is one argument, however many blanks its path holds.
  errno = 0;
  const std::string& file = doc_.exportPath;
  if (OpenWithShowProgram(editorProgram, file, KorvShowLaunch{}, KorvShowOpen{})) return;
  // errno was cleared before the start, so a failure that sets none is shown as code=0 and not
  // with a leftover number.
  Box(QMessageBox::NoIcon, Fmt("%sの実行に失敗しました\ncode=%d", Q(editorProgram + " " + doc_.exportPath), errno));
}

void CMainFrame::OnImport() {
  if (!AskExportFile(true)) return;
  // Asked after the file is chosen and before anything is written; a refusal leaves trapd.conf as
  // it is.
  if (!ShowConfirmMessage(Fmt("%sを変更しますか", Q(doc_.trapdConfPath)), true)) return;
  bool ok = false;
  {
    TKorvWaitCursor wait;
    // The callback answers whether the path is to be added, hence the negation. It reads the
    // registry when the import asks, so a choice changed by another program counts too.
    ok = doc_.ImportFile([this] { return !fullPath.Read(); });
  }
  if (!ok) return;
  Box(QMessageBox::Information, QString::fromUtf8("ｲﾝﾎﾟｰﾄ完了"));
  // Only the text is fetched again. The list keeps its names and its selection.
  Refresh();
}

void CMainFrame::OnChangeTrapdPath() {
  if (!leftActive_) return;
  CTrapdPathDlg dlg(this, true, Q(doc_.trapdConfShownPath));
  if (dlg.exec() != QDialog::Accepted) return;
  const std::string path = S(dlg.Path());
  if (!korv::trapevent::CheckFileExists(path, Report)) return;
  // The window closes when the new file cannot be loaded. That passes through closeEvent, so the
  // settings are saved here as well.
  if (!doc_.LoadEventNames(path)) {
    close();
    return;
  }
  // The old names no longer apply, so the list is built anew with its first event selected.
  FillList();
}

void CMainFrame::OnExportFilter() {
  CExportFilterDlg dlg(this, doc_.exportFilter);
  if (dlg.exec() == QDialog::Accepted) doc_.exportFilter = dlg.Filter();
}

void CMainFrame::OnEditorSetting() {
  CEditorDlg dlg(this, Q(editorProgram));
  if (dlg.exec() == QDialog::Accepted) editorProgram = S(dlg.Program());
}

void CMainFrame::OnToggleFullPath() {
  // Toggle flips the kept choice, so that is brought up to the registry first.
  fullPath.Read();
  fullPath.Toggle();
  // Also puts the mark back when the write failed. setChecked does not emit triggered, so this
  // slot is not entered again.
  actFullPath_->setChecked(fullPath.NoPath());
}

void CMainFrame::SaveSettingsOnClose() {
  TRegistryEx reg;
  try {
    if (!reg.OpenKey(kRoot + "\\Setting", false)) return;
    auto put = [&](const char* name, const std::string& v) {
      // The same limit as in ReadText, so what is written here can be read at the next start. An
      // empty or longer value is skipped, and the one already in the registry stays.
      if (!v.empty() && korv::codec::Cp932Size(v) < 520) reg.WriteString(name, v);
    };
    // This is the path in use, so one given with -i becomes the default of later starts.
    put("TrapdFile", doc_.trapdConfPath);
    put("ExportFile", doc_.exportPath);
    put("EventEditor", editorProgram);
  } catch (const std::exception&) {
  }
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // Saving reports no failure and throws no std::exception, so the window closes in any case.
  SaveSettingsOnClose();
  event->accept();
}
