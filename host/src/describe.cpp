/*
 * Reports what a single block declares, as JSON or as a text sheet. describeBlock builds an
 * instance, puts it alone into a sizing graph, applies the requested frames and widths and lets
 * the graph settle; the two writers then read the instance's record. Errors raised while the graph
 * runs are stored in the result, so the record can still be shown as far as it was filled.
 * Failures before that, while loading the module, parsing parameters or building the instance, go
 * to the caller as exceptions. Both writers share the helpers for type names, frames and
 * descriptions, which keeps their wording alike.
 */
#include "halhost/describe.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "halblocks/data_types.hpp"
#include "halhost/host_error.hpp"
#include "halhost/param_parser.hpp"
#include "halhost/propagation.hpp"

namespace halhost {

using halblocks::FrameData;
using json = nlohmann::ordered_json;

// Accepts the whole text or nothing: "in0" is input 0 and "out12" is output 12. Whether the block
// has such a port is checked later, once its port counts are known.
PortRef parsePortRef(const std::string& text) {
    PortRef ref;
    std::string_view digits;
    // rfind with position 0 tests the prefix only, without searching the rest of the text.
    if (text.rfind("in", 0) == 0) {
        ref.input = true;
        digits = std::string_view(text).substr(2);
    } else if (text.rfind("out", 0) == 0) {
        ref.input = false;
        digits = std::string_view(text).substr(3);
    } else {
        throw InputError(fmt::format("'{}' is not a port: write inK or outK (e.g. in0, out1)", text));
    }
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ref.port);
    // Each test catches another case: "in" has no digits, "in99999999999" overflows and sets ec,
    // "in1x" stops before the end, and "in-1" parses well but is negative.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || ref.port < 0) {
        throw InputError(fmt::format("'{}' is not a port: write inK or outK (e.g. in0, out1)", text));
    }
    return ref;
}

// Tries the built-in types, then the buses. An id that belongs to neither, such as one not settled
// yet, is shown as "dynamic".
std::string typeName(const BusRegistry& buses, int32_t type) {
    if (type >= 0 && type < halblocks::kBuiltinTypeCount) return std::string(halblocks::kBuiltinTypeNames[type]);
    if (const BusType* bus = buses.byId(type)) return bus->name;
    return "dynamic";
}

namespace {

// Expects a port that is not negative, which parsePortRef ensures for the references it makes;
// only the upper end is tested here.
void checkPort(const BlockRecord& record, const PortRef& ref, const std::string& block) {
    const size_t count = ref.input ? record.inputs().size() : record.outputs().size();
    // "pick a port from 0 to -1" would name no port at all.
    if (count == 0) {
        throw InputError(fmt::format("{} has no {} ports: name one of its {} ports", block,
                                     ref.input ? "input" : "output", ref.input ? "output" : "input"));
    }
    // With two inputs, in2 is refused (2 >= 2) and the message offers 0 to 1. The count is above 0
    // here, so that range names at least one port.
    if (ref.port >= static_cast<int32_t>(count)) {
        throw InputError(fmt::format("{} has no {} port {} (it has {}): pick a port from 0 to {}", block,
                                     ref.input ? "input" : "output", ref.port, count,
                                     static_cast<int64_t>(count) - 1));
    }
}

// A value other than kNo or kYes counts as left open and reads "inherited".
const char* frameText(FrameData frame) {
    switch (frame) {
    case FrameData::kNo: return "no";
    case FrameData::kYes: return "yes";
    default: return "inherited";
    }
}

json portJson(const BusRegistry& buses, const PortRecord& port, bool input) {
    json j;
    j["width"] = port.width;
    j["num_dims"] = port.numDims;
    j["dims"] = port.dims;
    j["type"] = typeName(buses, port.type);
    j["complex"] = port.complexity == halblocks::Complexity::kComplex;
    j["frame"] = frameText(port.frame);
    // A port without a bus object gets null rather than an empty string, so a reader can test for
    // it directly.
    j["bus"] = port.busObject.empty() ? json(nullptr) : json(port.busObject);
    j["bus_as_struct"] = port.busAsStruct;
    // Outputs lack these two keys altogether; they are not written as false.
    if (input) {
        j["direct_feedthrough"] = port.directFeedthrough;
        j["contiguous"] = port.contiguous;
    }
    return j;
}

}  // namespace

