// The main window's frame: menus, toolbar, panes, start-up, refresh, the
// view toggles, the routing of the shared commands, the default makers and
// the window layout.
#include "korv/mainwin/fmmain.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "MailMonDat.h"
#include "NetMonDat.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/launch.h"
#include "korv/forms/mainsupport.h"
#include "korv/gui/frame.h"
#include "korvuser.h"
#include "mainwin_util.h"
#include "netdat.h"

using namespace korv::mainwin;

namespace {

// Appended to kKorvRootKey by both LoadWindowLayout and SaveWindowLayout, which have to use the
// same key.
const char* const kWindowKey = "\\Window\\mainwin";

// Makes a read-only, single-selection list from pairs of UTF-8 caption and column width. An empty
// list of pairs gives one column with no header.
QTreeWidget* ListView(QWidget* parent, const char* name, std::initializer_list<std::pair<const char*, int>> columns) {
  auto* v = new QTreeWidget(parent);
  v->setObjectName(name);
  v->setRootIsDecorated(false);
  v->setUniformRowHeights(true);
  v->setEditTriggers(QAbstractItemView::NoEditTriggers);
  v->setSelectionMode(QAbstractItemView::SingleSelection);
  v->setAllColumnsShowFocus(true);
  v->header()->setSectionsClickable(false);
  // With this policy a right click emits customContextMenuRequested, which BuildPanes connects for
  // the lists that have a popup menu.
  v->setContextMenuPolicy(Qt::CustomContextMenu);
  if (columns.size() == 0) {
    v->setHeaderHidden(true);
    v->setColumnCount(1);
  } else {
    QStringList captions;
    for (auto& c : columns) captions << QString::fromUtf8(c.first);
    v->setHeaderLabels(captions);
    int i = 0;
    // The widths come after setHeaderLabels, because that call creates the columns they apply to.
    for (auto& c : columns) v->setColumnWidth(i++, c.second);
  }
  return v;
}

// A small square picture with a glyph: the icons of the tree, the lists and
// the toolbar.
QIcon GlyphIcon(const QString& glyph, const QColor& colour, int size = 16) {
  QPixmap pm(size, size);
  // A new pixmap has undefined content, so it is cleared before painting; the corners outside the
  // rounded square stay transparent.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(colour.darker(150));
  p.setBrush(colour);
  // The half-pixel offset puts the one-pixel outline on pixel centres, which keeps its straight
  // edges sharp under antialiasing.
  p.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), 3, 3);
  QFont f = QApplication::font();
  // Scales the glyph with the icon in integer arithmetic: size 16 gives 11 pixels, and the
  // toolbar's 18 gives 12.
  f.setPixelSize(size * 11 / 16);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, glyph);
  return QIcon(pm);
}

}  // namespace

// Builds the widgets only; the lists, the tree and the saved layout come with FormCreate, which
// must run afterwards. BuildPanes places the toolbar that BuildToolbar made, and ClearItemCommands
// comes last because it looks up actions and buttons by name.
TfmMain::TfmMain(korv::gui::KorvApplication* app) : QMainWindow(nullptr), app_(app) {
  setObjectName("fmMain");
  resize(800, 560);
  QFont f = font();
  // The font is set before the child widgets are built, so they take it over from the window.
  f.setPixelSize(12);
  setFont(f);
  BuildIcons();
  BuildMenus();
  BuildToolbar();
  BuildPanes();
  Statusbar = new QStatusBar(this);
  Statusbar->setObjectName("Statusbar");
  StatusPanel0 = new QLabel(Statusbar);
  StatusPanel0->setObjectName("StatusPanel0");
  StatusPanel0->setMinimumWidth(200);
  StatusPanel1 = new QLabel(Statusbar);
  StatusPanel1->setObjectName("StatusPanel1");
  StatusPanel1->setFixedWidth(50);
  Statusbar->addWidget(StatusPanel0, 1);
  Statusbar->addPermanentWidget(StatusPanel1);
  setStatusBar(Statusbar);
  ClearItemCommands();
}

TfmMain::~TfmMain() = default;

// ---------------------------------------------------------------------------
// Building

void TfmMain::BuildIcons() {
  static const char* const kSmall[] = {"網", "群", "", "監", "✉", "⇄", "", "接", "プ", "フ",
                                       "メ", "ド", "カ", "機", "サ", "S", "D", "", "稼", ""};
  // The position in kSmall is the index of the picture, so empty entries must stay: they give a
  // plain coloured square and hold the numbering. The loop count has to match the 20 entries. The
  // hue advances by 37 degrees and wraps, so index 10 gets 370 % 360 = 10.
  for (int i = 0; i < 20; ++i)
    ImgSmall.push_back(GlyphIcon(QString::fromUtf8(kSmall[i]), QColor::fromHsv((i * 37) % 360, 150, 170)));
  // The net item kinds (index: the item's media kind plus 1).
  static const char* const kItems[] = {"", "☎", "S", "✉", "F", "C", "A", "D", "L", "W", "B",
                                       "M", "G", "I", "T", "P", "R", "V", "N", "X", "Y", "Z"};
  // Here the loop follows the table's length, so an entry can be appended without changing a
  // count. The hue step is 53 degrees; index 7 gets 371 % 360 = 11.
  for (size_t i = 0; i < std::size(kItems); ++i)
    imgNetItem.push_back(GlyphIcon(QString::fromUtf8(kItems[i]), QColor::fromHsv((static_cast<int>(i) * 53) % 360, 120, 190)));
}

// Creates a menu action and records it in items_, which makes it reachable through Item and
// SetEnabled. The action is returned so that calls such as setEnabled can be chained. The name has
// to be unique, since Item stops at the first match.
QAction* TfmMain::AddItem(QMenu* menu, const char* name, const char* caption, std::function<void()> handler) {
  QAction* a = menu->addAction(QString::fromUtf8(caption));
  a->setObjectName(name);
  // Without a handler no connection is made, and the action does nothing when triggered.
  if (handler) connect(a, &QAction::triggered, this, [handler] { handler(); });
  items_.push_back(a);
  return a;
}

// Returns null for an unknown name. Many callers use the result without a test, so renaming an
// action in BuildMenus means changing the names passed here as well.
QAction* TfmMain::Item(const char* name) const {
  for (QAction* a : items_)
    if (a->objectName() == QString::fromUtf8(name)) return a;
  return nullptr;
}

// Each name is tried as a menu action and as a child widget, so one list can mix menu items and
// toolbar buttons: "mnuNewNet" finds the action, "btnNewNet" the button. A name that matches
// neither is skipped.
void TfmMain::SetEnabled(std::initializer_list<const char*> names, bool enabled) {
  for (const char* n : names) {
    if (QAction* a = Item(n)) a->setEnabled(enabled);
    if (QWidget* w = findChild<QWidget*>(n)) w->setEnabled(enabled);
  }
}

