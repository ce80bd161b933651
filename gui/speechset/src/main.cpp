// speechset: the text-to-speech settings window. No arguments; no
// single-instance lock.
#include "korv/gui/frame.h"
#include "korv/speechset/SpeechSet.h"

// Starts the application object first and leaves with its exit code when that fails; otherwise
// fills the settings form before showing it, then runs the event loop.
int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "speechset", .title = QStringLiteral("テキスト音声変換の設定"),
                                  .instanceName = "", .needsAdmin = true, .storesSettings = true});
  if (!app.Start()) return app.ExitCode();
  TfmSpeechSet form;
  app.SetMainWindow(&form);
  form.FormShow();
  form.show();
  return app.Exec();
}
