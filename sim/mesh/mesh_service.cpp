// Simulated mesh service of one node: owns tarvo_mesh on the node's bus and
// carries messages between nodes over UDP.
//
// A tarvo_mesh_cmd document {"request":"{\"cmd\":20,\"msg\":...,
// \"destination\":[...]}"} has its msg text sent, as one datagram, to every
// node of the table named in destination. A datagram from a node of the
// table is posted on the local bus as a wsplcd_forward event whose from is
// that node's id, taken from the table by the datagram's source address, never
// from its contents. Message texts are only carried: nothing in them names a
// file or a command here.

#include "peers.h"
#include "platform.h"
#include <cjson/cJSON.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Far above the largest reply the daemon sends (about 800 bytes) and below
// what one datagram carries on any link here.
constexpr size_t MAX_MESSAGE = 8192;
constexpr int MESH_CMD_SEND = 20;

struct counters {
    unsigned long long commands, carried, unknown_destination, send_failed, received, posted,
        unknown_sender, refused;
};

ubus_context *bus;
node_table *table;
std::string self_id;
int sock = -1;
uloop_fd sock_fd;
counters count;
bool verbose;

enum { REQUEST_TEXT, REQUEST_MAX };
const struct blobmsg_policy request_policy[REQUEST_MAX] = {
    {"request", BLOBMSG_TYPE_STRING},
};

struct json_tree {
    cJSON *root;
    explicit json_tree(cJSON *r) : root(r) {}
    ~json_tree() { cJSON_Delete(root); }
    json_tree(const json_tree &) = delete;
    json_tree &operator=(const json_tree &) = delete;
};

void carry(const std::string &to, const char *text, size_t len) {
    const mesh_node *node = table->by_id(to);
    if (!node || to == self_id) {
        ++count.unknown_destination;
        return;
    }
    // Non-blocking: a cut or slow link loses the datagram, it never holds up
    // the caller (the daemon waits for this call).
    if (sendto(sock, text, len, MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(&node->addr),
               sizeof node->addr) < 0) {
        ++count.send_failed;
        return;
    }
    ++count.carried;
    if (verbose)
        printf("carried %zu bytes to %s\n", len, to.c_str());
}

int handle_mesh_cmd(ubus_context *, ubus_object *, ubus_request_data *, const char *,
                    blob_attr *msg) {
    blob_attr *tb[REQUEST_MAX];
    blobmsg_parse(request_policy, REQUEST_MAX, tb, blob_data(msg), blob_len(msg));
    if (!tb[REQUEST_TEXT])
        return UBUS_STATUS_INVALID_ARGUMENT;
    ++count.commands;
    json_tree command(cJSON_Parse(blobmsg_get_string(tb[REQUEST_TEXT])));
    const cJSON *cmd = cJSON_GetObjectItemCaseSensitive(command.root, "cmd");
    const cJSON *inner = cJSON_GetObjectItemCaseSensitive(command.root, "msg");
    const cJSON *destination = cJSON_GetObjectItemCaseSensitive(command.root, "destination");
    if (!cJSON_IsNumber(cmd) || cmd->valueint != MESH_CMD_SEND || !cJSON_IsString(inner) ||
        !cJSON_IsArray(destination))
        return UBUS_STATUS_INVALID_ARGUMENT;
    size_t len = strlen(inner->valuestring);
    if (len == 0 || len > MAX_MESSAGE)
        return UBUS_STATUS_INVALID_ARGUMENT;
    table->refresh();
    const cJSON *to = nullptr;
    cJSON_ArrayForEach(to, destination) {
        if (cJSON_IsString(to))
            carry(to->valuestring, inner->valuestring, len);
    }
    return UBUS_STATUS_OK;
}

void post_forward(const std::string &from, const char *text) {
    static blob_buf buf;
    blob_buf_init(&buf, 0);
    blobmsg_add_string(&buf, "from", from.c_str());
    blobmsg_add_string(&buf, "msg", text);
    if (ubus_send_event(bus, "wsplcd_forward", buf.head) == 0)
        ++count.posted;
}

