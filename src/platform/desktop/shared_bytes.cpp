/*
 * Makes an anonymous memory file, maps it writable for the app, then seals it, and owns descriptor
 * and mapping as a pair. `create` returns an object holding both, or undoes its steps and returns
 * the error text. Moves empty their source, so `release`, shared by the destructor and move
 * assignment, frees each pair once.
 */
#include "platform/desktop/shared_bytes.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace pellora::platform::desktop {
namespace {

std::string failure(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::expected<SharedBytes, std::string> SharedBytes::create(std::size_t capacity) {
    // Without MFD_ALLOW_SEALING the seals below would be refused.
    const int fd = ::memfd_create("pellora-page-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return std::unexpected(failure("no shared memory"));
    auto fail = [fd](std::string_view what) {
        // The text is made before `close`, which may change the `errno` it reads.
        std::string message = failure(what);
        ::close(fd);
        return std::unexpected(std::move(message));
    };
    if (::ftruncate(fd, static_cast<off_t>(capacity)) != 0) return fail("sizing the shared memory");
    // A capacity of 0 ends here with an error, as `mmap` refuses an empty length.
    void* data = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) return fail("mapping the shared memory");
    // Sealed after the app's own mapping, which stays writable: no mapping
    // made later can write, and nobody can change the size, which would
    // make the app's writes fault.
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) != 0) {
        ::munmap(data, capacity);
        return fail("sealing the shared memory");
    }
    return SharedBytes(fd, static_cast<char*>(data), capacity);
}

SharedBytes::SharedBytes(SharedBytes&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_data(std::exchange(other.m_data, nullptr)),
      m_capacity(std::exchange(other.m_capacity, 0)) {}

SharedBytes& SharedBytes::operator=(SharedBytes&& other) noexcept {
    if (this != &other) {
        // Frees the old pair while `m_capacity` still holds its mapped length; overwriting first
        // would leak it.
        release();
        m_fd = std::exchange(other.m_fd, -1);
        m_data = std::exchange(other.m_data, nullptr);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

SharedBytes::~SharedBytes() { release(); }

void SharedBytes::release() {
    if (m_data) ::munmap(m_data, m_capacity);
    if (m_fd >= 0) ::close(m_fd);
    m_data = nullptr;
    m_fd = -1;
}

}  // namespace pellora::platform::desktop
