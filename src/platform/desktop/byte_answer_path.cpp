/*
 * Splits a fetch path into key and id and takes the stored bytes.
 */
#include "platform/desktop/byte_answer_path.hpp"

#include "platform/byte_answers.hpp"

namespace pellora::platform::desktop {

std::optional<std::string> take_byte_answer(std::string_view path, std::string_view key) {
    if (!path.starts_with(byte_answer_prefix)) return std::nullopt;
    path.remove_prefix(byte_answer_prefix.size());
    // The length test comes before the index and demands an id: a 4-character key needs at least 6
    // characters here.
    if (key.empty() || !path.starts_with(key) || path.size() <= key.size() + 1 || path[key.size()] != '/')
        return std::nullopt;
    path.remove_prefix(key.size() + 1);
    return ByteAnswers::shared().take(path);
}

}  // namespace pellora::platform::desktop