void TfmMain::BuildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName("MainMenu");
  auto sub = [&](QMenu* parent, const char* name, const char* caption) {
    // A null parent puts the menu on the menu bar; otherwise it becomes a submenu.
    QMenu* m = parent ? parent->addMenu(QString::fromUtf8(caption)) : bar->addMenu(QString::fromUtf8(caption));
    m->setObjectName(name);
    // The menu and its action get the same name, and the action goes into items_, so Item can find
    // a submenu just like an ordinary entry.
    m->menuAction()->setObjectName(name);
    items_.push_back(m->menuAction());
    return m;
  };
  // Turns a member function into a handler bound to this window, in the form AddItem takes.
  auto run = [this](void (TfmMain::*f)()) { return [this, f] { (this->*f)(); }; };

  mnuFile = sub(nullptr, "mnuFile", "ファイル(&F)");
  mnuFileNew = sub(mnuFile, "mnuFileNew", "新規作成(&N)");
  AddItem(mnuFileNew, "mnuNewNet", "連絡網(&N)...", run(&TfmMain::OnNewNetItem))->setEnabled(false);
  AddItem(mnuFileNew, "mnuNewGroup", "グループ(&G)...", run(&TfmMain::OnNewGroup));
  AddItem(mnuFileNew, "mnuNewMonMail", "メール監視(&M)...", run(&TfmMain::OnNewMonMail))->setEnabled(false);
  AddItem(mnuFileNew, "mnuNewNwMon", "ネットワーク監視(&H)...", run(&TfmMain::OnNewNwMon));
  AddItem(mnuFileNew, "KC1", "コマンド(&C)...")->setVisible(false);
  // The handler is looked up when the item is clicked, not when the menu is built. FileOpenHandler
  // changes with the focused list, so one menu item serves them all; copy and delete work the same
  // way.
  AddItem(mnuFile, "mnuFileOpen", "プロパティ(&P)...", [this] {
    if (FileOpenHandler) FileOpenHandler();
  })->setEnabled(false);
  mnuFile->addSeparator();
  AddItem(mnuFile, "mnuBackup", "定義情報の保管（バックアップ）(&B)", run(&TfmMain::mnuBackupClick));
  AddItem(mnuFile, "mnuRestore", "定義情報の回復（リストア）(&R)", run(&TfmMain::mnuRestoreClick));
  AddItem(mnuFile, "mnuRestoreNet", "連絡網情報の回復(リストア）(&V)", run(&TfmMain::mnuRestoreNetClick));
  mnuFile->addSeparator();
  // The caption is only the tail of the text; FormCreate puts the product name in front of it.
  AddItem(mnuFile, "mnuExitApp", "の終了(&T)", run(&TfmMain::mnuExitAppClick));

  mnuEdit = sub(nullptr, "mnuEdit", "編集(&E)");
  AddItem(mnuEdit, "mnuEditCopy", "コピー(&C)...", [this] {
    if (EditCopyHandler) EditCopyHandler();
  })->setEnabled(false);
  AddItem(mnuEdit, "mnuEditDelete", "削除(&D)", [this] {
    if (EditDeleteHandler) EditDeleteHandler();
  })->setEnabled(false);

  Show2 = sub(nullptr, "Show2", "表示(&V)");
  AddItem(Show2, "mnuViewReLoad", "最新情報に更新(&R)", run(&TfmMain::OnReLoad))->setShortcut(Qt::Key_F5);
  Show2->addSeparator();
  for (auto [name, caption, f] : {std::tuple{"mnuViewToolbar", "ツールバー(&T)", &TfmMain::mnuViewToolbarClick},
                                  std::tuple{"mnuViewStatusbar", "ステータスバー(&S)", &TfmMain::mnuViewStatusbarClick},
                                  std::tuple{"mnuViewPreview", "プレビューウィンドウ(&P)", &TfmMain::mnuViewPreviewClick}}) {
    QAction* a = AddItem(Show2, name, caption, run(f));
    // The three parts start visible, so their items start checked.
    a->setCheckable(true);
    a->setChecked(true);
  }
  Item("mnuViewPreview")->setEnabled(false);
  // Qt flips a check mark before the handler runs: the handlers keep the
  // state themselves and set the mark.
  for (const char* n : {"mnuViewToolbar", "mnuViewStatusbar", "mnuViewPreview"}) Item(n)->setProperty("korvChecked", true);

  Show1 = sub(nullptr, "Show1", "ツール(&T)");
  AddItem(Show1, "mnuToolUserM", "ユーザ管理(&U)...", run(&TfmMain::OnUserMan));
  AddItem(Show1, "mnuToopRecoder", "レコーダ(&R)...")->setVisible(false);
  AddItem(Show1, "mnuLogViewer", "ログビューア(&L)...", run(&TfmMain::OnLogViewer));
  AddItem(Show1, "mnuMsgViewer", "メッセージビューア(&M)", run(&TfmMain::OnMsgViewer));
  AddItem(Show1, "mnuEventConfViewer", "ｲﾍﾞﾝﾄｺﾝﾌｨｷﾞｭﾚｰｼｮﾝﾋﾞｭｰｱ(&C)", run(&TfmMain::OnEventConfViewer));
  Show1->addSeparator();
  mnuRelayOff = sub(Show1, "mnuRelayOff", "ﾘﾚｰ全接点ｵﾌ(&O)");
  AddItem(mnuRelayOff, "mnuLocalOff", "ﾛｰｶﾙ接続(&L)", run(&TfmMain::OnLocalOff));
  AddItem(mnuRelayOff, "mnuConvertOff", "ｺﾝﾊﾞｰﾀ接続(&C)", run(&TfmMain::OnConvertOff));
  AddItem(mnuRelayOff, "mnuNHSeriesOff", "ﾊﾟﾄﾗﾝﾌﾟ(NHｼﾘｰｽﾞ)(&N)", run(&TfmMain::OnNHSeriesOff));
  AddItem(mnuRelayOff, "mnuKeikoOff", "ISA社製信号灯(&I)", run(&TfmMain::OnKeikoOffClick));
  AddItem(Show1, "mnuDispBoardOff", "表示ボードの表示取り消し(&D)", run(&TfmMain::mnuDispBoardOffClick));
  AddItem(Show1, "mnuSignBoardOff", "電光表示の取り消し(&E)")->setVisible(false);
  Show1->addSeparator();
  AddItem(Show1, "mnuOpconsole", "発信と監視の操作(&N)", run(&TfmMain::OnOpconsole));
  AddItem(Show1, "mnuMDView", "録画ビューア(&I)", run(&TfmMain::mnuMDViewClick));
  AddItem(Show1, "mnuViewM", "監視カメラモニタ(&V)", run(&TfmMain::mnuViewMClick))->setVisible(false);
  AddItem(Show1, "mnuReptView", "統計情報ビューア(&W)", run(&TfmMain::mnuReptViewClick));
  AddItem(Show1, "mnuMailconfview", "ﾒｰﾙ開封状況一覧ﾋﾞｭｰｱ(&X)", run(&TfmMain::mnuMailconfviewClick));
  AddItem(Show1, "mnuMailconfviewc", "ﾒｰﾙ開封状況(&Y)", run(&TfmMain::mnuMailconfviewcClick));
  AddItem(Show1, "mnuStatusview", "稼動状況監視ﾋﾞｭｰｱ(&F)", run(&TfmMain::mnuStatusviewClick));
  Show1->addSeparator();
  AddItem(Show1, "mnuPasswd", "パスワード暗号文字列生成ツール(&R)", run(&TfmMain::mnuPasswdClick));
  Show1->addSeparator();
  mnuSrvc = sub(Show1, "mnuSrvc", "サービスの操作(&S)");
  AddItem(mnuSrvc, "mnuSrvcRun", "起動(&S)...", run(&TfmMain::OnSrvcRunItem));
  AddItem(mnuSrvc, "mnuSrvcStop", "停止(&T)...", run(&TfmMain::OnSrvcStopItem));

  KO1 = sub(nullptr, "KO1", "オプション(&O)");
  AddItem(KO1, "mnuOptionEnv", "環境設定(&E)...", run(&TfmMain::OnOptionItem));
  AddItem(KO1, "mnuOptionNMon", "ネットワーク監視の設定(&M)...", run(&TfmMain::OnOptionNMon));
  AddItem(KO1, "mnuOptionMlMon", "メール監視の設定(&A)...", run(&TfmMain::mnuOptionMlMonClick));
  AddItem(KO1, "mnuOptionProxy", "メッセージエージェント構成の設定(&N)...", run(&TfmMain::OnPoxyItemClick))
      ->setEnabled(false);
  AddItem(KO1, "mnuOptionTextVoice", "テキスト音声変換の設定(&T)...", run(&TfmMain::mnuOptionTextVoiceClick));
  AddItem(KO1, "mnuOptionMessage", "メッセージ通知方法の設定(&S)...", run(&TfmMain::mnuOptionMessageClick));
  AddItem(KO1, "mnuOptionExeCmd", "実行コマンドの設定(&C)", run(&TfmMain::mnuOptionExeCmdClick))->setEnabled(false);
  KO1->addSeparator();
  mnuDefaultRelay = sub(KO1, "mnuDefaultRelay", "使用するリレー装置の標準設定(&D)");
  // The marks are read from the registry each time the submenu opens. They follow the stored
  // value, not the mark Qt flipped at the last click.
  connect(mnuDefaultRelay, &QMenu::aboutToShow, this, [this] { mnuDefaultRelayClick(); });
  AddItem(mnuDefaultRelay, "mnuData6", "データシックス社製(&D)", [this] { WriteRelayCorp(1); })->setCheckable(true);
  AddItem(mnuDefaultRelay, "mnuPatLite", "パトライト社製(&P)", [this] { WriteRelayCorp(2); })->setCheckable(true);
  mnuDefaultConv = sub(KO1, "mnuDefaultConv", "使用するコンバータの標準設定(&H)");
  connect(mnuDefaultConv, &QMenu::aboutToShow, this, [this] { mnuDefaultConvClick(); });
  AddItem(mnuDefaultConv, "mnuTesselConv", "テッセル社製(&I)", [this] { WriteConverterCorp(1); })->setCheckable(true);
  AddItem(mnuDefaultConv, "mnuPatliteConv", "パトライト社製(&P)", [this] { WriteConverterCorp(2); })->setCheckable(true);
  // A second form of the converter menu, with separate choices for lamps and display boards. It
  // stays hidden unless ApplyConverterMenus puts it in the place of the first.
  mnuDefaultConv_PHNS = sub(KO1, "mnuDefaultConv_PHNS", "使用するコンバータの標準設定(&H)");
  mnuDefaultConv_PHNS->menuAction()->setVisible(false);
  mnuCasePLamp = sub(mnuDefaultConv_PHNS, "mnuCasePLamp", "パトランプ発信の場合(&L)");
  connect(mnuCasePLamp, &QMenu::aboutToShow, this, [this] { mnuCasePLampClick(); });
  // Writes the same value as the plain converter menu, so the lamp choice is one setting shown in
  // two places.
  AddItem(mnuCasePLamp, "mnuPLampTessel", "テッセル社製(&I)", [this] { WriteConverterCorp(1); })->setCheckable(true);
  AddItem(mnuCasePLamp, "mnuPLampPatlite", "パトライト社製(&P)", [this] { WriteConverterCorp(2); })->setCheckable(true);
  mnuCaseBoard = sub(mnuDefaultConv_PHNS, "mnuCaseBoard", "表示ボード発信の場合(&D)");
  connect(mnuCaseBoard, &QMenu::aboutToShow, this, [this] { mnuCaseBoardClick(); });
  // The board choice is stored apart from ConverterCorp, so boards and lamps can use different
  // makers.
  AddItem(mnuCaseBoard, "mnuBoardTessel", "テッセル社製(&I)", [this] { WriteBoardConvType(this, 1); })->setCheckable(true);
  AddItem(mnuCaseBoard, "mnuBoardPatlite", "パトライト社製(&P)", [this] { WriteBoardConvType(this, 2); })->setCheckable(true);
  QAction* n10 = KO1->addSeparator();
  // Separators are not made by AddItem and so are not in items_; Item does not find this name.
  n10->setObjectName("N10");
  AddItem(KO1, "mnuOptionRlMon", "接点入力監視の設定(&R)", run(&TfmMain::mnuOptionRlMonClick));
  AddItem(KO1, "mnuOptionProcMon", "プロセス監視の設定(&P)", run(&TfmMain::mnuOptionProcMonClick));
  AddItem(KO1, "mnuFileMon", "ファイル監視の設定(&L)", run(&TfmMain::mnuFileMonClick));
  AddItem(KO1, "mnuMsgMon", "メッセージ監視の設定(&G)", run(&TfmMain::mnuMsgMonClick));
  AddItem(KO1, "mnuEventMon", "イベントログ監視の設定(&I)", run(&TfmMain::mnuEventMonClick));
  AddItem(KO1, "mnuDrvMon", "ドライバ監視の設定(&V)", run(&TfmMain::mnuDrvMonClick));
  AddItem(KO1, "mnuSnmpMon", "SNMPトラップ監視の設定(&B)", run(&TfmMain::mnuSnmpMonClick));
  AddItem(KO1, "mnuSrvMon", "サービス監視の設定(&Q)", run(&TfmMain::mnuSrvMonClick));
  // Hidden only until FormCreate, whose loop over the monitoring items makes this one and
  // mnuDevMon visible.
  AddItem(KO1, "mnuDiskcapMon", "ディスク容量監視の設定(&Y)", run(&TfmMain::mnuDiskcapMonClick))->setVisible(false);
  AddItem(KO1, "mnuPowerMon", "稼動状況監視の設定(&J)", run(&TfmMain::mnuPowerMonClick));
  AddItem(KO1, "mnuMdMon", "カメラ映像監視の設定(&F)", run(&TfmMain::mnuMdMonClick));
  AddItem(KO1, "mnuDevMon", "機器稼動監視の設定(&K)", run(&TfmMain::mnuDevMonClick))->setVisible(false);

  KH1 = sub(nullptr, "KH1", "製品情報(&H)");
  AddItem(KH1, "mnuHelpTopic", "トピックの検索(&T)...")->setVisible(false);
  QAction* n6 = KH1->addSeparator();
  n6->setObjectName("N6");
  n6->setVisible(false);
  AddItem(KH1, "mnuAbout", "バージョン情報(&A)", run(&TfmMain::OnAbout));

  // Popup menus.
  auto popup = [&](const char* name) {
    // The popups belong to the window and open at the mouse position from the context menu signals
    // or the tree.
    auto* m = new QMenu(this);
    m->setObjectName(name);
    return m;
  };
  pmnuGroup = popup("pmnuGroup");
  AddItem(pmnuGroup, "mnuGroupProp", "プロパティ(&P)...", run(&TfmMain::OnGroupProp));
  AddItem(pmnuGroup, "mnuGroupCopy", "コピー(&C)...", run(&TfmMain::OnGroupCopy));
  AddItem(pmnuGroup, "mnuGroupDelete", "削除(&D)...", run(&TfmMain::OnGroupDelete));
  pmnuGroup->addSeparator();
  AddItem(pmnuGroup, "mnuGroupNew", "新規作成(&N)...", run(&TfmMain::OnNewGroup));

  pmnuNet = popup("pmnuNet");
  QAction* edit = AddItem(pmnuNet, "pmnuChainedit", "編集(&E)...", run(&TfmMain::OnOpenNet));
  // Marks the entry that a double click on a row of lvNetList performs as well.
  pmnuNet->setDefaultAction(edit);
  AddItem(pmnuNet, "pmnuNetCopy", "コピー(&C)...", run(&TfmMain::OnCopyNet));
  AddItem(pmnuNet, "pmnuNetDelete", "削除(&D)", run(&TfmMain::OnDeleteNet));
  pmnuNet->addSeparator();
  AddItem(pmnuNet, "pmnuNetNew", "新規作成(&N)...", run(&TfmMain::OnNewNetItem));
  pmnuNet->addSeparator();
  AddItem(pmnuNet, "pmnuNotify", "発信する(&P)", run(&TfmMain::pmnuNotifyClick));
  connect(pmnuNet, &QMenu::aboutToShow, this, [this] { pmnuNetPopup(); });

  mnuNetMon = popup("mnuNetMon");
  pmnuNet->setDefaultAction(edit);
  QAction* nmEdit = AddItem(mnuNetMon, "mnuNetMonEdit", "編集(&E)...", run(&TfmMain::OnOpenNwMon));
  mnuNetMon->setDefaultAction(nmEdit);
  AddItem(mnuNetMon, "mnuNetMonCopy", "コピー(&C)...", run(&TfmMain::OnCopyNwMonItem));
  AddItem(mnuNetMon, "mnuNetMonDelete", "削除(&D)", run(&TfmMain::OnDelNwMonItem));
  mnuNetMon->addSeparator();
  AddItem(mnuNetMon, "mnuNetMonNew", "新規作成(&N)...", run(&TfmMain::OnNewNwMon));
  connect(mnuNetMon, &QMenu::aboutToShow, this, [this] { mnuNetMonPopup(); });

  pmnuMonMail = popup("pmnuMonMail");
  AddItem(pmnuMonMail, "pmnuMonMailEdit", "編集(&E)...", run(&TfmMain::OnOpenMonMail));
  AddItem(pmnuMonMail, "pmnuMonMailCopy", "コピー(&C)..", run(&TfmMain::OnCopyMonMail));
  AddItem(pmnuMonMail, "pmnuMonMailDelete", "削除(&D)", run(&TfmMain::OnDeleteMonMail));
  pmnuMonMail->addSeparator();
  AddItem(pmnuMonMail, "pmnuMonMailNew", "新規作成(&N)...", run(&TfmMain::OnNewMonMail));
  connect(pmnuMonMail, &QMenu::aboutToShow, this, [this] { OnpmnuMonMailPopup(); });

  mnuCommon = popup("mnuCommon");
  // Shares FileOpenHandler with the properties item of the file menu; mnuCommonPopup copies that
  // item's enabled state before the popup shows.
  AddItem(mnuCommon, "mnuCmnProp", "プロパティ(&P)...", [this] {
    if (FileOpenHandler) FileOpenHandler();
  });
  connect(mnuCommon, &QMenu::aboutToShow, this, [this] { mnuCommonPopup(); });

  mnuMon = popup("mnuMon");
  // SetHandler is separate from the three shared handlers: ClearItemCommands does not reset it, so
  // it survives a change of focus.
  AddItem(mnuMon, "mnuSet", "設定(&P)", [this] {
    if (SetHandler) SetHandler();
  });
}

