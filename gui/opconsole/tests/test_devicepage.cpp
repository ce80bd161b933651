// The device page's rows for each kind, from a hand-written DevMon.dat and
// status file: places, channels, kinds, state marks and texts; moving rows
// writes and deletes the inhibit values; sorting puts failed items last.
#include <QHeaderView>
#include <QTest>

#include <filesystem>

#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/opconsole/HostEdit.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"
#include "opdata/DevmonHold.h"

namespace fs = std::filesystem;
using formstest::BoxAnswerer;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }
constexpr const char* kPassword = "Dev#Pass2";

// Puts a CR before each LF and then turns the UTF-8 text into CP932. Texts passed in must use a
// bare "\n": a "\r\n" would come out as "\r\r\n". Missing parent folders are made first.
void WriteCp932(const fs::path& p, const std::string& utf8) {
  std::string crlf;
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  fs::create_directories(p.parent_path());
  korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
}

// One string per row: "X" if column 0 has an icon and "-" if not, then the texts from column 1 up
// to the last column but one. The last column is left out, so no expectation here says anything
// about it.
std::vector<std::string> RowTexts(QTreeWidget* l) {
  std::vector<std::string> out;
  for (int i = 0; i < l->topLevelItemCount(); ++i) {
    std::string row = l->topLevelItem(i)->icon(0).isNull() ? "-" : "X";
    for (int c = 1; c < l->columnCount() - 1; ++c) row += "|" + l->topLevelItem(i)->text(c).toStdString();
    out.push_back(row);
  }
  return out;
}

class DevicePage : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    korv::test::OwnGroupFile(Install(), "userlib.dat", "[demo]\nPassword=" + TKorvCrypt().Encode(kPassword) + "\n");
    // The SERVICE and PLAMP entries stand in the opposite order to the one expected on the page. A
    // list that merely kept the file order would fail.
    WriteCp932(Install() / "lib/DevMon/DevMon.dat",
               "[SERVICE]\nEntryCount=2\nEntry_0=10.0.0.2,35000,x,beta\nEntry_1=10.0.0.1,35000,x,alpha\n"
               "[PLAMP]\nEntryCount=3\nEntry_0=0,0,2,,,,,,local\nEntry_1=1,,1,10.0.0.9,,2,,,conv2\n"
               "Entry_2=1,,0,10.0.0.8,,1,,,conv1\n"
               "[MSERV]\nEntryCount=2\nEntry_0=2,,,,,,,,,pop.example.com,,ops,,pop\n"
               "Entry_1=1,,smtp.example.com,,,,,,,,,,,smtp\n"
               "[MODEM]\nEntryCount=2\nEntry_0=0,0,3,1,0,0311112222\nEntry_1=0,0,IP4_10.0.0.5,4,2,5001\n");
    WriteCp932(Install() / "service/lib/DevMon/DevMon_Status.dat",
               "[SERVICE]\n10.0.0.1_35000=1,3,1700000000\n10.0.0.2_35000=0,0,1700000000\n"
               "[MODEM]\nCOM3=1,6,2,1700000000\n");
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
};

