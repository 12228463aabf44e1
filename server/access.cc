/*
 * Turns the server's access settings from text into a ServerAccess, checks peers against it, and
 * keeps one process-wide copy under a mutex. read_server_access runs the three parsers in turn.
 * Each parser first resets its own fields, so a failing one leaves a narrowing value and its
 * message is appended to problems. set_server_access stores the result and server_access returns
 * copies, so readers never see a half-written value.
 */
#include "server/access.h"

#include <mutex>
#include <sstream>

namespace vx::server {
namespace {

std::mutex g_mu;
ServerAccess g_access;  // guarded by g_mu

// Only one to three decimal digits pass, so blanks and signs fail, and the length cap keeps v at
// most 999 before the max check; with max 255, "256" fails.
bool parse_number(const std::string& text, std::uint32_t max, std::uint32_t* out) {
  if (text.empty() || text.size() > 3) return false;
  std::uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (v > max) return false;
  *out = v;
  return true;
}

}  // namespace

bool parse_ipv4(const std::string& text, std::uint32_t* address) {
  std::uint32_t result = 0;
  std::size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    std::size_t end = part < 3 ? text.find('.', start) : text.size();
    if (end == std::string::npos) return false;
    std::uint32_t byte;
    if (!parse_number(text.substr(start, end - start), 255, &byte)) return false;
    result = result << 8 | byte;
    start = end + 1;
  }
  *address = result;
  return true;
}

bool parse_listen_address(const std::string& text, ServerAccess* access, std::string* error) {
  access->listen_address = 0;
  access->listen_valid = true;
  // An empty text leaves listen_valid true with address 0, which means listening on every address.
  if (text.empty()) return true;
  if (parse_ipv4(text, &access->listen_address)) return true;
  access->listen_valid = false;
  *error = "ListenAddress=" + text + " is not an IPv4 address";
  return false;
}

bool parse_allowed_ranges(const std::string& text, ServerAccess* access, std::string* error) {
  access->allowed.clear();
  // Commas, semicolons and tabs become blanks so the stream splits entries on them as it does on
  // spaces.
  std::string spaced = text;
  for (char& c : spaced) {
    if (c == ',' || c == ';' || c == '\t') c = ' ';
  }
  std::istringstream in(spaced);
  bool ok = true;
  access->restricted = false;
  for (std::string entry; in >> entry;) {
    // Any entry, even a bad one, makes the list restrictive, and a bad one adds no range; a lone
    // "10.0.0.x" therefore serves nobody.
    access->restricted = true;
    std::size_t slash = entry.find('/');
    std::uint32_t address = 0;
    std::uint32_t bits = 32;
    if (!parse_ipv4(entry.substr(0, slash), &address) ||
        (slash != std::string::npos && !parse_number(entry.substr(slash + 1), 32, &bits))) {
      // Only the first bad entry is named in the error.
      if (ok) *error = "AllowFrom entry " + entry + " is not an address or a range";
      ok = false;
      continue;
    }
    std::uint32_t mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
    access->allowed.push_back({address & mask, mask});
  }
  return ok;
}

bool parse_max_connections(const std::string& text, ServerAccess* access, std::string* error) {
  access->max_connections = 0;
  if (text.empty()) return true;
  long value = 0;
  // Five digits at most keep stol from overflowing; "0" or "70000" then falls outside 1..65534 and
  // narrows to kMalformedMaxConnections.
  bool ok = text.size() <= 5;
  for (char c : text) ok = ok && c >= '0' && c <= '9';
  if (ok) value = std::stol(text);
  if (ok && value >= 1 && value <= 65534) {
    access->max_connections = static_cast<int>(value);
    return true;
  }
  access->max_connections = kMalformedMaxConnections;
  *error = "MaxConnections=" + text + " is not a number from 1 to 65534; " +
           std::to_string(kMalformedMaxConnections) + " connections at most";
  return false;
}

ServerAccess read_server_access(const std::string& listen, const std::string& allow,
                                const std::string& max_connections) {
  ServerAccess access;
  std::string error;
  if (!parse_listen_address(listen, &access, &error)) access.problems.push_back(error);
  if (!parse_allowed_ranges(allow, &access, &error)) access.problems.push_back(error);
  if (!parse_max_connections(max_connections, &access, &error)) access.problems.push_back(error);
  return access;
}

void refuse_listening(ServerAccess* access, const std::string& problem) {
  access->listen_valid = false;
  access->listen_address = 0;
  if (!problem.empty()) access->problems.push_back(problem);
}

void refuse_peers(ServerAccess* access, const std::string& problem) {
  access->restricted = true;
  access->allowed.clear();
  if (!problem.empty()) access->problems.push_back(problem);
}

bool address_allowed(const ServerAccess& access, std::uint32_t address) {
  // An unrestricted access allows every peer; a restricted one with no ranges allows none.
  if (!access.restricted) return true;
  for (const AddressRange& r : access.allowed) {
    if ((address & r.mask) == r.network) return true;
  }
  return false;
}

std::string dotted(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 0xFF) + "." +
         std::to_string(a >> 8 & 0xFF) + "." + std::to_string(a & 0xFF);
}

void set_server_access(const ServerAccess& access) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_access = access;
}

ServerAccess server_access() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_access;
}

}  // namespace vx::server
