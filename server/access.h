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
//  - refuse_listening and refuse_peers narrow a ServerAccess for a setting that could
//    not be read at all (a settings file that is there but unreadable, a key given
//    twice, a list of nothing): listen nowhere, serve nobody. A non-empty problem is
//    listed for the log.
//  - parse_max_connections takes the most connections served at once: a whole number
//    from 1 to 65534; an empty text keeps the default (0 here: what the process's
//    limits allow, see server/limits.h). A malformed value narrows to
//    kMalformedMaxConnections and is named in *error.
//  - read_server_access fills a ServerAccess from the settings' texts, its problems
//    listing what could not be read.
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
  int max_connections = 0;            // 0: the default the process's limits allow
  std::vector<std::string> problems;  // settings not understood; the server logs them
};

// Dotted IPv4 address (host byte order) of `text`; false when it is not one.
bool parse_ipv4(const std::string& text, std::uint32_t* address);
bool parse_listen_address(const std::string& text, ServerAccess* access, std::string* error);
bool parse_allowed_ranges(const std::string& text, ServerAccess* access, std::string* error);
// What a MaxConnections value that cannot be read allows.
constexpr int kMalformedMaxConnections = 16;
bool parse_max_connections(const std::string& text, ServerAccess* access, std::string* error);
ServerAccess read_server_access(const std::string& listen, const std::string& allow,
                                const std::string& max_connections = "");
void refuse_listening(ServerAccess* access, const std::string& problem);
void refuse_peers(ServerAccess* access, const std::string& problem);
// Whether a peer at `address` (host byte order) may connect.
bool address_allowed(const ServerAccess& access, std::uint32_t address);
std::string dotted(std::uint32_t address);

void set_server_access(const ServerAccess& access);
ServerAccess server_access();

}  // namespace vx::server

#endif  // VX_SERVER_ACCESS_H_
