// sendnotify: the sender program that the command queue starts for one
// console: sendnotify -c <destinations> -f <file> [-d] -i <port> [-m] [-a]
//   -c  "+"-joined destinations   -f  the message file
//   -a  a desktop agent's request: sent with the agent password line
//   -d  the file is the caller's copy: removed when done, delivered or not
//   -i  the port (empty: 39000)   -m  every destination, not only the first
//   -w  an alive check: the exit code says why it was not taken
//   -r  the notification the send belongs to, as its public lines name it
//   -n  the name the public line gives the one destination
// Each destination not reached gets its public line (Message.log) with the
// cause, the alive check's excepted: its caller names the outcome.
// Exit 0 delivered, 1 no destination took it (with -w: a catcher read it and
// refused it), 2 bad arguments or file; with -w also 3 nothing listens there,
// 4 the host is unreachable, 5 no answer in time.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "korv/front.h"
#include "sendnotify.h"

constexpr char kUsage[] =
    "usage: sendnotify -c <destinations> -f <file> [-d] -i <port> [-m] [-a] [-w] [-r <notification>] [-n <name>]\n"
    "Sends a message file to desktop agents; exit code 0 when one took it.\n";

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"sendnotify", kUsage, 2})) return *end;
  std::string dest, file, port, head, shownName;
  bool remove = false, broadcast = false, desk = false, why = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (a == "-c") {
      if (!value(dest)) return 2;
    } else if (a == "-f") {
      if (!value(file)) return 2;
    } else if (a == "-i") {
      if (!value(port)) return 2;
    } else if (a == "-r") {
      if (!value(head)) return 2;
    } else if (a == "-n") {
      if (!value(shownName)) return 2;
    } else if (a == "-d") {
      remove = true;
    } else if (a == "-a") {
      desk = true;
    } else if (a == "-w") {
      why = true;
    } else if (a == "-m") {
      broadcast = true;
    } else {
      std::fprintf(stderr, "sendnotify: unknown option %s\n", a.c_str());
      korv::front::Told();
      return 2;
    }
  }
  if (dest.empty() || file.empty()) {
    std::fputs(kUsage, stderr);
    korv::front::Told();
    return 2;
  }
  const char* portText = port.empty() ? "39000" : port.c_str();
  if (why && !desk && !broadcast) {
    int outcome = KORMSENDN_UNANSWERED;
    const int r = KormSendn_To_MessCatchWhy(dest.c_str(), file.c_str(), portText, &outcome);
    if (remove) {
      std::error_code ec;
      std::filesystem::remove(file, ec);
    }
    if (r < 0) return 2;
    switch (r == 0 ? KORMSENDN_DELIVERED : outcome) {
      case KORMSENDN_DELIVERED:
        return 0;
      case KORMSENDN_NO_LISTENER:
        return 3;
      case KORMSENDN_UNREACHABLE:
        return 4;
      case KORMSENDN_UNANSWERED:
        return 5;
      default:
        return 1;
    }
  }
  struct Report {
    std::string head, medium, name;
  } report{head, desk ? "デスクトップ" : "メッセージエージェント", dest.find('+') == std::string::npos ? shownName : ""};
  auto each = [](void* c, const char* to, int outcome, const char* reply) {
    if (outcome == KORMSENDN_DELIVERED) return;
    const auto& rp = *static_cast<Report*>(c);
    const std::string shown = rp.name.empty() ? std::string(to) : rp.name;
    KormSendn_LogNotReached(rp.head, rp.medium, shown, outcome, reply);
    std::fprintf(stderr, "sendnotify: %s\n", KormSendn_NotReachedLine(rp.head, rp.medium, shown, outcome, reply).c_str());
  };
  const int r = KormSendn_To_Each(dest.c_str(), file.c_str(), broadcast ? 1 : 0, portText, desk ? 1 : 0, each, &report);
  if (remove) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
  }
  if (r != 0) {
    std::fprintf(stderr, "sendnotify: not delivered to %s (%d)\n", dest.c_str(), r);
    korv::front::Told();
  }
  return r == 0 ? 0 : (r < 0 ? 2 : 1);
}