void on_datagram(uloop_fd *fd, unsigned int) {
    static char text[MAX_MESSAGE + 1];
    for (;;) {
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        ssize_t n = recvfrom(fd->fd, text, MAX_MESSAGE + 1, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr *>(&from), &from_len);
        if (n < 0)
            return;
        ++count.received;
        table->refresh();
        const mesh_node *sender = from_len == sizeof from ? table->by_addr(from) : nullptr;
        if (!sender) {
            ++count.unknown_sender;
            continue;
        }
        // A text the bus could not carry whole as a string is not forwarded.
        if (n == 0 || static_cast<size_t>(n) > MAX_MESSAGE || memchr(text, '\0', n)) {
            ++count.refused;
            continue;
        }
        text[n] = '\0';
        if (verbose)
            printf("received %zd bytes from %s\n", n, sender->id.c_str());
        post_forward(sender->id, text);
    }
}

ubus_method mesh_methods[1];
ubus_object_type mesh_type;
ubus_object mesh_object;

void setup_object() {
    mesh_methods[0].name = "tarvo_mesh_cmd";
    mesh_methods[0].handler = handle_mesh_cmd;
    mesh_methods[0].policy = request_policy;
    mesh_methods[0].n_policy = REQUEST_MAX;
    mesh_type.name = "tarvo_mesh";
    mesh_type.methods = mesh_methods;
    mesh_type.n_methods = 1;
    mesh_object.name = "tarvo_mesh";
    mesh_object.type = &mesh_type;
    mesh_object.methods = mesh_methods;
    mesh_object.n_methods = 1;
}

void end_on_lost_bus(ubus_context *) {
    uloop_end();
}

void print_counters() {
    printf("mesh-service %s: commands %llu carried %llu unknown_destination %llu send_failed %llu "
           "received %llu posted %llu unknown_sender %llu refused %llu\n",
           self_id.c_str(), count.commands, count.carried, count.unknown_destination,
           count.send_failed, count.received, count.posted, count.unknown_sender, count.refused);
    fflush(stdout);
}

int open_socket(const mesh_node &self) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // Every node of a busy mesh may answer at once.
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&self.addr), sizeof self.addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void usage() {
    fprintf(stderr, "usage: mesh-service -i NODE_ID -p NODES_FILE [-s SOCKET] [-v]\n");
}

} // namespace

int main(int argc, char **argv) {
    const char *socket_path = nullptr;
    const char *nodes_path = nullptr;
    int opt;
    while ((opt = getopt(argc, argv, "s:i:p:v")) != -1) {
        switch (opt) {
        case 's':
            socket_path = optarg;
            break;
        case 'i':
            self_id = optarg;
            break;
        case 'p':
            nodes_path = optarg;
            break;
        case 'v':
            verbose = true;
            break;
        default:
            usage();
            return 2;
        }
    }
    if (optind != argc || !nodes_path || !node_id_ok(self_id)) {
        usage();
        return 2;
    }
    static node_table nodes(nodes_path);
    table = &nodes;
    const mesh_node *self = nodes.refresh() ? nodes.by_id(self_id) : nullptr;
    if (!self) {
        fprintf(stderr, "mesh-service: %s is not in %s\n", self_id.c_str(), nodes_path);
        return 1;
    }
    sock = open_socket(*self);
    if (sock < 0) {
        fprintf(stderr, "mesh-service: cannot bind the node's UDP port: %s\n", strerror(errno));
        return 1;
    }

    uloop_init();
    bus = ubus_connect(socket_path);
    if (!bus) {
        fprintf(stderr, "mesh-service: cannot connect to the bus\n");
        return 1;
    }
    bus->connection_lost = end_on_lost_bus;
    ubus_add_uloop(bus);
    setup_object();
    int ret = ubus_add_object(bus, &mesh_object);
    if (ret) {
        fprintf(stderr, "mesh-service: cannot add object tarvo_mesh: %s\n", ubus_strerror(ret));
        ubus_free(bus);
        return 1;
    }
    sock_fd.fd = sock;
    sock_fd.cb = on_datagram;
    uloop_fd_add(&sock_fd, ULOOP_READ);
    printf("mesh-service %s up\n", self_id.c_str());
    fflush(stdout);
    uloop_run();
    print_counters();
    uloop_fd_delete(&sock_fd);
    close(sock);
    ubus_free(bus);
    uloop_done();
    return 0;
}
