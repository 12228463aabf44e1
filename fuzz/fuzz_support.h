// What the fuzz targets that run over real loopback connections set up alike.
#ifndef VX_FUZZ_FUZZ_SUPPORT_H_
#define VX_FUZZ_FUZZ_SUPPORT_H_

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/winsock.h"

namespace vx::fuzz {

// A scratch folder named from `prefix`, removed when the fuzzer ends (it ends by exit()).
inline std::string scratch_folder(const char* prefix) {
  static std::string dir;
  dir = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (mkdtemp(dir.data()) == nullptr) std::abort();
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  });
  return dir;
}

// A listener on a loopback port of the system's choosing; *address is where it listens.
inline SOCKET loopback_listener(winsock::SOCKADDR_IN* address) {
  namespace ws = winsock;
  WSADATA data;
  WSAStartup(0x0101, &data);
  SOCKET listener = ws::socket(ws::kAfInet, ws::kSockStream, 0);
  *address = {};
  address->sin_family = ws::kAfInet;
  address->sin_addr.s_addr = ws::inet_addr("127.0.0.1");
  ws::bind(listener, reinterpret_cast<ws::SOCKADDR*>(address), sizeof *address);
  ws::listen(listener, 4);
  int len = sizeof *address;
  ws::getsockname(listener, reinterpret_cast<ws::SOCKADDR*>(address), &len);
  return listener;
}

}  // namespace vx::fuzz

#endif  // VX_FUZZ_FUZZ_SUPPORT_H_
