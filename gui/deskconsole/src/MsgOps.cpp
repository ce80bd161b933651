// The message list window's commands: confirm, delete, refresh, the
// buffered arrivals, stop, cancel all and opening the text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QDesktopServices>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QUrl>

#include <chrono>
#include <ctime>
#include <filesystem>

#include "cancelcmdlib.h"
#include "desktop/deskhelpers.h"
#include "desktop/desklog.h"
#include "desktop/deskswitch.h"
#include "desktop/dtopregdat.h"
#include "korv/codec.h"
#include "korv/deskconsole/ClientMain.h"
#include "korv/filemode.h"
#include "korv/deskconsole/MsgView.h"
#include "korv/forms/dialogs.h"
#include "korv/process.h"
#include "korvdat.h"

namespace fs = std::filesystem;
using namespace korv::desktop;

namespace {
// Has to stay equal to the constant of the same name in MsgView.cpp, where InsertRow stores the
// flag that is read and cleared here.
constexpr int kUnconfRole = Qt::UserRole + 1;
QString U(const char* s) { return QString::fromUtf8(s); }
bool Ask(const std::string& text) { return ShowConfirmMessage(QString::fromStdString(text), false); }
// The format must take exactly one int. Text beyond the buffer is cut off, not overrun.
std::string Fmt(const char* f, int n) {
  char buf[256];
  std::snprintf(buf, sizeof buf, f, n);
  return buf;
}
// Besides reporting the stop it signals the end event, so a loop that gets true has only to leave.
bool Ending(const char* tag) {
  if (!IsStopDeskconsole()) return false;
  DtpDebugLog("%s: End Deskconsole", tag);
  SignalEvent(ConsoleGlobals().DeskconsoleEndEvent);
  return true;
}
// Clears the flag together with the icon but not the count: callers lower UnConfCount_InList
// themselves, as removing the row later no longer will once the flag is false.
void ClearMark(QTreeWidgetItem* row) {
  row->setData(0, kUnconfRole, false);
  row->setIcon(0, QIcon());
}
}  // namespace

