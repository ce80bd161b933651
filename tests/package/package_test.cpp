// The installed tree and the Debian package, as an administrator meets
// them: the tree "cmake --install" puts under a DESTDIR, the unit systemd
// reads, the service run from that tree as the korvane account on an
// installation root made, delivering the demo mail to a sink, and the
// package made by cpack, listed, and installed, upgraded and purged by
// dpkg on a throw-away copy of the machine.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "clibutil/errcode.h"
#include "ctboxlib.h"
#include "korv/codec.h"
#include "korv/filemode.h"
#include "korv/install.h"
#include "korv/process.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/modes.h"
#include "korv/test/nondefault.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;

const fs::path kBuild = KORV_BUILD_DIR;
const fs::path kPrefix = "/opt/korvane";

struct Ran {
  int code = -1;
  std::string out;  // standard output and error together
};

// A command line through bash, bounded; its output kept for the failure text.
Ran Sh(const std::string& script, const std::vector<std::pair<std::string, std::string>>& env = {},
       uint32_t timeoutMs = 300000) {
  std::string tmpl = korv::test::TempTemplate("korvpkg-out-XXXXXX");
  const int fd = ::mkstemp(tmpl.data());
  Ran r;
  if (fd < 0) return r;
  korv::SpawnOptions o;
  o.env = env;
  o.stdoutSpec = korv::StdioSpec::FromFd(fd);
  o.stderrSpec = korv::StdioSpec::FromFd(fd);
  auto p = korv::Process::Spawn({"/bin/bash", "-c", "set -o pipefail\n" + script}, o);
  ::close(fd);
  if (p) r.code = korv::test::EndCode(*p, timeoutMs);
  r.out = ReadFileBytes(tmpl);
  ::unlink(tmpl.c_str());
  return r;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

// Where each listed program or library of the build lies in the installed
// tree (bin/ or lib/, as in the build), relative to the prefix.
std::vector<fs::path> ListedDeliverables() {
  std::vector<fs::path> out;
  for (const std::string& l : Lines(ReadFileBytes(kBuild / "bin" / "korvane-programs.lst")))
    out.push_back(fs::relative(fs::path(l), kBuild));
  return out;
}

bool Root() { return ::geteuid() == 0; }

// The commands the package links into /usr/bin.
std::vector<std::string> PathCommands() {
  std::vector<std::string> out;
  for (const std::string& l : Lines(ReadFileBytes(fs::path(KORV_SOURCE_DIR) / "packaging" / "path-commands.txt")))
    if (l[0] != '#') out.push_back(l);
  return out;
}

// One DESTDIR install for the suite: what the package holds too.
class InstalledTreeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string tmpl = korv::test::TempTemplate("korvpkg-XXXXXX");
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dest_ = tmpl;
    ::chmod(dest_.c_str(), 0755);
    const Ran r = Sh("cmake --install \"$BUILD\"", {{"DESTDIR", dest_.string()}, {"BUILD", kBuild.string()}});
    ASSERT_EQ(r.code, 0) << r.out;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dest_, ec);
  }
  static fs::path Tree() { return dest_ / kPrefix.relative_path(); }
  // The demo request through the service started under umask.
  void RunDemoRoad(const char* umask);
  static Ran ServiceRoad(const korv::test::TempInstallation& inst, const char* umask, const std::string& trigger);
  static void ExpectNothingRefusedAndTheRuleKept(const korv::test::TempInstallation& inst,
                                                 const std::vector<uid_t>& members = {});
  static fs::path dest_;
};
fs::path InstalledTreeTest::dest_;

// The polkit rule the package installs, evaluated as polkit evaluates rules
// (a JavaScript function per action and subject; here node, with polkit's
// objects stood in: this machine runs no polkitd): the group korvane may
// start, stop and restart korvane.service and no other unit; the service
// account may start and stop units (the service monitor); nobody else.
TEST_F(InstalledTreeTest, ThePolkitRuleLetsTheGroupManageTheServiceUnitOnly) {
  const fs::path rule = dest_ / "usr/share/polkit-1/rules.d/korvane-units.rules";
  const std::string script = R"(
const fs = require('fs');
const rules = [];
const polkit = {Result: {YES: 'yes', NO: 'no', NOT_HANDLED: null}, addRule: (f) => rules.push(f)};
eval(fs.readFileSync(process.argv[2], 'utf8'));
const cases = JSON.parse(process.argv[3]);
for (const c of cases) {
  const action = {id: c.id, lookup: (k) => ({verb: c.verb, unit: c.unit})[k]};
  const subject = {user: c.user, isInGroup: (g) => c.groups.includes(g)};
  let r = null;
  for (const f of rules) { r = f(action, subject); if (r) break; }
  console.log(c.user + ' ' + c.id.split('.').pop() + ' ' + c.verb + ' ' + c.unit + ' ' + (r || 'none'));
}
)";
  const std::string m = "org.freedesktop.systemd1.manage-units";
  struct Case {
    std::string user, groups, id, verb, unit, want;
  } cases[] = {
      {"alice", "korvane", m, "start", "korvane.service", "yes"},
      {"alice", "korvane", m, "stop", "korvane.service", "yes"},
      {"alice", "korvane", m, "restart", "korvane.service", "yes"},
      {"alice", "korvane", m, "start", "ssh.service", "none"},
      {"alice", "korvane", "org.freedesktop.systemd1.manage-unit-files", "enable", "korvane.service", "none"},
      {"bob", "users", m, "start", "korvane.service", "none"},
      {"korvane", "korvane", m, "start", "cron.service", "yes"},
      {"korvane", "korvane", m, "restart", "cron.service", "none"},
  };
  std::string json = "[", want;
  for (const Case& c : cases) {
    json += std::string(json.size() > 1 ? "," : "") + "{\"user\":\"" + c.user + "\",\"groups\":[\"" + c.groups +
            "\"],\"id\":\"" + c.id + "\",\"verb\":\"" + c.verb + "\",\"unit\":\"" + c.unit + "\"}";
    want += c.user + " " + c.id.substr(c.id.rfind('.') + 1) + " " + c.verb + " " + c.unit + " " + c.want + "\n";
  }
  json += "]";
  const fs::path js = dest_ / "rule-check.js";
  korv::test::WriteFileBytes(js, script);
  const Ran r = Sh("node \"$JS\" \"$RULE\" \"$CASES\"", {{"JS", js.string()}, {"RULE", rule.string()}, {"CASES", json}});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, want);
}

