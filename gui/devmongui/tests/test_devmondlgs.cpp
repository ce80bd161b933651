// The device monitor's service and modem dialogs and the modem notification
// page check, driven offscreen on an installation made by korvinit: the
// order of the checks (message, focus, nothing written), OK writing exactly
// its fields, and a dialog-saved entry read back through DevMon.dat.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "devmondlg_test.h"
#include "forms_test_support.h"
#include "korv/devmongui/DevMonDlgs.h"
#include "korv/test/fixture.h"
#include "korvdat.h"

namespace {

using devmondlgtest::DevMonDlg;
using devmondlgtest::RunOk;
using formstest::BoxAnswerer;

TEST_F(DevMonDlg, ServiceChecksRunInOrderAndWriteNothing) {
  struct Case {
    const char* address;
    const char* port;
    const char* message;
    const char* focus;
  } cases[] = {
      {"  ", "1800", "監視するKorvaneサービスのアドレスを指定してください", "edtIPAddress"},
      {"host", " ", "監視するKorvaneサービスのポート番号を指定してください", "edtPortNo"},
      {"host_1", "x", "アドレスに _ (アンダーバー) は使用できません", "edtIPAddress"},
      {"host-1", " 8080", "ポート番号には数字を指定してください", "edtPortNo"},
      {"host-1", "-1", "ポート番号には数字を指定してください", "edtPortNo"},
  };
  for (const Case& c : cases) {
    TKorvDevMonItemService item;
    item.Comment = "old";
    TfmServiceEntryDlg d(nullptr, item);
    std::vector<formstest::SeenBox> seen;
    QWidget* focus = nullptr;
    const int r = RunOk<TfmServiceEntryDlg>(
        d,
        [&](TfmServiceEntryDlg& f) {
          f.edtComment->setText("new");
          f.edtIPAddress->setText(QString::fromUtf8(c.address));
          f.edtPortNo->setText(QString::fromUtf8(c.port));
        },
        &seen, &focus);
    EXPECT_EQ(r, QDialog::Rejected) << c.message;
    ASSERT_EQ(seen.size(), 1u) << c.message;
    EXPECT_EQ(seen[0].text, QString::fromUtf8(c.message));
    EXPECT_EQ(seen[0].icon, QMessageBox::Warning);
    ASSERT_TRUE(focus);
    EXPECT_EQ(focus->objectName(), c.focus) << c.message;
    EXPECT_EQ(item.Comment, "old");
  }
}

TEST_F(DevMonDlg, ServiceOkStoresTypedTextsAndTheEncipheredPassword) {
  struct Case {
    const char* address;
    const char* port;
    const char* password;
  } cases[] = {{"192.0.2.1", "0", "pw 1"}, {"fe80::1", "99999", ""}, {"サーバ.example", "1800", "秘密"}};
  for (const Case& c : cases) {
    TKorvDevMonItemService item;
    item.Password = TKorvCrypt().Encode("before");
    TfmServiceEntryDlg d(nullptr, item);
    QString shown;
    const int r = RunOk<TfmServiceEntryDlg>(d, [&](TfmServiceEntryDlg& f) {
      shown = f.edtPassword->text();
      EXPECT_EQ(f.edtPassword->echoMode(), QLineEdit::Password);
      f.edtComment->setText(QString::fromUtf8(" 説明, \"x\" "));
      f.edtIPAddress->setText(QString::fromUtf8(c.address));
      f.edtPortNo->setText(c.port);
      f.edtPassword->setText(QString::fromUtf8(c.password));
      f.chkFirstNotify->setChecked(true);
    });
    EXPECT_EQ(r, QDialog::Accepted);
    EXPECT_EQ(shown, "before");
    EXPECT_EQ(item.Comment, " 説明, \"x\" ");
    EXPECT_EQ(item.Address, c.address);
    EXPECT_EQ(item.PortNo, c.port);
    EXPECT_EQ(TKorvCrypt().Decode(item.Password), c.password);
    if (*c.password) EXPECT_NE(item.Password, c.password);
    EXPECT_TRUE(item.FirstNotify);
  }
  // Cancel after editing leaves the item.
  TKorvDevMonItemService item;
  item.Address = "keep";
  TfmServiceEntryDlg d(nullptr, item);
  QTimer::singleShot(30, &d, [&] {
    d.edtIPAddress->setText("other");
    d.btnCancel->click();
  });
  EXPECT_EQ(d.exec(), QDialog::Rejected);
  EXPECT_EQ(item.Address, "keep");
}

TEST_F(DevMonDlg, DialogSavedServiceRoundTripsThroughDevMonDat) {
  TKorvDevMon dm;
  dm.Load();
  auto item = std::make_unique<TKorvDevMonItemService>();
  TfmServiceEntryDlg d(nullptr, *item);
  ASSERT_EQ(RunOk<TfmServiceEntryDlg>(d, [](TfmServiceEntryDlg& f) {
              f.edtIPAddress->setText("192.0.2.8");
              f.edtPortNo->setText("1800");
              f.edtPassword->setText("a,b \"c\"");
              f.edtComment->setText(QString::fromUtf8("本社, 1階"));
            }),
            QDialog::Accepted);
  dm.Kinds[kDevKindService].Items->Add(std::move(item));
  dm.Save();
  TKorvDevMon back;
  back.Load();
  ASSERT_EQ(back.Kinds[kDevKindService].Items->Count(), 1);
  auto* s = dynamic_cast<TKorvDevMonItemService*>(back.Kinds[kDevKindService].Items->Get(0));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Comment, "本社, 1階");
  EXPECT_EQ(TKorvCrypt().Decode(s->Password), "a,b \"c\"");
}

