// Who may connect: the address the server listens on and the address ranges allowed
// to connect. Both are absent by default: the server listens on every local address
// and serves every peer.
//
// Contract:
//  - parse_listen_address takes a dotted IPv4 address; an empty text means every
//    address. parse_allowed_ranges takes a list of "a.b.c.d" or "a.b.c.d/n" entries
//    separated by commas or blanks; an empty text allows everyone.
//  - A malformed entry allows nothing and is named in *error, so a typing mistake
//    narrows access instead of opening it. A malformed listen address leaves the
//    server listening nowhere.
//  - read_server_access fills a ServerAccess from the two settings' texts, its
//    problems listing what could not be read.
//  - refuse_listening and refuse_peers narrow a ServerAccess for a setting that could
//    not be read at all (a settings file that is there but unreadable, a key given
//    twice, a list of nothing): listen nowhere, serve nobody. A non-empty problem is
//    listed for the log.
//  - set_server_access is called once at start-up, before the server window starts;
//    server_access may be read from any thread.
#ifndef VX_SERVER_ACCESS_H_
#define VX_SERVER_ACCESS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vx::server {

struct AddressRange {
  std::uint32_t network;  // host byte order
  std::uint32_t mask;     // host byte order
};

struct ServerAccess {
  bool listen_valid = true;          // false: the listen setting could not be read
  std::uint32_t listen_address = 0;  // host byte order; 0 is every address
  bool restricted = false;           // an allowed list was given
  std::vector<AddressRange> allowed;
  std::vector<std::string> problems;  // settings not understood; the server logs them
};

// Dotted IPv4 address (host byte order) of `text`; false when it is not one.
bool parse_ipv4(const std::string& text, std::uint32_t* address);
bool parse_listen_address(const std::string& text, ServerAccess* access, std::string* error);
bool parse_allowed_ranges(const std::string& text, ServerAccess* access, std::string* error);
ServerAccess read_server_access(const std::string& listen, const std::string& allow);
void refuse_listening(ServerAccess* access, const std::string& problem);
void refuse_peers(ServerAccess* access, const std::string& problem);
// Whether a peer at `address` (host byte order) may connect.
bool address_allowed(const ServerAccess& access, std::uint32_t address);
std::string dotted(std::uint32_t address);

void set_server_access(const ServerAccess& access);
ServerAccess server_access();

}  // namespace vx::server

#endif  // VX_SERVER_ACCESS_H_