// Makes the button strip; BuildPanes later puts it above the splitter. The object names let
// SetEnabled reach the buttons together with their menu items.
void TfmMain::BuildToolbar() {
  pnlToolbar = new QWidget(this);
  pnlToolbar->setObjectName("pnlToolbar");
  pnlToolbar->setFixedHeight(46);
  auto* outer = new QVBoxLayout(pnlToolbar);
  outer->setContentsMargins(2, 0, 2, 0);
  outer->setSpacing(0);
  auto* bevel = new QFrame(pnlToolbar);
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  outer->addWidget(bevel);
  auto* row = new QHBoxLayout;
  row->setSpacing(1);
  outer->addLayout(row);
  // Creates one button, stores it in the member passed by reference and adds it to the row, so the
  // order of the calls is the order on screen.
  auto button = [&](QToolButton*& b, const char* name, const char* hint, const QIcon& icon, std::function<void()> f) {
    b = new QToolButton(pnlToolbar);
    b->setObjectName(name);
    b->setToolTip(QString::fromUtf8(hint));
    b->setIcon(icon);
    b->setIconSize(QSize(18, 18));
    // The size hint depends on the icon and its size, so both are set before this. The button
    // becomes at least 25 by 25, and larger if the style asks for more.
    b->setFixedSize(b->sizeHint().expandedTo(QSize(25, 25)));
    b->setAutoRaise(true);
    // A click must not take the focus from the list. Otherwise the list's focus-out event would
    // run ClearItemCommands, and btnProp would be disabled with its handler gone before its click
    // arrived.
    b->setFocusPolicy(Qt::NoFocus);
    if (f) connect(b, &QToolButton::clicked, this, [f] { f(); });
    row->addWidget(b);
  };
  QStyle* st = style();
  auto run = [this](void (TfmMain::*f)()) { return [this, f] { (this->*f)(); }; };
  // Drawn at 18 pixels to match the icon size set for the buttons, so the pictures are not scaled.
  auto glyph = [](const char* g, int hue) { return GlyphIcon(QString::fromUtf8(g), QColor::fromHsv(hue, 160, 180), 18); };
  button(btnNewNet, "btnNewNet", "連絡網の新規作成", glyph("網", 210), run(&TfmMain::btnNewNetClick));
  btnNewNet->setEnabled(false);
  button(btnNewGroup, "btnNewGroup", "グループの新規作成", glyph("群", 30), run(&TfmMain::OnNewGroup));
  button(btnNewMonMail, "btnNewMonMail", "メール監視の新規作成", glyph("✉", 120), run(&TfmMain::OnNewMonMail));
  button(btnNewMonNetwork, "btnNewMonNetwork", "ネットワーク監視の新規作成", glyph("⇄", 160),
         run(&TfmMain::OnNewNwMon));
  row->addSpacing(6);
  button(btnOptionEnv, "btnOptionEnv", "環境設定", st->standardIcon(QStyle::SP_FileDialogDetailedView),
         run(&TfmMain::OnOptionItem));
  button(btnUserMan, "btnUserMan", "ユーザ管理", glyph("人", 280), run(&TfmMain::OnUserMan));
  row->addSpacing(6);
  button(btnSrvcRun, "btnSrvcRun", "サービスの停止と起動", st->standardIcon(QStyle::SP_MediaPlay),
         run(&TfmMain::OnSrvcRunItem));
  btnSrvcRun->setEnabled(false);
  button(btnSrvcStop, "btnSrvcStop", "サービス停止", st->standardIcon(QStyle::SP_MediaStop),
         run(&TfmMain::OnSrvcStopItem));
  btnSrvcStop->setCheckable(true);
  btnSrvcStop->setChecked(true);
  btnSrvcStop->setEnabled(false);
  row->addSpacing(6);
  button(btnOptionProxy, "btnOptionProxy", "メッセージエージェント構成の設定", glyph("A", 0),
         run(&TfmMain::OnPoxyItemClick));
  btnOptionProxy->setEnabled(false);
  button(btnOptionTextVoice, "btnOptionTextVoice", "テキスト音声変換の設定", glyph("声", 300),
         run(&TfmMain::mnuOptionTextVoiceClick));
  button(btnOptionMessage, "btnOptionMessage", "メッセージ通知方法の設定", glyph("M", 60),
         run(&TfmMain::mnuOptionMessageClick));
  button(btnOptionExeCmd, "btnOptionExeCmd", "実行コマンドの設定", glyph(">", 240), run(&TfmMain::mnuOptionExeCmdClick));
  btnOptionExeCmd->setEnabled(false);
  row->addSpacing(6);
  button(btnLogViewer, "btnLogViewer", "ログビューア", glyph("L", 90), run(&TfmMain::OnLogViewer));
  button(btnReportV, "btnReportV", "統計情報ビューア", glyph("統", 20), run(&TfmMain::mnuReptViewClick));
  button(btnMsgViewer, "btnMsgViewer", "メッセージビューア", glyph("文", 190), run(&TfmMain::OnMsgViewer));
  button(btnOpconsole, "btnOpconsole", "発信と監視の操作", glyph("操", 350), run(&TfmMain::OnOpconsole));
  button(btnMDView, "btnMDView", "録画ビューア", glyph("録", 260), run(&TfmMain::mnuMDViewClick));
  row->addSpacing(6);
  button(btnProp, "btnProp", "プロパティ", st->standardIcon(QStyle::SP_FileDialogInfoView), run(&TfmMain::btnPropClick));
  btnProp->setEnabled(false);
  // The empty function means no connection is made; the button is hidden right after.
  button(btnNewCommand, "btnNewCommand", "コマンドの新規作成", glyph("C", 100), {});
  btnNewCommand->hide();
  row->addStretch(1);
}

