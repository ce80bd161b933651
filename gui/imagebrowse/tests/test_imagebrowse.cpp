// The image viewer on the real image library: its command line, the
// request written into the settings file, a second start of the real
// program handing its picture to the running viewer, restricted mode and
// the library's trusted folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QMimeData>
#include <QDropEvent>
#include <QScrollArea>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "forms_test_support.h"
#include "korv/forms/openwith.h"
#include "korv/process.h"
#include "korv/trustedlib.h"
#include "korv/imagebrowse/Imgvwmain.h"
#include "korv/imagebrowse/Setdllpath.h"
#include "korv/imagebrowse/Changesize.h"
#include "korv/imagebrowse/Fullscreenmode.h"
#include <QScreen>
#include <QTest>
#include <QLabel>
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korvdat.h"
#include "korvimage/codec.h"

namespace {

namespace fs = std::filesystem;

// A plain grey picture. With the same value in every byte, the tests can tell pictures apart by
// their size alone.
korv::image::Picture Flat(int w, int h) {
  korv::image::Picture p;
  p.width = w;
  p.height = h;
  p.rgb.assign(size_t(w) * h * 3, 90);
  return p;
}

// Gives the tests a settings folder and a picture folder beside SysRoot(). Many expected values
// rest on the two pictures made here: a.jpg is 200x100 and b.bmp is 60x40.
class ImageBrowse : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    // The base comes first because SysRoot() is used on the next line. The environment must be set
    // before a test builds a viewer or asks for ViewerSettingsFile, as the settings path is
    // expected below this folder.
    KorvTest::SetUp();
    config_ = SysRoot().parent_path() / "config";
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    pics_ = SysRoot().parent_path() / "pics";
    fs::create_directories(pics_);
    std::string jpeg;
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
    // pictures.
    ASSERT_TRUE(korv::image::EncodeJpeg(Flat(200, 100), 90, jpeg));
    korv::test::WriteFileBytes(pics_ / "a.jpg", jpeg);
    korv::test::WriteFileBytes(pics_ / "b.bmp", korv::image::EncodeBmp(Flat(60, 40)));
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    KorvTest::TearDown();
  }
  std::string Pic(const char* name) const { return (pics_ / name).string(); }
  fs::path config_, pics_;
};

// Parsing without usable files. Kind 2 is the result when no picture is accepted, and the scale
// options then fall back to mode 0 and 100 %, even where -o 1 -n 50 were given. A -m at the end
// has no value and changes nothing. Window mode 2 falls back to 0 without a file while mode 3
// stands; 7 and 9 are refused, so "-w 4 -w 9" leaves 4.
TEST(ImageBrowseArgs, CommandLineTable) {
  const std::string missing = "/nonexistent/x.jpg";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string viewer;
    int kind, o, n, w;
  } cases[] = {
      {"-m last", {"-m"}, "", 2, 0, 100, 0},
      {"-m empty", {"-m", "", "-m"}, "", 2, 0, 100, 0},
      {"-m last counts", {"-m", "a", "-m", "b"}, "b", 2, 0, 100, 0},
      {"missing file", {"-f", missing, "-o", "1", "-n", "50"}, "", 2, 0, 100, 0},
      {"-w 2 without a file", {"-w", "2"}, "", 2, 0, 100, 0},
      {"-w 3 without a file", {"-w", "3"}, "", 2, 0, 100, 3},
      {"-w 7", {"-w", "7"}, "", 2, 0, 100, 0},
      {"last accepted -w", {"-w", "4", "-w", "9"}, "", 2, 0, 100, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TKorvViewerArgs a = ParseViewerArgs(c.args);
    EXPECT_EQ(a.name, c.viewer);
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.scaleMode, c.o);
    EXPECT_EQ(a.scale, c.n);
    EXPECT_EQ(a.windowMode, c.w);
  }
}

// Parsing with files that exist. The kind follows the extension, not the content: c.JPEG holds
// just an "x" and still gives 0, as .jpg does, while .bmp gives 1. The match is not free of case,
// since x.Jpg gives 2. A refused -o 9 or -n x leaves the defaults, but -n -5 is passed on as a
// number, as the range is not the parser's business.
TEST_F(ImageBrowse, FileKindsAndScaleOptions) {
  korv::test::WriteFileBytes(pics_ / "x.Jpg", "x");
  korv::test::WriteFileBytes(pics_ / "c.JPEG", "x");
  struct Case {
    std::vector<std::string> args;
    int kind, o, n, w;
    bool d, k, c;
    std::string caption;
  } cases[] = {
      {{"-f", Pic("a.jpg"), "-o", "1", "-n", "50", "-w", "2"}, 0, 1, 50, 2, false, false, false, ""},
      {{"-f", Pic("b.bmp"), "-o", "9", "-n", "x", "-d", "-k", "-c", "-a", "cap"}, 1, 0, 100, 0, true, true, true, "cap"},
      {{"-f", Pic("x.Jpg"), "-o", "1"}, 2, 0, 100, 0, false, false, false, ""},
      {{"-f", Pic("c.JPEG"), "-n", "-5", "-f", Pic("b.bmp")}, 0, 0, -5, 0, false, false, false, ""},
      {{"-f", Pic("a.jpg"), "-a"}, 0, 0, 100, 0, false, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const TKorvViewerArgs a = ParseViewerArgs(c.args);
    EXPECT_EQ(a.kind, c.kind);
    // Each row has its first file at args[1]. In the row with two -f options the first accepted
    // file is expected to win, so b.bmp must not appear here.
    EXPECT_EQ(a.nextFile, c.kind == 2 ? "" : c.args[1]);
    EXPECT_EQ(a.scaleMode, c.o);
    EXPECT_EQ(a.scale, c.n);
    EXPECT_EQ(a.windowMode, c.w);
    EXPECT_EQ(a.takeOver, c.d);
    EXPECT_EQ(a.keepSize, c.k);
    EXPECT_EQ(a.noFit, c.c);
    EXPECT_EQ(a.caption, c.caption);
  }
}

// The viewer name becomes part of the settings file's name, as the two ViewerSettingsFile lines at
// the end show, so separators, a leading dot, spaces and wildcards are refused before anything is
// opened.
TEST_F(ImageBrowse, ViewerNamesThatCannotNameFilesFailTheStart) {
  for (const char* bad : {"a/b", ".hidden", "x y", "a*b", "..", "a\\b"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(IsValidViewerName(bad));
    // Built anew in each round and before the viewer, so that it is there to answer the message
    // box and its count covers this one start.
    formstest::BoxAnswerer boxes;
    TKorvImageViewerMainClass v({"-m", bad, "-f", Pic("a.jpg")});
    QApplication::processEvents();
    EXPECT_FALSE(v.Started());
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, "イメージビューを開始できませんでした");
  }
  EXPECT_FALSE(fs::exists(config_ / "korvane" / "imagebrowse_..ini"));
  EXPECT_TRUE(IsValidViewerName("recimgview"));
  // Without a name the underscore goes too: imagebrowse.ini, not imagebrowse_.ini.
  EXPECT_EQ(ViewerSettingsFile(""), (config_ / "korvane" / "imagebrowse.ini").string());
  EXPECT_EQ(ViewerSettingsFile("recimgview"), (config_ / "korvane" / "imagebrowse_recimgview.ini").string());
}

// Covers the hand-over between processes. The first viewer lives in this test; the second is the
// real program, which finds it by the shared name, leaves its request and ends, while the picture
// changes in the first window.
TEST_F(ImageBrowse, ShowsTheRequestAtItsScaleAndASecondStartHandsOver) {
  formstest::BoxAnswerer boxes;
  TKorvImageViewerMainClass v({"-m", "recimgview", "-s", "-f", Pic("a.jpg"), "-o", "1", "-n", "50"});
  ASSERT_TRUE(v.Started());
  ASSERT_TRUE(v.FirstViewer());
  EXPECT_EQ(v.CurrentFile(), Pic("a.jpg"));
  // 50 % of 200x100.
  EXPECT_EQ(v.ImageSize(), QSize(100, 50));
  EXPECT_EQ(v.windowTitle(), QString("拡大縮小率 50% - %1(更新)").arg(QString::fromStdString(Pic("a.jpg"))));
  const std::string ini = ViewerSettingsFile("recimgview");
  EXPECT_EQ(TKorvIniFile(ini).ReadInteger(kHandOver, "FileOpen", 0), 1);

  // The real program, started as the recorded image viewer starts it.
  korv::SpawnOptions o;
  // The child needs no display this way, so the test also runs where there is no screen.
  o.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  o.stderrSpec = korv::StdioSpec::Null();
  auto second = korv::Process::Spawn(
      {korv::test::BuiltProgram("imagebrowse").string(), "-f", Pic("b.bmp"), "-m", "recimgview", "-o", "1", "-n", "100"}, o);
  ASSERT_TRUE(second);
  // The running viewer belongs to this thread, so its events are handled only while this loop
  // pumps them. Waiting for the child's end first would leave the viewer idle meanwhile.
  ASSERT_TRUE(korv::test::WaitFor([&] {
    QApplication::processEvents();
    return v.CurrentFile() == Pic("b.bmp");
  }, std::chrono::seconds(30)));
  EXPECT_EQ(v.ImageSize(), QSize(60, 40));
  // At 100 % the title is the bare path; the percentage in front appears only for a scaled
  // picture.
  EXPECT_EQ(v.windowTitle(), QString::fromStdString(Pic("b.bmp")));
  auto status = second->Wait(30000);
  ASSERT_TRUE(status.has_value());
  // main returns 0 for a start that was handed over and 1 for one that failed, so this tells the
  // two apart.
  EXPECT_EQ(status->code, 0);
  EXPECT_TRUE(boxes.seen.empty());

  // Another name is a viewer of its own.
  TKorvImageViewerMainClass other({"-m", "other", "-f", Pic("b.bmp")});
  // Being first is decided per name: "recimgview" is still running here and does not stand in the
  // way.
  EXPECT_TRUE(other.FirstViewer());
  other.ExitViewer();

  // The window's place and colour at exit, read by the next start.
  v.move(30, 40);
  v.ExitViewer();
  EXPECT_EQ(TKorvIniFile(ini).ReadString(kFormData, "MainBGColor", ""), "16777215");
  // The default of -1 tells a stored 0 from a key that was never written.
  EXPECT_EQ(TKorvIniFile(ini).ReadInteger(kHandOver, "iValK", -1), 0);
}

// Without -s the viewer runs restricted. The same faulty request, 500 %, is made in both modes:
// restricted, it falls back to 100 % in silence; with -s it falls back and a message gives the
// permitted range.
TEST_F(ImageBrowse, RestrictedModeShowsNoMessages) {
  formstest::BoxAnswerer boxes;
  TKorvImageViewerMainClass v({"-f", Pic("a.jpg"), "-o", "1", "-n", "500", "-a", "録画"});
  ASSERT_TRUE(v.Started());
  QApplication::processEvents();
  EXPECT_EQ(v.FileOperation(), 0);
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(v.ImageSize(), QSize(200, 100));  // out of 10..300: 100 %
  // With -a the title carries the caption instead of the file's path, parted by an ideographic
  // space.
  EXPECT_EQ(v.windowTitle(), QString("イメージビュー\u3000録画"));
  v.ExitViewer();

  // With file operations permitted the same request is answered.
  TKorvImageViewerMainClass w({"-s", "-f", Pic("a.jpg"), "-o", "1", "-n", "500"});
  QApplication::processEvents();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, "拡大縮小率は 10% ～ 300% で指定してください");
  w.ExitViewer();
}

