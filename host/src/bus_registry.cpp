/*
 * Turns YAML bus definitions into laid-out bus types and finds them again by name or id. The
 * shipped text and the user's files take the same path: parse the YAML, check its top level, lay
 * out each bus into a separate list, then merge that list into the registry. Since the merge
 * starts only after the last bus has passed, a refused file leaves the registry as it was. An id
 * is a position in the stored list plus a base, so an entry may be replaced in its slot but never
 * moved or removed. The shipped definitions have to go in first, because only they may be
 * replaced.
 */
#include "halhost/bus_registry.hpp"

#include <yaml-cpp/yaml.h>

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "halblocks/data_types.hpp"
#include "halhost/host_error.hpp"
#include "halhost/input_file.hpp"

namespace halhost {

extern const char* const kShippedBusDefinitions;  // generated from host/buses.yaml

namespace {

// Bus and element names become CSV columns (inst.port.element[i]), HDF5 paths and the names a
// model's stimuli use: a letter or _, then letters, digits or _, as the engine's bus objects.
void requireIdentifier(const std::string& name, const std::string& what, const std::string& at) {
    // Compares plain ASCII ranges instead of calling std::isalpha, whose answer depends on the
    // locale and which is undefined for negative char values.
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    // An empty name fails here. The loop below can only clear the flag, never set it again, so
    // "1abc" stays refused although its later characters fit.
    bool fits = !name.empty() && letter(name[0]);
    for (const char c : name) fits = fits && (letter(c) || (c >= '0' && c <= '9'));
    if (fits) return;
    throw InputError(fmt::format("{}: {} is '{}': a name is a letter or _, then letters, digits or _", at, what,
                                 printableText(name)));
}


std::string where(const std::string& origin, const YAML::Node& node) {
    const YAML::Mark mark = node.Mark();
    if (mark.line < 0) return origin;
    return fmt::format("{}:{}:{}", origin, mark.line + 1, mark.column + 1);
}

// Bounds every offset and size, so the layout arithmetic cannot overflow.
constexpr int32_t kMaxBusBytes = 1 << 20;

// What one bus file may define, aliases counted each time they repeat: far more than any bus
// needs, few enough that parsing and the per-bus overlap check stay quick.
constexpr size_t kMaxFileBuses = 4096;
// Each new element is compared with the earlier ones of its bus, so the work grows with the square
// of this limit: a full bus costs about 8.4 million pairs (4096 * 4095 / 2). The file limit below
// allows 16 such buses.
constexpr size_t kMaxBusElements = 4096;
constexpr size_t kMaxFileElements = 65536;
// An alias takes a few bytes in the file, but its name is copied each time it is expanded. The
// counts alone would not bound that memory, so the name bytes have a limit of their own.
constexpr size_t kMaxFileNameBytes = size_t{64} << 20;

// Rounds up to the next multiple by integer division: alignUp(5, 4) is 8 / 4 * 4 = 8, and
// alignUp(8, 4) is 11 / 4 * 4 = 8. It expects a value that is not negative and an alignment above
// 0.
int32_t alignUp(int32_t value, int32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Refuses a key outside the list, so that a misspelled 'offset' is reported instead of silently
// giving the element an automatic place. Callers test IsMap first, since item.first means
// something only for map entries.
void checkKeys(const YAML::Node& node, std::initializer_list<std::string_view> known, const std::string& origin,
               std::string_view what) {
    for (const auto& item : node) {
        const std::string key = item.first.as<std::string>();
        bool ok = false;
        for (const auto k : known) ok = ok || k == key;
        if (!ok) {
            std::string list;
            for (const auto k : known) list += (list.empty() ? "" : ", ") + std::string(k);
            throw InputError(fmt::format("{}: unknown key '{}' in {}: use {}", where(origin, item.first), key, what,
                                         list));
        }
    }
}

// Lays out each bus of a file after the ones `known` holds; every refusal is an InputError.
void parseBuses(const BusRegistry& known, const YAML::Node& buses, const std::string& origin,
                std::vector<BusType>& added) {
    // Holds the names accepted from this file. It serves both to find duplicates and, through its
    // size, to count the buses.
    std::unordered_set<std::string> addedNames;
    size_t fileElements = 0;
    size_t nameBytes = 0;
    // Adds to one total for the whole file, covering bus names and element names alike.
    auto spendName = [&](const std::string& name, const YAML::Node& at) {
        nameBytes += name.size();
        if (nameBytes > kMaxFileNameBytes) {
            throw InputError(fmt::format("{}: the bus file's names (aliases repeated) hold more than {} bytes, the most "
                                         "a bus file may hold: use shorter names or fewer aliases",
                                         where(origin, at), kMaxFileNameBytes));
        }
    };
    for (const auto& node : buses) {
        if (addedNames.size() >= kMaxFileBuses) {
            throw InputError(fmt::format("{}: the bus file defines more than {} bus types, the most the host takes: "
                                         "split it",
                                         where(origin, node), kMaxFileBuses));
        }
        if (!node.IsMap()) throw InputError(fmt::format("{}: a bus type is a map with 'name' and 'elements'", where(origin, node)));
        checkKeys(node, {"name", "alignment", "elements"}, origin, "a bus type");
        BusType bus;
        // A missing name and one that is a list or a map both make as() throw, so one message
        // covers them.
        try {
            bus.name = node["name"].as<std::string>();
        } catch (const YAML::Exception&) {
            throw InputError(fmt::format("{}: a bus type needs a 'name'", where(origin, node)));
        }
        requireIdentifier(bus.name, "the bus type's name", where(origin, node["name"]));
        if (halblocks::builtinTypeId(bus.name) != halblocks::kUnresolvedType) {
            throw InputError(fmt::format("{}: '{}' is a built-in data type, not a bus type: give the bus another name",
                                         where(origin, node["name"]), bus.name));
        }
        // A shipped definition may be replaced; one from another file may not, since which
        // one wins would depend on the order of --buses.
        if (const BusType* prior = known.find(bus.name); prior != nullptr && prior->origin != BusRegistry::kShippedOrigin) {
            throw InputError(fmt::format("{}: bus type '{}' is already defined in {}: give it another name or keep one "
                                         "definition",
                                         where(origin, node["name"]), bus.name, prior->origin));
        }
        // `known` does not yet hold the buses of this file, so a repeat within the file shows up
        // only here, when the insertion reports that the name was present.
        if (!addedNames.insert(bus.name).second) {
            throw InputError(fmt::format("{}: bus type '{}' is defined twice: keep one definition",
                                         where(origin, node["name"]), bus.name));
        }
        // A per-bus alignment caps the natural alignment of its elements (1: packed).
        int32_t maxAlign = 8;
        if (node["alignment"]) {
            // Text that is no integer falls back to 0, which the test below refuses with the same
            // message as a wrong number. The count and offset further down use the same trick with
            // 0 and -1.
            maxAlign = node["alignment"].as<int32_t>(0);
            if (maxAlign != 1 && maxAlign != 2 && maxAlign != 4 && maxAlign != 8) {
                throw InputError(fmt::format("{}: alignment of bus '{}' must be 1, 2, 4 or 8",
                                             where(origin, node["alignment"]), bus.name));
            }
        }
        const YAML::Node elements = node["elements"];
        if (!elements || !elements.IsSequence() || elements.size() == 0) {
            throw InputError(fmt::format("{}: bus type '{}' needs a non-empty list 'elements'", where(origin, node),
                                         bus.name));
        }
        spendName(bus.name, node);
        // The highest byte used so far plus one, which need not be the end of the latest element,
        // since given offsets may go backwards.
        int32_t end = 0;
        for (const auto& e : elements) {
            // The first test counts the elements stored in this bus, the second those met in the
            // whole file, so the 4097th of a bus or the 65537th of the file is refused before it
            // is laid out.
            if (bus.elements.size() >= kMaxBusElements || ++fileElements > kMaxFileElements) {
                throw InputError(fmt::format("{}: bus '{}' has more than {} elements or the file more than {} (aliases "
                                             "repeated), the most the host takes: split the bus or use counted elements "
                                             "(count: N)",
                                             where(origin, e), bus.name, kMaxBusElements, kMaxFileElements));
            }
            if (!e.IsMap()) throw InputError(fmt::format("{}: a bus element is a map with 'name' and 'type'", where(origin, e)));
            checkKeys(e, {"name", "type", "count", "offset"}, origin, "a bus element");
            BusElement element;
            element.name = e["name"] ? e["name"].as<std::string>() : std::string();
            if (element.name.empty()) {
                throw InputError(fmt::format("{}: every element of bus '{}' needs a 'name'", where(origin, e), bus.name));
            }
            requireIdentifier(element.name, fmt::format("the name of an element of bus '{}'", bus.name),
                              where(origin, e["name"]));
            spendName(element.name, e);
            for (const auto& prior : bus.elements) {
                if (prior.name == element.name) {
                    throw InputError(fmt::format("{}: bus '{}' has two elements named '{}': rename one",
                                                 where(origin, e), bus.name, element.name));
                }
            }
            const std::string typeName = e["type"] ? e["type"].as<std::string>() : std::string();
            // Elements have built-in types only. A bus name never resolves here, because names of
            // built-in types are refused for buses above, so buses do not nest.
            element.type = halblocks::builtinTypeId(typeName);
            if (element.type == halblocks::kUnresolvedType) {
                throw InputError(fmt::format("{}: element '{}' of bus '{}' has unknown type '{}': use double, single, "
                                             "int8, uint8, int16, uint16, int32, uint32 or boolean",
                                             where(origin, e), element.name, bus.name, typeName));
            }
            element.count = e["count"] ? e["count"].as<int32_t>(0) : 1;
            // With 8 bytes per value the largest count takes 524288 bytes, so the products below
            // fit an int32_t.
            if (element.count <= 0 || element.count > 65536) {
                throw InputError(fmt::format("{}: element '{}' of bus '{}' needs a count from 1 to 65536",
                                             where(origin, e), element.name, bus.name));
            }
            const int32_t typeSize = halblocks::builtinTypeSize(element.type);
            // With alignment 4 a double is placed on multiples of 4 (min(8, 4)), while a boolean
            // of one byte stays at 1. The bus keeps the largest of these for padding its end.
            const int32_t align = std::min(typeSize, maxAlign);
            bus.alignment = std::max(bus.alignment, align);
            if (e["offset"]) {
                // Offsets may come in any order (a reordered layout), but never overlap.
                element.offset = e["offset"].as<int32_t>(-1);
                if (element.offset < 0 || element.offset % align != 0) {
                    throw InputError(fmt::format("{}: offset {} of element '{}' of bus '{}' is not a multiple of {}: "
                                                 "give a multiple of {} from 0",
                                                 where(origin, e["offset"]), element.offset, element.name, bus.name,
                                                 align, align));
                }
            } else {
                // Continues after the highest used byte. After a uint8 at offset 0, a double goes
                // to 8, or to 1 in a bus with alignment 1. Gaps left by given offsets are not
                // filled.
                element.offset = alignUp(end, align);
            }
            // Checked before the sum, which a huge offset would overflow.
            if (element.offset > kMaxBusBytes || typeSize * element.count > kMaxBusBytes - element.offset) {
                throw InputError(fmt::format("{}: bus '{}' grows past {} bytes at element '{}': make it smaller",
                                             where(origin, e), bus.name, kMaxBusBytes, element.name));
            }
            const int32_t elementEnd = element.offset + typeSize * element.count;
            // Treats elements as half-open ranges: [0, 4) and [4, 8) may touch, but [2, 6) against
            // [0, 4) is refused because 2 < 4 and 0 < 6.
            for (const auto& prior : bus.elements) {
                const int32_t priorEnd = prior.offset + halblocks::builtinTypeSize(prior.type) * prior.count;
                if (element.offset < priorEnd && prior.offset < elementEnd) {
                    throw InputError(fmt::format("{}: element '{}' of bus '{}' at offset {} overlaps element '{}': "
                                                 "move one of them",
                                                 where(origin, e), element.name, bus.name, element.offset, prior.name));
                }
            }
            end = std::max(end, elementEnd);
            bus.elements.push_back(std::move(element));
        }
        // Pads the end so that consecutive copies of the bus stay aligned: a double at 0 and a
        // uint8 at 8 end at 9, which gives size 16, or 9 when packed.
        bus.size = alignUp(end, bus.alignment);
        // A later file may replace this bus only if the origin is the shipped one.
        bus.origin = origin;
        added.push_back(std::move(bus));
    }
}

}  // namespace

// The registry is empty at this point. If a file had already defined one of these names, the
// shipped definition would be refused as a duplicate.
BusRegistry BusRegistry::withShippedDefinitions() {
    BusRegistry registry;
    registry.addDefinitions(kShippedBusDefinitions, kShippedOrigin);
    return registry;
}

// The path becomes the origin, so it appears in error messages and marks the buses as not shipped.
// Adding a file a second time is therefore refused at its first bus.
void BusRegistry::addFile(const std::string& path) {
    addDefinitions(readInputFile(path, "bus definition file"), path);
}

void BusRegistry::addDefinitions(std::string_view yamlText, const std::string& origin) {
    YAML::Node root;
    try {
        root = YAML::Load(std::string(yamlText));
    } catch (const YAML::Exception& e) {
        throw InputError(fmt::format("{}:{}:{}: {}: fix the YAML syntax", origin, e.mark.line + 1, e.mark.column + 1,
                                     e.msg));
    }
    // IsMap comes first because yaml-cpp throws when a scalar is indexed. An empty list passes and
    // adds nothing.
    if (!root.IsMap() || !root["buses"] || !root["buses"].IsSequence()) {
        throw InputError(fmt::format("{}: a bus file is a map with the key 'buses' holding a list of bus types",
                                     origin));
    }
    checkKeys(root, {"buses"}, origin, "a bus file");
    std::vector<BusType> added;
    // Conversions without a fallback, such as a type written as a list, throw a YAML exception,
    // which becomes an InputError here.
    try {
        parseBuses(*this, root["buses"], origin, added);
    } catch (const YAML::Exception& e) {
        throw InputError(fmt::format("{}:{}:{}: {}: fix the bus definition", origin, e.mark.line + 1,
                                     e.mark.column + 1, e.msg));
    }
    for (auto& bus : added) {
        // A match can only be a shipped bus: parseBuses refused names from other files and repeats
        // within this one.
        if (const BusType* shipped = find(bus.name)) {
            replacements_.push_back(
                fmt::format("bus type '{}' from {} replaces the shipped definition", bus.name, origin));
            // The new bus takes over the id and slot of the old one, so that byId keeps finding
            // it. Its origin is now this file, and a further file cannot replace it again.
            bus.id = shipped->id;
            types_[static_cast<size_t>(shipped->id - kFirstBusId)] = std::move(bus);
            continue;
        }
        // The next free position gives the id, which byId turns back into an index; push_back must
        // follow directly to keep the two in step.
        bus.id = kFirstBusId + static_cast<int32_t>(types_.size());
        types_.push_back(std::move(bus));
    }
}

// Returns a pointer to the registry's own entry, or null for an unknown name. A merge can
// overwrite that entry.
const BusType* BusRegistry::find(std::string_view name) const {
    for (const auto& bus : types_) {
        if (bus.name == name) return &bus;
    }
    return nullptr;
}

// Returns null for an id outside the stored range, which typeName relies on to tell buses from
// unsettled types.
const BusType* BusRegistry::byId(int32_t id) const {
    const int32_t index = id - kFirstBusId;
    if (index < 0 || index >= static_cast<int32_t>(types_.size())) return nullptr;
    return &types_[static_cast<size_t>(index)];
}

}  // namespace halhost
