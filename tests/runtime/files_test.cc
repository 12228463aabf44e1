/*
 * Checks the RT_FILE_* calls against a fake driver. The fixture zeroes an FCB and stores
 * recording_driver's address in its PIPE field, so every call lands there. The driver logs the
 * operation, FCB, decoded argument and the error code it sees on entry into g_calls, then answers
 * with g_set_error and g_return. These globals are shared by all the tests and reset in SetUp, so
 * a test sets them after SetUp and before its call. Later tests cover field labels read through
 * TDESC, the per-file recursive lock, and whether LocalFileLock takes that lock for a given driver
 * string.
 */
#include "runtime/files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/error.h"

namespace {

// A driver entry for these tests: records every call and answers as the test says.
struct Call {
  std::int32_t op;
  vx::FCB* fcb;
  std::int64_t arg;         // the argument block's number (mode, key, position), or -1
  std::int32_t error_seen;  // the runtime's error code on entry
};
// Cleared in SetUp and before each table case, so a test can require exactly one entry per call.
std::vector<Call> g_calls;
std::int32_t g_set_error = 0;  // what the driver sets with RT_seterror
std::int32_t g_return = 0;     // what it returns
bool g_return_only = false;    // fail by the result alone, without RT_seterror

// Reduces each argument block to one number, so tests can compare a call with a single value. For
// position, record count and send it writes the out values the wrapper should hand back instead.
// It then logs the call, sets the error code unless g_return_only is on, and returns g_return, so
// a test can fail a call by code, by result or by both.
std::int32_t recording_driver(std::int32_t op, vx::FCB* fcb, void* args) {
  std::int64_t arg = -1;
  switch (op) {
    case vx::kOpOpen:
      arg = static_cast<vx::OpenArgs*>(args)->mode;
      break;
    case vx::kOpSetKey:
    case vx::kOpSetKeyValue:
      arg = static_cast<vx::SetKeyArgs*>(args)->key;
      break;
    case vx::kOpGetKey:
      arg = static_cast<vx::GetKeyArgs*>(args)->key;
      break;
    case vx::kOpGetPosition:
    case vx::kOpResetPosition:
      arg = static_cast<vx::PositionArgs*>(args)->position;
      break;
    case vx::kOpPosition:
      static_cast<vx::PositionArgs*>(args)->position = 4711;
      break;
    case vx::kOpRecords:
      static_cast<vx::RecordsArgs*>(args)->count = 123456;
      break;
    case vx::kOpSend: {
      auto* s = static_cast<vx::SendArgs*>(args);
      std::string reply = std::string("got ") + s->text;
      // The copy is bounded by the caller's reply_size.
      std::strncpy(s->reply, reply.c_str(), static_cast<std::size_t>(s->reply_size));
      break;
    }
    default:
      // Any other operation with a block is read as one int32, which is how the 'any' case passes
      // 77.
      if (args != nullptr) arg = *static_cast<std::int32_t*>(args);
  }
  g_calls.push_back({op, fcb, arg, RT_ERRCODE()});
  if (!g_return_only) RT_seterror(g_set_error);
  return g_return;
}

class FileCalls : public testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_set_error = g_return = 0;
    g_return_only = false;
    std::memset(&fcb_, 0, sizeof fcb_);
    // The driver is reached through its address kept as an integer; setting it to 0 is how the
    // no-driver test removes it.
    fcb_.PIPE = reinterpret_cast<std::uintptr_t>(&recording_driver);
  }
  vx::FCB fcb_;
};

