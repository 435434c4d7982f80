/*
 * Checks how files compiled into the program are found, unpacked and served. A small table of
 * Brotli streams, built anew for each fixture test, shows which file a request path leads to and
 * when the main page answers instead. The table of the real build is then checked as a whole: its
 * order, its page, and the script hashes it carries against hashes worked out afresh from the
 * unpacked scripts.
 */
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "app/startup/embedded_files.hpp"

using namespace pellora::app;

namespace {

std::string compress(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
    // Goes in as the room available and comes back as the number of bytes written, which the
    // resize below then cuts the buffer to.
    size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                          reinterpret_cast<const uint8_t*>(bytes.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// A table like the generated one, with one entry whose stream is cut short.
class SmallTable : public ::testing::Test {
protected:
    void SetUp() override {
        add("/assets/app.js", "console.log(1)");
        add("/assets/broken.css", std::string(4000, 'x'), /*cut=*/true);
        add("/docs.html", "<p>docs</p>");
        add("/guide/index.html", "<p>guide</p>");
        add("/index.html", "<div id=root></div>");
        // Entries are made only after the last add: they point into the strings of m_data, and a
        // growing vector moves its strings, which would leave earlier pointers dangling.
        for (std::size_t i = 0; i < m_paths.size(); ++i)
            m_files.push_back({m_paths[i], reinterpret_cast<const unsigned char*>(m_data[i].data()), m_data[i].size()});
        table = {m_files, {}};
    }
    void add(std::string path, std::string bytes, bool cut = false) {
        std::string data = compress(bytes);
        // Half a stream can't be decoded to its end, so the entry is found by its path but yields
        // no file.
        if (cut) data.resize(data.size() / 2);
        m_paths.push_back(std::move(path));
        m_data.push_back(std::move(data));
    }
    EmbeddedTable table;

private:
    std::vector<std::string> m_paths, m_data;
    std::vector<EmbeddedFile> m_files;
};

}  // namespace

TEST_F(SmallTable, AnswersFilesAndFallsBackToThePage) {
    struct Case {
        const char* request;
        const char* served_path;
        std::string_view type;
    };
    // In order: an empty path and "/" mean the page; query and fragment are dropped; a missing
    // leading slash is supplied; "/docs" finds docs.html and "/guide" its index.html. An unknown
    // path, one in the wrong case and a file that can't be unpacked get the page.
    const Case cases[] = {
        {"", "/index.html", "text/html; charset=utf-8"},
        {"/", "/index.html", "text/html; charset=utf-8"},
        {"/assets/app.js?v=3#top", "/assets/app.js", "text/javascript; charset=utf-8"},
        {"assets/app.js", "/assets/app.js", "text/javascript; charset=utf-8"},
        {"/docs", "/docs.html", "text/html; charset=utf-8"},
        {"/guide", "/guide/index.html", "text/html; charset=utf-8"},
        {"/projects/42/settings", "/index.html", "text/html; charset=utf-8"},
        {"/Index.html", "/index.html", "text/html; charset=utf-8"},
        {"/assets/broken.css", "/index.html", "text/html; charset=utf-8"},
    };
    for (const auto& c : cases) {
        auto served = serve_embedded(table, c.request);
        ASSERT_TRUE(served) << c.request;
        EXPECT_EQ(served->path, c.served_path) << c.request;
        EXPECT_EQ(served->content_type, c.type) << c.request;
    }
    EXPECT_EQ(serve_embedded(table, "/assets/app.js")->bytes, "console.log(1)");
    EXPECT_EQ(serve_embedded(table, "/nothing")->bytes, "<div id=root></div>");
}

TEST(ContentTypes, FollowTheExtension) {
    EXPECT_EQ(content_type_for("/assets/sql-wasm-1.wasm"), "application/wasm");
    EXPECT_EQ(content_type_for("/assets/f-latin-400-normal-x.woff2"), "font/woff2");
    EXPECT_EQ(content_type_for("/favicon.ico"), "image/x-icon");
    // The dot belongs to a folder, so "b/noext" must not be read as an extension.
    EXPECT_EQ(content_type_for("/assets/a.b/noext"), "application/octet-stream");
}

TEST(EmbeddedUi, IsSortedHasThePageAndCarriesTheScriptsHashes) {
    // sodium_init returns 1 when the library was already set up, so only a negative result is a
    // failure.
    ASSERT_GE(sodium_init(), 0);
    EmbeddedTable table = embedded_ui();
    ASSERT_TRUE(std::is_sorted(table.files.begin(), table.files.end(),
                               [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.path < b.path; }));
    ASSERT_TRUE(read_embedded(table, "/index.html"));
    std::set<std::string> expected;
    for (const EmbeddedFile& file : table.files) {
        if (!file.path.ends_with(".js")) continue;
        auto bytes = read_embedded(table, file.path);
        ASSERT_TRUE(bytes) << file.path;
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
        // The length macro counts the closing NUL: 32 digest bytes give 44 characters, so 45 in
        // all.
        char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
        sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
        expected.insert("'sha256-" + std::string(b64) + "'");
    }
    // Compared as sets, so the order of the hashes doesn't matter, but a missing hash or one left
    // over from an absent script fails.
    std::set<std::string> carried(table.script_hashes.begin(), table.script_hashes.end());
    EXPECT_EQ(carried, expected);
}
