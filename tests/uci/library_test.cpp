// What the daemon relies on from libuci: loading, failure reporting, the
// records it walks and the lookup by path.
#include "platform.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_runner.h"

namespace {

struct context {
    uci_context *ctx = uci_alloc_context();
    ~context() { uci_free_context(ctx); }
};

class UciLibrary : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(c.ctx, nullptr);
        ASSERT_EQ(uci_set_confdir(c.ctx, dir.path().c_str()), UCI_OK);
    }
    std::string error_text() {
        char *s = nullptr;
        uci_get_errorstr(c.ctx, &s, "uci");
        std::string r = s ? s : "";
        free(s);
        return r;
    }
    size_t loaded_packages() {
        size_t n = 0;
        uci_element *e;
        uci_foreach_element(&c.ctx->root, e) n++;
        return n;
    }

    temp_dir dir;
    context c;
};

uci_package *const untouched = reinterpret_cast<uci_package *>(0x1);

const char macfilter[] = "config acl 'black'\n"
                         "\toption mac '00:11:22:33:44:01'\n"
                         "\tlist mac 'AA-BB-CC-DD-EE-02'\n"
                         "config acl 'white'\n"
                         "\tlist mac '00:11:22:33:44:99'\n"
                         "config acl 'black'\n"
                         "\tlist mac 001122334403\n"
                         "\tlist mac 'AA-BB-CC-DD-EE-02'\n";

const char wireless[] = "config wifi-iface '5G_sta_bh'\n"
                        "\toption ssid 'Mesh Backhaul'\n"
                        "\tlist hidden '1'\n"
                        "config wifi-iface\n"
                        "\toption ssid 'Guest'\n";

TEST_F(UciLibrary, LoadFailuresLeaveThePackagePointerAsItWas) {
    mkdir(dir.file("adir").c_str(), 0700);
    struct row {
        const char *name;
        int err;
    };
    const row rows[] = {
        {"missing", UCI_ERR_NOTFOUND}, {"adir", UCI_ERR_NOTFOUND}, {"", UCI_ERR_INVAL},
        {"two words", UCI_ERR_INVAL},  {"ctl\x01", UCI_ERR_INVAL},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        uci_package *pkg = untouched;
        EXPECT_EQ(uci_load(c.ctx, r.name, &pkg), r.err);
        EXPECT_EQ(c.ctx->err, r.err);
        EXPECT_EQ(pkg, untouched);
    }
    EXPECT_EQ(loaded_packages(), 0u);
}

TEST_F(UciLibrary, UnreadableFileIsAnIoError) {
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root";
    dir.write("locked", "config t 's'\n");
    chmod(dir.file("locked").c_str(), 0);
    uci_package *pkg = untouched;
    EXPECT_EQ(uci_load(c.ctx, "locked", &pkg), UCI_ERR_IO);
    EXPECT_EQ(pkg, untouched);
}

TEST_F(UciLibrary, ParseFailureLoadsNothingAndTheFixedFileLoadsAfterwards) {
    dir.write("wireless", "config wifi-iface '5G_sta_bh'\n"
                          "\toption ssid My Home Net\n");
    uci_package *pkg = untouched;
    ASSERT_EQ(uci_load(c.ctx, "wireless", &pkg), UCI_ERR_PARSE);
    EXPECT_EQ(pkg, untouched);
    // Read before any further call, which starts with a clean error state.
    EXPECT_EQ(error_text().rfind("uci: Parse error (too many arguments) at line 2, byte ", 0), 0u)
        << error_text();
    EXPECT_EQ(uci_lookup_package(c.ctx, "wireless"), nullptr);
    EXPECT_EQ(loaded_packages(), 0u);

    dir.write("wireless", wireless);
    ASSERT_EQ(uci_load(c.ctx, "wireless", &pkg), UCI_OK);
    ASSERT_NE(pkg, untouched);
    EXPECT_STREQ(pkg->e.name, "wireless");
    EXPECT_EQ(uci_lookup_package(c.ctx, "wireless"), pkg);
    EXPECT_EQ(error_text(), "uci: Success");
}

