// halsim docs: a reference of every block found on the module path, from the blocks' own
// texts and from what each declares: its sheet, ports, parameter, what it writes in
// simulation and an example model line.
#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "commands.hpp"
#include "halhost/describe.hpp"
#include "halhost/host_error.hpp"
#include "halhost/module_loader.hpp"
#include "halhost/output_file.hpp"

namespace halsim {
namespace {

// Gathers one BlockPage per module and renders them all as a single Markdown or HTML text.
// addDocsCommand only stores a callable; runDocs does the work later: it checks the format, builds
// the bus registry and host settings, has readBlock fill a page for each module, and passes the
// pages to document. Pages hold raw text, and markdown or html escapes it while rendering, so a
// new field needs its escaping there. The text is complete before the output file is opened, so an
// exception while blocks are read comes before that.
struct DocsArgs {
    std::string format = "markdown";
    std::string directory;
    HostOptions host;  // only its bus types: --buses and --no-bus
};

// Width and type are strings because a port may leave either to the model, and the row then
// carries words in place of a number or type name.
struct PortRow {
    std::string name;  // in0, out1
    std::string width;
    std::string type;
    std::string description;
};

// An empty parameter is printed as "none" and an empty example as kNoExample, so readBlock
// replaces an empty string only where it has something better to say. An empty error means the
// block declared its ports without complaint.
struct BlockPage {
    std::string name;
    std::string summary;
    std::string parameter;
    std::string simulation;
    std::string example;
    std::string error;  // what kept the block from declaring its ports
    std::vector<PortRow> inputs;
    std::vector<PortRow> outputs;
};

// What a page says where a block of one's own carries no reference text.
constexpr const char* kNoSummary = "(the block gives no summary)";
constexpr const char* kNotSaid = "not described by the block";
// Inserted by the renderers, not by readBlock, which needs page.example to stay empty so that it
// can tell that the block gave no example.
constexpr const char* kNoExample = "none given by the block";

// The parameters of the block's own example line, so the sheet shows the ports it declares.
std::vector<std::string> exampleParams(const std::string& example) {
    // A line such as "g: {block: gain, params: [2, 5]}" gives {"2", "5"}. Text that is no
    // one-entry map, or has no params list, gives an empty list. A parse or conversion error is
    // swallowed and whatever was collected before it is returned, so a bad example costs a page
    // its ports at worst, not the whole reference.
    std::vector<std::string> params;
    try {
        const YAML::Node line = YAML::Load(example);
        if (!line.IsMap() || line.size() != 1) return params;
        const YAML::Node list = line.begin()->second["params"];
        if (list && list.IsSequence()) {
            for (const auto& item : list) params.push_back(item.as<std::string>());
        }
    } catch (const YAML::Exception&) {
    }
    return params;
}

// Fills the texts first and the ports last, so a block that cannot be described still gets a page
// with its summary, parameter and example. Only an InputError from describeBlock is turned into
// page text; an exception from loading the module or reading its texts passes through runDocs and
// ends the command.
BlockPage readBlock(halhost::ModuleLoader& loader, const halhost::BusRegistry& buses,
                    const halhost::HostSettings& settings, const std::string& name) {
    BlockPage page;
    page.name = name;
    const halhost::Module& module = loader.load(name);
    page.summary = halhost::blockSummary(module);
    if (page.summary.empty()) page.summary = kNoSummary;
    page.parameter = halhost::parameterDescription(module);
    page.simulation = halhost::simulationDescription(module);
    if (page.simulation.empty()) page.simulation = kNotSaid;
    page.example = halhost::exampleLine(module);
    halhost::DescribeRequest request;
    request.block = name;
    // The block is described with the values its own example uses, because port counts and widths
    // may depend on them.
    request.params = exampleParams(page.example);
    request.settings = settings;
    halhost::DescribeResult described;
    try {
        described = halhost::describeBlock(loader, buses, request);
    } catch (const halhost::InputError& e) {
        // There is no instance to read ports from here, so the page goes out with both port tables
        // empty.
        page.error = e.what();
        return page;
    }
    // An error reported in the result does not end the page: the ports the record holds are still
    // listed below it.
    page.error = halhost::shownText(described.error);
    const halhost::BlockRecord& record = described.instance->record();
    // A block of one's own may carry no reference texts: its page says what is missing rather
    // than "none" for a parameter it takes, or advice about --param, which docs does not take.
    const int32_t declared = record.declaredDialogParams();
    if (page.parameter.empty() && declared > 0) {
        page.parameter = fmt::format("{} dialog parameter(s), not described by the block", declared);
    }
    // Without an example exampleParams returned nothing, so a block that wants parameters was
    // described without them. This message then replaces whatever error that produced.
    if (page.example.empty() && declared > 0 && record.dialogParamCount() != declared) {
        page.error = "the block gives no example line to take one from";
    }
    // The index i ties three things together: the port's name, its record and its description. The
    // second input with width -1 becomes "in1" with width "from the model", since a negative width
    // means the block left it open.
    auto rows = [&](const std::vector<halhost::PortRecord>& ports, bool input, std::vector<PortRow>& out) {
        for (size_t i = 0; i < ports.size(); ++i) {
            const auto& p = ports[i];
            out.push_back({fmt::format("{}{}", input ? "in" : "out", i),
                           p.width < 0 ? std::string("from the model") : std::to_string(p.width),
                           p.type == halblocks::kDynamicType ? std::string("from the model")
                                                             : halhost::typeName(buses, p.type),
                           halhost::portDescription(module, input, i)});
        }
    };
    rows(record.inputs(), true, page.inputs);
    rows(record.outputs(), false, page.outputs);
    return page;
}

// Works in one pass over the input, so the ampersands it adds are not escaped again: "a<b & c"
// becomes "a&lt;b &amp; c". The single quote is left alone, so attribute values must stay in
// double quotes.
std::string escapeHtml(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// A bare bar would end the table cell and shift the columns after it, so "a|b" becomes "a\|b".
std::string escapeCell(const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '|' ? std::string("\\|") : std::string(1, c);
    return out;
}

// Keeps the same order of sections as html(); a section added to one belongs in the other too.
std::string markdown(const BlockPage& page) {
    std::string out = fmt::format("## {}\n\n{}\n\n", page.name, page.summary);
    if (!page.error.empty()) out += fmt::format("(Declared nothing with its example parameter: {})\n\n", page.error);
    out += fmt::format("**Parameter:** {}\n\n", page.parameter.empty() ? "none" : page.parameter);
    auto table = [&](const char* title, const std::vector<PortRow>& rows) {
        out += fmt::format("**{}:**", title);
        if (rows.empty()) {
            out += " none\n\n";
            return;
        }
        // The blank line ends the title's paragraph, without which many Markdown readers would not
        // see a table. The separator row must have as many columns as the header.
        out += "\n\n| Port | Width | Type | Meaning |\n|---|---|---|---|\n";
        for (const auto& r : rows) {
            out += fmt::format("| {} | {} | {} | {} |\n", r.name, r.width, r.type, escapeCell(r.description));
        }
        out += "\n";
    };
    table("Inputs", page.inputs);
    table("Outputs", page.outputs);
    out += fmt::format("**In simulation:** {}\n\n", page.simulation);
    if (page.example.empty()) {
        out += fmt::format("**Example:** {}\n\n", kNoExample);
    } else {
        // The two spaces nest the example under "blocks:", so the snippet can be pasted into a
        // model file as it stands.
        out += fmt::format("**Example:**\n\n```yaml\nblocks:\n  {}\n```\n\n", page.example);
    }
    return out;
}

std::string html(const BlockPage& page) {
    // The section id is the page name, the same string that document() uses in its index links, so
    // the two must change together.
    std::string out = fmt::format("<section id=\"{0}\">\n<h2>{0}</h2>\n<p>{1}</p>\n", page.name, escapeHtml(page.summary));
    if (!page.error.empty()) {
        out += fmt::format("<p>(Declared nothing with its example parameter: {})</p>\n", escapeHtml(page.error));
    }
    out += fmt::format("<p><b>Parameter:</b> {}</p>\n", escapeHtml(page.parameter.empty() ? "none" : page.parameter));
    auto table = [&](const char* title, const std::vector<PortRow>& rows) {
        if (rows.empty()) {
            out += fmt::format("<p><b>{}:</b> none</p>\n", title);
            return;
        }
        out += fmt::format("<p><b>{}:</b></p>\n<table>\n<tr><th>Port</th><th>Width</th><th>Type</th><th>Meaning</th></tr>\n",
                           title);
        for (const auto& r : rows) {
            out += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n", r.name, escapeHtml(r.width),
                               escapeHtml(r.type), escapeHtml(r.description));
        }
        out += "</table>\n";
    };
    table("Inputs", page.inputs);
    table("Outputs", page.outputs);
    out += fmt::format("<p><b>In simulation:</b> {}</p>\n", escapeHtml(page.simulation));
    if (page.example.empty()) {
        out += fmt::format("<p><b>Example:</b> {}</p>\n</section>\n", kNoExample);
    } else {
        out += fmt::format("<p><b>Example:</b></p>\n<pre>blocks:\n  {}</pre>\n</section>\n", escapeHtml(page.example));
    }
    return out;
}

// Writes the index and then the pages in the order given. The HTML index points at ids that html()
// sets; the Markdown one counts on the reader's program to make an anchor from each "## name"
// heading.
std::string document(const std::vector<BlockPage>& pages, bool asHtml) {
    const char* intro =
        "Every block found on the module path: its ports in order (inK, outK), their widths and data types, what "
        "the dialog parameter selects and what the block writes in simulation. A width or type \"from the model\" "
        "is settled by what the port is connected to, its stimulus, or widths: in the model file.";
    std::string out;
    if (asHtml) {
        out += "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>halblocks block reference</title></head>"
               "<body>\n<h1>halblocks block reference</h1>\n";
        out += fmt::format("<p>{}</p>\n<ul>\n", escapeHtml(intro));
        for (const auto& p : pages) {
            out += fmt::format("<li><a href=\"#{0}\">{0}</a>: {1}</li>\n", p.name, escapeHtml(p.summary));
        }
        out += "</ul>\n";
        for (const auto& p : pages) out += html(p);
        out += "</body></html>\n";
        return out;
    }
    out += fmt::format("# halblocks block reference\n\n{}\n\n", intro);
    for (const auto& p : pages) out += fmt::format("- [{0}](#{0}): {1}\n", p.name, p.summary);
    out += "\n";
    for (const auto& p : pages) out += markdown(p);
    return out;
}

int runDocs(const DocsArgs& args) {
    // Checked before anything is loaded, so a mistyped format fails at once. From here on the
    // format is one of two and a bool is enough.
    if (args.format != "markdown" && args.format != "html") {
        throw halhost::InputError(fmt::format("unknown --format '{}': use markdown or html", args.format));
    }
    const bool asHtml = args.format == "html";
    halhost::ModuleLoader loader;
    // A block of one's own may need bus types of one's own, as describe and run do.
    const halhost::BusRegistry buses = args.host.buses();
    // Options that docs does not offer keep their HostOptions defaults, such as mode "normal".
    const halhost::HostSettings settings = args.host.settings(buses);
    const auto modules = loader.available();
    if (modules.empty()) {
        throw halhost::InputError("no modules found on the module path: build them or set HALBLOCKS_MODULE_PATH");
    }
    std::vector<BlockPage> pages;
    for (const auto& [name, path] : modules) pages.push_back(readBlock(loader, buses, settings, name));
    const std::string text = document(pages, asHtml);
    // "-" is standard output, as for every other output of halsim.
    if (args.directory.empty() || args.directory == "-") {
        printOut(text);
        return kExitOk;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    // A file, or a link to nothing, is in the way of the directory: said so, not left to the
    // library's "Not a directory" or "File exists".
    const fs::file_status there = fs::symlink_status(args.directory, ec);
    // symlink_status looks at the link itself and status at its target. A link to a directory
    // therefore passes, while a dangling link exists in the first sense only and is reported as "a
    // link to nothing". A path that does not exist at all skips this block and is created below.
    if (fs::exists(there) && !fs::is_directory(fs::status(args.directory, ec))) {
        const char* what = !fs::is_symlink(there)         ? "a file, not a directory"
                           : fs::exists(fs::status(args.directory, ec)) ? "a link to a file"
                                                                        : "a link to nothing";
        throw halhost::InputError(fmt::format("-o '{}' is {}: give a directory for blocks.{}",
                                              halhost::printableText(args.directory), what, asHtml ? "html" : "md"));
    }
    // The checks above may have left ec set for a path that does not exist yet, which is no
    // failure here.
    ec.clear();
    fs::create_directories(args.directory, ec);
    if (ec || !fs::is_directory(args.directory)) {
        throw halhost::InputError(fmt::format("cannot make the directory '{}' for -o: {}", args.directory,
                                              ec ? ec.message() : "a file of that name is in the way"));
    }
    const fs::path file = fs::path(args.directory) / (asHtml ? "blocks.html" : "blocks.md");
    halhost::OutputFile out(file.string(), "block reference", "-o");
    out.write(text);
    out.commit();
    // Printed after commit() has returned, so a script that reads this name does not get it when
    // writing threw.
    printOut(file.string() + "\n");
    return kExitOk;
}

}  // namespace

void addDocsCommand(CLI::App& app, Command& chosen) {
    // CLI11 keeps references to these fields and fills them during parsing, after this function
    // has returned. The callback's copy of the pointer keeps them alive until then.
    auto args = std::make_shared<DocsArgs>();
    CLI::App* d = app.add_subcommand("docs", "write a reference of every block found on the module path");
    d->add_option("--format", args->format, "markdown (default) or html")->type_name("FORMAT");
    d->add_option("-o,--output", args->directory, "write DIR/blocks.md (or blocks.html) instead of printing")
        ->check(namesAFile())
        ->type_name("DIR");
    d->add_option("--no-bus", args->host.noBus, "pretend the host ships no definition of this bus type")
        ->type_name("NAME");
    d->add_option("--buses", args->host.busFiles, "add bus definitions from a YAML file (a shipped name is replaced)")
        ->type_name("FILE");
    // Parsing only records what to run. `chosen` is held by reference and must outlive the parse;
    // the stored command shares ownership of the arguments, so it can run later.
    d->callback([&chosen, args] { chosen = [args] { return runDocs(*args); }; });
}

}  // namespace halsim
