// The texts of an FCB that a driver reads: its physical name and its driver string.
#ifndef VX_DRIVER_FCB_TEXT_H_
#define VX_DRIVER_FCB_TEXT_H_

#include <string>

#include "runtime/fcb.h"

namespace vx::driver {

// The physical name of the FCB, without trailing blanks; empty if there is none.
std::string physical_name(const FCB& fcb);

// The value of a driver-string option that runs to the end of the string or to the
// next option (" /"), e.g. "/PG=host=db1 dbname=vx" gives "host=db1 dbname=vx";
// blanks around it are dropped. Empty when the option is absent.
std::string driver_option(const FCB& fcb, const char* keyword);

}  // namespace vx::driver

#endif  // VX_DRIVER_FCB_TEXT_H_
