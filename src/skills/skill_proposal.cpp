/*
 * Turns a skill's files into a hexadecimal fingerprint and finds a session's draft folder for a
 * named skill. For the digest, one SHA-256 state passes through two feeding helpers, so the same
 * files in the same order give the same string.
 */
#include "skills/skill_proposal.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>

namespace pellora::skills {
namespace {

void feed_length(crypto_hash_sha256_state& state, std::uint64_t length) {
    std::array<unsigned char, 8> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(length >> (8 * i));
    crypto_hash_sha256_update(&state, bytes.data(), bytes.size());
}

// The length goes first so that boundaries count: path "ab" with content "c" and path "a" with
// content "bc" would otherwise hash the same bytes.
void feed(crypto_hash_sha256_state& state, const std::string& bytes) {
    feed_length(state, bytes.size());
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace

std::string proposal_digest(const SkillFiles& files) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    for (const auto& [path, content] : files) {
        feed(state, path);
        feed(state, content);
    }
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&state, digest.data());
    // sodium_bin2hex also writes a closing NUL, so 32 bytes need 65 characters, and pop_back
    // leaves 64.
    std::string hex(digest.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    hex.pop_back();
    return hex;
}

std::expected<std::filesystem::path, SkillRefusal> draft_skill_folder(const std::filesystem::path& session_folder,
                                                                      const std::string& name) {
    if (!is_real_folder(session_folder / "work") || !is_real_folder(session_folder / "work" / "skills"))
        return std::unexpected(SkillRefusal{".", "link",
                                            "work/ or work/skills/ is no longer a folder of this session. Install "
                                            "copies regular files only."});
    return session_folder / "work" / "skills" / name;
}

}  // namespace pellora::skills