TEST_F(DevMonDlg, PlampEnablingFollowsKindConverterAndMaker) {
  struct Case {
    const char* name;
    int type, converter, relay;
    bool comPort, address, portNo, user, relayKind, channel, checkRelay;
  } cases[] = {
      {"local, Data Six", 0, 1, 1, true, false, false, false, true, true, false},
      {"local, Patlite", 0, 1, 2, true, false, false, false, true, true, true},
      {"local holding converter 3", 0, 3, 1, true, false, false, false, true, true, false},
      {"converter 1, Patlite", 1, 1, 2, false, true, true, false, true, true, true},
      {"converter 2", 1, 2, 2, false, true, true, false, false, false, false},
      {"ISA lamp", 1, 3, 1, false, true, false, true, false, false, false},
      {"unknown kind", 5, 1, 1, true, true, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    TKorvDevMonItemPlamp item;
    item.PlampType = c.type, item.ConverterType = c.converter, item.RelayType = c.relay;
    TfmPlampEntryDlg d(nullptr, item);
    d.show();
    QApplication::processEvents();
    EXPECT_EQ(d.cbxComPort->isEnabled(), c.comPort) << c.name;
    EXPECT_EQ(d.edtIPAddress->isEnabled(), c.address) << c.name;
    EXPECT_EQ(d.edtPortNo->isEnabled(), c.portNo) << c.name;
    EXPECT_EQ(d.edtUserName->isEnabled(), c.user) << c.name;
    EXPECT_EQ(d.edtPassword->isEnabled(), c.user) << c.name;
    EXPECT_EQ(d.optRelayPatlite->isEnabled(), c.relayKind) << c.name;
    EXPECT_EQ(d.cbxChannelNo->isEnabled(), c.channel) << c.name;
    EXPECT_EQ(d.cbxCheckRelayNo->isEnabled(), c.checkRelay) << c.name;
    EXPECT_EQ(d.optLocalPlamp->isChecked(), c.type == 0) << c.name;
    EXPECT_EQ(d.optConverterPlamp->isChecked(), c.type == 1) << c.name;
  }
  // Clicks apply the same rules.
  TKorvDevMonItemPlamp item;
  TfmPlampEntryDlg d(nullptr, item);
  d.show();
  QApplication::processEvents();
  d.optRelayPatlite->click();
  EXPECT_TRUE(d.cbxCheckRelayNo->isEnabled());
  d.optConverterPlamp->click();
  d.optCvt_Keiko->click();
  EXPECT_TRUE(d.edtUserName->isEnabled());
  EXPECT_FALSE(d.cbxCheckRelayNo->isEnabled());
  QTest::keyClicks(d.edtUserName, QString(20, 'u'));
  EXPECT_EQ(d.edtUserName->text(), QString(16, 'u'));
}

TEST_F(DevMonDlg, PlampOkStoresEveryFieldAndRefusesAnIsaLampWithoutAddress) {
  {
    TKorvDevMonItemPlamp item;
    item.PlampType = 1, item.ConverterType = 3;
    TfmPlampEntryDlg d(nullptr, item);
    std::vector<formstest::SeenBox> seen;
    QWidget* focus = nullptr;
    EXPECT_EQ(RunOk<TfmPlampEntryDlg>(d, [](TfmPlampEntryDlg& f) { f.edtComment->setText("x"); }, &seen, &focus),
              QDialog::Rejected);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, QString::fromUtf8("アドレスを指定してください"));
    EXPECT_EQ(focus, d.edtIPAddress);
    EXPECT_EQ(item.Comment, "");
  }
  // A blank address passes; disabled fields and letters in the port are stored too.
  TKorvDevMonItemPlamp item;
  item.PlampType = 1, item.ConverterType = 3, item.RelayType = 1, item.ComPort = 20, item.CheckRelayNo = 0;
  TfmPlampEntryDlg d(nullptr, item);
  ASSERT_EQ(RunOk<TfmPlampEntryDlg>(d, [](TfmPlampEntryDlg& f) {
              EXPECT_EQ(f.cbxComPort->currentIndex(), -1);
              EXPECT_EQ(f.cbxCheckRelayNo->currentIndex(), -1);
              f.edtIPAddress->setText(" ");
              f.edtPortNo->setText("abc");
              f.edtUserName->setText("admin");
              f.edtPassword->setText(QString::fromUtf8("秘密"));
              f.cbxChannelNo->setCurrentIndex(4);
              f.chkFirstNotify->setChecked(true);
            }),
            QDialog::Accepted);
  EXPECT_EQ(item.IPAddress, " ");
  EXPECT_EQ(item.PortNo, "abc");
  EXPECT_EQ(item.UserName, "admin");
  EXPECT_EQ(item.Password, "秘密");
  EXPECT_EQ(item.ChannelNo, 4);
  EXPECT_EQ(item.ComPort, -1);
  EXPECT_EQ(item.CheckRelayNo, 0);
  EXPECT_EQ(item.ConverterType, 3);
  EXPECT_TRUE(item.FirstNotify);
  // The entry text carries the password enciphered; it reads back plain.
  TKorvDevMonItemPlamp back;
  back.SetEntryText(item.GetEntryText());
  EXPECT_EQ(back.Password, "秘密");
  EXPECT_EQ(item.GetEntryText().find("秘密"), std::string::npos);
}

