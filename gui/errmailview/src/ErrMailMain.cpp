// The error mail viewer's window.
#include "korv/errmailview/ErrMailMain.h"

#include <algorithm>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <fstream>
#include <string>

#include "korv/codec.h"
#include "korv/codecforms.h"

namespace {

constexpr size_t kPieceBytes = 2046;

}  // namespace

TfmMain::TfmMain(QWidget* parent) : QWidget(parent) {
  setObjectName("fmMain");
  setWindowTitle(QStringLiteral("ｴﾗｰﾒｰﾙ"));
  resize(580, 350);
  mMail = new QPlainTextEdit(this);
  mMail->setObjectName("mMail");
  mMail->setReadOnly(true);
  mMail->setLineWrapMode(QPlainTextEdit::NoWrap);
  mMail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mMail->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  btnClose = new QPushButton(QStringLiteral("閉じる"), this);
  btnClose->setObjectName("btnClose");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnClose);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(mMail);
  layout->addLayout(buttons);
  connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
}

void TfmMain::FormShow(const QStringList& args) {
  QString id;
  for (int i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == QStringLiteral("-f") && !args[i + 1].isEmpty()) fileName_ = args[i + 1];
    if (args[i] == QStringLiteral("-id") && !args[i + 1].isEmpty()) id = args[i + 1];
  }
  if (!id.isEmpty()) setWindowTitle(QStringLiteral("ｴﾗｰﾒｰﾙ - ﾒｰﾙ識別番号:%1").arg(id));
  if (fileName_.isEmpty()) return;
  std::ifstream in(fileName_.toStdString(), std::ios::binary);
  if (!in) return;
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A mail file is UTF-8 (with or without its byte-order mark) or CP932:
  // its text as the codec reads a file handed in.
  const std::string bytes = korv::codec::ReadText(raw, korv::codec::Origin::HandedIn, fileName_.toStdString());
  // Chunks end after a line feed or at the chunk length, counted in the
  // bytes of the stored form (CP932) and never inside a character; each is
  // one line of the box.
  QStringList lines;
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t lf = bytes.find('\n', pos);
    const size_t lineEnd = lf == std::string::npos ? bytes.size() : lf;
    const std::string_view line = std::string_view(bytes).substr(pos, lineEnd - pos);
    const size_t cut = std::max<size_t>(1, korv::codec::CutUtf8ForCp932(line, kPieceBytes));
    std::string chunk(line.substr(0, std::min(cut, line.size())));
    pos = cut < line.size() ? pos + cut : (lf == std::string::npos ? bytes.size() : lf + 1);
    if (!chunk.empty() && chunk.back() == '\r') chunk.pop_back();
    lines << QString::fromStdString(chunk);
  }
  mMail->setPlainText(lines.join('\n'));
}
