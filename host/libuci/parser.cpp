// The configuration file parser.
//
// It works the way the router's parser does, on a line buffer: a statement
// is read from one line, and a quoted piece that runs past the line end, or a
// backslash at the end of a line, pulls the next line into the buffer. The
// arguments are unquoted in place, each one written over its own text. Odd
// as some of the consequences are (a ';' glued to a bare word cuts the line
// short, an error's byte offset counts into the buffer), configurations in
// the field depend on them, so they are kept.
#include "internal.h"
#include <host_generation.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

enum class arg_kind { plain, name, type, package };

struct parser {
    const char *src;
    size_t src_len;
    size_t src_pos;

    char *buf;
    size_t len;
    size_t cap;
    size_t pos;
    int line;
    // The router's line buffer: it starts at LINE_BUFFER_START bytes and is
    // doubled for every line holding a NUL byte, kept for the whole file.
    size_t line_buffer;

    uci_package *pkg;
    uci_section *section;

    int err;
    const char *reason;
    size_t err_pos;
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool fail(parser &p, const char *reason) {
    p.err = UCI_ERR_PARSE;
    p.reason = reason;
    p.err_pos = p.pos;
    return false;
}

bool out_of_memory(parser &p) {
    p.err = UCI_ERR_MEM;
    p.reason = nullptr;
    return false;
}

bool reserve(parser &p, size_t need) {
    if (need <= p.cap)
        return true;
    size_t cap = p.cap ? p.cap : 256;
    while (cap < need)
        cap *= 2;
    char *b = static_cast<char *>(realloc(p.buf, cap));
    if (!b)
        return false;
    p.buf = b;
    p.cap = cap;
    return true;
}

// The router's reader measures a line up to its first NUL byte, so a line
// holding one looks unfinished: it doubles the buffer and reads on. Current
// generations grow it until the size no longer fits an int and then spin at
// the end of the file; older ones fail. Here the load fails with
// UCI_ERR_MEM once the buffer would pass LINE_BUFFER_CAP (16 MiB: 19 such
// lines load, the 20th fails), where the router would go on to hang or fail
// at the 26th.
constexpr size_t LINE_BUFFER_START = 32;
constexpr size_t LINE_BUFFER_CAP = size_t{1} << 24;

bool grow_for_nul_line(parser &p) {
    p.line_buffer *= 2;
    return p.line_buffer <= LINE_BUFFER_CAP && reserve(p, p.line_buffer);
}

// Reads the next line of the file into the buffer at offset `at`, replacing
// what was there. 1: a line was read; 0: end of file; -1: out of memory. A
// NUL byte hides the rest of its line, and the next line is glued on.
int read_line(parser &p, size_t at) {
    if (!reserve(p, at + 1))
        return -1;
    p.len = at;
    p.buf[at] = 0;
    if (p.src_pos >= p.src_len)
        return 0;
    while (p.src_pos < p.src_len) {
        const char *start = p.src + p.src_pos;
        size_t rest = p.src_len - p.src_pos;
        const char *nl = static_cast<const char *>(memchr(start, '\n', rest));
        size_t chunk = nl ? static_cast<size_t>(nl - start) + 1 : rest;
        p.src_pos += chunk;
        const char *nul = static_cast<const char *>(memchr(start, 0, chunk));
        size_t keep = nul ? static_cast<size_t>(nul - start) : chunk;
        if (nul && !grow_for_nul_line(p))
            return -1;
        if (!reserve(p, p.len + keep + 1))
            return -1;
        memcpy(p.buf + p.len, start, keep);
        p.len += keep;
        p.buf[p.len] = 0;
        if (!nul)
            break;
    }
    if (p.len > at && p.buf[p.len - 1] == '\n')
        p.line++;
    return 1;
}

void skip_whitespace(parser &p) {
    while (p.buf[p.pos] && is_space(p.buf[p.pos]))
        p.pos++;
}

bool at_line_end_after_backslash(const parser &p) {
    const char *c = p.buf + p.pos;
    return c[0] == 0 || c[0] == '\n' || (c[0] == '\r' && c[1] == '\n' && c[2] == 0);
}

// After a backslash: at the end of a line the next line is joined on,
// otherwise the next character is taken as it is.
bool parse_backslash(parser &p, size_t &w) {
    p.pos++;
    if (at_line_end_after_backslash(p)) {
        if (read_line(p, p.pos) < 0)
            return out_of_memory(p);
        return true;
    }
    p.buf[w++] = p.buf[p.pos++];
    return true;
}

bool refill_in_quote(parser &p, const char *reason) {
    int r = read_line(p, p.pos);
    if (r < 0)
        return out_of_memory(p);
    if (r == 0)
        return fail(p, reason);
    return true;
}

bool parse_single_quote(parser &p, size_t &w) {
    p.pos++;
    for (;;) {
        char c = p.buf[p.pos];
        if (c == 0) {
            if (!refill_in_quote(p, "EOF with unterminated '"))
                return false;
            continue;
        }
        p.pos++;
        if (c == '\'')
            return true;
        p.buf[w++] = c;
    }
}

bool parse_double_quote(parser &p, size_t &w) {
    p.pos++;
    for (;;) {
        char c = p.buf[p.pos];
        if (c == 0) {
            if (!refill_in_quote(p, "EOF with unterminated \""))
                return false;
            continue;
        }
        if (c == '"') {
            p.pos++;
            return true;
        }
        if (c == '\\') {
            if (!parse_backslash(p, w))
                return false;
            continue;
        }
        p.buf[w++] = c;
        p.pos++;
    }
}

// One argument, built from pieces written back to back. The result is
// NUL-terminated at its own start offset.
bool parse_str(parser &p) {
    size_t w = p.pos;
    bool skip_terminator = true;
    do {
        char c = p.buf[p.pos];
        if (c == '\'') {
            if (!parse_single_quote(p, w))
                return false;
        } else if (c == '"') {
            if (!parse_double_quote(p, w))
                return false;
        } else if (c == '\\') {
            if (!parse_backslash(p, w))
                return false;
        } else if (c == '#') {
            p.buf[p.pos] = 0;
            break;
        } else if (c == 0) {
            break;
        } else if (c == ';') {
            // Left in place for the statement separator, unless the
            // terminator below lands on it.
            skip_terminator = false;
            break;
        } else {
            p.buf[w++] = p.buf[p.pos++];
        }
    } while (p.buf[p.pos] && !is_space(p.buf[p.pos]));
    if (p.buf[p.pos] && skip_terminator)
        p.pos++;
    p.buf[w] = 0;
    return true;
}

bool name_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool valid_package_statement_name(const char *s) {
    return uci_nonempty_all(s, [](unsigned char c) { return name_char(c) || c == '-'; });
}

// Reads one argument; *present says whether it is non-empty, *at where its
// text starts in the buffer.
bool next_arg(parser &p, bool required, arg_kind kind, size_t *at, bool *present) {
    skip_whitespace(p);
    size_t start = p.pos;
    if (p.buf[p.pos] == ';') {
        // A ';' where an argument should start stands for an empty one.
        p.buf[p.pos] = 0;
        p.pos++;
    } else if (!parse_str(p)) {
        return false;
    }
    const char *text = p.buf + start;
    *at = start;
    *present = text[0] != 0;
    if (!*present)
        return required ? fail(p, "insufficient arguments") : true;
    switch (kind) {
    case arg_kind::plain:
        break;
    case arg_kind::name:
        if (!uci_valid_name(text))
            return fail(p, "invalid character in name field");
        break;
    case arg_kind::type:
        if (!uci_valid_package_name(text))
            return fail(p, "invalid character in type field");
        break;
    case arg_kind::package:
        if (!valid_package_statement_name(text))
            return fail(p, "invalid character in name field");
        break;
    }
    return true;
}

// After the last argument comes one more, which must be empty: the end of
// the line, a comment, a ';', or an argument that is empty for another
// reason (a backslash joining on a line that starts with a blank). What
// follows on the line is then read as the next statement.
bool end_of_statement(parser &p) {
    size_t at;
    bool present;
    if (!next_arg(p, false, arg_kind::plain, &at, &present))
        return false;
    return present ? fail(p, "too many arguments") : true;
}

uint16_t type_hash(const char *type) {
    uint32_t h = 5381;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(type); *c; c++)
        h = h * 33 + *c;
    return static_cast<uint16_t>(h & 0xffff);
}

