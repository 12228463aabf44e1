// Encodings, the socket error report, message writing and reply parsing, without
// sockets.
#include "wire/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/winsock.h"
#include "runtime/msgbox.h"
#include "runtime/ui/backend.h"
#include "tests/wire/scripted_peer.h"
#include "wire/reply_parser.h"
#include "wire/transfer.h"

namespace {

using vx::testing::bytes;
using vx::testing::kEnd;
using vx::testing::le32;
using vx::testing::record_reply;
using vx::testing::status_reply;
using vx::wire::ReplyParser;

// LONGTOSTRING writes the low byte first: 10025 is 0x2729, so it becomes 0x29, 0x27, 0, 0. The
// four 0xFF bytes read back as -1, so STRINGTOLONG treats the value as signed.
TEST(WireEncoding, LongToStringAndBack) {
  EXPECT_EQ(vx::wire::LONGTOSTRING(24), bytes({0x18, 0, 0, 0}));
  EXPECT_EQ(vx::wire::LONGTOSTRING(-1), bytes({0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(vx::wire::LONGTOSTRING(10025), bytes({0x29, 0x27, 0, 0}));
  EXPECT_EQ(vx::wire::STRINGTOLONG(bytes({0x18, 0, 0, 0})), 24);
  EXPECT_EQ(vx::wire::STRINGTOLONG(bytes({0xFF, 0xFF, 0xFF, 0xFF})), -1);
  // A short text is padded with spaces, a long one cut after 4 bytes.
  EXPECT_EQ(vx::wire::STRINGTOLONG("ab"), vx::wire::STRINGTOLONG(bytes({0x61, 0x62, 0x20, 0x20})));
  // "ab" is padded to "ab  ", and reading 0x61, 0x62, 0x20, 0x20 low byte first gives 0x20206261.
  EXPECT_EQ(vx::wire::STRINGTOLONG("ab"), 0x20206261);
  EXPECT_EQ(vx::wire::STRINGTOLONG("abcdefg"), vx::wire::STRINGTOLONG("abcd"));
  // text_field gives exactly the width asked for: blanks fill a short text and a long one is cut,
  // so 16 characters in 12 places keep "0123456789AB".
  EXPECT_EQ(vx::wire::text_field("", 12), std::string(12, ' '));
  EXPECT_EQ(vx::wire::text_field("0123456789ABCDEF", 12), "0123456789AB");
  // The six bytes are a, b, blank, NUL, blank, blank. Only the last two blanks go, and the NUL
  // stops the cut, which leaves 4.
  EXPECT_EQ(vx::wire::trimmed_length(std::string("ab \0  ", 6)), 4u);  // only 0x20 is cut
}

// trimmed_length is checked against every text length from 0 to 20 followed by 0 to 140 blanks, so
// blank runs end both on and off the 8- and 64-byte widths named below.
TEST(WireValues, TrimmedLengthCutsOnlyTrailingBlanksWhateverTheirCount) {
  // Blank runs shorter and longer than each width compared at once (8 and 64 bytes),
  // ending on and off their boundaries, with a blank-like byte (NUL, tab) where a wide
  // compare could mistake it.
  for (std::size_t text = 0; text <= 20; ++text) {
    for (std::size_t blanks = 0; blanks <= 140; ++blanks) {
      for (char last : {'x', '\0', '\t'}) {
        std::string value(text, 'a');
        if (text > 0) value.back() = last;
        value.append(blanks, ' ');
        // The last text byte is x, NUL or tab, and none of these is cut. For example, 5 bytes
        // ending in a tab, then 70 blanks, must give 5.
        std::size_t want = text;
        if (text > 0 && last == ' ') want = 0;
        EXPECT_EQ(vx::wire::trimmed_length(value), want) << text << " + " << blanks;
      }
    }
  }
  // Exactly one wide block of blanks trims to nothing.
  EXPECT_EQ(vx::wire::trimmed_length(std::string(64, ' ')), 0u);
  // The z sits at index 64, after 1 + 63 blanks, so the length up to and including it is 65. The
  // blanks before it stay.
  EXPECT_EQ(vx::wire::trimmed_length(" " + std::string(63, ' ') + "z" + std::string(9, ' ')), 65u);
  // A non-blank in any of the 64 places of the last wide block stops it there.
  for (std::size_t at = 0; at < 64; ++at) {
    std::string value(200, ' ');
    value[200 - 64 + at] = 'q';
    // The q is at index 136 + at, so the expected length is 137 + at. At 63 the q is the final
    // byte and nothing is cut, giving 200.
    EXPECT_EQ(vx::wire::trimmed_length(value), 200 - 64 + at + 1) << at;
  }
}

// The expected text is "Server: ", the code in decimal, ": ", then a name padded with blanks to 40
// characters. WSAECONNREFUSED has 15 characters and gets 25 blanks; "Unknown Error Code" has 18
// and gets 22.
TEST(SocketErrorText, NamesAndPadding) {
  struct Case {
    std::int32_t code;
    std::string text;
  } cases[] = {
      {10061, "Server: 10061: WSAECONNREFUSED" + std::string(25, ' ')},
      {0, "Server: 0: Unknown Error Code" + std::string(22, ' ')},
      {10101, "Server: 10101: Unknown Error Code" + std::string(22, ' ')},
      {10004, "Server: 10004: WSAEINTR" + std::string(32, ' ')},
      {10035, "Server: 10035: WSAEWOULDBLOCK" + std::string(26, ' ')},
      {10093, "Server: 10093: WSANOTINITIALISED" + std::string(23, ' ')},
      {11004, "Server: 11004: WSANO_DATA" + std::string(30, ' ')},
      {10072, "Server: 10072: Unknown Error Code" + std::string(22, ' ')},
      // Only the low 16 bits count, read as a signed number.
      {0x10000 + 10061, "Server: 10061: WSAECONNREFUSED" + std::string(25, ' ')},
      {-1, "Server: -1: Unknown Error Code" + std::string(22, ' ')},
  };
  // 0x10000 + 10061 keeps only 10061 in its low 16 bits. For -1 the low 16 bits are 0xFFFF, which
  // read as signed is -1 again, so it prints as -1.
  for (const Case& c : cases) {
    EXPECT_EQ(vx::wire::socket_error_text(c.code), c.text) << c.code;
  }
}

// Every code from 10000 to 11010 has five digits, so each text is 8 + 5 + 2 + 40 = 55 characters.
// Exactly 50 of these codes have a name.
TEST(SocketErrorText, EveryCodeOfTheTableHasItsName) {
  int named = 0;
  for (int code = 10000; code <= 11010; ++code) {
    std::string text = vx::wire::socket_error_text(code);
    ASSERT_EQ(text.size(), std::string("Server: ").size() + 5 + 2 + 40) << code;
    if (text.find("Unknown Error Code") == std::string::npos) ++named;
  }
  EXPECT_EQ(named, 50);
}

// SocketError takes its code from the thread's last socket error, set here with WSASetLastError,
// and shows it in one information box with no extra buttons.
TEST(SocketErrorBox, ShowsThreadsLastErrorAsInformation) {
  std::vector<vx::ui::MessageBoxSpec> boxes;
  vx::ui::set_message_box_hook([&](const vx::ui::MessageBoxSpec& b) {
    boxes.push_back(b);
    return vx::kButtonOk;
  });
  WSASetLastError(WSAECONNREFUSED);
  vx::wire::SocketError();
  // The hook is removed before any ASSERT can return early, so later tests never see this lambda
  // and its captured vector.
  vx::ui::set_message_box_hook(nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Server: 10061: WSAECONNREFUSED" + std::string(25, ' '));
  EXPECT_EQ(boxes[0].title, "WinSock Error");
  EXPECT_EQ(boxes[0].icon, vx::kIconAsterisk);
  EXPECT_EQ(boxes[0].buttons, 0u);
}

// Message writing, seen piece by piece.
struct Piece {
  // The bytes of one call to the send callback, as the writer passed them.
  std::string data;
  // This flag is true when the writer passes more after this piece; only the end marker has it
  // false.
  bool more;
};

// The callback records every piece and returns SOCKET_ERROR on the call whose zero-based index
// equals fail_at, otherwise the full count. A fail_at of -1 never fails, and sent receives
// write_message's result.
std::vector<Piece> write(const vx::wire::Message& m, int fail_at = -1, bool* sent = nullptr) {
  std::vector<Piece> pieces;
  int index = 0;
  bool ok = vx::wire::write_message(m, [&](const char* d, int n, bool more) {
    pieces.push_back({std::string(d, static_cast<std::size_t>(n)), more});
    return index++ == fail_at ? SOCKET_ERROR : n;
  });
  if (sent) *sent = ok;
  return pieces;
}

// A request is a 20-byte header sent as one piece: action, then file number, each 4 bytes low
// first, then 12 bytes of information. The end marker follows alone.
TEST(WriteMessage, RequestIsHeaderAndEndMarker) {
  vx::wire::Message m;
  m.action = 24;
  m.file_id = 1;
  std::vector<Piece> pieces = write(m);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].data, bytes({0x18, 0, 0, 0, 1, 0, 0, 0}) + std::string(12, ' '));
  EXPECT_TRUE(pieces[0].more);
  EXPECT_EQ(pieces[1].data, kEnd);
  EXPECT_FALSE(pieces[1].more);
  m.addl_info = "ABCDEFGHIJKLMNOP";  // only the first 12 travel
  EXPECT_EQ(write(m)[0].data.substr(8), "ABCDEFGHIJKL");
  m.addl_info = "AB";  // a shorter text is padded with blanks
  m.action = -2;
  EXPECT_EQ(write(m)[0].data,
            bytes({0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}) + "AB" + std::string(10, ' '));
}

// Trailing blanks are cut before the length is sent. For example, 1501 'v' and 25 blanks send
// length 1501, then pieces of 1500 and 1. A length of 0 sends no piece at all.
TEST(WriteMessage, ValuesGoInPiecesOfAtMost1500) {
  struct Case {
    std::size_t length;
    std::vector<std::size_t> pieces;
  } cases[] = {
      {0, {}}, {37, {37}}, {1500, {1500}}, {1501, {1500, 1}}, {3000, {1500, 1500}},
  };
  for (const Case& c : cases) {
    std::string v(c.length, 'v');
    v += std::string(25, ' ');  // trailing spaces do not travel
    vx::wire::Message m;
    m.action = 0;
    m.file_id = 1;
    m.send_values = true;
    m.values = {v};
    std::vector<Piece> pieces = write(m);
    // header, length, pieces..., end marker
    ASSERT_EQ(pieces.size(), 3 + c.pieces.size()) << c.length;
    EXPECT_EQ(pieces[1].data, le32(static_cast<std::int32_t>(c.length)));
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_EQ(pieces[2 + i].data.size(), c.pieces[i]) << c.length;
      EXPECT_TRUE(pieces[2 + i].more);
    }
    EXPECT_EQ(pieces.back().data, kEnd);
  }
}

// With two values the pieces are: 0 header, 1 record length, 2 and 3 the two 1500-byte pieces, 4
// memo length, 5 "memo", 6 end marker. A failure before 6 stops the values but still sends the
// marker and reports success; only a failed marker returns false.
TEST(WriteMessage, FailedSendsEndTheValuesButNotTheEndMarker) {
  vx::wire::Message m;
  m.action = 0;
  m.file_id = 1;
  m.send_values = true;
  std::string big(3000, 'r');
  m.values = {big, "memo"};
  struct Case {
    int fail_at;
    std::size_t pieces;  // written, the failed one and the end marker included
    bool sent;
  } cases[] = {
      {0, 2, true},   // header: no values follow
      {1, 3, true},   // first length
      {2, 4, true},   // first piece of the record
      {3, 5, true},   // second piece
      {6, 7, false},  // the end marker itself
  };
  for (const Case& c : cases) {
    bool sent = true;
    std::vector<Piece> pieces = write(m, c.fail_at, &sent);
    EXPECT_EQ(pieces.size(), c.pieces) << c.fail_at;
    EXPECT_EQ(pieces.back().data, kEnd) << c.fail_at;
    EXPECT_EQ(sent, c.sent) << c.fail_at;
  }
  // With no file number neither header nor values are sent.
  m.file_id = 0;
  // File number 0 skips everything but the end marker.
  std::vector<Piece> pieces = write(m);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].data, kEnd);
}