// Checks the loader's conditions one at a time. Each refusal starts from a state that was accepted
// and changes a single permission, so it is clear which one caused the refusal.
TEST_F(ImageBrowse, LibraryOnlyFromAFolderNoOneElseCanWrite) {
  const fs::path lib = korv::SelfExeDir() / "libimagelib.so";
  ASSERT_TRUE(fs::exists(lib));
  const fs::path dir = SysRoot().parent_path() / "libs";
  // The modes are set outright after the copy, so that neither the umask nor the source file's
  // mode decides the outcome.
  fs::create_directories(dir);
  fs::copy_file(fs::canonical(lib), dir / "libimagelib.so");
  ::chmod(dir.c_str(), 0755);
  ::chmod((dir / "libimagelib.so").c_str(), 0755);
  std::string why;
  void* h = korv::LoadTrustedLibrary(dir / "libimagelib.so", &why);
  EXPECT_NE(h, nullptr) << why;
  ::chmod(dir.c_str(), 0775);
  // 0775 differs from the accepted 0755 by the group's write bit alone, and the library file
  // itself is unchanged.
  EXPECT_EQ(korv::LoadTrustedLibrary(dir / "libimagelib.so", &why), nullptr);
  EXPECT_NE(why.find("writable by group or others"), std::string::npos) << why;
  ::chmod(dir.c_str(), 0755);
  ::chmod((dir / "libimagelib.so").c_str(), 0777);
  // The folder is back at 0755 here, so the refusal must come from the file's own mode, 0777.
  EXPECT_EQ(korv::LoadTrustedLibrary(dir / "libimagelib.so", &why), nullptr);
  EXPECT_EQ(korv::LoadTrustedLibrary("libs/libimagelib.so", &why), nullptr);  // relative: never
}


// A folder holding a copy of the real library, as the dialog is pointed at.
fs::path LibraryCopy(const fs::path& dir, mode_t folderMode) {
  fs::create_directories(dir);
  fs::copy_file(fs::canonical(korv::SelfExeDir() / "libimagelib.so"), dir / "libimagelib.so",
                fs::copy_options::overwrite_existing);
  ::chmod((dir / "libimagelib.so").c_str(), 0755);
  ::chmod(dir.c_str(), folderMode);
  return dir;
}

// Drives TForm5 without a viewer. It separates the two checks of the dialog: a change of the path
// asks only whether the file is there, whereas OK also has the loader judge the permissions.
TEST_F(ImageBrowse, LibraryFolderDialogKeepsTheFolderAndLoadsOnlyATrustedOne) {
  const std::string ini = ViewerSettingsFile("");
  // No viewer has run in this test, so the settings folder is created here for the dialog to write
  // into.
  fs::create_directories(fs::path(ini).parent_path());
  const fs::path good = LibraryCopy(SysRoot().parent_path() / "good", 0755);
  const fs::path shared = LibraryCopy(SysRoot().parent_path() / "shared", 0775);
  // Opens the file anew on each call and so reads what is on disk at that moment.
  auto dllPath = [&] { return TKorvIniFile(ini).ReadString(kHandOver, "DllPath", ""); };

  TForm5 f(ini, "libimagelib.so");
  EXPECT_EQ(f.windowTitle(), "フォルダ設定");
  EXPECT_FALSE(f.bDllOk->isEnabled());
  // setText runs the change handler before it returns, so the results can be checked without
  // pumping events.
  f.txDllPath->setText(QString::fromStdString(pics_.string()));  // no library there
  EXPECT_FALSE(f.bDllOk->isEnabled());
  EXPECT_EQ(dllPath(), "");
  f.txDllPath->setText(QString::fromStdString(shared.string()));
  // OK is enabled although the folder is writable by its group: the edit check looks only for the
  // file's presence.
  EXPECT_TRUE(f.bDllOk->isEnabled());
  EXPECT_EQ(dllPath(), shared.string());  // written before OK

  // A folder others can write: OK loads nothing and the dialog stays.
  bool accepted = false;
  QObject::connect(&f, &QDialog::accepted, [&] { accepted = true; });
  // Shown so that isVisible below can tell a dialog that stayed open from one that was closed.
  f.show();
  f.bDllOk->click();
  EXPECT_FALSE(accepted);
  EXPECT_TRUE(f.isVisible());
  // The refused load returned before library_ was set, so there is nothing to take.
  EXPECT_EQ(f.TakeLibrary(), nullptr);

  f.txDllPath->setText(QString::fromStdString(good.string()));
  f.bDllCancel->click();
  EXPECT_EQ(dllPath(), good.string());  // kept though cancelled
  // The edit stored the folder, but only OK loads, so a cancelled dialog has no handle to give.
  EXPECT_EQ(f.TakeLibrary(), nullptr);
}

