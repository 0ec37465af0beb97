// Saved, uncommitted changes and the override directory, as the router's
// libuci reads them at a load by name, and the CLI commands that write them.
#include "platform.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_runner.h"

namespace {

struct context {
    uci_context *ctx = uci_alloc_context();
    ~context() { uci_free_context(ctx); }
};

const char base[] = "config acl 'black'\n"
                    "\tlist mac '02:00:00:00:00:01'\n"
                    "\tlist mac '02:00:00:00:00:02'\n"
                    "\toption note 'n'\n"
                    "config acl 'white'\n"
                    "\toption x '1'\n";

// One line per section ("name=type", "@name=type" when anonymous) and per
// option ("name.option=value", lists as "[a,b]"), in record order.
std::string dump(uci_package *p) {
    std::string out;
    uci_element *e;
    uci_foreach_element(&p->sections, e) {
        uci_section *s = uci_to_section(e);
        out += std::string(s->anonymous ? "@" : "") + e->name + "=" + s->type + "\n";
        uci_element *oe;
        uci_foreach_element(&s->options, oe) {
            uci_option *o = uci_to_option(oe);
            out += std::string(e->name) + "." + oe->name + "=";
            if (o->type == UCI_TYPE_STRING) {
                out += std::string(o->v.string) + "\n";
                continue;
            }
            std::string items;
            uci_element *item;
            uci_foreach_element(&o->v.list, item) {
                items += (items.empty() ? "" : ",") + std::string(item->name);
            }
            out += "[" + items + "]\n";
        }
    }
    return out;
}

const std::string base_dump = "black=acl\n"
                              "black.mac=[02:00:00:00:00:01,02:00:00:00:00:02]\n"
                              "black.note=n\n"
                              "white=acl\n"
                              "white.x=1\n";

class SavedChanges : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(c.ctx, nullptr);
        ASSERT_EQ(mkdir(conf.file("save").c_str(), 0700), 0);
        ASSERT_EQ(uci_set_confdir(c.ctx, conf.path().c_str()), UCI_OK);
        ASSERT_EQ(uci_set_savedir(c.ctx, conf.file("save").c_str()), UCI_OK);
        conf.write("macfilter", base);
    }
    // The package as a load by name returns it, or the load's error code.
    std::string load() {
        uci_package *p = nullptr;
        const int err = uci_load(c.ctx, "macfilter", &p);
        if (err != UCI_OK) {
            return "error " + std::to_string(err);
        }
        std::string out = dump(p);
        uci_unload(c.ctx, p);
        return out;
    }

    temp_dir conf;
    context c;
};

struct change_case {
    const char *name;
    std::string saved;
    std::string expected;
};

