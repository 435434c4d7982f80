/*
 * Looks for model servers on this computer by sending each known address one short request on a
 * thread of its own. A probe that can't set up its request, times out or throws counts as not
 * found, and the results are collected in a fixed order, whichever server answers first.
 */
#include "providers/local_detect.hpp"

#include <future>

#include <nlohmann/json.hpp>

#include "platform/http/curl_library.hpp"

namespace pellora::providers {
namespace {

// libcurl aborts a transfer whose write function reports fewer bytes than it was given, so the
// whole size is returned.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

bool probe_local_server(const std::string& url, std::chrono::milliseconds limit) {
    auto library = platform::curl_library();
    if (!library) return false;
    const platform::CurlLibrary& curl = **library;
    CURL* handle = curl.easy_init();
    if (!handle) return false;
    curl.set<CURLOPT_URL>(handle, url.c_str());
    // A proxy would answer for a server that isn't here.
    curl.set<CURLOPT_NOPROXY>(handle, "*");
    curl.set<CURLOPT_PROXY>(handle, "");
    curl.set<CURLOPT_TIMEOUT_MS>(handle, static_cast<long>(limit.count()));
    // Probes run on threads of their own, where libcurl's signal-based timeouts must not be used.
    curl.set<CURLOPT_NOSIGNAL>(handle, 1L);
    curl.set<CURLOPT_FOLLOWLOCATION>(handle, 0L);
    curl.set<CURLOPT_WRITEFUNCTION>(handle, &discard);
    bool found = false;
    if (curl.easy_perform(handle) == CURLE_OK) {
        long status = 0;
        curl.get<CURLINFO_RESPONSE_CODE>(handle, &status);
        found = status >= 200 && status < 300;
    }
    curl.easy_cleanup(handle);
    return found;
}

nlohmann::json detect_local_providers(bool codex_found) {
    auto probe = [](const char* url) {
        return std::async(std::launch::async, [url] { return probe_local_server(url); });
    };
    // Both start before either is waited for, so the wait is as long as the slower probe, not the
    // sum.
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
