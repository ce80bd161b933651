/*
 * Takes the arguments, reads the record file, and writes the rows the user's settings let through
 * as separated text. FormShow checks the arguments and starts a one-shot timer; RunExport then
 * loads the settings and calls DoExport, which filters and sorts the records and builds each line
 * with MakeLine and KorvVoCell. Ok and Why carry a failure from these steps to the one closing
 * box. The user, environment and net user objects live only inside RunExport, and MatchFilter and
 * MakeLine use them without a check, so neither may be called outside it.
 */
#include "korv/mailconfviewo/ExportMain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QScreen>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "korv/codec.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/launch.h"
#include "korv/mailconfvw/env.h"
#include "korv/mailconfvw/filter.h"
#include "korv/mailconfvw/listdata.h"
#include "korv/mailconfvw/netuser.h"
#include "korv/mailconfvw/usersettings.h"
#include "korvdat.h"

namespace mcv = korv::mailconfvw;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

bool StartsFormula(const std::string& t) {
  return !t.empty() && (t[0] == '=' || t[0] == '+' || t[0] == '-' || t[0] == '@');
}

// The titles are compared byte for byte, half-width kana included. A column renamed elsewhere has
// to be renamed here too, or its text loses the apostrophe.
bool IsOutsideText(const std::string& title) {
  return title == "件名" || title == "宛先ﾒｰﾙｱﾄﾞﾚｽ" || title == "開封確認元ﾒｰﾙｱﾄﾞﾚｽ" || title == "返信用ﾒｰﾙｱﾄﾞﾚｽ";
}

}  // namespace

std::string KorvVoCell(const std::string& text, char separator, bool csvFile, bool outsideText, bool memo) {
  std::string cell = text;
  // The apostrophe goes in before the quoting, so it lands inside the quotes: =1,2 becomes "'=1,2"
  // in a comma-separated .csv file.
  if (csvFile && outsideText && StartsFormula(cell)) cell.insert(0, 1, '\'');
  bool quote = cell.find_first_of(std::string{separator, '"', '\r', '\n'}) != std::string::npos;
  // The memo "a b" is quoted with a comma as separator or in a .csv file, but stays bare in a
  // tab-separated .txt file.
  if (memo && (separator == ',' || csvFile) &&
      (cell.find(',') != std::string::npos || cell.find(' ') != std::string::npos ||
       cell.find("\xE3\x80\x80") != std::string::npos))  // U+3000
    quote = true;
  if (!quote) return cell;
  std::string out = "\"";
  for (char c : cell) {
    // A double quote inside the cell is written twice: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// "a\r\n\r\nb" gives a, an empty line and b. A line end at the very end adds no empty line, and
// empty content gives no lines.
std::vector<std::string> KorvVoMemoLines(const std::string& content) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (;;) {
    const size_t lf = content.find('\n', from);
    if (lf == std::string::npos) break;
    std::string line = content.substr(from, lf - from);
    // Only a CR goes: a memo written with bare LFs keeps its last character.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    from = lf + 1;
  }
  if (from < content.size()) lines.push_back(content.substr(from));
  return lines;
}

TfmMain::TfmMain(QWidget* parent) : QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName("fmMain");
  setFixedSize(292, 63);
  lbMsg = new QLabel(U("ファイルを開いています..."), this);
  lbMsg->setObjectName("lbMsg");
  lbMsg->setGeometry(16, 8, 270, 18);
  pbProgress = new QProgressBar(this);
  pbProgress->setObjectName("pbProgress");
  pbProgress->setGeometry(16, 32, 260, 16);
  pbProgress->setRange(0, 100);
  pbProgress->setTextVisible(false);
  tmStart = new QTimer(this);
  tmStart->setInterval(1000);
  // The timer fires once, a second after FormShow, which gives the window time to be drawn before
  // the export keeps the event loop busy.
  tmStart->setSingleShot(true);
  connect(tmStart, &QTimer::timeout, this, &TfmMain::RunExport);
  if (QScreen* s = QApplication::primaryScreen()) move(s->geometry().center() - rect().center());
}

TfmMain::~TfmMain() = default;

