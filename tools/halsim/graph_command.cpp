// halsim graph: a picture of a model as the host settled it, laid out by Graphviz dot.
// Blocks are nodes (instance, block, ports with their settled types and widths), connections
// are edges labelled with type and width, bus connections heavier; inputs fed by a stimulus,
// grounded inputs and logged signals are marked.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

#include "commands.hpp"
#include "external_tool.hpp"
#include "halhost/describe.hpp"
#include "halhost/host_error.hpp"
#include "halhost/model.hpp"
#include "halhost/module_loader.hpp"
#include "halhost/output_file.hpp"
#include "halhost/simulation.hpp"

namespace halsim {
namespace {

// Turns a model file into DOT text and, for .svg or .png, has Graphviz draw it. graphModel settles
// the output format first, then loads the model and bus types and builds a Simulation, whose
// instances hold the settled ports. modelDot takes the blocks and connections from the model and
// the types and widths from the simulation. It collects PortMarks before it writes any node, since
// portCell looks each port up there. Ports are matched by text keys such as "fs.in0", so every
// place that builds a key must spell it alike.
struct GraphArgs {
    std::string model;
    // Empty means DOT on standard output; otherwise the extension chooses the format.
    std::string output;
    HostOptions host;
};

// The legend is filled from these same constants, so a colour changed here changes in the drawing
// and its key together.
constexpr const char* kStimulusColor = "#fff1bf";
constexpr const char* kGroundedColor = "#e6e6e6";
constexpr const char* kLoggedColor = "#d3f0d3";
constexpr const char* kHeaderColor = "#dbe5f1";
constexpr const char* kBusColor = "#1f5fa8";

// Text inside an HTML-like label.
std::string htmlText(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            // The cast matters where char is signed: bytes of a UTF-8 character would be negative,
            // compare below 0x20 and be turned into spaces.
            default: out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        }
    }
    return out;
}

// A double-quoted DOT string; a backslash would start an escape such as \N, so it is doubled.
std::string dotString(std::string_view text) {
    // The text a"b\c comes out as "a\"b\\c", with the surrounding quotes included, so callers add
    // none of their own.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
    return out + "\"";
}

// Used for port cells and for edge labels, so both read alike. A type T with dims {2, 3} gives
// "T[2x3]"; with one dimension or none the width is shown, as in "T[4]". "complex " goes in front
// for complex signals.
std::string portType(const halhost::PortRecord& port, const halhost::BusRegistry& buses) {
    std::string size = std::to_string(port.width);
    if (port.dims.size() > 1) {
        size.clear();
        for (size_t i = 0; i < port.dims.size(); ++i) size += (i ? "x" : "") + std::to_string(port.dims[i]);
    }
    const std::string complexity = port.complexity == halblocks::Complexity::kComplex ? "complex " : "";
    return fmt::format("{}{}[{}]", complexity, halhost::typeName(buses, port.type), size);
}

// Each set holds "instance.port" keys. They are filled from three different sources in modelDot,
// and a key spelled differently from the one portCell builds would simply leave its port unmarked.
struct PortMarks {
    std::set<std::string> stimulated;  // "fs.in0"
    std::set<std::string> connected;   // inputs fed by a connection
    std::set<std::string> logged;
};

std::string portCell(const std::string& instance, const halhost::PortRecord& port, halhost::PortRef ref,
                     const halhost::BusRegistry& buses, const PortMarks& marks) {
    const std::string key = instance + "." + ref.text();
    std::string note;
    const char* color = nullptr;
    // An input that is both stimulated and connected is marked as stimulated. The test of
    // ref.input keeps outputs out of both branches: they are never in `connected`, so without it
    // every output would be marked grounded.
    if (ref.input && marks.stimulated.count(key)) {
        note = "stimulus";
        color = kStimulusColor;
    } else if (ref.input && !marks.connected.count(key)) {
        note = "grounded";
        color = kGroundedColor;
    }
    // Logging adds to the note but takes over the colour: a logged input with a stimulus reads
    // "stimulus, logged" on the logged colour.
    if (marks.logged.count(key)) {
        note += note.empty() ? "logged" : ", logged";
        color = kLoggedColor;
    }
    // Each styled run is its own SVG text placed by dot; a renderer drops a leading space, so
    // the space ends the run before it.
    std::string text = fmt::format("<b>{} </b>{}", ref.text(), htmlText(portType(port, buses)));
    if (!note.empty()) text += fmt::format(" <i>({})</i>", note);
    // The port attribute is the name that the edges in modelDot attach to, so both must use
    // ref.text().
    return fmt::format("<td port=\"{}\" align=\"{}\"{}>{}</td>", ref.text(), ref.input ? "left" : "right",
                       color ? fmt::format(" bgcolor=\"{}\"", color) : std::string(), text);
}

