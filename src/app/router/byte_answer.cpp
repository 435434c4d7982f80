/*
 * Moves a result's bytes into the shared ByteAnswers store and answers with what keep returns,
 * under `__bytes`.
 */
#include "app/router/command_table.hpp"
#include "platform/byte_answers.hpp"

namespace pellora::app {

BodyResult answer_bytes(core::CommandResult<std::string> result) {
    if (!result) return std::unexpected(reject(result.error()));
    return nlohmann::json{{"__bytes", platform::ByteAnswers::shared().keep(std::move(*result))}};
}

}  // namespace pellora::app