// Lays out the toolbar, the tree on the left and a stack of panes on the right, then connects the
// events. It needs pnlToolbar and the popup menus to exist.
void TfmMain::BuildPanes() {
  auto* central = new QWidget(this);
  auto* v = new QVBoxLayout(central);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  v->addWidget(pnlToolbar);
  splMain = new QSplitter(Qt::Horizontal, central);
  splMain->setObjectName("splMain");
  splMain->setHandleWidth(2);
  // Neither side can be dragged shut.
  splMain->setChildrenCollapsible(false);
  v->addWidget(splMain, 1);
  setCentralWidget(central);

  tvFunction = new QTreeWidget(splMain);
  tvFunction->setObjectName("tvFunction");
  tvFunction->setHeaderHidden(true);
  tvFunction->setIndentation(19);
  tvFunction->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // A double click is handled by tvFunctionDblClick, so the tree's own expanding on double click
  // is switched off.
  tvFunction->setExpandsOnDoubleClick(false);
  tvFunction->setContextMenuPolicy(Qt::CustomContextMenu);
  tvFunction->setMinimumWidth(0);
  splMain->addWidget(tvFunction);

  pnlRight = new QWidget(splMain);
  pnlRight->setObjectName("pnlRight");
  auto* right = new QVBoxLayout(pnlRight);
  right->setContentsMargins(0, 0, 0, 0);
  splMain->addWidget(pnlRight);
  // Handle 1 lies between the first and the second widget; handle 0 exists in Qt but is not shown.
  // Both widgets must be in the splitter before this call.
  splMain->handle(1)->setObjectName("pnlSplit");
  // The right side takes the extra width when the window grows, while the tree keeps its own.
  splMain->setStretchFactor(1, 1);
  // The two widths add up to 800, the window width set in the constructor; LoadWindowLayout
  // replaces them when a layout has been saved.
  splMain->setSizes({241, 559});

  lvNone = ListView(pnlRight, "lvNone", {});
  pnlNet = new QWidget(pnlRight);
  pnlNet->setObjectName("pnlNet");
  {
    auto* l = new QVBoxLayout(pnlNet);
    l->setContentsMargins(0, 0, 0, 0);
    splNet = new QSplitter(Qt::Vertical, pnlNet);
    splNet->setObjectName("splNet");
    splNet->setHandleWidth(2);
    splNet->setChildrenCollapsible(false);
    // The net list sits above the preview; mnuViewPreviewClick hides the lower one and splits the
    // height again when it returns.
    lvNetList = ListView(splNet, "lvNetList", {{"連絡網ID", 60}, {"説明", 220}});
    lvPreview = ListView(splNet, "lvPreview", {{"発信先", 80}, {"種類", 75}, {"内容/ｸﾞﾙｰﾌﾟ名", 140}});
    lvPreview->setSelectionMode(QAbstractItemView::SingleSelection);
    splNet->addWidget(lvNetList);
    splNet->addWidget(lvPreview);
    splNet->handle(1)->setObjectName("pnlVSplit");
    l->addWidget(splNet);
  }
  pnlVMail = new QWidget(pnlRight);
  pnlVMail->setObjectName("pnlVMail");
  {
    auto* l = new QVBoxLayout(pnlVMail);
    l->setContentsMargins(0, 0, 0, 0);
    splVMail = new QSplitter(Qt::Vertical, pnlVMail);
    splVMail->setObjectName("splVMail");
    lvMail = ListView(splVMail, "lvMail", {{"メールボックス", 200}});
    lvVMailUser = ListView(splVMail, "lvVMailUser", {{"ユーザ名", 200}});
    splVMail->addWidget(lvMail);
    splVMail->addWidget(lvVMailUser);
    splVMail->handle(1)->setObjectName("pnlVMSplit");
    l->addWidget(splVMail);
  }
  lvMonMail = ListView(pnlRight, "lvMonMail", {{"アカウント名", 105}, {"説明", 180}});
  lvMonNetwork = ListView(pnlRight, "lvMonNetwork", {{"名称", 105}, {"説明", 180}});
  lvCommand = ListView(pnlRight, "lvCommand", {{"コマンドID", 80}, {"コマンド", 200}});
  lvRlMon = ListView(pnlRight, "lvRlMon", {});
  lvProcMon = ListView(pnlRight, "lvProcMon", {});
  lvFileMon = ListView(pnlRight, "lvFileMon", {});
  lvMsgMon = ListView(pnlRight, "lvMsgMon", {});
  lvDrvMon = ListView(pnlRight, "lvDrvMon", {});
  lvCameraMon = ListView(pnlRight, "lvCameraMon", {});
  // All these panes share one layout, so each is hidden here; otherwise they would appear stacked
  // together. ShowPane later makes one of them visible.
  for (QWidget* w : {static_cast<QWidget*>(lvNone), pnlNet, pnlVMail, static_cast<QWidget*>(lvMonMail),
                     static_cast<QWidget*>(lvMonNetwork), static_cast<QWidget*>(lvCommand),
                     static_cast<QWidget*>(lvRlMon), static_cast<QWidget*>(lvProcMon), static_cast<QWidget*>(lvFileMon),
                     static_cast<QWidget*>(lvMsgMon), static_cast<QWidget*>(lvDrvMon),
                     static_cast<QWidget*>(lvCameraMon)}) {
    right->addWidget(w);
    w->hide();
  }

  // Tree and list events.
  connect(tvFunction, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem*) { tvFunctionChange(current); });
  // Selecting a node and double-clicking it are separate events: the first goes to
  // tvFunctionChange, the second to tvFunctionDblClick.
  connect(tvFunction, &QTreeWidget::itemDoubleClicked, this, [this] { tvFunctionDblClick(); });
  connect(tvFunction, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { tvFunctionRightClick(pos); });
  // The net list reacts to a change of selection, so moving with the arrow keys works like a
  // click.
  connect(lvNetList, &QTreeWidget::itemSelectionChanged, this, [this] { lvNetListChange(); });
  connect(lvNetList, &QTreeWidget::itemDoubleClicked, this, [this] { OnOpenNet(); });
  // The position arrives in viewport coordinates. Mapping it from the list itself would shift the
  // menu by the height of the header.
  connect(lvNetList, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { pmnuNet->popup(lvNetList->viewport()->mapToGlobal(pos)); });
  // The same routing runs on a change of selection here and on focus in eventFilter, so the shared
  // commands fit both the row and the focused list.
  connect(lvMonNetwork, &QTreeWidget::itemSelectionChanged, this, [this] { RouteNetMonCommands(); });
  connect(lvMonNetwork, &QTreeWidget::itemDoubleClicked, this, [this] { OnOpenNwMon(); });
  connect(lvMonNetwork, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { mnuNetMon->popup(lvMonNetwork->viewport()->mapToGlobal(pos)); });
  connect(lvMonMail, &QTreeWidget::itemSelectionChanged, this, [this] { RouteMailMonCommands(); });
  connect(lvMonMail, &QTreeWidget::itemDoubleClicked, this, [this] { OnOpenMonMail(); });
  connect(lvMonMail, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { pmnuMonMail->popup(lvMonMail->viewport()->mapToGlobal(pos)); });
  // These five report focus changes to eventFilter. A list without the filter does not set or
  // clear the shared commands by gaining or losing the focus.
  for (QWidget* w : {static_cast<QWidget*>(tvFunction), static_cast<QWidget*>(lvNetList),
                     static_cast<QWidget*>(lvPreview), static_cast<QWidget*>(lvMonNetwork),
                     static_cast<QWidget*>(lvMonMail)})
    w->installEventFilter(this);
}

