// envresolve as its callers run it: the real program, real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "korv/test/fixture.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

struct Result {
  int code = -1;
  std::string err;
};

Result RunEnvResolve(std::vector<std::string> args, const fs::path& cwd) {
  args.insert(args.begin(), korv::test::BuiltProgram("envresolve").string());
  int p[2];
  if (pipe(p) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 2);
    close(p[0]);
    if (chdir(cwd.c_str()) != 0) _exit(120);
    std::vector<char*> av;
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    execv(av[0], av.data());
    _exit(127);
  }
  close(p[1]);
  Result r;
  char buf[4096];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

}  // namespace

TEST(EnvResolve, RewritesAndExitCodes) {
  korv::test::TempInstallation t(false);
  const fs::path f = t.Base() / "msg.txt";
  setenv("KV_INHERITED", "inh", 1);
  const std::string original = "A=%KV_A% B=%KV_B% I=%KV_INHERITED% U=%KV_UNDEF% %PASSWORD% %LONGLONGLONG% 100%\n";
  WriteFileBytes(f, original);
  fs::permissions(f, fs::perms(0640));
  Result r = RunEnvResolve({"-file", f.string(), "-var", "KV_A=1,KV_B=two=dropped,novalue,PASSWORD=pw,LONGLONGLONG=s"}, t.Base());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFileBytes(f), "A=1 B=two I=inh U=%KV_UNDEF% %PASSWORD% s 100%\n");
  EXPECT_EQ(static_cast<int>(fs::status(f).permissions()), 0640);
  for (const auto& e : fs::directory_iterator(t.Base()))
    EXPECT_EQ(e.path().filename().string().find("envresolve"), std::string::npos) << e.path();

  // Values are text: nothing is run, nothing scanned again.
  WriteFileBytes(f, "%KV_CMD%|%KV_REF%");
  r = RunEnvResolve({"--file=" + f.string(), "--var", "KV_CMD=$(touch x),KV_REF=%KV_CMD%"}, t.Base());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(f), "$(touch x)|%KV_CMD%");
  EXPECT_FALSE(fs::exists(t.Base() / "x"));

  struct Case { std::vector<std::string> args; int code; std::string err; };
  const std::string missing = (t.Base() / "missing.txt").string();
  const Case cases[] = {
      {{}, 1, "-file must be specify\n"},
      {{"-file", f.string()}, 1, "-var must be specify\n"},
      {{"-var", "A=1"}, 1, "-file must be specify\n"},
      {{"-nope"}, 1, "flag provided but not defined: -nope\n"},
      {{"-file"}, 1, "flag needs an argument: -file\n"},
      {{"-file", f.string(), "-var", "=x"}, 2, "failed to setenv: setenv: Invalid argument\n"},
      {{"-file", missing, "-var", "A=1"}, 3, "failed to resolver: open " + missing + ": No such file or directory\n"},
  };
  const std::string before = ReadFileBytes(f);
  for (const Case& c : cases) {
    r = RunEnvResolve(c.args, t.Base());
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(ReadFileBytes(f), before);
}

// A full file system: the rewrite fails with 3 and the old text stays whole.
TEST(EnvResolve, FullFileSystemKeepsTheOldFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace with a small tmpfs";
  korv::test::TempInstallation t(false);
  const fs::path script = t.Base() / "full.sh";
  const fs::path mnt = t.Base() / "mnt";
  fs::create_directory(mnt);
  WriteFileBytes(script,
                 "set -e\n"
                 "mount -t tmpfs -o size=64k tmpfs \"$1\"\n"
                 "head -c 20000 /dev/zero | tr '\\0' a > \"$1/msg.txt\"\n"
                 "printf '%%KV_BIG%%' >> \"$1/msg.txt\"\n"
                 "cp \"$1/msg.txt\" \"$1/../before.txt\"\n"
                 "dd if=/dev/zero of=\"$1/fill\" bs=4k 2>/dev/null || true\n"
                 "rm -f \"$1/fill\"; dd if=/dev/zero of=\"$1/fill\" bs=4k count=6 2>/dev/null\n"
                 "set +e\n"
                 "\"$2\" -file \"$1/msg.txt\" -var KV_BIG=$(head -c 30000 /dev/zero | tr '\\0' b) 2> \"$1/../err.txt\"\n"
                 "echo $? > \"$1/../code.txt\"\n"
                 "cmp -s \"$1/msg.txt\" \"$1/../before.txt\" && echo same > \"$1/../cmp.txt\"\n"
                 "ls -A \"$1\" > \"$1/../ls.txt\"\n");
  const std::string cmd = "unshare -m --propagation private sh '" + script.string() + "' '" + mnt.string() + "' '" +
                          korv::test::BuiltProgram("envresolve").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(ReadFileBytes(t.Base() / "code.txt"), "3\n");
  EXPECT_NE(ReadFileBytes(t.Base() / "err.txt").find("No space left on device"), std::string::npos)
      << ReadFileBytes(t.Base() / "err.txt");
  EXPECT_EQ(ReadFileBytes(t.Base() / "cmp.txt"), "same\n");
  EXPECT_EQ(ReadFileBytes(t.Base() / "ls.txt"), "fill\nmsg.txt\n");
}
