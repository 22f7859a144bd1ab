#include "cli/scenario.hpp"

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "cli/session.hpp"

namespace vboard {

namespace {

std::string where(const YAML::Node& node) {
  const auto m = node.Mark();
  return m.line >= 0 ? "line " + std::to_string(m.line + 1) : "?";
}

std::string scalar(const YAML::Node& node, const std::string& what) {
  if (!node.IsScalar()) throw UsageError(what + " at " + where(node) + " must be a single value");
  return node.as<std::string>();
}

vb::Picos duration(const YAML::Node& node, const std::string& what) {
  const auto text = scalar(node, what);
  const auto t = vb::parse_duration(text);
  if (!t) throw UsageError("bad time '" + text + "' for " + what + " at " + where(node) + " (e.g. 50ms, 2s)");
  return *t;
}

void only_keys(const YAML::Node& map, const std::set<std::string>& allowed, const std::string& what) {
  for (const auto& kv : map) {
    const auto key = kv.first.as<std::string>();
    if (!allowed.count(key)) throw UsageError("unknown key '" + key + "' in " + what + " at " + where(kv.first));
  }
}

YAML::Node required(const YAML::Node& map, const std::string& key, const std::string& what) {
  const auto node = map[key];
  if (!node) throw UsageError(what + " at " + where(map) + " needs '" + key + "'");
  return node;
}

// One step, parsed up front so a bad file fails before anything runs.
struct Step {
  std::string label;  // "step 3 (expect-pin)"
  std::function<std::string(Session&, vb::Picos deadline)> run;  // empty string: passed
};

std::string at(Session& s) { return " at " + vb::format_duration(s.board().now()); }

int pin_value(const YAML::Node& node) {
  const auto text = scalar(node, "value");
  const auto d = parse_drive(text, false);
  if (!d) throw UsageError("bad pin value '" + text + "' at " + where(node) + " (0, 1, low or high)");
  return *d == vb::Drive::High ? 1 : 0;
}

vb::PinId pin_of(const YAML::Node& node) {
  const auto text = scalar(node, "pin");
  const auto pin = vb::parse_pin(text);
  if (!pin) throw UsageError("no pin '" + text + "' at " + where(node));
  return *pin;
}

Step parse_step(const YAML::Node& node, int index) {
  if (!node.IsMap() || node.size() != 1) {
    throw UsageError("step " + std::to_string(index) + " at " + where(node) + " must be one 'name: arguments' pair");
  }
  const auto kind = node.begin()->first.as<std::string>();
  const YAML::Node arg = node.begin()->second;
  Step step{"step " + std::to_string(index) + " (" + kind + ")", {}};

  if (kind == "delay") {
    const auto span = duration(arg, "delay");
    step.run = [span](Session& s, vb::Picos) {
      s.run_for(span);
      return std::string();
    };
  } else if (kind == "set") {
    if (!arg.IsMap()) throw UsageError("set at " + where(arg) + " takes a map of parameter: value");
    std::vector<std::pair<std::string, std::string>> values;
    for (const auto& kv : arg) values.emplace_back(kv.first.as<std::string>(), scalar(kv.second, "set value"));
    step.run = [values](Session& s, vb::Picos) {
      for (const auto& [k, v] : values) s.set(k, v);
      return std::string();
    };
  } else if (kind == "set-control") {
    if (!arg.IsMap()) throw UsageError("set-control at " + where(arg) + " takes { part-id, control, value }");
    only_keys(arg, {"part-id", "control", "value"}, kind);
    const auto part = scalar(required(arg, "part-id", kind), "part-id");
    const auto control = scalar(required(arg, "control", kind), "control");
    const auto value = arg["value"] ? scalar(arg["value"], "value") : std::string();
    step.run = [part, control, value](Session& s, vb::Picos) {
      s.control(part, control, value);
      return std::string();
    };
  } else if (kind == "expect-pin" || kind == "wait-pin") {
    if (!arg.IsMap()) throw UsageError(kind + " at " + where(arg) + " takes { pin: PNNN, value: 0|1 }");
    only_keys(arg, kind == "wait-pin" ? std::set<std::string>{"pin", "value", "timeout"}
                                      : std::set<std::string>{"pin", "value"},
              kind);
    const auto pin = pin_of(required(arg, "pin", kind));
    const int value = pin_value(required(arg, "value", kind));
    if (kind == "expect-pin") {
      step.run = [pin, value](Session& s, vb::Picos) {
        const int seen = s.board().ports.level(pin) ? 1 : 0;
        if (seen == value) return std::string();
        return "expected " + vb::pin_name(pin) + "=" + std::to_string(value) + ", saw " + std::to_string(seen) + at(s);
      };
    } else {
      const std::optional<vb::Picos> timeout =
          arg["timeout"] ? std::optional(duration(arg["timeout"], "timeout")) : std::nullopt;
      step.run = [pin, value, timeout](Session& s, vb::Picos deadline) {
        const vb::Picos until = timeout ? std::min(deadline, s.board().now() + *timeout) : deadline;
        auto& ports = s.board().ports;
        if (s.run_until_condition(until, [&] { return (ports.level(pin) ? 1 : 0) == value; })) return std::string();
        return "expected " + vb::pin_name(pin) + " to become " + std::to_string(value) + ", still " +
               std::to_string(ports.level(pin) ? 1 : 0) + at(s);
      };
    }
  } else if (kind == "expect-var") {
    if (!arg.IsMap()) throw UsageError("expect-var at " + where(arg) + " takes { name, value, tolerance }");
    only_keys(arg, {"name", "value", "tolerance"}, kind);
    const auto name = scalar(required(arg, "name", kind), "name");
    const auto want_text = scalar(required(arg, "value", kind), "value");
    double want = 0;
    double tolerance = 0;
    try {
      want = std::stod(want_text);
      if (arg["tolerance"]) tolerance = std::stod(scalar(arg["tolerance"], "tolerance"));
    } catch (const std::exception&) {
      throw UsageError("expect-var at " + where(arg) + " needs numbers for value and tolerance");
    }
    step.run = [name, want, want_text, tolerance](Session& s, vb::Picos) {
      const double seen = s.numeric(name);
      if (std::fabs(seen - want) <= tolerance) return std::string();
      return "expected " + name + "=" + want_text + ", saw " + s.watch(name) + at(s);
    };
  } else if (kind == "wait-serial" || kind == "expect-serial") {
    std::string text;
    std::optional<vb::Picos> timeout;
    if (arg.IsMap()) {
      only_keys(arg, kind == "wait-serial" ? std::set<std::string>{"text", "timeout"} : std::set<std::string>{"text"},
                kind);
      text = scalar(required(arg, "text", kind), "text");
      if (arg["timeout"]) timeout = duration(arg["timeout"], "timeout");
    } else {
      text = scalar(arg, kind);
    }
    text = unescape(text);
    const bool wait = kind == "wait-serial";
    step.run = [text, timeout, wait](Session& s, vb::Picos deadline) {
      auto* console = s.console();
      if (console == nullptr) return std::string("the program has no console");
      // Each match moves the cursor past it: later steps look only at what came after.
      auto found = [&] { return console->received().find(text, s.serial_cursor) != std::string::npos; };
      bool ok = found();
      if (!ok && wait) {
        const vb::Picos until = timeout ? std::min(deadline, s.board().now() + *timeout) : deadline;
        ok = s.run_until_condition(until, found);
      }
      if (ok) {
        s.serial_cursor = console->received().find(text, s.serial_cursor) + text.size();
        return std::string();
      }
      std::string seen = console->received().substr(s.serial_cursor);
      if (seen.size() > 200) seen = "..." + seen.substr(seen.size() - 200);
      return std::string("expected console output \"") + text + "\", saw \"" + seen + "\"" + at(s);
    };
  } else if (kind == "wait-received" || kind == "expect-received") {
    // What a part other than the console received (the phone of the BLE module): anywhere in all of it.
    if (!arg.IsMap()) throw UsageError(kind + " at " + where(arg) + " takes { part-id, text }");
    const bool wait = kind == "wait-received";
    only_keys(arg, wait ? std::set<std::string>{"part-id", "text", "timeout"} : std::set<std::string>{"part-id", "text"},
              kind);
    const auto part = scalar(required(arg, "part-id", kind), "part-id");
    const auto text = unescape(scalar(required(arg, "text", kind), "text"));
    const std::optional<vb::Picos> timeout =
        arg["timeout"] ? std::optional(duration(arg["timeout"], "timeout")) : std::nullopt;
    step.run = [part, text, timeout, wait](Session& s, vb::Picos deadline) {
      const vb::Part* p = s.part(part);
      const std::string* bytes = p == nullptr ? nullptr : p->received_bytes();
      if (bytes == nullptr) return "no part '" + part + "' that receives bytes";
      auto found = [&] { return bytes->find(text) != std::string::npos; };
      bool ok = found();
      if (!ok && wait) {
        const vb::Picos until = timeout ? std::min(deadline, s.board().now() + *timeout) : deadline;
        ok = s.run_until_condition(until, found);
      }
      if (ok) return std::string();
      std::string seen = *bytes;
      if (seen.size() > 200) seen = "..." + seen.substr(seen.size() - 200);
      return part + " expected to receive \"" + text + "\", saw \"" + seen + "\"" + at(s);
    };
  } else if (kind == "write-serial") {
    const std::string text = unescape(scalar(arg, kind));
    step.run = [text](Session& s, vb::Picos deadline) {
      if (s.console() == nullptr) return std::string("the program has no console");
      // Bytes typed before the program opens its receiver would be lost: wait for it (a first step
      // runs at power-on, before any program has opened anything).
      if (!s.console_receiving() && !s.run_until_condition(deadline, [&] { return s.console_receiving(); }, vb::ms(1))) {
        s.board().warn("write-serial at " + vb::format_duration(s.board().now()) +
                       ": the program never opened the console's receiver; the bytes are lost");
      }
      s.console()->send(text);
      return std::string();
    };
  } else {
    throw UsageError("unknown step '" + kind + "' at " + where(node) +
                     " (delay, set, set-control, expect-pin, wait-pin, expect-var, wait-serial, write-serial, "
                     "expect-serial, wait-received, expect-received)");
  }
  return step;
}

}  // namespace

ScenarioResult run_scenario(const std::string& path, std::ostream& log) {
  YAML::Node doc;
  try {
    doc = YAML::LoadFile(path);
  } catch (const YAML::BadFile&) {
    throw UsageError("cannot read scenario " + path);
  } catch (const YAML::Exception& e) {
    throw UsageError("scenario " + path + " is not valid YAML: " + e.what());
  }
  try {
    if (!doc.IsMap()) throw UsageError("scenario " + path + " must be a map with program and steps");
    only_keys(doc, {"name", "program", "set", "timeout", "steps"}, "scenario");
    const auto program = scalar(required(doc, "program", "scenario"), "program");
    const std::string name = doc["name"] ? scalar(doc["name"], "name") : path;
    const vb::Picos timeout = doc["timeout"] ? duration(doc["timeout"], "timeout") : vb::seconds(60);
    const auto steps_node = required(doc, "steps", "scenario");
    if (!steps_node.IsSequence()) throw UsageError("steps of " + path + " must be a list");
    std::vector<Step> steps;
    int index = 1;
    for (const auto& s : steps_node) steps.push_back(parse_step(s, index++));

    Session session(program);
    session.start();
    if (doc["set"]) {
      if (!doc["set"].IsMap()) throw UsageError("set of " + path + " must be a map of parameter: value");
      for (const auto& kv : doc["set"]) session.set(kv.first.as<std::string>(), scalar(kv.second, "set value"));
    }
    for (auto& step : steps) {
      if (session.board().now() >= timeout) {
        return {false, name + ": " + step.label + ": scenario timeout of " + vb::format_duration(timeout) +
                           " reached before it ran"};
      }
      const std::string failure = step.run(session, timeout);
      if (!failure.empty()) return {false, name + ": " + step.label + ": " + failure};
      log << "[vboard] " << name << ": " << step.label << " passed at "
          << vb::format_duration(session.board().now()) << '\n';
    }
    return {true, name + ": all " + std::to_string(steps.size()) + " steps passed"};
  } catch (const YAML::Exception& e) {
    throw UsageError("scenario " + path + ": " + e.what());
  }
}

}  // namespace vboard
