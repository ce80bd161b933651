// The error mail viewer on a delivery report file as the disposition
// monitor keeps it (DSNM_<accept>_<id>.txt, the report's bytes): the
// command line, the caption, long lines, CP932 text and missing files.
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include "korv/codec.h"
#include "korv/errmailview/ErrMailMain.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;

// Checks the window through its public controls: files are written into a temporary installation,
// FormShow gets the argument list directly, and the caption and text box are compared. No program
// is started, so the argument lists begin without a program name. The last test leaves files aside
// and clicks the close button.
class ErrMailViewTest : public korv::test::KorvTest {
 protected:
  fs::path Dsnm() const { return Install() / "mail" / "SendErrMail" / "DSNM_300_12.txt"; }
};

// The tags must appear as typed, which would fail if the box took the text as HTML. The Japanese
// words check the conversion from CP932, and the blank lines must survive.
const char kReport[] =
    "Subject: Undelivered Mail Returned to Sender\r\n"
    "Content-Type: multipart/report; report-type=delivery-status; boundary=\"B\"\r\n"
    "\r\n--B\r\n\r\n<b>not html</b> 配信できませんでした\r\n--B--\r\n";

TEST_F(ErrMailViewTest, CommandLineCaptionAndText) {
  fs::create_directories(Dsnm().parent_path());
  korv::test::WriteFileBytes(Dsnm(), korv::codec::TextToCp932(kReport));
  const fs::path other = Install() / "other.txt";
  korv::test::WriteFileBytes(other, "first\r\n");
  const QString path = QString::fromStdString(Dsnm().string());
  // The rows cover the argument rules: the last "-f" wins, an "-id" without a value is ignored,
  // options are case-sensitive, and an empty path counts as none. The missing file still changes
  // the caption, because FormShow sets it before opening the file.
  struct Case {
    QStringList args;
    QString caption;
    bool shown;
  } cases[] = {
      {{"-f", path, "-id", "12"}, QStringLiteral("ｴﾗｰﾒｰﾙ - ﾒｰﾙ識別番号:12"), true},
      {{"-f", QString::fromStdString(other.string()), "-f", path}, QStringLiteral("ｴﾗｰﾒｰﾙ"), true},
      {{"-f", path, "-id"}, QStringLiteral("ｴﾗｰﾒｰﾙ"), true},
      {{"-F", path, "-ID", "3"}, QStringLiteral("ｴﾗｰﾒｰﾙ"), false},
      {{"-f", "", "x"}, QStringLiteral("ｴﾗｰﾒｰﾙ"), false},
      {{"-f", QString::fromStdString((Install() / "missing.txt").string()), "-id", "7"},
       QStringLiteral("ｴﾗｰﾒｰﾙ - ﾒｰﾙ識別番号:7"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    // A new form for each case, since FormShow keeps the earlier file name when the arguments give
    // none.
    TfmMain form;
    form.show();
    form.FormShow(c.args);
    EXPECT_EQ(form.windowTitle(), c.caption);
    EXPECT_TRUE(form.mMail->isReadOnly());
    if (c.shown) {
      EXPECT_EQ(form.mMail->toPlainText(),
                QStringLiteral("Subject: Undelivered Mail Returned to Sender\n"
                               "Content-Type: multipart/report; report-type=delivery-status; boundary=\"B\"\n\n--B\n\n"
                               "<b>not html</b> 配信できませんでした\n--B--"));
    } else {
      EXPECT_TRUE(form.mMail->toPlainText().isEmpty());
    }
  }
}

TEST_F(ErrMailViewTest, LongLinesAreSplitAtThePieceLengthOnCharacterBoundaries) {
  const fs::path f = Install() / "long.txt";
  // 2045 bytes of ASCII then a two-byte character: the chunk ends before it.
  const std::string line = std::string(2045, 'a') + korv::codec::TextToCp932("漢") + std::string(10, 'b');
  korv::test::WriteFileBytes(f, line + "\r\nend\r\n");
  TfmMain form;
  form.FormShow({"-f", QString::fromStdString(f.string())});
  const QStringList lines = form.mMail->toPlainText().split('\n');
  // The long line gives chunks of 2045 and 12 CP932 bytes, "end" is the third, and the final line
  // feed adds no fourth.
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], QString(2045, 'a'));
  EXPECT_EQ(lines[1], QStringLiteral("漢") + QString(10, 'b'));
  EXPECT_EQ(lines[2], "end");
}

TEST_F(ErrMailViewTest, CloseEndsTheWindow) {
  TfmMain form;
  // A form that was never shown is not visible either, so without this the check below would pass
  // whatever the button did.
  form.show();
  QTest::mouseClick(form.btnClose, Qt::LeftButton);
  EXPECT_FALSE(form.isVisible());
}

}  // namespace