// Confirms the selected messages, or all of them, after a question. A "no" still has work to do
// when only confirmed messages are displayed: the unconfirmed rows are then taken out of the view.
// The end event, the receive notice and confirming_ are reset on every path.
void TfmMsgView::mnuConfirmClick(QAction* sender) {
  const char* tag = "TfmMsgView::mnuConfirmClick";
  // While this is set showEvent does nothing beyond the base call, so hiding and showing the
  // window here does not change the mode or the selection.
  confirming_ = true;
  bool hidden = false;
  try {
    const bool all = sender == mnuConfirmAll || sender == pmnuConfirmAll;
    const int selected = lvMsgList->selectedItems().size();
    const bool yes = Ask(all ? "全てのﾒｯｾｰｼﾞを確認済みにしますか？"
                             : Fmt("選択された%d個のﾒｯｾｰｼﾞを確認済みにしますか？", selected));
    const auto& d = env_->Display;
    const bool cleanup = !yes;
    // Nothing to confirm and nothing to tidy: the throw goes to the catch at the end, which leads
    // to the common exit.
    if (!yes && !(d.DispConfMsg && !d.DispNoConfMsg)) throw 0;
    if (!cleanup && Mode() == 0) ChangeMode(1, true);
    SetTrayNow("確認処理中");
    ResetEvent(ConsoleGlobals().DeskconsoleEndEvent);
    TKorvWaitCursor wait;
    if (all && yes) {
      StopStartRecvNotice(true);
      // The window's list may hold only the messages its range admits, so a second list loads
      // everything in the message box and confirms it there.
      auto fresh = std::make_unique<TKorvDeskTopMsgList>(TKorvDtopRegDat::GetMsgBoxDir());
      try {
        fresh->LoadAll();
        // With more messages than HideWindowCount the window is hidden for the duration; hidden
        // remembers to show it again, also after an exception.
        if (fresh->Count() > d.HideWindowCount) {
          hide();
          hidden = true;
        }
        fresh->ConfirmAllMsg([] { return IsStopDeskconsole(); });
      } catch (const std::exception& e) {
        DtpDebugLog("%s: %s", tag, e.what());
      } catch (...) {
        DtpDebugLog("%s: Failure in confirming", tag);
      }
      list_->UnconfirmedCount = fresh->UnconfirmedCount;
    }
    lvMsgList->setUpdatesEnabled(false);
    // Goes from the bottom up because rows are deleted on the way, which would shift the indexes
    // still to come.
    for (int i = lvMsgList->topLevelItemCount(); i-- > 0;) {
      if (Ending(tag)) break;
      QTreeWidgetItem* row = lvMsgList->topLevelItem(i);
      TKorvDeskTopMsg* m = RowMsg(row);
      if (cleanup) {
        if (m && !m->Confirmed) RemoveRowAndMsg(row);
        continue;
      }
      if (!all && !row->isSelected()) continue;
      ClearMark(row);
      // A row can stand without a message, as OnUpdateMsg makes them; it only loses its mark.
      if (!m) continue;
      if (!m->Confirmed) {
        --UnConfCount_InList;
        if (all) {
          // The files were confirmed above; the count came from there.
          const int keep = list_->UnconfirmedCount;
          m->SetConfirmed();
          list_->UnconfirmedCount = keep;
        } else {
          try {
            m->MsgConfirm();
          } catch (const std::exception&) {
            DtpDebugLog("%s: Failure in confirming message(%s)", tag, m->DataFilePath.c_str());
          }
        }
      }
      // With confirmed messages filtered out, the row no longer belongs in the view. It goes
      // before its message so that it never points at a removed one.
      if (!d.DispConfMsg) {
        delete row;
        list_->Remove(m);
      }
    }
    lvMsgList->setUpdatesEnabled(true);
    if (lvMsgList->selectedItems().isEmpty()) LampsOffAndClear();
    if (hidden) show();
    // The loop lowered this count row by row; after confirming everything the total from the full
    // list replaces it.
    if (all && yes) UnConfCount_InList = list_->UnconfirmedCount;
    PostTray();
    UpdateStatus();
  } catch (...) {
    // Updates may still be switched off when an exception arrives, and the list would then stay
    // unpainted.
    lvMsgList->setUpdatesEnabled(true);
    if (hidden) show();
  }
  SignalEvent(ConsoleGlobals().DeskconsoleEndEvent);
  StopStartRecvNotice(false);
  confirming_ = false;
}

// Confirms one message and silences its notification. Without a row it takes the first selected
// one; the row itself stays, and lvMsgListDblClick removes it afterwards where the filter asks for
// that.
void TfmMsgView::MsgConfirm(QTreeWidgetItem* row) {
  if (!row) {
    const auto sel = lvMsgList->selectedItems();
    if (sel.isEmpty()) return;
    row = sel.first();
  }
  TKorvDeskTopMsg* m = RowMsg(row);
  if (!m) return;
  if (!m->Confirmed) {
    --UnConfCount_InList;
    try {
      m->MsgConfirm();
    } catch (const std::exception& e) {
      // The model's own text reaches the user.
      ShowErrorMessage(QString::fromStdString(e.what()));
    }
  }
  PostTray();
  ClearMark(row);
  UpdateStatus();
  mnuDelClick();
}

// Works only while confirmed messages are hidden. When they are shown, a single click already
// confirms through SelItemChanged and the row may stay.
void TfmMsgView::lvMsgListDblClick() {
  if (env_->Display.DispConfMsg || lvMsgList->topLevelItemCount() == 0) return;
  try {
    const auto sel = lvMsgList->selectedItems();
    if (!sel.isEmpty()) {
      QTreeWidgetItem* row = sel.first();
      MsgConfirm(row);
      // The pointer has to be read before the row is deleted, since the row is what holds it.
      TKorvDeskTopMsg* m = RowMsg(row);
      delete row;
      if (m) list_->Remove(m);
    }
    if (lvMsgList->selectedItems().isEmpty()) LampsOffAndClear();
    UpdateStatus();
  } catch (const std::exception& e) {
    DtpDebugLog("%s: Error occured(%s)", "TfmMsgView::lvMsgListDblClick", e.what());
  }
}

