// What the program needs from its operating system beyond files: the home
// directory, the machine's names and addresses, and opening the browser.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace qb {

// $HOME when set and non-empty, else the password database's entry for the
// current user; nullopt when neither is known.
std::optional<std::string> HomeDir();

// The machine's host name; empty when it cannot be read.
std::string HostName();

// The textual addresses (IPv4 and IPv6, without a zone suffix) of every
// interface that is up, loopback included, each address once.
std::vector<std::string> InterfaceAddresses();

// The program and arguments that open url in the default browser on this
// platform; the url is always one argument of its own.
std::vector<std::string> BrowserCommand(const std::string& url);

// Starts BrowserCommand(url) detached: no shell, never waited for, its output
// discarded, every failure ignored.
void OpenBrowser(const std::string& url);

}  // namespace qb
