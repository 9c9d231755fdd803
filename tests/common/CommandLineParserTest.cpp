/*
 * Checks how CommandLineParser reads a compiler command line according to a TTraits value, which
 * lists prefixes for definitions, includes and switches, switches to drop, and source extensions.
 * Each parse call appends what it finds to the parser's defines, includes, sourceUnits and options
 * lists. gccTraits builds a GCC-like set with overridable extensions, switch prefixes and dropped
 * switches, and expectParsed compares all four lists for one line. A test also loads the built-in
 * tool definitions from JSON and parses make and CMake lines with them.
 */
#include "CommandLineParser.h"
#include "LogCapture.h"
#include "ToolDefinitionsParsing.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <fstream>
#include <stdexcept>

using tarvo::kestrin::CommandLineParser;
using tarvo::kestrin::ProcessTraitsInfo;
using tarvo::kestrin::ToolDefinitionParsingTools;
using tarvo::kestrin::TTraits;
using Strings = std::vector<std::string>;
using Set = std::set<std::string>;

namespace {

// The switches of a GCC-like compiler.
std::shared_ptr<TTraits> gccTraits(Set sourceExtensions = {"c", "cc", "cpp", "cxx"},
                                   Set switchPrefixes = {"-"},
                                   Set ignoredSwitches = {"-L", "-c", "-l", "-o"})
{
    // "-L", "-c", "-l" and "-o" are listed as switches to drop by default, so they never reach
    // options.
    auto traits = std::make_shared<TTraits>();
    traits->name = "gcc";
    traits->definitionsPrefixes = {"-D"};
    traits->includePrefixes = {"-I"};
    traits->sourceExtensions = std::move(sourceExtensions);
    traits->switchPrefixes = std::move(switchPrefixes);
    traits->ignoredSwitches = std::move(ignoredSwitches);
    return traits;
}

struct LineCase {
    const char* meaning;
    std::string commandLine;
    Strings defines;
    Strings includes;
    Strings sourceUnits;
    Strings options;
};

void expectParsed(const LineCase& c, const std::shared_ptr<TTraits>& traits)
{
    // A new parser per line, since parse appends to the lists and never clears them.
    CommandLineParser parser(traits);
    EXPECT_TRUE(parser.parse(c.commandLine)) << c.meaning;
    EXPECT_EQ(c.defines, parser.defines) << c.meaning;
    EXPECT_EQ(c.includes, parser.includes) << c.meaning;
    EXPECT_EQ(c.sourceUnits, parser.sourceUnits) << c.meaning;
    EXPECT_EQ(c.options, parser.options) << c.meaning;
}

TEST(CommandLineParser, CompilerCommandLines)
{
    // An "-I" followed by a switch yields an empty include "" while the "-DX" after it is still
    // read as a definition. "deps/main.c.d" and "app.cgi" are not sources because a source must
    // end in a listed extension. "-isystem" is kept as an option and its path is not an include. A
    // quoted argument is taken whole, so "\"-I\\\"\"" gives the include "\"".
    const std::vector<LineCase> cases = {
        {"empty line", "", {}, {}, {}, {}},
        {"dropped switch keeps the switches after it",
         "gcc -c -Wall -O2 -I/usr/local/include -I include -DNDEBUG -DVERSION=2 src/main.c -o build/main.o ",
         {"NDEBUG", "VERSION=2"}, {"/usr/local/include", "include"}, {"src/main.c"}, {"-Wall", "-O2"}},
        {"include switch followed only by a definition", "-I -DX", {"X"}, {""}, {}, {}},
        {"definition quoted whole leaves no stray quote", "gcc \"-DX=1\" -O2 -c a.c",
         {"X=1"}, {}, {"a.c"}, {"-O2"}},
        {"quoted definition arguments", "gcc -D \"X=1\" -D\"MSG=a b\" -Wall a.c",
         {"X=1", "MSG=a b"}, {}, {"a.c"}, {"-Wall"}},
        {"switches only where a token starts", "gcc -fno-common -c src/my-Data.c lib-Impl.cpp",
         {}, {}, {"src/my-Data.c", "lib-Impl.cpp"}, {"-fno-common"}},
        {"names that do not end with a source extension",
         "gcc -MD -MF deps/main.c.d -o app.cgi x.cfg main.c", {}, {}, {"main.c"}, {"-MD", "-MF"}},
        {"make with several C++ sources",
         "g++ -std=c++17 -Wall -Iinclude -I /opt/boost/include -DDEBUG=1 -o prog main.cpp util.cc lib/extra.cxx -lm",
         {"DEBUG=1"}, {"include", "/opt/boost/include"}, {"main.cpp", "util.cc", "lib/extra.cxx"},
         {"-std=c++17", "-Wall"}},
        {"automake compile",
         "gcc -DHAVE_CONFIG_H -I. -I../include \"-DLOCALEDIR=\\\"/usr/share/locale\\\"\" -g -O2 -MT util.o -MD -MP "
         "-MF .deps/util.Tpo -c -o util.o util.c",
         {"HAVE_CONFIG_H", "LOCALEDIR=\"/usr/share/locale\""}, {".", "../include"}, {"util.c"},
         {"-g", "-O2", "-MT", "-MD", "-MP", "-MF"}},
        {"CMake compile",
         "/usr/bin/c++ -DAPP_VERSION=3 -I/home/u/app/include -isystem /usr/include/eigen3 -O3 -DNDEBUG "
         "-std=gnu++17 -MD -MT CMakeFiles/app.dir/src/main.cpp.o -MF CMakeFiles/app.dir/src/main.cpp.o.d "
         "-o CMakeFiles/app.dir/src/main.cpp.o -c /home/u/app/src/main.cpp",
         {"APP_VERSION=3", "NDEBUG"}, {"/home/u/app/include"}, {"/home/u/app/src/main.cpp"},
         {"-isystem", "-O3", "-std=gnu++17", "-MD", "-MT", "-MF"}},
        {"CMake link",
         "/usr/bin/c++ -O3 -DNDEBUG CMakeFiles/app.dir/src/main.cpp.o -o app -L/opt/lib "
         "-Wl,-rpath,/opt/lib -lfoo -lpthread",
         {"NDEBUG"}, {}, {}, {"-O3", "-Wl,-rpath,/opt/lib"}},
        {"quoted source with blanks dropped with -c", "cc -c \"my dir/a.c\" -g", {}, {}, {"my dir/a.c"}, {"-g"}},
        // Each argument whole, as the flat command line writes it.
        {"folders with blanks, split and glued",
         "g++ -c \"/srv/My Project/src/a-b.cpp\" -I \"/srv/My Project/third party\" \"-I/srv/My Project/inc\" "
         "\"-L/srv/My Project/lib\" -L \"/srv/My Project/lib\" -O2",
         {}, {"/srv/My Project/third party", "/srv/My Project/inc"}, {"/srv/My Project/src/a-b.cpp"}, {"-O2"}},
        {"a folder's words are never options", "gcc -c \"/w/x -fltrans y/s.c\" \"/w/x,-fwpa.o\" \"a -g\"",
         {}, {}, {"/w/x -fltrans y/s.c"}, {}},
        {"quotes and backslashes in arguments",
         "gcc \"-DQ=\\\"a b\\\"\" \"-I\\\"\" \"x\\\"-fwpa\" \"d\\\\\" \"q\\\".c\"",
         {"Q=\"a b\""}, {"\""}, {"q\".c"}, {}},
    };
    for (const auto& c : cases)
        expectParsed(c, gccTraits());
}

TEST(CommandLineParser, BuiltInGccDefinitionReadsMakeAndCMakeLines)
{
    // The path comes from the build as KESTRIN_TOOL_DEFINITIONS_JSON.
    std::ifstream in(KESTRIN_TOOL_DEFINITIONS_JSON);
    Json::Value document;
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &document, &errors)) << errors;
    std::unique_ptr<ProcessTraitsInfo> info(ToolDefinitionParsingTools::createProcessTraitsInfo(document, false));
    ASSERT_TRUE(info);
    std::shared_ptr<TTraits> gcc;
    // Picks the traits entry whose name matches; the test fails if none does.
    for (const auto& traits : info->procsTraitsCollection->traits)
        if (traits->name == "GNU Compiler Collection C/C++")
            gcc = traits;
    ASSERT_TRUE(gcc);

    expectParsed({"make",
                  "cc \"-DPACKAGE_NAME=\\\"demo\\\"\" -I. -Isrc -g -O2 -Wall -fPIC -c -o src/parse.o src/parse.c",
                  {"PACKAGE_NAME=\"demo\""}, {".", "src"}, {"src/parse.c"}, {"-g", "-O2", "-Wall", "-fPIC"}},
                 gcc);
    expectParsed({"CMake",
                  "/usr/bin/g++-12 -DFMT_LOCALE -I/w/app/include -I/w/app/build/gen -O2 -g -DNDEBUG -fPIC "
                  "-std=gnu++20 -MD -MT src/CMakeFiles/core.dir/io.cpp.o -MF src/CMakeFiles/core.dir/io.cpp.o.d "
                  "-o src/CMakeFiles/core.dir/io.cpp.o -c /w/app/src/io.cpp",
                  {"FMT_LOCALE", "NDEBUG"}, {"/w/app/include", "/w/app/build/gen"}, {"/w/app/src/io.cpp"},
                  {"-O2", "-g", "-fPIC", "-std=gnu++20", "-MD", "-MT", "-MF"}},
                 gcc);
}

