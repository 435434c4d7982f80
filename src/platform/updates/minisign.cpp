/*
 * Checks and makes Ed25519 signatures in the minisign format with libsodium. Public keys and
 * signatures travel as base64 around a short text whose lines hold base64 again, so parsing
 * decodes the outer layer, splits the lines and decodes the inner one. Verification takes a parsed
 * key and stops at the first failure with an error text for the person. Signing and encoding build
 * the same layouts from the inside out, while a secret key is a single base64 layer without text
 * lines.
 */
#include "platform/updates/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/base64.hpp"

namespace pellora::platform {
namespace {

constexpr std::uint8_t algorithm_ed[2] = {'E', 'd'};  // the signature covers the data itself
constexpr std::uint8_t algorithm_prehashed[2] = {'E', 'D'};  // it covers the data's BLAKE2b-512
constexpr std::string_view trusted_prefix = "trusted comment: ";

void ensure_sodium() {
    // The static makes concurrent first calls share one sodium_init. It returns 1 when the library
    // was already initialised, which counts as ready like 0.
    static const bool ready = sodium_init() >= 0;
    (void)ready;
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
    // Room for three bytes per full group of four characters, plus three for a partial group: 56
    // characters give 45, enough for the 42 bytes of a public key. The resize below cuts it to the
    // decoded length.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    // Whitespace is skipped, so wrapped text or a final newline decodes. With a null end pointer
    // libsodium fails on characters left over after the base64, rather than ignoring them.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

std::string to_base64(const void* bytes, std::size_t size) {
    return core::encode_base64(std::string_view(static_cast<const char*>(bytes), size));
}

// The lines are views into the text, so the caller's decoded buffer must outlive them. A final
// newline adds no empty line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string key_id_hex(const std::array<std::uint8_t, 8>& id) {
    std::uint64_t value = 0;
    // Reads the id as a little-endian number, last byte first: the bytes 01 02 followed by six
    // zeros print as 0000000000000201.
    for (int i = 7; i >= 0; --i) value = (value << 8) | id[static_cast<std::size_t>(i)];
    return fmt::format("{:016X}", value);
}

std::array<std::uint8_t, 64> blake2b_512(std::string_view data) {
    std::array<std::uint8_t, 64> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    return digest;
}

std::string refused(std::string_view why) { return fmt::format("The update's signature {}.", why); }

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64_text) {
    ensure_sodium();
    const std::string bad = "The configured update key is not a minisign public key.";
    auto text = from_base64(base64_text);
    if (!text) return std::unexpected(bad);
    auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return std::unexpected(bad);
    auto raw = from_base64(lines[1]);
    // 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key. The size is checked
    // first, since the comparison and the copies below read at fixed offsets.
    if (!raw || raw->size() != 42 || !std::equal(raw->begin(), raw->begin() + 2, algorithm_ed))
        return std::unexpected(bad);
    MinisignPublicKey key;
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, 32, key.key.begin());
    return key;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature_base64,
                                                 std::string_view data) {
    ensure_sodium();
    auto text = from_base64(signature_base64);
    if (!text) return std::unexpected(refused("is not in a form this application reads"));
    auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(trusted_prefix))
        return std::unexpected(refused("is not in a form this application reads"));
    auto raw = from_base64(lines[1]);
    auto global = from_base64(lines[3]);
    // The second line holds 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the
    // signature. The fourth is a bare 64-byte signature over the first one and the trusted
    // comment.
    if (!raw || raw->size() != 74 || !global || global->size() != crypto_sign_BYTES)
        return std::unexpected(refused("is not in a form this application reads"));
    bool prehashed = std::equal(raw->begin(), raw->begin() + 2, algorithm_prehashed);
    if (!prehashed && !std::equal(raw->begin(), raw->begin() + 2, algorithm_ed))
        return std::unexpected(refused("uses an algorithm this application does not accept"));
    // The id only tells a wrong key from damaged data, for a clearer message. It isn't covered by
    // either signature; the checks below decide.
    if (!std::equal(raw->begin() + 2, raw->begin() + 10, key.key_id.begin()))
        return std::unexpected(refused("was made with another key than this application's"));

    const unsigned char* signature = raw->data() + 10;
    int verified;
    if (prehashed) {
        auto digest = blake2b_512(data);
        verified = crypto_sign_verify_detached(signature, digest.data(), digest.size(), key.key.data());
    } else {
        verified = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(data.data()),
                                               data.size(), key.key.data());
    }
    if (verified != 0) return std::unexpected(refused("does not match the downloaded package"));

    // The trusted comment is signed together with the signature itself.
    std::string_view comment = lines[2].substr(trusted_prefix.size());
    // The signed bytes are the 64 of the signature, without algorithm and key id, then the comment
    // without its prefix or line ending. A comment taken from another signature therefore fails
    // here. sign_minisign must join them in the same order.
    std::vector<unsigned char> signed_comment(signature, signature + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0)
        return std::unexpected(refused("has a trusted comment that does not verify"));
    return {};
}