TEST_F(FileCalls, EachCallReachesTheDriverWithItsOperationAndArguments) {
  // op and arg are what the driver must log. arg -1 means it recorded no argument, and 1LL << 40
  // checks that a position keeps all 64 bits.
  struct Case {
    const char* name;
    std::int32_t (*run)(vx::FCB*);
    std::int32_t op;
    std::int64_t arg;
  } cases[] = {
      {"open", [](vx::FCB* f) { return RT_FILE_OPEN(f, vx::kOpenDenyWrite); }, 25, 0x22},
      {"open shared", [](vx::FCB* f) { return RT_FILE_OPEN(f); }, 25, 0x42},
      {"close", [](vx::FCB* f) { return RT_FILE_CLOSE(f); }, 7, -1},
      {"create", [](vx::FCB* f) { return RT_FILE_CREATE(f); }, vx::kOpCreate, -1},
      {"set file", [](vx::FCB* f) { return RT_FILE_SETf(f); }, 41, -1},
      {"set key", [](vx::FCB* f) { return RT_FILE_SETk(f, 3); }, 44, 3},
      {"set key value", [](vx::FCB* f) { return RT_FILE_SETkk(f, 2); }, 45, 2},
      {"next", [](vx::FCB* f) { return RT_FILE_NEXT(f); }, 24, -1},
      {"previous", [](vx::FCB* f) { return RT_FILE_PREVIOUS(f); }, vx::kOpPrevious, -1},
      {"get key", [](vx::FCB* f) { return RT_FILE_GET_KEY(f, 7); }, vx::kOpGetKey, 7},
      {"get position", [](vx::FCB* f) { return RT_FILE_GET_POSITION(f, 1LL << 40); },
       vx::kOpGetPosition, 1LL << 40},
      {"reset", [](vx::FCB* f) { return RT_FILE_RESET(f, 9); }, vx::kOpResetPosition, 9},
      {"add", [](vx::FCB* f) { return RT_FILE_ADD(f); }, vx::kOpAdd, -1},
      {"put", [](vx::FCB* f) { return RT_FILE_PUT(f); }, vx::kOpPut, -1},
      {"delete", [](vx::FCB* f) { return RT_FILE_DELETE(f); }, vx::kOpDelete, -1},
      {"remove", [](vx::FCB* f) { return RT_FILE_REMOVE(f); }, vx::kOpRemove, -1},
      {"any",
       [](vx::FCB* f) {
         std::int32_t v = 77;
         return RT_FILE_CALL(f, 63, &v);
       },
       63, 77},
  };
  for (const Case& c : cases) {
    g_calls.clear();
    // Setting 99 first checks two things: the wrapper clears the code before the driver runs
    // (error_seen is 0), and the driver's zero is what remains afterwards.
    RT_seterror(99);  // a stale code must not reach the driver or survive the call
    EXPECT_EQ(c.run(&fcb_), 0) << c.name;
    EXPECT_EQ(RT_ERRCODE(), 0) << c.name;
    ASSERT_EQ(g_calls.size(), 1u) << c.name;
    EXPECT_EQ(g_calls[0].op, c.op) << c.name;
    EXPECT_EQ(g_calls[0].fcb, &fcb_) << c.name;
    EXPECT_EQ(g_calls[0].arg, c.arg) << c.name;
    EXPECT_EQ(g_calls[0].error_seen, 0) << c.name;
  }
}

// RT_FILE_NEXT must return and leave the driver's failure whether it came as the error code, the
// result or both. For example, with set 0, result kFileNotOpen and return_only, RT_seterror is
// never called, yet kFileNotOpen still shows in both places.
TEST_F(FileCalls, LeavesTheDriversErrorCode) {
  struct Case {
    std::int32_t set, ret;
    bool return_only;
    std::int32_t expected;
  } cases[] = {
      {vx::kAccessDenied, vx::kAccessDenied, false, vx::kAccessDenied},
      {vx::kRecordNotAvailable, 0, false, vx::kRecordNotAvailable},  // code without result
      {0, vx::kFileNotOpen, true, vx::kFileNotOpen},                 // result without code
      {0, 0, false, 0},
  };
  for (const Case& c : cases) {
    g_set_error = c.set;
    g_return = c.ret;
    g_return_only = c.return_only;
    EXPECT_EQ(RT_FILE_NEXT(&fcb_), c.expected);
    EXPECT_EQ(RT_ERRCODE(), c.expected);
  }
}

TEST_F(FileCalls, OutValuesComeBackOnlyOnSuccess) {
  EXPECT_EQ(RT_FILE_RECORDS(&fcb_), 123456);
  EXPECT_EQ(RT_FILE_POSITION(&fcb_), 4711);
  EXPECT_EQ(RT_FILE_SEND(&fcb_, "Recover=5"), "got Recover=5");
  // The driver still writes 123456 and 4711 on this call, so the zeros show that the wrapper drops
  // out values once the call fails.
  g_set_error = g_return = vx::kFileNotOpen;
  EXPECT_EQ(RT_FILE_RECORDS(&fcb_), 0);
  EXPECT_EQ(RT_FILE_POSITION(&fcb_), 0);
  EXPECT_EQ(RT_ERRCODE(), vx::kFileNotOpen);
}

