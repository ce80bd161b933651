// Word list, reading rule and test dialogs of the speech settings window.
#include "korv/speechset/ReadDialogs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "korv/forms/dialogs.h"
#include "korv/registry.h"
#include "korvdat.h"

namespace {

// Builds the modal dialogs that edit the speech word lists and the reading rule, and the one that
// plays a test text. The editing dialogs hold references to the caller's data and write to them
// only when accepted, so cancelling leaves that data as it was. TfmReadMethod passes copies of its
// listed words and a row index to the small entry dialogs, which refuse faulty and duplicate text;
// its OK then replaces the caller's lists in the displayed order. TfmReadTest changes no settings:
// it runs speechcmd as a child process, waits in a local event loop and reports the result.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// The object name lets the button be found by name in the widget tree. The parent owns the button.
QPushButton* Button(const QString& text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  return b;
}

// Several rows can be selected so that one delete can take them all. Editing in place is off,
// because it would bypass the fault and duplicate checks of the entry dialogs.
QListWidget* WordList(QWidget* parent) {
  auto* lv = new QListWidget(parent);
  lv->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lv->setEditTriggers(QAbstractItemView::NoEditTriggers);
  return lv;
}

// Makes an independent entry, so that a list can be freed or edited without touching the one it
// was copied from.
std::unique_ptr<TKorvTalkChgWord> Copy(const TKorvTalkChgWord& e) {
  auto c = std::make_unique<TKorvTalkChgWord>();
  c->Assign(e);
  return c;
}

// A group of radio buttons, ids in the order given.
QButtonGroup* Radios(QWidget* parent, QLayout* into, const QStringList& texts, const QList<int>& ids) {
  // texts and ids run in parallel and must be of the same length. The ids are the values stored in
  // the rule, not positions: {"自動", "日付読み", "棒読み"} with {2, 1, 0} shows the choice stored as 2
  // first.
  auto* g = new QButtonGroup(parent);
  for (int i = 0; i < texts.size(); ++i) {
    auto* r = new QRadioButton(texts[i], parent);
    g->addButton(r, ids[i]);
    into->addWidget(r);
  }
  return g;
}

// The range includes both ends, so a maximum of 9 gives ten positions. The slider has no parent
// yet and gets one when it is added to a layout.
QSlider* Slider(int max) {
  auto* s = new QSlider(Qt::Horizontal);
  s->setRange(0, max);
  s->setTickPosition(QSlider::TicksBelow);
  s->setPageStep(1);
  return s;
}

constexpr const char* kTalkKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Pelorin\\Setting\\Talk";

}  // namespace

// ---- word entry dialogs ----

TfmNoReadEdit::TfmNoReadEdit(QWidget* owner, const std::vector<std::string>& words, int index, std::string& text)
    : QDialog(owner), words_(words), index_(index), text_(text) {
  // index decides between two forms: below 0 shows a bare input for a new word, otherwise the old
  // word is shown beside an input already filled with it. words and text are kept as references,
  // so both must outlive the dialog.
  setWindowTitle(index < 0 ? QStringLiteral("読み上げない文字列の追加") : QStringLiteral("読み上げない文字列の変更"));
  auto* lay = new QGridLayout(this);
  edtNoRead = new QLineEdit(this);
  edtNoRead->setObjectName("edtNoRead");
  if (index < 0) {
    lay->addWidget(new QLabel(QStringLiteral("読み上げない文字列："), this), 0, 0);
    lay->addWidget(edtNoRead, 0, 1);
  } else {
    auto* g = new QGroupBox(QStringLiteral("読み上げない文字列"), this);
    auto* gl = new QGridLayout(g);
    gl->addWidget(new QLabel(QStringLiteral("変更前："), g), 0, 0);
    gl->addWidget(new QLabel(Q(text), g), 0, 1);
    gl->addWidget(new QLabel(QStringLiteral("変更後："), g), 1, 0);
    gl->addWidget(edtNoRead, 1, 1);
    lay->addWidget(g, 0, 0, 1, 2);
    edtNoRead->setText(Q(text));
  }
  btnEntry = Button(QStringLiteral("登録"), "btnEntry", this);
  btnEntry->setDefault(true);
  auto* cancel = Button(QStringLiteral("ｷｬﾝｾﾙ"), "btnCancel", this);
  lay->addWidget(btnEntry, 1, 0);
  lay->addWidget(cancel, 1, 1);
  connect(btnEntry, &QPushButton::clicked, this, &TfmNoReadEdit::btnEntryClick);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto rule = [this] { btnEntry->setEnabled(index_ >= 0 || !edtNoRead->text().isEmpty()); };
  connect(edtNoRead, &QLineEdit::textChanged, this, rule);
  // The signal fires only on later edits, so the rule is run once by hand to give the button its
  // first state.
  rule();
  edtNoRead->setFocus();
}