// Ties the shared file and edit commands to the focused list. When the focus moves between two
// watched lists, Qt sends the focus-out event first: the old handlers are cleared, and then the
// new list can set its own.
bool TfmMain::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    if (watched == tvFunction) tvFunctionEnter();
    else if (watched == lvNetList) lvNetListEnter();
    else if (watched == lvPreview) lvPreviewEnter();
    else if (watched == lvMonNetwork) RouteNetMonCommands();
    else if (watched == lvMonMail) RouteMailMonCommands();
  } else if (event->type() == QEvent::FocusOut) {
    // Only a move of the focus to another control of the window counts: a
    // menu or a message box taking it for a moment does not.
    const auto reason = static_cast<QFocusEvent*>(event)->reason();
    // Choosing delete from the edit menu, for example, takes the focus with a menu reason.
    // Clearing at that point would remove the handler before the command ran. A Tab key or a mouse
    // click elsewhere does clear.
    if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason && reason != Qt::MenuBarFocusReason)
      ClearItemCommands();
  }
  // The event is watched, not consumed: the base class decides the result, and the list still
  // handles its own focus.
  return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Start-up and refresh

void TfmMain::FormCreate() {
  // Files the data classes could not delete are shown in the error box.
  auto report = [](const std::string& text) { ShowErrorMessage(Q(text)); };
  // The reporters are installed before the lists are created, so errors during their first use
  // already reach the message box. They are set on the classes and so serve other instances too,
  // such as the list in TfmCopyNMon.
  TKorvNMonGroupList::ErrorMessage = report;
  TKorvMailMonItem::ErrorMessage = report;
  SetNetErrorReporter(report);
  // The lists must exist before BuildFunctionTree and the refresh code use them. No group is
  // current yet.
  GroupList = std::make_unique<TKorvGroupList>();
  NetMonList = std::make_unique<TKorvNMonGroupList>(TKorvRegDat::GetNetMonDir());
  MailMonList = std::make_unique<TKorvMailMonList>(TKorvRegDat::GetMailChkDir());
  CurrentGroup = nullptr;
  ServiceState = 0;
  Limits.Load();
  const std::string product = TKorvRegDat::GetProductName();
  KorvSetApplicationTitle(Q(product));
  UserGroups = std::make_unique<TKorvUserGroupList>();
  // A failed load is shown and start-up goes on; UserGroups itself exists either way, so OnReLoad
  // can try again.
  try {
    UserGroups->Load(0);
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
  }
  ShowSplash(this);
  setWindowTitle(Q(product));
  // Completes the caption from BuildMenus, which holds only the ending. Setting the whole text
  // means the access key T has to be repeated.
  Item("mnuExitApp")->setText(Q(product) + QString::fromUtf8("の終了(&T)"));
  for (QTreeWidget* v : {lvNetList, lvPreview, lvMonMail, lvMonNetwork, lvCommand, lvMail, lvVMailUser})
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
  BuildFunctionTree();
  tvFunction->expandAll();
  // These were created disabled or follow such an item. They do not depend on the selection:
  // ClearItemCommands does not list them, so they stay enabled from here on.
  SetEnabled({"mnuNewMonMail", "btnNewMonMail", "mnuOptionMlMon", "mnuOptionProxy", "btnOptionProxy",
              "mnuOptionExeCmd", "btnOptionExeCmd"},
             true);
  // Item is used without a null test, so each name has to match one given in BuildMenus.
  for (const char* n : {"mnuOptionRlMon", "mnuOptionProcMon", "mnuFileMon", "mnuMsgMon", "mnuEventMon", "mnuDrvMon",
                        "mnuSnmpMon", "mnuSrvMon", "mnuDiskcapMon", "mnuPowerMon", "mnuMdMon", "mnuDevMon"})
    Item(n)->setVisible(true);
  // Camera monitoring can be set up only if a path for its program is stored; with an empty path
  // the item is visible but grey.
  Item("mnuMdMon")->setEnabled(!TKorvRegDat::GetKinewatchPath().empty());
  ApplyEventConfViewerSetting();
  UpdateServiceState();
  // The layout is applied before show, so the window opens at its saved place instead of jumping
  // there.
  LoadWindowLayout();
  show();
  ApplyConverterMenus();
  SetPreviewContentCaption();
}

