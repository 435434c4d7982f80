/*
 * Decides whether a block of bytes is an agent configuration zip and turns it into a ConfigZip, or
 * into the list of reasons it is refused. check_config_zip opens the bytes with libzip and walks
 * the entries: classify_config_entry rules on each name, read_entry unpacks the content under a
 * cap, and Unpacked holds it by kind. Only after that loop are the manifest, config.json, the
 * skills and the shared files checked, since a skill can be judged only with its files together.
 * Refusals gather in one list along the way, and a single one is enough to return the list instead
 * of the contents.
 */
#include "skills/config_zip.hpp"

#include <glib.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"
#include "core/text.hpp"

using nlohmann::json;

namespace pellora::skills {
namespace {

// The most one entry may unpack to, by its kind. A skill file's cap is the cap of a whole skill,
// so a lone big file passes here and the skill's total is checked again once its files are
// together.
constexpr std::uint64_t text_cap = SkillLimits::text_file;
constexpr std::uint64_t skill_file_cap = SkillLimits::skill_bytes;
constexpr std::uint64_t shared_cap = SkillLimits::shared_total;

// Keeps empty parts: "a//b" gives "a", "", "b", and "a/" gives "a", "". Even an empty name gives
// one empty part, which is why callers may use parts[0] and back() without asking first.
std::vector<std::string> split(std::string_view name) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        auto slash = name.find('/', start);
        parts.emplace_back(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}

// Undoes split from part `first` on: for "skills/pdf/docs/a.md" and first 2 it gives "docs/a.md".
// A `first` past the end gives an empty string.
std::string join_from(const std::vector<std::string>& parts, std::size_t first) {
    std::string out;
    for (std::size_t i = first; i < parts.size(); ++i) out += (i > first ? "/" : "") + parts[i];
    return out;
}

// Zip numbers are stored low byte first, so 34 12 in hex reads as 0x1234. Neither reader checks
// bounds; the caller must know that two or four bytes are there.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The entry names as the central directory stores them, with their lengths:
// libzip hands names out as C strings, which would hide a NUL inside one.
// Nothing when the directory can't be walked here (libzip's names serve).
std::optional<std::vector<std::string>> raw_names(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < 22) return std::nullopt;
    // The end record is 22 bytes plus a comment of at most 65535, so it can start only in this
    // range. For 100 bytes the search runs from 78 down to 0, for 100000 bytes from 99978 down to
    // 34443. It goes backwards because the record sits at the end.
    std::size_t end = bytes.size() - 22, stop = end > 65535 ? end - 65535 : 0;
    for (std::size_t at = end + 1; at-- > stop;) {
        if (le32(data + at) != 0x06054b50) continue;
        std::uint16_t count = le16(data + at + 10);
        std::uint32_t offset = le32(data + at + 16);
        std::vector<std::string> names;
        std::size_t pos = offset;
        for (std::uint16_t i = 0; i < count; ++i) {
            // The bounds test has to come before le32, which would otherwise read past the data.
            // One bad record gives up the whole list, as a partial one would no longer line up
            // with libzip's indexes.
            if (pos + 46 > bytes.size() || le32(data + pos) != 0x02014b50) return std::nullopt;
            std::size_t name_len = le16(data + pos + 28), extra = le16(data + pos + 30), comment = le16(data + pos + 32);
            if (pos + 46 + name_len > bytes.size()) return std::nullopt;
            names.emplace_back(bytes.substr(pos + 46, name_len));
            // Directory records follow each other without gaps: 46 fixed bytes, then name, extra
            // field and comment. A 9-byte name with neither of the others moves on by 55.
            pos += 46 + name_len + extra + comment;
        }
        return names;
    }
    return std::nullopt;
}

// Lowers by Unicode rules, not only ASCII, and needs valid UTF-8, which the entry loop has checked
// before it calls this. GLib allocates the result, so it is copied and given back with g_free.
std::string lower(std::string_view text) {
    char* down = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string out = down ? down : "";
    g_free(down);
    return out;
}

// Whole MiB, rounded down; a cap under 1 MiB would read "0 MiB", so the text cap's message spells
// out its size instead.
std::string mib(std::uint64_t bytes) { return fmt::format("{} MiB", bytes / (1024 * 1024)); }

// Discarding closes the archive without writing, and also frees the source that the archive took
// over when it was opened.
struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Reads at most `limit` bytes of an entry; nothing on a read error, which
// includes a checksum that doesn't match at the end of the data.
std::optional<std::string> read_entry(zip_t* archive, zip_uint64_t index, std::uint64_t limit) {
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive, index, 0));
    if (!file) return std::nullopt;
    std::string out;
    // Room for what the entry says it holds, never past the limit: grown by
    // appends alone, a read stopped at a 200 MiB cap would hold 256 MiB.
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The stated size is only a claim by the archive, so it serves as a hint for the reservation
    // and is held to `limit`. The loop below counts what really arrives.
    if (zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE))
        out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(stat.size, limit)));
    char buffer[65536];
    // Asks for no more than is left under the limit: with a limit of 100000 it wants 65536 bytes,
    // then at most 34464. An entry shorter than the limit is read on until zip_fread answers 0,
    // which is where the checksum is compared.
    while (out.size() < limit) {
        auto want = static_cast<zip_uint64_t>(std::min<std::uint64_t>(sizeof buffer, limit - out.size()));
        zip_int64_t got = zip_fread(file.get(), buffer, want);
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    // An entry that claimed more than it held keeps only what it held.
    out.shrink_to_fit();
    return out;
}

