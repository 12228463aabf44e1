#include "wire/server_build.h"

#include <string>

#include "runtime/files.h"
#include "wire/transfer.h"
#include "wire/wire.h"

namespace vx::wire::server_build {

std::int32_t file_id_of(const vx::FCB* file) {
  if (file == nullptr) return 0;
  // Read in place, with no copies: every reply asks.
  const vx::TypeDesc* t = vx::type_desc(*file);
  if (t == nullptr || t->count < 1 || t->fields[0].label == nullptr) return 0;
  std::string_view label = t->fields[0].label, subject = SUB_MASTERC;
  if (label == "SUB:MASTERC") return kSubjectFileId;  // as the program declares it
  if (label.size() != subject.size()) return 0;
  // Labels are ASCII names; fold case by hand, the same under every locale.
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (upper(label[i]) != upper(subject[i])) return 0;
  }
  return kSubjectFileId;
}

namespace {

// The message of a reply: header and, for the subject file with SENDFILE, the record
// buffer and the first memo as values. The views point into the file's buffers.
Message reply_message(std::int32_t action, vx::FCB* file, std::string_view addl_info,
                      bool send_values) {
  Message m;
  m.action = action;
  m.file_id = file_id_of(file);
  m.addl_info = addl_info;
  m.send_values = send_values;
  if (m.file_id == kSubjectFileId && send_values) {
    const char* record = vx::record_buffer(*file);
    std::int32_t record_len = file->RECORDLEN;
    m.values.emplace_back(record ? record : "",
                          record && record_len > 0 ? static_cast<std::size_t>(record_len) : 0);
    const vx::MemoTable* memos = vx::memo_table(*file);
    if (memos != nullptr && memos->count > 0 && memos->memos[0].buffer != nullptr) {
      m.values.emplace_back(memos->memos[0].buffer, memos->memos[0].size);
    } else {
      m.values.emplace_back();
    }
  }
  return m;
}

void append_value(std::string* out, std::string_view value) {
  std::size_t len = trimmed_length(value);
  append_le32(out, static_cast<std::int32_t>(len));
  out->append(value.data(), len);
}

}  // namespace

void append_reply(std::int32_t PASSEDACTION, vx::FCB* PASSEDFILE, std::string_view ADDLINFO,
                  bool SENDFILE, std::string* out) {
  // The bytes write_message would send for reply_message(...), appended in place: the
  // worker builds one per request.
  const std::int32_t file_id = file_id_of(PASSEDFILE);
  if (file_id != 0) {
    char header[kHeaderSize];
    encode_header(header, PASSEDACTION, file_id, ADDLINFO);
    out->append(header, kHeaderSize);
    if (SENDFILE && file_id == kSubjectFileId) {
      const char* record = vx::record_buffer(*PASSEDFILE);
      std::int32_t record_len = PASSEDFILE->RECORDLEN;
      append_value(out, std::string_view(
                            record ? record : "",
                            record && record_len > 0 ? static_cast<std::size_t>(record_len) : 0));
      const vx::MemoTable* memos = vx::memo_table(*PASSEDFILE);
      if (memos != nullptr && memos->count > 0 && memos->memos[0].buffer != nullptr) {
        append_value(out, std::string_view(memos->memos[0].buffer, memos->memos[0].size));
      } else {
        append_value(out, std::string_view());
      }
    }
  }
  out->append(kEndMarker, kEndMarkerSize);
}

std::int32_t VX_SENDREQUEST(std::int32_t PASSEDSOCKET, std::int32_t PASSEDACTION,
                            vx::FCB* PASSEDFILE, std::string_view ADDLINFO, bool SENDFILE,
                            bool RECVFILE, bool READ_REPLY) {
  Message m = reply_message(PASSEDACTION, PASSEDFILE, ADDLINFO, SENDFILE);
  auto socket = static_cast<SOCKET>(static_cast<std::uint32_t>(PASSEDSOCKET) & 0xFFFF);
  // Record mode has no caller in the server; it reads as status mode would.
  (void)RECVFILE;
  ExchangeResult r = exchange(socket, m, READ_REPLY ? ReplyMode::kStatus : ReplyMode::kNone);
  return r.complete ? r.code : 0;
}

}  // namespace vx::wire::server_build
