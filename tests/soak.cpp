// quorvel-soak: drives a running quorvel-host with many clients sending mixed valid and invalid
// requests, pipelined in bursts, and checks every reply byte for byte against an independent
// model of the tables. Each client writes and reads only its own address range, so the models
// do not depend on how the server interleaves clients.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/process_stats/process_stats.h"
#include "common/testing/request_frames.h"
#include "common/wire/client_socket.h"

namespace {

const int kRange = 1024;  // addresses per client
const int kStation = 1;

struct Totals {
    std::atomic<long> requests{0}, mismatches{0}, errors{0};
};

std::string Exception(int transaction, int fc, int code) {
    return Be16(transaction) + Be16(0) + Be16(3) + static_cast<char>(kStation) +
           static_cast<char>((fc + 0x80) & 0xFF) + static_cast<char>(code);
}

class Client {
  public:
    // The model starts from zeroed tables: the soak runs against a freshly started server.
    Client(int port, int index, unsigned seed, Totals &totals)
        : port_(port),
          base_(index * kRange),
          random_(seed),
          totals_(totals),
          bits_(kRange),
          registers_(kRange) {
        Connect();
    }
    ~Client() {
        if (fd_ >= 0) close(fd_);
    }

    // A new connection; the model carries over, since the server's tables do.
    void Connect() {
        if (fd_ >= 0) close(fd_);
        fd_ = ConnectTcp("127.0.0.1", port_);
        if (fd_ < 0) ++totals_.errors;
    }

    // One burst of 1 to 8 requests in one write, then every reply read and compared.
    bool Burst() {
        if (fd_ < 0) return false;
        std::string out;
        std::vector<std::string> expected;
        const int count = 1 + static_cast<int>(random_() % 8);
        for (int i = 0; i < count; ++i) {
            std::string reply;
            out += Next(&reply);
            if (!reply.empty()) expected.push_back(reply);
        }
        if (send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
            return Fail();
        totals_.requests += count;
        for (const std::string &want : expected) {
            std::string got;
            if (!ReadFrame(&got)) return Fail();
            if (got != want) ++totals_.mismatches;
        }
        return true;
    }

  private:
    int Pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

    // The next request, and the reply the model expects (empty: no reply).
    std::string Next(std::string *reply) {
        const int t = transaction_++ & 0xFFFF;
        const int kind = Pick(14);
        const int start = Pick(kRange), room = kRange - start;
        switch (kind) {
            case 0:
            case 1: {  // read registers, fc 3 or 4
                const int n = 1 + Pick(std::min(room, 125));
                std::string data;
                for (int i = 0; i < n; ++i) data += Be16(registers_[start + i]);
                const int fc = kind == 0 ? 3 : 4;
                *reply = Be16(t) + Be16(0) + Be16(3 + 2 * n) + char(kStation) + char(fc) +
                         char(2 * n) + data;
                return Frame(t, kStation, fc, Be16(base_ + start) + Be16(n));
            }
            case 2:
            case 3: {  // read bits, fc 1 or 2
                const int n = 1 + Pick(std::min(room, 2000));
                std::string data((n + 7) / 8, '\0');
                for (int i = 0; i < n; ++i)
                    if (bits_[start + i])
                        data[i / 8] = static_cast<char>(data[i / 8] | (1 << (i % 8)));
                const int fc = kind == 2 ? 1 : 2;
                *reply = Be16(t) + Be16(0) + Be16(3 + static_cast<int>(data.size())) +
                         char(kStation) + char(fc) + char(data.size()) + data;
                return Frame(t, kStation, fc, Be16(base_ + start) + Be16(n));
            }
            case 4: {  // write single register
                const int value = Pick(65536);
                registers_[start] = static_cast<uint16_t>(value);
                const std::string request =
                    Frame(t, kStation, 6, Be16(base_ + start) + Be16(value));
                *reply = request;
                return request;
            }
            case 5: {  // write multiple registers
                const int n = 1 + Pick(std::min(room, 123));
                std::string data;
                for (int i = 0; i < n; ++i) {
                    registers_[start + i] = static_cast<uint16_t>(random_());
                    data += Be16(registers_[start + i]);
                }
                const std::string head = Be16(base_ + start) + Be16(n);
                *reply = Be16(t) + Be16(0) + Be16(6) + char(kStation) + char(16) + head;
                return Frame(t, kStation, 16, head + char(2 * n) + data);
            }
            case 6: {  // write single coil
                const bool on = Pick(2);
                bits_[start] = on;
                const std::string request =
                    Frame(t, kStation, 5, Be16(base_ + start) + Be16(on ? 0xFF00 : 0));
                *reply = request;
                return request;
            }
            case 7: {  // write multiple coils
                const int n = 1 + Pick(std::min(room, 1968));
                std::string data((n + 7) / 8, '\0');
                for (int i = 0; i < n; ++i) {
                    bits_[start + i] = Pick(2);
                    if (bits_[start + i])
                        data[i / 8] = static_cast<char>(data[i / 8] | (1 << (i % 8)));
                }
                const std::string head = Be16(base_ + start) + Be16(n);
                *reply = Be16(t) + Be16(0) + Be16(6) + char(kStation) + char(15) + head;
                return Frame(t, kStation, 15, head + char(data.size()) + data);
            }
            case 8: {  // an unknown function code
                const int fc = 17 + Pick(100);
                *reply = Exception(t, fc, 1);
                return Frame(t, kStation, fc, Be16(base_ + start) + Be16(1));
            }
            case 9:  // a read too large for the byte count
                *reply = Exception(t, 3, 3);
                return Frame(t, kStation, 3, Be16(base_ + start) + Be16(128 + Pick(1000)));
            case 10:  // a range past the last address
                *reply = Exception(t, 1, 2);
                return Frame(t, kStation, 1, Be16(0xFFFF - Pick(10)) + Be16(20));
            case 11:  // a coil value that is neither on nor off
                *reply = Exception(t, 5, 3);
                return Frame(t, kStation, 5, Be16(base_ + start) + Be16(1 + Pick(0xFEFF)));
            case 12:  // for another station: no reply
                return Frame(t, kStation + 1 + Pick(200), 6,
                             Be16(base_ + start) + Be16(Pick(65536)));
            default:  // a broadcast write: accepted, not executed, no reply
                return Frame(t, 0, 6, Be16(base_ + start) + Be16(Pick(65536)));
        }
    }

    bool ReadExactly(char *out, size_t n) {
        size_t done = 0;
        while (done < n) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) return false;
            const ssize_t got = recv(fd_, out + done, n - done, 0);
            if (got <= 0) return false;
            done += static_cast<size_t>(got);
        }
        return true;
    }

