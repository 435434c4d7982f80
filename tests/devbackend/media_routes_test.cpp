// The development backend's media routes in an archived project: importing,
// uploading or changing media is refused with project_archived, and works
// again once the project is restored.
#include <sodium.h>

#include "routes_fixture.hpp"

using pellora::testing::Answer;
using pellora::testing::RoutesTest;
using nlohmann::json;

namespace {

// Turns the 32-byte digest into 64 lower-case hex digits, the high half of each byte first: 0x3f
// becomes "3" and then "f".
std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// A PNG signature followed by bytes of its own.
std::string png(char fill) { return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, fill); }

// Size and hash are computed from the very bytes that a test uploads later, so the registration
// and the file agree. The id also serves as the name, which is why deleting a1 below sends the
// name "a1".
json registration(const std::string& id, const std::string& bytes) {
    return {{"id", id}, {"originalName", id + ".png"}, {"name", id}, {"mimeType", "image/png"}, {"size", bytes.size()}, {"sha256", sha256_hex(bytes)}};
}

// Requests carry the one person's token, so the project's state is what changes between a refusal
// and a success.
class MediaRoutes : public RoutesTest {
protected:
    void SetUp() override {
        RoutesTest::SetUp();
        token = sign_up("ana@example.com")["accessToken"];
    }

    // POST and PUT are told apart and any other method goes out as DELETE, with its body, because
    // deleting media sends the version. The type parameter lets the same helper send JSON or raw
    // image bytes.
    Answer send(const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& type = "application/json") {
        httplib::Headers headers;
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        httplib::Result result = method == "POST"  ? client->Post(path, headers, body, type)
                                 : method == "PUT" ? client->Put(path, headers, body, type)
                                                   : client->Delete(path, headers, body, type);
        return read(result);
    }

    std::string token;
};

TEST_F(MediaRoutes, AnArchivedProjectRefusesMediaWorkUntilItIsRestored) {
    auto project = send("POST", "/projects", json{{"name", "Spring"}}.dump()).body;
    std::string id = project["id"];
    // Different fill bytes give the three files different hashes, so none of them can be taken for
    // a file that is already registered.
    const std::string loose = png('a'), asset = png('b'), later = png('c');
    // m1 and a1 have to be registered while the project is still active: most of the cases below
    // act on media that already exists.
    ASSERT_EQ(send("POST", "/projects/" + id + "/media", registration("m1", loose).dump()).status, 201);
    ASSERT_EQ(send("POST", "/projects/" + id + "/assets", registration("a1", asset).dump()).status, 201);
    auto archived = send("POST", "/projects/" + id + "/archive", json{{"version", project["version"]}}.dump());
    ASSERT_EQ(archived.status, 200) << archived.body;

    // The type is part of the case because two of them upload image bytes while the others send
    // JSON.
    struct Case {
        const char* what;
        std::string method, path, body, type;
    };
    // New ids (m2, a2) stand for additions, and m1 and a1 for changes to what is there. The upload
    // cases send the same bytes that were registered, so their content gives no other reason to
    // refuse them.
    const Case cases[] = {
        {"a new medium", "POST", "/projects/" + id + "/media", registration("m2", later).dump(), "application/json"},
        {"a new asset", "POST", "/projects/" + id + "/assets", registration("a2", later).dump(), "application/json"},
        {"a medium joining Assets", "POST", "/projects/" + id + "/assets/m1", json{{"name", "Loose"}}.dump(), "application/json"},
        {"a publication copy", "PUT", "/media/m1/publication-file?version=1", loose, "image/png"},
        {"an asset's file", "PUT", "/media/a1/file?version=1", asset, "image/png"},
        {"a rename", "PUT", "/assets/a1", json{{"version", 1}, {"name", "Renamed"}}.dump(), "application/json"},
        {"an asset archived", "POST", "/assets/a1/archive", json{{"version", 1}}.dump(), "application/json"},
        {"an asset deleted", "DELETE", "/assets/a1", json{{"version", 1}, {"name", "a1"}}.dump(), "application/json"},
        {"a medium deleted", "DELETE", "/media/m1", json{{"version", 1}}.dump(), "application/json"},
    };
    for (const auto& c : cases) {
        auto refused = send(c.method, c.path, c.body, c.type);
        EXPECT_EQ(refused.status, 409) << c.what;
        EXPECT_EQ(refused.body.value("error", ""), "project_archived") << c.what << ": " << refused.body;
    }

    // Archiving returned the project with its own version, and restoring has to send that one, not
    // the version from the project's creation.
    ASSERT_EQ(send("POST", "/projects/" + id + "/restore", json{{"version", archived.body["version"]}}.dump()).status, 200);
    // The same upload that was refused above, still with version=1, now succeeds: the refused
    // attempts left m1 as it was.
    auto uploaded = send("PUT", "/media/m1/publication-file?version=1", loose, "image/png");
    ASSERT_EQ(uploaded.status, 200) << uploaded.body;
    EXPECT_EQ(uploaded.body["state"], "accessible");
    // Registering m2 answers 201, which also shows that the refused registration kept nothing
    // under that id.
    EXPECT_EQ(send("POST", "/projects/" + id + "/media", registration("m2", later).dump()).status, 201);
}

}  // namespace
