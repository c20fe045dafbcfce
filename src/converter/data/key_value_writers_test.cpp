/*
 * Checks the writers by turning JSON texts into values, writing them in the three formats and
 * comparing the results with expected text. The first tests pin layout, escapes and refusals, with
 * errors folded into the compared string; another feeds very long, deep and wide values. The last
 * writes files and reads them back twice, through parseKeyValue and through Python readers, and
 * compares sorted lists of keys and values. That test needs /usr/bin/python3 with the dotenv
 * module installed.
 */
#include "converter/data/key_value_writers.h"

#include "converter/data/data.h"
#include "converter/value/json_reader.h"
#include "process/process.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using converter::Document;
using converter::Value;
using testing_support::ScratchDir;
using Entries = std::vector<std::pair<std::string, std::string>>;

// The key-value format a test names by its extension.
converter::KeyValueFormat formatNamed(std::string_view name) {
  // Any name but "ini" and "env" means properties, so a misspelt name in a test picks that format
  // without an error.
  if (name == "ini") return converter::KeyValueFormat::kIni;
  if (name == "env") return converter::KeyValueFormat::kEnv;
  return converter::KeyValueFormat::kProperties;
}

Document json(std::string text) {
  auto doc = converter::readJSON(std::move(text));
  // The text must be valid JSON, as the result is dereferenced below.
  EXPECT_TRUE(doc) << doc.error().text();
  return std::move(*doc);
}

std::string text(const std::string& in, std::string_view format) {
  Document doc = json(in);
  auto out = converter::keyValueText(doc.root, formatNamed(format));
  if (!out) return "error: " + out.error().text();
  return *out;
}

TEST(KeyValueWriters, Layout) {
  // Eleven list elements tell numeric order from text order, which would put 10 right after 1. The
  // members stand unsorted here, so the outputs also show the sorting.
  const std::string in =
      R"({"server": {"host": "a b", "port": 8080, "tls": {"on": true}}, "name": "x",
          "servers": [{"host": "h1"}, {"host": "h2"}], "empty": {}, "none": [], "nil": null,
          "l": [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]})";
  EXPECT_EQ(text(in, "properties"),
            "empty=map[]\nl.0=0\nl.1=1\nl.2=2\nl.3=3\nl.4=4\nl.5=5\nl.6=6\nl.7=7\nl.8=8\nl.9=9\nl.10=10\n"
            "name=x\nnil=\nnone=[]\nserver.host=a b\nserver.port=8080\nserver.tls.on=true\n"
            "servers.0.host=h1\nservers.1.host=h2\n");
  EXPECT_EQ(text(in, "env"),
            "EMPTY=map[]\nL_0=0\nL_1=1\nL_2=2\nL_3=3\nL_4=4\nL_5=5\nL_6=6\nL_7=7\nL_8=8\nL_9=9\nL_10=10\n"
            "NAME=x\nNIL=\nNONE=[]\nSERVER_HOST=\"a b\"\nSERVER_PORT=8080\nSERVER_TLS_ON=true\n"
            "SERVERS_0_HOST=h1\nSERVERS_1_HOST=h2\n");
  // empty and none are leaves, so they stand under [DEFAULT] and not in sections of their own.
  // There is no [servers] header, since that list holds only objects.
  EXPECT_EQ(text(in, "ini"),
            "[DEFAULT]\nempty = map[]\nname = x\nnil = \nnone = []\n"
            "\n[l]\n0 = 0\n1 = 1\n2 = 2\n3 = 3\n4 = 4\n5 = 5\n6 = 6\n7 = 7\n8 = 8\n9 = 9\n10 = 10\n"
            "\n[server]\nhost = a b\nport = 8080\n\n[server.tls]\non = true\n"
            "\n[servers.0]\nhost = h1\n\n[servers.1]\nhost = h2\n");
  EXPECT_EQ(text(R"([{"name": "Ann", "age": "30"}, {"name": "Bob"}])", "ini"),
            "[0]\nage = 30\nname = Ann\n\n[1]\nname = Bob\n");
}

