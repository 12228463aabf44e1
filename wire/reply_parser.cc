/*
 * Builds one reply in a buffer capped at kMaxMessage from bytes fed in pieces of any size,
 * scanning again after each piece. feed appends and calls advance. In status mode advance checks a
 * status reply at offset 0. In record mode it first walks the record reply by its value lengths,
 * then checks the status reply that starts at record_end_. Each scan waits for more bytes, marks
 * the reply malformed or completes it, and once the state leaves kGathering further bytes are
 * ignored.
 */
#include "wire/reply_parser.h"

#include <algorithm>
#include <cstring>

#include "wire/wire.h"

namespace vx::wire {

namespace {

bool is_end_marker(const char* p) {
  return std::memcmp(p, kEndMarker, kEndMarkerSize) == 0;
}

// The first 4 bytes of the end marker read as a length are far beyond any message, so
// at a value boundary they can only begin the end marker.
bool starts_end_marker(const char* p) {
  // Only 4 bytes are compared, so a length field can be told from the start of the marker before
  // the whole marker has arrived.
  return std::memcmp(p, kEndMarker, 4) == 0;
}

}  // namespace

ReplyParser::ReplyParser(Mode mode) : mode_(mode) {
  buffer_.reserve(2048);
}

void ReplyParser::reset(Mode mode) {
  // The buffer is moved out and cleared, keeping its capacity; assigning a freshly built parser
  // then returns every other field to its starting value.
  std::vector<char> kept = std::move(buffer_);
  kept.clear();
  *this = ReplyParser(mode, std::move(kept));
}

ReplyParser::ReplyParser(Mode mode, std::vector<char> buffer)
    : mode_(mode), buffer_(std::move(buffer)) {}

ReplyParser::State ReplyParser::feed(const char* data, std::size_t size) {
  if (done() || size == 0) return state_;
  // Bytes beyond the cap are dropped; a reply still gathering with a full buffer becomes kTooLong.
  std::size_t room = kMaxMessage - buffer_.size();
  buffer_.insert(buffer_.end(), data, data + std::min(size, room));
  advance();
  if (state_ == State::kGathering && buffer_.size() >= kMaxMessage) finish(State::kTooLong);
  return state_;
}

std::string_view ReplyParser::record() const {
  if (record_size_ < 0) return {};
  return std::string_view(buffer_.data() + record_offset_, static_cast<std::size_t>(record_size_));
}

void ReplyParser::advance() {
  if (mode_ == Mode::kStatus) {
    if (scan_status_reply(0, &code_)) finish(State::kComplete);
    return;
  }
  // Once the record reply's end is found it is not walked again; later feeds only check the status
  // reply after it.
  if (!record_done_) {
    if (!scan_record_reply()) return;
    record_done_ = true;
  }
  if (state_ == State::kGathering && scan_status_reply(record_end_, &status_code_)) {
    finish(State::kComplete);
  }
}

bool ReplyParser::scan_status_reply(std::size_t start, std::int32_t* code) {
  if (state_ != State::kGathering) return false;
  const char* p = buffer_.data() + start;
  std::size_t n = buffer_.size() - start;
  // An end marker anywhere but after the 4-byte code: not a status reply.
  std::size_t limit = std::min(n, kStatusReplySize);
  // A marker at any offset other than 4 in the first kStatusReplySize bytes rejects the reply
  // before it is whole; a marker at offset 0, for example, means the code is missing.
  for (std::size_t i = 0; i + kEndMarkerSize <= limit; ++i) {
    if (is_end_marker(p + i) && i != 4) {
      finish(State::kMalformed);
      return false;
    }
  }
  if (n < kStatusReplySize) return false;
  if (!is_end_marker(p + 4)) {
    finish(State::kMalformed);
    return false;
  }
  *code = STRINGTOLONG(std::string_view(p, 4));
  return true;
}

bool ReplyParser::scan_record_reply() {
  const char* p = buffer_.data();
  std::size_t n = buffer_.size();
  if (!has_header_) {
    // The end marker alone: the sender had no file to send.
    if (n >= kEndMarkerSize && is_end_marker(p)) {
      // has_header_ stays false and code_ stays 0, which apply_record_reply turns into kNoRecord.
      record_end_ = kEndMarkerSize;
      return true;
    }
    std::size_t limit = std::min(n, kHeaderSize);
    for (std::size_t i = 0; i + kEndMarkerSize <= limit; ++i) {
      if (is_end_marker(p + i)) {
        finish(State::kMalformed);  // a header cut short
        return false;
      }
    }
    if (n < kHeaderSize) return false;
    has_header_ = true;
    code_ = STRINGTOLONG(std::string_view(p, 4));
    scan_ = kHeaderSize;
  }
  for (;;) {
    std::size_t left = n - scan_;
    // Fewer than 4 bytes cannot yet be told apart as a length or the marker.
    if (left < 4) return false;
    if (starts_end_marker(p + scan_)) {
      if (left < kEndMarkerSize) return false;
      if (!is_end_marker(p + scan_)) {
        finish(State::kMalformed);
        return false;
      }
      record_end_ = scan_ + kEndMarkerSize;
      return true;
    }
    std::int32_t length = STRINGTOLONG(std::string_view(p + scan_, 4));
    // The value, the end marker and the status reply must all fit in the limit.
    if (length < 0 || static_cast<std::uint64_t>(scan_) + 4 + static_cast<std::uint64_t>(length) +
                              kEndMarkerSize + kStatusReplySize >
                          kMaxMessage) {
      finish(State::kMalformed);
      return false;
    }
    std::size_t value_end = scan_ + 4 + static_cast<std::size_t>(length);
    if (n < value_end) return false;
    // Only the first value becomes the record; later ones are skipped by their lengths. A 10-byte
    // first value at scan_ = kHeaderSize gives record_offset_ = kHeaderSize + 4, record_size_ = 10
    // and scan_ = kHeaderSize + 14.
    if (record_size_ < 0) {
      record_offset_ = scan_ + 4;
      record_size_ = length;
    }
    scan_ = value_end;
  }
}

RecordOutcome apply_record_reply(const ReplyParser& reply, const vx::FCB& fcb) {
  if (!reply.has_header()) return RecordOutcome::kNoRecord;
  // A non-zero header code wins over whether any value arrived.
  if (reply.code() != 0) return RecordOutcome::kServerCode;
  if (!reply.has_record()) return RecordOutcome::kNoRecord;
  char* buf = vx::record_buffer(fcb);
  std::int32_t len = fcb.RECORDLEN;
  // A missing buffer or non-positive RECORDLEN is still reported as kCopied, though nothing is
  // written.
  if (buf == nullptr || len <= 0) return RecordOutcome::kCopied;
  std::string_view value = reply.record();
  std::size_t size = static_cast<std::size_t>(len);
  // With RECORDLEN 8 and a 5-byte value, 5 bytes are copied and 3 spaces follow; a 12-byte value
  // is cut to 8.
  std::size_t take = std::min(value.size(), size);
  std::memcpy(buf, value.data(), take);
  std::memset(buf + take, ' ', size - take);
  return RecordOutcome::kCopied;
}

}  // namespace vx::wire
