/*
 * Turns a named path into a CheckedMedia from a single read: the type comes from the leading
 * bytes, never the extension, and the digest covers those same bytes, so all three agree even if
 * the file changes later.
 */
#include "media_file.hpp"

#include <cctype>

#include <fmt/format.h>
#include <sodium.h>


namespace pellora::cli {

std::optional<std::string> sniff_media_type(std::string_view bytes) {
    auto at = [&](std::size_t offset, std::string_view magic) {
        // The length test comes first because substr throws when the offset lies past the end; a
        // short file simply doesn't match.
        return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic;
    };
    if (at(0, "\xFF\xD8\xFF")) return "image/jpeg";
    if (at(0, std::string_view("\x89PNG\r\n\x1A\n", 8))) return "image/png";
    // Bytes 4 to 7 hold the RIFF size, which varies, so they are skipped.
    if (at(0, "RIFF") && at(8, "WEBP")) return "image/webp";
    if (at(4, "ftyp")) return "video/mp4";
    if (at(0, "\x1A\x45\xDF\xA3")) return "video/webm";
    return std::nullopt;
}

std::expected<CheckedMedia, std::string> check_media_file(const sessions::NamedFilePlace& place,
                                                         const std::filesystem::path& given) {
    auto read = sessions::read_named_file(place, given, max_media_bytes);
    // A read error without a refusal text falls through to the general message below.
    if (!read)
        if (auto refusal = sessions::named_file_refusal(read.error())) {
            refusal->front() = static_cast<char>(std::toupper(static_cast<unsigned char>(refusal->front())));
            return std::unexpected(*refusal + ".");
        }
    if (!read || read->kind != platform::BeneathFile::Kind::Regular || read->bytes.empty() || read->size > max_media_bytes)
        return std::unexpected(std::string("Choose a nonempty file no larger than 64 MiB."));
    auto bytes = std::move(read->bytes);
    auto type = sniff_media_type(bytes);
    if (!type)
        return std::unexpected(
            std::string("Choose a valid JPEG, PNG, WebP, MP4 or WebM file. The file signature must match its type."));
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string hex;
    // Zero padding keeps two digits a byte: 10 becomes "0a".
    for (unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
    return CheckedMedia{std::move(bytes), *type, hex, given.filename().string()};
}

}  // namespace pellora::cli
