// How much of its text a command shows, as the platform's tools let a
// script choose: the legend (column heads, a closing summary) or not, and
// what it did or only what went wrong.
#pragma once

namespace station::ctl {

// --no-legend hides the legend.
enum class legend_choice { shown, hidden };
// -q/--quiet: a command that reports or answers says nothing on standard
// output; its status tells. Failures are still said on standard error.
enum class verbosity { normal, quiet };

}  // namespace station::ctl