TEST_F(UciLibrary, ErrorTextsCarryParseDetailsOnlyForFileErrors) {
    dir.write("bad", "lists mac x\n");
    uci_package *pkg = nullptr;
    ASSERT_EQ(uci_load(c.ctx, "bad", &pkg), UCI_ERR_PARSE);
    EXPECT_EQ(error_text(), "uci: Parse error (invalid command) at line 1, byte 0");

    char path[] = "bad.a.b.c";
    uci_ptr ptr;
    ASSERT_EQ(uci_lookup_ptr(c.ctx, &ptr, path, true), UCI_ERR_PARSE);
    EXPECT_EQ(error_text(), "uci: Parse error");

    ASSERT_EQ(uci_load(c.ctx, "missing", &pkg), UCI_ERR_NOTFOUND);
    EXPECT_EQ(error_text(), "uci: Entry not found");
}

TEST_F(UciLibrary, BlackMacListIsWalkedInFileOrderAcrossRepeatedSections) {
    dir.write("macfilter", macfilter);
    uci_package *pkg = nullptr;
    ASSERT_EQ(uci_load(c.ctx, "macfilter", &pkg), UCI_OK);
    ASSERT_EQ(pkg->e.type, UCI_TYPE_PACKAGE);

    uci_section *black = uci_lookup_section(c.ctx, pkg, "black");
    ASSERT_NE(black, nullptr);
    EXPECT_EQ(black->e.type, UCI_TYPE_SECTION);
    EXPECT_EQ(black->package, pkg);
    EXPECT_STREQ(black->type, "acl");
    EXPECT_FALSE(black->anonymous);
    EXPECT_EQ(list_to_element(pkg->sections.next), &black->e) << "kept its first position";

    uci_option *mac = uci_lookup_option(c.ctx, black, "mac");
    ASSERT_NE(mac, nullptr);
    EXPECT_EQ(mac->e.type, UCI_TYPE_OPTION);
    EXPECT_EQ(mac->section, black);
    ASSERT_EQ(mac->type, UCI_TYPE_LIST);
    EXPECT_EQ(uci_lookup_option_string(c.ctx, black, "mac"), nullptr);

    std::vector<std::string> walked;
    uci_element *e;
    uci_foreach_element(&mac->v.list, e) {
        EXPECT_EQ(e->type, UCI_TYPE_ITEM);
        walked.push_back(e->name);
    }
    const std::vector<std::string> want = {"00:11:22:33:44:01", "AA-BB-CC-DD-EE-02", "001122334403",
                                           "AA-BB-CC-DD-EE-02"};
    EXPECT_EQ(walked, want);
}

// A line holding a NUL byte reads as one cut at the NUL with the next line
// glued on, so a comment swallows the statement after it; and each such line
// doubles the line buffer, until the load runs out of memory.
TEST_F(UciLibrary, LinesHoldingNulBytesLoseTheLineAfterAndDoubleTheBuffer) {
    const std::string nul_comment = std::string("# x") + '\0' + "y\n";
    auto file = [&](int nul_lines) {
        std::string text = "config acl 'black'\n\tlist mac '00:11:22:33:44:01'\n";
        for (int i = 0; i < nul_lines; ++i) {
            text += nul_comment;
        }
        return text + "\tlist mac '00:11:22:33:44:02'\n\tlist mac '00:11:22:33:44:03'\n";
    };
    auto walked = [&](uci_package *pkg) {
        std::vector<std::string> out;
        uci_section *black = uci_lookup_section(c.ctx, pkg, "black");
        uci_option *mac = black != nullptr ? uci_lookup_option(c.ctx, black, "mac") : nullptr;
        if (mac != nullptr && mac->type == UCI_TYPE_LIST) {
            uci_element *e;
            uci_foreach_element(&mac->v.list, e) out.push_back(e->name);
        }
        return out;
    };
    for (int lines : {1, 19}) {
        SCOPED_TRACE(lines);
        dir.write("macfilter", file(lines));
        uci_package *pkg = nullptr;
        ASSERT_EQ(uci_load(c.ctx, "macfilter", &pkg), UCI_OK);
        EXPECT_EQ(walked(pkg),
                  (std::vector<std::string>{"00:11:22:33:44:01", "00:11:22:33:44:03"}));
        uci_unload(c.ctx, pkg);
    }
    // 32 bytes doubled 20 times pass the stand-in's 16 MiB cap; a buffer grown
    // by what the lines need would hold these 3 bytes each with room to spare
    dir.write("macfilter", file(20));
    uci_package *pkg = untouched;
    EXPECT_EQ(uci_load(c.ctx, "macfilter", &pkg), UCI_ERR_MEM);
    EXPECT_EQ(pkg, untouched);
    EXPECT_EQ(error_text(), "uci: Out of memory");
}

