#include "wire/transfer.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include "platform/thread_local.h"
#include "runtime/msgbox.h"
#include "wire/wire.h"

namespace vx::wire {

namespace {

constexpr int kWriteWaitMs = 10000;  // a peer that takes nothing for this long is gone

bool sent_ok(int result) {
  return result > 0;
}

using Clock = std::chrono::steady_clock;

// Waits until `s` has something for a read (bytes, the peer's close or an error) or
// `deadline` passes. Without a deadline the read itself waits. False only when the
// deadline passed first; the thread's WinSock error is then WSAETIMEDOUT.
bool wait_for_reply(SOCKET s, const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return true;
  // Bytes a TLS session read ahead are there now, though the descriptor shows nothing.
  if (vx::platform::socket_has_pending(s)) return true;
  int fd = vx::platform::socket_descriptor(s);
  if (fd < 0) return true;  // the read reports the bad socket
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left < 0) left = 0;
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left > 1000000 ? 1000000 : left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;
    if (n == 0 && Clock::now() >= *deadline) {
      WSASetLastError(WSAETIMEDOUT);
      return false;
    }
  }
}

}  // namespace

bool write_message(const Message& m, const PieceSender& send) {
  bool ok = true;  // whether values may still be sent
  if (m.file_id != 0) {
    // On the stack: a client sends one per NEXT.
    char header[kHeaderSize];
    encode_header(header, m.action, m.file_id, m.addl_info);
    ok = sent_ok(send(header, static_cast<int>(kHeaderSize), true));
  }
  if (ok && m.send_values && m.file_id != 0) {
    for (std::string_view value : m.values) {
      std::size_t len = trimmed_length(value);
      char prefix[4];
      encode_le32(prefix, static_cast<std::int32_t>(len));
      if (!sent_ok(send(prefix, 4, true))) break;
      bool piece_failed = false;
      for (std::size_t at = 0; at < len; at += kPieceSize) {
        std::size_t piece = len - at < kPieceSize ? len - at : kPieceSize;
        if (!sent_ok(send(value.data() + at, static_cast<int>(piece), true))) {
          piece_failed = true;
          break;
        }
      }
      if (piece_failed) break;
    }
  }
  return sent_ok(send(kEndMarker, static_cast<int>(kEndMarkerSize), false));
}

PieceSender socket_sender(SOCKET s) {
  bool nonblocking = vx::platform::socket_nonblocking(s);
  return [s, nonblocking](const char* data, int size, bool more) {
    int flags = more ? winsock::kMsgMore : 0;
    if (!nonblocking) return winsock::send(s, data, size, flags);
    int done = 0;
    while (done < size) {
      int n = winsock::send(s, data + done, size - done, flags);
      if (n == SOCKET_ERROR) {
        if (WSAGetLastError() != WSAEWOULDBLOCK || !vx::platform::wait_writable(s, kWriteWaitMs)) {
          return done > 0 ? done : SOCKET_ERROR;
        }
        continue;
      }
      done += n;
    }
    return done;
  };
}

ExchangeResult exchange(SOCKET s, const Message& m, ReplyMode mode, ReplyParser* reply,
                        int reply_wait_ms) {
  ExchangeResult result;
  // The request leaves whole, in one send: the bytes write_message gives piece by
  // piece, gathered first (kept per thread, so a NEXT allocates nothing).
  VX_THREAD_LOCAL std::string request;
  request.clear();
  write_message(m, [](const char* data, int size, bool) {
    request.append(data, static_cast<std::size_t>(size));
    return size;
  });
  const int size = static_cast<int>(request.size());
  result.sent = socket_sender(s)(request.data(), size, false) == size;
  if (!result.sent) {
    SocketError();
    return result;
  }
  if (mode == ReplyMode::kNone) {
    result.complete = true;
    return result;
  }
  std::optional<Clock::time_point> deadline;
  if (reply_wait_ms >= 0) deadline = Clock::now() + std::chrono::milliseconds(reply_wait_ms);
  // On the stack: an exchange per NEXT should not cost an allocation of this size.
  char in[kReadSize];
  if (mode == ReplyMode::kStatus) {
    ReplyParser status(ReplyParser::Mode::kStatus);
    for (;;) {
      if (!wait_for_reply(s, deadline)) {
        SocketError();
        return result;
      }
      int n = winsock::recv(s, in, kReadSize, 0);
      if (n == 0) {
        SocketError();
        return result;
      }
      if (n < 0) return result;
      if (status.feed(in, static_cast<std::size_t>(n)) != ReplyParser::State::kGathering) {
        break;
      }
    }
    result.complete = status.state() == ReplyParser::State::kComplete;
    if (result.complete) result.code = status.code();
    return result;
  }
  // A parser of its own only when the caller brings none: each reserves a buffer.
  std::optional<ReplyParser> local;
  if (reply == nullptr) local.emplace(ReplyParser::Mode::kRecord);
  ReplyParser& record = reply ? *reply : *local;
  for (;;) {
    // The read itself waits for data: a separate peek first would find exactly what
    // the read finds (bytes, the closed connection or an error) at one more call per
    // read.
    if (!wait_for_reply(s, deadline)) {
      SocketError();
      return result;
    }
    int n = winsock::recv(s, in, kReadSize, 0);
    if (n == 0) {
      // The server has closed the connection. Asking once is enough: waiting on
      // cannot bring the reply back, so if the user goes on the exchange ends.
      RT_STOP("a");
      return result;
    }
    if (n < 0) return result;
    if (record.feed(in, static_cast<std::size_t>(n)) != ReplyParser::State::kGathering) break;
  }
  result.complete = record.state() == ReplyParser::State::kComplete;
  return result;
}

}  // namespace vx::wire