// Writes the caller's text only after all checks pass; a refusal shows the reason and leaves the
// dialog open with the focus back in the input.
void TfmNoReadEdit::btnEntryClick() {
  const std::string t = S(edtNoRead->text());
  // What the readers of the word file would cut or split is refused here.
  if (const std::string fault = SpeechWordFault(t); !fault.empty()) {
    ShowWarningMessage(QString::fromStdString(fault));
    edtNoRead->setFocus();
    return;
  }
  for (size_t i = 0; i < words_.size(); ++i) {
    // The word being changed may keep its text, so its own row is skipped. When adding, index_ is
    // -1 and no row is skipped.
    if (static_cast<int>(i) == index_) continue;
    if (words_[i] == t) {
      ShowWarningMessage(QString::fromUtf8(kDuplicateText));
      edtNoRead->setFocus();
      return;
    }
  }
  text_ = t;
  accept();
}

TfmChangeEdit::TfmChangeEdit(QWidget* owner, const TKorvTalkChgWordList& entries, int index, TKorvTalkChgWord& entry)
    : QDialog(owner), entries_(entries), index_(index), entry_(entry) {
  setWindowTitle(index < 0 ? QStringLiteral("読み替える文字列の追加") : QStringLiteral("読み替える文字列の変更"));
  auto* lay = new QGridLayout(this);
  edtBefore = new QLineEdit(this);
  edtBefore->setObjectName("edtBefore");
  edtAfter = new QLineEdit(this);
  edtAfter->setObjectName("edtAfter");
  if (index < 0) {
    lay->addWidget(new QLabel(QStringLiteral("読み替え前の文字列："), this), 0, 0);
    lay->addWidget(edtBefore, 0, 1);
    lay->addWidget(new QLabel(QStringLiteral("読み替え後の文字列："), this), 1, 0);
    lay->addWidget(edtAfter, 1, 1);
  } else {
    int row = 0;
    // Builds the same old and new pair of rows for the word and for its reading. They fill layout
    // rows 0 and 1, which leaves row 2 for the buttons in both forms.
    for (auto [title, old, edit] : {std::tuple{QStringLiteral("読み替え前の文字列"), entry.Word, edtBefore},
                                    std::tuple{QStringLiteral("読み替え後の文字列"), entry.Reading, edtAfter}}) {
      auto* g = new QGroupBox(title, this);
      auto* gl = new QGridLayout(g);
      gl->addWidget(new QLabel(QStringLiteral("変更前："), g), 0, 0);
      gl->addWidget(new QLabel(Q(old), g), 0, 1);
      gl->addWidget(new QLabel(QStringLiteral("変更後："), g), 1, 0);
      gl->addWidget(edit, 1, 1);
      edit->setText(Q(old));
      lay->addWidget(g, row++, 0, 1, 2);
    }
  }
  btnEntry = Button(QStringLiteral("登録"), "btnEntry", this);
  btnEntry->setDefault(true);
  auto* cancel = Button(QStringLiteral("ｷｬﾝｾﾙ"), "btnCancel", this);
  lay->addWidget(btnEntry, 2, 0);
  lay->addWidget(cancel, 2, 1);
  connect(btnEntry, &QPushButton::clicked, this, &TfmChangeEdit::btnEntryClick);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // An entry needs both halves, so the button is enabled only while neither input is empty; both
  // inputs run the rule for that reason.
  auto rule = [this] { btnEntry->setEnabled(!edtBefore->text().isEmpty() && !edtAfter->text().isEmpty()); };
  connect(edtBefore, &QLineEdit::textChanged, this, rule);
  connect(edtAfter, &QLineEdit::textChanged, this, rule);
  rule();
  edtBefore->setFocus();
}

