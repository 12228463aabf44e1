// The form: a window manager that adds, changes or deletes one record of a file.
//
// The form edits a private copy of the record and its memos, never the file's record
// buffer: that buffer is shared by every thread of the process (other windows, the
// record server's workers) and may be overwritten at any moment. The window's entries
// are bound to the private copy (Field, Memo). The copy moves into the shared buffer
// only on OK, under the file's lock (vx::LocalFileLock), together with the write.
//
// Contract:
//  - Prime() (from the open step, after PRIMARY is set and the file opened) prepares
//    the copy for REQUEST and returns kLevelBenign when the window is to run:
//      insert (1): every field blank or zero, the memos blank;
//      change (2): the record at the chosen position (classlib/chosen_record.h), read
//        again from the file; the copy as read is kept to compare with on OK. A record
//        that cannot be read is reported and gives kLevelSkip;
//      delete (3): the record is read as for a change, the user is asked to confirm
//        (No is the default), and only a Yes deletes it, when the file still holds it
//        as read. RESPONSE is completed or cancelled; returns kLevelSkip (no window);
//      anything else: kLevelSkip.
//  - OK (OKCONTROL accepted, or Enter): insert adds the copy; change first reads the
//    record again and refuses the put when it differs from the copy as primed (another
//    user changed or deleted it). A refused write is reported through ERRORS and the
//    form stays open with the user's input as it was. After a write the position of
//    the record written becomes the chosen position, the history record takes the copy
//    and the window ends with the response completed.
//  - Text that an entry's picture rejects (kEventRejected) leaves the field as it was;
//    the user is told in a box naming the field and what it takes (the narrower of its
//    type's range and its picture's digits), and the focus goes back to the entry.
//  - History: with HISTORYKEY set, that key, or the toolbar's "Previous value", in an
//    entry that has a history pair copies that field from the history record into the
//    copy. The history record is process-wide (FormHistory) and holds the record as a
//    form last saved it.
//  - Leaving the program (forms_allow_exit): a form closed for it whose copy differs
//    from the record as primed asks "Save changes to this record?" (Yes / No / Cancel,
//    Cancel the default). Yes writes as OK does and stays open when the write is
//    refused; Cancel keeps the form open and the program running; No drops the input.
//  - Locks: the file's lock is held only around the form's own reads and writes of the
//    file and its use of the shared buffer; never across a call that may travel.
#ifndef VX_CLASSLIB_FORM_H_
#define VX_CLASSLIB_FORM_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "classlib/filemanager.h"
#include "classlib/relationmanager.h"
#include "classlib/windowmanager.h"
#include "runtime/fcb.h"

namespace vx {

// A record and its memos as bytes, in the file's layout.
struct RecordImage {
  std::vector<char> record;
  std::vector<std::vector<char>> memos;
  bool operator==(const RecordImage&) const = default;
};

// The record as a form last saved it, shared by every run of the form in the process.
// Thread-safe: forms on several threads read and write it.
class FormHistory {
 public:
  // Sizes it for `file` and clears it (blank text, zero numbers, blank memos), the
  // first time it is called in the process only; later calls keep what it holds.
  void ClearOnce(const FCB* file);
  void Save(const RecordImage& image);
  // Copies field `number` (from 1; the memos follow the record's fields) into `to`.
  bool CopyField(const FCB* file, std::int32_t number, RecordImage* to);

 private:
  std::mutex mutex_;
  bool cleared_ = false;
  RecordImage image_;
};

class FormManager;

// Leaving the program with forms open, for the frame when it is asked to close. True
// when no form is running: the frame may close now. Otherwise every running form is
// asked to close (each asks about unsaved input on its own thread), the frame stays
// open (RT_KeepWindowOpen), and a form that did close for it asks `frame_thread` to
// close again. Thread-safe.
bool forms_allow_exit(std::int32_t frame_thread);

// The toolbar's target on a form: "Previous value" (2011) and help (2012); the
// browse's buttons do nothing here.
class FormToolbarClass : public ToolbarClass {
 public:
  std::int32_t TakeToolbar(std::int32_t control) override;
  // Attaches the target to `form`; with `history` on, 2011 gives the previous value.
  void Init(FormManager* form, bool history);
  std::int32_t HelpButton = 0;

 private:
  FormManager* form_ = nullptr;
  bool history_ = false;
};

class FormManager : public WindowManager {
 public:
  // The private copy is sized for `file` (its record length and memos).
  explicit FormManager(FCB* file, const WindowDef* def = nullptr);

  // Bindings of entries to the private copy, for the window definition.
  Binding Field(std::int32_t control, std::int32_t field);
  Binding Memo(std::int32_t control, std::uint32_t memo = 0);

  // Settings of the open step.
  void AddFile(FileManager* file) { files_.push_back(file); }
  void AddHistoryFile(FormHistory* history) { history_ = history; }
  void AddHistoryField(std::int32_t control, std::int32_t field);
  std::int32_t HISTORYKEY = 0;
  RelationManager* PRIMARY = nullptr;
  std::string HelpTopic;

  std::int32_t Prime();
  // Copies the focused entry's (or `control`'s) value from the history record.
  void History(std::int32_t control = 0);

  // The class library's open step and take-down. A form that priming kept from
  // opening (kLevelSkip) still takes down with success, so that its window's files
  // are closed again.
  std::int32_t Init() override;
  std::int32_t Kill() override;
  std::int32_t TakeAccepted() override;
  std::int32_t TakeWindowEvent() override;
  std::int32_t TakeFieldEvent() override;
  // The copy differs from the record as primed (or as last written).
  bool Edited() const { return image_ != primed_; }

  const RecordImage& image() const { return image_; }
  FCB* file() const { return file_; }

 protected:
  // Writes the copy (add or put); kLevelBenign when written, else reported.
  virtual std::int32_t Write();

 private:
  std::int32_t PrimeChange(bool for_delete);
  std::int32_t Delete();
  // Asked to close so that the program can end; false when the form stays open.
  bool CloseForExit();
  void TellRejected(std::int32_t control);
  std::string FieldName(std::int32_t control) const;

  FCB* file_;
  bool started_ = false;  // Init succeeded and Kill has not run since
  RecordImage image_;     // what the user edits
  RecordImage primed_;    // the record as read for a change or delete
  std::int64_t position_ = 0;
  std::vector<FileManager*> files_;
  FormHistory* history_ = nullptr;
  std::map<std::int32_t, std::int32_t> history_fields_;  // control -> field
  std::map<std::int32_t, std::int32_t> bound_fields_;    // control -> field
};

}  // namespace vx

#endif  // VX_CLASSLIB_FORM_H_
