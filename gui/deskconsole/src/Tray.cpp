// The console's icon in the desktop session's notification area.
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "korv/deskconsole/ClientMain.h"

namespace {
QIcon Dot(QColor fill) {
  QPixmap p(22, 22);
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setPen(QPen(QColor(60, 60, 60), 1.5));
  g.setBrush(fill);
  g.drawEllipse(3, 3, 16, 16);
  return QIcon(p);
}

class SystemTray final : public TKorvTrayHost {
 public:
  SystemTray() {
    images_[0] = Dot(QColor(150, 150, 150));
    images_[1] = Dot(QColor(230, 40, 40));
    app_ = Dot(QColor(40, 140, 230));
    QObject::connect(&icon_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason r) {
      if (r == QSystemTrayIcon::DoubleClick && OnDoubleClick) OnDoubleClick();
      if (r == QSystemTrayIcon::Context && OnContextMenu) OnContextMenu();
    });
  }
  bool Add(const std::string& tip) override {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    icon_.setIcon(app_);
    icon_.setToolTip(QString::fromStdString(tip));
    icon_.show();
    return icon_.isVisible();
  }
  bool Modify(int image, const std::string& tip) override {
    icon_.setIcon(image == 0 || image == 1 ? images_[image] : app_);
    icon_.setToolTip(QString::fromStdString(tip));
    return icon_.isVisible();
  }
  void Remove() override { icon_.hide(); }
  bool Available() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

 private:
  QSystemTrayIcon icon_;
  QIcon images_[2];
  QIcon app_;
};
}  // namespace

std::unique_ptr<TKorvTrayHost> MakeSystemTray() { return std::make_unique<SystemTray>(); }
