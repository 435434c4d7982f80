#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora::sessions {

// What an index file says of the repositories git may enter from it: the
// paths of its gitlink entries (mode 160000), and the name of the shared
// part a split index keeps the rest of its entries in.
struct GitIndexLinks {
    std::vector<std::string> gitlinks;
    std::optional<std::string> shared_index;  // the shared part's object id, in hexadecimal
};

// The index's bytes read as git reads them (versions 2 to 4, object ids of
// `hash_bytes` bytes); none when git would refuse them, or when an entry of
// a split index replaces a shared one with a gitlink, which only the split
// index's bitmaps could place.
[[nodiscard]] std::optional<GitIndexLinks> read_index_links(std::string_view bytes, std::size_t hash_bytes);

// Every gitlink path of the index in `git_dir`, its shared part included:
// empty without an index, none when it can't be read.
[[nodiscard]] std::optional<std::vector<std::string>> index_gitlinks(const std::filesystem::path& git_dir,
                                                                     std::size_t hash_bytes);

}  // namespace pellora::sessions
