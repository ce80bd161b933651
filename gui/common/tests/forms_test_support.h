// Helpers of the form tests: answering message boxes as a person would,
// and reading the files the forms wrote.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "korv/codec.h"
#include "korv/forms/dialogs.h"

namespace formstest {

// What the helpers below still wait for, by the object that waits: a test
// that runs into its time bound shows it (the shared test main's watchdog).
inline std::map<const QObject*, QString>& Waits() {
  static std::map<const QObject*, QString> waits;
  return waits;
}
inline void NoteWait(QObject* owner, const QString& what) {
  if (!Waits().count(owner)) QObject::connect(owner, &QObject::destroyed, [owner] { Waits().erase(owner); });
  Waits()[owner] = what;
}

struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString defaultButton;  // object name
};

// Watches for message boxes while alive and answers each with the next
// button of the list (object names "btnOK", "btnYes", "btnNo"); with the
// list used up, with OK or No.
class BoxAnswerer : public QObject {
 public:
  explicit BoxAnswerer(std::deque<QString> answers = {}) : answers_(std::move(answers)) {
    connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start(5);
  }
  std::vector<SeenBox> seen;

 private:
  void Poll() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      // Marked on the box itself: a later box may reuse the address.
      if (box == nullptr || !box->isVisible() || box->property("formstestSeen").toBool()) continue;
      box->setProperty("formstestSeen", true);
      SeenBox s;
      s.title = box->windowTitle();
      s.text = box->text();
      s.icon = box->icon();
      if (box->defaultButton() != nullptr) s.defaultButton = box->defaultButton()->objectName();
      seen.push_back(s);
      QString answer;
      if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
      }
      QPushButton* button = answer.isEmpty() ? nullptr : box->findChild<QPushButton*>(answer);
      if (button == nullptr) button = box->findChild<QPushButton*>("btnOK");
      if (button == nullptr) button = box->findChild<QPushButton*>("btnNo");
      if (button != nullptr) QTimer::singleShot(0, button, &QPushButton::click);
    }
  }
  QTimer timer_;
  std::deque<QString> answers_;
};

// Answers the modal dialogs a form opens, in the order they appear:
// each step gets the dialog of its object name once it is the active modal
// window. A step may open further dialogs (their steps follow in the list).
class DialogDriver : public QObject {
 public:
  using Step = std::function<void(QWidget*)>;
  DialogDriver() {
    connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start(5);
  }
  void Expect(const QString& objectName, Step step) {
    steps_.emplace_back(objectName, std::move(step));
    NoteSteps();
  }
  bool Done() const { return steps_.empty(); }

 private:
  void NoteSteps() {
    if (steps_.empty()) {
      Waits().erase(this);
      return;
    }
    QStringList names;
    for (const auto& s : steps_) names << s.first;
    NoteWait(this, "the modal dialogs " + names.join(", ") + " (the first as the active modal window)");
  }
  void Poll() {
    if (steps_.empty()) return;
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible() || w->objectName() != steps_.front().first || w->property("driven").toBool()) return;
    w->setProperty("driven", true);
    Step step = std::move(steps_.front().second);
    steps_.pop_front();
    NoteSteps();
    QTimer::singleShot(0, w, [w, step] { step(w); });
  }
  QTimer timer_;
  std::deque<std::pair<QString, Step>> steps_;
};

// An INI file as text: sections of key=value pairs (CR LF or LF lines).
using IniMap = std::map<std::string, std::map<std::string, std::string>>;
inline IniMap ReadIni(const std::filesystem::path& path) {
  IniMap out;
  std::ifstream in(path, std::ios::binary);
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      out[section];
      continue;
    }
    auto eq = line.find('=');
    if (eq != std::string::npos) out[section][line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// A UTF-8 text as the settings files hold it: CR LF line ends, CP932.
inline std::string Disk(std::string_view utf8) {
  std::string crlf;
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return korv::codec::TextToCp932(crlf);
}

// Runs act on the next shown top-level dialog of type T, once.
template <class T>
void WhenShown(std::function<void(T*)> act) {
  auto* timer = new QTimer;
  NoteWait(timer, QString("a shown dialog of the class ") + T::staticMetaObject.className());
  QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* dlg = qobject_cast<T*>(w);
      if (dlg == nullptr || !dlg->isVisible() || dlg->property("formstestSeen").toBool()) continue;
      dlg->setProperty("formstestSeen", true);
      timer->stop();
      timer->deleteLater();
      act(dlg);
      return;
    }
  });
  timer->start(5);
}

// Runs fn on the next modal dialog of type T as soon as it is the active
// modal window.
template <class T>
void OnNextModal(std::function<void(T*)> fn) {
  auto* timer = new QTimer;
  NoteWait(timer, QString("a modal dialog of the class ") + T::staticMetaObject.className());
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, fn] {
    if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget()); w && w->isVisible()) {
      timer->stop();
      timer->deleteLater();
      fn(w);
    }
  });
  timer->start();
}

// Types the text key by key into the widget as the keyboard or an input
// method hands it over: one key event per character, any script.
inline void TypeText(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &release);
  }
}

// The labels of the window whose access key ("名称(&N):") does not work as
// it should: without a buddy that can take the focus Qt shows the "&" and
// Alt+key does nothing; a button buddy given without SetBuddy is clicked by
// the key, which changes a setting. Each as "object name: text" (the text
// alone without a name).
inline QStringList LabelsWithoutBuddy(const QWidget* window) {
  QStringList out;
  for (const QLabel* label : window->findChildren<QLabel*>()) {
    if (label->textFormat() == Qt::RichText || QKeySequence::mnemonic(label->text()).isEmpty()) continue;
    if (qobject_cast<const QMessageBox*>(label->window()) != nullptr) continue;  // message text, no keys
    const QWidget* buddy = label->buddy();
    const bool focusable = buddy != nullptr && (buddy->focusPolicy() != Qt::NoFocus || buddy->focusProxy() != nullptr);
    const bool clicks = qobject_cast<const QAbstractButton*>(buddy) != nullptr &&
                        label->findChild<QObject*>(kButtonBuddyFocusName, Qt::FindDirectChildrenOnly) == nullptr;
    if (focusable && !clicks && buddy->window() == label->window()) continue;
    out << (label->objectName().isEmpty() ? label->text() : label->objectName() + ": " + label->text());
  }
  return out;
}

}  // namespace formstest
