// Station agent of one node: asks other nodes of the mesh whether given
// stations are associated with them and reports who answered.
//
// The query goes out through the node's own mesh service (tarvo_mesh_cmd,
// command 20, one destination per node asked); answers come back on the
// node's bus as wsplcd_forward events carrying assoc_reply documents, matched
// to the query by sequence number and sender.
//
// Once (default): one query, then every answer as it comes and a summary once
// the wait is over. With -r RATE -d SECONDS: a query every 1/RATE s for that
// long, then one line per answer (rtt FROM MS) and totals, for the benchmark.

#include "peers.h"
#include "platform.h"
#include <cjson/cJSON.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Read through the map of pending queries, which cppcheck does not follow.
struct query {
    // cppcheck-suppress unusedStructMember
    double sent_ms;
    // cppcheck-suppress unusedStructMember
    std::set<std::string> answered;
};

ubus_context *bus;
uint32_t mesh_obj;
std::string mesh_id, self_id, request_text;
std::vector<std::string> stations, targets;
std::map<int, query> pending;
int next_seq;
int wait_ms = 2000;
int start_delay_ms;
double rate;
int duration_s;
int queries_left;
bool repeat_mode;
unsigned long long sent_ok, send_failed, answers, late, stray;
uloop_timeout send_timer, end_timer;

double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct json_tree {
    cJSON *root;
    explicit json_tree(cJSON *r) : root(r) {}
    ~json_tree() { cJSON_Delete(root); }
    json_tree(const json_tree &) = delete;
    json_tree &operator=(const json_tree &) = delete;
};

std::string print(cJSON *item) {
    char *text = cJSON_PrintUnformatted(item);
    std::string out = text ? text : "";
    cJSON_free(text);
    return out;
}

std::string query_document(int seq) {
    std::string content;
    for (const std::string &station : stations)
        content += station + "\n";
    json_tree q(cJSON_CreateObject());
    cJSON_AddStringToObject(q.root, "type", "assoc_query");
    cJSON_AddStringToObject(q.root, "mesh_id", mesh_id.c_str());
    cJSON_AddStringToObject(q.root, "seq", std::to_string(seq).c_str());
    cJSON_AddStringToObject(q.root, "content", content.c_str());
    json_tree command(cJSON_CreateObject());
    cJSON_AddNumberToObject(command.root, "cmd", 20);
    cJSON_AddStringToObject(command.root, "msg", print(q.root).c_str());
    cJSON *destination = cJSON_AddArrayToObject(command.root, "destination");
    for (const std::string &to : targets)
        cJSON_AddItemToArray(destination, cJSON_CreateString(to.c_str()));
    return print(command.root);
}

bool send_query() {
    int seq = next_seq++;
    static blob_buf buf;
    blob_buf_init(&buf, 0);
    blobmsg_add_string(&buf, "request", query_document(seq).c_str());
    pending[seq] = query{now_ms(), {}};
    if (ubus_invoke(bus, mesh_obj, "tarvo_mesh_cmd", buf.head, nullptr, nullptr, 2000) != 0) {
        ++send_failed;
        return false;
    }
    ++sent_ok;
    if (!repeat_mode)
        printf("asked %zu node%s (seq %d):", targets.size(), targets.size() == 1 ? "" : "s", seq);
    if (!repeat_mode) {
        for (const std::string &to : targets)
            printf(" %s", to.c_str());
        printf("\n");
        fflush(stdout);
    }
    return true;
}

const char *string_member(const cJSON *object, const char *name) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

enum { FORWARD_FROM, FORWARD_MSG, FORWARD_MAX };
const blobmsg_policy forward_policy[FORWARD_MAX] = {
    {"from", BLOBMSG_TYPE_STRING},
    {"msg", BLOBMSG_TYPE_STRING},
};

void on_forward(ubus_context *, ubus_event_handler *, const char *, blob_attr *msg) {
    double at = now_ms();
    blob_attr *tb[FORWARD_MAX];
    blobmsg_parse(forward_policy, FORWARD_MAX, tb, blob_data(msg), blob_len(msg));
    if (!tb[FORWARD_FROM] || !tb[FORWARD_MSG])
        return;
    const char *from = blobmsg_get_string(tb[FORWARD_FROM]);
    json_tree reply(cJSON_Parse(blobmsg_get_string(tb[FORWARD_MSG])));
    const char *type = string_member(reply.root, "type");
    const char *seq_text = string_member(reply.root, "seq");
    const char *content = string_member(reply.root, "content");
    const char *reply_mesh = string_member(reply.root, "mesh_id");
    if (!type || strcmp(type, "assoc_reply") != 0 || !seq_text || !content)
        return;
    auto it = pending.find(atoi(seq_text));
    if (it == pending.end() || !it->second.answered.insert(from).second) {
        ++stray;
        return;
    }
    double rtt = at - it->second.sent_ms;
    if (rtt > wait_ms) {
        ++late;
        return;
    }
    ++answers;
    if (repeat_mode) {
        printf("rtt %s %.3f\n", from, rtt);
        return;
    }
    std::istringstream lines(content);
    std::string station;
    while (std::getline(lines, station))
        printf("%-12s answered for %s after %.1f ms%s%s\n", from, station.c_str(), rtt,
               reply_mesh && mesh_id != reply_mesh ? " mesh " : "",
               reply_mesh && mesh_id != reply_mesh ? reply_mesh : "");
    fflush(stdout);
}

