// The import of the host's tables by name and version.
#ifndef KIVPLUGIN_HOSTIMPORT_H
#define KIVPLUGIN_HOSTIMPORT_H

#include "kivhost_api.h"

#include <cstdint>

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

// All fifteen tables into `out` (in the order of kh::kTablesWanted); false when one is missing.
bool ImportAllTables(const kh::CoreTable &core, ImportedTable out[15]);

} // namespace kivplugin

#endif
