#include "providers/local_detect.hpp"

#include <future>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

namespace pellora::providers {
namespace {

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

bool probe_local_server(const std::string& url, std::chrono::milliseconds limit) {
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // A proxy would answer for a server that isn't here.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
    bool found = false;
    if (curl_easy_perform(curl) == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        found = status >= 200 && status < 300;
    }
    curl_easy_cleanup(curl);
    return found;
}

nlohmann::json detect_local_providers(bool codex_found) {
    auto probe = [](const char* url) {
        return std::async(std::launch::async, [url] { return probe_local_server(url); });
    };
    auto ollama = probe("http://127.0.0.1:11434/api/tags");
    auto lmstudio = probe("http://127.0.0.1:1234/v1/models");
    auto found_by = [](std::future<bool>& probe) {
        try {
            return probe.get();
        } catch (...) {
            return false;  // a probe thread that failed found nothing
        }
    };
    nlohmann::json found = nlohmann::json::array();
    if (codex_found) found.push_back("codex");
    if (found_by(ollama)) found.push_back("ollama");
    if (found_by(lmstudio)) found.push_back("lmstudio");
    return {{"found", std::move(found)}};
}

}  // namespace pellora::providers