TEST_F(ImageBrowse, LibraryChosenInTheDialogServesTheViewer) {
  const fs::path good = LibraryCopy(SysRoot().parent_path() / "good", 0755);
  TKorvImageViewerMainClass v({"-s", "-f", Pic("a.jpg")});
  ASSERT_TRUE(v.Started());
  QApplication::processEvents();
  // AskLibraryFolder blocks in the dialog, so the answer is scheduled beforehand and runs inside
  // the dialog's own event loop. The flag is captured by value because the parameter is gone by
  // the time the timer fires.
  auto answer = [&](bool ok) {
    QTimer::singleShot(20, [&, ok] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<TForm5*>(w); d && d->isVisible()) {
          // The path must be set before the click: it enables OK, and a click on a disabled button
          // does nothing.
          if (ok) d->txDllPath->setText(QString::fromStdString(good.string()));
          (ok ? d->bDllOk : d->bDllCancel)->click();
        }
    });
  };
  answer(false);
  // Cancel comes first, while no folder has been chosen, and must be reported as a failure.
  EXPECT_FALSE(v.AskLibraryFolder());
  answer(true);
  ASSERT_TRUE(v.AskLibraryFolder());
  // Mode 2 sets the scale to the given percentage, here turning 200x100 into 100x50.
  EXPECT_EQ(v.ChangeScale(2, 50), 0);  // through the library just loaded
  EXPECT_EQ(v.ImageSize(), QSize(100, 50));
  EXPECT_EQ(TKorvIniFile(v.SettingsFile()).ReadString(kHandOver, "DllPath", ""), good.string());
  v.ExitViewer();
}

// Covers the scale form's entry check and its messages, first with a picture and then without one,
// where a valid entry can still fail.
TEST_F(ImageBrowse, ScaleFormChecksTheEntryAndScalesThePicture) {
  formstest::BoxAnswerer boxes;
  TKorvImageViewerMainClass v({"-s", "-f", Pic("a.jpg")});
  ASSERT_TRUE(v.Started());
  QApplication::processEvents();
  TForm3 f(&v);
  // Both buttons wait for the first edit; the form opens with nothing to apply.
  EXPECT_FALSE(f.Button1->isEnabled());
  EXPECT_FALSE(f.Button3->isEnabled());
  // The order of the rows matters: the refused entries come first, so all of them must leave the
  // picture at its original 200x100. 9 and 301 lie just outside the range, 10 and 300 are its
  // accepted ends. "12x" must be refused as a whole rather than read as 12.
  struct Case {
    const char* text;
    const char* message;  // "" : none
    QSize size;
  } cases[] = {
      {"9", "拡大縮小率は 10% ～ 300% で指定してください", QSize(200, 100)},
      {"301", "拡大縮小率は 10% ～ 300% で指定してください", QSize(200, 100)},
      {"abc", "拡大縮小率を整数で指定してください", QSize(200, 100)},
      {"", "拡大縮小率を整数で指定してください", QSize(200, 100)},
      {"12x", "拡大縮小率を整数で指定してください", QSize(200, 100)},
      {"10", "", QSize(20, 10)},
      {"300", "", QSize(600, 300)},
  };
  for (const Case& c : cases) {
    // The list of seen boxes only grows, so it is emptied before each entry to count that entry's
    // messages alone.
    boxes.seen.clear();
    f.Edit1->setText(c.text);
    f.Button3Click();
    QApplication::processEvents();
    if (*c.message) {
      ASSERT_EQ(boxes.seen.size(), 1u) << c.text;
      EXPECT_EQ(boxes.seen[0].text, QString(c.message)) << c.text;
    } else {
      EXPECT_TRUE(boxes.seen.empty()) << c.text;
    }
    EXPECT_EQ(v.ImageSize(), c.size) << c.text;
  }
  EXPECT_TRUE(f.Button1->isEnabled());  // stays enabled once edited
  v.ExitViewer();

  // Without a picture the scaling fails: reported, except at 100 %.
  TKorvImageViewerMainClass empty({"-s", "-m", "other"});
  ASSERT_TRUE(empty.Started());
  TForm3 g(&empty);
  // 100 % needs no scaling and therefore cannot fail. Below it the message speaks of reducing,
  // above it of enlarging, so both sides are tried.
  for (auto [text, message] : {std::pair{"100", ""}, {"50", "画像の縮小に失敗しました"}, {"150", "画像の拡大に失敗しました"}}) {
    boxes.seen.clear();
    g.Edit1->setText(text);
    g.Button3Click();
    QApplication::processEvents();
    if (*message) {
      ASSERT_EQ(boxes.seen.size(), 1u) << text;
      EXPECT_EQ(boxes.seen[0].text, QString(message));
    } else {
      EXPECT_TRUE(boxes.seen.empty()) << text;
    }
  }
  empty.ExitViewer();
}

// Follows a colour from the options form to the window, into the settings file and out again in a
// second viewer. The outer braces end the first viewer before the second one starts, so the colour
// can come back only through the file.
TEST_F(ImageBrowse, OptionsFormColourIsAppliedKeptAndRestored) {
  {
    TKorvImageViewerMainClass v({"-s", "-f", Pic("a.jpg")});
    ASSERT_TRUE(v.Started());
    QApplication::processEvents();
    const QColor before = v.BackgroundColour();
    {
      // A form of its own for the case where OK is pressed with nothing chosen; it is gone before
      // the next form is made.
      TForm2 f(&v);
      EXPECT_EQ(f.windowTitle(), "設定");
      EXPECT_FALSE(f.Edit1->isEnabled());
      f.Button3->click();  // OK without a choice
      EXPECT_EQ(v.BackgroundColour(), before);
    }
    TForm2 f(&v);
    // An invalid QColor is what Qt's colour dialog returns on cancel. TakeColour receives it
    // directly, so no modal chooser has to be driven.
    f.TakeColour(QColor());  // the chooser cancelled
    EXPECT_EQ(f.Chosen(), before);
    f.TakeColour(QColor(255, 0, 0));
    EXPECT_EQ(v.BackgroundColour(), before);  // not before 適用
    // Button4 applies the choice at once. Button2 then closes the form and must not take the
    // colour back.
    f.Button4->click();
    f.Button2->click();
    EXPECT_EQ(v.BackgroundColour(), QColor(255, 0, 0));  // 適用 stays after キャンセル
    v.ExitViewer();
    // Red is kept in the lowest byte: 255 is pure red, just as 16777215, all three bytes full, is
    // the white stored by default.
    EXPECT_EQ(TKorvIniFile(v.SettingsFile()).ReadString(kFormData, "MainBGColor", ""), "255");
  }
  TKorvImageViewerMainClass w({"-s", "-f", Pic("a.jpg")});
  ASSERT_TRUE(w.Started());
  QApplication::processEvents();
  EXPECT_EQ(w.BackgroundColour(), QColor(255, 0, 0));
  w.ExitViewer();
}

