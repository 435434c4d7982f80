/*
 * Hands whole archives, built in memory, to check_config_zip and compares its refusals or the
 * config it read. Ordinary archives come from write_zip. The raw_zip helper uses libzip for modes,
 * methods and encryption that an export wouldn't have, and patched changes finished bytes where
 * even libzip gives no way to write the wanted state. The refusal table expects exactly one reason
 * per archive, so each of its archives must break one rule and no other.
 */
#include <zip.h>

#include <functional>

#include <gtest/gtest.h>

#include "skills/config_zip.hpp"
#include "skills/zip_writer.hpp"

using namespace pellora::skills;

namespace {

// Front matter with a description and no steps after it, which the check accepts as a skill.
const std::string good_md = "---\ndescription: Posts.\n---\n";

// The defaults describe a regular, deflated, unencrypted file, so a case spells out only what is
// unusual about its entry.
struct RawEntry {
    std::string name;
    std::string bytes;
    // A full Unix mode with the file type in its upper bits, not just permissions: 0100644 is a
    // regular file, 0120777 a link and 0040755 a folder.
    std::uint32_t mode = 0100644;
    zip_int32_t method = ZIP_CM_DEFLATE;
    zip_uint16_t encryption = ZIP_EM_NONE;
};

// An archive with entries written the way another tool might: any mode,
// method or encryption.
std::string raw_zip(const std::vector<RawEntry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    // Closing the archive gives up its reference to the source. This extra one keeps the finished
    // bytes readable until zip_source_free below.
    zip_source_keep(target);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    for (const auto& e : entries) {
        // The final 0 leaves ownership with the caller. libzip reads the bytes only at zip_close,
        // so entries must stay alive until then.
        zip_source_t* data = zip_source_buffer(archive, e.bytes.data(), e.bytes.size(), 0);
        auto at = static_cast<zip_uint64_t>(zip_file_add(archive, e.name.c_str(), data, ZIP_FL_ENC_UTF_8));
        zip_set_file_compression(archive, at, e.method, 0);
        // Unix modes sit in the upper 16 bits of the attributes: 0120777 is 0xA1FF and is stored
        // as 0xA1FF0000.
        zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, e.mode << 16);
        if (e.encryption != ZIP_EM_NONE) zip_file_set_encryption(archive, at, e.encryption, "secret");
    }
    // Compressing and writing happen here, so errors in the entries' data surface at this call,
    // and the size is known only after it.
    EXPECT_EQ(zip_close(archive), 0) << zip_strerror(archive);
    zip_stat_t st;
    zip_source_stat(target, &st);
    std::string out(st.size, '\0');
    zip_source_open(target);
    zip_source_read(target, out.data(), out.size());
    zip_source_close(target);
    zip_source_free(target);
    return out;
}

// Replaces every occurrence of a byte string (names in the local header and
// the central directory alike).
std::string patched(std::string zip, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // bytes isn't replaced again.
    for (auto at = zip.find(from); at != std::string::npos; at = zip.find(from, at + to.size())) zip.replace(at, from.size(), to);
    return zip;
}

// Needed to find the stored checksum in a finished archive, where it can be broken on purpose.
unsigned long crc32_of(const std::string& bytes) {
    // The zip checksum (CRC-32, reflected, polynomial 0xEDB88320).
    unsigned long crc = 0xFFFFFFFFul;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        // The subtraction gives all ones when the lowest bit is 1 and zero when it is 0, so the
        // polynomial is mixed in only when a 1 is shifted out.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320ul & (0ul - (crc & 1)));
    }
    return crc ^ 0xFFFFFFFFul;
}

// Adds valid instructions in front. Without them an archive could also be refused for holding
// nothing, and the entry under test would no longer be the only reason.
std::string agents_plus(std::vector<RawEntry> more) {
    more.insert(more.begin(), RawEntry{"AGENTS.md", "Be kind."});
    return raw_zip(more);
}

}  // namespace

