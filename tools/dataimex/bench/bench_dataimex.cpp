// dataimex's file imports against a peer reading the same file in the same
// run: a network group JSON file of about 20 MB against `jq -c .` on its
// UTF-8 form, and a user CSV file of 10,000 users against Python's csv
// module. Each file is made by the library's own export on a fresh
// installation; the import is timed from the call to its return (file read,
// checks, model built; passwords deciphered). The peers' times include their
// start.
//   bench_dataimex [repeats]
// Prints each repeat's times and the rate ratio (peer time / import time)
// and the median ratio per kind.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "dataimex/dataimex.h"
#include "dataimex/model.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace korv::exim;

namespace {

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double Run(const std::string& cmd) {
  const auto t0 = Clock::now();
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "peer failed: %s\n", cmd.c_str());
  return Seconds(t0, Clock::now());
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  korv::test::TempInstallation inst(false);
  if (!korv::test::KorvinitCreate(inst.Install()) || Korv_Exim_Init(0) != 0) {
    std::fprintf(stderr, "no installation\n");
    return 1;
  }
  // A fresh installation names no administrator yet; the user window would.
  {
    std::unique_ptr<korv::reg::Key> k;
    korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting", k);
    if (k) k->SetString("Admin User Name", "demo");
  }
  const fs::path json = inst.Base() / "nets.json", utf8 = inst.Base() / "nets.utf8.json",
                 users = inst.Base() / "users.csv";
  {
    EximContext* c = Korv_Exim_Create(nullptr);
    if (int32_t l = Korv_Exim_LoadUsersFromSystem(c)) std::fprintf(stderr, "users not loaded (export): %d\n", l);
    for (int g = 1; g <= 100; ++g) {
      auto grp = std::make_unique<NetworkGroup>();
      grp->ngid = g;
      grp->comment = "グループ " + std::to_string(g);
      for (int n = 1; n <= 190; ++n) {
        auto net = std::make_unique<Network>();
        net->ngid = g;
        net->nid = n;
        net->comment = "連絡網 " + std::to_string(n);
        net->cmdInit = "/usr/local/bin/notify --group " + std::to_string(g);
        for (int i = 0; i < 3; ++i) {
          auto u = std::make_unique<UserMediaNotif>(i);
          u->UserName = "user" + std::to_string(i);
          net->notif.push_back(std::move(u));
        }
        grp->nets[n] = std::move(net);
      }
      c->networkGroups[g] = std::move(grp);
    }
    for (int i = 0; i < 10000; ++i) {
      UserInfo u;
      char name[16], pin[8];
      std::snprintf(name, sizeof name, "u%05d", i);
      std::snprintf(pin, sizeof pin, "%04d", i);
      u.szName = name;
      u.szPassword = pin;
      u.szComment = "利用者, \"" + std::to_string(i) + "\"";
      u.telInfo[0].szNumber = "0312345678";
      u.szMail1 = std::string(name) + "@example.invalid";
      c->users[name] = u;
    }
    if (Korv_Exim_SaveNetworkGroupsToJson(c, json.c_str(), "*") != 0 ||
        Korv_Exim_SaveUsersToCsv(c, users.c_str(), nullptr) != 0) {
      std::fprintf(stderr, "export failed\n");
      return 1;
    }
    Korv_Exim_Free(c);
  }
  std::system(("tail -n +2 '" + json.string() + "' | iconv -f CP932 -t UTF-8 > '" + utf8.string() + "'").c_str());
  std::printf("JSON file %.1f MB, user CSV file %.1f MB\n", fs::file_size(json) / 1e6, fs::file_size(users) / 1e6);
  std::vector<double> jsonRatios, csvRatios;
  for (int r = 0; r < repeats; ++r) {
    EximContext* c = Korv_Exim_Create(nullptr);
    auto t0 = Clock::now();
    int32_t rc = Korv_Exim_LoadNetworkGrpFromJson(c, json.c_str(), "*");
    const double ours = Seconds(t0, Clock::now());
    Korv_Exim_Free(c);
    const double jq = Run("jq -c . '" + utf8.string() + "' > /dev/null");
    jsonRatios.push_back(jq / ours);
    std::printf("json  repeat %d: import %.3f s (rc %d), jq %.3f s, ratio %.2f\n", r + 1, ours, rc, jq, jq / ours);

    c = Korv_Exim_Create(nullptr);
    if (int32_t l = Korv_Exim_LoadUsersFromSystem(c)) std::fprintf(stderr, "users not loaded: %d\n", l);
    Korv_Exim_SetOverwriteMode(c, 1);
    t0 = Clock::now();
    rc = Korv_Exim_LoadFromUserCsv(c, users.c_str(), nullptr);
    const double csvOurs = Seconds(t0, Clock::now());
    const size_t taken = c->users.size();
    Korv_Exim_Free(c);
    const double py = Run("python3 -c \"import csv,sys; sum(1 for _ in csv.reader(open(sys.argv[1],encoding='cp932',"
                          "newline='')))\" '" + users.string() + "'");
    csvRatios.push_back(py / csvOurs);
    std::printf("users repeat %d: import %.3f s (rc %d, %zu users), python csv %.3f s, ratio %.2f\n", r + 1, csvOurs,
                rc, taken, py, py / csvOurs);
  }
  std::printf("median ratio (peer time / import time): json %.2f, users %.2f (at least 0.20 wanted)\n",
              Median(jsonRatios), Median(csvRatios));
  Korv_Exim_Term();
  return 0;
}