// Contents by kind, held until the last entry is read. The maps sort by name, which gives
// ConfigZip::skills its order and gives check_tree the sorted paths it relies on.
struct Unpacked {
    std::optional<std::string> manifest, instructions, config;
    std::map<std::string, SkillFiles> skills;
    std::map<std::string, std::string> shared;
};

void check_manifest(const std::string& bytes, ConfigZip& zip, std::vector<SkillRefusal>& refusals) {
    json value = core::parse_bounded_json_or_discarded(bytes);
    if (value.is_discarded()) return;
    // value() throws on json that isn't an object, so is_object() must be asked first. A missing
    // "format" becomes null, which differs from the expected string and is refused too.
    if (!value.is_object() || value.value("format", json()) != json("pellora-agent-config")) {
        refusals.push_back({"pellora-config.json", "archive", "Not an agent config exported from pellora."});
        return;
    }
    // Both fields are extras: an "exportedAt" that is negative, a fraction or a string just leaves
    // the field empty and refuses nothing.
    if (auto at = value.find("exportedAt"); at != value.end() && at->is_number_unsigned())
        zip.exported_at = at->get<std::uint64_t>();
    if (auto kind = value.find("kind"); kind != value.end() && kind->is_string()) zip.kind = kind->get<std::string>();
}

void check_config(const std::string& bytes, ConfigZip& zip, std::vector<SkillRefusal>& refusals) {
    json value = core::parse_bounded_json_or_discarded(bytes);
    auto refuse = [&] { refusals.push_back({"config.json", "archive", "config.json isn’t an agent config."}); };
    if (value.is_discarded() || !value.is_object()) return refuse();
    auto skills = value.find("skills");
    // A config without "skills", or with null there, is accepted and turns nothing off. Once
    // "skills" is there it must be an object with an "off" array, so {"skills": {}} is refused.
    if (skills == value.end() || skills->is_null()) return;
    if (!skills->is_object()) return refuse();
    auto off = skills->find("off");
    if (off == skills->end() || !off->is_array()) return refuse();
    // Items that aren't strings or aren't skill names are passed over without a refusal.
    // is_string() has to come first, as get_ref throws on another type.
    for (const auto& item : *off)
        if (item.is_string() && is_skill_name(item.get_ref<const std::string&>())) zip.off.push_back(item.get<std::string>());
}

