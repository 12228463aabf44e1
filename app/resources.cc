/*
 * Binds the toolbar and application icons, compiled in as XPM arrays, to the labels other code
 * looks them up by. It also installs the HTML help texts for two topics and the general help page.
 * Everything here is data handed to the runtime's registries in one pass; nothing is read back.
 */
#include "app/resources.h"

#include "runtime/ui/icons.h"

// The XPM sources are C arrays.
#include "app/icons/application.xpm"
#include "app/icons/delete.xpm"
#include "app/icons/ditto.xpm"
#include "app/icons/edit.xpm"
#include "app/icons/find.xpm"
#include "app/icons/help.xpm"
#include "app/icons/insert.xpm"
#include "app/icons/mark.xpm"
#include "app/icons/vcrdown.xpm"
#include "app/icons/vcrfirst.xpm"
#include "app/icons/vcrlast.xpm"
#include "app/icons/vcrnext.xpm"
#include "app/icons/vcrprior.xpm"
#include "app/icons/vcrup.xpm"

namespace vx::app {

void register_resources() {
  // Each label is paired with the array its include above defines, so adding an icon takes both an
  // include and a call here, and the label must match the one callers use character for character.
  ui::register_icon("VCRFIRST_ICO", vcrfirst_xpm);
  ui::register_icon("VCRPRIOR_ICO", vcrprior_xpm);
  ui::register_icon("VCRUP_ICO", vcrup_xpm);
  ui::register_icon("FIND_ICO", find_xpm);
  ui::register_icon("VCRDOWN_ICO", vcrdown_xpm);
  ui::register_icon("VCRNEXT_ICO", vcrnext_xpm);
  ui::register_icon("VCRLAST_ICO", vcrlast_xpm);
  ui::register_icon("MARK_ICO", mark_xpm);
  ui::register_icon("INSERT_ICO", insert_xpm);
  ui::register_icon("EDIT_ICO", edit_xpm);
  ui::register_icon("DELETE_ICO", delete_xpm);
  ui::register_icon("DITTO_ICO", ditto_xpm);
  ui::register_icon("HELP_ICO", help_xpm);
  // The application's own icon goes under the runtime's constant label rather than an "_ICO" name.
  ui::register_icon(ui::kApplicationIcon, application_xpm);
  // This topic name must equal kBrowseHelpTopic, which the browse window sets as its help
  // property; renaming one without the other leaves the browse without this text.
  ui::set_help_topic(
      "Browsesubject",
      "<h2>Browsing subjects</h2>"
      "<p>The list shows the subjects in the order of the selected tab. Up, Down, Page Up, "
      "Page Down, Home and End move through it; typing a letter on a tab ordered by a name "
      "jumps to the first name at or after it. <i>Insert</i>, <i>Change</i> and "
      "<i>Delete</i> (or the Insert, Enter and Delete keys) open the subject form; "
      "<i>Close</i> closes the list.</p>");
  // The update form's topic; its text documents F12 and the toolbar's Previous value button for
  // copying a field from the record last saved.
  ui::set_help_topic(
      "Updatesubject",
      "<h2>Updating a subject</h2>"
      "<p>Type the subject's details on the six tabs (Ctrl+Tab moves to the next tab). "
      "<i>OK</i> saves the record, <i>Cancel</i> or Esc leave it as it was. F12 or the "
      "toolbar's <i>Previous value</i> copies the field from the record last saved.</p>");
  // A page under its title rather than a topic. Its server paragraph names TCP port 10025, as does
  // the usage text in main.cc, so a change of port must edit both.
  ui::set_help_page(
      "Application Help",
      "<h2>Probation subjects</h2>"
      "<p>This application keeps the register of probation subjects in the file "
      "<i>subject.tps</i>, and can read it from another copy of the application over "
      "the network.</p>"
      "<h3>Menus</h3>"
      "<ul>"
      "<li><b>File</b>: <i>Print Setup</i> chooses the printer; <i>Exit</i> ends the "
      "application.</li>"
      "<li><b>Edit</b>: cut, copy and paste in the field that has the focus.</li>"
      "<li><b>Browse</b>: <i>Browse the subject file</i> lists the subjects in seven "
      "orders, one per tab, and adds, changes and deletes them; <i>(Remote)</i> lists "
      "the first five subjects read from a server.</li>"
      "<li><b>Window</b>: tile or cascade the open windows, arrange minimised ones.</li>"
      "</ul>"
      "<h3>Toolbar</h3>"
      "<p>The buttons page and move through the list of the active window, locate, "
      "select, insert, change and delete a record, copy a field's previous value and "
      "show help.</p>"
      "<h3>Server</h3>"
      "<p>Started with <tt>/SERVER</tt> on its command line, the application also "
      "serves its subject file to other copies on TCP port 10025.</p>");
}

}  // namespace vx::app
