/*
 * Loads libcurl at run time and fills one static table with its functions, so a missing library
 * comes back as an error text. The first call to `curl_library` does the loading, the lookups and
 * libcurl's global start; later calls reuse that outcome. Callers get the table only when all of
 * these succeeded.
 */
#include "platform/http/curl_library.hpp"

#include <dlfcn.h>

namespace pellora::platform {
namespace {

template <typename Function>
void find(void* handle, const char* name, Function& into, std::string& failure) {
    // The cast takes its type from the field passed in, so that field's declared signature must
    // match libcurl's function.
    into = reinterpret_cast<Function>(::dlsym(handle, name));
    // Keeps the first missing name only; later lookups still run but leave the text alone.
    if (!into && failure.empty()) failure = std::string("libcurl has no ") + name;
}

}  // namespace

std::expected<const CurlLibrary*, std::string> curl_library() {
    static CurlLibrary library;
    // A static's initialiser runs once, and threads arriving meanwhile wait for it, so none sees a
    // half-filled table. A failure stays for the life of the program.
    static const std::string failure = [] {
        // libcurl's soname since version 7.16; the library stays loaded for
        // the life of the program.
        void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // `dlerror` may return null, which can't be added to a string.
            const char* why = ::dlerror();
            return std::string("couldn't load libcurl: ") + (why ? why : "not found");
        }
        std::string missing;
        find(handle, "curl_easy_init", library.easy_init, missing);
        find(handle, "curl_easy_cleanup", library.easy_cleanup, missing);
        find(handle, "curl_easy_reset", library.easy_reset, missing);
        find(handle, "curl_easy_perform", library.easy_perform, missing);
        find(handle, "curl_easy_strerror", library.easy_strerror, missing);
        find(handle, "curl_share_init", library.share_init, missing);
        find(handle, "curl_share_cleanup", library.share_cleanup, missing);
        find(handle, "curl_slist_append", library.slist_append, missing);
        find(handle, "curl_slist_free_all", library.slist_free_all, missing);
        find(handle, "curl_url", library.url, missing);
        find(handle, "curl_url_cleanup", library.url_cleanup, missing);
        find(handle, "curl_url_set", library.url_set, missing);
        find(handle, "curl_url_get", library.url_get, missing);
        find(handle, "curl_free", library.free, missing);
        find(handle, "curl_easy_setopt", library.m_easy_setopt, missing);
        find(handle, "curl_share_setopt", library.m_share_setopt, missing);
        find(handle, "curl_easy_getinfo", library.m_easy_getinfo, missing);
        decltype(&curl_global_init) global_init = nullptr;
        find(handle, "curl_global_init", global_init, missing);
        // Called only when nothing is missing, since `global_init` would otherwise possibly be
        // null.
        if (missing.empty() && global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) missing = "libcurl couldn't start";
        return missing;
    }();
    if (!failure.empty()) return std::unexpected(failure);
    return &library;
}

}  // namespace pellora::platform
