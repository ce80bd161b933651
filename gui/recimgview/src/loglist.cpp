/*
 * Holds the file handling behind the HTML picture list and the controls for its settings. A page
 * is made by clearing old work images, reading the template, creating and filling new work images,
 * saving the page and opening it in a browser. The functions for work names, template, page and
 * browser report failure in a message box as well as in their result, while the plain file helpers
 * stay silent. The settings groups copy values into the controls with Show and back with Take.
 */
#include "korv/recimgview/loglist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QUrl>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "korv/forms/dialogs.h"
#include "korv/forms/openwith.h"

namespace korv::recimg {

namespace {

namespace fs = std::filesystem;

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// The error_code form keeps a failed lookup from throwing; it counts as not existing. Links are
// followed, so a dangling one gives false.
bool Exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec);
}

// Accepts both separators, so "a/b\c.jpg" gives "c.jpg". A path ending in a separator gives an
// empty name.
std::string FileNameOf(const std::string& path) {
  size_t at = path.size();
  while (at > 0 && path[at - 1] != '/' && path[at - 1] != '\\') --at;
  return path.substr(at);
}

// A file that is already gone counts as removed. On failure errno comes from the second unlink,
// and CreateWorkImageName prints it.
bool RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  ::chmod(path.c_str(), 0600);
  return ::unlink(path.c_str()) == 0;
}

