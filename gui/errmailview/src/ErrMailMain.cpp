// The error mail viewer's window.
#include "korv/errmailview/ErrMailMain.h"

#include <algorithm>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <fstream>
#include <string>

#include "korv/codec.h"

namespace {

constexpr size_t kPieceBytes = 2046;

// Length of the CP932 character that starts with byte c.
size_t CharLength(unsigned char c) { return ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) ? 2 : 1; }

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
  // A mail file is UTF-8 (with or without its byte-order mark) or CP932.
  const bool utf8 = korv::codec::IsUtf8Stored(raw) || korv::codec::IsValidUtf8(raw);
  const std::string bytes = utf8 ? korv::codec::TextFileToUtf8(raw) : raw;
  // Chunks end after a line feed or at the chunk length (never inside a
  // character); each is one line of the box.
  QStringList lines;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = pos;
    while (end < bytes.size() && end - pos < kPieceBytes) {
      if (bytes[end] == '\n') {
        ++end;
        break;
      }
      const size_t n = utf8 ? std::max<size_t>(1, korv::codec::Utf8SequenceLength(bytes, end))
                            : CharLength(static_cast<unsigned char>(bytes[end]));
      if (end - pos + n > kPieceBytes) break;
      end += n;
    }
    std::string chunk = bytes.substr(pos, end - pos);
    pos = end;
    if (!chunk.empty() && chunk.back() == '\n') chunk.pop_back();
    if (!chunk.empty() && chunk.back() == '\r') chunk.pop_back();
    lines << QString::fromStdString(utf8 ? chunk : korv::codec::StoredTextToUtf8(chunk));
  }
  mMail->setPlainText(lines.join('\n'));
}
