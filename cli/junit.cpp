/*
 * Turns scenario results into a JUnit XML report, reads such reports back, and merges several into
 * one. junit_text() sorts the cases, groups them by file and drives Writer, which builds the
 * document in memory. read_junit_file() rebuilds each case mainly from its properties, so their
 * names and number formats have to agree between the two functions. merge_junit_files() chains
 * them: it reads every input, refuses a case seen twice, and writes the collected cases as a fresh
 * report.
 */
#include "cli/junit.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>

#include "cli/output_file.hpp"
#include "cli/usage.hpp"

namespace vboard {

namespace {

const char* const kSuitesName = "vboard scenarios";

// Text that XML 1.0 can carry: characters it allows pass as they are (UTF-8), every other byte (control
// bytes, bytes that are no UTF-8) is written as \xHH, as vboard's messages show such bytes.
std::string xml_safe(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  auto escaped = [&](unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    out += buf;
  };
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') {
        out += static_cast<char>(c);
      } else {
        escaped(c);
      }
      ++i;
      continue;
    }
    // A whole UTF-8 sequence of a character XML allows, or the first byte escaped.
    const std::size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    // The lead byte gives its low bits, and each following byte adds six more. For C3 A9 the code
    // starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
    std::uint32_t code = length == 4 ? c & 0x07 : length == 3 ? c & 0x0F : c & 0x1F;
    // Testing the length here keeps the loop below from reading past the end when the text is cut
    // off inside a sequence.
    bool whole = length != 0 && i + length <= bytes.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) whole = false;
      code = (code << 6) | (next & 0x3F);
    }
    // Refuses a character spelled with more bytes than it needs: E0 81 81 decodes to 0x41, which
    // is below 0x800. Two-byte forms need no test, since the lead bytes C0 and C1 were already
    // given length 0.
    const bool shortest = length == 2 || (length == 3 && code >= 0x800) || (length == 4 && code >= 0x10000);
    // Leaves out the surrogates D800 to DFFF as well as FFFE and FFFF, which XML 1.0 forbids even
    // when they are properly encoded.
    const bool allowed = code <= 0xD7FF || (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
    if (whole && shortest && allowed) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      escaped(c);
      // Only one byte is passed over, so a valid character right after a broken lead byte is still
      // found.
      ++i;
    }
  }
  return out;
}

std::string seconds_text(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", seconds);
  return buf;
}

// Picoseconds to seconds: 1500000000000 gives 1.500000. Digits below a microsecond are lost here,
// which is why the exact count is also written as a property.
std::string virtual_seconds(vb::Picos t) { return seconds_text(static_cast<double>(t) / 1e12); }

// The xmlTextWriter calls, each checked: a writer in memory fails only when memory does.
class Writer {
 public:
  // The writer is built on the buffer, so buffer_ has to stay declared before writer_.
  Writer() : buffer_(xmlBufferCreate()), writer_(buffer_ ? xmlNewTextWriterMemory(buffer_, 0) : nullptr) {
    if (writer_ == nullptr) throw std::bad_alloc();
    xmlTextWriterSetIndent(writer_, 1);
    xmlTextWriterSetIndentString(writer_, reinterpret_cast<const xmlChar*>("  "));
    check(xmlTextWriterStartDocument(writer_, nullptr, "UTF-8", nullptr));
  }
  ~Writer() {
    // Null once finish() has run, which has then freed the writer itself. The writer goes before
    // the buffer it writes into.
    if (writer_ != nullptr) xmlFreeTextWriter(writer_);
    if (buffer_ != nullptr) xmlBufferFree(buffer_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void start(const char* element) { check(xmlTextWriterStartElement(writer_, x(element))); }
  void end() { check(xmlTextWriterEndElement(writer_)); }
  void attribute(const char* name, const std::string& value) {
    check(xmlTextWriterWriteAttribute(writer_, x(name), x(xml_safe(value).c_str())));
  }
  void text(const std::string& value) { check(xmlTextWriterWriteString(writer_, x(xml_safe(value).c_str()))); }
  void property(const char* name, const std::string& value) {
    start("property");
    attribute("name", name);
    attribute("value", value);
    end();
  }
  // Ends the document and returns its text. Call it once and last: the writer is gone afterwards,
  // and the other methods would use a null pointer.
  std::string finish() {
    check(xmlTextWriterEndDocument(writer_));
    // Freeing the writer pushes out whatever it still holds, so the buffer is complete before it
    // is copied.
    xmlFreeTextWriter(writer_);
    writer_ = nullptr;
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer_)),
                       static_cast<std::size_t>(xmlBufferLength(buffer_)));
  }

 private:
  static const xmlChar* x(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
  static void check(int result) {
    if (result < 0) throw std::runtime_error("the XML writer failed");
  }
  xmlBufferPtr buffer_;
  xmlTextWriterPtr writer_;
};

