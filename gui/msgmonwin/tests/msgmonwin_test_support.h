// Helpers of the message monitor window tests: an installation with the
// data tests' CP932 fixtures, the window started as the program starts it,
// and INI reading of the files it writes.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTreeWidget>

#include <alsa/asoundlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/mondlg/MonProp.h"
#include "korv/msgmonwin/Msgmon.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "cascdat.h"
#include "korvdat.h"

namespace msgmonwintest {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using formstest::DialogDriver;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

// Gives the window tests an installation, a home folder and a sound setup of their own. A test
// usually calls WriteFixtures first, then Window, which loads those files, and afterwards checks
// the lists with Rows or the written files with IniValue and Bytes. HOME and the loaded ALSA
// configuration belong to the whole process, so SetUp replaces them and TearDown has to put them
// back.
inline QString U(const char* s) { return QString::fromUtf8(s); }

inline std::string Fixture(const std::string& name) {
  return ReadFileBytes(fs::path(KORV_MSGMONDATA_FIXTURES) / name);
}

// Returns one string for each top-level row with its cells joined by "|": cells "A" and "B" give
// "A|B". Child items are left out.
inline QStringList Rows(QTreeWidget* t) {
  QStringList out;
  for (int i = 0; i < t->topLevelItemCount(); ++i) {
    QStringList cells;
    for (int c = 0; c < t->columnCount(); ++c) cells << t->topLevelItem(i)->text(c);
    out << cells.join("|");
  }
  return out;
}

// Replaces the selection by the rows whose first column is in captions; a caption that matches no
// row is ignored.
inline void Select(QTreeWidget* t, const QStringList& captions) {
  t->clearSelection();
  for (int i = 0; i < t->topLevelItemCount(); ++i)
    if (captions.contains(t->topLevelItem(i)->text(0))) {
      t->topLevelItem(i)->setSelected(true);
      // NoUpdate moves the current item without touching the selection. The default would select
      // this row alone and drop the matches before it.
      t->setCurrentItem(t->topLevelItem(i), 0, QItemSelectionModel::NoUpdate);
    }
}

// The value of a key in a CP932 INI file; "<none>" when absent.
inline std::string IniValue(const fs::path& file, const std::string& section, const std::string& key) {
  if (!fs::exists(file)) return "<none>";
  TKorvMemIniFile ini(file.string());
  // The default "\x01" tells a missing key from one that is present with an empty value, which is
  // returned as "".
  const std::string v = ini.ReadString(section, key, "\x01");
  return v == "\x01" ? "<none>" : v;
}

class MsgMonWinTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    folder_ = Install() / "lib" / "MsgMon";
    service_ = Install() / "service" / "lib" / "MsgMon";
    fs::create_directories(folder_);
    fs::create_directories(service_);
    home_ = Install() / "home";
    fs::create_directories(home_);
    const char* h = std::getenv("HOME");
    // Copied into a string, because the setenv below may invalidate the pointer from getenv.
    oldHome_ = h ? h : "";
    ::setenv("HOME", home_.c_str(), 1);
    // Needs HOME to point to home_ already, since ALSA looks for .asoundrc there.
    UseSoundFile();
  }
  void TearDown() override {
    // A global hook that a test may have set; cleared so that it does not reach the next test.
    KorvGroupEditorLauncher = nullptr;
    ::setenv("HOME", oldHome_.c_str(), 1);
    // Drops the configuration loaded from the test's home folder, so a later test does not go on
    // using it.
    snd_config_update_free_global();
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  // ALSA's default device writes to a file: a sound output exists.
  void UseSoundFile() {
    // The "file" plugin writes the samples to sink.raw and passes them on to "null", so no sound
    // hardware is needed.
    WriteFileBytes(home_ / ".asoundrc", "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" +
                                            (home_ / "sink.raw").string() + "\"\n  format \"raw\"\n}\n");
    snd_config_update_free_global();
  }
  // The opposite of UseSoundFile: the default device names a card number the machine is not
  // expected to have, so opening it fails.
  void UseMissingCard() {
    WriteFileBytes(home_ / ".asoundrc", "pcm.!default {\n  type hw\n  card 29\n}\n");
    // ALSA keeps the configuration it has loaded; freeing it makes the next open read the file
    // just written.
    snd_config_update_free_global();
  }
  void WriteFixtures() {
    WriteFileBytes(Dat(), Fixture("hand.dat"));
    WriteFileBytes(Calme(), Fixture("hand_korcalme.dat"));
    WriteFileBytes(MsgId(), Fixture("hand_kormsgid.dat"));
    // The lamp calendar and schedule the rule fixture names, by the real writers.
    TKorvCalender cal;
    cal.WeekDayOff[0] = true;
    cal.SaveToFile((folder_ / "clm00042.cal").string());
    TKorvSchedule sch;
    sch.Set(3, 9, korv::DayType::WorkingDay, true);
    sch.SaveToFile((folder_ / "clm00043.sch").string());
  }
  fs::path Dat() const { return folder_ / "MsgMon.dat"; }
  fs::path Calme() const { return folder_ / "korcalme.dat"; }
  fs::path MsgId() const { return folder_ / "kormsgid.dat"; }
  fs::path ServiceCalme() const { return service_ / "korcalme.dat"; }
  // A missing file gives an empty string, the same as an empty file.
  static std::string Bytes(const fs::path& p) { return fs::exists(p) ? ReadFileBytes(p) : std::string(); }
  // Follows the program's order, FormCreate before show(). A message box during loading is
  // answered and reported as a failure, so data meant to raise one cannot be tested through this
  // helper.
  std::unique_ptr<TfmMsgMon> Window(const std::vector<std::string>& args = {}) {
    auto fm = std::make_unique<TfmMsgMon>();
    BoxAnswerer boxes;
    EXPECT_TRUE(fm->FormCreate(args));
    for (const auto& b : boxes.seen) ADD_FAILURE() << b.text.toStdString();
    fm->show();
    QApplication::processEvents();
    return fm;
  }
  fs::path folder_, service_, home_;
  std::string oldHome_;
};

}  // namespace msgmonwintest
