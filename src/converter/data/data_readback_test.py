# Reads a data conversion's input and its output each with the format's own
# standard reader (json, yaml, tomllib, csv, lxml, configparser, dotenv,
# sqlite3, openpyxl; properties by java.util.Properties' documented rules),
# derives from the input what the target can hold, and says where the output
# differs: every value, type, key path and key order.
#
#   data_readback_test.py SOURCE_EXT INPUT TARGET OUTPUT [...]
#
# Prints one line per pair: "ok EXT -> TARGET" or "differs EXT -> TARGET:
# want ... got ...".
import collections, configparser, csv, json, math, re, sqlite3, sys, tomllib

import lxml.etree
import openpyxl
import yaml
from dotenv import dotenv_values

TEXT_SOURCES = {'csv', 'tsv', 'xml', 'ini', 'env', 'properties'}
RECORD_SOURCES = {'csv', 'tsv', 'sql'}


def text(path):
    return open(path, encoding='utf-8', newline='').read()


# ---- Readers

def read_xml(path):
    """The XML reader's convention: attributes as @name, repeated children as lists, text of an element with
    attributes or children as #text, an empty element None."""
    def value(el):
        attrs = {'@' + k: v for k, v in el.attrib.items()}
        children = list(el)
        if not children and not attrs:
            return el.text
        out = dict(attrs)
        counts = collections.Counter(c.tag for c in children)
        for c in children:
            if counts[c.tag] > 1:
                out.setdefault(c.tag, []).append(value(c))
            else:
                out[c.tag] = value(c)
        if el.text and el.text.strip():
            out['#text'] = el.text.strip()
        return out
    root = lxml.etree.parse(path).getroot()
    return {root.tag: value(root)}


def java_lines(s):
    phys = re.split(r'\r\n|\r|\n', s)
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


def read_properties(path):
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


def unquote_ini(v):
    if len(v) >= 2 and v[0] == '"' and v[-1] == '"':
        return re.sub(r'\\(["\\nr])', lambda m: {'"': '"', '\\': '\\', 'n': '\n', 'r': '\r'}[m.group(1)], v[1:-1])
    return v


def ini_parser(path):
    p = configparser.RawConfigParser(interpolation=None, strict=False, delimiters=('=',), default_section='\0')
    p.optionxform = str
    p.read_string(text(path))
    return p


def read_ini_nested(path):
    """Sections as objects (a dotted name nests), DEFAULT as the top level."""
    out = {}
    p = ini_parser(path)
    for s in p.sections():
        node = out
        if s != 'DEFAULT':
            for part in s.split('.'):
                node = node.setdefault(part, {})
        for k, v in p.items(s):
            node[k] = unquote_ini(v)
    return out


def read_ini_flat(path):
    p = ini_parser(path)
    return {(k if s == 'DEFAULT' else s + '.' + k): unquote_ini(v) for s in p.sections() for k, v in p.items(s)}


def read_table(path, delimiter):
    rows = list(csv.reader(open(path, encoding='utf-8', newline=''), delimiter=delimiter))
    return {'header': rows[0] if rows else [], 'rows': rows[1:]}


def read_sql_source(path):
    con = sqlite3.connect(':memory:')
    con.executescript(text(path))
    (table,), = con.execute("SELECT name FROM sqlite_master WHERE type = 'table'").fetchall()
    cur = con.execute(f'SELECT * FROM "{table}"')
    names = [d[0] for d in cur.description]
    return [dict(zip(names, row)) for row in cur.fetchall()]


def read_sql_output(path):
    """The statements loaded after a table of the columns the first names."""
    s = text(path)
    if not s:
        return {'header': [], 'rows': []}
    columns = s[s.index(' (') + 2:s.index(') VALUES')]
    con = sqlite3.connect(':memory:')
    con.execute(f'CREATE TABLE data ({columns})')
    con.executescript(s)
    cur = con.execute('SELECT * FROM data')
    return {'header': [d[0] for d in cur.description], 'rows': [list(r) for r in cur.fetchall()]}


def read_xlsx(path):
    sheet = openpyxl.load_workbook(path, read_only=True).worksheets[0]
    rows = [list(r) for r in sheet.iter_rows(values_only=True)]
    return {'header': rows[0] if rows else [], 'rows': rows[1:]}


