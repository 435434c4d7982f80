// The secret store where no Secret Service can be reached, and the memory
// store other areas' tests use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/memory_keychain_store.hpp"
#include "platform/secret_store.hpp"

namespace fs = std::filesystem;
using namespace pellora::platform;
using ::testing::StartsWith;

namespace {

// What a read answered, as one comparable text.
std::string shown(const std::expected<std::optional<std::string>, std::string>& read) {
    if (!read) return "error: " + read.error();
    return read->has_value() ? "secret: " + **read : "nothing";
}

constexpr const char* no_access = "Couldn't access platform secure storage: ";

// Sets or clears environment variables for one test and puts them back.
class Environment {
public:
    void set(const char* name, std::optional<std::string> value) {
        const char* old = std::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~Environment() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

class NoSecretService : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pellora-secrets-XXXXXX";
        root = ::mkdtemp(pattern);
        // An X display makes GLib start a bus of its own when it finds none;
        // the store must not.
        env.set("DISPLAY", ":0");
        env.set("XDG_RUNTIME_DIR", root.string());
    }
    void TearDown() override {
        if (bus_pid > 0) {
            ::kill(bus_pid, SIGTERM);
            ::waitpid(bus_pid, nullptr, 0);
        }
        if (listener >= 0) ::close(listener);
        fs::remove_all(root);
    }

    // Every operation answers the no-access error.
    static void expect_no_access(KeychainStore& store) {
        auto read = store.get("account");
        ASSERT_FALSE(read);
        EXPECT_THAT(read.error(), StartsWith(no_access));
        auto written = store.set("account", "secret");
        ASSERT_FALSE(written);
        EXPECT_THAT(written.error(), StartsWith(no_access));
        auto removed = store.remove("account");
        ASSERT_FALSE(removed);
        EXPECT_THAT(removed.error(), StartsWith(no_access));
    }

    // A real bus on which nobody owns or can start org.freedesktop.secrets.
    // Under a policy that lets nobody receive, the bus never answers.
    std::string start_bus(std::string_view policy = "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/>") {
        fs::create_directories(root / "services");
        std::ofstream(root / "bus.conf") << "<busconfig><type>session</type>"
                                         << "<listen>unix:path=" << (root / "bus").string() << "</listen>"
                                         << "<servicedir>" << (root / "services").string() << "</servicedir>"
                                         << "<policy context=\"default\">" << policy << "</policy></busconfig>";
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        bus_pid = ::fork();
        if (bus_pid == 0) {
            ::dup2(out[1], 1);
            ::dup2(::open("/dev/null", O_WRONLY), 2);
            ::close(out[0]);
            std::string config = "--config-file=" + (root / "bus.conf").string();
            ::execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", "--print-address=1", nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        std::string address;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') address += c;
        ::close(out[0]);
        return address;
    }

    fs::path root;
    Environment env;
    pid_t bus_pid = -1;
    int listener = -1;
};

}  // namespace

TEST_F(NoSecretService, NoSessionBusIsAnAccessErrorWithoutStartingOne) {
    env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    auto store = make_keychain_store("test.pellora.nobus");
    expect_no_access(*store);

    env.set("DBUS_SESSION_BUS_ADDRESS", "autolaunch:");
    expect_no_access(*store);

    // Reads of many accounts fail each with the same error, tried once.
    std::vector<std::string> accounts = {"a", "b"};
    auto reads = store->get_each(accounts);
    ASSERT_EQ(reads.size(), 2u);
    for (const auto& read : reads) {
        ASSERT_FALSE(read);
        EXPECT_THAT(read.error(), ::testing::StartsWith("Couldn't access platform secure storage: "));
    }
}

TEST_F(NoSecretService, DeadOrSilentBusIsAnAccessError) {
    auto store = make_keychain_store("test.pellora.deadbus");
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "nobody-listens").string());
    expect_no_access(*store);

    // A socket that accepts connections but never answers: the connection
    // attempt gives up instead of hanging.
    listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (root / "silent").string();
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);
    EXPECT_THAT(shown(store->get("account")), StartsWith(std::string("error: ") + no_access));

    // A bus that lets us in but never answers the greeting.
    env.set("DBUS_SESSION_BUS_ADDRESS", start_bus("<allow send_destination=\"*\"/>"));
    EXPECT_THAT(shown(store->get("account")), StartsWith(std::string("error: ") + no_access));
}

TEST_F(NoSecretService, BusWithoutSecretServiceIsAnAccessError) {
    auto address = start_bus();
    ASSERT_FALSE(address.empty());
    env.set("DBUS_SESSION_BUS_ADDRESS", address);
    expect_no_access(*make_keychain_store("test.pellora.noservice"));

    // The same bus found the usual way, at $XDG_RUNTIME_DIR/bus.
    env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    expect_no_access(*make_keychain_store("test.pellora.noservice"));
}

// Bad names fail before anything is sent: with no bus at all, any attempt to
// reach the store would answer the access error instead.
TEST_F(NoSecretService, InvalidNamesFailBeforeReachingTheStore) {
    env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    struct Case {
        std::string service;
        std::string account;
        const char* error;
    } cases[] = {
        {"app.pellora.providers", "", "Attribute user is invalid: cannot be empty"},
        {"", "account", "Attribute service is invalid: cannot be empty"},
        {"", "", "Attribute service is invalid: cannot be empty"},
        {"app.pellora.providers", std::string("a\0b", 3), "Attribute user is invalid: cannot contain NUL characters"},
        {"app.pellora.providers", "\xff", "Attribute user is invalid: is not UTF-8 text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto store = make_keychain_store(c.service);
        auto read = store->get(c.account);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
        auto written = store->set(c.account, "secret");
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), c.error);
        auto removed = store->remove(c.account);
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error(), c.error);
    }
}

TEST(MemoryKeychainStore, KeepsSecretsAndFailsOnDemand) {
    auto store = make_memory_keychain_store();
    EXPECT_EQ(shown(store->get("a")), "nothing");
    ASSERT_TRUE(store->set("a", "one"));
    ASSERT_TRUE(store->set("a", "two"));
    EXPECT_EQ(shown(store->get("a")), "secret: two");

    store->fail_with("Platform secure storage failure: broken");
    EXPECT_EQ(store->get("a").error(), "Platform secure storage failure: broken");
    EXPECT_EQ(store->set("a", "three").error(), "Platform secure storage failure: broken");
    EXPECT_EQ(store->remove("a").error(), "Platform secure storage failure: broken");

    store->fail_with(std::nullopt);
    EXPECT_EQ(shown(store->get("a")), "secret: two");
    ASSERT_TRUE(store->remove("a"));
    ASSERT_TRUE(store->remove("a"));
    EXPECT_EQ(shown(store->get("a")), "nothing");
}
