// Mesh control peer of the simulated node: owns object tarvo_mesh on the bus
// and takes the three-level documents sent to tarvo_mesh_cmd. Each document
// is decoded level by level and written once as one line of compact JSON with
// the inner levels replaced by the objects they hold, so a test can compare
// the whole reply with one string; a short summary goes to standard output.

#include "platform.h"
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

FILE *log_file;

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

void write_record(cJSON *record) {
    char *line = cJSON_PrintUnformatted(record);
    if (!line)
        return;
    if (log_file) {
        fprintf(log_file, "%s\n", line);
        fflush(log_file);
    }
    cJSON_free(line);
}

void write_failure(const char *why, const char *text) {
    json_tree record(cJSON_CreateObject());
    cJSON_AddStringToObject(record.root, "error", why);
    cJSON_AddStringToObject(record.root, "request", text);
    write_record(record.root);
    printf("undecodable request (%s)\n", why);
    fflush(stdout);
}

const char *string_member(const cJSON *object, const char *name) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, name);
    return item && cJSON_IsString(item) ? item->valuestring : nullptr;
}

// One human-readable line per reply: where it goes and which stations it names.
void print_summary(const cJSON *command, const cJSON *reply) {
    const cJSON *destination = cJSON_GetObjectItemCaseSensitive(command, "destination");
    const cJSON *first = cJSON_IsArray(destination) ? cJSON_GetArrayItem(destination, 0) : nullptr;
    const char *to = first && cJSON_IsString(first) ? first->valuestring : "?";
    const char *type = string_member(reply, "type");
    const char *mesh_id = string_member(reply, "mesh_id");
    const char *seq = string_member(reply, "seq");
    const char *content = string_member(reply, "content");
    printf("%s to \"%s\" mesh \"%s\" seq %s:", type ? type : "?", to, mesh_id ? mesh_id : "?",
           seq ? seq : "?");
    for (const char *line = content; line && *line;) {
        const char *end = strchr(line, '\n');
        int len = end ? static_cast<int>(end - line) : static_cast<int>(strlen(line));
        printf(" %.*s", len, line);
        line = end ? end + 1 : line + len;
    }
    printf("\n");
    fflush(stdout);
}

int handle_mesh_cmd(struct ubus_context *, struct ubus_object *, struct ubus_request_data *,
                    const char *, struct blob_attr *msg) {
    struct blob_attr *tb[REQUEST_MAX];
    blobmsg_parse(request_policy, REQUEST_MAX, tb, blob_data(msg), blob_len(msg));
    if (!tb[REQUEST_TEXT]) {
        write_failure("no request string", "");
        return UBUS_STATUS_INVALID_ARGUMENT;
    }
    const char *text = blobmsg_get_string(tb[REQUEST_TEXT]);

    cJSON *command = cJSON_Parse(text);
    if (!cJSON_IsObject(command)) {
        cJSON_Delete(command);
        write_failure("mesh command is not a JSON object", text);
        return UBUS_STATUS_INVALID_ARGUMENT;
    }
    json_tree record(cJSON_CreateObject());
    cJSON_AddItemToObject(record.root, "request", command);

    const char *inner = string_member(command, "msg");
    if (!inner) {
        write_failure("mesh command has no msg string", text);
        return UBUS_STATUS_INVALID_ARGUMENT;
    }
    cJSON *reply = cJSON_Parse(inner);
    if (!cJSON_IsObject(reply)) {
        cJSON_Delete(reply);
        write_failure("msg is not a JSON object", text);
        return UBUS_STATUS_INVALID_ARGUMENT;
    }
    cJSON_ReplaceItemInObjectCaseSensitive(command, "msg", reply);
    write_record(record.root);
    print_summary(command, reply);
    return UBUS_STATUS_OK;
}

struct ubus_method mesh_methods[1];
struct ubus_object_type mesh_type;
struct ubus_object mesh_object;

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

// The library's own handler leaves the loop running once the bus is gone.
void end_on_lost_bus(struct ubus_context *) {
    uloop_end();
}

void usage() {
    fprintf(stderr, "usage: mesh-peer [-s SOCKET] [-l LOGFILE]\n");
}

} // namespace

int main(int argc, char **argv) {
    const char *socket_path = nullptr;
    const char *log_path = nullptr;
    int opt;
    while ((opt = getopt(argc, argv, "s:l:")) != -1) {
        switch (opt) {
        case 's':
            socket_path = optarg;
            break;
        case 'l':
            log_path = optarg;
            break;
        default:
            usage();
            return 2;
        }
    }
    if (optind != argc) {
        usage();
        return 2;
    }
    if (log_path) {
        log_file = fopen(log_path, "a");
        if (!log_file) {
            perror(log_path);
            return 1;
        }
    }

    uloop_init();
    struct ubus_context *ctx = ubus_connect(socket_path);
    if (!ctx) {
        fprintf(stderr, "mesh-peer: cannot connect to the bus\n");
        return 1;
    }
    ctx->connection_lost = end_on_lost_bus;
    ubus_add_uloop(ctx);
    setup_object();
    int ret = ubus_add_object(ctx, &mesh_object);
    if (ret) {
        fprintf(stderr, "mesh-peer: cannot add object tarvo_mesh: %s\n", ubus_strerror(ret));
        ubus_free(ctx);
        return 1;
    }
    uloop_run();
    ubus_free(ctx);
    uloop_done();
    if (log_file)
        fclose(log_file);
    return 0;
}
