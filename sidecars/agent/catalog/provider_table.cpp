/*
 * Holds the built-in table of model services and their models, and looks services up by id.
 * make_table assembles the entries with the helpers chat and thinking, which differ in whether a
 * model is marked as reasoning. known_providers builds the table on its first call and hands out
 * the same one from then on, and find_known_provider searches it. The table is constant once
 * built, so references and pointers into it can be kept while the program runs.
 */
#include "catalog/provider_table.hpp"

namespace pellora::agent {
namespace {

// make_table copies these shared lists into the entries. They are set up during this unit's static
// initialisation, so known_providers must not be called from another unit's static initialiser,
// which may run before them.
const std::vector<std::string> text_only{"text"};
const std::vector<std::string> text_image{"text", "image"};
// The order of the levels is the order the catalogue reports. Levels belong to an entry, not to a
// model as such: "openai/gpt-5" has these four under "vercel-ai-gateway" but only three_levels,
// without "minimal", under "openrouter".
const std::vector<std::string> openai_levels{"minimal", "low", "medium", "high"};
const std::vector<std::string> three_levels{"low", "medium", "high"};

// A model without reasoning and so without levels; it takes text alone unless `input` says
// otherwise. Both sizes have the same type, so swapping them compiles unnoticed: the context
// window comes first, as in 1047576 and then 32768 for "gpt-4.1".
ModelInfo chat(std::string id, std::string name, std::uint64_t context, std::uint64_t max_tokens,
               const std::vector<std::string>& input = text_only) {
    return {std::move(id), std::move(name), context, max_tokens, false, input, {}};
}

// `levels` may be empty: the model reasons, but the effort can't be chosen, as with "grok-4". Code
// that needs a level must therefore test thinking_levels and not `reasoning`.
ModelInfo thinking(std::string id, std::string name, std::uint64_t context, std::uint64_t max_tokens,
                   const std::vector<std::string>& levels, const std::vector<std::string>& input = text_only) {
    // The values follow the member order of ModelInfo; a member added in the middle of that struct
    // shifts them here and in chat.
    return {std::move(id), std::move(name), context, max_tokens, true, input, levels};
}

// Each entry follows KnownProvider's member order: id, name, api, base address, sign_in, models.
// Provider ids must be unique, since a lookup stops at the first match, while model ids may
// repeat: "gpt-5" stands under both "openai" and "opencode", so a model is identified only
// together with its provider. Ids are also compared with literals elsewhere, for instance in
// search_form, so renaming one changes how that service is asked.
std::vector<KnownProvider> make_table() {
    // The family constants are string_views, which don't convert to std::string implicitly, so
    // they are turned into strings once for the entries to copy.
    const std::string openai(api_openai_completions);
    const std::string anthropic(api_anthropic_messages);
    return {
        {"openai", "OpenAI", openai, "https://api.openai.com/v1", true,
         {thinking("gpt-5", "GPT-5", 400000, 128000, openai_levels, text_image),
          thinking("gpt-5-mini", "GPT-5 mini", 400000, 128000, openai_levels, text_image),
          chat("gpt-4.1", "GPT-4.1", 1047576, 32768, text_image)}},
        {"anthropic", "Anthropic", anthropic, "https://api.anthropic.com/v1", true,
         {thinking("claude-sonnet-4-5", "Claude Sonnet 4.5", 200000, 64000, three_levels, text_image),
          thinking("claude-opus-4-1", "Claude Opus 4.1", 200000, 32000, three_levels, text_image),
          thinking("claude-haiku-4-5", "Claude Haiku 4.5", 200000, 64000, three_levels, text_image)}},
        {"google", "Google AI", openai, "https://generativelanguage.googleapis.com/v1beta/openai", false,
         {thinking("gemini-2.5-pro", "Gemini 2.5 Pro", 1048576, 65536, three_levels, text_image),
          thinking("gemini-2.5-flash", "Gemini 2.5 Flash", 1048576, 65536, three_levels, text_image)}},
        {"openrouter", "OpenRouter", openai, "https://openrouter.ai/api/v1", true,
         {thinking("anthropic/claude-sonnet-4.5", "Claude Sonnet 4.5", 200000, 64000, three_levels, text_image),
          thinking("openai/gpt-5", "GPT-5", 400000, 128000, three_levels, text_image),
          thinking("google/gemini-2.5-pro", "Gemini 2.5 Pro", 1048576, 65536, three_levels, text_image)}},
        {"xai", "xAI", openai, "https://api.x.ai/v1", true,
         {thinking("grok-4", "Grok 4", 256000, 64000, {}, text_image),
          thinking("grok-3-mini", "Grok 3 Mini", 131072, 8192, {"low", "high"})}},
        {"zai", "Z.ai", openai, "https://api.z.ai/api/paas/v4", false,
         {thinking("glm-4.6", "GLM-4.6", 200000, 128000, {}), chat("glm-4.5-air", "GLM-4.5 Air", 128000, 96000)}},
        {"groq", "Groq", openai, "https://api.groq.com/openai/v1", false,
         {chat("llama-3.3-70b-versatile", "Llama 3.3 70B", 131072, 32768),
          thinking("openai/gpt-oss-120b", "GPT OSS 120B", 131072, 65536, three_levels)}},
        {"moonshotai", "Moonshot (Kimi)", openai, "https://api.moonshot.ai/v1", false,
         {chat("kimi-k2-0905-preview", "Kimi K2", 262144, 16384),
          thinking("kimi-k2-thinking", "Kimi K2 Thinking", 262144, 16384, {})}},
        {"mistral", "Mistral", openai, "https://api.mistral.ai/v1", false,
         {chat("mistral-large-latest", "Mistral Large", 128000, 8192),
          chat("devstral-medium-latest", "Devstral Medium", 128000, 8192)}},
        {"minimax", "MiniMax", openai, "https://api.minimax.io/v1", false,
         {thinking("MiniMax-M2", "MiniMax M2", 204800, 131072, {})}},
        {"deepseek", "DeepSeek", openai, "https://api.deepseek.com/v1", false,
         {chat("deepseek-chat", "DeepSeek V3", 128000, 8192),
          thinking("deepseek-reasoner", "DeepSeek R1", 128000, 65536, {})}},
        {"cerebras", "Cerebras", openai, "https://api.cerebras.ai/v1", false,
         {thinking("gpt-oss-120b", "GPT OSS 120B", 131072, 32768, three_levels),
          chat("qwen-3-235b-a22b-instruct-2507", "Qwen 3 235B Instruct", 131072, 32768)}},
        {"together", "Together", openai, "https://api.together.xyz/v1", false,
         {chat("moonshotai/Kimi-K2-Instruct", "Kimi K2", 131072, 16384),
          chat("meta-llama/Llama-3.3-70B-Instruct-Turbo", "Llama 3.3 70B", 131072, 8192)}},
        {"fireworks", "Fireworks", openai, "https://api.fireworks.ai/inference/v1", false,
         {chat("accounts/fireworks/models/kimi-k2-instruct", "Kimi K2", 131072, 16384)}},
        {"huggingface", "Hugging Face", openai, "https://router.huggingface.co/v1", false,
         {chat("moonshotai/Kimi-K2-Instruct", "Kimi K2", 131072, 16384)}},
        {"opencode-go", "OpenCode Go", openai, "https://opencode.ai/zen/go/v1", false,
         {thinking("glm-4.6", "GLM-4.6", 200000, 128000, {}), chat("kimi-k2", "Kimi K2", 262144, 16384)}},
        {"opencode", "OpenCode Zen", openai, "https://opencode.ai/zen/v1", false,
         {thinking("claude-sonnet-4-5", "Claude Sonnet 4.5", 200000, 64000, three_levels, text_image),
          thinking("gpt-5", "GPT-5", 400000, 128000, openai_levels, text_image)}},
        {"vercel-ai-gateway", "Vercel AI Gateway", openai, "https://ai-gateway.vercel.sh/v1", false,
         {thinking("anthropic/claude-sonnet-4.5", "Claude Sonnet 4.5", 200000, 64000, three_levels, text_image),
          thinking("openai/gpt-5", "GPT-5", 400000, 128000, openai_levels, text_image)}},
        // Reached only through a subscription sign-in.
        {"openai-codex", "Codex (ChatGPT plan)", std::string(api_openai_responses),
         "https://chatgpt.com/backend-api/codex", true,
         {thinking("gpt-5-codex", "GPT-5 Codex", 400000, 128000, three_levels, text_image)}},
        {"github-copilot", "GitHub Copilot", openai, "https://api.githubcopilot.com", true,
         {chat("gpt-4.1", "GPT-4.1", 128000, 16384, text_image),
          thinking("claude-sonnet-4.5", "Claude Sonnet 4.5", 128000, 16000, {}, text_image)}},
        {"kimi-coding", "Kimi Code", anthropic, "https://api.kimi.com/coding/v1", true,
         {chat("kimi-for-coding", "Kimi For Coding", 262144, 32768)}},
    };
}

}  // namespace

const std::vector<KnownProvider>& known_providers() {
    // Built at the first call, and only once even when several threads arrive together, as the
    // language guarantees for a local static.
    static const std::vector<KnownProvider> table = make_table();
    return table;
}

// The match is exact, including case. The pointer leads into the static table, so the caller must
// not free it; an id the table lacks, such as a model's id "gpt-5" or an empty one, gives null.
const KnownProvider* find_known_provider(std::string_view id) {
    // The loop variable must stay a reference: with a copy, the returned address would point at a
    // local that is gone after the return.
    for (const auto& provider : known_providers())
        if (provider.id == id) return &provider;
    return nullptr;
}

}  // namespace pellora::agent