TEST_F(InstalledTreeTest, HoldsEveryProgramAndLibraryTheUnitAndThePolkitRule) {
  const auto listed = ListedDeliverables();
  ASSERT_GT(listed.size(), 100u);
  for (const fs::path& rel : listed) {
    struct stat st {};
    ASSERT_EQ(::stat((Tree() / rel).c_str(), &st), 0) << rel;
    const std::string name = rel.filename().string();
    const bool library = name.find(".so") != std::string::npos || rel.extension() == ".DLL";
    EXPECT_EQ(st.st_mode & 07777, library ? 0644u : 0755u) << rel;  // as any package's, writable by root only
    EXPECT_EQ(st.st_uid, ::geteuid()) << rel;
  }
  EXPECT_TRUE(fs::exists(Tree() / "bin" / "korvanesvc"));
  EXPECT_TRUE(fs::exists(Tree() / "bin" / "korvane-programs.lst"));
  // Each program finds the product's libraries beside its own folder.
  for (const char* program : {"bin/alertcore", "lib/libcommiolib.so"}) {
    const Ran r = Sh("readelf -d \"$F\"", {{"F", (Tree() / program).string()}});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("[$ORIGIN/../lib]"), std::string::npos) << program << "\n" << r.out;
    EXPECT_EQ(r.out.find(kBuild.string()), std::string::npos) << program << ": names the build tree";
  }
  // dialcmd, which scripts start once a request, loads no library of ours and
  // has no run path: an empty one would have the loader search the caller's
  // folder for every system library.
  {
    const Ran r = Sh("readelf -d \"$F\"", {{"F", (Tree() / "bin/dialcmd").string()}});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("(RUNPATH)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("(RPATH)"), std::string::npos) << r.out;
    const std::string tag = "Shared library: [";
    for (size_t at = r.out.find(tag); at != std::string::npos; at = r.out.find(tag, at + 1)) {
      const size_t from = at + tag.size();
      const std::string needed = r.out.substr(from, r.out.find(']', from) - from);
      EXPECT_FALSE(fs::exists(Tree() / "lib" / needed)) << "dialcmd needs our " << needed;
    }
  }
  const std::string unit = ReadFileBytes(dest_ / "lib/systemd/system/korvane.service");
  EXPECT_NE(unit.find("\nExecStart=/opt/korvane/bin/korvanesvc\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nUser=korvane\n"), std::string::npos) << unit;
  // The account may take the lowest real-time priority alertcore asks for.
  EXPECT_NE(unit.find("\nLimitRTPRIO=1\n"), std::string::npos) << unit;
  // A thread of that turn caught in a loop is bounded (the service then leaves the turn).
  EXPECT_NE(unit.find("\nLimitRTTIME=1s:10s\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nEnvironment=KORVANE_SYSROOT=/var/lib/korvane\n"), std::string::npos) << unit;
  // No capability beyond those the monitors are given, and the kernel's
  // settings, the control groups and the execution domain left alone.
  const auto setOf = [&](const std::string& key) {
    std::set<std::string> out;
    const size_t at = unit.find("\n" + key + "=");
    if (at == std::string::npos) return out;
    std::istringstream words(unit.substr(at + key.size() + 2, unit.find('\n', at + 1) - at - key.size() - 2));
    for (std::string w; words >> w;) out.insert(w);
    return out;
  };
  EXPECT_FALSE(setOf("AmbientCapabilities").empty()) << unit;
  EXPECT_EQ(setOf("CapabilityBoundingSet"), setOf("AmbientCapabilities")) << unit;
  for (const char* on : {"ProtectKernelTunables", "ProtectControlGroups", "LockPersonality"})
    EXPECT_NE(unit.find(std::string("\n") + on + "=yes\n"), std::string::npos) << on;
  EXPECT_NE(ReadFileBytes(dest_ / "usr/share/polkit-1/rules.d/korvane-units.rules").find("manage-units"),
            std::string::npos);

  // The operator's commands on PATH, the man pages and the documents.
  const auto onPath = PathCommands();
  ASSERT_GT(onPath.size(), 20u);
  for (const std::string& name : onPath) {
    EXPECT_EQ(fs::read_symlink(dest_ / "usr/bin" / name), kPrefix / "bin" / name) << name;
    EXPECT_TRUE(fs::exists(dest_ / "usr/share/man/man1" / (name + ".1.gz"))) << name;
  }
  EXPECT_FALSE(fs::exists(dest_ / "usr/bin/alertcore")) << "a service is on PATH";
  EXPECT_EQ(ReadFileBytes(dest_ / "usr/share/doc/korvane/README.md"),
            ReadFileBytes(fs::path(KORV_SOURCE_DIR) / "README.md"));
  EXPECT_TRUE(fs::exists(dest_ / "usr/share/doc/korvane/NEWS.md"));
  EXPECT_TRUE(fs::exists(dest_ / "usr/share/doc/korvane/docs/commands/dialcmd.md"));
}

// The unit is written for the prefix given when installing, not the one
// the tree was configured with.
TEST_F(InstalledTreeTest, UnitNamesThePrefixItIsInstalledTo) {
  korv::test::TempInstallation scratch(false);
  const fs::path other = scratch.Base() / "dest";
  const Ran r = Sh("cmake --install \"$BUILD\" --prefix /srv/kv --component system",
                   {{"DESTDIR", other.string()}, {"BUILD", kBuild.string()}});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string unit = ReadFileBytes(other / "lib/systemd/system/korvane.service");
  EXPECT_NE(unit.find("\nExecStart=/srv/kv/bin/korvanesvc\n"), std::string::npos) << unit;
}

// systemd's own check of the installed unit, with the installed tree bound
// at /opt/korvane in a mount namespace of its own.
TEST_F(InstalledTreeTest, SystemdAcceptsTheInstalledUnit) {
  if (!Root()) GTEST_SKIP() << "a private mount namespace needs root";
  const Ran r = Sh(
      "unshare -m --propagation private bash -c '\n"
      "  mount -t tmpfs korvopt /opt && mkdir /opt/korvane && mount --bind \"$TREE\" /opt/korvane &&\n"
      "  SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no \"$UNIT\"'",
      {{"TREE", Tree().string()}, {"UNIT", (dest_ / "lib/systemd/system/korvane.service").string()}});
  EXPECT_EQ(r.code, 0) << r.out;
  for (const std::string& line : Lines(r.out))
    EXPECT_EQ(line.find("korvane.service"), std::string::npos) << line;
  // systemd's rating of the unit's exposure: 9.3 before its capability
  // bounding set and kernel protections, 6.8 with them.
  const fs::path unitDir = dest_ / "rating";
  fs::create_directories(unitDir);
  fs::copy_file(dest_ / "lib/systemd/system/korvane.service", unitDir / "korvane.service",
                fs::copy_options::overwrite_existing);
  const Ran rating = Sh("cd \"$D\" && systemd-analyze security --offline=true ./korvane.service 2>&1 | tail -1",
                        {{"D", unitDir.string()}});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(rating.out, m, std::regex(R"(exposure level for korvane\.service: (\d+\.\d))")))
      << rating.out;
  EXPECT_LE(std::stod(m[1]), 6.8) << rating.out;
}