// Orders by file and then by document number; the numbers compare as integers, so document 2 comes
// before 10.
bool before(const ScenarioCase& a, const ScenarioCase& b) {
  return std::tie(a.file, a.document) < std::tie(b.file, b.document);
}

std::string attribute_of(xmlNode* node, const char* name) {
  // libxml2 hands back a copy that the caller has to free. A missing attribute gives an empty
  // string, the same as an empty one.
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return {};
  std::string out(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return out;
}

std::string content_of(xmlNode* node) {
  xmlChar* value = xmlNodeGetContent(node);
  if (value == nullptr) return {};
  std::string out(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return out;
}

// The type is tested first because the children of an indented document include the white space
// between elements, which is text and not an element.
bool named(xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// A whole number or a decimal written in full, as the writer writes them.
template <typename T>
std::optional<T> number_of(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::size_t used = 0;
  try {
    T value{};
    if constexpr (std::is_floating_point_v<T>) {
      value = std::stod(text, &used);
    } else {
      value = static_cast<T>(std::stoll(text, &used));
    }
    // `used` is how far the conversion got: for 12ab it is 2 of 4 characters, so the text is
    // refused. Negative values are refused too.
    if (used != text.size() || value < 0) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    // The conversions throw on text that does not start with a number and on one out of range;
    // both count as no number.
    return std::nullopt;
  }
}

}  // namespace

// For example, dir/a.yaml becomes dir_a_yaml. Different files can end up with one name, so the
// reader takes the path from the file property instead.
std::string junit_class_name(const std::string& file) {
  std::string out = file;
  std::replace(out.begin(), out.end(), '/', '_');
  std::replace(out.begin(), out.end(), '.', '_');
  return out;
}

std::string junit_text(std::vector<ScenarioCase> cases) {
  // The grouping below relies on cases of one file being neighbours; unsorted input would give a
  // file several suites. Sorting also makes the report independent of the order in which cases
  // ended.
  std::stable_sort(cases.begin(), cases.end(), before);
  std::size_t failures = 0;
  vb::Picos total = 0;
  for (const auto& c : cases) {
    failures += c.passed ? 0 : 1;
    total += c.ran;
  }
  Writer w;
  w.start("testsuites");
  w.attribute("name", kSuitesName);
  w.attribute("tests", std::to_string(cases.size()));
  w.attribute("failures", std::to_string(failures));
  w.attribute("errors", "0");
  // Times are virtual: what the board ran, the same on every machine. Each case has its wall time too.
  w.attribute("time", virtual_seconds(total));
  for (std::size_t i = 0; i < cases.size();) {
    std::size_t j = i;
    std::size_t file_failures = 0;
    vb::Picos file_time = 0;
    // A first pass over one file's cases, because the suite's totals are attributes and must be
    // written before its test cases. With three cases from i = 0, j stops at 3 and the suite
    // counts j - i = 3 tests.
    for (; j < cases.size() && cases[j].file == cases[i].file; ++j) {
      file_failures += cases[j].passed ? 0 : 1;
      file_time += cases[j].ran;
    }
    w.start("testsuite");
    w.attribute("name", cases[i].file);
    w.attribute("tests", std::to_string(j - i));
    w.attribute("failures", std::to_string(file_failures));
    w.attribute("errors", "0");
    w.attribute("time", virtual_seconds(file_time));
    // The second pass writes the cases and leaves i at j, the start of the next file.
    for (; i < j; ++i) {
      const auto& c = cases[i];
      w.start("testcase");
      w.attribute("classname", junit_class_name(c.file));
      w.attribute("name", c.name);
      w.attribute("time", virtual_seconds(c.ran));
      // These four are what read_junit_file() needs to rebuild the case; it rejects a report where
      // one is missing.
      w.start("properties");
      w.property("file", c.file);
      w.property("document", std::to_string(c.document));
      w.property("virtual-time-ps", std::to_string(c.ran));
      w.property("wall-time-s", seconds_text(c.wall));
      w.end();
      if (!c.passed) {
        w.start("failure");
        // The attribute is the copy that is read back; the element's text repeats it for other
        // readers of the report.
        w.attribute("message", c.message);
        w.text(c.message);
        w.end();
      }
      if (!c.console.empty()) {
        w.start("system-out");
        w.text(c.console);
        w.end();
      }
      w.end();
    }
    w.end();
  }
  w.end();
  return w.finish();
}

std::vector<ScenarioCase> read_junit_file(const std::string& path) {
  // Builds the error without throwing it, so each use needs its own throw.
  auto bad = [&](const std::string& what) { return UsageError("JUnit report '" + path + "' " + what); };
  // With an error code the check does not throw on a file system error; it answers false and ends
  // in the same message.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) throw bad("cannot be read (no such file)");
  // Owned from here on, so the document is freed on each throw below. NONET keeps the parser off
  // the network, and the other two flags stop it printing its own messages.
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING), xmlFreeDoc);
  if (!doc) {
    const xmlError* error = xmlGetLastError();
    std::string why = error != nullptr && error->message != nullptr ? error->message : "not XML";
    while (!why.empty() && why.back() == '\n') why.pop_back();
    throw bad("is not XML: " + why + (error != nullptr ? " (line " + std::to_string(error->line) + ")" : ""));
  }
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root == nullptr || !named(root, "testsuites")) throw bad("is not a JUnit report (no <testsuites>)");
  std::vector<ScenarioCase> out;
  for (xmlNode* suite = root->children; suite != nullptr; suite = suite->next) {
    if (!named(suite, "testsuite")) continue;
    for (xmlNode* test = suite->children; test != nullptr; test = test->next) {
      if (!named(test, "testcase")) continue;
      ScenarioCase c;
      c.name = attribute_of(test, "name");
      // A case counts as passed unless a failure or error element turns up among its children.
      c.passed = true;
      std::map<std::string, std::string> properties;
      for (xmlNode* item = test->children; item != nullptr; item = item->next) {
        if (named(item, "properties")) {
          for (xmlNode* p = item->children; p != nullptr; p = p->next) {
            if (named(p, "property")) properties[attribute_of(p, "name")] = attribute_of(p, "value");
          }
        } else if (named(item, "failure") || named(item, "error")) {
          c.passed = false;
          c.message = attribute_of(item, "message");
        } else if (named(item, "system-out")) {
          c.console = content_of(item);
        }
      }
      // Looking up a missing property gives an empty string, which number_of() turns into no
      // value, so the one test below covers both missing and malformed ones.
      c.file = properties["file"];
      const auto document = number_of<int>(properties["document"]);
      const auto ran = number_of<long long>(properties["virtual-time-ps"]);
      const auto wall = number_of<double>(properties["wall-time-s"]);
      if (c.file.empty() || !document || !ran || !wall) {
        throw bad("is not a vboard scenario report: test case '" + c.name + "' (line " +
                  std::to_string(xmlGetLineNo(test)) + ") lacks its file, document or times");
      }
      c.document = *document;
      c.ran = static_cast<vb::Picos>(*ran);
      c.wall = *wall;
      out.push_back(std::move(c));
    }
  }
  return out;
}

std::string merge_junit_files(const std::string& out, const std::vector<std::string>& inputs) {
  std::vector<ScenarioCase> all;
  std::map<std::pair<std::string, int>, std::string> seen;
  for (const auto& in : inputs) {
    for (auto& c : read_junit_file(in)) {
      // Remembers the first report that held the case. On a repeat try_emplace leaves that entry
      // alone, so the message can name both reports; listing one report twice is caught in the
      // same way.
      const auto [it, fresh] = seen.try_emplace({c.file, c.document}, in);
      if (!fresh) {
        throw UsageError("case " + c.file + " #" + std::to_string(c.document) + " ('" + c.name + "') is in both '" +
                         it->second + "' and '" + in + "' (shards of one run hold each case once)");
      }
      all.push_back(std::move(c));
    }
  }
  // Opened only after all inputs have been read and checked, so a bad input throws before the
  // output is touched.
  OutputFile report("JUnit report", out);
  report.stream() << junit_text(std::move(all));
  const int error = report.commit();
  return error == 0 ? std::string() : report.failure(error);
}

}  // namespace vboard
