// The password cipher tool on an installation korvinit made: the clipboard
// text deciphers to the typed password, Enter enciphers like the button,
// an empty password, and an unreadable key is reported instead of an empty result.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QtTest/QTest>

#include "forms_test_support.h"
#include "korv/pwcipher/PwCipherMain.h"
#include "korv/test/fixture.h"
#include "strcipher.h"

namespace {

namespace fs = std::filesystem;

class PwCipherTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  }
};

std::string Decipher(const QString& text) {
  std::string out;
  EXPECT_EQ(korv::strcipher::Decode(text.toStdString(), out), 0);
  return out;
}

TEST_F(PwCipherTest, ClipboardTextDeciphersToThePassword) {
  TForm1 form;
  form.show();
  form.activateWindow();
  QApplication::setActiveWindow(&form);
  (void)QTest::qWaitForWindowActive(&form, 2000);
  EXPECT_EQ(form.edtDecrypt->echoMode(), QLineEdit::Password);
  for (const QString& pw : {QStringLiteral("s3cret!"), QStringLiteral("パス ワード")}) {
    SCOPED_TRACE(pw.toStdString());
    QApplication::clipboard()->clear();
    form.edtDecrypt->setText(pw);
    QTest::mouseClick(form.btnEncrypt, Qt::LeftButton);
    const QString clip = QApplication::clipboard()->text();
    EXPECT_FALSE(clip.isEmpty());
    EXPECT_EQ(form.edtEncrypt->text(), clip);
    EXPECT_EQ(Decipher(clip), pw.toStdString());
    EXPECT_EQ(form.edtDecrypt->selectedText(), pw);
    EXPECT_EQ(form.focusWidget(), form.edtDecrypt);
  }
  // Enter in the password box: the default button.
  form.edtDecrypt->setText("enter-pw");
  QTest::keyClick(form.edtDecrypt, Qt::Key_Return);
  EXPECT_EQ(Decipher(QApplication::clipboard()->text()), "enter-pw");
  // Same password, same text.
  const QString once = form.edtEncrypt->text();
  form.btnEncryptClick();
  EXPECT_EQ(form.edtEncrypt->text(), once);
  // An empty password gets the cipher's text for it.
  form.edtDecrypt->clear();
  form.btnEncryptClick();
  std::string expected;
  ASSERT_EQ(korv::strcipher::Encode("", expected), 0);
  EXPECT_EQ(form.edtEncrypt->text().toStdString(), expected);
}

TEST_F(PwCipherTest, AnUnreadableKeyIsReportedAndNothingCopied) {
  // A key that cannot be read (a folder in its place).
  fs::remove(SysRoot() / "strcipher.key");
  fs::create_directories(SysRoot() / "strcipher.key");
  TForm1 form;
  form.show();
  QApplication::clipboard()->setText("before");
  form.edtDecrypt->setText("pw");
  formstest::BoxAnswerer boxes;
  form.btnEncryptClick();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(form.edtEncrypt->text().isEmpty());
  EXPECT_EQ(QApplication::clipboard()->text(), "before");
}

}  // namespace
