// A light client for the broadcast benchmark: N WebSocket clients speaking
// Engine.IO 4 / Socket.IO 5 as a browser does, on a few epoll threads.
//
//   fanout_client HOST PORT CLIENTS [THREADS] [EVENT]
//
// Each client upgrades GET /socket.io/?EIO=4&transport=websocket, reads the
// open packet, joins namespace "/" ("40") and waits for the answer, answers
// every ping ("2") with a pong ("3"), and reads the "42" events named EVENT
// (default "bench"), whose payload carries "seq": 0, 1, 2, ... Every client
// must get every event exactly once and in order; anything else is a failure.
//
// Standard output, one line each:
//   ready               every client has joined
//   seq N NANOSECONDS   the last client got event N at this CLOCK_MONOTONIC time
//   error TEXT          a failure; the program then exits with status 1
// It ends when standard input closes.
//
// Real browsers sit on other machines; on one machine the clients' decoding
// competes with the server for the same cores. This client decodes only what
// the benchmark needs, so that the time measured is mostly the server's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

std::mutex out_mu;

void say(const std::string& line) {
    std::lock_guard lock(out_mu);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

[[noreturn]] void fail(const std::string& text) {
    say("error " + text);
    std::_Exit(1);
}

std::int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

struct Config {
    std::string host;
    int port = 0;
    int clients = 0;
    int threads = 4;
    std::string event = "bench";
};

// Every thread reports each event once all of its clients have it; the last
// thread to report prints the line.
class Tally {
public:
    explicit Tally(int threads) : threads_(threads) {}
    void done(std::int64_t seq, std::int64_t at) {
        std::lock_guard lock(mu_);
        auto& entry = pending_[seq];
        if (at > entry.last) entry.last = at;
        if (++entry.threads == threads_) {
            say("seq " + std::to_string(seq) + " " + std::to_string(entry.last));
            pending_.erase(seq);
        }
    }

private:
    struct Entry {
        int threads = 0;
        std::int64_t last = 0;
    };
    const int threads_;
    std::mutex mu_;
    std::unordered_map<std::int64_t, Entry> pending_;
};

std::atomic<int> joined_total{0};

class Worker {
public:
    Worker(const Config& config, int first, int count, Tally& tally)
        : config_(config), first_(first), clients_(static_cast<std::size_t>(count)), tally_(tally) {}

    void run() {
        epfd_ = epoll_create1(0);
        if (epfd_ < 0) fail(std::string("epoll_create1: ") + std::strerror(errno));
        // At most this many handshakes at a time over all threads: a burst of
        // thousands would meet the server's cap on open HTTP connections.
        const int in_flight = std::max(1, 50 / config_.threads);
        for (int i = 0; i < in_flight && next_ < clients_.size(); ++i) open_next();
        std::vector<char> buffer(1 << 16);
        epoll_event events[256];
        for (;;) {
            int n = epoll_wait(epfd_, events, 256, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(std::string("epoll_wait: ") + std::strerror(errno));
            }
            for (int i = 0; i < n; ++i) readable(clients_[events[i].data.u32], buffer);
            // Events every client of this thread now has.
            for (auto it = counts_.begin(); it != counts_.end();) {
                if (it->second.got == clients_.size()) {
                    tally_.done(it->first, it->second.last);
                    it = counts_.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

private:
    enum class State { Handshake, Opening, Joining, Joined };
    struct Client {
        int fd = -1;
        int number = 0;
        State state = State::Handshake;
        std::string in;       // bytes not yet parsed
        std::string message;  // a fragmented message so far
        std::int64_t expected = 0;
    };
    struct Count {
        std::size_t got = 0;
        std::int64_t last = 0;
    };

    void open_next() {
        const std::size_t index = next_++;
        Client& c = clients_[index];
        c.number = first_ + static_cast<int>(index);
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (c.fd < 0) fail(std::string("socket: ") + std::strerror(errno));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(config_.port));
        if (inet_pton(AF_INET, config_.host.c_str(), &addr.sin_addr) != 1) fail("bad host " + config_.host);
        if (connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            fail("client " + std::to_string(c.number) + ": connect: " + std::strerror(errno));
        }
        int one = 1;
        setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string request =
            "GET /socket.io/?EIO=4&transport=websocket HTTP/1.1\r\n"
            "Host: " + config_.host + ":" + std::to_string(config_.port) + "\r\n"
            "Upgrade: websocket\r\n"
            "Connection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\n\r\n";
        send_all(c, request);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = static_cast<std::uint32_t>(index);
        if (epoll_ctl(epfd_, EPOLL_CTL_ADD, c.fd, &ev) != 0) fail(std::string("epoll_ctl: ") + std::strerror(errno));
    }

    // What a client sends is a few bytes, into an empty socket buffer: a
    // blocking send is fine and never waits in practice.
    void send_all(Client& c, std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail("client " + std::to_string(c.number) + ": send: " + std::strerror(errno));
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // A client's frames are masked (RFC 6455 5.3).
    void send_frame(Client& c, std::uint8_t opcode, std::string_view payload) {
        if (payload.size() > 125) fail("client frame too long");
        static constexpr std::uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
        std::string frame;
        frame.push_back(static_cast<char>(0x80 | opcode));
        frame.push_back(static_cast<char>(0x80 | payload.size()));
        frame.append(reinterpret_cast<const char*>(key), 4);
        for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
        send_all(c, frame);
    }

    void readable(Client& c, std::vector<char>& buffer) {
        for (;;) {
            ssize_t n = recv(c.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n > 0) {
                c.in.append(buffer.data(), static_cast<std::size_t>(n));
                if (static_cast<std::size_t>(n) < buffer.size()) break;
                continue;
            }
            if (n == 0) fail("client " + std::to_string(c.number) + ": the server closed the connection");
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            fail("client " + std::to_string(c.number) + ": recv: " + std::strerror(errno));
        }
        parse(c);
    }

    void parse(Client& c) {
        std::size_t pos = 0;
        if (c.state == State::Handshake) {
            auto end = c.in.find("\r\n\r\n");
            if (end == std::string::npos) return;
            if (!c.in.starts_with("HTTP/1.1 101")) {
                fail("client " + std::to_string(c.number) + ": upgrade refused: " + c.in.substr(0, c.in.find("\r\n")));
            }
            pos = end + 4;
            c.state = State::Opening;
        }
        const std::int64_t at = now_ns();
        for (;;) {
            const std::size_t left = c.in.size() - pos;
            if (left < 2) break;
            const auto* p = reinterpret_cast<const unsigned char*>(c.in.data() + pos);
            const bool fin = (p[0] & 0x80) != 0;
            const std::uint8_t opcode = p[0] & 0x0f;
            if ((p[1] & 0x80) != 0) fail("client " + std::to_string(c.number) + ": the server masked a frame");
            std::size_t header = 2;
            std::uint64_t length = p[1] & 0x7f;
            if (length == 126) {
                if (left < 4) break;
                length = (std::uint64_t{p[2]} << 8) | p[3];
                header = 4;
            } else if (length == 127) {
                if (left < 10) break;
                length = 0;
                for (int i = 0; i < 8; ++i) length = (length << 8) | p[2 + i];
                header = 10;
            }
            if (left - header < length) break;
            std::string_view payload(c.in.data() + pos + header, static_cast<std::size_t>(length));
            pos += header + static_cast<std::size_t>(length);
            switch (opcode) {
                case 0x0:
                case 0x1:
                    if (fin && c.message.empty()) {
                        on_message(c, payload, at);
                    } else {
                        c.message.append(payload);
                        if (fin) {
                            std::string whole = std::move(c.message);
                            c.message.clear();
                            on_message(c, whole, at);
                        }
                    }
                    break;
                case 0x8:
                    fail("client " + std::to_string(c.number) + ": the server closed the WebSocket");
                case 0x9:
                    send_frame(c, 0xA, payload);
                    break;
                case 0xA:
                    break;
                default:
                    fail("client " + std::to_string(c.number) + ": unexpected opcode " + std::to_string(opcode));
            }
        }
        c.in.erase(0, pos);
    }

    void on_message(Client& c, std::string_view text, std::int64_t at) {
        const std::string who = "client " + std::to_string(c.number);
        if (text == "2") {
            send_frame(c, 0x1, "3");
            return;
        }
        if (text == "6") return;  // noop
        switch (c.state) {
            case State::Opening:
                if (!text.starts_with("0{")) fail(who + ": expected the open packet, got " + std::string(text));
                send_frame(c, 0x1, "40");
                c.state = State::Joining;
                return;
            case State::Joining:
                if (!text.starts_with("40")) fail(who + ": expected the connect answer, got " + std::string(text));
                c.state = State::Joined;
                if (++joined_total == config_.clients) say("ready");
                if (next_ < clients_.size()) open_next();
                return;
            case State::Joined:
                on_event(c, text, at, who);
                return;
            case State::Handshake:
                break;
        }
        fail(who + ": unexpected message " + std::string(text));
    }

    void on_event(Client& c, std::string_view text, std::int64_t at, const std::string& who) {
        // 42["NAME",{..."seq":N...}]
        const std::string head = "42[\"" + config_.event + "\",";
        if (!text.starts_with(head)) fail(who + ": unexpected message " + std::string(text));
        auto key = text.find("\"seq\":", head.size());
        if (key == std::string_view::npos) fail(who + ": an event without \"seq\": " + std::string(text));
        const char* first = text.data() + key + 6;
        std::int64_t seq = -1;
        auto [end, ec] = std::from_chars(first, text.data() + text.size(), seq);
        if (ec != std::errc{}) fail(who + ": bad \"seq\": " + std::string(text));
        if (seq != c.expected) {
            fail(who + ": got event " + std::to_string(seq) + ", expected " + std::to_string(c.expected));
        }
        ++c.expected;
        auto& count = counts_[seq];
        ++count.got;
        if (at > count.last) count.last = at;
    }

    const Config& config_;
    const int first_;
    std::vector<Client> clients_;
    std::size_t next_ = 0;
    Tally& tally_;
    int epfd_ = -1;
    std::unordered_map<std::int64_t, Count> counts_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr, "usage: %s HOST PORT CLIENTS [THREADS] [EVENT]\n", argv[0]);
        return 2;
    }
    Config config;
    config.host = argv[1];
    config.port = std::atoi(argv[2]);
    config.clients = std::atoi(argv[3]);
    if (argc >= 5) config.threads = std::atoi(argv[4]);
    if (argc >= 6) config.event = argv[5];
    if (config.clients < 1 || config.threads < 1 || config.port < 1) {
        std::fprintf(stderr, "CLIENTS, THREADS and PORT must be positive\n");
        return 2;
    }
    config.threads = std::min(config.threads, config.clients);

    Tally tally(config.threads);
    std::vector<std::unique_ptr<Worker>> workers;
    int first = 0;
    for (int t = 0; t < config.threads; ++t) {
        int share = config.clients / config.threads + (t < config.clients % config.threads ? 1 : 0);
        workers.push_back(std::make_unique<Worker>(config, first, share, tally));
        first += share;
    }
    for (auto& w : workers) std::thread([&w] { w->run(); }).detach();
    // Runs until the driver closes standard input.
    char sink[256];
    while (read(STDIN_FILENO, sink, sizeof sink) > 0) {
    }
    std::fflush(stdout);
    std::_Exit(0);
}
