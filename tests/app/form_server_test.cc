// The update form while the record server in this same process answers a remote
// client: the server's worker reads records into the process's one record buffer, and
// what the user typed must neither change nor be mixed with those records.
#include "server/connection_queue.h"
#include "server/server_window.h"
#include "tests/app/form_fixture.h"
#include "tests/server/served_fixture.h"

namespace vx::testing {
namespace {

constexpr std::int32_t kMasterC = 4, kFName = 12, kLName = 16, kMemo = 96;

// Its own name, so that selecting the form's other tests never starts a server.
class ServedUpdateForm : public UpdateForm {};

TEST_F(ServedUpdateForm, RemoteReadsWhileTheFormIsOpenNeverChangeWhatTheUserTyped) {
  std::int32_t server = RT_START(ServerWindow, 25000);
  ASSERT_TRUE(eventually([] { return RawClient().connected(); }));
  struct Stop {
    std::int32_t thread;
    ~Stop() {
      ui::press(thread, 8);  // "&Close Socket"
      eventually([this] { return !thread_alive(thread); });
      // Nothing waits for threads at exit: the workers are let finish before the test
      // ends, so none is still closing its window while the process takes the runtime
      // down.
      for (const vx::server::ConnectionEntry& e : vx::server::connection_entries()) {
        EXPECT_TRUE(eventually([&] { return !thread_alive(e.THREADID); })) << e.SOCKETID;
      }
    }
  } stop{server};

  auto before = read_all();
  UpdateRun run(kRequestChange, positions_[0]);
  ASSERT_TRUE(run.opened("Changing a subject Record"));
  ui::type(run.thread(), kFName, "Typist");
  ui::type(run.thread(), kLName, "Typed");
  EXPECT_EQ(run.shows(kLName), "Typed");

  // A remote client reads every record through this process's server.
  RawClient client;
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(request(25)));
  client.status();  // the file is already open in this process
  ASSERT_TRUE(client.send(request(41)));
  EXPECT_EQ(client.status(), 0);
  for (const Person& p : kPeople) {
    ASSERT_TRUE(client.send(request(24)));
    RecordReply r = parse_record_reply(client.message());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(client.status(), 0);
    EXPECT_EQ(r.memo, p.comment);
  }
  {
    // The shared buffer now holds the last record the server read...
    LocalFileLock lock(&SUBJECT);
    EXPECT_EQ(+SUB.MASTERC, kPeople[2].master);
  }
  // ...and the form still shows the user's record and input.
  EXPECT_EQ(run.shows(kMasterC), "101");
  EXPECT_EQ(run.shows(kFName), "Typist");
  EXPECT_EQ(run.shows(kLName), "Typed");
  ui::select(run.thread(), app::kFormSheet, 95);
  EXPECT_EQ(run.shows(kMemo), "first note");

  ui::press(run.thread(), app::kFormOk);
  ASSERT_TRUE(run.finished());
  EXPECT_EQ(run.response(), kResponseCompleted);
  client.close();

  auto after = read_all();
  ASSERT_EQ(after.size(), before.size());
  SUBRecord r;
  std::memcpy(&r, after[0].record.data(), sizeof r);
  EXPECT_EQ(+r.MASTERC, kPeople[0].master);
  EXPECT_EQ(app::get_text(r.FNAME), "Typist");
  EXPECT_EQ(app::get_text(r.LNAME), "Typed");
  EXPECT_EQ(app::subject_code(r), kPeople[0].code);
  EXPECT_EQ(after[0].memo, before[0].memo);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(after[2], before[2]);
}

}  // namespace
}  // namespace vx::testing