std::string nodeLabel(const halhost::Instance& instance, const halhost::BusRegistry& buses, const PortMarks& marks) {
    const auto& record = instance.record();
    std::string rows = fmt::format(
        "<tr><td colspan=\"2\" bgcolor=\"{}\"><b>{}</b><br/><font point-size=\"9\">{}</font></td></tr>", kHeaderColor,
        htmlText(instance.name()), htmlText(record.blockName()));
    // Inputs and outputs share rows by index. A block with three inputs and one output gets three
    // rows, the last two with an empty right cell; a block without ports gets its header alone.
    const size_t count = std::max(record.inputs().size(), record.outputs().size());
    for (size_t i = 0; i < count; ++i) {
        const auto port = static_cast<int32_t>(i);
        rows += "<tr>";
        rows += i < record.inputs().size()
                    ? portCell(instance.name(), record.inputs()[i], {true, port}, buses, marks)
                    : "<td></td>";
        // The empty cell holds the column's place, so that the two-column header still spans the
        // table and outputs stay on the right.
        rows += i < record.outputs().size()
                    ? portCell(instance.name(), record.outputs()[i], {false, port}, buses, marks)
                    : "<td></td>";
        rows += "</tr>";
    }
    // The outer angle brackets are DOT's delimiters for an HTML-like label. The result goes after
    // "label=" as it is and must not pass through dotString, which would make it plain text.
    return "<<table border=\"1\" cellborder=\"0\" cellspacing=\"0\" cellpadding=\"3\" color=\"#7a8ca3\">" + rows +
           "</table>>";
}

// Its node's name is no instance name (those are letters, digits and '_'), so no block is drawn as it.
std::string legend() {
    return fmt::format(
        "  \"(legend)\" [label=<<table border=\"0\" cellborder=\"1\" cellspacing=\"0\" cellpadding=\"6\">"
        "<tr><td bgcolor=\"{}\">input fed by a stimulus</td></tr>"
        "<tr><td bgcolor=\"{}\">input grounded (no stimulus)</td></tr>"
        "<tr><td bgcolor=\"{}\">logged signal</td></tr>"
        "<tr><td><font color=\"{}\"><b>heavy edge: bus</b></font></td></tr>"
        "<tr><td>edge label: type[width]</td></tr>"
        "</table>>];\n",
        kStimulusColor, kGroundedColor, kLoggedColor, kBusColor);
}

// `sim` must have been built from this same `model`, because instances are looked up by the
// model's block names.
std::string modelDot(const halhost::Model& model, halhost::Simulation& sim, const halhost::BusRegistry& buses) {
    PortMarks marks;
    for (const auto& block : model.blocks) {
        for (const auto& input : block.inputs) marks.stimulated.insert(block.name + "." + input.port.text());
    }
    // Only the receiving end is recorded, as it serves to tell fed inputs from grounded ones.
    for (const auto& c : model.connections) marks.connected.insert(c.to.text());
    for (const auto& signal : sim.logged()) marks.logged.insert(signal.name);

    // fmt reads "{{" as one literal brace; the final "}" is appended without formatting and so
    // stands single.
    std::string dot = fmt::format("digraph {} {{\n", dotString(model.name));
    dot += fmt::format(
        "  graph [rankdir=LR, fontname=\"Sans\", fontsize=14, labelloc=t, ranksep=0.8, nodesep=0.2, "
        "label={}];\n",
        dotString(fmt::format("{}: {} block{}, {} connection{} (widths and types as the host settled them)",
                              model.name, model.blocks.size(), model.blocks.size() == 1 ? "" : "s",
                              model.connections.size(), model.connections.size() == 1 ? "" : "s")));
    dot += "  node [shape=plain, fontname=\"Sans\", fontsize=10];\n";
    dot += "  edge [fontname=\"Sans\", fontsize=9, color=\"#555555\", arrowsize=0.7];\n";
    // Left to right, dot stacks a rank's nodes from the last written to the first: written in
    // reverse, the blocks read top-down in model order, under the legend.
    for (auto block = model.blocks.rbegin(); block != model.blocks.rend(); ++block) {
        dot += fmt::format("  {} [label={}];\n", dotString(block->name),
                           nodeLabel(sim.instance(block->name), buses, marks));
    }
    dot += legend();
    for (const auto& c : model.connections) {
        // The label shows what the source output settled to, not the input at the other end. at()
        // throws on a port number the block does not have, instead of reading past the list.
        const auto& source = sim.instance(c.from.instance).record().outputs().at(static_cast<size_t>(c.from.port.port));
        // byId gives null for a type that is no bus, which is all the test needs.
        const bool bus = buses.byId(source.type) != nullptr;
        // ":e" and ":w" make an edge leave the right side of the output cell and enter the left
        // side of the input cell, matching the left-to-right layout. The id, such as
        // "a.out0->b.in0", tells apart several edges between the same two blocks. The last
        // placeholder brings its own leading comma.
        dot += fmt::format("  {}:{}:e -> {}:{}:w [id={}, label={}{}];\n", dotString(c.from.instance),
                           dotString(c.from.port.text()), dotString(c.to.instance), dotString(c.to.port.text()),
                           dotString(c.from.text() + "->" + c.to.text()), dotString(portType(source, buses)),
                           bus ? fmt::format(", penwidth=3.5, color=\"{0}\", fontcolor=\"{0}\"", kBusColor)
                               : std::string(", penwidth=1.2"));
    }
    return dot + "}\n";
}