// Reply parsing.
struct ParseCase {
  const char* name;
  ReplyParser::Mode mode;
  std::string reply;
  // The state the parser must reach. code, record and has_header are checked only when it is
  // kComplete.
  ReplyParser::State state;
  std::int32_t code = 0;
  std::string record = "";
  bool has_header = true;
};

// Feeding stops once the parser is done, so bytes after a finished reply, like the "zz" of "status
// then extra", are never given to it.
void feed_all(ReplyParser& p, const std::string& reply, std::size_t chunk) {
  for (std::size_t at = 0; at < reply.size() && !p.done(); at += chunk) {
    p.feed(reply.data() + at, std::min(chunk, reply.size() - at));
  }
}

ReplyParser parse(ReplyParser::Mode mode, const std::string& reply, std::size_t chunk) {
  ReplyParser p(mode);
  feed_all(p, reply, chunk);
  return p;
}

TEST(ReplyParser, FormsAndFaults) {
  using M = ReplyParser::Mode;
  using S = ReplyParser::State;
  std::string rec37(37, 'R');
  std::string with_marker = "ab" + kEnd + "cd";  // an end marker inside a value
  // A status reply is a 4-byte code and the 7-byte end marker, 11 bytes in all. A record reply is
  // the 20-byte header, then length-prefixed values and the marker. Because values carry their
  // length, a marker inside one does not end the reply, and record() is the first value only.
  ParseCase cases[] = {
      {"status", M::kStatus, status_reply(0), S::kComplete, 0},
      {"status code", M::kStatus, status_reply(52), S::kComplete, 52},
      {"status negative", M::kStatus, status_reply(-7), S::kComplete, -7},
      {"status then extra", M::kStatus, status_reply(3) + "zz", S::kComplete, 3},
      {"status, marker early", M::kStatus, "ab" + kEnd, S::kMalformed},
      {"status, no marker", M::kStatus, std::string(11, 'x'), S::kMalformed},
      {"record", M::kRecord, record_reply(0, rec37) + status_reply(0), S::kComplete, 0, rec37},
      {"record, empty image", M::kRecord, record_reply(0, "") + status_reply(0), S::kComplete, 0,
       ""},
      {"record, code", M::kRecord, record_reply(33, "old") + status_reply(33), S::kComplete, 33,
       "old"},
      {"record, marker in value", M::kRecord, record_reply(0, with_marker) + status_reply(0),
       S::kComplete, 0, with_marker},
      {"record, three values", M::kRecord,
       vx::testing::header(0) + vx::testing::value("a") + vx::testing::value("b") +
           vx::testing::value("c") + kEnd + status_reply(0),
       S::kComplete, 0, "a"},
      {"record, end marker alone", M::kRecord, kEnd + status_reply(0), S::kComplete, 0, "", false},
      {"record, header cut short", M::kRecord, le32(0) + kEnd + status_reply(0), S::kMalformed},
      {"record, negative length", M::kRecord, vx::testing::header(0) + le32(-5) + "abc" + kEnd,
       S::kMalformed},
      {"record, length past limit", M::kRecord, vx::testing::header(0) + le32(100000) + "abc",
       S::kMalformed},
      {"record, broken marker", M::kRecord,
       vx::testing::header(0) + bytes({9, 9, 5, 9, 2, 2, 8}) + status_reply(0), S::kMalformed},
      {"record, bad status", M::kRecord, record_reply(0, "x") + "1234567890A", S::kMalformed},
      {"record, no status yet", M::kRecord, record_reply(0, "x") + status_reply(0).substr(0, 10),
       S::kGathering},
  };
  // A parser reset after every reply, whatever state it ended in, reads each as a new
  // one would.
  ReplyParser reused(M::kStatus);
  for (const ParseCase& c : cases) {
    // Each reply is fed in pieces of 1, 3 and 2000 bytes, so every field boundary is crossed, as
    // well as arriving whole.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{2000}}) {
      ReplyParser fresh = parse(c.mode, c.reply, chunk);
      reused.reset(c.mode);
      feed_all(reused, c.reply, chunk);
      for (const ReplyParser* p : {&fresh, &reused}) {
        SCOPED_TRACE(p == &reused ? "reused" : "new");
        ASSERT_EQ(p->state(), c.state) << c.name << " in pieces of " << chunk;
        // Only a complete reply has a code and record worth checking. A malformed or
        // still-gathering reply is judged by its state alone.
        if (c.state != S::kComplete) continue;
        EXPECT_EQ(p->code(), c.code) << c.name;
        if (c.mode == M::kRecord) {
          EXPECT_EQ(p->has_header(), c.has_header) << c.name;
          EXPECT_EQ(std::string(p->record()), c.record) << c.name;
        }
      }
    }
  }
}