// Checks the text of both inputs, then looks for clashes, and changes the caller's entry only at
// the end. An entry is therefore never left with a new word and an old reading.
void TfmChangeEdit::btnEntryClick() {
  const std::string w = S(edtBefore->text()), r = S(edtAfter->text());
  for (auto [text, edit] : {std::pair{w, edtBefore}, std::pair{r, edtAfter}})
    if (const std::string fault = SpeechWordFault(text); !fault.empty()) {
      ShowWarningMessage(QString::fromStdString(fault));
      edit->setFocus();
      return;
    }
  for (int i = 0; i < entries_.Count(); ++i) {
    if (i == index_) continue;
    // Word and reading must each be unique in the list. With A read as X already listed, adding B
    // read as X is refused and the focus goes to the reading; if both clash with the same entry,
    // the focus goes to the word.
    QLineEdit* clash = entries_.Get(i)->Word == w ? edtBefore : entries_.Get(i)->Reading == r ? edtAfter : nullptr;
    if (clash != nullptr) {
      ShowWarningMessage(QString::fromUtf8(kDuplicateText));
      clash->setFocus();
      return;
    }
  }
  entry_.Word = w;
  entry_.Reading = r;
  accept();
}

// ---- word lists ----

TfmReadMethod::TfmReadMethod(QWidget* owner, std::vector<std::string>& notRead, TKorvTalkChgWordList& entries)
    : QDialog(owner), notRead_(notRead), entries_(entries) {
  setWindowTitle(QStringLiteral("読み上げない文字列・読み替える文字列の設定"));
  auto* lay = new QVBoxLayout(this);
  auto* gNo = new QGroupBox(QStringLiteral("読み上げない文字列"), this);
  auto* lNo = new QHBoxLayout(gNo);
  lvNoRead = WordList(gNo);
  lvNoRead->setObjectName("lvNoRead");
  lNo->addWidget(lvNoRead);
  auto* bNo = new QVBoxLayout;
  btnAddNo = Button(QStringLiteral("追加"), "btnAddNo", gNo);
  btnChangeNo = Button(QStringLiteral("変更"), "btnChangeNo", gNo);
  btnDelNo = Button(QStringLiteral("削除"), "btnDelNo", gNo);
  for (auto* b : {btnAddNo, btnChangeNo, btnDelNo}) bNo->addWidget(b);
  bNo->addStretch();
  lNo->addLayout(bNo);
  lay->addWidget(gNo);

  auto* gChg = new QGroupBox(QStringLiteral("読み替える文字列"), this);
  auto* lChg = new QHBoxLayout(gChg);
  lvChgWord = WordList(gChg);
  lvChgWord->setObjectName("lvChgWord");
  lChg->addWidget(lvChgWord);
  auto* bChg = new QVBoxLayout;
  btnAddChg = Button(QStringLiteral("追加"), "btnAddChg", gChg);
  btnChangeChg = Button(QStringLiteral("変更"), "btnChangeChg", gChg);
  btnDelChg = Button(QStringLiteral("削除"), "btnDelChg", gChg);
  btnUp = Button(QStringLiteral("↑"), "btnUp", gChg);
  btnDown = Button(QStringLiteral("↓"), "btnDown", gChg);
  for (auto* b : {btnAddChg, btnChangeChg, btnDelChg, btnUp, btnDown}) bChg->addWidget(b);
  bChg->addStretch();
  lChg->addLayout(bChg);
  lay->addWidget(gChg);

  auto* bottom = new QHBoxLayout;
  btnOK = Button("OK", "btnOK", this);
  btnOK->setDefault(true);
  btnCancel = Button(QStringLiteral("ｷｬﾝｾﾙ"), "btnCancel", this);
  bottom->addStretch();
  bottom->addWidget(btnOK);
  bottom->addWidget(btnCancel);
  lay->addLayout(bottom);

  // The rows are filled before the signals are connected, so the two rule methods are called by
  // hand at the end of the constructor.
  for (const auto& w : notRead_) lvNoRead->addItem(Q(w));
  for (const auto& e : entries_) {
    // Each row stores a pointer to its entry in own_, never to one in entries_, because OK empties
    // entries_ before it reads the rows. Those pointers rely on entries staying where they are
    // while own_ grows.
    TKorvTalkChgWord* own = own_.Add(Copy(*e));
    auto* item = new QListWidgetItem(Q(own->Word + "  " + own->Reading), lvChgWord);
    item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(own)));
  }
  connect(btnAddNo, &QPushButton::clicked, this, &TfmReadMethod::btnAddNoClick);
  connect(btnChangeNo, &QPushButton::clicked, this, &TfmReadMethod::btnChangeNoClick);
  connect(btnDelNo, &QPushButton::clicked, this, &TfmReadMethod::btnDelNoClick);
  connect(btnAddChg, &QPushButton::clicked, this, &TfmReadMethod::btnAddChgClickClick);
  connect(btnChangeChg, &QPushButton::clicked, this, &TfmReadMethod::btnChangeChgClick);
  connect(btnDelChg, &QPushButton::clicked, this, &TfmReadMethod::btnDelChgClick);
  connect(btnUp, &QPushButton::clicked, this, &TfmReadMethod::btnUpClick);
  connect(btnDown, &QPushButton::clicked, this, &TfmReadMethod::btnDownClick);
  connect(btnOK, &QPushButton::clicked, this, &TfmReadMethod::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(lvNoRead, &QListWidget::itemSelectionChanged, this, &TfmReadMethod::NoReadRules);
  // A double click does the same as the change button. As it can also arrive while several rows
  // are selected, the handler checks the number of selected rows itself.
  connect(lvNoRead, &QListWidget::itemDoubleClicked, this, &TfmReadMethod::btnChangeNoClick);
  connect(lvChgWord, &QListWidget::itemSelectionChanged, this, &TfmReadMethod::ChgWordRules);
  connect(lvChgWord, &QListWidget::itemDoubleClicked, this, &TfmReadMethod::btnChangeChgClick);
  NoReadRules();
  ChgWordRules();
}