bool apply_config(parser &p, const char *type, const char *name) {
    if (name) {
        uci_element *e = uci_find_element(&p.pkg->sections, name);
        if (e) {
            uci_section *s = uci_to_section(e);
            if (strcmp(s->type, type) != 0)
                return fail(p, "section of different type overwrites prior section with same name");
            p.section = s;
            return true;
        }
    }
    p.pkg->n_section++;
    char generated[32];
    if (!name) {
        snprintf(generated, sizeof generated, "cfg%02x%04x", p.pkg->n_section, type_hash(type));
    }
    p.section = uci_section_add(p.pkg, type, name ? name : generated, name == nullptr);
    return p.section ? true : out_of_memory(p);
}

// An empty value neither creates nor clears a string option.
bool apply_option(parser &p, const char *name, const char *value) {
    if (!value)
        return true;
    uci_element *e = uci_find_element(&p.section->options, name);
    bool ok = e ? uci_option_set_string(uci_to_option(e), value)
                : uci_option_add_string(p.section, name, value) != nullptr;
    return ok ? true : out_of_memory(p);
}

bool apply_list(parser &p, const char *name, const char *value) {
    uci_element *e = uci_find_element(&p.section->options, name);
    uci_option *o = e ? uci_to_option(e) : uci_option_add_list(p.section, name);
    if (!o || !uci_option_make_list(o) || !uci_option_append(o, value ? value : ""))
        return out_of_memory(p);
    return true;
}

