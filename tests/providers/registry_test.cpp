/*
 * Tests how the provider list is stored as JSON and how a registry keeps its copy in memory in
 * step with that file. The first group turns text into a Config and back, and fixes which input is
 * accepted, refused or shortened. The second group changes a registry through change_config, which
 * edits, saves and only then updates memory, and then compares memory with what
 * load_providers_config reads from disk. Tests that touch the disk work in a temporary folder of
 * their own, so they don't depend on each other.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/random.hpp"
#include "platform/memory_keychain_store.hpp"
#include "providers/registry.hpp"

using namespace pellora::providers;
namespace fs = std::filesystem;

namespace {

// Owns a folder for the length of one test. The random part of the name keeps test runs that
// happen at the same time out of each other's files.
class TempDir {
public:
    TempDir() : path(fs::temp_directory_path() / ("pellora-providers-" + pellora::core::random_hex(6))) {
        fs::create_directories(path);
    }
    ~TempDir() {
        // The overload with an error code doesn't throw on a file system error. An exception that
        // left a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// Binary mode keeps line ends as they are, which the byte comparisons rely on. A missing file
// reads as an empty string.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces the old content. The temporary stream is closed at the end of the statement, so the
// bytes are written out before the caller goes on.
void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file as the writer lays it out: every optional form once.
const std::string full_file = R"({
  "version": 7,
  "providers": [
    {
      "id": "openai",
      "kind": "openai",
      "name": "OpenAI",
      "baseUrl": null,
      "apiStyle": null,
      "models": [
        "gpt-5",
        "gpt-5-mini"
      ],
      "imageModels": [
        "gpt-image-1"
      ],
      "last4": "x9Zé",
      "addedAt": 1700000000000,
      "keyAt": 1700000000001,
      "testedAt": 1700000000500,
      "status": "bad",
      "lastError": {
        "kind": "limit_reached",
        "message": "OpenAI’s limit is used up.",
        "status": 429,
        "resetAt": 1700000090000,
        "at": 1700000000600
      }
    },
    {
      "id": "custom-0a1b2c3d",
      "kind": "custom",
      "name": "Local box",
      "baseUrl": "http://127.0.0.1:11434/v1",
      "apiStyle": "chat",
      "models": [],
      "imageModels": [],
      "last4": null,
      "addedAt": 5,
      "testedAt": null,
      "status": "untested",
      "lastError": {
        "kind": "unreachable",
        "message": "Couldn’t reach it.",
        "at": 0
      }
    },
    {
      "id": "signin-anthropic",
      "kind": "anthropic",
      "name": "Claude",
      "baseUrl": null,
      "apiStyle": null,
      "models": [],
      "imageModels": [],
      "last4": null,
      "addedAt": 9,
      "testedAt": 9,
      "status": "ok",
      "lastError": null,
      "auth": "signin"
    }
  ],
  "roles": {
    "agent": {
      "provider": "custom-0a1b2c3d",
      "model": null,
      "shape": null
    },
    "image": {
      "provider": "openai",
      "model": "gpt-image-1",
      "shape": "9:16"
    }
  },
  "deviceId": "0b6c1d52-6f0e-4f6a-9a51-3c2d7e8f9a10"
})";

}  // namespace

// Byte equality also fixes how absent values are written. keyAt, auth, and the status and resetAt
// of a failure are left out when they have no value, while baseUrl, last4 and testedAt are written
// as null. The "é" in last4 must come back as itself, not as an escape.
TEST(ProvidersFile, WritesTheLayoutItReadsByteForByte) {
    auto config = deserialize_providers_config(full_file);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->version, 7u);
    ASSERT_EQ(config->providers.size(), 3u);
    EXPECT_EQ(config->providers[1].key_at, std::nullopt);
    EXPECT_EQ(config->providers[2].auth, "signin");
    EXPECT_EQ(*serialize_providers_config(*config), full_file);

    // An empty Config starts at version 1, has no deviceId line, and ends without a line break.
    EXPECT_EQ(*serialize_providers_config(Config{}), "{\n  \"version\": 1,\n  \"providers\": [],\n  \"roles\": {}\n}");
}

// An array gives the same fields by position, in the order in which the writer lists them. In the
// record, the two nulls after 3 are keyAt and testedAt. Values at the end may be left out: ["k",
// "m"] is a failure with only kind and message, and its time becomes 0.
TEST(ProvidersFile, ArraysAndObjectsReadAlike) {
    auto from_objects = deserialize_providers_config(R"({"roles": {"image": {"provider": "p", "shape": "1:1"}},
        "version": 1, "providers": [{"id": "p", "kind": "openai", "name": "P", "addedAt": 3, "status": "ok",
        "lastError": {"kind": "k", "message": "m"}}]})");
    auto from_arrays = deserialize_providers_config(R"([1, [["p", "openai", "P", null, null, [], [], null, 3,
        null, null, "ok", ["k", "m"]]], {"image": ["p", null, "1:1"]}])");
    ASSERT_TRUE(from_objects) << from_objects.error();
    ASSERT_TRUE(from_arrays) << from_arrays.error();
    EXPECT_EQ(*from_objects, *from_arrays);
    EXPECT_EQ(from_arrays->providers[0].last_error->at, 0u);
}

TEST(ProvidersFile, TakesWhatTheFormatAllows) {
    struct Case {
        const char* text;
        const char* why;
    };
    const Case cases[] = {
        {R"({"version": 1, "extra": {"x": 1}, "providers": [{"id": "a", "kind": "k", "name": "n", "addedAt": 1,
            "status": "ok", "colour": "red", "lastError": {"kind": "k", "message": "m", "at": 2, "more": 1}}]})",
         "unknown keys are passed over"},
        {"  {\"version\": 1}\n\t ", "white space around the object"},
        {R"({"version": 4294967295, "deviceId": null, "roles": {}})", "the largest version, null deviceId"},
    };
    for (const auto& c : cases) EXPECT_TRUE(deserialize_providers_config(c.text)) << c.why;

    // The keys under roles are data, so a repeated one is allowed and the last wins. The keys of a
    // role, a record or the file itself are fixed names, and the next test shows that repeating
    // one is refused.
    auto twice = deserialize_providers_config(
        R"({"version": 1, "roles": {"agent": {"provider": "a"}, "agent": {"provider": "b"}}})");
    ASSERT_TRUE(twice) << twice.error();
    EXPECT_EQ(twice->roles.at("agent").provider, "b") << "a role word given twice keeps its last value";
    auto twice_in_array = deserialize_providers_config(R"([1, [], {"agent": ["a"], "agent": ["b"]}])");
    ASSERT_TRUE(twice_in_array) << twice_in_array.error();
    EXPECT_EQ(twice_in_array->roles.at("agent").provider, "b");
}

TEST(ProvidersFile, RefusesAnythingInvalid) {
    // The required fields of a record, without braces, so that a row can add one defect to an
    // otherwise valid record and the refusal can be put down to that defect.
    const std::string record = R"("id": "a", "kind": "k", "name": "n", "addedAt": 1, "status": "ok")";
    struct Case {
        std::string text;
        const char* why;
    };
    // Several rows sit just past a limit: 4294967296 is one more than the largest 32-bit version,
    // 70000 exceeds the 16-bit maximum of 65535, and the array with five values has one more than
    // version, providers, roles and deviceId. Null is refused for providers, though deviceId may
    // be null.
    const Case cases[] = {
        {"", "empty"},
        {"{\"version\": 1", "cut short"},
        {"{\"version\": 1}{\"version\": 1}", "a second object after the first"},
        {"{\"version\": 1} x", "text after the object"},
        {"{}", "no version"},
        {"{\"version\": -1}", "negative version"},
        {"{\"version\": 1.5}", "fractional version"},
        {"{\"version\": 4294967296}", "version past 32 bits"},
        {"{\"version\": \"1\"}", "version as text"},
        {"{\"version\": 1, \"version\": 1}", "a top-level key twice"},
        {"\"providers\"", "not an object or array"},
        {"[1, [], {}, null, 5]", "too many values"},
        {"{\"version\": 1, \"providers\": null}", "providers null"},
        {"{\"version\": 1, \"roles\": []}", "roles not a map"},
        {"{\"version\": 1, \"roles\": {\"agent\": {\"model\": \"m\"}}}", "a role without provider"},
        {"{\"version\": 1, \"roles\": {\"agent\": {\"provider\": \"a\", \"provider\": \"b\"}}}", "a role key twice"},
        {"{\"version\": 1, \"providers\": [{" + record + ", \"id\": \"b\"}]}", "a record key twice"},
        {"{\"version\": 1, \"providers\": [{\"id\": \"a\", \"kind\": \"k\", \"name\": \"n\", \"status\": \"ok\"}]}",
         "a record without addedAt"},
        {"{\"version\": 1, \"providers\": [{" + record + ", \"models\": [\"a\", 2]}]}", "a model that is no text"},
        {"{\"version\": 1, \"providers\": [{" + record + ", \"keyAt\": \"soon\"}]}", "keyAt as text"},
        {"{\"version\": 1, \"providers\": [{" + record + ", \"lastError\": {\"kind\": \"k\"}}]}",
         "a failure without message"},
        {"{\"version\": 1, \"providers\": [{" + record +
             ", \"lastError\": {\"kind\": \"k\", \"message\": \"m\", \"status\": 70000}}]}",
         "a status past 16 bits"},
        {"{\"version\": 1, \"deviceId\": 5}", "deviceId as a number"},
    };
    for (const auto& c : cases) EXPECT_FALSE(deserialize_providers_config(c.text)) << c.why;
}

// Characters are counted, not bytes. The last four of "key-é€😀z" take 2 + 3 + 4 + 1 = 10 bytes; a
// cut after four bytes would split the emoji and leave invalid UTF-8.
TEST(ProvidersFile, KeepsNoMoreThanTheLastFourCharactersOfAKey) {
    EXPECT_EQ(last_four("sk-proj-abcdef123456"), "3456");
    EXPECT_EQ(last_four("ab"), "ab");
    EXPECT_EQ(last_four(""), "");
    EXPECT_EQ(last_four("key-é€😀z"), "é€😀z");

    // Reading shortens last4 too, so a whole key that stands in the file doesn't get into memory.
    auto record = deserialize_provider_record(nlohmann::json::parse(
        R"({"id": "a", "kind": "k", "name": "n", "addedAt": 1, "status": "ok", "last4": "sk-live-secret-9876"})"));
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->last4, "9876");
}

// load_providers_config reports no error: a missing, invalid or unreadable file gives the same
// empty Config.
TEST(ProvidersFile, StartsEmptyWhenTheFileCannotBeUsedAndLeavesItAlone) {
    TempDir dir;
    fs::path file = dir.path / "providers.json";
    EXPECT_EQ(load_providers_config(file), Config{}) << "first start: no file";
    EXPECT_FALSE(fs::exists(file));

    const std::string bad[] = {
        "not json",
        "{\"version\": 1}\n{\"version\": 2}",
        "{\"version\": 1, \"providers\": {}}",
        std::string("{\"version\": 1, \"deviceId\": \"\xff\xfe\"}"),
        // 300,000 nested arrays: refused at the depth limit, at once.
        "{\"version\": 1, \"roles\": " + std::string(300'000, '[') + std::string(300'000, ']') + "}",
    };
    for (const auto& bytes : bad) {
        write_bytes(file, bytes);
        // The last text is over 600,000 bytes long, so a failure message shows just its start.
        EXPECT_EQ(load_providers_config(file), Config{}) << bytes.substr(0, 60);
        EXPECT_EQ(read_bytes(file), bytes) << "the file is untouched";
    }

    // The name must be free before a folder can take it. A folder at that path exists but can't be
    // read as a file.
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_EQ(load_providers_config(file), Config{}) << "unreadable";

    fs::remove(file);
    write_bytes(file, full_file);
    EXPECT_EQ(load_providers_config(file).version, 7u);
}

TEST(ProviderRegistry, ChangesReachMemoryOnlyAfterTheFileIsSaved) {
    TempDir dir;
    fs::path file = dir.path / "data" / "providers.json";
    ProviderRegistry registry(file, pellora::platform::make_memory_keychain_store(), Config{});

    // The callback edits the Config it is given and returns success or an error. On success
    // change_config returns the new Config, which must now match both memory and the file.
    auto added = change_config(registry, [](Config& c) -> pellora::core::CommandResult<void> {
        c.providers.push_back(Record{.id = "openai", .kind = "openai", .name = "OpenAI", .added_at = 1, .status = "ok"});
        c.roles["agent"] = Role{"openai", std::nullopt, std::nullopt};
        return {};
    });
    ASSERT_TRUE(added) << added.error().message;
    EXPECT_EQ(registry.copy_config(), *added);
    EXPECT_EQ(load_providers_config(file), *added) << "the folder is made and the file written";
    EXPECT_EQ(find_record(registry, "openai")->name, "OpenAI");
    auto missing = find_record(registry, "gemini");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "not_found");
    EXPECT_EQ(missing.error().message, "This provider isn’t added on this computer.");

    // The callback clears the list before it refuses, which shows that it works on a copy and not
    // on the registry's own Config.
    auto refused = change_config(registry, [](Config& c) -> pellora::core::CommandResult<void> {
        c.providers.clear();
        return std::unexpected(pellora::core::command_error("conflict", "no"));
    });
    EXPECT_FALSE(refused);
    EXPECT_EQ(registry.copy_config(), *added) << "a refused change leaves memory as it was";

    // The file's folder turns into a regular file: the save fails with an I/O error.
    fs::remove_all(file.parent_path());
    write_bytes(file.parent_path(), "in the way");
    // This callback succeeds, so the error can only come from the save.
    auto unsaved = change_config(registry, [](Config& c) -> pellora::core::CommandResult<void> {
        c.providers.clear();
        return {};
    });
    ASSERT_FALSE(unsaved);
    EXPECT_EQ(unsaved.error().code, "io");
    EXPECT_EQ(registry.copy_config(), *added) << "a failed save leaves memory as it was";
}

// The kind decides: a custom provider offers the first entry of the list that fits the role, while
// the catalogue record gives none although it has a model. An unknown role gives none for either.
TEST(ProviderRegistry, DefaultRoleModels) {
    Record custom{.id = "custom-00000000", .kind = "custom", .name = "c", .models = {"m1", "m2"},
                  .image_models = {"i1"}};
    Record catalogue{.id = "openai", .kind = "openai", .name = "o", .models = {"gpt"}};
    EXPECT_EQ(default_role_model(custom, "agent"), "m1");
    EXPECT_EQ(default_role_model(custom, "image"), "i1");
    EXPECT_EQ(default_role_model(catalogue, "agent"), std::nullopt);
    EXPECT_EQ(default_role_model(catalogue, "image"), std::nullopt);
    EXPECT_EQ(default_role_model(custom, "media"), std::nullopt);
}

namespace {

// The order of a directory listing isn't fixed, so callers check the number of copies before they
// look at one.
std::vector<fs::path> kept_copies(const fs::path& dir) {
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with("providers.json.invalid-")) copies.push_back(entry.path());
    return copies;
}

pellora::core::CommandResult<Config> add_openai(ProviderRegistry& registry) {
    return change_config(registry, [](Config& c) -> pellora::core::CommandResult<void> {
        c.providers.push_back(Record{.id = "openai", .kind = "openai", .name = "OpenAI", .added_at = 1, .status = "ok"});
        return {};
    });
}

}  // namespace

TEST(ProviderRegistry, AnUnusableFileIsKeptAsACopyBeforeTheFirstSave) {
    TempDir dir;
    fs::path file = dir.path / "providers.json";
    // Valid JSON, but the record lacks kind, name, addedAt and status. One bad record makes the
    // whole file unusable, so the registry opens empty.
    write_bytes(file, "{\"version\": 1, \"providers\": [{\"id\": \"hand-edited\"}]}");
    auto registry = open_provider_registry(file, pellora::platform::make_memory_keychain_store());
    EXPECT_EQ(registry->copy_config(), Config{});

    ASSERT_TRUE(add_openai(*registry));
    auto copies = kept_copies(dir.path);
    ASSERT_EQ(copies.size(), 1u);
    // The copy has the old bytes, so it was made before the save replaced the file.
    EXPECT_EQ(read_bytes(copies[0]), "{\"version\": 1, \"providers\": [{\"id\": \"hand-edited\"}]}");
    EXPECT_EQ(load_providers_config(file).providers.size(), 1u) << "the save went through";

    ASSERT_TRUE(change_config(*registry, [](Config&) -> pellora::core::CommandResult<void> { return {}; }));
    EXPECT_EQ(kept_copies(dir.path).size(), 1u) << "only the first save keeps a copy";
}

TEST(ProviderRegistry, NoCopyOfAMissingOrGoodFileAndASaveFailsWhenTheCopyCannotBeMade) {
    TempDir dir;
    fs::path file = dir.path / "providers.json";
    auto fresh = open_provider_registry(file, pellora::platform::make_memory_keychain_store());
    ASSERT_TRUE(add_openai(*fresh));
    // The first registry has just written this file, so the second one opens a good file and has
    // nothing to keep.
    auto good = open_provider_registry(file, pellora::platform::make_memory_keychain_store());
    ASSERT_TRUE(change_config(*good, [](Config&) -> pellora::core::CommandResult<void> { return {}; }));
    EXPECT_TRUE(kept_copies(dir.path).empty());

    // A folder where the file should be can be neither read nor copied: the
    // save reports that and nothing in memory changes.
    fs::remove(file);
    fs::create_directory(file);
    // Opening still gives a registry. The trouble shows at the first save, which must not go ahead
    // without its copy.
    auto blocked = open_provider_registry(file, pellora::platform::make_memory_keychain_store());
    auto refused = add_openai(*blocked);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "io");
    EXPECT_TRUE(blocked->copy_config().providers.empty());
    // The folder is still there, so the failed save didn't replace it.
    EXPECT_TRUE(fs::is_directory(file));
}