TEST_F(DevicePage, RowsOfEveryKind) {
  TcHostEdit w;
  w.show();
  ASSERT_TRUE(w.optService->isChecked());
  EXPECT_EQ(w.lbHoldDev->text(), U("監視抑止中のｱﾄﾞﾚｽ一覧"));
  // Sorted by address; the failed one marked.
  EXPECT_EQ(RowTexts(w.lvMonDev), (std::vector<std::string>{"X|10.0.0.1|35000|alpha|非稼動", "-|10.0.0.2|35000|beta|稼動"}));
  EXPECT_FALSE(w.optService->isEnabled()) << "the service does not run";
  w.ShowDeviceKind(2);
  EXPECT_EQ(w.lvMonDev->headerItem()->text(2), U("接続種別"));
  // Entry_0 names no address and shows as the standard port with its channel, while the two
  // entries with an address show that instead.
  EXPECT_EQ(RowTexts(w.lvMonDev), (std::vector<std::string>{"-|10.0.0.8|ｺﾝﾊﾞｰﾀ接続|設定しない|conv1|-----",
                                                            "-|10.0.0.9|ｺﾝﾊﾞｰﾀ接続|-----|conv2|-----",
                                                            "-|標準のﾎﾟｰﾄ|ﾛｰｶﾙ接続|ﾁｬﾝﾈﾙ2|local|-----"}));
  w.ShowDeviceKind(3);
  // The two entries keep their host name in different fields, and the row must pick the right one
  // for its kind.
  EXPECT_EQ(RowTexts(w.lvMonDev), (std::vector<std::string>{"-|pop.example.com|POP3ｻｰﾊﾞ|pop|非監視",
                                                            "-|smtp.example.com|SMTPｻｰﾊﾞ|smtp|非監視"}));
  w.ShowDeviceKind(4);
  // The model's modem texts: the base text followed by the modem's own.
  EXPECT_EQ(RowTexts(w.lvMonDev), (std::vector<std::string>{"X|COM3|通信ﾓﾃﾞﾑ|受信|0311112222|非稼動閉塞中",
                                                            "X|10.0.0.5|ﾄﾘｶﾞﾌｫﾝ2000|受発信|5001|-----ﾓﾃﾞﾑなし"}));
}

TEST_F(DevicePage, MovesWriteTheInhibitValuesAndSortingPutsFailedItemsLast) {
  TcHostEdit w;
  w.show();
  w.edtUserName->setText("demo");
  w.edtPassWord->setText(kPassword);
  // No row is selected here, so true has to move the whole list; the call with false further down
  // moves just the selected row.
  w.DevmonToHold(true);
  EXPECT_EQ(w.lvMonDev->topLevelItemCount(), 0);
  ASSERT_EQ(w.lvHoldDev->topLevelItemCount(), 2);
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Service\\DevMon\\Inhibit\\Service", k),
            korv::reg::Status::Ok);
  for (const char* name : {"10.0.0.1_35000", "10.0.0.2_35000"}) {
    // Starts at 0 so that the 3 expected below can only have come from the registry.
    uint32_t v = 0;
    EXPECT_EQ(k->GetDword(name, v), korv::reg::Status::Ok) << name;
    EXPECT_EQ(v, 3u);
  }
  // Moved rows stand in reverse; a click on the mark column sorts failed last.
  EXPECT_EQ(RowTexts(w.lvHoldDev)[0].substr(0, 1), "-");
  w.lvHoldDev->header()->sectionClicked(1);
  EXPECT_EQ(RowTexts(w.lvHoldDev)[0].substr(0, 10), "X|10.0.0.1");
  w.lvHoldDev->header()->sectionClicked(0);
  EXPECT_EQ(RowTexts(w.lvHoldDev)[1].substr(0, 1), "X");
  // A second click on the same column turns the order round, which brings the failed row back to
  // the top.
  w.lvHoldDev->header()->sectionClicked(0);
  EXPECT_EQ(RowTexts(w.lvHoldDev)[0].substr(0, 1), "X");
  // A wrong password moves nothing.
  w.edtPassWord->setText("bad");
  {
    // Has to exist before the call that raises the box; the wait after it lets the event loop run
    // so that the box is seen and answered.
    BoxAnswerer boxes;
    w.DevmonToRelease(true);
    QTest::qWait(30);
    EXPECT_EQ(boxes.seen.size(), 1u);
  }
  EXPECT_EQ(w.lvHoldDev->topLevelItemCount(), 2);
  w.edtPassWord->setText(kPassword);
  // After the last click row 0 is the failed 10.0.0.1. Releasing it must take away one row and one
  // registry value, leaving those of 10.0.0.2.
  w.lvHoldDev->topLevelItem(0)->setSelected(true);
  w.DevmonToRelease(false);
  EXPECT_EQ(w.lvHoldDev->topLevelItemCount(), 1);
  EXPECT_EQ(k->ValueNames().size(), 1u);
  // A new window reads the holds back.
  TcHostEdit again;
  // The first window is still open, so what this one shows must come from the stored values and
  // not from a save at closing.
  again.show();
  EXPECT_EQ(again.lvHoldDev->topLevelItemCount(), 1);
  EXPECT_EQ(again.lvMonDev->topLevelItemCount(), 1);
}

}  // namespace
