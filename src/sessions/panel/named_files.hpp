#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "platform/open_beneath.hpp"

namespace pellora::sessions {

// Where the in-session command and the backend command line find the files
// an agent names: its working folder and, when the command runs for a
// session, that session's folder (PELLORA_SESSION_DIR).
struct NamedFilePlace {
    std::filesystem::path cwd;
    std::optional<std::filesystem::path> session_dir;

    [[nodiscard]] static NamedFilePlace from(std::filesystem::path cwd, const std::map<std::string, std::string>& env);
};

// Reads the file `given` names (relative to the working folder) at use. A
// name inside the session folder is opened beneath it without following any
// symbolic link on the way (ELOOP; a step out of it through "..": EXDEV),
// so that what the policy checked by that name can't be swapped for a link
// to a file elsewhere between the check and this read. A name outside the
// session folder, or a command run outside a session, opens as named. For a
// session's command, a regular file with more than one name (a hard link)
// is refused wherever it lies (EMLINK): a second process may have given a
// file from elsewhere a name in the session. A file that isn't regular or is
// larger than `cap` is answered without its bytes.
[[nodiscard]] std::expected<platform::BeneathFile, std::error_code> read_named_file(const NamedFilePlace& place,
                                                                                  const std::filesystem::path& given,
                                                                                  std::uint64_t cap);

// When the read was refused because of where the name leads (through a link,
// out of the session folder, to a file of several names, or no way to tell on
// this kernel): the reason in words for the agent, lower-case and without a
// final full stop.
[[nodiscard]] std::optional<std::string> named_file_refusal(const std::error_code& error);

}  // namespace pellora::sessions
