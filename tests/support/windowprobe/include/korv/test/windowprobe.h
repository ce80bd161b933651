// The window probe: a Qt plugin that a test loads into a real graphical
// program, unchanged and started as a user starts it, by its environment:
//
//   QT_PLUGIN_PATH=<WindowProbePluginPath()>  QT_QPA_GENERIC_PLUGINS=korvwindowprobe
//   KORV_WINDOW_PROBE_REPORT=<file>           KORV_WINDOW_PROBE_STEPS=<paths>
//
// Once the program shows a window (and has settled a second), the probe
// looks at every window it shows, each page of each tab widget in turn (a
// page whose choice opens a box, the page shown refusing to be left, is
// cancelled and left to a path), then walks each path of clicks: a path is
// clicks separated by ">", paths are separated by ";"; a click names a
// button or menu command by its object name, or by its text without the
// access key after "=" ("=ﾎｽﾄ検索"), or chooses the tab page of that text
// after "@" ("@発信の抑止と解除"), or selects the first row of that text in a
// list, tree or table after "#" ("#コマンド"), or its row of that index from
// 0 after "#%" ("#%0"), or double-clicks a row named so after "%"
// ("%Web通知", "%%0"; the view's own double click, as a person opens the
// item the row shows), or a command of the menu of the program's tray icon
// after "^" ("^mnuDefine"; a program that shows only its tray icon starts
// where its first path's first click is such a command), or waits up to a
// minute until a list, tree or table of the window shows a cell of that
// text after "?" ("?名前解決できません"; what a service fills in comes
// later than the window), and looks at the window again. Before clicking
// on, a person may also have:
//   "+" a check box or radio button ticked ("+chkUse", "+=使用する"), or a
//       row's check mark after "+#" ("+#%0");
//   ":" an edit (or an editable combo box) given a text ("<name>=<text>":
//       ":edtGrpName=監視1");
//   "~" a combo box switched to an item, by index or text ("~cbxType%1",
//       "~cbxType=毎週"), as picked from its list;
//   "!" the box now shown (a message box, or a box of the program's own
//       the path opened) answered with its button ("!btnOK", "!=はい"); a
//       machine without the box's cause shows none, and the path goes on.
// It clicks in the window the last click opened (the program's first window
// at the path's start; the window below, when the last click closed the one
// clicked in), looks at what each click opened, or at the window clicked in,
// each of its pages again, when none opened, and at the path's end closes
// what the path opened (a dialog is cancelled, so the program changes
// nothing).
//
// For each window and each visible control in it, the probe checks that the
// control lies inside its window, its parent and the screen's work area,
// overlaps no sibling, is at least its minimumSizeHint() and, for a label,
// button, check box or radio button, as wide as its text (with the box's
// indicator, the button's margins), a number box as wide as its number (the
// widest of its range); the window lies inside the work area. A push
// button with a text needs its text's width, not the style's preferred
// width of every such button. Controls inside a scroll area are checked
// against their scrolled parent only. Every tab of a visible tab bar shows
// its whole text inside the bar (none cut short, none reached only by the
// bar's arrows), and each column of a tree or table view with a header is
// as wide as its title and the texts its rows hold, unless the list's width
// cuts it: then the columns lie within the list's width and the cut cell
// shows its whole text when the pointer rests on it; columns that reach
// beyond the list's width while their titles would fit are a fault. A list
// whose object name is in KORV_WINDOW_PROBE_WHOLE (comma-separated) is one
// a person reads to act on: each column shows its title and every row
// whole, a tip in place of a cut text is a fault too, and columns beyond
// the list's width are a fault only without the list's scroll bar shown;
// each of its columns is reported ("column" below).
//
// With KORV_WINDOW_PROBE_HOLD set, nothing a path opened is closed: the
// window the last path ended in (the first window when there is no path)
// stays, named by a "held" line, for a picture taken from outside.
//
// The report, UTF-8, one line each, fields separated by tabs:
//   window <view> <title> <class> <x,y,w,h of the frame>   a window looked at
//   fault  <view> <title> <control> <what is wrong>
//   opened <path> <titles of the windows the path's last click opened, "|" between>
//   missing <path> <click>                                  the click found no enabled control
//   refused <view>                                          a tab page that opened a box when chosen
//   column <view> <title> <control> <column title> <width> <title's width> <rows' width> <widest cell's text> <rows>
//                                                           a column of a KORV_WINDOW_PROBE_WHOLE list
//   held   <path> <title> <native window id>                with KORV_WINDOW_PROBE_HOLD
//   end                                                     the probe is done
// <view> is "start" or the path, with " / <tab text>" for each tab page chosen.
#pragma once

#include <filesystem>

namespace korv::test {

inline constexpr char kWindowProbePlugin[] = "korvwindowprobe";
inline constexpr char kWindowProbeReportEnv[] = "KORV_WINDOW_PROBE_REPORT";
inline constexpr char kWindowProbeStepsEnv[] = "KORV_WINDOW_PROBE_STEPS";
inline constexpr char kWindowProbeHoldEnv[] = "KORV_WINDOW_PROBE_HOLD";
inline constexpr char kWindowProbeWholeEnv[] = "KORV_WINDOW_PROBE_WHOLE";

// The folder to give as QT_PLUGIN_PATH (it holds generic/<plugin>).
inline std::filesystem::path WindowProbePluginPath() { return KORV_WINDOW_PROBE_DIR; }

}  // namespace korv::test
