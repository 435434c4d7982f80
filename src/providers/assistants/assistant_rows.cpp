/*
 * Holds the fixed table of assistants that the choosing code walks through. The order of rows is
 * the order in which the choices come out, and inside a row the order of providers, patterns,
 * preferred ids and families sets their priority.
 */
#include "providers/assistants/assistants.hpp"

namespace pellora::providers {

std::span<const AssistantRow> assistant_rows() {
    // Built once on the first call and kept until the program ends, so the returned span stays
    // valid. Values are matched to fields by position, so a field can't be moved without changing
    // every row.
    static const std::vector<AssistantRow> rows = {
        {"chatgpt", "ChatGPT", {"openai"}, {"openai", "openai-codex"}, {{"gpt-", std::nullopt}},
         {"gpt-5.5", "gpt-5.2", "gpt-5.1", "gpt-5", "gpt-4.1", "gpt-4o"}, {"gpt-5", "gpt-4"}, std::nullopt, std::nullopt,
         false, true, true},
        {"claude", "Claude", {"anthropic"}, {"anthropic"},
         {{"claude-sonnet-", std::nullopt}, {"claude-opus-", std::nullopt}}, {},
         {"claude-sonnet", "claude-opus", "claude"}, std::nullopt, std::nullopt, false, true, true},
        {"gemini", "Gemini", {"google"}, {}, {{"gemini-", "flash"}, {"gemini-", "pro"}},
         {"gemini-2.5-flash", "gemini-2.5-pro"}, {"gemini-3", "gemini-2.5-flash", "gemini"}, std::nullopt, std::nullopt,
         false, true, true},
        {"grok", "Grok", {"xai"}, {"xai"}, {{"grok-", std::nullopt}}, {"grok-4", "grok-3"}, {"grok-4", "grok"},
         std::nullopt, std::nullopt, false, true, true},
        {"perplexity", "Perplexity", {"openrouter"}, {"openrouter"}, {}, {"perplexity/sonar-pro", "perplexity/sonar"},
         {"perplexity/sonar"}, "perplexity/sonar", "perplexity/sonar-pro", true, true, true},
        {"deepseek", "DeepSeek", {"deepseek"}, {}, {}, {"deepseek-chat", "deepseek-flash"}, {"deepseek"}, std::nullopt,
         std::nullopt, false, false, false},
    };
    return rows;
}

}  // namespace pellora::providers