    bool ReadFrame(std::string *frame) {
        char header[7];
        if (!ReadExactly(header, sizeof header)) return false;
        const size_t length =
            (static_cast<uint8_t>(header[4]) << 8) | static_cast<uint8_t>(header[5]);
        if (length < 1) return false;
        frame->assign(header, sizeof header);
        frame->resize(6 + length);
        return ReadExactly(&(*frame)[7], length - 1);
    }

    bool Fail() {
        ++totals_.errors;
        close(fd_);
        fd_ = -1;
        return false;
    }

    int fd_ = -1;
    int port_;
    int base_;
    int transaction_ = 0;
    std::mt19937 random_;
    Totals &totals_;
    std::vector<uint8_t> bits_;
    std::vector<uint16_t> registers_;
};

}  // namespace

int main(int argc, char **argv) {
    int port = 1502, clients = 16, pid = 0;
    double seconds = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--port")
            port = std::atoi(argv[i + 1]);
        else if (name == "--clients")
            clients = std::atoi(argv[i + 1]);
        else if (name == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (name == "--server-pid")
            pid = std::atoi(argv[i + 1]);
        else {
            std::fprintf(
                stderr,
                "usage: quorvel-soak [--port N] [--clients N] [--seconds S] [--server-pid PID]\n");
            return 2;
        }
    }
    if (clients < 1 || clients > 64) clients = 16;  // 64 ranges of 1024 fit the address space
    const long rssStart = pid ? ResidentKb(pid) : -1;
    const int fdsStart = pid ? OpenDescriptors(pid) : -1;

    Totals totals;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            // Each client reconnects now and then, so connections come and go during the soak.
            Client client(port, c, c * 7919u + 1, totals);
            while (std::chrono::steady_clock::now() < deadline) {
                for (int burst = 0; burst < 2000 && std::chrono::steady_clock::now() < deadline;
                     ++burst)
                    if (!client.Burst()) return;
                client.Connect();
            }
        });
    }
    for (auto &t : threads) t.join();

    std::printf("soak: %ld requests, %ld mismatches, %ld errors in %.0f s with %d clients\n",
                totals.requests.load(), totals.mismatches.load(), totals.errors.load(), seconds,
                clients);
    if (pid) {
        usleep(200000);  // let the server close what the clients left
        std::printf("soak: server descriptors %d -> %d, resident set %ld kB -> %ld kB\n", fdsStart,
                    OpenDescriptors(pid), rssStart, ResidentKb(pid));
    }
    return totals.mismatches == 0 && totals.errors == 0 ? 0 : 1;
}