enum class keyword { none, config, option, list, package };

keyword match_keyword(const char *w, size_t n) {
    struct entry {
        const char *word;
        keyword kw;
    };
    static const entry table[] = {
        {"config", keyword::config},
        {"option", keyword::option},
        {"list", keyword::list},
        {"package", keyword::package},
    };
    for (const entry &e : table) {
        if ((n == 1 && w[0] == e.word[0]) || (n == strlen(e.word) && memcmp(w, e.word, n) == 0))
            return e.kw;
    }
    return keyword::none;
}

const char *without_name_reason(keyword kw) {
    switch (kw) {
    case keyword::config:
        return "config without name";
    case keyword::package:
        return "package without name";
    default:
        return "option without name";
    }
}

bool parse_statement(parser &p, keyword kw, size_t word_end) {
    if ((kw == keyword::option || kw == keyword::list) && !p.section)
        return fail(p, "option/list command found before the first section");
    if (p.buf[word_end] == 0)
        return fail(p, without_name_reason(kw));
    p.pos = word_end + 1;

    size_t first = 0, second = 0;
    bool has_first = false, has_second = false;
    switch (kw) {
    case keyword::config:
        if (!next_arg(p, true, arg_kind::type, &first, &has_first) ||
            !next_arg(p, false, arg_kind::name, &second, &has_second))
            return false;
        break;
    case keyword::option:
    case keyword::list:
        if (!next_arg(p, true, arg_kind::name, &first, &has_first) ||
            !next_arg(p, false, arg_kind::plain, &second, &has_second))
            return false;
        break;
    case keyword::package:
        if (!next_arg(p, true, arg_kind::package, &first, &has_first))
            return false;
        break;
    case keyword::none:
        return false;
    }
    if (!end_of_statement(p))
        return false;

    // Offsets, not pointers: reading on may have moved the buffer.
    const char *a = p.buf + first;
    const char *b = has_second ? p.buf + second : nullptr;
    switch (kw) {
    case keyword::config:
        return apply_config(p, a, b);
    case keyword::option:
        return apply_option(p, a, b);
    case keyword::list:
        return apply_list(p, a, b);
    default:
        // Loaded by name, the package keeps its name whatever the file says.
        return true;
    }
}

// One line, which may hold several statements. An error before a
// statement's arguments is reported where the previous statement stopped,
// before the blanks that lead to the keyword.
bool parse_line(parser &p) {
    p.pos = 0;
    skip_whitespace(p);
    for (;;) {
        // The keyword ends at a space or a tab and nowhere else.
        size_t word = p.pos;
        while (p.buf[word] == ' ' || p.buf[word] == '\t')
            word++;
        if (p.buf[word] == 0 || p.buf[word] == '#')
            return true;
        size_t end = word;
        while (p.buf[end] && p.buf[end] != ' ' && p.buf[end] != '\t')
            end++;
        keyword kw = match_keyword(p.buf + word, end - word);
        if (kw == keyword::none)
            return fail(p, "invalid command");
        if (!parse_statement(p, kw, end))
            return false;
    }
}