// The picture keeps its proportions by using the smaller of the two ratios. For 200x100 on 800x600
// these are 4 and 6, so 4 gives 800x400. For 1600x1800 they are 1/2 and 1/3, and 1600 / 3 is cut
// to 533. Mode 1 differs only for a picture that fits, which it leaves unenlarged. A side of zero
// has no ratio and gives an invalid QSize.
TEST(ImageBrowseFullScreen, SizeTable) {
  struct Case {
    QSize picture, screen;
    int mode;
    QSize want;
  } cases[] = {
      {{200, 100}, {800, 600}, 0, {800, 400}},    // fits: enlarged by the smaller ratio
      {{200, 100}, {800, 600}, 1, {200, 100}},    // fits: kept at 100 %
      {{1600, 300}, {800, 600}, 0, {800, 150}},   // only the width exceeds
      {{1600, 300}, {800, 600}, 1, {800, 150}},   // too large: as mode 0
      {{400, 1200}, {800, 600}, 0, {200, 600}},   // only the height exceeds
      {{1600, 1800}, {800, 600}, 0, {533, 600}},  // both: the smaller ratio, truncated
      {{400, 300}, {800, 600}, 0, {800, 600}},    // equal ratios
      {{0, 10}, {800, 600}, 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(FullScreenSize(c.picture, c.screen, c.mode), c.want) << c.picture.width() << "x" << c.picture.height();
}

// Starts at 50 % on purpose, to show that full screen works from the original picture. Each way
// back is then tried in turn, together with the scale it leaves in the main window.
TEST_F(ImageBrowse, FullScreenShowsTheUnscaledPictureAndItsKeysReturn) {
  TKorvImageViewerMainClass v({"-s", "-f", Pic("a.jpg"), "-o", "1", "-n", "50"});
  ASSERT_TRUE(v.Started());
  QApplication::processEvents();
  ASSERT_EQ(v.CurrentScale(), 50);
  const QSize screen = QGuiApplication::primaryScreen()->size();
  ASSERT_EQ(v.ShowFullScreen(0), 0);
  TForm4* f = v.FullScreenForm();
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->isVisible());
  // The label covers the whole screen, while its pixmap has only the size that keeps the
  // proportions.
  EXPECT_EQ(f->Image1->size(), screen);
  EXPECT_EQ(f->Image1->pixmap().size(), FullScreenSize(QSize(200, 100), screen, 0));  // from 100 %, not 50 %

  QTest::keyClick(f, Qt::Key_Asterisk);  // the main keyboard's: nothing
  EXPECT_TRUE(f->isVisible());
  // The keypad modifier is what tells this key from the one before. It leaves full screen and also
  // resets the 50 % to 100 %.
  QTest::keyClick(f, Qt::Key_Asterisk, Qt::KeypadModifier);
  EXPECT_FALSE(f->isVisible());
  EXPECT_TRUE(v.isVisible());
  EXPECT_EQ(v.CurrentScale(), 100);

  ASSERT_EQ(v.ShowFullScreen(1), 0);
  // Mode 1 leaves a small picture at its own size; this counts on a screen of at least 200x100.
  // The form is reused, so the pointer taken above stays in use.
  EXPECT_EQ(f->Image1->pixmap().size(), QSize(200, 100));
  QTest::keyClick(f, Qt::Key_Plus, Qt::KeypadModifier);
  EXPECT_FALSE(f->isVisible());
  // Plus leaves full screen and takes one step of ten points from the 100 % set before.
  EXPECT_EQ(v.CurrentScale(), 110);
  ASSERT_EQ(v.ShowFullScreen(1), 0);
  // Escape just returns: the scale stays at 110.
  QTest::keyClick(f, Qt::Key_Escape);
  EXPECT_FALSE(f->isVisible());
  EXPECT_EQ(v.CurrentScale(), 110);
  ASSERT_EQ(v.ShowFullScreen(1), 0);
  QTest::mouseDClick(f, Qt::LeftButton);
  EXPECT_FALSE(f->isVisible());
  v.ExitViewer();
}

// Triggers the menu's fixed scales by object name, then calls the same function on a viewer
// without a picture, where reducing and enlarging each report a failure of their own.
TEST_F(ImageBrowse, PresetScaleItems) {
  formstest::BoxAnswerer boxes;
  TKorvImageViewerMainClass v({"-s", "-f", Pic("a.jpg")});
  ASSERT_TRUE(v.Started());
  QApplication::processEvents();
  for (auto [percent, size] : {std::pair{25, QSize(50, 25)}, {75, QSize(150, 75)}, {200, QSize(400, 200)}}) {
    QAction* item = v.findChild<QAction*>(QString("mnuScale%1").arg(percent));
    ASSERT_NE(item, nullptr) << percent;
    item->trigger();
    // Each preset counts from the original and not from the scale before: 75 after 25 gives
    // 150x75.
    EXPECT_EQ(v.CurrentScale(), percent);
    EXPECT_EQ(v.ImageSize(), size);
  }
  EXPECT_TRUE(boxes.seen.empty());
  v.ExitViewer();
  TKorvImageViewerMainClass empty({"-s", "-m", "other"});
  ASSERT_TRUE(empty.Started());
  empty.ScaleToPreset(50);
  empty.ScaleToPreset(150);
  QApplication::processEvents();
  // The list is not emptied in between, so exactly two boxes also proves that the successful
  // presets showed none. Their order follows the two calls.
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_EQ(boxes.seen[0].text, "画像の縮小に失敗しました");
  EXPECT_EQ(boxes.seen[1].text, "画像の拡大に失敗しました");
  empty.ExitViewer();
}

// Keypad keys change the scale by ten points and the asterisk resets it. Delete asks first, and
// the box answerer is told to press No.
TEST_F(ImageBrowse, NumericPadKeysScaleAndDeleteAsks) {
  formstest::BoxAnswerer boxes({"btnNo"});
  TKorvImageViewerMainClass v({"-s", "-f", Pic("a.jpg")});
  ASSERT_TRUE(v.Started());
  QApplication::processEvents();
  QTest::keyClick(&v, Qt::Key_Plus, Qt::KeypadModifier);
  EXPECT_EQ(v.CurrentScale(), 110);
  QTest::keyClick(&v, Qt::Key_Plus);  // the main keyboard's: nothing
  EXPECT_EQ(v.CurrentScale(), 110);
  QTest::keyClick(&v, Qt::Key_Minus, Qt::KeypadModifier);
  QTest::keyClick(&v, Qt::Key_Minus, Qt::KeypadModifier);
  // Two steps down from 110: the steps are points of the original size, since tenths of the
  // current scale would not end on 90.
  EXPECT_EQ(v.CurrentScale(), 90);
  QTest::keyClick(&v, Qt::Key_Asterisk, Qt::KeypadModifier);
  EXPECT_EQ(v.CurrentScale(), 100);
  QTest::keyClick(&v, Qt::Key_Delete);  // answered No: the file stays
  QApplication::processEvents();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, "ファイルを削除しますか？");
  // No is the default button, so that a stray Enter does not delete the picture.
  EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
  EXPECT_TRUE(fs::exists(Pic("a.jpg")));
  v.ExitViewer();
}

// Window modes 2 and 5 both open at full screen and differ in how they scale: 2 enlarges a small
// picture, as mode 0 of FullScreenSize, and 5 leaves it at 100 %, as mode 1.
TEST_F(ImageBrowse, WindowModesTwoAndFiveStartAtFullScreen) {
  for (auto [mode, want] : {std::pair{"2", 0}, {"5", 1}}) {
    TKorvImageViewerMainClass v({"-s", "-f", Pic("a.jpg"), "-w", mode});
    ASSERT_TRUE(v.Started());
    QApplication::processEvents();
    ASSERT_NE(v.FullScreenForm(), nullptr) << mode;
    EXPECT_TRUE(v.FullScreenForm()->isVisible());
    // The main window is hidden while the picture fills the screen, and Escape must bring it back.
    EXPECT_FALSE(v.isVisible());
    const QSize screen = QGuiApplication::primaryScreen()->size();
    EXPECT_EQ(v.FullScreenForm()->Image1->pixmap().size(), FullScreenSize(QSize(200, 100), screen, want)) << mode;
    QTest::keyClick(v.FullScreenForm(), Qt::Key_Escape);
    EXPECT_TRUE(v.isVisible());
    v.ExitViewer();
  }
}

