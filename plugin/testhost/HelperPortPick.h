// The loopback port this host hands its module for the helper the module starts later. The pick
// and the helper's bind are far apart (the helper starts when a window first asks for it), and a
// port the system hands out could meanwhile go to any socket bound to port 0 or to an outgoing
// connection: this host's own page bridge, another check's server. So the port comes from outside
// the system's ephemeral range, where only a program that names it outright could take it.
#pragma once

namespace pelmo_testhost {

// A port on 127.0.0.1 outside /proc/sys/net/ipv4/ip_local_port_range, free when picked, never the
// helper's fixed port; picked at random so that checks running side by side differ. 0 when none
// was found.
int helperPortOutsideEphemeralRange();

}  // namespace pelmo_testhost