// Has to run after each change to the list as well as on selection changes, since adding a row
// need not change the selection but does change the count.
void TfmReadMethod::NoReadRules() {
  btnChangeNo->setEnabled(lvNoRead->selectedItems().size() == 1);
  btnDelNo->setEnabled(lvNoRead->count() > 0);
}

void TfmReadMethod::ChgWordRules() {
  const auto sel = lvChgWord->selectedItems();
  const int n = lvChgWord->count();
  // row is -1 unless exactly one entry is selected, which turns both move buttons off. With three
  // rows, row 0 can only go down, row 2 only up and row 1 both ways.
  const int row = sel.size() == 1 ? lvChgWord->row(sel.front()) : -1;
  btnChangeChg->setEnabled(sel.size() == 1);
  btnDelChg->setEnabled(n > 0);
  btnUp->setEnabled(n > 1 && row > 0);
  btnDown->setEnabled(n > 1 && row >= 0 && row < n - 1);
}

// The row must exist, because the item is used without a null check. The entry belongs to own_, so
// callers may edit it but must not free it.
TKorvTalkChgWord* TfmReadMethod::EntryOf(int row) const {
  return static_cast<TKorvTalkChgWord*>(lvChgWord->item(row)->data(Qt::UserRole).value<void*>());
}

// Copies the entries in row order, so a row number is also an index into the result. own_ cannot
// serve for this: it keeps its order when rows are moved, and it still holds the entries of
// deleted rows, which would block adding a deleted word again.
void TfmReadMethod::CopiesOfListed(TKorvTalkChgWordList& into) const {
  for (int i = 0; i < lvChgWord->count(); ++i) into.Add(Copy(*EntryOf(i)));
}

void TfmReadMethod::btnAddNoClick() {
  std::vector<std::string> words;
  for (int i = 0; i < lvNoRead->count(); ++i) words.push_back(S(lvNoRead->item(i)->text()));
  std::string text;
  // The -1 asks for a new word. The list handed over is what is shown now, including additions not
  // yet confirmed with OK.
  TfmNoReadEdit dlg(this, words, -1, text);
  if (dlg.exec() == QDialog::Accepted) lvNoRead->addItem(Q(text));
  NoReadRules();
}

void TfmReadMethod::btnChangeNoClick() {
  const auto sel = lvNoRead->selectedItems();
  if (sel.size() != 1) return;
  std::vector<std::string> words;
  for (int i = 0; i < lvNoRead->count(); ++i) words.push_back(S(lvNoRead->item(i)->text()));
  std::string text = S(sel.front()->text());
  // The row number tells the dialog which word to leave out of the duplicate check, so accepting a
  // word unchanged is allowed.
  TfmNoReadEdit dlg(this, words, lvNoRead->row(sel.front()), text);
  if (dlg.exec() == QDialog::Accepted) sel.front()->setText(Q(text));
  NoReadRules();
}

namespace {
// Asks, then deletes the selected rows from the last to the first.
bool DeleteSelected(QListWidget* lv) {
  QList<int> rows;
  for (auto* it : lv->selectedItems()) rows << lv->row(it);
  if (!ShowConfirmMessage(QString::asprintf("選択されている%d個の文字列を削除してよろしいですか?",
                                            static_cast<int>(rows.size())),
                          false))
    return false;
  // Removing a row shifts the ones below it up, so the highest goes first. With rows 1 and 3
  // selected, taking 1 first would move the other to 2, and row 3 would then be the wrong one.
  std::sort(rows.begin(), rows.end(), std::greater<int>());
  // takeItem hands the item over to the caller, so it has to be deleted here. For a replacement
  // entry only the row goes; the entry itself stays in own_ until the dialog ends.
  for (int r : rows) delete lv->takeItem(r);
  return true;
}
}  // namespace