TEST(ConfigZipCheck, HostileArchivesAreRefusedWithTheirReasons) {
    struct Case {
        const char* what;
        // Built only when the loop reaches the case, so the content of over 200 MiB isn't held in
        // memory during the others.
        std::function<std::string()> archive;
        std::string path;
        std::string kind;
        std::string why;
    };
    std::string too_deep = "shared";
    // Eighteen parts are added and the last is the file, which leaves 17 folders below shared, one
    // more than the 16 allowed.
    for (int i = 0; i < 18; ++i) too_deep += "/d";  // 17 folders above the file
    const Case cases[] = {
        {"a dot-dot part", [] { return agents_plus({{"shared/../x", "1"}}); }, "shared/../x", "outside", "Leaves the config’s folder."},
        {"absolute", [] { return agents_plus({{"/etc/x", "1"}}); }, "/etc/x", "outside",
         "An absolute path or one with a backslash, which leaves the config’s folder."},
        {"a backslash", [] { return agents_plus({{"shared\\x", "1"}}); }, "shared\\x", "outside",
         "An absolute path or one with a backslash, which leaves the config’s folder."},
        {"a NUL inside the name", [] { return patched(agents_plus({{"shared/aXb", "1"}}), "shared/aXb", std::string("shared/a\0b", 10)); },
         std::string("shared/a\0b", 10), "outside", "An absolute path or one with a backslash, which leaves the config’s folder."},
        {"a drive", [] { return agents_plus({{"C:/x", "1"}}); }, "C:/x", "outside",
         "A drive or a name with a colon, which leaves the config’s folder."},
        {"a link entry", [] { return agents_plus({{"shared/l", "/etc/passwd", 0120777}}); }, "shared/l", "link",
         "A link. Import copies regular files only."},
        {"a device entry", [] { return agents_plus({{"shared/dev", "", 0020644}}); }, "shared/dev", "special",
         "A pipe, socket or device. Those are never opened or copied."},
        {"encrypted", [] { return agents_plus({{"shared/e", "x", 0100644, ZIP_CM_DEFLATE, ZIP_EM_AES_256}}); }, "shared/e",
         "archive", "Encrypted. Export from pellora writes no passwords."},
        {"another method", [] { return agents_plus({{"shared/b", "x", 0100644, ZIP_CM_BZIP2}}); }, "shared/b", "archive",
         "Packed in a way pellora doesn’t read (only stored and deflated)."},
        {"names differing in case", [] { return agents_plus({{"shared/a.txt", "1"}, {"shared/A.TXT", "2"}}); }, "shared/A.TXT",
         "name", "The zip holds this name twice."},
        {"a capitalised Skills folder", [] { return agents_plus({{"Skills/x/SKILL.md", good_md}}); }, "Skills/x/SKILL.md",
         "archive", "Not part of an agent config: a config holds AGENTS.md, config.json, skills/ and shared/."},
        {"two slashes in a row", [] { return agents_plus({{"shared//x", "1"}}); }, "shared//x", "name",
         "Its name holds an empty part, a dot folder or a character a file name can’t have."},
        {"a bomb past 200 MiB", [] { return agents_plus({{"shared/bomb", std::string(200 * 1024 * 1024 + 1, '\0')}}); },
         "shared/bomb", "size", "Over the 200 MiB cap."},
        {"a checksum mismatch", [] {
             std::string zip = agents_plus({{"shared/c", "checked"}});
             // The CRC-32 of "checked" in both headers, broken.
             zip_uint32_t crc = static_cast<zip_uint32_t>(crc32_of("checked"));
             // Zip stores numbers with the lowest byte first, so the integer's own memory matches
             // the field on a little-endian machine.
             std::string good(reinterpret_cast<const char*>(&crc), 4), bad = good;
             // Flipping the bits of one byte is enough to make the stored checksum differ while
             // the packed data stays intact.
             bad[0] = static_cast<char>(bad[0] ^ 0xFF);
             return patched(zip, good, bad);
         },
         "shared/c", "archive", "Couldn’t be unpacked."},
        {"depth 17", [&] { return agents_plus({{too_deep, "1"}}); }, too_deep, "count", "Folders nest more than 16 deep."},
        {"a file and a folder of one name", [] { return agents_plus({{"shared/a", "1"}, {"shared/a/b", "2"}}); }, "shared/a",
         "name", "A file and a folder of the same name."},
        {"a manifest that is an array", [] { return agents_plus({{"pellora-config.json", "[1]"}}); }, "pellora-config.json",
         "archive", "Not an agent config exported from pellora."},
        {"an off that is a text", [] { return agents_plus({{"config.json", R"({"skills":{"off":"a"}})"}}); }, "config.json",
         "archive", "config.json isn’t an agent config."},
        {"nothing a config holds", [] { return raw_zip({{"pellora-config.json", R"({"format":"pellora-agent-config"})"}}); }, ".",
         "archive", "The zip holds no instructions and no skills."},
        {"not a zip", [] { return std::string("PK\x03\x04 and nothing more"); }, ".", "archive", "Not a zip file, or a damaged one."},
    };
    for (const auto& c : cases) {
        auto checked = check_config_zip(c.archive());
        ASSERT_FALSE(checked) << c.what;
        // Stops the test on any other count, so one bad entry can't be reported twice unnoticed.
        ASSERT_EQ(checked.error().size(), 1u) << c.what << ": " << checked.error()[0].path << " " << checked.error()[0].why;
        EXPECT_EQ(checked.error()[0].path, c.path) << c.what;
        EXPECT_EQ(checked.error()[0].kind, c.kind) << c.what;
        EXPECT_EQ(checked.error()[0].why, c.why) << c.what;
    }
}

