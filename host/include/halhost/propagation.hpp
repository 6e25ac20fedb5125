// The sizing engine: one place that settles the widths, shapes and data types of a graph
// of block instances and finds the order they run in.  `halsim describe` sizes a graph of one
// node, Instance::prepare a graph of one node, a Simulation the model's graph, so all three
// apply the same rules and cannot disagree.
//
// The stages, in the order the engine runs them:
//   initializeSizes()  mdlInitializeSizes of every node, then the declaration check
//                      (dialog parameter count, bus types the host cannot resolve)
//   propagate()        given widths, widths and shapes along the connections until nothing
//                      changes, each node's default dimensions for what is still open, then
//                      the same for data types; no settled port may be larger than a port
//                      may hold; with `requireSettled` every port must settle and both ends
//                      of every connection agree
//   order()            the run order: a node runs after every source it feeds through
//                      directly; an algebraic loop is refused
//   finish()           sample times and work widths, in run order
//
// Errors: a fault of the input (the model, a parameter count, a proposed width, a bus type)
// throws InputError, naming the place in the model file when there is one; a block's own error
// throws BlockError naming the node and the callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "halblocks/module_abi.hpp"
#include "halhost/model.hpp"
#include "halhost/port_ref.hpp"

namespace halhost {

class Instance;
struct PortRecord;

// Who gave the input the engine checks: it words the fix in each error line.
enum class SizingSource {
    kModel,        // a model file: "under 'params'", "widths: {out0: N}"
    kCommandLine,  // halsim describe or a lone instance: "--param", "--propose"
};

struct SizingNode {
    Instance* instance = nullptr;
    std::string name;   // "fs"; the block name for a lone block
    std::string label;  // "fs (blk_file_access)"; the block name for a lone block
    SourceMark mark;        // the instance in the model file
    SourceMark blockMark;   // its 'block' key
    SourceMark paramsMark;  // its 'params' key
};

// A width the user gives a port (binding: it must be the one that settles) or one a stimulus
// implies (a hint: used only while the port is open).
struct GivenWidth {
    size_t node = 0;
    PortRef port;
    int32_t width = 1;
    bool binding = true;
    SourceMark mark;
};

struct SizingEdge {
    size_t from = 0;  // node of the output
    int32_t output = 0;
    size_t to = 0;    // node of the input
    int32_t input = 0;
    SourceMark mark;
    std::string text;  // "fs.out0 -> nvm.in0"
};

// A port the host declares frame-based before propagation.
struct GivenFrame {
    size_t node = 0;
    PortRef port;
};

struct SizingOptions {
    SizingSource source = SizingSource::kModel;
    const Model* model = nullptr;  // for file:line:column in error lines; none on the command line
    // Run the blocks' default dimension and data-type callbacks for what stays open.
    bool defaults = true;
    // Every port must settle (and connected ends agree); off for describe, which shows what is open.
    bool requireSettled = true;
    std::function<void(const std::string&)> trace;
};

class SizingGraph {
public:
    explicit SizingGraph(SizingOptions options);
    ~SizingGraph();
    SizingGraph(const SizingGraph&) = delete;
    SizingGraph& operator=(const SizingGraph&) = delete;

    size_t addNode(SizingNode node);
    void addWidth(GivenWidth width) { widths_.push_back(std::move(width)); }
    void addEdge(SizingEdge edge) { edges_.push_back(std::move(edge)); }
    void addFrame(GivenFrame frame) { frames_.push_back(frame); }

    void initializeSizes();
    void propagate();
    void order();
    void finish();
    // initializeSizes() to finish(); stops after initializeSizes() in sizes-only mode.
    void run();

    const std::vector<SizingNode>& nodes() const { return nodes_; }
    const std::vector<size_t>& runOrder() const { return order_; }
    // Whether the instances' host runs sizes only (mdlInitializeSizes and nothing after it).
    bool sizesOnly() const;

    [[noreturn]] void blockFailed(size_t node, const std::string& during) const;
    [[noreturn]] void fail(const SourceMark& mark, const std::string& text) const;

private:
    struct Revisit;
    // The ports of `node` changed: what touches it is looked at again.
    void changed(size_t node);
    const PortRecord& port(size_t node, PortRef ref) const;
    void checkDeclaration(size_t node) const;
    void checkGivenWidths() const;
    void proposeDimensions(size_t node, PortRef ref, const PortRecord& from, const SourceMark& mark,
                           const std::string& why);
    void proposeType(size_t node, PortRef ref, int32_t type, const SizingEdge& edge);
    void fixpoint(const std::function<bool()>& settleOnce, bool (*open)(const PortRecord&),
                  halblocks::abi::Callback defaultCallback, const char* what);
    void propagateDimensions();
    void propagateTypes();
    std::string graphName() const;
    void checkSettled() const;
    void checkPortLimits() const;
    void checkGivenSettled() const;
    bool fromModel() const { return options_.source == SizingSource::kModel; }

    SizingOptions options_;
    std::vector<SizingNode> nodes_;
    std::vector<GivenWidth> widths_;
    std::vector<SizingEdge> edges_;
    std::vector<GivenFrame> frames_;
    std::vector<size_t> order_;
    std::unique_ptr<Revisit> revisit_;  // while widths or types propagate
};

// Settles one instance on its own, as the host does for a model of that one block: the given
// widths are binding, defaults run for what stays open, every port must settle.  Gives false
// when the block reported an error (its text stays in the record); throws InputError for bad
// input and BlockError when propagation does not settle.
bool settleAlone(Instance& instance, const std::vector<std::pair<PortRef, int32_t>>& widths);

}  // namespace halhost