// Asks, then runs the delete that belongs to the menu item. Arrivals listed in RecvBuf.ini are
// brought in at the end by DispRecvMsgWhenDelete, also after a "no", unless the console is
// stopping.
void TfmMsgView::mnuDeleteClick(QAction* sender) {
  const char* tag = "TfmMsgView::mnuDeleteClick";
  SetStopDispMsg(true);
  bool hidden = false;
  try {
    std::string q;
    if (sender == mnuDeleteConfirm || sender == pmnuDeleteConfirm)
      q = "確認済みのﾒｯｾｰｼﾞを削除してもよろしいですか？";
    else if (sender == mnuDeleteSel || sender == pmnuDeleteSel)
      q = Fmt("選択された%d個のﾒｯｾｰｼﾞを削除してもよろしいですか？", lvMsgList->selectedItems().size());
    else if (sender == mnuDeleteBefore || sender == pmnuDeleteBefore)
      q = "選択ﾒｯｾｰｼﾞより古い確認済みﾒｯｾｰｼﾞを削除してもよろしいですか？";
    else
      q = "全てのﾒｯｾｰｼﾞを削除してもよろしいですか？";
    if (Ask(q)) {
      if (Mode() == 0) ChangeMode(1, true);
      SetTrayNow("削除処理中");
      ResetEvent(ConsoleGlobals().DeskconsoleEndEvent);
      // While set, closeEvent refuses to close, SelItemChanged ignores clicks and SetMenuState
      // greys the close item.
      deleting_ = true;
      TKorvWaitCursor wait;
      // Any sender not named here counts as "delete all", null included. A new delete action must
      // therefore be added both to this test and to the choice of question above.
      const bool all = !(sender == mnuDeleteConfirm || sender == pmnuDeleteConfirm || sender == mnuDeleteSel ||
                         sender == pmnuDeleteSel || sender == mnuDeleteBefore || sender == pmnuDeleteBefore);
      if (all) {
        StopStartRecvNotice(true);
        hide();
        hidden = true;
      }
      const auto t0 = std::chrono::steady_clock::now();
      lvMsgList->setUpdatesEnabled(false);
      try {
        if (sender == mnuDeleteConfirm || sender == pmnuDeleteConfirm)
          MsgDelete_ForConfirm();
        else if (sender == mnuDeleteBefore || sender == pmnuDeleteBefore)
          MsgDelete_ForBefore();
        else
          MsgDelete_ForOther(all);
      } catch (const std::exception& e) {
        // An error ends only the delete itself; repainting, the flags and the status are still put
        // right below.
        DtpDebugLog("%s: error occured(%s)", tag, e.what());
      }
      lvMsgList->setUpdatesEnabled(true);
      DtpDebugLog("%s: expended time = %ld", tag,
                  static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::steady_clock::now() - t0)
                                        .count()));
      // MsgDelete_ForOther breaks off when it finds this set, so a leftover value would cut the
      // next delete short.
      list_->Abort = false;
      // Showing the window runs showEvent, which turns mode 1 back into mode 0.
      if (hidden) show();
      // With no messages left there is nothing to browse, so the window returns to mode 0.
      if (list_->MsgCount <= 0) try {
          ChangeMode(0, true);
        } catch (...) {
          DtpDebugLog("%s: failure in changing mode", tag);
        }
      deleting_ = false;
      UpdateStatus();
      PostTray();
    }
  } catch (...) {
    deleting_ = false;
    lvMsgList->setUpdatesEnabled(true);
  }
  // During a stop the display switch stays as it is and the buffered arrivals are left for later.
  if (!IsStopDeskconsole()) {
    SetStopDispMsg(false);
    DispRecvMsgWhenDelete();
    SignalEvent(ConsoleGlobals().RecvBufEvent);
  }
  SignalEvent(ConsoleGlobals().DeskconsoleEndEvent);
  StopStartRecvNotice(false);
}

