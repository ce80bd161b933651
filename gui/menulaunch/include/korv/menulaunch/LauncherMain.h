// The launcher's window: the nodes of the definition file as a tree; a node
// with a program starts it (a plain file name in the program folder, its
// parameters split into words, in its working folder) on a double-click or
// Enter. A program given as a path starts nothing, like a failed start.
#pragma once

#include <QMainWindow>
#include <QTreeWidget>

#include <memory>
#include <vector>

#include "korv/menulaunch/LauncherDat.h"

namespace korv {
class Process;
}

class TForm1 : public QMainWindow {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // Registry data, caption, definition file, tree. False: the failure was
  // shown and the launcher must end.
  bool OnFormCreate();
  void BuildTree();
  void tvFunctionDblClick();
  void OnEnterKeyDown(int key);
  void OnFullExpand();
  void OnFullCollapse();
  void mnuExitAppClick() { close(); }
  // The argument vector and folder a node starts with; false for a folder
  // node or a program that is not a plain name in the program folder.
  bool StartVector(const TKorvLauncherDat& d, std::vector<std::string>& argv, std::string& workDir) const;
  TKorvLauncherDat* SelectedNode() const;

  QTreeWidget* tvFunction;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void Start(const TKorvLauncherDat& d);
  std::unique_ptr<TKorvLauncherList> list_;
  std::string programDir_;
  std::vector<std::unique_ptr<korv::Process>> started_;
};
