#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pellora::platform {

// A semantic version (major.minor.patch, optional pre-release, build ignored
// when ordering). A leading "v" is accepted, as release manifests often carry one.
struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre_release;  // empty: a release
    [[nodiscard]] std::strong_ordering operator<=>(const SemVer& other) const;
    bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};
[[nodiscard]] std::optional<SemVer> parse_semver(std::string_view text);

// The platform key of manifests and the endpoint's placeholders for this build.
inline constexpr std::string_view update_target = "linux";
inline constexpr std::string_view update_arch = "x86_64";

// The endpoint with {{target}}, {{arch}} and {{current_version}} filled in.
[[nodiscard]] std::string update_endpoint_url(std::string_view endpoint, std::string_view current_version);

// What a manifest offers this platform.
struct UpdateOffer {
    std::string version;               // as the manifest writes it, less a leading "v"
    std::optional<std::string> notes;  // `notes`, or null
    std::optional<std::string> date;   // `pub_date`, or null
    std::string url;
    std::string signature;
};

// Reads a manifest: either {version, notes, pub_date, platforms: {"linux-x86_64":
// {url, signature}}} or the same with url and signature at the top. The reason
// in the application's words when it can't be used.
[[nodiscard]] std::expected<UpdateOffer, std::string> read_update_manifest(const nlohmann::json& manifest);

}  // namespace pellora::platform