def read_source(ext, path):
    if ext == 'json':
        return json.load(open(path, encoding='utf-8'))
    if ext in ('yaml', 'yml'):
        return yaml.safe_load(open(path, encoding='utf-8'))
    if ext == 'toml':
        return tomllib.load(open(path, 'rb'))
    if ext in ('ndjson', 'jsonl'):
        return [json.loads(line) for line in text(path).splitlines() if line.strip()]
    if ext in ('csv', 'tsv'):
        t = read_table(path, ',' if ext == 'csv' else '\t')
        return [dict(zip(t['header'], r)) for r in t['rows']]
    if ext == 'xml':
        return read_xml(path)
    if ext == 'ini':
        return read_ini_nested(path)
    if ext == 'env':
        return dict(dotenv_values(path, interpolate=False))
    if ext == 'properties':
        return read_properties(path)
    if ext == 'sql':
        return read_sql_source(path)
    raise ValueError(ext)


def read_output(target, path):
    if target in ('json', 'yaml', 'yml', 'toml', 'ndjson'):
        return read_source('ndjson' if target == 'ndjson' else target, path)
    if target in ('csv', 'tsv'):
        return read_table(path, ',' if target == 'csv' else '\t')
    if target == 'xml':
        return read_xml(path)
    if target == 'ini':
        return read_ini_flat(path)
    if target == 'env':
        return dict(dotenv_values(path, interpolate=False))
    if target == 'properties':
        return read_properties(path)
    if target == 'sql':
        return read_sql_output(path)
    if target == 'xlsx':
        return read_xlsx(path)
    raise ValueError(target)


# ---- What each target holds of a value

def number_text(x):
    if isinstance(x, float) and x.is_integer() and abs(x) < 1e15:
        return str(int(x))
    return repr(x) if isinstance(x, float) else str(x)


def scalar_text(v):
    if v is None:
        return ''
    if isinstance(v, bool):
        return 'true' if v else 'false'
    if isinstance(v, (int, float)):
        return number_text(v)
    return v


def rows_of(ext, v):
    """The rows a table target takes: an object is one row, a list its objects; an XML document the repeated
    element under the root (or under the first element whose children repeat)."""
    if ext == 'xml':
        while isinstance(v, dict):
            lists = [x for x in v.values() if isinstance(x, list) and x and all(isinstance(i, dict) for i in x)]
            if lists:
                return lists[0]
            inner = [x for x in v.values() if isinstance(x, dict)]
            if len(v) != 1 or not inner:
                return [v]
            v = inner[0]
        return []
    if isinstance(v, dict):
        return [v]
    if isinstance(v, list):
        return [x for x in v if isinstance(x, dict)]
    return []


def flatten(v, path, out):
    """mlr's flattening: nested keys joined by ".", list members counted from 1."""
    if isinstance(v, dict) and v:
        for k, x in v.items():
            flatten(x, f'{path}.{k}' if path else k, out)
    elif isinstance(v, list) and v:
        for i, x in enumerate(v, 1):
            flatten(x, f'{path}.{i}' if path else str(i), out)
    else:
        out[path] = v


def table_of(ext, v):
    flat = []
    for row in rows_of(ext, v):
        f = {}
        flatten(row, '', f)
        # Attributes of an XML row are columns by their name.
        flat.append({k.lstrip('@') if ext == 'xml' else k: x for k, x in f.items()})
    header = []
    for f in flat:
        header += [k for k in f if k not in header]
    return header, [[f.get(k) for k in header] for f in flat]


