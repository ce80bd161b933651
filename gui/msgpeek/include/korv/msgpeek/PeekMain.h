// The message view window: box tree, message list and message text.
#pragma once
#include <QMainWindow>
#include <functional>
#include <string>
#include <vector>

#include "msgtools/peekboxes.h"

class QTreeWidget;
class QTreeWidgetItem;
class QPlainTextEdit;
class QAction;

namespace korv::msgpeek {

class PeekMain : public QMainWindow {
  Q_OBJECT
 public:
  // args without the program name.
  explicit PeekMain(const std::vector<std::string>& args, QWidget* parent = nullptr);

  QTreeWidget* Tree() const { return tree_; }
  QTreeWidget* List() const { return list_; }
  QPlainTextEdit* Text() const { return text_; }
  QAction* HeaderAction() const { return headerAct_; }
  // Message boxes go through here so tests can answer them: returns true for OK.
  std::function<bool(const QString& text, bool question)> Ask;

  void Refresh();
  void DeleteSelected();     // list pane
  void DeleteAllOfCurrent(); // tree pane
  PeekBox* CurrentBox() const { return current_; }

 private:
  void FillTree();
  void AddBranch(QTreeWidgetItem* parent, PeekBox& box);
  void FillList();
  void ShowMessage(const PeekMessage* m);
  bool ServiceAllows();
  void CleanUpIfStopped();
  void OnColumnClick(int column);

  PeekRoot root_;
  PeekBox* current_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  QTreeWidget* list_ = nullptr;
  QPlainTextEdit* text_ = nullptr;
  QAction* headerAct_ = nullptr;
  bool headerDisplay_ = false;
  int clickCount_ = 0;
};

}  // namespace korv::msgpeek