MinisignKeyPair generate_minisign_key_pair() {
    ensure_sodium();
    MinisignKeyPair pair;
    crypto_sign_keypair(pair.public_key.key.data(), pair.secret_key.key.data());
    // The id is random, not derived from the key. Both halves carry the same one, because
    // verify_minisign compares the id in a signature with that of the public key.
    randombytes_buf(pair.public_key.key_id.data(), pair.public_key.key_id.size());
    pair.secret_key.key_id = pair.public_key.key_id;
    return pair;
}

std::string encode_minisign_public_key(const MinisignPublicKey& key) {
    // The same 42-byte layout that parse_minisign_public_key takes apart. The id in the comment
    // line is for people to read; parsing takes it from these bytes.
    std::vector<std::uint8_t> raw(algorithm_ed, algorithm_ed + 2);
    raw.insert(raw.end(), key.key_id.begin(), key.key_id.end());
    raw.insert(raw.end(), key.key.begin(), key.key.end());
    std::string text = fmt::format("untrusted comment: minisign public key: {}\n{}\n", key_id_hex(key.key_id),
                                   to_base64(raw.data(), raw.size()));
    return to_base64(text.data(), text.size());
}

std::string sign_minisign(const MinisignSecretKey& key, std::string_view data, std::string_view trusted_comment) {
    ensure_sodium();
    auto digest = blake2b_512(data);
    // New signatures use the prehashed form only; verify_minisign accepts the plain one too.
    std::vector<std::uint8_t> raw(algorithm_prehashed, algorithm_prehashed + 2);
    raw.insert(raw.end(), key.key_id.begin(), key.key_id.end());
    // Grows the buffer from 10 to 74 bytes before its address is taken, as the resize may move it;
    // the signature is then written in place at offset 10.
    raw.resize(raw.size() + crypto_sign_BYTES);
    crypto_sign_detached(raw.data() + 10, nullptr, digest.data(), digest.size(), key.key.data());
    std::vector<unsigned char> signed_comment(raw.begin() + 10, raw.end());
    signed_comment.insert(signed_comment.end(), trusted_comment.begin(), trusted_comment.end());
    std::array<std::uint8_t, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, signed_comment.data(), signed_comment.size(), key.key.data());
    std::string text = fmt::format("untrusted comment: signature from minisign secret key\n{}\n{}{}\n{}\n",
                                   to_base64(raw.data(), raw.size()), trusted_prefix, trusted_comment,
                                   to_base64(global.data(), global.size()));
    return to_base64(text.data(), text.size());
}

std::string encode_minisign_secret_key(const MinisignSecretKey& key) {
    // No algorithm bytes here, so the id starts at offset 0 and the key at 8, unlike in the public
    // key.
    std::vector<std::uint8_t> raw(key.key_id.begin(), key.key_id.end());
    raw.insert(raw.end(), key.key.begin(), key.key.end());
    return to_base64(raw.data(), raw.size());
}

std::expected<MinisignSecretKey, std::string> parse_minisign_secret_key(std::string_view base64_text) {
    ensure_sodium();
    auto raw = from_base64(base64_text);
    // 8 bytes of id and the 64 of libsodium's Ed25519 secret key, which holds the seed followed by
    // the public key.
    if (!raw || raw->size() != 72) return std::unexpected("not a secret key");
    MinisignSecretKey key;
    std::copy_n(raw->begin(), 8, key.key_id.begin());
    std::copy_n(raw->begin() + 8, 64, key.key.begin());
    return key;
}

}  // namespace pellora::platform
