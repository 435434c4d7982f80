/*
 * Performs one blocking HTTP transfer per call to send, on a libcurl easy handle borrowed from a
 * pool that the first send creates. send keeps a Transfer on its stack and gives its address to
 * curl's callbacks, which record the head, the body and the times of the last activity while
 * easy_perform runs. Afterwards send turns that record and curl's code into an HttpResponse or an
 * HttpFailure. Threads share only the pool: one mutex guards its idle handles, and an array of
 * mutexes guards the DNS and TLS session caches.
 */
#include "platform/http/http_client.hpp"

#include "platform/http/curl_library.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

namespace pellora::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Idle handles kept for reuse; each keeps its own open connections.
constexpr std::size_t kept_idle_handles = 8;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    // The bytes are taken as unsigned char because std::tolower is undefined for negative values,
    // which bytes above 0x7F are where char is signed. Texts of different lengths never match.
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // The line end goes too, since curl passes header lines with it: a bare "\r\n" trims to
    // nothing, which is how on_header sees the end of a head.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Why on_progress ended a transfer. Curl reports the same code for every abort by a callback, so
// the reason has to be kept here for the failure texts.
enum class Abort { None, ReadTimedOut, WriteTimedOut, Stopped };

// What one transfer learns while curl runs it; the callbacks below fill it.
struct Transfer {
    const HttpClientConfig* config = nullptr;
    std::size_t body_limit = 0;
    const HttpRequest* request = nullptr;
    HttpResponse response;
    bool head_done = false;  // the final (non-1xx) head has arrived
    // Set by on_connected. Until then on_progress measures no silences, and a time-out counts as a
    // failure to connect.
    bool connected = false;
    bool sending_done = false;
    // Starts at -1 so that the first count reported, even 0, differs from it and starts the stall
    // clock.
    curl_off_t last_sent = -1;
    Clock::time_point last_send_activity{};
    Clock::time_point last_receive_activity{};
    Abort abort = Abort::None;
    std::optional<std::string> refused;  // the first address check_address refused
};

// Status line of a head ("HTTP/1.1 204 No Content", "HTTP/2 200").
std::optional<int> parse_status_line(std::string_view line) {
    if (!line.starts_with("HTTP/")) return std::nullopt;
    auto space = line.find(' ');
    // Three digits must follow the space: in "HTTP/2 200" the space is at 6 and the size is 10,
    // just enough.
    if (space == std::string_view::npos || line.size() < space + 4) return std::nullopt;
    int code = 0;
    for (char c : line.substr(space + 1, 3)) {
        if (c < '0' || c > '9') return std::nullopt;
        code = code * 10 + (c - '0');
    }
    return code;
}