// The result owns the instance on the heap, so `record` stays valid when the result is moved out.
// The graph holds only a pointer to the instance and, declared later, is destroyed before it.
DescribeResult describeBlock(ModuleLoader& loader, const BusRegistry& buses, const DescribeRequest& request) {
    Module& module = loader.load(request.block);
    std::vector<MxPtr> params;
    for (const auto& text : request.params) params.push_back(parseParam(text));
    DescribeResult result;
    result.instance = std::make_unique<Instance>(module, request.block, buses, request.settings, std::move(params));
    Instance& instance = *result.instance;
    const BlockRecord& record = instance.record();

    // A graph of this one block: the same engine and rules as a model run, except that the
    // defaults run only when asked for and open ports are shown, not refused.
    SizingOptions options;
    options.source = SizingSource::kCommandLine;
    options.defaults = request.defaults;
    options.requireSettled = false;
    SizingGraph graph(std::move(options));
    graph.addNode(SizingNode{&instance, request.block, request.block, {}, {}, {}});
    try {
        graph.initializeSizes();
        // When the graph stops at the sizes, the frames and proposals of the request are not
        // looked at, so a wrong port among them raises no error.
        if (!graph.sizesOnly()) {
            for (const auto& ref : request.frames) {
                // Has to come before the record is indexed with ref.port just below.
                checkPort(record, ref, request.block);
                // The engine refuses frames on a port its block declared not frame-based.
                const PortRecord& p = ref.input ? record.inputs()[ref.port] : record.outputs()[ref.port];
                if (p.frame == FrameData::kNo) {
                    throw InputError(fmt::format("{} of {} is declared not frame-based: give --frames for ports "
                                                 "whose frame the block leaves to the host",
                                                 ref.text(), request.block));
                }
                graph.addFrame(GivenFrame{0, ref});
            }
            // The given widths, like the frames, go in before propagate runs, so that it can take
            // them into account.
            for (const auto& proposal : request.proposals) {
                checkPort(record, proposal.port, request.block);
                graph.addWidth(GivenWidth{0, proposal.port, proposal.width, true, {}});
            }
            // The three steps run in this order, and an exception from one skips the rest. The
            // record then shows the state reached so far, together with the error.
            graph.propagate();
            graph.order();
            graph.finish();
        }
    } catch (const InputError& e) {
        result.error = e.what();
        // Lets the caller tell a refused request from a failure of the block itself, which leaves
        // this flag alone.
        result.badInput = true;
    } catch (const BlockError& e) {
        // The block's own error text is preferred; the exception's message serves when the record
        // holds none.
        result.error = record.hasError() ? record.errorText() : std::string(e.what());
    }
    return result;
}

namespace {

// A module's texts are its own: a newline, an escape sequence or a byte that is no UTF-8 would
// break a sheet's line, a reference's table or the JSON, so each is shown escaped.
std::string text(const char* t) { return t == nullptr ? std::string() : shownText(t); }

}  // namespace

// A module may come without a texts table, or with a null entry in it. This function and the three
// after it return an empty string in both cases, and the sheet then leaves the line out.
std::string blockSummary(const Module& module) {
    const auto* texts = module.texts();
    return texts == nullptr ? std::string() : text(texts->summary);
}

std::string parameterDescription(const Module& module) {
    const auto* texts = module.texts();
    return texts == nullptr ? std::string() : text(texts->parameter);
}

std::string simulationDescription(const Module& module) {
    const auto* texts = module.texts();
    return texts == nullptr ? std::string() : text(texts->simulation);
}

std::string exampleLine(const Module& module) {
    const auto* texts = module.texts();
    return texts == nullptr ? std::string() : text(texts->example);
}

