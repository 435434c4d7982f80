// pellora-test-held-read: a process that the kernel holds for good, the way
// a read from a FUSE file system whose server never answers holds it: once
// killed it waits in an uninterruptible sleep (state D) that no signal ends,
// until the file system's connection goes. Two roles, speaking through a
// Unix socket:
//
//   pellora-test-held-read serve SOCKET   outside the run: takes the
//       connection's descriptor from the reader, answers what the kernel
//       asks of the file system but the read, prints "held" once the read
//       has come, and lets the reader go (closing the connection) when its
//       input ends or it is told to end;
//   pellora-test-held-read read SOCKET    inside the run: mounts the file
//       system in a mount namespace of its own (in a user namespace of its
//       own unless it is root), hands the connection to the server and
//       reads a file there: its read never returns.
//
// Only the kernel's FUSE device is used; no library.
#include <errno.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr uint64_t file_node = 2;
constexpr const char* file_name = "held";

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "pellora-test-held-read: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

sockaddr_un address_of(const char* path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    return address;
}

bool write_file(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// One byte with room for one descriptor beside it, as SCM_RIGHTS carries it.
struct DescriptorMessage {
    char byte = 'd';
    char control[CMSG_SPACE(sizeof(int))] = {};
    iovec part{&byte, 1};
    msghdr message{};
    DescriptorMessage() {
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
};

void reply(int device, const fuse_in_header& in, int error, const void* body = nullptr, size_t size = 0) {
    fuse_out_header out{};
    out.len = static_cast<uint32_t>(sizeof out + (error == 0 ? size : 0));
    out.error = -error;
    out.unique = in.unique;
    std::vector<char> bytes(out.len);
    std::memcpy(bytes.data(), &out, sizeof out);
    if (error == 0 && size > 0) std::memcpy(bytes.data() + sizeof out, body, size);
    (void)::write(device, bytes.data(), bytes.size());
}

fuse_attr attributes_of(uint64_t node) {
    fuse_attr attr{};
    attr.ino = node;
    attr.mode = node == FUSE_ROOT_ID ? (S_IFDIR | 0555) : (S_IFREG | 0444);
    attr.nlink = node == FUSE_ROOT_ID ? 2 : 1;
    attr.size = node == FUSE_ROOT_ID ? 0 : 4096;
    attr.uid = ::getuid();
    attr.gid = ::getgid();
    attr.blksize = 4096;
    return attr;
}

// Answers every request but a read, which is held: the reader waits for good.
int serve(const char* socket_path) {
    int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = address_of(socket_path);
    ::unlink(socket_path);
    if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(socket_path, 0666) != 0 || ::listen(listening, 1) != 0)
        fail("listen");
    std::printf("listening\n");
    std::fflush(stdout);
    int peer = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) fail("accept");
    DescriptorMessage received;
    if (::recvmsg(peer, &received.message, MSG_CMSG_CLOEXEC) != 1) fail("receive the connection");
    cmsghdr* header = CMSG_FIRSTHDR(&received.message);
    if (!header || header->cmsg_type != SCM_RIGHTS) fail("receive the connection");
    int device = -1;
    std::memcpy(&device, CMSG_DATA(header), sizeof device);
    ::close(peer);
    ::close(listening);
    ::unlink(socket_path);

    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    ::sigprocmask(SIG_BLOCK, &ending, nullptr);
    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 65536);
    for (;;) {
        pollfd watched[2] = {{device, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        timespec now{0, 0};
        if (::sigtimedwait(&ending, nullptr, &now) > 0) break;
        if (::poll(watched, 2, 100) < 0 && errno != EINTR) break;
        if (watched[1].revents != 0) {
            char ignored[64];
            if (::read(STDIN_FILENO, ignored, sizeof ignored) <= 0) break;
        }
        if ((watched[0].revents & POLLIN) == 0) continue;
        ssize_t got = ::read(device, buffer.data(), buffer.size());
        if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) {
            if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT)) continue;
            break;
        }
        fuse_in_header in;
        std::memcpy(&in, buffer.data(), sizeof in);
        const char* body = buffer.data() + sizeof in;
        switch (in.opcode) {
            case FUSE_INIT: {
                fuse_init_in asked;
                std::memcpy(&asked, body, sizeof asked < in.len - sizeof in ? sizeof asked : in.len - sizeof in);
                fuse_init_out answer{};
                answer.major = FUSE_KERNEL_VERSION;
                answer.minor = asked.minor < FUSE_KERNEL_MINOR_VERSION ? asked.minor : FUSE_KERNEL_MINOR_VERSION;
                answer.max_readahead = asked.max_readahead;
                answer.max_write = 4096;
                answer.max_background = 4;
                answer.congestion_threshold = 4;
                reply(device, in, 0, &answer, sizeof answer);
                break;
            }
            case FUSE_LOOKUP: {
                if (in.nodeid != FUSE_ROOT_ID || std::strcmp(body, file_name) != 0) {
                    reply(device, in, ENOENT);
                    break;
                }
                fuse_entry_out entry{};
                entry.nodeid = file_node;
                entry.attr = attributes_of(file_node);
                reply(device, in, 0, &entry, sizeof entry);
                break;
            }
            case FUSE_GETATTR: {
                fuse_attr_out attr{};
                attr.attr = attributes_of(in.nodeid);
                reply(device, in, 0, &attr, sizeof attr);
                break;
            }
            case FUSE_OPEN:
            case FUSE_OPENDIR: {
                fuse_open_out opened{};
                opened.open_flags = FOPEN_DIRECT_IO;
                reply(device, in, 0, &opened, sizeof opened);
                break;
            }
            case FUSE_READ:
                // Taken and never answered.
                std::printf("held\n");
                std::fflush(stdout);
                break;
            case FUSE_INTERRUPT:
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
                break;  // no answer is expected, and the held read stays held
            case FUSE_RELEASE:
            case FUSE_RELEASEDIR:
            case FUSE_FLUSH:
            case FUSE_DESTROY:
                reply(device, in, 0);
                break;
            default:
                reply(device, in, ENOSYS);
        }
    }
    // Closing the last descriptor of the connection aborts it: the held read
    // fails, and the reader, long since killed, ends.
    ::close(device);
    return 0;
}

