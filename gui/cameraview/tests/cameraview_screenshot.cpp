// Renders the viewer with four cameras fed by the simulator into
// docs/screenshots/cameraview.png.
#include <QApplication>
#include <QElapsedTimer>
#include <map>
#include <mutex>
#include <thread>

#include "korv/cameraview/mainframe.h"
#include "korv/test/fixture.h"
#include "viewer_support.h"
#include "watchsim.h"

int main(int argc, char** argv) {
  // QApplication reads the platform name when it is built, so this comes first; a value already
  // set is kept.
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const std::string out = argc > 1 ? argv[1] : "cameraview.png";
  korv::test::TempInstallation inst;
  ::setenv("XDG_RUNTIME_DIR", inst.Base().c_str(), 1);
  const char* looks[] = {"-size 160x120 plasma:fractal -seed 3", "-size 160x120 gradient:navy-orange",
                         "-size 160x120 pattern:checkerboard -type grayscale", "-size 160x120 plasma:red-blue"};
  std::vector<std::vector<uint8_t>> infos, pixels;
  for (int i = 0; i < 4; ++i) {
    auto bmp = viewer_test::Convert(inst.Base(), std::string(looks[i]) + " -type truecolor");
    std::vector<uint8_t> info, px;
    // Only the fourth camera carries an alert, so one tile shows the alert frame.
    watchsim::SplitBmp(bmp, info, px, 2, i == 3 ? 1 : 0);
    infos.push_back(info);
    pixels.push_back(px);
  }
  const char* titles[] = {"正面玄関", "駐車場", "倉庫", "裏口"};
  // One host serves all four; each connection's camera is the one it chose.
  std::mutex mu;
  std::map<int, int> camOf;
  watchsim::Server host([&](const watchsim::Received& m, int conn) {
    watchsim::Reply r;
    std::lock_guard<std::mutex> g(mu);
    // The payload holds the number given to AddCamera, 1 to 4, and infos and pixels count from 0.
    // A connection that has not chosen gets the first camera.
    if (m.code == 101 && m.payload.size() == 4) camOf[conn] = m.payload[0] - 1;
    const int c = camOf.count(conn) ? camOf[conn] : 0;
    if (m.code == 202) r.payload = infos[c];
    if (m.code == 203) r.payload = pixels[c];
    return r;
  });
  // The cameras are registered after the server exists, since its port is needed, and before
  // LoadCameras reads them.
  for (int i = 0; i < 4; ++i) viewer_test::AddCamera("localhost", host.Port(), i + 1, i, titles[i], 200);
  korv::cameraview::MainFrame frame("");
  frame.show();
  frame.LoadCameras();
  QElapsedTimer t;
  t.start();
  // Pictures arrive as queued calls, so events have to be processed here. The loop ends once all
  // four tiles have one, but not before 600 ms; after 5 seconds the window is saved as it stands.
  while (t.elapsed() < 5000) {
    app.processEvents(QEventLoop::AllEvents, 20);
    bool all = true;
    for (int i = 0; i < 4; ++i) all = all && frame.images[i] && frame.images[i]->HasPicture();
    if (all && t.elapsed() > 600) break;
  }
  return frame.grab().save(QString::fromStdString(out)) ? 0 : 1;
}