std::string portDescription(const Module& module, bool input, size_t port) {
    const auto* texts = module.texts();
    if (texts == nullptr) return {};
    const int32_t count = input ? texts->inputCount : texts->outputCount;
    const char* const* list = input ? texts->inputs : texts->outputs;
    // Also protects the subtraction below: with a count of 0, size_t arithmetic would wrap to a
    // huge index instead of -1.
    if (count <= 0 || list == nullptr) return {};
    // A block with as many inputs as its parameter names describes them with its last entry.
    return text(list[std::min(port, static_cast<size_t>(count) - 1)]);
}

// Needs a result whose instance is set, as describeBlock returns it. The ordered JSON type keeps
// keys in the order they are assigned, so moving a line here changes the output.
json describeJson(const DescribeResult& result) {
    const Instance& instance = *result.instance;
    const BlockRecord& record = instance.record();
    const BusRegistry& buses = record.buses();
    const Module& module = instance.module();
    json j;
    j["summary"] = blockSummary(module);
    j["block"] = record.blockName();
    // The braces build an array of two values, not an object.
    j["api_version"] = {instance.module().hostRelease(), instance.module().arrayApiVersion()};
    j["error"] = result.error.empty() ? json(nullptr) : json(shownText(result.error));
    // A negative count is shown as 0, as the sheet does too.
    j["dialog_params"] = record.declaredDialogParams() < 0 ? 0 : record.declaredDialogParams();
    // Set to an empty array first, so that a block without entries yields [] instead of lacking
    // the key. The other lists below start the same way.
    j["run_time_params"] = json::array();
    for (const auto& name : record.runTimeParams()) j["run_time_params"].push_back(shownText(name));
    j["parameter_description"] = parameterDescription(module);
    j["inputs"] = json::array();
    for (size_t i = 0; i < record.inputs().size(); ++i) {
        json port = portJson(buses, record.inputs()[i], true);
        // Added after portJson has filled the port, so the description is the last key of each
        // entry.
        port["description"] = portDescription(module, true, i);
        j["inputs"].push_back(std::move(port));
    }
    j["outputs"] = json::array();
    for (size_t i = 0; i < record.outputs().size(); ++i) {
        json port = portJson(buses, record.outputs()[i], false);
        port["description"] = portDescription(module, false, i);
        j["outputs"].push_back(std::move(port));
    }
    j["dwork"] = json::array();
    for (const auto& d : record.dwork()) {
        // Each inner pair starts with a string, so the JSON library builds an object with these
        // keys.
        j["dwork"].push_back({{"name", shownText(d.name)},
                              {"type", typeName(buses, d.type)},
                              {"width", d.width},
                              {"usage", d.usage},
                              {"complex", d.complexity == halblocks::Complexity::kComplex}});
    }
    j["pwork"] = record.numPWork();
    j["rwork"] = record.numRWork();
    j["iwork"] = record.numIWork();
    j["modes"] = record.numModes();
    j["nonsampled_zcs"] = record.numNonsampledZCs();
    j["continuous_states"] = record.numContStates();
    j["discrete_states"] = record.numDiscStates();
    j["sample_times"] = json::array();
    // Two plain numbers in braces become an array, so each sample time appears as [period,
    // offset].
    for (const auto& st : record.sampleTimes()) j["sample_times"].push_back({st.period, st.offset});
    j["options"] = record.options();
    j["version"] = record.version() ? json(shownText(*record.version())) : json(nullptr);
    j["array_layout"] = record.arrayLayout();
    j["operating_point_compliance"] = record.operatingPointCompliance();
    j["callbacks"] = instance.registeredCallbacks();
    return j;
}

std::string describeSheet(const DescribeResult& result) { return describeSheet(*result.instance, result.error); }

