/*
 * Checks that bulk_read hands out a file's raw bytes only when the address decodes to an absolute
 * path that its FsScope allows. The address helper builds such addresses from a prefix and the
 * path in URL-safe base64. The tests cover permission first, then decoding, then file kind and
 * size.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <sodium.h>
#include <sys/stat.h>

#include "platform/plugins/fs_bulk_read.hpp"
#include "platform/plugins/fs_scope.hpp"
#include "plugin_test_support.hpp"

using namespace pellora::platform;
using namespace pellora::testing;
namespace fs = std::filesystem;

namespace {

std::string address(const std::string& path) {
    // The length libsodium gives includes the closing NUL: "/a/b.png" has 8 bytes, which take 11
    // characters and the NUL, 12 in all. The resize below drops the NUL again.
    std::string encoded(sodium_base64_encoded_len(path.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(path.data()), path.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    encoded.resize(std::strlen(encoded.c_str()));
    return std::string(bulk_read_prefix) + encoded;
}

}  // namespace

TEST(FsBulkRead, ReadsWhatTheScopeAllowsAsBytes) {
    TempDir dir;
    // The explicit length keeps the NUL inside the bytes, where a plain literal would end after
    // eight.
    std::string bytes("\x89PNG\r\n\x1a\n\0\xff", 10);
    fs::path photo = dir.path / "ảnh ?#%+.png";
    write_file(photo, bytes);
    write_file(dir.path / "secret.txt", "secret");
    FsScope scope(dir.path / "fs-scope.json");

    auto refused = bulk_read(scope, address(photo.string()));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("not allowed"), std::string::npos);

    scope.allow_files({photo});
    auto read = bulk_read(scope, address(photo.string()));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, bytes);
    EXPECT_FALSE(bulk_read(scope, address(dir.path.string() + "/secret.txt")));
    // Resolved by its text alone, this path is secret.txt again, which was never allowed.
    EXPECT_FALSE(bulk_read(scope, address((dir.path / "x" / ".." / "secret.txt").string())));
}

TEST(FsBulkRead, RefusesAddressesThatNameNoAbsolutePath) {
    for (std::string_view bad : {"", "not base64!", "cmVsYXRpdmUucG5n" /* relative.png */, "L2E_L2I+" /* mixed alphabets */}) {
        EXPECT_EQ(decode_bulk_path(bad), "") << bad;
    }
    EXPECT_EQ(decode_bulk_path("L2EvYi5wbmc"), "/a/b.png");
    TempDir dir;
    FsScope scope(dir.path / "fs-scope.json");
    EXPECT_FALSE(bulk_read(scope, "/index.html"));
    // Percent signs belong to no base64 alphabet, so a percent-encoded path isn't taken as one.
    EXPECT_FALSE(bulk_read(scope, std::string(bulk_read_prefix) + "%2Fetc%2Fpasswd"));
}

TEST(FsBulkRead, RefusesFoldersPipesAndFilesOverTheLimit) {
    TempDir dir;
    fs::path folder = dir.path / "folder";
    fs::create_directories(folder);
    fs::path pipe = dir.path / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::path big = dir.path / "big.mp4";
    write_file(big, std::string(101, 'x'));
    fs::path fits = dir.path / "fits.mp4";
    write_file(fits, std::string(100, 'x'));
    FsScope scope(dir.path / "fs-scope.json");
    // All four are allowed, so a refusal below comes from the file's kind or size and not from the
    // scope.
    scope.allow_files({folder, pipe, big, fits});

    EXPECT_FALSE(bulk_read(scope, address(folder.string()), 100));
    EXPECT_FALSE(bulk_read(scope, address(pipe.string()), 100));  // answers at once, no writer needed
    EXPECT_FALSE(bulk_read(scope, address(big.string()), 100));
    // The limit itself still fits: 100 bytes pass where 101 are refused.
    EXPECT_TRUE(bulk_read(scope, address(fits.string()), 100));
}
