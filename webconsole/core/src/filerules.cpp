#include "webcore/filerules.h"

#include "korv/secretplaces.h"
#include "korv/text.h"

namespace korv::webcore {

std::string Sendable(std::string_view rel, std::string_view bytes, size_t* masked) {
  return korv::secrets::MaskFileText(korv::secrets::Where(rel), bytes, masked);
}

std::string PutRefusal(std::string_view rel) {
  const std::string_view first = rel.substr(0, rel.find('/'));
  // The settings the store programs save (lib, data: copied by the service
  // into service/ at its start and run from there), the service's own
  // files, and the mail confirmation records of the line daemon. Folder
  // names in any case, as the old platform's paths matched.
  struct Owner {
    std::string_view folder, whose;
  };
  static constexpr Owner kOwned[] = {
      {"lib", "設定を保存するプログラム（サービスが開始時に service/lib にコピーして使う）"},
      {"data", "korvinit と設定を保存するプログラム（サービスが開始時に service/data にコピーして使う）"},
      {"service", "サービス"},
      {"MCONF", "回線デーモンと開封確認の監視"},
  };
  for (const Owner& o : kOwned)
    if (korv::text::EqualNoCase(first, o.folder) && first.size() < rel.size())
      return std::string(rel) + " は" + std::string(o.whose) + "のファイルです。PutFile では書き換えません";
  return {};
}

}  // namespace korv::webcore
