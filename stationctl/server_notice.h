// Telling the display server that the links changed, as xsignal tells it,
// and saying what came of it.
#pragma once

#include <iosfwd>

namespace station::ctl {

// Sends the display server SIGUSR2 through xsignal's own checks and says on
// `out` that it was told, or that no server runs to be told; a pid file
// that is refused is named on `err`. Nothing here fails the change.
void tell_display_server(std::ostream& out, std::ostream& err);

}  // namespace station::ctl
