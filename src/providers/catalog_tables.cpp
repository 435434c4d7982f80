// The constant tables of the provider catalogue: the known services, the
// subscription sign-ins and the agent's names for services.
#include <array>

#include "providers/catalog.hpp"
#include "providers/catalog_tables.hpp"

namespace pellora::providers {

namespace {

using namespace std::string_view_literals;

// The rows hold spans and own nothing, so every list they use is a constant that lives as long as
// the program. The element type is written out because it can't be deduced from an empty list.
constexpr std::array none_words = std::array<std::string_view, 0>{};
// In a row's `can` column provider_uses looks only for "agent". Image use follows from the row's
// `image` text and the record, so the word "image" here doesn't grant it.
constexpr std::array agent_image{"agent"sv, "image"sv};
constexpr std::array agent_only{"agent"sv};
constexpr std::array image_video{"image"sv, "video"sv};
constexpr std::array speech{"speech"sv};
constexpr std::array video{"video"sv};
// Meant for the `later` column, which provider_uses doesn't read: a word listed there gives a
// record no use.
constexpr std::array image_later{"image"sv};
// Holds the same words as agent_image but stands in the `later` column. The azure row uses it with
// an empty `can`, so provider_uses returns nothing for an azure record.
constexpr std::array agent_image_later{"agent"sv, "image"sv};

// The ids in this list and the four below each hold the word "image" or "dall", so is_chat_model
// refuses them all. An id added here without such a word would also pass as a chat model.
constexpr std::array codex_images{"gpt-image"sv};
constexpr std::array openai_images{"gpt-image-2"sv, "gpt-image-1.5"sv, "gpt-image-1"sv, "gpt-image-1-mini"sv,
                                   "dall-e-3"sv};
constexpr std::array google_images{"gemini-3-pro-image-preview"sv, "gemini-2.5-flash-image"sv,
                                   "gemini-2.5-flash-image-preview"sv};
// These ids carry a vendor before a slash. The slash ends a word like any other non-letter, so
// is_chat_model still finds "image" in them.
constexpr std::array openrouter_images{"google/gemini-2.5-flash-image"sv, "openai/gpt-5-image-mini"sv};
constexpr std::array xai_images{"grok-2-image"sv, "grok-2-image-1212"sv};

// Shared by the opencode-go and opencode-zen rows.
constexpr const char* opencode_hint = "From opencode.ai → your workspace → API keys.";

// Values are matched to the CatalogRow fields by position, and each row writes all fifteen. The
// two flags are needs_key, then plan, and the two lists after them are can, then later; swapping
// either pair still compiles. Ids must be unique, since find_catalog_provider returns the first
// match. A row with an `image` text also has "image" in `can` and a list of image models; the
// others leave all three without it. Rows whose proto is "none", and codex, have no base, so
// provider_base_url gives empty text for them unless an address or override is set.
const CatalogRow rows[] = {
    {"codex", "Codex", "CX", "local", "codex", "", "ChatGPT account · through the Codex CLI", "", "", false, true,
     agent_image, none_words, "codex", codex_images},
    {"openai", "OpenAI", "OA", "popular", "openai", "https://api.openai.com/v1", "API key",
     "From your OpenAI dashboard → API keys.", "https://platform.openai.com/api-keys", true, false, agent_image,
     speech, "openai", openai_images},
    {"anthropic", "Anthropic", "AN", "popular", "anthropic", "https://api.anthropic.com/v1", "API key",
     "From the Claude Console → API keys.", "https://console.anthropic.com/settings/keys", true, false, agent_only,
     none_words, "", none_words},
    {"google", "Google AI", "GA", "popular", "gemini", "https://generativelanguage.googleapis.com/v1beta", "API key",
     "From Google AI Studio → Get API key.", "https://aistudio.google.com/app/apikey", true, false, agent_image, video,
     "gemini", google_images},
    {"openrouter", "OpenRouter", "OR", "popular", "openrouter", "https://openrouter.ai/api/v1",
     "API key · hundreds of models", "From openrouter.ai → Keys.", "https://openrouter.ai/keys", true, false,
     agent_image, none_words, "openrouter", openrouter_images},
    {"deepseek", "DeepSeek", "DS", "popular", "openai", "https://api.deepseek.com/v1", "API key",
     "From platform.deepseek.com → API keys.", "https://platform.deepseek.com/api_keys", true, false, agent_only,
     none_words, "", none_words},
    {"zai", "Z.ai", "Z", "popular", "openai", "https://api.z.ai/api/paas/v4", "API key or GLM Coding Plan",
     "From z.ai → API keys.", "https://z.ai/manage-apikey/apikey-list", true, true, agent_only, image_later, "",
     none_words},
    {"kimi", "Moonshot (Kimi)", "KI", "popular", "openai", "https://api.moonshot.ai/v1", "API key or Kimi For Coding",
     "From platform.moonshot.ai → API keys.", "https://platform.moonshot.ai/console/api-keys", true, true, agent_only,
     none_words, "", none_words},
    {"minimax", "MiniMax", "MM", "popular", "openai", "https://api.minimax.io/v1", "API key",
     "From the MiniMax platform → API keys.",
     "https://www.minimax.io/platform/user-center/basic-information/interface-key", true, false, agent_only,
     image_later, "", none_words},
    {"qwen", "Qwen (Alibaba Cloud)", "QW", "popular", "openai",
     "https://dashscope-intl.aliyuncs.com/compatible-mode/v1", "API key",
     "From Alibaba Cloud Model Studio → API keys.", "https://modelstudio.console.alibabacloud.com/", true, false,
     agent_only, image_later, "", none_words},
    {"xai", "xAI", "XA", "popular", "openai", "https://api.x.ai/v1", "API key", "From console.x.ai → API keys.",
     "https://console.x.ai/", true, false, agent_image, none_words, "openai", xai_images},
    {"opencode-go", "OpenCode Go", "OC", "popular", "openai", "https://opencode.ai/zen/go/v1",
     "API key · OpenCode subscription", opencode_hint, "https://opencode.ai/auth", true, true, agent_only,
     none_words, "", none_words},
    {"ollama", "Ollama", "OL", "local", "ollama", "http://127.0.0.1:11434", "Running on this computer", "", "", false,
     false, agent_only, none_words, "", none_words},
    {"lmstudio", "LM Studio", "LM", "local", "openai", "http://127.0.0.1:1234/v1", "Running on this computer", "", "",
     false, false, agent_only, none_words, "", none_words},
    {"fal", "fal", "FA", "media", "none", "", "API key", "", "", true, false, none_words, image_video, "", none_words},
    {"replicate", "Replicate", "RP", "media", "none", "", "API key", "", "", true, false, none_words, image_video, "",
     none_words},
    {"elevenlabs", "ElevenLabs", "EL", "media", "none", "", "API key", "", "", true, false, none_words, speech, "",
     none_words},
    {"mistral", "Mistral", "MI", "more", "openai", "https://api.mistral.ai/v1", "API key",
     "From console.mistral.ai → API keys.", "https://console.mistral.ai/api-keys", true, false, agent_only,
     none_words, "", none_words},
    {"groq", "Groq", "GQ", "more", "openai", "https://api.groq.com/openai/v1", "API key",
     "From console.groq.com → API keys.", "https://console.groq.com/keys", true, false, agent_only, none_words, "",
     none_words},
    {"together", "Together", "TG", "more", "openai", "https://api.together.xyz/v1", "API key",
     "From api.together.ai → API keys.", "https://api.together.ai/settings/api-keys", true, false, agent_only,
     none_words, "", none_words},
    {"fireworks", "Fireworks", "FW", "more", "openai", "https://api.fireworks.ai/inference/v1", "API key",
     "From fireworks.ai → API keys.", "https://fireworks.ai/account/api-keys", true, false, agent_only, none_words,
     "", none_words},
    {"cerebras", "Cerebras", "CB", "more", "openai", "https://api.cerebras.ai/v1", "API key",
     "From cloud.cerebras.ai → API keys.", "https://cloud.cerebras.ai/", true, false, agent_only, none_words, "",
     none_words},
    {"vercel", "Vercel AI Gateway", "VC", "more", "openai", "https://ai-gateway.vercel.sh/v1", "API key",
     "From your Vercel dashboard → AI Gateway → API keys.", "https://vercel.com/dashboard/ai-gateway", true, false,
     agent_only, none_words, "", none_words},
    {"opencode-zen", "OpenCode Zen", "OZ", "more", "openai", "https://opencode.ai/zen/v1", "API key", opencode_hint,
     "https://opencode.ai/auth", true, false, agent_only, none_words, "", none_words},
    {"huggingface", "Hugging Face", "HF", "more", "openai", "https://router.huggingface.co/v1", "API key",
     "From huggingface.co → Settings → Access tokens.", "https://huggingface.co/settings/tokens", true, false,
     agent_only, none_words, "", none_words},
    {"bedrock", "Amazon Bedrock", "AB", "more", "none", "", "API key", "", "", true, false, none_words, agent_only, "",
     none_words},
    {"azure", "Azure OpenAI", "AZ", "more", "none", "", "API key", "", "", true, false, none_words,
     agent_image_later, "", none_words},
};

// These ids are matched against the kind of sign-in records only. Some also exist in the catalogue
// with another name, such as "openai", and some don't, such as "openai-codex" and "kimi-coding".
// The host doesn't identify an entry: two of them share chatgpt.com.
const SignInEntry sign_ins[] = {
    {"openai", "ChatGPT", "GP", false, "chatgpt.com"},
    {"anthropic", "Claude Pro/Max", "CL", true, "claude.ai"},
    {"openai-codex", "Codex (ChatGPT plan)", "CX", true, "chatgpt.com"},
    {"github-copilot", "GitHub Copilot", "GH", true, "github.com"},
    {"openrouter", "OpenRouter", "OR", false, "openrouter.ai"},
    {"xai", "SuperGrok or X Premium", "XA", true, "grok.com"},
    {"kimi-coding", "Kimi Code", "KI", true, "kimi.com"},
};

}  // namespace

// The span takes its length from the array, so a new row shows up in every lookup with no count to
// update.
std::span<const CatalogRow> catalog_rows() { return rows; }
std::span<const SignInEntry> signin_rows() { return sign_ins; }

// The size is fixed here and in the header, so a new entry needs both changed; a size larger than
// the list would leave entries with empty texts that match an empty kind. Most names equal the
// kind, but kimi becomes "moonshotai", opencode-zen becomes "opencode" and vercel becomes
// "vercel-ai-gateway". Kinds left out, such as qwen, ollama and codex, get no name from
// agent_provider_name. The header's extern declaration is what makes this constant visible to
// other sources.
const AgentName agent_names[18] = {
    {"openai", "openai"},       {"anthropic", "anthropic"},     {"google", "google"},
    {"openrouter", "openrouter"}, {"xai", "xai"},               {"zai", "zai"},
    {"groq", "groq"},           {"kimi", "moonshotai"},         {"mistral", "mistral"},
    {"minimax", "minimax"},     {"deepseek", "deepseek"},       {"cerebras", "cerebras"},
    {"together", "together"},   {"fireworks", "fireworks"},     {"huggingface", "huggingface"},
    {"opencode-go", "opencode-go"}, {"opencode-zen", "opencode"}, {"vercel", "vercel-ai-gateway"},
};

// Entries must be lower-case letters only, because is_chat_model splits ids at everything else:
// "dall-e-3" is caught by "dall", and an entry with a hyphen or digit could never match. Whole
// words are compared, so "embed" doesn't cover "embedding" and both are listed. The size is
// repeated in the header and has to change with it.
const std::string_view non_chat_words[19] = {"image", "imagen", "dall",  "video",    "veo",        "sora",   "embed",
                                             "embedding", "tts", "whisper", "audio", "realtime", "live",
                                             "transcribe", "moderation", "rerank", "guard", "search", "computer"};

}  // namespace pellora::providers