// Mixes a valid config with entries that are dropped quietly: folder entries, system litter and
// unusable off names.
TEST(ConfigZipCheck, WhatIsPassedOverAndWhatIsKept) {
    std::string zip = raw_zip({
        {"pellora-config.json", R"({"format":"pellora-agent-config","kind":"project","exportedAt":7})"},
        {"AGENTS.md", "\r\n  Be kind.\r\nAlways.  \n"},
        {"config.json", R"({"skills":{"off":["ok-name","Bad",3]}})"},
        {"skills/", "", 0040755},
        {"skills/post/", "", 0040755},
        {"other/", "", 0040755},
        {"skills/post/SKILL.md", good_md},
        {"skills/post/refs/a.txt", "a"},
        {"__MACOSX/skills/._post", "junk"},
        {"shared/.DS_Store", "junk"},
        {"shared/series/show/cast.md", "cast"},
    });
    auto checked = check_config_zip(zip);
    ASSERT_TRUE(checked) << zip_refusal_text(checked.error()[0]);
    EXPECT_EQ(checked->kind, "project");
    EXPECT_EQ(checked->exported_at, 7u);
    // Windows line ends become single newlines and the space around the whole text is trimmed.
    EXPECT_EQ(checked->instructions, "Be kind.\nAlways.");
    // The upper-case name and the number are dropped without refusing the zip, unlike an off that
    // isn't a list.
    EXPECT_EQ(checked->off, std::vector<std::string>{"ok-name"});
    ASSERT_EQ(checked->skills.size(), 1u);
    EXPECT_EQ(checked->skills[0].files.size(), 2u);
    EXPECT_EQ(checked->shared.size(), 1u);
    // Counts all the entries listed above, including folders and the two junk files.
    EXPECT_EQ(checked->entries, 11u);

    // The empty folder other/ passed above; a file inside it does not.
    EXPECT_FALSE(check_config_zip(raw_zip({{"AGENTS.md", "x"}, {"other/f", "1"}}))) << "a file under another folder is refused";
    // A blank AGENTS.md is enough for the zip to count as holding something, but it yields no
    // instructions.
    auto blank = check_config_zip(raw_zip({{"AGENTS.md", "  \n"}}));
    ASSERT_TRUE(blank) << "the entry is there";
    EXPECT_FALSE(blank->instructions);
}

TEST(ConfigZipCheck, ArchiveAndEntryCountCaps) {
    std::vector<ZipEntry> many;
    // One entry over the cap. The files are empty, so no size limit can be what refuses the zip.
    for (int i = 0; i < 5001; ++i) many.push_back({"shared/" + std::to_string(i), ""});
    auto written = write_zip(many);
    ASSERT_TRUE(written);
    auto refused = check_config_zip(*written);
    ASSERT_FALSE(refused);
    EXPECT_EQ(zip_refusal_text(refused.error()[0]), "The zip holds more than 5000 entries.");
    // These bytes aren't a zip at all, yet the reason given is the size, so the cap is tested
    // before the archive is read.
    std::string huge(100 * 1024 * 1024 + 1, 'x');
    EXPECT_EQ(zip_refusal_text(check_config_zip(huge).error()[0]), "The zip is over the 100 MiB cap.");
}