TEST(KeyValueWriters, Escapes) {
  const std::string in = R"({"v": " lead\\ and\ttab\r\nend ", "q": "\"x\"", "u": "é😀\u0001", "h": "a#b;c", "d": "$HOME",
                            "k ey=:#!": 1, ";s": 2, "é-x": 3})";
  // ";s" sorts first and "é-x" last, because keys compare by unsigned bytes (0x3B and 0xC3). In v
  // the spaces at both ends get a backslash and the inner one stays bare.
  EXPECT_EQ(text(in, "properties"),
            "\\;s=2\nd=$HOME\nh=a#b;c\nk\\ ey\\=\\:\\#\\!=1\nq=\"x\"\nu=\\u00E9\\uD83D\\uDE00\\u0001\n"
            "v=\\ lead\\\\ and\\ttab\\r\\nend\\ \n\\u00E9-x=3\n");
  // Each of the characters =:#! becomes its own underscore, which gives K_EY____. The value of u
  // stays bare with its control character, and the tab in v stays a raw tab inside the quotes.
  EXPECT_EQ(text(in, "env"),
            "_S=2\nD=\"$HOME\"\nH=\"a#b;c\"\nK_EY____=1\nQ=\"\\\"x\\\"\"\nU=é😀\x01\nV=\" lead\\\\ and\ttab\\r\\nend \"\n__X=3\n");
  // This input leaves out the keys "k ey=:#!" and ";s", which INI refuses. p stays unquoted
  // because its double quote is not the first character, while q begins with one.
  EXPECT_EQ(text(R"({"v": " lead\\ and\ttab\r\nend ", "q": "\"x\"", "h": "a#b;c", "d": "$HOME", "e": "", "p": "x \"y\""})", "ini"),
            "[DEFAULT]\nd = $HOME\ne = \nh = \"a#b;c\"\np = x \"y\"\nq = \"\\\"x\\\"\"\nv = \" lead\\\\ and\ttab\\r\\nend \"\n");
}

