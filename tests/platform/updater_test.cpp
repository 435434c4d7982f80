// The updater: minisign keys and signatures, versions and manifests, unpacking
// a package safely, and the plug-in finding, downloading, verifying and
// swapping in an update served by the development backend.
#include <sys/stat.h>
#include <sodium.h>
#include <zip.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/http/http_client.hpp"
#include "platform/updates/minisign.hpp"
#include "platform/updates/update_manifest.hpp"
#include "platform/updates/update_package.hpp"
#include "platform/updates/updater_plugin.hpp"
#include "plugin_test_support.hpp"
#include "testing/backend/harness/dev_backend.hpp"

namespace pellora::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

// The length macro counts the closing NUL that sodium writes: 3 bytes need 4 characters and the
// NUL, so the buffer is 5 long and the last resize brings it to 4.
std::string testing_encode(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// Room for as many bytes as there are characters is enough, since 4 characters hold at most 3
// bytes. No characters are skipped and no end pointer is passed, so white space or trailing text
// makes the decoding fail and the answer is empty.
std::optional<std::string> testing_decode(std::string_view text) {
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

// Locks around the list because events may be emitted on a thread other than the one that reads
// them.
class RecordingSinkLike final : public EventSink {
public:
    void emit(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard lock(m_lock);
        m_events.emplace_back(std::string(event), payload);
    }
    // Returns copies in the order of arrival, so the caller can go through them without holding
    // the lock.
    std::vector<json> named(std::string_view event) const {
        std::lock_guard lock(m_lock);
        std::vector<json> out;
        for (const auto& [name, payload] : m_events)
            if (name == event) out.push_back(payload);
        return out;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<std::string, json>> m_events;
};

struct Entry {
    std::string name;
    std::string content;
    // Holds the file type as well as the permissions, so an entry can be a folder or a symbolic
    // link; make_zip looks at the type to choose how to add it.
    mode_t mode = S_IFREG | 0644;
};

// A zip archive of the entries, built in memory with Unix modes.
std::string make_zip(const std::vector<Entry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    // Closing the archive gives up its reference to the buffer. This extra one keeps the buffer
    // alive so the finished bytes can be read afterwards.
    zip_source_keep(target);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    for (const auto& e : entries) {
        zip_int64_t index;
        if (S_ISDIR(e.mode)) {
            index = zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The zero tells libzip not to free the data, which it doesn't copy either: the
            // entries must live until zip_close has read them.
            zip_source_t* data = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
            index = zip_file_add(archive, e.name.c_str(), data, ZIP_FL_ENC_UTF_8);
        }
        // Unix modes sit in the upper 16 bits of the attributes. A regular file with 0755 is
        // 0x81ED, stored as 0x81ED0000.
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(e.mode) << 16);
    }
    // The archive is written into the buffer here, so its size can be measured only after this.
    zip_close(archive);
    zip_source_open(target);
    zip_source_seek(target, 0, SEEK_END);
    auto size = zip_source_tell(target);
    zip_source_seek(target, 0, SEEK_SET);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    zip_source_read(target, bytes.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(target);
    // Gives back the reference kept above, and the buffer goes with it; the bytes were copied out
    // before.
    zip_source_free(target);
    return bytes;
}

// The marker goes into both files, so a tree that mixes two versions can't pass for either of
// them. The program carries the executable bit, which the unpacking test checks.
std::string install_package(std::string_view marker) {
    return make_zip({{"pellora", std::string("#!/bin/sh\necho ") + std::string(marker) + "\n", S_IFREG | 0755},
                     {"resources/", "", S_IFDIR | 0755},
                     {"resources/skills/SKILL.md", std::string(marker)}});
}

// Must stay in step with install_package: same names, same contents. The resources folder has no
// entry of its own because tree lists regular files only.
std::map<std::string, std::string> tree_of_package(std::string_view marker) {
    return {{"pellora", std::string("#!/bin/sh\necho ") + std::string(marker) + "\n"},
            {"resources/skills/SKILL.md", std::string(marker)}};
}

// The files under a folder, relative, with their contents.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = testing::read_file(entry.path());
    return files;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    // A directory is read in no particular order, so the names are sorted before they are compared
    // with a fixed list.
    std::ranges::sort(names);
    return names;
}

TEST(Minisign, SignaturesVerifyOnlyForTheirDataKeyAndComment) {
    auto pair = generate_minisign_key_pair();
    std::string encoded = encode_minisign_public_key(pair.public_key);
    EXPECT_EQ(encoded.size(), 152u);
    auto parsed = parse_minisign_public_key(encoded);
    ASSERT_TRUE(parsed) << parsed.error();
    // The key must survive the trip through its text form, as the updater is given its key as
    // text.
    EXPECT_EQ(parsed->key, pair.public_key.key);

    std::string signature = sign_minisign(pair.secret_key, "package bytes", "timestamp:1\tfile:p.zip");
    EXPECT_TRUE(verify_minisign(*parsed, signature, "package bytes"));

    auto other = generate_minisign_key_pair();
    std::string forged_comment = [&] {
        // The same signature line under a trusted comment it was not made with.
        std::string text = *testing_decode(signature);
        text.replace(text.find("timestamp:1"), 11, "timestamp:2");
        return testing_encode(text);
    }();
    // The first two are genuine signatures, one over other data and one by another key, so they
    // can't be refused for their form.
    const std::pair<std::string, std::string> refusals[] = {
        {"changed data", sign_minisign(pair.secret_key, "other bytes", "c")},
        {"other key", sign_minisign(other.secret_key, "package bytes", "c")},
        {"changed comment", forged_comment},
        {"garbage", "bm90IGEgc2lnbmF0dXJl"},
    };
    for (const auto& [what, bad] : refusals) {
        auto refused = verify_minisign(*parsed, bad, "package bytes");
        ASSERT_FALSE(refused) << what;
        // The download tests use this word to tell a refused signature from other failures, so the
        // error texts must keep it.
        EXPECT_NE(refused.error().find("signature"), std::string::npos) << what << ": " << refused.error();
    }
    EXPECT_FALSE(parse_minisign_public_key("bm90IGEga2V5"));
}

TEST(UpdateVersions, OrderFollowsSemanticVersioning) {
    // Numbers compare as numbers, so 0.1.9 comes before 0.1.10 and alpha.2 before alpha.10. A
    // pre-release comes before its release, a shorter list before a longer one that starts the
    // same, and a numeric part before one with letters.
    const std::pair<const char*, const char*> ascending[] = {
        {"0.1.241", "0.1.242"}, {"0.1.9", "0.1.10"},          {"0.9.0", "1.0.0"},
        {"1.0.0-alpha", "1.0.0"}, {"1.0.0-alpha", "1.0.0-alpha.1"}, {"1.0.0-alpha.2", "1.0.0-alpha.10"},
        {"1.0.0-2", "1.0.0-alpha"},
    };
    for (const auto& [low, high] : ascending) EXPECT_LT(*parse_semver(low), *parse_semver(high)) << low << " " << high;
    // A leading v is dropped and build data takes no part in the comparison.
    EXPECT_EQ(*parse_semver("v1.2.3+build.5"), *parse_semver("1.2.3"));
    // Refused in turn for a missing third number, a leading zero, an empty pre-release, a part
    // that is no number, and no text at all.
    for (const char* bad : {"1.2", "01.2.3", "1.2.3-", "1.2.x", ""}) EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(UpdateManifest, ReadsThisPlatformFromEitherForm) {
    // The three placeholders are filled with linux, x86_64 and the running version, which can
    // appear in the path or in the query.
    EXPECT_EQ(update_endpoint_url("https://h/u/{{target}}-{{arch}}.json?v={{current_version}}", "0.1.241"),
              "https://h/u/linux-x86_64.json?v=0.1.241");
    auto per_platform = read_update_manifest(json::parse(R"({"version": "v0.2.0", "notes": "Faster",
        "platforms": {"darwin-aarch64": {"url": "https://x/mac", "signature": "m"},
                      "linux-x86_64": {"url": "https://x/linux.zip", "signature": "s"}}})"));
    ASSERT_TRUE(per_platform) << per_platform.error();
    // The v in front is gone from the version that is reported.
    EXPECT_EQ(per_platform->version, "0.2.0");
    EXPECT_EQ(per_platform->url, "https://x/linux.zip");
    EXPECT_EQ(per_platform->notes, "Faster");
    auto flat = read_update_manifest(json::parse(R"({"version": "0.2.0", "url": "https://x/p.zip", "signature": "s"})"));
    ASSERT_TRUE(flat);
    // Missing notes stay absent rather than becoming an empty text.
    EXPECT_FALSE(flat->notes);
    // The entry for the other platform is empty, yet the error is about the missing package:
    // entries for other platforms aren't checked.
    auto missing = read_update_manifest(json::parse(R"({"version": "0.2.0", "platforms": {"darwin-aarch64": {}}})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "The update manifest has no package for linux-x86_64.");
}

TEST(UpdatePackage, UnpacksModesAndRefusesEscapesAndLinks) {
    TempDir dir;
    ASSERT_TRUE(unpack_update_zip(install_package("new"), dir.path / "out"));
    struct stat info {};
    ASSERT_EQ(::stat((dir.path / "out" / "pellora").c_str(), &info), 0);
    // The mask removes the file type bits, leaving the permissions to compare. Without the
    // executable bit an installed update couldn't be started.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_EQ(testing::read_file(dir.path / "out" / "resources" / "skills" / "SKILL.md"), "new");

    // The third path begins inside the folder and climbs out halfway, so looking only at its start
    // would miss it. The fourth is a link whose target lies outside.
    const std::vector<Entry> bad[] = {
        {{"../escape", "x"}},
        {{"/abs", "x"}},
        {{"a/../../escape", "x"}},
        {{"link", "/etc", S_IFLNK | 0777}},
    };
    int n = 0;
    for (const auto& entries : bad) {
        // Each archive gets a folder of its own, so nothing left by one case can affect the next.
        auto refused = unpack_update_zip(make_zip(entries), dir.path / ("bad" + std::to_string(n++)));
        EXPECT_FALSE(refused) << entries[0].name;
    }
    // Unpacked into bad0, the name ../escape would land exactly here, and so would the third case
    // from bad2.
    EXPECT_FALSE(fs::exists(dir.path / "escape"));
    EXPECT_FALSE(unpack_update_zip("not a zip", dir.path / "junk"));
}

// An install folder, the development backend and an updater pointed at both.
struct UpdateWorld {
    // The order of the members matters. The install path is built from this folder, and
    // destruction runs backwards, so the updater goes before the backend it talks to, and the
    // folder is removed last.
    TempDir dir;
    fs::path install = dir.path / "pellora-install";
    std::unique_ptr<testing::DevBackend> backend;
    MinisignKeyPair key = generate_minisign_key_pair();
    std::shared_ptr<RecordingSinkLike> events = std::make_shared<RecordingSinkLike>();
    std::unique_ptr<UpdaterPlugin> updater;
    HttpClient http;

    // The default endpoint is the backend's own manifest path; a test can pass another one to put
    // a redirect in front of it. The checks here are EXPECT because ASSERT returns from the
    // function, which a constructor doesn't allow.
    explicit UpdateWorld(std::string endpoint_path = "/download/update/{{target}}-{{arch}}.json") {
        EXPECT_TRUE(unpack_update_zip(install_package("old"), install));
        auto started = testing::DevBackend::start();
        EXPECT_TRUE(started) << (started ? "" : started.error());
        backend = std::move(*started);
        // The updater gets the public half of the key that publish signs with. It believes it runs
        // 0.1.241, so a published version must be higher than that to be offered.
        updater = std::make_unique<UpdaterPlugin>(UpdaterOptions{
            .endpoints = {backend->url(endpoint_path)},
            .pubkey = encode_minisign_public_key(key.public_key),
            .current_version = "0.1.241",
            .executable = install / "pellora",
            .events = events,
            .allow_plain_http = true});
    }

    // Hands the backend the package and the secret key, so the signing happens there and can be
    // spoiled on request. A failed ASSERT leaves only this method; the test that called it goes
    // on.
    void publish(const std::string& version, const std::string& package, bool bad_signature = false) {
        json body = {{"version", version},
                     {"notes", "What changed"},
                     {"packageBase64", testing_encode(package)},
                     {"secretKey", encode_minisign_secret_key(key.secret_key)},
                     {"badSignature", bad_signature}};
        std::string text = body.dump();
        auto answer = http.send({.method = HttpMethod::Post,
                                 .url = backend->url("/__control/updates"),
                                 .headers = {{"Content-Type", "application/json"}},
                                 .body = text});
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200) << answer->body;
    }
};

TEST(UpdaterPlugin, FindsDownloadsVerifiesAndSwapsInANewerVersion) {
    UpdateWorld world;
    EXPECT_EQ(world.updater->run("check", json::object()), nlohmann::ordered_json(nullptr));  // nothing published: 204

    world.publish("0.1.241", install_package("same"));
    EXPECT_EQ(world.updater->run("check", json::object()), nlohmann::ordered_json(nullptr));  // not newer

    std::string package = install_package("new");
    world.publish("0.1.242", package);
    auto found = world.updater->run("check", json::object());
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ((*found)["version"], "0.1.242");
    EXPECT_EQ((*found)["currentVersion"], "0.1.241");
    EXPECT_EQ((*found)["body"], "What changed");
    // The check's answer carries an id for the update it found, and the later download and install
    // calls name the update by it.
    json rid = {{"rid", (*found)["rid"]}};

    auto installed = world.updater->run("download_and_install", rid);
    ASSERT_TRUE(installed) << installed.error();
    // Comparing the whole tree shows both that the old contents are gone and that no extra file
    // came in.
    EXPECT_EQ(tree(world.install), tree_of_package("new"));
    EXPECT_EQ(names_in(world.dir.path), std::vector<std::string>{"pellora-install"});  // nothing left beside it

    auto events = world.events->named("updater://download");
    // At least one start, one piece of progress and one finish; how many pieces there are depends
    // on how the data arrives.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "Started");
    EXPECT_EQ(events.front()["data"]["contentLength"], package.size());
    EXPECT_EQ(events.back()["event"], "Finished");
    // The pieces must add up to the package size announced at the start, with none lost or
    // reported twice.
    std::size_t received = 0;
    for (const auto& e : events) {
        EXPECT_EQ(e["rid"], (*found)["rid"]);
        if (e["event"] == "Progress") received += e["data"]["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(received, package.size());
}

TEST(UpdaterPlugin, ABadSignatureInstallsNothing) {
    UpdateWorld world;
    auto before = tree(world.install);
    world.publish("0.2.0", install_package("evil"), /*bad_signature=*/true);
    auto found = world.updater->run("check", json::object());
    ASSERT_TRUE(found) << found.error();
    json rid = {{"rid", (*found)["rid"]}};
    // The download succeeds even with the bad signature; the refusal comes from the install step.
    ASSERT_TRUE(world.updater->run("download", rid));
    auto refused = world.updater->run("install", rid);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("signature"), std::string::npos) << refused.error();
    EXPECT_EQ(tree(world.install), before);
    EXPECT_EQ(names_in(world.dir.path), std::vector<std::string>{"pellora-install"});

    // A package without the program is refused before the swap.
    world.publish("0.2.1", make_zip({{"README", "no program"}}));
    auto empty = world.updater->run("check", json::object());
    ASSERT_TRUE(empty);
    auto not_installed = world.updater->run("download_and_install", json{{"rid", (*empty)["rid"]}});
    ASSERT_FALSE(not_installed);
    EXPECT_EQ(tree(world.install), before);
    EXPECT_EQ(names_in(world.dir.path), std::vector<std::string>{"pellora-install"});
    // An id that no check handed out is an error too.
    EXPECT_FALSE(world.updater->run("install", json{{"rid", 999}}));
}

TEST(UpdaterPlugin, FollowsRedirectsAndACutDownloadFailsWithoutInstalling) {
    // The placeholder becomes linux, so the updater asks for /old/linux.json, the path scripted
    // below to redirect to the real manifest.
    UpdateWorld world("/old/{{target}}.json");
    auto before = tree(world.install);
    std::string package = install_package("new");
    world.publish("0.3.0", package);
    ASSERT_TRUE(world.backend->script(json{{"method", "GET"},
                                           {"path", "/old/linux.json"},
                                           {"status", 302},
                                           {"headers", {{"Location", "/download/update/linux-x86_64.json"}}}}));
    auto found = world.updater->run("check", json::object());
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ((*found)["version"], "0.3.0");

    // Replaces the package's own path with an answer that sends the right bytes but stops after
    // half of them.
    ASSERT_TRUE(world.backend->script(json{{"method", "GET"},
                                           {"path", "/download/update/package/linux-x86_64/0.3.0.zip"},
                                           {"bodyBase64", testing_encode(package)},
                                           {"cutAfterBytes", package.size() / 2}}));
    json rid = {{"rid", (*found)["rid"]}};
    auto cut = world.updater->run("download_and_install", rid);
    ASSERT_FALSE(cut);
    // A short download must be reported as such. Were the half package passed on to verification,
    // the error would speak of the signature instead.
    EXPECT_EQ(cut.error().find("signature"), std::string::npos) << cut.error();
    EXPECT_EQ(tree(world.install), before);
    EXPECT_FALSE(world.updater->run("install", rid));  // nothing half-downloaded is kept
    // The same id still works after the failure, so no new check is needed. The scripted cut is
    // expected to apply to one request only.
    ASSERT_TRUE(world.updater->run("download_and_install", rid));  // the next try downloads it whole
    EXPECT_EQ(tree(world.install), tree_of_package("new"));
}

}  // namespace
}  // namespace pellora::platform