TEST_F(SavedChanges, EachKindOfChangeAppliesOnTopOfThePackageFile) {
    const std::vector<change_case> cases = {
        {"no saved changes", "", base_dump},
        {"an option set keeps its place", "macfilter.black.note='m'\n",
         "black=acl\nblack.mac=[02:00:00:00:00:01,02:00:00:00:00:02]\nblack.note=m\n"
         "white=acl\nwhite.x=1\n"},
        {"a list set becomes a string in its place", "macfilter.black.mac='02:00:00:00:00:09'\n",
         "black=acl\nblack.mac=02:00:00:00:00:09\nblack.note=n\nwhite=acl\nwhite.x=1\n"},
        {"a new option goes last", "macfilter.white.y='v'\n",
         "black=acl\nblack.mac=[02:00:00:00:00:01,02:00:00:00:00:02]\nblack.note=n\n"
         "white=acl\nwhite.x=1\nwhite.y=v\n"},
        {"a section's type set, a new section made",
         "macfilter.white='rule'\nmacfilter.extra='acl'\n",
         "black=acl\nblack.mac=[02:00:00:00:00:01,02:00:00:00:00:02]\nblack.note=n\n"
         "white=rule\nwhite.x=1\nextra=acl\n"},
        {"an added section is anonymous", "+macfilter.cfg03b3c9='acl'\n",
         base_dump + "@cfg03b3c9=acl\n"},
        {"an option of a missing section is skipped", "macfilter.grey.x='1'\n", base_dump},
        {"a list value added", "|macfilter.black.mac='02:00:00:00:00:03'\n",
         "black=acl\nblack.mac=[02:00:00:00:00:01,02:00:00:00:00:02,02:00:00:00:00:03]\n"
         "black.note=n\nwhite=acl\nwhite.x=1\n"},
        {"a list value added to a string makes a list", "|macfilter.black.note='z'\n",
         "black=acl\nblack.mac=[02:00:00:00:00:01,02:00:00:00:00:02]\nblack.note=[n,z]\n"
         "white=acl\nwhite.x=1\n"},
        {"a list value added to a new list", "|macfilter.white.mac='02:00:00:00:00:07'\n",
         base_dump + "white.mac=[02:00:00:00:00:07]\n"},
        {"a list value deleted, every copy of it",
         "|macfilter.black.mac='02:00:00:00:00:01'\n~macfilter.black.mac='02:00:00:00:00:01'\n",
         "black=acl\nblack.mac=[02:00:00:00:00:02]\nblack.note=n\nwhite=acl\nwhite.x=1\n"},
        {"deleting a list value from a string does nothing", "~macfilter.black.note='n'\n",
         base_dump},
        {"an option deleted", "-macfilter.black.note\n",
         "black=acl\nblack.mac=[02:00:00:00:00:01,02:00:00:00:00:02]\nwhite=acl\nwhite.x=1\n"},
        {"an option set empty is deleted", "macfilter.black.note=''\n",
         "black=acl\nblack.mac=[02:00:00:00:00:01,02:00:00:00:00:02]\nwhite=acl\nwhite.x=1\n"},
        {"a section deleted", "-macfilter.white\n",
         "black=acl\nblack.mac=[02:00:00:00:00:01,02:00:00:00:00:02]\nblack.note=n\n"},
        {"a list element deleted by index", "-macfilter.black.mac='0'\n",
         "black=acl\nblack.mac=[02:00:00:00:00:02]\nblack.note=n\nwhite=acl\nwhite.x=1\n"},
        {"a section and an option renamed",
         "@macfilter.white='grey'\n@macfilter.black.note='memo'\n",
         "black=acl\nblack.mac=[02:00:00:00:00:01,02:00:00:00:00:02]\nblack.memo=n\n"
         "grey=acl\ngrey.x=1\n"},
        {"a section moved to the front", "^macfilter.white='0'\n",
         "white=acl\nwhite.x=1\n"
         "black=acl\nblack.mac=[02:00:00:00:00:01,02:00:00:00:00:02]\nblack.note=n\n"},
        {"quoting as the file's: an escaped quote, a value over two lines",
         "macfilter.black.note='it'\\''s'\nmacfilter.white.x='a\nb'\n",
         "black=acl\nblack.mac=[02:00:00:00:00:01,02:00:00:00:00:02]\nblack.note=it's\n"
         "white=acl\nwhite.x=a\nb\n"},
        {"changes apply in order", "macfilter.black.note='1'\nmacfilter.black.note='2'\n",
         "black=acl\nblack.mac=[02:00:00:00:00:01,02:00:00:00:00:02]\nblack.note=2\n"
         "white=acl\nwhite.x=1\n"},
    };
    for (const change_case &t : cases) {
        SCOPED_TRACE(t.name);
        conf.write("save/macfilter", t.saved);
        EXPECT_EQ(load(), t.expected);
    }
}

TEST_F(SavedChanges, LinesThatDoNotParseAreSkippedAndTheRestStillApply) {
    const char *const bad_lines[] = {
        "junk",
        "macfilter.black.note",           // a set without a value
        "macfilter.black.note='a' extra", // more after the one argument
        "macfilter.black.note='a'  ",     // blanks after it count as more
        "other.black.note='a'",           // another package
        "macfilter.@acl[0].note='a'",     // not a plain section name
        "macfilter.black.note.more='a'",  // four parts
        "macfilter.black.no-te='a'",      // not a name
        "macfilter='acl'",                // no section
        "macfilter.black.note='a\x01'",   // a control character in the value
        "|macfilter.black='a'",           // a list change without an option
        "^macfilter.black.note='1'",      // an option cannot move
        "@macfilter.white='a-b'",         // a new name that is not a name
        "-macfilter.nowhere",             // nothing to delete
        "# a comment is not a change",
    };
    for (const char *bad : bad_lines) {
        SCOPED_TRACE(bad);
        conf.write("save/macfilter",
                   std::string(bad) + "\n|macfilter.black.mac='02:00:00:00:00:05'\n");
        EXPECT_EQ(load(),
                  "black=acl\nblack.mac=[02:00:00:00:00:01,02:00:00:00:00:02,02:00:00:00:00:05]\n"
                  "black.note=n\nwhite=acl\nwhite.x=1\n");
    }
}

