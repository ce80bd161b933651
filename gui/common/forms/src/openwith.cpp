#include "korv/forms/openwith.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QMimeDatabase>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "korv/process.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> ApplicationFolders() {
  std::vector<fs::path> out;
  const char* home = std::getenv("XDG_DATA_HOME");
  if (home && *home) {
    out.push_back(fs::path(home) / "applications");
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    out.push_back(fs::path(h) / ".local/share/applications");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::stringstream list(dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
  std::string d;
  while (std::getline(list, d, ':'))
    if (!d.empty()) out.push_back(fs::path(d) / "applications");
  return out;
}

// The [Desktop Entry] group of a desktop file, unlocalised keys only.
std::map<std::string, std::string> ReadEntry(const fs::path& file) {
  std::map<std::string, std::string> keys;
  std::ifstream in(file);
  std::string line;
  bool inGroup = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inGroup) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    std::string value = line.substr(eq + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    keys.emplace(key, value);
  }
  return keys;
}

bool ListHas(const std::string& list, const std::string& item) {
  std::stringstream s(list);
  std::string part;
  while (std::getline(s, part, ';'))
    if (part == item) return true;
  return false;
}

}  // namespace

std::vector<KorvDesktopApp> KorvAppsForMime(const std::string& mime) {
  std::vector<KorvDesktopApp> apps;
  std::set<std::string> seen;
  for (const fs::path& dir : ApplicationFolders()) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() != ".desktop") continue;
      std::string id = fs::relative(it->path(), dir, ec).string();
      for (char& c : id)
        if (c == '/') c = '-';
      if (!seen.insert(id).second) continue;  // a user's entry hides the system's
      auto keys = ReadEntry(it->path());
      if (keys["Type"] != "Application" || keys["Hidden"] == "true" || keys["NoDisplay"] == "true" ||
          keys["Exec"].empty() || !ListHas(keys["MimeType"], mime))
        continue;
      apps.push_back({id, keys["Name"].empty() ? id : keys["Name"], keys["Exec"]});
    }
  }
  return apps;
}

std::vector<std::string> KorvExecArgv(const std::string& exec, const std::string& file) {
  std::vector<std::string> argv;
  std::string cur;
  bool have = false, quoted = false, placed = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < exec.size() && std::string("\"`$\\").find(exec[i + 1]) != std::string::npos) {
        cur += exec[++i];
      } else {
        cur += c;
      }
      continue;
    }
    if (c == '"') {
      quoted = have = true;
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (have) argv.push_back(cur);
      cur.clear();
      have = false;
      continue;
    }
    if (c == '%' && i + 1 < exec.size()) {
      const char code = exec[++i];
      if (code == '%') {
        cur += '%';
        have = true;
      } else if (std::string("fFuU").find(code) != std::string::npos) {
        if (!placed) {
          cur += file;
          have = true;
          placed = true;
        }
      }
      continue;  // %i %c %k and the deprecated codes: nothing
    }
    cur += c;
    have = true;
  }
  if (have) argv.push_back(cur);
  if (!placed) argv.push_back(file);
  return argv;
}

bool KorvStartDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  korv::SpawnOptions o;
  o.group = korv::SpawnOptions::Group::NewSession;
  auto p = korv::Process::Spawn(argv, o);
  if (!p) return false;
  p->Detach();
  return true;
}

TfmOpenWith::TfmOpenWith(QWidget* owner, std::vector<KorvDesktopApp> apps) : QDialog(owner), apps_(std::move(apps)) {
  setObjectName("TfmOpenWith");
  setWindowTitle("ファイルを開くアプリケーションの選択");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("使用するプログラムを選んでください", this));
  lstApps = new QListWidget(this);
  lstApps->setObjectName("lstApps");
  for (const auto& a : apps_) lstApps->addItem(QString::fromStdString(a.name));
  if (!apps_.empty()) lstApps->setCurrentRow(0);
  layout->addWidget(lstApps);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton("OK", QDialogButtonBox::AcceptRole)->setObjectName("btnOk");
  buttons->addButton("キャンセル", QDialogButtonBox::RejectRole)->setObjectName("btnCancel");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(lstApps, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  layout->addWidget(buttons);
}

const KorvDesktopApp* TfmOpenWith::Choice() const {
  const int row = lstApps->currentRow();
  return row >= 0 && row < int(apps_.size()) ? &apps_[size_t(row)] : nullptr;
}

bool KorvOpenWith(QWidget* owner, const std::string& file) {
  const std::string mime = QMimeDatabase().mimeTypeForFile(QString::fromStdString(file)).name().toStdString();
  std::vector<KorvDesktopApp> apps = KorvAppsForMime(mime);
  if (apps.empty()) return KorvStartDetached({"xdg-open", file});
  TfmOpenWith dlg(owner, std::move(apps));
  if (dlg.exec() != QDialog::Accepted || dlg.Choice() == nullptr) return false;
  return KorvStartDetached(KorvExecArgv(dlg.Choice()->exec, file));
}
