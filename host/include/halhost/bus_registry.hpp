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
};

class BusRegistry {
public:
    static constexpr int32_t kFirstBusId = 100;

    // The definitions shipped with the project.
    static BusRegistry withShippedDefinitions();

    // Adds definitions from YAML text; `origin` names the source in error messages.
    // Throws InputError on an unknown type, a zero count, a duplicate name or a bad layout.
    void addDefinitions(std::string_view yamlText, const std::string& origin);
    void addFile(const std::string& path);

    const BusType* find(std::string_view name) const;
    const BusType* byId(int32_t id) const;
    const std::vector<BusType>& types() const { return types_; }

private:
    std::vector<BusType> types_;
};

}  // namespace halhost
