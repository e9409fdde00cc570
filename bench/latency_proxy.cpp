// latency_proxy: a TCP relay on loopback that makes a link of a given round-trip time and, if asked, a given
// bandwidth, for the benchmarks of bench/latency.sh (the kernel here has no netem).
//
//   latency_proxy [--cut-after BYTES] [--count FILE] LISTEN_PORT TARGET_PORT ROUND_TRIP_MS [MBIT_PER_S]
//
// Every connection to 127.0.0.1:LISTEN_PORT is relayed to 127.0.0.1:TARGET_PORT. Each direction delays what
// it carries by half the round trip; with a bandwidth, each direction is one link of that rate shared by all
// connections, so that bytes queue behind each other as on a player's line. Runs until killed.
//
//   --cut-after BYTES  the first connection is closed on both sides, as a cut line would leave it, once
//                      BYTES bytes have gone from the server to the client on it; later ones are left alone
//   --count FILE       at SIGTERM or SIGINT, writes the bytes relayed in all into FILE:
//                      "down N\nup M\n" (server to client, client to server)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t READ_SIZE = 16 * 1024;         // bytes taken off a socket at once
constexpr std::size_t QUEUE_LIMIT = 4 * 1024 * 1024; // bytes held per direction before reading waits

// One direction of the line, shared by all connections: when it is free to carry the next bytes.
struct Link {
    double bytes_per_second = 0; // 0: no limit
    std::mutex mutex;
    Clock::time_point free_at{};

    // When bytes read now leave the sending end, after those queued before them.
    Clock::time_point depart(std::size_t bytes) {
        const auto now = Clock::now();
        if (bytes_per_second <= 0)
            return now;
        std::lock_guard lock(mutex);
        const auto start = std::max(now, free_at);
        free_at = start + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(static_cast<double>(bytes) / bytes_per_second));
        return free_at;
    }
};

struct Chunk {
    Clock::time_point arrive;
    std::vector<char> data;
};

// Bytes from one socket to another, each chunk handed over when it has crossed the line.
class Direction {
public:
    // `relayed` counts what this direction hands over; with `cut_after`, the connection ends after that many.
    Direction(int source, int sink, Link& line, Clock::duration delay, std::atomic<std::uint64_t>& relayed,
              std::optional<std::uint64_t> cut_after = {})
        : from(source), to(sink), link(line), one_way(delay), total(relayed), cut_at(cut_after) {}

    void read_side() {
        for (;;) {
            std::vector<char> data(READ_SIZE);
            const ssize_t count = ::read(from, data.data(), data.size());
            std::unique_lock lock(mutex);
            if (count <= 0) {
                ended = true;
                changed.notify_all();
                return;
            }
            data.resize(static_cast<std::size_t>(count));
            changed.wait(lock, [&] { return queued < QUEUE_LIMIT || broken; });
            if (broken)
                return;
            queued += data.size();
            chunks.push_back({link.depart(data.size()) + one_way, std::move(data)});
            changed.notify_all();
        }
    }

    void write_side() {
        for (;;) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return !chunks.empty() || ended; });
            if (chunks.empty()) {
                ::shutdown(to, SHUT_WR);
                return;
            }
            Chunk chunk = std::move(chunks.front());
            chunks.pop_front();
            queued -= chunk.data.size();
            changed.notify_all();
            lock.unlock();
            std::this_thread::sleep_until(chunk.arrive);
            std::size_t size = chunk.data.size();
            if (cut_at)
                size = static_cast<std::size_t>(std::min<std::uint64_t>(size, *cut_at - handed_over));
            std::size_t sent = 0;
            while (sent < size) {
                const ssize_t count = ::send(to, chunk.data.data() + sent, size - sent, MSG_NOSIGNAL);
                if (count <= 0) {
                    lock.lock();
                    broken = true;
                    changed.notify_all();
                    return;
                }
                sent += static_cast<std::size_t>(count);
                total += static_cast<std::uint64_t>(count);
            }
            handed_over += sent;
            if (cut_at && handed_over >= *cut_at) {
                // Both ends at once: every thread of the connection sees its socket end and stops.
                ::shutdown(to, SHUT_RDWR);
                ::shutdown(from, SHUT_RDWR);
                lock.lock();
                broken = true;
                changed.notify_all();
                return;
            }
        }
    }

