// An item record as a JSON object: every stored field under its layout name,
// texts as UTF-8 without their blank fill, days also as ISO dates.
#pragma once

#include <string>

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
// The record back from ItemToJson's form; throws Json's exceptions on a
// missing field or a field of the wrong type.
ItemRecord ItemFromJson(const Json& object);

}  // namespace lotmara