// korvinit of the installed tree links the installed programs, wherever
// the tree lies, and the libraries from its lib folder; its link puts the
// voice board layer into the system folder, where the CT layer loads it.
// Run by root, the key road's program is a copy of the installed one, the
// service account's and set-user-ID to it.
TEST_F(InstalledTreeTest, InstalledKorvinitLinksTheInstalledPrograms) {
  korv::test::TempInstallation inst(false);
  const Ran r = Sh("\"$TREE/bin/korvinit\" create \"$INST\" >/dev/null && \"$TREE/bin/korvinit\" link",
                   {{"TREE", Tree().string()}, {"INST", inst.Install().string()},
                    {"KORVANE_SYSROOT", inst.SysRoot().string()}});
  ASSERT_EQ(r.code, 0) << r.out;
  const bool copied = Root() && korv::KorvaneUid() >= 0 && korv::KorvaneGid() >= 0;
  for (const fs::path& rel : ListedDeliverables()) {
    const fs::path link = inst.Install() / "program" / rel.filename();
    if (copied && rel.filename() == korv::install::kKeyHelper) {
      struct stat st {};
      ASSERT_EQ(::lstat(link.c_str(), &st), 0) << link;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << link;
      EXPECT_EQ(st.st_mode & 07777, korv::install::kKeyHelperMode) << link;
      EXPECT_EQ(st.st_uid, static_cast<uid_t>(korv::KorvaneUid())) << link;
      EXPECT_EQ(st.st_gid, static_cast<gid_t>(korv::KorvaneGid())) << link;
      EXPECT_EQ(ReadFileBytes(link), ReadFileBytes(Tree() / rel)) << link;
      continue;
    }
    ASSERT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_EQ(fs::read_symlink(link), Tree() / rel) << link;
  }
  EXPECT_EQ(fs::read_symlink(inst.Install() / "V3" / "bin" / "slackcmd"), Tree() / "bin" / "slackcmd");
  // The voice board layer in the system folder, where the CT layer loads it from.
  EXPECT_EQ(fs::read_symlink(inst.SysRoot() / "system" / "voiceboard.dll"), Tree() / "lib" / "libvoiceboard.so");
  EXPECT_EQ(fs::read_symlink(inst.SysRoot() / "system" / "voiceboardutil.dll"), Tree() / "lib" / "libvoiceboardutil.so");
  EXPECT_EQ(KorCsb_Init(nullptr), E_OK);
}

// The road of the package's own set-up: root makes the installation with
// the installed korvinit, the service runs from the installed tree as the
// korvane account in a network namespace of its own, and the demo request
// of the README reaches an SMTP sink on 127.0.0.1:2525, with no permission
// refused on the way; under the unit's umask and under a wide one (a start
// by hand), what the service wrote follows the rule of modes all the same.
TEST_F(InstalledTreeTest, ServiceAsTheAccountDeliversTheDemoMail) {
  if (!Root() || korv::KorvaneUid() < 0) GTEST_SKIP() << "needs root and the korvane account";
  for (const char* umask : {"0007", "022"}) {
    SCOPED_TRACE(std::string("umask ") + umask);
    RunDemoRoad(umask);
  }
}

// The service started from the installed tree as the account (as the unit
// starts it: its groups, its home, its umask, its real-time limit) in a network namespace of its
// own, with an SMTP sink on 127.0.0.1:2525; trigger (shell) runs while it
// does and ends 0 once it has handed over its request; then the sink is
// waited for a mail to demo@localhost. The service's, the sink's and the
// trigger's output for a failure.
Ran InstalledTreeTest::ServiceRoad(const korv::test::TempInstallation& inst, const char* umask,
                                   const std::string& trigger) {
  const std::string road = R"(
    ip link set lo up
    /usr/bin/python3 -m aiosmtpd -n -l 127.0.0.1:2525 >"$SINK" 2>&1 &
    sinkpid=$!
    # (Raising the limit needs CAP_SYS_RESOURCE, which systemd has and a
    # container's root may lack.)
    if (ulimit -r 1) 2>/dev/null; then echo "real-time limit 1"; fi
    # The unit's sandbox: its capability sets (read from the installed
    # unit), /sys, /proc/sys and the control groups read-only.
    caps() { sed -n "s/^$1=//p" "$UNIT" | tr 'A-Z ' 'a-z\n' | sed -n 's/^cap_/+/p' | paste -sd, -; }
    ambient=$(caps AmbientCapabilities) bounding=$(caps CapabilityBoundingSet)
    [ -n "$ambient" ] && [ -n "$bounding" ] || { echo "no capability sets in $UNIT"; exit 14; }
    for m in $(awk '{print $5}' /proc/self/mountinfo | grep -E '^/sys(/|$)'); do mount -o remount,bind,ro "$m" || exit 15; done
    mount --bind /proc/sys /proc/sys && mount -o remount,bind,ro /proc/sys || exit 15
    (umask "$UMASK"; ulimit -r 1 2>/dev/null; HOME=$KORVANE_SYSROOT exec setpriv --reuid=korvane --regid=korvane --init-groups \
      --bounding-set "-all,$bounding" --inh-caps "-all,$ambient" --ambient-caps "$ambient" \
      "$TREE/bin/korvanesvc" >"$BASE/svc.out" 2>&1) &
    svc=$!
    trigger() {
)" + trigger + R"(
    }
    trigger >>"$BASE/trigger.out" 2>&1
    rc=$?
    if [ $rc -eq 0 ]; then
      rc=12
      for i in $(seq 1 90); do
        if grep -q 'demo@localhost' "$SINK"; then rc=0; break; fi
        sleep 1
      done
    fi
    kill -TERM $svc; wait $svc
    kill $sinkpid; wait $sinkpid
    echo "--- service"; cat "$BASE/svc.out"; echo "--- trigger"; cat "$BASE/trigger.out"
    exit $rc
  )";
  return Sh("exec unshare -n -m --propagation private bash -c \"$ROAD\"",
            {{"ROAD", road}, {"TREE", Tree().string()}, {"INST", inst.Install().string()},
             {"UNIT", (dest_ / "lib/systemd/system/korvane.service").string()},
             {"BASE", inst.Base().string()}, {"SINK", (inst.Base() / "sink.txt").string()},
             {"KORVANE_SYSROOT", inst.SysRoot().string()}, {"UMASK", umask}});
}

