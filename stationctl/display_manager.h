// The display managers the stations as seats rely on. LightDM starts a
// greeter on each seat of the login manager; unless its
// logind-check-graphical is on (the default from LightDM 1.30), it starts
// one as soon as a seat appears, before the seat has its graphics device,
// and that greeter fails. While the stations are seats, a drop-in of
// LightDM's own folder turns the setting on; LightDM's files are never
// edited.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace station::ctl {

inline constexpr char k_lightdm_dir[] = "/etc/lightdm";
inline constexpr char k_lightdm_dropin_dir[] = "/etc/lightdm/lightdm.conf.d";
inline constexpr char k_lightdm_dropin[] =
    "/etc/lightdm/lightdm.conf.d/70-stations.conf";

// ---- Pure ----

// The value the last logind-check-graphical of the [LightDM] section of an
// ini text gives (true, false, 1 or 0); nothing when the text sets none.
std::optional<bool> parse_lightdm_check_graphical(std::string_view text);
// True when LightDM of this version (Debian's "1.26.0-8") waits for a
// seat's graphics device unless told otherwise: from 1.30 on.
bool lightdm_checks_graphical_by_default(std::string_view version);

// ---- Files ----

// LightDM's setting as its files make it, and which file made it.
struct lightdm_setting {
  bool checks_graphical = false;
  std::string source;  // the file that sets it, or what default holds
};
// Nothing when LightDM is not installed (no /etc/lightdm); else the setting
// its configuration files give, read in LightDM's order
// (/usr/share/lightdm/lightdm.conf.d/*.conf,
// /etc/lightdm/lightdm.conf.d/*.conf, /etc/lightdm/lightdm.conf), or the
// default of the version dpkg-query gives (that of LightDM before 1.30 when it
// gives none).
std::optional<lightdm_setting> read_lightdm_setting();
// Writes the drop-in when LightDM is installed and it is missing or
// differs: true when written, false when there was nothing to do; or why it
// cannot be written.
result<bool> write_lightdm_dropin();
// Removes the drop-in: true when one was removed; or why it cannot be.
result<bool> remove_lightdm_dropin();

}  // namespace station::ctl
