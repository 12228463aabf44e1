/*
 * Configures SUBJECT's file manager and the relation manager over it, then registers the file with
 * the record server. The server's callback stores each driver string under the file's own lock.
 * register_program_modules hands the start-up its entry points. dictionary_setup must run before
 * the relation manager is used, and takedown goes through the relation manager.
 */
#include "app/vxdembc.h"

#include <cstring>
#include <mutex>

#include "app/globals.h"
#include "app/subject.h"
#include "app/vxdem002.h"
#include "app/vxdem003.h"
#include "runtime/files.h"
#include "server/activity_log.h"
#include "server/connection_queue.h"
#include "server/served_file.h"

vx::FileManager SubjectFileManager;
vx::RelationManager SubjectRelationManager;

namespace vx::app {

void set_subject_driver_string(const char* text) {
  // The file's recursive lock, which file operations also hold, so a thread already holding it may
  // call this.
  std::lock_guard<std::recursive_mutex> lock(RT_FILE_LOCK(&SUBJECT));
  // The server sets it before every request: copy the text and its end, not a whole
  // zero-padded buffer.
  std::size_t n = strnlen(text, sizeof SubjectDriverString - 1);
  std::memcpy(SubjectDriverString, text, n);
  SubjectDriverString[n] = '\0';
}

void dictionary_setup() {
  SubjectFileManager.Init(&SUBJECT, ErrorManager.reporter());
  SubjectFileManager.UseFile(&kSubjectTypeDesc, kSubjectRecordLen, reinterpret_cast<char*>(&SUB));
  SubjectFileManager.SetCreate(true);
  SubjectFileManager.SetLockRecover(10);
  for (std::int32_t key = 1; key <= kSubjectKeys; ++key) {
    SubjectFileManager.AddKey(key, subject_key_description(key), false);
  }
  SubjectRelationManager.Init(&SubjectFileManager, 1);
  // Registered last, once both managers are configured.
  vx::server::serve_file(&SUBJECT, &set_subject_driver_string);
}

void dictionary_takedown() {
  SubjectRelationManager.Kill();
}

void register_program_modules(void (*client_window)()) {
  modules.client_window = client_window;
  modules.browse_subject = &BrowseSubject;
  modules.update_subject = &UpdateSubject;
  modules.dictionary_setup = &dictionary_setup;
  modules.dictionary_takedown = &dictionary_takedown;
  modules.module_end = &module_end;
}

void module_end() {
  // Empties the server's connections and its data queue.
  vx::server::free_connections();
  vx::server::DataQueue().clear();
}

}  // namespace vx::app