def expected(ext, v, target):
    typed = ext not in TEXT_SOURCES
    if target in ('json', 'yaml', 'yml'):
        return v
    if target == 'ndjson':
        return rows_of(ext, v)
    if target == 'toml':
        def drop_nulls(x):
            if isinstance(x, dict):
                return {k: drop_nulls(y) for k, y in x.items() if y is not None}
            if isinstance(x, list):
                return [drop_nulls(y) for y in x if y is not None]
            return x

        def table_last(x):
            if isinstance(x, dict):
                tables = lambda y: isinstance(y, dict) or (isinstance(y, list) and y and all(isinstance(i, dict) for i in y))
                items = [(k, table_last(y)) for k, y in x.items()]
                return dict([i for i in items if not tables(i[1])] + [i for i in items if tables(i[1])])
            if isinstance(x, list):
                return [table_last(y) for y in x]
            return x
        v = drop_nulls(v)
        return table_last(v if isinstance(v, dict) else {'data': v})
    if target == 'xml':
        def as_text(x):
            if isinstance(x, dict):
                return {k: as_text(y) for k, y in x.items()}
            if isinstance(x, list):
                return [as_text(y) for y in x]
            return scalar_text(x) or None
        if ext in RECORD_SOURCES:
            return {'data': {'row': as_text(v)}}
        if isinstance(v, dict) and len(v) == 1:
            return as_text(v)
        return {'data': as_text({'item': v} if isinstance(v, list) else v)}
    if target in ('csv', 'tsv'):
        header, rows = table_of(ext, v)
        return {'header': header, 'rows': [[scalar_text(x) for x in r] for r in rows]}
    if target == 'sql':
        header, rows = table_of(ext, v)
        # SQLite holds booleans as 1 and 0; text sources write every value as text, null as ''.
        cell = (lambda x: int(x) if isinstance(x, bool) else x) if typed else (lambda x: '' if x is None else x)
        return {'header': header, 'rows': [[cell(x) for x in r] for r in rows]}
    if target == 'xlsx':
        header, rows = table_of(ext, v)

        def cell(x):
            if x is None or x == '':
                return None
            if not typed and isinstance(x, str) and re.fullmatch(r'-?(0|[1-9][0-9]*)(\.[0-9]+)?', x):
                return float(x)
            return x
        return {'header': header, 'rows': [[cell(x) for x in r] for r in rows]}
    if target in ('ini', 'env', 'properties'):
        out = {}

        def walk(x, path):
            if isinstance(x, dict) and x:
                for k in sorted(x):
                    walk(x[k], path + [k])
            elif isinstance(x, list) and x:
                for i, y in enumerate(x):
                    walk(y, path + [str(i)])
            else:
                text = 'map[]' if x == {} else '[]' if x == [] else scalar_text(x)
                if target == 'env':
                    key = re.sub('[^A-Z0-9_]', '_', '_'.join(path).upper())
                    out['_' + key if key[:1].isdigit() else key] = text
                else:
                    out['.'.join(path)] = text
        walk(v, [])
        return out
    raise ValueError(target)


def same(want, got, target):
    if target == 'xlsx':
        if want['header'] != got['header'] or len(want['rows']) != len(got['rows']):
            return False
        for w, g in zip(want['rows'], got['rows']):
            g = g + [None] * (len(w) - len(g))
            for a, b in zip(w, g):
                if isinstance(a, bool) or isinstance(b, bool):
                    if a is not b:
                        return False
                elif isinstance(a, (int, float)) and isinstance(b, (int, float)):
                    if not math.isclose(a, b):
                        return False
                elif a != b:
                    return False
        return True
    if target in ('ini', 'env', 'properties'):
        return sorted(want.items()) == sorted(got.items())
    # Order counts: the dumps keep every object's key order. A whole number is
    # one value however it is written (SQL's REAL -3, TOML's -3.0 and JSON's -3).
    def whole(x):
        if isinstance(x, dict):
            return {k: whole(y) for k, y in x.items()}
        if isinstance(x, list):
            return [whole(y) for y in x]
        return int(x) if isinstance(x, float) and x.is_integer() else x
    return json.dumps(whole(want), ensure_ascii=False) == json.dumps(whole(got), ensure_ascii=False)


args = sys.argv[1:]
for ext, source, target, output in zip(args[0::4], args[1::4], args[2::4], args[3::4]):
    try:
        want = expected(ext, read_source(ext, source), target)
        got = read_output(target, output)
        ok = same(want, got, target)
    except Exception as e:  # a reader refusing the output is a difference too
        want, got, ok = '?', f'{type(e).__name__}: {e}', False
    if ok:
        print(f'ok {ext} -> {target}')
    else:
        print(f'differs {ext} -> {target}: want {json.dumps(want, ensure_ascii=False, default=str)} '
              f'got {json.dumps(got, ensure_ascii=False, default=str)}')
