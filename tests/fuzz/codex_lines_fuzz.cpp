// What a codex app server may print: read line by line as the client reads
// it, each JSON line handed to the image turn's message handling. Nothing
// may crash, and every answer is an image or a failure of a known kind.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "providers/codex_app_server.hpp"
#include "providers/line_reader.hpp"

namespace {

void check(const pellora::providers::ImageResult& result) {
    static const std::set<std::string> kinds = {"provider_error", "limit_reached", "signed_out", "unreachable",
                                                "cancelled"};
    if (result) {
        if (pellora::providers::image_kind_from_bytes(result->bytes) != result->extension) __builtin_trap();
    } else if (!kinds.contains(result.error().kind) || result.error().message.empty()) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pellora::providers;
    int fd = ::memfd_create("codex-lines", 0);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size) || ::lseek(fd, 0, SEEK_SET) != 0) {
        if (fd >= 0) ::close(fd);
        return 0;
    }
    LineReader reader(fd, 64);
    std::optional<ImageResult> stored;
    while (true) {
        auto line = reader.read_trimmed_line();
        if (!line || !*line) break;
        auto message = nlohmann::json::parse(**line, nullptr, false);
        if (message.is_discarded()) continue;
        // A saved path would make the harness read whatever file it names.
        if (message.is_object() && message["params"].is_object() && message["params"]["item"].is_object() &&
            message["params"]["item"].contains("savedPath"))
            message["params"]["item"]["savedPath"] = "/nonexistent/pellora-fuzz.png";
        if (message.is_object() && message["params"].is_object() && message["params"]["turn"].is_object())
            (void)classify_codex_turn_error(message["params"]["turn"].value("error", nlohmann::json()));
        if (auto answer = codex_turn_message(message, "tu-1", stored)) check(*answer);
        if (stored) check(*stored);
    }
    ::close(fd);
    return 0;
}
