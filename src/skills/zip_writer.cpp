/*
 * Builds a zip archive in a growing memory buffer and returns its bytes. Entries are only queued
 * while the loop runs; libzip reads and compresses them in zip_close, so the caller's entries must
 * stay unchanged until then. The buffer outlives the archive through an extra reference and is
 * read back at the end.
 */
#include "skills/zip_writer.hpp"

#include <zip.h>

#include <memory>

namespace pellora::skills {
namespace {

std::string zip_message(zip_error_t* error) { return zip_error_strerror(error); }

// DOS date bits: years since 1980 from bit 9, month from bit 5, then the day, so 0, 1 and 1 give
// 33.
constexpr zip_uint16_t dos_date_1980_01_01 = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t dos_time_midnight = 0;

}  // namespace

std::expected<std::string, std::string> write_zip(const std::vector<ZipEntry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!target) return std::unexpected(zip_message(&error));
    zip_source_keep(target);  // read back once the archive is closed
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    // No archive took over the buffer, so both references, the first one and the kept one, are
    // released here.
    if (!archive) {
        std::string text = zip_message(&error);
        zip_source_free(target);
        zip_source_free(target);
        return std::unexpected(text);
    }
    auto fail = [&](std::string text) -> std::expected<std::string, std::string> {
        zip_discard(archive);
        zip_source_free(target);
        return std::unexpected(std::move(text));
    };
    for (const auto& entry : entries) {
        zip_source_t* data = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
        if (!data) return fail(zip_strerror(archive));
        zip_int64_t index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // zip_file_add takes ownership of data only when it succeeds.
            zip_source_free(data);
            return fail(zip_strerror(archive));
        }
        auto at = static_cast<zip_uint64_t>(index);
        // The Unix mode sits in the upper 16 bits; 0100644 is a regular file with mode 0644.
        if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 6) != 0 ||
            zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, (0100644u) << 16) != 0 ||
            zip_file_set_dostime(archive, at, dos_time_midnight, dos_date_1980_01_01, 0) != 0)
            return fail(zip_strerror(archive));
    }
    if (zip_close(archive) != 0) return fail(zip_strerror(archive));
    std::string out;
    zip_stat_t st;
    if (zip_source_stat(target, &st) != 0 || zip_source_open(target) != 0) {
        zip_source_free(target);
        return std::unexpected(std::string("the archive couldn’t be read back"));
    }
    out.resize(static_cast<std::size_t>(st.size));
    zip_int64_t got = zip_source_read(target, out.data(), out.size());
    zip_source_close(target);
    zip_source_free(target);
    if (got < 0 || static_cast<std::size_t>(got) != out.size())
        return std::unexpected(std::string("the archive couldn’t be read back"));
    return out;
}

}  // namespace pellora::skills