// The ISA lamp's login as the lamp's driver takes it: up to 16 bytes of user
// name and 50 of password; longer is refused at OK with the focus on the
// field. The user edit itself takes no more than 16 characters; other
// converters keep what was typed, unused.
TEST_F(DevMonDlg, AnIsaLampLoginLongerThanTheLampTakesIsRefusedAtOk) {
  struct Case {
    const char* name;
    int converter;
    QString user, password;
    const char* refusal;  // nullptr: accepted
    bool focusUser;
  } cases[] = {
      {"15 and 15", 3, QString(15, 'u'), QString(15, 'p'), nullptr, false},
      {"16 and 16", 3, QString(16, 'u'), QString(16, 'p'), nullptr, false},
      {"16 and 50", 3, QString(16, 'u'), QString(50, 'p'), nullptr, false},
      {"53 typed: the edit holds 16", 3, QString(53, 'u'), QString(16, 'p'), nullptr, false},
      {"a password of 51", 3, QString(16, 'u'), QString(51, 'p'), "パスワードは50バイト以内で指定してください", false},
      {"a password of 53", 3, QString(15, 'u'), QString(53, 'p'), "パスワードは50バイト以内で指定してください", false},
      {"a password of 7 characters and 19 bytes", 3, "u", QString::fromUtf8("秘密秘密秘密") + "x", nullptr, false},
      {"a password of 17 characters and 51 bytes", 3, "u", QString::fromUtf8("秘").repeated(17),
       "パスワードは50バイト以内で指定してください", false},
      {"a user of 16 characters and 48 bytes", 3, QString::fromUtf8("あいうえおかきくけこさしすせそた"), "p",
       "ユーザ名は16バイト以内で指定してください", true},
      {"another converter keeps a long password", 1, QString(16, 'u'), QString(53, 'p'), nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKorvDevMonItemPlamp item;
    item.PlampType = 1, item.ConverterType = c.converter;
    TfmPlampEntryDlg d(nullptr, item);
    std::vector<formstest::SeenBox> seen;
    QWidget* focus = nullptr;
    const int r = RunOk<TfmPlampEntryDlg>(d, [&](TfmPlampEntryDlg& f) {
      f.edtIPAddress->setText("10.0.0.6");
      f.edtUserName->setText(c.user);
      f.edtPassword->setText(c.password);
    }, &seen, &focus);
    if (c.refusal) {
      EXPECT_EQ(r, QDialog::Rejected);
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].text, QString::fromUtf8(c.refusal));
      EXPECT_EQ(focus, c.focusUser ? static_cast<QWidget*>(d.edtUserName) : static_cast<QWidget*>(d.edtPassword));
      EXPECT_EQ(item.UserName, "");
      continue;
    }
    EXPECT_EQ(r, QDialog::Accepted);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(QString::fromStdString(item.UserName), c.user.left(16));
    EXPECT_EQ(QString::fromStdString(item.Password), c.password);
  }
}

