#pragma once

// Property lists written as XML through libplist, for the plists a
// signature carries (the seal, the CMS's list of code directory hashes).
// Dictionaries are written with their keys sorted, as macOS writes them.

#include <string>

#include "pack/bundle/property_list.h"

namespace harrowmint::pack {

PlistValue plistString(std::string text);
PlistValue plistData(std::string bytes);
PlistValue plistBoolean(bool value);
PlistValue plistReal(double value);
PlistValue plistArray(std::vector<PlistValue> items);
PlistValue plistDictionary(std::vector<PlistEntry> entries);

// value as an XML property list, with its header.
std::string propertyListXml(const PlistValue& value);

}  // namespace harrowmint::pack
