// halsim plot, halsim graph, halsim run --plot and halsim --version, run as the user runs them.
// Every picture is parsed as XML (libxml2) and must name the signals or blocks it shows.
#include <fcntl.h>
#include <fmt/format.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <map>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <thread>

#include "halblocks/module_abi.h"
#include "host_fixture.hpp"
#include "run_support.hpp"

namespace halblocks_test {
namespace {

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

#define REQUIRE_TOOL(program)                                                                    \
    if (!onPath(program)) GTEST_SKIP() << program << " is not installed (scripts/setup.sh installs it)"

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// An SVG file parsed; what the tests look at: every text, and each <g> group's title with
// the texts and path data inside it.
struct Svg {
    bool wellFormed = false;
    std::string rootName;
    std::vector<std::string> texts;  // trimmed, non-empty
    struct Group {
        std::string id, cls, title;
        std::vector<std::string> texts;
        std::vector<std::string> paths;  // `d` of every path
        std::vector<std::string> strokeWidths;
    };
    std::vector<Group> groups;

    bool hasText(const std::string& text) const { return std::find(texts.begin(), texts.end(), text) != texts.end(); }
    // The innermost group holding the text (the canvas holds every text).
    const Group* groupWithText(const std::string& text) const {
        const Group* found = nullptr;
        for (const auto& g : groups) {
            if (std::find(g.texts.begin(), g.texts.end(), text) == g.texts.end()) continue;
            if (found == nullptr || g.texts.size() < found->texts.size()) found = &g;
        }
        return found;
    }
};

std::string trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (value == nullptr) return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

bool named(xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

void collect(xmlNode* node, Svg& svg, std::vector<size_t>& open) {
    for (; node != nullptr; node = node->next) {
        bool pushed = false;
        if (named(node, "g")) {
            svg.groups.push_back({attribute(node, "id"), attribute(node, "class"), {}, {}, {}, {}});
            open.push_back(svg.groups.size() - 1);
            pushed = true;
        } else if (named(node, "title") && !open.empty()) {
            xmlChar* content = xmlNodeGetContent(node);
            svg.groups[open.back()].title = trimmed(reinterpret_cast<const char*>(content));
            xmlFree(content);
        } else if (named(node, "path")) {
            for (size_t g : open) {
                svg.groups[g].paths.push_back(attribute(node, "d"));
                svg.groups[g].strokeWidths.push_back(attribute(node, "stroke-width"));
            }
        } else if (node->type == XML_TEXT_NODE && node->parent != nullptr &&
                   (named(node->parent, "text") || named(node->parent, "tspan"))) {
            const std::string text = trimmed(reinterpret_cast<const char*>(node->content));
            if (!text.empty()) {
                svg.texts.push_back(text);
                for (size_t g : open) svg.groups[g].texts.push_back(text);
            }
        }
        collect(node->children, svg, open);
        if (pushed) open.pop_back();
    }
}

Svg parseSvg(const std::string& path) {
    Svg svg;
    const std::string text = slurpFile(path);
    xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), path.c_str(), nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) return svg;
    svg.wellFormed = true;
    xmlNode* root = xmlDocGetRootElement(doc);
    svg.rootName = root != nullptr ? reinterpret_cast<const char*>(root->name) : "";
    std::vector<size_t> open;
    collect(root, svg, open);
    xmlFreeDoc(doc);
    return svg;
}

// The points of a path's data ("M1,2 L3,4 ..."), each sub-path on its own.
std::vector<std::vector<std::pair<double, double>>> pathPoints(const std::string& d) {
    std::vector<std::vector<std::pair<double, double>>> parts;
    std::regex point(R"(([ML])\s*(-?[0-9.]+)[ ,]+(-?[0-9.]+))");
    for (auto it = std::sregex_iterator(d.begin(), d.end(), point); it != std::sregex_iterator(); ++it) {
        if ((*it)[1] == "M" || parts.empty()) parts.emplace_back();
        parts.back().emplace_back(std::stod((*it)[2]), std::stod((*it)[3]));
    }
    return parts;
}

// Whether the longest sub-path among a plot group's paths moves only across and up or down
// (a signal drawn as steps).
bool drawnAsSteps(const Svg::Group& group) {
    std::vector<std::pair<double, double>> longest;
    for (const auto& d : group.paths) {
        for (auto& part : pathPoints(d)) {
            if (part.size() > longest.size()) longest = part;
        }
    }
    EXPECT_GE(longest.size(), 4u) << "no data path in the group of " << group.title;
    for (size_t i = 1; i < longest.size(); ++i) {
        const bool across = std::abs(longest[i].second - longest[i - 1].second) < 0.01;
        const bool upDown = std::abs(longest[i].first - longest[i - 1].first) < 0.01;
        if (!across && !upDown) return false;
    }
    return true;
}

// A PNG's width and height, from its IHDR chunk; nothing when the file is no PNG.
std::optional<std::pair<uint32_t, uint32_t>> pngSize(const std::string& path) {
    const std::string png = slurpFile(path);
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0) {
        return std::nullopt;
    }
    auto word = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(png[at + i]);
        return v;
    };
    return std::make_pair(word(16), word(20));
}

// An SVG root's width and height attributes.
std::pair<double, double> svgSize(const std::string& path) {
    std::smatch m;
    const std::string text = slurpFile(path);
    if (!std::regex_search(text, m, std::regex(R"re(<svg[^>]*\swidth="([0-9.]+)"\s+height="([0-9.]+)")re"))) return {0, 0};
    return {std::stod(m[1]), std::stod(m[2])};
}

// A CSV of `groups` ports of one element each, `b0.out0` to ..., over 30 steps.
std::string manyPorts(int groups) {
    std::string csv = "step";
    for (int g = 0; g < groups; ++g) fmt::format_to(std::back_inserter(csv), ",b{}.out0[0]", g);
    csv += "\n";
    for (int step = 0; step < 30; ++step) {
        fmt::format_to(std::back_inserter(csv), "{}", step);
        for (int g = 0; g < groups; ++g) fmt::format_to(std::back_inserter(csv), ",{}.5", (step * 7 + g) % 11);
        csv += "\n";
    }
    return csv;
}

