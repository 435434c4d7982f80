// Update manifests and packages: a test publishes a package for a platform,
// signed with a key it made itself (or with a signature that does not fit),
// and the updater finds it at /download/update/{target}-{arch}.json.
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "platform/updates/minisign.hpp"
#include "routes.hpp"

namespace pellora::devbackend {

using nlohmann::json;

namespace {

struct Release {
    std::string version;
    json notes;  // text or null
    std::string package;
    std::string signature;
};

// Shared by the reset hook and the handlers, which take the lock before touching releases. A
// platform key holds one release, and publishing again replaces it.
struct UpdatesWorld {
    std::mutex lock;
    std::map<std::string, Release> releases;  // by platform key, e.g. linux-x86_64
};

// A value of the wrong type counts as missing, so a version sent as the number 3 is refused like
// one left out.
std::string text_or(const json& body, const char* key, std::string fallback) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Binary mode keeps the bytes exactly as they are on disk, which matters because the signature
// covers them. False means the file could not be opened, and out is then left alone.
bool read_file(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

// The package bytes from packagePath (a file the backend can read) or packageBase64.
std::optional<std::string> package_of(const json& body) {
    std::string bytes;
    // The path wins when both are given. A path that can't be read gives no package, even if
    // packageBase64 is there as well.
    if (auto path = text_or(body, "packagePath", ""); !path.empty()) {
        if (!read_file(path, bytes)) return std::nullopt;
        return bytes;
    }
    if (auto encoded = text_or(body, "packageBase64", ""); !encoded.empty()) return base64_decode(encoded);
    return std::nullopt;
}

}  // namespace

void add_updates_routes(Backend& backend) {
    // The handlers and the reset hook each keep a share of this world, so it lives on after this
    // function has returned.
    auto world = std::make_shared<UpdatesWorld>();
    backend.on_reset([world] {
        std::lock_guard guard(world->lock);
        world->releases.clear();
    });

    backend.route("POST", "/__control/updates", [world](const httplib::Request& request, httplib::Response& response,
                                                        const Captures&) {
        // With exceptions turned off, a body that isn't JSON parses to a discarded value, which is
        // no object and so gets the same 400 as a list or a number.
        json body = json::parse(request.body, nullptr, false);
        if (!body.is_object()) return answer_error(response, 400, "bad_request", "The body must be a JSON object.");
        Release release;
        release.version = text_or(body, "version", "");
        if (release.version.empty()) return answer_error(response, 400, "bad_request", "`version` is required.");
        release.notes = body.contains("notes") ? body["notes"] : json(nullptr);
        auto package = package_of(body);
        if (!package) return answer_error(response, 400, "bad_request", "`packagePath` or `packageBase64` must give the package.");
        release.package = std::move(*package);
        auto key = platform::parse_minisign_secret_key(text_or(body, "secretKey", ""));
        if (!key) return answer_error(response, 400, "bad_request", "`secretKey` must be a key from the signing tool.");
        // A bad signature is a real one over other bytes, so only the check against the package can catch it.
        std::string signed_bytes = body.value("badSignature", false) ? release.package + "tampered" : release.package;
        release.signature = platform::sign_minisign(*key, signed_bytes,
                                                    "timestamp:" + std::to_string(std::time(nullptr)) + "\tfile:package.zip");
        std::string platform_key = text_or(body, "platform", "linux-x86_64");
        // The answer is built before the release is moved into the map, as its texts can't be
        // relied on afterwards.
        json answer = {{"platform", platform_key}, {"version", release.version}, {"signature", release.signature}};
        std::lock_guard guard(world->lock);
        world->releases[platform_key] = std::move(release);
        answer_json(response, 200, answer);
    });

    // The key must be two parts joined by one hyphen, as in linux-x86_64. The control route
    // doesn't check this, so a release stored under another form of key can't be fetched.
    backend.route("GET", R"(/download/update/([A-Za-z0-9_]+-[A-Za-z0-9_]+)\.json)",
                  [world](const httplib::Request& request, httplib::Response& response, const Captures& captures) {
        std::lock_guard guard(world->lock);
        auto found = world->releases.find(captures[0]);
        if (found == world->releases.end()) {
            // No release for this platform is a normal answer without a body, not an error.
            response.status = 204;
            return;
        }
        const Release& release = found->second;
        // Built from the Host header, so the package is fetched from the address the manifest was
        // asked at. For Host localhost:8080 and version 1.2.0 the path ends in
        // /linux-x86_64/1.2.0.zip.
        std::string url = "http://" + request.get_header_value("Host") + "/download/update/package/" + captures[0] +
                          "/" + release.version + ".zip";
        answer_json(response, 200,
                    {{"version", release.version},
                     {"notes", release.notes},
                     {"pub_date", "2026-01-01T00:00:00Z"},
                     {"platforms", {{captures[0], {{"url", url}, {"signature", release.signature}}}}}});
    });

    backend.route("GET", R"(/download/update/package/([A-Za-z0-9_]+-[A-Za-z0-9_]+)/([^/]+)\.zip)",
                  [world](const httplib::Request&, httplib::Response& response, const Captures& captures) {
        std::lock_guard guard(world->lock);
        auto found = world->releases.find(captures[0]);
        // The version must be the one published now, so a link from an older manifest gives 404
        // once another version has replaced it.
        if (found == world->releases.end() || found->second.version != captures[1])
            return answer_error(response, 404, "not_found", "No such package.");
        response.status = 200;
        response.set_content(found->second.package, "application/zip");
    });
}

}  // namespace pellora::devbackend
