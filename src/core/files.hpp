#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/command_error.hpp"

namespace pellora::core {

// A failed file-system operation: the system's error, kept as a value.
using IoError = std::error_code;

template <class T>
using IoResult = std::expected<T, IoError>;

// Writes the bytes to a temporary file beside the target, flushes it to the
// disk, renames it over the target and flushes the folder, so that readers
// and a crash at any moment see either the old or the new content whole.
[[nodiscard]] IoResult<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// Writes every byte to an open descriptor, going on after interruptions;
// false on the first error (errno tells which).
[[nodiscard]] bool write_all_to(int fd, std::string_view bytes);

// The temporary name write_file_atomic uses: the target's extension replaced
// by "tmp-" and the given suffix (answers.json → answers.tmp-1a2b3c4d).
[[nodiscard]] std::filesystem::path atomic_temp_path(const std::filesystem::path& target,
                                                     std::string_view suffix);

// Whether a file name is one that atomic_temp_path makes with write_file_atomic's
// suffix of 8 hexadecimal digits: what a write cut short leaves behind.
[[nodiscard]] bool is_atomic_temp_name(std::string_view file_name);

// A regular file (links followed) with at least one execute bit.
[[nodiscard]] bool is_executable_file(const std::filesystem::path& path);

// The first piece of a PATH text holding an executable regular file of that
// name (links followed); empty pieces are skipped, relative ones used as
// they stand.
[[nodiscard]] std::optional<std::filesystem::path> find_executable_on_path(std::string_view path,
                                                                           std::string_view name);

// An executable file that is not empty: what a program shipped beside ours
// must be to count as present.
[[nodiscard]] bool is_runnable_file(const std::filesystem::path& path);

// Everything left to read on an open descriptor, at most `max` bytes; the
// descriptor stays open.
[[nodiscard]] IoResult<std::string> read_descriptor(int fd, std::uint64_t max = UINT64_MAX);

enum class Links { Follow, Refuse };

// The whole file as bytes. With Links::Refuse a link at the path is an error
// (ELOOP) and a FIFO planted there can't make the open wait. A file longer
// than `max_bytes` is an error (std::errc::file_too_large), read no further.
[[nodiscard]] IoResult<std::string> read_file_bytes(const std::filesystem::path& path, Links links = Links::Follow,
                                                    std::uint64_t max_bytes = UINT64_MAX);

// The whole file, which must be UTF-8 (else std::errc::illegal_byte_sequence).
// Stores of JSON pass max_json_bytes as `max_bytes`.
[[nodiscard]] IoResult<std::string> read_text_file(const std::filesystem::path& path,
                                                   std::uint64_t max_bytes = UINT64_MAX);

// {code "io", message = the system's description of the error}.
[[nodiscard]] CommandError io_error_value(const IoError& error);

// The project's folder inside the data folder, or nothing when the id is not
// 1 to 64 letters, digits, "-" and "_". Nothing is created or looked at.
[[nodiscard]] std::optional<std::filesystem::path> project_dir(const std::filesystem::path& data_dir,
                                                               std::string_view project_id);

}  // namespace pellora::core