// Nothing on the way was refused to the account, and what the service
// made follows the rule of modes (root or the account the owner).
void InstalledTreeTest::ExpectNothingRefusedAndTheRuleKept(const korv::test::TempInstallation& inst,
                                                           const std::vector<uid_t>& members) {
  for (const auto& e : fs::recursive_directory_iterator(inst.Base())) {
    if (!e.is_regular_file() || (e.path().extension() != ".log" && e.path().extension() != ".out")) continue;
    for (const std::string& line : Lines(ReadFileBytes(e.path())))
      for (const char* refused : {"Permission denied", "EACCES", "Operation not permitted", "cannot register"})
        EXPECT_EQ(line.find(refused), std::string::npos) << e.path() << ": " << line;
  }
  for (const std::string& bad : korv::test::ModeRuleViolations(inst.SysRoot(), inst.Install(),
                                                              static_cast<uid_t>(korv::KorvaneUid()),
                                                              static_cast<gid_t>(korv::KorvaneGid()), false, members))
    ADD_FAILURE() << bad;
}

void InstalledTreeTest::RunDemoRoad(const char* umask) {
  korv::test::TempInstallation inst(false);
  ::chmod(inst.Base().c_str(), 0711);  // the account passes through the temporary base
  Ran r = Sh("\"$TREE/bin/korvinit\" create \"$INST\" >/dev/null",
             {{"TREE", Tree().string()}, {"INST", inst.Install().string()}, {"KORVANE_SYSROOT", inst.SysRoot().string()}});
  ASSERT_EQ(r.code, 0) << r.out;
  r = ServiceRoad(inst, umask, R"(
      printf 'Subject: Korvane test\n\ndisk C: low\n' >"$INST/temp/msg.txt"
      for i in $(seq 1 60); do
        if "$TREE/bin/dialcmd" -ni 001/0001 -fm "$INST/temp/msg.txt"; then
          chrt -p $(pgrep -P $svc -x alertcore)
          return 0
        fi
        kill -0 $svc 2>/dev/null || return 13
        sleep 1
      done
      return 13)");
  const std::string mail = ReadFileBytes(inst.Base() / "sink.txt");
  EXPECT_EQ(r.code, 0) << r.out << "\n--- sink\n" << mail;
  EXPECT_TRUE(std::regex_search(mail, std::regex("\nSubject: +Korvane test\n"))) << mail;
  EXPECT_NE(mail.find("disk C: low"), std::string::npos) << mail;
  // The account took its real-time turn within the unit's limit.
  if (r.out.find("real-time limit 1") != std::string::npos) {
    EXPECT_NE(r.out.find("current scheduling policy: SCHED_RR"), std::string::npos) << r.out;
  }
  // (The request's text is the operator's own file.)
  fs::remove(inst.Install() / "temp" / "msg.txt");
  ExpectNothingRefusedAndTheRuleKept(inst);
}

