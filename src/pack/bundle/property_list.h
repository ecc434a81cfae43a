#pragma once

// Property lists as macOS reads them, binary or XML, through libplist: the
// seal of a code signature (CodeResources) and an app's Info.plist. The
// launcher does not use this; it searches its Info.plist as text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/result.h"

namespace harrowmint::pack {

struct PlistEntry;

struct PlistValue {
  enum class Kind { Dictionary, Array, String, Data, Boolean, Integer, Real, Other };
  Kind kind = Kind::Other;
  std::string bytes;  // a String's UTF-8 text, a Data's bytes
  bool boolean = false;
  int64_t integer = 0;
  double real = 0;
  std::vector<PlistEntry> entries;  // a Dictionary's, in the file's order
  std::vector<PlistValue> items;    // an Array's

  // A Dictionary's value for key; nullptr when there is none or this is no
  // dictionary.
  const PlistValue* find(std::string_view key) const;
  // The String under key, if there is one.
  std::optional<std::string_view> stringAt(std::string_view key) const;
  // The Boolean under key; false when absent or of another kind.
  bool isTrue(std::string_view key) const;
  // A number as a double, whether stored as Integer or Real; nullopt for
  // any other kind.
  std::optional<double> number() const;
};

// One key of a Dictionary and its value.
struct PlistEntry {
  std::string key;
  PlistValue value;
};

// Whether bytes are a binary property list ("bplist00").
bool isBinaryPropertyList(std::string_view bytes);

// The property list in bytes, binary or XML. "InvalidArgument" when libplist
// reads no property list there, or when the bytes are what libplist must
// not be given (plistSafeForLibplist: nested deeper than any real one, 256
// levels, containers shared past the file's size, a key it asserts on);
// "FileTooBig" over 4 GiB.
Result<PlistValue> readPropertyList(std::string_view bytes);

// The property list in bytes, binary or XML, written as XML by libplist.
// Errors: those of readPropertyList.
Result<std::string> propertyListAsXml(std::string_view bytes);

}  // namespace harrowmint::pack
