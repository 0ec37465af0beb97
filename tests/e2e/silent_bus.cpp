// A bus daemon that greets and then falls silent: it accepts one client on
// the socket given, sends the hello that starts every connection and reads
// nothing more, as a bus daemon stopped right after the hello does. The
// client's first registration then waits for an answer that never comes.
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: silent-bus SOCKET\n");
        return 2;
    }
    sockaddr_un sun;
    memset(&sun, 0, sizeof(sun));
    sun.sun_family = AF_UNIX;
    snprintf(sun.sun_path, sizeof(sun.sun_path), "%s", argv[1]);
    unlink(argv[1]);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&sun), sizeof(sun)) != 0 ||
        listen(listener, 8) != 0) {
        perror("silent-bus");
        return 1;
    }
    for (;;) {
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0) {
            continue;
        }
        // Version 0, HELLO, seq 0, a client id that reads above 1 in either
        // byte order, then an empty container (its length, 4, big-endian).
        const unsigned char hello[] = {0, 0, 0, 0, 0x10, 0x00, 0x00, 0x10, 0, 0, 0, 4};
        if (write(client, hello, sizeof(hello)) != static_cast<ssize_t>(sizeof(hello))) {
            perror("silent-bus");
        }
        // Kept open and never read: what the client sends fills its socket.
    }
}
