/*
 * Turns an entitlements property list into XML text and a DER tree. valueDer walks the parsed
 * values recursively and builds from the inside out, because a DER header needs the length of its
 * contents; typeDer encodes the leaves and wrapped puts headers on the containers. A value that
 * cannot be encoded, or one nested too deep, fails the whole conversion, as nullopt is passed up
 * through each level.
 */
#include "pack/signing/entitlements_encoder.h"

#include <openssl/asn1.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "pack/bundle/property_list.h"

namespace harrowmint::pack {

namespace {
// Both share the number 16 with the universal SEQUENCE, and only the class given to wrapped tells
// them apart: the first byte is 0xb0 for a dictionary, 0x70 for the root and 0x30 for a SEQUENCE.
constexpr int kDictionaryTag = 16;
constexpr int kRootTag = 16;
constexpr int kMaxDepth = 64;

// A tag and length before contents, through libcrypto.
std::string wrapped(std::string_view contents, int tag, int tagClass) {
  // The size includes the header: 5 bytes of contents give 7, one for the tag and one for the
  // length.
  int length = ASN1_object_size(1, static_cast<int>(contents.size()), tag);
  if (length <= 0) return {};
  std::string out(static_cast<size_t>(length), '\0');
  auto* place = reinterpret_cast<unsigned char*>(out.data());
  ASN1_put_object(&place, 1, static_cast<int>(contents.size()), tag, tagClass);
  // ASN1_put_object moves place past the header it writes, so the distance from the start is where
  // the contents go.
  size_t header = static_cast<size_t>(place - reinterpret_cast<unsigned char*>(out.data()));
  out.replace(header, contents.size(), contents);
  return out;
}

// Takes ownership of type and frees it on failure too, so a caller must not touch it afterwards. A
// failed encoding gives an empty string.
std::string typeDer(ASN1_TYPE* type) {
  unsigned char* der = nullptr;
  int length = i2d_ASN1_TYPE(type, &der);
  ASN1_TYPE_free(type);
  if (length <= 0) return {};
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return out;
}

std::string utf8Der(const std::string& text) {
  ASN1_TYPE* type = ASN1_TYPE_new();
  ASN1_UTF8STRING* string = ASN1_UTF8STRING_new();
  ASN1_STRING_set(string, text.data(), static_cast<int>(text.size()));
  ASN1_TYPE_set(type, V_ASN1_UTF8STRING, string);
  return typeDer(type);
}

std::optional<std::string> valueDer(const PlistValue& value, int depth) {
  if (depth > kMaxDepth) return std::nullopt;
  switch (value.kind) {
    case PlistValue::Kind::Boolean: {
      ASN1_TYPE* type = ASN1_TYPE_new();
      // For a boolean, ASN1_TYPE_set looks only at whether the pointer is null; the address is
      // never followed.
      ASN1_TYPE_set(type, V_ASN1_BOOLEAN, value.boolean ? reinterpret_cast<void*>(0xff) : nullptr);
      return typeDer(type);
    }
    case PlistValue::Kind::String:
      return utf8Der(value.bytes);
    case PlistValue::Kind::Integer: {
      ASN1_TYPE* type = ASN1_TYPE_new();
      ASN1_INTEGER* integer = ASN1_INTEGER_new();
      ASN1_INTEGER_set_int64(integer, value.integer);
      ASN1_TYPE_set(type, V_ASN1_INTEGER, integer);
      return typeDer(type);
    }
    case PlistValue::Kind::Array: {
      std::string contents;
      for (const PlistValue& item : value.items) {
        auto der = valueDer(item, depth + 1);
        if (!der) return std::nullopt;
        contents += *der;
      }
      return wrapped(contents, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
    }
    case PlistValue::Kind::Dictionary: {
      std::vector<const PlistEntry*> sorted;
      for (const PlistEntry& entry : value.entries) sorted.push_back(&entry);
      // Sorting by key makes the DER independent of the order in the source file. Pointers are
      // sorted, so the entries are neither copied nor moved.
      std::sort(sorted.begin(), sorted.end(), [](const PlistEntry* a, const PlistEntry* b) { return a->key < b->key; });
      std::string contents;
      for (const PlistEntry* entry : sorted) {
        auto der = valueDer(entry->value, depth + 1);
        if (!der) return std::nullopt;
        // Each entry is a SEQUENCE of its key and its value, so a pair stays together inside the
        // dictionary.
        contents += wrapped(utf8Der(entry->key) + *der, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
      }
      return wrapped(contents, kDictionaryTag, V_ASN1_CONTEXT_SPECIFIC);
    }
    default:
      return std::nullopt;
  }
}
}  // namespace

std::variant<EncodedEntitlements, std::string> encodeEntitlements(std::string_view bytes) {
  auto plist = readPropertyList(bytes);
  if (!plist) return std::string("it is not a property list");
  if (plist->kind != PlistValue::Kind::Dictionary) return std::string("its root is not a dictionary");
  auto dictionary = valueDer(*plist, 0);
  if (!dictionary) return std::string("it holds a value of a kind entitlements do not take (data, a date or a real)");
  ASN1_TYPE* version = ASN1_TYPE_new();
  ASN1_INTEGER* one = ASN1_INTEGER_new();
  ASN1_INTEGER_set(one, 1);
  ASN1_TYPE_set(version, V_ASN1_INTEGER, one);
  EncodedEntitlements encoded;
  // The version comes first, as the bytes 02 01 01, followed by the dictionary, both inside the
  // application-tagged root.
  encoded.der = wrapped(typeDer(version) + *dictionary, kRootTag, V_ASN1_APPLICATION);
  // An XML file is kept as it is; a binary one is written as XML.
  if (isBinaryPropertyList(bytes)) {
    auto xml = propertyListAsXml(bytes);
    if (!xml) return std::string("it is not a property list");
    encoded.xml = *xml;
  } else {
    encoded.xml = std::string(bytes);
  }
  return encoded;
}

}  // namespace harrowmint::pack