// After the header every 4 zero bytes is a well-formed empty value and never an end marker. The
// loop therefore ends only when the parser stops on its size limit, having gathered no more than
// kMaxMessage.
TEST(ReplyParser, RejectsRepliesPastTheSizeLimit) {
  // Empty values without end: each is well formed, together they pass the limit.
  ReplyParser p(ReplyParser::Mode::kRecord);
  std::string start = vx::testing::header(0);
  p.feed(start.data(), start.size());
  std::string filler(2000, '\0');
  while (!p.done()) p.feed(filler.data(), filler.size());
  EXPECT_NE(p.state(), ReplyParser::State::kComplete);
  EXPECT_LE(p.gathered(), vx::wire::kMaxMessage);
}

// apply_record_reply copies the first value into RECORDLEN bytes of RECORDBUF, pads a short one
// with blanks and cuts a long one. "abc" into 8 bytes gives "abc" and five blanks, and NUL bytes
// in the value are copied as they are.
TEST(ApplyRecordReply, CopiesCutsPadsOrLeavesAlone) {
  struct Case {
    const char* name;
    std::string reply;
    std::string before;
    std::string after;
    vx::wire::RecordOutcome outcome;
  } cases[] = {
      {"shorter", record_reply(0, "abc") + status_reply(0), "XXXXXXXX", "abc     ",
       vx::wire::RecordOutcome::kCopied},
      {"longer", record_reply(0, "abcdefghijk") + status_reply(0), "XXXXXXXX", "abcdefgh",
       vx::wire::RecordOutcome::kCopied},
      {"all spaces", record_reply(0, "") + status_reply(0), "XXXXXXXX", "        ",
       vx::wire::RecordOutcome::kCopied},
      {"zero bytes kept", record_reply(0, std::string("a\0\0", 3)) + status_reply(0), "XXXXXXXX",
       std::string("a\0\0     ", 8), vx::wire::RecordOutcome::kCopied},
      {"code", record_reply(33, "abc") + status_reply(33), "XXXXXXXX", "XXXXXXXX",
       vx::wire::RecordOutcome::kServerCode},
      {"no header", kEnd + status_reply(0), "XXXXXXXX", "XXXXXXXX",
       vx::wire::RecordOutcome::kNoRecord},
      {"no value", vx::testing::header(0) + kEnd + status_reply(0), "XXXXXXXX", "XXXXXXXX",
       vx::wire::RecordOutcome::kNoRecord},
  };
  // A nonzero server code, a reply with only the end marker, and a header with no value each leave
  // all eight X in place and say why through the outcome.
  for (const Case& c : cases) {
    std::string buf = c.before;
    vx::FCB fcb{};
    fcb.RECORDBUF = reinterpret_cast<std::uintptr_t>(buf.data());
    fcb.RECORDLEN = static_cast<std::int32_t>(buf.size());
    ReplyParser p = parse(ReplyParser::Mode::kRecord, c.reply, 2000);
    ASSERT_EQ(p.state(), ReplyParser::State::kComplete) << c.name;
    EXPECT_EQ(vx::wire::apply_record_reply(p, fcb), c.outcome) << c.name;
    EXPECT_EQ(buf, c.after) << c.name;
  }
}

}  // namespace
