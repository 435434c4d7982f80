// A 48 MiB Base64 image answer, as the images endpoint sends it, through
// provider_http_request and the image decoding. Prints MB/s of answer bytes
// and the peak memory the request added, against the answer's size (the
// goal: under three times the answer).
//
//   pellora_providers_bench [MiB of Base64]      (default 48)
//
// The stand-in holds the answer in another process; each measured run is a
// fresh child of this program, so its peak memory is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "providers/provider_http.hpp"
#include "testing/backend/harness/dev_backend.hpp"

using namespace pellora::providers;

namespace {

std::size_t resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

std::string base64(std::string_view bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
        auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
        std::uint32_t group = (b(0) << 16) | (b(1) << 8) | b(2);
        for (int shift : {18, 12, 6, 0}) out += alphabet[(group >> shift) & 63];
    }
    return out;  // callers pass a multiple of 3 bytes
}

// One request in this (child) process; prints its figures.
int measure(const char* url, std::size_t answer_bytes) {
    std::size_t before = resident_kib();
    std::atomic<bool> never{false};
    ProviderEndpoint endpoint{"Stand-in", "", "sk-bench", ApiFamily::Openai};
    nlohmann::json body = {{"model", "gpt-image-1"}, {"prompt", "bench"}};
    auto started = std::chrono::steady_clock::now();
    auto answer = provider_http_request(endpoint, pellora::platform::HttpMethod::Post, url, {}, &body, never);
    if (!answer) {
        std::fprintf(stderr, "request failed: %s\n", answer.error().message.c_str());
        return 1;
    }
    auto image = image_from_answer("Stand-in", "openai", *answer, never);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!image) {
        std::fprintf(stderr, "no image: %s\n", image.error().message.c_str());
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    double added_mib = (static_cast<double>(usage.ru_maxrss) - static_cast<double>(before)) / 1024.0;
    double answer_mib = static_cast<double>(answer_bytes) / (1024.0 * 1024.0);
    std::printf("%.1f MiB answer → %.1f MiB image: %.0f MB/s, peak memory +%.0f MiB (%.2f× the answer)\n", answer_mib,
                static_cast<double>(image->bytes.size()) / (1024.0 * 1024.0), answer_bytes / seconds / 1e6, added_mib,
                added_mib / answer_mib);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--measure") == 0) return measure(argv[2], std::strtoull(argv[3], nullptr, 10));

    std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 48;
    std::size_t raw_size = mib * 1024 * 1024 / 4 * 3;
    raw_size -= raw_size % 3;
    std::string raw(raw_size, '\0');
    std::mt19937_64 random(7);
    for (auto& c : raw) c = static_cast<char>(random());
    raw.replace(0, 8, "\x89PNG\r\n\x1a\n");
    nlohmann::json answer = {{"data", {{{"b64_json", base64(raw)}}}}};
    raw.clear();
    raw.shrink_to_fit();
    std::size_t answer_bytes = answer.dump().size();

    auto standin = pellora::testing::DevBackend::start();
    if (!standin) {
        std::fprintf(stderr, "stand-in: %s\n", standin.error().c_str());
        return 1;
    }
    std::string url = (*standin)->url("/openai/v1/images/generations");
    for (int run = 0; run < 3; ++run) {
        if (auto scripted = (*standin)->script({{"path", "/openai/v1/images/generations"}, {"body", answer}});
            !scripted) {
            std::fprintf(stderr, "script: %s\n", scripted.error().c_str());
            return 1;
        }
        pid_t child = fork();
        if (child == 0) {
            std::string size = std::to_string(answer_bytes);
            execl("/proc/self/exe", argv[0], "--measure", url.c_str(), size.c_str(), nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }
    return 0;
}
