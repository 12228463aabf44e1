// The remote client window's definition and the steps both builds share.
#include <cstring>
#include <mutex>

#include "app/subject.h"
#include "app/vxdem004.h"
#include "runtime/console.h"
#include "runtime/error.h"
#include "runtime/files.h"
#include "runtime/ui/backend.h"

namespace vx::app {

WindowDef client_window_definition(const std::string& label, const std::vector<std::string>* rows) {
  WindowDef def;
  def.label = label;
  def.title = "client";
  // Sized so the rows can be read; the one column is wider than the window and scrolls.
  def.width = 260;
  def.height = 124;
  ControlDef list;
  list.number = 1;
  list.x = 4, list.y = 4, list.width = 252, list.height = 96;
  list.kind = ControlKind::kList;
  list.format = "1020L~Results~@s255@";
  list.from = list_of(rows);
  def.controls.push_back(list);
  ControlDef close;
  close.number = 2;
  close.kind = ControlKind::kButton;
  close.text = "Close";
  close.x = 207, close.y = 105, close.width = 45, close.height = 14;
  def.controls.push_back(close);
  return def;
}

void add_client_row(std::vector<std::string>* rows, const std::string& text) {
  std::string row = text.substr(0, kClientLineWidth);
  row.resize(kClientLineWidth, ' ');
  rows->push_back(row);
  // The list holds the new row only once shown again: select it after that.
  RT_DISPLAY(1);
  RT_SELECT(1, static_cast<std::int32_t>(rows->size()));
  if (std::string(vx::ui::backend().name()) == "headless") {
    vx::console_write_line(std::string_view(text).substr(0, kClientLineWidth));
  }
}

void list_first_records(std::vector<std::string>* rows, std::string (*line)()) {
  // The reads do not depend on the open's result. But the control block is the
  // process's one: after an open refused because the file was already open, a close
  // served here would shut the file under the window of this process that has it. (A
  // close that travels is the server's to judge: it closes only what that connection
  // opened.)
  const std::int32_t opened = RT_FILE_OPEN(&SUBJECT, kOpenDenyWrite);
  RT_FILE_SETf(&SUBJECT);
  for (int i = 0; i < 5; ++i) {
    std::string text;
    {
      // The read and the use of the record buffer it filled, as one step. Not while
      // the reads go to a server: that server may be this very process, whose worker
      // needs the lock to answer.
      LocalFileLock lock(&SUBJECT);
      if (RT_FILE_NEXT(&SUBJECT) != kNoError) break;
      text = line();
    }
    add_client_row(rows, text);
  }
  {
    LocalFileLock lock(&SUBJECT);  // the route cannot change while it is held
    if (!lock.held() || opened != kFileAlreadyOpen) RT_FILE_CLOSE(&SUBJECT);
  }
  add_client_row(rows, "Done.");
}

}  // namespace vx::app
