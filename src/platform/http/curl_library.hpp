#pragma once

// libcurl, loaded the first time the HTTP client needs it rather than when
// the program starts. It brings some thirty libraries (TLS, Kerberos, LDAP,
// SSH, IDN…) whose loading was most of the start of the built-in agent, a
// program started for every chat that needs HTTP only once it calls a
// provider. Only the calls HttpClient makes are here.

#include <curl/curl.h>

#include <expected>
#include <string>
#include <type_traits>

namespace pellora::platform {

namespace curl_values {

// libcurl reads an option's value as the kind its number's range says; these
// tell whether a value of type Value is read right for that option.
template <typename Value>
constexpr bool is_function_pointer = std::is_pointer_v<Value> && std::is_function_v<std::remove_pointer_t<Value>>;

template <typename Value>
constexpr bool is_data_pointer = (std::is_pointer_v<Value> && !is_function_pointer<Value>) || std::is_null_pointer_v<Value>;

template <CURLoption option, typename Value>
constexpr bool fits_option() {
    if constexpr (option < CURLOPTTYPE_OBJECTPOINT) return std::is_same_v<Value, long>;
    else if constexpr (option < CURLOPTTYPE_FUNCTIONPOINT) return is_data_pointer<Value>;
    else if constexpr (option < CURLOPTTYPE_OFF_T) return is_function_pointer<Value>;
    else if constexpr (option < CURLOPTTYPE_BLOB) return std::is_same_v<Value, curl_off_t>;
    else return false;  // no blob options are used
}

template <CURLSHoption option, typename Value>
constexpr bool fits_share_option() {
    if constexpr (option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE) return std::is_same_v<Value, curl_lock_data>;
    else if constexpr (option == CURLSHOPT_LOCKFUNC || option == CURLSHOPT_UNLOCKFUNC) return is_function_pointer<Value>;
    else if constexpr (option == CURLSHOPT_USERDATA) return is_data_pointer<Value>;
    else return false;
}

template <CURLINFO info, typename Value>
constexpr bool fits_info() {
    if constexpr ((info & CURLINFO_TYPEMASK) == CURLINFO_LONG) return std::is_same_v<Value, long*>;
    else if constexpr ((info & CURLINFO_TYPEMASK) == CURLINFO_STRING) return std::is_same_v<Value, char**>;
    else return false;
}

}  // namespace curl_values

// libcurl's calls, each the function of that name. The variadic ones take
// the option as a template argument and the value's type is checked against
// it when compiling, so every call hands libcurl exactly the kind of value
// it reads for that option.
class CurlLibrary {
public:
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_reset) easy_reset = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_share_init) share_init = nullptr;
    decltype(&curl_share_cleanup) share_cleanup = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    decltype(&curl_url) url = nullptr;
    decltype(&curl_url_cleanup) url_cleanup = nullptr;
    decltype(&curl_url_set) url_set = nullptr;
    decltype(&curl_url_get) url_get = nullptr;
    decltype(&curl_free) free = nullptr;

    template <CURLoption option, typename Value>
    CURLcode set(CURL* handle, Value value) const {
        static_assert(curl_values::fits_option<option, Value>(), "libcurl reads this option as another kind of value");
        return m_easy_setopt(handle, option, value);
    }

    template <CURLSHoption option, typename Value>
    CURLSHcode share_set(CURLSH* share, Value value) const {
        static_assert(curl_values::fits_share_option<option, Value>(), "libcurl reads this option as another kind of value");
        return m_share_setopt(share, option, value);
    }

    template <CURLINFO info, typename Value>
    CURLcode get(CURL* handle, Value into) const {
        static_assert(curl_values::fits_info<info, Value>(), "libcurl writes this information as another kind of value");
        return m_easy_getinfo(handle, info, into);
    }

private:
    friend std::expected<const CurlLibrary*, std::string> curl_library();
    decltype(&curl_easy_setopt) m_easy_setopt = nullptr;
    decltype(&curl_share_setopt) m_share_setopt = nullptr;
    decltype(&curl_easy_getinfo) m_easy_getinfo = nullptr;
};

// The library, loaded and initialised by the first call (from any thread);
// why it can't be used when it couldn't be loaded.
[[nodiscard]] std::expected<const CurlLibrary*, std::string> curl_library();

}  // namespace pellora::platform
