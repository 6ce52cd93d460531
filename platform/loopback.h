// Loopback ports for the tests that run a mailer on this machine.
#pragma once

namespace plat {

// A TCP port on 127.0.0.1 that nobody listened on a moment ago, or 0 when
// the system gave none. Another process may still take it before the caller
// binds, so the caller uses it at once.
int unused_loopback_port();

}  // namespace plat
