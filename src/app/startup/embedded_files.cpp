/*
 * Serves the interface's files from a sorted, Brotli-compressed table in memory. A request path is
 * cut down to a file path, tried as up to four candidates, looked up by binary search and
 * decompressed, and the first candidate that decodes is returned with its content type.
 * Decompressed bytes are not cached, so each request decodes its file again.
 */
#include "app/startup/embedded_files.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

namespace pellora::app {
namespace {

const EmbeddedFile* find_file(const EmbeddedTable& table, std::string_view path) {
    // Gives the first entry not less than the path, which may be a different file, hence the
    // equality check after it. An unsorted table would make existing files look missing.
    auto it = std::lower_bound(table.files.begin(), table.files.end(), path,
                               [](const EmbeddedFile& file, std::string_view p) { return file.path < p; });
    if (it == table.files.end() || it->path != path) return nullptr;
    return &*it;
}

std::optional<std::string> decompress(const EmbeddedFile& file) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::string out;
    // The compressed size is only a lower guess for the output; the string grows as needed.
    out.reserve(file.size);
    const uint8_t* next_in = file.data;
    size_t available_in = file.size;
    std::array<uint8_t, 4096> step{};
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // The whole input is available from the first call, so the loop goes on only while the
    // 4096-byte buffer is too small. Output of 10000 bytes could arrive as 4096, 4096 and 1808. A
    // request for more input means a cut-off stream and ends the loop as a failure.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t* next_out = step.data();
        size_t available_out = step.size();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(step.data()), step.size() - available_out);
    }
    // A stream that ends early or carries bytes after its end is broken.
    bool whole = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
    BrotliDecoderDestroyInstance(state);
    if (!whole) return std::nullopt;
    return out;
}

std::string with_leading_slash(std::string_view path) {
    if (!path.empty() && path.front() == '/') return std::string(path);
    return "/" + std::string(path);
}

}  // namespace

std::optional<std::string> read_embedded(const EmbeddedTable& table, std::string_view path) {
    const EmbeddedFile* file = find_file(table, path);
    if (!file) return std::nullopt;
    return decompress(*file);
}

std::optional<ServedFile> serve_embedded(const EmbeddedTable& table, std::string_view request_path) {
    std::string_view path = request_path;
    path = path.substr(0, path.find_first_of("?#"));
    std::string base = path.empty() ? std::string("/index.html") : with_leading_slash(path);
    // For "/settings?tab=1" these are "/settings", "/settings.html", "/settings/index.html" and
    // "/index.html". The last lets the interface's own page answer paths that name no file.
    const std::string candidates[] = {base, base + ".html", base + "/index.html", "/index.html"};
    for (const auto& candidate : candidates) {
        if (auto bytes = read_embedded(table, candidate))
            return ServedFile{candidate, std::move(*bytes), content_type_for(candidate)};
    }
    return std::nullopt;
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".wasm", "application/wasm"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
        {".map", "application/json"},
    };
    // The extension is taken from the last path segment, so a dot in a folder name doesn't count.
    // "/a.b/app.js.map" gives ".map", and "/a.b/file" gets the default type.
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string_view ext = name.substr(dot);
        for (const auto& [suffix, type] : types)
            if (ext == suffix) return type;
    }
    return "application/octet-stream";
}

}  // namespace pellora::app
