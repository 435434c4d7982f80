// Agent-configuration archives as anyone might hand them over: the check
// either accepts the contents within the caps or says why not, every time.
#include <cstdint>
#include <string_view>

#include "skills/config_zip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pellora::skills;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto checked = check_config_zip(bytes);
    if (!checked) {
        if (checked.error().empty()) __builtin_trap();  // a refusal always says why
        for (const auto& refusal : checked.error())
            if (refusal.why.empty() || zip_refusal_text(refusal).empty()) __builtin_trap();
        return 0;
    }
    if (checked->bytes > SkillLimits::shared_total) __builtin_trap();
    for (const auto& skill : checked->skills)
        if (total_bytes(skill.files) > SkillLimits::skill_bytes || !lookup_skill_md(skill.files)) __builtin_trap();
    for (const auto& [path, _] : checked->shared)
        if (!classify_config_entry("shared/" + path)) __builtin_trap();
    return 0;
}