// Saved changes: one argument a line, an optional command character, then
// package.section[.option][=value].
constexpr char change_command_chars[] = {'+', '-', 0, '@', '^', '|', '~'};

bool valid_change_text(const char *s) {
    for (; *s; s++) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c < 32 && c != '\t' && c != '\n' && c != '\r')
            return false;
    }
    return true;
}

// Cuts the path as the router's path parser does; a section part that is not
// a plain name (an "@type[n]" form) is refused in a saved change.
bool split_change(char *arg, host_uci_change &c) {
    char *value = strchr(arg, '=');
    if (value)
        *value++ = 0;
    c.value = value;
    char *rest = arg;
    c.package = strsep(&rest, ".");
    c.section = strsep(&rest, ".");
    c.option = strsep(&rest, ".");
    if (strsep(&rest, ".") != nullptr)
        return false;
    if (!uci_valid_package_name(c.package) || !c.section || !uci_valid_name(c.section))
        return false;
    if (c.option && !uci_valid_name(c.option))
        return false;
    return !c.value || valid_change_text(c.value);
}

bool parse_change_line(parser &p, host_uci_change &c) {
    p.pos = 0;
    size_t at;
    bool present;
    if (!next_arg(p, false, arg_kind::plain, &at, &present))
        return false;
#if HOST_GENERATION > 1806
    // Anything after the one argument spoils the line (up to 18.06 it was
    // ignored).
    if (p.buf[p.pos])
        return false;
#endif
    char *arg = p.buf + at;
    int cmd = HOST_UCI_CMD_CHANGE;
    for (int i = 0; i < static_cast<int>(sizeof change_command_chars); i++) {
        if (change_command_chars[i] == *arg) {
            cmd = i;
            break;
        }
    }
    if (cmd != HOST_UCI_CMD_CHANGE)
        arg++;
    c.cmd = static_cast<host_uci_command>(cmd);
    if (!split_change(arg, c))
        return false;
#if HOST_GENERATION > 1806
    if (c.cmd != HOST_UCI_CMD_REMOVE && !c.value)
        return false;
#endif
    switch (c.cmd) {
    case HOST_UCI_CMD_REORDER:
        return c.value && !c.option;
    case HOST_UCI_CMD_RENAME:
        return c.value && uci_valid_name(c.value);
    case HOST_UCI_CMD_LIST_ADD:
    case HOST_UCI_CMD_LIST_DEL:
        return c.option != nullptr;
    default:
        return true;
    }
}

} // namespace

bool uci_valid_name(const char *s) {
    return uci_nonempty_all(s, name_char);
}

bool uci_valid_package_name(const char *s) {
    return uci_nonempty_all(s, [](unsigned char c) { return c >= 33 && c <= 126; });
}

uci_parse_result uci_parse_text(uci_package *pkg, const char *text, size_t len) {
    parser p{};
    p.src = text;
    p.src_len = len;
    p.pkg = pkg;
    p.line_buffer = LINE_BUFFER_START;
    uci_parse_result res{UCI_OK, nullptr, 0, 0};
    for (;;) {
        int r = read_line(p, 0);
        if (r < 0) {
            res.err = UCI_ERR_MEM;
            break;
        }
        if (r == 0)
            break;
        if (!parse_line(p)) {
            res.err = p.err;
            res.reason = p.reason;
            res.line = p.line;
            res.byte = static_cast<int>(p.err_pos);
            break;
        }
    }
    free(p.buf);
    return res;
}

int host_uci_parse_changes(const char *text, size_t len,
                           void (*visit)(void *arg, const host_uci_change &change), void *arg) {
    parser p{};
    p.src = text;
    p.src_len = len;
    p.line_buffer = LINE_BUFFER_START;
    int err = UCI_OK;
    for (;;) {
        int r = read_line(p, 0);
        if (r < 0) {
            err = UCI_ERR_MEM;
            break;
        }
        if (r == 0)
            break;
        // A line that does not parse is skipped; the rest still apply.
        host_uci_change change{};
        if (parse_change_line(p, change)) {
            visit(arg, change);
        } else if (p.err == UCI_ERR_MEM) {
            err = UCI_ERR_MEM;
            break;
        }
        p.err = UCI_OK;
    }
    free(p.buf);
    return err;
}
