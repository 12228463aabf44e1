// BrowseSubject: the subject file in a scrolling list, in seven orders chosen by tabs;
// insert, change and delete run the update procedure (modules.update_subject) on this
// window's thread.
#ifndef VX_APP_VXDEM002_H_
#define VX_APP_VXDEM002_H_

#include <cstdint>
#include <string>

#include "classlib/browse.h"
#include "runtime/window.h"

// Runs the browse window on the calling thread until it closes; its response goes to
// GlobalResponse.
void BrowseSubject();

namespace vx::app {

// One row of the browse's row list: the twelve projected fields, the mark and the
// record's position in the view.
#pragma pack(push, 1)
struct BrowseRow {
  std::int32_t MASTERC;
  unsigned char SUBJECTC[6];
  char SITE[2];
  std::uint8_t INACTIVE;
  char FNAME[15];
  char MNAME[15];
  char LNAME[20];
  char ADD1[30];
  char CITY1[25];
  char SSNUM[11];
  char CLIENTNUM[20];
  char PROBOFF[40];
  std::uint8_t MARK;
  char VIEWPOSITION[1024];
};
#pragma pack(pop)
static_assert(sizeof(BrowseRow) == 1214);

// The row's fields, labelled as the record's fields they hold.
extern const vx::TypeDesc kBrowseRowDesc;
constexpr std::int32_t kBrowseRowPositionField = 14;  // VIEWPOSITION

// Control numbers.
constexpr std::int32_t kBrowseList = 1;
constexpr std::int32_t kBrowseInsert = 2;
constexpr std::int32_t kBrowseChange = 3;
constexpr std::int32_t kBrowseDelete = 4;
constexpr std::int32_t kBrowseSheet = 5;
constexpr std::int32_t kBrowseFirstTab = 6;  // tabs 6..12
constexpr std::int32_t kBrowseClose = 13;
constexpr std::int32_t kBrowseHelp = 14;

constexpr const char* kBrowseHelpTopic = "Browsesubject";
constexpr const char* kBrowseListFormat =
    "64R(2)|M~MASTERC~C(0)@n-14@68D(24)|M~SUBJECTC~C(0)@n-15.2@20L(2)|M~SITE~L(2)@s2@"
    "36R(2)|M~INACTIVE~C(0)@n3@64L(2)|M~FNAME~L(2)@s15@64L(2)|M~MNAME~L(2)@s15@"
    "80L(2)|M~LNAME~L(2)@s20@80L(2)|M~ADD1~L(2)@s30@80L(2)|M~CITY1~L(2)@s25@";

// The window definition ("VXDEM002_RSC" or "VXABC002_RSC"), list 1 showing `rows`.
WindowDef browse_subject_definition(const std::string& resource, RowList* rows);
// The definition's name in the running program's build.
std::string browse_subject_resource();

// The order the sort selection chooses for the selected tab (its control number).
std::int32_t order_for_tab(std::int32_t tab_control);

}  // namespace vx::app

#endif  // VX_APP_VXDEM002_H_
