// Association reply: a three-level document handed to the mesh control
// service through the bus client.
//
//   level 1 {"request":"<level 2>"}
//   level 2 {"cmd":20,"msg":"<level 3>","destination":["<sender>"]}
//   level 3 {"type":"assoc_reply","mesh_id":"..","seq":"..","content":".."}
//
// A level standing in a string of the level above has each quote and
// backslash escaped once more. Values go in as they are, raw newlines
// included: the peers' parsers take raw control characters inside strings.
#include "reply.h"

#include <stdio.h>
#include <string.h>

#include "command.h"
#include "stationd_defs.h"
#include "stationd_status.h"

namespace {

constexpr size_t REPLY_MSG_SIZE = 1024;
constexpr size_t REPLY_REQUEST_SIZE = 2048;

// Level 3 as it stands inside level 1: two levels of escaping.
constexpr int LEVEL3_DEPTH = 2;

#define LEVEL3_HEAD "\"type\":\"assoc_reply\",\"mesh_id\":\""
#define LEVEL3_SEQ "\",\"seq\":\""
#define LEVEL3_CONTENT "\",\"content\":\""
#define LEVEL3_TAIL "\""
#define LEVEL1_FORMAT                                                                              \
    "{\"request\":\"{\\\"cmd\\\":20,\\\"msg\\\":\\\"{%s}\\\",\\\"destination\\\":[\\\"%s\\\"]}\"}"

char reply_msg[REPLY_MSG_SIZE];
char reply_request[REPLY_REQUEST_SIZE];

constexpr size_t text_len(const char *text) {
    size_t len = 0;
    while (text[len] != '\0') {
        ++len;
    }
    return len;
}

constexpr size_t count_quotes(const char *text) {
    size_t quotes = 0;
    for (; *text != '\0'; ++text) {
        quotes += *text == '"' ? 1 : 0;
    }
    return quotes;
}

// Each escaping level doubles the backslashes in front of a character.
constexpr size_t escaped_len(int depth) {
    return size_t{1} << depth;
}

// Worst case: a 31-character mesh id made of quotes or backslashes (escaped
// once more, at level 3 itself), the longest int, 32 found addresses.
constexpr size_t MESH_ID_MAX = 31;
constexpr size_t SEQ_TEXT_MAX = 11;
// 32 lines of 17 characters and a newline.
constexpr size_t CONTENT_MAX = size_t{QUERY_MAX_LINES} * 18;
constexpr size_t LEVEL3_FIXED = text_len(LEVEL3_HEAD LEVEL3_SEQ LEVEL3_CONTENT LEVEL3_TAIL);
constexpr size_t LEVEL3_FIXED_QUOTES =
    count_quotes(LEVEL3_HEAD LEVEL3_SEQ LEVEL3_CONTENT LEVEL3_TAIL);
constexpr size_t LONGEST_REPLY_MSG =
    LEVEL3_FIXED + LEVEL3_FIXED_QUOTES * (escaped_len(LEVEL3_DEPTH) - 1) +
    MESH_ID_MAX * escaped_len(LEVEL3_DEPTH + 1) + SEQ_TEXT_MAX + CONTENT_MAX;
static_assert(LONGEST_REPLY_MSG < REPLY_MSG_SIZE - 1, "level 3 always fits reply_msg");
// Without the sender, whose length the bus decides.
constexpr size_t LONGEST_REPLY_REQUEST = text_len(LEVEL1_FORMAT) - 4 + LONGEST_REPLY_MSG;
static_assert(LONGEST_REPLY_REQUEST < REPLY_REQUEST_SIZE - 1, "level 1 always fits reply_request");

// Bounded writer: a size limit counts the terminator, as with snprintf.
struct text_writer {
    char *buf;
    size_t limit;
    size_t used;
    bool overflow;

    void put(char c) {
        if (used + 1 >= limit) {
            overflow = true;
            return;
        }
        buf[used++] = c;
    }

    // Writes text as it stands after depth levels of JSON string escaping.
    void put_escaped(const char *text, int depth) {
        for (; *text != '\0'; ++text) {
            if (*text == '"' || *text == '\\') {
                const size_t backslashes = escaped_len(depth) - (*text == '"' ? 1 : 0);
                for (size_t i = 0; i < backslashes; ++i) {
                    put('\\');
                }
                if (*text == '\\') {
                    continue;
                }
            }
            put(*text);
        }
    }
};

// The sender is copied into the document as it is and must not be able to
// change its structure.
bool sender_is_plain(const char *sender) {
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(sender); *c != 0; ++c) {
        if (*c == '"' || *c == '\\' || *c < 0x20) {
            return false;
        }
    }
    return true;
}

bool compose_reply(const char *mesh_id, int seq, const char *list, const char *sender) {
    memset(reply_msg, 0, sizeof(reply_msg));
    memset(reply_request, 0, sizeof(reply_request));

    char seq_text[SEQ_TEXT_MAX + 1];
    snprintf(seq_text, sizeof(seq_text), "%d", seq);

    text_writer level3{reply_msg, REPLY_MSG_SIZE - 1, 0, false};
    level3.put_escaped(LEVEL3_HEAD, LEVEL3_DEPTH);
    // Quotes and backslashes of the mesh id are escaped in level 3 itself, so
    // every reader gets the mesh id back unchanged.
    level3.put_escaped(mesh_id, LEVEL3_DEPTH + 1);
    level3.put_escaped(LEVEL3_SEQ, LEVEL3_DEPTH);
    level3.put_escaped(seq_text, LEVEL3_DEPTH);
    level3.put_escaped(LEVEL3_CONTENT, LEVEL3_DEPTH);
    level3.put_escaped(list, LEVEL3_DEPTH);
    level3.put_escaped(LEVEL3_TAIL, LEVEL3_DEPTH);
    if (level3.overflow) {
        return false;
    }
    reply_msg[level3.used] = '\0';

    const int len =
        snprintf(reply_request, REPLY_REQUEST_SIZE - 1, LEVEL1_FORMAT, reply_msg, sender);
    return len >= 0 && static_cast<size_t>(len) < REPLY_REQUEST_SIZE - 1;
}

void run_bus_client() {
    char arg_program[] = "ubus";
    char arg_timeout_opt[] = "-t";
    char arg_timeout[] = "2";
    char arg_call[] = "call";
    char arg_object[] = "tarvo_mesh";
    char arg_method[] = "tarvo_mesh_cmd";
    char *argv[] = {arg_program, arg_timeout_opt, arg_timeout,   arg_call,
                    arg_object,  arg_method,      reply_request, nullptr};
    if (run_program(arg_program, argv, BUS_CLIENT_DEADLINE_MS) == COMMAND_TIMED_OUT) {
        ++query_status.reply_timeouts;
    }
}

} // namespace

void send_assoc_reply(const char *mesh_id, int seq, const char *list, const char *sender) {
    if (!sender_is_plain(sender)) {
        query_ignored(QUERY_SENDER_REFUSED);
        return;
    }
    if (!compose_reply(mesh_id, seq, list, sender)) {
        query_ignored(QUERY_REPLY_TOO_LONG);
        return;
    }
    ++query_status.answered;
    run_bus_client();
}
