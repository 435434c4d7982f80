#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace pellora::platform {

// Ed25519 keys and signatures in minisign's text format. A key or signature
// travels as standard Base64 of its whole text (comment lines included), as
// update manifests and the application's configuration carry them.

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSecretKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> key{};  // libsodium's secret key (seed and public half)
};

// The public key from Base64 of the two-line key text; the reason otherwise.
[[nodiscard]] std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64_text);

// Checks a signature (Base64 of the four-line signature text) over `data`:
// the key id must match, the signature over the data (or over its BLAKE2b-512
// for prehashed signatures) must verify, and so must the one over the trusted
// comment. Every refusal's text names the signature.
[[nodiscard]] std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                               std::string_view signature_base64,
                                                               std::string_view data);

// The signing half, for packaging tools and tests: a fresh key pair, the
// public key as the configuration carries it, and a prehashed signature.
struct MinisignKeyPair {
    MinisignPublicKey public_key;
    MinisignSecretKey secret_key;
};
[[nodiscard]] MinisignKeyPair generate_minisign_key_pair();
[[nodiscard]] std::string encode_minisign_public_key(const MinisignPublicKey& key);
[[nodiscard]] std::string sign_minisign(const MinisignSecretKey& key, std::string_view data,
                                        std::string_view trusted_comment);

// The secret key as standard Base64 of key id then the 64 key bytes, and back
// (how a test hands its key to the development backend).
[[nodiscard]] std::string encode_minisign_secret_key(const MinisignSecretKey& key);
[[nodiscard]] std::expected<MinisignSecretKey, std::string> parse_minisign_secret_key(std::string_view base64_text);

}  // namespace pellora::platform
