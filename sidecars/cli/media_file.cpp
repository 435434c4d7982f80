#include "media_file.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <sodium.h>

#include "core/files.hpp"

namespace pellora::cli {

std::optional<std::string> sniff_media_type(std::string_view bytes) {
    auto at = [&](std::size_t offset, std::string_view magic) {
        return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic;
    };
    if (at(0, "\xFF\xD8\xFF")) return "image/jpeg";
    if (at(0, std::string_view("\x89PNG\r\n\x1A\n", 8))) return "image/png";
    if (at(0, "RIFF") && at(8, "WEBP")) return "image/webp";
    if (at(4, "ftyp")) return "video/mp4";
    if (at(0, "\x1A\x45\xDF\xA3")) return "video/webm";
    return std::nullopt;
}

std::expected<CheckedMedia, std::string> check_media_file(const std::filesystem::path& path) {
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
        static_cast<std::size_t>(info.st_size) > max_media_bytes)
        return std::unexpected(std::string("Choose a nonempty file no larger than 64 MiB."));
    auto bytes = core::read_file_bytes(path);
    if (!bytes || bytes->empty() || bytes->size() > max_media_bytes)
        return std::unexpected(std::string("The selected file is missing, empty, too large, or has a different size."));
    auto type = sniff_media_type(*bytes);
    if (!type)
        return std::unexpected(
            std::string("Choose a valid JPEG, PNG, WebP, MP4 or WebM file. The file signature must match its type."));
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
    std::string hex;
    for (unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
    return CheckedMedia{std::move(*bytes), *type, hex, path.filename().string()};
}

}  // namespace pellora::cli