// A member of the group korvane who is not root (a uid with no other
// rights) saves a new file monitor group with the settings program run
// offscreen; the service, as the account, reads it at its start and its
// notice through the demo net reaches the sink; root edits the group
// afterwards, and the member can still open and save it.
TEST_F(InstalledTreeTest, AGroupAMemberSavesIsWatchedAndStaysOpenToTheMember) {
  if (!Root() || korv::KorvaneUid() < 0 || korv::KorvaneGid() < 0) GTEST_SKIP() << "needs root and the korvane account";
  korv::test::TempInstallation inst(false);
  ::chmod(inst.Base().c_str(), 0711);
  constexpr uid_t kMember = 64997;
  const fs::path home = inst.Base() / "member";
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(::chown(home.c_str(), kMember, 65534), 0);
  Ran r = Sh("\"$TREE/bin/korvinit\" create \"$INST\" >/dev/null",
             {{"TREE", Tree().string()}, {"INST", inst.Install().string()}, {"KORVANE_SYSROOT", inst.SysRoot().string()}});
  ASSERT_EQ(r.code, 0) << r.out;
  const fs::path watch = inst.Install() / "watch";
  ASSERT_TRUE(korv::files::MakeFolder(watch));
  // The settings program, as the member or as root.
  auto editor = [&](bool member, const std::vector<std::string>& args) {
    std::string line = member ? "setpriv --reuid=" + std::to_string(kMember) +
                                    " --regid=65534 --groups=" + std::to_string(korv::KorvaneGid()) + " -- "
                              : std::string();
    line += "env HOME=\"$HOME_OF\" XDG_RUNTIME_DIR=\"$HOME_OF\" QT_QPA_PLATFORM=offscreen \"$PROBE\"";
    for (const std::string& a : args) line += " '" + a + "'";
    return Sh(line, {{"PROBE", korv::test::BuiltProgram("filegrped_save_probe").string()},
                     {"HOME_OF", member ? home.string() : (inst.Base() / "roothome").string()},
                     {"KORVANE_SYSROOT", inst.SysRoot().string()}});
  };
  fs::create_directories(inst.Base() / "roothome");
  r = editor(true, {"new", "arrivals", (watch / "*.txt").string()});
  ASSERT_EQ(r.code, 0) << r.out;
  const fs::path dat = inst.Install() / "lib" / "FileMon" / "FileMon.dat";
  struct stat st {};
  ASSERT_EQ(::stat(dat.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kMember);
  EXPECT_EQ(st.st_gid, static_cast<gid_t>(korv::KorvaneGid()));
  EXPECT_EQ(st.st_mode & 07777, korv::files::kFileMode);

  // The service reads the group at its start; a file arriving is notified.
  r = ServiceRoad(inst, "0007", R"(
      for i in $(seq 1 60); do
        grep -q 'GroupID=\[arrivals\]' "$INST/log/fmondbg.log" 2>/dev/null && break
        kill -0 $svc 2>/dev/null || return 13
        sleep 1
      done
      sleep 2
      echo hit >"$INST/watch/report.txt"
      return 0)");
  const std::string mail = ReadFileBytes(inst.Base() / "sink.txt");
  EXPECT_EQ(r.code, 0) << r.out << "\n--- sink\n" << mail;
  EXPECT_NE(korv::codec::TextFromCp932(ReadFileBytes(inst.Install() / "log" / "FlMon.log")).find("report.txt"),
            std::string::npos);
  // (The arriving file is the test's own; what the member made is the member's.)
  fs::remove(watch / "report.txt");
  ExpectNothingRefusedAndTheRuleKept(inst, {kMember});

  // Root edits the group: the file stays the member's to open and save.
  r = editor(false, {"edit", "2"});
  ASSERT_EQ(r.code, 0) << r.out;
  ASSERT_EQ(::stat(dat.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kMember);
  EXPECT_EQ(st.st_mode & 07777, korv::files::kFileMode);
  r = editor(true, {"edit", "3"});
  EXPECT_EQ(r.code, 0) << r.out;
}

}  // namespace

namespace {

// Each command program's row of the front table (its codes with no
// arguments and with a wrong option, which that test holds the program to).
struct FrontRow {
  std::string noArgs, wrong;  // a number, or "kRuns"
};
std::map<std::string, FrontRow> FrontRows() {
  std::map<std::string, FrontRow> out;
  const std::string src =
      ReadFileBytes(fs::path(KORV_SOURCE_DIR) / "tests" / "integration" / "front" / "front_table_test.cpp");
  const std::regex row(R"re(\{"([A-Za-z0-9_]+)", (-?\d+|kRuns), (?:true|false), (-?\d+|kRuns)\})re");
  for (auto it = std::sregex_iterator(src.begin(), src.end(), row); it != std::sregex_iterator(); ++it)
    out[(*it)[1]] = {(*it)[2], (*it)[3]};
  return out;
}

// The rows of a page's exit code table, by code.
std::set<std::string> ExitCodesOf(const std::string& page) {
  std::set<std::string> out;
  const size_t at = page.find("## Exit codes");
  if (at == std::string::npos) return out;
  std::istringstream in(page.substr(at));
  std::string l;
  std::getline(in, l);
  for (; std::getline(in, l) && l.rfind("## ", 0) != 0;) {
    std::smatch m;
    if (std::regex_match(l, m, std::regex(R"(\| (\d+)(?:-(\d+))? \|.*)"))) {
      const int from = std::stoi(m[1]), to = m[2].matched ? std::stoi(m[2]) : from;
      for (int c = from; c <= to; ++c) out.insert(std::to_string(c));
    }
  }
  return out;
}

// Every command program has its page, listed in the index, whose exit codes
// hold the ones the program gives (the front table runs the program against
// the same codes), and its man page made from it, which man reads without a
// warning. The commands put on PATH are the index's operator's commands,
// and no other Debian package ships a program or man page of their names.
TEST(CommandPagesTest, EveryCommandProgramHasItsPageAndManPage) {
  const fs::path docs = fs::path(KORV_SOURCE_DIR) / "docs";
  const auto rows = FrontRows();
  ASSERT_GT(rows.size(), 50u);
  const std::string index = ReadFileBytes(docs / "commands.md");
  const size_t started = index.find("## Started by");
  ASSERT_NE(started, std::string::npos);
  std::set<std::string> pages;
  for (const auto& e : fs::directory_iterator(docs / "commands")) pages.insert(e.path().stem().string());
  for (const auto& [name, row] : rows) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(pages.count(name)) << "no page docs/commands/" << name << ".md";
    EXPECT_NE(index.find("](commands/" + name + ".md)"), std::string::npos) << "not in docs/commands.md";
    const std::string page = ReadFileBytes(docs / "commands" / (name + ".md"));
    EXPECT_EQ(page.rfind("# " + name + "\n", 0), 0u);
    const auto codes = ExitCodesOf(page);
    EXPECT_TRUE(codes.count("0"));
    if (row.wrong != "kRuns") EXPECT_TRUE(codes.count(row.wrong)) << "a wrong option ends " << row.wrong;
    if (row.noArgs != "kRuns") EXPECT_TRUE(codes.count(row.noArgs)) << "no arguments end " << row.noArgs;
    for (const char* part : {"## Usage", "## Files", "## Example"}) EXPECT_NE(page.find(part), std::string::npos) << part;
    const fs::path man = kBuild / "man" / "man1" / (name + ".1.gz");
    ASSERT_TRUE(fs::exists(man));
    Ran r = Sh("gzip -dc \"$M\" | groff -t -man -Tutf8 -ww -z 2>&1", {{"M", man.string()}});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "");
    r = Sh("MANWIDTH=80 man -l \"$M\" 2>&1 | col -bx", {{"M", man.string()}});
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n {7}" + name + "\\s+- "))) << r.out.substr(0, 600);
  }
  for (const std::string& p : pages) EXPECT_TRUE(rows.count(p)) << "docs/commands/" << p << ".md names no command program";

  const auto onPath = PathCommands();
  for (const std::string& name : onPath) {
    const size_t at = index.find("](commands/" + name + ".md)");
    EXPECT_TRUE(at != std::string::npos && at < started) << name << " is on PATH but not an operator's command";
    EXPECT_TRUE(rows.count(name)) << name;
  }
  // Debian's lists of files (apt-file update, scripts/deps).
  const Ran names = Sh(R"(
      ls /var/lib/apt/lists/*_Contents-*.lz4 >/dev/null 2>&1 || exit 3
      for f in /var/lib/apt/lists/*_Contents-*.lz4; do lz4cat "$f"; done |
        awk '{print $1}' | grep -E '^(usr/)?s?bin/|^usr/games/|^usr/share/man/man[18]/' |
        sed -E 's#.*/##; s#\.[18]\.gz$##' | sort -u)", {}, 600000);
  if (names.code == 3) GTEST_SKIP() << "no Debian file lists here (apt-file update)";
  ASSERT_EQ(names.code, 0) << names.out.substr(0, 2000);
  const auto shipped = Lines(names.out);
  ASSERT_GT(shipped.size(), 10000u);
  const std::set<std::string> debian(shipped.begin(), shipped.end());
  EXPECT_TRUE(debian.count("ls"));
  for (const std::string& name : onPath) EXPECT_FALSE(debian.count(name)) << name << " is shipped by a Debian package";
}

// Packages that only the tests or the build need: never a dependency of the product.
const char* const kNotAtRunTime[] = {"postfix", "dovecot-core", "sip-tester", "vsftpd", "snmpd", "lighttpd", "swaks",
                                     "python3-aiosmtpd", "googletest", "cmake", "ninja-build", "tshark", "xvfb"};

// The id of name in a passwd or group file (-1 when it has none).
long IdIn(const fs::path& file, const std::string& name) {
  for (const std::string& line : Lines(ReadFileBytes(file)))
    if (line.rfind(name + ":", 0) == 0) {
      const size_t a = line.find(':', name.size() + 1), b = line.find(':', a + 1);
      if (a != std::string::npos && b != std::string::npos) return std::stol(line.substr(a + 1, b - a - 1));
    }
  return -1;
}

// A throw-away copy of this machine for dpkg: the root file system under an
// overlay whose changes stay in memory, in a mount namespace of this
// process's own, with no Korvane of the machine in it (no system root, no
// installed tree, no account), so that what the package's scripts make is
// theirs alone and nothing of the machine changes.
class ThrowAwaySystem {
 public:
  explicit ThrowAwaySystem(const fs::path& base) : top_(base / "system") {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why_ = std::string("no mount namespace: ") + std::strerror(errno);
      return;
    }
    const Ran r = Sh(R"(
      set -e
      mkdir -p "$TOP" && mount -t tmpfs korvsys "$TOP"
      mkdir "$TOP/upper" "$TOP/work" "$TOP/root"
      mount -t overlay korvsys -o lowerdir=/,upperdir="$TOP/upper",workdir="$TOP/work" "$TOP/root"
      R=$TOP/root
      mount -t proc proc "$R/proc" && mount --rbind /dev "$R/dev"
      mount -t tmpfs run "$R/run" && mount -t tmpfs tmp "$R/tmp"
      rm -rf "$R/var/lib/korvane" "$R/opt/korvane" "$R/lib/systemd/system/korvane.service" \
        "$R/usr/share/polkit-1/rules.d/korvane-units.rules"
      sed -i '/^korvane:/d' "$R/etc/passwd" "$R/etc/group" "$R/etc/shadow" "$R/etc/gshadow"
    )", {{"TOP", top_.string()}});
    if (r.code != 0) why_ = r.out;
  }
  ~ThrowAwaySystem() {
    if (why_.empty()) (void)::umount2(top_.c_str(), MNT_DETACH);
  }
  ThrowAwaySystem(const ThrowAwaySystem&) = delete;
  ThrowAwaySystem& operator=(const ThrowAwaySystem&) = delete;
  const std::string& Why() const { return why_; }  // empty when it is there
  fs::path Root() const { return top_ / "root"; }
  // A command line run inside it (chroot), as root.
  Ran Run(const std::string& script) const {
    return Sh("exec chroot \"$R\" /bin/sh -c \"$S\"",
              {{"R", Root().string()}, {"S", script}, {"DEBIAN_FRONTEND", "noninteractive"}});
  }
  // A path of it, seen from here.
  fs::path At(const fs::path& inside) const { return Root() / inside.relative_path(); }

 private:
  fs::path top_;
  std::string why_;
};

