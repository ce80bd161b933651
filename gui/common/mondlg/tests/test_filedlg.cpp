// The typed file dialogs, the "+"-joined file lists and the file entry checks.
#include <QLineEdit>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "korv/mondlg/filedlg.h"
#include "korv/registry.h"
#include "korvdat.h"
#include "mondlg_test_support.h"

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using mondlgtest::FileDialogAnswerer;

namespace {

class FileDlgTest : public korv::test::KorvTest {
 protected:
  // The base fixture is set up before the resets. The speech engine answer is remembered across
  // calls, so without its reset the result of one test could decide another.
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ResetSpeechEngineAnswer();
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  // Makes a one-byte file and returns its full path. The temp folder must exist already, because
  // ofstream creates no folders and the failure would go unnoticed here.
  QString Touch(const std::string& name) {
    const fs::path p = Install() / "temp" / name;
    std::ofstream(p) << "x";
    return QString::fromStdString(p.string());
  }
};

TEST_F(FileDlgTest, EachKindHasItsTitleFiltersAndLimit) {
  struct Case {
    // A factory instead of a finished dialog, so that each dialog is built when its turn comes and
    // destroyed before the next one.
    std::function<std::unique_ptr<TKorvOpenDlg>()> make;
    const char* title;
    QStringList captions;
    int maxFiles;
  } cases[] = {
      {[] { return std::make_unique<TKorvTelFileDlg>(nullptr); }, "電話ﾒｯｾｰｼﾞの指定",
       {"TPﾌｧｲﾙ(*.tp)", "ﾃｷｽﾄﾌｧｲﾙ(*.txt)", "WAVﾌｧｲﾙ(*.wav)"}, 3},
      {[] { return std::make_unique<TKorvBellFileDlg>(nullptr); }, "SMSメッセージの指定",
       {"ﾃｷｽﾄﾌｧｲﾙ(*.txt)", "SMSｺｰﾄﾞﾌｧｲﾙ(*.bel)"}, 3},
      {[] { return std::make_unique<TKorvMailFileDlg>(nullptr); }, "電子メールファイルの指定", {"ﾃｷｽﾄﾌｧｲﾙ(*.txt)"}, 3},
      {[] { return std::make_unique<TKorvCmdFileDlg>(nullptr); }, "コマンドの指定", {"実行ﾌｧｲﾙ(*.exe,*.bat,*.cmd)"}, 3},
      {[] { return std::make_unique<TKorvFaxFileDlg>(nullptr); }, "FAXファイルの指定", {"ﾃｷｽﾄﾌｧｲﾙ(*.txt)"}, 3},
      {[] { return std::make_unique<TKorvSouncFileDlg>(nullptr); }, "サウンドファイルの指定", {"WAVﾌｧｲﾙ(*.wav)"}, 1},
      {[] { return std::make_unique<TKorvBoardMsgFileDlg>(nullptr); }, "表示ボードメッセージファイルの指定",
       {"ﾃｷｽﾄﾌｧｲﾙ(*.txt)", "すべてのﾌｧｲﾙ(*.*)"}, 3},
      {[] { return std::make_unique<TKorvBoardMsgFileDlg>(nullptr, "ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt"); },
       "表示ボードメッセージファイルの指定", {"ﾃｷｽﾄﾌｧｲﾙ(*.txt)"}, 3},
      {[] { return std::make_unique<TKorvReadFileDlg>(nullptr); }, "音声読み上げファイルの指定", {"ﾃｷｽﾄﾌｧｲﾙ(*.txt)"}, 3},
      {[] { return std::make_unique<TKorvUserInfoDlg>(nullptr); }, "ユーザ付加情報ファイルの指定", {"ﾃｷｽﾄﾌｧｲﾙ(*.txt)"}, 3},
      {[] { return std::make_unique<TKorvAttachFileDlg>(nullptr); }, "添付ファイルの指定", {"すべてのﾌｧｲﾙ(*.*)"}, 3},
      {[] { return std::make_unique<TKorvVUvavuFileDlg>(nullptr); }, "ｴｰｼﾞｪﾝﾄ送信ﾌｧｲﾙの指定", {"ﾃｷｽﾄﾌｧｲﾙ(*.txt)"}, 3},
      {[] { return std::make_unique<TKorvMHarborFileDlg>(nullptr); }, "ｴｰｼﾞｪﾝﾄ送信ﾌｧｲﾙの指定", {"ﾃｷｽﾄﾌｧｲﾙ(*.txt)"}, 3},
      {[] { return std::make_unique<TKorvPhoneBookDlg>(nullptr); }, "電話帳ファイルの指定", {"電話帳ﾌｧｲﾙ(*.pbk)"}, 3},
  };
  for (const Case& c : cases) {
    auto dlg = c.make();
    // Names the dialog in the output of a failed check, since all cases share the same lines.
    SCOPED_TRACE(c.title);
    EXPECT_EQ(dlg->windowTitle(), QString::fromUtf8(c.title));
    QStringList captions;
    for (const auto& f : dlg->Filters()) captions << f.Caption;
    EXPECT_EQ(captions, c.captions);
    EXPECT_EQ(dlg->MaxFiles, c.maxFiles);
    // The limit and Qt's file mode have to agree: a limit of 1 must allow a single selection, and
    // 3 must allow several.
    EXPECT_EQ(dlg->fileMode(), c.maxFiles == 1 ? QFileDialog::ExistingFile : QFileDialog::ExistingFiles);
    // FileDialogAnswerer types into the child named fileNameEdit, which belongs to Qt's own
    // dialog. A native dialog would give it nothing to type into.
    EXPECT_TRUE(dlg->testOption(QFileDialog::DontUseNativeDialog));
  }
  // The Qt filter keeps the caption and carries the patterns after it.
  TKorvTelFileDlg tel(nullptr);
  // The caption has brackets of its own, so the pattern shows up twice: once as caption text and
  // once in the last brackets, which Qt reads as the filter.
  EXPECT_EQ(tel.nameFilters().front(), QString::fromUtf8("TPﾌｧｲﾙ(*.tp) (*.tp)"));
  // Bars separate captions from patterns in turn, and semicolons separate the patterns of one
  // caption. The first pair gives two patterns, while "x" is followed by empty text.
  const auto audio = ParseFileFilter("ｵｰﾃﾞｨｵ(*.wav,*.mid)|*.wav;*.mid|x|");
  ASSERT_EQ(audio.size(), 1u);  // a caption without patterns is dropped
  EXPECT_EQ(audio[0].Patterns, (QStringList{"*.wav", "*.mid"}));
  // Commands: every executable file, whatever its name.
  TKorvCmdFileDlg cmd(nullptr);
  EXPECT_EQ(cmd.Filters()[0].Patterns, QStringList{"*"});
  EXPECT_TRUE(cmd.filter() & QDir::Executable);
}

// Joining and splitting mirror each other for ordinary paths. The odd cases fix how empty parts
// are treated: a plus at the end adds none, while a leading or doubled plus does, so "a++b" has
// three parts.
TEST_F(FileDlgTest, PlusJoinedLists) {
  EXPECT_EQ(JoinWithPlus({}), "");
  EXPECT_EQ(JoinWithPlus({"/d/a.txt", "/d/b.txt"}), "/d/a.txt+/d/b.txt");
  struct Case {
    const char* text;
    std::vector<std::string> parts;
  } cases[] = {
      {"", {}},
      {"/d/a.txt", {"/d/a.txt"}},
      {"/d/a.txt+/d/b.txt", {"/d/a.txt", "/d/b.txt"}},
      {"/d/a.txt+", {"/d/a.txt"}},
      {"a++b", {"a", "", "b"}},
      {"+a", {"", "a"}},
  };
  for (const Case& c : cases) {
    // The old entry proves that the function replaces the contents of the vector and does not
    // append to them.
    std::vector<std::string> parts{"stale"};
    SplitPlusSeparatedList(c.text, parts);
    EXPECT_EQ(parts, c.parts) << c.text;
  }
}

TEST_F(FileDlgTest, TooManyFilesWarnAndTheDialogOpensAgain) {
  const QString a = Touch("a.txt"), b = Touch("b.txt"), c = Touch("c.txt"), d = Touch("d.txt");
  TKorvMailFileDlg dlg(nullptr);
  // Two answers for one Execute call: four files exceed the limit of three and bring up the
  // warning, then the reopened dialog gets three files and accepts them.
  FileDialogAnswerer files({{a, b, c, d}, {a, b, c}});
  BoxAnswerer boxes;
  ASSERT_TRUE(dlg.Execute());
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("指定できるファイルは 3つまでです"));
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
  EXPECT_EQ(files.seen.size(), 2u);
  EXPECT_EQ(JoinWithPlus(dlg.Files()), (a + "+" + b + "+" + c).toStdString());

