// The block reference the modules carry: a summary, a meaning for every port and for the
// dialog parameter, what the block writes in simulation and an example model line; and how
// `halsim describe`, `list` and `docs` show it.
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "halhost/describe.hpp"
#include "run_support.hpp"

using namespace halblocks_test;

namespace {

// Lists what the module loader finds, less the tests' own modules. The list is taken anew at each
// call, so the tests here cover a newly added block without being edited.
std::vector<std::string> everyBlock() {
    std::vector<std::string> names;
    for (const auto& [name, path] : loader().available()) {
        // `rfind` with position 0 can match only at the very start, so this is a prefix test:
        // "blk_test_width7" gives 0 and is dropped, "blk_recorder" gives `npos` and is kept.
        if (name.rfind("blk_test_", 0) != 0) names.push_back(name);
    }
    return names;
}

TEST(BlockReference, EveryBlockIsFound) {
    const auto names = everyBlock();
    // The other tests loop over whatever was found, so a module missing from the path would only
    // give them fewer cases; this count is what notices. It has to change whenever a block is
    // added or removed.
    EXPECT_EQ(names.size(), 37u) << "the 33 HAL blocks and the 4 standard blocks";
}

// The parameter is a block's name, which is both what the loader is asked for and the name of the
// test case.
class EveryBlock : public testing::TestWithParam<std::string> {};

// Every text is there, and the example line places the block in a model that builds.
TEST_P(EveryBlock, CarriesItsReferenceAndItsExampleBuilds) {
    const std::string name = GetParam();
    const halhost::Module& module = loader().load(name);
    // Fatal, so that a module without texts ends its case here and the helpers below are not asked
    // for them.
    ASSERT_NE(module.texts(), nullptr);
    EXPECT_FALSE(halhost::blockSummary(module).empty());
    EXPECT_EQ(halhost::blockSummary(module).find('\n'), std::string::npos) << "a summary is one line";
    EXPECT_FALSE(halhost::simulationDescription(module).empty());
    const std::string example = halhost::exampleLine(module);
    // Fatal, because the line is pasted into a model next. It also ensures there is a colon for
    // the instance name to be cut at.
    ASSERT_NE(example.find("block: " + name), std::string::npos) << example;

    // The example alone is a model: every port it declares has its meaning.
    Built b = build("steps: 2\nblocks:\n  " + example + "\n");
    // The instance's name is what stands before the first colon: "b: {block: blk_x}" gives "b".
    // The record is that of the built instance, so the ports checked are those declared with the
    // example's own parameters.
    const halhost::BlockRecord& record = b.sim->instance(example.substr(0, example.find(':'))).record();
    for (size_t i = 0; i < record.inputs().size(); ++i) {
        EXPECT_FALSE(halhost::portDescription(module, true, i).empty()) << name << " in" << i;
    }
    for (size_t i = 0; i < record.outputs().size(); ++i) {
        EXPECT_FALSE(halhost::portDescription(module, false, i).empty()) << name << " out" << i;
    }
    // Comparing the two truth values checks both directions: a parameter without a meaning fails,
    // and so does a meaning given by a block that declares no parameter.
    EXPECT_EQ(halhost::parameterDescription(module).empty(), record.declaredDialogParams() == 0)
        << "a parameter meaning exactly for the blocks with a dialog parameter";
    // No output value is looked at. The point is that the example gets from start to terminate,
    // with the two steps its model asks for.
    b.sim->start();
    b.sim->step();
    b.sim->step();
    b.sim->terminate();
}

// googletest calls `everyBlock()` while it registers the cases, before any test body runs, so the
// loader must already work then. Block names serve as case names, so they must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Blocks, EveryBlock, testing::ValuesIn(everyBlock()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// The codes and names a model author needs are in the texts, where the block uses them.
TEST(BlockReference, NamesTheCodesAndValuesTheBlocksUse) {
    // One text to look up and the phrases it must hold. `input` has no effect when `port` is -1.
    struct Expect {
        std::string block;
        bool input;
        int port;  // -1: the parameter
        // Each phrase is searched for on its own, so their order and the wording between them are
        // free to change.
        std::vector<std::string> says;
    };
    const Expect cases[] = {
        {"blk_file_access", true, 3, {"0 FILE_LIST", "1 FILE_OPEN", "2 FILE_CHECK_HANDLE", "3 FILE_CLOSE",
                                      "4 FILE_OPEN_SIZE", "5 FILE_READ"}},
        {"blk_file_access", false, 2, {"65535", "0xFFFF", "8 a file is already open", "-1"}},
        {"blk_sensor_read", true, -1, {"\"RPM0\"", "\"RPM1\""}},
        {"blk_sensor_read", false, 1, {"-2", "-1"}},
        {"blk_channel_out", true, -1, {"\"demo\""}},
        {"blk_channel_in", true, -1, {"\"demo\""}},
        {"blk_recorder", false, 0, {"checksum", "least significant first", "modulo 256"}},
        {"blk_imu6", false, 2, {"-1: no sensor in simulation"}},
        {"blk_gnss", false, 1, {"-1: no sensor in simulation"}},
        {"std_convert", true, -1, {",wrap", "saturate", "toward zero"}},
    };
    for (const auto& c : cases) {
        const halhost::Module& module = loader().load(c.block);
        // The sign is tested before the cast, since -1 as a `size_t` would become a huge port
        // index.
        const std::string text = c.port < 0 ? halhost::parameterDescription(module)
                                            : halhost::portDescription(module, c.input, static_cast<size_t>(c.port));
        for (const auto& s : c.says) EXPECT_NE(text.find(s), std::string::npos) << c.block << ": " << s << " in " << text;
    }
}

TEST(BlockReference, DescribeJsonAddsSummaryDescriptionsAndParameter) {
    const CommandResult r = runHalsim({"describe", "blk_file_access", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // `ordered_json` keeps the keys in the order they were printed. The plain `json` type sorts
    // them, and the check that the summary comes first would then say nothing about the output.
    const auto j = nlohmann::ordered_json::parse(r.out);
    EXPECT_EQ(j.begin().key(), "summary") << "the summary comes first";
    EXPECT_FALSE(j["summary"].get<std::string>().empty());
    // The key has to be there with an empty text: a missing key would read as null, which does not
    // equal "".
    EXPECT_EQ(j["parameter_description"], "") << "blk_file_access has no dialog parameter";
    // Fatal, because the element at index 3 is read next.
    ASSERT_EQ(j["inputs"].size(), 5u);
    EXPECT_NE(j["inputs"][3]["description"].get<std::string>().find("FILE_READ"), std::string::npos);
    for (const auto& port : j["outputs"]) EXPECT_FALSE(port["description"].get<std::string>().empty());

    const CommandResult s = runHalsim({"describe", "blk_sensor_read", "--param", "RPM0", "--json"});
    ASSERT_EQ(s.status, 0) << s.err;
    // The run passes RPM0 and the check looks for RPM1, so an echo of the given value could not
    // satisfy it; the text must be the block's own meaning of the parameter.
    EXPECT_NE(nlohmann::ordered_json::parse(s.out)["parameter_description"].get<std::string>().find("RPM1"),
              std::string::npos);
}

TEST(BlockReference, DescribeSheetPrintsTheTexts) {
    const CommandResult r = runHalsim({"describe", "blk_recorder"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The spaces belong to the match. Labels are padded to 17 columns: "Summary" and 10 spaces
    // here, "In simulation" and 4 below.
    EXPECT_NE(r.out.find("Summary          Frames one record per step"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the record header, written least significant byte first"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("In simulation    "), std::string::npos) << r.out;
}

TEST(BlockReference, ListPrintsEachBlockWithItsSummary) {
    const CommandResult r = runHalsim({"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& name : everyBlock()) {
        // The expected text is read from the module, so rewording a summary needs no change here.
        // This works for summaries without control characters, since `list` prints those escaped.
        const std::string summary = halhost::blockSummary(loader().load(name));
        EXPECT_NE(r.out.find(name), std::string::npos) << name;
        EXPECT_NE(r.out.find(summary), std::string::npos) << summary;
    }
}

TEST(BlockReference, DocsWritesEveryBlockInBothFormats) {
    // Both formats go into one directory under different file names, so blocks.md is still there
    // after the html run and is read again below.
    TempDir dir;
    // Declared as `std::string` so that the comparisons with "html" compare text; with `auto` they
    // would compare pointers.
    for (const std::string format : {"markdown", "html"}) {
        const CommandResult r = runHalsim({"docs", "--format", format, "-o", dir.path()});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string text = slurpFile(dir.file(format == "html" ? "blocks.html" : "blocks.md"));
        for (const auto& name : everyBlock()) {
            const halhost::Module& module = loader().load(name);
            EXPECT_NE(text.find(name), std::string::npos) << format << ": " << name;
            // The html page replaces characters such as `<`, so an example line need not appear
            // there letter for letter. Only its plain part is looked for, while markdown must hold
            // the whole line.
            EXPECT_NE(text.find(format == "html" ? "block: " + name : halhost::exampleLine(module)),
                      std::string::npos)
                << format << ": the example of " << name;
        }
        EXPECT_EQ(text.find("Declared nothing"), std::string::npos) << "every example parameter is accepted";
    }
    // The file access sheet: its ports with their widths, types and meanings.
    const std::string md = slurpFile(dir.file("blocks.md"));
    EXPECT_NE(md.find("| in3 | 1 | uint8 | operation: 0 FILE_LIST"), std::string::npos);
    // "from the model" takes the place of a number in the width column, as the block leaves this
    // output's width open.
    EXPECT_NE(md.find("| out0 | from the model | uint8 |"), std::string::npos);

    const CommandResult printed = runHalsim({"docs"});
    EXPECT_EQ(printed.status, 0);
    // Equality of the whole text also shows that markdown is the default format, that two runs
    // print the same, and that nothing in the reference depends on where it is written.
    EXPECT_EQ(printed.out, md) << "without -o the reference goes to standard output";
    const CommandResult dash = runHalsim({"docs", "-o", "-"});
    EXPECT_EQ(dash.status, 0);
    EXPECT_EQ(dash.out, md) << "-o - is standard output";
}

// A module's texts are shown escaped wherever halsim prints them: a newline, an escape
// sequence or a byte that is no UTF-8 breaks no line of a sheet or a list, no table or code
// block of the reference, and no JSON.
TEST(BlockReference, ControlCharactersInAModulesTextsAreShownEscaped) {
    TempDir dir;
    // The directory gets this one module alone, so the reference and the list made from it stay
    // small and hold no other block's texts.
    std::filesystem::create_directory(dir.file("modules"));
    std::filesystem::copy_file(std::string(HALBLOCKS_TEST_MODULE_DIR) + "/blk_test_bogus_table.so",
                               dir.file("modules/blk_test_bogus_table.so"));
    // The final 1 makes `setenv` replace a value that is already set, so a module path from the
    // developer's own shell does not reach these runs.
    const auto withRawTexts = [&] {
        setenv("HALBLOCKS_MODULE_PATH", dir.file("modules").c_str(), 1);
        setenv("HALBLOCKS_TEST_BOGUS_TABLE", "raw_texts", 1);
    };
    // This is the text after escaping: `\\n` in the source is a backslash and an n in the output.
    // Only the escape byte itself is replaced, so "[31m" stays readable after \x1b, and the two
    // bytes that are no UTF-8 appear as \xff\xfe.
    const std::string summary = "two\\nlines, \\x1b[31mred\\x1b[0m and \\xff\\xfe";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> shown;
    };
    // The example text tries to end its own code block. In markdown its three backquotes stay in
    // mid-line behind an escaped newline, so only the fence on the next line closes the block. In
    // html its "</pre>" turns into entities, and the one real closing tag follows.
    const Case cases[] = {
        {{"list"}, {"blk_test_bogus_table " + summary + "\n"}},
        {{"describe", "blk_test_bogus_table"},
         {"Summary          " + summary + "\n", "  parameter      a\\ttab | and a pipe\n",
          "In simulation    ends\\x0d\\nhere\n"}},
        {{"docs"},
         {"\n" + summary + "\n", "**Parameter:** a\\ttab | and a pipe\n", "**In simulation:** ends\\x0d\\nhere\n",
          "  b: {block: blk_test_bogus_table}\\n```\\n</pre>\n```\n"}},
        {{"docs", "--format", "html"},
         {"<p>" + summary + "</p>", "{block: blk_test_bogus_table}\\n```\\n&lt;/pre&gt;</pre>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args.back() : ""));
        const CommandResult r = runHalsim(c.args, withRawTexts);
        for (const std::string& shown : c.shown) {
            EXPECT_NE(r.out.find(shown), std::string::npos) << shown << "\nin:\n" << r.out;
        }
        // The newline is not in this list because the output has line ends of its own. The phrases
        // above cover it, by showing where each line must end.
        for (const char raw : {'\x1b', '\r', '\t', '\xff'}) EXPECT_EQ(r.out.find(raw), std::string::npos) << r.out;
    }
    const CommandResult json = runHalsim({"describe", "blk_test_bogus_table", "--json"}, withRawTexts);
    // Fatal, since parsing an empty output would throw and hide the error text.
    ASSERT_FALSE(json.out.empty()) << json.err;
    const auto sheet = nlohmann::ordered_json::parse(json.out);
    // Parsing undoes JSON's own quoting, and the backslashes are still there. The texts are thus
    // escaped before they become JSON; with JSON quoting alone, a real newline would come back
    // here.
    EXPECT_EQ(sheet["summary"], "two\\nlines, \\x1b[31mred\\x1b[0m and \\xff\\xfe");
    EXPECT_EQ(sheet["parameter_description"], "a\\ttab | and a pipe");
}

// docs sizes each block with the bus types of --buses and --no-bus, as describe does: a block
// whose bus type comes from a file of one's own is documented, not refused.
TEST(BlockReference, DocsTakesBusTypesAsDescribeDoes) {
    TempDir dir;
    const std::string led = dir.write("led.yaml",
                                      "buses:\n  - name: HAL_led_color_t\n    elements:\n"
                                      "      - {name: red, type: uint8}\n      - {name: green, type: uint8}\n"
                                      "      - {name: blue, type: uint8}\n");
    const std::string refusal = "blk_led_color needs bus type 'HAL_led_color_t'";
    const std::string port = "| in0 | 1 | HAL_led_color_t |";
    struct Case {
        std::vector<std::string> args;
        bool declared;
    };
    // The type is known by default, `--no-bus` takes it away, and a `--buses` file brings it back
    // even beside `--no-bus`.
    const Case cases[] = {
        {{"docs"}, true},
        {{"docs", "--no-bus", "HAL_led_color_t"}, false},
        {{"docs", "--no-bus", "HAL_led_color_t", "--buses", led}, true},
    };
    for (const Case& c : cases) {
        // The argument count tells the cases apart: 1, 3 and 5.
        SCOPED_TRACE(c.args.size());
        const CommandResult r = runHalsim(c.args);
        // Zero is expected in the refused case too: a block that cannot be sized gets its reason
        // in the reference and does not fail the whole command.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find(port) != std::string::npos, c.declared) << r.out;
        // The port row and the refusal exclude each other, so each run must show exactly one of
        // them.
        EXPECT_EQ(r.out.find(refusal) != std::string::npos, !c.declared);
    }
    const CommandResult bad = runHalsim({"docs", "--buses", dir.write("bad.yaml", "buses: 3\n")});
    // A bus file that cannot be used does stop the command: status 2, no partial reference on
    // standard output, and a message of a single line.
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
}

// A block without reference texts (blk_test_width7 takes one parameter and says nothing of
// it): its page says what the block leaves out, not "none" for the parameter it takes, and
// names no --param, which docs does not take.
TEST(BlockReference, DocsSaysWhatABlockWithoutTextsLeavesOut) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("modules"));
    std::filesystem::copy_file(std::string(HALBLOCKS_TEST_MODULE_DIR) + "/blk_test_width7.so",
                               dir.file("modules/blk_test_width7.so"));
    const auto onlyIt = [&] { setenv("HALBLOCKS_MODULE_PATH", dir.file("modules").c_str(), 1); };
    struct Case {
        std::string format;
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {"markdown",
         {"- [blk_test_width7](#blk_test_width7): (the block gives no summary)\n",
          "**Parameter:** 1 dialog parameter(s), not described by the block\n",
          "the block gives no example line to take one from", "**In simulation:** not described by the block\n",
          "**Example:** none given by the block\n"}},
        {"html",
         {"<p><b>Parameter:</b> 1 dialog parameter(s), not described by the block</p>",
          "the block gives no example line to take one from", "<p><b>Example:</b> none given by the block</p>"}},
    };
    for (const Case& c : cases) {
        const CommandResult r = runHalsim({"docs", "--format", c.format}, onlyIt);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& text : c.says) {
            EXPECT_NE(r.out.find(text), std::string::npos) << c.format << ": " << text;
        }
        // The page itself, from its heading to the next block's.
        const size_t at = r.out.find(c.format == "html" ? "<h2>blk_test_width7" : "## blk_test_width7");
        // Fatal, because `substr` throws when its start is `npos`.
        ASSERT_NE(at, std::string::npos) << r.out;
        // The search for the end starts at the heading, and the newline before that heading lies
        // outside it, so "\n## " cannot match the page's own title. With no later heading, `npos -
        // at` exceeds what is left and `substr` stops at the end of the text.
        const std::string page = r.out.substr(at, r.out.find(c.format == "html" ? "</section>" : "\n## ", at) - at);
        // From here on the page alone is searched, so wording elsewhere in the reference cannot
        // fail these checks.
        EXPECT_EQ(page.find("--param"), std::string::npos) << page;
        EXPECT_EQ(page.find("Parameter:** none"), std::string::npos) << page;
        EXPECT_EQ(page.find("Parameter:</b> none"), std::string::npos) << page;
        EXPECT_EQ(page.find("blocks:"), std::string::npos) << "no empty example\n" << page;
    }
}

// What stands where -o's directory should be is named, and left as it is.
TEST(BlockReference, DocsNamesWhatIsInTheWayOfItsDirectory) {
    TempDir dir;
    const std::string file = dir.write("afile", "mine\n");
    const std::string nowhere = dir.file("nowhere");
    // The link's target is never created, which makes this the "link to nothing" case.
    ASSERT_EQ(symlink(dir.file("missing").c_str(), nowhere.c_str()), 0);
    const std::string toFile = dir.file("to_file");
    ASSERT_EQ(symlink(file.c_str(), toFile.c_str()), 0);
    const std::pair<std::string, std::string> cases[] = {
        {file, "a file, not a directory"}, {nowhere, "a link to nothing"}, {toFile, "a link to a file"}};
    for (const auto& [path, what] : cases) {
        const CommandResult r = runHalsim({"docs", "-o", path});
        EXPECT_EQ(r.status, 2) << path;
        // The whole message is compared, so the path must be repeated as it was given, without the
        // link being resolved.
        EXPECT_EQ(r.err, "halsim: -o '" + path + "' is " + what + ": give a directory for blocks.md\n");
    }
    EXPECT_EQ(slurpFile(file), "mine\n");
    EXPECT_EQ(access(dir.file("missing").c_str(), F_OK), -1) << "no directory made behind the link";
}

TEST(BlockReference, AWordThatIsNoSubcommandIsNamed) {
    const CommandResult word = runHalsim({"bogus"});
    EXPECT_EQ(word.status, 2);
    // The message lists every subcommand in order, so adding, removing or moving one means
    // changing this text.
    EXPECT_EQ(word.err, "halsim: 'bogus' is no subcommand of halsim: use one of list, describe, buses, run, docs, "
                        "check, plot, graph (see halsim --help)\n");
    // The leading dashes make this an option, which gets a message of its own instead of the list
    // of subcommands.
    const CommandResult option = runHalsim({"--versio"});
    EXPECT_EQ(option.status, 2);
    EXPECT_NE(option.err.find("'--versio' is no option of halsim"), std::string::npos) << option.err;
}

TEST(BlockReference, DocsRefusesAnUnknownFormat) {
    const CommandResult r = runHalsim({"docs", "--format", "pdf"});
    EXPECT_EQ(r.status, 2);
    // The exact text is pinned, so a further format has to be added here as well.
    EXPECT_EQ(r.err, "halsim: unknown --format 'pdf': use markdown or html\n");
}

}  // namespace
