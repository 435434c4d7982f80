/*
 * Fetches a web page for the model and returns its text. The read is first reported to the shell;
 * then redirects are followed one request at a time, with the scheme and the connected address
 * checked at each. A textual answer is sanitised, stripped of markup if it is HTML, and shortened.
 * Failures carry a code and the fields the chat needs to explain them.
 */
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "core/text.hpp"
#include "host/shell_link.hpp"
#include "platform/http/http_client.hpp"
#include "tools/tool_runs.hpp"
#include "confinement/web_address.hpp"
#include "tools/web_mark.hpp"

namespace pellora::agent {

using nlohmann::json;

namespace {

// Limits the bytes taken from the server, while text_cap limits what is left for the model after
// the markup is gone. The note about 2 MiB further down repeats this number.
constexpr std::size_t fetch_cap = 2 * 1024 * 1024;
constexpr std::size_t text_cap = 100 * 1024;
// The loop counts from 0 up to and including this, so at most six requests are sent and five
// redirects followed.
constexpr int redirect_limit = 5;

// Tests the given address and each redirect target alike, so schemes such as file: are turned away
// at both points.
bool is_web_address(const std::string& url) { return url.starts_with("https://") || url.starts_with("http://"); }

// Development and test builds let tests fetch from their loopback stand-ins.
LoopbackFetches loopback_fetches() {
#ifdef PELLORA_RELEASE_BUILD
    // A release build doesn't look at the environment variable at all.
    return LoopbackFetches::Refused;
#else
    const char* value = std::getenv("PELLORA_WEB_FETCH_LOOPBACK");
    return value && std::string_view(value) == "1" ? LoopbackFetches::Allowed : LoopbackFetches::Refused;
#endif
}

// The readable text of a page: scripts, styles and tags dropped, runs of
// blank lines folded. A plain scan: pages can be large and hostile.
std::string page_text(const std::string& html) {
    // Tags are searched in this lowercase copy and text is taken from the original. Both have the
    // same length, so a position in one holds in the other.
    std::string lower(html.size(), ' ');
    std::transform(html.begin(), html.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string out;
    std::size_t at = 0;
    while (at < html.size()) {
        auto open = html.find('<', at);
        if (open == std::string::npos) open = html.size();
        out.append(html, at, open - at);
        if (open == html.size()) break;
        std::size_t close = html.find('>', open);
        // A tag that is never closed ends the scan, and the rest of the page is dropped.
        if (close == std::string::npos) break;
        for (const char* hidden : {"script", "style", "noscript"}) {
            std::string name(hidden);
            if (lower.compare(open + 1, name.size(), name) != 0) continue;
            auto end_tag = lower.find("</" + name, close);
            // Skips the element's content up to the end of its closing tag. Without one, close
            // lands on the last byte, so the scan stops instead of showing script as text.
            close = end_tag == std::string::npos ? html.size() - 1 : html.find('>', end_tag);
            if (close == std::string::npos) close = html.size() - 1;
            break;
        }
        // Keeps words in neighbouring tags apart: "<td>one</td><td>two</td>" would otherwise read
        // "onetwo".
        out.push_back(' ');
        at = close + 1;
    }
    std::string folded;
    int newlines = 0;
    for (char c : out) {
        if (c == '\n') {
            // Keeps two line breaks of a run. Spaces and tabs don't end the run, so blank lines
            // that hold only spaces are folded too.
            if (++newlines > 2) continue;
        } else if (c != ' ' && c != '\t') {
            newlines = 0;
        }
        folded.push_back(c);
    }
    return folded;
}

}  // namespace

ToolOutcome run_web_fetch_tool(const json& args, ToolContext& context) {
    std::string url = args.value("url", json()).is_string() ? args["url"].get<std::string>() : "";
    if (!is_web_address(url)) return ToolOutcome::failed("Give an http or https address.", "no_address");
    // When the report fails the tool stops here, before any request has gone out.
    auto reported = report_web_read(context.shell, context.caller, "web_fetch", url, context.note, &context.stop);
    if (!reported) return ToolOutcome::failed("The fetch didn’t run: " + reported.error().message, "fetch_not_run",
                                                  {{"reason", reported.error().message}});

    const LoopbackFetches loopback = loopback_fetches();
    for (int hop = 0; hop <= redirect_limit; ++hop) {
        platform::HttpRequest request;
        request.url = url;
        request.body_limit = fetch_cap;
        request.stop = &context.stop;
        request.headers = {{"User-Agent", "pellora-agent"}, {"Accept", "text/html, text/plain, application/json, */*;q=0.5"}};
        // Checked on the address connected to, at every hop: a name that
        // resolves elsewhere the second time, or a redirect, leads nowhere
        // local either. A local service's page could hold its secrets.
        std::optional<std::string> refused;
        request.check_address = [&](const sockaddr& address, socklen_t length) -> std::optional<std::string> {
            auto kind = local_address_kind(address, length, loopback);
            // Keeps the first refused address, since the check may run more than once for a name,
            // and the message below quotes it.
            if (kind && !refused) refused = address_text(address, length) + ", " + *kind;
            return kind;
        };
        auto answer = context.http.send(request);
        // Comes before the general failure so that the answer names the refused address. When the
        // request succeeded after all, refused is ignored.
        if (!answer && refused)
            return ToolOutcome::failed("web_fetch doesn’t reach " + url + ": it leads to " + *refused +
                                           ", on this machine or a network beside it rather than on the web.",
                                       "not_the_web", {{"url", url}, {"address", *refused}});
        if (!answer) return ToolOutcome::failed("Couldn’t fetch " + url + ": " + answer.error().message + ".", "fetch_failed",
                                                {{"url", url}, {"reason", answer.error().message}});
        if (answer->redirect_url) {
            if (!is_web_address(*answer->redirect_url)) return ToolOutcome::failed(url + " redirects outside the web.", "redirect_outside", {{"url", url}});
            url = *answer->redirect_url;
            continue;
        }
        std::string type = answer->header("Content-Type").value_or("");
        // A missing Content-Type counts as text. The match is on parts of the type, so
        // application/xhtml+xml passes here and is stripped as HTML below.
        bool textual = type.empty() || type.find("text/") != std::string::npos || type.find("json") != std::string::npos ||
                       type.find("xml") != std::string::npos;
        if (!textual) return ToolOutcome::failed(url + " answered " + type + ", which isn’t text.", "not_text", {{"url", url}, {"type", type}});
        std::string body = core::sanitize_text(answer->body, core::Newlines::Keep);
        if (type.find("html") != std::string::npos) body = page_text(body);
        // After redirects this is the address that answered, not the one the model gave.
        std::string head = "HTTP " + std::to_string(answer->status) + " from " + url + "\n\n";
        // Added before cut_middle, which keeps the end of the text, so the note survives the
        // shortening.
        if (answer->body_end == platform::BodyEnd::Cut) body += "\n[… the page goes on past 2 MiB]";
        // An error page still reaches the model with its text, only marked as an error.
        return ToolOutcome::text(head + cut_middle(body, text_cap), answer->status >= 400);
    }
    return ToolOutcome::failed(url + " redirects too often.", "too_many_redirects", {{"url", url}});
}

}  // namespace pellora::agent
