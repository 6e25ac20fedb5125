// Describing a block: load it, size it as a graph of one node through the sizing engine
// (propagation.hpp) with the proposed widths and frames, and report what it declared.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "halhost/bus_registry.hpp"
#include "halhost/instance.hpp"
#include "halhost/module_loader.hpp"
#include "halhost/port_ref.hpp"

namespace halhost {

struct DimensionProposal {
    PortRef port;
    int32_t width = 1;
};

struct DescribeRequest {
    std::string block;
    std::vector<std::string> params;  // parameter syntax of parseParam
    HostSettings settings;
    std::vector<DimensionProposal> proposals;  // proposed through the block's dimension callbacks
    std::vector<PortRef> frames;               // ports the host declares frame-based
    bool defaults = false;  // run the default dimension and data-type callbacks for what stays open
};

struct DescribeResult {
    std::unique_ptr<Instance> instance;
    std::string error;      // the block's error text or the host's own report; empty when all went well
    bool badInput = false;  // the error is a fault of the input (a parameter count, a width, a bus type)
};

DescribeResult describeBlock(ModuleLoader& loader, const BusRegistry& buses, const DescribeRequest& request);

std::string typeName(const BusRegistry& buses, int32_t type);

// The block reference a module carries (empty texts where it carries none).
std::string blockSummary(const Module& module);
std::string parameterDescription(const Module& module);  // empty for a block without a dialog parameter
std::string simulationDescription(const Module& module);
std::string exampleLine(const Module& module);
std::string portDescription(const Module& module, bool input, size_t port);
nlohmann::ordered_json describeJson(const DescribeResult& result);
std::string describeSheet(const DescribeResult& result);
// The readable sheet of an instance as it stands (an instance of a model is named too).
std::string describeSheet(const Instance& instance, const std::string& error = {});

}  // namespace halhost