// Runs a command and returns all it wrote to standard output, line ends included. A command that
// cannot be started gives an empty string, which then fails the caller's comparison.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// ChangeScale with mode 0 moves the scale by points and with mode 2 sets it. A result of 3 means
// the new scale would leave 10..300, in which case the picture stays as it was.
TEST_F(ImageBrowse, ZoomSteps) {
  TKorvImageViewerMainClass v({"-s", "-f", Pic("a.jpg")});
  EXPECT_EQ(v.ChangeScale(0, 10), 0);
  EXPECT_EQ(v.ImageSize(), QSize(220, 110));
  EXPECT_EQ(v.ChangeScale(2, 300), 0);
  // 300 + 10 would be 310, so the size must still be that of 300 %, 600x300.
  EXPECT_EQ(v.ChangeScale(0, 10), 3);
  EXPECT_EQ(v.ImageSize(), QSize(600, 300));
  EXPECT_EQ(v.ChangeScale(2, 10), 0);
  // The same at the lower end: 10 - 10 would be 0.
  EXPECT_EQ(v.ChangeScale(0, -10), 3);
  v.ShowOriginalImage();
  EXPECT_EQ(v.CurrentScale(), 100);
  EXPECT_EQ(v.ImageSize(), QSize(200, 100));
  v.ExitViewer();
}

// Saves at several scales and has ImageMagick name the format and size, so that a fault shared by
// this program's own encoder and decoder cannot hide. The target's extension selects the format,
// and .dib is written as a bitmap too.
TEST_F(ImageBrowse, SaveAsBitmapAndJpegAsImageMagickReadsThem) {
  TKorvImageViewerMainClass v({"-s", "-f", Pic("a.jpg")});
  struct Case {
    int scale;
    const char* target;
    const char* identify;
  } cases[] = {{100, "u.bmp", "BMP3 200 100"}, {100, "u.jpg", "JPEG 200 100"},
               {50, "s.bmp", "BMP3 100 50"},   {50, "s.jpg", "JPEG 100 50"},
               {150, "s.dib", "BMP3 300 150"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ASSERT_EQ(v.ChangeScale(2, c.scale), 0);
    // Mode 0 writes a copy and the viewer stays on its own file; mode 1 further down moves on to
    // the new one.
    ASSERT_EQ(v.SaveImageAsTo(0, Pic(c.target)), 0);
    // The format string has no line end, so the output can be compared as it is.
    EXPECT_EQ(Shell("identify -format '%m %w %h' " + Pic(c.target)), c.identify);
    EXPECT_EQ(v.CurrentFile(), Pic("a.jpg"));
  }
  // An unscaled JPEG saved as JPEG is the same file.
  EXPECT_EQ(korv::test::ReadFileBytes(Pic("u.jpg")), korv::test::ReadFileBytes(Pic("a.jpg")));
  // Save and use: the viewer goes on with the bitmap at 100 %.
  ASSERT_EQ(v.ChangeScale(2, 50), 0);
  ASSERT_EQ(v.SaveImageAsTo(1, Pic("use.bmp")), 0);
  EXPECT_EQ(v.CurrentFile(), Pic("use.bmp"));
  // The picture saved at 50 % has become the original, so its 100x50 now counts as 100 %.
  EXPECT_EQ(v.CurrentScale(), 100);
  EXPECT_EQ(v.ImageSize(), QSize(100, 50));
  EXPECT_EQ(v.windowTitle(), QString::fromStdString(Pic("use.bmp")));
  // A target in a folder that does not exist gives 1.
  EXPECT_EQ(v.SaveImageAsTo(0, "/nonexistent/dir/x.jpg"), 1);
  v.ExitViewer();
}

// Points both the data folder and the home folder into the test's own area, so that the user's
// real trash is left alone, and puts both back at the end.
TEST_F(ImageBrowse, DeleteMovesTheFileToTheTrash) {
  const fs::path data = SysRoot().parent_path() / "data";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  // The home folder beside the picture, as a person's: a file on another
  // file system than the home goes to that file system's own trash.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  fs::create_directories(SysRoot().parent_path() / "home");
  ::setenv("HOME", (SysRoot().parent_path() / "home").c_str(), 1);
  TKorvImageViewerMainClass v({"-s", "-f", Pic("b.bmp")});
  ASSERT_TRUE(v.DeleteImageFile());
  EXPECT_FALSE(fs::exists(Pic("b.bmp")));
  EXPECT_TRUE(fs::exists(data / "Trash" / "files" / "b.bmp"));
  // The desktop trash format keeps a record next to each trashed file; its Path line tells a file
  // manager where to restore the file.
  const std::string info = korv::test::ReadFileBytes(data / "Trash" / "info" / "b.bmp.trashinfo");
  EXPECT_NE(info.find("Path=" + Pic("b.bmp")), std::string::npos) << info;
  // Nothing is shown after the deletion: file name and title are cleared, and a second deletion
  // has no file to work on and fails.
  EXPECT_EQ(v.CurrentFile(), "");
  EXPECT_EQ(v.windowTitle(), "イメージビュー");
  EXPECT_FALSE(v.DeleteImageFile());
  v.ExitViewer();
  ::unsetenv("XDG_DATA_HOME");
  // An empty string stands for a HOME that was not set, which must be removed again rather than
  // set to nothing.
  if (home.empty()) ::unsetenv("HOME"); else ::setenv("HOME", home.c_str(), 1);
}

// With -d the viewer takes the picture over: it moves to a private folder and the original
// disappears. Only one such copy is kept, so the next one taken over replaces it.
TEST_F(ImageBrowse, TakenOverCopiesLeaveTheirFolderAndGoWithTheNext) {
  fs::copy_file(Pic("a.jpg"), Pic("first.jpg"));
  TKorvImageViewerMainClass v({"-m", "recimgview", "-f", Pic("first.jpg"), "-d"});
  const fs::path folder = TKorvImageViewerMainClass::TakeOverFolder();
  const std::string copy = (folder / "first.jpg").string();
  EXPECT_FALSE(fs::exists(Pic("first.jpg")));
  EXPECT_EQ(v.CurrentFile(), copy);
  // Only the owner may read the copy or enter its folder. The mask limits the comparison to the
  // permission bits, leaving out set-id and sticky.
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  const std::string ini = v.SettingsFile();
  // The path is kept in the settings so that the copy can still be found when the next picture is
  // taken over.
  EXPECT_EQ(TKorvIniFile(ini).ReadString(kHandOver, "OldFile", ""), copy);

  // The next taken-over picture, handed over by the real program, removes the first copy.
  fs::copy_file(Pic("b.bmp"), Pic("second.bmp"));
  korv::SpawnOptions o;
  o.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  o.stderrSpec = korv::StdioSpec::Null();
  auto second = korv::Process::Spawn(
      {korv::test::BuiltProgram("imagebrowse").string(), "-f", Pic("second.bmp"), "-m", "recimgview", "-d"}, o);
  ASSERT_TRUE(second);
  ASSERT_TRUE(korv::test::WaitFor([&] {
    QApplication::processEvents();
    return v.CurrentFile() == (folder / "second.bmp").string();
  }, std::chrono::seconds(30)));
  // The first copy must be gone as soon as the second picture is shown; nothing more is waited for
  // here.
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(Pic("second.bmp")));
  EXPECT_EQ(v.ImageSize(), QSize(60, 40));
  ASSERT_TRUE(second->Wait(30000).has_value());
  v.ExitViewer();
}