// Refreshes from the outside in: service state, user groups, group nodes, then the pane of the
// current node. A failed user group load is shown and does not stop the rest.
void TfmMain::OnReLoad() {
  UpdateServiceState();
  try {
    UserGroups->Load(0);
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
  }
  RebuildGroupNodes(true);
  // OnSelect is called directly, so the right side is filled again even if the current node has
  // not changed. There may be no current node, or a node without a handler; both are skipped.
  if (TKorvFuncNode* node = NodeData(tvFunction->currentItem()))
    if (node->OnSelect) node->OnSelect(node);
  if (app_) {
    std::string ids;
    // Each id brings its own leading space, so groups A and B are logged as "reload: groups A B".
    for (const auto& g : *GroupList) ids += " " + g->GroupId;
    app_->Log("reload: groups" + ids);
  }
}

// Goes through close so that closeEvent runs and saves the layout, as it does for the window's
// close button.
void TfmMain::mnuExitAppClick() { close(); }

void TfmMain::closeEvent(QCloseEvent* event) {
  // Saved before the base class handles the event, while the window and its panes still have their
  // sizes. A failed save shows a message but does not prevent closing.
  SaveWindowLayout();
  QMainWindow::closeEvent(event);
}

// ---------------------------------------------------------------------------
// View toggles