// Whether a process has ended: gone, or a zombie (once its parent died, nothing in this test
// reaps it).
bool processEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const size_t name = text.rfind(')');  // the state follows the command's name, which may hold anything
    return name == std::string::npos || name + 2 >= text.size() || text[name + 2] == 'Z' || text[name + 2] == 'X';
}

// Polls until the process has ended or `limit` has passed.
bool endsWithin(pid_t pid, std::chrono::milliseconds limit) {
    for (const auto deadline = std::chrono::steady_clock::now() + limit; !processEnded(pid);) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Signals chosen by --signals: the series shown in the picture and those left out.
struct Selection {
    std::string patterns;
    std::vector<std::string> shown, hidden;
};

class Drawing : public ::testing::Test {
protected:
    TempDir dir;
    std::string csvOf(const std::string& model) {
        const std::string csv = dir.file("run.csv");
        const auto run = runHalsim({"run", example(model), "--csv", csv, "--quiet"});
        EXPECT_EQ(run.status, 0) << run.err;
        return csv;
    }
    // Plots `csv` to SVG for each selection and checks the legend's names.
    void expectSelections(const std::string& csv, std::span<const Selection> cases) {
        for (const Selection& c : cases) {
            const std::string out = dir.file("chosen.svg");
            const auto r = runHalsim({"plot", csv, "--signals", c.patterns, "-o", out});
            ASSERT_EQ(r.status, 0) << c.patterns << ": " << r.err;
            const Svg svg = parseSvg(out);
            ASSERT_TRUE(svg.wellFormed) << c.patterns;
            for (const auto& name : c.shown) EXPECT_TRUE(svg.hasText(name)) << c.patterns << " shows " << name;
            for (const auto& name : c.hidden) EXPECT_FALSE(svg.hasText(name)) << c.patterns << " hides " << name;
        }
    }
};

TEST(Version, NamesTheProjectAndTheModuleAbi) {
    const auto r = runHalsim({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "halsim " HALBLOCKS_VERSION " (module ABI " + std::to_string(HALBLOCKS_MODULE_ABI_MAJOR) + "." +
                         std::to_string(HALBLOCKS_MODULE_ABI_MINOR) + ")\n");
}

TEST_F(Drawing, PlotOfARunNamesEverySignalInItsPanel) {
    REQUIRE_TOOL("gnuplot");
    const std::string csv = csvOf("file_system.yaml");
    for (const char* ext : {"svg", "png"}) {
        const std::string out = dir.file(std::string("fs.") + ext);
        const auto r = runHalsim({"plot", csv, "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        if (std::string(ext) == "png") {
            EXPECT_EQ(slurpFile(out).substr(0, 8), "\x89PNG\r\n\x1a\n");
            continue;
        }
        const Svg svg = parseSvg(out);
        ASSERT_TRUE(svg.wellFormed);
        EXPECT_EQ(svg.rootName, "svg");
        for (int i = 0; i < 16; ++i) EXPECT_TRUE(svg.hasText("fs.out0[" + std::to_string(i) + "]")) << i;
        for (const char* name : {"fs.out1[0]", "fs.out2[0]", "fs.out3[0]", "fs.out0", "fs.out1", "fs.out2", "fs.out3",
                                 "run.csv"}) {
            EXPECT_TRUE(svg.hasText(name)) << name;
        }
        // One panel per port, each with the x axis named.
        EXPECT_EQ(std::count(svg.texts.begin(), svg.texts.end(), "step"), 4);
    }
}

TEST_F(Drawing, SignalsPatternsChooseWhatIsDrawn) {
    REQUIRE_TOOL("gnuplot");
    const std::string csv = csvOf("file_system.yaml");
    const Selection cases[] = {
        {"fs.out1", {"fs.out1[0]"}, {"fs.out0[0]", "fs.out2[0]", "fs.out3[0]"}},
        {"fs.out0[3],fs.out2", {"fs.out0[3]", "fs.out2[0]"}, {"fs.out0[2]", "fs.out0[4]", "fs.out1[0]"}},
        {"fs", {"fs.out0[15]", "fs.out3[0]"}, {}},
        {"fs.out[12]", {"fs.out1[0]", "fs.out2[0]"}, {"fs.out0[0]", "fs.out3[0]"}},
        {"*.out3,fs.out3", {"fs.out3[0]"}, {"fs.out1[0]"}},
    };
    expectSelections(csv, cases);
}

// A bus port is named as `run --log` names it; its elements' columns are imu.out0.x[0], ...
TEST_F(Drawing, SignalsNameABusPortOrItsElements) {
    REQUIRE_TOOL("gnuplot");
    const std::string csv = dir.file("ab.csv");
    const auto run = runHalsim({"run", example("all_blocks.yaml"), "--steps", "3", "--csv", csv, "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Selection cases[] = {
        {"imu.out0", {"imu.out0.timestamp[0]", "imu.out0.x[0]", "imu.out0.value8[0]"}, {"imu.out1.x[0]", "imu.out2[0]"}},
        {"imu.out0.x", {"imu.out0.x[0]"}, {"imu.out0.y[0]", "imu.out1.x[0]"}},
        {"can_rx.out0,sbus.out0.channels[3]",
         {"can_rx.out0.id[0]", "can_rx.out0.data[7]", "sbus.out0.channels[3]"},
         {"can_rx.out1[0]", "sbus.out0.channels[2]"}},
        {"imu", {"imu.out0.x[0]", "imu.out1.z[0]", "imu.out2[0]"}, {"mag.out0.x[0]"}},
    };
    expectSelections(csv, cases);
    // A name is whole: 'imu.out' is no port, 'imu.out0.va' no element.
    for (const char* partial : {"imu.out", "imu.out0.va", "im"}) {
        const auto r = runHalsim({"plot", csv, "--signals", partial, "-o", dir.file("none.svg")});
        EXPECT_EQ(r.status, 2) << partial;
        EXPECT_NE(r.err.find("matches no signal"), std::string::npos) << r.err;
    }
}

// The all-blocks model's 116 panels; more than fit in one picture's height go into columns; a
// PNG too large to draw is refused before gnuplot runs.
TEST_F(Drawing, ManyPanelsFitAPngAndLongLegendsAreCut) {
    REQUIRE_TOOL("gnuplot");
    const std::string csv = csvOf("all_blocks.yaml");
    const std::string png = dir.file("ab.png");
    auto r = runHalsim({"plot", csv, "-o", png});
    ASSERT_EQ(r.status, 0) << r.err;
    auto size = pngSize(png);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->first, 1100u);
    EXPECT_LE(size->second, 32767u);
    r = runHalsim({"run", example("all_blocks.yaml"), "--quiet", "--plot", png});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(pngSize(png));

    // fs.out0's 239 elements: the legend names the first ones and counts the rest.
    const std::string svgPath = dir.file("fs.svg");
    r = runHalsim({"plot", csv, "--signals", "fs.out0", "-o", svgPath});
    ASSERT_EQ(r.status, 0) << r.err;
    const Svg fs = parseSvg(svgPath);
    ASSERT_TRUE(fs.wellFormed);
    EXPECT_TRUE(fs.hasText("fs.out0[0]"));
    EXPECT_TRUE(fs.hasText("fs.out0[46]"));
    EXPECT_FALSE(fs.hasText("fs.out0[47]"));
    EXPECT_TRUE(fs.hasText("... 192 more, to fs.out0[238]"));
    EXPECT_LE(svgSize(svgPath).second, 1000);

    // 140 panels: two columns of 70, in both formats.
    const std::string many = dir.write("many.csv", manyPorts(140));
    r = runHalsim({"plot", many, "-o", png});
    ASSERT_EQ(r.status, 0) << r.err;
    size = pngSize(png);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->first, 2200u);
    EXPECT_EQ(size->second, 40u + 70 * 260);
    r = runHalsim({"plot", many, "-o", svgPath});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(svgSize(svgPath), std::make_pair(2200.0, 40.0 + 70 * 260));
    const Svg svg = parseSvg(svgPath);
    for (int g = 0; g < 140; ++g) EXPECT_TRUE(svg.hasText("b" + std::to_string(g) + ".out0[0]")) << g;

    // 600 panels would be 5 columns: too large a PNG, one line, the old file kept; an SVG draws.
    const std::string huge = dir.write("huge.csv", manyPorts(600));
    const std::string kept = dir.write("kept.png", "the user's file");
    r = runHalsim({"plot", huge, "-o", kept});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("huge.csv: its 600 panels need a picture of 5500 x"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("or write a .svg"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(slurpFile(kept), "the user's file");
    r = runHalsim({"plot", huge, "-o", svgPath});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(svgSize(svgPath).first, 5500.0);
}

// run --plot of a PNG too large to draw: refused before the first step when the logged
// signals alone make it too large, with the line halsim plot gives for the run's CSV.  The
// relay fails at step 1, so a run that was simulated ends with exit status 1 instead.  Only
// with double columns and several runs can the values decide (a column without a finite value
// has one legend entry, not one per run): that run is simulated and refused once it is over.
TEST_F(Drawing, RunPlotRefusesAPngTooLargeBeforeTheFirstStep) {
    useTestModules();
    ScopedEnv gnuplot("HALSIM_GNUPLOT", "true");  // never run: the size is refused first
    struct Case {
        const char* name;
        const char* type;
        int panels, elements, runs;
        bool beforeTheRun;
    };
    const Case cases[] = {
        {"integer_panels", "uint8", 600, 1, 1, true},
        {"double_panels", "double", 600, 1, 1, true},
        {"integer_legends_of_runs", "int16", 150, 50, 2, true},
        {"double_legends", "double", 150, 50, 1, true},
        {"double_legends_of_runs", "double", 150, 24, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = [&](int failAt) {
            std::string values;
            for (int e = 0; e < c.elements; ++e) values += fmt::format("{}{}", e ? "," : "", e * 3 + 1);
            std::string text = "blocks:\n", log;
            for (int p = 0; p < c.panels; ++p) {
                text += fmt::format("  c{}: {{block: std_constant, params: ['{}:{}']}}\n", p, c.type, values);
                log += fmt::format("{}c{}.out0", p ? ", " : "", p);
            }
            text += fmt::format("  r: {{block: blk_test_relay, params: [uint8:{}], inputs: {{in0: 1}}}}\n", failAt);
            return dir.write(fmt::format("{}_{}.yaml", c.name, failAt), text + "log: [" + log + "]\n");
        };
        const std::vector<std::string> runs = {"--runs", std::to_string(c.runs)};
        const std::string png = dir.file("big.png");
        std::vector<std::string> args = {"run", model(1), "--quiet", "--steps", "3", "--plot", png};
        args.insert(args.end(), runs.begin(), runs.end());
        auto r = runHalsim(args);
        EXPECT_EQ(r.status, c.beforeTheRun ? 2 : 1) << r.err;
        EXPECT_EQ(r.err.find("r (blk_test_relay) reported an error") != std::string::npos, !c.beforeTheRun) << r.err;
        EXPECT_FALSE(std::filesystem::exists(png));

        // The run that goes through is refused with the line plot gives for its CSV.
        const std::string csv = dir.file("big.csv");
        args = {"run", model(0), "--quiet", "--steps", "3", "--csv", csv};
        args.insert(args.end(), runs.begin(), runs.end());
        ASSERT_EQ(runHalsim(args).status, 0);
        const auto plotted = runHalsim({"plot", csv, "-o", png});
        EXPECT_EQ(plotted.status, 2) << plotted.err;
        args = {"run", model(0), "--quiet", "--steps", "3", "--plot", png};
        args.insert(args.end(), runs.begin(), runs.end());
        r = runHalsim(args);
        EXPECT_EQ(r.status, 2) << r.err;
        std::string expected = plotted.err;
        expected.replace(expected.find(csv), csv.size(), "the run's signals");
        EXPECT_EQ(r.err, expected);
        EXPECT_NE(r.err.find(fmt::format("its {} panels need a picture of ", c.panels)), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(png));
    }
}

// Values a double holds but gnuplot's range arithmetic does not are drawn scaled, the axis
// naming the power of ten; whole numbers too large for exact tics get ordinary ones; and the
// left margin grows with the tic labels, which would else push the axis name off the picture.
TEST_F(Drawing, LargeValuesAreDrawnWithTheirAxisNamed) {
    REQUIRE_TOOL("gnuplot");
    struct Case {
        std::string csv;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"step,a.out0[0]\n0,1e308\n1,-1e308\n2,5e307\n", {"a.out0 (x 1e308)", "a.out0[0]", "0.5"}},
        {"step,a.out0[0],b.out0[0]\n0,-1.7e308,1\n1,-1.7e308,2\n", {"a.out0 (x 1e308)", "b.out0"}},
        {"step,time,a.out0[0]\n0,-1e308,0.5\n1,1e308,1.5\n", {"time (s) (x 1e308)", "a.out0"}},
        {"step,a.out0[0]\n0,1e20\n1,1e20\n", {"a.out0", "1e+20", "1.005e+20", "a.out0[0]"}},
        {"step,a.out0[0]\n0,1e301\n1,nan\n", {"a.out0 (x 1e301)"}},
        {"step,cnt.out0[0],r.out0[0]\n0,0,123456.125\n1,1000000000,-123457.5\n2,2147483647,123458.25\n",
         {"cnt.out0", "-500000000", "2500000000", "r.out0", "-150000"}},
        {"step,a.out0[0]\n0,0\n1,-4000000000000000\n", {"a.out0", "-4000000000000000"}},
        {"step,a.out0[0]\n0,1000.0125\n1,1000.0175\n", {"a.out0", "1000.01"}},
    };
    for (const auto& c : cases) {
        const std::string csv = dir.write("big.csv", c.csv);
        const std::string out = dir.file("big.svg");
        const auto r = runHalsim({"plot", csv, "-o", out});
        ASSERT_EQ(r.status, 0) << c.csv << r.err;
        const Svg svg = parseSvg(out);
        ASSERT_TRUE(svg.wellFormed);
        for (const auto& text : c.texts) EXPECT_TRUE(svg.hasText(text)) << c.csv << " shows " << text;
    }
}

TEST_F(Drawing, IntegerSignalsAreStepsOthersLinesAgainstTime) {
    REQUIRE_TOOL("gnuplot");
    const std::string csv = dir.write("t.csv",
                                      "step,time,a.out0[0],b.out0[0]\n"
                                      "0,0,0,0.5\n1,0.01,3,2.25\n2,0.02,1,1.5\n3,0.03,4,3.75\n4,0.04,2,0.25\n");
    const std::string out = dir.file("t.svg");
    const auto r = runHalsim({"plot", csv, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const Svg svg = parseSvg(out);
    ASSERT_TRUE(svg.wellFormed);
    EXPECT_TRUE(svg.hasText("time (s)"));
    EXPECT_FALSE(svg.hasText("step"));
    const Svg::Group* integer = svg.groupWithText("a.out0[0]");
    const Svg::Group* real = svg.groupWithText("b.out0[0]");
    ASSERT_NE(integer, nullptr);
    ASSERT_NE(real, nullptr);
    EXPECT_TRUE(drawnAsSteps(*integer));
    EXPECT_FALSE(drawnAsSteps(*real));
}

// gnuplot refuses a plot with no point to draw: such signals stay in the legend instead.
TEST_F(Drawing, SignalsWithoutAFiniteValueStayInTheLegend) {
    REQUIRE_TOOL("gnuplot");
    const std::string csv = dir.write("nan.csv",
                                      "step,a.out0[0],a.out0[1],b.out0[0],c.out0[0]\n"
                                      "0,nan,1,1.5,inf\n1,nan,2,2.5,-inf\n2,nan,3,0.5,nan\n");
    const std::string out = dir.file("nan.svg");
    const auto r = runHalsim({"plot", csv, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const Svg svg = parseSvg(out);
    ASSERT_TRUE(svg.wellFormed);
    for (const char* text : {"a.out0[0] (no finite value)", "a.out0[1]", "b.out0[0]", "c.out0[0] (no finite value)"}) {
        EXPECT_TRUE(svg.hasText(text)) << text;
    }
}

TEST_F(Drawing, EachRunIsASeriesOrOneIsPicked) {
    REQUIRE_TOOL("gnuplot");
    const std::string csv =
        dir.write("runs.csv", "run,step,a.out0[0]\n1,0,1\n1,1,2\n1,2,3\n2,0,7\n2,1,8\n2,2,9\n");
    const std::string out = dir.file("runs.svg");
    auto r = runHalsim({"plot", csv, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    Svg svg = parseSvg(out);
    ASSERT_TRUE(svg.wellFormed);
    EXPECT_TRUE(svg.hasText("a.out0[0] run 1"));
    EXPECT_TRUE(svg.hasText("a.out0[0] run 2"));

    r = runHalsim({"plot", csv, "--run", "2", "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    svg = parseSvg(out);
    EXPECT_TRUE(svg.hasText("a.out0[0]"));
    EXPECT_FALSE(svg.hasText("a.out0[0] run 1"));
    // Run 2's values only (7 to 9): no y tic reaches down to run 1's 3.
    EXPECT_FALSE(svg.hasText("3"));
    EXPECT_TRUE(svg.hasText("7"));

    r = runHalsim({"plot", csv, "--run", "3", "-o", out});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("its runs are 1 to 2"), std::string::npos) << r.err;
}

TEST_F(Drawing, BadPlotInputIsOneLineAndLeavesTheOutputAlone) {
    const std::string fs = dir.write("fs.csv", "step,fs.out0[0]\n0,1\n1,2\n");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"plot", dir.file("absent.csv")}, "cannot read"},
        {{"plot", dir.write("empty.csv", "")}, "is empty"},
        {{"plot", dir.write("nostep.csv", "a,fs.out0[0]\n0,1\n")}, "has no 'step' column"},
        {{"plot", dir.write("nosignal.csv", "step\n0\n")}, "logs no signal"},
        {{"plot", dir.write("short.csv", "step,fs.out0[0]\n0,1\n1\n")}, "short.csv:3: 1 fields where the header has 2"},
        {{"plot", dir.write("word.csv", "step,fs.out0[0]\n0,x1\n")}, "column 'fs.out0[0]' holds 'x1', not a number"},
        {{"plot", dir.write("norows.csv", "step,fs.out0[0]\n")}, "has no rows"},
        {{"plot", dir.write("split.csv", "run,step,a[0]\n1,0,1\n2,0,1\n1,1,1\n")}, "rows of run 1 are not together"},
        {{"plot", fs, "--signals", "fs.out9"}, "--signals 'fs.out9' matches no signal"},
        {{"plot", fs, "--run", "1"}, "has no 'run' column"},
        {{"plot", fs, "-o", dir.file("plot.pdf")}, "name a .svg or .png file"},
        {{"plot", dir.path()}, "cannot read '" + dir.path() + "': it is a directory"},
        {{"plot", dir.write("nanstep.csv", "step,fs.out0[0]\n0,1\nnan,2\n")},
         "nanstep.csv:3: column 'step' holds 'nan'"},
        {{"plot", dir.write("inftime.csv", "step,time,fs.out0[0]\n0,0,1\n1,inf,2\n")},
         "inftime.csv:3: column 'time' holds 'inf'"},
        {{"plot", dir.write("nanstep2.csv", "step,time,fs.out0[0]\n0,0,1\n-nan,0.1,2\n")},
         "nanstep2.csv:3: column 'step' holds '-nan'"},
        {{"plot", dir.write("nanrun.csv", "run,step,fs.out0[0]\n1,0,1\nnan,0,2\n")},
         "nanrun.csv:3: column 'run' holds 'nan'"},
    };
    for (const auto& c : cases) {
        const std::string out = dir.write("kept.svg", "the user's file");
        std::vector<std::string> args = c.args;
        if (std::find(args.begin(), args.end(), "-o") == args.end()) {
            args.push_back("-o");
            args.push_back(out);
        }
        const auto r = runHalsim(args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(slurpFile(out), "the user's file") << c.says;
    }
}

TEST_F(Drawing, MissingToolsAreOneLineAndExitTwo) {
    const std::string fs = dir.write("fs.csv", "step,fs.out0[0]\n0,1\n1,2\n");
    // Executable, but no program the system can run: the exec itself fails.
    const std::string text = dir.write("text-program", "not a program\n");
    chmod(text.c_str(), 0755);
    struct Case {
        const char* variable;
        std::vector<std::string> args;
        const char* package;
        std::string program = {};  // no-such-program when empty
        const char* says = "No such file or directory";
    };
    const Case cases[] = {
        {"HALSIM_GNUPLOT", {"plot", fs, "-o", dir.file("p.svg")}, "gnuplot-nox"},
        // Refused before the run: no CSV is written.
        {"HALSIM_GNUPLOT",
         {"run", example("file_system.yaml"), "--quiet", "--csv", dir.file("p.csv"), "--plot", dir.file("p.svg")},
         "gnuplot-nox"},
        {"HALSIM_DOT", {"graph", example("file_system.yaml"), "-o", dir.file("p.svg")}, "graphviz"},
        {"HALSIM_GNUPLOT", {"plot", fs, "-o", dir.file("p.svg")}, "gnuplot-nox", text, "Exec format error"},
        {"HALSIM_DOT", {"graph", example("file_system.yaml"), "-o", dir.file("p.svg")}, "graphviz", text,
         "Exec format error"},
    };
    for (const auto& c : cases) {
        ScopedEnv missing(c.variable, c.program.empty() ? dir.file("no-such-program") : c.program);
        const auto r = runHalsim(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::string("install the Debian package ") + c.package), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("p.svg")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("p.csv")));
    }
    // A PATH without the tool is the same.
    ScopedEnv path("PATH", dir.path());
    const auto r = runHalsim({"plot", fs, "-o", dir.file("p.svg")});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("gnuplot-nox"), std::string::npos) << r.err;
}

// A tool that fails, or exits 0 without the picture asked for (nothing, its script echoed, a
// truncated SVG), is one line and exit 1, the user's file as it was.
TEST_F(Drawing, AFailingToolLeavesTheOutputAlone) {
    const std::string fs = dir.write("fs.csv", "step,fs.out0[0]\n0,1\n1,2\n");
    const std::string echo = dir.write("echo.sh", "#!/bin/sh\ncat\n");
    const std::string truncated = dir.write("truncated.sh", "#!/bin/sh\nprintf '<svg width=\"1\">\\n<g>'\n");
    const std::string fake = dir.write("fake.sh", "#!/bin/sh\nprintf '<svgx></svgx>\\n'\n");
    for (const auto& script : {echo, truncated, fake}) chmod(script.c_str(), 0755);
    struct Case {
        const char* variable;
        std::string program;
        std::string command;  // plot or graph
        const char* ext;
        std::string says;
    };
    const Case cases[] = {
        {"HALSIM_GNUPLOT", "false", "plot", "svg", "gnuplot ('false') failed with status 1"},
        {"HALSIM_GNUPLOT", "true", "plot", "png", "gnuplot ('true') exited 0 but wrote nothing on its standard "
                                                  "output, not a PNG picture"},
        {"HALSIM_GNUPLOT", "true", "plot", "svg", "not an SVG picture"},
        {"HALSIM_GNUPLOT", echo, "plot", "png", "bytes on its standard output, not a PNG picture"},
        {"HALSIM_GNUPLOT", echo, "plot", "svg", "not an SVG picture"},
        {"HALSIM_GNUPLOT", truncated, "plot", "svg", "not an SVG picture"},
        {"HALSIM_GNUPLOT", fake, "plot", "svg", "not an SVG picture"},
        {"HALSIM_DOT", "true", "graph", "svg", "dot ('true') exited 0 but wrote nothing"},
        {"HALSIM_DOT", echo, "graph", "png", "not a PNG picture"},
        {"HALSIM_DOT", echo, "graph", "svg", "not an SVG picture"},
    };
    for (const auto& c : cases) {
        const std::string out = dir.write(std::string("kept.") + c.ext, "the user's file");
        ScopedEnv tool(c.variable, c.program);
        const auto r = c.command == "plot" ? runHalsim({"plot", fs, "-o", out})
                                           : runHalsim({"graph", example("file_system.yaml"), "-o", out});
        EXPECT_EQ(r.status, 1) << c.says << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(slurpFile(out), "the user's file") << c.says;
    }
    // What a tool writes is checked, not who wrote it: a well-formed SVG is taken.
    const std::string svg = dir.write("svg.sh", "#!/bin/sh\nprintf '<?xml version=\"1.0\"?>\\n<svg\\n width=\"1\"></svg>\\n'\n");
    chmod(svg.c_str(), 0755);
    ScopedEnv tool("HALSIM_DOT", svg);
    const std::string out = dir.file("taken.svg");
    const auto r = runHalsim({"graph", example("file_system.yaml"), "-o", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurpFile(out), "<?xml version=\"1.0\"?>\n<svg\n width=\"1\"></svg>\n");
}

// The tool's picture takes no room of its own on the disk: with files limited to 4 KiB (as a
// nearly full disk would), a picture for a FIFO (no file, no limit) arrives whole, and one for
// a file fails at that file's write, named, instead of the tool being cut short.
TEST_F(Drawing, ThePictureNeedsNoRoomInTheTemporaryDirectory) {
    const std::string fs = dir.write("fs.csv", slurpFile(example("expected/file_system.csv")));
    const auto limited = [] {
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
    };
    struct Case {
        std::vector<std::string> args;  // the output goes last
        const char* what;               // "the plot"
    };
    const Case cases[] = {
        {{"plot", fs, "-o"}, "the plot"},
        {{"graph", example("file_system.yaml"), "-o"}, "the graph"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const std::string fifo = dir.file(c.args.front() + ".svg");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::string received;
        std::thread reader([&] { received = slurpFile(fifo); });
        std::vector<std::string> args = c.args;
        args.push_back(fifo);
        CommandResult r = runHalsim(args, limited);
        if (r.status != 0) close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets the reader finish
        reader.join();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_GT(received.size(), 4096u);
        EXPECT_NE(received.find("</svg>"), std::string::npos);

        const std::string kept = dir.write(c.args.front() + "-kept.svg", "the user's file");
        args.back() = kept;
        r = runHalsim(args, limited);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, fmt::format("halsim: cannot write {} '{}': File too large\n", c.what, kept));
        EXPECT_EQ(slurpFile(kept), "the user's file");
    }
    EXPECT_EQ(dir.entries(), 5u) << "fs.csv, the FIFOs and the kept files: no temporary beside them";
}

// A stop signal while the drawing tool runs ends the command by that signal, and every
// temporary (the tool's input, output and error, the plot's data, the run's CSV and the
// outputs' .halsim- files) goes with it, the tool too; the user's file stays as it was.  Killed
// outright (SIGKILL, no handler of its own runs), halsim still takes its tool with it.
TEST_F(Drawing, AStopSignalWhileDrawingLeavesNoTemporary) {
    const std::string started = dir.file("started");
    // Says its pid (the sleep's, after exec) once it runs, then outlasts the test.
    const std::string slow = dir.write("slow.sh", "#!/bin/sh\necho $$ > " + started + ".part && mv " + started +
                                                      ".part " + started + "\nexec sleep 60\n");
    chmod(slow.c_str(), 0755);
    struct Case {
        const char* variable;
        std::vector<std::string> args;  // the output goes last
        int signal;
    };
    const std::string fs = dir.write("fs.csv", "step,fs.out0[0]\n0,1\n1,2\n");
    const Case cases[] = {
        {"HALSIM_DOT", {"graph", example("file_system.yaml"), "-o"}, SIGTERM},
        {"HALSIM_GNUPLOT", {"plot", fs, "-o"}, SIGINT},
        {"HALSIM_GNUPLOT", {"run", example("file_system.yaml"), "--quiet", "--plot"}, SIGHUP},
        {"HALSIM_DOT", {"graph", example("file_system.yaml"), "-o"}, SIGKILL},
        {"HALSIM_GNUPLOT", {"plot", fs, "-o"}, SIGKILL},
        {"HALSIM_GNUPLOT", {"run", example("file_system.yaml"), "--quiet", "--plot"}, SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + strsignal(c.signal));
        TempDir tmp;
        TempDir outDir;
        const std::string out = outDir.write("kept.svg", "the user's file");
        ScopedEnv tool(c.variable, slow);
        ScopedEnv tmpdir("TMPDIR", tmp.path());
        std::vector<std::string> args = c.args;
        args.push_back(out);
        const pid_t pid = startHalsim(args, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, [] {
            for (const int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
        });
        ASSERT_GT(pid, 0);
        bool running = false;
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             !running && std::chrono::steady_clock::now() < deadline;) {
            running = std::filesystem::exists(started);
            if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(running);
        const pid_t toolPid = static_cast<pid_t>(std::stol(slurpFile(started)));
        std::filesystem::remove(started);
        ASSERT_GT(toolPid, 0);
        EXPECT_FALSE(processEnded(toolPid));
        EXPECT_GT(tmp.entries(), 0u);
        kill(pid, c.signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
        if (c.signal != SIGKILL) {  // what a killed halsim leaves goes with its TempDir
            EXPECT_EQ(tmp.entries(), 0u);
            EXPECT_EQ(outDir.entries(), 1u);
        }
        EXPECT_EQ(slurpFile(out), "the user's file");
        // The tool goes with halsim.
        EXPECT_TRUE(endsWithin(toolPid, std::chrono::seconds(10)));
        if (!processEnded(toolPid)) kill(toolPid, SIGKILL);
    }
}

// run --plot draws before it makes any of the run's files final: a drawing that fails, or a
// signal while the tool draws, leaves the CSV, the HDF5 file and the trace as they were too.
TEST_F(Drawing, RunPlotThatFailsReplacesNoOtherOutput) {
    const std::string started = dir.file("started");
    const std::string slow = dir.write("slow.sh", "#!/bin/sh\ntouch " + started + "\nexec sleep 60\n");
    const std::string echo = dir.write("echo.sh", "#!/bin/sh\ncat\n");
    for (const auto& script : {slow, echo}) chmod(script.c_str(), 0755);
    struct Case {
        std::string tool;
        int signal;  // sent once the tool runs; 0 for none
        int status;  // a wait status's exit code, or the signal that ended halsim
        const char* says;
    };
    const Case cases[] = {
        {"false", 0, 1, "halsim: gnuplot ('false') failed with status 1: no message\n"},
        {echo, 0, 1, "not an SVG picture: the output file is left as it was\n"},
        {slow, SIGTERM, SIGTERM, ""},
        {slow, SIGINT, SIGINT, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + (c.signal != 0 ? std::string(" and ") + strsignal(c.signal) : std::string()));
        TempDir outDir;
        const std::vector<std::string> names = {"kept.csv", "kept.h5", "kept.trace", "kept.svg"};
        for (const auto& name : names) outDir.write(name, "the user's " + name);
        ScopedEnv tool("HALSIM_GNUPLOT", c.tool);
        const std::vector<std::string> args = {"run", example("file_system.yaml"), "--quiet",
                                               "--csv", outDir.file("kept.csv"), "--h5", outDir.file("kept.h5"),
                                               "--trace-file", outDir.file("kept.trace"), "--plot", outDir.file("kept.svg")};
        if (c.signal == 0) {
            const auto r = runHalsim(args);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_TRUE(r.err.ends_with(c.says)) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        } else {
            const pid_t pid = startHalsim(args, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, [] {
                for (const int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
            });
            ASSERT_GT(pid, 0);
            for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                 !std::filesystem::exists(started) && std::chrono::steady_clock::now() < deadline;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ASSERT_TRUE(std::filesystem::exists(started));
            std::filesystem::remove(started);
            kill(pid, c.signal);
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.status) << "status " << status;
        }
        // The trace alone is kept on a failure, as after a block's error; never on a signal.
        for (const auto& name : names) {
            if (name == "kept.trace" && c.signal == 0) continue;
            EXPECT_EQ(slurpFile(outDir.file(name)), "the user's " + name) << name;
        }
        EXPECT_EQ(outDir.entries(), names.size());
    }
}

// Names are the user's text: quotes and backquotes reach the picture as text and run nothing,
// and the temporary files go.
TEST_F(Drawing, NamesAreTextAndTemporaryFilesGo) {
    REQUIRE_TOOL("gnuplot");
    TempDir tmp;
    const std::string marker = dir.file("ran");
    const std::string odd = "it's.out0`touch " + marker + "`";
    const std::string csv = dir.write("odd.csv", "step," + odd + "[0]\n0,1\n1,2\n");
    ScopedEnv tmpdir("TMPDIR", tmp.path());
    const std::string out = dir.file("odd.svg");
    const auto r = runHalsim({"plot", csv, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const Svg svg = parseSvg(out);
    ASSERT_TRUE(svg.wellFormed);
    EXPECT_TRUE(svg.hasText(odd + "[0]"));
    EXPECT_TRUE(svg.hasText(odd));
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(tmp.entries(), 0u);
}

TEST_F(Drawing, OutputThroughASymlinkWritesItsTarget) {
    REQUIRE_TOOL("gnuplot");
    const std::string fs = dir.write("fs.csv", "step,fs.out0[0]\n0,1\n1,2\n");
    const std::string target = dir.write("target.svg", "old");
    const std::string link = dir.file("link.svg");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const auto r = runHalsim({"plot", fs, "-o", link});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(parseSvg(target).hasText("fs.out0[0]"));
}

TEST_F(Drawing, RunPlotDrawsTheRunItMade) {
    REQUIRE_TOOL("gnuplot");
    TempDir tmp;
    ScopedEnv tmpdir("TMPDIR", tmp.path());
    const std::string out = dir.file("run.svg");
    auto r = runHalsim({"run", example("file_system.yaml"), "--quiet", "--plot", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const Svg svg = parseSvg(out);
    ASSERT_TRUE(svg.wellFormed);
    for (const char* name : {"file_system", "fs.out0[15]", "fs.out1[0]", "fs.out2[0]", "fs.out3[0]"}) {
        EXPECT_TRUE(svg.hasText(name)) << name;
    }
    EXPECT_EQ(tmp.entries(), 0u);

    // With --runs each run is its own series.
    r = runHalsim({"run", example("file_system.yaml"), "--quiet", "--runs", "2", "--plot", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const Svg runs = parseSvg(out);
    EXPECT_TRUE(runs.hasText("fs.out1[0] run 1"));
    EXPECT_TRUE(runs.hasText("fs.out1[0] run 2"));

    // With a step size the x axis is the run's time.
    const std::string timed = dir.write("timed.yaml", "step_size: 0.5\n" + slurpFile(example("file_system.yaml")));
    r = runHalsim({"run", timed, "--quiet", "--runs", "2", "--plot", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const Svg timedSvg = parseSvg(out);
    EXPECT_TRUE(timedSvg.hasText("time (s)"));
    EXPECT_FALSE(timedSvg.hasText("step"));
    EXPECT_TRUE(timedSvg.hasText("fs.out1[0] run 2"));
    EXPECT_TRUE(timedSvg.hasText("2.5"));  // the last step's time

    r = runHalsim({"run", example("file_system.yaml"), "--mode", "sizes", "--plot", out});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--mode sizes simulates nothing"), std::string::npos) << r.err;
    r = runHalsim({"run", example("file_system.yaml"), "--plot", dir.file("run.txt")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("name a .svg or .png file"), std::string::npos) << r.err;
}

TEST_F(Drawing, GraphShowsEveryBlockAndTheSettledConnections) {
    REQUIRE_TOOL("dot");
    const std::string out = dir.file("all.svg");
    const auto r = runHalsim({"graph", example("all_blocks.yaml"), "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const Svg svg = parseSvg(out);
    ASSERT_TRUE(svg.wellFormed);
    const auto model = halhost::loadModel(example("all_blocks.yaml"));
    ASSERT_EQ(model.blocks.size(), 33u);
    for (const auto& block : model.blocks) {
        EXPECT_TRUE(svg.hasText(block.name)) << block.name;
        EXPECT_TRUE(svg.hasText(block.block)) << block.block;
    }
    // Each connection is an edge labelled with the type and width the host settled: the NVM
    // write's input takes its width from the file data.
    std::map<std::string, const Svg::Group*> edges;  // by id, the connection
    for (const auto& g : svg.groups) {
        if (g.cls == "edge") edges[g.id] = &g;
    }
    EXPECT_EQ(edges.size(), model.connections.size());
    struct Edge {
        std::string title, label;
        bool bus;
    };
    const Edge expected[] = {
        {"fs.out0->nvm_write.in0", "uint8[239]", false},
        {"can_rx.out0->can_tx.in0", "CAN_MESSAGE_BUS[1]", true},
        {"echo.out0->command.in0", "uint8[70]", false},
    };
    for (const auto& e : expected) {
        ASSERT_TRUE(edges.count(e.title)) << e.title;
        const Svg::Group& g = *edges[e.title];
        EXPECT_NE(std::find(g.texts.begin(), g.texts.end(), e.label), g.texts.end()) << e.title;
        ASSERT_FALSE(g.strokeWidths.empty()) << e.title;
        EXPECT_EQ(std::stod(g.strokeWidths.front()) > 3.0, e.bus) << e.title;
    }
    for (const char* legend : {"input fed by a stimulus", "logged signal", "heavy edge: bus"}) {
        EXPECT_TRUE(svg.hasText(legend)) << legend;
    }
}

TEST_F(Drawing, GraphMarksStimuliGroundedAndLoggedPorts) {
    const std::string model = dir.write("marks.yaml",
                                        "model: marks\n"
                                        "blocks:\n"
                                        "  fs:\n"
                                        "    block: blk_file_access\n"
                                        "    widths: {out0: 16}\n"
                                        "    inputs: {in0: \"/\", in1: 1, in2: 0}\n"
                                        "  nvm: {block: blk_nvm_write, params: [uint8:1]}\n"
                                        "connections: [fs.out0 -> nvm.in0]\n"
                                        "log: [fs.out1, nvm.in0]\n");
    const auto r = runHalsim({"graph", model});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string& dot = r.out;
    EXPECT_EQ(dot.rfind("digraph \"marks\" {", 0), 0u) << dot;
    for (const char* cell : {
             "<td port=\"in0\" align=\"left\" bgcolor=\"#fff1bf\"><b>in0 </b>uint8[1] <i>(stimulus)</i></td>",
             "<b>in3 </b>uint8[1] <i>(grounded)</i>",
             "<b>in4 </b>uint8[1] <i>(grounded)</i>",
             "<b>out1 </b>uint16[1] <i>(logged)</i>",
             "<b>in0 </b>uint8[16] <i>(logged)</i>",
             "<b>out0 </b>uint8[16]</td>",
         }) {
        EXPECT_NE(dot.find(cell), std::string::npos) << cell << "\n" << dot;
    }
    EXPECT_NE(dot.find("\"fs\":\"out0\":e -> \"nvm\":\"in0\":w [id=\"fs.out0->nvm.in0\", label=\"uint8[16]\", penwidth=1.2]"), std::string::npos)
        << dot;
}

// The legend is a node of its own whatever the instances are called.
TEST_F(Drawing, AnInstanceNamedLegendIsDrawnBesideTheLegend) {
    REQUIRE_TOOL("dot");
    const std::string model = dir.write("legend.yaml",
                                        "model: legend\n"
                                        "blocks:\n"
                                        "  legend: {block: std_constant, params: [\"uint8:1\"]}\n"
                                        "  conv: {block: std_convert, params: [uint32]}\n"
                                        "connections: [legend.out0 -> conv.in0]\n");
    const std::string out = dir.file("legend.svg");
    const auto r = runHalsim({"graph", model, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const Svg svg = parseSvg(out);
    ASSERT_TRUE(svg.wellFormed);
    std::map<std::string, const Svg::Group*> nodes;
    for (const auto& g : svg.groups) {
        if (g.cls == "node") nodes[g.title] = &g;
    }
    EXPECT_EQ(nodes.size(), 3u);
    ASSERT_TRUE(nodes.count("legend"));
    const auto& texts = nodes["legend"]->texts;
    EXPECT_NE(std::find(texts.begin(), texts.end(), "std_constant"), texts.end());
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "logged signal"), texts.end());
    EXPECT_TRUE(svg.hasText("logged signal"));
    EXPECT_TRUE(svg.hasText("legend: 2 blocks, 1 connection (widths and types as the host settled them)"));
}

// The README's pictures, as committed.
TEST(DocsPictures, AreWellFormedAndNameTheirSignalsAndBlocks) {
    const std::string docs = std::string(HALBLOCKS_SOURCE_DIR) + "/docs/";
    const Svg plot = parseSvg(docs + "file_system_plot.svg");
    ASSERT_TRUE(plot.wellFormed);
    for (const char* name : {"file_system", "fs.out0[0]", "fs.out0[15]", "fs.out1[0]", "fs.out2[0]", "fs.out3[0]"}) {
        EXPECT_TRUE(plot.hasText(name)) << name;
    }
    const Svg graph = parseSvg(docs + "all_blocks_graph.svg");
    ASSERT_TRUE(graph.wellFormed);
    for (const auto& block : halhost::loadModel(example("all_blocks.yaml")).blocks) {
        EXPECT_TRUE(graph.hasText(block.name)) << block.name;
        EXPECT_TRUE(graph.hasText(block.block)) << block.block;
    }
}

TEST_F(Drawing, BadGraphInputIsOneLine) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"graph", example("all_blocks.yaml"), "-o", dir.file("g.pdf")}, "name a .svg, .png or .dot file"},
        {{"graph", dir.file("absent.yaml")}, "absent.yaml"},
        {{"graph", dir.write("bad.yaml", "blocks:\n  a: {block: blk_nope}\n")}, "no module 'blk_nope.so'"},
    };
    for (const auto& c : cases) {
        const auto r = runHalsim(c.args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
}  // namespace halblocks_test
