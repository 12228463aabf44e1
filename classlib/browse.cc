#include "classlib/browse.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "classlib/chosen_record.h"
#include "runtime/error.h"
#include "runtime/files.h"
#include "runtime/keys.h"
#include "runtime/window.h"

namespace vx {

// ---- steps

void StepClass::SetLimits(const FieldDesc& field, const char* low_image, const char* high_image) {
  field_ = &field;
  low_ = value(low_image);
  high_ = value(high_image);
}

std::int32_t StepClass::Thumb(const char* image) const {
  if (field_ == nullptr || !(high_ > low_)) return 0;
  double t = (value(image) - low_) / (high_ - low_) * kThumbRange;
  return static_cast<std::int32_t>(std::clamp(std::lround(t), 0L, static_cast<long>(kThumbRange)));
}

double StepLongClass::value(const char* image) const {
  return field_number(*field_, image);
}

void StepLongClass::Place(std::int32_t thumb, char* image) const {
  if (field_ == nullptr) return;
  double v = low_ + (high_ - low_) * thumb / kThumbRange;
  char* p = image + field_->offset;
  switch (field_->type) {
    case FieldType::kLong: {
      std::int32_t n = static_cast<std::int32_t>(std::floor(v));
      std::memcpy(p, &n, 4);
      break;
    }
    case FieldType::kShort: {
      std::int16_t n = static_cast<std::int16_t>(std::floor(v));
      std::memcpy(p, &n, 2);
      break;
    }
    case FieldType::kByte:
      *p = static_cast<char>(std::clamp(std::floor(v), 0.0, 255.0));
      break;
    case FieldType::kReal:
      std::memcpy(p, &v, 8);
      break;
    case FieldType::kDecimal: {
      // Scaled to the field's places, rounded down so the place is at or before v.
      std::int64_t scaled =
          static_cast<std::int64_t>(std::floor(v * std::pow(10.0, field_->places)));
      std::uint64_t mag = scaled < 0 ? static_cast<std::uint64_t>(-scaled) : scaled;
      std::memset(p, 0, field_->size);
      for (int i = static_cast<int>(field_->size) * 2 - 1; i >= 1; --i) {
        int digit = static_cast<int>(mag % 10);
        mag /= 10;
        unsigned char& b = reinterpret_cast<unsigned char&>(p[i / 2]);
        b = (i % 2 == 0) ? static_cast<unsigned char>((b & 0x0F) | (digit << 4))
                         : static_cast<unsigned char>((b & 0xF0) | digit);
      }
      if (scaled < 0) p[0] = static_cast<char>((p[0] & 0x0F) | 0xF0);
      break;
    }
    case FieldType::kString:
      break;
  }
}

namespace {

// The alphabet a text step counts in: the blank (and everything that is not a letter
// or digit) first, then digits, then letters.
constexpr int kAlphabet = 37;

int alpha_index(unsigned char c) {
  if (std::isdigit(c)) return 1 + (c - '0');
  if (std::isalpha(c)) return 11 + (std::toupper(c) - 'A');
  return 0;
}

char alpha_char(int i) {
  if (i <= 0) return ' ';
  if (i <= 10) return static_cast<char>('0' + i - 1);
  return static_cast<char>('A' + std::min(i - 11, 25));
}

}  // namespace

void StepStringClass::Init(std::uint8_t flags, int depth) {
  flags_ = flags;
  depth_ = std::clamp(depth, 1, 6);
}

double StepStringClass::value(const char* image) const {
  const char* p = image + field_->offset;
  double v = 0;
  for (int i = 0; i < depth_; ++i) {
    unsigned char c = i < static_cast<int>(field_->size) ? static_cast<unsigned char>(p[i]) : ' ';
    int k = (flags_ & kStepAlpha) ? alpha_index(c) : c * kAlphabet / 256;
    v = v * kAlphabet + k;
  }
  return v;
}

void StepStringClass::Place(std::int32_t thumb, char* image) const {
  if (field_ == nullptr) return;
  double v = std::floor(low_ + (high_ - low_) * thumb / kThumbRange);
  char* p = image + field_->offset;
  std::memset(p, 0, field_->size);
  std::string text(static_cast<std::size_t>(depth_), ' ');
  for (int i = depth_ - 1; i >= 0; --i) {
    int k = static_cast<int>(std::fmod(v, kAlphabet));
    v = std::floor(v / kAlphabet);
    text[static_cast<std::size_t>(i)] = alpha_char(k);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  std::memcpy(p, text.data(), std::min(text.size(), static_cast<std::size_t>(field_->size)));
}

// ---- locator

void LocatorClass::Init(std::int32_t field, bool no_case) {
  field_ = field;
  no_case_ = no_case;
}

bool LocatorClass::Place(std::int32_t code, const TypeDesc& type, char* image) const {
  if (field_ < 1 || static_cast<std::uint32_t>(field_) > type.count || !key_is_char(code)) {
    return false;
  }
  const FieldDesc& f = type.fields[field_ - 1];
  unsigned char c = static_cast<unsigned char>(code);
  char* p = image + f.offset;
  if (f.type == FieldType::kString) {
    if (no_case_) c = static_cast<unsigned char>(std::toupper(c));
    std::memset(p, 0, f.size);
    p[0] = static_cast<char>(c);
    return true;
  }
  // A numeric field: the digit typed is the value sought.
  if (!std::isdigit(c)) return false;
  field_lowest(f, image);
  std::int32_t digit = c - '0';
  switch (f.type) {
    case FieldType::kLong:
      std::memcpy(p, &digit, 4);
      return true;
    case FieldType::kShort: {
      std::int16_t d = static_cast<std::int16_t>(digit);
      std::memcpy(p, &d, 2);
      return true;
    }
    case FieldType::kByte:
      *p = static_cast<char>(digit);
      return true;
    case FieldType::kReal: {
      double d = digit;
      std::memcpy(p, &d, 8);
      return true;
    }
    case FieldType::kDecimal: {
      // digit * 10^places: its digit nibble sits `places` places from the end.
      std::memset(p, 0, f.size);
      int nibble = static_cast<int>(f.size) * 2 - 1 - f.places;
      if (nibble < 1) return false;
      unsigned char& b = reinterpret_cast<unsigned char&>(p[nibble / 2]);
      b = (nibble % 2 == 0) ? static_cast<unsigned char>(digit << 4)
                            : static_cast<unsigned char>(b | digit);
      return true;
    }
    default:
      return false;
  }
}

// ---- browse

std::vector<std::string> RowList::texts(std::size_t row) const {
  std::vector<std::string> out;
  texts(row, SIZE_MAX, &out);
  return out;
}

void RowList::texts(std::size_t row, std::size_t limit, std::vector<std::string>* out) const {
  if (row < 1 || row > rows.size()) {
    out->clear();
    return;
  }
  const std::string& r = rows[row - 1];
  out->resize(std::min<std::size_t>(layout_->count, limit));
  for (std::size_t i = 0; i < out->size(); ++i)
    field_text(layout_->fields[i], r.data(), &(*out)[i]);
}

ListSource RowList::source() {
  ListSource s;
  s.count = [this] { return rows.size(); };
  s.row = [this](std::size_t i) { return texts(i); };
  // A list shows the first fields; the rest (the record's position among them) are
  // not turned into text for every row shown.
  s.first_cells = [this](std::size_t i, std::size_t cells, std::vector<std::string>* out) {
    texts(i, cells, out);
  };
  return s;
}

void BrowseClass::Init(std::int32_t list, std::int32_t position_field, View* view, RowList* rows,
                       RelationManager* relations, WindowManager* window) {
  list_ = list;
  position_field_ = position_field;
  view_ = view;
  rows_ = rows;
  relations_ = relations;
  window_ = window;
  if (window_ != nullptr) window_->AddComponent(this);
}

std::int32_t BrowseClass::AddSortOrder(StepClass* step, std::int32_t key) {
  orders_.push_back(Order{step, key});
  return static_cast<std::int32_t>(orders_.size());
}

void BrowseClass::AddLocator(LocatorClass* locator) {
  if (!orders_.empty()) orders_.back().locator = locator;
}

void BrowseClass::AddField(std::int32_t view_field, std::int32_t row_field) {
  fields_.emplace_back(view_field, row_field);
  row_plan_for_ = SIZE_MAX;
}

const BrowseClass::Order* BrowseClass::current() const {
  if (order_ < 1 || order_ > static_cast<std::int32_t>(orders_.size())) return nullptr;
  return &orders_[order_ - 1];
}

std::int32_t BrowseClass::key_of_current() const {
  const Order* o = current();
  return o != nullptr ? o->key : 0;
}

std::int32_t BrowseClass::page_size() const {
  int x = 0, y = 0, width = 0, height = 0;
  if (!RT_GETPOSITION(list_, &x, &y, &width, &height)) return 1;
  return std::max(1, (height - kListHeaderHeight) / kListRowHeight);
}

std::int64_t BrowseClass::row_position(std::size_t row) const {
  if (row < 1 || row > rows_->records() || position_field_ < 1) return 0;
  const FieldDesc& f = rows_->layout()->fields[position_field_ - 1];
  std::int64_t position = 0;
  std::memcpy(&position, rows_->rows[row - 1].data() + f.offset, sizeof position);
  return position;
}

const std::vector<BrowseClass::FieldCopy>& BrowseClass::row_plan() const {
  std::size_t made_for = view_->fields().size() * 1000 + fields_.size();
  if (made_for == row_plan_for_) return row_plan_;
  const TypeDesc* layout = rows_->layout();
  std::vector<std::size_t> starts;
  std::size_t at = 0;
  for (std::size_t i = 0; i < view_->fields().size(); ++i) {
    starts.push_back(at);
    at += view_->field(i).size;
  }
  row_plan_.clear();
  for (const auto& [vf, rf] : fields_) {
    if (vf < 1 || static_cast<std::size_t>(vf) > starts.size()) continue;
    if (rf < 1 || static_cast<std::uint32_t>(rf) > layout->count) continue;
    const FieldDesc& d = layout->fields[rf - 1];
    std::size_t n = std::min<std::size_t>(d.size, view_->field(vf - 1).size);
    row_plan_.push_back(FieldCopy{starts[vf - 1], d.offset, n});
  }
  row_plan_for_ = made_for;
  return row_plan_;
}

std::string BrowseClass::row_from(const std::string& projection, std::int64_t position) const {
  const TypeDesc* layout = rows_->layout();
  std::string row(rows_->row_size(), '\0');
  for (const FieldCopy& c : row_plan()) {
    if (c.from + c.size <= projection.size())
      std::memcpy(row.data() + c.to, projection.data() + c.from, c.size);
  }
  if (position_field_ >= 1 && static_cast<std::uint32_t>(position_field_) <= layout->count) {
    const FieldDesc& p = layout->fields[position_field_ - 1];
    if (p.size >= sizeof position) std::memcpy(row.data() + p.offset, &position, sizeof position);
  }
  return row;
}

// A record image with every key component at its lowest, so a key value placed in it
// starts before every record with that value.
std::string BrowseClass::lowest_key_image() const {
  FCB* f = view_->file();
  std::string image(static_cast<std::size_t>(f->RECORDLEN), '\0');
  const TypeDesc* t = type_desc(*f);
  const KeyTable* keys = key_table(*f);
  for (std::uint32_t k = 0; keys != nullptr && k < keys->count; ++k) {
    for (std::uint8_t c = 0; c < keys->keys[k].component_count; ++c) {
      std::uint16_t field = keys->keys[k].components[c];
      if (field >= 1 && field <= t->count) field_lowest(t->fields[field - 1], image.data());
    }
  }
  return image;
}

// The key value of a row: its projected fields put back where the record holds them.
std::string BrowseClass::image_from_row(const std::string& row) const {
  std::string image = lowest_key_image();
  const TypeDesc* layout = rows_->layout();
  for (const auto& [vf, rf] : fields_) {
    if (vf < 1 || static_cast<std::size_t>(vf) > view_->fields().size()) continue;
    if (rf < 1 || static_cast<std::uint32_t>(rf) > layout->count) continue;
    const FieldDesc& to = view_->field(vf - 1);
    const FieldDesc& from = layout->fields[rf - 1];
    std::memcpy(image.data() + to.offset, row.data() + from.offset, std::min(to.size, from.size));
  }
  return image;
}

BrowseClass::Anchor BrowseClass::anchor_of_row(std::size_t row) const {
  Anchor a;
  if (row < 1 || row > rows_->records()) return a;
  a.kind = Anchor::kPosition;
  a.position = row_position(row);
  a.image = image_from_row(rows_->rows[row - 1]);
  return a;
}

bool BrowseClass::fill(const Anchor& anchor, std::int32_t want_row, std::int32_t select_row) {
  const std::int32_t page = page_size();
  page_ = page;
  want_row = std::clamp(want_row, 1, page);
  std::vector<std::string> before;  // nearest first
  std::vector<std::string> after;   // the anchor's record first
  bool found = false;
  std::int32_t error = 0;
  FCB* file = view_->file();
  {
    LocalFileLock lock(file);
    away_ = !lock.held();
    ViewReader r(view_, key_of_current());
    // Leaves the reader on the anchor's record, read in the direction the page is
    // read from it, so that the reads go on without positioning again. Each
    // positioning says how many records its reads will take, so the page comes in
    // one query (the anchor's record and a page beyond it where the page starts
    // beyond the anchor).
    switch (away_ ? Anchor::kNone : anchor.kind) {
      case Anchor::kNone:
        break;
      case Anchor::kFirst:
        r.ReadAhead(page);
        r.SeekToFirst();
        break;
      case Anchor::kLast:
        r.ReadAhead(page);
        r.SeekToLast();
        want_row = page;
        break;
      case Anchor::kKey:
        r.ReadAhead(page);
        r.Seek(anchor.image.data());
        if (!r.Valid()) {
          r.ReadAhead(page);
          r.SeekToLast();  // past the end: the last page
          want_row = page;
        }
        break;
      case Anchor::kPosition:
        // Rows before the anchor's come first: read back from it.
        r.ReadAhead(want_row == 1 ? page : want_row);
        r.SeekPosition(anchor.position, want_row == 1 ? +1 : -1);
        // Gone meanwhile: the record now at or after its key value stands in.
        if (!r.Valid() && !anchor.image.empty()) r.Seek(anchor.image.data());
        if (!r.Valid()) r.SeekToLast();
        break;
      case Anchor::kAfter:
        r.ReadAhead(page + 1);
        r.SeekPosition(anchor.position);
        if (r.Valid()) {
          r.Next();
        } else {
          r.Seek(anchor.image.data());  // the edge is gone: what follows its key value
        }
        break;
      case Anchor::kBefore:
        r.ReadAhead(page + 1);
        r.SeekPosition(anchor.position, -1);
        if (!r.Valid()) r.Seek(anchor.image.data());
        if (r.Valid()) r.Prev();
        break;
    }
    if (r.Valid()) {
      found = true;
      std::int64_t anchor_position = r.position();
      after.push_back(row_from(r.projection(), r.position()));
      auto total = [&] { return static_cast<std::int32_t>(before.size() + after.size()); };
      // Each reads no record beyond what the page takes.
      auto read_back = [&](std::int32_t limit) {
        while (static_cast<std::int32_t>(before.size()) < limit && total() < page) {
          r.Prev();
          if (!r.Valid()) break;
          before.push_back(row_from(r.projection(), r.position()));
        }
      };
      auto read_on = [&] {
        while (total() < page) {
          r.Next();
          if (!r.Valid()) break;
          after.push_back(row_from(r.projection(), r.position()));
        }
      };
      // Where the order ends within the page, the page is its first (last) records:
      // read from that end in one query, the anchor keeping its record among them.
      // False when the anchor is not among them (gone meanwhile).
      auto fill_from_end = [&](int end) {
        std::vector<std::string> rows;  // from the end inwards
        std::size_t at = static_cast<std::size_t>(page);
        r.ReadAhead(page);
        end > 0 ? r.SeekToLast() : r.SeekToFirst();
        while (r.Valid()) {
          if (r.position() == anchor_position) at = rows.size();
          rows.push_back(row_from(r.projection(), r.position()));
          if (static_cast<std::int32_t>(rows.size()) == page) break;
          end > 0 ? r.Prev() : r.Next();
        }
        if (at >= rows.size()) return false;
        before.clear();
        after.clear();
        auto& to_anchor = end > 0 ? after : before;  // nearest the anchor first
        auto& past = end > 0 ? before : after;
        for (std::size_t i = end > 0 ? at + 1 : at; i-- > 0;)
          to_anchor.push_back(std::move(rows[i]));
        for (std::size_t i = end > 0 ? at + 1 : at; i < rows.size(); ++i)
          past.push_back(std::move(rows[i]));
        return true;
      };
      if (want_row == 1) {
        // Forward first; back only when the order ends within the page.
        read_on();
        if (total() < page && !(r.status() == 0 && fill_from_end(+1))) {
          r.ReadAhead(page - total() + 1);
          r.SeekPosition(anchor_position, -1);
          if (r.Valid()) read_back(page);
        }
      } else {
        read_back(want_row - 1);
        bool whole = false;
        if (total() < page) {
          whole = static_cast<std::int32_t>(before.size()) < want_row - 1 && r.status() == 0 &&
                  fill_from_end(-1);
          if (!whole) {
            r.ReadAhead(page - total() + 1);
            r.SeekPosition(anchor_position);
            if (r.Valid()) read_on();
          }
        }
        // Near the end: more from before the earliest row read, to fill the page.
        if (!whole && total() < page && static_cast<std::int32_t>(before.size()) == want_row - 1) {
          r.ReadAhead(page - total() + 1);
          r.SeekPosition(before.empty() ? anchor_position : row_position_of(before.back()), -1);
          if (r.Valid()) read_back(page);
        }
      }
    }
    error = r.status();
  }
  report(error);
  if (away_) {
    show();  // the page as it was, until the file is this process's again
    return false;
  }
  if (!found && (anchor.kind == Anchor::kAfter || anchor.kind == Anchor::kBefore)) return false;
  rows_->rows.clear();
  for (auto it = before.rbegin(); it != before.rend(); ++it) rows_->rows.push_back(std::move(*it));
  selected_ = after.empty() ? 0 : static_cast<std::int32_t>(rows_->rows.size()) + 1;
  for (auto& row : after) rows_->rows.push_back(std::move(row));
  if (selected_ == 0 && !rows_->rows.empty()) selected_ = 1;
  if (select_row > 0 && !rows_->rows.empty()) {
    selected_ = std::min(select_row, static_cast<std::int32_t>(rows_->rows.size()));
  }
  show();
  return found;
}

// A read error goes to the window's error reporter once, not again for every move
// that meets it, until a read succeeds.
void BrowseClass::report(std::int32_t error) {
  // A read that met the take-down closing the file is no error of the user's.
  if (program_ending()) return;
  if (error != 0 && error != last_error_ && window_ != nullptr && window_->ERRORS != nullptr) {
    window_->ERRORS->Throw(error, "Error reading the file.");
  }
  last_error_ = error;
}

std::int64_t BrowseClass::row_position_of(const std::string& row) const {
  const FieldDesc& f = rows_->layout()->fields[position_field_ - 1];
  std::int64_t position = 0;
  std::memcpy(&position, row.data() + f.offset, sizeof position);
  return position;
}

void BrowseClass::show() {
  RT_DISPLAY(list_);
  RT_SetPropS(list_, kPropSelected, std::to_string(selected_));
  std::int32_t thumb = -1;
  const Order* o = current();
  if (o != nullptr && o->step != nullptr && selected_ >= 1) {
    thumb = o->step->Thumb(image_from_row(rows_->rows[selected_ - 1]).data());
  }
  RT_SetPropS(list_, kPropThumb, std::to_string(thumb));
}

// The step's range: the key values of the order's first and last records.
void BrowseClass::set_limits() {
  const Order* o = current();
  if (o == nullptr || o->step == nullptr || o->key < 1) return;
  FCB* f = view_->file();
  const KeyTable* keys = key_table(*f);
  if (keys == nullptr || static_cast<std::uint32_t>(o->key) > keys->count) return;
  std::uint16_t first_field = keys->keys[o->key - 1].components[0];
  const FieldDesc& field = type_desc(*f)->fields[first_field - 1];
  std::string low = lowest_key_image(), high = low;
  {
    LocalFileLock lock(f);
    if (!lock.held()) return;  // the range stays as it was
    ViewReader r(view_, o->key);
    r.SeekToFirst();
    if (r.Valid()) low = image_from_row(row_from(r.projection(), r.position()));
    r.SeekToLast();
    if (r.Valid()) high = image_from_row(row_from(r.projection(), r.position()));
  }
  o->step->SetLimits(field, low.data(), high.data());
}

void BrowseClass::ResetSort(bool force) {
  SetSort(1, force);
}

void BrowseClass::SetSort(std::int32_t order, bool force) {
  if (order < 1 || order > static_cast<std::int32_t>(orders_.size())) return;
  if (order == order_ && !force) return;
  Anchor keep = anchor_of_row(static_cast<std::size_t>(selected_));
  std::int32_t row = selected_;
  order_ = order;
  set_limits();
  // The selected record stays selected, found by its position in the new order.
  if (keep.kind == Anchor::kPosition) {
    fill(keep, row);
  } else {
    fill(Anchor{}, 1);
  }
}

void BrowseClass::ResetFromSelected() {
  if (selected_ < 1 || rows_->records() == 0) {
    fill(Anchor{}, 1);
    return;
  }
  fill(anchor_of_row(static_cast<std::size_t>(selected_)), selected_);
}

void BrowseClass::ScrollOne(int dir) {
  std::int32_t n = static_cast<std::int32_t>(rows_->records());
  if (n == 0) return;
  if (dir > 0 && selected_ < n) {
    ++selected_;
    return show();
  }
  if (dir < 0 && selected_ > 1) {
    --selected_;
    return show();
  }
  // At the edge of the page: the page moves by one record, if there is one.
  ShiftPage(dir);
  show();
}

void BrowseClass::ScrollWheel(int dir) {
  if (rows_->records() == 0) return;
  if (ShiftPage(dir)) {
    // The selection stays on its record while that is on the page, else on the edge row.
    std::int32_t n = static_cast<std::int32_t>(rows_->records());
    selected_ = std::clamp(selected_ - dir, 1, n);
  }
  show();
}

bool BrowseClass::ShiftPage(int dir) {
  std::int32_t n = static_cast<std::int32_t>(rows_->records());
  Anchor a = anchor_of_row(dir > 0 ? n : 1);
  std::string next_row;
  {
    LocalFileLock lock(view_->file());
    ViewReader r(view_, key_of_current());
    if (lock.held()) {
      r.ReadAhead(2);  // the edge's record and its neighbour
      r.SeekPosition(a.position, dir);
    }
    if (lock.held() && !r.Valid()) r.Seek(a.image.data());
    if (r.Valid()) {
      // A stand-in found by key value may already be the neighbour.
      bool same = r.position() == a.position;
      if (same) dir > 0 ? r.Next() : r.Prev();
      if (r.Valid()) next_row = row_from(r.projection(), r.position());
    }
  }
  if (next_row.empty()) return false;
  if (dir > 0) {
    rows_->rows.erase(rows_->rows.begin());
    rows_->rows.push_back(std::move(next_row));
  } else {
    rows_->rows.pop_back();
    rows_->rows.insert(rows_->rows.begin(), std::move(next_row));
  }
  return true;
}

void BrowseClass::ScrollPage(int dir) {
  std::int32_t n = static_cast<std::int32_t>(rows_->records());
  if (n == 0) return;
  // The record beyond the page's edge starts (or, going up, ends) the next page; the
  // selection keeps its row.
  Anchor beyond = anchor_of_row(dir > 0 ? n : 1);
  beyond.kind = dir > 0 ? Anchor::kAfter : Anchor::kBefore;
  if (!fill(beyond, dir > 0 ? 1 : page_size(), selected_) && !away_) {
    // No page beyond: the selection goes to the edge.
    selected_ = dir > 0 ? n : 1;
    show();
  }
}

void BrowseClass::ScrollEnd(int dir) {
  Anchor a;
  a.kind = dir > 0 ? Anchor::kLast : Anchor::kFirst;
  fill(a, dir > 0 ? page_size() : 1);
}

bool BrowseClass::Locate(std::int32_t code) {
  const Order* o = current();
  if (o == nullptr || o->locator == nullptr || o->key < 1) return false;
  Anchor a;
  a.kind = Anchor::kKey;
  a.image = lowest_key_image();
  if (!o->locator->Place(code, *type_desc(*view_->file()), a.image.data())) return false;
  fill(a, 1);
  return true;
}

void BrowseClass::ScrollThumb(std::int32_t thumb) {
  const Order* o = current();
  if (o == nullptr || o->step == nullptr || o->key < 1) return;
  thumb = std::clamp(thumb, 0, kThumbRange);
  if (thumb == 0) return ScrollEnd(-1);
  if (thumb == kThumbRange) return ScrollEnd(+1);
  Anchor a;
  a.kind = Anchor::kKey;
  a.image = lowest_key_image();
  o->step->Place(thumb, a.image.data());
  fill(a, 1);
}

void BrowseClass::Ask(std::uint8_t request) {
  if (ASKPROCEDURE == 0 || window_ == nullptr) return;
  FCB* file = view_->file();
  if (file_may_travel(file)) {
    RT_BEEP();  // not while the file's reads go to a server; see away_
    return;
  }
  std::int32_t row = selected_;
  Anchor chosen = anchor_of_row(static_cast<std::size_t>(row));
  if (request != kRequestInsert) {
    if (chosen.kind != Anchor::kPosition) return;
    // The row's position re-reads the record; one gone meanwhile is not updated.
    bool there = false;
    {
      LocalFileLock lock(file);
      ViewReader r(view_, key_of_current());
      r.SeekPosition(chosen.position);
      there = r.Valid() && r.position() == chosen.position;
    }
    if (!there) {
      RT_BEEP();
      {
        fill(chosen, row);
        return;
      }
    }
    set_chosen_position(file, chosen.position);
  } else {
    set_chosen_position(file, 0);
  }
  // Not under the file's lock: the procedure reads and writes the file itself.
  std::uint8_t response = window_->RunUpdate(1, request);
  // The keyboard goes back to the list (on the record written, as filled below), not to
  // the button or toolbar that started the form.
  RT_SELECT(list_);
  set_limits();
  if (response == kResponseCompleted && request != kRequestDelete) {
    std::int64_t written = chosen_position(file);
    if (written != 0) {
      Anchor a;
      a.kind = Anchor::kPosition;
      a.position = written;
      {
        fill(a, std::max(row, 1));
        return;
      }
    }
  }
  if (response == kResponseCompleted && request == kRequestDelete) {
    // The neighbour: the record now at or after the deleted one's key value.
    Anchor a;
    a.kind = Anchor::kKey;
    a.image = chosen.image;
    {
      fill(a, row);
      return;
    }
  }
  if (rows_->records() == 0) {
    fill(Anchor{}, 1);
    return;
  }
  fill(chosen, row);
}

bool BrowseClass::TakeEvent() {
  std::int32_t event = RT_EVENT();
  std::int32_t field = RT_FIELD();
  // The frame has closed: the take-down closes the files, so nothing is read any more
  // (the window's own close handling still runs).
  if (program_ending() && event != kEventCloseWindow) return true;
  switch (event) {
    case kEventOpenWindow:
      // The window's own handling (first display, first field) follows.
      if (order_ == 0) ResetSort(true);
      return false;
    case kEventGainFocus:
      // Someone may have changed the file meanwhile.
      if (order_ != 0) ResetFromSelected();
      return false;
    case kEventSized:
      if (window_ != nullptr && window_->Resizer != nullptr) window_->Resizer->Resize();
      if (page_size() != page_ && order_ != 0) ResetFromSelected();
      RT_DISPLAY();
      return true;
    case kEventAccepted:
      if (field == 0) return false;
      if (field == INSERTCONTROL) return Ask(kRequestInsert), true;
      if (field == CHANGECONTROL) return Ask(kRequestChange), true;
      if (field == DELETECONTROL) return Ask(kRequestDelete), true;
      return false;
    case kEventNewSelection: {
      if (field == list_) {
        selected_ = std::atoi(RT_GetPropS(list_, kPropSelected).c_str());
        show();
        return true;
      }
      // A tab sheet: the order may change.
      auto model = window_model();
      const ControlState* c = model ? model->owner_view().control(field) : nullptr;
      if (c != nullptr && c->kind == ControlKind::kSheet) {
        ResetSort(false);
        return false;
      }
      return false;
    }
    case kEventScrollDrag:
      if (field != list_) return false;
      ScrollThumb(std::atoi(RT_GetPropS(list_, kPropThumb).c_str()));
      return true;
    case kEventKey: {
      if (field != list_) return false;
      std::int32_t code = RT_KEYCODE();
      switch (code) {
        case kKeyUp:
          ScrollOne(-1);
          return true;
        case kKeyDown:
          ScrollOne(+1);
          return true;
        case kKeyWheelUp:
          ScrollWheel(-1);
          return true;
        case kKeyWheelDown:
          ScrollWheel(+1);
          return true;
        case kKeyPageUp:
          ScrollPage(-1);
          return true;
        case kKeyPageDown:
          ScrollPage(+1);
          return true;
        case kKeyHome:
          ScrollEnd(-1);
          return true;
        case kKeyEnd:
          ScrollEnd(+1);
          return true;
        case kKeyInsert:
          Ask(kRequestInsert);
          return true;
        case kKeyEnter:
        case kKeyDoubleClick:
          Ask(kRequestChange);
          return true;
        case kKeyDelete:
          Ask(kRequestDelete);
          return true;
        default:
          if (key_is_char(code)) {
            if (!Locate(code)) RT_BEEP();
            return true;
          }
          return false;
      }
    }
    default:
      return false;
  }
}

std::int32_t BrowseClass::TakeToolbar(std::int32_t control) {
  switch (control) {
    case kToolInsert:
      Ask(kRequestInsert);
      break;
    case kToolChange:
      Ask(kRequestChange);
      break;
    case kToolDelete:
      Ask(kRequestDelete);
      break;
    case kToolSelect:
      RT_SELECT(list_, selected_);
      break;
    case kToolBottom:
      ScrollEnd(+1);
      break;
    case kToolTop:
      ScrollEnd(-1);
      break;
    case kToolPageDown:
      ScrollPage(+1);
      break;
    case kToolPageUp:
      ScrollPage(-1);
      break;
    case kToolDown:
      ScrollOne(+1);
      break;
    case kToolUp:
      ScrollOne(-1);
      break;
    case kToolLocate:
      // The focus goes to the list, where typed characters locate.
      RT_SELECT(list_, selected_);
      break;
    default:
      return kLevelNotify;
  }
  return kLevelBenign;
}

std::int32_t BrowseToolbarClass::TakeToolbar(std::int32_t control) {
  if (control == kToolHelp) {
    // As if the window's own help button were pressed.
    auto model = window_model();
    if (help_button_ == 0 || !model) return kLevelNotify;
    send_user_action(model->id(), UserAction{UserAction::kPress, help_button_, "", 0});
    return kLevelBenign;
  }
  return browse_ != nullptr ? browse_->TakeToolbar(control) : kLevelNotify;
}

}  // namespace vx
