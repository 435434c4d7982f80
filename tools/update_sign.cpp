// Signing for update packages: makes the maker's key pair and signs a
// package for its manifest. The secret key never leaves the file it is
// written to; the public key printed by keygen is the configuration's pubkey.
//
//   pellora-update-sign keygen SECRET_KEY_FILE
//   pellora-update-sign sign SECRET_KEY_FILE PACKAGE
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/minisign.hpp"

namespace {

int usage() {
    std::fputs("usage: pellora-update-sign keygen SECRET_KEY_FILE\n"
               "       pellora-update-sign sign SECRET_KEY_FILE PACKAGE\n",
               stderr);
    return 2;
}

bool read_all(const char* path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

int keygen(const char* path) {
    auto pair = pellora::platform::generate_minisign_key_pair();
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(path);
        return 1;
    }
    std::string secret = pellora::platform::encode_minisign_secret_key(pair.secret_key) + "\n";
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
    auto key = pellora::platform::parse_minisign_secret_key(key_text);
    if (!key) {
        std::fprintf(stderr, "%s: %s\n", key_path, key.error().c_str());
        return 1;
    }
    std::string comment = "timestamp:" + std::to_string(std::time(nullptr)) + "\tfile:" +
                          std::filesystem::path(package_path).filename().string();
    std::printf("%s\n", pellora::platform::sign_minisign(*key, package, comment).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "keygen" && argc == 3) return keygen(argv[2]);
    if (command == "sign" && argc == 4) return sign(argv[2], argv[3]);
    return usage();
}