void TfmReadMethod::btnDelNoClick() {
  DeleteSelected(lvNoRead);
  NoReadRules();
}

void TfmReadMethod::btnAddChgClickClick() {
  auto entry = std::make_unique<TKorvTalkChgWord>();
  TKorvTalkChgWordList copies;
  CopiesOfListed(copies);
  TfmChangeEdit dlg(this, copies, -1, *entry);
  if (dlg.exec() == QDialog::Accepted) {
    // The entry moves into own_ only once it is accepted; after a cancel it is simply freed with
    // this method.
    TKorvTalkChgWord* own = own_.Add(std::move(entry));
    auto* item = new QListWidgetItem(Q(own->Word + "  " + own->Reading), lvChgWord);
    item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(own)));
  }
  ChgWordRules();
}

void TfmReadMethod::btnChangeChgClick() {
  const auto sel = lvChgWord->selectedItems();
  if (sel.size() != 1) return;
  const int row = lvChgWord->row(sel.front());
  TKorvTalkChgWordList copies;
  CopiesOfListed(copies);
  TKorvTalkChgWord* e = EntryOf(row);
  // The dialog compares against the copies but edits the real entry in own_. That change is
  // visible in the row at once, yet the caller's list sees it only after OK.
  TfmChangeEdit dlg(this, copies, row, *e);
  if (dlg.exec() == QDialog::Accepted) sel.front()->setText(Q(e->Word + "  " + e->Reading));
  ChgWordRules();
}

void TfmReadMethod::btnDelChgClick() {
  DeleteSelected(lvChgWord);
  ChgWordRules();
}

// Moves the one selected row by the given step, and does nothing at either end of the list or with
// any other number selected. The order shown becomes the order written by OK.
void TfmReadMethod::Move(int by) {
  const auto sel = lvChgWord->selectedItems();
  if (sel.size() != 1) return;
  const int row = lvChgWord->row(sel.front());
  const int to = row + by;
  if (to < 0 || to >= lvChgWord->count()) return;
  QListWidgetItem* item = lvChgWord->takeItem(row);
  // The target index also holds after the row has been taken out: moving row 1 of three down takes
  // it out and inserts it at 2, which is then the end. The entry pointer travels with the item.
  lvChgWord->insertItem(to, item);
  lvChgWord->setFocus();
  lvChgWord->clearSelection();
  lvChgWord->setCurrentItem(item);
  // Taking the row out loses its selection, so it is selected again; repeated clicks on a move
  // button then carry the same entry further.
  item->setSelected(true);
  ChgWordRules();
}

void TfmReadMethod::btnUpClick() { Move(-1); }
void TfmReadMethod::btnDownClick() { Move(1); }

// Replaces the caller's lists with what is shown, in row order. The entries are copied, because
// own_ and everything in it goes away with the dialog.
void TfmReadMethod::btnOKClick() {
  notRead_.clear();
  for (int i = 0; i < lvNoRead->count(); ++i) notRead_.push_back(S(lvNoRead->item(i)->text()));
  entries_.FreeAll();
  for (int i = 0; i < lvChgWord->count(); ++i) entries_.Add(Copy(*EntryOf(i)));
  accept();
}

// ---- reading rule ----