void on_send_timer(uloop_timeout *t) {
    send_query();
    if (--queries_left > 0)
        uloop_timeout_set(t, static_cast<int>(lround(1000.0 / rate)));
    else
        uloop_timeout_set(&end_timer, wait_ms);
}

void on_end(uloop_timeout *) {
    uloop_end();
}

void summary() {
    if (repeat_mode) {
        printf("sent %llu send_failed %llu answers %llu late %llu stray %llu\n", sent_ok,
               send_failed, answers, late, stray);
        return;
    }
    std::set<std::string> answered;
    for (const auto &entry : pending)
        answered.insert(entry.second.answered.begin(), entry.second.answered.end());
    printf("within %d ms: %zu of %zu answered", wait_ms, answered.size(), targets.size());
    std::string silent;
    for (const std::string &to : targets)
        if (!answered.count(to))
            silent += " " + to;
    printf("%s%s\n", silent.empty() ? "" : "; no answer from", silent.c_str());
}

void usage() {
    fprintf(stderr,
            "usage: mesh-agent -i SELF_ID -p NODES_FILE [-s SOCKET] [-m MESH_ID] [-t NODE,...]\n"
            "                  [-w WAIT_MS] [-n SEQ] [-r RATE -d SECONDS [-o MS]] STATION...\n"
            "  -t NODE,...  ask these nodes (default: every other node of the mesh MESH_ID)\n"
            "  -w WAIT_MS   how long answers are waited for (default 2000)\n"
            "  -n SEQ       first sequence number (default: from the clock)\n"
            "  -r RATE      queries a second, for -d SECONDS (default: one query)\n"
            "  -o MS        with -r: wait this long before the first query\n");
}

std::vector<std::string> split(const std::string &list) {
    std::vector<std::string> out;
    std::istringstream words(list);
    std::string word;
    while (std::getline(words, word, ','))
        if (!word.empty())
            out.push_back(word);
    return out;
}

} // namespace

int main(int argc, char **argv) {
    const char *socket_path = nullptr;
    const char *nodes_path = nullptr;
    std::string target_list;
    next_seq = static_cast<int>((time(nullptr) * 1000 + getpid()) % 2000000000);
    int opt;
    while ((opt = getopt(argc, argv, "s:i:p:m:t:w:n:r:d:o:")) != -1) {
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
        case 'm':
            mesh_id = optarg;
            break;
        case 't':
            target_list = optarg;
            break;
        case 'w':
            wait_ms = atoi(optarg);
            break;
        case 'n':
            next_seq = atoi(optarg);
            break;
        case 'r':
            rate = atof(optarg);
            break;
        case 'd':
            duration_s = atoi(optarg);
            break;
        case 'o':
            start_delay_ms = atoi(optarg);
            break;
        default:
            usage();
            return 2;
        }
    }
    for (int i = optind; i < argc; i++)
        stations.emplace_back(argv[i]);
    repeat_mode = rate > 0;
    if (stations.empty() || !nodes_path || self_id.empty() || wait_ms <= 0 ||
        (repeat_mode && duration_s <= 0)) {
        usage();
        return 2;
    }
    node_table nodes(nodes_path);
    const mesh_node *self = nodes.refresh() ? nodes.by_id(self_id) : nullptr;
    if (!self) {
        fprintf(stderr, "mesh-agent: %s is not in %s\n", self_id.c_str(), nodes_path);
        return 1;
    }
    if (mesh_id.empty())
        mesh_id = self->mesh;
    if (!target_list.empty()) {
        targets = split(target_list);
    } else {
        for (const mesh_node &node : nodes.nodes())
            if (node.id != self_id && node.mesh == mesh_id)
                targets.push_back(node.id);
    }
    if (targets.empty()) {
        fprintf(stderr, "mesh-agent: no node to ask\n");
        return 1;
    }

    uloop_init();
    // A loaded machine can make one connect fail (a signal during the wait
    // for the bus daemon's hello); a person at the prompt would try again.
    for (int attempt = 0; attempt < 5 && !bus; ++attempt) {
        if (attempt > 0) {
            usleep(200 * 1000);
        }
        errno = 0;
        bus = ubus_connect(socket_path);
    }
    if (!bus) {
        fprintf(stderr, "mesh-agent: cannot connect to the bus at %s: %s\n",
                socket_path ? socket_path : "(default)", errno ? strerror(errno) : "no hello");
        return 1;
    }
    ubus_add_uloop(bus);
    if (ubus_lookup_id(bus, "tarvo_mesh", &mesh_obj) != 0) {
        fprintf(stderr, "mesh-agent: no mesh service (tarvo_mesh) on the bus\n");
        return 1;
    }
    static ubus_event_handler listener;
    listener.cb = on_forward;
    if (ubus_register_event_handler(bus, &listener, "wsplcd_forward") != 0) {
        fprintf(stderr, "mesh-agent: cannot listen for wsplcd_forward\n");
        return 1;
    }
    end_timer.cb = on_end;
    if (repeat_mode) {
        queries_left = static_cast<int>(lround(rate * duration_s));
        if (queries_left < 1)
            queries_left = 1;
        send_timer.cb = on_send_timer;
        uloop_timeout_set(&send_timer, start_delay_ms);
    } else {
        if (!send_query()) {
            fprintf(stderr, "mesh-agent: the mesh service refused the query\n");
            return 1;
        }
        uloop_timeout_set(&end_timer, wait_ms);
    }
    uloop_run();
    summary();
    ubus_free(bus);
    uloop_done();
    return 0;
}
