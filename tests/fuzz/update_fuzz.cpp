// What the updater reads from outside: manifests, version texts, minisign
// signatures and zip packages. A package is unpacked into a fresh folder,
// and nothing may appear beside that folder.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/updates/minisign.hpp"
#include "platform/updates/update_manifest.hpp"
#include "platform/updates/update_package.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    (void)pellora::platform::parse_semver(bytes);
    nlohmann::json manifest = nlohmann::json::parse(bytes, nullptr, false);
    if (!manifest.is_discarded())
        if (auto offer = pellora::platform::read_update_manifest(manifest); !offer && offer.error().empty())
            __builtin_trap();  // a refusal always says why

    static const auto key = pellora::platform::generate_minisign_key_pair().public_key;
    if (auto verified = pellora::platform::verify_minisign(key, bytes, "package"); verified) __builtin_trap();
    (void)pellora::platform::parse_minisign_public_key(bytes);

    char pattern[] = "/tmp/pellora-fuzz-update-XXXXXX";
    if (!::mkdtemp(pattern)) return 0;
    const fs::path root = pattern;
    (void)pellora::platform::unpack_update_zip(bytes, root / "out");
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root, error))
        if (entry.path().filename() != "out") __builtin_trap();  // something left the folder
    fs::remove_all(root, error);
    return 0;
}