TEST(KeyValueWriters, Refusals) {
  const std::pair<std::string, std::string> cases[] = {
      {"5", "error: ini output needs an object or a list, not a single value"},
      {"\"s\"", "error: env output needs an object or a list, not a single value"},
      {"null", "error: properties output needs an object or a list, not a single value"},
  };
  const char* formats[] = {"ini", "env", "properties"};
  // Case i is tried with format i only, so both arrays must keep the same order and length.
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(text(cases[i].first, formats[i]), cases[i].second);
  // "a" sorts before "a.b", so the nested leaf claims a.b first and the plain key is the one
  // refused.
  EXPECT_EQ(text(R"({"a.b": 1, "a": {"b": 2}})", "properties"),
            "error: two paths give the key \"a.b\"; properties output cannot keep both");
  EXPECT_EQ(text(R"({"a.b": {"c": 1}, "a": {"b": {"c": 2}}})", "ini"),
            "error: two paths give the key \"a.b.c\"; ini output cannot keep both");
  EXPECT_EQ(text(R"({"a-b": 1, "A_B": 2})", "env"), "error: two paths give the key \"A_B\"; env output cannot keep both");
  // a, x and index 0 join to a_x_0, and so do a_x and index 0: here the separator itself makes the
  // clash.
  EXPECT_EQ(text(R"({"a": {"x": [1]}, "a_x": [2]})", "env"),
            "error: two paths give the key \"A_X_0\"; env output cannot keep both");
  EXPECT_EQ(text(R"({"s": {"k=v": 1}})", "ini"), "error: the key \"k=v\" cannot be written as INI: it holds \"=\"");
  EXPECT_EQ(text(R"({"": 1})", "ini"), "error: the key \"\" cannot be written as INI: it is empty");
  EXPECT_EQ(text(R"({" k": 1})", "ini"), "error: the key \" k\" cannot be written as INI: it begins or ends with white space");
  EXPECT_EQ(text(R"({"#k": 1})", "ini"), "error: the key \"#k\" cannot be written as INI: it begins with \"[\", \"#\" or \";\"");
  EXPECT_EQ(text(R"({"a\nb": {"k": 1}})", "ini"),
            "error: the key \"a\nb\" cannot be written as an INI section: it holds a line break");
  EXPECT_EQ(text(R"({"": 1})", "env"), "error: an empty key cannot be written as ENV");
  // An empty top-level key would give a section without a name, so it is refused; below s, in a
  // later case, it gives [s.].
  EXPECT_EQ(text(R"({"": {"k": 1}})", "ini"), "error: the key \"\" cannot be written as an INI section: it is empty");
  // An empty key still takes its place in a path.
  EXPECT_EQ(text(R"({"": {"a": 1}, "a": 2})", "properties"), ".a=1\na=2\n");
  EXPECT_EQ(text(R"({"s": {"": {"a": 1}, "a": 2}})", "ini"), "[s]\na = 2\n\n[s.]\na = 1\n");
  // The keys outside any section stand under [DEFAULT], so an object of that name cannot stand beside them.
  EXPECT_EQ(text(R"({"a": 1, "DEFAULT": {"b": 2}})", "ini"),
            "error: the key \"DEFAULT\" cannot be written as an INI section: that section holds the keys outside any section");
  EXPECT_EQ(text(R"({"DEFAULT": {"b": 2}, "s": {"c": 3}})", "ini"), "[DEFAULT]\nb = 2\n\n[s]\nc = 3\n");

  ScratchDir dir;
  Document doc = json("[1]");
  ASSERT_TRUE(converter::writeKeyValue(doc.root, dir.file("ok.env"), converter::KeyValueFormat::kEnv));
  EXPECT_EQ(dir.read("ok.env"), "_0=1\n");
  // The clash is found during the walk, before the file is written, so the directory listing must
  // show ok.env alone, with no partial file beside it.
  Document bad = json(R"({"a.b": 1, "a": {"b": 2}})");
  EXPECT_FALSE(converter::writeKeyValue(bad.root, dir.file("bad.properties"), converter::KeyValueFormat::kProperties));
  EXPECT_EQ(testing_support::listDir(dir.path()), std::vector<std::string>{"ok.env"});
}

// Hostile values: control characters in keys, a long string, the deepest
// nesting the readers allow and a list of a million elements convert to each
// format (the sizes here keep the test fast; the same with a 100 MB string
// is measured by hand).
TEST(KeyValueWriters, HostileValues) {
  const std::string big(8 << 20, 'x');
  std::string deep;
  // Starting from 1 gives kMaxNesting - 1 objects around the number. With a limit of 4 the text
  // would be {"k": {"k": {"k": 1}}} and deepKey would be k.k.k.
  for (int i = 1; i < converter::kMaxNesting; ++i) deep += "{\"k\": ";
  deep += "1";
  for (int i = 1; i < converter::kMaxNesting; ++i) deep += "}";
  std::string million = "[0";
  for (int i = 1; i < 1000000; ++i) million += ",0";
  million += "]";
  std::string deepKey = "k";
  for (int i = 2; i < converter::kMaxNesting; ++i) deepKey += ".k";
  // The expected INI header of the deep case drops the last ".k" of deepKey, as that key stands on
  // the line below the header: k.k.k gives [k.k] and then k = 1.
  struct Case {
    std::string name, json;
    std::string ini, env, properties;  // the first line (or lines) of each output
  } cases[] = {
      {"control characters in keys", "{\"a\\u0001b\\u007f\": \"x\"}", "[DEFAULT]\na\x01" "b\x7f = x", "A_B_=x", "a\\u0001b\\u007F=x"},
      {"a long string", "{\"s\": \"" + big + "\"}", "[DEFAULT]\ns = " + big, "S=" + big, "s=" + big},
      {"nested as deep as the readers allow", deep, "[" + deepKey.substr(0, deepKey.size() - 2) + "]", "", deepKey + "=1"},
      {"a million elements", million, "[DEFAULT]\n0 = 0", "_0=0", "0=0"},
  };
  // Index 2 has to stay the deeply nested case; its ENV line is built in place, with one K for
  // each level, joined by underscores.
  std::string& deepEnv = cases[2].env;
  deepEnv = "K";
  for (int i = 2; i < converter::kMaxNesting; ++i) deepEnv += "_K";
  deepEnv += "=1";
  for (const Case& c : cases) {
    Document doc = json(c.json);
    for (auto [format, first] : {std::pair<std::string_view, const std::string*>{"ini", &c.ini}, {"env", &c.env},
                                 {"properties", &c.properties}}) {
      auto out = converter::keyValueText(doc.root, formatNamed(format));
      ASSERT_TRUE(out) << c.name << " " << format << ": " << out.error().text();
      // One character more than the expected text is compared, so the line must end there: "_0=0"
      // has to be followed by a line break.
      EXPECT_EQ(out->substr(0, first->size() + 1), *first + "\n") << c.name << " " << format;
    }
  }
}

// Flattens what our reader gives back: dotted paths to the strings.
void flattenDotted(const Value& v, std::string& path, Entries& out) {
  // Anything that is not an object must be a string, as asString() is called on it. An empty
  // object adds no entry.
  for (const converter::Member& m : v.members()) {
    const size_t mark = path.size();
    // The dot depends on the path so far, not on depth, so an empty key at the top would get no
    // dot here, though the writer gives it one; the cases below have no empty keys.
    if (mark) path += '.';
    path.append(m.key);
    if (m.value.kind() == Value::Kind::Object) flattenDotted(m.value, path, out);
    else out.emplace_back(path, std::string(m.value.asString()));
    path.resize(mark);
  }
}

// The standard readers: Python's configparser (its DEFAULT section read as
// the top level, as our reader reads it; it knows no quoting, so the checker
// removes ours as our reader does), dotenv
// (python3-dotenv) and java.util.Properties' load(InputStream), written out
// here from its documented rules.
constexpr const char* kReaders = R"(
import configparser, re, sys
from dotenv import dotenv_values

def unquote(v):
    if len(v) >= 2 and v[0] == '"' and v[-1] == '"':
        return re.sub(r'\\(["\\nr])', lambda m: {'"': '"', '\\': '\\', 'n': '\n', 'r': '\r'}[m.group(1)], v[1:-1])
    return v

def ini(path):
    p = configparser.RawConfigParser(interpolation=None, strict=False, delimiters=('=',), default_section='\0')
    p.optionxform = str
    p.read_string(open(path, encoding='utf-8').read())
    out = {}
    for s in p.sections():
        for k, v in p.items(s):
            out[k if s == 'DEFAULT' else s + '.' + k] = unquote(v)
    return out

def env(path):
    return dict(dotenv_values(path, interpolate=False))

def java_lines(text):
    phys = re.split(r'\r\n|\r|\n', text)
    i, lines = 0, []
    while i < len(phys):
        line = phys[i].lstrip(' \t\f')
        i += 1
        if not line or line[0] in '#!':
            continue
        while (len(line) - len(line.rstrip('\\'))) % 2 == 1:
            line = line[:-1]
            if i == len(phys):
                break
            line += phys[i].lstrip(' \t\f')
            i += 1
        lines.append(line)
    return lines

def java_convert(s):
    out, i = [], 0
    while i < len(s):
        c = s[i]
        i += 1
        if c == '\\' and i < len(s):
            c = s[i]
            i += 1
            if c == 'u':
                out.append(chr(int(s[i:i + 4], 16)))
                i += 4
            else:
                out.append({'t': '\t', 'r': '\r', 'n': '\n', 'f': '\f'}.get(c, c))
        else:
            out.append(c)
    return ''.join(out).encode('utf-16-le', 'surrogatepass').decode('utf-16-le')

def properties(path):
    out = {}
    for line in java_lines(open(path, 'rb').read().decode('latin-1')):
        i, escaped = 0, False
        while i < len(line):
            if escaped:
                escaped = False
            elif line[i] == '\\':
                escaped = True
            elif line[i] in '=: \t\f':
                break
            i += 1
        j = i
        while j < len(line) and line[j] in ' \t\f':
            j += 1
        if j < len(line) and line[j] in '=:':
            j += 1
        while j < len(line) and line[j] in ' \t\f':
            j += 1
        out[java_convert(line[:i])] = java_convert(line[j:])
    return out

args = sys.argv[1:]
for fmt, path in zip(args[0::2], args[1::2]):
    d = {'ini': ini, 'env': env, 'properties': properties}[fmt](path)
    sys.stdout.write(''.join(k + '\x1f' + v + '\x1e' for k, v in sorted(d.items())) + '\0')
)";

std::string joinEntries(Entries e) {
  // The form must match the last line of the Python script: 0x1f between key and value, 0x1e after
  // each entry. Sorting makes the readers' own order irrelevant, and the byte order of UTF-8
  // agrees with Python's order by code point.
  std::sort(e.begin(), e.end());
  std::string out;
  for (const auto& [k, v] : e) out += k + "\x1f" + v + "\x1e";
  return out;
}

// Each writer's output read back by our own reader and by the standard one
// gives the flattened keys and values.
TEST(KeyValueWriters, RoundTripsThroughOurReaderAndTheStandardOnes) {
  struct Case {
    std::string json;
    Entries dotted;  // properties and INI
    Entries env;
  } cases[] = {
      {R"({"server": {"host": "a b", "port": 8080, "tls": {"on": true}}, "servers": [{"host": "h1"}, {"host": "h2"}],
          "empty": {}, "nil": null})",
       {{"empty", "map[]"}, {"nil", ""}, {"server.host", "a b"}, {"server.port", "8080"}, {"server.tls.on", "true"},
        {"servers.0.host", "h1"}, {"servers.1.host", "h2"}},
       {{"EMPTY", "map[]"}, {"NIL", ""}, {"SERVER_HOST", "a b"}, {"SERVER_PORT", "8080"}, {"SERVER_TLS_ON", "true"},
        {"SERVERS_0_HOST", "h1"}, {"SERVERS_1_HOST", "h2"}}},
      {R"({"s": {"lead": "  two spaces", "trail": "end  ", "q": "say \"hi\"", "qs": "\"quoted\"", "nl": "a\nb\r\nc",
          "hash": "x # y", "semi": "a;b", "dollar": "$HOME", "bs": "C:\\dir\\x", "tab": "a\tb", "uni": "Zoë ✓ 😀",
          "eq": "a=b", "empty": "", "apos": "it's", "colon": "a: b"}})",
       {{"s.apos", "it's"}, {"s.bs", "C:\\dir\\x"}, {"s.colon", "a: b"}, {"s.dollar", "$HOME"}, {"s.empty", ""},
        {"s.eq", "a=b"}, {"s.hash", "x # y"}, {"s.lead", "  two spaces"}, {"s.nl", "a\nb\r\nc"}, {"s.q", "say \"hi\""},
        {"s.qs", "\"quoted\""}, {"s.semi", "a;b"}, {"s.tab", "a\tb"}, {"s.trail", "end  "}, {"s.uni", "Zoë ✓ 😀"}},
       {{"S_APOS", "it's"}, {"S_BS", "C:\\dir\\x"}, {"S_COLON", "a: b"}, {"S_DOLLAR", "$HOME"}, {"S_EMPTY", ""},
        {"S_EQ", "a=b"}, {"S_HASH", "x # y"}, {"S_LEAD", "  two spaces"}, {"S_NL", "a\nb\r\nc"}, {"S_Q", "say \"hi\""},
        {"S_QS", "\"quoted\""}, {"S_SEMI", "a;b"}, {"S_TAB", "a\tb"}, {"S_TRAIL", "end  "}, {"S_UNI", "Zoë ✓ 😀"}}},
      {R"([{"name": "Ann", "age": "30"}, {"name": "Bob", "age": "25"}])",
       {{"0.age", "30"}, {"0.name", "Ann"}, {"1.age", "25"}, {"1.name", "Bob"}},
       {{"_0_AGE", "30"}, {"_0_NAME", "Ann"}, {"_1_AGE", "25"}, {"_1_NAME", "Bob"}}},
  };
  // Keys INI cannot hold, in properties and ENV only.
  const Case keys = {R"({"a b": "1", "c=d": "2", "e:f": "3", "#g": "4", "!h": "5", ";i": "6", "ü": "7", "t\tk": "8"})",
                     {{"!h", "5"}, {"#g", "4"}, {";i", "6"}, {"a b", "1"}, {"c=d", "2"}, {"e:f", "3"}, {"t\tk", "8"}, {"ü", "7"}},
                     {{"A_B", "1"}, {"C_D", "2"}, {"E_F", "3"}, {"_G", "4"}, {"_H", "5"}, {"_I", "6"}, {"_", "7"}, {"T_K", "8"}}};

  ScratchDir dir;
  // The script takes pairs of format and path as its arguments; check() adds one pair and one
  // expected text together, so the two lists stay in step.
  std::vector<std::string> args = {"-c", kReaders};
  std::vector<std::string> expected;
  int n = 0;
  // A failed ASSERT leaves only the lambda, before anything is added to args or expected, so one
  // failed case does not shift the later ones.
  auto check = [&](const Case& c, std::string_view format) {
    Document doc = json(c.json);
    const std::string path = dir.file(fmt::format("{}.{}", n++, format));
    Status s = converter::writeKeyValue(doc.root, path, formatNamed(format));
    ASSERT_TRUE(s) << c.json << ": " << s.error().text();
    // Our reader.
    Document back;
    // back is declared first so that it outlives v. The directory and its slash are cut from the
    // path, because read() takes a name inside the directory.
    Value v = converter::parseKeyValue(back, dir.read(path.substr(dir.path().size() + 1)), formatNamed(format));
    Entries ours;
    std::string p;
    flattenDotted(v, p, ours);
    const Entries& want = format == "env" ? c.env : c.dotted;
    EXPECT_EQ(joinEntries(ours), joinEntries(want)) << format << ": " << c.json;
    args.push_back(std::string(format));
    args.push_back(path);
    expected.push_back(joinEntries(want));
  };
  for (const Case& c : cases)
    for (std::string_view format : {"ini", "env", "properties"}) check(c, format);
  // INI is left out because it refuses "c=d", "#g" and ";i".
  check(keys, "env");
  check(keys, "properties");

  // One Python run reads all the files, after the calls above have written them, and prints the
  // entries of each followed by a NUL.
  process::Result r = process::run({"/usr/bin/python3", args});
  ASSERT_TRUE(r.status) << r.output;
  std::vector<std::string> got;
  size_t start = 0;
  // Each NUL ends one file's entries, so even a file without entries counts, and text after the
  // last NUL is dropped.
  for (size_t end; (end = r.output.find('\0', start)) != std::string::npos; start = end + 1)
    got.push_back(r.output.substr(start, end - start));
  ASSERT_EQ(got.size(), expected.size()) << r.output;
  // args[0] and args[1] are "-c" and the script, so file i has its format at 2 + 2 * i and its
  // path at 3 + 2 * i: file 1 is at 4 and 5.
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << args[2 + 2 * i] << " " << args[3 + 2 * i];
}

}  // namespace
