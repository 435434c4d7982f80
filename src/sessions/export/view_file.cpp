/*
 * Reads the file behind an image or video view into memory. Under the session's meta lock the view
 * is found, the relative path is chosen from the view or from one item of its job, and that path
 * is resolved in the session folder. The lock is then released, and opening, size check and
 * reading all work on one descriptor, which is closed by hand before the result is returned.
 */
#include "sessions/export/view_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/try.hpp"
#include "sessions/panel/view_files.hpp"
#include "sessions/session_runtime.hpp"

namespace pellora::sessions {
namespace {

using core::command_error;

const core::CommandError not_a_file = command_error("usage", "Only image and video views have a file to save.");
const core::CommandError file_gone = command_error("not_found", "The file is no longer in the session folder.");

// The file's relative path in the session folder, chosen as the view says.
core::CommandResult<std::string> chosen_file(const ViewMeta& view, std::optional<std::uint64_t> item) {
    // A view with a job needs an index and a view without one must not get one. With 4 items,
    // index 3 is the last accepted, and an item that has no file yet is refused like an index past
    // the end.
    if (view.job && item) {
        if (*item >= view.job->items.size() || !view.job->items[*item].file)
            return std::unexpected(command_error("not_found", "This image isn’t in the view."));
        return *view.job->items[*item].file;
    }
    if (view.job || item)
        return std::unexpected(command_error("usage", "Name one image of an images view, and only of one."));
    if (!view.file) return std::unexpected(not_a_file);
    return *view.file;
}

// The whole file from its start, whatever offset the descriptor was left at.
core::CommandResult<std::string> read_all(int fd, std::uint64_t size) {
    std::string bytes(size, '\0');
    std::uint64_t done = 0;
    while (done < size) {
        // pread takes its own offset, so the descriptor's position is neither used nor moved.
        ssize_t got = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            return std::unexpected(command_error(
                "not_found", "The file is no longer in the session folder: " + std::generic_category().message(errno)));
        // The file became shorter than the size given: stop here, and the resize below drops the
        // unread zero bytes.
        if (got == 0) break;
        done += static_cast<std::uint64_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace

core::CommandResult<std::string> view_file_body(SessionRuntime& rt, std::string_view session_id,
                                                std::string_view view_id, std::optional<std::uint64_t> item) {
    auto session = PELLORA_TRY(lookup_open_session(rt, session_id));
    std::optional<ViewFile> found;
    {
        std::lock_guard lock(session->meta_lock);
        const ViewMeta* view = nullptr;
        for (const auto& candidate : session->meta.views)
            if (candidate.id == view_id) view = &candidate;
        if (!view) return std::unexpected(command_error("not_found", "This view is no longer in the session."));
        auto file = PELLORA_TRY(chosen_file(*view, item));
        if (view->kind != "images" && view->kind != "image" && view->kind != "video")
            return std::unexpected(not_a_file);
        found = find_view_file(session->folder, file);
        if (!found) return std::unexpected(file_gone);
    }
    // Only through the descriptor that was checked: a link put at the name
    // since can't hand over another file.
    auto opened = open_view_file(*found);
    if (!opened) return std::unexpected(file_gone);
    const int fd = opened->fd;
    // An unknown size counts as 0 and is refused below, so the buffer is never allocated from a
    // size that was not checked.
    const std::uint64_t size = opened->size.value_or(0);
    core::CommandResult<std::string> bytes;
    // Both outcomes land in `bytes` instead of returning, so that the close below is reached
    // either way.
    if (size == 0 || size > max_view_file_bytes)
        bytes = std::unexpected(command_error("usage", "Only files of up to 64 MiB can be saved to the project."));
    else
        bytes = read_all(fd, size);
    ::close(fd);
    return bytes;
}

}  // namespace pellora::sessions
