// How the plug-in meets host errors (docs/plugin-host-errors.md): a host call whose failure has a
// sensible default runs through HostCallOr; one that only refreshes what the host shows runs
// through HostBestEffort. Every other host error reaches the user through an alert.
#ifndef KIVPLUGIN_HOSTCALL_H
#define KIVPLUGIN_HOSTCALL_H

#include "kivhost_api.h"

#include <type_traits>
#include <utility>

namespace kivplugin
{

// The call's result, or `fallback` when the host raises: for questions whose "don't know" has a
// safe answer (no front document, no view, not cancelled, the page number known so far).
template <class R, class F> R HostCallOr(R fallback, F &&call)
{
    try {
        return std::forward<F>(call)();
    } catch (const kh::HostError &) {
        return fallback;
    }
}

// Runs calls that only refresh or tidy what the host shows (redraws, wait cursors, selections,
// releasing a handle): when the host raises, the rest of the call is skipped and the plug-in's
// own state stays as it is; false tells the caller that the host did not follow.
template <class F> bool HostBestEffort(F &&call)
{
    try {
        std::forward<F>(call)();
        return true;
    } catch (const kh::HostError &) {
        return false;
    }
}

} // namespace kivplugin

#endif
