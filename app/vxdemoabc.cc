#include "app/vxdemoabc.h"

#include "app/client_setting.h"
#include "app/driver_setting.h"
#include "app/globals.h"
#include "app/resources.h"
#include "app/subject.h"
#include "app/vxdem001.h"
#include "app/vxdembc.h"
#include "server/access.h"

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
}

void main_program() {
  ErrorManager.Init();
  IniManager.Init(build.settings_file);
  apply_server_settings();
  apply_client_settings(IniManager);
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