TEST_F(FileCalls, NoDriverEntryIsAnErrorNotACrash) {
  // With no driver address the call fails with kFileSystemError and no driver is run.
  fcb_.PIPE = 0;
  EXPECT_EQ(RT_FILE_OPEN(&fcb_), vx::kFileSystemError);
  EXPECT_EQ(RT_ERRCODE(), vx::kFileSystemError);
  EXPECT_TRUE(g_calls.empty());
}

TEST(FileProperty, LabelOfFieldN) {
  static const vx::FieldDesc kFields[] = {
      {"TST:CODE", vx::FieldType::kLong, 0, 4, 0, "@n-14"},
      {"TST:NAME", vx::FieldType::kString, 4, 20, 0, "@s20"},
      {nullptr, vx::FieldType::kByte, 24, 1, 0, "@n3"},
  };
  // The descriptor lists 3 fields and indexes are 1-based, so 0, 4 and -1 fall outside it. A
  // property other than kPropFieldLabel also gives an empty string.
  static const vx::TypeDesc kType{3, kFields};
  vx::FCB f{};
  f.TDESC = reinterpret_cast<std::uintptr_t>(&kType);
  struct Case {
    std::int32_t property, index;
    const char* label;
  } cases[] = {
      {kPropFieldLabel, 1, "TST:CODE"}, {kPropFieldLabel, 2, "TST:NAME"},
      {kPropFieldLabel, 3, ""},  // a field without a label
      {kPropFieldLabel, 0, ""},         {kPropFieldLabel, 4, ""},
      {kPropFieldLabel, -1, ""},        {29464, 1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RT_FILE_GET_PROPERTY(&f, c.property, c.index), c.label)
        << c.property << "/" << c.index;
  }
  // An FCB with no TDESC gives an empty label.
  vx::FCB bare{};
  EXPECT_EQ(RT_FILE_GET_PROPERTY(&bare, kPropFieldLabel, 1), "");
}

TEST(FileLock, OnePerFileAndRecursive) {
  vx::FCB a{}, b{};
  // The lock is tied to the FCB: the same FCB gives the same mutex, and different FCBs give
  // different ones.
  EXPECT_EQ(&RT_FILE_LOCK(&a), &RT_FILE_LOCK(&a));
  EXPECT_NE(&RT_FILE_LOCK(&a), &RT_FILE_LOCK(&b));
  std::lock_guard<std::recursive_mutex> outer(RT_FILE_LOCK(&a));
  // Taking the lock a second time on the same thread must not block, which the recursive mutex
  // allows.
  std::lock_guard<std::recursive_mutex> inner(RT_FILE_LOCK(&a));
  // b's mutex is independent, so it can be taken while a's is held twice.
  EXPECT_TRUE(RT_FILE_LOCK(&b).try_lock());
  RT_FILE_LOCK(&b).unlock();
}

// The lock is held only while the file's calls stay in this process: a call that travels
// may be answered by this process's own server, which needs the lock.
TEST(LocalFileLock, HeldUnlessTheDriverStringAsksForClientMode) {
  // Only an upper-case /CLIENT switches the lock off, and it matches inside /CLIENTS too. A
  // lower-case /client or a /SERVER switch leaves the lock held.
  const struct {
    const char* driver_string;
    bool held;
  } cases[] = {
      {"/DRIVER=C4TPSX.DLL", true},
      {"/DRIVER=C4TPSX.DLL /SERVER", true},
      {"/DRIVER=C4TPSX.DLL /client", true},
      {"/DRIVER=C4TPSX.DLL /CLIENT /HOST=127.0.0.1", false},
      {"/CLIENTS", false},
  };
  for (const auto& c : cases) {
    // The zero-filled buffer, copied up to one byte short of its size, keeps the driver string
    // terminated.
    char text[256] = {};
    std::strncpy(text, c.driver_string, sizeof text - 1);
    vx::FCB f{};
    f.DRVSTR.STR = reinterpret_cast<std::uintptr_t>(text);
    f.DRVSTR.LEN = -1;
    vx::LocalFileLock lock(&f);
    EXPECT_EQ(lock.held(), c.held) << c.driver_string;
  }
  // An FCB with no driver string keeps the lock.
  vx::FCB none{};
  EXPECT_TRUE(vx::LocalFileLock(&none).held());
}

}  // namespace