TEST_F(SavedChanges, AnUnterminatedQuoteTakesTheRestOfTheFile) {
    conf.write("save/macfilter",
               "macfilter.black.note='a\n|macfilter.black.mac='02:00:00:00:00:05'\n");
    EXPECT_EQ(load(), base_dump);
}

TEST_F(SavedChanges, APackageLoadedAsAPathHasNone) {
    conf.write("save/macfilter", "-macfilter.white\n");
    uci_package *p = nullptr;
    ASSERT_EQ(uci_load(c.ctx, conf.file("macfilter").c_str(), &p), UCI_OK);
    EXPECT_EQ(dump(p), base_dump);
}

// uci_set_savedir adds to the delta path: the directories already on it,
// the default among them, are still read, before the new one.
TEST_F(SavedChanges, EveryDirectoryOnTheDeltaPathIsReadInOrder) {
    ASSERT_EQ(mkdir(conf.file("second").c_str(), 0700), 0);
    conf.write("save/macfilter", "macfilter.black.note='first'\n");
    conf.write("second/macfilter", "macfilter.black.note='second'\n");
    ASSERT_EQ(uci_set_savedir(c.ctx, conf.file("second").c_str()), UCI_OK);
    std::vector<std::string> path;
    uci_element *e;
    uci_foreach_element(&c.ctx->delta_path, e) path.push_back(e->name);
    EXPECT_EQ(path,
              (std::vector<std::string>{UCI_SAVEDIR, conf.file("save"), conf.file("second")}));
    EXPECT_NE(load().find("black.note=second\n"), std::string::npos);

    // set again, a directory moves to the end
    ASSERT_EQ(uci_set_savedir(c.ctx, conf.file("save").c_str()), UCI_OK);
    EXPECT_NE(load().find("black.note=first\n"), std::string::npos);
}

#ifdef STATIOND_HAVE_UCI_CONF2DIR
TEST_F(SavedChanges, TheOverrideFileIsReadInsteadAndSavedChangesApplyOnTop) {
    ASSERT_EQ(mkdir(conf.file("override").c_str(), 0700), 0);
    ASSERT_EQ(uci_set_conf2dir(c.ctx, conf.file("override").c_str()), UCI_OK);
    conf.write("save/macfilter", "|macfilter.black.mac='02:00:00:00:00:05'\n");
    const std::string with_saved = "black=acl\nblack.mac=[02:00:00:00:00:01,02:00:00:00:00:02,"
                                   "02:00:00:00:00:05]\nblack.note=n\nwhite=acl\nwhite.x=1\n";
    EXPECT_EQ(load(), with_saved) << "no override file: the package file";

    conf.write("override/macfilter", "config acl 'black'\n\tlist mac '02:00:00:00:00:0a'\n");
    EXPECT_EQ(load(), "black=acl\nblack.mac=[02:00:00:00:00:0a,02:00:00:00:00:05]\n");
    uci_package *p = nullptr;
    ASSERT_EQ(uci_load(c.ctx, "macfilter", &p), UCI_OK);
    EXPECT_EQ(std::string(p->path), conf.file("override/macfilter"));
    uci_unload(c.ctx, p);

    ASSERT_EQ(uci_set_conf2dir(c.ctx, ""), UCI_OK);
    EXPECT_EQ(load(), with_saved) << "override directory turned off";
    EXPECT_EQ(c.ctx->conf2dir, nullptr);

    ASSERT_EQ(uci_set_conf2dir(c.ctx, conf.file("override").c_str()), UCI_OK);
    ASSERT_EQ(unlink(conf.file("override/macfilter").c_str()), 0);
    ASSERT_EQ(mkdir(conf.file("override/macfilter").c_str(), 0700), 0);
    EXPECT_EQ(load(), "error " + std::to_string(UCI_ERR_NOTFOUND))
        << "anything at the override path is taken, a directory too";
}

TEST(UciContext, FreshContextHasTheDefaultOverrideDirectory) {
    context c;
    ASSERT_NE(c.ctx, nullptr);
    EXPECT_STREQ(c.ctx->conf2dir, UCI_CONF2DIR);
}
#endif

