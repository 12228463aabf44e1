// UpdateSubject: the form in which one SUBJECT record is added, changed or deleted.
// The browse runs it on its own thread after setting GlobalRequest (1 insert, 2 change,
// 3 delete) and the chosen record's position; the outcome is in GlobalResponse.
//
// The window definition is the same in both programs apart from its name
// ("VXDEM003_RSC" or "VXABC003_RSC"): a sheet of six tabs with a prompt and an entry
// for each of the 44 fields, the memo in a text box on the last tab, and the buttons
// OK (97), Cancel (98) and Help (99).
#ifndef VX_APP_VXDEM003_H_
#define VX_APP_VXDEM003_H_

#include <cstdint>
#include <string>

#include "classlib/form.h"
#include "runtime/window.h"

void UpdateSubject();

namespace vx::app {

constexpr std::int32_t kFormSheet = 1;
constexpr std::int32_t kFormMemo = 96;
constexpr std::int32_t kFormOk = 97;
constexpr std::int32_t kFormCancel = 98;
constexpr std::int32_t kFormHelp = 99;
constexpr const char* kFormHelpTopic = "Updatesubject";

// The tab (2, 23, 44, 65, 86) and the entry of field `field` (1..44); the memo (45) is
// on tab 95 in text box 96. The field's prompt is its entry's number minus 1.
std::int32_t form_tab_of(std::int32_t field);
std::int32_t form_entry_of(std::int32_t field);

// The form's window definition, its entries bound to `form`'s private copy.
WindowDef update_subject_definition(const std::string& resource, FormManager& form);

// The name of this program's form definition.
const char* update_subject_resource();

}  // namespace vx::app

#endif  // VX_APP_VXDEM003_H_
