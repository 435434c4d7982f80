#include "sessions/policy/git/git_index.hpp"

#include <cstdint>

#include "core/git_discovery.hpp"
#include "core/text.hpp"

namespace fs = std::filesystem;

namespace pellora::sessions {
namespace {

// The largest index read: a repository of a few hundred thousand files.
constexpr std::uint64_t index_bytes = 512ULL * 1024 * 1024;

constexpr std::uint32_t mode_type = 0170000, gitlink_mode = 0160000;
constexpr std::uint16_t name_mask = 0x0fff, extended_flag = 0x4000;
// What every entry begins with: times, device, inode, mode, owner, size.
constexpr std::size_t stat_bytes = 40, mode_at = 24;

class IndexReader {
public:
    IndexReader(std::string_view bytes, std::size_t hash_bytes) : m_bytes(bytes), m_hash(hash_bytes) {}

    std::optional<GitIndexLinks> read() {
        if (m_bytes.size() < 12 + m_hash || m_bytes.substr(0, 4) != "DIRC") return std::nullopt;
        std::uint32_t version = number(4, 4), count = number(8, 4);
        if (version < 2 || version > 4) return std::nullopt;
        m_end = m_bytes.size() - m_hash;  // the checksum closes the file
        m_at = 12;
        GitIndexLinks links;
        std::string previous;
        for (std::uint32_t i = 0; i < count; ++i) {
            auto name = entry(version, previous);
            if (!name) return std::nullopt;
            if (m_gitlink) {
                // git goes by the name up to its first NUL; a split index's
                // replacement has no name of its own.
                std::string path = name->substr(0, name->find('\0'));
                if (path.empty()) return std::nullopt;
                links.gitlinks.push_back(std::move(path));
            }
            previous = std::move(*name);
        }
        // Extensions: a name of four bytes, a size, the data. Only "link"
        // matters here: it names the shared part of a split index.
        while (m_at + 8 <= m_end) {
            std::string_view name = m_bytes.substr(m_at, 4);
            std::uint64_t size = number(m_at + 4, 4);
            m_at += 8;
            if (size > m_end - m_at) return std::nullopt;
            if (name == "link") {
                if (size < m_hash) return std::nullopt;
                std::string_view id = m_bytes.substr(m_at, m_hash);
                if (id.find_first_not_of('\0') != std::string_view::npos) links.shared_index = core::lower_hex(id);
            }
            m_at += size;
        }
        return links;
    }

private:
    std::uint64_t number(std::size_t at, std::size_t width) const {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(m_bytes[at + i]);
        return value;
    }

    // git's variable-length number of version 4 (each further byte adds one
    // before shifting); none past the end or on overflow.
    std::optional<std::uint64_t> varint() {
        if (m_at >= m_end) return std::nullopt;
        auto c = static_cast<unsigned char>(m_bytes[m_at++]);
        std::uint64_t value = c & 127;
        while (c & 128) {
            ++value;
            if (value == 0 || value >> 57) return std::nullopt;
            if (m_at >= m_end) return std::nullopt;
            c = static_cast<unsigned char>(m_bytes[m_at++]);
            value = (value << 7) + (c & 127);
        }
        return value;
    }

    // One entry's path; sets whether it is a gitlink. The length in the flags
    // counts unless it is the largest, when the name runs to its NUL (as git
    // reads it); version 4 writes only what differs from the path before.
    std::optional<std::string> entry(std::uint32_t version, const std::string& previous) {
        std::size_t start = m_at, fixed = stat_bytes + m_hash + 2;
        if (fixed > m_end - m_at) return std::nullopt;
        m_gitlink = (number(start + mode_at, 4) & mode_type) == gitlink_mode;
        auto flags = static_cast<std::uint16_t>(number(start + stat_bytes + m_hash, 2));
        if (flags & extended_flag) {
            fixed += 2;
            if (fixed > m_end - m_at) return std::nullopt;
        }
        m_at += fixed;
        std::size_t copied = 0;
        if (version == 4) {
            auto strip = varint();
            if (!strip || *strip > previous.size()) return std::nullopt;
            copied = previous.size() - *strip;
        }
        std::size_t length = flags & name_mask;
        std::string_view rest = m_bytes.substr(m_at, m_end - m_at);
        if (length == name_mask) {
            std::size_t nul = rest.find('\0');
            if (nul == std::string_view::npos) return std::nullopt;
            length = nul + copied;
        }
        if (length < copied) return std::nullopt;
        std::size_t own = length - copied;
        if (own + 1 > rest.size()) return std::nullopt;
        std::string name = previous.substr(0, copied) + std::string(rest.substr(0, own));
        if (version == 4) {
            m_at += own + 1;
        } else {
            // Padded with one to eight NULs to a multiple of eight bytes.
            std::size_t size = (fixed + length + 8) & ~std::size_t{7};
            if (size > m_end - start) return std::nullopt;
            m_at = start + size;
        }
        return name;
    }

    std::string_view m_bytes;
    std::size_t m_hash;
    std::size_t m_at = 0, m_end = 0;
    bool m_gitlink = false;
};

}  // namespace

std::optional<GitIndexLinks> read_index_links(std::string_view bytes, std::size_t hash_bytes) {
    return IndexReader(bytes, hash_bytes).read();
}

std::optional<std::vector<std::string>> index_gitlinks(const fs::path& git_dir, std::size_t hash_bytes) {
    std::error_code ec;
    if (fs::symlink_status(git_dir / "index", ec).type() == fs::file_type::not_found) return std::vector<std::string>{};
    auto bytes = core::read_repository_file(git_dir / "index", index_bytes);
    if (!bytes) return std::nullopt;
    auto links = read_index_links(*bytes, hash_bytes);
    if (!links) return std::nullopt;
    if (links->shared_index) {
        // Without its shared part git refuses the index.
        fs::path shared = git_dir / ("sharedindex." + *links->shared_index);
        if (fs::symlink_status(shared, ec).type() != fs::file_type::not_found) {
            auto shared_bytes = core::read_repository_file(shared, index_bytes);
            if (!shared_bytes) return std::nullopt;
            auto shared_links = read_index_links(*shared_bytes, hash_bytes);
            if (!shared_links) return std::nullopt;
            links->gitlinks.insert(links->gitlinks.end(), shared_links->gitlinks.begin(), shared_links->gitlinks.end());
        }
    }
    return std::move(links->gitlinks);
}

}  // namespace pellora::sessions
