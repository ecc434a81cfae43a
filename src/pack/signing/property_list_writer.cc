/*
 * Builds plist values in memory and turns them into XML text. The small constructors each set a
 * kind and the one field that goes with it, nodeOf copies such a tree into libplist nodes by
 * recursion, and propertyListXml prints that tree and frees it.
 */
#include "pack/signing/property_list_writer.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>

namespace harrowmint::pack {

namespace {
// Returns a new node that the caller owns. A dictionary or array takes over the nodes put into it,
// so freeing the root frees them all.
plist_t nodeOf(const PlistValue& value) {
  switch (value.kind) {
    case PlistValue::Kind::Dictionary: {
      plist_t dictionary = plist_new_dict();
      std::vector<const PlistEntry*> sorted;
      for (const PlistEntry& entry : value.entries) sorted.push_back(&entry);
      // Sorts pointers, leaving the const value as it is. The order is by byte, so "Zeta" comes
      // before "alpha". Keys should be distinct, since setting one again replaces its item.
      std::sort(sorted.begin(), sorted.end(), [](const PlistEntry* a, const PlistEntry* b) { return a->key < b->key; });
      for (const PlistEntry* entry : sorted) plist_dict_set_item(dictionary, entry->key.c_str(), nodeOf(entry->value));
      return dictionary;
    }
    case PlistValue::Kind::Array: {
      plist_t array = plist_new_array();
      for (const PlistValue& item : value.items) plist_array_append_item(array, nodeOf(item));
      return array;
    }
    case PlistValue::Kind::String:
      return plist_new_string(value.bytes.c_str());
    case PlistValue::Kind::Data:
      // Data is passed with its length and keeps zero bytes, while a string node ends at the first
      // one.
      return plist_new_data(value.bytes.data(), value.bytes.size());
    case PlistValue::Kind::Boolean:
      return plist_new_bool(value.boolean ? 1 : 0);
    case PlistValue::Kind::Integer:
      return plist_new_uint(static_cast<uint64_t>(value.integer));
    case PlistValue::Kind::Real:
      return plist_new_real(value.real);
    case PlistValue::Kind::Other:
      break;
  }
  return plist_new_string("");
}
}  // namespace

PlistValue plistString(std::string text) {
  PlistValue value;
  value.kind = PlistValue::Kind::String;
  value.bytes = std::move(text);
  return value;
}

PlistValue plistData(std::string bytes) {
  // Text and data share the bytes field, so only the kind has to change.
  PlistValue value = plistString(std::move(bytes));
  value.kind = PlistValue::Kind::Data;
  return value;
}

PlistValue plistBoolean(bool flag) {
  PlistValue value;
  value.kind = PlistValue::Kind::Boolean;
  value.boolean = flag;
  return value;
}

PlistValue plistReal(double number) {
  PlistValue value;
  value.kind = PlistValue::Kind::Real;
  value.real = number;
  return value;
}

PlistValue plistArray(std::vector<PlistValue> items) {
  PlistValue value;
  value.kind = PlistValue::Kind::Array;
  value.items = std::move(items);
  return value;
}

PlistValue plistDictionary(std::vector<PlistEntry> entries) {
  PlistValue value;
  value.kind = PlistValue::Kind::Dictionary;
  // The entries keep the order given here; sorting waits until nodeOf writes them.
  value.entries = std::move(entries);
  return value;
}

std::string propertyListXml(const PlistValue& value) {
  plist_t root = nodeOf(value);
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  // Copies the text by its length before libplist's buffer is freed; a null buffer must not reach
  // the string's constructor.
  std::string text(xml != nullptr ? xml : "", length);
  plist_to_xml_free(xml);
  plist_free(root);
  return text;
}

}  // namespace harrowmint::pack