void TfmMain::mnuViewToolbarClick() {
  QAction* a = Item("mnuViewToolbar");
  // The new state comes from the korvChecked property. isChecked would already hold the flipped
  // value here, and negating that would put the old state back.
  const bool on = !a->property("korvChecked").toBool();
  a->setProperty("korvChecked", on);
  a->setChecked(on);
  pnlToolbar->setVisible(on);
}

void TfmMain::mnuViewStatusbarClick() {
  QAction* a = Item("mnuViewStatusbar");
  const bool on = !a->property("korvChecked").toBool();
  a->setProperty("korvChecked", on);
  a->setChecked(on);
  Statusbar->setVisible(on);
}

void TfmMain::mnuViewPreviewClick() {
  QAction* a = Item("mnuViewPreview");
  // Unlike the other two toggles, this one must also share out the height when the part returns.
  if (a->property("korvChecked").toBool()) {
    lvPreview->hide();
    a->setProperty("korvChecked", false);
    a->setChecked(false);
  } else {
    lvPreview->show();
    const int h = pnlNet->height();
    // The sizes are set after show, since a hidden widget takes no room in a splitter. Subtracting
    // the half keeps the sum exact for odd heights: 301 becomes 150 and 151.
    splNet->setSizes({h / 2, h - h / 2});
    a->setProperty("korvChecked", true);
    a->setChecked(true);
  }
}

// ---------------------------------------------------------------------------
// Routing of the shared commands

void TfmMain::ClearItemCommands() {
  // Resets what depends on the focused list. Handlers and enabled states go together, so a shared
  // item does not stay enabled with nothing behind it. It runs at the end of the constructor and
  // when a watched list loses the focus.
  FileOpenHandler = nullptr;
  EditCopyHandler = nullptr;
  EditDeleteHandler = nullptr;
  SetEnabled({"mnuFileOpen", "mnuEditCopy", "mnuEditDelete", "mnuNewNet", "mnuViewPreview", "btnNewNet", "btnProp"},
             false);
}

void TfmMain::btnNewNetClick() {
  // The menu item holds the state that counts; the button obeys it even if its own enabled state
  // differs.
  if (Item("mnuNewNet")->isEnabled()) OnNewNetItem();
}

void TfmMain::btnPropClick() {
  // Tests the handler as well as the item, because calling an empty std::function throws.
  if (Item("mnuFileOpen")->isEnabled() && FileOpenHandler) FileOpenHandler();
}

// Brings the popup's item in line with the file menu at the moment it opens, so nobody has to keep
// the two in step.
void TfmMain::mnuCommonPopup() { Item("mnuCmnProp")->setEnabled(Item("mnuFileOpen")->isEnabled()); }

QWidget* TfmMain::ActivePane() const {
  // The test is relative to pnlRight, so the answer is right even while the window itself is
  // hidden or minimised, when isVisible would be false for each pane. Null means that no pane is
  // shown.
  for (QWidget* p : PaneList)
    if (p->isVisibleTo(pnlRight)) return p;
  return nullptr;
}

void TfmMain::ShowPane(QWidget* pane) {
  // Shows one pane and hides the rest in the same pass. A pane that is not in PaneList leaves all
  // of them hidden.
  for (QWidget* p : PaneList) p->setVisible(p == pane);
}

// ---------------------------------------------------------------------------
// Default makers

namespace {

// An integer of a key of the product; false when it cannot be read.
bool ReadKeyInteger(const std::string& key, const char* name, int& value) {
  // On a false return the variable is left alone, so callers put their default in it beforehand
  // and may ignore the result. The key is opened for reading and is not created. Exceptions pass
  // to the caller.
  TRegistryEx reg;
  if (!reg.OpenKeyReadOnly(std::string(kKorvRootKey) + key)) return false;
  if (!reg.ValueExists(name)) return false;
  value = reg.ReadInteger(name);
  return true;
}

void WriteKeyInteger(const std::string& key, const char* name, int value) {
  TKorvRegistry reg;
  // The second argument creates the key if it is missing, so a first write works. Failures travel
  // as exceptions to the caller, which shows them.
  reg.OpenKey(std::string(kKorvRootKey) + key, true);
  reg.Registry->WriteInteger(name, value);
}

void ShowMakerError(const char* text, const std::exception& e) {
  // The program's own exceptions are shown with their text alone; others get the given text in
  // front. Casting the address yields null for a different type, where casting a reference would
  // throw.
  if (dynamic_cast<const TKorvException*>(&e) != nullptr)
    ShowWarningMessage(Q(e.what()));
  else
    ShowWarningMessage(QString::fromUtf8(text) + Q(e.what()));
}

}  // namespace