// Turns a desktop entry's Exec line into an argument list. File codes such as %f and %U become the
// path, once only: a second %f is dropped. %i, %c and %k vanish, %% becomes a percent sign, and a
// line without a file code gets the path at its end. The space in the path must never split it
// into two arguments.
TEST(OpenWith, ExecLinesTable) {
  const std::string f = "/tmp/a b.jpg";
  struct Case {
    const char* exec;
    std::vector<std::string> argv;
  } cases[] = {
      {"viewer %f", {"viewer", f}},
      {"viewer --one %U --x", {"viewer", "--one", f, "--x"}},
      {"viewer", {"viewer", f}},
      {"\"/opt/my viewer/bin\" -q %i %c %k %F", {"/opt/my viewer/bin", "-q", f}},
      {"sh -c \"echo \\\"\\$1\\\"\" 100%% %f", {"sh", "-c", "echo \"$1\"", "100%", f}},
      {"viewer %f %f", {"viewer", f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exec);
    EXPECT_EQ(KorvExecArgv(c.exec, f), c.argv);
  }
}

// Installs a desktop entry whose program is a script that records its arguments, picks it in the
// dialog and checks what the script was given. The application receives a copy of the picture, not
// the file itself.
TEST_F(ImageBrowse, OpenWithListsTheDesktopEntryAndStartsItWithTheCopy) {
  const fs::path data = SysRoot().parent_path() / "data";
  fs::create_directories(data / "applications");
  const fs::path out = SysRoot().parent_path() / "args.txt";
  const fs::path script = SysRoot().parent_path() / "record.sh";
  // The script writes to a .part file and renames it, so the test never reads a half-written
  // result. It prints the number of arguments first, then one argument a line.
  korv::test::WriteFileBytes(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " + out.string() + ".part && mv " + out.string() + ".part " +
                                        out.string() + "\n");
  ::chmod(script.c_str(), 0755);
  korv::test::WriteFileBytes(data / "applications" / "korvtest-view.desktop",
                             "[Desktop Entry]\nType=Application\nName=Korv Test Viewer\nName[ja]=テスト\n"
                             "MimeType=image/png;image/jpeg;\nExec=" + script.string() + " --open %f\n");
  korv::test::WriteFileBytes(data / "applications" / "hidden.desktop",
                             "[Desktop Entry]\nType=Application\nName=Hidden\nNoDisplay=true\nMimeType=image/jpeg;\nExec=false\n");
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  // The system's entries stay (the MIME database lies there too).
  ::setenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share", 1);
  const auto apps = KorvAppsForMime("image/jpeg");
  ASSERT_FALSE(apps.empty());
  EXPECT_EQ(apps[0].name, "Korv Test Viewer");  // the user's folder comes first
  EXPECT_EQ(apps[0].id, "korvtest-view.desktop");
  // An entry marked NoDisplay is left out although its MIME type matches.
  for (const auto& a : apps) EXPECT_NE(a.name, "Hidden");

  fs::copy_file(Pic("a.jpg"), Pic("with space.jpg"));
  TKorvImageViewerMainClass v({"-s", "-f", Pic("with space.jpg")});
  formstest::DialogDriver driver;
  // The expectation is set before the call, because OpenWithApplication does not return until the
  // dialog has been answered.
  driver.Expect("TfmOpenWith", [](QWidget* w) {
    auto* dlg = static_cast<TfmOpenWith*>(w);
    EXPECT_EQ(dlg->lstApps->currentItem()->text(), "Korv Test Viewer");
    dlg->accept();
  });
  const std::string copy = v.OpenWithApplication();
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(fs::path(copy).parent_path(), fs::path(TKorvImageViewerMainClass::TakeOverFolder()));
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(driver.Done());
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(out) && !korv::test::ReadFileBytes(out).empty(); }));
  // Two arguments, the option and the path: the space in the file name did not split it.
  EXPECT_EQ(korv::test::ReadFileBytes(out), "2\n--open\n" + copy + "\n");

  // A copy the application changed is left alone: the next one is stamped.
  fs::last_write_time(copy, fs::last_write_time(copy) - std::chrono::hours(1));
  driver.Expect("TfmOpenWith", [](QWidget* w) { static_cast<QDialog*>(w)->accept(); });
  const std::string stamped = v.OpenWithApplication();
  // Moving the time stamp back an hour makes the first copy look changed, so it must not be
  // overwritten and the new copy needs another name.
  EXPECT_NE(stamped, copy);
  // Skips the fourteen characters of the stamp; the original name follows after an underscore.
  EXPECT_EQ(fs::path(stamped).filename().string().substr(14), "_with space.jpg");
  EXPECT_TRUE(fs::exists(copy));
  v.ExitViewer();
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_DATA_DIRS");
}

}  // namespace