// The first path that holds more than 16 folders, then the first path that
// is also a folder of another; at most one refusal of each.
void check_tree(const std::string& prefix, const std::vector<std::string>& paths, std::vector<SkillRefusal>& refusals,
                bool stop_after_first) {
    // The slashes in a path are its folders: "a/b/c.txt" has two, so a path with exactly the
    // allowed depth still passes.
    for (const auto& path : paths)
        if (std::count(path.begin(), path.end(), '/') > SkillLimits::folder_depth) {
            refusals.push_back({prefix + path, "count", fmt::format("Folders nest more than {} deep.", SkillLimits::folder_depth)});
            if (stop_after_first) return;
            break;
        }
    // Needs `paths` sorted. A path sorts before those inside it, so the last one can't be a folder
    // of another and is skipped. Comparing neighbours alone wouldn't do: "a", "a-b", "a/b" sort in
    // that order, because "-" comes before "/", and "a" clashes with the third.
    for (std::size_t i = 0; i + 1 < paths.size(); ++i)
        if (std::any_of(paths.begin(), paths.end(), [&](const std::string& other) { return other.starts_with(paths[i] + "/"); })) {
            refusals.push_back({prefix + paths[i], "name", "A file and a folder of the same name."});
            return;
        }
}

}  // namespace