// Works from an instance alone, so it can also print one that did not come from describeBlock. An
// empty error leaves out the Error line.
std::string describeSheet(const Instance& instance, const std::string& error) {
    const BlockRecord& record = instance.record();
    const BusRegistry& buses = record.buses();
    std::string out;
    const Module& module = instance.module();
    // Shown only when the names differ, since it would otherwise repeat the Block line.
    if (record.instanceName() != record.blockName()) out += fmt::format("Instance         {}\n", record.instanceName());
    out += fmt::format("Block            {}\n", record.blockName());
    if (const std::string summary = blockSummary(module); !summary.empty()) {
        out += fmt::format("Summary          {}\n", summary);
    }
    out += fmt::format("Module           {}\n", instance.module().path());
    // The width of 10 includes the 0x prefix, which leaves eight hex digits: 42 is printed as
    // 0x0000002a. The Options line uses the same format.
    out += fmt::format("API versions     {} {:#010x}\n", instance.module().hostRelease(),
                       instance.module().arrayApiVersion());
    if (!error.empty()) out += fmt::format("Error            {}\n", shownText(error));
    // Leaves the line open, because the names of the run-time parameters may follow on it; the
    // newline comes after them.
    out += fmt::format("Dialog params    {}", std::max(record.declaredDialogParams(), 0));
    if (!record.runTimeParams().empty()) {
        out += "  (run-time:";
        for (const auto& name : record.runTimeParams()) out += " \"" + shownText(name) + "\"";
        out += ")";
    }
    out += "\n";
    if (const std::string about = parameterDescription(module); !about.empty()) {
        out += fmt::format("  parameter      {}\n", about);
    }
    // Writes one section, either inputs or outputs. The title is printed even for an empty list,
    // with a count of 0.
    auto ports = [&](const char* title, const std::vector<PortRecord>& list, bool input) {
        out += fmt::format("{} ({})\n", title, list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            const auto& p = list[i];
            std::string dims;
            // Puts an x before each dimension but the first, so 3 and 4 give "3x4". Without
            // dimensions the string stays empty and the dims part is dropped.
            for (size_t d = 0; d < p.dims.size(); ++d) dims += (d ? "x" : "") + std::to_string(p.dims[d]);
            out += fmt::format("  {}{:<3} width {:>3}  {:<22} frame {:<9}{}{}{}{}\n", input ? "in" : "out", i, p.width,
                               typeName(buses, p.type), frameText(p.frame), dims.empty() ? "" : " dims " + dims,
                               p.busObject.empty() ? "" : " bus object " + p.busObject,
                               p.busAsStruct ? " as struct" : "",
                               input ? (p.directFeedthrough ? " feedthrough" : "") : "");
            // The description gets its own indented line below the port, so long texts do not
            // disturb the columns.
            if (const std::string about = portDescription(module, input, i); !about.empty()) {
                out += fmt::format("        {}\n", about);
            }
        }
    };
    ports("Inputs", record.inputs(), true);
    ports("Outputs", record.outputs(), false);
    out += fmt::format("Data work ({})\n", record.dwork().size());
    for (const auto& d : record.dwork()) {
        out += fmt::format("  {:<10} {:<22} width {} usage {}\n", shownText(d.name), typeName(buses, d.type), d.width,
                           d.usage);
    }
    out += fmt::format("Work             pwork {}  rwork {}  iwork {}  modes {}  zero crossings {}\n",
                       record.numPWork(), record.numRWork(), record.numIWork(), record.numModes(),
                       record.numNonsampledZCs());
    out += fmt::format("States           continuous {}  discrete {}\n", record.numContStates(), record.numDiscStates());
    // Prints one line per sample time, and none at all for a block without any.
    for (const auto& st : record.sampleTimes()) out += fmt::format("Sample time      [{}, {}]\n", st.period, st.offset);
    out += fmt::format("Options          {:#010x}\n", record.options());
    out += fmt::format("Version tag      {}\n", record.version() ? shownText(*record.version()) : std::string("none"));
    out += fmt::format("Array layout     {}\n", record.arrayLayout());
    out += fmt::format("Operating point  {}\n", record.operatingPointCompliance());
    // This label is one character shorter than the others because each name brings its own leading
    // space, which puts the first name in the common column.
    out += "Callbacks       ";
    for (const auto& name : instance.registeredCallbacks()) out += " " + name;
    out += "\n";
    if (const std::string simulation = simulationDescription(module); !simulation.empty()) {
        out += fmt::format("In simulation    {}\n", simulation);
    }
    return out;
}

}  // namespace halhost