TfmIPphoneVoice::TfmIPphoneVoice(QWidget* owner, TKorvIPphoneVoiceRule& rule) : QDialog(owner), rule_(rule) {
  // The controls are built first, then the rule is copied into work_ and shown. work_ only feeds
  // Show; OK reads the controls themselves.
  setWindowTitle(QStringLiteral("文字の読み方の設定"));
  auto* lay = new QVBoxLayout(this);
  pages = new QTabWidget(this);
  auto* p1 = new QWidget;
  auto* g1 = new QGridLayout(p1);
  cmbSpeaker = new QComboBox(p1);
  cmbSpeaker->addItems({QStringLiteral("女性１"), QStringLiteral("女性２"), QStringLiteral("女性３"),
                        QStringLiteral("男性１"), QStringLiteral("男性２")});
  g1->addWidget(new QLabel(QStringLiteral("声の種類:")), 0, 0);
  g1->addWidget(cmbSpeaker, 0, 1, 1, 3);
  int row = 1;
  // Adds one captioned slider to the next grid row and advances row, so the order of the calls
  // below is the order on the page.
  auto slider = [&](const QString& cap, const QString& lo, const QString& hi) {
    QSlider* s = Slider(9);
    g1->addWidget(new QLabel(cap), row, 0);
    g1->addWidget(new QLabel(lo), row, 1);
    g1->addWidget(s, row, 2);
    g1->addWidget(new QLabel(hi), row, 3);
    ++row;
    return s;
  };
  tbPitch = slider(QStringLiteral("声の高低:"), QStringLiteral("低い"), QStringLiteral("高い"));
  tbVolume = slider(QStringLiteral("声の音量:"), QStringLiteral("小"), QStringLiteral("大"));
  tbSpeed = slider(QStringLiteral("読みの速さ:"), QStringLiteral("遅い"), QStringLiteral("速い"));
  tbIntonation = slider(QStringLiteral("抑揚の大きさ:"), QStringLiteral("小"), QStringLiteral("大"));
  pages->addTab(p1, QStringLiteral("読み上げる方法"));

  auto* p2 = new QWidget;
  auto* g2 = new QVBoxLayout(p2);
  // Boxes stack downwards in call order. The ids passed here must match those Show asks for, since
  // button() returns null for an id that the group lacks.
  auto group = [&](const QString& cap, const QStringList& texts, const QList<int>& ids) {
    auto* g = new QGroupBox(cap, p2);
    auto* l = new QHBoxLayout(g);
    g2->addWidget(g);
    return Radios(g, l, texts, ids);
  };
  rgNumber = group(QStringLiteral("数字:"), {QStringLiteral("数字読み"), QStringLiteral("棒読み")}, {1, 0});
  rgEnglish = group(QStringLiteral("英文文字列:"),
                    {QStringLiteral("英語読み"), QStringLiteral("ｱﾙﾌｧﾍﾞｯﾄ"), QStringLiteral("ﾛｰﾏ字")}, {1, 0, 3});
  rgDate = group(QStringLiteral("日付:"), {QStringLiteral("自動"), QStringLiteral("日付読み"), QStringLiteral("棒読み")},
                 {2, 1, 0});
  rgTime = group(QStringLiteral("時刻:"), {QStringLiteral("自動"), QStringLiteral("時刻読み"), QStringLiteral("棒読み")},
                 {2, 1, 0});
  rgDayW = group(QStringLiteral("曜日:"), {QStringLiteral("曜日読みする"), QStringLiteral("曜日読みしない")}, {1, 0});
  rgUnVoicing = group(QStringLiteral("無声化母音の扱い:"), {QStringLiteral("無声化する"), QStringLiteral("無声化しない")},
                      {1, 0});
  pages->addTab(p2, QStringLiteral("読み方"));
  lay->addWidget(pages);

  auto* bottom = new QHBoxLayout;
  auto* def = Button(QStringLiteral("標準値に戻す"), "btnDefault", this);
  auto* ok = Button("OK", "btnOk", this);
  ok->setDefault(true);
  auto* cancel = Button(QStringLiteral("キャンセル"), "btnCancel", this);
  bottom->addWidget(def);
  bottom->addStretch();
  bottom->addWidget(ok);
  bottom->addWidget(cancel);
  lay->addLayout(bottom);
  connect(def, &QPushButton::clicked, this, &TfmIPphoneVoice::btnDefaultClick);
  connect(ok, &QPushButton::clicked, this, &TfmIPphoneVoice::btnOkClick);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  // Works on a copy so that going back to the defaults can still be cancelled.
  work_.Assign(rule_);
  Show(work_);
}

