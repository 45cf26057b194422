// What every program shares: the command line read the GNU way against a
// table of options, and the help text made from that table.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program/CommandLine.h"

namespace {

// What a small table took from one command line.
struct Taken {
    // The table's setters write these fields. They keep the option's text as given, so a value of
    // 3 for --count arrives as "3", and an option that was not given leaves its empty or false
    // default.
    std::string dir;
    std::string count;
    bool quiet = false;
};

// The setters hold the pointer t, so the Taken must outlive every use of the table made from it.
std::vector<Option> Table(Taken* t) {
    // The entry "quieter" is there for its name. "--quiet" is then both a whole name and the start
    // of a longer one, and "--qu" fits two names, so the cases below can tell an exact match from
    // an ambiguous prefix.
    return {
        {"dir", 'd', "DIR", "the directory", Directory("dir", &t->dir)},
        {"count", 0, "N", "how many",
         [t](const std::string& v, std::string* e) {
             int32_t n = 0;
             // The range starts at 1, so n still being 0 afterwards marks a refused value. This
             // relies on ParseDecimal leaving n at 0 when it refuses.
             if (!ParseDecimal(v, 1, 9, &n)) *e = "--count must be from 1 to 9";
             t->count = v;
             return n != 0;
         }},
        {"quiet", 'q', nullptr, "say less\nmuch less",
         [t](const std::string&, std::string*) {
             t->quiet = true;
             return true;
         }},
        {"quieter", 0, nullptr, "say nothing", [](const std::string&, std::string*) { return true; }},
    };
}

TEST(CommandLine, OptionsTheGnuWay) {
    struct Case {
        std::vector<std::string> args;
        const char* refusal;  // nullptr: accepted
        // The defaults let a case stop after its last interesting field. A case of only {args,
        // nullptr} expects nothing taken, no operands and neither help nor version.
        Taken taken = {};
        std::vector<std::string> operands = {};
        bool help = false;
        bool version = false;
    };
    // Refusals name an option by its long name even when the short one was typed: "-d" without a
    // value reports "--dir". In a cluster only the unknown letter is named, so "-qx" reports "-x".
    const Case cases[] = {
        {{}, nullptr},
        {{"--dir", "a", "--count=3", "-q"}, nullptr, {"a", "3", true}},
        {{"-d", "a"}, nullptr, {"a", "", false}},
        {{"-da"}, nullptr, {"a", "", false}},
        {{"--di=a", "--cou", "4"}, nullptr, {"a", "4", false}},  // any prefix that is not ambiguous
        {{"--quiet"}, nullptr, {"", "", true}},                  // a whole name beats a longer one
        {{"x", "-q", "y"}, nullptr, {"", "", true}, {"x", "y"}},  // operands anywhere
        {{"--", "-q", "--dir"}, nullptr, {}, {"-q", "--dir"}},    // -- ends the options
        {{"-"}, nullptr, {}, {"-"}},
        {{"--dir", "--count"}, nullptr, {"--count", "", false}},  // a value may look like an option
        {{"-hV"}, nullptr, {}, {}, true, true},
        {{"--help", "--version"}, nullptr, {}, {}, true, true},
        {{"--frobnicate"}, "unknown option \"--frobnicate\""},
        {{"--frobnicate=1"}, "unknown option \"--frobnicate\""},
        {{"-x"}, "unknown option \"-x\""},
        {{"-qx"}, "unknown option \"-x\""},
        {{"--qu"}, "option \"--qu\" is ambiguous"},
        {{"--dir"}, "--dir needs a value"},
        {{"-d"}, "--dir needs a value"},
        {{"--dir="}, "--dir needs a directory"},
        {{"--quiet=yes"}, "--quiet takes no value"},
        {{"--help=yes"}, "--help takes no value"},
        {{"--count", "0"}, "--count must be from 1 to 9"},
        {{"-d", "a", "--dir", "b"}, "--dir is given more than once"},
        {{"-q", "-q"}, "--quiet is given more than once"},
        {{"-h", "--help"}, "--help is given more than once"},
        {{"-V", "-V"}, "--version is given more than once"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"prog"};
        // The pointers lead into the strings of c.args, which stay alive and unchanged through the
        // parse.
        for (const std::string& arg : c.args) argv.push_back(arg.c_str());
        const std::string shown = testing::PrintToString(c.args);
        // These are fresh for each case, so an option taken in one case cannot show up in the
        // next.
        Taken taken;
        CommandLine line;
        std::string error;
        const bool accepted = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), Table(&taken), &line, &error);
        if (c.refusal != nullptr) {
            EXPECT_FALSE(accepted) << shown;
            EXPECT_EQ(error, c.refusal) << shown;
            // After a refusal only the message is checked. Options before the bad one may already
            // have been taken, as -q in "-qx".
            continue;
        }
        ASSERT_TRUE(accepted) << shown << ": " << error;
        EXPECT_EQ(taken.dir, c.taken.dir) << shown;
        EXPECT_EQ(taken.count, c.taken.count) << shown;
        EXPECT_EQ(taken.quiet, c.taken.quiet) << shown;
        EXPECT_EQ(line.operands, c.operands) << shown;
        EXPECT_EQ(line.help, c.help) << shown;
        EXPECT_EQ(line.version, c.version) << shown;
    }
}

TEST(CommandLine, HelpLinesFromTheTable) {
    Taken unused;
    // The widest left part sets the column for all: "  -d, --dir DIR" is 15 characters, and two
    // spaces put every description at column 17. The second line of a description is indented to
    // the same column. The table has no help or version entry, yet both lines are expected at the
    // end.
    EXPECT_EQ(OptionsHelp(Table(&unused)),
              "  -d, --dir DIR  the directory\n"
              "      --count N  how many\n"
              "  -q, --quiet    say less\n"
              "                 much less\n"
              "      --quieter  say nothing\n"
              "  -h, --help     show this text and exit\n"
              "  -V, --version  show the version and exit\n");
}

}  // namespace