TEST(CommandLineParser, TraitsDecideWhatIsRead)
{
    // With no source extensions nothing is a source, though options are still read.
    expectParsed({"no source extensions", "gcc -c a.c -O2", {}, {}, {}, {"-O2"}}, gccTraits({}));
    expectParsed({"the listed extension cu is not a source name", "nvcc -c kernel.cu -O2", {}, {}, {}, {"-O2"}},
                 gccTraits({"cu"}));
    // A token is added once for each switch prefix it starts with: "--std=c99" matches both "-"
    // and "--", so it appears twice.
    expectParsed({"a token once per matching prefix", "cc -O2 main.c --std=c99", {}, {}, {"main.c"},
                  {"-O2", "--std=c99", "--std=c99"}},
                 gccTraits({"c"}, {"-", "--"}));
    // An empty entry among the dropped switches does not drop every switch.
    expectParsed({"an empty dropped switch is ignored", "gcc -c -O2 a.c", {}, {}, {"a.c"}, {"-O2"}},
                 gccTraits({"c"}, {"-"}, {"", "-c"}));
    // The dropped switch "-c(" is compared as text, so the parenthesis causes no error.
    expectParsed({"a dropped switch that would break an expression", "gcc -c( -O2", {}, {}, {}, {"-O2"}},
                 gccTraits({"c"}, {"-"}, {"-c("}));
}