TEST_F(UciLibrary, MissingSectionOrOptionGivesNullAndNotFound) {
    dir.write("macfilter", "config acl 'Black'\n\tlist mac '00:11:22:33:44:55'\n"
                           "config acl 'white'\n\tlist policy 'allow'\n");
    uci_package *pkg = nullptr;
    ASSERT_EQ(uci_load(c.ctx, "macfilter", &pkg), UCI_OK);
    EXPECT_EQ(uci_lookup_section(c.ctx, pkg, "black"), nullptr);
    EXPECT_EQ(c.ctx->err, UCI_ERR_NOTFOUND);
    uci_section *white = uci_lookup_section(c.ctx, pkg, "white");
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(c.ctx->err, UCI_OK);
    EXPECT_EQ(uci_lookup_option(c.ctx, white, "mac"), nullptr);
    EXPECT_EQ(c.ctx->err, UCI_ERR_NOTFOUND);
}

TEST_F(UciLibrary, LookupPtrCutsTheCallersTextInPlace) {
    dir.write("wireless", wireless);
    char path[] = "wireless.5G_sta_bh.ssid";
    uci_ptr ptr;
    ASSERT_EQ(uci_lookup_ptr(c.ctx, &ptr, path, true), UCI_OK);
    ASSERT_TRUE(ptr.flags & uci_ptr::UCI_LOOKUP_COMPLETE);
    ASSERT_NE(ptr.o, nullptr);
    ASSERT_EQ(ptr.o->type, UCI_TYPE_STRING);
    EXPECT_STREQ(ptr.o->v.string, "Mesh Backhaul");

    // The dots became terminators and the name fields point into the text,
    // so a caller that must keep its path passes a copy.
    EXPECT_STREQ(path, "wireless");
    EXPECT_EQ(ptr.package, path);
    EXPECT_EQ(ptr.section, path + 9);
    EXPECT_EQ(ptr.option, path + 19);

    const std::string kept = "wireless.5G_sta_bh.ssid";
    std::string copy = kept;
    uci_ptr again;
    ASSERT_EQ(uci_lookup_ptr(c.ctx, &again, copy.data(), true), UCI_OK);
    EXPECT_EQ(again.o, ptr.o) << "the loaded package is reused";
    EXPECT_EQ(kept, "wireless.5G_sta_bh.ssid");
}

