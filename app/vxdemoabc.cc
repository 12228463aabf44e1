#include "app/vxdemoabc.h"

#include "app/client_setting.h"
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

// Who may reach the record server: [Server] ListenAddress, AllowFrom and
// MaxConnections, each absent by default (every address, every peer, as many
// connections as the process's limits allow). Settings that cannot be read narrow
// access: a settings file that is there but unreadable listens nowhere and serves
// nobody; a repeated key or a list of nothing does the same for its own setting, and
// a MaxConnections in doubt serves only a few at once.
void apply_server_settings() {
  using vx::server::ServerAccess;
  ServerAccess access;
  if (IniManager.file_state() == vx::IniFileState::kUnreadable) {
    vx::server::refuse_listening(&access, IniManager.file_problem() + "; listening nowhere");
    vx::server::refuse_peers(&access, "");
  } else {
    vx::IniValue listen = IniManager.Fetch("Server", "ListenAddress");
    vx::IniValue allow = IniManager.Fetch("Server", "AllowFrom");
    vx::IniValue most = IniManager.Fetch("Server", "MaxConnections");
    access = vx::server::read_server_access(listen.value, allow.value, most.value);
    if (listen.malformed()) {
      vx::server::refuse_listening(&access, listen.problem + "; listening nowhere");
    }
    if (allow.malformed()) vx::server::refuse_peers(&access, allow.problem + "; serving nobody");
    if (most.malformed()) {
      access.max_connections = vx::server::kMalformedMaxConnections;
      access.problems.push_back(most.problem + "; " +
                                std::to_string(vx::server::kMalformedMaxConnections) +
                                " connections at most");
    }
  }
  vx::server::set_server_access(access);
  // TLS on the server's port: off unless certificate and key are given. A TLS setting
  // in doubt leaves TLS asked for and unusable, so the server listens nowhere rather
  // than speak clear text.
  vx::IniValue certificate = IniManager.Fetch("Server", "TLSCertificate");
  vx::IniValue key = IniManager.Fetch("Server", "TLSKey");
  vx::IniValue client_ca = IniManager.Fetch("Server", "TLSClientCA");
  vx::server::ServerTls tls =
      vx::server::read_server_tls(certificate.value, key.value, client_ca.value);
  for (const vx::IniValue* v : {&certificate, &key, &client_ca}) {
    if (!v->malformed()) continue;
    tls.requested = true;
    tls.context = nullptr;
    tls.problems.push_back(v->problem);
  }
  vx::server::set_server_tls(tls);
}

// TLS for this process's client-mode connections: [Client] TLS=1 (or "/TLS" in a
// driver string), with the authority and the client's own certificate. A TLS setting
// in doubt turns TLS on and fails every connection with its problem, so nothing goes
// out in clear text or trusts more than was meant.
void apply_client_tls_settings() {
  vx::IniValue on = IniManager.Fetch("Client", "TLS");
  vx::IniValue authority = IniManager.Fetch("Client", "TLSCA");
  vx::IniValue certificate = IniManager.Fetch("Client", "TLSCertificate");
  vx::IniValue key = IniManager.Fetch("Client", "TLSKey");
  vx::relay::ClientTls tls =
      vx::relay::read_client_tls(on.value, authority.value, certificate.value, key.value);
  for (const vx::IniValue* v : {&on, &authority, &certificate, &key}) {
    if (!v->malformed()) continue;
    tls.on = true;
    if (tls.problem.empty()) tls.problem = v->problem;
  }
  vx::relay::set_client_tls(tls);
}

void main_program() {
  ErrorManager.Init();
  IniManager.Init(build.settings_file);
  apply_server_settings();
  apply_client_settings(IniManager);
  apply_client_tls_settings();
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
