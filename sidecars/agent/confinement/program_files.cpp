/*
 * Works out which files the kernel has to be able to run for one program to start: the file
 * itself, the interpreter its header or "#!" line names, that one's own, and so on. It goes round
 * by round, resolving links before it looks into a file, and passes over what can't be resolved or
 * was already listed. Nothing is run; the files are only opened and their first bytes and program
 * headers read.
 */
#include "confinement/program_files.hpp"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace pellora::agent {
namespace {

// Reads up to `size` bytes at `offset`; false unless all came.
bool read_at(int fd, void* into, std::size_t size, off_t offset) {
    return ::pread(fd, into, size, offset) == static_cast<ssize_t>(size);
}

// The interpreter a file asks the kernel for: an ELF program's PT_INTERP,
// or a script's "#!" line (program and first word after it).
struct Interpreter {
    fs::path program;
    std::string argument;
};

std::optional<Interpreter> interpreter_of(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<Interpreter> found;
    char start[256] = {};
    // One byte less than the buffer is read, so a "#!" line counts only as far as its first 255
    // bytes.
    ssize_t got = ::pread(fd, start, sizeof start - 1, 0);
    if (got >= 2 && start[0] == '#' && start[1] == '!') {
        std::string line(start + 2, static_cast<std::size_t>(got - 2));
        line = line.substr(0, line.find('\n'));
        auto first = line.find_first_not_of(" \t");
        if (first != std::string::npos) {
            auto end = line.find_first_of(" \t", first);
            Interpreter interpreter{line.substr(first, end == std::string::npos ? end : end - first), {}};
            if (end != std::string::npos) {
                auto arg = line.find_first_not_of(" \t", end);
                // Without a blank after the argument the subtraction yields a huge count, which
                // substr cuts to the rest of the line.
                if (arg != std::string::npos) interpreter.argument = line.substr(arg, line.find_first_of(" \t", arg) - arg);
            }
            found = interpreter;
        }
    } else if (got >= static_cast<ssize_t>(sizeof(Elf64_Ehdr)) && std::memcmp(start, ELFMAG, SELFMAG) == 0 &&
               start[EI_CLASS] == ELFCLASS64) {
        Elf64_Ehdr header;
        std::memcpy(&header, start, sizeof header);
        for (unsigned i = 0; i < header.e_phnum && !found; ++i) {
            Elf64_Phdr segment;
            if (!read_at(fd, &segment, sizeof segment, static_cast<off_t>(header.e_phoff + i * header.e_phentsize))) break;
            // The size comes from the file, so it is bounded before a string of that length is
            // made.
            if (segment.p_type != PT_INTERP || segment.p_filesz == 0 || segment.p_filesz > 4096) continue;
            std::string name(segment.p_filesz, '\0');
            if (!read_at(fd, name.data(), name.size(), static_cast<off_t>(segment.p_offset))) break;
            // The stored path ends in a NUL that counts towards the segment's size; left in, it
            // would become part of the path.
            name.resize(std::strlen(name.c_str()));
            found = Interpreter{name, {}};
        }
    }
    ::close(fd);
    return found;
}

}  // namespace

std::vector<fs::path> files_run_for(const fs::path& path, const std::vector<fs::path>& path_folders) {
    std::vector<fs::path> out;
    std::vector<fs::path> pending{path};
    // A loader or interpreter has one of its own at most a few times over.
    for (int depth = 0; !pending.empty() && depth < 8; ++depth) {
        std::vector<fs::path> next;
        for (const auto& file : pending) {
            std::error_code ec;
            fs::path resolved = fs::canonical(file, ec);
            // Skipping files already listed stops loops and repeats: env and python3 usually name
            // the same loader, which is listed once.
            if (ec || std::find(out.begin(), out.end(), resolved) != out.end()) continue;
            out.push_back(resolved);
            auto interpreter = interpreter_of(resolved);
            if (!interpreter || !interpreter->program.is_absolute()) continue;
            next.push_back(interpreter->program);
            // "#!/usr/bin/env python3": env runs the program PATH finds.
            if (interpreter->program.filename() == "env" && !interpreter->argument.empty() &&
                !interpreter->argument.starts_with('-'))
                for (const auto& folder : path_folders)
                    if (::access((folder / interpreter->argument).c_str(), X_OK) == 0) {
                        // For a script starting "#!/usr/bin/env python3", the first round lists
                        // the script, the second env and the python3 found here, the third their
                        // loader. The first folder with a match wins, as in env's own search.
                        next.push_back(folder / interpreter->argument);
                        break;
                    }
        }
        pending = std::move(next);
    }
    return out;
}

}  // namespace pellora::agent
