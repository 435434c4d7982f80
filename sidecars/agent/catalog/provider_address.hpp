#pragma once

#include <string>

#include "catalog/provider_table.hpp"

namespace pellora::agent {

// The address this program connects to for a service of its catalogue,
// without a trailing "/": the one its table knows, or, in development and
// test builds, the one PELLORA_PROVIDER_BASES names for the service's id (a
// JSON object from catalogue id to base address; the app reads the same
// variable and hands it on). Every request to a catalogue service, and the
// address the catalogue reports, takes its base from here.
[[nodiscard]] std::string known_provider_base(const KnownProvider& provider);

}  // namespace pellora::agent
