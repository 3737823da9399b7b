/*
 * Converts an item record to JSON, either as an object or straight to text, and an object back to
 * a record. Both directions work on the record's stored bytes: the layout rows give each field's
 * offset, size and kind, so the code names no field itself. The two writers share the trimming,
 * date and number helpers but walk the layout separately, so a change to the fields or their order
 * in one must be made in the other.
 */
#include "auction/item_json.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "auction/days.h"
#include "system/cp437.h"

namespace lotmara {

namespace {

// Cuts trailing blanks only, so leading and inner ones survive and an all-blank field becomes an
// empty string.
std::string TrimmedUtf8(const std::string& pc) {
  std::size_t end = pc.size();
  while (end > 0 && pc[end - 1] == ' ') --end;
  return Cp437ToUtf8(std::string_view(pc).substr(0, end));
}

bool IsDayField(const FieldRow& row) { return row.name.ends_with("Day"); }

// Swaps the last three letters, so startDay gives startDate; call it only for a row that passes
// IsDayField.
std::string DateFieldName(const FieldRow& row) {
  return std::string(row.name.substr(0, row.name.size() - 3)) + "Date";
}

int32_t GetLe(const unsigned char* at, int size) {
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | at[i];
  // Two-byte values pass through int16_t to keep their sign: bytes FE FF give 0xFFFE, which
  // becomes -2 and not 65534.
  return size == 2 ? static_cast<int16_t>(static_cast<uint16_t>(v)) : static_cast<int32_t>(v);
}

void PutLe(int32_t value, char* at, int size) {
  auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < size; ++i) at[i] = static_cast<char>(v >> (8 * i) & 0xFF);
}

}  // namespace

void AppendField(Json& object, std::string name, Json value) {
  // The cast reaches the plain container under the ordered map, whose own emplace_back would
  // search for the name first.
  auto& fields = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
  fields.emplace_back(std::move(name), std::move(value));
}

std::string IsoDate(long long dayNumber) {
  CalendarDate date = DayNumberToDate(dayNumber);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

// Walks the stored layout, so no field is ever left out of the object.
Json ItemToJson(const ItemRecord& item) {
  char bytes[kItemRecordSize];
  EncodeItem(item, bytes);
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(std::size(kItemLayout) + 4);
  for (const FieldRow& row : kItemLayout) {
    const auto* at = reinterpret_cast<const unsigned char*>(bytes + row.offset);
    if (row.kind == FieldKind::kText) {
      AppendField(object, std::string(row.name), TrimmedUtf8(std::string(bytes + row.offset, row.size)));
      continue;
    }
    const int32_t number = GetLe(at, row.size);
    AppendField(object, std::string(row.name), number);
    if (IsDayField(row)) AppendField(object, DateFieldName(row), IsoDate(number));
  }
  return object;
}

// Plain text (printable ASCII but the quote and the backslash) goes out as
// it is; anything else through Json's own escaping, so both writers agree
// on every byte.
void AppendJsonString(std::string_view text, std::string& out) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    // Bytes from 0x80 up fail this test whether char is signed (negative, below 0x20) or unsigned
    // (above 0x7F).
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
  });
  if (!plain) {
    out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

void AppendJsonNumber(long long number, std::string& out) {
  char text[24];
  // to_chars writes no terminating zero, so the end pointer marks the length; the longest long
  // long takes 20 characters.
  const auto end = std::to_chars(text, text + sizeof text, number).ptr;
  out.append(text, end);
}

// The fields in the order ItemToJson adds them.
void AppendItemJson(const ItemRecord& item, std::string& out) {
  char bytes[kItemRecordSize];
  EncodeItem(item, bytes);
  // The first key is preceded by the opening brace and each later one by a comma.
  char separator = '{';
  auto key = [&](std::string_view name) {
    out += separator;
    separator = ',';
    AppendJsonString(name, out);
    out += ':';
  };
  for (const FieldRow& row : kItemLayout) {
    const auto* at = reinterpret_cast<const unsigned char*>(bytes + row.offset);
    key(row.name);
    if (row.kind == FieldKind::kText) {
      AppendJsonString(TrimmedUtf8(std::string(bytes + row.offset, row.size)), out);
      continue;
    }
    const int32_t number = GetLe(at, row.size);
    AppendJsonNumber(number, out);
    if (IsDayField(row)) {
      key(DateFieldName(row));
      AppendJsonString(IsoDate(number), out);
    }
  }
  out += '}';
}

ItemRecord ItemFromJson(const Json& object) {
  char bytes[kItemRecordSize];
  // Only layout names are looked up, so the derived Date fields are ignored and an edited date
  // changes nothing.
  for (const FieldRow& row : kItemLayout) {
    const Json& value = object.at(std::string(row.name));
    if (row.kind == FieldKind::kText) {
      std::string pc = Utf8ToCp437(value.get<std::string>());
      // Pads with blanks or cuts to the field's size, after the conversion so that the size counts
      // stored bytes.
      pc.resize(static_cast<std::size_t>(row.size), ' ');
      pc.copy(bytes + row.offset, static_cast<std::size_t>(row.size));
    } else {
      if (!value.is_number_integer()) throw std::invalid_argument(std::string(row.name) + " is not a whole number");
      const long long n = value.get<long long>();
      const long long low = row.size == 2 ? -32768 : INT32_MIN, high = row.size == 2 ? 32767 : INT32_MAX;
      // An unsigned value is compared unsigned because n may have wrapped: 18446744073709551615
      // becomes -1 there and would pass the signed test.
      if (value.is_number_unsigned() ? value.get<unsigned long long>() > static_cast<unsigned long long>(high)
                                     : n < low || n > high)
        throw std::out_of_range(std::string(row.name) + " is out of range");
      PutLe(static_cast<int32_t>(n), bytes + row.offset, row.size);
    }
  }
  return DecodeItem(bytes);
}

}  // namespace lotmara
