// The bus daemon reading from its clients: two clients connect, then the
// input is a run of steps, each "S LL LL bytes": S & 3 is 0 or 1 for bytes
// that client A or B writes (LL LL their big-endian count), 2 or 3 for
// client A or B hanging up. After each step the daemon handles everything
// that is ready, as its loop would; at the end both clients hang up.
//
// Ids come from a counter instead of the kernel's random numbers, so that
// inputs can name them: client A is 0x10000, client B 0x10001, and each
// object and type takes the next number.
//
// Checked besides the sanitizers: everything the daemon sends a client is
// well framed, and once both clients are gone no object remains.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

#include "bus_bytes.h"
#include "ubusd.h"

namespace {

uint32_t next_id;
int listen_fd = -1;
int epoll_fd = -1;
sockaddr_un listen_addr;
socklen_t listen_addr_len;

[[noreturn]] void violated(const char *what) {
    fprintf(stderr, "bus daemon harness: %s\n", what);
    abort();
}

struct client {
    int fd = -1;
    std::vector<uint8_t> received;

    void drain() {
        if (fd < 0) {
            return;
        }
        uint8_t buf[8192];
        for (ssize_t n; (n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT)) > 0;) {
            received.insert(received.end(), buf, buf + n);
        }
    }
    void hang_up() {
        if (fd >= 0) {
            drain();
            close(fd);
            fd = -1;
        }
    }
};

// What one pass of the daemon's loop does, until nothing is ready.
void pump(client *clients) {
    for (int round = 0; round < 1000; ++round) {
        for (int i = 0; i < 2; ++i) {
            clients[i].drain();
        }
        epoll_event events[64];
        const int n = epoll_wait(epoll_fd, events, 64, 0);
        for (int i = 0; i < n; ++i) {
            if (events[i].data.ptr == nullptr) {
                ubusd_conn_accept(listen_fd, epoll_fd);
            } else {
                ubusd_conn_handle(static_cast<ubusd_client *>(events[i].data.ptr),
                                  events[i].events);
            }
        }
        ubusd_reap();
        if (n <= 0) {
            return;
        }
    }
}

int connect_client() {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&listen_addr), listen_addr_len) != 0) {
        violated("cannot connect to the daemon's socket");
    }
    return fd;
}

void write_all(int fd, const uint8_t *data, size_t len, client *clients) {
    while (len > 0) {
        const ssize_t n = send(fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pump(clients);
            continue;
        }
        if (n <= 0) {
            return; // the daemon dropped the client
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
}

} // namespace

// Deterministic ids (see the top of the file).
extern "C" ssize_t getrandom(void *buf, size_t len, unsigned int) {
    uint8_t *out = static_cast<uint8_t *>(buf);
    for (size_t i = 0; i < len; i += sizeof(uint32_t)) {
        const uint32_t v = next_id++;
        memcpy(out + i, &v, len - i < sizeof(v) ? len - i : sizeof(v));
    }
    return static_cast<ssize_t>(len);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    memset(&listen_addr, 0, sizeof(listen_addr));
    listen_addr.sun_family = AF_UNIX;
    // An abstract name: nothing on disk, one per process.
    const int len = snprintf(listen_addr.sun_path + 1, sizeof(listen_addr.sun_path) - 1,
                             "stationd-fuzz-ubusd-%d", static_cast<int>(getpid()));
    listen_addr_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
    listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (listen_fd < 0 || epoll_fd < 0 ||
        bind(listen_fd, reinterpret_cast<sockaddr *>(&listen_addr), listen_addr_len) != 0 ||
        listen(listen_fd, 8) != 0) {
        perror("bus daemon harness: listen");
        exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    next_id = 0x10000;
    client clients[2];
    clients[0].fd = connect_client();
    clients[1].fd = connect_client();
    ubusd_conn_accept(listen_fd, epoll_fd);
    pump(clients);

    size_t pos = 0;
    while (pos < size) {
        const uint8_t step = data[pos++];
        client &who = clients[step & 1];
        if ((step & 2) != 0) {
            pump(clients); // what is queued for it arrives first
            who.hang_up();
        } else {
            size_t len = 0;
            if (size - pos >= 2) {
                len = static_cast<size_t>(data[pos]) << 8 | data[pos + 1];
                pos += 2;
            }
            len = len < size - pos ? len : size - pos;
            if (who.fd >= 0) {
                write_all(who.fd, data + pos, len, clients);
            }
            pos += len;
        }
        pump(clients);
    }
    pump(clients);
    for (client &c : clients) {
        c.hang_up();
    }
    pump(clients);

    for (const client &c : clients) {
        if (!bus_bytes::well_framed(c.received, false)) {
            for (size_t i = 0; i < c.received.size() && i < 512; ++i) {
                fprintf(stderr, "%02x%s", c.received[i], i % 16 == 15 ? "\n" : " ");
            }
            violated("the daemon sent a client a malformed message (above)");
        }
    }
    if (!list_empty(&ubusd_objects)) {
        violated("an object outlived its owner");
    }
    return 0;
}
