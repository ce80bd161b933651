// Renders the error mail viewer on a delivery report into a PNG file:
//   errmailview_screenshot <file.png>
#include <QApplication>

#include <cstdio>

#include "korv/codec.h"
#include "korv/errmailview/ErrMailMain.h"
#include "korv/gui/frame.h"
#include "korv/test/fixture.h"

// Writes a CP932 report into a temporary installation, passes it to FormShow with the arguments
// the program would get, and saves a grab of the window under the path in argv[1]. The exit code
// is 2 without a path, 1 when the image could not be saved and 0 otherwise.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: errmailview_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  const auto file = inst.Install() / "DSNM_300_12.txt";
  korv::test::WriteFileBytes(file, korv::codec::TextToCp932(
      "From: MAILER-DAEMON@mail.example.jp (Mail Delivery System)\r\n"
      "Subject: Undelivered Mail Returned to Sender\r\n"
      "To: notify@example.jp\r\n\r\n"
      "This is the mail system at host mail.example.jp.\r\n\r\n"
      "I'm sorry to have to inform you that your message could not\r\n"
      "be delivered to one or more recipients.\r\n\r\n"
      "<taro@bounce.example.jp>: host mx.bounce.example.jp said: 550 5.1.1\r\n"
      "    mailbox unavailable (in reply to RCPT TO command)\r\n"));
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = "ｴﾗｰﾒｰﾙ", .instanceName = "", .needsAdmin = false});
  TfmMain fm;
  fm.show();
  fm.FormShow({"-f", QString::fromStdString(file.string()), "-id", "12"});
  // FormShow changes the caption and text after show(); the layout and paint events still queued
  // are run here, before the grab.
  QApplication::processEvents();
  return fm.grab().save(argv[1]) ? 0 : 1;
}