// Puts a rule on the controls and returns to the first page. Stored values outside the known
// choices are mapped to a valid one, so exactly one button in each group ends up checked.
void TfmIPphoneVoice::Show(const TKorvIPphoneVoiceRule& r) {
  pages->setCurrentIndex(0);
  // A stored 7 selects the last voice, index 4, and a negative value the first. Without the clamp
  // the box could end up with no selection, and OK would store -1.
  cmbSpeaker->setCurrentIndex(std::clamp(r.VS_SpeakerName, 0, 4));
  tbPitch->setValue(r.VS_Pitch);
  tbVolume->setValue(r.VS_Volume);
  // The stored speed runs against the slider, whose right end is labelled fast: a stored 2 is
  // shown at 7, and btnOkClick turns 7 back into 2. The two places must change together.
  tbSpeed->setValue(9 - r.VS_Speed);
  tbIntonation->setValue(r.VS_Intonation);
  rgNumber->button(r.VS_ReadNumberType != 0 ? 1 : 0)->setChecked(true);
  // Only 0 and 3 are kept apart here; any other value is shown as 1. The groups for date and time
  // fall back to 2 instead, their automatic choice.
  rgEnglish->button(r.VS_ReadEnglishType == 0 ? 0 : r.VS_ReadEnglishType == 3 ? 3 : 1)->setChecked(true);
  rgDate->button(r.VS_ReadDateType == 0 ? 0 : r.VS_ReadDateType == 1 ? 1 : 2)->setChecked(true);
  rgTime->button(r.VS_ReadTimeType == 0 ? 0 : r.VS_ReadTimeType == 1 ? 1 : 2)->setChecked(true);
  rgDayW->button(r.VS_ReadDayWType != 0 ? 1 : 0)->setChecked(true);
  rgUnVoicing->button(r.VS_UnVoicingType != 0 ? 1 : 0)->setChecked(true);
}

// Changes only work_ and the controls, so the caller's rule keeps its values until OK.
void TfmIPphoneVoice::btnDefaultClick() {
  work_.SetDefaults();
  Show(work_);
}

void TfmIPphoneVoice::btnOkClick() {
  rule_.VS_SpeakerName = cmbSpeaker->currentIndex();
  rule_.VS_Pitch = tbPitch->value();
  rule_.VS_Volume = tbVolume->value();
  rule_.VS_Speed = 9 - tbSpeed->value();
  rule_.VS_Intonation = tbIntonation->value();
  // checkedId() would be -1 with no button checked. Show has checked one in each group, and an
  // exclusive group cannot be emptied by clicking.
  rule_.VS_ReadNumberType = rgNumber->checkedId();
  rule_.VS_ReadEnglishType = rgEnglish->checkedId();
  rule_.VS_ReadDateType = rgDate->checkedId();
  rule_.VS_ReadTimeType = rgTime->checkedId();
  rule_.VS_ReadDayWType = rgDayW->checkedId();
  rule_.VS_UnVoicingType = rgUnVoicing->checkedId();
  accept();
}

// ---- test ----

