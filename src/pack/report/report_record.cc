/*
 * Turns a ReportRecord into one flat run of length-prefixed parts and back again. Writer and
 * Reader mirror each other: no part says which field it holds, so both sides must visit the fields
 * in the same order, and a change to one needs the same change in the other. An optional value
 * follows a 1 or 0, a list its count. A failed read marks the Reader for good, so decoding checks
 * the outcome of the whole at the end.
 */
#include "pack/report/report_record.h"

#include <charconv>
#include <cstdint>

namespace harrowmint::pack {

namespace {
// How deep a fact's JSON may nest; the tool's own go two levels down.
constexpr int kDeepestJson = 16;

class Writer {
 public:
  void part(std::string_view bytes) { out_.append(std::to_string(bytes.size())).append(":").append(bytes); }
  // Numbers travel as decimal text in a part of their own: 12 becomes "2:12".
  void number(uint64_t value) { part(std::to_string(value)); }
  void problem(const Problem& problem) {
    number(static_cast<uint64_t>(problem.severity));
    number(static_cast<uint64_t>(problem.name));
    number(static_cast<uint64_t>(problem.naming));
    part(problem.what);
    part(problem.then);
  }
  void json(const JsonValue& value) {
    number(static_cast<uint64_t>(value.kind));
    // Written for every kind, since the Reader takes it before it looks at the kind.
    number(value.itemLines ? 1 : 0);
    switch (value.kind) {
      case JsonValue::Kind::Null:
        break;
      case JsonValue::Kind::Boolean:
        number(value.boolean ? 1 : 0);
        break;
      case JsonValue::Kind::Number:
        number(value.number);
        break;
      case JsonValue::Kind::String:
        part(value.text);
        break;
      case JsonValue::Kind::Array:
        number(value.items.size());
        for (const JsonValue& item : value.items) json(item);
        break;
      case JsonValue::Kind::Object:
        number(value.members.size());
        for (const auto& [key, member] : value.members) {
          part(key);
          json(member);
        }
        break;
    }
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  bool ok() const { return ok_; }
  bool done() const { return ok_ && rest_.empty(); }

  // The next part, as a view into the Reader's input, which must outlive it. After a failure it
  // returns an empty view and consumes nothing.
  std::string_view part() {
    size_t colon = rest_.find(':');
    size_t length = 0;
    // At most 20 digits, the length of the greatest uint64_t. The length must fit what follows the
    // colon: "3:ab" leaves two bytes for three and fails.
    if (!ok_ || colon == std::string_view::npos || colon == 0 || colon > 20 ||
        std::from_chars(rest_.data(), rest_.data() + colon, length).ptr != rest_.data() + colon ||
        length > rest_.size() - colon - 1) {
      ok_ = false;
      return {};
    }
    std::string_view bytes = rest_.substr(colon + 1, length);
    rest_.remove_prefix(colon + 1 + length);
    return bytes;
  }
  // A number no greater than limit.
  uint64_t number(uint64_t limit = UINT64_MAX) {
    std::string_view digits = part();
    uint64_t value = 0;
    if (!ok_ || digits.empty() ||
        std::from_chars(digits.data(), digits.data() + digits.size(), value).ptr != digits.data() + digits.size() ||
        value > limit) {
      ok_ = false;
      return 0;
    }
    return value;
  }
  ErrorName errorName() { return static_cast<ErrorName>(number(kErrorNameCount - 1)); }
  // A count of parts to come, each at least two bytes ("0:").
  size_t count() { return static_cast<size_t>(number(rest_.size() / 2)); }
  Problem problem() {
    Problem problem;
    // Fatal is the greatest value accepted; a severity numbered above it would be encoded but
    // refused here. The same holds for Unnamed below and for Object in json.
    problem.severity = static_cast<Severity>(number(static_cast<uint64_t>(Severity::Fatal)));
    problem.name = errorName();
    problem.naming = static_cast<Naming>(number(static_cast<uint64_t>(Naming::Unnamed)));
    problem.what = part();
    problem.then = part();
    return problem;
  }
  JsonValue json(int depth) {
    JsonValue value;
    value.kind = static_cast<JsonValue::Kind>(number(static_cast<uint64_t>(JsonValue::Kind::Object)));
    value.itemLines = number(1) == 1;
    // Checked before going deeper, which bounds the recursion: the outermost value has depth 0, so
    // depth 16 passes and 17 fails.
    if (depth > kDeepestJson) ok_ = false;
    if (!ok_) return value;
    switch (value.kind) {
      case JsonValue::Kind::Null:
        break;
      case JsonValue::Kind::Boolean:
        value.boolean = number(1) == 1;
        break;
      case JsonValue::Kind::Number:
        value.number = number();
        break;
      case JsonValue::Kind::String:
        value.text = part();
        break;
      case JsonValue::Kind::Array:
        for (size_t i = count(); ok_ && i > 0; --i) value.items.push_back(json(depth + 1));
        break;
      case JsonValue::Kind::Object:
        for (size_t i = count(); ok_ && i > 0; --i) {
          // Read in its own statement, because the order in which a call's arguments are evaluated
          // is not fixed and the key comes first in the bytes.
          std::string key(part());
          value.members.emplace_back(std::move(key), json(depth + 1));
        }
        break;
    }
    return value;
  }

 private:
  std::string_view rest_;
  bool ok_ = true;
};
}  // namespace

std::string encodeReportRecord(const ReportRecord& record) {
  Writer writer;
  // The order here is not that of the struct's fields. An empty record gives "1:01:01:01:0".
  writer.number(record.failure ? 1 : 0);
  if (record.failure) writer.problem(*record.failure);
  writer.number(record.outputFailure ? 1 : 0);
  if (record.outputFailure) writer.number(static_cast<uint64_t>(*record.outputFailure));
  writer.number(record.problems.size());
  for (const Problem& problem : record.problems) writer.problem(problem);
  writer.number(record.facts.size());
  for (const Fact& fact : record.facts) {
    writer.part(fact.key);
    writer.part(fact.text);
    writer.number(fact.json ? 1 : 0);
    if (fact.json) writer.json(*fact.json);
  }
  return writer.take();
}

std::optional<ReportRecord> decodeReportRecord(std::string_view bytes) {
  Reader reader(bytes);
  ReportRecord record;
  // A failed read gives 0, so the optional stays empty and decoding runs on to the final check.
  if (reader.number(1) == 1) record.failure = reader.problem();
  if (reader.number(1) == 1) record.outputFailure = reader.errorName();
  for (size_t i = reader.count(); i > 0 && reader.ok(); --i) record.problems.push_back(reader.problem());
  for (size_t i = reader.count(); i > 0 && reader.ok(); --i) {
    Fact fact;
    fact.key = reader.part();
    fact.text = reader.part();
    if (reader.number(1) == 1) fact.json = reader.json(0);
    record.facts.push_back(std::move(fact));
  }
  // Refuses bytes left over as well as failed reads, and drops whatever was half filled.
  if (!reader.done()) return std::nullopt;
  return record;
}

}  // namespace harrowmint::pack