// The one package cpack made in the folder.
fs::path TheDeb(const fs::path& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == ".deb" && e.path().filename().string().rfind("korvane_", 0) == 0) return e.path();
  return folder / "korvane_missing.deb";
}

// The binaries lintian finds without a fortified call, listed with their
// reason in docs/files.md.
std::set<std::string> ListedUnfortified() {
  std::set<std::string> out;
  const std::string doc = ReadFileBytes(fs::path(KORV_SOURCE_DIR) / "docs" / "files.md");
  const size_t at = doc.find("## Binaries without a fortified call");
  if (at == std::string::npos) return out;
  std::istringstream in(doc.substr(at));
  std::string l;
  std::getline(in, l);
  for (; std::getline(in, l) && l.rfind("## ", 0) != 0;)
    if (l.rfind("| `", 0) == 0) out.insert(l.substr(3, l.find('`', 3) - 3));
  return out;
}

// The tags lintian may still give, each with its reason in docs/files.md.
std::set<std::string> ListedLintianTags() {
  std::set<std::string> out;
  const std::string doc = ReadFileBytes(fs::path(KORV_SOURCE_DIR) / "docs" / "files.md");
  const size_t at = doc.find("## What lintian still says of the package");
  if (at == std::string::npos) return out;
  std::istringstream in(doc.substr(at));
  for (std::string l; std::getline(in, l);)
    if (l.rfind("| `", 0) == 0) out.insert(l.substr(3, l.find('`', 3) - 3));
  return out;
}

// The package as an administrator checks it: lintian finds no error but
// the listed ones, the installed size is that of an add-on (the programs
// stripped, no debug symbols), the documents Debian asks for are there
// and the maintainer is the one given when configuring; the build tree's
// programs, which a development installation links, stay as built.
TEST(PackageTest, LintianFindsNoErrorButTheListedOnes) {
  if (!fs::exists("/usr/bin/lintian")) GTEST_SKIP() << "lintian is not installed (scripts/deps)";
  korv::test::TempInstallation scratch(false);
  const fs::path out = scratch.Base() / "deb";
  const fs::path built = kBuild / "bin" / "alertcore";
  const std::string before = ReadFileBytes(built);
  Ran r = Sh("cpack -G DEB --config \"$BUILD/CPackConfig.cmake\" -B \"$OUT\"", {{"BUILD", kBuild.string()}, {"OUT", out.string()}},
             700000);
  ASSERT_EQ(r.code, 0) << r.out;
  const fs::path deb = TheDeb(out);
  ASSERT_TRUE(fs::exists(deb)) << r.out;
  EXPECT_TRUE(ReadFileBytes(built) == before) << "cpack changed the built program";

  r = Sh("dpkg-deb -f \"$DEB\" Installed-Size Maintainer Version", {{"DEB", deb.string()}});
  ASSERT_EQ(r.code, 0) << r.out;
  const auto fields = Lines(r.out);
  ASSERT_EQ(fields.size(), 3u) << r.out;
  const long kib = std::stol(fields[0].substr(fields[0].find(':') + 1));
  EXPECT_LT(kib, 600L * 1024) << "installed size " << kib << " KiB";
  EXPECT_EQ(fields[1], std::string("Maintainer: ") + KORV_PACKAGE_MAINTAINER);
  EXPECT_EQ(fields[1].find("root@"), std::string::npos) << fields[1];
  const std::string version = fields[2].substr(fields[2].find(':') + 2);

  r = Sh("dpkg-deb --fsys-tarfile \"$DEB\" | tar -xOf - ./usr/share/doc/korvane/changelog.Debian.gz | gzip -dc",
         {{"DEB", deb.string()}});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.rfind("korvane (" + version + ") ", 0), 0u) << r.out;
  r = Sh("dpkg-deb --fsys-tarfile \"$DEB\" | tar -xOf - ./usr/share/doc/korvane/copyright", {{"DEB", deb.string()}});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"), std::string::npos);

  // Only its tags count (as root it also warns of running as root). One
  // run with the informational and pedantic tags: the hardening ones are
  // informational.
  r = Sh("lintian -I --pedantic --tag-display-limit 0 \"$DEB\" 2>&1", {{"DEB", deb.string()}}, 700000);
  const std::set<std::string> listed = ListedLintianTags();
  ASSERT_FALSE(listed.empty());
  std::set<std::string> errors;
  for (const std::string& line : Lines(r.out)) {
    // Nothing at all of what the package adds for the operator.
    for (const char* mine : {"[usr/bin/", "[usr/share/man/", "[usr/share/doc/korvane/README", "[usr/share/doc/korvane/NEWS"})
      EXPECT_EQ(line.find(mine), std::string::npos) << line;
    if (line.rfind("W: ", 0) == 0) {
      std::istringstream words(line);
      std::string level, package, tag;
      words >> level >> package >> tag;
      EXPECT_TRUE(listed.count(tag)) << line;
    }
    if (line.rfind("E: ", 0) != 0) continue;
    std::istringstream words(line);
    std::string level, package, tag;
    words >> level >> package >> tag;
    errors.insert(tag);
    EXPECT_TRUE(listed.count(tag)) << line;
  }
  EXPECT_EQ(errors, std::set<std::string>{"dir-or-file-in-opt"}) << r.out.substr(0, 4000);

  // Built hardened: every program and library bound at start, read-only
  // after relocation, position independent; a binary lintian finds without
  // a fortified call is one that makes no call fortification could check
  // (listed in docs/files.md with that reason).
  const std::set<std::string> unfortified = ListedUnfortified();
  for (const std::string& line : Lines(r.out)) {
    std::istringstream words(line);
    std::string level, package, tag, file;
    words >> level >> package >> tag >> file;
    if (tag == "hardening-no-bindnow" || tag == "hardening-no-relro" || tag == "hardening-no-pie")
      ADD_FAILURE() << line;
    if (tag == "hardening-no-fortify-functions") {
      file.erase(std::remove(file.begin(), file.end(), '['), file.end());
      file.erase(std::remove(file.begin(), file.end(), ']'), file.end());
      const std::string name = fs::path(file).filename().string();
      EXPECT_TRUE(unfortified.count(name)) << line;
      // Listed: it makes no call a fortified form could have checked.
      const Ran calls = Sh("nm -D --undefined-only \"$BIN\" | awk '{print $2}' | sed 's/@.*//'",
                           {{"BIN", (kBuild / "bin" / name).string()}});
      for (const std::string& f : Lines(calls.out))
        if (std::regex_match(f, std::regex("(mem|str|[a-z]*printf).*"))) {
          EXPECT_TRUE(f == "memcpy" || f == "memmove" || f == "strlen" || f == "strcmp") << name << " calls " << f;
        }
    }
  }
}

