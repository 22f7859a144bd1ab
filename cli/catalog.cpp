/*
 * Builds a fixed table of program descriptions and answers lookups in it. The first call to
 * programs() has build() fill the table, and later calls return that same table, which
 * find_program() searches by name. Hidden entries sit in it beside the others, so code that lists
 * programs has to check the flag itself. type_name() stands apart from the table and turns a
 * variable's type into text.
 */
#include "cli/catalog.hpp"

namespace vboard {

namespace {

// The result is dereferenced without a check, so each name passed here must be one parse_pin
// accepts.
vb::PinId pin(const char* name) { return *vb::parse_pin(name); }

std::vector<ProgramInfo> build() {
  const std::vector<LedSpec> three_leds{{"LED1", pin("P002")}, {"LED2", pin("P404")}, {"LED3", pin("P405")}};
  std::vector<ProgramInfo> out;
  // Values go in by position: name, summary, leds, inputs, vars, console. Here the two empty
  // braces are inputs and vars, and hidden keeps its default of false. Swapping console and hidden
  // in ProgramInfo would still compile but change the meaning.
  out.push_back({"blinkseq", "three LEDs stepped through four 500 ms phases", three_leds, {}, {}, false});
  out.push_back({"keymirror",
                 "two inputs mirrored, inverted and crossed, to two LEDs",
                 {{"LED2", pin("P404")}, {"LED3", pin("P405")}},
                 {{"SW1", pin("P005"), "low lights LED3 (P405)"}, {"SW2", pin("P006"), "low lights LED2 (P404)"}},
                 {{"p_port_value_port_005", VarType::Level, "last level read from P005"},
                  {"p_port_value_port_006", VarType::Level, "last level read from P006"}},
                 false});
  out.push_back({"greeter", "two greetings, then three values printed once a second", {}, {},
                 {{"err", VarType::I32, "result of the latest tested kit call"},
                  {"uart_send_complete_flag", VarType::Bool, "console transmit-end seen"}},
                 true});
  out.push_back({"alarmclock", "calendar time every second and a banner at each minute's alarm", {}, {},
                 {{"err", VarType::I32, "result of the latest tested kit call"},
                  {"rtc_flag", VarType::Bool, "one-second event pending"},
                  {"rtc_alarm_flag", VarType::Bool, "alarm event pending"}},
                 true});
  out.push_back({"framedump", "console input bursts dumped in hexadecimal after an idle second or 0xFF", {}, {},
                 {{"RxLine", VarType::I32, "bytes stored in the current burst"},
                  {"Rx_flag", VarType::I32, "a burst waits to be dumped"},
                  {"Rx_flag_finish", VarType::I32, "0xFF received in the current burst"},
                  {"err", VarType::I32, "result of the latest tested kit call"}},
                 true});
  ProgramInfo probe{"consoleprobe", "test fixture: the console channel's corner cases", {}, {},
                    {{"probe_stage", VarType::I32, "how far the probe has got"}}, true};
  probe.hidden = true;
  out.push_back(probe);
  ProgramInfo fault{"faultprobe", "test fixture: firmware that crashes", {{"LED2", pin("P404")}}, {}, {}, false};
  fault.hidden = true;
  out.push_back(fault);
  return out;
}

}  // namespace

// The table is const and lives until the program exits, so references and pointers into it stay
// valid.
const std::vector<ProgramInfo>& programs() {
  static const std::vector<ProgramInfo> all = build();
  return all;
}

// Matches the whole name, case included, and finds hidden programs too; an unknown name gives
// nullptr.
const ProgramInfo* find_program(std::string_view name) {
  for (const auto& p : programs()) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

std::string_view type_name(VarType t) {
  switch (t) {
    case VarType::U8: return "uint8";
    case VarType::I8: return "int8";
    case VarType::U16: return "uint16";
    case VarType::I16: return "int16";
    case VarType::U32: return "uint32";
    case VarType::I32: return "int32";
    case VarType::F32: return "float";
    case VarType::F64: return "double";
    case VarType::Bool: return "bool";
    case VarType::Level: return "level";
  }
  // Reached only by a value outside the cases above.
  return "?";
}

}  // namespace vboard
