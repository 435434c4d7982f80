#pragma once

#include <memory>

#include "platform/plugins/fs_scope.hpp"
#include "platform/plugins/plugin.hpp"

namespace pellora::platform {

// The file-system plug-in ("fs"), reading only paths in the scope:
//   stat {path} → {isFile, isDirectory, isSymlink, size, mtime, atime,
//                  birthtime, readonly, mode} (times in ms since 1970 or null;
//                  links are followed, isSymlink tells whether `path` is one)
//   read_file {path} → the file's bytes as one standard Base64 text
//                  (decode in the page, e.g. Uint8Array.fromBase64)
// Paths outside the scope are refused with "Reading <path> is not allowed:
// choose the file again."
class FsPlugin final : public Plugin {
public:
    explicit FsPlugin(std::shared_ptr<FsScope> scope);

    [[nodiscard]] std::string_view name() const override { return "fs"; }
    void call(std::string_view command, const nlohmann::json& args, PluginReply reply) override;

private:
    std::shared_ptr<FsScope> m_scope;
};

}  // namespace pellora::platform
