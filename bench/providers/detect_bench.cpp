// The wall time of local-server detection, which the providers screen waits
// for each time it opens: with nothing listening on 11434 and 1234, and with
// both ports taken by listeners that accept connections but never answer
// (the goal: about the 0.8 s probe limit, not the sum of both probes).
//
//   pellora_providers_detect_bench [runs]      (default 5)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/local_detect.hpp"

namespace {

// A socket listening on 127.0.0.1:port whose connections the kernel accepts
// and nobody serves; -1 when the port is taken.
int silent_listener(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void measure(const char* label, int runs) {
    std::vector<double> seconds;
    std::string found;
    for (int i = 0; i < runs; ++i) {
        auto started = std::chrono::steady_clock::now();
        found = pellora::providers::detect_local_providers(false).dump();
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%-34s median %.3f s, worst %.3f s  %s\n", label, seconds[seconds.size() / 2], seconds.back(),
                found.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    int ollama = silent_listener(11434);
    int lmstudio = silent_listener(1234);
    if (ollama < 0 || lmstudio < 0) {
        std::printf("port 11434 or 1234 is taken here; measuring what listens there\n");
        measure("with what is running", runs);
        return 0;
    }
    ::close(ollama);
    ::close(lmstudio);
    measure("nothing listening", runs);
    ollama = silent_listener(11434);
    lmstudio = silent_listener(1234);
    measure("listeners that never answer", runs);
    ::close(ollama);
    ::close(lmstudio);
    return 0;
}