TEST_F(UciLibrary, LookupPtrResultsByPath) {
    dir.write("wireless", wireless);
    struct row {
        const char *path;
        const char *section_after;
        int ret;
        uci_type target;
        uci_type last; // UCI_TYPE_UNSPEC: no element found
        bool extended;
        bool complete;
    };
    const row rows[] = {
        {"wireless", nullptr, UCI_OK, UCI_TYPE_PACKAGE, UCI_TYPE_PACKAGE, true, true},
        {"wireless.5G_sta_bh", "5G_sta_bh", UCI_OK, UCI_TYPE_SECTION, UCI_TYPE_SECTION, true, true},
        {"wireless.nosuch", "nosuch", UCI_OK, UCI_TYPE_SECTION, UCI_TYPE_PACKAGE, true, false},
        {"wireless.5G_sta_bh.nosuch", "5G_sta_bh", UCI_OK, UCI_TYPE_OPTION, UCI_TYPE_SECTION, true,
         false},
        {"wireless.@wifi-iface[1].ssid", "cfg023579", UCI_OK, UCI_TYPE_OPTION, UCI_TYPE_OPTION,
         true, true},
        {"wireless.@wifi-iface[-2]", "5G_sta_bh", UCI_OK, UCI_TYPE_SECTION, UCI_TYPE_SECTION, true,
         true},
        {"wireless.@wifi-iface[2]", "@wifi-iface[2]", UCI_OK, UCI_TYPE_SECTION, UCI_TYPE_PACKAGE,
         true, false},
        {"wireless.@wifi-iface[0]", "@wifi-iface[0]", UCI_ERR_INVAL, UCI_TYPE_SECTION,
         UCI_TYPE_PACKAGE, false, false},
        {"wireless.@wifi-iface", "@wifi-iface", UCI_ERR_INVAL, UCI_TYPE_SECTION, UCI_TYPE_PACKAGE,
         true, false},
        {"nosuchpkg.black.mac", "black", UCI_ERR_NOTFOUND, UCI_TYPE_OPTION, UCI_TYPE_UNSPEC, true,
         false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.path);
        std::string text = r.path;
        uci_ptr ptr;
        ASSERT_EQ(uci_lookup_ptr(c.ctx, &ptr, text.data(), r.extended), r.ret);
        EXPECT_TRUE(ptr.flags & uci_ptr::UCI_LOOKUP_DONE);
        EXPECT_EQ(bool(ptr.flags & uci_ptr::UCI_LOOKUP_COMPLETE), r.complete);
        // Extended: the section is named in the "@type[index]" form.
        EXPECT_EQ(bool(ptr.flags & uci_ptr::UCI_LOOKUP_EXTENDED),
                  std::string(r.path).find(".@") != std::string::npos);
        EXPECT_EQ(ptr.target, r.target);
        if (r.last == UCI_TYPE_UNSPEC) {
            EXPECT_EQ(ptr.last, nullptr);
        } else {
            ASSERT_NE(ptr.last, nullptr);
            EXPECT_EQ(ptr.last->type, r.last);
        }
        if (r.section_after)
            EXPECT_STREQ(ptr.section, r.section_after);
        else
            EXPECT_EQ(ptr.section, nullptr);
    }
}

TEST_F(UciLibrary, MalformedPathIsAParseErrorWithThePointerCleared) {
    dir.write("wireless", wireless);
    for (const char *path : {"wireless.a.b.c", "wireless.5G_sta_bh.bad-name", ".x"}) {
        SCOPED_TRACE(path);
        std::string text = path;
        uci_ptr ptr;
        memset(&ptr, 0xff, sizeof ptr);
        EXPECT_EQ(uci_lookup_ptr(c.ctx, &ptr, text.data(), true), UCI_ERR_PARSE);
        EXPECT_EQ(ptr.p, nullptr);
        EXPECT_EQ(ptr.package, nullptr);
        EXPECT_EQ(ptr.flags, 0);
    }
}

TEST_F(UciLibrary, LoadingALoadedPackageAgainIsADuplicate) {
    dir.write("macfilter", macfilter);
    uci_package *first = nullptr;
    ASSERT_EQ(uci_load(c.ctx, "macfilter", &first), UCI_OK);
    uci_package *second = untouched;
    EXPECT_EQ(uci_load(c.ctx, "macfilter", &second), UCI_ERR_DUPLICATE);
    EXPECT_EQ(second, untouched);
    EXPECT_EQ(loaded_packages(), 1u);

    ASSERT_EQ(uci_unload(c.ctx, first), UCI_OK);
    EXPECT_EQ(loaded_packages(), 0u);
    ASSERT_EQ(uci_load(c.ctx, "macfilter", &second), UCI_OK);

    // A lookup loads the package into the context as well.
    dir.write("wireless", wireless);
    char path[] = "wireless.5G_sta_bh";
    uci_ptr ptr;
    ASSERT_EQ(uci_lookup_ptr(c.ctx, &ptr, path, true), UCI_OK);
    uci_package *pkg = untouched;
    EXPECT_EQ(uci_load(c.ctx, "wireless", &pkg), UCI_ERR_DUPLICATE);
    EXPECT_EQ(pkg, untouched);
}

TEST_F(UciLibrary, PackageGivenAsPathIsNamedAfterItsFile) {
    dir.write("wireless", wireless);
    uci_package *pkg = nullptr;
    ASSERT_EQ(uci_load(c.ctx, dir.file("wireless").c_str(), &pkg), UCI_OK);
    EXPECT_STREQ(pkg->e.name, "wireless");
    EXPECT_EQ(uci_lookup_package(c.ctx, "wireless"), pkg);
}

