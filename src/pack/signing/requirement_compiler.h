#pragma once

// The designated requirement that codesign makes for code signed with a
// Developer ID Application identity, in the two forms Apple's requirement
// language has: its text, and the binary form that a signature's
// requirements blob holds (a requirement blob of expression opcodes inside
// a requirements superblob, slot 3, the designated one). And the reverse
// for the forms this side writes, so that a seal can record the
// requirement of nested code by its text, as codesign records it.

#include <optional>
#include <string>
#include <string_view>

namespace harrowmint::pack {

// The marks of Apple's Developer ID certificates.
inline constexpr std::string_view kDeveloperIdIntermediateOid = "1.2.840.113635.100.6.2.6";
inline constexpr std::string_view kDeveloperIdLeafOid = "1.2.840.113635.100.6.1.13";

// `identifier "<identifier>" and anchor apple generic and certificate
// 1[field.1.2.840.113635.100.6.2.6] /* exists */ and certificate
// leaf[field.1.2.840.113635.100.6.1.13] /* exists */ and certificate
// leaf[subject.OU] = <team>`, strings quoted as the language needs.
std::string developerIdRequirementText(std::string_view identifier, std::string_view team);

// The requirements blob (magic 0xfade0c01) holding that requirement as the
// designated one, compiled to its opcodes: and(and(and(and(ident,
// apple generic anchor), cert 1 field exists), leaf field exists), leaf
// subject.OU equal).
std::string developerIdRequirementsBlob(std::string_view identifier, std::string_view team);

// The text of the designated requirement in a requirements blob, when it
// is made of the opcodes this side and codesign's Developer ID and ad hoc
// forms use (and, or, identifier, apple generic anchor, certificate fields
// and their Apple marks, cdhash); nullopt for anything else, a blob that
// does not read or one without a designated requirement.
std::optional<std::string> designatedRequirementText(std::string_view requirementsBlob);

}  // namespace harrowmint::pack
