/*
 * Compiles a Developer ID requirement to text or to opcodes, and turns the designated requirement
 * of an existing blob back into text. Going out, the opcodes are written in prefix order and
 * wrapped in a requirement blob inside a superblob. Coming back, designatedRequirementText checks
 * the headers, cuts out one requirement and hands it to an ExpressionReader, which recurses over
 * the opcodes while a single reading place moves forward. Input it cannot handle surfaces as
 * nullopt, not as partial text. Writer and reader share the constants and the operand order, so
 * they must change together.
 */
#include "pack/signing/requirement_compiler.h"

#include <openssl/objects.h>

#include <cctype>
#include <memory>
#include <vector>

#include "pack/macho/code_signature.h"
#include "pack/macho/macho_slices.h"
#include "pack/signing/blob_writer.h"

namespace harrowmint::pack {

namespace {
// Apple's requirement format: a blob kind and the expression opcodes.
constexpr uint32_t kRequirementMagic = 0xfade0c00;
constexpr uint32_t kExpressionForm = 1;
constexpr uint32_t kDesignatedRequirementType = 3;
enum Opcode : uint32_t {
  kOpIdent = 2,
  kOpAnd = 6,
  kOpOr = 7,
  kOpCdHash = 8,
  kOpCertField = 11,
  kOpCertGeneric = 14,
  kOpAppleGenericAnchor = 15,
};
enum Match : uint32_t { kMatchExists = 0, kMatchEqual = 1 };
constexpr uint32_t kLeafCertificate = 0;
// The top byte of an opcode word is ignored when the opcode is matched, so 0x80000006 reads as 6,
// kOpAnd.
constexpr uint32_t kOpFlagMask = 0xff000000;
// Bounds a recursion whose depth the blob decides: depths 0 to 32 are read, depth 33 gives
// nullopt. The requirement built below reaches depth 4.
constexpr int kMaxDepth = 32;

// The DER content octets of a dotted OID, through libcrypto.
std::string oidContent(std::string_view dotted) {
  // The 1 makes OBJ_txt2obj take dotted numbers and not names. Text it cannot parse gives an empty
  // string. For 1.2.840 the octets are 2a 86 48, as the first two numbers share one byte (1 * 40 +
  // 2 = 42).
  std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> object(OBJ_txt2obj(std::string(dotted).c_str(), 1),
                                                                   ASN1_OBJECT_free);
  if (!object) return {};
  return std::string(reinterpret_cast<const char*>(OBJ_get0_data(object.get())), OBJ_length(object.get()));
}

// A string as the requirement language writes it: bare when it is a plain
// word, quoted otherwise.
std::string quoted(std::string_view text) {
  // Team1 stays bare, while 1Team, a.b and the empty string get quotes.
  bool bare = !text.empty() && std::isalpha(static_cast<unsigned char>(text[0]));
  for (char c : text) bare = bare && std::isalnum(static_cast<unsigned char>(c));
  if (bare) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    // Without the backslash a quote inside the text would end the string early.
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string certificateName(uint32_t slot) {
  return slot == kLeafCertificate ? std::string("leaf") : std::to_string(slot);
}

// Writes opcode, slot, OID and match in the order in which expression() reads them back for
// kOpCertGeneric.
void appendCertificateMark(std::string& out, uint32_t slot, std::string_view oid) {
  appendBig32(out, kOpCertGeneric);
  appendBig32(out, slot);
  appendLengthPrefixed(out, oidContent(oid));
  appendBig32(out, kMatchExists);
}

// Reads an expression from a requirement blob for its text.
class ExpressionReader {
 public:
  // The blob is viewed, not copied, so its bytes must outlive the reader. It must hold at least 12
  // bytes, because reading starts there and the size left is found by unsigned subtraction.
  explicit ExpressionReader(std::string_view blob) : blob_(blob) {}

  // The expression at the reading place, with the precedence of the
  // language (and binds tighter than or); nullopt for what it does not know.
  std::optional<std::string> expression(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    auto op = word();
    if (!op) return std::nullopt;
    switch (*op & ~kOpFlagMask) {
      case kOpIdent: {
        auto text = datum();
        if (!text) return std::nullopt;
        return "identifier " + quoted(*text);
      }
      case kOpAppleGenericAnchor:
        return std::string("anchor apple generic");
      case kOpCdHash: {
        auto hash = datum();
        if (!hash) return std::nullopt;
        static constexpr char kHex[] = "0123456789abcdef";
        std::string hex;
        for (unsigned char c : *hash) hex += std::string{kHex[c >> 4], kHex[c & 15]};
        return "cdhash H\"" + hex + "\"";
      }
      case kOpCertGeneric: {
        auto slot = word();
        auto oid = datum();
        auto match = word();
        if (!slot || !oid || !match || *match != kMatchExists) return std::nullopt;
        // The stored OID is not decoded: the known marks are encoded in turn and compared with its
        // octets, and the dotted text of the one that matches is printed. A mark outside this list
        // gives nullopt.
        for (std::string_view known :
             {kDeveloperIdIntermediateOid, kDeveloperIdLeafOid, std::string_view("1.2.840.113635.100.6.1.9")}) {
          if (oidContent(known) == *oid)
            return "certificate " + certificateName(*slot) + "[field." + std::string(known) + "] /* exists */";
        }
        return std::nullopt;
      }
      case kOpCertField: {
        auto slot = word();
        auto field = datum();
        auto match = word();
        if (!slot || !field || !match || *match != kMatchEqual) return std::nullopt;
        // The value follows the match word and is read once that word is known to be kMatchEqual;
        // a kMatchExists test carries no value.
        auto value = datum();
        if (!value) return std::nullopt;
        return "certificate " + certificateName(*slot) + "[" + *field + "] = " + quoted(*value);
      }
      case kOpAnd:
      case kOpOr: {
        bool isAnd = (*op & ~kOpFlagMask) == kOpAnd;
        // Operators stand before their operands, so this call consumes the whole left subtree and
        // leaves place_ at the first word of the right one. The order of the two calls matters.
        auto left = expression(depth + 1);
        if (!left) return std::nullopt;
        auto right = expression(depth + 1);
        if (!right) return std::nullopt;
        // An or inside an and needs its parentheses.
        if (isAnd) return bracedUnderAnd(*left) + " and " + bracedUnderAnd(*right);
        return *left + " or " + *right;
      }
      default:
        return std::nullopt;
    }
  }

  bool atEnd() const { return place_ == blob_.size(); }

 private:
  static std::string bracedUnderAnd(const std::string& text) {
    // Only an or's text holds " or " outside quotes at its top; this side
    // writes no quoted " or ", so a plain search is enough here.
    if (text.find(" or ") != std::string::npos && text.front() != '(') return "(" + text + ")";
    return text;
  }
  std::optional<uint32_t> word() {
    if (blob_.size() - place_ < 4) return std::nullopt;
    uint32_t value = bigEndian32(blob_, place_);
    place_ += 4;
    return value;
  }
  std::optional<std::string> datum() {
    auto length = word();
    // The length is held against the bytes left before it is used, which also keeps the rounding
    // below from overflowing.
    if (!length || *length > blob_.size() - place_) return std::nullopt;
    std::string bytes(blob_.substr(place_, *length));
    // Data is padded to a multiple of 4: the 10 bytes of subject.OU take up 12. The padding is
    // skipped but not returned, and the min lets a last datum end the blob without it.
    size_t padded = (*length + 3) & ~size_t{3};
    place_ = std::min(blob_.size(), place_ + padded);
    return bytes;
  }

  std::string_view blob_;
  size_t place_ = 12;  // after the magic, the length and the form
};
}  // namespace

std::string developerIdRequirementText(std::string_view identifier, std::string_view team) {
  // The five clauses stand in the operand order of developerIdRequirementsBlob, so a clause
  // changed here must be changed there too.
  return "identifier " + quoted(identifier) + " and anchor apple generic and certificate 1[field." +
         std::string(kDeveloperIdIntermediateOid) + "] /* exists */ and certificate leaf[field." +
         std::string(kDeveloperIdLeafOid) + "] /* exists */ and certificate leaf[subject.OU] = " + quoted(team);
}

std::string developerIdRequirementsBlob(std::string_view identifier, std::string_view team) {
  std::string expression;
  appendBig32(expression, kExpressionForm);
  // Five operands need four ands, and in prefix order the ands come first. The innermost joins the
  // identifier and the anchor; each outer one takes the next operand as its right side.
  for (int i = 0; i < 4; ++i) appendBig32(expression, kOpAnd);
  appendBig32(expression, kOpIdent);
  appendLengthPrefixed(expression, identifier);
  appendBig32(expression, kOpAppleGenericAnchor);
  appendCertificateMark(expression, 1, kDeveloperIdIntermediateOid);
  appendCertificateMark(expression, kLeafCertificate, kDeveloperIdLeafOid);
  appendBig32(expression, kOpCertField);
  appendBig32(expression, kLeafCertificate);
  appendLengthPrefixed(expression, "subject.OU");
  appendBig32(expression, kMatchEqual);
  appendLengthPrefixed(expression, team);
  return superblobOf(kRequirementsMagic, {{kDesignatedRequirementType, blobOf(kRequirementMagic, expression)}});
}

std::optional<std::string> designatedRequirementText(std::string_view requirementsBlob) {
  if (requirementsBlob.size() < 12 || bigEndian32(requirementsBlob, 0) != kRequirementsMagic) return std::nullopt;
  uint32_t count = bigEndian32(requirementsBlob, 8);
  // An entry is 8 bytes, a type and an offset, so 3 entries need 12 + 24 = 36 bytes. After this
  // check the loop can read its table without further bounds tests.
  if (count > 16 || requirementsBlob.size() < 12 + size_t{8} * count) return std::nullopt;
  for (uint32_t index = 0; index < count; ++index) {
    if (bigEndian32(requirementsBlob, 12 + 8 * index) != kDesignatedRequirementType) continue;
    uint32_t offset = bigEndian32(requirementsBlob, 16 + 8 * index);
    // Testing offset first keeps the subtraction from wrapping. The 12 bytes cover the magic,
    // length and form read below.
    if (offset > requirementsBlob.size() || requirementsBlob.size() - offset < 12) return std::nullopt;
    std::string_view rest = requirementsBlob.substr(offset);
    uint32_t length = bigEndian32(rest, 4);
    if (bigEndian32(rest, 0) != kRequirementMagic || length < 12 || length > rest.size() ||
        bigEndian32(rest, 8) != kExpressionForm)
      return std::nullopt;
    // Cutting at length keeps the reader inside this one requirement and makes atEnd() mean its
    // end, not that of the superblob, so leftover bytes after the expression are rejected.
    ExpressionReader reader(rest.substr(0, length));
    auto text = reader.expression(0);
    if (!text || !reader.atEnd()) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

}  // namespace harrowmint::pack