namespace {
// The rows show only part of the index: the delete must reach all of it.
bool NeedsReload(const TKorvDeskTopLampWindow& d, int rows, int all, int unconf) {
  // With confirmed messages hidden, the ones to delete have no rows at all.
  if (!d.DispConfMsg) return true;
  // Number of rows the filter would show without a range. With 50 messages, 10 of them unconfirmed
  // and only confirmed ones displayed, 40 are expected; 30 rows under a range then mean a reload.
  const int expected = d.DispNoConfMsg ? all : all - unconf;
  return d.SpecifyRange && rows < expected;
}
}  // namespace

void TfmMsgView::MsgDelete_ForConfirm() {
  QTreeWidgetItem* cur = lvMsgList->selectedItems().isEmpty() ? nullptr : lvMsgList->selectedItems().first();
  // Only the position is kept, because the row objects do not survive the clearing below.
  const int index = cur ? lvMsgList->indexOfTopLevelItem(cur) : -1;
  if (NeedsReload(env_->Display, lvMsgList->topLevelItemCount(), list_->MsgCount, list_->UnconfirmedCount)) {
    lvMsgList->clear();
    list_->LoadAll();
    list_->SortMsgList();
  }
  // Rows hold bare pointers into the list, so they are cleared before messages are removed.
  lvMsgList->clear();
  list_->RemoveAllMsg(2, nullptr, [] { return IsStopDeskconsole(); });
  InitMsgView();
  LampsOffAndClear();
  Reselect(index);
}

// Deletes the confirmed messages older than the first selected one. Without a selection, or on a
// row that has no message, it does nothing.
void TfmMsgView::MsgDelete_ForBefore() {
  const auto sel = lvMsgList->selectedItems();
  if (sel.isEmpty()) return;
  const int index = lvMsgList->indexOfTopLevelItem(sel.first());
  TKorvDeskTopMsg* m = RowMsg(sel.first());
  if (!m) return;
  TKorvDeskTopMsg copy;
  // The limit is handed over as a copy, so it does not depend on an object in the list that is
  // being reloaded and thinned out.
  copy.Assign(*m);
  if (NeedsReload(env_->Display, lvMsgList->topLevelItemCount(), list_->MsgCount, list_->UnconfirmedCount)) {
    lvMsgList->clear();
    list_->LoadAll();
    list_->SortMsgList();
  }
  lvMsgList->clear();
  list_->RemoveAllMsg(3, &copy, [] { return IsStopDeskconsole(); });
  InitMsgView();
  LampsOffAndClear();
  Reselect(index);
}

// Picks a row near the old position after a delete. Index -1, meaning nothing was selected,
// selects nothing, and 0 takes the first row.
void TfmMsgView::Reselect(int i) {
  const int n = lvMsgList->topLevelItemCount();
  QTreeWidgetItem* take = nullptr;
  if (i == 0) {
    take = n > 0 ? lvMsgList->topLevelItem(0) : nullptr;
  } else if (i > 0) {
    // With confirmed messages shown it takes the row above the old one, or the last row if the
    // list became too short: index 5 with 3 rows left gives row 2. With them hidden the same index
    // is tried.
    if (env_->Display.DispConfMsg)
      take = i - 1 < n ? lvMsgList->topLevelItem(i - 1) : (n > 0 ? lvMsgList->topLevelItem(n - 1) : nullptr);
    else
      take = i < n ? lvMsgList->topLevelItem(i) : nullptr;
  }
  if (!take) return;
  SelectOnly(take);
  DesktopLampAction(RowMsg(take), true);
}

