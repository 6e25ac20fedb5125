// Looking a dialog parameter up by name in a table of named rows, the way the standard
// bounded string comparison does.  The parameter's bytes carry no terminator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace halblocks {

// Equal when the first `count` bytes match, or both reach a zero byte at the same place.
// Reads no name byte at or past `count` and no row byte past the row's terminator.
inline bool boundedNameEqual(const uint8_t* name, int32_t count, const char* row) {
    for (int32_t i = 0; i < count; ++i) {
        const auto rowByte = static_cast<uint8_t>(row[i]);
        if (name[i] != rowByte) return false;
        if (rowByte == 0) return true;
    }
    return true;
}

// The first row (with a `name` member) that the parameter names, or null.
template <typename Row>
const Row* findNamedRow(std::span<const Row> table, const uint8_t* name, int32_t count) {
    for (const Row& row : table) {
        if (boundedNameEqual(name, count, row.name)) return &row;
    }
    return nullptr;
}

}  // namespace halblocks
