#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace pellora::agent {

// The text blocks of a message's content, joined as they stand.
inline std::string text_of_blocks(const nlohmann::json& content) {
    std::string out;
    for (const auto& block : content)
        if (block.value("type", "") == "text") out += block.value("text", "");
    return out;
}

// An image block as the data: address the OpenAI families take.
inline std::string image_data_url(const nlohmann::json& block) {
    return "data:" + block.value("mimeType", "image/png") + ";base64," + block.value("data", "");
}

}  // namespace pellora::agent
