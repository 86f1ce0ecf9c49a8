// The import of the host's tables by name and version.
#ifndef KIVPLUGIN_HOSTIMPORT_H
#define KIVPLUGIN_HOSTIMPORT_H

#include "kivhost_api.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace kivplugin
{

struct ImportedTable {
    const void *table;
    std::uint32_t version; // the version the plug-in takes the table to have
};

// One table: the version the host reports when its support table is new enough, else the
// fall-back versions. Null table when the host has none.
ImportedTable ImportTable(const kh::CoreTable &core, const char *name, std::uint32_t wanted,
                          const kh::SupportTable *support, std::uint32_t supportVersion);

// Every table the plug-in imports, in the order of kh::kTablesWanted.
using ImportedTables = std::array<ImportedTable, std::size(kh::kTablesWanted)>;

// The position of a table in kh::kTablesWanted, by its name; a name that is not there does not
// compile.
consteval std::size_t TableIndex(std::string_view name)
{
    for (std::size_t i = 0; i < std::size(kh::kTablesWanted); ++i)
        if (name == kh::kTablesWanted[i].name)
            return i;
    throw "no host table of this name";
}

// All the tables into `out`; false when one is missing.
bool ImportAllTables(const kh::CoreTable &core, ImportedTables &out);

} // namespace kivplugin

#endif
