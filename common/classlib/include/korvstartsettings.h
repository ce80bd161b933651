// The values below the product root that a monitor service cannot start
// without. A definition saved while one is missing would be started on and
// end the service at every start, so its writers refuse it first.
#pragma once
#include <string>

enum class KorvStartKind { Process, Driver, Service, ContactInput };

// The first value the kind's service needs that is missing or unusable,
// named by its key below the product root ("Setting\CustomFile\PrmonMAIL",
// "Setting\RLMon\Port"); empty when all are there.
std::string KorvMissingStartSetting(KorvStartKind kind);

// The text a writer refuses with: "<name> がありません".
std::string KorvMissingStartSettingText(const std::string& name);