TEST_F(UciLibrary, LongValuesAndNamesLoadWhole) {
    const std::string value(70000, 'v');
    const std::string name(3000, 'n');
    std::string pieces;
    for (int i = 0; i < 20000; i++)
        pieces += "'p'";
    dir.write("long",
              "config t '" + name + "'\n\toption big '" + value + "'\n\tlist l " + pieces + "\n");
    uci_package *pkg = nullptr;
    ASSERT_EQ(uci_load(c.ctx, "long", &pkg), UCI_OK);
    uci_section *s = uci_lookup_section(c.ctx, pkg, name.c_str());
    ASSERT_NE(s, nullptr);
    const char *big = uci_lookup_option_string(c.ctx, s, "big");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(std::string(big), value);
    uci_option *l = uci_lookup_option(c.ctx, s, "l");
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->type, UCI_TYPE_LIST);
    EXPECT_EQ(std::string(list_to_element(l->v.list.next)->name), std::string(20000, 'p'));
}

// Statement-level rules that the reference cases leave out.
TEST_F(UciLibrary, ParseErrorsByStatement) {
    struct row {
        const char *text;
        const char *reason; // nullptr: loads
    };
    const row rows[] = {
        {"config\n", "invalid command"},
        {"config \n", "insufficient arguments"},
        {"config", "config without name"},
        {"config t s\noption", "option without name"},
        {"Config t\n", "invalid command"},
        {"config#x\n", "invalid command"},
        {"\xef\xbb\xbf"
         "config t\n",
         "invalid command"},
        {"config #x\n", "insufficient arguments"},
        {"config t # note\n", nullptr},
        {"config t s\noption a 1 ;\n", "invalid command"},
        {"config t ; option a 1\n", "too many arguments"},
        {"config t s\noption a 1 ; ; option b 2\n", "invalid command"},
        {"config t s\noption a 'Bob\\'s Mesh'\n", "EOF with unterminated '"},
        {"config t s\noption a \"open\n", "EOF with unterminated \""},
        {"config t s\roption a b\r", "too many arguments"},
        {"config t s\noption a b\\\n  c\n", "too many arguments"},
        {"config 'a b'\n", "invalid character in type field"},
        {"config t s\npackage bad.name\n", "invalid character in name field"},
        {"config t s\npackage other-name\n", nullptr},
        {"config t 'a.b'\n", "invalid character in name field"},
        {"config t s\noption a b\\", nullptr},
    };
    int n = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        std::string name = "p" + std::to_string(n++);
        dir.write(name, r.text);
        uci_package *pkg = nullptr;
        int ret = uci_load(c.ctx, name.c_str(), &pkg);
        if (!r.reason) {
            EXPECT_EQ(ret, UCI_OK) << error_text();
            continue;
        }
        EXPECT_EQ(ret, UCI_ERR_PARSE);
        EXPECT_NE(error_text().find(std::string("(") + r.reason + ")"), std::string::npos)
            << error_text();
    }
}

TEST_F(UciLibrary, AnonymousSectionsAreNamedByCountAndTypeHash) {
    std::string text = "config wifi-iface\n";
    for (int i = 0; i < 299; i++)
        text += "config t\n";
    dir.write("anon", text);
    uci_package *pkg = nullptr;
    ASSERT_EQ(uci_load(c.ctx, "anon", &pkg), UCI_OK);
    uci_section *first = uci_to_section(pkg->sections.next);
    uci_section *last = uci_to_section(pkg->sections.prev);
    EXPECT_STREQ(first->e.name, "cfg013579");
    EXPECT_TRUE(first->anonymous);
    EXPECT_STREQ(last->e.name, "cfg12cb619");
}

TEST(UciContext, FreshContextReadsTheDefaultDirectoryStrictly) {
    context c;
    ASSERT_NE(c.ctx, nullptr);
    EXPECT_STREQ(c.ctx->confdir, UCI_CONFDIR);
    EXPECT_TRUE(c.ctx->flags & UCI_FLAG_STRICT);
    EXPECT_TRUE(uci_list_empty(&c.ctx->root));
}

} // namespace