TfmReadTest::TfmReadTest(QWidget* owner) : QDialog(owner) {
  setWindowTitle(QStringLiteral("読み上げのテスト"));
  auto* lay = new QGridLayout(this);
  lay->addWidget(new QLabel(QStringLiteral("文字列"), this), 0, 0);
  edtMessage = new QLineEdit(QStringLiteral("こちらは、Korvaneです。システムから通報がありましたのでお知らせします。"), this);
  edtMessage->setObjectName("edtMessage");
  edtMessage->setMinimumWidth(420);
  lay->addWidget(edtMessage, 0, 1, 1, 2);
  btnPlay = Button(QStringLiteral("再生する"), "btnPlay", this);
  btnPlay->setDefault(true);
  btnClose = Button(QStringLiteral("閉じる"), "btnClose", this);
  lay->addWidget(btnPlay, 1, 1);
  lay->addWidget(btnClose, 1, 2);
  connect(btnPlay, &QPushButton::clicked, this, &TfmReadTest::btnPlayClick);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

// Accepts the mark in two forms: as a number, where anything but 0 counts, or as raw bytes, where
// one non-zero byte is enough, so 00 00 01 is true. A missing key or value means it has not run.
bool TfmReadTest::SpeechcmdExecuted() {
  std::unique_ptr<korv::reg::Key> key;
  if (korv::reg::Key::Open(kTalkKey, key) != korv::reg::Status::Ok) return false;
  uint32_t v = 0;
  if (key->GetDword("SpeechcmdExecuted", v) == korv::reg::Status::Ok) return v != 0;
  std::vector<uint8_t> b;
  if (key->GetBinary("SpeechcmdExecuted", b) == korv::reg::Status::Ok)
    return std::any_of(b.begin(), b.end(), [](uint8_t x) { return x != 0; });
  return false;
}

// The text is one element of the vector and no shell takes part, so spaces and quotes in it need
// no escaping. The -x is added at the end only when the mark was set.
std::vector<std::string> TfmReadTest::CommandFor(const std::string& programDir, const std::string& text,
                                                 bool executed) {
  std::vector<std::string> argv{programDir + "/speechcmd", "-t", text, "-n", "1"};
  if (executed) argv.push_back("-x");
  return argv;
}

int TfmReadTest::Run(const std::vector<std::string>& argv) {
  QProcess proc;
  QStringList args;
  // The program path is the first element and is set separately, so the arguments start at index
  // 1. argv must not be empty.
  for (size_t i = 1; i < argv.size(); ++i) args << Q(argv[i]);
  proc.setProgram(Q(argv.front()));
  proc.setArguments(args);
  // Its error output says why a reading failed (no sound device, ...).
  proc.setProcessChannelMode(QProcess::ForwardedOutputChannel);
  runError_.clear();
  proc.start();
  // Waits up to 10 seconds for the start. On failure no exit code exists, so the process error
  // becomes the reason and -1 the result.
  if (!proc.waitForStarted(10000)) {
    runError_ = argv.front() + ": " + S(proc.errorString());
    return -1;
  }
  // The window keeps painting but takes no input while the command runs.
  TKorvWaitCursor wait;
  // The local event loop below still delivers input, so a second click on play could otherwise
  // start another command inside this one. Every path after this point passes setEnabled(true).
  setEnabled(false);
  QEventLoop loop;
  QTimer limit;
  limit.setSingleShot(true);
  connect(&proc, &QProcess::finished, &loop, &QEventLoop::quit);
  // The loop ends at whichever comes first, the end of the command or the time limit. The process
  // state, not the loop's result, tells afterwards which it was.
  connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  limit.start(timeoutMs);
  // A very short command may be over already. Its finished signal would then not come again, and
  // the loop would run until the time limit for nothing.
  if (proc.state() != QProcess::NotRunning) loop.exec();
  setEnabled(true);
  // The last line it wrote there is its reason.
  auto lastLine = [&] {
    // Empty lines are dropped so that a trailing line break does not hide the reason: "a\nb\n"
    // gives "b".
    const QStringList lines = QString::fromUtf8(proc.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? std::string() : S(lines.back().trimmed());
  };
  // Still running here means that the time limit passed. The kill is followed by a wait of up to 5
  // seconds, so the process has normally ended before proc is destroyed. The message gives the
  // limit in whole seconds, 120 for the default of 120000.
  if (proc.state() != QProcess::NotRunning) {
    proc.kill();
    proc.waitForFinished(5000);
    runError_ = argv.front() + ": " + std::to_string(timeoutMs / 1000) + "秒で終わらないため止めました";
    return -1;
  }
  // The exit code means nothing after a crash, so a crash is reported as -1 and shares that value
  // with a failed start; runError_ tells them apart.
  const int code = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
  if (code != 0) runError_ = lastLine();
  // A command that failed without a word on its error output still needs a reason, so the exit
  // code or the abnormal end is named instead.
  if (code != 0 && runError_.empty())
    runError_ = argv.front() + (proc.exitStatus() == QProcess::NormalExit
                                    ? ": 終了コード " + std::to_string(code)
                                    : std::string(": 異常終了しました"));
  return code;
}

void TfmReadTest::btnPlayClick() {
  const std::string text = S(edtMessage->text());
  // Text of nothing but spaces is refused as empty. Other text is passed on as typed, with its
  // outer spaces.
  if (edtMessage->text().trimmed().isEmpty()) {
    ShowWarningMessage(QStringLiteral("メッセージ文字列を指定してください。"));
    edtMessage->setFocus();
    return;
  }
  const bool executed = SpeechcmdExecuted();
  std::string programDir;
  try {
    TKorvRegDat reg;
    // The settings are loaded before the program folder is asked for. If either throws, the reason
    // is shown and nothing is started.
    reg.Load();
    programDir = TKorvRegDat::GetProgramDir();
  } catch (const TKorvException& e) {
    ShowErrorMessage(Q(e.Message()));
    return;
  } catch (const std::exception& e) {
    ShowErrorMessage(QStringLiteral("メッセージ再生ができませんでした。詳細:") + Q(e.what()));
    return;
  }
  // Returns only when the command has ended, was stopped or did not start, so the message below
  // always reports a finished attempt. runError_ is cleared at the start of each run and cannot
  // carry over an older reason.
  const int rc = Run(CommandFor(programDir, text, executed));
  if (rc == 0)
    ShowInfoMessage(QStringLiteral("メッセージの再生を終了しました。"));
  else
    ShowWarningMessage(QStringLiteral("メッセージ再生ができませんでした。") +
                       (runError_.empty() ? QString() : QStringLiteral("\n詳細: ") + Q(runError_)));
}
