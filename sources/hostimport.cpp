/*
 * Fetches the host's function tables and settles which version each is taken to have.
 * ImportAllTables gets the support table first, because its version decides whether ImportTable
 * can ask for a table's real version or has to probe a fixed list.
 */
#include "hostimport.h"

#include <cstring>

namespace kivplugin
{
namespace
{
// Newest first: the upward probe takes the first match as the highest, and the last resort takes
// the first entry below the wanted version.
constexpr std::uint32_t kFallbacks[] = {0x50001, 0x50000, 0x40005, 0x40000,
                                        0x20003, 0x20002, 0x20001};
}

ImportedTable ImportTable(const kh::CoreTable &core, const char *name, std::uint32_t wanted,
                          const kh::SupportTable *support, std::uint32_t supportVersion)
{
    if (support != nullptr && supportVersion >= 0x60000) {
        if (const void *t = core.get_table(name, wanted)) {
            std::uint32_t v = support->table_version(t);
            // A reported version of 0 counts as no table at all; the fallbacks are not tried.
            if (v == 0)
                return {nullptr, 0};
            return {t, v};
        }
    }
    for (std::uint32_t f : kFallbacks) {
        if (f < wanted)
            continue;
        if (const void *t = core.get_table(name, f))
            return {t, f};
    }
    // Last resort, a request with version 0. The table is then credited with the highest listed
    // version below the wanted one: for 0x40000 that is 0x20003. When nothing is lower, as for
    // 0x20001, the lowest entry is used.
    if (const void *t = core.get_table(name, 0)) {
        for (std::uint32_t f : kFallbacks)
            if (f < wanted)
                return {t, f};
        return {t, kFallbacks[std::size(kFallbacks) - 1]};
    }
    return {nullptr, 0};
}

bool ImportAllTables(const kh::CoreTable &core, ImportedTables &out)
{
    // the support table first, at the version that can report versions
    const void *sup = core.get_table("AcroSupport", 0x60000);
    std::uint32_t supportVersion = 0;
    const auto *support = static_cast<const kh::SupportTable *>(sup);
    if (support != nullptr)
        supportVersion = support->table_version(sup);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = ImportTable(core, kh::kTablesWanted[i].name, kh::kTablesWanted[i].version, support,
                             supportVersion);
        // Stops at the first missing table, leaving the later entries of out as they were.
        if (out[i].table == nullptr)
            return false;
    }
    return true;
}

} // namespace kivplugin
