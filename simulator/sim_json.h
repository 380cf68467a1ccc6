#pragma once
// Reading the fields of a control command strictly: every problem is reported by name, and a command
// with an unknown field or a value out of range is refused whole.

#include <QJsonObject>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "simulator/filter_sim_core.h"

namespace qor::sim {

// {"ok":false,"error":text}
QJsonObject ErrorAnswer(const std::string& text);
// {"ok":true}
QJsonObject OkAnswer();

// Reads a command's fields; after the first problem every read yields nothing and error() tells it.
class CommandFields {
 public:
  explicit CommandFields(const QJsonObject& command) : c_(command) {}

  // Refuses fields outside the given names ("cmd" is always allowed).
  bool Only(std::initializer_list<const char*> names);
  bool Has(const char* name) const { return c_.contains(QLatin1String(name)); }
  // A whole number 0..max; `fallback` when absent and not required.
  std::optional<std::uint64_t> Number(const char* name, std::uint64_t max, std::optional<std::uint64_t> fallback);
  // A dotted IPv4 address, in network byte order.
  std::optional<std::uint32_t> Address(const char* name);
  // A MAC "xx-xx-xx-xx-xx-xx" (or ":"); null or absent gives an empty optional without failing.
  std::optional<Mac> MacValue(const char* name, bool* present);
  // A string; absent gives `fallback` when not required.
  std::optional<std::string> Text(const char* name, std::optional<std::string> fallback);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  void Fail(const std::string& text) {
    if (error_.empty()) error_ = text;
  }

 private:
  const QJsonObject& c_;
  std::string error_;
};

}  // namespace qor::sim