#ifdef UCI_CLI_PATH
// The CLI saves changes as lines a load applies, and commit and revert
// deal with them as on the router.
class CliChanges : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(dir.file("config").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0700), 0);
        dir.write("config/macfilter", base);
    }
    cli_result uci(std::vector<std::string> args) {
        args.insert(args.begin(), {"-c", dir.file("config"), "-t", dir.file("tmp/.uci")});
        return run_uci(args);
    }
    std::string saved() { return read_file(dir.file("tmp/.uci/macfilter")); }

    temp_dir dir;
};

TEST_F(CliChanges, EachCommandSavesItsLine) {
    struct command_case {
        std::vector<std::string> args;
        std::string line; // appended to the saved changes, empty for none
        int rc;
    };
    const std::vector<command_case> cases = {
        {{"add_list", "macfilter.black.mac=02:00:00:00:00:03"},
         "|macfilter.black.mac='02:00:00:00:00:03'\n",
         0},
        {{"del_list", "macfilter.black.mac=02:00:00:00:00:01"},
         "~macfilter.black.mac='02:00:00:00:00:01'\n",
         0},
        {{"set", "macfilter.black.note=it's"}, "macfilter.black.note='it'\\''s'\n", 0},
        {{"set", "macfilter.white.x=1"}, "", 0}, // the value it has
        {{"set", "macfilter.grey.x=1"}, "", 1},  // no such section
        {{"set", "macfilter.grey=acl"}, "macfilter.grey='acl'\n", 0},
        {{"delete", "macfilter.white.x"}, "-macfilter.white.x\n", 0},
        {{"delete", "macfilter.white.nothing"}, "", 1},
        {{"delete", "macfilter.black.mac=0"}, "-macfilter.black.mac='0'\n", 0},
        {{"del_list", "macfilter.black.note=n"}, "", 0}, // not a list
    };
    std::string expected;
    for (const command_case &t : cases) {
        SCOPED_TRACE(t.args[0] + " " + t.args[1]);
        EXPECT_EQ(uci(t.args).rc, t.rc);
        expected += t.line;
        EXPECT_EQ(saved(), expected);
    }
    const cli_result changes = uci({"changes", "macfilter"});
    EXPECT_EQ(changes.out, "macfilter.black.mac+='02:00:00:00:00:03'\n"
                           "macfilter.black.mac-='02:00:00:00:00:01'\n"
                           "macfilter.black.note='it'\\''s'\n"
                           "macfilter.grey='acl'\n"
                           "-macfilter.white.x\n"
                           "-macfilter.black.mac='0'\n");
    // what a load returns with them
    EXPECT_EQ(uci({"show", "macfilter.black.mac"}).out,
              "macfilter.black.mac='02:00:00:00:00:03'\n");
}

TEST_F(CliChanges, CommitWritesThemIntoThePackageFileAndEmptiesThem) {
    ASSERT_EQ(uci({"add_list", "macfilter.black.mac=02:00:00:00:00:03"}).rc, 0);
    ASSERT_EQ(uci({"set", "macfilter.black.note=m"}).rc, 0);
    const std::string before = uci({"export", "macfilter"}).out;
    ASSERT_EQ(uci({"commit", "macfilter"}).rc, 0);
    EXPECT_EQ(saved(), "");
    EXPECT_EQ(uci({"changes", "macfilter"}).out, "");
    EXPECT_EQ(uci({"export", "macfilter"}).out, before);
    EXPECT_NE(read_file(dir.file("config/macfilter")).find("list mac '02:00:00:00:00:03'"),
              std::string::npos);
}

TEST_F(CliChanges, RevertDropsTheChangesOfWhatItNames) {
    ASSERT_EQ(uci({"add_list", "macfilter.black.mac=02:00:00:00:00:03"}).rc, 0);
    ASSERT_EQ(uci({"set", "macfilter.black.note=m"}).rc, 0);
    ASSERT_EQ(uci({"set", "macfilter.white.x=2"}).rc, 0);
    ASSERT_EQ(uci({"revert", "macfilter.black.note"}).rc, 0);
    EXPECT_EQ(saved(), "|macfilter.black.mac='02:00:00:00:00:03'\nmacfilter.white.x='2'\n");
    ASSERT_EQ(uci({"revert", "macfilter.white"}).rc, 0);
    EXPECT_EQ(saved(), "|macfilter.black.mac='02:00:00:00:00:03'\n");
    ASSERT_EQ(uci({"revert", "macfilter"}).rc, 0);
    EXPECT_EQ(saved(), "");
    EXPECT_EQ(read_file(dir.file("config/macfilter")), base);
}
#endif

} // namespace