// Curl calls this once for each header line; returning anything but the line's full length would
// make it fail the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    std::string_view line(data, length);
    transfer.last_receive_activity = Clock::now();
    if (auto code = parse_status_line(line)) {
        // A new head (after 100 Continue, say) replaces what came before.
        transfer.response.headers.clear();
        transfer.response.status = static_cast<std::uint16_t>(*code);
        transfer.head_done = false;
        return length;
    }
    if (trim(line).empty()) {
        // The blank line after a 1xx head leaves head_done false, so a connection lost between
        // "100 Continue" and the real answer still fails in the Request stage.
        if (transfer.response.status >= 200) transfer.head_done = true;
        return length;
    }
    // Split at the first colon only, so "X: a:b" gives the name "X" and the value "a:b". A line
    // without a colon is skipped.
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
        transfer.response.headers.push_back(
            {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    transfer.last_receive_activity = Clock::now();
    // A caller's own on_body gets each chunk with the head so far; body_limit does not apply on
    // this path. Returning 0 makes curl end with a write error, which send accepts as an answer
    // because body_end says Cut.
    if (transfer.request->on_body) {
        if (transfer.request->on_body(transfer.response, std::string_view(data, length))) return length;
        transfer.response.body_end = BodyEnd::Cut;
        return 0;
    }
    auto& body = transfer.response.body;
    // Can't wrap below zero, as the body never grows past the limit. With a limit of 10 and 8
    // bytes held, a chunk of 5 adds 2 and cuts the answer; a body of exactly 10 bytes stays
    // Complete.
    std::size_t room = transfer.body_limit - body.size();
    if (length > room) {
        // Keep what fits and stop the transfer: returning less than given
        // makes curl end it and drop the connection.
        body.append(data, room);
        transfer.response.body_end = BodyEnd::Cut;
        return 0;
    }
    body.append(data, length);
    return length;
}

curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto& transfer = *static_cast<Transfer*>(user);
    // Runs before each connection attempt. CURL_SOCKET_BAD gives up this address only, so curl can
    // go on to the name's next one.
    if (auto refusal = transfer.request->check_address(address->addr, address->addrlen)) {
        if (!transfer.refused) transfer.refused = std::move(*refusal);
        return CURL_SOCKET_BAD;
    }
    // Having replaced curl's own way of opening sockets, the callback must create one itself;
    // SOCK_CLOEXEC keeps it out of programs this process starts.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Curl calls this once the connection stands, TLS included, or an open one has been picked for
// reuse, and before the request goes out. Both silence clocks start here, so connecting time
// counts against neither limit.
int on_connected(void* user, char*, char*, int, int) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.connected = true;
    transfer.last_send_activity = transfer.last_receive_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// Called often while a transfer runs and about once a second while it is
// idle: this is where the silences between bytes are measured.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t upload_total, curl_off_t upload_now) {
    auto& transfer = *static_cast<Transfer*>(user);
    // Checked ahead of everything else so that a stop also works while still connecting. A
    // non-zero return makes curl abort the transfer.
    if (transfer.request->stop && transfer.request->stop->load()) {
        transfer.abort = Abort::Stopped;
        return 1;
    }
    if (!transfer.connected) return 0;  // the connect time-out covers this part
    auto now = Clock::now();
    // While part of the body is unsent, only the write limit counts, and any change in the bytes
    // sent renews it. A request without a body has a total of 0 and goes straight to the read
    // limit.
    if (!transfer.sending_done && upload_total > 0 && upload_now < upload_total) {
        if (upload_now != transfer.last_sent) {
            transfer.last_sent = upload_now;
            transfer.last_send_activity = now;
        }
        if (now - transfer.last_send_activity > transfer.config->write_timeout) {
            transfer.abort = Abort::WriteTimedOut;
            return 1;
        }
        return 0;
    }
    // The wait for the answer starts when sending ends, not when the connection was made.
    // Otherwise an upload of 130 s would exceed a read limit of 120 s the moment it finished.
    if (!transfer.sending_done) {
        transfer.sending_done = true;
        transfer.last_receive_activity = std::max(transfer.last_receive_activity, now);
    }
    if (now - transfer.last_receive_activity > transfer.config->read_timeout) {
        transfer.abort = Abort::ReadTimedOut;
        return 1;
    }
    return 0;
}

// Short names for what went wrong while a body was arriving.
std::string body_failure_text(const CurlLibrary& curl, CURLcode code, Abort abort, const char* detail) {
    // The abort reason comes before curl's code, which says only that a callback ended the
    // transfer.
    if (abort == Abort::Stopped) return "stopped";
    if (abort == Abort::ReadTimedOut || code == CURLE_OPERATION_TIMEDOUT) return "timed out";
    switch (code) {
    case CURLE_PARTIAL_FILE: return "unexpected end of file";
    case CURLE_RECV_ERROR: return "connection reset";
    case CURLE_BAD_CONTENT_ENCODING: return "invalid data";
    default: return *detail ? detail : curl.easy_strerror(code);
    }
}

std::string request_failure_text(const CurlLibrary& curl, CURLcode code, Abort abort, const char* detail) {
    if (abort == Abort::Stopped) return "stopped";
    if (abort == Abort::ReadTimedOut) return "timed out waiting for the answer";
    if (abort == Abort::WriteTimedOut) return "timed out sending the request";
    // The detail buffer stays empty when curl had nothing to add; its general text for the code is
    // used then.
    return *detail ? detail : curl.easy_strerror(code);
}

bool has_line_break(std::string_view text) {
    // The length is given because the third character is a NUL, at which a plain literal would
    // end.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Owns the header lines. Curl does not copy the list it is given, so this must live until
// easy_perform has returned.
struct HeaderList {
    const CurlLibrary& curl;
    curl_slist* list = nullptr;
    ~HeaderList() { curl.slist_free_all(list); }
    void add(const std::string& line) { list = curl.slist_append(list, line.c_str()); }
};

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    // A header that is present but empty gives an empty string; only a missing one gives nullopt.
    for (const auto& h : headers)
        if (equal_ignoring_case(h.name, name)) return h.value;
    return std::nullopt;
}

// Idle easy handles with their connection caches, plus a share for the DNS
// and TLS session caches. Connections themselves are not put in the share:
// curl does not support that across concurrent threads.
struct HttpClient::Pool {
    const CurlLibrary& curl;
    std::mutex lock;
    std::vector<CURL*> idle;
    CURLSH* share = nullptr;
    // One mutex for each kind of shared data, so that a DNS lookup does not hold up the use of TLS
    // sessions.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