TEST(CommandLineParser, ListsAccumulateOverCalls)
{
    CommandLineParser parser(gccTraits());
    // Parsing a second line appends to the lists: "A" and "-g" appear twice.
    EXPECT_TRUE(parser.parse("gcc -DA -Ia -c a.c -g"));
    EXPECT_TRUE(parser.parse("gcc -DA -Ib -c b.c -g"));
    EXPECT_EQ((Strings{"A", "A"}), parser.defines);
    EXPECT_EQ((Strings{"a", "b"}), parser.includes);
    EXPECT_EQ((Strings{"a.c", "b.c"}), parser.sourceUnits);
    EXPECT_EQ((Strings{"-g", "-g"}), parser.options);
}

TEST(CommandLineParser, LineThatIsNotUtf8LosesNothing)
{
    testsupport::LogCapture capture("error");
    CommandLineParser parser(gccTraits());
    // A byte that is not valid UTF-8 stays in the source name, and nothing is logged even at the
    // error level.
    EXPECT_TRUE(parser.parse("gcc -DX -c \xff.c main.c -O2"));
    EXPECT_EQ((Strings{"X"}), parser.defines);
    EXPECT_EQ((Strings{"\xff.c", "main.c"}), parser.sourceUnits);
    EXPECT_EQ((Strings{"-O2"}), parser.options);
    EXPECT_TRUE(capture.texts().empty());
}

TEST(CommandLineParser, RefusesMissingTraits)
{
    // Null traits are refused when the parser is constructed.
    EXPECT_THROW(CommandLineParser(nullptr), std::invalid_argument);
}

} // namespace