// The programs that read what the network sends, as built: bound at start,
// and their fortified calls in place (a static program's in its own symbol
// table, the others' among their dynamic symbols).
TEST(PackageTest, NetworkProgramsAreBuiltHardened) {
  for (const char* name : {"smtprecv", "pop3recv", "ipphonesvc", "agentsvc", "wcnet"}) {
    const fs::path bin = kBuild / "bin" / name;
    Ran r = Sh("readelf -d \"$BIN\"", {{"BIN", bin.string()}});
    ASSERT_EQ(r.code, 0) << name << ": " << r.out;
    EXPECT_NE(r.out.find("BIND_NOW"), std::string::npos) << name << ": " << r.out;
    r = Sh("{ nm -D \"$BIN\"; nm \"$BIN\"; } 2>/dev/null | grep -E ' __[a-z_]+_chk(@|$)'", {{"BIN", bin.string()}});
    EXPECT_EQ(r.code, 0) << name << " holds no fortified call";
  }
}

// cpack makes the package from the tree as built; dpkg lists the tree, the
// unit and the rule in it; dpkg installs it on a throw-away copy of this
// machine (the account and the default installation made by its scripts,
// by the rule of modes), installs it again as an upgrade (the installation
// kept as the site left it, the program links renewed), removes and purges it.
TEST(PackageTest, DebHoldsTheTreeAndItsScriptsMakeTheInstallation) {
  korv::test::TempInstallation scratch(false);
  const fs::path out = scratch.Base() / "deb";
  Ran r = Sh("cpack -G DEB --config \"$BUILD/CPackConfig.cmake\" -B \"$OUT\"",
             {{"BUILD", kBuild.string()}, {"OUT", out.string()}}, 540000);
  ASSERT_EQ(r.code, 0) << r.out;
  const fs::path deb = TheDeb(out);
  ASSERT_TRUE(fs::exists(deb)) << r.out;

  r = Sh("dpkg-deb -c \"$DEB\" | awk '{print $6}'", {{"DEB", deb.string()}});
  ASSERT_EQ(r.code, 0) << r.out;
  const auto listed = Lines(r.out);
  const std::set<std::string> content(listed.begin(), listed.end());
  std::vector<std::string> wanted = {"./lib/systemd/system/korvane.service",
                                     "./usr/share/polkit-1/rules.d/korvane-units.rules",
                                     "./opt/korvane/bin/korvanesvc", "./opt/korvane/bin/korvane-programs.lst",
                                     "./usr/share/man/man1/dialcmd.1.gz", "./usr/share/doc/korvane/README.md",
                                     "./usr/share/doc/korvane/NEWS.md", "./usr/share/doc/korvane/docs/install.md",
                                     "./usr/bin/dialcmd"};
  for (const fs::path& rel : ListedDeliverables()) wanted.push_back("./opt/korvane/" + rel.string());
  for (const std::string& w : wanted) EXPECT_TRUE(content.count(w)) << w;
  // /opt is no folder of the package's: only what it puts below it is.
  EXPECT_FALSE(content.count("./opt/")) << "the package owns /opt";
  EXPECT_TRUE(content.count("./opt/korvane/"));

  // The extended description's lines start with the one blank Debian
  // wants; two would make them verbatim lines.
  r = Sh("dpkg-deb -f \"$DEB\" Description", {{"DEB", deb.string()}});
  ASSERT_EQ(r.code, 0) << r.out;
  const auto description = Lines(r.out);
  ASSERT_GE(description.size(), 2u) << r.out;
  for (size_t i = 1; i < description.size(); ++i)
    EXPECT_TRUE(description[i].size() > 1 && description[i][0] == ' ' && description[i][1] != ' ') << r.out;
  r = Sh("dpkg-deb -f \"$DEB\" Depends", {{"DEB", deb.string()}});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string depends = "," + std::regex_replace(r.out, std::regex("\\s"), "") + ",";
  EXPECT_NE(depends.find("libsqlite3-0"), std::string::npos) << depends;
  EXPECT_NE(depends.find(",passwd,"), std::string::npos) << depends;
  EXPECT_EQ(depends.find("-dev"), std::string::npos) << depends;
  for (const char* p : kNotAtRunTime)
    EXPECT_FALSE(std::regex_search(depends, std::regex(std::string("[,|]") + p + "[,(|]"))) << p << " in " << depends;

  r = Sh("dpkg-deb -e \"$DEB\" \"$CTL\" && stat -c '%n %a' \"$CTL\"/postinst \"$CTL\"/prerm \"$CTL\"/postrm",
         {{"DEB", deb.string()}, {"CTL", (scratch.Base() / "control").string()}});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
  EXPECT_EQ(r.out.find(" 644"), std::string::npos) << r.out;

  if (!Root()) GTEST_SKIP() << "dpkg and the throw-away system need root";
  ThrowAwaySystem sys(scratch.Base());
  ASSERT_EQ(sys.Why(), "");
  fs::copy_file(deb, sys.At("/tmp/korvane.deb"));
  const fs::path sysroot = sys.At("/var/lib/korvane"), inst = sysroot / "Korvane";
  // (A system without /opt gets it from the package's preinst.)
  fs::remove_all(sys.At("/opt"));
  r = sys.Run("dpkg -i /tmp/korvane.deb");
  ASSERT_EQ(r.code, 0) << r.out;
  // No systemd in the throw-away system: the install says the service was
  // not started, and how to start it.
  EXPECT_NE(r.out.find("korvane: the service was not started: systemd does not run here."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("systemctl start korvane"), std::string::npos) << r.out;
  // The operator's way in: the commands on PATH in a new login shell, the
  // man pages, the documents.
  r = sys.Run("env -i HOME=/root TERM=dumb bash -lc 'command -v dialcmd && dialcmd --version'");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.rfind("/usr/bin/dialcmd\ndialcmd (Korvane) ", 0), 0u) << r.out;
  r = sys.Run("MANWIDTH=80 man -P cat dialcmd 2>&1");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("- raises one notification: a net"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("EXIT CODES"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFileBytes(sys.At("/usr/share/doc/korvane/README.md")),
            ReadFileBytes(fs::path(KORV_SOURCE_DIR) / "README.md"));
  // The account made by the scripts: a system account without a login, its home the system root.
  const long account = IdIn(sys.At("/etc/passwd"), "korvane"), group = IdIn(sys.At("/etc/group"), "korvane");
  ASSERT_GE(account, 0) << ReadFileBytes(sys.At("/etc/passwd"));
  ASSERT_GE(group, 0);
  EXPECT_EQ(sys.Run("getent passwd korvane | cut -d: -f6,7").out, "/var/lib/korvane:/usr/sbin/nologin\n");
  EXPECT_TRUE(fs::exists(sysroot / "registry.db"));
  EXPECT_EQ(fs::read_symlink(inst / "program" / "alertcore"), kPrefix / "bin" / "alertcore");
  EXPECT_EQ(fs::read_symlink(sysroot / "system" / "voiceboard.dll"), kPrefix / "lib" / "libvoiceboard.so");
  // The stripped programs run: one linked to the product's libraries, one linked whole.
  r = sys.Run("KORVANE_SYSROOT=/var/lib/korvane /opt/korvane/bin/korvinit show >/dev/null && "
              "{ /opt/korvane/bin/wcagent; [ $? = 255 ]; }");
  EXPECT_EQ(r.code, 0) << r.out;
  for (const std::string& bad :
       korv::test::ModeRuleViolations(sysroot, inst, static_cast<uid_t>(account), static_cast<gid_t>(group)))
    ADD_FAILURE() << bad;
  // The key road's program: the installed one, copied set-user-ID to the
  // account (the rule of modes checked its owner, group and mode).
  const fs::path helper = inst / "program" / korv::install::kKeyHelper;
  EXPECT_FALSE(fs::is_symlink(helper));
  EXPECT_EQ(ReadFileBytes(helper), ReadFileBytes(sys.At(kPrefix / "bin" / korv::install::kKeyHelper)));

  // An upgrade keeps what the site changed and renews the links only, and
  // the key road's copy from the new tree.
  korv::test::RemoveDefaultFile(inst, "lib/group/group.001");
  fs::remove(inst / "program" / "dialcmd");
  struct stat before {}, after {};
  ASSERT_EQ(::lstat(helper.c_str(), &before), 0);
  r = sys.Run("dpkg -i /tmp/korvane.deb");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(fs::exists(inst / "lib" / "group" / "group.001"));
  EXPECT_TRUE(fs::is_symlink(inst / "program" / "dialcmd"));
  ASSERT_EQ(::lstat(helper.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "the key road's copy was not made anew";
  EXPECT_EQ(after.st_mode & 07777, korv::install::kKeyHelperMode);
  EXPECT_EQ(ReadFileBytes(helper), ReadFileBytes(sys.At(kPrefix / "bin" / korv::install::kKeyHelper)));

  // Removing keeps the installation; purging removes it, the account stays.
  r = sys.Run("dpkg -r korvane");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(fs::exists(sysroot / "registry.db"));
  EXPECT_FALSE(fs::exists(sys.At(kPrefix / "bin" / "korvanesvc")));
  // Something else of the site's below /opt: the purge leaves /opt without a word.
  fs::create_directories(sys.At("/opt/site"));
  r = sys.Run("dpkg --purge korvane");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.find("/opt"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_directory(sys.At("/opt/site")));
  EXPECT_FALSE(fs::exists(sys.At("/opt/korvane")));
  EXPECT_FALSE(fs::exists(sys.At("/usr/bin/dialcmd")));
  EXPECT_FALSE(fs::exists(sysroot));
  EXPECT_FALSE(fs::exists(sys.At("/lib/systemd/system/korvane.service")));
  EXPECT_EQ(IdIn(sys.At("/etc/passwd"), "korvane"), account);

  // A site that gives the system root a file system of its own: the purge
  // empties it and leaves the mount.
  fs::create_directories(sysroot);
  ASSERT_EQ(::mount("korvroot", sysroot.c_str(), "tmpfs", 0, nullptr), 0) << std::strerror(errno);
  r = sys.Run("dpkg -i /tmp/korvane.deb");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(fs::exists(sysroot / "registry.db"));
  r = sys.Run("dpkg --purge korvane");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(fs::is_directory(sysroot));
  EXPECT_TRUE(fs::is_empty(sysroot)) << r.out;
  EXPECT_EQ(sys.Run("mountpoint -q /var/lib/korvane").code, 0) << "the mount went";
  (void)::umount2(sysroot.c_str(), MNT_DETACH);
}

}  // namespace
