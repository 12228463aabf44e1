// Waiting for the database server's answer with a bound. A server whose process has
// stopped while its machine still acknowledges (a frozen host, a backend stopped by a
// signal, a storage stall) looks healthy to keepalives and tcp_user_timeout, and a
// blocking libpq call would wait on it for ever.
//
// Every statement is sent with one of libpq's PQsend* calls and handed here with what
// that call returned:
//   PGresult* r = await_reply(c, PQsendQuery(c, sql));
// The result is the caller's to clear. As PQexec, it is the statement string's last
// result, or its first error (the server runs nothing after an error in a string).
// Null when nothing could be sent (PQerrorMessage says why).
//
// Past the bound the request is cancelled (on a thread of its own: the cancel is a
// connection to the same server, which may not answer either), the connection is
// dropped (PQstatus is CONNECTION_BAD from then on, so every later statement on it
// fails at once), "the database did not answer within N s" is noted as the cause,
// and null is returned.
//
// Every statement shares one bound: the longest legitimate wait is a blocking
// advisory lock on a table set's gate, which another opener holds only for a few
// statements of its own, each bounded in turn.
#ifndef VX_DRIVER_PG_WAIT_H_
#define VX_DRIVER_PG_WAIT_H_

#include <libpq-fe.h>

namespace vx::driver {

// 30 seconds, or VX_PG_REPLY_TIMEOUT (whole seconds, 1 and more) where it is set.
int reply_timeout_seconds();

PGresult* await_reply(PGconn* c, int sent);

}  // namespace vx::driver

#endif  // VX_DRIVER_PG_WAIT_H_
