// wcmachine: answers the web-console request "SYInfo" with the machine's
// system, disk, application and process information. The agent service
// starts it with the request file's path as its only argument; any other
// request code ends the run successfully without a reply.
#include <typeinfo>

#include "korvdat.h"
#include "machine.h"

int main(int argc, char** argv) {
  TKorvWebProgram program;
  program.StartText = "マシンのシステム情報の収集を開始します。";
  program.FailureText = "マシンのシステム情報の収集に失敗しました。";
  program.UnknownSucceeds = true;
  program.InstallationFailed = [](TKorvWebContext& ctx, const std::exception& e) {
    ctx.Log->Put(dynamic_cast<const TKorvException*>(&e) ? "TKorvException例外発生" : "Exception例外発生");
  };
  TKorvWebCommand info;
  info.Code = "SYInfo";
  info.Handler = [](TKorvWebContext& ctx) {
    if (wcmachine::CollectMachineInformation(ctx)) return true;
    ctx.Log->Put("システム情報取得失敗");
    return false;
  };
  program.Commands.push_back(std::move(info));
  return RunWebProgram(program, argc, argv);
}