namespace {

// Overwriting stores the picture at its current scale and keeps the file's format: 150 % of
// 200x100 makes c.jpg 300x150, and 50 % of 60x40 makes d.bmp 30x20.
TEST_F(ImageBrowse, OverwriteWritesTheScaledPictureInTheFilesKind) {
  formstest::BoxAnswerer boxes;
  fs::copy_file(Pic("a.jpg"), Pic("c.jpg"));
  fs::copy_file(Pic("b.bmp"), Pic("d.bmp"));
  struct Case {
    const char* file;
    int percent;
    const char* identify;
  } cases[] = {{"c.jpg", 150, "JPEG 300 150"}, {"d.bmp", 50, "BMP3 30 20"}, {"a.jpg", 100, "JPEG 200 100"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TKorvImageViewerMainClass v({"-s", "-f", Pic(c.file), "-o", "1", "-n", std::to_string(c.percent)});
    ASSERT_EQ(v.CurrentScale(), c.percent);
    ASSERT_TRUE(v.SaveOverwrite());
    // Read back by an independent decoder; the viewer shows it as its new 100 %.
    EXPECT_EQ(Shell("identify -format '%m %w %h' " + Pic(c.file)), c.identify);
    // The file now holds the scaled pixels, so keeping the old percentage would scale them a
    // second time.
    EXPECT_EQ(v.CurrentScale(), 100);
    EXPECT_EQ(v.windowTitle(), QString::fromStdString(Pic(c.file)));
    v.ExitViewer();
  }
  // No stray temporary file beside the pictures.
  for (const auto& e : fs::directory_iterator(pics_)) EXPECT_NE(e.path().filename().string()[0], '.');
  EXPECT_TRUE(boxes.seen.empty());
}

// Three ways to a new picture or to none: dropped files, the open dialog and the pop-up menu. A
// file that is refused or cannot be read must leave the one shown before in place.
TEST_F(ImageBrowse, DropsAndTheOpenDialogShowTheFileOrKeepThePreviousOne) {
  formstest::BoxAnswerer boxes;
  fs::copy_file(Pic("a.jpg"), Pic("e.JPEG"));
  korv::test::WriteFileBytes(pics_ / "broken.jpg", "not a picture");
  korv::test::WriteFileBytes(pics_ / "x.png", "png");
  TKorvImageViewerMainClass v({"-s", "-f", Pic("a.jpg")});
  // Three files dropped: the message names the first, which is opened.
  v.DropFiles({Pic("b.bmp"), Pic("a.jpg"), Pic("e.JPEG")});
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen.back().text, QString::fromStdString("複数のファイルを開くことはできません\n" + Pic("b.bmp") + "\nを開きます"));
  EXPECT_EQ(v.CurrentFile(), Pic("b.bmp"));
  EXPECT_EQ(v.ImageSize(), QSize(60, 40));
  v.DropFiles({Pic("e.JPEG")});
  EXPECT_EQ(v.CurrentFile(), Pic("e.JPEG"));
  // Another extension is refused; an unreadable file keeps the previous one.
  v.DropFiles({Pic("x.png")});
  EXPECT_EQ(boxes.seen.back().text, "ファイルの形式が不正です\nJPEG･BMPファイルを指定してください");
  EXPECT_EQ(v.CurrentFile(), Pic("e.JPEG"));
  v.DropFiles({Pic("broken.jpg")});
  EXPECT_EQ(boxes.seen.back().text, "画像ファイルのオープンに失敗しました");
  EXPECT_EQ(v.CurrentFile(), Pic("e.JPEG"));
  // Still the size of e.JPEG, a copy of a.jpg, so the failed open changed neither the name nor the
  // picture.
  EXPECT_EQ(v.ImageSize(), QSize(200, 100));

  // The open dialog: the chosen file is shown at 100 %.
  bool driven = false;
  // Set up before OpenImageByDialog, which blocks until the dialog closes. accept is protected in
  // QFileDialog, so it is called by name through the meta-object.
  formstest::WhenShown<QFileDialog>([&](QFileDialog* dlg) {
    driven = dlg->objectName() == "dlgOpen";
    dlg->setDirectory(QString::fromStdString(pics_.string()));
    dlg->selectFile("b.bmp");
    QMetaObject::invokeMethod(dlg, "accept");
  });
  EXPECT_TRUE(v.OpenImageByDialog());
  EXPECT_TRUE(driven);
  EXPECT_EQ(v.CurrentFile(), Pic("b.bmp"));
  EXPECT_EQ(v.CurrentScale(), 100);

  // The pop-up menu carries the commands; file operations only while permitted.
  QMenu* popup = v.PopupMenu();
  ASSERT_NE(popup, nullptr);
  // Sends the signal by hand, so that the items are brought up to date without a menu opening on
  // screen and blocking the test.
  QMetaObject::invokeMethod(popup, "aboutToShow");
  for (const char* name : {"pmuOpen", "pmuOverwrite", "pmuDelete", "pmuOpenWith", "pmuScale50", "pmuFullScreen"}) {
    QAction* a = v.findChild<QAction*>(name);
    ASSERT_NE(a, nullptr) << name;
    EXPECT_TRUE(a->isVisible() && a->isEnabled()) << name;
  }
  v.ExitViewer();
  // Without -s the file commands are hidden, while scaling, which does not touch the file, stays
  // available.
  TKorvImageViewerMainClass restricted({"-m", "restricted", "-f", Pic("a.jpg")});
  QMetaObject::invokeMethod(restricted.PopupMenu(), "aboutToShow");
  EXPECT_FALSE(restricted.findChild<QAction*>("pmuOpen")->isVisible());
  EXPECT_FALSE(restricted.findChild<QAction*>("pmuOverwrite")->isVisible());
  EXPECT_TRUE(restricted.findChild<QAction*>("pmuScale50")->isEnabled());
  restricted.ExitViewer();
}

// Finds a menu item by object name. ASSERT cannot be used in a function that returns a value, so a
// missing item is reported here and null is still returned.
QAction* Item(QObject& v, const char* name) {
  QAction* a = v.findChild<QAction*>(name);
  EXPECT_NE(a, nullptr) << name;
  return a;
}

// A fresh viewer process: its window size and window-size items as it read
// them; it then closes and writes them back.
std::string ProbeFreshViewer(const std::string& file) {
  // A separate process shares no memory with this test, so what it prints can come only from the
  // settings file. The path is quoted for the shell.
  return Shell("QT_QPA_PLATFORM=offscreen '" + korv::test::BuiltProgram("imagebrowse_probe").string() + "' -s -f '" + file +
               "' 2>/dev/null");
}

// Follows the two window-size switches and the saved size over several viewers. Each switch has an
// item in the menu bar and one in the pop-up menu, and the two must always agree.
TEST_F(ImageBrowse, WindowSizeItemsAreSavedAndReadByAFreshViewer) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  const std::string ini = ViewerSettingsFile("");
  {
    TKorvImageViewerMainClass v({"-s", "-f", Pic("a.jpg")});
    ASSERT_TRUE(v.Started());
    QApplication::processEvents();
    // The defaults: the window follows the picture, and its size is not saved at exit, so the item
    // that saves it at once is available.
    EXPECT_TRUE(Item(v, "mnuChgSize")->isChecked());
    EXPECT_TRUE(Item(v, "pmuChgSize")->isChecked());
    EXPECT_FALSE(Item(v, "mnuSaveSize")->isChecked());
    EXPECT_TRUE(Item(v, "pmuSaveCrSize")->isEnabled());
    EXPECT_EQ(v.findChild<QAction*>("mnuSaveCrSize"), nullptr);  // the pop-up menu's only
    QStringList bar;
    for (QAction* a : v.menuBar()->actions()) bar << a->text();
    EXPECT_EQ(bar, (QStringList{"ファイル(&F)", "表示(&V)", "オプション(&O)"}));
    EXPECT_EQ(Item(v, "mnuChgSize")->parent(), Item(v, "mnuOptions")->parent());

    v.resize(400, 300);
    // Writes at once, without waiting for the viewer to close.
    Item(v, "pmuSaveCrSize")->trigger();
    EXPECT_EQ(TKorvIniFile(ini).ReadInteger(kFormData, "MainWidth", 0), 400);
    EXPECT_EQ(TKorvIniFile(ini).ReadInteger(kFormData, "MainHeight", 0), 300);

    Item(v, "mnuSaveSize")->trigger();
    EXPECT_TRUE(Item(v, "pmuSaveSize")->isChecked());
    // Saving at exit makes saving now pointless, so that item is disabled.
    EXPECT_FALSE(Item(v, "pmuSaveCrSize")->isEnabled());
    Item(v, "pmuChgSize")->trigger();
    EXPECT_FALSE(Item(v, "mnuChgSize")->isChecked());
    v.resize(430, 320);
    v.close();
    // iValK is 1 when the size is saved at exit. iValC is 1 when fitting is off, so it is the
    // reverse of the item's tick.
    EXPECT_EQ(TKorvIniFile(ini).ReadInteger(kHandOver, "iValK", 0), 1);
    EXPECT_EQ(TKorvIniFile(ini).ReadInteger(kHandOver, "iValC", 0), 1);
    // The size at closing replaces the 400 stored by hand before.
    EXPECT_EQ(TKorvIniFile(ini).ReadInteger(kFormData, "MainWidth", 0), 430);
  }
  // The digits are the menu bar's item and then the pop-up menu's: fit=00 is off in both, keep=11
  // is ticked in both.
  EXPECT_EQ(ProbeFreshViewer(Pic("a.jpg")), "size=430x320 fit=00 keep=11 saveNow=0\n");
  // The fresh viewer kept both flags and its size when it closed.
  EXPECT_EQ(ProbeFreshViewer(Pic("b.bmp")), "size=430x320 fit=00 keep=11 saveNow=0\n");

  {
    TKorvImageViewerMainClass v({"-s", "-f", Pic("a.jpg")});
    EXPECT_TRUE(v.SaveSizeAtExit());
    Item(v, "pmuSaveSize")->trigger();
    Item(v, "mnuChgSize")->trigger();
    // A size different from the stored one, so that a wrong write at closing would show in the
    // next probe.
    v.resize(350, 250);
    v.close();
  }
  // Saving at exit off: the size saved before stays.
  EXPECT_EQ(ProbeFreshViewer(Pic("a.jpg")), "size=430x320 fit=11 keep=00 saveNow=1\n");
  EXPECT_EQ(TKorvIniFile(ini).ReadInteger(kHandOver, "iValK", -1), 0);
  EXPECT_EQ(TKorvIniFile(ini).ReadInteger(kHandOver, "iValC", -1), 0);
}

