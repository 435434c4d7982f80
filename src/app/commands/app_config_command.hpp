#pragma once

#include "app/router/command_table.hpp"

namespace pellora::app {

// app_config {} → {"apiBase": text, "updates": bool, "cliPath": text or
// null, "cliApiUrl": text or null}: the backend's base address, without a
// trailing slash, that the interface sends its backend calls to; whether the
// updater can check at all (a release built without an update key has it
// off); the backend command line installed beside this program; and the
// address that command line must be told at sign-in when this build talks to
// another backend than the one built into both (null in release builds). Release builds answer the address built into
// them; development and test builds answer PELLORA_API_BASE when it is set,
// so that the page can reach a development backend on any port.
[[nodiscard]] BodyResult app_config_command(CommandInput& input);

}  // namespace pellora::app