int graphModel(const GraphArgs& args) {
    // extensionOf gives lower case, so "Model.SVG" counts as svg. A name without an extension
    // gives an empty format and is refused below, before any file is read.
    const std::string format = args.output.empty() ? "dot" : extensionOf(args.output);
    if (format != "dot" && format != "gv" && format != "svg" && format != "png") {
        throw halhost::InputError(
            fmt::format("graph output '{}': name a .svg, .png or .dot file (none: DOT on standard output)", args.output));
    }
    // Set up ahead of loading and sizing, so a failure here costs no work. The pointer stays null
    // when the DOT goes to standard output.
    std::unique_ptr<halhost::OutputFile> out;
    if (!args.output.empty()) {
        std::vector<halhost::ReadFile> reads{{"the model file", args.model}};
        for (const auto& file : args.host.busFiles) reads.push_back({"the bus file", file});
        out = std::make_unique<halhost::OutputFile>(args.output, "graph", "-o", reads);
    }
    const halhost::Model model = halhost::loadModel(args.model);
    const halhost::BusRegistry buses = args.host.buses();
    halhost::SimulationOptions options;
    options.settings = args.host.settings(buses);
    // Declared before `sim`, so it is destroyed after it: the simulation goes before the loader,
    // buses and model it was built from.
    halhost::ModuleLoader loader;
    // Building the simulation sizes the model exactly as `run` does; it is never started.
    halhost::Simulation sim(model, loader, buses, options);
    const std::string dot = modelDot(model, sim, buses);

    if (args.output.empty()) {
        printOut(dot);
        return kExitOk;
    }
    // Only svg and png get as far as the tool, giving -Tsvg or -Tpng. If drawing throws, neither
    // write() nor commit() is reached.
    const std::string picture =
        format == "dot" || format == "gv" ? dot : runDrawingTool(kDot, {"-T" + format}, dot, format);
    out->write(picture);
    out->commit();
    return kExitOk;
}

}  // namespace

void addGraphCommand(CLI::App& app, Command& chosen) {
    // Shared with the callback because option parsing writes into these fields after this function
    // has returned.
    auto args = std::make_shared<GraphArgs>();
    CLI::App* g = app.add_subcommand("graph", "draw a model's blocks and connections as the host sizes them (Graphviz)");
    g->add_option("model", args->model, "model file (YAML; JSON is accepted)")->required()->type_name("MODEL");
    // An empty name must be refused here, since graphModel would take it as no -o at all and print
    // DOT.
    g->add_option("-o,--output", args->output, "FILE.svg or FILE.png (drawn by dot), FILE.dot; none: DOT on standard output")
        ->check(namesAFile())
        ->type_name("FILE");
    // These two are the only host options offered; the others keep the defaults in HostOptions
    // when the model is sized.
    g->add_option("--no-bus", args->host.noBus, "pretend the host ships no definition of this bus type")->type_name("NAME");
    g->add_option("--buses", args->host.busFiles, "add bus definitions from a YAML file (a shipped name is replaced)")
        ->type_name("FILE");
    // graphModel itself returns only success; the other statuses listed here come from the
    // exceptions it lets through.
    g->footer(
        "Sizes the model as 'halsim run' does (nothing is simulated) and draws every block with its ports'\n"
        "settled types and widths, every connection labelled TYPE[WIDTH] (bus connections heavier), and marks\n"
        "inputs fed by a stimulus, grounded inputs and logged signals.  .svg and .png need Graphviz dot (Debian\n"
        "package graphviz; HALSIM_DOT names another program).  Exit status: 0 drawn, 1 a block reported an error\n"
        "or dot failed, 2 a bad command line, model or bus file, or no dot.");
    // Nothing is drawn during parsing: the callback only leaves the command in `chosen`, which
    // must still exist when the parse runs.
    g->callback([&chosen, args] { chosen = [args] { return graphModel(*args); }; });
}

}  // namespace halsim
