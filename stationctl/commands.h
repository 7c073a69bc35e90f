// The commands status, lookup, assign and unassign (identify and check have
// headers of their own). Each command's exit status: 0 done, 1 failed
// (nothing changed unless the message says otherwise).
#pragma once

#include <iosfwd>

#include "cli.h"

namespace station::ctl {

int run_status(const cli_request& request, std::ostream& out,
               std::ostream& err);
int run_lookup(const cli_request& request, std::ostream& out,
               std::ostream& err);
int run_assign(const cli_request& request, std::ostream& out,
               std::ostream& err);
int run_unassign(const cli_request& request, std::ostream& out,
                 std::ostream& err);

}  // namespace station::ctl
