#include "web/control.h"

#include <nlohmann/json.hpp>

namespace control {
namespace {

// A size the page may report: anything else is no size.
constexpr int MaxCells = 1000;

std::optional<int> Cells(const nlohmann::json& message, const char* key) {
  const auto found = message.find(key);
  if (found == message.end() || !found->is_number_integer()) return std::nullopt;
  const auto value = found->get<std::int64_t>();
  if (value < 0 || value > MaxCells) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

Message Parse(std::string_view text) {
  if (text.size() > MaxMessageBytes) return {};
  // No exceptions for a broken message, and only a depth nlohmann keeps
  // on its own stack: a message of a thousand bytes is shallow.
  const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return {};
  const auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return {};
  if (*type == "resize") {
    const auto columns = Cells(message, "cols");
    const auto rows = Cells(message, "rows");
    if (!columns || !rows) return {};
    return Resize{*columns, *rows};
  }
  if (*type == "visibility") {
    const auto visible = message.find("visible");
    if (visible == message.end() || !visible->is_boolean()) return {};
    return Visibility{visible->get<bool>()};
  }
  return {};
}

std::string Session(std::string_view token) {
  return nlohmann::json{{"type", "session"}, {"token", token}}.dump();
}

std::string Ended(std::string_view how, std::string_view completeUrl) {
  nlohmann::json message{{"type", "ended"}, {"how", how}};
  if (!completeUrl.empty()) message["complete_url"] = completeUrl;
  return message.dump();
}

std::string Refused(std::string_view reason, std::string_view text) {
  // Texts come from the program's stderr and the study: invalid UTF-8 is
  // replaced rather than thrown on.
  return nlohmann::json{{"type", "refused"}, {"reason", reason}, {"text", text}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace control
