#include "app/vxdemoabc.h"

#include "app/driver_setting.h"
#include "app/globals.h"
#include "app/resources.h"
#include "app/subject.h"
#include "app/vxdem001.h"
#include "app/vxdembc.h"
#include "relay/client_tls.h"
#include "server/access.h"
#include "server/tls_settings.h"

namespace vx::app {

void module_steps(bool starting) {
  // vxdembc0: the file and relation managers exist from the start (static objects);
  // nothing to do at either end.
  // vxdemoabc:
  if (starting) {
    GlobalRequest = 0;
    GlobalResponse = 0;
    GlobalVcrRequest = 0;
    subject_module_setup();  // clears the record buffer, resolves the driver entry
  } else if (modules.module_end != nullptr) {
    modules.module_end();
  }
  // The class library's file module keeps no bookkeeping of its own here.
}

// Who may reach the record server: [Server] ListenAddress and AllowFrom, each absent
// by default (every address, every peer).
void apply_server_settings() {
  vx::server::set_server_access(vx::server::read_server_access(
      IniManager.TryFetch("Server", "ListenAddress"), IniManager.TryFetch("Server", "AllowFrom")));
  // TLS on the server's port: off unless certificate and key are given.
  vx::server::set_server_tls(vx::server::read_server_tls(
      IniManager.TryFetch("Server", "TLSCertificate"), IniManager.TryFetch("Server", "TLSKey"),
      IniManager.TryFetch("Server", "TLSClientCA")));
}

// TLS for this process's client-mode connections: [Client] TLS=1 (or "/TLS" in a
// driver string), with the authority and the client's own certificate.
void apply_client_settings() {
  vx::relay::set_client_tls(vx::relay::read_client_tls(
      IniManager.TryFetch("Client", "TLS"), IniManager.TryFetch("Client", "TLSCA"),
      IniManager.TryFetch("Client", "TLSCertificate"), IniManager.TryFetch("Client", "TLSKey")));
}

void main_program() {
  ErrorManager.Init();
  IniManager.Init(build.settings_file);
  apply_server_settings();
  apply_client_settings();
  if (modules.dictionary_setup != nullptr) modules.dictionary_setup();
  apply_subject_driver_setting();
  Main();
  if (modules.dictionary_takedown != nullptr) modules.dictionary_takedown();
  ErrorManager.Kill();
}

void run_application() {
  register_resources();
  module_steps(true);
  main_program();
  module_steps(false);
}

}  // namespace vx::app
