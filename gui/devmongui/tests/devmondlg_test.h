// What the device monitor dialog tests share: an installation made by
// korvinit, and a modal run that types, presses OK and reports.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

#include "forms_test_support.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"

namespace devmondlgtest {

class DevMonDlg : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
};

// Acts on the next modal dialog of type D once it shows, then presses its OK.
template <class D>
void OnNextModal(const std::function<void(D&)>& act) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
    if (!d) return;
    timer->stop();
    timer->deleteLater();
    act(*d);
    d->btnOK->click();
  });
  timer->start(10);
}

// Opens the dialog modally, lets act type into it, then presses OK; returns
// the result and the message boxes seen. A dialog still open afterwards is
// cancelled, after focus got the widget holding the focus.
template <class D>
int RunOk(D& d, const std::function<void(D&)>& act, std::vector<formstest::SeenBox>* seen = nullptr,
          QWidget** focus = nullptr) {
  formstest::BoxAnswerer boxes;
  QTimer::singleShot(30, &d, [&] {
    act(d);
    d.btnOK->click();
    QTimer::singleShot(100, &d, [&] {
      if (focus) *focus = d.focusWidget();
      if (d.isVisible()) d.reject();
    });
  });
  const int r = d.exec();
  if (seen) *seen = boxes.seen;
  return r;
}

}  // namespace devmondlgtest