// Rules run from the gravest to the mildest and the first that fits answers, so a name that both
// leaves the folder and has a bad character is reported as "outside". The order also matters to
// the entry loop, which overlooks only the kind "archive" for folders.
std::expected<ConfigEntry, EntryRefusal> classify_config_entry(std::string_view name) {
    if (name.starts_with('/') || name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return std::unexpected(EntryRefusal{"outside", "An absolute path or one with a backslash, which leaves the config’s folder."});
    auto parts = split(name);
    // Compares whole parts, so "a/../b" is refused here while "a..b" goes on to the next rules.
    if (std::find(parts.begin(), parts.end(), "..") != parts.end())
        return std::unexpected(EntryRefusal{"outside", "Leaves the config’s folder."});
    if ((parts[0].size() == 2 && parts[0][1] == ':') || name.find(':') != std::string_view::npos)
        return std::unexpected(EntryRefusal{"outside", "A drive or a name with a colon, which leaves the config’s folder."});
    if (!std::all_of(parts.begin(), parts.end(), [](const std::string& p) { return is_safe_file_name(p); }))
        return std::unexpected(EntryRefusal{"name", "Its name holds an empty part, a dot folder or a character a file name can’t have."});
    if (parts.size() == 1 && parts[0] == "pellora-config.json") return ManifestEntry{};
    if (parts.size() == 1 && parts[0] == "AGENTS.md") return InstructionsEntry{};
    if (parts.size() == 1 && parts[0] == "config.json") return ConfigEntryFile{};
    // A skill file needs at least three parts: "skills/pdf/SKILL.md" becomes skill "pdf" with path
    // "SKILL.md", while "skills/readme.md" belongs to no skill and falls through to the last
    // refusal. A shared file needs only two. Names are matched with their case, so "agents.md"
    // falls through as well.
    if (parts[0] == "skills" && parts.size() >= 3) return SkillFileEntry{parts[1], join_from(parts, 2)};
    if (parts[0] == "shared" && parts.size() >= 2) return SharedFileEntry{join_from(parts, 1)};
    return std::unexpected(EntryRefusal{"archive", "Not part of an agent config: a config holds AGENTS.md, config.json, skills/ and shared/."});
}

std::string zip_refusal_text(const SkillRefusal& refusal) {
    return refusal.path == "." ? refusal.why : fmt::format("{}: {}", refusal.path, refusal.why);
}

std::expected<ConfigZip, std::vector<SkillRefusal>> check_config_zip(std::string_view bytes) {
    using Refusals = std::vector<SkillRefusal>;
    // Asked before libzip sees the bytes, so an oversized archive costs no parsing.
    if (bytes.size() > SkillLimits::archive_size)
        return std::unexpected(Refusals{{".", "size", fmt::format("The zip is over the {} cap.", mib(SkillLimits::archive_size))}});
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It isn't copied either, so `bytes` has to outlive
    // `archive`, which ends with this function.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    std::unique_ptr<zip_t, ZipCloser> archive(source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr);
    // The archive owns the source only once it has opened; after a failed open it is still ours to
    // free. Freeing it in both cases would free it twice.
    if (!archive && source) zip_source_free(source);
    zip_error_fini(&error);
    if (!archive) return std::unexpected(Refusals{{".", "archive", "Not a zip file, or a damaged one."}});
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) return std::unexpected(Refusals{{".", "archive", "Not a zip file, or a damaged one."}});
    if (static_cast<std::uint64_t>(count) > SkillLimits::archive_entries)
        return std::unexpected(Refusals{{".", "count", fmt::format("The zip holds more than {} entries.", SkillLimits::archive_entries)}});
    auto names = raw_names(bytes);
    // The raw names are used by index, so a list of another length than libzip's count can't be
    // trusted to line up and libzip's names are used instead.
    if (names && names->size() != static_cast<std::size_t>(count)) names.reset();

    ConfigZip zip;
    zip.entries = static_cast<std::uint64_t>(count);
    Refusals refusals;
    Unpacked unpacked;
    std::set<std::string> seen_lower;
    // Most refusals go on to the next entry, so the person gets the reasons together instead of
    // one per try.
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // Stands in for the name, counted from 1, where the name can't be read or isn't text that
        // can be shown.
        const std::string number = fmt::format("entry {}", i + 1);
        zip_stat_t st;
        zip_stat_init(&st);
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
            zip_file_get_external_attributes(archive.get(), index, 0, &opsys, &attributes) != 0) {
            refusals.push_back({number, "archive", "Couldn’t be read."});
            continue;
        }
        std::string name = names ? (*names)[static_cast<std::size_t>(i)] : std::string(st.name);
        if (!core::is_valid_utf8(name)) {
            refusals.push_back({number, "name", "Its name isn’t valid text."});
            continue;
        }
        // Entries made on Unix keep the file mode in the upper 16 bits: 0x81A40000 gives 0100644,
        // whose type bits are 0100000, a regular file. For other systems the type stays 0 and the
        // entry is treated as a regular file unless its name ends like a folder.
        const std::uint32_t mode = opsys == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
        const std::uint32_t type = mode & 0170000;
        // Comes before the two skips below, so a link is refused even under "__MACOSX/".
        if (type == 0120000) {
            refusals.push_back({name, "link", "A link. Import copies regular files only."});
            continue;
        }
        // Desktop leftovers are passed over unread: they add nothing to zip.bytes, though
        // zip.entries still counts them.
        if (name.starts_with("__MACOSX/")) continue;
        if (split(name).back() == ".DS_Store") continue;
        if (type == 0040000 || name.ends_with('/') || name.ends_with('\\')) {
            std::string folder = name;
            while (folder.ends_with('/')) folder.pop_back();
            // A folder is judged by a made-up file inside it, since the rules are for files.
            // "skills/" becomes "skills/x", whose "archive" refusal is overlooked, while "../"
            // becomes "../x" and is refused as "outside". Folders themselves are never kept.
            auto ruled = classify_config_entry(folder + "/x");
            if (!ruled && ruled.error().kind != "archive") refusals.push_back({name, ruled.error().kind, ruled.error().why});
            continue;
        }
        if (type != 0 && type != 0100000) {
            refusals.push_back({name, "special", "A pipe, socket or device. Those are never opened or copied."});
            continue;
        }
        auto entry = classify_config_entry(name);
        if (!entry) {
            refusals.push_back({name, entry.error().kind, entry.error().why});
            continue;
        }
        // Compares lowered names, so "shared/A.txt" and "shared/a.txt" clash: on a disk that
        // ignores case they would be one file. It also means no slot in `unpacked` is filled
        // twice.
        if (!seen_lower.insert(lower(name)).second) {
            refusals.push_back({name, "name", "The zip holds this name twice."});
            continue;
        }
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
            refusals.push_back({name, "archive", "Encrypted. Export from pellora writes no passwords."});
            continue;
        }
        if (!(st.valid & ZIP_STAT_COMP_METHOD) || (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)) {
            refusals.push_back({name, "archive", "Packed in a way pellora doesn’t read (only stored and deflated)."});
            continue;
        }
        const std::uint64_t cap = std::holds_alternative<SkillFileEntry>(*entry)    ? skill_file_cap
                                  : std::holds_alternative<SharedFileEntry>(*entry) ? shared_cap
                                                                                    : text_cap;
        // The extra byte tells an entry of exactly `cap` bytes, which passes, from a bigger one,
        // which stops at cap + 1 and is refused below.
        auto content = read_entry(archive.get(), index, cap + 1);
        if (!content) {
            refusals.push_back({name, "archive", "Couldn’t be unpacked."});
            continue;
        }
        if (content->size() > cap) {
            refusals.push_back({name, "size", fmt::format("Over the {} cap.", cap == text_cap ? std::string("256 KiB") : mib(cap))});
            continue;
        }
        zip.bytes += content->size();
        // The cap here is for all entries together. Passing it ends the loop instead of skipping
        // the entry, as the total can't shrink again and nothing further should be unpacked.
        if (zip.bytes > SkillLimits::shared_total) {
            refusals.push_back({name, "size", fmt::format("The zip unpacks to more than {}.", mib(SkillLimits::shared_total))});
            break;
        }
        std::visit(
            [&](auto& kind) {
                using Kind = std::decay_t<decltype(kind)>;
                if constexpr (std::is_same_v<Kind, ManifestEntry>) unpacked.manifest = std::move(*content);
                else if constexpr (std::is_same_v<Kind, InstructionsEntry>) unpacked.instructions = std::move(*content);
                else if constexpr (std::is_same_v<Kind, ConfigEntryFile>) unpacked.config = std::move(*content);
                else if constexpr (std::is_same_v<Kind, SkillFileEntry>) unpacked.skills[kind.skill][kind.path] = std::move(*content);
                else unpacked.shared[kind.path] = std::move(*content);
            },
            *entry);
    }

    if (unpacked.manifest) check_manifest(*unpacked.manifest, zip, refusals);
    if (unpacked.config) check_config(*unpacked.config, zip, refusals);
    for (auto& [skill, files] : unpacked.skills) {
        const std::string prefix = fmt::format("skills/{}/", skill);
        // Count and total come before check_skill_folder, which takes the files by move. Each
        // failure skips only this skill, so the others still get their own refusals.
        if (files.size() > SkillLimits::skill_files) {
            refusals.push_back({prefix, "count", fmt::format("A skill holds at most {} files.", SkillLimits::skill_files)});
            continue;
        }
        if (total_bytes(files) > SkillLimits::skill_bytes) {
            refusals.push_back({prefix, "size", fmt::format("The skill’s files come to more than the {} cap.", mib(SkillLimits::skill_bytes))});
            continue;
        }
        std::vector<std::string> paths;
        for (const auto& [path, _] : files) paths.push_back(path);
        // check_tree returns nothing, so a grown list is the sign that it refused something.
        const auto before = refusals.size();
        check_tree(prefix, paths, refusals, true);
        if (refusals.size() != before) continue;
        auto ready = check_skill_folder(skill, std::move(files));
        if (!ready) {
            // An error path equal to the skill's name means the folder itself: it is shown as
            // "skills/pdf/", while one about "SKILL.md" is shown as "skills/pdf/SKILL.md".
            std::string inside = ready.error().path == skill ? std::string() : ready.error().path;
            refusals.push_back({fmt::format("skills/{}/{}", skill, inside), ready.error().kind, ready.error().why});
            continue;
        }
        zip.skills.push_back(std::move(*ready));
    }
    std::vector<std::string> shared_paths;
    for (const auto& [path, _] : unpacked.shared) shared_paths.push_back(path);
    check_tree("shared/", shared_paths, refusals, false);
    if (!refusals.empty()) return std::unexpected(std::move(refusals));

    if (unpacked.instructions) {
        std::string text = lossy_utf8(*unpacked.instructions);
        std::string folded;
        // Drops a CR only when an LF follows: "a\r\nb\rc" becomes "a\nb\rc".
        for (std::size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) folded.push_back(text[i]);
        auto first = folded.find_first_not_of(" \t\n\r\f\v");
        // Trims both ends: in "\n Hi \n" the first kept index is 2 and the last 3, which gives
        // "Hi". Text of nothing but blanks leaves the instructions unset, so a set value is never
        // empty.
        if (first != std::string::npos)
            zip.instructions = folded.substr(first, folded.find_last_not_of(" \t\n\r\f\v") - first + 1);
    }
    zip.shared = std::move(unpacked.shared);
    // Goes by whether AGENTS.md was in the zip, not by its trimmed text. A list of turned-off
    // skills or a single shared file is also enough to pass.
    if (!unpacked.instructions && zip.skills.empty() && zip.off.empty() && zip.shared.empty())
        return std::unexpected(Refusals{{".", "archive", "The zip holds no instructions and no skills."}});
    return zip;
}

}  // namespace pellora::skills