TEST_F(DevMonDlg, ModemShowsTheLineReadOnlyAndWritesOnlyTheFlag) {
  TKorvDevMonItemModem ip;
  ip.IsIPPort = true, ip.IPAddress = "192.0.2.30", ip.ModemType = 4, ip.PortType = 2, ip.LineNumber = "03";
  TfmModemEntry d(nullptr, ip);
  const int r = RunOk<TfmModemEntry>(d, [](TfmModemEntry& f) {
    EXPECT_EQ(f.lbPortName->text(), QString::fromUtf8("IPｱﾄﾞﾚｽ"));
    EXPECT_EQ(f.edtPortNo->text(), "192.0.2.30");
    EXPECT_EQ(f.edtModemType->text(), QString::fromUtf8("ﾄﾘｶﾞﾌｫﾝ2000"));
    EXPECT_EQ(f.edtPortType->text(), QString::fromUtf8("受発信"));
    EXPECT_EQ(f.edtLineNumber->text(), "03");
    EXPECT_TRUE(f.edtPortNo->isReadOnly());
    f.chkFirstNotify->setChecked(true);
  });
  EXPECT_EQ(r, QDialog::Accepted);
  EXPECT_TRUE(ip.FirstNotify);
  EXPECT_EQ(ip.IPAddress, "192.0.2.30");

  TKorvDevMonItemModem com;
  com.ComPortNo = 4, com.ModemType = 7, com.PortType = 9;
  TfmModemEntry c(nullptr, com);
  QTimer::singleShot(30, &c, [&] {
    EXPECT_EQ(c.lbPortName->text(), QString::fromUtf8("ﾎﾟｰﾄ名"));
    EXPECT_EQ(c.edtPortNo->text(), "COM4");
    EXPECT_EQ(c.edtModemType->text(), "");
    EXPECT_EQ(c.edtPortType->text(), "");
    c.chkFirstNotify->setChecked(true);
    c.btnCancel->click();
  });
  EXPECT_EQ(c.exec(), QDialog::Rejected);
  EXPECT_FALSE(com.FirstNotify);
}

TEST_F(DevMonDlg, ModemNotifyPageRefusesMalformedIds) {
  struct Case {
    const char* net;
    const char* notify;
    const char* message;  // empty: allowed
    int focus;            // 0 net, 1 notify
  } cases[] = {
      {"", "", "", 0},
      {"   ", "  ", "", 0},
      {"0001", "0000", "", 0},
      {"0000", "", "連絡網IDには 0001 - 9998 の数値を指定して下さい", 0},
      {"9999", "12", "連絡網IDには 0001 - 9998 の数値を指定して下さい", 0},
      {" 0001", "", "連絡網IDには 0001 - 9998 の数値を指定して下さい", 0},
      {"0001", "123 ", "通知IDには4桁の半角数字を指定して下さい", 1},
      {"", "12a4", "通知IDには4桁の半角数字を指定して下さい", 1},
  };
  for (const Case& c : cases) {
    QWidget page;
    auto* net = new QLineEdit(QString::fromUtf8(c.net), &page);
    auto* notify = new QLineEdit(QString::fromUtf8(c.notify), &page);
    page.show();
    BoxAnswerer boxes;
    const bool ok = CheckModemNotifyPage(net, notify);
    QApplication::processEvents();
    EXPECT_EQ(ok, *c.message == 0) << c.net << "/" << c.notify;
    if (*c.message) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.message));
      EXPECT_EQ(page.focusWidget(), c.focus ? notify : net);
    }
  }
}

}  // namespace