private:
    int from;
    int to;
    Link& link;
    Clock::duration one_way;
    std::atomic<std::uint64_t>& total;
    std::optional<std::uint64_t> cut_at;
    std::uint64_t handed_over = 0; // by the writing side only
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Chunk> chunks;
    std::size_t queued = 0;
    bool ended = false;
    bool broken = false;
};

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// What has crossed the proxy in each direction, over all connections.
struct Tally {
    std::atomic<std::uint64_t> down{0};
    std::atomic<std::uint64_t> up{0};
};

void relay(int client, int target_port, Link& down, Link& up, Clock::duration one_way, Tally& tally,
           std::optional<std::uint64_t> cut_after) {
    const int server = connect_to(target_port);
    if (server < 0) {
        ::close(client);
        return;
    }
    for (const int fd : {client, server}) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    Direction to_server(client, server, up, one_way, tally.up);
    Direction to_client(server, client, down, one_way, tally.down, cut_after);
    std::thread threads[] = {
        std::thread([&] { to_server.read_side(); }), std::thread([&] { to_server.write_side(); }),
        std::thread([&] { to_client.read_side(); }), std::thread([&] { to_client.write_side(); })};
    for (std::thread& thread : threads)
        thread.join();
    ::close(client);
    ::close(server);
}

// Writes the tally into `file` (through a temporary, so that a reader never sees half of it).
bool write_tally(const std::string& file, const Tally& tally) {
    const std::string temporary = file + ".tmp";
    FILE* out = std::fopen(temporary.c_str(), "w");
    if (!out)
        return false;
    const bool written =
        std::fprintf(out, "down %llu\nup %llu\n", static_cast<unsigned long long>(tally.down),
                     static_cast<unsigned long long>(tally.up)) > 0;
    return std::fclose(out) == 0 && written && std::rename(temporary.c_str(), file.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv) {
    constexpr char USAGE[] =
        "usage: latency_proxy [--cut-after BYTES] [--count FILE] LISTEN_PORT TARGET_PORT "
        "ROUND_TRIP_MS [MBIT_PER_S]\n";
    std::optional<std::uint64_t> cut_after;
    std::optional<std::string> count_file;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--cut-after" || arg == "--count") && i + 1 < argc) {
            if (arg == "--cut-after")
                cut_after = std::strtoull(argv[++i], nullptr, 10);
            else
                count_file = argv[++i];
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() < 3 || positional.size() > 4) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    const int listen_port = std::atoi(positional[0].c_str());
    const int target_port = std::atoi(positional[1].c_str());
    const auto one_way = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(std::atof(positional[2].c_str()) / 2));
    Link down;
    Link up;
    if (positional.size() == 4)
        down.bytes_per_second = up.bytes_per_second = std::atof(positional[3].c_str()) * 1e6 / 8;
    std::signal(SIGPIPE, SIG_IGN);

    // SIGTERM and SIGINT go to one thread, which writes the tally and ends the process; every thread started
    // from here on inherits the blocked mask.
    Tally tally;
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::thread([&] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        if (count_file && !write_tally(*count_file, tally)) {
            std::perror("latency_proxy: --count");
            std::_Exit(1);
        }
        std::_Exit(0);
    }).detach();

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(listen_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0) {
        std::perror("latency_proxy");
        return 1;
    }
    for (bool first = true;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        const std::optional<std::uint64_t> cut = first ? cut_after : std::nullopt;
        first = false;
        std::thread([=, &down, &up, &tally] {
            relay(client, target_port, down, up, one_way, tally, cut);
        }).detach();
    }
}
