// The bus types the host knows: their elements, layout and type ids.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halhost {

struct BusElement {
    std::string name;
    int32_t type = 0;    // built-in data type id
    int32_t count = 1;
    int32_t offset = 0;  // byte offset in the host's bus data
};

struct BusType {
    std::string name;
    int32_t id = 0;
    int32_t size = 0;       // bytes, with trailing padding
    int32_t alignment = 1;
    std::vector<BusElement> elements;
    std::string origin;  // where it was defined: a bus file, or BusRegistry::kShippedOrigin
};

class BusRegistry {
public:
    static constexpr int32_t kFirstBusId = 100;
    static constexpr const char* kShippedOrigin = "shipped bus definitions";

    // The definitions shipped with the project.
    static BusRegistry withShippedDefinitions();

    // Adds definitions from YAML text; `origin` names the source in error messages.  A bus
    // type of a shipped name replaces the shipped definition and keeps its id (so a file can
    // give a shipped block another layout); each replacement is noted in replacements().
    // Throws InputError on an unknown type, a zero count, a name defined twice outside the
    // shipped ones, or a bad layout.
    void addDefinitions(std::string_view yamlText, const std::string& origin);
    void addFile(const std::string& path);

    const BusType* find(std::string_view name) const;
    const BusType* byId(int32_t id) const;
    const std::vector<BusType>& types() const { return types_; }
    // One line per shipped definition a file replaced, for the user to see.
    const std::vector<std::string>& replacements() const { return replacements_; }

private:
    std::vector<BusType> types_;
    std::vector<std::string> replacements_;
};

}  // namespace halhost