  // Cancelled: false, nothing chosen.
  FileDialogAnswerer cancel(std::deque<QStringList>{QStringList{}});
  EXPECT_FALSE(dlg.Execute());
  // The same dialog held three files from the run before, so this also shows that cancelling drops
  // an earlier choice.
  EXPECT_TRUE(dlg.Files().empty());

  // The sound dialog takes one file.
  TKorvSouncFileDlg sound(nullptr);
  // The earlier answerers are still alive with no answers left. Qt calls the filter installed last
  // first, so this one answers, and the others then find the dialog hidden and do nothing.
  FileDialogAnswerer one({{a}});
  ASSERT_TRUE(sound.Execute());
  EXPECT_EQ(sound.Files(), std::vector<std::string>{a.toStdString()});
}

TEST_F(FileDlgTest, NetworkFileSystems) {
  const fs::path mounts = inst_->Base() / "mountinfo";
  const std::string base = inst_->Base().string();
  // Lines in the format of Linux mountinfo: the fifth field is the mount point, and the file
  // system type follows the lone dash. A blank in a mount point is written as \040, so "vm share"
  // is found only if that is decoded.
  std::ofstream(mounts) << "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                        << "30 22 0:40 / " << base << "/nfs rw - nfs4 srv:/export rw\n"
                        << "31 22 0:41 / " << base << "/smb rw - cifs //srv/share rw\n"
                        << "32 22 0:42 / " << base << "/ssh rw - fuse.sshfs user@srv: rw\n"
                        << "33 22 0:43 / " << base << "/ntfs rw - fuse.ntfs-3g /dev/sdb1 rw\n"
                        << "34 22 0:44 / " << base << "/vm\\040share rw - 9p hostshare rw\n"
                        << "35 30 8:2 / " << base << "/nfs/local rw - ext4 /dev/sdc1 rw\n";
  // Creating nfs/local creates nfs as well. The missing/deeper folder is left out on purpose, so
  // that its case has to climb up to nfs.
  for (const char* d : {"nfs/local", "smb", "ssh", "ntfs", "vm share"}) fs::create_directories(inst_->Base() / d);
  struct Case {
    std::string path;
    bool network;
  } cases[] = {
      {base + "/nfs/a.txt", true},
      {base + "/nfs/missing/deeper/a.txt", true},  // judged by the folder that exists
      {base + "/nfs/local/a.txt", false},          // a local disk mounted inside
      {base + "/smb/a.txt", true},
      {base + "/ssh/a.txt", true},
      {base + "/ntfs/a.txt", false},
      {base + "/vm share/a.txt", true},
      {base + "/a.txt", false},
      {"\\\\server\\share\\a.txt", true},
      {"//server/share/a.txt", true},
  };
  // The second argument puts the written table in place of the machine's own. The last two paths
  // have no entry in it and count as network paths by their leading double slashes alone.
  for (const Case& c : cases) EXPECT_EQ(IsOnNetworkDrive(c.path, mounts.string()), c.network) << c.path;
  // The machine's own table: the test folder is on a local disk or tmpfs.
  EXPECT_FALSE(IsOnNetworkDrive(base));
  for (const char* t : {"nfs", "cifs", "smb3", "9p", "fuse.sshfs", "fuse.rclone"}) EXPECT_TRUE(IsNetworkFileSystemType(t)) << t;
  // Plain "fuse" and fuse.ntfs-3g must stay local, so a check for the fuse prefix alone would fail
  // here.
  for (const char* t : {"ext4", "tmpfs", "fuse.ntfs-3g", "overlay", "fuse"}) EXPECT_FALSE(IsNetworkFileSystemType(t)) << t;
}