// Deletes the selected rows, or all of them, one message at a time. A failed delete is logged and
// the row still goes. A stop leaves at once, without the reload and the new selection at the end.
void TfmMsgView::MsgDelete_ForOther(bool all) {
  const char* tag = "TfmMsgView::MsgDelete_ForOther";
  int removed = -1;
  for (int i = lvMsgList->topLevelItemCount(); i-- > 0;) {
    if (Ending(tag)) return;
    QTreeWidgetItem* row = lvMsgList->topLevelItem(i);
    if (!all && !row->isSelected()) continue;
    TKorvDeskTopMsg* m = RowMsg(row);
    if (m) try {
        m->MsgDeleteCounted();
      } catch (const std::exception& e) {
        DtpDebugLog("%s: MsgDelete Error(%s)", tag, e.what());
      }
    if (!all) {
      if (row->data(0, kUnconfRole).toBool()) --UnConfCount_InList;
      // The loop runs upwards, so this ends as the index of the topmost deleted row.
      removed = i;
    }
    delete row;
    if (m) try {
        list_->Remove(m);
      } catch (const std::exception& e) {
        DtpDebugLog("%s: RemoveMsg error (%s)", tag, e.what());
      }
    if (list_->Abort) break;
  }
  if (all) {
    lvMsgList->clear();
    UnConfCount_InList = 0;
    try {
      // Messages outside the range never had a row; they are loaded and removed here.
      list_->LoadAll();
      list_->RemoveAllMsg(0, nullptr, [] { return IsStopDeskconsole(); });
    } catch (...) {
      DtpDebugLog("%s: Failure in deleting msg", tag);
    }
  }
  // Under a range, removing rows makes room for messages that were left out before.
  if (env_->Display.SpecifyRange && lvMsgList->topLevelItemCount() < list_->MsgCount) Reload();
  LampsOffAndClear();
  const int n = lvMsgList->topLevelItemCount();
  // Takes the row above the topmost deleted one: after deleting rows 4 and 7, removed is 4 and row
  // 3 is selected. In all other cases the first row is taken, if there is one.
  QTreeWidgetItem* take = removed > 0 && removed - 1 < n ? lvMsgList->topLevelItem(removed - 1)
                                                        : (n > 0 ? lvMsgList->topLevelItem(0) : nullptr);
  if (take) {
    SelectOnly(take);
    DesktopLampAction(RowMsg(take), true);
  }
}

void TfmMsgView::mnuUpdateClick() {
  try {
    Reload();
    UpdateStatus();
    PostTray();
  } catch (...) {
    DtpDebugLog("%s: failure in updating", "TfmMsgView::mnuUpdateClick");
  }
}

// Brings the messages listed in RecvBuf.ini into the window. It reads the section again after each
// round, because new keys can come in meanwhile, and ends when the section is empty.
void TfmMsgView::DispRecvMsgWhenDelete() {
  const char* tag = "TfmMsgView::DispRecvMsgWhenDelete";
  DtpDebugLog("%s: Start", tag);
  const auto t0 = std::chrono::steady_clock::now();
  int files = 0;
  try {
    TKorvDtpIni buffer(list_->AttFilesDir() + "/RecvBuf.ini", "", false);
    TKorvDtpIni index(list_->IndexPath(), kRecvIniLock, true);
    for (;;) {
      // The event is down only while the keys are read and is raised again before the messages are
      // worked through. Every way out has to leave it signalled.
      ResetEvent(ConsoleGlobals().RecvBufEvent);
      std::vector<std::string> keys;
      buffer.ReadSection("RecvBuf", keys);
      if (keys.empty()) break;
      show();
      SignalEvent(ConsoleGlobals().RecvBufEvent);
      for (const auto& key : keys) {
        if (IsStopDeskconsole()) {
          DtpDebugLog("%s: End Deskconsole", tag);
          SignalEvent(ConsoleGlobals().RecvBufEvent);
          return;
        }
        ++files;
        std::error_code ec;
        // The key becomes part of a path, so it must pass as a plain name before the file is
        // looked for.
        if (IsPlainAttachedName(key) && fs::is_regular_file(list_->AttFilesDir() + "/" + key, ec)) {
          auto m = std::make_unique<TKorvDeskTopMsg>(key, list_);
          m->AnalyzeDataFile();
          m->Load();
          // Copied now because the message is moved away before they are used for the index.
          const std::string section = m->Section, name = m->FileName();
          // An entry already in the index means the message was taken in before, and it is not
          // shown a second time.
          if (index.ReadString(section, name, "").empty()) {
            AddMsgWhenRecv(std::move(m), false);
            index.WriteString(section, name, "0");
            DtpRecvMsgLog(section, name, "0", tag);
          }
        } else {
          DtpDebugLog("%s: received file does not exist. (file:%s)", tag, key.c_str());
        }
        // The key goes in every case, also for a missing file or a known message; otherwise the
        // outer loop would find it again and never end. After an exception it stays for the next
        // call.
        buffer.DeleteKey("RecvBuf", key);
      }
    }
  } catch (const std::exception& e) {
    DtpDebugLog("%s: Error occured(%s)", tag, e.what());
  }
  SignalEvent(ConsoleGlobals().RecvBufEvent);
  DtpDebugLog("%s: End(expended time=%ld / %d files)", tag,
              static_cast<long>(
                  std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count()),
              files);
}