// Sets the marks just before the submenu opens. If reading throws, the message is shown and the
// marks stay as they were.
void TfmMain::mnuDefaultRelayClick() {
  int value = 0;
  try {
    ReadKeyInteger("\\Setting", "RelayCorp", value);
  } catch (const std::exception& e) {
    ShowMakerError("システム標準のリレー装置の読み込みに失敗しました。\n詳細:", e);
    return;
  }
  // Only 2 selects the second maker; any other value, including the 0 left by a missing entry,
  // marks the first. One of the two is thus always marked.
  Item("mnuPatLite")->setChecked(value == 2);
  Item("mnuData6")->setChecked(value != 2);
}

// The kind is 1 or 2, as passed by the two menu items. The exception is caught here because the
// call comes from a Qt signal handler, which must not let one escape.
void TfmMain::WriteRelayCorp(int kind) {
  try {
    WriteKeyInteger("\\Setting", "RelayCorp", kind);
  } catch (const std::exception& e) {
    ShowMakerError("システム標準のリレー装置の読み込みに失敗しました。\n詳細:", e);
  }
}

// Used by the menu items and also by the two opening handlers below, which store the default
// through it.
void TfmMain::WriteConverterCorp(int kind) {
  try {
    WriteKeyInteger("\\Setting", "ConverterCorp", kind);
  } catch (const std::exception& e) {
    ShowMakerError("システム標準のコンバータの書き込みに失敗しました。\n詳細:", e);
  }
}

void TfmMain::mnuDefaultConvClick() {
  int value = 0;
  try {
    ReadKeyInteger("\\Setting", "ConverterCorp", value);
  } catch (const std::exception& e) {
    ShowMakerError("システム標準のコンバータの読み込みに失敗しました。\n詳細:", e);
    return;
  }
  Item("mnuPatliteConv")->setChecked(value == 2);
  Item("mnuTesselConv")->setChecked(value != 2);
  // Opening the menu also stores the default: a missing or different value is written as 1, so the
  // registry agrees with the mark shown. A stored 3 would be replaced as well, but
  // ApplyConverterMenus hides this menu for 3.
  if (value != 2) WriteConverterCorp(1);
}

// The lamp version of mnuDefaultConvClick: same registry value and same default, with the marks on
// the other pair of items. ApplyConverterMenus disables its submenu when the stored value is 3.
void TfmMain::mnuCasePLampClick() {
  int value = 0;
  try {
    ReadKeyInteger("\\Setting", "ConverterCorp", value);
  } catch (const std::exception& e) {
    ShowMakerError("システム標準のコンバータの読み込みに失敗しました。\n詳細:", e);
    return;
  }
  Item("mnuPLampPatlite")->setChecked(value == 2);
  Item("mnuPLampTessel")->setChecked(value != 2);
  if (value != 2) WriteConverterCorp(1);
}

void TfmMain::mnuCaseBoardClick() {
  // Here a failed read is not reported and simply counts as 1, as does a missing entry. Opening
  // the submenu then stores that 1 through WriteBoardConvType.
  int value = 1;
  try {
    if (!ReadKeyInteger("\\Setting\\DisplayBoard", "ConvType", value)) value = 1;
  } catch (const std::exception&) {
    value = 1;
  }
  Item("mnuBoardPatlite")->setChecked(value == 2);
  Item("mnuBoardTessel")->setChecked(value != 2);
  if (value != 2) WriteBoardConvType(this, 1);
}

// Chooses which converter menu is offered. With PHNSused at 0, the plain menu shows unless the
// maker is 3. With any other value the split menu replaces it, and a maker of 3 greys out the lamp
// part while the board part stays usable.
void TfmMain::ApplyConverterMenus() {
  const int corp = ReadConverterCorp();
  mnuDefaultConv->menuAction()->setVisible(corp != 3);
  int phns = 0;
  try {
    ReadKeyInteger("\\Setting\\DisplayBoard", "PHNSused", phns);
  } catch (const std::exception&) {
    phns = 0;
  }
  if (phns != 0) {
    mnuDefaultConv->menuAction()->setVisible(false);
    mnuDefaultConv_PHNS->menuAction()->setVisible(true);
    mnuCasePLamp->menuAction()->setEnabled(corp != 3);
  }
}

// The event viewer item is offered only if the setting is present and not 0; a missing or
// unreadable entry hides it.
void TfmMain::ApplyEventConfViewerSetting() {
  int used = 0;
  try {
    ReadKeyInteger("\\Setting", "EventConfviewUsed", used);
  } catch (const std::exception&) {
    used = 0;
  }
  Item("mnuEventConfViewer")->setVisible(used != 0);
}

// ---------------------------------------------------------------------------
// Window layout

void TfmMain::LoadWindowLayout() {
  TRegistryEx reg;
  try {
    // With no saved layout yet, the function ends here and the window keeps the sizes from the
    // constructor and BuildPanes.
    if (!reg.OpenKeyReadOnly(std::string(kKorvRootKey) + kWindowKey)) return;
  } catch (const std::exception&) {
    return;
  }
  try {
    const auto pos = KorvSplitCommaText(reg.ReadString("Pos"));
    // Four numbers are expected: left, top, width and height. "100,50,800,560" puts an 800 by 560
    // window at 100, 50. With fewer parts the position is skipped, and the splitters are still
    // restored.
    if (pos.size() > 3) {
      const int l = KorvStrToInt(pos[0]), t = KorvStrToInt(pos[1]), w = KorvStrToInt(pos[2]), h = KorvStrToInt(pos[3]);
      setGeometry(l, t, w, h);
    }
    const int tree = reg.ReadInteger("VSplit");
    // Only the first part is stored and the second takes the rest: a tree of 241 in a splitter of
    // 800 leaves 559. The max keeps the rest from going negative if the splitter is now narrower
    // than the stored tree.
    splMain->setSizes({tree, std::max(0, splMain->width() - tree)});
    const int net = reg.ReadInteger("Net");
    splNet->setSizes({net, std::max(0, splNet->height() - net)});
    const int vmail = reg.ReadInteger("VMail");
    splVMail->setSizes({vmail, std::max(0, splVMail->height() - vmail)});
  } catch (const std::exception&) {
    // Reached when one of the reads or conversions throws. The window is centred at its present
    // size, so 800 by 560 on a 1920 by 1080 screen goes to 560, 260. Sizes applied before the
    // failure remain.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect s = screen->geometry();
      move((s.width() - width()) / 2, (s.height() - height()) / 2);
    }
  }
}

void TfmMain::SaveWindowLayout() {
  try {
    TKorvRegistry reg;
    reg.OpenKey(std::string(kKorvRootKey) + kWindowKey, true);
    // geometry leaves out the window frame, matching setGeometry in LoadWindowLayout; storing the
    // outer frame position would shift the window at each start.
    const QRect g = geometry();
    reg.Registry->WriteString("Pos", KorvCommaText({std::to_string(g.left()), std::to_string(g.top()),
                                                    std::to_string(g.width()), std::to_string(g.height())}));
    // The three numbers are the tree's width and the heights of the upper lists. The names and the
    // meaning must stay in step with LoadWindowLayout, which works out the other half of each
    // splitter.
    reg.Registry->WriteInteger("VSplit", tvFunction->width());
    reg.Registry->WriteInteger("Net", lvNetList->height());
    reg.Registry->WriteInteger("VMail", lvMail->height());
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
  }
}
