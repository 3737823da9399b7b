// An item record as a JSON object: every stored field under its layout name,
// texts as UTF-8 without their blank fill, days also as ISO dates.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auction/item_file.h"

namespace lotmara {

using Json = nlohmann::ordered_json;

// Adds name to object after the names it has, which must not include it:
// what operator[] does, without its search of the names already there.
void AppendField(Json& object, std::string name, Json value);

// "2026-12-23" for a day number.
std::string IsoDate(long long dayNumber);

Json ItemToJson(const ItemRecord& item);

// The text of ItemToJson(item).dump() with invalid UTF-8 replaced, the form
// the history stores, appended to out without building the object.
void AppendItemJson(const ItemRecord& item, std::string& out);
// Text as a JSON string, quoted and escaped as Json's dump escapes it.
void AppendJsonString(std::string_view text, std::string& out);
// The JSON text of a whole number.
void AppendJsonNumber(long long number, std::string& out);
// The record back from ItemToJson's form; throws Json's exceptions on a
// missing field or a field of the wrong type.
ItemRecord ItemFromJson(const Json& object);

}  // namespace lotmara
