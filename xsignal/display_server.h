// Telling the display server to reread its input devices: SIGUSR2 to the
// process /var/run/x.pid names, once the file and the process pass the
// checks xsignal(8) describes. xsignal says nothing of the outcome;
// stationctl tells a person what it was.
#pragma once

namespace xsignal {

// What came of telling the server.
enum class server_told {
  signalled,   // the signal went to the server the pid file names
  none_named,  // no pid file, or the process it names runs no more
  refused,     // a pid file that is not trusted, or a signal refused
};

// Sends SIGUSR2 to the display server, as xsignal does; what came of it.
server_told signal_display_server();

}  // namespace xsignal
