// The display server rereads the links on SIGUSR2, which the hot-plug
// watcher has xsignal send after a run that moved a link. A change made
// here sends it the same way, through xsignal's own checks of the pid file
// and of the process, and so knows whether a server was told.
#include "server_notice.h"

#include <ostream>
#include <string>

#include "display_server.h"
#include "report.h"

namespace station::ctl {

void tell_display_server(std::ostream& out, std::ostream& err) {
  switch (xsignal::signal_display_server()) {
    case xsignal::server_told::signalled:
      out << "told the display server to reread the links (SIGUSR2)\n";
      return;
    case xsignal::server_told::none_named:
      out << "no display server to tell: /var/run/x.pid names none that "
             "runs\n";
      return;
    case xsignal::server_told::refused:
      report_failure(err,
                     "the display server was not told: /var/run/x.pid is "
                     "refused (xsignal(8) says which pid files are trusted)");
      return;
  }
}

}  // namespace station::ctl