// A mount namespace of its own (and a user namespace in which it may mount,
// unless it is root), the file system mounted at FOLDER: answers the
// connection's device.
int mount_there(const char* folder) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) fail("unshare");
        if (!write_file("/proc/self/setgroups", "deny") || !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            fail("map ids");
    } else if (::unshare(CLONE_NEWNS) != 0) {
        fail("unshare");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("make mounts private");
    // Opened only now: the kernel mounts a connection only in the user
    // namespace that opened its device.
    int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0) fail("open /dev/fuse");
    std::string options = "fd=" + std::to_string(device) + ",rootmode=40000,user_id=" + std::to_string(::geteuid()) +
                          ",group_id=" + std::to_string(::getegid());
    if (::mount("pellora-held", folder, "fuse.pellora-held", MS_NOSUID | MS_NODEV, options.c_str()) != 0) fail("mount");
    return device;
}

int read_held(const char* socket_path) {
    // In the working folder, which the test removes.
    char folder[] = "held-XXXXXX";
    if (!::mkdtemp(folder)) fail("make a folder");
    int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = address_of(socket_path);
    if (peer < 0 || ::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("connect");
    const int device = mount_there(folder);
    // Whoever holds the connection answers for it: the server alone.
    DescriptorMessage sent;
    cmsghdr* header = CMSG_FIRSTHDR(&sent.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &device, sizeof device);
    if (::sendmsg(peer, &sent.message, 0) != 1) fail("hand the connection over");
    ::close(device);
    ::close(peer);
    const std::string file = std::string(folder) + "/" + file_name;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("open the held file");
    char buffer[16];
    (void)::read(fd, buffer, sizeof buffer);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "serve") return serve(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "read") return read_held(argv[2]);
    std::fprintf(stderr, "usage: pellora-test-held-read serve|read SOCKET\n");
    return 64;
}