void TfmMain::FormShow(const QStringList& args) {
  KorvSetApplicationTitle(U("ﾒｰﾙ開封状況一覧ﾋﾞｭｰｱ"));
  // Everything a former call set goes back to its start value, so leftovers cannot pass the
  // checks.
  Param = TKorvVoParam{};
  Ok = true;
  Why.clear();
  // Each argument is tried as an option with the next one as its value. Unknown ones are passed
  // over, and a repeated option keeps its last value.
  for (int i = 0; i + 1 < args.size(); ++i) {
    const QString& a = args[i];
    const QString& v = args[i + 1];
    // An empty value leaves the default, so the checks below report the option as missing.
    if (v.isEmpty()) continue;
    const std::string value = v.toStdString();
    if (a == "-w") Param.Mode = v.toInt();
    else if (a == "-s") Param.Separator = v.toInt();
    else if (a == "-u") Param.CurrentUser = value;
    else if (a == "-fr") Param.RecordsFile = value;
    else if (a == "-fs") Param.SettingsFile = value;
    else if (a == "-fo") Param.OutputFile = value;
    else if (a == "-dir") Param.Folder = value;
    else if (a == "-e") Param.Editor = value;
  }
  // The first check that fails names itself in the box.
  const auto fail = [&](const std::string& why) {
    if (Ok) Why = why;
    Ok = false;
  };
  const auto needFile = [&](const std::string& file, const char* option) {
    if (Trim(file).empty())
      fail(std::string("ファイルの指定(") + option + ")がありません");
    else if (!KorvFileExists(file))
      fail("ファイル: " + file + " (見つかりません)");
  };
  if (Param.Mode == 0 || Param.Mode == 1 || Param.Mode == 2) {
    if (Param.Separator != 0 && Param.Separator != 1) fail("区切り文字の指定(-s 0 または 1)がありません");
    needFile(Param.RecordsFile, "-fr");
    needFile(Param.SettingsFile, "-fs");
    if (Trim(Param.OutputFile).empty()) fail("ファイルの指定(-fo)がありません");
    if (Trim(Param.CurrentUser).empty()) fail("ユーザの指定(-u)がありません");
    // Without an editor that exists, mode 1 becomes mode 0 and the file opens with the desktop's
    // own program. This is no error.
    if (Param.Mode == 1 && (Param.Editor.empty() || !KorvFileExists(Param.Editor))) Param.Mode = 0;
    const size_t dot = Param.OutputFile.rfind('.');
    const size_t slash = Param.OutputFile.rfind('/');
    // Only a dot after the last slash starts an extension: /a/list.csv gives .csv, /a.b/list gives
    // none.
    Extension = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? Param.OutputFile.substr(dot) : "";
  } else if (Param.Mode != 3 && Param.Mode != 4) {
    fail("動作の指定(-w 0 - 4)がありません");
  }
  if (Param.Mode == 0 || Param.Mode == 1) {
    lbMsg->setText(U("ファイルを開いています..."));
  } else if (Param.Mode == 3 || Param.Mode == 4) {
    lbMsg->setText(Param.Mode == 3 ? U("メール開封状況一覧ビューア　を開始しています...")
                                   : U("メール開封状況一覧ビューア　を停止しています..."));
    setFixedSize(400, height());
    lbMsg->setGeometry(72, 22, 320, 18);
    pbProgress->hide();
    if (QScreen* s = QApplication::primaryScreen()) move(s->geometry().center() - rect().center());
  } else {
    lbMsg->setText(U("ファイルを保存しています..."));
  }
  // Starts even after a failed check: RunExport skips the export then and shows the error box.
  tmStart->start();
}

void TfmMain::Step(int by) {
  // A maximum of 0 is the busy display, which has no position to move.
  if (pbProgress->maximum() > 0) pbProgress->setValue(std::min(pbProgress->maximum(), pbProgress->value() + by));
}

void TfmMain::RunExport() {
  tmStart->stop();
  if (Param.Mode == 3 || Param.Mode == 4) return;  // stays until closed from outside
  if (Ok) {
    user_ = std::make_unique<mcv::TKorvMailVwUser>();
    user_->SettingsFile = Param.SettingsFile;
    const bool userOk = user_->ReadSettings(Param.CurrentUser);
    env_ = std::make_unique<mcv::TKorvVwMngInfo>();
    const bool envOk = env_->ReadEnvironment();
    if (!userOk || !envOk) {
      Ok = false;
      Why = !userOk ? "ユーザ " + Param.CurrentUser + " の設定を読めません (" + Param.SettingsFile + ")"
                    : std::string("メール開封確認の環境設定を読めません");
    }
    if (userOk && envOk) {
      // The range 0 to 0 shows a busy bar until the record count is known.
      pbProgress->setRange(0, 0);
      pbProgress->setValue(0);
      struct stat st {};
      // Each record counts once for reading and once for writing, plus 10 for the net user step:
      // 100 records make 210.
      if (::stat(Param.RecordsFile.c_str(), &st) == 0)
        pbProgress->setRange(0, static_cast<int>(2 * (st.st_size / MLCF_REC_SIZE) + 10));
      netUser_ = std::make_unique<mcv::TKorvVwNetUser>();
      netUser_->Init(Param.Folder);
      Step(10);
      if (Ok) Ok = DoExport();
    }
  }
  hide();
  const bool save = Param.Mode == 2;
  if (!Ok) {
    QString text = save ? U("ファイルを保存できませんでした") : U("ファイルを開けませんでした");
    if (!Why.empty()) text += "\n" + QString::fromStdString(Why);
    ShowErrorMessage(text);
  }
  else if (save) ShowInfoMessage(U("ファイルを保存しました"));
  // Done goes out last, when the helper objects are gone and Finished is set, so a receiver may
  // end the program.
  netUser_.reset();
  env_.reset();
  user_.reset();
  Finished = true;
  emit Done();
}

