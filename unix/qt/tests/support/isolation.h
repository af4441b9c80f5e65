#pragma once

#include <string>

// Moves the calling process into fresh network and UTS namespaces with only
// the loopback interface, up. Everything the process sends from then on stays
// inside it. Returns false when the kernel refuses (not root).
bool isolateNetwork();

// Moves the calling process into a mount namespace of its own whose mounts
// propagate nowhere, so that a test can mount a small or read-only file
// system over its spool directory. Call before any thread is started.
bool isolateMounts();

// Mounts a tmpfs of `kibibytes` over `directory` (in the private mount
// namespace only), read-only when asked; the working directory must be
// entered again to see it.
bool mountTmpfs(const std::string &directory, int kibibytes, bool readOnly);

// Sets the host name of the process's UTS namespace (only after isolateNetwork).
bool setHostName(const std::string &name);

// Adds an IPv4 address with the given prefix length to the loopback interface
// of the private namespace, e.g. "10.77.0.3", 24. Runs `ip` inside the
// namespace; the address exists nowhere else.
bool addLoopbackAddress(const std::string &address, int prefixLength);
