// Update packages: packs an install folder into the zip archive the updater
// unpacks, makes the maker's key pair and signs a package for its manifest.
// The secret key never leaves the file it is written to; the public key
// printed by keygen is the configuration's pubkey.
//
//   pellora-update-sign package INSTALL_FOLDER PACKAGE
//   pellora-update-sign keygen SECRET_KEY_FILE
//   pellora-update-sign sign SECRET_KEY_FILE PACKAGE
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/updates/minisign.hpp"

namespace {

// Goes to stderr, so stdout carries only keys and signatures. The 2 sets a wrong call apart from
// the 1 of a command that failed.
int usage() {
    std::fputs("usage: pellora-update-sign package INSTALL_FOLDER PACKAGE\n"
               "       pellora-update-sign keygen SECRET_KEY_FILE\n"
               "       pellora-update-sign sign SECRET_KEY_FILE PACKAGE\n",
               stderr);
    return 2;
}

// Replaces out with the whole file, unchanged byte for byte. An empty file is a success with an
// empty string.
bool read_all(const char* path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

// The secret key is written and synced before the public key is printed, so a public key that
// reaches stdout has its secret on disk.
int keygen(const char* path) {
    auto pair = pellora::platform::generate_minisign_key_pair();
    // O_EXCL refuses an existing path, which keeps a second run from destroying a key already in
    // use. Mode 0600 leaves the file to its owner alone.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(path);
        return 1;
    }
    std::string secret = pellora::platform::encode_minisign_secret_key(pair.secret_key) + "\n";
    // A short write counts as a failure too, and fsync runs only after a full one.
    bool ok = ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        std::perror(path);
        return 1;
    }
    std::printf("%s\n", pellora::platform::encode_minisign_public_key(pair.public_key).c_str());
    return 0;
}

int sign(const char* key_path, const char* package_path) {
    std::string key_text, package;
    if (!read_all(key_path, key_text) || !read_all(package_path, package)) {
        std::perror("pellora-update-sign");
        return 1;
    }
    while (!key_text.empty() && (key_text.back() == '\n' || key_text.back() == '\r')) key_text.pop_back();
    // The line end that keygen adds has been stripped by now, so the parser gets the bare key
    // text.
    auto key = pellora::platform::parse_minisign_secret_key(key_text);
    if (!key) {
        std::fprintf(stderr, "%s: %s\n", key_path, key.error().c_str());
        return 1;
    }
    // Only the file name goes in, not the folders: signing out/app.zip gives "file:app.zip" after
    // the time in seconds.
    std::string comment = "timestamp:" + std::to_string(std::time(nullptr)) + "\tfile:" +
                          std::filesystem::path(package_path).filename().string();
    std::printf("%s\n", pellora::platform::sign_minisign(*key, package, comment).c_str());
    return 0;
}

// Every file and folder below the install folder, with its Unix mode; links
// are refused, as the updater would refuse them.
int package(const char* folder, const char* out) {
    namespace fs = std::filesystem;
    int error = 0;
    // ZIP_EXCL fails on an existing file. That is why this exit leaves the path alone, while the
    // later ones may delete it: from there on it is this run's own output.
    zip_t* archive = zip_open(out, ZIP_CREATE | ZIP_EXCL, &error);
    if (!archive) {
        std::fprintf(stderr, "%s: cannot create the package (libzip error %d)\n", out, error);
        return 1;
    }
    // Collects errors of the walk instead of throwing. An error ends the loop early, so it has to
    // be tested again below, or a partly walked folder would pass as a full package.
    std::error_code walk;
    for (auto it = fs::recursive_directory_iterator(folder, walk); !walk && it != fs::recursive_directory_iterator();
         it.increment(walk)) {
        const fs::path& path = it->path();
        // Entry names are relative to the install folder with forward slashes: inst/bin/app is
        // stored as bin/app.
        std::string name = fs::relative(path, folder).generic_string();
        struct stat info {};
        // lstat looks at the link itself; stat would follow it and let it through as a plain file.
        // Sockets, pipes and devices are refused here as well.
        if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode) || !(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode))) {
            std::fprintf(stderr, "%s: only plain files and folders can be packed\n", path.c_str());
            zip_discard(archive);
            ::unlink(out);
            return 1;
        }
        // This only registers the file. libzip reads its contents in zip_close, so the install
        // folder must stay unchanged until then.
        zip_int64_t index = S_ISDIR(info.st_mode) ? zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8)
                                                  : zip_file_add(archive, name.c_str(),
                                                                 zip_source_file(archive, path.c_str(), 0, -1),
                                                                 ZIP_FL_ENC_UTF_8);
        // The fastest deflate: a package is made often and downloaded once per update.
        if (index >= 0 && S_ISREG(info.st_mode))
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
        // The Unix mode sits in the upper 16 bits of the attributes: a plain file with mode 0755
        // is 0x81ED and becomes 0x81ED0000. Without it the executable bit would be lost on
        // unpacking.
        if (index < 0 || zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                          static_cast<zip_uint32_t>(info.st_mode) << 16) != 0) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), zip_strerror(archive));
            zip_discard(archive);
            ::unlink(out);
            return 1;
        }
    }
    // The walk is tested first, so an incomplete archive is never written out. A failed zip_close
    // leaves the archive open, so zip_discard is still needed to free it.
    if (walk || zip_close(archive) != 0) {
        std::fprintf(stderr, "%s: %s\n", out, walk ? walk.message().c_str() : zip_strerror(archive));
        zip_discard(archive);
        ::unlink(out);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    // argc includes the program's name, so two operands make 4. A known command with the wrong
    // number of operands falls through to the usage text.
    if (command == "package" && argc == 4) return package(argv[2], argv[3]);
    if (command == "keygen" && argc == 3) return keygen(argv[2]);
    if (command == "sign" && argc == 4) return sign(argv[2], argv[3]);
    return usage();
}
