// Whether a place is this computer, and this computer's own address.
#include <unistd.h>

#include <QLineEdit>

#include "envdata/envutil.h"
#include "iplib.h"
#include "korv/agentwin/NfgDlg.h"
#include "korv/mondlg/qtext.h"
#include "monhelper.h"
#include "strlistlib.h"

using korv::mondlg::S;

// The host name is resolved and the first address that is not a loopback one wins. A loopback
// address is the fallback, and the result stays empty when the name or its addresses cannot be
// had.
std::string TfmNfgDlg::GetDefaultOwnAddress() {
  std::string result;
  KORV_STRINGLIST* list = Korv_StringList();
  if (!list) return result;
  const int started = KorvIP_SOCK_Startup(0, nullptr);
  char host[513] = {};
  // One byte less than the zeroed buffer is passed, so a name that fills it still ends in a zero.
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0' &&
      KorvIP_SOCK_GetIPAddrFromHost(host, list, 0, nullptr) == 1) {
    std::string loopback;
    for (const char* a = Korv_StringList_GetString(list, 0); a; a = Korv_StringList_NextString(list)) {
      const std::string addr(a);
      if (addr == "::1" || addr == "127.0.0.1") {
        if (loopback.empty()) loopback = addr;
        continue;
      }
      result = addr;
      break;
    }
    if (result.empty()) result = loopback;
  }
  if (started) KorvIP_SOCK_Cleanup();
  Delete_Korv_StringList(list);
  return result;
}

// On failure host and port keep what the caller put there.
void TfmNfgDlg::SplitPlace(const std::string& place, std::string& host, std::string& port) {
  KORV_STRINGLIST* list = Korv_StringList();
  if (!list) return;
  char portText[KORVIP_PORT_TEXT_MAX] = {};
  int portNumber = 0, defaulted = 0;
  if (KorvIP_SplitAddrPort(place.c_str(), list, portText, &portNumber, 35000, &defaulted) > 0) {
    if (const char* first = Korv_StringList_GetString(list, 0)) host = first;
    port = portText;
  }
  Delete_Korv_StringList(list);
}

// Both names are resolved and one shared address is enough. A place that resolves to nothing is
// therefore not this computer.
bool TfmNfgDlg::IsSameHost(const std::string& ownHost, const std::string& otherHost) {
  if (KorvIP_IsIPvSix() && otherHost == "::1") return true;
  std::vector<std::string> own, other;
  ResolveHostAddresses(ownHost, own);
  ResolveHostAddresses(otherHost, other);
  for (const std::string& a : other) {
    if (a == "127.0.0.1") return true;
    for (const std::string& b : own)
      if (a == b) return true;
  }
  return false;
}

bool TfmNfgDlg::IsSamePlaceAsOwn(const std::string& place) {
  if (place.empty()) return false;
  const std::string ownPlace = korv::mondlg::TrimBlanks(S(edtOwnAddr->text()));
  std::string ownHost, otherHost = place, port;
  if (KorvIP_IsIPvSix()) {
    SplitPlace(ownPlace, ownHost, port);
    SplitPlace(place, otherHost, port);
  } else {
    ownHost = ownPlace.substr(0, ownPlace.find(':'));
    otherHost = place.substr(0, place.find(':'));
  }
  // An empty own field stands for this computer's host name.
  if (ownHost.empty()) GetLocalHostName(ownHost);
  return IsSameHost(ownHost, otherHost);
}