bool TfmMain::MatchFilter(const MailStatusRec& rec, const mcv::TKorvVwListData& row) const {
  bool hit = false;
  const auto& f = *user_->FilterSetting;
  // Recolouring has no meaning in a file: the conditions decide.
  if (f.DoFilter) return mcv::EvaluateConditions(f, rec, row);
  // hit is filled by the call but not needed here; only the returned decision counts.
  return mcv::CheckShowRecord(*user_, rec, row, hit);
}

// A null row gives the heading line. Headings and rows take the same path through the columns, so
// their cells stay aligned.
std::string TfmMain::MakeLine(mcv::TKorvVwListData* row) const {
  const char sep = Param.Separator == 1 ? '\t' : ',';
  std::string ext = Extension;
  // Lower case makes .CSV count as .csv.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool csvFile = ext == ".csv";
  std::string line;
  const auto& d = *user_->DispSetting;
  bool any = false;
  for (int order = 0; order < d.Columns.Count(); ++order) {
    const mcv::TColumInfo* c = d.ColumnByOrder(order);
    if (c == nullptr || !c->Checked) continue;
    std::string cell;
    const bool memo = c->Title == "備考";
    if (row == nullptr) {
      cell = KorvVoCell(c->Title, sep, csvFile, false, false);
    } else if (memo) {
      std::string joined;
      // The memo's lines become one cell joined by colons, so "a\r\nb" turns into a:b. A memo file
      // that cannot be opened gives an empty cell.
      if (row->HasMemo) {
        std::ifstream in(mcv::MemoFile(env_->InstallFolder, row->MailId), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto lines = KorvVoMemoLines(korv::codec::TextFileToUtf8(content));
        for (size_t i = 0; i < lines.size(); ++i) joined += (i ? ":" : "") + lines[i];
      }
      cell = KorvVoCell(joined, sep, csvFile, true, true);
    } else {
      cell = KorvVoCell(mcv::ColumnText(*row, c->Title, netUser_.get()), sep, csvFile, IsOutsideText(c->Title), false);
    }
    line += cell;
    line += sep;
    any = true;
  }
  // Drops the separator after the last cell. With no column checked the line is empty, and
  // pop_back on an empty string is undefined.
  if (any) line.pop_back();
  return line + "\r\n";
}

bool TfmMain::DoExport() {
  const int in = ::open(Param.RecordsFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    Why = "ファイル: " + Param.RecordsFile + " (" + std::strerror(errno) + ")";
    return false;
  }
  // Opening truncates the output, so it waits until the records are open; a missing record file
  // leaves an older export untouched.
  std::ofstream out(Param.OutputFile, std::ios::binary | std::ios::trunc);
  if (!out) {
    Why = "ファイル: " + Param.OutputFile + " (" + std::strerror(errno) + ")";
    ::close(in);
    return false;
  }
  std::vector<std::unique_ptr<mcv::TKorvVwListData>> list;
  const uint32_t back = 0xFFFFFF, chr = 0;
  for (;;) {
    MailStatusRec rec;
    std::memset(&rec, 0, sizeof rec);
    size_t have = 0;
    // read may deliver less than asked, so the loop goes on until the record is full or no more
    // data comes.
    while (have < MLCF_REC_SIZE) {
      const ssize_t n = ::read(in, reinterpret_cast<char*>(&rec) + have, MLCF_REC_SIZE - have);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      have += static_cast<size_t>(n);
    }
    if (have == 0) break;  // a short last record reads with zeros
    Step();
    if ((rec.ID & MLCF_ID_MASK) == 0) continue;
    auto row = std::make_unique<mcv::TKorvVwListData>(back, chr);
    row->SetRecord(rec, Param.Folder);
    if (!MatchFilter(rec, *row)) continue;
    // Keeps the newest first. The search stops at an equal time, so of two records with the same
    // time the later read one stands in front.
    auto at = list.begin();
    while (at != list.end() && (*at)->SendTime > row->SendTime) ++at;
    list.insert(at, std::move(row));
    if (have < MLCF_REC_SIZE) break;
  }
  ::close(in);
  // One form for the whole file: CP932 while it holds every text.
  std::string text = MakeLine(nullptr);
  for (auto& row : list) {
    text += MakeLine(row.get());
    Step();
  }
  out << korv::codec::StoredText(text);
  // Closing flushes the buffer, and a full disk may show only then, so fail is asked afterwards.
  out.close();
  const bool written = !out.fail();
  // Filtered records never took their second step, so the bar is filled here.
  pbProgress->setValue(pbProgress->maximum());
  if (!written) {
    Why = "ファイル: " + Param.OutputFile;
    return false;
  }
  bool opened = true;
  if (Param.Mode == 0) {
    Started.push_back(Param.OutputFile);
    opened = QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(Param.OutputFile)));
  } else if (Param.Mode == 1) {
    Started.push_back(Param.Editor);
    opened = KorvLaunchDetached({Param.Editor, Param.OutputFile});
  }
  // The export counts as failed when the program does not start, although the written file stays.
  if (!opened) Why = "ファイル: " + Param.OutputFile;
  return opened;
}
