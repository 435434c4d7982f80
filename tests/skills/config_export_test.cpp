/*
 * Builds export archives directly, without the command or its dialog, and checks them with outside
 * zip tools as well as with check_config_zip. collect_scope_export reads a scope's folder into a
 * ScopeExport, and build_export_archive packs that, with a listing of shared files if one is
 * given, into bytes that the tests write out and inspect. The tests of the limits use made-up
 * listings and in-memory skills instead of folders. zipinfo and unzip have to be on the path.
 */
#include <cstdio>
#include <random>

#include <gtest/gtest.h>

#include "fixtures/skills_fixture.hpp"
#include "skills/config_export.hpp"
#include "skills/config_zip.hpp"

using namespace pellora::skills;
using namespace skills_fixture;

namespace {

using ConfigExport = DataFolder;

// What another zip reader makes of an archive: zipinfo's long listing.
std::string run(const std::string& command) {
    // The exit status is dropped: a tool that is missing or fails shows up as output that doesn't
    // match.
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// Kiritimati is 14 hours ahead of UTC, so a date that depended on the time zone would show a
// shifted hour or day. Error output is joined in so that it appears in the listing.
std::string zipinfo(const fs::path& archive) { return run("TZ=Pacific/Kiritimati zipinfo -l " + archive.string() + " 2>&1"); }

}  // namespace

TEST_F(ConfigExport, TheArchiveHoldsTheScopeInOrderWithFixedDatesAndModes) {
    write(project() / "AGENTS.md", "Project rules.\n");
    write(project() / "config.json", R"({"skills":{"off":["zeta","alpha"]},"theme":"dark"})");
    write(project() / "skills" / "post" / "SKILL.md", skill_md("Posts."));
    write(project() / "skills" / "post" / "refs" / "b.txt", "b");
    write(project() / "skills" / "broken" / "README", "no SKILL.md");
    // A folder whose name starts with a dot is passed over silently: it isn't exported, and
    // left_out below names just "broken".
    write(project() / "skills" / ".hidden" / "SKILL.md", skill_md("Hidden."));
    write(project() / "shared" / "z.txt", "z");
    write(project() / "shared" / "a" / "1.txt", "1");
    // The file gets mode 0700 on disk, so the -rw-r--r-- expected for it below can't have come
    // from the file itself.
    fs::permissions(project() / "skills" / "post" / "refs" / "b.txt", fs::perms::owner_all);

    ScopeExport scope = collect_scope_export(project(), ExportKind::Project);
    ASSERT_EQ(scope.left_out.size(), 1u);
    EXPECT_EQ(scope.left_out[0].name, "broken");
    // The count leaves out the manifest and the shared files, so the 7 names listed below are 1 +
    // 4 + 2.
    EXPECT_EQ(export_counts(scope).files, 4u) << "two skill files, the instructions and the off list";
    FolderListing shared = list_folder_files(project() / "shared");
    auto built = build_export_archive(scope, ExportKind::Project, 1234, project() / "shared", &shared);
    ASSERT_TRUE(built) << built.error().message;
    EXPECT_EQ(built->shared_files, 2u);
    write(data / "out.zip", built->bytes);

    std::string listing = zipinfo(data / "out.zip");
    std::vector<std::string> names, lines;
    for (std::size_t start = 0, end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = listing.substr(start, end - start);
        // Skips zipinfo's header and totals. An entry with mode 0700 would start with "-rwx" and
        // so still be kept, to fail the stricter check below.
        if (!line.starts_with("-rw")) continue;
        lines.push_back(line);
        names.push_back(line.substr(line.rfind(' ') + 1));
    }
    // The order doesn't follow the order of writing: z.txt was written before a/1.txt but comes
    // after it.
    EXPECT_EQ(names, (std::vector<std::string>{"pellora-config.json", "AGENTS.md", "config.json", "skills/post/SKILL.md",
                                               "skills/post/refs/b.txt", "shared/a/1.txt", "shared/z.txt"}));
    for (const auto& line : lines) {
        // defN is zipinfo's mark for normal deflate, and 1 January 1980 is the earliest date a zip
        // entry can hold.
        EXPECT_TRUE(line.starts_with("-rw-r--r--")) << line;
        EXPECT_NE(line.find(" defN 80-Jan-01 00:00 "), std::string::npos) << "whatever the time zone: " << line;
    }
    auto back = check_config_zip(built->bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->off, (std::vector<std::string>{"zeta", "alpha"})) << "the off list as read";
    EXPECT_EQ(back->exported_at, 1234u);
}

TEST_F(ConfigExport, ManifestKeysComeInByteOrder) {
    write(personal() / "AGENTS.md", "Mine.");
    write(personal() / "config.json", R"({"skills":{"off":["x"]}})");
    auto built = build_export_archive(collect_scope_export(personal(), ExportKind::Personal), ExportKind::Personal, 5,
                                      {}, nullptr);
    ASSERT_TRUE(built);
    write(data / "personal.zip", built->bytes);
    // The manifest is compared byte for byte, its indentation and the lack of a final newline
    // included, so any change to how it is written fails here.
    EXPECT_EQ(run("unzip -p " + (data / "personal.zip").string() + " pellora-config.json"),
              "{\n  \"exportedAt\": 5,\n  \"format\": \"pellora-agent-config\",\n  \"kind\": \"personal\",\n  \"version\": 1\n}");
    // The leading space keeps "pellora-config.json" from matching, since a hyphen stands before
    // "config.json" there.
    EXPECT_EQ(zipinfo(data / "personal.zip").find(" config.json\n"), std::string::npos) << "a personal scope exports no off list";
}

TEST(ExportCaps, FileCountAndSizeBoundaries) {
    FolderListing shared;
    // The shared files and the scope's own are added up: 4000 + 999 passes, 4000 + 1000 doesn't.
    // The counts leave out the manifest, so 4,999 counted files make an archive of 5,000.
    shared.files.resize(4000);
    EXPECT_FALSE(check_export_caps(shared, {999, 0})) << "4,999 files pass";
    EXPECT_EQ(check_export_caps(shared, {1000, 0}), "An export holds at most 5000 files.");
    shared.files.clear();
    // Exactly 100 MiB passes and one byte more from the scope is refused; the file list was
    // cleared so that size alone decides.
    shared.bytes = 100 * 1024 * 1024;
    EXPECT_FALSE(check_export_caps(shared, {0, 0}));
    EXPECT_EQ(check_export_caps(shared, {0, 1}), "An export holds at most 100 MiB.");
    // The same sizes passed above, so the refusal comes from the listing being incomplete.
    shared.truncated = true;
    EXPECT_EQ(check_export_caps(shared, {0, 0}), "Part of the shared folder couldn’t be read.");
}

TEST(ExportSelfCheck, SkillsPastOneHundredMebibytesPackedAreRefusedBeforeAnyWrite) {
    // Random bytes hardly compress, so 6 skills of 18 MiB stay near 108 MiB once packed. The fixed
    // seed gives the same bytes on every run.
    std::mt19937_64 random(7);
    ScopeExport scope;
    for (int s = 0; s < 6; ++s) {
        std::string noise(18 * 1024 * 1024, '\0');
        // Fills eight bytes at a time; 18 MiB divides evenly by 8, so no run of zeros is left at
        // the end to compress.
        for (std::size_t i = 0; i + 8 <= noise.size(); i += 8) {
            auto word = random();
            std::memcpy(noise.data() + i, &word, 8);
        }
        ReadySkill skill{.name = "s" + std::to_string(s), .description = "d"};
        skill.files = {{"SKILL.md", "---\ndescription: d\n---\n"}, {"noise.bin", std::move(noise)}};
        scope.skills.push_back(std::move(skill));
    }
    // The test doesn't call check_export_caps: the build itself returns the error, with the zip
    // check's reason after its own opening words, and so hands back no bytes to write.
    auto built = build_export_archive(scope, ExportKind::Personal, 0, {}, nullptr);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().code, "too_big");
    EXPECT_EQ(built.error().message, "This config can’t be exported as one zip: The zip is over the 100 MiB cap.");
}
