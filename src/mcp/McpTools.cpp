/*
 * Turns the table of tool rows into the tools' listing and checks each call against those rows.
 * toolListing builds a JSON Schema for each tool's input and output from its argument rows.
 * checkArguments returns the first unknown, missing, mistyped or out-of-range argument as a
 * sentence, and withDefaults fills in the declared defaults and turns whole floats into integers
 * before a handler reads them. Handlers return a ToolOutcome made by toolSuccess, toolFailure or
 * commandFailure, and toolResult shapes it into a result's content, structuredContent and isError.
 * Progress lines go to the descriptor given to setProgressFd; until one is set, reportProgress
 * writes nothing.
 */
#include "mcp/McpTools.h"

#include <cmath>

#include "base/Durations.h"
#include "base/FdIo.h"
#include "mcp/CallMessages.h"

#include "text/Utf8.h"

namespace kor {
namespace mcp {

namespace {

// Gives the JSON Schema type name for each argument type. The return after the switch covers a
// value outside the enumerators.
const char* typeWord(ArgType type) {
  switch (type) {
    case ArgType::kString: return "string";
    case ArgType::kInteger: return "integer";
    case ArgType::kNumber: return "number";
    case ArgType::kBoolean: return "boolean";
    case ArgType::kStringList: return "array";
  }
  return "string";
}

// Gives the same types in words, for the "must be ..." messages of checkArguments.
const char* typeText(ArgType type) {
  switch (type) {
    case ArgType::kString: return "a string";
    case ArgType::kInteger: return "an integer";
    case ArgType::kNumber: return "a number";
    case ArgType::kBoolean: return "true or false";
    case ArgType::kStringList: return "a list of strings";
  }
  return "a string";
}

// An integer as JSON may write it: 5, or 5.0 (a number whose value is whole).
bool isWholeNumber(const Json& value) {
  if (value.is_number_integer()) return true;
  if (!value.is_number_float()) return false;
  const double number = value.get<double>();
  // The 9.2e18 bound keeps the long long cast in withDefaults in range. So 5.0 passes, while 5.5
  // and 1e19 do not.
  return std::isfinite(number) && wholePart(number) == number && std::fabs(number) < 9.2e18;
}

bool hasType(const Json& value, ArgType type) {
  switch (type) {
    case ArgType::kString: return value.is_string();
    case ArgType::kInteger: return isWholeNumber(value);
    // Any number passes for kNumber, whether integer or float.
    case ArgType::kNumber: return value.is_number();
    case ArgType::kBoolean: return value.is_boolean();
    case ArgType::kStringList:
      // An empty array passes this type check; minItems in constraintProblem is what refuses it.
      if (!value.is_array()) return false;
      for (const Json& item : value)
        if (!item.is_string()) return false;
      return true;
  }
  return false;
}

std::string quoted(const std::string& name) { return "'" + name + "'"; }

// What the constraints of an argument say about a value of the right type; "" when it fits.
bool holdsNul(const Json& value) {
  // Arrays are checked item by item, so a NUL in any string of a key list is found.
  if (value.is_string()) return value.get_ref<const std::string&>().find('\0') != std::string::npos;
  if (value.is_array())
    for (const Json& item : value)
      if (holdsNul(item)) return true;
  return false;
}

// Only the rules an argument names are checked, and the first one that fails is returned. For
// example, timeout -1 against minimum 0 gives "argument 'timeout' must be at least 0".
std::string constraintProblem(const ToolArgument& argument, const Json& value) {
  const std::string name = "argument " + quoted(argument.name);
  // The NUL check runs whatever the rules say, unless the argument allows NUL.
  if (!argument.allowNul && holdsNul(value)) return name + " holds a NUL byte, which cannot be typed or matched";
  const Json& rules = argument.constraints;
  if (value.is_number()) {
    const double number = value.get<double>();
    if (rules.contains("exclusiveMinimum") && !(number > rules["exclusiveMinimum"].get<double>()))
      return name + " must be greater than " + rules["exclusiveMinimum"].dump();
    if (rules.contains("minimum") && !(number >= rules["minimum"].get<double>()))
      return name + " must be at least " + rules["minimum"].dump();
    if (rules.contains("maximum") && !(number <= rules["maximum"].get<double>()))
      return name + " must be at most " + rules["maximum"].dump();
  }
  // minLength is treated only as "not empty", whatever number it holds.
  if (rules.contains("minLength") && value.is_string() && value.get<std::string>().empty())
    return name + " must not be empty";
  if (rules.contains("minItems") && value.is_array() && value.size() < rules["minItems"].get<size_t>())
    return name + " needs at least " + rules["minItems"].dump() + " item(s)";
  return "";
}

// Lists the argument names for the unknown-argument message, or "none" for a tool that takes none.
std::string argumentNames(const Tool& tool) {
  std::string names;
  for (const ToolArgument& argument : tool.arguments) names += (names.empty() ? "" : ", ") + std::string(argument.name);
  return names.empty() ? "none" : names;
}

}  // namespace

// Looks the name up in toolTable in order. An unknown name gives nullptr.
const Tool* findTool(const std::string& name) {
  for (const Tool& tool : toolTable())
    if (name == tool.name) return &tool;
  return nullptr;
}

Json toolListing(const Tool& tool) {
  Json properties = Json::object();
  Json required = Json::array();
  for (const ToolArgument& argument : tool.arguments) {
    Json property = {{"type", typeWord(argument.type)}, {"description", argument.description}};
    if (argument.type == ArgType::kStringList) property["items"] = {{"type", "string"}};
    // The constraint objects are copied into the schema as they are, so the listing states exactly
    // what constraintProblem enforces.
    for (const auto& rule : argument.constraints.items()) property[rule.key()] = rule.value();
    if (!argument.defaultValue.is_null()) property["default"] = argument.defaultValue;
    properties[argument.name] = property;
    if (argument.required) required.push_back(argument.name);
  }
  Json input = {{"type", "object"}, {"properties", properties}};
  if (!required.empty()) input["required"] = required;
  // This matches checkArguments, which refuses any key that has no row.
  input["additionalProperties"] = false;
  Json output = {{"type", "object"}, {"properties", tool.outputProperties}, {"required", tool.outputRequired},
                 {"additionalProperties", false}};
  return Json{{"name", tool.name},       {"title", tool.title},        {"description", tool.description},
              {"inputSchema", input},     {"outputSchema", output},     {"annotations", tool.annotations}};
}

// Keys that have no row are caught first. After that, each row is checked in table order: missing,
// then type, then constraints. Only the first problem is returned, and "" means the arguments fit.
std::string checkArguments(const Tool& tool, const Json& arguments) {
  if (!arguments.is_object()) return "the arguments must be an object";
  for (const auto& given : arguments.items()) {
    bool known = false;
    for (const ToolArgument& argument : tool.arguments) known = known || given.key() == argument.name;
    if (!known) return "unknown argument " + quoted(given.key()) + " (" + tool.name + " takes: " + argumentNames(tool) + ")";
  }
  for (const ToolArgument& argument : tool.arguments) {
    const auto found = arguments.find(argument.name);
    if (found == arguments.end()) {
      if (argument.required) return "missing argument " + quoted(argument.name);
      continue;
    }
    // Type comes before constraints, so constraintProblem only sees values of the declared type.
    if (!hasType(*found, argument.type))
      return "argument " + quoted(argument.name) + " must be " + typeText(argument.type);
    const std::string problem = constraintProblem(argument, *found);
    if (!problem.empty()) return problem;
  }
  return "";
}

Json withDefaults(const Tool& tool, const Json& arguments) {
  // Arguments that are not an object become an empty object. A null default means the argument
  // gets no default.
  Json filled = arguments.is_object() ? arguments : Json::object();
  for (const ToolArgument& argument : tool.arguments) {
    auto found = filled.find(argument.name);
    if (found == filled.end()) {
      if (!argument.defaultValue.is_null()) filled[argument.name] = argument.defaultValue;
    } else if (argument.type == ArgType::kInteger && found->is_number_float()) {
      *found = static_cast<long long>(found->get<double>());  // 5.0 is read as 5
    }
  }
  return filled;
}

ToolOutcome toolSuccess(Json structured, std::string message) {
  ToolOutcome outcome;
  outcome.structured = std::move(structured);
  outcome.message = std::move(message);
  return outcome;
}

ToolOutcome commandFailure(const Error& error, const char* command, Json structured) {
  // The message is built the way the named command reports this error. An empty command name is
  // also passed by the write and key tools.
  CallMessages messages(command);
  noteError(messages, error);
  return toolFailure(messages.text(), std::move(structured));
}

// get<> throws if name is absent or not a string; the name row is required, with minLength 1.
SocketSession sessionOf(const Json& arguments) { return SocketSession::named(arguments["name"].get<std::string>()); }

ToolArgument sessionNameArgument() {
  return {"name", ArgType::kString,
          "The session: the NAME it was opened with, or the path of its control socket", true, nullptr,
          Json{{"minLength", 1}}};
}

Json schemaProperty(const char* type, const char* description) {
  return Json{{"type", type}, {"description", description}};
}

ToolOutcome toolFailure(const std::string& message, Json structured) {
  ToolOutcome outcome;
  outcome.isError = true;
  outcome.message = message;
  outcome.structured = std::move(structured);
  return outcome;
}

namespace {
// -1 means no descriptor has been set, and reportProgress then does nothing.
int progressFd = -1;
}  // namespace

void setProgressFd(int fd) { progressFd = fd; }

// A report is one line before the call's result on the result pipe; the server turns it into a
// notifications/progress message.
void reportProgress(double progress, const std::string& message) {
  if (progressFd < 0) return;
  const std::string line = compactJson(Json{{"progress", progress}, {"message", message}}) + "\n";
  // The line is written in full to the descriptor, so the server reads a whole JSON object on each
  // line.
  writeFully(progressFd, line.data(), line.size());
}

Json toolResult(const ToolOutcome& outcome) {
  std::string message = outcome.message;
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  Json content = Json::array();
  // An error always gets a text item, and "the tool failed" stands in when its message is empty. A
  // success's message is never put into content.
  if (outcome.isError) content.push_back({{"type", "text"}, {"text", message.empty() ? "the tool failed" : message}});
  if (!outcome.structured.is_null())
    content.push_back({{"type", "text"}, {"text", compactJson(outcome.structured)}});
  Json result = {{"content", content}};
  if (!outcome.structured.is_null()) result["structuredContent"] = outcome.structured;
  result["isError"] = outcome.isError;
  return result;
}

void describeBytes(Json& properties, const std::string& key, const std::string& what) {
  // The key holds the text with U+FFFD replacements. A second key, made by adding "Base64" to its
  // name, holds the exact bytes only when they are not valid UTF-8.
  properties[key] = {{"type", "string"},
                     {"description", what + ", as UTF-8 text: bytes that are not valid UTF-8 are replaced by U+FFFD, "
                                            "and then " + key + "Base64 holds the exact bytes"}};
  properties[key + "Base64"] = {{"type", "string"},
                                {"contentEncoding", "base64"},
                                {"description", "the exact bytes of " + key +
                                                    " in base64; present only when they are not valid UTF-8"}};
}

}  // namespace mcp
}  // namespace kor