    explicit Pool(const CurlLibrary& library) : curl(library) {
        share = curl.share_init();
        curl.share_set<CURLSHOPT_LOCKFUNC>(share, &Pool::lock_share);
        curl.share_set<CURLSHOPT_UNLOCKFUNC>(share, &Pool::unlock_share);
        // Curl passes this pointer back to the lock functions, so the Pool must stay at one
        // address; HttpClient holds it by unique_ptr.
        curl.share_set<CURLSHOPT_USERDATA>(share, this);
        curl.share_set<CURLSHOPT_SHARE>(share, CURL_LOCK_DATA_DNS);
        curl.share_set<CURLSHOPT_SHARE>(share, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Pool() {
        // The handles go first: curl refuses to free a share that a handle still uses, and
        // resetting a handle does not detach it.
        for (CURL* handle : idle) curl.easy_cleanup(handle);
        curl.share_cleanup(share);
    }

    // The kind of access is ignored, so readers exclude one another too; curl does not name it
    // again when unlocking.
    static void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Pool*>(user)->share_locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock_share(CURL*, curl_lock_data data, void* user) {
        static_cast<Pool*>(user)->share_locks[static_cast<std::size_t>(data)].unlock();
    }

    CURL* take() {
        {
            std::lock_guard guard(lock);
            if (!idle.empty()) {
                // The handle returned last goes out first, as its connections are the likeliest to
                // be still open.
                CURL* handle = idle.back();
                idle.pop_back();
                curl.easy_reset(handle);  // keeps its open connections
                return handle;
            }
        }
        return curl.easy_init();
    }
    void give_back(CURL* handle) {
        {
            std::lock_guard guard(lock);
            if (idle.size() < kept_idle_handles) {
                idle.push_back(handle);
                return;
            }
        }
        // Outside the lock, since closing connections can take time. If nine transfers end with no
        // handle idle, eight handles are kept and the ninth is closed with its connections.
        curl.easy_cleanup(handle);
    }
};

HttpClient::HttpClient(HttpClientConfig config) : m_config(config) {}

// Defined here because destroying the unique_ptr needs the full Pool type, which the header only
// declares.
HttpClient::~HttpClient() = default;

std::expected<HttpResponse, HttpFailure> HttpClient::send(const HttpRequest& request) const {
    // A line break in a header would let a value add headers of its own.
    for (const auto& h : request.headers)
        if (has_line_break(h.name) || has_line_break(h.value) || h.name.find(':') != std::string::npos)
            return std::unexpected(HttpFailure{HttpFailureStage::Request,
                                               "the header \"" + h.name + "\" holds a character that can't be sent"});

    auto library = curl_library();
    if (!library) return std::unexpected(HttpFailure{HttpFailureStage::Request, library.error()});
    const CurlLibrary& curl = **library;
    // Made on the first request: a client made at a program's start costs
    // nothing until then.
    std::call_once(m_pool_made, [&] { m_pool = std::make_unique<Pool>(curl); });
    Pool& pool = *m_pool;

    CURL* handle = pool.take();
    if (handle == nullptr) return std::unexpected(HttpFailure{HttpFailureStage::Request, "out of memory"});
    // Returns the handle on every way out of send, exceptions included. Its options still point to
    // this call's locals, which is why take resets a handle before handing it out again.
    struct GiveBack {
        Pool& pool;
        CURL* handle;
        ~GiveBack() { pool.give_back(handle); }
    } give_back{pool, handle};

    Transfer transfer;
    transfer.config = &m_config;
    transfer.body_limit = request.body_limit;
    transfer.request = &request;
    char detail[CURL_ERROR_SIZE] = {};
    // A string_view need not end in a NUL, which curl expects of the URL, so it is copied.
    std::string url(request.url);

    HeaderList headers{curl};
    for (const auto& h : request.headers) headers.add(h.name + ": " + h.value);
    headers.add("Expect:");  // no 100-continue round trip (and no header we didn't ask for)

    curl.set<CURLOPT_URL>(handle, url.c_str());
    curl.set<CURLOPT_PROTOCOLS_STR>(handle, "http,https");
    // Keeps curl from using signals for its time-outs, which would not suit a program with several
    // threads.
    curl.set<CURLOPT_NOSIGNAL>(handle, 1L);
    curl.set<CURLOPT_SHARE>(handle, pool.share);
    curl.set<CURLOPT_ERRORBUFFER>(handle, detail);
    // An empty proxy turns proxies off, environment variables included.
    curl.set<CURLOPT_PROXY>(handle, "");
    curl.set<CURLOPT_NOPROXY>(handle, "*");
    curl.set<CURLOPT_FOLLOWLOCATION>(handle, 0L);
    curl.set<CURLOPT_CONNECTTIMEOUT_MS>(handle, static_cast<long>(m_config.connect_timeout.count()));
    curl.set<CURLOPT_TIMEOUT_MS>(handle, 0L);
    curl.set<CURLOPT_HTTPHEADER>(handle, headers.list);
    if (request.method != HttpMethod::Get) {
        curl.set<CURLOPT_POST>(handle, 1L);
        // Curl reads the body in place, without a copy; the caller's bytes must last until send
        // returns. The size is given on the next line because the view may hold NULs or lack a
        // final one.
        curl.set<CURLOPT_POSTFIELDS>(handle, request.body.data());
        curl.set<CURLOPT_POSTFIELDSIZE_LARGE>(handle, static_cast<curl_off_t>(request.body.size()));
        // A PUT is set up as a POST with another method word, so its body travels the same way.
        if (request.method == HttpMethod::Put) curl.set<CURLOPT_CUSTOMREQUEST>(handle, "PUT");
    } else {
        curl.set<CURLOPT_HTTPGET>(handle, 1L);
    }
    curl.set<CURLOPT_HEADERFUNCTION>(handle, &on_header);
    curl.set<CURLOPT_HEADERDATA>(handle, &transfer);
    curl.set<CURLOPT_WRITEFUNCTION>(handle, &on_body);
    curl.set<CURLOPT_WRITEDATA>(handle, &transfer);
    curl.set<CURLOPT_PREREQFUNCTION>(handle, &on_connected);
    curl.set<CURLOPT_PREREQDATA>(handle, &transfer);
    if (request.check_address) {
        curl.set<CURLOPT_OPENSOCKETFUNCTION>(handle, &on_open_socket);
        curl.set<CURLOPT_OPENSOCKETDATA>(handle, &transfer);
        // A reused connection opens no socket and would skip check_address. This option avoids
        // taking an old connection, and the next keeps this one from serving a later request.
        curl.set<CURLOPT_FRESH_CONNECT>(handle, 1L);
        curl.set<CURLOPT_FORBID_REUSE>(handle, 1L);
    }
    // Curl leaves progress calls off by default; without them neither the stop flag nor the read
    // and write limits would work.
    curl.set<CURLOPT_NOPROGRESS>(handle, 0L);
    curl.set<CURLOPT_XFERINFOFUNCTION>(handle, &on_progress);
    curl.set<CURLOPT_XFERINFODATA>(handle, &transfer);

    CURLcode code = curl.easy_perform(handle);
    bool cut = transfer.response.body_end == BodyEnd::Cut;
    // A write error counts as an answer only if on_body caused it by cutting the body; any other
    // stays a failure.
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && cut)) {
        long status = 0;
        curl.get<CURLINFO_RESPONSE_CODE>(handle, &status);
        transfer.response.status = static_cast<std::uint16_t>(status);
        // The text belongs to the handle, so it is copied into the response before the handle goes
        // back to the pool.
        char* location = nullptr;
        if (curl.get<CURLINFO_REDIRECT_URL>(handle, &location) == CURLE_OK && location != nullptr)
            transfer.response.redirect_url = location;
        return std::move(transfer.response);
    }
    // Curl would only report that it couldn't connect; the refusal says why. If another address
    // was accepted and connected, a later failure is reported as its own.
    if (transfer.refused && !transfer.connected)
        return std::unexpected(HttpFailure{HttpFailureStage::Request, *transfer.refused, HttpFailureCause::Connect});
    if (transfer.head_done)
        return std::unexpected(HttpFailure{HttpFailureStage::Body, body_failure_text(curl, code, transfer.abort, detail)});
    HttpFailureCause cause = HttpFailureCause::Other;
    if (code == CURLE_COULDNT_RESOLVE_HOST) cause = HttpFailureCause::Lookup;
    // A connect time-out is curl's OPERATION_TIMEDOUT before the connection stood.
    if (code == CURLE_COULDNT_CONNECT || (code == CURLE_OPERATION_TIMEDOUT && !transfer.connected))
        cause = HttpFailureCause::Connect;
    return std::unexpected(
        HttpFailure{HttpFailureStage::Request, request_failure_text(curl, code, transfer.abort, detail), cause});
}

}  // namespace pellora::platform