// -k and -c given to a second start must reach the viewer already running: -k switches saving at
// exit on and -c switches fitting off, with the menu items following.
TEST_F(ImageBrowse, SecondStartWithKeepAndNoFitSetsTheRunningViewersItems) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  TKorvImageViewerMainClass v({"-s", "-f", Pic("a.jpg")});
  ASSERT_TRUE(v.FirstViewer());
  EXPECT_FALSE(v.FitWindowOff());
  korv::SpawnOptions o;
  o.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  o.stderrSpec = korv::StdioSpec::Null();
  auto second = korv::Process::Spawn({(Install() / "program" / "imagebrowse").string(), "-f", Pic("b.bmp"), "-k", "-c"}, o);
  ASSERT_TRUE(second);
  ASSERT_TRUE(korv::test::WaitFor([&] {
    QApplication::processEvents();
    return v.CurrentFile() == Pic("b.bmp");
  }, std::chrono::seconds(30)));
  // The child's end is awaited only after the picture has changed, as this process had to handle
  // the request first.
  EXPECT_EQ(korv::test::EndCode(*second, 30000), 0);
  EXPECT_TRUE(v.FitWindowOff());
  EXPECT_TRUE(v.SaveSizeAtExit());
  EXPECT_FALSE(Item(v, "pmuChgSize")->isChecked());
  EXPECT_TRUE(Item(v, "mnuSaveSize")->isChecked());
  EXPECT_FALSE(Item(v, "pmuSaveCrSize")->isEnabled());
  v.ExitViewer();
}

TEST_F(ImageBrowse, NumericPadStepsFitTheWindowToThePicture) {
  korv::test::WriteFileBytes(pics_ / "big.bmp", korv::image::EncodeBmp(Flat(1500, 1200)));
  struct Case {
    const char* file;
    Qt::Key key;
    int scale;  // after the step
  };
  // Wider than the picture, narrower than the least width, larger than the work area.
  for (const Case& c : {Case{"a.jpg", Qt::Key_Plus, 110}, Case{"a.jpg", Qt::Key_Minus, 90}, Case{"b.bmp", Qt::Key_Plus, 110},
                        Case{"big.bmp", Qt::Key_Minus, 90}}) {
    // Each case a fresh settings file: the last one saved fitting off.
    fs::remove(ViewerSettingsFile(""));
    TKorvImageViewerMainClass v({"-s", "-f", Pic(c.file)});
    ASSERT_TRUE(v.Started());
    QApplication::processEvents();
    QScrollArea* area = v.findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    // Three sizes are needed for the expected value: the window manager's border, the work area
    // that remains inside it, and what the menu bar and edges take up around the scroll area.
    const QSize decoration = v.frameGeometry().size() - v.size();
    const QSize work = QGuiApplication::primaryScreen()->availableGeometry().size() - decoration;
    const QSize frame = v.size() - area->size();
    QTest::keyClick(&v, c.key, Qt::KeypadModifier);
    QApplication::processEvents();
    ASSERT_EQ(v.CurrentScale(), c.scale) << c.file;
    const QSize picture = v.ImageSize();
    // The least width is compared with the picture alone. Above it the surroundings are added, and
    // a picture that does not fit gets the whole work area. The height has no such lower bound.
    const int w = picture.width() <= kMinWidth                   ? kMinWidth
                  : picture.width() < work.width() - frame.width() ? picture.width() + frame.width()
                                                                   : work.width();
    const int h = picture.height() < work.height() - frame.height() ? picture.height() + frame.height() : work.height();
    // A resize may take effect only after further events, so the size is awaited rather than
    // checked once.
    EXPECT_TRUE(korv::test::WaitFor([&] {
      QApplication::processEvents();
      return v.size() == QSize(w, h);
    }, std::chrono::seconds(30))) << c.file << " " << v.width() << "x" << v.height() << " want " << w << "x" << h;
    // Only where neither bound applied must the scroll area match the picture exactly, leaving no
    // need for scroll bars.
    if (w > kMinWidth && w < work.width()) EXPECT_EQ(area->size(), picture) << c.file;

    // Menu steps, and key steps with fitting off, leave the window alone.
    const QSize before = v.size();
    v.ZoomIn();
    QApplication::processEvents();
    EXPECT_EQ(v.size(), before) << c.file;
    // Switches fitting off. The viewer saves this when it ends, which is why each round begins
    // without a settings file.
    Item(v, "mnuChgSize")->trigger();
    QTest::keyClick(&v, Qt::Key_Plus, Qt::KeypadModifier);
    QApplication::processEvents();
    EXPECT_EQ(v.size(), before) << c.file;
    v.ExitViewer();
  }
  // A window narrowed by hand stops at the least width too.
  TKorvImageViewerMainClass v({"-s", "-f", Pic("b.bmp")});
  v.resize(100, 300);
  EXPECT_EQ(v.width(), kMinWidth);
  v.ExitViewer();
}

// Maximising is offered only with a picture loaded. The items are refreshed when the pop-up menu
// is about to show, so that signal is sent before each check.
TEST_F(ImageBrowse, MaximiseItemNeedsAPicture) {
  TKorvImageViewerMainClass none({"-m", "none", "-s"});
  QMetaObject::invokeMethod(none.PopupMenu(), "aboutToShow");
  EXPECT_FALSE(Item(none, "pmuMaximize")->isEnabled());
  none.ExitViewer();
  TKorvImageViewerMainClass v({"-s", "-f", Pic("a.jpg")});
  QApplication::processEvents();
  EXPECT_FALSE(v.isMaximized());
  QMetaObject::invokeMethod(v.PopupMenu(), "aboutToShow");
  ASSERT_TRUE(Item(v, "pmuMaximize")->isEnabled());
  Item(v, "mnuMaximize")->trigger();
  QApplication::processEvents();
  EXPECT_TRUE(v.isMaximized());
  v.ExitViewer();
}

// Sends real Qt drag events instead of calling DropFiles, and so covers the window's own event
// handlers as well.
TEST_F(ImageBrowse, FilesDroppedOnTheWindowThroughQtDropEvents) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  formstest::BoxAnswerer boxes;
  auto drag = [](QWidget& w, const std::vector<std::string>& files) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const std::string& f : files) urls << QUrl::fromLocalFile(QString::fromStdString(f));
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Cleared first, so that the event counts as accepted only if the window says so.
    enter.ignore();
    QApplication::sendEvent(&w, &enter);
    // Qt delivers no drop to a widget that refused the drag, so none is sent here either.
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &drop);
    return true;
  };
  TKorvImageViewerMainClass v({"-s", "-f", Pic("a.jpg")});
  ASSERT_TRUE(v.Started());
  QApplication::processEvents();
  ASSERT_TRUE(drag(v, {Pic("b.bmp"), Pic("a.jpg")}));
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, QString::fromStdString("複数のファイルを開くことはできません\n" + Pic("b.bmp") + "\nを開きます"));
  EXPECT_EQ(v.CurrentFile(), Pic("b.bmp"));
  EXPECT_EQ(v.ImageSize(), QSize(60, 40));
  EXPECT_EQ(v.windowTitle(), QString::fromStdString(Pic("b.bmp")));
  ASSERT_TRUE(drag(v, {Pic("a.jpg")}));
  EXPECT_EQ(v.CurrentFile(), Pic("a.jpg"));
  // The count is still 1 from the drop of two files: a single file brings no message.
  EXPECT_EQ(boxes.seen.size(), 1u);
  v.ExitViewer();

  // Restricted mode takes no drops.
  TKorvImageViewerMainClass r({"-m", "restricted", "-f", Pic("a.jpg")});
  QApplication::processEvents();
  EXPECT_FALSE(drag(r, {Pic("b.bmp")}));
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(Pic("b.bmp")))});
  // Sent although the drag was refused, to show that the drop handler makes the check itself and
  // does not rely on the enter event.
  QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&r, &drop);
  EXPECT_EQ(r.CurrentFile(), Pic("a.jpg"));
  r.ExitViewer();
}

}  // namespace