TEST_F(FileDlgTest, FileEntryCheck) {
  const QString present = Touch("present.txt");
  const QString missing = QString::fromStdString((Install() / "temp" / "missing.txt").string());
  struct Case {
    QString fieldText;
    QString given;
    QString answer;  // to the question, if one comes
    bool result;
    const char* box;  // nullptr: none
    bool focused;
  } cases[] = {
      {"", "", "", true, nullptr, false},
      {"   ", "", "", true, nullptr, false},
      {present, "", "", true, nullptr, false},
      {" " + present + " ", "", "", true, nullptr, false},
      {missing, "", "btnNo", false, "%1\nﾌｧｲﾙは存在しません。よろしいですか？", true},
      {missing, "", "btnYes", true, "%1\nﾌｧｲﾙは存在しません。よろしいですか？", false},
      {present, missing, "btnNo", false, "%1\nﾌｧｲﾙは存在しません。よろしいですか？", true},  // the given text counts
      {"\\\\srv\\share\\a.txt", "", "", false, "ﾈｯﾄﾜｰｸﾄﾞﾗｲﾌﾞ上のﾌｧｲﾙは指定できません", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fieldText.toStdString() + " / " + c.given.toStdString());
    // Each case gets a new window with the focus on the other field. If the focus is on "edit"
    // afterwards, the check must have moved it there.
    QWidget window;
    auto* other = new QLineEdit(&window);
    other->setObjectName("other");
    auto* edit = new QLineEdit(&window);
    edit->setObjectName("edit");
    edit->setText(c.fieldText);
    window.show();
    other->setFocus();
    BoxAnswerer boxes({c.answer});
    EXPECT_EQ(CheckFileControl(edit, c.given), c.result);
    if (c.box == nullptr) {
      EXPECT_TRUE(boxes.seen.empty());
    } else {
      ASSERT_EQ(boxes.seen.size(), 1u);
      // The message names the path that was judged: the given text if there is one, else the
      // field's text without outer blanks.
      EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.box).arg(c.given.isEmpty() ? c.fieldText.trimmed() : c.given));
      if (boxes.seen[0].icon == QMessageBox::Question) {
        EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
      }
    }
    // The focus moves when the entry is refused. Answering yes to the question lets the missing
    // file pass and leaves the focus alone.
    EXPECT_EQ(mondlgtest::FocusName(&window), c.focused ? "edit" : "other");
  }
  // Commands have their own texts.
  QLineEdit cmd;
  cmd.setText(missing);
  BoxAnswerer boxes({"btnNo"});
  EXPECT_FALSE(CheckCommandControl(&cmd));
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, missing + QString::fromUtf8("\nｺﾏﾝﾄﾞは存在しません。よろしいですか？"));
  cmd.setText("//srv/share/run");
  EXPECT_FALSE(CheckCommandControl(&cmd));
  // The same answerer records both boxes, so the last one belongs to the network path.
  EXPECT_EQ(boxes.seen.back().text, QString::fromUtf8("ﾈｯﾄﾜｰｸﾄﾞﾗｲﾌﾞ上のｺﾏﾝﾄﾞは指定できません"));
}

TEST_F(FileDlgTest, SpeechEngineAnswerIsRememberedOnceKnown) {
  EXPECT_FALSE(IsSpeechEngineInstalled());
  std::unique_ptr<korv::reg::Key> k;
  // The key is created only after the first question, so that the first answer is a no.
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\Other", k), korv::reg::Status::Ok);
  k->SetString("SpeechMaxPath", "8");
  EXPECT_FALSE(IsSpeechEngineInstalled());  // the first answer stands
  ResetSpeechEngineAnswer();
  // With the reset the registry is read again, and the value written above now turns the answer to
  // yes.
  EXPECT_TRUE(IsSpeechEngineInstalled());
  k->DeleteValue("SpeechMaxPath");
  // A yes is remembered too: the value is gone, but without a reset the answer stays.
  EXPECT_TRUE(IsSpeechEngineInstalled());
}

}  // namespace