// Stops the outputs in either mode. Lamps and text are cleared only in mode 0 and not while
// ChangeMode is running, so a message being browsed stays visible.
void TfmMsgView::mnuDelClick() {
  if (!changingMode_ && Mode() == 0) LampsOffAndClear();
  StopNotifyOutputs();
}

void TfmMsgView::mnuAllDelClick() {
  if (!Ask("全ての通知を取り消してもよろしいですか？")) return;
  mnuDelClick();
  CanCmd_CancelDTPExeCmd();
  CanCmd_CancelKorvExeCmd();
}

// Writes the displayed text to a temporary file and opens it in the configured viewer, or in the
// desktop's default program. The file is left in place for that program to read.
void TfmMsgView::MessageDblClick() {
  const char* tag = "TfmMsgView::MessageDblClick";
  if (Message->document()->isEmpty()) return;
  const std::string dir = TKorvDtopRegDat::GetInstallDir() + "/Temp";
  std::error_code ec;
  (void)korv::files::MakeFolder(dir);
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[64];
  // The name carries local time down to the millisecond: 5 March 2024, 09:07:02.045 gives
  // msg_20240305090702045_, followed by the random part.
  std::snprintf(stamp, sizeof stamp, "msg_%04d%02d%02d%02d%02d%02d%03d_", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000));
  std::string path = dir + "/" + stamp + "XXXXXX.tmp";
  // mkstemps writes the chosen name into its argument, so it needs a writable buffer with a
  // closing zero.
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  // The 4 is the length of ".tmp" and has to change together with that suffix.
  const int fd = ::mkstemps(buf.data(), 4);  // 0600, a name nobody else holds
  if (fd < 0) {
    DtpErrorLog("%s: Failure in making a file(%u)", tag, static_cast<unsigned>(errno));
    return;
  }
  path = buf.data();
  std::string text = Message->toPlainText().toStdString();
  std::string out;
  // Qt hands the text over with bare line feeds; each becomes CR LF in the file.
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  out = korv::codec::MessageFileText(out);
  // A partial write counts as a failure, so a cut-off text is not opened.
  const bool written = ::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
  ::close(fd);
  if (!written) {
    DtpErrorLog("%s: Failure in writing %s", tag, path.c_str());
    return;
  }
  std::string viewer;
  {
    TRegistryEx reg;
    if (reg.OpenKeyReadOnly("SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting")) try {
        viewer = reg.ReadString("ShowProgramName");
      } catch (const std::exception&) {
      }
  }
  // The setting has to be the path of an existing file. A command with arguments appended does not
  // pass and falls through to the default program.
  if (!viewer.empty() && fs::is_regular_file(viewer, ec)) {
    // The file goes as one argument: its name never reaches a shell.
    DtpCreateProcess({viewer, path});
  } else {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
  }
}