// Copies into a temporary name beside the target and renames at the end, so the target never holds
// half a picture. O_NOFOLLOW refuses a source that is a link, and O_EXCL refuses a temporary file
// that already exists.
bool CopyPlain(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return false;
  const std::string tmp = to + ".part" + std::to_string(::getpid());
  const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // write may take less than asked: if 40000 of 65536 bytes go out, the next round sends the
    // remaining 25536 from offset 40000.
    for (ssize_t done = 0; done < n && ok;) {
      const ssize_t w = ::write(out, buf + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else done += w;
    }
    if (!ok) break;
  }
  ::close(in);
  // Some write errors are reported at close, so its result decides too whether the copy may be
  // renamed.
  if (::close(out) != 0) ok = false;
  struct stat st{};
  if (ok && ::lstat(to.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ok = false;
  if (ok && ::rename(tmp.c_str(), to.c_str()) != 0) ok = false;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

std::string CreateWorkImageName(const std::string& workDir, const std::string& ext, const std::string& prefix) {
  if (workDir.empty()) {
    ShowWarningMessage(QString("一時ファイル名の取得に失敗しました。[%1]").arg(ENOENT));
    return "";
  }
  // Base names whose .jpg twin was taken. Their files stay on disk until the loop ends, so mkstemp
  // cannot hand out the same name again.
  std::vector<std::string> abandoned;
  std::string tmp, candidate;
  for (;;) {
    // mkstemp writes the chosen name over the X's, so each round needs a fresh, writable string.
    // Prefix "MDV" may give MDVa1B2c3 and, with the extension, MDVa1B2c3.jpg, the form
    // DeleteWorkImages looks for.
    std::string pattern = (fs::path(workDir) / (prefix + "XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
      ShowWarningMessage(QString("一時ファイル名の取得に失敗しました。[%1]").arg(errno));
      for (const std::string& a : abandoned) RemoveFile(a);
      return "";
    }
    ::close(fd);
    tmp = pattern;
    candidate = tmp + ext;
    struct stat st{};
    if (::lstat(candidate.c_str(), &st) == 0) {
      abandoned.push_back(tmp);
      continue;
    }
    break;
  }
  bool failed = false;
  for (const std::string& a : abandoned)
    if (!RemoveFile(a)) {
      ShowWarningMessage(QString("ファイルの削除に失敗しました。[%1]\nﾌｧｲﾙ:%2").arg(errno).arg(Q(a)));
      failed = true;
    }
  if (failed) return "";
  if (::rename(tmp.c_str(), candidate.c_str()) != 0) {
    ShowWarningMessage(QString("ファイル名の変更に失敗しました。[%1]\n[%2]->[%3]").arg(errno).arg(Q(tmp)).arg(Q(candidate)));
    return "";
  }
  return candidate;
}

void DeleteWorkImages(const std::string& workDir, bool resetMode) {
  if (workDir.empty()) return;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(workDir, ec)) {
    const std::string name = e.path().filename().string();
    // "MDV" and ".jpg" make 7 characters, the shortest match. The size test must precede the
    // compare, where size() - 4 would wrap round for a name of 3.
    if (name.rfind("MDV", 0) != 0 || name.size() < 7 || name.compare(name.size() - 4, 4, ".jpg") != 0) continue;
    if (resetMode) RemoveFile(e.path().string());
    else ::unlink(e.path().c_str());
  }
}

bool ReadLogListTemplate(const std::string& dataDir, std::vector<std::string>& lines) {
  const fs::path templ = fs::path(dataDir) / "ImgLogList.html";
  std::ifstream in(templ, std::ios::binary);
  // With an empty folder the path would be relative to the current directory, so that case is
  // refused even if a file opens.
  if (dataDir.empty() || !in) {
    ShowErrorMessage(Q("ファイルを開けません: " + templ.string()));
    return false;
  }
  lines.clear();
  for (std::string line; std::getline(in, line);) {
    // SaveLogListPage ends each line with "\r\n", so a "\r" kept here would be doubled.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return true;
}

std::string SaveLogListPage(const std::string& workDir, const std::vector<std::string>& templateLines,
                            const std::vector<std::string>& entries, const TKorvLogListLayout& layout) {
  std::string text;
  for (const std::string& l : FillLogListTemplate(templateLines, entries, layout)) text += l + "\r\n";
  const std::string out = (fs::path(workDir) / "ImgLogList.html").string();
  const std::string tmp = out + ".part";
  bool written = false;
  if (!workDir.empty()) {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o << text;
    // Closing flushes the buffer, so good() must be asked afterwards to notice a full disk. The
    // rename then replaces the earlier page in one step.
    o.close();
    written = o.good() && ::rename(tmp.c_str(), out.c_str()) == 0;
  }
  if (!written) {
    ::unlink(tmp.c_str());
    ShowErrorMessage(Q("ファイルに書き込めません: " + out));
    return "";
  }
  return out;
}

bool OpenLogListPage(const std::string& page, const std::string& browserExe, std::vector<std::string>* started) {
  bool ok;
  if (browserExe.empty()) {
    // Filled in before the launch, so it tells what was tried even when starting fails; null skips
    // it.
    if (started) *started = {"default-browser", page};
    ok = QDesktopServices::openUrl(QUrl::fromLocalFile(Q(page)));
  } else {
    if (started) *started = {browserExe, page};
    ok = KorvStartDetached({browserExe, page});
  }
  if (!ok) ShowWarningMessage("プログラムの起動に失敗しました");
  return ok;
}

QSlider* MakeTrackBar(QWidget* parent, int min, int max, int tick, int y, const char* name) {
  auto* s = new QSlider(Qt::Horizontal, parent);
  s->setObjectName(name);
  s->setRange(min, max);
  s->setTickInterval(tick);
  s->setTickPosition(QSlider::TicksBelow);
  s->setGeometry(170, y, 200, 24);
  return s;
}

QLineEdit* MakeValueEdit(QWidget* parent, int y, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setReadOnly(true);
  e->setGeometry(380, y, 50, 22);
  return e;
}

// The widgets belong to their Qt parents, and the members are plain pointers to them. Show and
// Take need this to have run first.
void TLogListGroups::Build(QDialog* owner, const char* listCaption, const char* browserCaption) {
  const auto slider = MakeTrackBar;
  const auto readOnly = MakeValueEdit;
  grpList = new QGroupBox(listCaption, owner);
  grpList->setGeometry(8, 4, 444, 112);
  (new QLabel("画像の横幅(ﾋﾟｸｾﾙ)(&W):", grpList))->setGeometry(8, 22, 160, 20);
  trkWidth = slider(grpList, 80, 320, 20, 20, "trkWidth");
  trkWidth->setSingleStep(4);
  trkWidth->setPageStep(40);
  edtWidth = readOnly(grpList, 20, "edtWidth");
  (new QLabel("１段の表示数(&R):", grpList))->setGeometry(8, 52, 160, 20);
  trkRect = slider(grpList, 3, 10, 1, 50, "trkRect");
  edtRect = readOnly(grpList, 50, "edtRect");
  (new QLabel("画面あたりの表示数(&F):", grpList))->setGeometry(8, 82, 160, 20);
  trkDisp = slider(grpList, 5, 30, 5, 80, "trkDisp");
  trkDisp->setPageStep(5);
  edtDisp = readOnly(grpList, 80, "edtDisp");

  grpBrowser = new QGroupBox(browserCaption, owner);
  grpBrowser->setGeometry(8, 120, 444, 110);
  (new QLabel("使用するﾌﾞﾗｳｻﾞ(&U):", grpBrowser))->setGeometry(8, 22, 160, 20);
  optIE = new QRadioButton("Microsoft Internet Explorer", grpBrowser);
  optIE->setObjectName("optIE");
  optIE->setGeometry(170, 20, 260, 20);
  optIE->setChecked(true);
  optNS = new QRadioButton("Netscape Navigator", grpBrowser);
  optNS->setObjectName("optNS");
  optNS->setGeometry(170, 42, 260, 20);
  (new QLabel("使用するﾌﾞﾗｳｻﾞの場所(&A):", grpBrowser))->setGeometry(8, 70, 160, 20);
  edtBrowserPath = new QLineEdit(grpBrowser);
  edtBrowserPath->setObjectName("edtBrowserPath");
  edtBrowserPath->setGeometry(170, 68, 226, 24);
  btnSelPath = new QPushButton("...", grpBrowser);
  btnSelPath->setObjectName("btnSelPath");
  btnSelPath->setGeometry(400, 68, 32, 24);

  // The handlers capture these pointers instead of this, so the connections do not depend on where
  // the TLogListGroups object lives.
  QLineEdit* width = edtWidth;
  QLineEdit* rect = edtRect;
  QLineEdit* disp = edtDisp;
  QLineEdit* path = edtBrowserPath;
  QObject::connect(trkWidth, &QSlider::valueChanged, owner, [width](int v) { width->setText(QString::number(v)); });
  QObject::connect(trkRect, &QSlider::valueChanged, owner, [rect](int v) { rect->setText(QString::number(v)); });
  QObject::connect(trkDisp, &QSlider::valueChanged, owner, [disp](int v) { disp->setText(QString::number(v)); });
  QObject::connect(btnSelPath, &QPushButton::clicked, owner, [owner, path] {
    const QString file = QFileDialog::getOpenFileName(owner, "使用するﾌﾞﾗｳｻﾞの選択", QString(), "実行ﾌｧｲﾙ (*)");
    if (!file.isEmpty()) path->setText(file);
  });
}

// The sliders clamp to their range, so a width of 500 becomes 320. The boxes are filled from the
// sliders by hand because an unchanged value sends no signal: a rectCnt of 3 equals the slider's
// starting value.
void TLogListGroups::Show(const TKorvLogListValues& v) {
  trkWidth->setValue(v.layout.width);
  trkRect->setValue(v.layout.rectCnt);
  trkDisp->setValue(v.layout.dispCnt);
  edtWidth->setText(QString::number(trkWidth->value()));
  edtRect->setText(QString::number(trkRect->value()));
  edtDisp->setText(QString::number(trkDisp->value()));
  edtBrowserPath->setText(Q(v.browserExe));
  if (v.browser == 0) optIE->setChecked(true);
  if (v.browser == 1) optNS->setChecked(true);
}

// Hands back the clamped slider values, so an out-of-range setting is replaced once it has been
// shown and taken.
void TLogListGroups::Take(TKorvLogListValues& v) const {
  v.layout.width = trkWidth->value();
  v.layout.rectCnt = trkRect->value();
  v.layout.dispCnt = trkDisp->value();
  v.browserExe = edtBrowserPath->text().toStdString();
  if (optIE->isChecked())
    v.browser = 0;
  else if (optNS->isChecked())
    v.browser = 1;
}

}  // namespace korv::recimg
